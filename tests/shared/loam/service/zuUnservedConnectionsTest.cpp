// The count of each source's connections that served nothing lately, on the
// caller's times: its window, and the bound on the sources it holds.
#include <gtest/gtest.h>

#include <string>

#include "loam/service/zuUnservedConnections.h"

namespace {

const zuIPAddress kA("127.0.0.2");
const zuIPAddress kB("127.0.0.3");

TEST(zuUnservedConnectionsTest, CountCoversTheWindowFromTheFirstThenStartsAgain) {
  zuUnservedConnections unserved(1000, 8);
  EXPECT_EQ(unserved.count(kA, 0), 0u);
  unserved.add(kA, 100);
  unserved.add(kA, 600);
  unserved.add(kA, 1099);
  EXPECT_EQ(unserved.count(kA, 1099), 3u);
  EXPECT_EQ(unserved.count(kB, 1099), 0u);
  EXPECT_EQ(unserved.count(kA, 1100), 0u);
  unserved.add(kA, 1100);
  EXPECT_EQ(unserved.count(kA, 1100), 1u);
  EXPECT_EQ(unserved.size(), 1u);
}

TEST(zuUnservedConnectionsTest, ManySourcesKeepTheTableBoundedAndTheCountEndingFirstGoes) {
  constexpr std::size_t kMax = 4;
  zuUnservedConnections unserved(1000, kMax);
  unserved.add(kA, 0);
  for (int i = 0; i < 100; ++i) {
    unserved.add(zuIPAddress("127.0.1." + std::to_string(i)), static_cast<u64>(1 + i));
    EXPECT_LE(unserved.size(), kMax);
  }
  EXPECT_EQ(unserved.count(kA, 200), 0u);
  EXPECT_EQ(unserved.count(zuIPAddress("127.0.1.99"), 200), 1u);
}

}  // namespace
