// The master-file parser over arbitrary zone text: every record is read into
// a collection (and the zone written back) or the parse ends in a
// zuException; nothing may crash, hang or grow without bound. The written
// zone must read again into the same records (in any order: the writer puts
// the SOA first). "$INCLUDE" is taken only with directives kept, where it is
// a line of text and no file is opened. A zone with a kept include read before
// any TTL was stated, without "$TTL" (one BIND refuses), must read again but
// is not compared: its SOA, written first, states a TTL before the include, which
// then reads back under it (docs/dns.md lists it). Nor is the one other listed
// case held to the letter: a record without TTL that a kept include under
// another "$TTL" whose owner is the SOA's goes before, which reads back with the
// zone's TTL stated: the same value, so there the two reads are compared with
// "no TTL" taken as the zone's.
// Byte 0 picks the options; the rest is the text. The $GENERATE bound is low:
// a range near it costs every record three times (read, written, read again),
// and a larger one walks no code a smaller one does not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "loam/base/zuException.h"
#include "loam/dns/zuMasterFileParser.h"
#include "loam/dns/zuRRType.h"
#include "loam/dns/zuRecordCollection.h"
#include "loam/dns/zuResourceRecord.h"

namespace {
constexpr u64 kMaxGenerated = 64;

using Fields = std::tuple<std::string, u32, std::string, std::string, std::string, std::string, bool>;

// With zoneTTL set, a record without TTL text counts as stating the zone's.
std::vector<Fields> recordsOf(const zuRecordCollection& zone, bool zoneTTL = false) {
  std::vector<Fields> out;
  for (u32 i = 0; i < zone.count(255, 0); ++i) {
    const zuResourceRecord& r = *zone.recordAt(i, 255, 0);
    const std::string ttl = zoneTTL && r.TTL().empty() ? zone.zoneTTL() : r.TTL();
    out.emplace_back(r.name(), r.type(), ttl, r.data(), r.comment(), r.aging(), r.enabled());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every byte shown: non-printable ones as \xHH.
std::string shown(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b < 127) {
      out.push_back(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return out;
}

void printRecords(const char* title, const std::vector<Fields>& records) {
  std::fprintf(stderr, "%s\n", title);
  for (const Fields& f : records)
    std::fprintf(stderr, "  [%s] %u [%s] [%s] ;[%s] age[%s] %s\n", shown(std::get<0>(f)).c_str(),
                 std::get<1>(f), shown(std::get<2>(f)).c_str(), shown(std::get<3>(f)).c_str(),
                 shown(std::get<4>(f)).c_str(), shown(std::get<5>(f)).c_str(),
                 std::get<6>(f) ? "on" : "off");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const u8 options = data[0];
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  zuMasterFileParser parser("fuzz", (options & 1) != 0 ? "example." : "");
  parser.setOrigin((options & 1) != 0 ? "example." : "", (options & 1) != 0);
  parser.setStream(in, "fuzz");
  const bool keepDirectives = (options & 2) != 0;
  parser.setIncludesNotAllowed(!keepDirectives);
  parser.setKeepDirectives(keepDirectives);
  parser.setKeepComments((options & 4) != 0);
  parser.setParseDisabled((options & 8) != 0);
  parser.setMaxGenerated(kMaxGenerated);
  parser.setMaxLineLength(4096);
  zuRecordCollection zone("");
  try {
    parser.parse(zone, (options & 16) != 0);
  } catch (const zuException&) {
  }
  std::ostringstream out;
  zone.writeZone(out, true);
  bool comparable = true;
  bool includeUnderOtherTTL = false;
  for (u32 i = 0; i < zone.count(zuRRType::kInclude, 0); ++i) {
    const zuResourceRecord& include = *zone.recordAt(i, zuRRType::kInclude, 0);
    if (include.enabled() && include.TTL().empty() && include.aging().empty()) comparable = false;
    if (!include.TTL().empty() && include.TTL() != zone.zoneTTL()) includeUnderOtherTTL = true;
  }
  // Whatever the parser read, the writer writes text that parses again.
  std::istringstream again(out.str());
  zuMasterFileParser reread("again", zone.origin());
  // Under the zone's origin when the first read knew one; else, as there,
  // under none, so that "@" stands for the same (empty) text in both reads.
  reread.setOrigin((options & 1) != 0 ? zone.origin() : std::string(), (options & 1) != 0);
  reread.setStream(again, "again");
  reread.setIncludesNotAllowed(!keepDirectives);
  reread.setParseDisabled((options & 8) != 0);
  reread.setMaxGenerated(kMaxGenerated);
  zuRecordCollection copy("");
  try {
    reread.parse(copy, false);
  } catch (const zuException& e) {
    std::fprintf(stderr, "%s\n%s\n", e.message().toString().c_str(), out.str().c_str());
    std::abort();
  }
  if (!comparable) return 0;
  const std::vector<Fields> first = recordsOf(zone);
  const std::vector<Fields> second = recordsOf(copy);
  if (first != second &&
      !(includeUnderOtherTTL && recordsOf(zone, true) == recordsOf(copy, true))) {
    std::fprintf(stderr, "written:\n%s\n", shown(out.str()).c_str());
    std::vector<Fields> onlyFirst;
    std::vector<Fields> onlySecond;
    std::set_difference(first.begin(), first.end(), second.begin(), second.end(),
                        std::back_inserter(onlyFirst));
    std::set_difference(second.begin(), second.end(), first.begin(), first.end(),
                        std::back_inserter(onlySecond));
    printRecords("first read only:", onlyFirst);
    printRecords("second read only:", onlySecond);
    std::abort();
  }
  return 0;
}
