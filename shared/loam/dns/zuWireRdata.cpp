#include "loam/dns/zuWireRdata.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "loam/base/zuString.h"
#include "loam/dns/zuDNSName.h"
#include "loam/dns/zuRRType.h"
#include "loam/net/zuIPAddress.h"
#include "loam/netobjects/zuNetReader.h"

namespace {

constexpr char kSeparator = '\t';
// One bit for each port from 0 to 65535.
constexpr std::size_t kWKSBitmapBytes = 65536 / 8;

void appendDecimalEscape(std::string& out, u8 c) {
  out.push_back('\\');
  out.push_back(static_cast<char>('0' + c / 100));
  out.push_back(static_cast<char>('0' + (c / 10) % 10));
  out.push_back(static_cast<char>('0' + c % 10));
}

// A label byte as a name's text writes it: every byte outside the visible
// ASCII as "\DDD", and so a '>' (which ends a disabled record), a '#' ("\#"
// alone opens generic rdata) and a '[' (BIND reads "\[" as a bit label); the
// other marks escaped, as Knot reads only letters, digits and "-_/*" bare.
void appendLabelByte(std::string& out, u8 c) {
  if (c <= 0x20 || c >= 0x7F || c == '>' || c == '#' || c == '[') {
    appendDecimalEscape(out, c);
    return;
  }
  if (std::string_view("!\"$%&'()+,.:;<=?@\\]^`{|}~").find(static_cast<char>(c)) !=
      std::string_view::npos)
    out.push_back('\\');
  out.push_back(static_cast<char>(c));
}

// The next count bytes; past the end the reader throws.
std::string take(zuNetReader& in, u32 count) {
  std::string out(count, '\0');
  in.getData(out.data(), count);
  return out;
}

std::string rest(zuNetReader& in) { return take(in, in.bytesLeft()); }

// An uncompressed name, as text with a final dot: "." for the root. False for
// a compression pointer (or a reserved label type) or a name over 255 bytes.
bool name(zuNetReader& in, std::string& out) {
  out.clear();
  std::size_t wireLength = 0;
  for (;;) {
    const u32 length = in.getUInt8();
    if (length > kZuMaxLabelLength) return false;
    wireLength += 1 + length;
    if (wireLength > kZuMaxNameLength) return false;
    if (length == 0) break;
    for (char c : take(in, length)) appendLabelByte(out, static_cast<u8>(c));
    out.push_back('.');
  }
  if (out.empty()) out = ".";
  return true;
}

// A character-string without its quotes, escaped as the parser keeps it.
std::string characterString(zuNetReader& in) {
  const std::string text = take(in, in.getUInt8());
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<u8>(ch);
    if (c < 0x20 || c >= 0x7F) {
      appendDecimalEscape(out, c);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

// Appends the separator (but before the first field) and the field.
void addField(std::string& rdata, const std::string& field, bool first = false) {
  if (!first) rdata.push_back(kSeparator);
  rdata += field;
}

std::string decimal(u32 value) { return zuUIntToString(value); }

std::string base64(std::string_view bytes) {
  std::string text;
  CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                                bytes.size(), true,
                                new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
  return text;
}

std::string hex(std::string_view bytes) {
  std::string text;
  zuHexEncode(text, bytes.data(), static_cast<i32>(bytes.size()), "", true);
  return text;
}

// A type code of a bitmap or a signature as zone text: the mnemonic of a
// registered type in the table, else "TYPEnnn" (RFC 3597). Wire code 104 is
// not this model's DLV, and WINS and WINSR are this system's own; WKS and DLV
// are numbers too, as Knot knows neither mnemonic.
std::string typeText(u32 code) {
  const char* mnemonic = zuRRTypeName(code);
  if (code != zuRRType::kDLV && code != zuRRType::kWKS && code < zuRRType::kWINS &&
      *mnemonic != 0)
    return mnemonic;
  return "TYPE" + decimal(code);
}

// RRSIG times: YYYYMMDDHHmmSS in UTC.
std::string signatureTime(u32 seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// LOC sizes and precisions: a mantissa and a power of ten in centimetres.
bool locSize(u32 code, std::string& out) {
  const u32 mantissa = code >> 4;
  const u32 exponent = code & 0x0F;
  // A zero with a power of ten would be written "0m", which encodes as 0x00:
  // another record (BIND refuses it).
  if (mantissa > 9 || exponent > 9 || (mantissa == 0 && exponent != 0)) return false;
  u64 cm = mantissa;
  for (u32 i = 0; i < exponent; ++i) cm *= 10;
  char text[32];
  if (cm % 100 == 0)
    std::snprintf(text, sizeof text, "%llum", static_cast<unsigned long long>(cm / 100));
  else
    std::snprintf(text, sizeof text, "%llu.%02llum", static_cast<unsigned long long>(cm / 100),
                  static_cast<unsigned long long>(cm % 100));
  out = text;
  return true;
}

// A latitude or longitude: thousandths of an arc second from 2^31.
bool locAngle(u32 value, u32 limitDegrees, const char* hemispheres, std::string& out) {
  const i64 offset = static_cast<i64>(value) - (i64{1} << 31);
  const u64 ms = static_cast<u64>(offset < 0 ? -offset : offset);
  if (ms > u64{limitDegrees} * 3600000) return false;
  char text[48];
  std::snprintf(text, sizeof text, "%llu %llu %llu.%03llu %c",
                static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms / 60000 % 60),
                static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000), hemispheres[offset < 0 ? 1 : 0]);
  out = text;
  return true;
}

bool loc(zuNetReader& in, std::string& rdata) {
  if (in.getUInt8() != 0) return false;
  const u32 size = in.getUInt8();
  const u32 horizontal = in.getUInt8();
  const u32 vertical = in.getUInt8();
  const u32 latitude = in.getUInt32();
  const u32 longitude = in.getUInt32();
  const u32 altitude = in.getUInt32();
  std::string field;
  if (!locAngle(latitude, 90, "NS", field)) return false;
  addField(rdata, field, true);
  if (!locAngle(longitude, 180, "EW", field)) return false;
  addField(rdata, field);
  // Centimetres above 100000 m below the reference.
  const i64 cm = static_cast<i64>(altitude) - 10000000;
  const u64 magnitude = static_cast<u64>(cm < 0 ? -cm : cm);
  char text[32];
  std::snprintf(text, sizeof text, "%s%llu.%02llum", cm < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 100),
                static_cast<unsigned long long>(magnitude % 100));
  addField(rdata, text);
  for (const u32 code : {size, horizontal, vertical}) {
    if (!locSize(code, field)) return false;
    addField(rdata, field);
  }
  return true;
}

bool wks(zuNetReader& in, std::string& rdata) {
  const std::string address = take(in, 4);
  const u32 protocol = in.getUInt8();
  const std::string bitmap = rest(in);
  // The bitmap ends at its last port: a trailing zero byte is malformed, and
  // a bit past port 65535 names no port.
  if (bitmap.size() > kWKSBitmapBytes || (!bitmap.empty() && bitmap.back() == 0)) return false;
  const auto* a = reinterpret_cast<const u8*>(address.data());
  addField(rdata, decimal(a[0]) + "." + decimal(a[1]) + "." + decimal(a[2]) + "." + decimal(a[3]),
           true);
  addField(rdata, decimal(protocol));
  std::string ports;
  for (std::size_t i = 0; i < bitmap.size(); ++i)
    for (u32 bit = 0; bit < 8; ++bit)
      if ((static_cast<u8>(bitmap[i]) & (0x80u >> bit)) != 0) {
        if (!ports.empty()) ports.push_back(' ');
        ports += decimal(static_cast<u32>(i * 8 + bit));
      }
  if (!ports.empty()) addField(rdata, ports);
  return true;
}

// RFC 4034 4.1.2: windows in rising order, each of 1 to 32 bytes ending in a
// non-zero byte; at least one.
bool typeBitmap(zuNetReader& in, std::string& list) {
  if (in.bytesLeft() == 0) return false;
  i32 lastWindow = -1;
  while (in.bytesLeft() != 0) {
    const u32 window = in.getUInt8();
    const u32 length = in.getUInt8();
    if (static_cast<i32>(window) <= lastWindow || length < 1 || length > 32) return false;
    const std::string bits = take(in, length);
    if (bits.back() == 0) return false;
    lastWindow = static_cast<i32>(window);
    for (std::size_t i = 0; i < bits.size(); ++i)
      for (u32 bit = 0; bit < 8; ++bit)
        if ((static_cast<u8>(bits[i]) & (0x80u >> bit)) != 0) {
          if (!list.empty()) list.push_back(' ');
          list += typeText(window * 256 + static_cast<u32>(i * 8 + bit));
        }
  }
  return true;
}

// Reads through the reader, which throws past the end of the rdata.
bool rdataOf(u32 type, zuNetReader& in, std::string& rdata) {
  std::string a, b;
  u32 x = 0, y = 0, z = 0;
  std::string raw;
  switch (zuRRTypeFormat(type)) {
    case zuRRFormat::kIPv4:
      raw = take(in, 4);
      rdata = decimal(static_cast<u8>(raw[0])) + "." + decimal(static_cast<u8>(raw[1])) + "." +
              decimal(static_cast<u8>(raw[2])) + "." + decimal(static_cast<u8>(raw[3]));
      return true;
    case zuRRFormat::kIPv6:
      raw = take(in, 16);
      rdata = zuIPAddress(reinterpret_cast<const u8*>(raw.data())).toIPv6Text(true, true);
      return true;
    case zuRRFormat::kName:
      return name(in, rdata);
    case zuRRFormat::kNumberName:
      x = in.getUInt16();
      if (!name(in, a)) return false;
      rdata = decimal(x) + kSeparator + a;
      return true;
    case zuRRFormat::kTwoNames:
      if (!name(in, a) || !name(in, b)) return false;
      rdata = a + kSeparator + b;
      return true;
    case zuRRFormat::kTwoStrings:
      a = characterString(in);
      rdata = a + kSeparator + characterString(in);
      return true;
    case zuRRFormat::kText:
      // One string at least: an empty TXT has no text form.
      for (bool first = true; first || in.bytesLeft() != 0; first = false)
        addField(rdata, characterString(in), first);
      return true;
    case zuRRFormat::kSOA: {
      if (!name(in, a) || !name(in, b)) return false;
      rdata = a + kSeparator + b;
      for (int i = 0; i < 5; ++i) {
        // The timers are read back as TTL texts, which stop at 2^31 - 1.
        x = in.getUInt32();
        if (i > 0 && x > 0x7FFFFFFFu) return false;
        addField(rdata, decimal(x));
      }
      return true;
    }
    case zuRRFormat::kLOC:
      return loc(in, rdata);
    case zuRRFormat::kSRV:
      x = in.getUInt16();
      y = in.getUInt16();
      z = in.getUInt16();
      if (!name(in, a)) return false;
      rdata = decimal(x) + kSeparator + decimal(y) + kSeparator + decimal(z) + kSeparator + a;
      return true;
    case zuRRFormat::kWKS:
      return wks(in, rdata);
    case zuRRFormat::kNAPTR:
      x = in.getUInt16();
      y = in.getUInt16();
      rdata = decimal(x) + kSeparator + decimal(y);
      for (int i = 0; i < 3; ++i) addField(rdata, characterString(in));
      if (!name(in, a)) return false;
      addField(rdata, a);
      return true;
    case zuRRFormat::kDNSKEY:
      x = in.getUInt16();
      y = in.getUInt8();
      z = in.getUInt8();
      raw = rest(in);
      if (raw.empty()) return false;
      rdata = decimal(x) + kSeparator + decimal(y) + kSeparator + decimal(z) + kSeparator +
              base64(raw);
      return true;
    case zuRRFormat::kDS:
      x = in.getUInt16();
      y = in.getUInt8();
      z = in.getUInt8();
      raw = rest(in);
      if (raw.empty()) return false;
      rdata = decimal(x) + kSeparator + decimal(y) + kSeparator + decimal(z) + kSeparator + hex(raw);
      return true;
    case zuRRFormat::kRRSIG: {
      x = in.getUInt16();
      y = in.getUInt8();
      const u32 labels = in.getUInt8();
      const u32 ttl = in.getUInt32();
      const u32 expiration = in.getUInt32();
      const u32 inception = in.getUInt32();
      const u32 tag = in.getUInt16();
      if (!name(in, a)) return false;
      raw = rest(in);
      if (raw.empty()) return false;
      rdata = typeText(x) + kSeparator + decimal(y) + kSeparator + decimal(labels) + kSeparator +
              decimal(ttl) + kSeparator + signatureTime(expiration) + kSeparator +
              signatureTime(inception) + kSeparator + decimal(tag) + kSeparator + a +
              kSeparator + base64(raw);
      return true;
    }
    case zuRRFormat::kNSEC:
      if (!name(in, a) || !typeBitmap(in, b)) return false;
      rdata = a + kSeparator + b;
      return true;
    default:
      // WINS, WINSR and types outside the table.
      return false;
  }
}

}  // namespace

bool zuWireRdataToText(u32 type, const std::vector<u8>& wire, std::string& rdata) {
  rdata.clear();
  bool read = false;
  // Rdata is at most 65,535 bytes; the reader counts in 32 bits.
  if (wire.size() <= 0xFFFFFFFFu) {
    zuNetReader in(wire.data(), static_cast<u32>(wire.size()));
    try {
      read = rdataOf(type, in, rdata) && in.bytesLeft() == 0;
    } catch (const std::out_of_range&) {
      // Short of the record.
    }
  }
  if (!read) rdata.clear();
  return read;
}
