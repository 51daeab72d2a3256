// TCP and UDP endpoints over the loopback interface only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/NetTestSupport.h"
#include "loam/net/zuConnectLookupThread.h"
#include "loam/net/zuIPEndpoint.h"
#include "loam/net/zuSocket.h"
#include "loam/net/zuTCPEndpoint.h"
#include "loam/net/zuUDPEndpoint.h"
#include "loam/platform/zuPlatformWait.h"
#include "loam/threads/zuMultiEvent.h"
#include "loam/threads/zuSingleEvent.h"
#include "support/TestSupport.h"

namespace {

// Used where only a stop event, never a timeout, may end a wait.
constexpr u32 kForever = zuNetEndpoint::kNoTimeout;
// Long enough never to end a working test; it only bounds a failing one.
using tw::test::kWait;

using tw::test::kLoopback4;
using tw::test::kLoopback6;

using tw::test::readExactly;

// A listening TCP endpoint on a loopback address and a free port (or the
// port given).
struct Server {
  // A family of 0 sets no filter. The listen status is kept rather than asserted so that each test
  // checks it itself.
  explicit Server(const zuIPAddress& at = kLoopback4, u32 family = 0, zuEvent* stop = nullptr,
                  u16 port = 0)
      : listener(stop, kWait) {
    listener.setFamily(family);
    status = listener.listen(port, at);
  }
  zuTCPEndpoint listener;
  // Zero when listen succeeded; otherwise the error code listen returned.
  u16 status;
};

struct Connection {
  std::unique_ptr<zuTCPEndpoint> client;
  std::unique_ptr<zuNetEndpoint> server;
};

// EXPECT rather than ASSERT, since the helper returns a value. Callers assert on c.server before
// using it. The accept finds the connection already waiting once connect has returned.
Connection connectTo(Server& server, const zuIPAddress& to, zuEvent* clientStop = nullptr,
                     u32 clientTimeout = kWait) {
  Connection c;
  c.client = std::make_unique<zuTCPEndpoint>(clientStop, clientTimeout);
  EXPECT_EQ(c.client->connect(to, server.listener.localPort()), 0);
  c.server = server.listener.accept();
  EXPECT_NE(c.server, nullptr);
  return c;
}

TEST(zuIPEndpoint, TcpOverLoopbackCarriesBytesBothWays) {
  Server server;
  ASSERT_EQ(server.status, 0);
  ASSERT_NE(server.listener.localPort(), 0);
  Connection c = connectTo(server, kLoopback4);
  ASSERT_NE(c.server, nullptr);
  EXPECT_TRUE(c.client->isOpen());
  EXPECT_EQ(c.client->kind(), zuNetEndpoint::kKindStream);
  ASSERT_NE(dynamic_cast<zuTCPEndpoint*>(c.server.get()), nullptr);

  // Each side sees the other's address and port.
  EXPECT_EQ(c.client->peerAddress(), kLoopback4);
  EXPECT_EQ(c.client->peerPort(), server.listener.localPort());
  EXPECT_EQ(c.server->peerAddress(), kLoopback4);
  EXPECT_EQ(c.client->address(), kLoopback4);

  ASSERT_EQ(c.client->writeLine("hello server"), 0);
  ASSERT_EQ(c.client->flush(), 0);
  char line[64];
  u32 length = sizeof line;
  ASSERT_EQ(c.server->readLine(line, &length), 0);
  EXPECT_STREQ(line, "hello server");

  ASSERT_EQ(c.server->writeU32(u32{0xCAFEF00D}), 0);
  ASSERT_EQ(c.server->flush(), 0);
  u32 value = 0;
  ASSERT_EQ(c.client->readU32(value), 0);
  EXPECT_EQ(value, 0xCAFEF00Du);
  // writeLine sent two bytes after the 12 characters of "hello server", and writeU32 sent four.
  EXPECT_EQ(c.client->bytesSent(), 14u);
  EXPECT_EQ(c.client->bytesReceived(), 4u);
}

TEST(zuIPEndpoint, ListenWithoutAddressTakesBothFamiliesOnOnePort) {
  // An unset address with no filter listens in both families on one port: two sockets.
  Server server(zuIPAddress(), 0);
  ASSERT_EQ(server.status, 0);
  ASSERT_EQ(server.listener.listenSockets().size(), 2u);
  // IPv6 is tried again after IPv4, so the second socket is still served after the first has been
  // used.
  for (const zuIPAddress& to : {kLoopback6, kLoopback4, kLoopback6}) {
    Connection c = connectTo(server, to);
    ASSERT_NE(c.server, nullptr) << to.toString();
    EXPECT_EQ(c.server->peerAddress(), to);
    ASSERT_EQ(c.server->writeString("hi"), 0);
    ASSERT_EQ(c.server->flush(), 0);
    EXPECT_EQ(readExactly(*c.client, 2), "hi") << to.toString();
  }
}

TEST(zuIPEndpoint, FamilyFilterNarrowsListenAndAccept) {
  Server v4only(zuIPAddress(), zuPlatform::kFamilyIPv4);
  ASSERT_EQ(v4only.status, 0);
  EXPECT_EQ(v4only.listener.listenSockets().size(), 1u);

  // A connection of the other family is dropped and the wait goes on.
  Server both(zuIPAddress(), 0);
  ASSERT_EQ(both.status, 0);
  // The filter set after listen still applies, at accept time: the IPv6 socket keeps listening,
  // but its connections are dropped.
  both.listener.setFamily(zuPlatform::kFamilyIPv4);
  zuTCPEndpoint six(nullptr, kWait);
  ASSERT_EQ(six.connect(kLoopback6, both.listener.localPort()), 0);
  // Accept runs on its own thread because it blocks through the dropped IPv6 connection until the
  // IPv4 one arrives.
  auto accepting = std::async(std::launch::async, [&] { return both.listener.accept(); });
  char byte;
  EXPECT_EQ(six.read(&byte, 1), zuErrConnectionBroken);  // closed by accept
  zuTCPEndpoint four(nullptr, kWait);
  ASSERT_EQ(four.connect(kLoopback4, both.listener.localPort()), 0);
  ASSERT_EQ(accepting.wait_for(tw::test::kFailBound), std::future_status::ready);
  std::unique_ptr<zuNetEndpoint> accepted = accepting.get();
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->peerAddress(), kLoopback4);
}

TEST(zuIPEndpoint, ListenTakesEveryFamilyOrNone) {
  struct Case {
    const char* name;
    u32 taken;    // the family another listener holds on the port, or 0
    u32 missing;  // the family the host lacks, or 0
    u32 filter;   // the listener's family filter ("-4", "-6")
    u16 status;
    std::vector<u32> families;  // of the sockets that listen afterwards
  } cases[] = {
      {"IPv4 taken", zuPlatform::kFamilyIPv4, 0, 0, zuErrNetwork, {}},
      {"IPv6 taken", zuPlatform::kFamilyIPv6, 0, 0, zuErrNetwork, {}},
      {"IPv6 taken, IPv4 only",
       zuPlatform::kFamilyIPv6,
       0,
       zuPlatform::kFamilyIPv4,
       0,
       {zuPlatform::kFamilyIPv4}},
      {"no IPv6 on the host", 0, zuPlatform::kFamilyIPv6, 0, 0, {zuPlatform::kFamilyIPv4}},
      {"no IPv4 on the host", 0, zuPlatform::kFamilyIPv4, 0, 0, {zuPlatform::kFamilyIPv6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Outside the range of outgoing connections: the port is listened on
    // again in the other family and after it was let go.
    Server holder(zuIPAddress(), c.taken != 0 ? c.taken : zuPlatform::kFamilyIPv4, nullptr,
                  tw::test::freeLoopbackPort());
    ASSERT_EQ(holder.status, 0);
    const u16 port = holder.listener.localPort();
    if (c.taken == 0) {
      EXPECT_EQ(holder.listener.close(), 0);
    }
    zuPlatform::failSocketFamilyForTest(c.missing);
    zuTCPEndpoint listener(nullptr, kWait);
    listener.setFamily(c.filter);
    const u16 status = listener.listen(port, zuIPAddress());
    // The simulated failure is undone right after the listen, before any ASSERT below can leave
    // the loop with it still set.
    zuPlatform::failSocketFamilyForTest(zuPlatform::kFamilyAny);
    EXPECT_EQ(status, c.status);
    std::vector<u32> families;
    for (zuPlatform::Socket s : listener.listenSockets()) {
      zuPlatform::SocketAddress at;
      ASSERT_TRUE(zuPlatform::socketName(s, at));
      EXPECT_EQ(at.port, port);
      families.push_back(at.family);
    }
    EXPECT_EQ(families, c.families);
    // Nothing of a failed listen holds the port: once the listeners have
    // gone, both families listen on it.
    EXPECT_EQ(listener.close(), 0);
    EXPECT_EQ(holder.listener.close(), 0);
    zuTCPEndpoint again(nullptr, kWait);
    // A failed listen holds nothing: once both listeners are closed, both families bind the same
    // port again.
    EXPECT_EQ(again.listen(port, zuIPAddress()), 0);
    EXPECT_EQ(again.listenSockets().size(), 2u);
  }
}

TEST(zuIPEndpoint, AcceptServesTheListeningSocketsInTurn) {
  Server server(zuIPAddress(), 0);
  ASSERT_EQ(server.status, 0);
  ASSERT_EQ(server.listener.listenSockets().size(), 2u);
  // Three connections wait in each family's backlog before the first accept.
  std::vector<std::unique_ptr<zuTCPEndpoint>> clients;
  for (int i = 0; i < 3; ++i) {
    for (const zuIPAddress& to : {kLoopback4, kLoopback6}) {
      clients.push_back(std::make_unique<zuTCPEndpoint>(nullptr, kWait));
      ASSERT_EQ(clients.back()->connect(to, server.listener.localPort()), 0);
    }
  }
  std::string order;
  for (int i = 0; i < 6; ++i) {
    std::unique_ptr<zuNetEndpoint> accepted = server.listener.accept();
    ASSERT_NE(accepted, nullptr) << i;
    order += accepted->peerAddress().isIPv4() ? '4' : '6';
  }
  // With both backlogs full, accept alternates between the two listening sockets; either family
  // may be served first.
  EXPECT_TRUE(order == "464646" || order == "646464") << order;
}

TEST(zuIPEndpoint, GracefulCloseDeliversTheDataThenReportsTheClose) {
  Server server;
  Connection c = connectTo(server, kLoopback4);
  ASSERT_NE(c.server, nullptr);
  ASSERT_EQ(c.server->writeString("last words"), 0);
  EXPECT_EQ(c.server->close(), 0);  // flushes
  EXPECT_FALSE(c.server->isOpen());
  EXPECT_EQ(readExactly(*c.client, 10), "last words");
  char byte;
  // The end of the stream is reported again on a second read, not just once.
  EXPECT_EQ(c.client->read(&byte, 1), zuErrConnectionBroken);
  EXPECT_EQ(c.client->read(&byte, 1), zuErrConnectionBroken);
}

// A peer that stops reading is told at once when the endpoint gives up on
// it, while it still reads nothing; a graceful end would wait behind the
// bytes it does not read (and the system would keep them for minutes).
TEST(zuIPEndpoint, CloseAfterASendRanOutOfTimeResetsTheStream) {
  Server server;
  ASSERT_EQ(server.status, 0);
  // A bare platform socket with a small receive buffer never reads, so the endpoint's send runs
  // out of time with data still unsent.
  const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(server.listener.localPort());
  ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::unique_ptr<zuNetEndpoint> writer = server.listener.accept();
  ASSERT_NE(writer, nullptr);

  writer->setTimeout(50);
  const std::string big(64 << 20, 'x');
  // The 64 MiB send cannot finish within the short timeout and stops partway through the message.
  EXPECT_EQ(writer->sendRaw(big.data(), static_cast<u32>(big.size())), zuErrTimeout);
  // What follows could only be read as part of the cut message.
  writer->setTimeout(kWait);
  // After a send has run out of time partway, further sends fail with zuErrTimeout even under the
  // long timeout.
  EXPECT_EQ(writer->sendRaw("x", 1), zuErrTimeout);
  EXPECT_EQ(writer->close(), 0);

  pollfd wait{peer, POLLRDHUP, 0};
  ASSERT_EQ(::poll(&wait, 1, static_cast<int>(kWait)), 1);
  // The peer sees an error or hang-up without reading any of the queued bytes. SO_ERROR then shows
  // the close was a reset, not a graceful end.
  EXPECT_NE(wait.revents & (POLLERR | POLLHUP), 0);
  int error = 0;
  socklen_t length = sizeof error;
  EXPECT_EQ(::getsockopt(peer, SOL_SOCKET, SO_ERROR, &error, &length), 0);
  EXPECT_EQ(error, ECONNRESET);
  ::close(peer);
}

TEST(zuIPEndpoint, RefusedConnectIsAFailure) {
  u16 port = 0;
  {
    // The listener is destroyed at the end of this block, so its port is left with nothing
    // listening and connects to it are refused.
    Server gone;
    ASSERT_EQ(gone.status, 0);
    port = gone.listener.localPort();
  }
  zuTCPEndpoint client(nullptr, kWait);
  EXPECT_EQ(client.connect(kLoopback4, port), zuErrFailed);
  EXPECT_FALSE(client.isOpen());
  EXPECT_EQ(client.connectTo("127.0.0.1", port), zuErrFailed);
}

TEST(zuIPEndpoint, ConnectToTakesAddressesAndNames) {
  // Listening in both families lets "localhost" connect whichever family the name resolves to
  // first.
  Server server(zuIPAddress(), 0);
  ASSERT_EQ(server.status, 0);
  const u16 port = server.listener.localPort();
  for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
    zuTCPEndpoint client(nullptr, kWait);
    EXPECT_EQ(client.connectTo(host, port), 0) << host;
    EXPECT_NE(server.listener.accept(), nullptr) << host;
  }
  zuTCPEndpoint client(nullptr, kWait);
  // Port 0, an empty host and a null host are each refused with zuErrFailed.
  EXPECT_EQ(client.connectTo("127.0.0.1", 0), zuErrFailed);
  EXPECT_EQ(client.connectTo("", port), zuErrFailed);
  EXPECT_EQ(client.connectTo(nullptr, port), zuErrFailed);
}

TEST(zuIPEndpoint, StopEventEndsBlockedOperations) {
  zuSingleEvent stop;
  zuSingleEvent wake;
  // Either event set on the combined event ends the endpoint's waits, as each case below shows.
  zuMultiEvent stopOrWake(&stop, &wake);
  struct Case {
    const char* name;
    zuEvent* trigger;
  } const cases[] = {{"stop", &stop}, {"wake", &wake}};
  for (const Case& k : cases) {
    // The events stay set after a case, so both are cleared before the next one.
    stop.reset();
    wake.reset();
    Server server;
    // With no timeout, only the event can end the client's read.
    Connection c = connectTo(server, kLoopback4, &stopOrWake, kForever);
    ASSERT_NE(c.server, nullptr);
    // A receive that would wait for ever ends when the event is set.
    auto reading = std::async(std::launch::async, [&] {
      char byte;
      return c.client->read(&byte, 1);
    });
    k.trigger->set();
    ASSERT_EQ(reading.wait_for(tw::test::kFailBound), std::future_status::ready) << k.name;
    EXPECT_EQ(reading.get(), zuErrStopped) << k.name;
  }

  // A stop before connect: the connect gives it back.
  stop.set();
  Server server;
  zuTCPEndpoint client(&stopOrWake, kWait);
  EXPECT_EQ(client.connect(kLoopback4, server.listener.localPort()), zuErrStopped);
  EXPECT_FALSE(client.isOpen());
  Server stopped(kLoopback4, 0, &stopOrWake);
  EXPECT_EQ(stopped.listener.accept(), nullptr);
}

TEST(zuIPEndpoint, TimeOutsEndReceiveSendAndAccept) {
  Server server;
  // The client's timeout is 20; a read with nothing sent ends with zuErrTimeout.
  Connection c = connectTo(server, kLoopback4, nullptr, 20);
  ASSERT_NE(c.server, nullptr);
  char byte;
  EXPECT_EQ(c.client->read(&byte, 1), zuErrTimeout);
  EXPECT_EQ(c.client->timeout(), 20u);

  // Nobody reads on the other side, so the socket buffers fill up.
  const std::string big(64 << 20, 'x');
  EXPECT_EQ(c.client->sendRaw(big.data(), static_cast<u32>(big.size())), zuErrTimeout);

  Server quiet;
  // Accept on a listener with no waiting connection ends with nullptr once its timeout passes.
  quiet.listener.setTimeout(20);
  EXPECT_EQ(quiet.listener.accept(), nullptr);
}

TEST(zuIPEndpoint, LargeTransfersWaitForRoom) {
  zuTCPEndpoint a(nullptr, kWait);
  zuTCPEndpoint b(nullptr, kWait);
  ASSERT_TRUE(zuConnectEndpointPair(a, b));
  std::string big(8 << 20, '\0');
  // The pattern changes with position and with every 4096-byte block, so a dropped or reordered
  // chunk does not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  // The reader runs on its own thread while write blocks, so the write waits for room rather than
  // ending.
  auto reading =
      std::async(std::launch::async, [&] { return readExactly(b, static_cast<u32>(big.size())); });
  EXPECT_EQ(a.write(big.data(), static_cast<u32>(big.size())), 0);
  ASSERT_EQ(reading.wait_for(tw::test::kFailBound), std::future_status::ready);
  // == is used rather than EXPECT_EQ, which would print both 8 MiB strings on failure.
  EXPECT_TRUE(reading.get() == big);
}

TEST(zuIPEndpoint, UdpSendsAndReceivesDatagrams) {
  for (const zuIPAddress& loopback : {kLoopback4, kLoopback6}) {
    // The far side is a bare socket of the platform.
    const zuPlatform::SocketAddress bindTo = zuToSocketAddress(loopback, 0);
    const zuPlatform::Socket peer = zuPlatform::createSocket(
        bindTo.family, zuPlatform::kSocketDatagram, zuPlatform::kProtocolUDP);
    ASSERT_NE(peer, zuPlatform::kInvalidSocket);
    ASSERT_TRUE(zuPlatform::bindSocket(peer, bindTo));
    zuPlatform::SocketAddress peerAddress;
    ASSERT_TRUE(zuPlatform::socketName(peer, peerAddress));

    zuUDPEndpoint udp(nullptr, kWait);
    EXPECT_EQ(udp.kind(), zuNetEndpoint::kKindDatagram);
    ASSERT_EQ(udp.connect(loopback, peerAddress.port), 0) << loopback.toString();
    char buffer[32];
    // A datagram read with nothing queued returns zuErrNoData rather than waiting.
    EXPECT_EQ(udp.read(buffer, 1), zuErrNoData);  // nothing sent yet
    ASSERT_EQ(udp.writeString("ask"), 0);
    ASSERT_EQ(udp.flush(), 0);

    zuPlatform::SocketAddress from;
    std::vector<zuPlatform::SocketWaitEntry> wait{{peer, zuPlatform::kEventRead, 0, 0}};
    ASSERT_EQ(zuPlatform::waitForSockets(wait, {}, kWait), 0);
    // from records the endpoint's own address, which the reply is sent back to.
    ASSERT_EQ(zuPlatform::receiveFromSocket(peer, buffer, sizeof buffer, from), 3);
    EXPECT_EQ(std::string(buffer, 3), "ask");
    ASSERT_EQ(zuPlatform::sendToSocket(peer, "answer", 6, from), 6);

    u32 n = sizeof buffer;
    // n goes in as the buffer's room and comes back as the datagram's length.
    ASSERT_EQ(udp.readSome(buffer, &n), 0);
    EXPECT_EQ(std::string(buffer, n), "answer");
    EXPECT_EQ(udp.peerAddress(), loopback);
    EXPECT_EQ(udp.peerPort(), peerAddress.port);

    // The destination follows setPeerAddress (keeping the peer port).
    EXPECT_TRUE(udp.setPeerAddress(loopback));
    ASSERT_EQ(udp.writeString("again"), 0);
    ASSERT_EQ(udp.flush(), 0);
    ASSERT_EQ(zuPlatform::waitForSockets(wait, {}, kWait), 0);
    EXPECT_EQ(zuPlatform::receiveFromSocket(peer, buffer, sizeof buffer, from), 5);
    EXPECT_TRUE(zuPlatform::closeSocket(peer));
  }
  zuTCPEndpoint tcp(nullptr, kWait);
  // A stream endpoint refuses to change its peer address.
  EXPECT_FALSE(tcp.setPeerAddress(kLoopback4));
}

// A receive without room neither waits nor passes for the peer's close (a
// stream recv of nothing returns 0 just as it does at the end of the stream).
void expectReceiveWithoutRoomIsNothing(zuNetEndpoint& sender, zuNetEndpoint& receiver) {
  char byte = 0;
  u32 n = 0;
  // A receive with n of 0 returns 0 at once with n still 0. A byte sent afterwards still arrives,
  // so the empty receive did not close the connection.
  EXPECT_EQ(receiver.receiveRaw(&byte, &n), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(sender.sendRaw("z", 1), 0);
  n = 1;
  EXPECT_EQ(receiver.receiveRaw(&byte, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(byte, 'z');
}

TEST(zuIPEndpoint, ReceiveWithoutRoomLeavesTheConnectionAlone) {
  Server server;
  Connection c = connectTo(server, kLoopback4);
  ASSERT_NE(c.server, nullptr);
  // Both an accepted endpoint and one of a pair from zuConnectEndpointPair are checked.
  expectReceiveWithoutRoomIsNothing(*c.client, *c.server);
  zuTCPEndpoint a(nullptr, kWait);
  zuTCPEndpoint b(nullptr, kWait);
  ASSERT_TRUE(zuConnectEndpointPair(a, b));
  expectReceiveWithoutRoomIsNothing(a, b);
}

TEST(zuIPEndpoint, OptionsNeedAnOpenSocket) {
  Server server;
  Connection c = connectTo(server, kLoopback4);
  ASSERT_NE(c.server, nullptr);
  // The value set is read back by getOption, for IPv4 and IPv6 connections alike.
  EXPECT_EQ(c.client->setOption(17), 0);
  u16 ttl = 0;
  EXPECT_EQ(c.client->getOption(&ttl), 0);
  EXPECT_EQ(ttl, 17);
  EXPECT_EQ(c.client->setOption(0), zuErrNetwork);  // outside 1..255
  EXPECT_NE(c.client->lastError(), 0u);

  Server server6(kLoopback6);
  Connection c6 = connectTo(server6, kLoopback6);
  ASSERT_NE(c6.server, nullptr);
  EXPECT_EQ(c6.client->setOption(9), 0);
  EXPECT_EQ(c6.client->getOption(&ttl), 0);
  EXPECT_EQ(ttl, 9);

  // An endpoint that was never opened refuses options, sends and receives with zuErrFailed.
  zuTCPEndpoint closed(nullptr, kWait);
  EXPECT_EQ(closed.setOption(5), zuErrFailed);
  EXPECT_EQ(closed.getOption(&ttl), zuErrFailed);
  EXPECT_EQ(closed.sendRaw("x", 1), zuErrFailed);
  u32 n = 1;
  EXPECT_EQ(closed.receiveRaw(&ttl, &n), zuErrFailed);
}

TEST(zuIPEndpoint, LookupsOfNamesAndAddresses) {
  std::vector<zuIPAddress> addresses;
  EXPECT_EQ(zuIPEndpoint::resolveHost("localhost", addresses), 0);
  ASSERT_FALSE(addresses.empty());
  for (const zuIPAddress& a : addresses) EXPECT_TRUE(a.isLoopback()) << a.toString();
  // A failed lookup leaves the vector empty rather than holding the previous results.
  EXPECT_EQ(zuIPEndpoint::resolveHost("", addresses), zuErrFailed);
  EXPECT_TRUE(addresses.empty());
  EXPECT_EQ(zuIPEndpoint::resolveHost(nullptr, addresses), zuErrFailed);

  std::vector<zuPlatform::AddressInfo> list;
  // An unset address is refused by zuResolveNumericHost; the IPv6 loopback resolves to an IPv6
  // entry first.
  EXPECT_EQ(zuResolveNumericHost(zuIPAddress(), list), zuErrFailed);
  EXPECT_EQ(zuResolveNumericHost(kLoopback6, list), 0);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].family, zuPlatform::kFamilyIPv6);

  std::vector<std::string> names;
  EXPECT_EQ(zuIPEndpoint::reverseLookup(kLoopback4, names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"localhost"});
  EXPECT_EQ(zuIPEndpoint::reverseLookup(zuIPAddress(), names), zuErrFailed);

  zuTCPEndpoint endpoint(nullptr, kWait);
  // Every local address reported is IPv4, and the IPv4 loopback is among them.
  endpoint.localAddresses(addresses);
  bool loopback = false;
  for (const zuIPAddress& a : addresses) {
    EXPECT_TRUE(a.isIPv4()) << a.toString();
    loopback = loopback || a == kLoopback4;
  }
  EXPECT_TRUE(loopback);
}

TEST(zuIPEndpoint, AddressHintsFollowKindAddressAndFilter) {
  struct Case {
    u32 kind;
    zuIPAddress address;
    u32 filter;
    u32 socketType;
    u32 protocol;
    u32 family;
  } const cases[] = {
      {2, kLoopback4, 0, zuPlatform::kSocketStream, 6, 2},
      {2, kLoopback6, 0, zuPlatform::kSocketStream, 6, 23},
      {2, zuIPAddress(), 0, zuPlatform::kSocketStream, 6, 0},
      {2, kLoopback4, 23, zuPlatform::kSocketStream, 6, 23},
      {1, kLoopback6, 0, zuPlatform::kSocketDatagram, 17, 23},
      {0, kLoopback4, 0, zuPlatform::kSocketRaw, 1, 2},
      {0, kLoopback6, 0, zuPlatform::kSocketRaw, 58, 23},
  };
  for (const Case& c : cases) {
    const zuPlatform::AddressHints h = zuMakeAddressHints(c.kind, c.address, c.filter);
    EXPECT_EQ(h.flags, zuPlatform::kAddressNumericHost);
    EXPECT_EQ(h.socketType, c.socketType) << c.kind;
    EXPECT_EQ(h.protocol, c.protocol) << c.kind;
    EXPECT_EQ(h.family, c.family) << c.address.toString() << " " << c.filter;
  }
}

// Bytes written and never sent make the close fail: the caller learns they
// were lost. The endpoint is closed all the same.
TEST(zuIPEndpoint, CloseReportsBytesItCouldNotSend) {
  zuTCPEndpoint writer(nullptr, kWait);
  zuTCPEndpoint reader(nullptr, kWait);
  ASSERT_TRUE(zuConnectEndpointPair(writer, reader));
  // With the reader closed first, the writer's bytes can no longer be delivered.
  ASSERT_EQ(reader.close(), 0);
  ASSERT_EQ(writer.write("lost", 4), 0);  // waits in the write buffer
  // The failed close still leaves the endpoint closed, and a second close has nothing left to send
  // and returns 0.
  EXPECT_EQ(writer.close(), zuErrConnectionBroken);
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(writer.close(), 0);  // nothing was left to send
}

TEST(zuIPEndpoint, CloseMakesTheEndpointReusable) {
  Server server;
  zuTCPEndpoint client(nullptr, kWait);
  // The same client object connects again after close, so close must leave it fully reset for the
  // next connect.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(client.connect(kLoopback4, server.listener.localPort()), 0);
    std::unique_ptr<zuNetEndpoint> accepted = server.listener.accept();
    ASSERT_NE(accepted, nullptr);
    ASSERT_EQ(client.writeString("x"), 0);
    ASSERT_EQ(client.flush(), 0);
    EXPECT_EQ(readExactly(*accepted, 1), "x");
    EXPECT_EQ(client.close(), 0);
    EXPECT_FALSE(client.isOpen());
  }
  // A closed listener keeps no sockets, and accept then returns nullptr at once.
  EXPECT_EQ(server.listener.close(), 0);
  EXPECT_TRUE(server.listener.listenSockets().empty());
  EXPECT_EQ(server.listener.accept(), nullptr);
}

// Name lookups through the platform's seam: "here.test" is the loopback
// address, "missing.test" does not exist, and "blocked.test" answers only
// once the test lets it.
zuSingleEvent* g_releaseLookup = nullptr;

bool scriptedLookup(const char* node, const char* service, const zuPlatform::AddressHints& hints,
                    std::vector<zuPlatform::AddressInfo>& out) {
  // A null node is treated as an empty name.
  const std::string name = node != nullptr ? node : "";
  // Cleared first, so a refused name leaves no entries.
  out.clear();
  if (name == "missing.test") return false;
  // The lookup blocks until the test sets g_releaseLookup, which TearDown always does.
  if (name == "blocked.test")
    (void)zuPlatform::waitForOne(g_releaseLookup->handle(), zuPlatform::kWaitForever);
  if (name == "here.test" || name == "blocked.test") {
    zuPlatform::AddressInfo entry;
    entry.family = zuPlatform::kFamilyIPv4;
    entry.address = zuToSocketAddress(kLoopback4, 0);
    out.push_back(entry);
    return true;
  }
  // Every other name goes to the system's lookup, such as "localhost" in the other tests.
  return zuPlatform::systemAddressInfo(node, service, hints, out);
}

class zuConnectLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The event is published before the lookup is installed, so a blocked lookup never reads a
    // null pointer.
    g_releaseLookup = &release_;
    previous_ = zuPlatform::setAddressLookupForTest(scriptedLookup);
  }
  void TearDown() override {
    // The release comes first, so a lookup abandoned by a test can finish. The previous lookup is
    // restored only once no lookup thread runs, so none calls scriptedLookup after the fixture is
    // gone.
    release_.set();
    EXPECT_TRUE(tw::test::eventually([] { return zuConnectLookupThread::runningCount() == 0; }));
    zuPlatform::setAddressLookupForTest(previous_);
  }
  zuSingleEvent release_;
  // The lookup installed before SetUp, put back in TearDown.
  zuPlatform::AddressLookup previous_ = nullptr;
};

TEST_F(zuConnectLookupTest, NamesAreLookedUpOnAThread) {
  Server server;
  ASSERT_EQ(server.status, 0);
  zuTCPEndpoint client(nullptr, kWait);
  EXPECT_EQ(client.connectTo("here.test", server.listener.localPort()), 0);
  EXPECT_EQ(client.peerAddress(), kLoopback4);
  EXPECT_NE(server.listener.accept(), nullptr);

  zuTCPEndpoint other(nullptr, kWait);
  // A name that does not resolve gives zuErrHostLookup, kept apart from the zuErrFailed of bad
  // arguments.
  EXPECT_EQ(other.connectTo("missing.test", server.listener.localPort()), zuErrHostLookup);
  // Port 0 is refused before any lookup (which would give 518 here).
  EXPECT_EQ(other.connectTo("missing.test", 0), zuErrFailed);
  EXPECT_EQ(other.connectTo("", server.listener.localPort()), zuErrFailed);
  EXPECT_FALSE(other.isOpen());
}

TEST_F(zuConnectLookupTest, ALookupThatTakesTooLongIsAbandoned) {
  {
    // The 20 timeout ends the wait for the lookup, which stays blocked until TearDown releases it.
    zuTCPEndpoint client(nullptr, 20);
    EXPECT_EQ(client.connectTo("blocked.test", 80), zuErrTimeout);
    EXPECT_FALSE(client.isOpen());
  }
  // The endpoint and the thread object are gone; the lookup is still
  // running and finishes alone once released (TearDown).
  EXPECT_EQ(zuConnectLookupThread::runningCount(), 1u);
}

TEST_F(zuConnectLookupTest, AStopEndsTheWaitForALookup) {
  zuSingleEvent stop;
  // With no timeout, only the stop event can end the wait for the blocked lookup.
  zuTCPEndpoint client(&stop, kForever);
  auto connecting =
      std::async(std::launch::async, [&] { return client.connectTo("blocked.test", 80); });
  // Whether the stop comes before or during the wait, connectTo returns zuErrStopped; the test
  // above shows a stop set before connect is reported too.
  stop.set();
  ASSERT_EQ(connecting.wait_for(tw::test::kFailBound), std::future_status::ready);
  EXPECT_EQ(connecting.get(), zuErrStopped);
}

}  // namespace
