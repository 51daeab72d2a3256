// The penalty table on the caller's times: failures that add up, the
// threshold, the penalty running down, and the bound on the sources it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loam/service/zuSourcePenalties.h"

namespace {

const zuIPAddress kA("127.0.0.2");
const zuIPAddress kB("127.0.0.3");
constexpr u64 kFailure = zuSourcePenalties::kFailureMs;
constexpr u64 kThreshold = zuSourcePenalties::kThresholdMs;
constexpr u64 kMax = zuSourcePenalties::kMaxPenaltyMs;

// Failures of one source at the times given (in ms); whether it is
// penalized at the time it is asked.
struct Case {
  const char* name;
  std::vector<u64> failures;
  u64 askedAt;
  bool penalized;
};

TEST(zuSourcePenaltiesTest, FailuresAddUpAndOnlyTheirSumPastTheThresholdPenalizes) {
  constexpr u64 kOver = kThreshold / kFailure + 1;  // failures at once that pass it
  std::vector<u64> burst(kOver, 1000);
  std::vector<u64> almost(kOver - 1, 1000);
  std::vector<u64> everyTenSeconds;
  for (u64 t = 0; t <= 600000; t += 10000) everyTenSeconds.push_back(t);
  std::vector<u64> everyFiveSeconds;
  for (u64 t = 0; t <= 60000; t += 5000) everyFiveSeconds.push_back(t);
  std::vector<u64> churn;
  for (u64 t = 0; t < 60000; t += 10) churn.push_back(t);
  const Case cases[] = {
      {"one reset", {1000}, 1000, false},
      {"a reset every 10 s for 10 minutes", everyTenSeconds, 600000, false},
      {"a reset every 5 s for a minute", everyFiveSeconds, 60000, true},
      {"the failures of a burst but one", almost, 1000, false},
      {"a burst past the threshold", burst, 1000, true},
      {"the burst's penalty while it runs down to the threshold",
       burst,
       1000 + kOver * kFailure - kThreshold - 1,
       true},
      {"the burst's penalty run down to the threshold",
       burst,
       1000 + kOver * kFailure - kThreshold,
       false},
      {"churn every 10 ms", churn, 59990, true},
      {"churn at its cap, just before it has run down to the threshold",
       churn,
       59990 + kMax - kThreshold - 1,
       true},
      {"churn stopped for as long as the cap less the threshold",
       churn,
       59990 + kMax - kThreshold,
       false},
  };
  for (const Case& c : cases) {
    zuSourcePenalties penalties;
    for (const u64 t : c.failures) penalties.penalize(kA, t);
    EXPECT_EQ(penalties.isPenalized(kA, c.askedAt), c.penalized) << c.name;
    const u64 left = penalties.penaltyMs(kA, c.askedAt);
    EXPECT_EQ(penalties.isPenalized(kA, c.askedAt), left > kThreshold) << c.name;
    EXPECT_EQ(penalties.weightMs(kA, c.askedAt), left > kFailure ? left - kFailure : 0)
        << c.name;
    EXPECT_FALSE(penalties.isPenalized(kB, c.askedAt)) << c.name;
    EXPECT_EQ(penalties.size(), 1u) << c.name;
  }
}

// Below the threshold a penalty weighs, but one failure's share does not.
TEST(zuSourcePenaltiesTest, OneFailureWeighsNothingASecondWeighsItsShare) {
  zuSourcePenalties penalties;
  penalties.penalize(kA, 1000);
  EXPECT_EQ(penalties.penaltyMs(kA, 1000), kFailure);
  EXPECT_EQ(penalties.weightMs(kA, 1000), 0u);
  penalties.penalize(kA, 1000);
  EXPECT_EQ(penalties.weightMs(kA, 1000), kFailure);
  EXPECT_EQ(penalties.weightMs(kA, 1000 + kFailure), 0u);
  EXPECT_FALSE(penalties.isPenalized(kA, 1000));
}

TEST(zuSourcePenaltiesTest, ManySourcesKeepTheTableBoundedAndThePenaltyEndingFirstGoes) {
  constexpr std::size_t kSources = 4;
  // One failure penalizes, and a penalty holds 1000 ms at most.
  zuSourcePenalties penalties(1000, 0, 1000, kSources);
  // kA's penalty is renewed, so the one that ends first is 127.0.0.10's.
  for (int i = 0; i < 100; ++i) {
    penalties.penalize(zuIPAddress("127.0.0." + std::to_string(10 + i)), static_cast<u64>(i));
    penalties.penalize(kA, static_cast<u64>(i));
    EXPECT_LE(penalties.size(), kSources);
  }
  EXPECT_TRUE(penalties.isPenalized(kA, 100));
  EXPECT_TRUE(penalties.isPenalized(zuIPAddress("127.0.0.109"), 100));
  EXPECT_FALSE(penalties.isPenalized(zuIPAddress("127.0.0.10"), 100));
  // An ended penalty is forgotten at the next one.
  penalties.penalize(kB, 5000);
  EXPECT_EQ(penalties.size(), 1u);
}

}  // namespace
