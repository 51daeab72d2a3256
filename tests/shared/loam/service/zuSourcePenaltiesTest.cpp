// The penalty table on the caller's times: how long a source is penalized,
// renewal, and the bound on the sources it holds.
#include <gtest/gtest.h>

#include <string>

#include "loam/service/zuSourcePenalties.h"

namespace {

const zuIPAddress kA("127.0.0.2");
const zuIPAddress kB("127.0.0.3");

TEST(zuSourcePenaltiesTest, PenaltyEndsAfterItsTimeAndEachFailureRenewsIt) {
  zuSourcePenalties penalties(1000, 8);
  EXPECT_FALSE(penalties.isPenalized(kA, 0));
  penalties.penalize(kA, 100);
  EXPECT_TRUE(penalties.isPenalized(kA, 100));
  EXPECT_TRUE(penalties.isPenalized(kA, 1099));
  EXPECT_FALSE(penalties.isPenalized(kA, 1100));
  EXPECT_FALSE(penalties.isPenalized(kB, 500));
  penalties.penalize(kA, 900);
  EXPECT_TRUE(penalties.isPenalized(kA, 1500));
  EXPECT_FALSE(penalties.isPenalized(kA, 1900));
  EXPECT_EQ(penalties.size(), 1u);
  // An ended penalty is forgotten at the next one.
  penalties.penalize(kB, 5000);
  EXPECT_EQ(penalties.size(), 1u);
}

TEST(zuSourcePenaltiesTest, ManySourcesKeepTheTableBoundedAndThePenaltyEndingFirstGoes) {
  constexpr std::size_t kMax = 4;
  zuSourcePenalties penalties(1000, kMax);
  // kA's penalty is renewed, so the one that ends first is 127.0.0.10's.
  for (int i = 0; i < 100; ++i) {
    penalties.penalize(zuIPAddress("127.0.0." + std::to_string(10 + i)), static_cast<u64>(i));
    penalties.penalize(kA, static_cast<u64>(i));
    EXPECT_LE(penalties.size(), kMax);
  }
  EXPECT_TRUE(penalties.isPenalized(kA, 100));
  EXPECT_TRUE(penalties.isPenalized(zuIPAddress("127.0.0.109"), 100));
  EXPECT_FALSE(penalties.isPenalized(zuIPAddress("127.0.0.10"), 100));
}

}  // namespace
