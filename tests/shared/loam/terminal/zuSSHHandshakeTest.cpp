// The SSH client's handshake against servers that misbehave: one that never
// answers, and one that disconnects at once.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "loam/base/zuTimer.h"
#include "loam/net/zuTCPEndpoint.h"
#include "loam/terminal/zuSSH.h"
#include "support/NetTestSupport.h"

namespace {

using tw::test::be32;

using tw::test::kLoopback4;

// The kernel accepts the connection, but nothing reads or writes on it. The 5000 ms bound is far
// above the 300 ms given, so a wait of 300 ms for each handshake step would still pass, while a
// wait on the listener's own time-out would not.
TEST(SSHHandshake, ServerThatNeverAnswersTimesOutAsAWhole) {
  zuTCPEndpoint listener(nullptr, 5000);
  ASSERT_EQ(listener.listen(0, kLoopback4), 0);
  zuSSH ssh(nullptr);
  ssh.setPort(listener.localPort());
  const zuTimer timer;
  // The kernel completes the TCP connection; nothing ever answers on it.
  EXPECT_FALSE(ssh.connect(kLoopback4, "u", "p", 300));
  EXPECT_EQ(ssh.status(), zuErrTimeout);
  EXPECT_LT(timer.elapsed(), 5000u);
  EXPECT_FALSE(ssh.isConnected());
  // A disconnect after a failed connect still reports success.
  EXPECT_TRUE(ssh.disconnect());
}

TEST(SSHHandshake, DisconnectDuringTheHandshakeGives515) {
  zuTCPEndpoint listener(nullptr, 10000);
  ASSERT_EQ(listener.listen(0, kLoopback4), 0);
  std::thread server([&] {
    std::unique_ptr<zuNetEndpoint> peer = listener.accept();
    if (!peer) return;
    // Takes the client's identification and KEXINIT first, so the client's
    // own writes cannot meet the closed connection.
    char line[256];
    u32 length = sizeof line;
    if (peer->readLine(line, &length) != 0) return;
    u32 packetLength = 0;
    // The 0x20000 cap keeps the buffer below bounded if the client's bytes are not a sane packet.
    if (peer->readU32(packetLength) != 0 || packetLength > 0x20000) return;
    std::string rest(packetLength, '\0');
    if (peer->read(rest.data(), packetLength) != 0) return;
    // A plain DISCONNECT packet: reason 11, "bye", no language.
    const std::string payload = std::string(1, '\x01') + be32(11) + be32(3) + "bye" + be32(0);
    // The payload is 1+4+4+3+4 = 16 bytes, so (4+1+16)%8 = 5 and padding = 8-5+8 = 11. That makes
    // the whole packet 4+1+16+11 = 32 bytes, a multiple of 8, with at least 4 bytes of padding.
    const std::size_t padding = 8 - (4 + 1 + payload.size()) % 8 + 8;
    // The length field counts the padding-length byte, the payload and the padding, not itself:
    // 1+16+11 = 28.
    const std::string packet = be32(static_cast<u32>(1 + payload.size() + padding)) +
                               static_cast<char>(padding) + payload + std::string(padding, '\0');
    const std::string bytes = "SSH-2.0-fake\r\n" + packet;
    (void)peer->write(bytes.data(), static_cast<u32>(bytes.size()));
    (void)peer->flush();
    (void)peer->close();
  });
  zuSSH ssh(nullptr);
  ssh.setPort(listener.localPort());
  EXPECT_FALSE(ssh.connect(kLoopback4, "u", "p", 10000));
  // Joining first ensures the server thread has finished before the checks and before the listener
  // it captures goes away.
  server.join();
  EXPECT_EQ(ssh.status(), zuErrFailed);
  std::string text;
  EXPECT_EQ(ssh.lastError().format(text),
            "connection disconnected. The server said: bye (SSH_DISCONNECT_BY_APPLICATION)");
  // The session outlives the failed connect and keeps the server's reason and description.
  ASSERT_NE(ssh.session(), nullptr);
  EXPECT_EQ(ssh.session()->manager().disconnectReason(), 11u);
  EXPECT_EQ(ssh.session()->manager().disconnectDescription(), "bye");
}

TEST(SSHHandshake, WithoutAConnection) {
  zuSSH ssh(nullptr);
  EXPECT_EQ(ssh.port(), 22);
  u32 number = 0;
  EXPECT_FALSE(ssh.openChannel("session", number));
  EXPECT_EQ(ssh.send("ls"), zuErrFailed);
  EXPECT_EQ(ssh.receive(nullptr, '\n', true), zuErrFailed);
  // Size starts at 7 so the check can show that a failed scpGet resets it to 0.
  u32 size = 7;
  std::string sink;
  std::ostringstream out;
  EXPECT_FALSE(ssh.scpGet("/x", size, out));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ssh.status(), zuErrFailed);
  std::istringstream in("x");
  EXPECT_FALSE(ssh.scpPut("/x", in));
  EXPECT_EQ(ssh.status(), zuErrFailed);
}

}  // namespace
