// The admission policy on snapshots of connections: who is let in, who is
// refused and who gives way, for handshake places and slots. No sockets and
// no clocks: each case is a list of connections and a newcomer.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "loam/service/zuAdmissionPolicy.h"

namespace {

const zuIPAddress kA("127.0.0.2");
const zuIPAddress kB("127.0.0.3");
const zuIPAddress kC("127.0.0.4");
const zuIPAddress kGood("2001:db8::1");

// n connections from source, in their handshake, arriving from first on.
std::vector<zuConnectionSnapshot> handshakes(const zuIPAddress& source, int n, u64 first) {
  std::vector<zuConnectionSnapshot> list;
  for (int i = 0; i < n; ++i) {
    zuConnectionSnapshot s;
    s.source = source;
    s.inHandshake = true;
    s.arrival = first + static_cast<u64>(i);
    list.push_back(s);
  }
  return list;
}

// n connections from source holding slots, idle for idle, idle + 1, ...
std::vector<zuConnectionSnapshot> slots(const zuIPAddress& source, int n, u64 idle) {
  std::vector<zuConnectionSnapshot> list;
  for (int i = 0; i < n; ++i) {
    zuConnectionSnapshot s;
    s.source = source;
    s.holdsSlot = true;
    s.idleMs = idle + static_cast<u64>(i);
    list.push_back(s);
  }
  return list;
}

// One handshake each from sources 127.0.1.1 up, arriving from first on, the
// first having run for firstAgeMs (each later one 1 ms less); penalized
// marks the sources whose handshakes keep failing.
std::vector<zuConnectionSnapshot> onePlaceEach(int n, u64 first, u64 firstAgeMs,
                                               std::vector<bool> penalized = {}) {
  std::vector<zuConnectionSnapshot> list;
  for (int i = 0; i < n; ++i) {
    zuConnectionSnapshot s = handshakes(zuIPAddress("127.0.1." + std::to_string(1 + i)), 1,
                                        first + static_cast<u64>(i))
                                 .front();
    s.ageMs = firstAgeMs - std::min<u64>(firstAgeMs, static_cast<u64>(i));
    const auto at = static_cast<std::size_t>(i);
    s.penalized = at < penalized.size() && penalized[at];
    list.push_back(s);
  }
  return list;
}

// The same connections, each source having had the given connections that
// served nothing lately.
std::vector<zuConnectionSnapshot> renewing(std::vector<zuConnectionSnapshot> list,
                                           const std::vector<u32>& places) {
  for (std::size_t i = 0; i < list.size() && i < places.size(); ++i)
    list[i].sourceUnserved = places[i];
  return list;
}

std::vector<zuConnectionSnapshot> join(std::vector<std::vector<zuConnectionSnapshot>> parts) {
  std::vector<zuConnectionSnapshot> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

zuAdmissionLimits small() {
  zuAdmissionLimits limits;
  limits.maxConnections = 6;
  limits.maxHandshakes = 6;
  limits.maxHandshakesPerSource = 4;
  limits.sourceShare = 4;
  limits.handshakeMs = 15000;
  limits.shortHandshakeMs = 3000;
  return limits;
}

struct Case {
  const char* name;
  std::vector<zuConnectionSnapshot> connections;
  zuIPAddress newcomer;
  bool admit;
  std::optional<std::size_t> evict;  // index into connections
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HandshakePlaceTest : public ::testing::TestWithParam<Case> {};

TEST_P(HandshakePlaceTest, Verdict) {
  const Case& c = GetParam();
  const zuAdmissionPolicy policy(small());
  const zuAdmissionPolicy::Verdict v = policy.handshake(c.newcomer, c.connections, true);
  EXPECT_EQ(v.admit, c.admit);
  EXPECT_EQ(v.evict, c.evict);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakePlaceTest,
    ::testing::Values(
        Case{"FreePlace", handshakes(kA, 3, 0), kGood, true, std::nullopt},
        Case{"OwnBoundIsKeptWithPlacesFree", handshakes(kA, 4, 0), kA, false, std::nullopt},
        // Full: the oldest handshake of the source holding the most goes.
        Case{"FullNewcomerTakesOldestOfHeaviest",
             join({handshakes(kB, 2, 0), handshakes(kA, 4, 10)}), kGood, true, 2},
        Case{"FullOldestAmongTiedHeaviest", join({handshakes(kA, 3, 5), handshakes(kB, 3, 1)}),
             kGood, true, 3},
        Case{"FullOwnSourceHoldsAsMany", join({handshakes(kA, 3, 0), handshakes(kB, 3, 10)}), kA,
             false, std::nullopt},
        Case{"FullOwnSourceHoldsFewer", join({handshakes(kA, 2, 0), handshakes(kB, 4, 10)}), kA,
             true, 2},
        // Every source holds one place: a handshake gives way only when its
        // source keeps failing (those first) or it is past the grace.
        Case{"OnePlaceEachWithinTheGraceNobodyGivesWay", onePlaceEach(6, 0, 999), kGood, false,
             std::nullopt},
        Case{"OnePlaceEachOldestPastTheGraceGivesWay", onePlaceEach(6, 0, 1001), kGood, true, 0},
        Case{"OnePlaceEachFailingSourceGivesWayFirst",
             onePlaceEach(6, 0, 5000, {false, false, false, true, true}), kGood, true, 3},
        Case{"OnePlaceEachOwnSourceHoldsOne", onePlaceEach(6, 0, 5000, {true}),
             zuIPAddress("127.0.1.2"), false, std::nullopt},
        // Within the grace, the one whose source had the most connections
        // that served nothing lately goes, when it had more than the
        // newcomer's.
        Case{"OnePlaceEachSourceThatTookMorePlacesGivesWay",
             renewing(onePlaceEach(6, 0, 999), {1, 3, 2, 3, 1, 1}), kGood, true, 1},

        // Connections past their handshake hold no place.
        Case{"ServingConnectionsHoldNoPlace", join({slots(kA, 6, 0), handshakes(kB, 5, 10)}), kGood,
             true, std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// A source without the right to take places (penalized) still gets a free
// one, but takes nobody's.
TEST(HandshakePlaceTest, PenalizedSourceGetsOnlyAFreePlace) {
  const zuAdmissionPolicy policy(small());
  const auto free = handshakes(kA, 3, 0);
  const auto full = join({handshakes(kB, 2, 0), handshakes(kA, 4, 10)});
  struct Row {
    const std::vector<zuConnectionSnapshot>* connections;
    bool mayTakePlace;
    bool admit;
    std::optional<std::size_t> evict;
  };
  const Row rows[] = {{&free, false, true, std::nullopt},
                      {&full, false, false, std::nullopt},
                      {&full, true, true, 2}};
  for (const Row& r : rows) {
    const zuAdmissionPolicy::Verdict v = policy.handshake(kGood, *r.connections, r.mayTakePlace);
    EXPECT_EQ(v.admit, r.admit) << r.connections->size() << " " << r.mayTakePlace;
    EXPECT_EQ(v.evict, r.evict) << r.connections->size() << " " << r.mayTakePlace;
  }
}

// Within the grace, a newcomer takes a place only from a source that had
// more connections that served nothing lately than its own.
TEST(HandshakePlaceTest, NewcomerWhoseConnectionsServedNothingTakesOnlyFromOnesWithMore) {
  const zuAdmissionPolicy policy(small());
  const auto full = renewing(onePlaceEach(6, 0, 999), {1, 4, 2, 4, 1, 1});
  struct Row {
    u32 newcomerPlaces;
    bool admit;
    std::optional<std::size_t> evict;
  };
  const Row rows[] = {{0, true, 1}, {3, true, 1}, {4, false, std::nullopt}};
  for (const Row& r : rows) {
    const zuAdmissionPolicy::Verdict v = policy.handshake(kGood, full, true, r.newcomerPlaces);
    EXPECT_EQ(v.admit, r.admit) << r.newcomerPlaces;
    EXPECT_EQ(v.evict, r.evict) << r.newcomerPlaces;
  }
}

// Within the grace, a newcomer takes a place from a source whose failures
// added up to more than its own, though below the penalty: a good client's
// address with a reset now and then against churning sources whose
// penalties have just run down.
TEST(HandshakePlaceTest, NewcomerWhoseSourceFailedLessTakesFromOnesThatFailedMore) {
  const zuAdmissionPolicy policy(small());
  auto full = onePlaceEach(6, 0, 999);
  const u64 penalties[] = {0, 15000, 5000, 19000, 0, 19000};
  for (std::size_t i = 0; i < full.size(); ++i) full[i].sourcePenaltyMs = penalties[i];
  struct Row {
    u64 newcomerPenaltyMs;
    bool admit;
    std::optional<std::size_t> evict;
  };
  // The most first, the earlier of two alike.
  const Row rows[] = {{0, true, 3}, {10000, true, 3}, {19000, false, std::nullopt}};
  for (const Row& r : rows) {
    const zuAdmissionPolicy::Verdict v = policy.handshake(kGood, full, true, 0, r.newcomerPenaltyMs);
    EXPECT_EQ(v.admit, r.admit) << r.newcomerPenaltyMs;
    EXPECT_EQ(v.evict, r.evict) << r.newcomerPenaltyMs;
  }
}

class SlotVerdictTest : public ::testing::TestWithParam<Case> {};

TEST_P(SlotVerdictTest, Verdict) {
  const Case& c = GetParam();
  const zuAdmissionPolicy policy(small());
  const zuAdmissionPolicy::Verdict v = policy.slot(c.newcomer, c.connections);
  EXPECT_EQ(v.admit, c.admit);
  EXPECT_EQ(v.evict, c.evict);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotVerdictTest,
    ::testing::Values(Case{"FreeSlot", slots(kA, 4, 0), kGood, true, std::nullopt},
                      Case{"ShareIsKeptWithSlotsFree", slots(kA, 4, 0), kA, false, std::nullopt},
                      // Full: the least recently active connection of the heaviest source
                      // goes, however briefly it has been idle.
                      Case{"FullNewcomerTakesIdlestOfHeaviest",
                           join({slots(kB, 2, 500), slots(kA, 4, 1)}), kGood, true, 5},
                      Case{"FullIdlestAmongTiedHeaviest",
                           join({slots(kA, 3, 10), slots(kB, 3, 20)}), kC, true, 5},
                      Case{"FullOwnSourceHoldsAsMany", join({slots(kA, 3, 0), slots(kB, 3, 0)}), kB,
                           false, std::nullopt},
                      Case{"FullOwnSourceHoldsFewer", join({slots(kB, 2, 0), slots(kA, 4, 0)}), kB,
                           true, 5},
                      // Handshakes that hold no slot are not counted.
                      Case{"HandshakesHoldNoSlot", join({handshakes(kA, 4, 0), slots(kB, 3, 0)}),
                           kGood, true, std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(AdmissionPolicyTest, ShortHandshakeDeadlineAboveHalfThePlaces) {
  const zuAdmissionPolicy policy(small());
  // Six places: with the newcomer, three held is half, four is past it.
  EXPECT_EQ(policy.handshakeDeadline(handshakes(kA, 2, 0)), 15000u);
  EXPECT_EQ(policy.handshakeDeadline(handshakes(kA, 3, 0)), 3000u);
  EXPECT_EQ(policy.handshakeDeadline(join({slots(kA, 6, 0), handshakes(kB, 2, 0)})), 15000u);
}

TEST(AdmissionPolicyTest, SlotsShortAtTheLimitOrTheShare) {
  const zuAdmissionPolicy policy(small());
  EXPECT_FALSE(policy.slotsShort(kGood, slots(kA, 5, 0)));
  EXPECT_TRUE(policy.slotsShort(kGood, join({slots(kA, 4, 0), slots(kB, 2, 0)})));
  EXPECT_TRUE(policy.slotsShort(kA, slots(kA, 4, 0)));
  EXPECT_FALSE(policy.slotsShort(kB, slots(kA, 4, 0)));
}

}  // namespace
