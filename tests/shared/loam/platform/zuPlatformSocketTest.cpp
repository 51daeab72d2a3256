/*
 * Tests the socket layer: the start-up reference count, waits that report only the socket events
 * asked for and end on handles, would-block and refused-connect errors, IPv4 and IPv6 binding the
 * same port, and socket options. Pair gives a connected pair of sockets for a test's lifetime, and
 * waitEvents wraps a one-entry waitForSockets call.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "loam/platform/zuPlatformEvent.h"
#include "loam/platform/zuPlatformSocket.h"
#include "loam/platform/zuPlatformWait.h"
#include "support/TestSupport.h"

namespace {

using namespace zuPlatform;

using tw::test::kWait;

// Drains any count other tests left; a cleanup at zero still succeeds and leaves the count at
// zero.
TEST(zuPlatformSocket, StartupCountNeverDropsBelowZero) {
  while (socketStartupCount() != 0) (void)socketCleanup();
  EXPECT_TRUE(socketCleanup());
  EXPECT_EQ(socketStartupCount(), 0u);

  failSocketStartupForTest(true);
  EXPECT_FALSE(socketStartup());
  // A failed start-up does not count.
  EXPECT_EQ(socketStartupCount(), 0u);
  failSocketStartupForTest(false);

  EXPECT_TRUE(socketStartup());
  // Only the first start-up can fail.
  failSocketStartupForTest(true);
  EXPECT_TRUE(socketStartup());
  failSocketStartupForTest(false);
  // Two start-ups give 2; of the three cleanups that follow, the third is at zero, and all three
  // succeed.
  EXPECT_EQ(socketStartupCount(), 2u);
  EXPECT_TRUE(socketCleanup());
  EXPECT_TRUE(socketCleanup());
  EXPECT_TRUE(socketCleanup());
  EXPECT_EQ(socketStartupCount(), 0u);
}

struct Pair {
  // The destructor closes both ends; a test that closes one itself sets it to kInvalidSocket
  // first.
  Pair() { EXPECT_TRUE(socketPair(a, b)); }
  ~Pair() {
    (void)closeSocket(a);
    (void)closeSocket(b);
  }
  Socket a = kInvalidSocket;
  Socket b = kInvalidSocket;
};

// Returns the events reported for s; result, when given, gets waitForSockets' own return, such as
// kWaitTimeout or 0 when a handle ended the wait.
u32 waitEvents(Socket s, u32 wanted, u32 ms, std::vector<Handle> handles = {},
               i32* result = nullptr) {
  std::vector<SocketWaitEntry> entries{{s, wanted, 0, 0}};
  const i32 r = waitForSockets(entries, handles, ms);
  if (result) *result = r;
  return entries[0].events;
}

TEST(zuPlatformSocket, WaitReportsOnlyWhatItWasAskedFor) {
  Pair p;
  i32 result = 0;
  // An idle socket is writable, but a read wait does not hear of that.
  EXPECT_EQ(waitEvents(p.a, kEventRead, 0, {}, &result), 0u);
  // A zero timeout with nothing readable comes back at once as a timeout.
  EXPECT_EQ(result, kWaitTimeout);
  EXPECT_EQ(waitEvents(p.a, kEventWrite, kWait), kEventWrite);

  ASSERT_EQ(sendSocket(p.b, "x", 1), 1);
  EXPECT_EQ(waitEvents(p.a, kEventRead, kWait), kEventRead);

  // The peer's close comes with the data still unread.
  (void)closeSocket(p.b);
  p.b = kInvalidSocket;
  EXPECT_EQ(waitEvents(p.a, kEventRead, kWait), kEventRead | kEventClose);
  char byte;
  EXPECT_EQ(receiveSocket(p.a, &byte, 1), 1);
  // After the buffered byte, a receive of 0 marks the end of the stream.
  EXPECT_EQ(receiveSocket(p.a, &byte, 1), 0);
}

TEST(zuPlatformSocket, HandlesEndTheWait) {
  Pair p;
  const Handle event = createEvent();
  ASSERT_TRUE(setEvent(event));
  i32 result = kWaitFailed;
  // Even with kWaitForever, the set event ends the wait at once, with result 0 and no socket
  // events.
  EXPECT_EQ(waitEvents(p.a, kEventRead, kWaitForever, {event}, &result), 0u);
  EXPECT_EQ(result, 0);
  (void)closeHandle(event);
}

TEST(zuPlatformSocket, WouldBlockAndRefusedConnect) {
  Pair p;
  char byte;
  // Nothing was sent, so the receive fails with would-block instead of waiting.
  EXPECT_EQ(receiveSocket(p.a, &byte, 1), -1);
  EXPECT_EQ(lastSocketError(), kErrorWouldBlock);
  EXPECT_EQ(lastSocketError(), 0u);  // reading it resets it

  // A port nobody listens on: bind one, then give it up.
  SocketAddress loopback;
  loopback.family = kFamilyIPv4;
  loopback.address[0] = 127;
  loopback.address[3] = 1;
  Socket probe = createSocket(kFamilyIPv4, kSocketStream, kProtocolTCP);
  ASSERT_TRUE(bindSocket(probe, loopback));
  SocketAddress bound;
  // socketName reads back the port the bind got; that port is free again once probe is closed.
  ASSERT_TRUE(socketName(probe, bound));
  (void)closeSocket(probe);

  Socket s = createSocket(kFamilyIPv4, kSocketStream, kProtocolTCP);
  ASSERT_NE(s, kInvalidSocket);
  // The refusal comes either at once from connect or later, through a connect wait reporting
  // kEventError with ECONNREFUSED.
  const u32 started = connectSocket(s, bound);
  if (started == kErrorWouldBlock) {
    std::vector<SocketWaitEntry> entries{{s, kEventConnect, 0, 0}};
    ASSERT_EQ(waitForSockets(entries, {}, kWait), 0);
    EXPECT_EQ(entries[0].events, kEventConnect | kEventError);
    EXPECT_EQ(entries[0].error, static_cast<u32>(ECONNREFUSED));
  } else {
    EXPECT_EQ(started, static_cast<u32>(ECONNREFUSED));
  }
  (void)closeSocket(s);
}

TEST(zuPlatformSocket, IPv4AndIPv6ShareAPort) {
  // The port the system picks for IPv6 may be held in IPv4 by another
  // test's connection meanwhile: then the pair is tried again on a new pick.
  bool shared = false;
  u32 error = 0;
  // Up to eight picks; any error other than EADDRINUSE ends the loop at once and fails the test.
  for (int attempt = 0; attempt < 8 && !shared; ++attempt) {
    Socket six = createSocket(kFamilyIPv6, kSocketStream, kProtocolTCP);
    ASSERT_NE(six, kInvalidSocket);
    SocketAddress any6;
    any6.family = kFamilyIPv6;
    ASSERT_TRUE(bindSocket(six, any6));
    SocketAddress bound;
    ASSERT_TRUE(socketName(six, bound));
    EXPECT_EQ(bound.family, kFamilyIPv6);

    Socket four = createSocket(kFamilyIPv4, kSocketStream, kProtocolTCP);
    SocketAddress any4;
    any4.family = kFamilyIPv4;
    any4.port = bound.port;
    // Succeeds only when the IPv6 socket on the port has not claimed IPv4 on it as well.
    shared = bindSocket(four, any4);
    error = shared ? 0 : lastSocketError();
    (void)closeSocket(four);
    (void)closeSocket(six);
    if (!shared && error != static_cast<u32>(EADDRINUSE)) break;
  }
  EXPECT_TRUE(shared) << error;
}

TEST(zuPlatformSocket, OptionsUseTheLibrarysNumbers) {
  Socket s = createSocket(kFamilyIPv4, kSocketDatagram, kProtocolUDP);
  ASSERT_NE(s, kInvalidSocket);
  EXPECT_TRUE(setSocketOption(s, kLevelIP, kOptionTimeToLive, 33));
  i32 value = 0;
  EXPECT_TRUE(getSocketOption(s, kLevelIP, kOptionTimeToLive, value));
  EXPECT_EQ(value, 33);
  EXPECT_TRUE(setSocketOption(s, kLevelSocket, kOptionReuseAddress, 1));
  // An option number the system does not know fails with ENOPROTOOPT.
  EXPECT_FALSE(setSocketOption(s, kLevelSocket, 0x1234, 1));
  EXPECT_EQ(lastSocketError(), static_cast<u32>(ENOPROTOOPT));
  (void)closeSocket(s);
  // Family 7 is none of the known families, so no socket is made.
  EXPECT_EQ(createSocket(7, kSocketStream, kProtocolTCP), kInvalidSocket);
}

}  // namespace
