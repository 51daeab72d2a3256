// The record collection: store by type with tags, output order, cursor,
// cached counts, select, merge and the other edits.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DnsTestSupport.h"
#include "loam/dns/zuDNSName.h"
#include "loam/dns/zuMasterFileParser.h"
#include "loam/dns/zuRRType.h"
#include "loam/dns/zuRecordCollection.h"
#include "loam/dns/zuResourceRecord.h"
#include "loam/dns/zuResourceRecordWire.h"
#include "loam/netobjects/zuDynamicNetWriter.h"
#include "loam/netobjects/zuNetReader.h"

namespace {

using tw::test::outputOrder;
using tw::test::tabs;

// Builds a free record with no collection, empty TTL and comment, enabled. tabs() turns each '|'
// of the tables into the tab that separates rdata fields, so "10|mx" becomes the two fields "10"
// and "mx".
zuResourceRecord rr(const std::string& name, u32 type, const std::string& rdata) {
  return zuResourceRecord(nullptr, name, "", type, tabs(rdata), "", true);
}

// Lists owner names in output order exactly as stored, so relative names show without the origin.
// The move tests compare these lists against the expected order.
std::vector<std::string> namesInOrder(const zuRecordCollection& zone) {
  std::vector<std::string> out;
  for (const zuResourceRecord* r : outputOrder(zone)) out.push_back(r->name());
  return out;
}

// Every count the table below checks: MX, A and any type, for tags 0 (any),
// 1, 2 and 5 (above the cached tags).
using Counts = std::array<u32, 12>;
// The order of kTypes and kTags fixes the layout of Counts: entry = type position * 4 + tag
// position. For example, c[5] is count(kA, 1), since kA is type 1 and tag 1 sits at position 1.
constexpr u32 kTypes[] = {zuRRType::kMX, zuRRType::kA, zuRRType::kAny};
constexpr u32 kTags[] = {0, 1, 2, 5};

// Fills the counts in the same order as the expected arrays of the steps below, so each literal
// reads as MX x4, A x4, any x4.
Counts countsOf(const zuRecordCollection& zone) {
  Counts c{};
  std::size_t i = 0;
  for (u32 type : kTypes)
    for (u32 tag : kTags) c[i++] = zone.count(type, tag);
  return c;
}

// Each step makes one change and reads all twelve counts twice: once straight after the change and
// once more from whatever the collection cached. A count cached before the change and not dropped
// would fail the first read.
TEST(zuRecordCollection, CountsStayRightAfterEveryKindOfChange) {
  zuRecordCollection zone("example.com.");
  // The source for the "merge" step: one A with tag 1 and one MX with tag 2, so the merge shows
  // whether tags survive.
  zuRecordCollection other("other.");
  other.add(rr("o", zuRRType::kA, "10.0.0.3"), 1);
  other.add(rr("o", zuRRType::kMX, "1|m"), 2);
  // Set by one step and used by a later one, so the steps must run in table order.
  zuResourceRecord* mxMail = nullptr;
  zuResourceRecord* aWww = nullptr;

  struct Step {
    const char* what;
    std::function<void()> change;
    Counts expected;  // MX x {0,1,2,5}, A x {0,1,2,5}, any x {0,1,2,5}
  };
  // Trace of "change A to MX". Before it the counts are {2,1,1,0, 2,1,0,1, 4,2,1,1}. aWww (A, tag
  // 1) moves under MX and keeps tag 1, so MX any goes 2 to 3 and MX tag 1 goes 1 to 2. A any drops
  // to 1 and A tag 1 to 0, while the any-type totals stay the same.
  const std::vector<Step> steps = {
      {"add MX tag 1",
       [&] { zone.add(rr("www", zuRRType::kMX, "10|mx"), 1); },
       {1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0}},
      {"add MX tag 2",
       [&] { mxMail = zone.add(rr("mail", zuRRType::kMX, "20|mx"), 2); },
       {2, 1, 1, 0, 0, 0, 0, 0, 2, 1, 1, 0}},
      {"add A tag 1",
       [&] { aWww = zone.add(rr("www", zuRRType::kA, "10.0.0.1"), 1); },
       {2, 1, 1, 0, 1, 1, 0, 0, 3, 2, 1, 0}},
      {"add A tag 5",
       [&] { zone.addRecord("host", "", zuRRType::kA, "10.0.0.2", "", true, 5); },
       {2, 1, 1, 0, 2, 1, 0, 1, 4, 2, 1, 1}},
      {"change A to MX",
       [&] { aWww = zone.changeType(aWww, zuRRType::kMX); },
       {3, 2, 1, 0, 1, 0, 0, 1, 4, 2, 1, 1}},
      {"remove the MX of tag 2",
       [&] { zone.remove(mxMail); },
       {2, 2, 0, 0, 1, 0, 0, 1, 3, 2, 0, 1}},
      {"remove all MX of www",
       [&] { zone.removeAll("www", zuRRType::kMX); },
       {0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1}},
      {"replace the A by an MX",
       [&] { zone.replaceAt(0, rr("host", zuRRType::kMX, "5|mx")); },
       {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1}},
      {"merge", [&] { zone.merge(other); }, {2, 0, 1, 1, 1, 1, 0, 0, 3, 1, 1, 1}},
      {"add the zone TTL",
       [&] { zone.add(zuResourceRecord(nullptr, "", "60", 300, "", "", true), 1); },
       {2, 0, 1, 1, 1, 1, 0, 0, 3, 1, 1, 1}},
      {"move", [&] { zone.move(0, 2); }, {2, 0, 1, 1, 1, 1, 0, 0, 3, 1, 1, 1}},
      {"sort",
       [&] { zone.sort(zuRecordCollection::kSortByType, false); },
       {2, 0, 1, 1, 1, 1, 0, 0, 3, 1, 1, 1}},
      {"remove all of every type",
       [&] { zone.removeAll(nullptr, zuRRType::kAny); },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"add again",
       [&] { zone.add(rr("x", zuRRType::kA, "10.0.0.9"), 2); },
       {0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
      {"clear", [&] { zone.clear(); }, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // SCOPED_TRACE prefixes each failure with the step's name. The loop carries state from one step
  // to the next.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    countsOf(zone);  // fill the cache, so a stale entry would show
    s.change();
    EXPECT_EQ(countsOf(zone), s.expected);
    EXPECT_EQ(countsOf(zone), s.expected);  // and again from the cache
  }
  // clear() removed every record, yet the zone TTL set by the earlier step still reads "60". The
  // TTL is held apart from the stored records, and the count checks show the record that set it
  // changed no count.
  EXPECT_EQ(zone.zoneTTL(), "60");
}

TEST(zuRecordCollection, RecordAtWalksByTypeAndTagAndResumes) {
  // On an empty collection any index yields nullptr rather than failing.
  zuRecordCollection zone("example.com.");
  EXPECT_EQ(zone.recordAt(3, 0, 0), nullptr);
  std::vector<zuResourceRecord*> tag1;
  std::vector<zuResourceRecord*> soas;
  // Six rounds. Even rounds add an A with tag 1 (a0, a2, a4 into tag1), odd rounds an A with tag
  // 2. Every round adds an MX with tag 1, and the first three rounds add an SOA with tag 3.
  for (int i = 0; i < 6; ++i) {
    zuResourceRecord* a =
        zone.add(rr("a" + std::to_string(i), zuRRType::kA, "10.0.0.1"), i % 2 == 0 ? 1u : 2u);
    if (i % 2 == 0) tag1.push_back(a);
    zone.add(rr("m" + std::to_string(i), zuRRType::kMX, "1|x"), 1);
    if (i < 3) soas.push_back(zone.add(rr("s" + std::to_string(i), zuRRType::kSOA, "a|b|1"), 3));
  }
  // Tag 0 matches any tag, so the SOA records come back in the order they were added. Index 3 is
  // one past them.
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(zone.recordAt(i, zuRRType::kSOA, 0), soas[i]) << i;
  EXPECT_EQ(zone.recordAt(3, zuRRType::kSOA, 0), nullptr);

  // Interleaved walks of other queries, steps back and repeats: each answer
  // is the one a walk from the start would give.
  const std::vector<std::pair<u32, zuResourceRecord*>> walk = {
      {0, tag1[0]}, {1, tag1[1]}, {1, tag1[1]}, {2, tag1[2]},
      {0, tag1[0]}, {2, tag1[2]}, {3, nullptr}, {1, tag1[1]}};
  // First pass: A/tag 1 queries alone, including a repeat, steps back and an index past the end.
  for (const auto& [index, expected] : walk)
    EXPECT_EQ(zone.recordAt(index, zuRRType::kA, 1), expected) << index;
  // Second pass: the same walk with an A/tag 2 query and an any-type/tag 1 query between answers.
  // Any position the collection keeps for resuming must not carry over from one query to another.
  for (const auto& [index, expected] : walk) {
    EXPECT_EQ(zone.recordAt(index, zuRRType::kA, 1), expected) << index;
    zone.recordAt(index, zuRRType::kA, 2);
    zone.recordAt(index + 1, zuRRType::kAny, 1);
  }
  // After a change the walk starts over: the new record is found at its place.
  EXPECT_EQ(zone.recordAt(2, zuRRType::kA, 1), tag1[2]);
  // Removing a2 shifts the tag-1 A records: index 1 now yields a4 (tag1[2]) and index 2 runs past
  // the end. Both answers must come from a fresh walk, not a stale resume point.
  zone.remove(tag1[1]);
  EXPECT_EQ(zone.recordAt(1, zuRRType::kA, 1), tag1[2]);
  EXPECT_EQ(zone.recordAt(2, zuRRType::kA, 1), nullptr);

  // Any type with a tag walks the store: by type, insertion order within it.
  EXPECT_EQ(zone.recordAt(0, zuRRType::kAny, 1), tag1[0]);
  // Only the SOA records carry tag 3, so the first any-type record of tag 3 is soas[0].
  EXPECT_EQ(zone.recordAt(0, zuRRType::kAny, 3), soas[0]);
}

TEST(zuRecordCollection, AddKeepsNamesRelativeAndTTLRecordApart) {
  zuRecordCollection zone("example.com.");
  // The arguments are owner, TTL, type, rdata, comment, aging and enabled. The owner and the MX
  // name field arrive absolute under the origin and are stored with the origin cut off.
  zuResourceRecord* r = zone.addRecord("www.example.com.", "3600", zuRRType::kMX,
                                       tabs("10|mail.example.com."), "c", "7", true);
  EXPECT_EQ(r->name(), "www");
  EXPECT_EQ(r->data(), tabs("10|mail"));
  EXPECT_EQ(r->aging(), "7");
  EXPECT_EQ(r->collection(), &zone);
  EXPECT_EQ(r->fullName(), "www.example.com.");
  // indexOf(record, tag) counts the records of that tag ahead of the record, so the first record
  // added gives 0.
  EXPECT_EQ(zone.indexOf(r, 1), 0u);
  EXPECT_TRUE(zone.contains(r));
  // A copy with equal fields but another address is not contained: contains() goes by the record's
  // identity, not its contents.
  const zuResourceRecord outside = *r;
  EXPECT_FALSE(zone.contains(&outside));

  // A kTTL record is not stored. add() returns nullptr, the record count stays at 1, and the
  // record's TTL becomes the zone TTL held in ttlRecord().
  EXPECT_EQ(zone.add(zuResourceRecord(nullptr, "", "1h", zuRRType::kTTL, "", "", true), 1),
            nullptr);
  EXPECT_EQ(zone.count(zuRRType::kAny, 0), 1u);
  EXPECT_EQ(zone.zoneTTL(), "1h");
  EXPECT_EQ(zone.ttlRecord().type(), zuRRType::kTTL);
}

// A record copied or moved out of a collection into a free one keeps names
// that read the same: owner and name fields absolute from the collection's
// origin. Moved from, the stored record stays whole, so that the zone written
// reads back with every record it holds.
TEST(zuRecordCollection, AFreeCopyOfAStoredRecordKeepsItsNames) {
  zuRecordCollection zone("example.com.");
  const struct {
    u32 type;
    const char* rdata;
  } rows[] = {
      {zuRRType::kCNAME, "@.example.com."},
      {zuRRType::kMX, "10|mail.example.com."},
      {zuRRType::kSOA, "ns.example.com.|hm.example.com.|1|2|3|4|5"},
      {zuRRType::kSRV, "1|2|3|sip.example.com."},
      {zuRRType::kRRSIG, "A|8|3|60|20300101000000|20200101000000|1|example.com.|AA=="},
      {zuRRType::kNSEC, "next.example.com.|A NS"},
      {zuRRType::kRP, "mbox.example.com.|other.net."},
      {zuRRType::kTXT, "x.example.com."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    zuResourceRecord* stored =
        zone.addRecord("www.example.com.", "", row.type, tabs(row.rdata), "", "", true);
    ASSERT_NE(stored->name(), stored->fullName());  // held relative
    const std::string storedName = stored->name();
    const std::string storedData = stored->data();
    // Four free records are made from the stored one: copy-assigned, copy-constructed,
    // move-assigned and move-constructed. The stored record is moved from twice, yet the two
    // checks after these lines expect its name and rdata unchanged.
    zuResourceRecord assigned;
    assigned = *stored;
    zuResourceRecord copied(*stored);
    zuResourceRecord moveAssigned;
    moveAssigned = std::move(*stored);
    zuResourceRecord moveConstructed(std::move(*stored));
    EXPECT_EQ(stored->name(), storedName);
    EXPECT_EQ(stored->data(), storedData);
    // Each free record has no collection. Its full name and every field read with field(i, true)
    // must still match the stored record's, even though the free record no longer has the
    // collection's origin to qualify against.
    for (const zuResourceRecord* free : {&assigned, &copied, &moveAssigned, &moveConstructed}) {
      EXPECT_EQ(free->collection(), nullptr);
      EXPECT_EQ(free->fullName(), stored->fullName());
      ASSERT_EQ(free->fieldCount(), stored->fieldCount());
      for (u32 i = 0; i < stored->fieldCount(); ++i)
        EXPECT_EQ(free->field(i, true), stored->field(i, true)) << i;
    }
    // Added to a collection of the same origin, it is stored as before.
    zuRecordCollection again("example.com.");
    const zuResourceRecord* back = again.add(copied, 1);
    EXPECT_EQ(back->name(), stored->name());
    EXPECT_EQ(back->data(), stored->data());
  }
  // The zone is written and parsed back under the same origin. If a move had emptied a stored
  // record, the count or the lookups below would come out wrong.
  std::ostringstream written;
  zone.writeZone(written, true);
  std::istringstream in(written.str());
  zuMasterFileParser parser("written", "example.com.");
  parser.setOrigin("example.com.", true);
  parser.setStream(in, "written");
  zuRecordCollection reread("example.com.");
  ASSERT_NO_THROW(parser.parse(reread, false)) << written.str();
  ASSERT_EQ(reread.count(zuRRType::kAny, 0), zone.count(zuRRType::kAny, 0)) << written.str();
  for (u32 i = 0; i < zone.count(zuRRType::kAny, 0); ++i) {
    const zuResourceRecord* want = zone.recordAt(i, zuRRType::kAny, 0);
    // Each original record is looked up in the reread zone by its stored name, type and rdata,
    // with tag 0 for any tag.
    EXPECT_TRUE(reread.find(want->name(), want->type(), want->data(), 0)) << written.str();
  }
}

TEST(zuRecordCollection, MoveChangeTypeAndReplaceKeepOutputPlaces) {
  // An empty origin, so names stay exactly as given. The five A records a to e all have tag 1.
  zuRecordCollection zone("");
  zuResourceRecord* rs[5];
  for (int i = 0; i < 5; ++i)
    rs[i] = zone.add(rr(std::string(1, static_cast<char>('a' + i)), zuRRType::kA, "10.0.0.1"), 1);
  // move(from, to) puts the record at `from` before the record that was at `to`. Here a goes in
  // front of d: a b c d e becomes b c a d e. An index past the end appends the record, and a
  // missing `from` changes nothing.
  zone.move(0, 3);
  EXPECT_EQ(namesInOrder(zone), (std::vector<std::string>{"b", "c", "a", "d", "e"}));
  zone.move(4, 0);
  EXPECT_EQ(namesInOrder(zone), (std::vector<std::string>{"e", "b", "c", "a", "d"}));
  zone.move(1, 99);  // to the end
  EXPECT_EQ(namesInOrder(zone), (std::vector<std::string>{"e", "c", "a", "d", "b"}));
  zone.move(99, 0);  // nothing there
  EXPECT_EQ(namesInOrder(zone).front(), "e");

  // After the moves, c sits at output index 1. changeType refiles it under CNAME and returns it at
  // the same output place, with the same name.
  zuResourceRecord* c = zone.changeType(rs[2], zuRRType::kCNAME);
  EXPECT_EQ(c->type(), zuRRType::kCNAME);
  EXPECT_EQ(c->name(), "c");
  EXPECT_EQ(zone.recordAt(1, zuRRType::kAny, 0), c);
  EXPECT_EQ(zone.recordAt(0, zuRRType::kCNAME, 0), c);
  // Changing to the type it already has returns the same record.
  EXPECT_EQ(zone.changeType(c, zuRRType::kCNAME), c);
  const zuResourceRecord stranger = rr("s", zuRRType::kA, "");
  // A record that is not in the collection is returned at the same address.
  EXPECT_EQ(zone.changeType(const_cast<zuResourceRecord*>(&stranger), zuRRType::kMX), &stranger);

  // Replacing a record by itself (a copy is taken before its entry goes).
  zuResourceRecord* same = zone.replaceAt(1, *c);
  EXPECT_EQ(same->name(), "c");
  zuResourceRecord source = rr("new", zuRRType::kMX, "5|m");
  source.setId(42);
  source.setAging("x");
  source.properties().set("k", "v");
  // Every field that matters here comes from the source: type, name, rdata, id and the property
  // "k". Only the aging is kept from the target, so "x" does not replace "". The id lets findById
  // reach the new record, and output place 1 stays.
  zuResourceRecord* replaced = zone.replaceAt(1, source);
  EXPECT_EQ(replaced->type(), zuRRType::kMX);
  EXPECT_EQ(replaced->name(), "new");
  EXPECT_EQ(replaced->data(), tabs("5|m"));
  EXPECT_EQ(replaced->aging(), "");  // the target's aging stays
  EXPECT_EQ(replaced->properties().getString("k", ""), "v");
  EXPECT_EQ(zone.findById(42), replaced);
  EXPECT_EQ(zone.recordAt(1, zuRRType::kAny, 0), replaced);
  // Five records occupy indexes 0 to 4, so index 5 yields nullptr.
  EXPECT_EQ(zone.replaceAt(5, source), nullptr);
}

TEST(zuRecordCollection, ReplaceMakesNamesRelativeByTheNewType) {
  zuRecordCollection zone("example.com.");
  zone.add(rr("a", zuRRType::kA, "10.0.0.1"), 1);
  // The rdata is normalised by the incoming type. The old A record had no name fields, but as a
  // CNAME "host.example.com." loses the origin.
  zuResourceRecord* r = zone.replaceAt(0, rr("a", zuRRType::kCNAME, "host.example.com."));
  EXPECT_EQ(r->data(), "host");
}

TEST(zuRecordCollection, FindIndexOfAndFindIf) {
  zuRecordCollection zone("example.com.");
  zone.add(rr("www", zuRRType::kA, "10.0.0.1"), 1);
  zuResourceRecord* b = zone.add(rr("mail", zuRRType::kMX, "10|MX"), 2);
  zuResourceRecord* c = zone.add(rr("ftp", zuRRType::kA, "10.0.0.2"), 1);
  // Name and rdata compare without case ("MAIL" matches "mail", "10|mx" matches "10|MX"). Tag 0
  // matches any tag, but tag 1 misses a record stored with tag 2.
  EXPECT_TRUE(zone.find("MAIL", zuRRType::kMX, tabs("10|mx"), 2));
  EXPECT_TRUE(zone.find("mail", zuRRType::kMX, tabs("10|mx"), 0));
  EXPECT_FALSE(zone.find("mail", zuRRType::kMX, tabs("10|mx"), 1));
  EXPECT_EQ(zone.indexOf(c, 0), 2u);
  // indexOf(c, 1) and indexOf(b, 1) are both 1 although b has tag 2. Each result counts the tag-1
  // records ahead of the record (www only), whatever the record's own tag.
  EXPECT_EQ(zone.indexOf(c, 1), 1u);
  EXPECT_EQ(zone.indexOf(b, 1), 1u);
  // The predicate receives each record with its tag and the context pointer. It counts its calls
  // through that pointer, and findIf stops at the first true result, b, after two calls.
  const auto isMX = [](const zuResourceRecord& r, u32 tag, void* context) {
    ++*static_cast<int*>(context);
    return r.type() == zuRRType::kMX && tag == 2;
  };
  int calls = 0;
  EXPECT_EQ(zone.findIf(isMX, &calls), b);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(zone.findById(7), nullptr);
}

TEST(zuRecordCollection, SelectCountsAndCopiesAbsolute) {
  zuRecordCollection zone("example.com.");
  zone.add(rr("www", zuRRType::kA, "10.0.0.1"), 1);
  zone.add(rr("WWW", zuRRType::kMX, "10|mail"), 2);
  zone.add(rr("ftp", zuRRType::kA, "10.0.0.2"), 1);
  // With no destination, select only counts the matches. The name matches without case, whether
  // absolute or relative ("www" finds www and WWW), and a null name matches every owner.
  EXPECT_EQ(zone.select(nullptr, "www.example.com.", zuRRType::kAny, 0), 2u);
  EXPECT_EQ(zone.select(nullptr, "www", zuRRType::kA, 0), 1u);
  EXPECT_EQ(zone.select(nullptr, nullptr, zuRRType::kA, 1), 2u);

  zuRecordCollection out("com.");
  out.add(rr("stale", zuRRType::kA, "10.0.0.9"), 1);
  EXPECT_EQ(zone.select(&out, "www.example.com.", zuRRType::kAny, 0), 2u);
  EXPECT_EQ(namesInOrder(out), (std::vector<std::string>{"www.example", "WWW.example"}));
  EXPECT_EQ(out.count(zuRRType::kMX, 2), 1u);  // tags kept
  // Another origin: the rdata's names still name what they named.
  EXPECT_EQ(out.recordAt(0, zuRRType::kMX, 0)->data(), tabs("10|mail.example"));
  // The same origin (in any case): the rdata as stored.
  zuRecordCollection same("EXAMPLE.COM.");
  // The same origin in another case: the owner keeps its stored case "WWW" and the rdata is copied
  // without qualifying.
  EXPECT_EQ(zone.select(&same, "www", zuRRType::kMX, 0), 1u);
  EXPECT_EQ(same.recordAt(0, zuRRType::kMX, 0)->name(), "WWW");
  EXPECT_EQ(same.recordAt(0, zuRRType::kMX, 0)->data(), tabs("10|mail"));

  // Into itself: refused, nothing lost.
  EXPECT_EQ(zone.select(&zone, nullptr, zuRRType::kAny, 0), 0u);
  EXPECT_EQ(zone.count(zuRRType::kAny, 0), 3u);
}

TEST(zuRecordCollection, MergeAcrossOriginsQualifiesNames) {
  zuRecordCollection source("a.example.");
  // Constructor with an aging argument: owner, TTL "60", CNAME, rdata "host", comment "c", aging
  // "9", disabled.
  source.add(zuResourceRecord(nullptr, "www", "60", zuRRType::kCNAME, "host", "c", "9", false), 2);
  source.add(rr("mx", zuRRType::kMX, "10|"), 1);  // empty name field: the origin
  source.add(rr("sub.b.example.", zuRRType::kTXT, "text|more"), 1);
  source.properties().set("p", "1");

  zuRecordCollection dest("b.example.");
  // Each name is qualified by a.example. and then cut against b.example. Names under a.example.
  // stay absolute, while sub.b.example. becomes "sub". TTL, comment, the enabled flag and tags
  // come across; the aging does not. The collection properties are copied too.
  dest.merge(source);
  const auto order = outputOrder(dest);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0]->name(), "www.a.example.");
  EXPECT_EQ(order[0]->data(), "host.a.example.");
  EXPECT_EQ(order[0]->TTL(), "60");
  EXPECT_EQ(order[0]->comment(), "c");
  EXPECT_FALSE(order[0]->enabled());
  EXPECT_EQ(order[0]->aging(), "");
  EXPECT_EQ(dest.count(zuRRType::kCNAME, 2), 1u);
  // An empty name field stands for the source origin, so it becomes "a.example." in the
  // destination.
  EXPECT_EQ(order[1]->data(), tabs("10|a.example."));
  EXPECT_EQ(order[2]->name(), "sub");
  EXPECT_EQ(order[2]->data(), tabs("text|more"));
  EXPECT_EQ(dest.properties().getString("p", ""), "1");

  // Equal origins (in any case): records as they are, aging included.
  zuRecordCollection same("A.EXAMPLE.");
  // Origins that differ only in case copy records unchanged, aging "9" included.
  same.merge(source);
  EXPECT_EQ(outputOrder(same)[0]->name(), "www");
  EXPECT_EQ(outputOrder(same)[0]->aging(), "9");

  // Merging a collection into itself leaves three records, with none added twice.
  source.merge(source);
  EXPECT_EQ(source.count(zuRRType::kAny, 0), 3u);
}

// However a record of a.example. reaches another collection (add of the
// stored record, select, merge, replaceAt, assignment into a stored record, a
// free copy or move added), its names name what they named there; into a
// collection of the same origin (in any case) it is stored as it was.
TEST(zuRecordCollection, ARecordTakenFromAnotherOriginKeepsWhatItsNamesMean) {
  zuRecordCollection a("a.example.");
  // Records of several types with name fields in different places. The NSEC owner "" is the
  // origin, and the TXT "www" holds no name at all.
  a.add(rr("c", zuRRType::kCNAME, "www"), 1);
  a.add(rr("m", zuRRType::kMX, "10|"), 1);  // the origin itself
  a.add(rr("s", zuRRType::kSRV, "1|2|3|sip.b.example."), 1);
  a.add(rr("r", zuRRType::kRP, "mbox|t.other."), 1);
  a.add(rr("", zuRRType::kNSEC, "next|A NS"), 1);
  a.add(rr("t", zuRRType::kTXT, "www"), 1);
  using Take = std::function<const zuResourceRecord*(zuRecordCollection&, zuResourceRecord&)>;
  // Each way puts the source record into `into` and returns the record as stored there.
  const std::pair<const char*, Take> ways[] = {
      {"add", [](zuRecordCollection& into, zuResourceRecord& source) {
         return into.add(source, 1);
       }},
      {"select",
       [&a](zuRecordCollection& into, zuResourceRecord& source) {
         // Each owner in `a` is distinct, so selecting by full name and type matches one record.
         EXPECT_EQ(a.select(&into, source.fullName().c_str(), source.type(), 0), 1u);
         return into.recordAt(0, zuRRType::kAny, 0);
       }},
      {"merge",
       [&a](zuRecordCollection& into, zuResourceRecord& source) {
         // Merging goes through a one-record collection with a's origin. The merged record is the
         // last in output order of `into`.
         zuRecordCollection one(a.origin());
         one.add(source, 1);
         into.merge(one);
         return into.recordAt(into.count(zuRRType::kAny, 0) - 1, zuRRType::kAny, 0);
       }},
      {"replaceAt",
       [](zuRecordCollection& into, zuResourceRecord& source) {
         // replaceAt needs a record at index 0, so a placeholder A is added first.
         into.add(rr("x", zuRRType::kA, "10.0.0.1"), 1);
         return into.replaceAt(0, source);
       }},
      {"assignment",
       [](zuRecordCollection& into, zuResourceRecord& source) {
         zuResourceRecord* stored = into.add(rr("x", zuRRType::kA, "10.0.0.1"), 1);
         *stored = source;
         return static_cast<const zuResourceRecord*>(stored);
       }},
      {"copy", [](zuRecordCollection& into, zuResourceRecord& source) {
         const zuResourceRecord copy(source);
         return into.add(copy, 1);
       }},
      {"move", [](zuRecordCollection& into, zuResourceRecord& source) {
         // The source is a stored record of `a` and is moved from here. The check at the end of
         // each case still expects its name and rdata as they were.
         const zuResourceRecord moved(std::move(source));
         return into.add(moved, 1);
       }},
  };
  // Three destinations: another origin, the empty origin, and a's origin in upper case.
  for (const char* origin : {"b.example.", "", "A.EXAMPLE."}) {
    const bool same = zuEqualsNoCase(origin, a.origin().c_str());
    for (const auto& [way, take] : ways) {
      for (u32 i = 0; i < a.count(zuRRType::kAny, 0); ++i) {
        zuResourceRecord& source = *a.recordAt(i, zuRRType::kAny, 0);
        SCOPED_TRACE(std::string(way) + " of " + source.fullName() + " " +
                     zuRRTypeName(source.type()) + " into \"" + origin + "\"");
        const std::string name = source.name();
        const std::string data = source.data();
        zuRecordCollection into(origin);
        const zuResourceRecord* got = take(into, source);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->collection(), &into);
        EXPECT_EQ(got->type(), source.type());
        // Only under the same origin must the stored text match byte for byte. Otherwise the check
        // compares full names and fields read with field(f, true), without case.
        if (same) {
          EXPECT_EQ(got->name(), name);
          EXPECT_EQ(got->data(), data);
        }
        // Names compare without case: "A.EXAMPLE." is a.example.
        EXPECT_TRUE(zuEqualsNoCase(got->fullName().c_str(), source.fullName().c_str()))
            << got->fullName();
        ASSERT_EQ(got->fieldCount(), source.fieldCount());
        for (u32 f = 0; f < source.fieldCount(); ++f)
          EXPECT_TRUE(zuEqualsNoCase(got->field(f, true).c_str(), source.field(f, true).c_str()))
              << f << ": " << got->field(f, true);
        // The source stays as it was in its own collection.
        EXPECT_EQ(source.name(), name);
        EXPECT_EQ(source.data(), data);
      }
    }
  }
  // The stored CNAME in b.example. names c.a.example. and www.a.example.
  zuRecordCollection b("b.example.");
  // Adding a stored record of a.example. into b.example. qualifies its names. Being outside
  // b.example., they stay absolute.
  const zuResourceRecord* c = b.add(*a.recordAt(0, zuRRType::kAny, 0), 1);
  EXPECT_EQ(c->name(), "c.a.example.");
  EXPECT_EQ(c->data(), "www.a.example.");
  // Within a collection, a stored record added again is stored as it is.
  const zuResourceRecord* again = a.add(*a.recordAt(0, zuRRType::kAny, 0), 1);
  EXPECT_EQ(again->name(), "c");
  EXPECT_EQ(again->data(), "www");
}

TEST(zuRecordCollection, CopyAndAssignment) {
  zuRecordCollection zone("example.com.");
  zone.setZoneTTL("300");
  zone.add(rr("b", zuRRType::kA, "10.0.0.1"), 2);
  zone.add(rr("a", zuRRType::kA, "10.0.0.2"), 1);
  zone.properties().set("k", "v");

  // The copy carries origin, zone TTL, order, tags and properties. Its records belong to the copy,
  // not to `zone`.
  zuRecordCollection copy(zone);
  EXPECT_EQ(copy.origin(), "example.com.");
  EXPECT_EQ(copy.zoneTTL(), "300");
  EXPECT_EQ(namesInOrder(copy), namesInOrder(zone));
  EXPECT_EQ(copy.count(zuRRType::kA, 2), 1u);
  EXPECT_EQ(copy.recordAt(0, zuRRType::kAny, 0)->collection(), &copy);
  EXPECT_EQ(copy.properties().getString("k", ""), "v");

  zuRecordCollection assigned("other.");
  assigned.add(rr("gone", zuRRType::kMX, "1|x"), 1);
  // Assignment replaces everything, so the MX that was in `assigned` is gone.
  assigned = zone;
  EXPECT_EQ(assigned.origin(), "example.com.");
  EXPECT_EQ(namesInOrder(assigned), namesInOrder(zone));
  EXPECT_EQ(assigned.count(zuRRType::kMX, 0), 0u);
  zuRecordCollection& alias = assigned;
  assigned = alias;  // self-assignment keeps everything
  EXPECT_EQ(assigned.count(zuRRType::kAny, 0), 2u);
}

TEST(zuRecordCollection, SetOriginRenormalises) {
  zuRecordCollection zone("");
  zone.add(rr("www.example.com.", zuRRType::kCNAME, "host.example.com."), 1);
  // With false the origin changes but stored names are left as they are, so the owner stays
  // absolute.
  zone.setOrigin("example.com.", false);
  EXPECT_EQ(namesInOrder(zone)[0], "www.example.com.");
  // With true every stored name is recut against the new origin, owner and CNAME rdata alike.
  zone.setOrigin(std::string("example.com."), true);
  EXPECT_EQ(namesInOrder(zone)[0], "www");
  EXPECT_EQ(zone.recordAt(0, zuRRType::kCNAME, 0)->data(), "host");
}

}  // namespace

namespace {

TEST(zuRecordCollection, IncrementSerialAdvancesOneSOAOnly) {
  zuRecordCollection zone("example.com.");
  zone.add(rr("", zuRRType::kNS, "ns1"), 1);
  // With no SOA, incrementSerial returns 0 and leaves other records alone.
  EXPECT_EQ(zone.incrementSerial(), 0u);
  EXPECT_EQ(zone.recordAt(0, zuRRType::kNS, 0)->data(), "ns1");

  zuResourceRecord* first = zone.add(rr("", zuRRType::kSOA, "ns1|host|5|3600|600|86400|300"), 1);
  zuResourceRecord* second = zone.add(rr("", zuRRType::kSOA, "ns1|host|7"), 2);
  // Only the first SOA advances, from 5 to 6, and the returned value is the new serial. The second
  // SOA, with tag 2 and a short rdata, keeps 7.
  EXPECT_EQ(zone.incrementSerial(), 6u);
  EXPECT_EQ(first->data(), tabs("ns1|host|6|3600|600|86400|300"));
  EXPECT_EQ(second->data(), tabs("ns1|host|7"));

  // A serial that is no number counts as 0, which starts today's date series.
  first->setField(2, "x");
  // The test checks only that the result equals zuNextSerial(0), that it ends in 01, and that
  // field 2 now holds it as decimal text.
  const u32 next = zone.incrementSerial();
  EXPECT_EQ(next, zuNextSerial(0));
  EXPECT_EQ(next % 100, 1u);
  EXPECT_EQ(first->field(2), std::to_string(next));
}

}  // namespace

namespace {

// Every way of changing a stored record in place: the A record www of
// b.example. becomes an MX. The collection files it under MX at the same
// address and output place, and its names mean what they meant at the source.
TEST(zuRecordCollection, ARecordChangedInPlaceIsFiledAnewAndKeepsItsNames) {
  zuRecordCollection a("a.example.");
  zuResourceRecord* fromA = a.add(rr("www", zuRRType::kMX, "20|mx"), 1);
  zuRecordCollection upper("B.Example.");
  // "B.Example." matches b.example. without case, so this record counts as coming from the same
  // origin.
  zuResourceRecord* fromUpper = upper.add(rr("www", zuRRType::kMX, "20|mx"), 1);
  const zuResourceRecord absolute = rr("www.a.example.", zuRRType::kMX, "20|mx.a.example.");
  // Serialises a record in one of two byte forms: write() for the record form, operator<< for the
  // stream form. Each form is then read back into the target below.
  const auto streamed = [](const zuResourceRecord& source, bool recordForm) {
    zuDynamicNetWriter w;
    if (recordForm)
      source.write(w);
    else
      w << source;
    return std::vector<u8>(w.getStart(), w.getStart() + w.size());
  };
  const std::vector<u8> streamForm = streamed(absolute, false);
  const std::vector<u8> recordForm = streamed(absolute, true);

  struct Case {
    const char* what;
    std::function<void(zuResourceRecord& target, zuRecordCollection& zone)> change;
    const char* name;
    const char* rdata;
  };
  const Case cases[] = {
      {"assigned from another origin", [&](zuResourceRecord& t, zuRecordCollection&) { t = *fromA; },
       "www.a.example.", "20|mx.a.example."},
      {"moved from another origin",
       [&](zuResourceRecord& t, zuRecordCollection&) {
         // Moves out of a copy of `a`, so fromA keeps its fields for the case that assigns from
         // it.
         zuRecordCollection source(a);
         t = std::move(*source.recordAt(0, zuRRType::kAny, 0));
       },
       "www.a.example.", "20|mx.a.example."},
      {"assigned a free record", [&](zuResourceRecord& t, zuRecordCollection&) { t = absolute; },
       "www.a.example.", "20|mx.a.example."},
      {"assigned from the same origin in another case",
       [&](zuResourceRecord& t, zuRecordCollection&) { t = *fromUpper; }, "www", "20|mx"},
      {"assigned from its own collection",
       [&](zuResourceRecord& t, zuRecordCollection& zone) {
         t = *zone.recordAt(0, zuRRType::kMX, 0);
       },
       "mail", "10|mx"},
      {"stream form read into it",
       [&](zuResourceRecord& t, zuRecordCollection&) {
         zuNetReader reader(streamForm.data(), static_cast<u32>(streamForm.size()));
         reader >> t;
       },
       "www.a.example.", "20|mx.a.example."},
      {"record form read into it",
       [&](zuResourceRecord& t, zuRecordCollection&) {
         zuNetReader reader(recordForm.data(), static_cast<u32>(recordForm.size()));
         t.read(reader);
       },
       "www.a.example.", "20|mx.a.example."},
      {"setType", [&](zuResourceRecord& t, zuRecordCollection&) { t.setType(zuRRType::kMX); },
       "www", "10.0.0.1"},
      {"filled by the parser",
       [&](zuResourceRecord& t, zuRecordCollection&) {
         std::istringstream in("www.a.example. MX 20 mx.a.example.\n");
         // An empty origin, so the parser hands the record its names as absolute text, and the
         // target's collection then stores them against b.example.
         zuMasterFileParser parser("z", "");
         parser.setStream(in, "z");
         ASSERT_TRUE(parser.fillRecord(t));
       },
       "www.a.example.", "20|mx.a.example."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zuRecordCollection zone("b.example.");
    // A fresh zone for each case: target www A tag 1, ftp A tag 1, mail MX tag 2.
    zuResourceRecord* target = zone.add(rr("www", zuRRType::kA, "10.0.0.1"), 1);
    zone.add(rr("ftp", zuRRType::kA, "10.0.0.2"), 1);
    zone.add(rr("mail", zuRRType::kMX, "10|mx"), 2);
    // Fill the cache and the cursor, so that stale ones would show.
    ASSERT_EQ(zone.count(zuRRType::kA, 0), 2u);
    ASSERT_EQ(zone.count(zuRRType::kMX, 1), 0u);
    ASSERT_EQ(zone.recordAt(1, zuRRType::kA, 0)->name(), "ftp");

    c.change(*target, zone);

    EXPECT_EQ(target->type(), zuRRType::kMX);
    EXPECT_EQ(target->name(), c.name);
    EXPECT_EQ(target->data(), tabs(c.rdata));
    EXPECT_EQ(target->collection(), &zone);
    EXPECT_TRUE(zone.contains(target));
    // The record keeps output place 0 and its address, although it moved from the A list to the MX
    // list.
    EXPECT_EQ(zone.recordAt(0, zuRRType::kAny, 0), target);  // its output place
    EXPECT_EQ(zone.count(zuRRType::kA, 0), 1u);
    EXPECT_EQ(zone.recordAt(0, zuRRType::kA, 0)->name(), "ftp");
    EXPECT_EQ(zone.recordAt(1, zuRRType::kA, 0), nullptr);
    EXPECT_EQ(zone.count(zuRRType::kMX, 0), 2u);
    EXPECT_EQ(zone.count(zuRRType::kMX, 1), 1u);  // its tag stays
    // The target was added before mail, yet it is now the second MX. A refiled record goes after
    // the records already held under its new type.
    EXPECT_EQ(zone.recordAt(1, zuRRType::kMX, 0), target);
    EXPECT_TRUE(zone.find(c.name, zuRRType::kMX, tabs(c.rdata), 1));
    // And back again through changeType, which finds it under MX.
    EXPECT_EQ(zone.changeType(target, zuRRType::kA), target);
    EXPECT_EQ(zone.count(zuRRType::kMX, 0), 1u);
    EXPECT_EQ(zone.recordAt(1, zuRRType::kA, 0), target);
  }
}

// The TTL record takes the fields as they are, whatever collection it last
// came from.
TEST(zuRecordCollection, TheTTLRecordTakesItsFieldsAsTheyAre) {
  zuRecordCollection a("a.example.");
  zuRecordCollection c("c.example.");
  zuRecordCollection zone("b.example.");
  // Both TTL records name other collections. The zone takes each as it is, so the later one wins
  // with "120" and keeps the pointer to `c` and the empty name.
  zone.add(zuResourceRecord(&a, "", "60", zuRRType::kTTL, "", "", true), 1);
  zone.add(zuResourceRecord(&c, "", "120", zuRRType::kTTL, "", "", true), 1);
  EXPECT_EQ(zone.ttlRecord().name(), "");
  EXPECT_EQ(zone.zoneTTL(), "120");
  EXPECT_EQ(zone.ttlRecord().collection(), &c);
  zuRecordCollection copy("d.example.");
  copy.add(zuResourceRecord(&a, "", "1", zuRRType::kTTL, "", "", true), 1);
  // Assignment carries the TTL record across unchanged, replacing the one `copy` had.
  copy = zone;
  EXPECT_EQ(copy.ttlRecord().name(), "");
  EXPECT_EQ(copy.zoneTTL(), "120");
}

// A record read from a truncated record form keeps its place and fields.
TEST(zuRecordCollection, AStoredRecordIsUnchangedByATruncatedRead) {
  zuRecordCollection zone("b.example.");
  zuResourceRecord* target = zone.add(rr("www", zuRRType::kA, "10.0.0.1"), 1);
  zuDynamicNetWriter w;
  rr("x", zuRRType::kMX, "1|m").write(w);
  // The reader gets every byte but the last, so read() runs out and throws std::out_of_range. The
  // target's type, name and place must be unchanged afterwards.
  zuNetReader reader(w.getStart(), w.size() - 1);
  EXPECT_THROW(target->read(reader), std::out_of_range);
  EXPECT_EQ(target->type(), zuRRType::kA);
  EXPECT_EQ(target->name(), "www");
  EXPECT_EQ(zone.recordAt(0, zuRRType::kA, 0), target);
}

// The source of a replacement may belong to another origin.
TEST(zuRecordCollection, ReplaceTakesNamesOfAnotherOriginAsAbsolute) {
  zuRecordCollection a("a.example.");
  const zuResourceRecord* source = a.add(rr("www", zuRRType::kCNAME, "host"), 1);
  zuRecordCollection zone("b.example.");
  zone.add(rr("x", zuRRType::kA, "10.0.0.1"), 1);
  // The source's names are qualified by a.example. and stay absolute in b.example. The record is
  // filed under CNAME at index 0.
  zuResourceRecord* r = zone.replaceAt(0, *source);
  EXPECT_EQ(r->name(), "www.a.example.");
  EXPECT_EQ(r->data(), "host.a.example.");
  EXPECT_EQ(zone.recordAt(0, zuRRType::kCNAME, 0), r);
}

}  // namespace

namespace {

// The serial that advances is the one the written zone carries.
TEST(zuRecordCollection, IncrementSerialAdvancesTheSOAThatIsWritten) {
  struct Added {
    u32 type;
    bool enabled;
    u32 serial;
  };
  struct Case {
    const char* what;
    std::vector<Added> records;  // after a leading comment line
    std::pair<u32, u32> move;    // output indexes; {0, 0} for none
    int advanced;                // index into records; -1 for none
  };
  const Case cases[] = {
      {"a disabled SOA stored first",
       {{zuRRType::kSOA, false, 5}, {zuRRType::kNS, true, 0}, {zuRRType::kSOA, true, 7}},
       {0, 0},
       2},
      {"the live SOA that leads the output, stored second",
       {{zuRRType::kSOA, true, 5}, {zuRRType::kSOA, true, 7}},
       {2, 1},
       1},
      {"a disabled SOA leads the output",
       {{zuRRType::kNS, true, 0}, {zuRRType::kSOA, false, 3}, {zuRRType::kSOA, true, 4}},
       {2, 1},
       2},
      {"only disabled SOA records", {{zuRRType::kSOA, false, 5}, {zuRRType::kNS, true, 0}}, {0, 0},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zuRecordCollection zone("example.com.");
    // A record carrying only the comment "note" leads the output and is written as the line
    // ";note".
    zone.add(zuResourceRecord(nullptr, "", "", 0, "", "note", true), 1);
    std::vector<zuResourceRecord*> added;
    for (const Added& a : c.records) {
      const std::string rdata = a.type == zuRRType::kSOA
                                    ? "ns1|host|" + std::to_string(a.serial) + "|3600|600|86400|300"
                                    : "ns1";
      zuResourceRecord* r = zone.add(rr("", a.type, rdata), 1);
      r->setEnabled(a.enabled);
      added.push_back(r);
    }
    // Trace of the second case: comment, SOA 5 and SOA 7 stand at output places 0 to 2. move(2, 1)
    // puts SOA 7 ahead of SOA 5, so SOA 7 leads and is the one to advance.
    if (c.move.first != c.move.second) zone.move(c.move.first, c.move.second);

    const u32 next = zone.incrementSerial();
    for (std::size_t i = 0; i < added.size(); ++i) {
      if (c.records[i].type != zuRRType::kSOA) continue;
      const bool advanced = static_cast<int>(i) == c.advanced;
      // zuNextSerial of the old serial for the one SOA expected to advance; every other SOA must
      // keep its serial.
      const u32 expected = advanced ? zuNextSerial(c.records[i].serial) : c.records[i].serial;
      EXPECT_EQ(added[i]->field(2), std::to_string(expected)) << i;
      if (advanced) {
        EXPECT_EQ(next, expected);
      }
    }
    if (c.advanced < 0) {
      // With no enabled SOA nothing advances and the result is 0.
      EXPECT_EQ(next, 0u);
      continue;
    }
    // The zone is written with the advanced SOA, right after the comment.
    std::ostringstream text;
    zone.writeZone(text, false);
    std::istringstream lines(text.str());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, ";note");
    std::getline(lines, line);
    // In the first and third cases a disabled SOA or an NS stands before the live SOA in output
    // order, yet the advanced SOA is the second line written. The empty owner is written as "@",
    // and the empty TTL leaves an empty column between two tabs.
    EXPECT_EQ(line, "@\t\tIN\tSOA\tns1\thost\t" + std::to_string(next) + "\t3600\t600\t86400\t300");
  }
}

}  // namespace
