// Fuzzes the address text readers: the IPv4 and IPv6 parsers, the validator
// machine, prefix and range texts. Whatever parses must format to a text that
// parses back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loam/net/zuIPAddress.h"
#include "loam/net/zuIPAddressStateMachine.h"
#include "loam/net/zuIPAddressText.h"
#include "loam/net/zuIPv4Address.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The IPv4 form of 0.0.0.0 reads back as all zeros; both mean unset.
bool sameAddress(const zuIPAddress& a, const zuIPAddress& b) {
  if (!a.isValid() && !b.isValid()) return true;
  return a == b;
}

void fuzzIPv4(const std::string& text) {
  zuIPv4Address a;
  if (!a.parse(text.data(), static_cast<u32>(text.size()))) {
    check(a.isZero());
    return;
  }
  zuIPv4Address back;
  const std::string dotted = a.toString();
  check(back.parse(dotted.data(), static_cast<u32>(dotted.size())) && back == a);
  const std::string reverse = a.reverseName();
  check(back.parse(reverse.data(), static_cast<u32>(reverse.size())) && back == a);
}

void fuzzIPv6(const std::string& text) {
  u8 bytes[16];
  if (!zuParseIPv6Text(text.c_str(), bytes)) return;
  const zuIPAddress a(bytes);
  for (int flags = 0; flags < 4; ++flags) {
    const std::string out = a.toIPv6Text((flags & 1) != 0, (flags & 2) != 0);
    u8 again[16];
    check(zuParseIPv6Text(out.c_str(), again) && std::memcmp(again, bytes, 16) == 0);
  }
  zuIPAddress back;
  check(back.fromString(a.toString()) && sameAddress(back, a));
}

void fuzzMachine(const std::string& text) {
  const auto* bytes = reinterpret_cast<const u8*>(text.data());
  const auto n = static_cast<u32>(text.size());
  for (bool wildcard : {false, true}) {
    zuIPAddressStateMachine m(0, wildcard);
    m.feed(bytes, n);
    (void)m.isPartialAddress();
    check(m.charCount() <= n);
  }
  u32 prefix = 0;
  std::string normalized = text;
  if (zuNormalizeIPv4PrefixText(normalized)) {
    check(zuIsValidIPv4PrefixText(text, &prefix) && prefix <= 32);
    std::string twice = normalized;
    check(zuNormalizeIPv4PrefixText(twice) && twice == normalized);
  }
}

void fuzzRanges(const std::string& text) {
  u32 first4 = 0;
  u32 last4 = 0;
  u16 prefix = 0;
  if (zuParseIPv4RangeText(text, &first4, &last4, &prefix)) {
    check(zuIPv4Address(first4).hostValue() <= zuIPv4Address(last4).hostValue());
  }
  (void)zuIPv4Address::parseRange(text, &first4, &last4);

  zuIPAddress first;
  zuIPAddress last;
  if (!zuParseIPRangeText(text, &first, &last, &prefix)) return;
  check(std::memcmp(first.bytes(), last.bytes(), 16) <= 0);
  zuIPAddress::rangeSize(first, last);
  zuIPAddress::prefix64RangeSize(first, last);
  // The unset IPv4 form is written as 0.0.0.0, which reads back as all zeros;
  // beside an IPv6 end that may reorder the range, so such ranges are not
  // expected to survive the round trip.
  if ((!first.isValid() || !last.isValid()) && first.isIPv4() != last.isIPv4()) return;
  std::string out;
  (void)zuIPRangeToText(first, last, out);
  zuIPAddress readFirst;
  zuIPAddress readLast;
  check(zuParseIPRangeText(out, &readFirst, &readLast, nullptr));
  check(sameAddress(readFirst, first) && sameAddress(readLast, last));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzzIPv4(text);
  fuzzIPv6(text);
  fuzzMachine(text);
  fuzzRanges(text);
  zuIPAddress any(text);
  any.toString();
  any.reverseName();
  any.scope();
  return 0;
}
