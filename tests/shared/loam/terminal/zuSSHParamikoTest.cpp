// The SSH client against a paramiko server for what OpenSSH no longer
// speaks ("zlib" compression, blowfish-cbc and cast128-cbc), and for the
// real scp behind a server that sends an exec's exit status after its CLOSE.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "PeerProcess.h"
#include "ScpTestSupport.h"
#include "loam/terminal/zuSSH.h"
#include "support/NetTestSupport.h"
#include "support/TestSupport.h"

namespace {

using tw::test::kLoopback4;

using tw::test::PeerProcess;

std::string commandOutput(zuSSH& ssh, const std::string& command, const std::string& input = "",
                          bool sendEof = false) {
  u32 number = 0;
  if (!ssh.openChannel("session", number)) return "<no channel>";
  ClientManager& manager = ssh.session()->manager();
  manager.requestExec(number, command);
  if (!input.empty()) manager.sendData(number, input);
  if (sendEof) manager.sendChannelEof(number);
  std::ostringstream out;
  const u16 status = ssh.readChannel(manager.sessionChannel(number), &out, 0, false);
  if (status != zuErrConnectionBroken) return "<status " + std::to_string(status) + ">";
  return out.str();
}

std::string expectedBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
  return s;
}

using Setup = std::tuple<const char*, const char*>;

class ParamikoPeer : public ::testing::TestWithParam<Setup> {};

TEST_P(ParamikoPeer, CommandsRoundTrip) {
  const auto [cipher, compression] = GetParam();
  PeerProcess server({tw::test::kPython, tw::test::peerScriptDir() + "/paramiko_peer.py", cipher,
                      compression, "agent", "pw"});
  const auto line = server.waitForLine("PORT ");
  ASSERT_TRUE(line) << "python3-paramiko is needed as the SSH peer: " << server.output();
  zuSSH ssh(nullptr);
  ssh.setPort(static_cast<u16>(std::stoi(line->substr(5))));
  ASSERT_TRUE(ssh.connect(kLoopback4, "agent", "pw", tw::test::kPeerWait)) << ssh.status() << "\n"
                                                                           << server.output();
  EXPECT_EQ(commandOutput(ssh, "echo hello"), "hello\n");
  const auto kex = server.waitForLine("KEX ");
  ASSERT_TRUE(kex);
  EXPECT_EQ(*kex, std::string("KEX cipher=") + cipher + " compression=" + compression);
  // Beyond one window, so the compressed stream runs over many packets.
  EXPECT_TRUE(commandOutput(ssh, "bytes 600000") == expectedBytes(600000));
  EXPECT_EQ(commandOutput(ssh, "count", std::string(300000, 'z'), true), "300000\n");
}

INSTANTIATE_TEST_SUITE_P(Algorithms, ParamikoPeer,
                         ::testing::Values(Setup{"aes256-cbc", "zlib"},
                                           Setup{"blowfish-cbc", "none"},
                                           Setup{"cast128-cbc", "zlib"}),
                         [](const auto& param) {
                           std::string n = std::string(std::get<0>(param.param)) + "_" +
                                           std::get<1>(param.param);
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// paramiko's server answers the client's CLOSE at once and sends the exit
// status of the remote scp after it: a late message for a channel the client
// closed, which it drops as OpenSSH and paramiko do.
TEST(ParamikoRealScp, TenCopiesEachWayOnOneSession) {
  PeerProcess server({tw::test::kPython, tw::test::peerScriptDir() + "/paramiko_peer.py",
                      "aes256-cbc", "zlib", "agent", "pw"});
  const auto line = server.waitForLine("PORT ");
  ASSERT_TRUE(line) << "python3-paramiko is needed as the SSH peer: " << server.output();
  zuSSH ssh(nullptr);
  ssh.setPort(static_cast<u16>(std::stoi(line->substr(5))));
  ASSERT_TRUE(ssh.connect(kLoopback4, "agent", "pw", tw::test::kPeerWait)) << ssh.status();
  tw::test::ScratchDir dir;
  tw::test::expectCopiesInARow(ssh, dir.file("row-"), 10);
  EXPECT_TRUE(ssh.isConnected()) << ssh.lastError().text();
}

// A paramiko server with the real scp, started in MODE, and a client
// logged in to it.
class ParamikoScpMode : public ::testing::Test {
 protected:
  void start(const char* mode) {
    server_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{tw::test::kPython, tw::test::peerScriptDir() + "/paramiko_peer.py",
                                 "aes256-cbc", "zlib", "agent", "pw", mode});
    const auto line = server_->waitForLine("PORT ");
    ASSERT_TRUE(line) << "python3-paramiko is needed as the SSH peer: " << server_->output();
    ssh_.setPort(static_cast<u16>(std::stoi(line->substr(5))));
    ASSERT_TRUE(ssh_.connect(kLoopback4, "agent", "pw", tw::test::kPeerWait)) << ssh_.status();
  }

  std::unique_ptr<PeerProcess> server_;
  zuSSH ssh_{nullptr};
  tw::test::ScratchDir dir_;
};

// Each exit status comes after the client's CLOSE, and 66 copies later the
// server speaks of that channel again (its exit status, data, EOF and
// CLOSE), where a reused number would hand them to the copy running then:
// every copy gets its own bytes and the session stays up.
TEST_F(ParamikoScpMode, LateMessagesOfChannelsClosedLongAgoReachNoCopy) {
  start("late");
  constexpr unsigned kCopies = 70;  // each way
  tw::test::expectCopiesInARow(ssh_, dir_.file("late-"), kCopies, 101);
  EXPECT_TRUE(ssh_.isConnected()) << ssh_.lastError().text();
  // The last copy's channel was told of as late as it comes.
  EXPECT_TRUE(server_->waitForLine("LATE " + std::to_string(2 * kCopies - 66 - 1)))
      << server_->output();
  EXPECT_TRUE(ssh_.isConnected()) << ssh_.lastError().text();
  EXPECT_EQ(tw::test::scpDownload(ssh_, dir_.file("late-1")), tw::test::pattern(101, 2));
  EXPECT_FALSE(ssh_.session()->manager().hasChannels());
}

// An exec that fails at once: the server sends the shell's stderr, the exit
// status and CLOSE before its answer to the exec. The copy says what the
// server said, the late answer is dropped, and the session goes on.
TEST_F(ParamikoScpMode, CommandThatFailsAtOnceSaysWhyAndTheSessionGoesOn) {
  start("fastfail");
  const std::string why =
      "the server closed the channel before it answered the request for the command; its "
      "error output: sh: 1: scp: not found; its exit status: 127";
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(tw::test::scpDownload(ssh_, dir_.file("noscp")), "<failed 514>");
    EXPECT_EQ(ssh_.lastError().text(), why);
    EXPECT_FALSE(tw::test::scpUpload(ssh_, dir_.file("noscp"), "x"));
    EXPECT_EQ(ssh_.status(), zuErrConnectionBroken);
    EXPECT_EQ(ssh_.lastError().text(), why);
    const std::string data = tw::test::pattern(1000, static_cast<unsigned>(round));
    ASSERT_TRUE(tw::test::scpUpload(ssh_, dir_.file("good"), data)) << ssh_.lastError().text();
    EXPECT_TRUE(tw::test::scpDownload(ssh_, dir_.file("good")) == data);
  }
  EXPECT_TRUE(ssh_.isConnected());
}

}  // namespace
