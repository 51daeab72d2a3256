/*
 * Tests an in-process recursive mutex that records its owning thread id and a nesting count and is
 * released only at the last unlock. Unlocks from other threads or on a free mutex are ignored.
 * Other threads block until release. The four global lock objects start free and are distinct.
 */
#include <gtest/gtest.h>

#include <thread>

#include "loam/platform/zuPlatformThread.h"
#include "loam/platform/zuPlatformWait.h"
#include "loam/threads/zuGlobalLocks.h"
#include "loam/threads/zuMemMutex.h"
#include "loam/threads/zuSingleEvent.h"
#include "loam/threads/zuStMutex.h"
#include "support/TestSupport.h"

namespace {

using tw::test::kWait;

TEST(zuMemMutex, HeldByOwnerUntilTheLastOfThreeUnlocks) {
  zuMemMutex m;
  const u32 me = zuPlatform::currentThreadId();
  EXPECT_FALSE(m.isLocked());
  // Three nested locks by one thread raise the count to 1, 2 and 3, each with this thread as
  // owner.
  for (u32 depth = 1; depth <= 3; ++depth) {
    ASSERT_TRUE(m.lock());
    EXPECT_EQ(m.count(), depth);
    EXPECT_EQ(m.owner(), me);
  }
  // Unlocking counts back down to 2 and then 1 while the same thread keeps ownership.
  for (u32 left = 2; left >= 1; --left) {
    m.unlock();
    EXPECT_TRUE(m.isLocked());
    EXPECT_EQ(m.owner(), me);
    EXPECT_EQ(m.count(), left);
  }
  m.unlock();
  EXPECT_FALSE(m.isLocked());
  // A free mutex reports owner 0.
  EXPECT_EQ(m.owner(), 0u);
  m.unlock();  // once free, a further unlock does nothing
  EXPECT_FALSE(m.isLocked());
}

// Unlocks from a thread that does not own the mutex are ignored, even three of them against a
// count of 2, so the owner still needs its own two unlocks.
TEST(zuMemMutex, UnlockByNonOwnerChangesNothing) {
  zuMemMutex m;
  m.lock();
  m.lock();
  const u32 me = zuPlatform::currentThreadId();
  std::thread([&] {
    m.unlock();
    m.unlock();
    m.unlock();
  }).join();
  EXPECT_EQ(m.owner(), me);
  EXPECT_EQ(m.count(), 2u);
  m.unlock();
  m.unlock();
  EXPECT_FALSE(m.isLocked());
}

TEST(zuMemMutex, WaiterGetsTheLockWhenTheOwnerLetsGo) {
  zuMemMutex m;
  zuSingleEvent trying, got;
  m.lock();
  u32 theirs = 0;
  std::thread other([&] {
    // trying is set just before the other thread's lock call, which then blocks because this
    // thread still holds the mutex.
    trying.set();
    m.lock();
    theirs = zuPlatform::currentThreadId();
    got.set();
    m.unlock();
  });
  ASSERT_TRUE(zuPlatform::waitForOne(trying.handle(), kWait));
  EXPECT_FALSE(got.isSet());
  // Releasing the last level lets the waiting thread take the mutex; it records its own id to show
  // a different thread got it.
  m.unlock();
  EXPECT_TRUE(zuPlatform::waitForOne(got.handle(), kWait));
  other.join();
  EXPECT_NE(theirs, zuPlatform::currentThreadId());
  EXPECT_FALSE(m.isLocked());
}

TEST(zuMemMutex, ExcludesOtherThreadsAcrossNestedLocks) {
  zuMemMutex m;
  long counter = 0;  // plain on purpose: only the lock keeps it whole
  auto work = [&] {
    // Each pass nests two scoped holders on one mutex. If a nested lock were refused or the inner
    // release freed the mutex, increments from the two threads could interleave and the total
    // would fall short of 2 × 20000 = 40000.
    for (int i = 0; i < 20000; ++i) {
      zuStMutex outer(m);
      zuStMutex inner(m);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_FALSE(m.isLocked());
}

TEST(zuGlobalLocks, AreFourDistinctFreeLocksAtStart) {
  // The four global locks must start free and be four distinct objects, checked pairwise.
  zuMemMutex* const locks[] = {&zuLogLock, &zuEventLock, &zuRegistryLock, &zuMessageQueueLock};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(locks[i]->isLocked()) << i;
    for (int j = i + 1; j < 4; ++j) EXPECT_NE(locks[i], locks[j]);
  }
  // The allowed nesting: an event changes state under the registry lock.
  zuStMutex registry(zuRegistryLock);
  // Setting an event while the registry lock is held completes, and the event lock is free again
  // afterwards.
  zuSingleEvent finished;
  finished.set();
  EXPECT_TRUE(finished.isSet());
  EXPECT_FALSE(zuEventLock.isLocked());
}

}  // namespace
