/*
 * Checks a growable net writer: it allocates nothing until the first write, then grows from 10240
 * bytes by doubling, keeps what was written across growth, and on a refused or failed growth
 * throws and marks itself invalid until reset.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "loam/netobjects/zuDynamicNetWriter.h"
#include "loam/platform/zuPlatformMemory.h"
#include "support/NetObjectTestSupport.h"

namespace {

using tw::test::bytesOf;

TEST(zuDynamicNetWriterTest, StartsWithoutStorageAndGrowsFrom10240ByDoubling) {
  zuDynamicNetWriter w;
  EXPECT_EQ(w.capacity(), 0u);
  EXPECT_EQ(w.getStart(), nullptr);
  w.putUInt8(1);
  EXPECT_EQ(w.capacity(), 10240u);

  struct Case {
    u32 total;
    u32 capacity;
  };
  // A single putData may need several doublings: 100000 bytes pass 10240, 20480, 40960 and 81920
  // and land on 163840.
  for (const Case& c : {Case{10240, 10240}, Case{10241, 20480}, Case{40960, 40960},
                        Case{40961, 81920}, Case{100000, 163840}}) {
    SCOPED_TRACE(c.total);
    zuDynamicNetWriter one;
    const std::vector<u8> bytes(c.total, 0x5A);
    one.putData(bytes.data(), c.total);  // in one call
    EXPECT_EQ(one.capacity(), c.capacity);
    EXPECT_EQ(one.size(), c.total);
  }
}

TEST(zuDynamicNetWriterTest, GrowingKeepsWhatWasWritten) {
  zuDynamicNetWriter w;
  std::vector<u8> expected;
  // 60000 bytes need 81920, since 40960 is too small; each u16 is expected high byte first.
  for (u32 i = 0; i < 30000; ++i) {
    w.putUInt16(static_cast<u16>(i));
    expected.push_back(static_cast<u8>(i >> 8));
    expected.push_back(static_cast<u8>(i));
  }
  EXPECT_EQ(w.capacity(), 81920u);
  EXPECT_EQ(bytesOf(w), expected);
  EXPECT_TRUE(w.isValid());
  w.reset();
  EXPECT_EQ(w.size(), 0u);
  EXPECT_EQ(w.capacity(), 81920u);  // the storage stays
}

// Past the 32-bit maximum the request is refused before anything is
// allocated or read.
TEST(zuDynamicNetWriterTest, PastTheMaximumIsRefusedLikeAFullWriter) {
  zuDynamicNetWriter w;
  w.putUInt32(7);
  u8 source[1] = {0};
  try {
    // The 4 bytes held plus 0xFFFFFFFF go past 32 bits, so the request is refused; the one-byte
    // source is never read.
    w.putData(source, 0xFFFFFFFFu);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "zuNetWriter::resizeIfNeeded");
  }
  EXPECT_FALSE(w.isValid());
  EXPECT_EQ(w.size(), 4u);
  EXPECT_EQ(w.capacity(), 10240u);
}

TEST(zuDynamicNetWriterTest, FailedAllocationThrowsBadAllocAndKeepsTheWriterInvalid) {
  zuDynamicNetWriter w;
  std::vector<u8> block(10240, 0x33);
  w.putData(block.data(), 10240);
  // The writer is full at 10240, so the next byte must grow it, and that allocation is made to
  // fail.
  zuPlatform::failAllocationsForTest(1);
  EXPECT_THROW(w.putUInt8(1), std::bad_alloc);
  zuPlatform::failAllocationsForTest(0);
  EXPECT_FALSE(w.isValid());
  // The bytes held before the failed growth are kept.
  EXPECT_EQ(w.size(), 10240u);
  EXPECT_EQ(bytesOf(w), block);
  // A later growth that succeeds does not hide the lost value.
  w.putUInt8(2);
  EXPECT_EQ(w.capacity(), 20480u);
  EXPECT_FALSE(w.isValid());
  w.reset();
  EXPECT_TRUE(w.isValid());
}

}  // namespace
