/*
 * Tests the console-control layer on POSIX. Signals sent to the process become numbered events,
 * handed to the registered handlers on a thread other than the test's, the most recently added
 * handler first. A stop-request handler, when set, takes SIGTERM instead. Handlers record what
 * they saw in file-scope atomics and set one shared event, which `send` resets before raising the
 * signal and then waits on. Death tests check two things: an event no handler takes ends the
 * process by its signal, and traps, stack overflows and uncaught C++ exceptions reach the
 * unhandled-exception filter before the process dies.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "loam/platform/zuPlatformEvent.h"
#include "loam/platform/zuPlatformSignals.h"
#include "loam/platform/zuPlatformThread.h"
#include "loam/platform/zuPlatformWait.h"
#include "support/TestSupport.h"

namespace {

using namespace zuPlatform;

using tw::test::kWait;

// What the handlers saw, one event per call; handlers run on the signal thread.
std::atomic<int> g_firstEvent{-1};
std::atomic<int> g_secondEvent{-1};
std::atomic<u32> g_handlerThread{0};
std::atomic<bool> g_secondTakes{true};
std::atomic<int> g_stops{0};
// Created anew in each SetUp and closed in TearDown; a handler sets it once it has taken an event.
std::atomic<Handle> g_called{kInvalidHandle};

bool firstHandler(u32 event) {
  g_firstEvent = static_cast<int>(event);
  (void)setEvent(g_called);
  return true;
}

bool secondHandler(u32 event) {
  g_secondEvent = static_cast<int>(event);
  g_handlerThread = currentThreadId();
  // Read once: the test may flip it as soon as the event is set.
  const bool takes = g_secondTakes;
  if (takes) (void)setEvent(g_called);
  // Returning false passes the event on to the next handler in line, as the first test checks
  // after flipping g_secondTakes.
  return takes;
}

void stopHandler() {
  ++g_stops;
  (void)setEvent(g_called);
}

class PlatformConsoleSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    g_called = createEvent();
    g_firstEvent = -1;
    g_secondEvent = -1;
    g_secondTakes = true;
  }
  // Removes both handlers and the stop handler so the next test starts with none; failures are
  // ignored because a test may not have added every handler.
  void TearDown() override {
    (void)setConsoleCtrlHandler(firstHandler, false);
    (void)setConsoleCtrlHandler(secondHandler, false);
    setStopRequestHandler(nullptr);
    (void)closeHandle(g_called);
  }
  // Sends the signal to the whole process and waits for a handler's event.
  bool send(int sig) {
    (void)resetEvent(g_called);
    ::kill(::getpid(), sig);
    // False when no handler set the event within kWait, that is, nobody took the signal.
    return waitForOne(g_called, kWait);
  }
};

struct SignalCase {
  int sig;
  int event;
};

TEST_F(PlatformConsoleSignals, SignalsBecomeEventsOnTheSignalThreadLastHandlerFirst) {
  ASSERT_TRUE(setConsoleCtrlHandler(firstHandler, true));
  ASSERT_TRUE(setConsoleCtrlHandler(secondHandler, true));
  // SIGHUP and SIGTERM map to the same event, 2; with no stop handler set, SIGTERM goes to the
  // console handlers.
  const SignalCase table[] = {{SIGINT, 0}, {SIGQUIT, 1}, {SIGHUP, 2}, {SIGTERM, 2}};
  for (const SignalCase& c : table) {
    g_firstEvent = -1;
    ASSERT_TRUE(send(c.sig)) << c.sig;
    EXPECT_EQ(g_secondEvent, c.event) << c.sig;
    EXPECT_EQ(g_firstEvent, -1) << c.sig;  // the second took it
  }
  // The handler ran on another thread than the test's, the one the signals are passed to.
  EXPECT_NE(g_handlerThread, currentThreadId());

  g_secondTakes = false;  // refused: the next one in line gets it
  ASSERT_TRUE(send(SIGINT));
  EXPECT_EQ(g_firstEvent, 0);

  ASSERT_TRUE(setConsoleCtrlHandler(secondHandler, false));
  // A second removal fails because the handler is no longer registered.
  EXPECT_FALSE(setConsoleCtrlHandler(secondHandler, false));
  g_secondEvent = -1;
  ASSERT_TRUE(send(SIGINT));
  // With secondHandler gone, SIGINT goes to firstHandler alone, so g_secondEvent stays at -1.
  EXPECT_EQ(g_secondEvent, -1);
}

TEST_F(PlatformConsoleSignals, TermGoesToTheStopHandlerWhenOneIsSet) {
  ASSERT_TRUE(setConsoleCtrlHandler(firstHandler, true));
  setStopRequestHandler(stopHandler);
  const int before = g_stops;
  ASSERT_TRUE(send(SIGTERM));
  EXPECT_EQ(g_stops, before + 1);
  // The stop handler took SIGTERM, so no console handler saw it.
  EXPECT_EQ(g_firstEvent, -1);
}

TEST_F(PlatformConsoleSignals, ThreadStartedBeforeTheBlockStillPassesSignalsOn) {
  // This thread stands for one started before the first handler: nothing is
  // blocked in it. A signal sent to it lands with the signal thread all the same.
  std::atomic<pthread_t> early{};
  Handle ready = createEvent();
  Handle quit = createEvent();
  std::thread old([&] {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    early = ::pthread_self();
    (void)setEvent(ready);
    (void)waitForOne(quit, kWait);
  });
  ASSERT_TRUE(waitForOne(ready, kWait));
  // Registered only after the thread has started, so anything set up at registration came too late
  // for it.
  ASSERT_TRUE(setConsoleCtrlHandler(firstHandler, true));
  (void)resetEvent(g_called);
  ::pthread_kill(early.load(), SIGINT);
  EXPECT_TRUE(waitForOne(g_called, kWait));
  EXPECT_EQ(g_firstEvent, 0);
  (void)setEvent(quit);
  old.join();
  (void)closeHandle(ready);
  (void)closeHandle(quit);
}

using PlatformSignalsDeathTest = PlatformConsoleSignals;

bool refuse(u32) { return false; }

TEST_F(PlatformSignalsDeathTest, UnhandledConsoleSignalEndsTheProcess) {
  // The threadsafe style re-runs the test binary for the death statement instead of only forking,
  // so the child starts its threads afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Every handler refuses, so SIGINT finds no taker; pause keeps the child alive until the signal
  // ends it.
  EXPECT_EXIT(
      {
        (void)setConsoleCtrlHandler(refuse, true);
        ::kill(::getpid(), SIGINT);
        for (;;) ::pause();
      },
      ::testing::KilledBySignal(SIGINT), "");
}

i32 writingFilter(const ExceptionRecord* record) {
  const char* text = record->code == kExceptionIllegalInstruction ? "filter: illegal instruction"
                     : record->code == kExceptionAccessViolation  ? "filter: access violation"
                     : record->code == kExceptionCpp              ? "filter: c++ exception"
                                                                  : "filter: other";
  writeCrashText(text, static_cast<u32>(std::strlen(text)));
  // Here "\n$" in the trap test requires the illegal-instruction line to come last, so a trap
  // reports a non-zero address.
  if (record->code != kExceptionCpp && record->address == 0) {
    const char* none = "filter: no address";
    writeCrashText(none, static_cast<u32>(std::strlen(none)));
  }
  return 0;
}

TEST_F(PlatformSignalsDeathTest, FaultReachesTheFilterAndThenEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The trap raises SIGILL; the filter writes its line and the process still dies by that signal.
  EXPECT_EXIT(
      {
        setUnhandledExceptionFilter(writingFilter);
        __builtin_trap();
      },
      ::testing::KilledBySignal(SIGILL), "filter: illegal instruction\n$");
}

// Runs off the end of the thread's stack (the limit only keeps the
// compiler from calling it endless).
std::atomic<long> g_depthLimit{1L << 40};
int recurse(long depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depthLimit) return frame[0];
  // The addition after the call keeps the recursion from being turned into a loop, so every level
  // holds its 1 KiB frame.
  return recurse(depth + 1) + frame[0];
}

// The filter still runs after the main thread's stack is used up, and the process then dies by
// SIGSEGV.
TEST_F(PlatformSignalsDeathTest, StackOverflowStillReachesTheFilter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setUnhandledExceptionFilter(writingFilter);
        recurse(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "filter: access violation");
}

void overflow(void*) { recurse(0); }

// The same overflow on a thread from the platform's Thread class must reach the filter too.
TEST_F(PlatformSignalsDeathTest, StackOverflowOnAStartedThreadStillReachesTheFilter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setUnhandledExceptionFilter(writingFilter);
        Thread thread;
        if (thread.create(overflow, nullptr)) {
          thread.open();
          thread.join();
        }
      },
      ::testing::KilledBySignal(SIGSEGV), "filter: access violation");
}

TEST_F(PlatformSignalsDeathTest, UncaughtCppExceptionReachesTheFilter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No exit status is fixed here: any death whose output names the C++ exception passes.
  EXPECT_DEATH(
      {
        setUnhandledExceptionFilter(writingFilter);
        std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
      },
      "filter: c\\+\\+ exception");
}

}  // namespace
