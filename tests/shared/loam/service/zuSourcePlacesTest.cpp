// The count of each source's connections that served nothing lately, on the
// caller's times: its window, and the bound on the sources it holds.
#include <gtest/gtest.h>

#include <string>

#include "loam/service/zuSourcePlaces.h"

namespace {

const zuIPAddress kA("127.0.0.2");
const zuIPAddress kB("127.0.0.3");

TEST(zuSourcePlacesTest, CountCoversTheWindowFromTheFirstPlaceThenStartsAgain) {
  zuSourcePlaces places(1000, 8);
  EXPECT_EQ(places.count(kA, 0), 0u);
  places.took(kA, 100);
  places.took(kA, 600);
  places.took(kA, 1099);
  EXPECT_EQ(places.count(kA, 1099), 3u);
  EXPECT_EQ(places.count(kB, 1099), 0u);
  EXPECT_EQ(places.count(kA, 1100), 0u);
  places.took(kA, 1100);
  EXPECT_EQ(places.count(kA, 1100), 1u);
  EXPECT_EQ(places.size(), 1u);
}

TEST(zuSourcePlacesTest, ManySourcesKeepTheTableBoundedAndTheCountEndingFirstGoes) {
  constexpr std::size_t kMax = 4;
  zuSourcePlaces places(1000, kMax);
  places.took(kA, 0);
  for (int i = 0; i < 100; ++i) {
    places.took(zuIPAddress("127.0.1." + std::to_string(i)), static_cast<u64>(1 + i));
    EXPECT_LE(places.size(), kMax);
  }
  EXPECT_EQ(places.count(kA, 200), 0u);
  EXPECT_EQ(places.count(zuIPAddress("127.0.1.99"), 200), 1u);
}

}  // namespace
