/*
 * Exercises zuNetObjectHandler over one end of a loopback socket pair or a scripted endpoint, with
 * the other end driven packet by packet through Peer, or with two handlers talking to each other.
 * The handlers get EchoResponse objects from factory maps. Each response reports what it saw, and
 * when it is deleted, into a Probe owned by the test, and it may echo, hold itself open or fail on
 * request. TestRequest is the local side of an exchange: it sends its prepared payload, then waits
 * idle for the reply, which it records. Requests live in the fixture's list so that they outlive
 * the handlers that cancel them as they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "loam/base/zuException.h"
#include "loam/base/zuMessageTexts.h"
#include "loam/net/zuNetStatus.h"
#include "loam/net/zuScriptedEndpoint.h"
#include "loam/net/zuTCPEndpoint.h"
#include "loam/netobjects/zuNetMessageHeader.h"
#include "loam/netobjects/zuNetObjectErrors.h"
#include "loam/netobjects/zuNetObjectHandler.h"
#include "loam/netobjects/zuNetPacketLayer.h"
#include "loam/netobjects/zuNetReader.h"
#include "loam/netobjects/zuNetWriter.h"
#include "loam/threads/zuSingleEvent.h"
#include "support/NetObjectTestSupport.h"
#include "support/NetTestSupport.h"
#include "support/TestSupport.h"

namespace {

// Only bounds a failing test.
using tw::test::kWait;
// The exchange type the echo factories answer; every other type gets no response.
constexpr u8 kEcho = 2;

using tw::test::waitFor;

// Byte i is (i * 31 + seed) % 251, so seed 3 gives 3, 34, 65 and so on; different seeds keep
// chunks and payloads apart when they are compared.
std::string pattern(std::size_t n, u32 seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) % 251);
  return s;
}

// Writes the message in its wire form, as a peer would put it in a packet body; writer.size() is
// the number of bytes used in the 1000-byte buffer.
std::string serialised(const zuErrorMessage& message) {
  std::vector<u8> buffer(1000);
  zuNetWriter writer(buffer.data(), static_cast<u32>(buffer.size()));
  writer.putErrorMessage(message);
  return std::string(reinterpret_cast<const char*>(buffer.data()), writer.size());
}

class TestHandler : public zuNetObjectHandler {
 public:
  using zuNetObjectHandler::zuNetObjectHandler;
  // The thread makes virtual calls: it must end before this part goes.
  ~TestHandler() override {
    stop();
    wait();
  }
  // The id tests expect the next sendRequest to take the id after this one, so 65533 gives 65534.
  void setNextId(u32 id) { presetLastId(id); }
};

// What the responses of one test report back.
struct Probe {
  // Set at the end of each processData that returns, and in the response's destructor.
  zuSingleEvent processed;
  zuSingleEvent deleted;
  // Atomic because the handler thread updates them while the test thread reads them.
  std::atomic<int> processCount{0};
  std::atomic<int> deleteCount{0};
  // The payload of the most recent processData call.
  std::string seen;
  // The held response, left open for the test to finish.
  zuNetObject* held = nullptr;
  // When set, processData returns its result (or throws) instead of
  // echoing.
  std::function<u16()> fail;
  // processData then neither answers nor finishes, so the exchange stays open.
  bool hold = false;
  bool authority = false;
  // Returned as the response's maxGatheredBytes, the cap on the bytes gathered for one request.
  std::size_t limit = zuNetObject::kDefaultMaxGatheredBytes;
  // Counted by the factory, so refusals made before any response is created can be told apart from
  // later ones.
  std::atomic<int> createCount{0};
};

// Echoes the request back, holds it for the test, or fails.
class EchoResponse : public zuNetObject {
 public:
  EchoResponse(u8 type, Probe& probe) : type_(type), probe_(probe) {}
  ~EchoResponse() override {
    ++probe_.deleteCount;
    probe_.deleted.set();
  }
  u8 getType() const override { return type_; }
  bool isRequest() const override { return false; }
  bool requiresAuthority() const override { return probe_.authority; }
  std::size_t maxGatheredBytes() const override { return probe_.limit; }
  // Gets the whole gathered request: length bytes from the reader's current position.
  u16 processData(zuNetReader& reader, u32 length) override {
    probe_.seen.assign(reinterpret_cast<const char*>(reader.getCurrent()), length);
    ++probe_.processCount;
    u16 result = 0;
    if (probe_.fail) {
      // A non-zero code, or an exception thrown here, becomes the error reply; an exception also
      // skips the processed event below.
      result = probe_.fail();
    } else if (probe_.hold) {
      probe_.held = this;
      // Idle with nothing to send keeps the response registered under its id.
      setSendState(kStateIdle);
    } else {
      outgoing().putData(reader.getCurrent(), length);
      // Queues the payload as the echo; the handler sends it in chunks through sendData.
      prepareSend();
    }
    probe_.processed.set();
    return result;
  }
  u32 sendData(u8* buffer, u32 maximum, u16& error, bool& last) override {
    const u32 n = zuNetObject::sendData(buffer, maximum, error, last);
    // Marking it done after the last chunk lets the handler delete the response, which sets the
    // deleted event.
    if (last) setSendState(kStateDone);
    return n;
  }

 private:
  u8 type_;
  Probe& probe_;
};

class TestRequest : public zuNetObject {
 public:
  u8 getType() const override { return kEcho; }
  bool isRequest() const override { return true; }
  // Called with the whole reply; a non-zero result set by the test makes the request fail.
  u16 processData(zuNetReader& reader, u32 length) override {
    reply.assign(reinterpret_cast<const char*>(reader.getCurrent()), length);
    setSendState(kStateDone);
    return result;
  }
  u32 sendData(u8* buffer, u32 maximum, u16& error, bool& last) override {
    const u32 n = zuNetObject::sendData(buffer, maximum, error, last);
    if (last) setSendState(kStateIdle);  // wait for the reply
    return n;
  }
  void onFinished() override { done.set(); }
  // The handler sets the id back to 0 when the exchange ends, so the last non-zero id is kept for
  // the checks.
  void setId(u16 id) override {
    if (id != 0) registeredId = id;
    zuNetObject::setId(id);
  }

  std::atomic<u16> registeredId{0};
  std::string reply;
  u16 result = 0;
  zuSingleEvent done;
};

struct Packet {
  zuNetMessageHeader header;
  std::string body;
};

// The other end of a handler's connection, speaking packets directly.
class Peer {
 public:
  explicit Peer(std::unique_ptr<zuNetEndpoint> endpoint) : layer_(std::move(endpoint), false) {}

  // With the defaults this is a bare header: no error and an empty body.
  void send(u16 id, u8 type, u8 flags, u16 error = 0, const std::string& body = "") {
    ASSERT_EQ(tw::test::sendPacket(layer_, buffer_, id, type, flags, error, body), 0);
  }
  // A non-zero status, such as a broken connection or a wait that ran out, is returned as it is;
  // otherwise the first 6 bytes are the header and the rest is the body.
  u16 receive(Packet& packet, u32 wait = kWait) {
    u32 length = 0;
    const u16 status = layer_.receive(buffer_, length, wait);
    if (status != 0) return status;
    EXPECT_EQ(packet.header.read(buffer_.payload(), length), 6u);
    packet.body.assign(reinterpret_cast<const char*>(buffer_.payload()) + 6, length - 6);
    return 0;
  }
  // For packets that must arrive; a failed receive is recorded and a default packet returned.
  Packet next() {
    Packet p;
    EXPECT_EQ(receive(p), 0);
    return p;
  }
  // A keep-alive that asks for an answer; when the answer is the next
  // packet, the handler has dealt with everything sent before it.
  void ping() {
    // Id 0 and type 0 with flags 9 (request and last chunk) ask for an answer, which comes back
    // with flags 8.
    send(0, 0, 9);
    const Packet p = next();
    EXPECT_EQ(p.header.type, 0);
    EXPECT_EQ(p.header.flags, 8);
  }
  void close() { (void)layer_.close(); }

 private:
  zuNetPacketLayer layer_;
  // Large enough for a 30000-byte chunk and its header.
  zuNetBuffer buffer_{40000};
};

void expectHeader(const Packet& p, u16 id, u8 type, u8 flags, u16 error) {
  EXPECT_EQ(p.header.id, id);
  EXPECT_EQ(p.header.type, type);
  // Widened so that gtest prints the flags as numbers, not characters.
  EXPECT_EQ(u32{p.header.flags}, u32{flags});
  EXPECT_EQ(p.header.error, error);
}

zuErrorMessage bodyError(const Packet& p) {
  zuErrorMessage m;
  zuNetReader reader(p.body.data(), static_cast<u32>(p.body.size()));
  reader.getErrorMessage(m);
  // The whole body must be exactly one error message.
  EXPECT_EQ(reader.bytesLeft(), 0u);
  return m;
}

class zuNetObjectHandlerTest : public ::testing::Test {
 protected:
  struct Connection {
    std::unique_ptr<TestHandler> handler;
    std::unique_ptr<Peer> peer;
  };

  // A handler over one end of a socket pair and the raw other end.
  Connection connect() {
    auto a = std::make_unique<zuTCPEndpoint>(nullptr, kWait);
    auto b = std::make_unique<zuTCPEndpoint>(nullptr, kWait);
    EXPECT_TRUE(zuConnectEndpointPair(*a, *b));
    Connection c;
    // Not started, so a test can set factories and limits first.
    c.handler = std::make_unique<TestHandler>(nullptr, std::move(a), false);
    c.peer = std::make_unique<Peer>(std::move(b));
    return c;
  }
  zuNetResponseFactoryMap echoFactories(Probe& probe) {
    zuNetResponseFactoryMap map;
    // Captures probe by reference, so the probe must outlive the handler.
    map[kEcho] = [&probe](u8 type) {
      ++probe.createCount;
      return std::make_unique<EchoResponse>(type, probe);
    };
    return map;
  }
  TestRequest& newRequest(const std::string& payload, zuNetObjectHandler& handler) {
    // std::list keeps earlier requests in place as more are added, so the returned references stay
    // valid.
    TestRequest& r = requests_.emplace_back();
    r.outgoing().putData(payload.data(), static_cast<u32>(payload.size()));
    // The payload is queued and the request bound to the handler before any sendRequest.
    r.prepareSend();
    r.setHandler(&handler);
    return r;
  }
  // True when the handler's finished event is set within the wait.
  static bool ended(zuNetObjectHandler& handler) { return waitFor(*handler.finishedEvent()); }

  // Requests outlive every handler, which touches them as it ends.
  std::list<TestRequest> requests_;
};

TEST_F(zuNetObjectHandlerTest, ConnectionTextNamesHandlerAndPeer) {
  struct Accepted : zuScriptedEndpoint {
    Accepted() {
      peerAddress_ = zuIPAddress("10.0.0.7");
      peerPort_ = 50123;
    }
  };
  zuNetObjectHandler handler(nullptr, std::make_unique<Accepted>(), false);
  // The text is the name, a colon, then the peer address with the port in parentheses; with no
  // name set it begins with the colon.
  EXPECT_EQ(handler.connectionText(), ":10.0.0.7(50123)");
  handler.setName("agent");
  EXPECT_EQ(handler.connectionText(), "agent:10.0.0.7(50123)");
  EXPECT_EQ(handler.peerAddress(), zuIPAddress("10.0.0.7"));
}

TEST_F(zuNetObjectHandlerTest, RequestsThatGetNoResponseAreRefused) {
  Probe probe;
  Connection c = connect();
  zuNetResponseFactoryMap factories;
  // A factory that returns null counts the same as no factory.
  factories[6] = [](u8) { return std::unique_ptr<zuNetObject>(); };
  factories[7] = [&probe](u8 type) { return std::make_unique<EchoResponse>(type, probe); };
  // The type-7 response needs an authority this handler does not have, so it is refused after it
  // has been created.
  probe.authority = true;
  c.handler->setFactories(factories);
  c.handler->start();

  const char* unsupported =
      "Request of type \"$t\" is not supported. The server and the client might be "
      "incompatible.";
  struct Case {
    u8 type;
    u16 code;
    const char* text;
    const char* t;
  } cases[] = {
      {9, zuErrUnsupportedType, unsupported, "9"},  // no factory
      {6, zuErrUnsupportedType, unsupported, "6"},  // the factory gives null
      {7, zuErrInvalidAuthority, "Invalid authority for user \"$u\".", nullptr},
  };
  u16 id = 40;
  for (const Case& k : cases) {
    SCOPED_TRACE(int{k.type});
    // Flags 11 make each request a single chunk; every refusal comes back as a last response chunk
    // (8) whose header and body carry the code.
    c.peer->send(++id, k.type, 11, 0, "payload");
    const Packet p = c.peer->next();
    expectHeader(p, id, k.type, 8, k.code);
    const zuErrorMessage m = bodyError(p);
    EXPECT_EQ(m.code(), k.code);
    EXPECT_EQ(m.text(), k.text);
    if (k.t) {
      EXPECT_EQ(m.paramRef('t'), k.t);
    } else {
      EXPECT_EQ(m.paramCount(), 0u);
    }
  }
  // The refused response was deleted; the connection goes on.
  EXPECT_EQ(probe.deleteCount.load(), 1);
  EXPECT_EQ(probe.processCount.load(), 0);
  c.peer->ping();
  EXPECT_TRUE(c.handler->isRunning());
}

TEST_F(zuNetObjectHandlerTest, RequestAndReplyInSeveralChunksArriveWhole) {
  Probe probe;
  // 70000 is above the 65536 bytes the gathering test runs into, so the whole message can be
  // gathered.
  probe.limit = 70000;
  Connection c = connect();
  c.handler->setFactories(echoFactories(probe));
  c.handler->start();

  const std::string message = pattern(70000, 3);
  // Flags 3, 1 and 9 mark the first chunk, a later chunk and the last chunk of one request, all
  // under id 12.
  c.peer->send(12, kEcho, 3, 0, message.substr(0, 30000));
  c.peer->send(12, kEcho, 1, 0, message.substr(30000, 30000));
  c.peer->send(12, kEcho, 9, 0, message.substr(60000));

  std::string reply;
  // The echo comes back as 30000, 30000 and 10000 bytes, with the last-chunk flag only on the
  // third; response chunks carry no first-chunk flag.
  const u8 flags[] = {0, 0, 8};
  const std::size_t sizes[] = {30000, 30000, 10000};
  for (int i = 0; i < 3; ++i) {
    const Packet p = c.peer->next();
    expectHeader(p, 12, kEcho, flags[i], 0);
    EXPECT_EQ(p.body.size(), sizes[i]);
    reply += p.body;
  }
  // EXPECT_TRUE keeps a failure from printing both 70000-byte strings.
  EXPECT_TRUE(reply == message);
  EXPECT_EQ(probe.processCount.load(), 1);
  EXPECT_TRUE(waitFor(probe.deleted));
}

TEST_F(zuNetObjectHandlerTest, RequestBetweenTwoHandlers) {
  Probe probe;
  auto a = std::make_unique<zuTCPEndpoint>(nullptr, kWait);
  auto b = std::make_unique<zuTCPEndpoint>(nullptr, kWait);
  ASSERT_TRUE(zuConnectEndpointPair(*a, *b));
  TestHandler client(nullptr, std::move(a), true);
  TestHandler server(nullptr, std::move(b), true);
  server.setFactories(echoFactories(probe));
  server.start();
  client.start();

  // The client's ids start at 1 and go up by one per request.
  for (u16 expectedId = 1; expectedId <= 2; ++expectedId) {
    const std::string payload = pattern(65000, expectedId);
    TestRequest& r = newRequest(payload, client);
    client.sendRequest(&r);
    ASSERT_TRUE(waitFor(r.done));
    EXPECT_EQ(r.registeredId.load(), expectedId);
    EXPECT_TRUE(r.isSucceeded());
    // The id is 0 after the exchange because the handler released it; registeredId keeps the one
    // it had.
    EXPECT_EQ(r.getId(), 0);
    EXPECT_TRUE(r.reply == payload);
    // 65000 bytes go out as chunks of 30000, 30000 and 5000.
    EXPECT_EQ(r.getSendCount(), 3u);
  }
  client.stop();
  client.wait();
  server.stop();
  server.wait();
  EXPECT_EQ(client.state(), zuThread::kStateEnded);
  EXPECT_EQ(client.lastError().code(), 0);
  // The server made and deleted one response per request.
  EXPECT_EQ(probe.deleteCount.load(), 2);
}

TEST_F(zuNetObjectHandlerTest, ChunksAfterTheLastChunkAreDropped) {
  Probe probe;
  probe.hold = true;
  Connection c = connect();
  c.handler->setFactories(echoFactories(probe));
  c.handler->start();

  // Flags 11 complete the request at once, and the held response keeps id 5 open.
  c.peer->send(5, kEcho, 11, 0, "abc");
  // A last chunk (9) and then a later chunk (1) arrive for id 5 after its last chunk, and both
  // must be dropped.
  c.peer->send(5, kEcho, 9, 0, "xyz");
  c.peer->send(5, kEcho, 1, 0, "more");
  c.peer->ping();  // nothing came back for the extra chunks
  EXPECT_EQ(probe.processCount.load(), 1);
  EXPECT_EQ(probe.seen, "abc");
  ASSERT_NE(probe.held, nullptr);
  EXPECT_EQ(probe.held->getReceivedCount(), 1u);

  // Finishing the held work sends what the first message held.
  zuNetObject* held = probe.held;
  held->outgoing().putData(probe.seen.data(), static_cast<u32>(probe.seen.size()));
  held->prepareSend();
  // Hands the finished response back to the handler, which sends it under id 5 and then deletes
  // it.
  EXPECT_TRUE(held->queueWithHandler());
  const Packet p = c.peer->next();
  expectHeader(p, 5, kEcho, 8, 0);
  EXPECT_EQ(p.body, "abc");
  EXPECT_TRUE(waitFor(probe.deleted));

  // A chunk for an id that has no response and no first-chunk flag.
  c.peer->send(6, kEcho, 9, 0, "stray");
  // The ping answer is the next packet, so nothing was sent for id 6 and no response was made.
  c.peer->ping();
  EXPECT_EQ(probe.processCount.load(), 1);
}

TEST_F(zuNetObjectHandlerTest, GatheringStopsAtTheResponsesLimit) {
  // A limit of 65536 bytes: chunks of 30000, 30000 and the rest.
  struct Case {
    // 5536 brings the total to exactly 65536, and 5537 goes one byte over.
    u32 last;
    bool fits;
  } cases[] = {{5536, true}, {5537, false}};
  u16 id = 20;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.last);
    Probe probe;
    Connection c = connect();
    c.handler->setFactories(echoFactories(probe));
    c.handler->start();
    ++id;
    c.peer->send(id, kEcho, 3, 0, pattern(30000, 1));
    c.peer->send(id, kEcho, 1, 0, pattern(30000, 2));
    // Sent without the last flag: the limit, not the end, must end it.
    c.peer->send(id, kEcho, k.fits ? 9 : 1, 0, pattern(k.last, 3));
    if (k.fits) {
      std::size_t echoed = 0;
      while (echoed < 65536) echoed += c.peer->next().body.size();
      EXPECT_EQ(probe.processCount.load(), 1);
      continue;
    }
    const Packet p = c.peer->next();
    // Over the cap, the handler answers with unexpected data and deletes the response without
    // processing it.
    expectHeader(p, id, kEcho, 8, zuErrUnexpectedData);
    EXPECT_EQ(bodyError(p).text(), kzuUnexpectedDataText);
    EXPECT_TRUE(waitFor(probe.deleted));
    // Later chunks of that id are not kept and not answered.
    c.peer->send(id, kEcho, 9, 0, "tail");
    c.peer->ping();
    EXPECT_EQ(probe.processCount.load(), 0);
    // The single response was created for the first chunk, and the tail did not make another.
    EXPECT_EQ(probe.createCount.load(), 1);
  }
}

// An exchange that has gathered bytes and then gets no chunk ends with 258
// and gives its bytes back, though keep-alives keep the connection alive;
// the connection goes on.
TEST_F(zuNetObjectHandlerTest, StalledExchangeEndsWithTimeOut) {
  Probe probe;
  Connection c = connect();
  c.handler->setFactories(echoFactories(probe));
  // The stall limit is 200 in the units setStallLimit takes; the ping below is still answered
  // before it runs out.
  c.handler->setStallLimit(200);
  c.handler->start();
  // Flags 3 open the exchange with a first chunk and no last one, leaving 30000 bytes gathered.
  c.peer->send(21, kEcho, 3, 0, pattern(30000, 1));
  c.peer->ping();
  const Packet p = c.peer->next();
  expectHeader(p, 21, kEcho, 8, zuErrTimeout);
  EXPECT_EQ(bodyError(p).text(), "The request timed out waiting for its next chunk.");
  EXPECT_TRUE(waitFor(probe.deleted));
  // The gathered bytes are given back when the exchange ends.
  EXPECT_EQ(c.handler->gatheredBytes(), 0u);
  // A fresh one-chunk exchange on the same connection is echoed as usual.
  c.peer->send(22, kEcho, 11, 0, "next");
  EXPECT_EQ(c.peer->next().body, "next");
  EXPECT_EQ(probe.processCount.load(), 1);
}

TEST_F(zuNetObjectHandlerTest, OpenExchangesPerConnectionAreBounded) {
  Probe probe;
  probe.hold = true;
  Connection c = connect();
  c.handler->setFactories(echoFactories(probe));
  c.handler->start();
  // Each held response stays open; one past the bound is refused uncreated.
  for (u16 id = 1; id <= zuNetObjectHandler::kMaxOpenExchanges; ++id)
    c.peer->send(id, kEcho, 11, 0, "x");
  c.peer->ping();
  // One process call for each of the kMaxOpenExchanges ids sent, which makes the bound 32.
  EXPECT_EQ(probe.processCount.load(), 32);
  // Ids 33 to 40 each get an immediate unexpected-data reply, without a factory call.
  for (u16 id = 33; id <= 40; ++id) {
    c.peer->send(id, kEcho, 11, 0, "x");
    const Packet p = c.peer->next();
    expectHeader(p, id, kEcho, 8, zuErrUnexpectedData);
    EXPECT_EQ(bodyError(p).text(), kzuUnexpectedDataText);
  }
  EXPECT_EQ(probe.createCount.load(), 32);
  EXPECT_EQ(probe.deleteCount.load(), 0);
}

TEST_F(zuNetObjectHandlerTest, PeerThatStopsReadingLosesItsConnection) {
  Probe probe;
  // A cap of 1 << 20 bytes, so each 30000-byte body is accepted and echoed.
  probe.limit = 1u << 20;
  auto a = std::make_unique<zuTCPEndpoint>(nullptr, kWait);
  // The peer's end gives up on a send after its wait of 1000, so the loop below ends once its
  // sends stop being taken.
  auto b = std::make_unique<zuTCPEndpoint>(nullptr, 1000);
  ASSERT_TRUE(zuConnectEndpointPair(*a, *b));
  TestHandler handler(nullptr, std::move(a), false);
  // Set on the handler, though the check at the end expects its send's time limit to end it.
  handler.setInactivityLimit(500);
  handler.setFactories(echoFactories(probe));
  handler.start();

  // Requests whose echoes are never read, until the handler, stuck on a
  // full connection, stops taking more.
  zuNetPacketLayer peer(std::move(b), false);
  zuNetBuffer buffer(30006);
  const std::string body = pattern(30000, 7);
  u16 status = 0;
  for (u32 i = 0; i < 10000 && status == 0; ++i)
    status =
        tw::test::sendPacket(peer, buffer, static_cast<u16>(i % 30000 + 1), kEcho, 11, 0, body);
  // Either this end filled up too, or the handler gave up first.
  EXPECT_TRUE(status == zuErrTimeout || status == zuErrConnectionBroken) << status;
  ASSERT_TRUE(ended(handler));
  // Ended by its send's time limit, not by a silent peer.
  EXPECT_EQ(handler.lastError().code(), zuErrTimeout);
}

TEST_F(zuNetObjectHandlerTest, RepliesMadeWhileReceivingAreSentUnderTheStopEventAlone) {
  // Records the stop event that each send runs under: a wake from another
  // thread must not be able to cut a frame short.
  struct Recording : zuScriptedEndpoint {
    u16 sendRaw(const void* data, u32 count) override {
      stopEvents.push_back(stopEvent());
      return zuScriptedEndpoint::sendRaw(data, count);
    }
    std::vector<zuEvent*> stopEvents;
  };
  // Builds the bytes the scripted endpoint hands out for one packet, between '<' and '>': a 4-byte
  // big-endian length (6 plus the body), the header with error 0, then the body.
  const auto packet = [](u16 id, u8 type, u8 flags, const std::string& body) {
    std::string p(1, '<');
    p += tw::test::be32(static_cast<u32>(6 + body.size()));
    p += static_cast<char>(id >> 8);
    p += static_cast<char>(id & 0xFF);
    p += static_cast<char>(type);
    p += static_cast<char>(flags);
    p += std::string(2, '\0') + body + ">";
    return p;
  };
  auto owned = std::make_unique<Recording>();
  Recording& endpoint = *owned;
  endpoint.addBytes(packet(0, 0, 9, ""));       // keep-alive to answer
  endpoint.addBytes(packet(3, 9, 11, "x"));     // unsupported type: error reply
  endpoint.addBytes(packet(4, kEcho, 13, ""));  // a cancel to acknowledge
  Probe probe;
  TestHandler handler(nullptr, std::move(owned), false);
  handler.setFactories(echoFactories(probe));
  handler.start();
  // The handler ends once the script is used up.
  ASSERT_TRUE(ended(handler));
  // At least the keep-alive answer and the error reply were sent.
  ASSERT_GE(endpoint.stopEvents.size(), 2u);
  for (zuEvent* e : endpoint.stopEvents) EXPECT_EQ(e, handler.stopEvent());
}

TEST_F(zuNetObjectHandlerTest, KeepAlivesAreAnsweredOnlyWhenAsked) {
  Connection c = connect();
  c.handler->start();
  c.peer->send(0, 0, 8);  // not to be answered
  c.peer->send(0, 0, 9);
  c.peer->send(3, 9, 11);
  // The first packet back answers the flags-9 keep-alive, so the flags-8 one drew nothing.
  const Packet answer = c.peer->next();
  expectHeader(answer, 0, 0, 8, 0);
  EXPECT_TRUE(answer.body.empty());
  // The unsupported type-9 request is refused after it.
  expectHeader(c.peer->next(), 3, 9, 8, zuErrUnsupportedType);
}

TEST_F(zuNetObjectHandlerTest, IdleHandlerSendsKeepAlivesAndEndsWhenNothingArrives) {
  Connection c = connect();
  // Keep-alives every 20 and an inactivity limit of 500, while the peer never answers, so the
  // handler sends several and then ends.
  c.handler->setKeepAliveInterval(20);
  c.handler->setInactivityLimit(500);
  c.handler->start();
  int keepAlives = 0;
  Packet p;
  u16 status = 0;
  while ((status = c.peer->receive(p)) == 0) {
    expectHeader(p, 0, 0, 8, 0);
    EXPECT_TRUE(p.body.empty());
    ++keepAlives;
  }
  // The handler closed the connection when it ended.
  EXPECT_EQ(status, zuErrConnectionBroken);
  EXPECT_GE(keepAlives, 2);
  ASSERT_TRUE(ended(*c.handler));
  c.handler->wait();
  EXPECT_EQ(c.handler->state(), zuThread::kStateEnded);
  const zuErrorMessage e = c.handler->lastError();
  // The handler keeps this code as its last error after ending for inactivity.
  EXPECT_EQ(e.code(), zuErrHandlerNotRunning);
  EXPECT_EQ(e.text(), "Unable to complete operation. Netobject handler not running.");
  EXPECT_FALSE(c.handler->isConnected());
}

TEST_F(zuNetObjectHandlerTest, BrokenConnectionEndsHandlerAndCancelsItsExchanges) {
  Connection c = connect();
  zuSingleEvent callbackRan;
  zuNetObjectHandler* calledWith = nullptr;
  // Called when the handler ends, with the handler itself.
  c.handler->setEndCallback([&](zuNetObjectHandler* h) {
    calledWith = h;
    callbackRan.set();
  });
  c.handler->start();
  TestRequest& r = newRequest("question", *c.handler);
  c.handler->sendRequest(&r);
  // The request went out as one chunk under id 1 (flags 11) before the peer closes.
  expectHeader(c.peer->next(), 1, kEcho, 11, 0);
  c.peer->close();

  ASSERT_TRUE(ended(*c.handler));
  ASSERT_TRUE(waitFor(callbackRan));
  EXPECT_EQ(calledWith, c.handler.get());
  const zuErrorMessage e = c.handler->lastError();
  EXPECT_EQ(e.code(), zuErrConnectionBroken);
  EXPECT_EQ(e.text(), "Network connection was unexpectedly broken.");
  // The open request is cancelled with the connection's error and loses its id.
  EXPECT_EQ(r.getState(), zuNetObject::kStateCancelled);
  EXPECT_EQ(r.getErrorCode(), zuErrConnectionBroken);
  EXPECT_EQ(r.errorMessage().text(), e.text());
  EXPECT_EQ(r.getId(), 0);
  c.handler->wait();
  EXPECT_EQ(c.handler->state(), zuThread::kStateEnded);
  // A handler that has ended refuses new requests by throwing.
  EXPECT_THROW(c.handler->sendRequest(&newRequest("x", *c.handler)), zuException);
}

TEST_F(zuNetObjectHandlerTest, ConnectionLevelErrorEndsHandler) {
  zuErrorMessage sent(zuErrTooManyConnections, "Too many $n.", 'n', "connections");
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {{"", ""}, {serialised(sent), "Too many $n."}};
  for (const Case& k : cases) {
    Connection c = connect();
    c.handler->start();
    // Id 0, type 5, flags 1 and a non-zero error form a connection-level error, which ends the
    // handler.
    c.peer->send(0, 5, 1, zuErrTooManyConnections, k.body);
    ASSERT_TRUE(ended(*c.handler));
    c.handler->wait();
    const zuErrorMessage e = c.handler->lastError();
    EXPECT_EQ(e.code(), zuErrTooManyConnections);
    EXPECT_EQ(e.text(), k.text);
    Packet p;
    // The handler closed its end after the error.
    EXPECT_EQ(c.peer->receive(p), zuErrConnectionBroken);
  }
}

TEST_F(zuNetObjectHandlerTest, RejectedConnectionGetsTooManyConnections) {
  Connection c = connect();
  // Works on a handler that was never started: it sends the connection-level packet with an empty
  // body and closes.
  c.handler->rejectConnection();
  const Packet p = c.peer->next();
  expectHeader(p, 0, 5, 1, zuErrTooManyConnections);
  EXPECT_TRUE(p.body.empty());
  Packet none;
  EXPECT_EQ(c.peer->receive(none), zuErrConnectionBroken);

  EXPECT_FALSE(c.handler->isConnected());
  // sendRequest on the closed handler throws and cancels the request it was given.
  TestRequest& r = newRequest("x", *c.handler);
  try {
    c.handler->sendRequest(&r);
    ADD_FAILURE() << "no exception";
  } catch (const zuException& e) {
    EXPECT_EQ(e.code(), zuErrHandlerNotRunning);
  }
  EXPECT_EQ(r.getState(), zuNetObject::kStateCancelled);
}

TEST_F(zuNetObjectHandlerTest, CancelledRequestIsAnnouncedAndItsLateReplyDropped) {
  Connection c = connect();
  c.handler->start();
  TestRequest& r = newRequest("question", *c.handler);
  c.handler->sendRequest(&r);
  expectHeader(c.peer->next(), 1, kEcho, 11, 0);

  // The cancel goes out as flags 13 (request, cancel, last) for the same id with an empty body,
  // and the request ends cancelled.
  c.handler->cancelRequest(&r);
  const Packet cancel = c.peer->next();
  expectHeader(cancel, 1, kEcho, 13, 0);
  EXPECT_TRUE(cancel.body.empty());
  ASSERT_TRUE(waitFor(r.done));
  EXPECT_EQ(r.getState(), zuNetObject::kStateCancelled);
  EXPECT_EQ(r.getId(), 0);

  // A reply to the cancelled id is dropped; the ping makes sure it was handled before the checks.
  c.peer->send(1, kEcho, 8, 0, "late answer");
  c.peer->ping();
  EXPECT_EQ(r.reply, "");
  EXPECT_EQ(r.getReceivedCount(), 0u);

  TestRequest& never = newRequest("x", *c.handler);
  // Already cancelled, never sent and null: each of them throws not registered.
  for (zuNetObject* o : {static_cast<zuNetObject*>(&r), static_cast<zuNetObject*>(&never),
                         static_cast<zuNetObject*>(nullptr)}) {
    try {
      c.handler->cancelRequest(o);
      ADD_FAILURE() << "no exception";
    } catch (const zuException& e) {
      EXPECT_EQ(e.code(), zuErrObjectNotRegistered);
      EXPECT_STREQ(e.what(), "Object not registered.");
    }
  }
}

TEST_F(zuNetObjectHandlerTest, PeerCancelsItsRequest) {
  Probe probe;
  probe.hold = true;
  Connection c = connect();
  c.handler->setFactories(echoFactories(probe));
  c.handler->start();
  c.peer->send(8, kEcho, 11, 0, "work");
  // Waits until the response exists and is held, so the cancel finds it.
  ASSERT_TRUE(waitFor(probe.processed));
  c.peer->send(8, kEcho, 13);
  const Packet ack = c.peer->next();
  // The answer is an acknowledgement (flags 12, without the request bit), and the response is
  // deleted.
  expectHeader(ack, 8, kEcho, 12, 0);
  EXPECT_TRUE(ack.body.empty());
  EXPECT_TRUE(waitFor(probe.deleted));
}

TEST_F(zuNetObjectHandlerTest, FailingResponseSendsItsError) {
  Probe probe;
  Connection c = connect();
  c.handler->setFactories(echoFactories(probe));
  c.handler->start();

  const std::string internalAt =
      "An internal error occurred in \"$f\" line \"$l\".  Please notify Tarnwell Tech Support.";
  // A returned 772 or a thrown std::out_of_range gets the unexpected-data text, and std::bad_alloc
  // becomes 259 with the memory text. Any other std exception becomes 261 like a returned 261,
  // with a different 'l'. A zuException keeps its own code and text.
  struct Case {
    const char* name;
    std::function<u16()> fail;
    u16 code;
    std::string text;
    const char* line;  // the "l" parameter, when there is one
  } cases[] = {
      {"returns a code", [] { return u16{1234}; }, 1234, "", nullptr},
      {"returns 772", [] { return u16{772}; }, 772, kzuUnexpectedDataText, nullptr},
      {"returns 261", [] { return u16{261}; }, 261, internalAt, "321"},
      {"overruns", []() -> u16 { throw std::out_of_range("zuNetReader::getData"); }, 772,
       kzuUnexpectedDataText, nullptr},
      {"runs out of memory", []() -> u16 { throw std::bad_alloc(); }, 259, kzuMemoryExhaustedText,
       nullptr},
      {"throws another exception", []() -> u16 { throw std::runtime_error("odd"); }, 261,
       internalAt, "286"},
      {"throws its own", []() -> u16 { throw zuException(1500, "Custom $x.", 'x', "y"); }, 1500,
       "Custom $x.", nullptr},
  };
  u16 id = 100;
  int deleted = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    probe.fail = k.fail;
    c.peer->send(++id, kEcho, 11, 0, "data");
    const Packet p = c.peer->next();
    expectHeader(p, id, kEcho, 8, k.code);
    const zuErrorMessage m = bodyError(p);
    EXPECT_EQ(m.code(), k.code);
    EXPECT_EQ(m.text(), k.text);
    if (k.line) {
      // Both 261 cases carry this fixed 'f' parameter.
      EXPECT_EQ(m.paramRef('f'), ".\\shared\\loam\\netobjects\\zuNetObjectHandler");
      EXPECT_EQ(m.paramRef('l'), k.line);
    }
    // The response may be deleted after its reply reaches the peer, so the count is polled before
    // the next case relies on it.
    ASSERT_TRUE(tw::test::eventually([&] { return probe.deleteCount.load() == deleted + 1; }));
    ++deleted;
  }
  // The connection survives every one of the failures.
  c.peer->ping();
}

TEST_F(zuNetObjectHandlerTest, ErrorsForOwnRequests) {
  Connection c = connect();
  c.handler->start();

  // The peer's response fails: the request takes over its error.
  TestRequest& failed = newRequest("q1", *c.handler);
  c.handler->sendRequest(&failed);
  expectHeader(c.peer->next(), 1, kEcho, 11, 0);
  // A last response chunk that carries error 1500 in its header and the message in its body.
  c.peer->send(1, kEcho, 8, 1500, serialised(zuErrorMessage(1500, "Refused.")));
  ASSERT_TRUE(waitFor(failed.done));
  EXPECT_EQ(failed.getState(), zuNetObject::kStateFailed);
  EXPECT_EQ(failed.getErrorCode(), 1500);
  EXPECT_EQ(failed.errorMessage().text(), "Refused.");

  // Our handling of the reply's last chunk fails: the request fails and the
  // peer, whose exchange is over, hears nothing.
  TestRequest& bad = newRequest("q2", *c.handler);
  bad.result = 1600;
  c.handler->sendRequest(&bad);
  expectHeader(c.peer->next(), 2, kEcho, 11, 0);
  c.peer->send(2, kEcho, 8, 0, "reply");
  ASSERT_TRUE(waitFor(bad.done));
  EXPECT_EQ(bad.getState(), zuNetObject::kStateFailed);
  EXPECT_EQ(bad.getErrorCode(), 1600);
  // The ping answer is the next packet, so nothing went to the peer for id 2.
  c.peer->ping();
}

// A reply that begins while the request is still being sent must not file
// the request a second time: it would be sent on after its last chunk.
TEST_F(zuNetObjectHandlerTest, ReplyDuringSendingKeepsOneChunkSequence) {
  Connection c = connect();
  c.handler->start();
  // 600000 bytes, which go out as 20 chunks of 30000.
  const std::string payload = pattern(20 * 30000, 9);
  TestRequest& r = newRequest(payload, *c.handler);
  c.handler->sendRequest(&r);
  expectHeader(c.peer->next(), 1, kEcho, 3, 0);
  // A first reply chunk (flags 0, not last) arrives after the first request chunk, while 19 are
  // still to be sent.
  c.peer->send(1, kEcho, 0, 0, "part ");
  for (int i = 2; i <= 20; ++i) {
    SCOPED_TRACE(i);
    const Packet p = c.peer->next();
    // The remaining chunks follow in order, the last with flags 9, and none come after it.
    expectHeader(p, 1, kEcho, i == 20 ? 9 : 1, 0);
    EXPECT_EQ(p.body.size(), 30000u);
  }
  c.peer->ping();
  c.peer->send(1, kEcho, 8, 0, "rest");
  ASSERT_TRUE(waitFor(r.done));
  EXPECT_TRUE(r.isSucceeded());
  // The two reply chunks are joined before processData.
  EXPECT_EQ(r.reply, "part rest");
  EXPECT_EQ(r.getSendCount(), 20u);
}

TEST_F(zuNetObjectHandlerTest, IdsWrapAndSkipThoseInUse) {
  Connection c = connect();
  // sendRequest assigns the id at once, so the handler needs no start here.
  TestRequest& a = newRequest("a", *c.handler);
  TestRequest& b = newRequest("b", *c.handler);
  TestRequest& d = newRequest("d", *c.handler);
  c.handler->setNextId(65533);
  // After 65533 come 65534 and then 1, so neither 65535 nor 0 is handed out.
  c.handler->sendRequest(&a);
  c.handler->sendRequest(&b);
  EXPECT_EQ(a.getId(), 65534);
  EXPECT_EQ(b.getId(), 1);
  c.handler->setNextId(65533);
  // 65534 and 1 are still held by a and b, so d gets 2.
  c.handler->sendRequest(&d);
  EXPECT_EQ(d.getId(), 2);
}

TEST_F(zuNetObjectHandlerTest, NoFreeIdIsAnInternalError) {
  Connection c = connect();
  // One object under every id fills the space as well as 65534 would.
  TestRequest& filler = newRequest("f", *c.handler);
  for (u32 i = 0; i < zuNetObjectHandler::kMaxId; ++i) c.handler->sendRequest(&filler);
  TestRequest& r = newRequest("r", *c.handler);
  try {
    c.handler->sendRequest(&r);
    ADD_FAILURE() << "no exception";
  } catch (const zuException& e) {
    // With no id free, sendRequest throws internal error 261 with the handler's 'f' and an 'l'
    // parameter, and cancels the request.
    EXPECT_EQ(e.code(), 261);
    EXPECT_EQ(e.message().paramRef('f'), ".\\shared\\loam\\netobjects\\zuNetObjectHandler");
    EXPECT_EQ(e.message().paramRef('l'), "586");
  }
  EXPECT_EQ(r.getState(), zuNetObject::kStateCancelled);
  EXPECT_EQ(r.getId(), 0);
}

}  // namespace
