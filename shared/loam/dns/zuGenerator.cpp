#include "loam/dns/zuGenerator.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "loam/base/zuString.h"
#include "loam/dns/zuDNSName.h"
#include "loam/dns/zuRRType.h"

namespace {

// Decimal digits only, at most 18 of them, so sums of two never overflow.
bool parseCount(std::string_view text, i64& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (!zuIsDigit(static_cast<u8>(c))) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

constexpr i64 kMaxCounter = zuGenerator::kMaxCounter;
constexpr i64 kMinValue = -kMaxCounter - 1;
constexpr std::size_t kMaxGeneratedText = zuGenerator::kMaxText;

}  // namespace

zuGenerator::Fault zuGenerator::parseRange(std::string_view text, u64 maxRecords, Range& range) {
  i64 start = 0;
  i64 stop = 0;
  i64 step = 1;
  const std::size_t dash = text.find('-');
  const std::size_t slash = text.find('/');
  if (dash == std::string_view::npos || !parseCount(text.substr(0, dash), start) ||
      !parseCount(text.substr(dash + 1, slash == std::string_view::npos ? std::string_view::npos
                                                                        : slash - dash - 1),
                  stop) ||
      (slash != std::string_view::npos &&
       (slash < dash || !parseCount(text.substr(slash + 1), step) || step < 1)))
    return Fault::kFormat;
  // BIND counts in an int: a range past it is refused there, never generated here.
  if (stop < start || start < 0 || stop > kMaxCounter || step < 1 ||
      static_cast<u64>((stop - start) / step) >= maxRecords)
    return Fault::kRange;
  range = Range{start, stop, step};
  return Fault::kNone;
}

bool zuGenerator::generates(u32 type) {
  return type == zuRRType::kA || type == zuRRType::kNS || type == zuRRType::kCNAME ||
         type == zuRRType::kPTR || type == zuRRType::kAAAA || type == zuRRType::kDNAME;
}

std::string zuGenerator::qualified(const std::string& pattern, const std::string& origin,
                                   bool originKnown) {
  const bool isOrigin = pattern.empty() || pattern == "@";
  if (!originKnown || origin.empty()) return isOrigin ? "@" : pattern;
  if (!isOrigin && zuIsAbsoluteName(pattern)) return pattern;
  // An escape of the origin is copied whole: "\$" is already a dollar sign.
  std::string escaped;
  for (std::size_t i = 0; i < origin.size(); ++i) {
    const char c = origin[i];
    if (c == '\\' && i + 1 < origin.size()) {
      escaped.push_back(c);
      escaped.push_back(origin[++i]);
      continue;
    }
    if (c == '$') escaped.push_back('\\');
    escaped.push_back(c);
  }
  if (isOrigin) return escaped;
  return pattern + (origin.front() == '.' ? "" : ".") + escaped;
}

void zuGenerator::start(const Range& range, u32 type, const std::string& ttl,
                        const std::string& owner, bool ownerIsOrigin, const std::string& rdata) {
  counter_ = range.start;
  stop_ = range.stop;
  step_ = range.step;
  type_ = type;
  ttl_ = ttl;
  owner_ = owner;
  ownerIsOrigin_ = ownerIsOrigin;
  rdata_ = rdata;
}

bool zuGenerator::substitute(std::string_view pattern, i64 counter, std::string& out) {
  out.clear();
  // The limit counts characters of the name, an escape such as "\\065" as one,
  // so that a template written back with escapes stays within it.
  std::size_t characters = 0;
  const std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n; ++characters) {
    if (characters > kMaxGeneratedText) return false;
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 >= n) return false;
      // "\$" is a dollar sign; any other escape stays as the name's own escape.
      std::size_t length = 2;
      if (i + 3 < n && zuIsDigit(static_cast<u8>(pattern[i + 1])) &&
          zuIsDigit(static_cast<u8>(pattern[i + 2])) && zuIsDigit(static_cast<u8>(pattern[i + 3])))
        length = 4;
      // A digit escape short of three digits, with its digits just before the
      // counter, would take the counter's digits into another escape ("\30$"
      // gives "\302"): the generated text would not mean what the template says.
      if (length == 2 && zuIsDigit(static_cast<u8>(pattern[i + 1]))) {
        std::size_t end = i + 1;
        while (end < n && zuIsDigit(static_cast<u8>(pattern[end]))) ++end;
        if (end < n && pattern[end] == '$') return false;
      }
      if (pattern[i + 1] == '$')
        out.push_back('$');
      else
        out.append(pattern.substr(i, length));
      i += length;
      continue;
    }
    if (c != '$') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < n && pattern[i + 1] == '$') {
      out.push_back('$');
      i += 2;
      continue;
    }
    i64 offset = 0;
    u32 width = 0;
    char base = 'd';
    if (i + 1 < n && pattern[i + 1] == '{') {
      const std::size_t close = pattern.find('}', i + 2);
      if (close == std::string_view::npos) return false;
      const std::string_view inside(pattern.data() + i + 2, close - i - 2);
      std::string_view parts[3];
      std::size_t count = 0;
      std::size_t from = 0;
      for (;;) {
        const std::size_t comma = inside.find(',', from);
        if (count == 3) return false;
        parts[count++] =
            inside.substr(from, comma == std::string_view::npos ? inside.npos : comma - from);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
      std::string_view off = parts[0];
      const bool negative = !off.empty() && off.front() == '-';
      if (!off.empty() && (off.front() == '-' || off.front() == '+')) off.remove_prefix(1);
      i64 magnitude = 0;
      if (!parseCount(off, magnitude)) return false;
      offset = negative ? -magnitude : magnitude;
      if (offset < kMinValue || offset > kMaxCounter) return false;
      if (count >= 2) {
        i64 w = 0;
        if (!parseCount(parts[1], w) || w > 255) return false;
        width = static_cast<u32>(w);
      }
      if (count == 3) {
        if (parts[2].size() != 1 || std::strchr("doxX", parts[2].front()) == nullptr) return false;
        base = parts[2].front();
      }
      i = close + 1;
    } else {
      ++i;
    }
    const i64 value = counter + offset;
    if (value < kMinValue || value > kMaxCounter) return false;
    // As BIND prints its int: in octal and hex a negative value is its 32-bit
    // pattern ("${-1,0,x}" at 0 is "ffffffff"), in decimal it keeps its sign.
    const bool signedText = value < 0 && base == 'd';
    const u64 magnitude =
        !signedText ? static_cast<u64>(static_cast<u32>(value)) : static_cast<u64>(-value);
    char digits[32];
    const int radix = base == 'o' ? 8 : (base == 'd' ? 10 : 16);
    const auto result = std::to_chars(digits, digits + sizeof digits, magnitude, radix);
    std::size_t length = static_cast<std::size_t>(result.ptr - digits);
    if (base == 'X')
      for (std::size_t k = 0; k < length; ++k) digits[k] = static_cast<char>(zuToUpper(digits[k]));
    // As "%0<width>" would: the sign counts towards the width.
    const std::size_t used = length + (signedText ? 1 : 0);
    if (signedText) out.push_back('-');
    if (width > used) out.append(width - used, '0');
    out.append(digits, length);
    characters += std::max<std::size_t>(used, width) - 1;
  }
  if (characters > kMaxGeneratedText) return false;
  return true;
}
