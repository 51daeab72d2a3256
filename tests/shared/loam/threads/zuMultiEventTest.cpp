/*
 * Tests a composite event that holds pointers to member events, which may themselves be
 * composites. It counts as set when any member is set, and signalled() returns the first set
 * member in member order. Counts and handles are gathered through nesting, membership can be
 * edited, and set, reset, pulse, notify and attach are forwarded to every member.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "loam/platform/zuPlatformMessageQueue.h"
#include "loam/platform/zuPlatformWait.h"
#include "loam/threads/zuMultiEvent.h"
#include "loam/threads/zuSingleEvent.h"
#include "support/TestSupport.h"

namespace {

using tw::test::kWait;

TEST(zuMultiEvent, SetWhenAnyMemberIsSetAndSignalledGivesIt) {
  struct Case {
    bool first, second;
    int expected;  // index of the member signalled gives, -1 none
  };
  // When both members are set, index 0 is expected: the first set member in member order wins.
  const Case table[] = {{false, false, -1}, {true, false, 0}, {false, true, 1}, {true, true, 0}};
  for (const Case& row : table) {
    zuSingleEvent a, b;
    zuMultiEvent m(&a, &b);
    if (row.first) a.set();
    if (row.second) b.set();
    zuEvent* const members[] = {&a, &b};
    EXPECT_EQ(m.isSet(), row.expected >= 0);
    EXPECT_EQ(m.signalled(), row.expected < 0 ? nullptr : members[row.expected]);
  }
}

TEST(zuMultiEvent, WokenByAnyMemberSetOnAnotherThread) {
  // For each of the three members in turn, a waiter waits on the composite's handles and then asks
  // which member fired.
  for (int which = 0; which < 3; ++which) {
    zuSingleEvent a, b, c;
    zuSingleEvent ready;
    zuMultiEvent m(&a, &b);
    m.add(&c);
    zuEvent* const members[] = {&a, &b, &c};
    zuEvent* woke = nullptr;
    std::thread waiter([&] {
      std::vector<zuPlatform::Handle> handles;
      m.collectHandles(handles);
      // ready is set only after the handle list is built, so the member is set only after the
      // waiter has the handles; woke stays null if the wait times out.
      ready.set();
      if (zuPlatform::waitForAny(handles, kWait) >= 0) woke = m.signalled();
    });
    ASSERT_TRUE(zuPlatform::waitForOne(ready.handle(), kWait));
    members[which]->set();
    waiter.join();
    EXPECT_EQ(woke, members[which]) << which;
  }
}

TEST(zuMultiEvent, MembershipSkipsNullAndRemovesFirstEqual) {
  zuSingleEvent a, b;
  // Null pointers are dropped by the constructor, by add and by remove, while duplicates are kept
  // in order.
  zuMultiEvent m(nullptr, &a);
  EXPECT_EQ(m.members(), (std::vector<zuEvent*>{&a}));
  m.add(nullptr);
  m.add(&b);
  m.add(&a);
  EXPECT_EQ(m.members(), (std::vector<zuEvent*>{&a, &b, &a}));
  // remove takes out only the first equal entry, so {a, b, a} becomes {b, a}.
  m.remove(&a);
  EXPECT_EQ(m.members(), (std::vector<zuEvent*>{&b, &a}));
  m.remove(nullptr);
  EXPECT_TRUE(m.contains(&a));
  m.remove(&a);
  EXPECT_FALSE(m.contains(&a));
  EXPECT_TRUE(m.contains(&b));
}

TEST(zuMultiEvent, CountsSumOverMembersIncludingNestedSets) {
  zuSingleEvent a, b, c;
  zuMultiEvent inner(&b, &c);
  zuMultiEvent outer(&a, &inner);
  // Leaf events are counted through the nested composite: a, plus b and c in inner, makes 3.
  EXPECT_EQ(outer.eventCount(), 3u);
  a.set();
  b.pulse();
  c.set();
  c.set();
  // setCount sums the members' counts: a set once is 1, b pulsed once is 1, and c set twice is 2,
  // for 4 in all. A set on an event that is already set still counts.
  EXPECT_EQ(outer.setCount(), 4u);
  std::vector<zuPlatform::Handle> handles;
  outer.collectHandles(handles);
  // Handles come out flat, depth first, in member order.
  EXPECT_EQ(handles, (std::vector<zuPlatform::Handle>{a.handle(), b.handle(), c.handle()}));
  // An empty composite has no events, is never set and signals nothing.
  zuMultiEvent empty;
  EXPECT_EQ(empty.eventCount(), 0u);
  EXPECT_FALSE(empty.isSet());
  EXPECT_EQ(empty.signalled(), nullptr);
}

TEST(zuMultiEvent, ForwardsOperationsToEveryMember) {
  zuSingleEvent a, b;
  zuMultiEvent m(&a, &b);
  m.set();
  EXPECT_TRUE(a.isSet());
  EXPECT_TRUE(b.isSet());
  m.reset();
  EXPECT_FALSE(a.isSet());
  EXPECT_FALSE(b.isSet());
  // A pulse leaves the members unset but counts as one more set for each, so after set and pulse
  // each member's count is 2.
  m.pulse();
  EXPECT_FALSE(m.isSet());
  EXPECT_EQ(a.setCount(), 2u);
  EXPECT_EQ(b.setCount(), 2u);

  const zuPlatform::WindowId window = 0x7e570002;
  const auto w = zuPlatform::MessageTarget::window(window);
  // The notify window is passed on to both members, so one set posts one message from each.
  m.setNotifyWindow(window, 0x400, 5);
  m.set();
  EXPECT_EQ(zuPlatform::pendingMessages(w), 2u);  // one from each member
  zuPlatform::PostedMessage msg;
  // Removing every pending message leaves the queue empty for later code.
  while (zuPlatform::peekMessage(w, msg, true)) {
  }

  auto* t = reinterpret_cast<zuThread*>(std::uintptr_t{0x10});
  // attach adds the given thread pointer to each member's containers, and detach takes it out
  // again.
  m.attach(t);
  EXPECT_EQ(a.containers().size(), 1u);
  EXPECT_EQ(b.containers().size(), 1u);
  m.detach(t);
  EXPECT_TRUE(a.containers().empty());
  EXPECT_TRUE(b.containers().empty());
}

}  // namespace
