/*
 * Tests the platform event primitives and the wait functions built on them. Each test gets its
 * events through the Event wrapper, so handles are closed even when an ASSERT returns early. The
 * event tests check the starting state, the outcome of set, reset and pulse sequences taken from a
 * table, and failure on an invalid handle. The wait tests check that waitForAny reports the lowest
 * signalled index, times out, keeps positions past invalid entries, fails on closed handles or an
 * endless empty wait, and is woken from another thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "loam/platform/zuPlatformEvent.h"
#include "loam/platform/zuPlatformWait.h"
#include "support/TestSupport.h"

namespace {

using namespace zuPlatform;

using tw::test::kWait;

// Owns one platform event for a test.
struct Event {
  Handle h = createEvent();
  ~Event() { (void)closeHandle(h); }
};

TEST(PlatformEvent, CreatedClearAndCloseOnExec) {
  Event e;
  ASSERT_TRUE(isValidHandle(e.h));
  EXPECT_FALSE(isSignalled(e.h));
  // The handle is passed straight to fcntl as a file descriptor, so close-on-exec is what keeps it
  // from being inherited by started processes.
  EXPECT_NE(fcntl(e.h, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(e.h, F_GETFL) & O_NONBLOCK, 0);  // reset must never block
}

// Each row: operations applied in order to a fresh event, and whether it is
// signalled afterwards.
struct Steps {
  const char* name;
  std::vector<char> ops;  // s set, r reset, p pulse
  bool signalled;
};

TEST(PlatformEvent, SetResetPulseTable) {
  const Steps table[] = {
      {"set", {'s'}, true},
      {"set twice", {'s', 's'}, true},
      {"set then reset", {'s', 'r'}, false},
      {"set twice then one reset", {'s', 's', 'r'}, false},
      {"reset a clear event", {'r'}, false},
      {"pulse", {'p'}, false},
      {"set then pulse", {'s', 'p'}, false},
      {"pulse then set", {'p', 's'}, true},
  };
  for (const Steps& row : table) {
    Event e;
    for (char op : row.ops) {
      // Each character picks the call, and any character other than 's' or 'r' falls through to
      // pulseEvent.
      const bool ok = op == 's' ? setEvent(e.h) : op == 'r' ? resetEvent(e.h) : pulseEvent(e.h);
      ASSERT_TRUE(ok) << row.name;
    }
    // The pulse rows show that a pulse leaves the event clear whether it was set before or not,
    // and that a later set still signals it.
    EXPECT_EQ(isSignalled(e.h), row.signalled) << row.name;
    // Testing does not consume the state.
    EXPECT_EQ(isSignalled(e.h), row.signalled) << row.name;
  }
}

TEST(PlatformEvent, OperationsOnInvalidHandleFail) {
  EXPECT_FALSE(setEvent(kInvalidHandle));
  EXPECT_FALSE(resetEvent(kInvalidHandle));
  EXPECT_FALSE(pulseEvent(kInvalidHandle));
  EXPECT_FALSE(isSignalled(kInvalidHandle));
}

TEST(PlatformWait, ReturnsIndexOfSignalledHandle) {
  Event a, b, c;
  ASSERT_TRUE(setEvent(b.h));
  const Handle list[] = {a.h, b.h, c.h};
  // A zero timeout only polls: b at index 1 is the one signalled handle, so 1 comes back.
  EXPECT_EQ(waitForAny(list, 0), 1);
  ASSERT_TRUE(setEvent(a.h));
  EXPECT_EQ(waitForAny(list, 0), 0);  // the first signalled one wins
}

TEST(PlatformWait, TimesOutWhenNothingIsSignalled) {
  Event a, b;
  const Handle list[] = {a.h, b.h};
  EXPECT_EQ(waitForAny(list, 0), kWaitTimeout);
  // A nonzero timeout with nothing signalled must also end in kWaitTimeout, not in a failure.
  EXPECT_EQ(waitForAny(list, 20), kWaitTimeout);
  EXPECT_FALSE(waitForOne(a.h, 0));
}

TEST(PlatformWait, InvalidEntriesKeepIndices) {
  Event a;
  ASSERT_TRUE(setEvent(a.h));
  const Handle list[] = {kInvalidHandle, a.h};
  // The invalid entry at position 0 is skipped, not removed, so a keeps index 1.
  EXPECT_EQ(waitForAny(list, 0), 1);
}

TEST(PlatformWait, FailsOnClosedHandleAndOnEndlessEmptyWait) {
  Handle h = createEvent();
  (void)closeHandle(h);
  const Handle list[] = {h};
  EXPECT_EQ(waitForAny(list, 0), kWaitFailed);
  // An empty list with no timeout could never return, so it fails; with a zero timeout it simply
  // times out.
  EXPECT_EQ(waitForAny({}, kWaitForever), kWaitFailed);
  EXPECT_EQ(waitForAny({}, 0), kWaitTimeout);
}

TEST(PlatformWait, WokenBySetFromAnotherThread) {
  Event idle, go, done;
  std::thread other([&] {
    // Waits on a list for the main thread's signal, then answers.
    const Handle list[] = {idle.h, go.h};
    if (waitForAny(list, kWait) == 1) (void)setEvent(done.h);
  });
  // This may run before or after the other thread starts waiting; either way go stays signalled,
  // so its wait returns 1.
  ASSERT_TRUE(setEvent(go.h));
  EXPECT_TRUE(waitForOne(done.h, kWait));
  // The join is required because destroying a joinable std::thread terminates the program, and the
  // lambda refers to the events.
  other.join();
}

}  // namespace
