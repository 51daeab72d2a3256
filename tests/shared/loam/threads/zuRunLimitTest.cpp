#include <gtest/gtest.h>

#include <memory>

#include "loam/threads/zuRunLimit.h"

namespace {

TEST(RunLimit, PlacesCountOnceAndGoBackWithTheirLastCopy) {
  zuRunLimit::Place late;
  {
    zuRunLimit limit(2);
    zuRunLimit::Place first = limit.tryTake();
    zuRunLimit::Place second = limit.tryTake();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(limit.tryTake(), nullptr);
    EXPECT_EQ(limit.held(), 2u);
    // A copy is the same place.
    zuRunLimit::Place copy = first;
    first.reset();
    EXPECT_EQ(limit.held(), 2u);
    copy.reset();
    EXPECT_EQ(limit.held(), 1u);
    EXPECT_NE(limit.tryTake(), nullptr);  // taken and given back at once
    EXPECT_EQ(limit.held(), 1u);
    late = std::move(second);
  }
  // The limit has gone; its last place still finds its count.
  late.reset();
}

}  // namespace
