/*
 * Tests the message queues addressed by a MessageTarget, which names either a window or a thread
 * by id. Each test drains its targets first, because queues are reached only by id and may still
 * hold messages from earlier runs. The tests cover first-in-first-out peek and take, the
 * separation of window and thread ids, and the refusal of empty targets and of posts to a full
 * queue.
 */
#include <gtest/gtest.h>

#include "loam/platform/zuPlatformMessageQueue.h"
#include "support/TestSupport.h"

namespace {

using tw::test::drainMessages;

using namespace zuPlatform;

// Ids unlikely to meet other tests' targets.
constexpr WindowId kWindow = 0x5eed0001;
// Also used as a window id, which shows that a window and a thread with the same number do not
// share a queue.
constexpr u32 kThread = 0x5eed0002;

TEST(PlatformMessageQueue, PeekKeepsTakeRemovesInOrder) {
  const MessageTarget w = MessageTarget::window(kWindow);
  drainMessages(w);
  ASSERT_TRUE(postMessage(w, 10, 1, 2));
  ASSERT_TRUE(postMessage(w, 11, 3, 4));
  PostedMessage m;
  // The last argument chooses removal: with false the head is only read, and both messages stay
  // queued.
  ASSERT_TRUE(peekMessage(w, m, false));
  EXPECT_EQ(m.message, 10u);
  EXPECT_EQ(pendingMessages(w), 2u);
  ASSERT_TRUE(peekMessage(w, m, true));
  EXPECT_EQ(m.message, 10u);
  EXPECT_EQ(m.param1, 1u);
  EXPECT_EQ(m.param2, 2u);
  ASSERT_TRUE(peekMessage(w, m, true));
  EXPECT_EQ(m.message, 11u);
  // After both messages are taken the queue is empty, and peek returns false.
  EXPECT_FALSE(peekMessage(w, m, true));
}

TEST(PlatformMessageQueue, WindowAndThreadWithSameIdAreSeparate) {
  const MessageTarget w = MessageTarget::window(kThread);
  const MessageTarget t = MessageTarget::thread(kThread);
  drainMessages(w);
  drainMessages(t);
  ASSERT_TRUE(postMessage(t, 7, 0, 0));
  EXPECT_EQ(pendingMessages(w), 0u);
  EXPECT_EQ(pendingMessages(t), 1u);
  drainMessages(t);
}

TEST(PlatformMessageQueue, RejectsNoTargetAndFullQueue) {
  // kNoWindow and thread 0 both stand for no target, so either post is refused.
  EXPECT_FALSE(postMessage(MessageTarget::window(kNoWindow), 1, 0, 0));
  EXPECT_FALSE(postMessage(MessageTarget::thread(0), 1, 0, 0));
  // A separate thread id keeps this queue, which is filled to its limit, away from the other
  // test's queue.
  const MessageTarget t = MessageTarget::thread(kThread + 1);
  drainMessages(t);
  // Exactly kMessageQueueLimit posts succeed; the next one is refused.
  for (u32 i = 0; i < kMessageQueueLimit; ++i) ASSERT_TRUE(postMessage(t, i, 0, 0));
  EXPECT_FALSE(postMessage(t, 0, 0, 0));
  PostedMessage m;
  ASSERT_TRUE(peekMessage(t, m, true));
  EXPECT_TRUE(postMessage(t, 0, 0, 0));  // room again once one is read
  drainMessages(t);
}

}  // namespace
