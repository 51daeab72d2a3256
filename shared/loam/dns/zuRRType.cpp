/*
 * Answers questions about record types from the one sorted table. A code finds its row through a
 * map built on first use, and a mnemonic finds it through a binary search of the table itself. The
 * name, format and field-kind queries all start from that row, so a code outside the table gets
 * each query's empty or default answer. Wire conversion only remaps DLV, and the DNSSEC test is a
 * fixed list that also covers NSEC3, which has no row.
 */
#include "loam/dns/zuRRType.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "loam/base/zuString.h"

// zuRRTypeFromName binary-searches these rows, so they must stay in byte order of their upper-case
// mnemonics: "DLV" before "DNAME" ('L' < 'N'), "WINS" before "WINSR", and "WINSR" before "WKS"
// ('I' < 'K').
const zuRRTypeInfo kZuRRTypeTable[kZuRRTypeCount] = {
    {zuRRType::kA, zuRRFormat::kIPv4, "A", "p"},
    {zuRRType::kAAAA, zuRRFormat::kIPv6, "AAAA", "p"},
    {zuRRType::kAFSDB, zuRRFormat::kNumberName, "AFSDB", "pn"},
    {zuRRType::kCNAME, zuRRFormat::kName, "CNAME", "n"},
    {zuRRType::kDLV, zuRRFormat::kDS, "DLV", "p"},
    {zuRRType::kDNAME, zuRRFormat::kName, "DNAME", "n"},
    {zuRRType::kDNSKEY, zuRRFormat::kDNSKEY, "DNSKEY", "pppk"},
    {zuRRType::kDS, zuRRFormat::kDS, "DS", "p"},
    {zuRRType::kHINFO, zuRRFormat::kTwoStrings, "HINFO", "t"},
    {zuRRType::kLOC, zuRRFormat::kLOC, "LOC", "p"},
    {zuRRType::kMX, zuRRFormat::kNumberName, "MX", "pn"},
    {zuRRType::kNAPTR, zuRRFormat::kNAPTR, "NAPTR", "pptttnp"},
    {zuRRType::kNS, zuRRFormat::kName, "NS", "n"},
    {zuRRType::kNSEC, zuRRFormat::kNSEC, "NSEC", "nl"},
    {zuRRType::kPTR, zuRRFormat::kName, "PTR", "n"},
    {zuRRType::kRP, zuRRFormat::kTwoNames, "RP", "nn"},
    {zuRRType::kRRSIG, zuRRFormat::kRRSIG, "RRSIG", "pppppppnk"},
    {zuRRType::kSOA, zuRRFormat::kSOA, "SOA", "nnp"},
    {zuRRType::kSRV, zuRRFormat::kSRV, "SRV", "pppnp"},
    {zuRRType::kTXT, zuRRFormat::kText, "TXT", "t"},
    {zuRRType::kWINS, zuRRFormat::kWINS, "WINS", "p"},
    {zuRRType::kWINSR, zuRRFormat::kWINSR, "WINSR", "p"},
    {zuRRType::kWKS, zuRRFormat::kWKS, "WKS", "ppl"},
};

namespace {

// Three-way comparison of a table mnemonic (upper case) with a text in any case.
int compareUpper(const char* mnemonic, const char* text) {
  // Only the text is upper-cased, so a mnemonic here must be upper-case to ever match. The loop
  // stops at the first difference or at the shared terminator: "mx" against "MX" gives 0, while
  // "MX" against "M" gives 'X' minus 0, which is positive, so a shorter text sorts first.
  for (;; ++mnemonic, ++text) {
    const int a = static_cast<u8>(*mnemonic);
    const int b = zuToUpper(static_cast<u8>(*text));
    if (a != b || a == 0) return a - b;
  }
}

}  // namespace

const zuRRTypeInfo* zuRRTypeInfoFor(u32 type) {
  // Built on first use (thread-safe static initialisation), freed at exit.
  static const std::map<u32, const zuRRTypeInfo*> byCode = [] {
    std::map<u32, const zuRRTypeInfo*> m;
    for (const zuRRTypeInfo& row : kZuRRTypeTable) m.emplace(row.type, &row);
    return m;
  }();
  const auto it = byCode.find(type);
  return it == byCode.end() ? nullptr : it->second;
}

u32 zuRRTypeFromName(const char* mnemonic) {
  if (mnemonic == nullptr) return zuRRType::kNone;
  const zuRRTypeInfo* end = kZuRRTypeTable + kZuRRTypeCount;
  // The comparator takes the row first and the text second, as lower_bound passes them. The result
  // is the first row not below the text, which must then compare equal: "N/A" stops at "NAPTR"
  // ('A' is above '/') and fails that test, giving 0.
  const zuRRTypeInfo* row = std::lower_bound(
      kZuRRTypeTable, end, mnemonic,
      [](const zuRRTypeInfo& r, const char* m) { return compareUpper(r.mnemonic, m) < 0; });
  if (row == end || compareUpper(row->mnemonic, mnemonic) != 0) return zuRRType::kNone;
  return row->type;
}

const char* zuRRTypeName(u32 type) {
  const zuRRTypeInfo* row = zuRRTypeInfoFor(type);
  return row == nullptr ? "" : row->mnemonic;
}

u32 zuRRTypeFormat(u32 type) {
  const zuRRTypeInfo* row = zuRRTypeInfoFor(type);
  return row == nullptr ? zuRRFormat::kUnknown : row->format;
}

u32 zuRRTypeFieldKind(u32 type, u32 index) {
  const zuRRTypeInfo* row = zuRRTypeInfoFor(type);
  if (row == nullptr) return zuRRFieldKind::kPlain;
  const std::string_view kinds(row->fieldKinds);
  // An index past the letters is clamped to the last one: RRSIG's "pppppppnk" makes field 7 a
  // name, and field 8 and every later field a key piece.
  switch (kinds[std::min<std::size_t>(index, kinds.size() - 1)]) {
    case 'n':
      return zuRRFieldKind::kName;
    case 't':
      return zuRRFieldKind::kText;
    case 'k':
      return zuRRFieldKind::kKeyPiece;
    case 'l':
      return zuRRFieldKind::kListWord;
    default:
      return zuRRFieldKind::kPlain;
  }
}

bool zuRRTypeIsNameField(u32 type, u32 index) {
  return zuRRTypeFieldKind(type, index) == zuRRFieldKind::kName;
}

u32 zuRRTypeFieldsToLastName(u32 type) {
  const zuRRTypeInfo* row = zuRRTypeInfoFor(type);
  if (row == nullptr) return 0;
  // The result is one past the last 'n': SRV's "pppnp" gives 4, NAPTR's "pptttnp" gives 6 and MX's
  // "pn" gives 2, while a type whose letters hold no 'n', such as A, gives 0.
  const std::size_t last = std::string_view(row->fieldKinds).rfind('n');
  return last == std::string_view::npos ? 0 : static_cast<u32>(last) + 1;
}

bool zuRRTypeHasNames(u32 type) { return zuRRTypeFieldsToLastName(type) > 0; }

u16 zuRRTypeToWire(u32 type) {
  // Codes above 65535, other than DLV's internal one, lose their high bits here.
  return static_cast<u16>(type == zuRRType::kDLV ? zuRRType::kDLVWire : type);
}

u32 zuRRTypeFromWire(u32 code) { return code == zuRRType::kDLVWire ? zuRRType::kDLV : code; }

bool zuRRTypeIsDNSSEC(u32 type) {
  switch (type) {
    case zuRRType::kDS:
    case zuRRType::kRRSIG:
    case zuRRType::kNSEC:
    case zuRRType::kDNSKEY:
    case zuRRType::kNSEC3:
    case zuRRType::kDLV:
      return true;
    default:
      return false;
  }
}
