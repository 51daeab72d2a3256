/*
 * Implements the DNS name helpers with no state shared between calls; only the one-argument
 * zuNextSerial reads the clock. Each buffer form builds its result through the std::string form
 * and copies it back, mostly via copyOut. Name text is checked byte by byte, with an escape
 * counted as one byte. Label forms are walked by their length bytes. Serials are split into a date
 * part and a count part before they advance.
 */
#include "loam/dns/zuDNSName.h"

#include <cstring>
#include <string_view>

#include "loam/base/zuDate.h"
#include "loam/base/zuString.h"
#include "loam/dns/zuDNSStateMachine.h"

namespace {

// Null maps to an empty view, so every function here treats a null C string exactly like "".
std::string_view viewOf(const char* s) { return s == nullptr ? std::string_view() : s; }

// Copies a result into a caller's buffer of outSize bytes, or refuses.
char* copyOut(const std::string& text, char* out, u32 outSize) {
  if (out == nullptr || outSize == 0) return nullptr;
  // The text and its NUL must both fit, so "abc" needs outSize 4 and outSize 3 is refused. An
  // embedded NUL is refused because the copy would read as a shorter string.
  if (text.size() >= outSize || text.find('\0') != std::string::npos) {
    out[0] = '\0';
    return nullptr;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Only dots are counted and labels are not validated, so "a..b" gives 3 and "a.b.c." gives 4
// because its final dot stands for the root.
u32 countLabels(std::string_view name) {
  if (name.empty()) return 0;
  if (name == ".") return 1;
  u32 dots = 0;
  for (char c : name) dots += c == '.' ? 1 : 0;
  return dots + 1;
}

}  // namespace

bool zuIsValidDNSName(const char* name) {
  const std::string_view text = viewOf(name);
  zuDNSStateMachine machine(0, false);
  return machine.feed(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()));
}

bool zuIsPrintableDNSText(const char* text) {
  const std::string_view t = viewOf(text);
  if (t.empty()) return false;
  for (char c : t) {
    const auto b = static_cast<u8>(c);
    if (b < 33 || b > 126) return false;
  }
  return true;
}

zuNameFault zuCheckNameText(std::string_view name) {
  if (name.empty() || name == ".") return zuNameFault::kNone;
  // Label form: a length byte per label and the root's zero length.
  std::size_t wire = 1;
  std::size_t label = 0;
  // Each plain byte, "\X" (two bytes of text) or "\DDD" (four bytes) adds one byte to the current
  // label, so "a\046b" is a 3-byte label.
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c == '.') {
      if (label == 0) return zuNameFault::kEmptyLabel;
      wire += 1 + label;
      label = 0;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
    } else if (i + 1 >= name.size()) {
      return zuNameFault::kBadEscape;
    } else if (!zuIsDigit(static_cast<u8>(name[i + 1]))) {
      i += 2;
    } else {
      // All three digits must be present: a trailing "\12" has i + 3 equal to the size and is
      // refused.
      if (i + 3 >= name.size() || !zuIsDigit(static_cast<u8>(name[i + 2])) ||
          !zuIsDigit(static_cast<u8>(name[i + 3])))
        return zuNameFault::kBadEscape;
      const int value = (name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0');
      if (value > 255) return zuNameFault::kBadEscape;
      i += 4;
    }
    // The check runs after every label byte, so the 64th byte fails at once.
    if (++label > kZuMaxLabelLength) return zuNameFault::kLabelTooLong;
  }
  // A relative name's last label is counted as though a dot followed it, so "ab.c" and "ab.c."
  // both give wire 1 + 3 + 2 = 6.
  if (label > 0) wire += 1 + label;
  return wire > kZuMaxNameLength ? zuNameFault::kNameTooLong : zuNameFault::kNone;
}

u32 zuCountLabels(const char* name) { return countLabels(viewOf(name)); }

std::string zuNthToken(const std::string& text, u32 n, char separator) {
  return zuGetField(text, n, separator);
}

char* zuNthToken(const char* text, u32 n, char* out, u32 outSize, char separator) {
  return copyOut(zuNthToken(std::string(viewOf(text)), n, separator), out, outSize);
}

std::string zuLastLabels(const std::string& name, u32 n) {
  if (n == 0) return std::string();
  // Tracing "a.b.c." with n = 2: the final dot makes start 5 and left 1, rfind from index 3 finds
  // the dot at 3, and the result is substr(4) = "c.".
  if (n >= countLabels(name)) return name;
  std::size_t start = name.size();
  u32 left = n;
  // The root of an absolute name is its final dot.
  if (name.back() == '.') {
    --start;
    --left;
  }
  while (left > 0) {
    // start is the first byte of the labels taken so far; skip the dot
    // before them and find the one before the next label.
    const std::size_t from = start == name.size() ? start : start - 1;
    const std::size_t dot = from == 0 ? std::string::npos : name.rfind('.', from - 1);
    // If no earlier dot exists, the whole name is returned instead of a partial tail.
    if (dot == std::string::npos) return name;
    start = dot + 1;
    --left;
  }
  return name.substr(start);
}

char* zuLastLabels(const char* name, u32 n, char* out, u32 outSize) {
  return copyOut(zuLastLabels(std::string(viewOf(name)), n), out, outSize);
}

u32 zuCommonSuffixLabels(const char* a, const char* b) {
  const std::string_view x = viewOf(a);
  const std::string_view y = viewOf(b);
  std::size_t i = x.size();
  std::size_t j = y.size();
  // The shared tail is found byte by byte, which can stop inside a label, as in "ample" against
  // "example".
  while (i > 0 && j > 0 &&
         zuToUpper(static_cast<u8>(x[i - 1])) == zuToUpper(static_cast<u8>(y[j - 1]))) {
    --i;
    --j;
  }
  if (i > 0 && j > 0) {
    // The tails from the disagreeing bytes on share all but their first label.
    const u32 cx = countLabels(x.substr(i - 1));
    const u32 cy = countLabels(y.substr(j - 1));
    return (cx < cy ? cx : cy) - 1;
  }
  // One name (or both) is used up: it is shared whole when the other stops on
  // a label boundary too.
  const std::string_view used = i == 0 ? x : y;
  const std::string_view other = i == 0 ? y : x;
  const std::size_t rest = i == 0 ? j : i;
  const u32 count = countLabels(used);
  // An empty name shares nothing. This return also keeps other[rest] in range, since a non-empty
  // used-up name matched at least one byte, so rest < other.size().
  if (count == 0) return 0;
  const bool boundary = rest == 0 || other[rest - 1] == '.' || other[rest] == '.';
  return boundary ? count : count - 1;
}

std::string zuLabelsToDotted(const std::string& labels) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    if (pos >= labels.size() || pos >= kZuMaxNameLength) return std::string();
    const auto len = static_cast<u8>(labels[pos]);
    if (len == 0) break;
    // The label's bytes must lie inside the data, not merely start there.
    if (len > kZuMaxLabelLength || labels.size() - pos - 1 < len) return std::string();
    const std::string_view label(labels.data() + pos + 1, len);
    if (label.find('\0') != std::string_view::npos) return std::string();
    out.append(label);
    out += '.';
    pos += 1 + std::size_t{len};
  }
  return out.empty() ? std::string(".") : out;
}

char* zuLabelsToDotted(char* buffer, u32 size) {
  if (buffer == nullptr) return nullptr;
  // All size bytes are read as label data, whatever follows the zero length.
  const std::string dotted = zuLabelsToDotted(std::string(buffer, size));
  if (dotted.empty() || dotted.size() >= size) return nullptr;
  std::memcpy(buffer, dotted.c_str(), dotted.size() + 1);
  return buffer;
}

std::string zuDottedToLabels(const std::string& dotted) {
  if (dotted.empty()) return std::string();
  // The root alone is the zero length.
  if (dotted == ".") return std::string(1, '\0');
  std::string_view text(dotted);
  // With the final dot dropped, "a.bc" and "a.bc." both give "\1a\2bc\0", which is 6 bytes.
  if (text.back() == '.') text.remove_suffix(1);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t dot = text.find('.', pos);
    const std::string_view label =
        text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (label.empty() || label.size() > kZuMaxLabelLength ||
        label.find('\0') != std::string_view::npos)
      return std::string();
    out += static_cast<char>(label.size());
    out.append(label);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  out += '\0';
  // The 255-byte limit includes the final zero length.
  if (out.size() > kZuMaxNameLength) return std::string();
  return out;
}

char* zuDottedToLabels(char* buffer, u32 size) {
  if (buffer == nullptr || size == 0) return nullptr;
  const void* nul = std::memchr(buffer, '\0', size);
  if (nul == nullptr) return nullptr;
  const std::string dotted(buffer,
                           static_cast<std::size_t>(static_cast<const char*>(nul) - buffer));
  if (dotted.empty()) return buffer;
  const std::string labels = zuDottedToLabels(dotted);
  // The final zero length is the C string's NUL.
  if (labels.empty() || labels.size() > size) return nullptr;
  std::memcpy(buffer, labels.data(), labels.size());
  return buffer;
}

std::string zuTimeSpanText(u32 seconds) {
  if (seconds == 0) return "0 seconds";
  struct Part {
    u32 size;
    const char* one;
    const char* many;
  };
  static constexpr Part kParts[] = {{86400, "day", "days"},
                                    {3600, "hour", "hours"},
                                    {60, "minute", "minutes"},
                                    {1, "second", "seconds"}};
  std::string out;
  u32 left = seconds;
  // Parts are taken largest first, and zero parts are skipped, so 90061 gives "1 day, 1 hour, 1
  // minute, 1 second" and 3600 gives "1 hour".
  for (const Part& p : kParts) {
    const u32 n = left / p.size;
    left %= p.size;
    if (n == 0) continue;
    if (!out.empty()) out += ", ";
    out += zuUIntToString(n);
    out += ' ';
    out += n == 1 ? p.one : p.many;
  }
  return out;
}

char* zuTimeSpanText(u32 seconds, char* out, u32 outSize) {
  return copyOut(zuTimeSpanText(seconds), out, outSize);
}

u32 zuNextSerial(u32 serial) {
  const zuDate today(true);
  return zuNextSerial(serial, u32{today.year()} * 10000 + u32{today.month()} * 100 + today.day());
}

u32 zuNextSerial(u32 serial, u32 today) {
  const u64 t = today;
  const u64 s = serial;
  // A zero serial starts today's two-digit count: T gives T * 100 + 1.
  if (serial == 0) return static_cast<u32>(t * 100 + 1);
  u64 d = 0;
  // d splits the serial into date and count: 1 for YYYYMMDD not after today, 10 for one count
  // digit, 100 for two. A serial already at T * 100 + 99 is not date-based and takes the +1 rule.
  if (s >= 19700101 && s <= t) {
    d = 1;
  } else if (s >= 197001010 && s <= t * 10 + 9) {
    d = 10;
  } else if (s >= 1970010100 && s < t * 100 + 99) {
    d = 100;
  } else {
    return serial + 1;  // wraps past 0xFFFFFFFF, as serial arithmetic does
  }
  const u64 date = s / d;
  const u64 count = s % d;
  // A plain YYYYMMDD moves to the two-digit count form, so both an earlier date and today's date
  // give T * 100 + 1.
  const u64 m = d == 1 ? 100 : d;
  u64 next = s + 1;
  // An earlier date restarts the count at 1 in the serial's width, for example T * 10 + 1 when d
  // is 10. A date matching today adds one to its count.
  if (date < t) {
    next = m * t + 1;
  } else if (date == t) {
    next = date * m + count + 1;
  }
  // Only a "today" past the year 42949 could leave the 32 bits.
  return next > 0xFFFFFFFFu ? serial + 1 : static_cast<u32>(next);
}

bool zuIsReverseZone(const std::string& name) {
  // Only names with a final dot match.
  return zuEndsWithNoCaseStr(name, ".in-addr.arpa.") || zuEndsWithNoCaseStr(name, ".ip6.arpa.");
}

bool zuIsMailboxLocalPart(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    const auto b = static_cast<u8>(c);
    if (b < 32 || b > 126 || c == '@' || c == '\\') return false;
  }
  return true;
}

bool zuIsValidMailbox(const char* text, bool dnsFormAllowed, bool refuseAtForm) {
  const std::string all(viewOf(text));
  std::string local;
  std::string domain;
  // A text that splits at '@' is judged only in the local@domain form, even when the DNS form is
  // allowed.
  if (zuSplitAtChar(all, local, domain, '@')) {
    if (refuseAtForm) return false;
    return zuIsMailboxLocalPart(local) && zuIsValidDNSName(domain.c_str());
  }
  if (!dnsFormAllowed) return false;
  std::string rest = all;
  // Each round tests the rest as a DNS name and, failing that, peels the piece before the first
  // dot as a local-part piece; no dot left means false.
  for (;;) {
    if (zuIsValidDNSName(rest.c_str())) return true;
    const auto dot = rest.find('.');
    if (dot == std::string::npos) return false;
    std::string piece = rest.substr(0, dot);
    // "first\.last": the backslash escapes the dot.
    if (!piece.empty() && piece.back() == '\\') piece.pop_back();
    if (!zuIsMailboxLocalPart(piece)) return false;
    rest.erase(0, dot + 1);
  }
}

std::string zuMailboxToDnsName(const std::string& mailbox) {
  const auto at = mailbox.find('@');
  if (at == std::string::npos) return mailbox;
  std::string out;
  out.reserve(mailbox.size() + 8);
  for (std::size_t i = 0; i < at; ++i) {
    // A dot at index 0 is left unescaped; every other dot before '@' gets a backslash.
    if (mailbox[i] == '.' && i > 0) out += '\\';
    out += mailbox[i];
  }
  out += '.';
  out.append(mailbox, at + 1, std::string::npos);
  if (out.back() != '.') out += '.';
  return out;
}

bool zuEqualsNoCase(const char* a, const char* b) {
  const std::string_view x = viewOf(a);
  const std::string_view y = viewOf(b);
  // Different lengths are unequal at once, and a null string equals "".
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (zuToUpper(static_cast<u8>(x[i])) != zuToUpper(static_cast<u8>(y[i]))) return false;
  }
  return true;
}
