// Channels through the fixture manager: opening, windows, data, EOF, CLOSE,
// requests and the channel table.
#include <gtest/gtest.h>

#include <set>

#include "ManagerTestSupport.h"

namespace {

using namespace sshtest;
using SSH::Channel;

std::string dataOf(size_t size) { return std::string(size, 'd'); }

// Incoming messages name our local number 0. Expected outgoing ones name 7, the peer's number from
// the fixture's confirmation.
std::string channelData(CryptoPP::word32 recipient, const std::string& data) {
  return Payload(SSH::kMsgChannelData).u32(recipient).str(data).bytes();
}

// The open carries sender number 0, then an initial window and a max packet of 0x1fc00 (130048)
// bytes each.
TEST(ChannelTest, SendOpenWritesTypeNumberWindowAndPacket) {
  ManagerFixture f;
  Channel* c = f.manager.openChannel("session");
  EXPECT_EQ(c->state(), Channel::kNew);
  f.manager.sendChannelOpen(*c);
  EXPECT_EQ(c->state(), Channel::kOpenSent);
  EXPECT_EQ(f.written().at(0),
            Payload(SSH::kMsgChannelOpen).str("session").u32(0).u32(0x1fc00).u32(0x1fc00).bytes());
}

// The local window starts at 130048, so exactly that many bytes drain it to 0. One byte more, on a
// fresh fixture, is a protocol error.
TEST(ChannelTest, DataUpToTheWindowIsAcceptedOneMoreByteIsNot) {
  ManagerFixture f;
  TestChannel& c = f.openConfirmed(1000, 100);
  f.feed(channelData(0, dataOf(130048)));
  EXPECT_EQ(c.localWindow(), 0u);
  EXPECT_EQ(c.received.CurrentSize(), 130048u);

  ManagerFixture g;
  g.openConfirmed(1000, 100);
  EXPECT_EQ(g.feedError(channelData(0, dataOf(130049))), "data exceeds window size");
}

// The length field claims 10 bytes but only the 5 of "short" follow.
TEST(ChannelTest, DataLongerThanTheMessageIsRefused) {
  ManagerFixture f;
  f.openConfirmed(1000, 100);
  EXPECT_EQ(f.feedError(Payload(SSH::kMsgChannelData).u32(0).u32(10).raw("short").bytes()),
            "unexpected end of packet");
}

// The expected values fit a limit of 260096 (twice the initial window) and an adjust of limit −
// window − unread, sent only when that exceeds 130048. In the first case 70000 arrive and are
// read: window 60048, free 200048, so the adjust brings the window to 260096. In the second, 60000
// stay unread with window 70048: free 130048, no adjust. In the third nothing arrives: free
// 130048, none.
TEST(ChannelTest, WindowIsReopenedWhenMoreThanHalfOfTheMaximumIsFree) {
  struct Case {
    size_t arrived;
    size_t read;
    CryptoPP::word32 adjust;  // 0: no WINDOW_ADJUST
  };
  for (const Case& k : {Case{70000, 70000, 200048}, Case{60000, 0, 0}, Case{0, 0, 0}}) {
    SCOPED_TRACE(k.arrived);
    ManagerFixture f;
    TestChannel& c = f.openConfirmed(1000, 100);
    if (k.arrived) f.feed(channelData(0, dataOf(k.arrived)));
    c.received.Skip(k.read);
    // Drains what the setup wrote, so only the pump's output is checked.
    f.written();
    f.manager.pumpChannels();
    const auto out = f.written();
    if (k.adjust == 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], Payload(SSH::kMsgChannelWindowAdjust).u32(7).u32(k.adjust).bytes());
    EXPECT_EQ(c.localWindow(), 260096u);
  }
}

TEST(ChannelTest, DataGoOutInFullPacketsAndTheRestOnFlush) {
  ManagerFixture f;
  TestChannel& c = f.openConfirmed(1000, 100);
  f.written();
  // ChannelPut names a channel by its local number in uint32ToString form.
  const std::string name = SSH::uint32ToString(c.localNumber());
  const std::string data = dataOf(250);
  // The fixture's numbers act as the peer's window 1000 and max packet 100. These 99 bytes make no
  // full packet, so nothing goes out. After the other 151, two 100-byte packets go, and 50 wait
  // for the flush, leaving 1000 − 250 = 750 of remote window.
  f.manager.ChannelPut(name, bytes(data), 99);
  EXPECT_TRUE(f.written().empty());
  f.manager.ChannelPut(name, bytes(data) + 99, data.size() - 99);
  auto out = f.written();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], channelData(7, dataOf(100)));
  f.manager.ChannelFlush(name, true);
  out = f.written();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], channelData(7, dataOf(50)));
  EXPECT_EQ(c.remoteWindow(), 750u);
}

TEST(ChannelTest, ZeroRemoteWindowHoldsDataAndEofUntilWindowAdjust) {
  ManagerFixture f;
  TestChannel& c = f.openConfirmed(0, 32768);
  f.written();
  f.manager.sendChannelData(0, bytes("hello world"), 11);
  f.manager.flushChannel(0, true);
  f.manager.sendChannelEof(0);
  f.manager.pumpChannels();
  // With a remote window of 0, neither flush nor pump lets data out, and the EOF stays behind the
  // queued bytes.
  EXPECT_TRUE(f.written().empty());
  EXPECT_FALSE(c.eofSent());

  // An adjust of 5 lets out exactly "hello". The other 6 bytes and the EOF wait for more window.
  f.feed(Payload(SSH::kMsgChannelWindowAdjust).u32(0).u32(5).bytes());
  f.manager.pumpChannels();
  auto out = f.written();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], channelData(7, "hello"));

  // With 100 more, the last 6 bytes go, and the EOF follows them in order.
  f.feed(Payload(SSH::kMsgChannelWindowAdjust).u32(0).u32(100).bytes());
  f.manager.pumpChannels();
  out = f.written();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], channelData(7, " world"));
  EXPECT_EQ(out[1], Payload(SSH::kMsgChannelEof).u32(7).bytes());
}

TEST(ChannelTest, RemoteWindowSaturatesInsteadOfWrapping) {
  ManagerFixture f;
  TestChannel& c = f.openConfirmed(0xFFFFFF00u, 100);
  // 0xFFFFFF00 + 0x1000 would pass 2^32, so the window stops at 0xFFFFFFFF.
  f.feed(Payload(SSH::kMsgChannelWindowAdjust).u32(0).u32(0x1000).bytes());
  EXPECT_EQ(c.remoteWindow(), 0xFFFFFFFFu);
}

TEST(ChannelTest, ExtendedDataGoToTheirSinkAndCountAgainstTheWindow) {
  ManagerFixture f;
  TestChannel& c = f.openConfirmed(1000, 100);
  // Type-1 data go to the extended sink, not to received, and their 4 bytes still take the local
  // window from 130048 to 130044.
  f.feed(Payload(SSH::kMsgChannelExtendedData).u32(0).u32(1).str("oops").bytes());
  EXPECT_EQ(contents(c.extended), "oops");
  EXPECT_TRUE(c.received.IsEmpty());
  EXPECT_EQ(c.localWindow(), 130044u);
}

TEST(ChannelTest, ExtendedDataGoOutWithTheirTypeCode) {
  ManagerFixture f;
  f.openConfirmed(1000, 100);
  f.written();
  // Adding a uint32ToString type code 1 to the channel's name routes the bytes as extended data.
  // Flushing by the plain name pushes them out too.
  f.manager.ChannelPut(SSH::uint32ToString(0) + SSH::uint32ToString(1), bytes("err"), 3);
  f.manager.ChannelFlush(SSH::uint32ToString(0), true);
  EXPECT_EQ(f.written().at(0),
            Payload(SSH::kMsgChannelExtendedData).u32(7).u32(1).str("err").bytes());
}

TEST(ChannelTest, DataOfAnotherKindWaitBehindWhatTheWindowHoldsBack) {
  ManagerFixture f;
  TestChannel& c = f.openConfirmed(4, 100);
  f.written();
  // With a remote window of 4, "abcd" goes at once and "ef" waits.
  f.manager.sendChannelData(0, bytes("abcdef"), 6);
  f.manager.sendChannelData(0, bytes("XY"), 2, true, 1);
  // "XY" and "gh" queue behind "ef" though "XY" is another kind, making 2 + 2 + 2 = 6 queued
  // bytes. After the adjust, all three go in the order they were sent.
  f.manager.sendChannelData(0, bytes("gh"), 2);
  auto out = f.written();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], channelData(7, "abcd"));
  EXPECT_EQ(c.queuedSize(), 6u);
  f.feed(Payload(SSH::kMsgChannelWindowAdjust).u32(0).u32(100).bytes());
  f.manager.pumpChannels();
  out = f.written();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], channelData(7, "ef"));
  EXPECT_EQ(out[1], Payload(SSH::kMsgChannelExtendedData).u32(7).u32(1).str("XY").bytes());
  EXPECT_EQ(out[2], channelData(7, "gh"));
  EXPECT_FALSE(c.hasQueuedData());
}

TEST(ChannelTest, ConfirmationWithMaxPacketZeroIsAProtocolError) {
  ManagerFixture f;
  Channel* c = f.manager.openChannel("session");
  f.manager.sendChannelOpen(*c);
  // A confirmation with max packet 0 is refused.
  EXPECT_EQ(
      f.feedError(Payload(SSH::kMsgChannelOpenConfirmation).u32(0).u32(1).u32(100).u32(0).bytes()),
      "open channel confirmation: invalid max packet size");
}

TEST(ChannelTest, MessagesInTheWrongChannelStateAreProtocolErrors) {
  struct Case {
    const char* what;
    std::string payload;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"unknown number", channelData(5, "x"), "no such channel number"},
      {"data after EOF", channelData(0, "x"), "unexpected channel message"},
      {"second EOF", Payload(SSH::kMsgChannelEof).u32(0).bytes(), "unexpected channel message"},
      {"second confirmation",
       Payload(SSH::kMsgChannelOpenConfirmation).u32(0).u32(1).u32(1).u32(1).bytes(),
       "unexpected channel message"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ManagerFixture f;
    f.openConfirmed(1000, 100);
    // Every case starts after a peer EOF, which makes further data and a second EOF out of place.
    // The open was already confirmed, so a second confirmation is out of place too, and number 5
    // was never given out.
    f.feed(Payload(SSH::kMsgChannelEof).u32(0).bytes());
    EXPECT_EQ(f.feedError(k.payload), k.error);
  }
}

TEST(ChannelTest, OpenFailureRemovesTheChannel) {
  ManagerFixture f;
  Channel* c = f.manager.openChannel("session");
  f.manager.sendChannelOpen(*c);
  // A refusal of our open leaves no channel behind.
  f.feed(Payload(SSH::kMsgChannelOpenFailure).u32(0).u32(1).str("no").str("en").bytes());
  EXPECT_FALSE(f.manager.hasChannels());
}

TEST(ChannelTest, OpenChannelRefusesUnknownTypesAndTooManyWaitObjects) {
  struct WaitingChannel : TestChannel {
    CryptoPP::word32 GetWaitObjectCount() override { return 1; }
  };
  struct LimitedManager : TestManager {
    using TestManager::TestManager;
    CryptoPP::word32 GetWaitObjectLimit() override { return 1; }
    std::unique_ptr<SSH::Channel> CreateChannel(const std::string& type,
                                                const std::string&) override {
      if (type != "session") return nullptr;
      return std::make_unique<WaitingChannel>();
    }
  };
  CountingRng rng;
  SSH::TransportState state{rng};
  SSH::Authenticator auth;
  // The limit of one wait object fits exactly one WaitingChannel.
  LimitedManager m{state, auth, new MessageRecorder};
  // An unknown type throws before any channel is made, so the first session takes number 0.
  EXPECT_THROW(m.openChannel("direct-tcpip"), SSH::Manager::UnknownChannelType);
  EXPECT_EQ(m.openChannel("session")->type(), "session");
  EXPECT_THROW(m.openChannel("session"), SSH::Manager::TooManyWaitObjects);
  // The second session open throws over the wait-object limit and leaves no entry under 1.
  EXPECT_EQ(m.getChannel(1), nullptr);
}

// A number is never given out twice on one connection: whatever the peer
// still sends for a channel that has gone can reach no other.
TEST(ChannelTest, NumbersAreNeverGivenOutTwice) {
  ManagerFixture f;
  Channel* first = f.manager.openChannel("session");
  Channel* second = f.manager.openChannel("session");
  EXPECT_EQ(first->localNumber(), 0u);
  EXPECT_EQ(second->localNumber(), 1u);
  // Channel 0 was only created, never opened with the peer, so removing it frees its entry at
  // once. The next number is still 2, not 0.
  f.manager.removeChannel(0);
  EXPECT_EQ(f.manager.getChannel(0), nullptr);
  EXPECT_EQ(f.manager.openChannel("session")->localNumber(), 2u);
  EXPECT_EQ(f.manager.openChannel("session")->localNumber(), 3u);
}

// The last number is kept for "no channel": past it a connection opens no
// channel of its own and refuses the peer's, instead of giving a number out
// again.
TEST(ChannelTest, NoNumberIsGivenOutAgainAfterTheLast) {
  ManagerFixture f;
  f.manager.acceptPeerChannels = true;
  // kNoChannelNumber − 1 yields 0xFFFFFFFE, so kNoChannelNumber is the last 32-bit value.
  f.manager.setNextChannelNumber(SSH::Manager::kNoChannelNumber - 1);
  EXPECT_EQ(f.manager.openChannel("session")->localNumber(), 0xFFFFFFFEu);
  EXPECT_THROW(f.manager.openChannel("session"), SSH::Manager::ChannelNumbersExhausted);
  f.written();
  // Once numbers run out, the peer's open from sender 4 is refused for resource shortage, and the
  // connection stays up.
  f.feed(Payload(SSH::kMsgChannelOpen).str("session").u32(4).u32(1000).u32(100).bytes());
  EXPECT_EQ(f.written().at(0), Payload(SSH::kMsgChannelOpenFailure)
                                   .u32(4)
                                   .u32(SSH::kOpenResourceShortage)
                                   .str("too many channels")
                                   .str("en")
                                   .bytes());
  EXPECT_EQ(f.manager.getChannel(SSH::Manager::kNoChannelNumber), nullptr);
  EXPECT_FALSE(f.manager.isBroken());
}

TEST(ChannelTest, AbandonedOpenKeepsItsNumberAndIsClosedWhenConfirmed) {
  ManagerFixture f;
  Channel* c = f.manager.openChannel("session");
  f.manager.sendChannelOpen(*c);
  // While our open is outstanding, removal keeps the entry and its number. The next open therefore
  // gets 1.
  f.manager.removeChannel(0);
  ASSERT_NE(f.manager.getChannel(0), nullptr);
  EXPECT_EQ(f.manager.openChannel("session")->localNumber(), 1u);
  f.written();
  // The confirmation names the peer's number 9, and a CLOSE goes to 9 at once. The entry leaves
  // only after the peer's CLOSE and a pump.
  f.feed(Payload(SSH::kMsgChannelOpenConfirmation).u32(0).u32(9).u32(100).u32(100).bytes());
  EXPECT_EQ(f.written().at(0), Payload(SSH::kMsgChannelClose).u32(9).bytes());
  f.feed(Payload(SSH::kMsgChannelClose).u32(0).bytes());
  f.manager.pumpChannels();
  EXPECT_EQ(f.manager.getChannel(0), nullptr);
}

TEST(ChannelTest, RemovingAnOpenChannelClosesItAndKeepsItsNumberUntilThePeerCloses) {
  ManagerFixture f;
  TestChannel& c = f.openConfirmed(1000, 100);
  f.manager.sendChannelData(0, bytes("unsent"), 6);
  c.received.Put(bytes("unread"), 6);
  f.written();
  // Removing a confirmed channel sends CLOSE to 7 at once. The entry for 0 stays, so the late data
  // for 0 are no error, the next open takes 1, and only the peer's CLOSE plus a pump remove it.
  f.manager.removeChannel(0);
  EXPECT_EQ(f.written(), std::vector<std::string>{Payload(SSH::kMsgChannelClose).u32(7).bytes()});
  EXPECT_EQ(f.manager.openChannel("session")->localNumber(), 1u);
  f.feed(channelData(0, "late"));  // still routed, not to a new channel
  f.feed(Payload(SSH::kMsgChannelClose).u32(0).bytes());
  f.manager.pumpChannels();
  EXPECT_EQ(f.manager.getChannel(0), nullptr);
}

// The peer closed and waits for our CLOSE to let the channel go (sshd counts
// it among its sessions until then): removing the channel answers it.
TEST(ChannelTest, RemovingAChannelThePeerClosedAnswersItsClose) {
  ManagerFixture f;
  f.openConfirmed(1000, 100);
  f.feed(Payload(SSH::kMsgChannelClose).u32(0).bytes());
  f.written();
  // Here the CLOSE goes out and the entry leaves in the same call, with no pump needed.
  f.manager.removeChannel(0);
  EXPECT_EQ(f.written(), std::vector<std::string>{Payload(SSH::kMsgChannelClose).u32(7).bytes()});
  EXPECT_EQ(f.manager.getChannel(0), nullptr);
}

TEST(ChannelTest, RemovingAPeerOpenBeforeConfirmationRefusesIt) {
  ManagerFixture f;
  f.manager.acceptPeerChannels = true;
  f.manager.peerOpen = TestManager::PeerOpen::kLater;
  f.feed(Payload(SSH::kMsgChannelOpen).str("session").u32(4).u32(1000).u32(100).bytes());
  // A peer open left unanswered by kLater is refused on removal as administratively prohibited
  // with an empty description.
  f.manager.removeChannel(0);
  EXPECT_EQ(f.written(), std::vector<std::string>{Payload(SSH::kMsgChannelOpenFailure)
                                                      .u32(4)
                                                      .u32(SSH::kOpenAdministrativelyProhibited)
                                                      .str("")
                                                      .str("en")
                                                      .bytes()});
  EXPECT_FALSE(f.manager.hasChannels());
}

TEST(ChannelTest, PeerCloseIsAnsweredAndTheChannelLeavesOnceRead) {
  ManagerFixture f;
  TestChannel& c = f.openConfirmed(1000, 100);
  f.feed(channelData(0, "last words"));
  f.feed(Payload(SSH::kMsgChannelClose).u32(0).bytes());
  f.written();
  // The pump answers the CLOSE but keeps the channel while received holds unread bytes.
  f.manager.pumpChannels();
  EXPECT_EQ(f.written().at(0), Payload(SSH::kMsgChannelClose).u32(7).bytes());
  ASSERT_NE(f.manager.getChannel(0), nullptr);  // its data are still unread
  c.received.Skip();
  // Once the bytes are skipped, the next pump removes the channel and writes nothing more, because
  // the CLOSE has already gone.
  f.manager.pumpChannels();
  EXPECT_EQ(f.manager.getChannel(0), nullptr);
  EXPECT_TRUE(f.written().empty());
}

TEST(ChannelTest, CloseWaitsForQueuedDataAndFollowsAnEof) {
  ManagerFixture f;
  TestChannel& c = f.openConfirmed(4, 100);
  f.written();
  f.manager.sendChannelData(0, bytes("abcdef"), 6);
  // closeChannel sends what the window of 4 allows and holds the CLOSE back. After the adjust, the
  // last 2 bytes, an EOF and then the CLOSE go in that order.
  f.manager.closeChannel(0);
  auto out = f.written();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], channelData(7, "abcd"));
  EXPECT_FALSE(c.closeSent());
  f.feed(Payload(SSH::kMsgChannelWindowAdjust).u32(0).u32(10).bytes());
  f.manager.pumpChannels();
  out = f.written();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], channelData(7, "ef"));
  EXPECT_EQ(out[1], Payload(SSH::kMsgChannelEof).u32(7).bytes());
  EXPECT_EQ(out[2], Payload(SSH::kMsgChannelClose).u32(7).bytes());
}

TEST(ChannelTest, UnhandledRequestWithReplyWantedGetsChannelFailure) {
  ManagerFixture f;
  TestChannel& c = f.openConfirmed(1000, 100);
  f.written();
  // exit-status with want-reply false gets no answer.
  f.feed(Payload(SSH::kMsgChannelRequest).u32(0).str("exit-status").boolean(false).u32(0).bytes());
  // env wants a reply and is not handled, so it gets CHANNEL_FAILURE to peer number 7. Both
  // requests still reach the channel's list.
  f.feed(
      Payload(SSH::kMsgChannelRequest).u32(0).str("env").boolean(true).str("A").str("b").bytes());
  const auto out = f.written();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], Payload(SSH::kMsgChannelFailure).u32(7).bytes());
  EXPECT_EQ(c.requests, (std::vector<std::string>{"exit-status", "env"}));
}

// What a peer may still send for a channel once both CLOSEs have crossed.
std::vector<std::pair<const char*, std::string>> lateMessages(CryptoPP::word32 recipient) {
  return {
      {"exit status",
       Payload(SSH::kMsgChannelRequest).u32(recipient).str("exit-status").boolean(false).u32(0).bytes()},
      {"request wanting a reply",
       Payload(SSH::kMsgChannelRequest).u32(recipient).str("env").boolean(true).str("A").str("b").bytes()},
      {"data", channelData(recipient, "late")},
      {"extended data",
       Payload(SSH::kMsgChannelExtendedData).u32(recipient).u32(1).str("late").bytes()},
      {"window adjust", Payload(SSH::kMsgChannelWindowAdjust).u32(recipient).u32(10).bytes()},
      {"EOF", Payload(SSH::kMsgChannelEof).u32(recipient).bytes()},
      {"CLOSE", Payload(SSH::kMsgChannelClose).u32(recipient).bytes()},
      {"success", Payload(SSH::kMsgChannelSuccess).u32(recipient).bytes()},
      {"failure", Payload(SSH::kMsgChannelFailure).u32(recipient).bytes()},
  };
}

// A confirmation for local number 0 is never a late message, so it stays an error. Its text tells
// whether number 0 still has an entry.
const std::string kLateConfirmation =
    Payload(SSH::kMsgChannelOpenConfirmation).u32(0).u32(1).u32(1).u32(1).bytes();

// paramiko's server sends an exec's exit status after the CLOSE with which it
// answers ours: whatever the peer sends once we closed first is dropped, in
// the table (its data still unread) or after it; an open's answer is no late
// message and stays an error.
TEST(ChannelTest, LateMessagesForAChannelWeClosedFirstAreDropped) {
  for (const bool stillInTable : {true, false}) {
    for (const auto& [what, payload] : lateMessages(0)) {
      SCOPED_TRACE(std::string(what) + (stillInTable ? " (unread data)" : " (removed)"));
      ManagerFixture f;
      TestChannel& c = f.openConfirmed(1000, 100);
      // Unread bytes keep the channel in the table after both CLOSEs and the pump. Without them
      // the pump removes it, so both routes are checked.
      if (stillInTable) c.received.Put(bytes("unread"), 6);
      f.manager.closeChannel(0);
      f.feed(Payload(SSH::kMsgChannelClose).u32(0).bytes());
      f.manager.pumpChannels();
      ASSERT_EQ(f.manager.getChannel(0) != nullptr, stillInTable);
      f.written();
      f.feed(payload);
      EXPECT_TRUE(f.written().empty());
      EXPECT_FALSE(f.manager.isBroken());
      // An entry still present rejects the confirmation as out of place, and a gone number rejects
      // it as unknown.
      EXPECT_EQ(f.feedError(kLateConfirmation), stillInTable ? "unexpected channel message"
                                                             : "no such channel number");
    }
  }
}

// The peer closed first. What it still sends is dropped while the channel
// is here (our CLOSE not out yet) as once it has gone, so the outcome never
// depends on whether the client pumped in between: paramiko answers an exec
// that failed at once after its CLOSE, and a server may send the exit status
// then (OpenSSH's client takes both). An answer to an open is no late message.
TEST(ChannelTest, MessagesAfterThePeersOwnCloseAreDropped) {
  for (const auto& [what, payload] : lateMessages(0)) {
    SCOPED_TRACE(what);
    ManagerFixture f;
    f.openConfirmed(1000, 100);
    f.feed(Payload(SSH::kMsgChannelClose).u32(0).bytes());
    f.written();
    f.feed(payload);
    EXPECT_TRUE(f.written().empty());
    ASSERT_NE(f.manager.getChannel(0), nullptr);
    f.manager.pumpChannels();  // answers the CLOSE and removes the channel
    ASSERT_EQ(f.manager.getChannel(0), nullptr);
    EXPECT_EQ(f.written(), std::vector<std::string>{Payload(SSH::kMsgChannelClose).u32(7).bytes()});
    // Every late kind again, now that the entry has gone, still writes nothing and breaks nothing.
    for (const auto& late : lateMessages(0)) f.feed(late.second);
    EXPECT_TRUE(f.written().empty());
    EXPECT_FALSE(f.manager.isBroken());
  }
  ManagerFixture f;
  f.openConfirmed(1000, 100);
  f.feed(Payload(SSH::kMsgChannelClose).u32(0).bytes());
  // After the peer's CLOSE, a confirmation is still refused as out of place.
  EXPECT_EQ(f.feedError(kLateConfirmation), "unexpected channel message");
}

// Channels that have gone, closed first by either side: hundreds of copies
// later, every late message for any of their numbers is dropped, none
// reaches the channel open now.
TEST(ChannelTest, LateMessagesForAnyChannelThatHasGoneAreDropped) {
  ManagerFixture f;
  constexpr CryptoPP::word32 kGone = 300;
  for (CryptoPP::word32 number = 0; number < kGone; ++number) {
    ASSERT_EQ(f.openConfirmed(1000, 100).localNumber(), number);
    if (number % 3 != 0) f.manager.closeChannel(number);  // else the peer closes first
    f.feed(Payload(SSH::kMsgChannelClose).u32(number).bytes());
    f.manager.pumpChannels();
    ASSERT_EQ(f.manager.getChannel(number), nullptr) << number;
  }
  TestChannel& live = f.openConfirmed(1000, 100);
  // The next number is 300, so no gone number is handed out again.
  EXPECT_EQ(live.localNumber(), kGone);
  f.written();
  for (CryptoPP::word32 number = 0; number < kGone; ++number) {
    // Sends nine kinds of late message for each of the 300 gone numbers. None may write, reach the
    // live channel or break the connection.
    for (const auto& late : lateMessages(number)) f.feed(late.second);
  }
  EXPECT_TRUE(f.written().empty());
  EXPECT_TRUE(live.received.IsEmpty());
  EXPECT_TRUE(live.extended.IsEmpty());
  EXPECT_TRUE(live.requests.empty());
  EXPECT_FALSE(live.eofReceived() || live.closeReceived());
  EXPECT_FALSE(f.manager.isBroken());
  // No late message: an answer to an open for a number that has gone, and
  // anything for a number never given out.
  EXPECT_EQ(f.feedError(kLateConfirmation), "no such channel number");
  ManagerFixture g;
  g.openConfirmed(1000, 100);
  // Only number 0 is open on this fresh fixture. Number 1 was never given out, so data for it is
  // an error.
  EXPECT_EQ(g.feedError(channelData(1, "x")), "no such channel number");
}

TEST(ChannelTest, PeerOpenAtAClientIsRefusedWithReason3AndTheConnectionGoesOn) {
  ManagerFixture f;
  // acceptPeerChannels is left off, so this x11 open from sender 4 is refused as an unknown
  // channel type.
  f.feed(Payload(SSH::kMsgChannelOpen)
             .str("x11")
             .u32(4)
             .u32(1000)
             .u32(100)
             .str("peer")
             .u32(1)
             .bytes());
  EXPECT_EQ(f.written().at(0), Payload(SSH::kMsgChannelOpenFailure)
                                   .u32(4)
                                   .u32(SSH::kOpenUnknownChannelType)
                                   .str("channel type not supported")
                                   .str("en")
                                   .bytes());
  EXPECT_FALSE(f.manager.hasChannels());
  // A later IGNORE shows that the refusal left the connection working.
  f.feed(Payload(SSH::kMsgIgnore).bytes());
  EXPECT_FALSE(f.manager.isBroken());
}

TEST(ChannelTest, PeerOpenIsConfirmedOrRefused) {
  struct Case {
    const char* what;
    TestManager::PeerOpen mode;
    CryptoPP::word32 maxPacket;
    std::string answer;  // at once
    std::string pumped;  // at the next pump
  };
  // Confirms to the peer's sender 4 with our number 0, and our window and max packet of 0x1fc00
  // each.
  const std::string confirmation =
      Payload(SSH::kMsgChannelOpenConfirmation).u32(4).u32(0).u32(0x1fc00).u32(0x1fc00).bytes();
  // kConfirm answers at once and kLater at the next pump. kDefault refuses with reason 3 and an
  // empty description. A max packet of 0 is refused with reason 1 even under kConfirm.
  const std::vector<Case> cases = {
      {"accepted", TestManager::PeerOpen::kConfirm, 100, confirmation, ""},
      {"confirmed at the pump", TestManager::PeerOpen::kLater, 100, "", confirmation},
      {"max packet 0", TestManager::PeerOpen::kConfirm, 0,
       Payload(SSH::kMsgChannelOpenFailure)
           .u32(4)
           .u32(1)
           .str("invalid max packet size")
           .str("en")
           .bytes(),
       ""},
      {"default refusal", TestManager::PeerOpen::kDefault, 100,
       Payload(SSH::kMsgChannelOpenFailure).u32(4).u32(3).str("").str("en").bytes(), ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ManagerFixture f;
    f.manager.acceptPeerChannels = true;
    f.manager.peerOpen = k.mode;
    f.feed(Payload(SSH::kMsgChannelOpen).str("session").u32(4).u32(1000).u32(k.maxPacket).bytes());
    auto out = f.written();
    EXPECT_EQ(out.empty() ? "" : out.at(0), k.answer);
    f.manager.pumpChannels();
    out = f.written();
    EXPECT_EQ(out.empty() ? "" : out.at(0), k.pumped);
    // A channel stays only in the cases that ended in a confirmation.
    EXPECT_EQ(f.manager.hasChannels(), k.answer == confirmation || k.pumped == confirmation);
  }
}

TEST(ChannelTest, PeerChannelsAreBounded) {
  ManagerFixture f;
  f.manager.acceptPeerChannels = true;
  // Feeds kMaxPeerChannels + 1 opens with senders counting up from 0, each with window 1 and max
  // packet 1.
  for (size_t i = 0; i <= SSH::Manager::kMaxPeerChannels; ++i) {
    f.feed(Payload(SSH::kMsgChannelOpen)
               .str("session")
               .u32(static_cast<CryptoPP::word32>(i))
               .u32(1)
               .u32(1)
               .bytes());
  }
  const auto out = f.written();
  ASSERT_EQ(out.size(), SSH::Manager::kMaxPeerChannels + 1);
  // The open past the bound, sender kMaxPeerChannels, is refused for resource shortage.
  EXPECT_EQ(out.back(), Payload(SSH::kMsgChannelOpenFailure)
                            .u32(static_cast<CryptoPP::word32>(SSH::Manager::kMaxPeerChannels))
                            .u32(SSH::kOpenResourceShortage)
                            .str("too many channels")
                            .str("en")
                            .bytes());
}

}  // namespace
