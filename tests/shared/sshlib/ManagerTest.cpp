// The dispatcher of the connection manager, fed payloads directly.
#include <gtest/gtest.h>

#include "ManagerTestSupport.h"

namespace {

using namespace sshtest;
using SSH::TransportState;

// Message numbers with no handler, including 0 and 255, are answered with UNIMPLEMENTED. Sequence
// numbers count from 0, so the two IGNOREs are 0 and 1, the unknown packet is 2 and the next one
// is 3.
TEST(ManagerTest, MessagesWithoutHandlerGetUnimplementedWithTheirSequenceNumber) {
  for (const unsigned number : {0u, 7u, 101u, 255u}) {
    SCOPED_TRACE(number);
    ManagerFixture f;
    f.feed(Payload(SSH::kMsgIgnore).str("x").bytes());
    // An IGNORE without its string is accepted without complaint.
    f.feed(Payload(SSH::kMsgIgnore).bytes());
    f.feed(Payload(static_cast<CryptoPP::byte>(number)).u32(1).bytes());
    const auto out = f.written();
    // Only the UNIMPLEMENTED is written; the IGNOREs produce no answer.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], Payload(SSH::kMsgUnimplemented).u32(2).bytes());
    // The connection goes on.
    f.feed(Payload(static_cast<CryptoPP::byte>(number)).bytes());
    EXPECT_EQ(f.written().at(0), Payload(SSH::kMsgUnimplemented).u32(3).bytes());
  }
}

// The peer's UNIMPLEMENTED goes to OnUnimplemented with its sequence number unchanged and is not
// answered.
TEST(ManagerTest, UnimplementedFromThePeerIsReported) {
  ManagerFixture f;
  f.feed(Payload(SSH::kMsgUnimplemented).u32(0x01020304).bytes());
  EXPECT_EQ(f.manager.unimplemented, std::vector<CryptoPP::word32>{0x01020304});
  EXPECT_TRUE(f.written().empty());
}

// The fixture has no encoder: each message written is counted here as the
// encoder counts the packets it frames.
void sent(ManagerFixture& f) {
  // written() consumes what it returns, so each call of sent advances the out sequence only by the
  // messages written since the last read.
  for (std::size_t i = f.written().size(); i != 0; --i) f.state.incrementOutSequence();
}

TEST(ManagerTest, UnimplementedForAnOpenRefusesThatChannelAlone) {
  ManagerFixture f;
  sent(f);
  SSH::Channel* first = f.manager.openChannel("session");
  f.manager.sendChannelOpen(*first);
  sent(f);
  SSH::Channel* second = f.manager.openChannel("session");
  f.manager.sendChannelOpen(*second);
  const CryptoPP::word32 secondNumber = second->localNumber();
  // Taken before sent(f) counts the OPEN, so this is the sequence number of the second OPEN's
  // packet.
  const CryptoPP::word32 secondSequence = f.state.outSequence();
  sent(f);
  // A sequence number of nothing awaited changes nothing.
  f.feed(Payload(SSH::kMsgUnimplemented).u32(secondSequence + 5).bytes());
  ASSERT_NE(f.manager.getChannel(secondNumber), nullptr);
  f.feed(Payload(SSH::kMsgUnimplemented).u32(secondSequence).bytes());
  EXPECT_EQ(f.manager.getChannel(secondNumber), nullptr);
  EXPECT_EQ(f.manager.lastOpenRefusal(),
            "SSH_MSG_CHANNEL_OPEN answered with SSH_MSG_UNIMPLEMENTED");
  ASSERT_NE(f.manager.getChannel(first->localNumber()), nullptr);
  // The first channel is untouched and still waits for its answer.
  EXPECT_EQ(first->state(), SSH::Channel::kOpenSent);
  EXPECT_FALSE(f.manager.isBroken());
  EXPECT_TRUE(f.written().empty());
}

// A global request's answer, or SSH_MSG_UNIMPLEMENTED in its place (not
// understood is not granted), reaches the host; the connection goes on.
TEST(ManagerTest, GlobalRequestIsAnsweredOrUnimplemented) {
  ManagerFixture f;
  sent(f);
  f.manager.sendGlobalRequest("keepalive@openssh.com", true);
  EXPECT_EQ(f.written(), std::vector<std::string>{Payload(SSH::kMsgGlobalRequest)
                                                      .str("keepalive@openssh.com")
                                                      .boolean(true)
                                                      .bytes()});
  // Counted by hand because written() above already consumed the request, which sent would then
  // miss.
  f.state.incrementOutSequence();
  f.feed(Payload(SSH::kMsgRequestFailure).bytes());
  const CryptoPP::word32 second = f.state.outSequence();
  f.manager.sendGlobalRequest("keepalive@openssh.com", true);
  sent(f);
  f.feed(Payload(SSH::kMsgUnimplemented).u32(second).bytes());
  // An UNIMPLEMENTED for the pending request reaches HandleGlobalRequestResult as a failure.
  EXPECT_EQ(f.manager.globalResults, (std::vector<bool>{false, false}));
  f.feed(Payload(SSH::kMsgRequestSuccess).bytes());
  EXPECT_EQ(f.manager.globalResults, (std::vector<bool>{false, false, true}));
  EXPECT_FALSE(f.manager.isBroken());
}

TEST(ManagerTest, UnimplementedForTheServiceRequestIsAProtocolError) {
  ManagerFixture f;
  // The service request then goes out with sequence number 1, the number the UNIMPLEMENTED below
  // names.
  f.state.incrementOutSequence();
  f.manager.sendServiceRequest();
  EXPECT_EQ(f.feedError(Payload(SSH::kMsgUnimplemented).u32(1).bytes()),
            "SSH_MSG_SERVICE_REQUEST answered with SSH_MSG_UNIMPLEMENTED");
}

// A payload of exactly kMaxMessageLength bytes is accepted; feedError returns "" when no
// disconnect arises.
TEST(ManagerTest, PayloadLimitIsExactly0x40000Bytes) {
  ManagerFixture f;
  std::string ignore = Payload(SSH::kMsgIgnore).bytes();
  ignore.resize(SSH::Manager::kMaxMessageLength, 'i');
  EXPECT_EQ(f.feedError(ignore), "");
  // In pieces, as an inflating decoder delivers it.
  ManagerFixture g;
  // Put without MessageEnd accumulates: 100 plus size minus 100 bytes reach the limit, and one
  // byte more exceeds it.
  g.manager.Put(bytes(ignore), 100);
  g.manager.Put(bytes(ignore) + 100, ignore.size() - 100);
  EXPECT_EQ(disconnectOf([&] { g.manager.Put(bytes("j"), 1); }),
            "decompressed packet length too large");
}

TEST(ManagerTest, EmptyMessageIsRefused) {
  ManagerFixture f;
  // A MessageEnd with no payload bytes at all is refused.
  EXPECT_EQ(disconnectOf([&] { f.manager.MessageEnd(); }), "empty packet");
}

TEST(ManagerTest, AfterAnErrorTheManagerRefusesMoreInput) {
  ManagerFixture f;
  // CHANNEL_DATA for channel 9, which does not exist, makes the manager fail.
  EXPECT_NE(f.feedError(Payload(SSH::kMsgChannelData).u32(9).str("x").bytes()), "");
  EXPECT_TRUE(f.manager.isBroken());
  // Once broken, even a harmless IGNORE is refused.
  EXPECT_EQ(f.feedError(Payload(SSH::kMsgIgnore).bytes()),
            "connection unusable after an earlier error");
}

TEST(ManagerTest, DisconnectReceivedIsRecordedAndNothingIsSentAfterIt) {
  ManagerFixture f;
  f.feed(Payload(SSH::kMsgDisconnect).u32(11).str("bye").str("en").bytes());
  EXPECT_EQ(f.state.inputState(), TransportState::kInDisconnected);
  EXPECT_EQ(f.state.outputState(), TransportState::kOutDisconnected);
  EXPECT_EQ(f.manager.disconnectStatus(), SSH::Manager::kDisconnectReceived);
  EXPECT_EQ(f.manager.disconnectReason(), 11u);
  EXPECT_EQ(f.manager.disconnectDescription(), "bye");
  EXPECT_EQ(f.manager.disconnectLanguage(), "en");
  // After a received DISCONNECT, sending one writes nothing and the status stays received.
  f.manager.sendDisconnect(SSH::CauseToDisconnect(2, "late", "en"));
  EXPECT_TRUE(f.written().empty());
  EXPECT_EQ(f.manager.disconnectStatus(), SSH::Manager::kDisconnectReceived);
}

TEST(ManagerTest, SendDisconnectWritesTheCauseOnce) {
  ManagerFixture f;
  f.manager.sendDisconnect(SSH::CauseToDisconnect(2, "unexpected channel message", "en"));
  // Only the first cause is written; the second call adds nothing.
  f.manager.sendDisconnect(SSH::CauseToDisconnect(3, "again", "en"));
  const auto out = f.written();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(
      out[0],
      Payload(SSH::kMsgDisconnect).u32(2).str("unexpected channel message").str("en").bytes());
  EXPECT_EQ(f.manager.disconnectStatus(), SSH::Manager::kDisconnectSent);
}

TEST(ManagerTest, ServiceAcceptStartsTheServiceOnlyInState5) {
  ManagerFixture f;
  // These are the states reached after NEWKEYS with the service request sent; only from here does
  // SERVICE_ACCEPT start the service.
  f.state.setInputState(TransportState::kInNewKeysAtClient);
  f.state.setOutputState(TransportState::kOutNewKeysBeforeService);
  f.feed(Payload(SSH::kMsgServiceAccept).str("ssh-userauth").bytes());
  EXPECT_EQ(f.state.inputState(), TransportState::kInServiceRunning);
  EXPECT_EQ(f.state.outputState(), TransportState::kOutServiceRunning);
  // The second ACCEPT arrives with the service already running and is refused.
  EXPECT_EQ(f.feedError(Payload(SSH::kMsgServiceAccept).str("ssh-userauth").bytes()),
            "received packet inappropriate for current transport state");
}

TEST(ManagerTest, MessagesForTheOtherSideAreRefused) {
  // Without a host key the fixture acts as a client; setting one makes it a server.
  ManagerFixture client;
  EXPECT_EQ(client.feedError(Payload(SSH::kMsgUserAuthRequest).str("u").bytes()),
            "received packet meant for server");
  ManagerFixture server;
  server.state.setHostKey(&Connection::hostKey());
  EXPECT_EQ(server.feedError(Payload(SSH::kMsgUserAuthSuccess).bytes()),
            "received packet meant for client");
}

TEST(ManagerTest, ServiceRequestForAnotherServiceIsReason7) {
  ManagerFixture f;
  f.state.setHostKey(&Connection::hostKey());
  f.state.setInputState(TransportState::kInNewKeysAtServer);
  try {
    // Uses feed rather than feedError so that the reason and the empty description can be checked
    // on the thrown cause.
    f.feed(Payload(SSH::kMsgServiceRequest).str("ssh-connection").bytes());
    ADD_FAILURE() << "accepted";
  } catch (const SSH::CauseToDisconnect& e) {
    EXPECT_EQ(e.reason(), SSH::kDisconnectServiceNotAvailable);
    EXPECT_EQ(e.description(), "");
  }
  ManagerFixture g;
  g.state.setHostKey(&Connection::hostKey());
  g.state.setInputState(TransportState::kInNewKeysAtServer);
  g.feed(Payload(SSH::kMsgServiceRequest).str("ssh-userauth").bytes());
  EXPECT_EQ(g.written().at(0), Payload(SSH::kMsgServiceAccept).str("ssh-userauth").bytes());
  EXPECT_EQ(g.state.inputState(), TransportState::kInServiceRunning);
}

TEST(ManagerTest, ConnectionMessagesBeforeAuthenticationAreRefused) {
  for (const auto& payload :
       {Payload(SSH::kMsgChannelData).u32(0).str("x").bytes(),
        Payload(SSH::kMsgChannelOpen).str("session").u32(0).u32(1).u32(1).bytes(),
        Payload(SSH::kMsgGlobalRequest).str("x").boolean(true).bytes()}) {
    ManagerFixture f;
    // With authentication failed, connection-layer messages of any of these kinds end the
    // connection.
    f.auth.state = SSH::Authenticator::kFailure;
    EXPECT_EQ(f.feedError(payload),
              "received packet inappropriate for current authentication state");
  }
}

TEST(ManagerTest, UnknownGlobalRequestWithReplyWantedIsRefused) {
  ManagerFixture f;
  f.feed(Payload(SSH::kMsgGlobalRequest).str("keepalive@openssh.com").boolean(true).bytes());
  f.feed(Payload(SSH::kMsgGlobalRequest)
             .str("hostkeys-00@openssh.com")
             .boolean(false)
             .str("k")
             .bytes());
  const auto out = f.written();
  ASSERT_EQ(out.size(), 1u);
  // Only the request that wants a reply is answered; the one with want-reply false gets nothing.
  EXPECT_EQ(out[0], Payload(SSH::kMsgRequestFailure).bytes());
}

TEST(ManagerTest, KexDhWithoutAnExchangeIsAProtocolError) {
  ManagerFixture f;
  f.state.setInputState(TransportState::kInKexInitReceived);
  // No exchange is under way in the fixture, so a reply to one is refused even in the
  // KEXINIT-received state.
  EXPECT_EQ(f.feedError(Payload(SSH::kMsgKexDHReply).str("k").bytes()),
            "received packet inappropriate for current transport state");
  ManagerFixture g;
  // A KEXDH_INIT while the service is running is refused as well.
  EXPECT_EQ(g.feedError(Payload(SSH::kMsgKexDHInit).str("e").bytes()),
            "received packet inappropriate for current transport state");
}

TEST(ManagerTest, SecondKexInitInsideOneExchangeIsRefused) {
  ManagerFixture f;
  f.state.setInputState(TransportState::kInKexInitReceived);
  CryptoPP::ByteQueue q;
  // A KEXINIT built and encoded as a real one, so only the state decides the refusal.
  Connection::kexInit().encode(q);
  EXPECT_EQ(f.feedError(contents(q)), "received packet inappropriate for current transport state");
}

TEST(ManagerTest, OurRekeyHoldsConnectionOutputUntilNewKeys) {
  ManagerFixture f;
  // The open and its confirmation go through before the rekey starts; window 1000, packet size
  // 100.
  TestChannel& c = f.openConfirmed(1000, 100);
  f.written();
  f.manager.sendKexInit(Connection::kexInit());
  // Sending our KEXINIT starts holding connection-layer output.
  ASSERT_EQ(f.written().size(), 1u);  // the KEXINIT
  EXPECT_TRUE(f.manager.isHoldingOutput());
  // Incoming connection traffic is still handled; its answers wait.
  f.feed(Payload(SSH::kMsgGlobalRequest).str("x").boolean(true).bytes());
  f.manager.sendChannelData(c.localNumber(), bytes("abc"), 3);
  f.manager.flushChannel(c.localNumber(), true);
  f.manager.sendDisconnect(SSH::CauseToDisconnect(11, "", "en"));
  const auto out = f.written();
  ASSERT_EQ(out.size(), 1u);  // transport messages pass
  EXPECT_EQ(out[0].at(0), SSH::kMsgDisconnect);
  // The channel data stays queued in the channel instead of being written.
  EXPECT_EQ(c.queuedSize(), 3u);
}

TEST(ManagerTest, OutputHeldDuringOurRekeyIsBounded) {
  ManagerFixture f;
  f.manager.sendKexInit(Connection::kexInit());
  const std::string request = Payload(SSH::kMsgGlobalRequest).str("x").boolean(true).bytes();
  std::string error;
  // Each request's REQUEST_FAILURE is held, so feeding up to kMaxHeldOutput plus one requests is
  // bound to reach the limit.
  for (size_t i = 0; error.empty() && i <= SSH::Manager::kMaxHeldOutput; ++i)
    error = f.feedError(request);
  EXPECT_EQ(error, "too much output held during key exchange");
  EXPECT_TRUE(f.manager.isBroken());
  // The answer cut off by the error does not swallow the DISCONNECT.
  f.written();
  f.manager.sendDisconnect(SSH::CauseToDisconnect(2, "too much output held during key exchange",
                                                  "en"));
  const auto out = f.written();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].at(0), SSH::kMsgDisconnect);
}

}  // namespace
