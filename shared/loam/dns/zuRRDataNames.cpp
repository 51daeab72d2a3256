#include "loam/dns/zuRRDataNames.h"

#include <vector>

#include "loam/base/zuList.h"
#include "loam/base/zuString.h"
#include "loam/dns/zuRRType.h"
#include "loam/dns/zuResourceRecord.h"

namespace {

constexpr char kSep = zuResourceRecord::separator;

// The rdata's fields; an empty rdata is one empty field.
std::vector<std::string> fieldsOf(const std::string& rdata) {
  std::vector<std::string> fields;
  zuSplit(rdata, fields, kSep);
  if (fields.empty()) fields.emplace_back();
  return fields;
}

// Where the origin starts at the end of the text; the text's size when it
// does not end with it.
u32 suffixAt(const std::string& origin, const std::string& text) {
  const auto end = static_cast<u32>(text.size());
  if (text.size() < origin.size()) return end;
  if (origin.front() != '.') return zuFindSuffixNoCase(text, end, origin);
  // The origin's own dot is the boundary.
  return zuEndsWithNoCaseStr(text, origin) ? end - static_cast<u32>(origin.size()) : end;
}

}  // namespace

bool zuStripOrigin(const std::string& origin, std::string& text) {
  if (origin.empty()) return false;
  const auto end = static_cast<u32>(text.size());
  u32 cut = suffixAt(origin, text);
  // A disabled record's names write an origin's '>' as "\062" (a '>' ends
  // the record): the same origin.
  if (cut == end && origin.find('>') != std::string::npos) {
    std::string escaped;
    bool backslash = false;
    for (char c : origin) {
      if (c == '>' && !backslash)
        escaped += "\\062";
      else
        escaped.push_back(c);
      backslash = !backslash && c == '\\';
    }
    cut = suffixAt(escaped, text);
  }
  if (cut == end) return false;
  // The dot before the origin must be a label boundary: an escaped one
  // ("a\.example.com.") is part of the label before it.
  if (text[cut] == '.' && cut > 0 && !zuIsAbsoluteName(std::string_view(text.data(), cut + 1)))
    return false;
  // An empty label before the origin ("a.b..example.com.") would leave a
  // name that reads as absolute, and the next write would keep it so: such a
  // name stays whole.
  if (zuIsAbsoluteName(std::string_view(text.data(), cut))) return false;
  text.resize(cut);
  // A name (or last field) left as the label "@" would read back as the origin.
  if (cut > 0 && text[cut - 1] == '@' && (cut == 1 || text[cut - 2] == kSep))
    text.insert(cut - 1, 1, '\\');
  // A name left as the label "#" written "\#" would open generic rdata where
  // it is the first word of the rdata (a CNAME target, an SOA's server).
  if (text == "\\#") text = "\\035";
  return true;
}

bool zuNormalizeDataNames(const std::string& origin, u32 type, std::string& rdata) {
  if (origin.empty()) return false;
  switch (zuRRTypeFormat(type)) {
    case zuRRFormat::kName:
    case zuRRFormat::kNumberName:
    case zuRRFormat::kSRV:
    case zuRRFormat::kNAPTR:
      // The domain name is the last field here.
      return zuStripOrigin(origin, rdata);
    case zuRRFormat::kTwoNames:
    case zuRRFormat::kSOA:
    case zuRRFormat::kRRSIG:
    case zuRRFormat::kNSEC: {
      std::vector<std::string> fields = fieldsOf(rdata);
      bool changed = false;
      for (u32 i = 0; i < fields.size(); ++i) {
        if (zuRRTypeIsNameField(type, i)) changed = zuStripOrigin(origin, fields[i]) || changed;
      }
      if (changed) rdata = zuJoin(fields, kSep);
      return changed;
    }
    default:
      return false;
  }
}

bool zuQualifyDataNames(const std::string& origin, u32 type, std::string& rdata) {
  // Only rdata with names has strings among other fields (NAPTR's).
  if (origin.empty() || !zuRRTypeHasNames(type)) return false;
  std::vector<std::string> fields = fieldsOf(rdata);
  bool changed = false;
  for (u32 i = 0; i < fields.size(); ++i) {
    std::string& f = fields[i];
    std::string before = f;
    const u32 kind = zuRRTypeFieldKind(type, i);
    if (kind == zuRRFieldKind::kName) {
      // Under "@" (no origin known) names stay relative, but an empty name
      // still needs a word: "@" itself.
      if (f.empty() || origin != "@") f = zuQualifyName(f, origin);
    } else if (kind == zuRRFieldKind::kText) {
      f = zuQuote(f);
    }
    changed = changed || f != before;
  }
  if (changed) rdata = zuJoin(fields, kSep);
  return changed;
}
