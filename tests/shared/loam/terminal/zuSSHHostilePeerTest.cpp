// The SSH client against hostile servers written apart from the library: a
// raw-socket peer for the handshake's failures and a paramiko server (with
// zlib compression) for what a server may do once the session runs. Each failure must reach the
// caller's text and the log with the library's reason, and the server must
// get a DISCONNECT with that reason. Each case prints how long the client
// took to end it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LevelZeroLog.h"
#include "PeerProcess.h"
#include "loam/base/zuException.h"
#include "loam/terminal/zuSSH.h"
#include "loam/threads/zuLog.h"
#include "support/ExternalTool.h"
#include "support/NetTestSupport.h"
#include "support/TestSupport.h"

namespace {

using tw::test::figure;
using tw::test::kLoopback4;
using tw::test::kPeerWait;
using tw::test::msSince;
using tw::test::PeerProcess;
using Clock = std::chrono::steady_clock;

u16 portOf(PeerProcess& peer) {
  const auto line = peer.waitForLine("PORT ");
  return line ? static_cast<u16>(std::stoi(line->substr(5))) : 0;
}

std::string text(const zuErrorMessage& message) {
  std::string out;
  return message.format(out);
}

// A session whose connection was lost: the call that met it gives the
// endpoint's status and says so, and a later call is refused (515) without
// trying.
void expectLostSession(zuSSH& ssh, const std::function<bool()>& laterCall) {
  EXPECT_EQ(ssh.status(), zuErrConnectionBroken);
  EXPECT_EQ(text(ssh.lastError()),
            "the connection to the server was lost: error reading endpoint.");
  EXPECT_FALSE(ssh.isConnected());
  EXPECT_FALSE(laterCall());
  EXPECT_EQ(ssh.status(), zuErrFailed);
  EXPECT_EQ(text(ssh.lastError()),
            "connection disconnected: the connection to the server was lost.");
}

// ---- Handshake failures, against the raw-socket peer -----------------------

struct HandshakeCase {
  const char* name;
  std::vector<std::string> args;
  const char* callerText;
  const char* disconnect;  // the peer's record of the client's DISCONNECT
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class HandshakeFailure : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeFailure, ReachesTheCallerTheLogAndThePeer) {
  const HandshakeCase& c = GetParam();
  std::vector<std::string> argv = {tw::test::kPython,
                                   tw::test::peerScriptDir() + "/ssh_raw_peer.py"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  PeerProcess peer(argv);
  const u16 port = portOf(peer);
  ASSERT_NE(port, 0) << "python3 is needed for the raw SSH peer: " << peer.output();

  LevelZeroLog log;
  zuSSH ssh(nullptr);
  ssh.setPort(port);
  const auto start = Clock::now();
  EXPECT_FALSE(ssh.connect(kLoopback4, "u", "p", kPeerWait));
  figure(std::string("hostile_handshake_") + c.name + "_ms", msSince(start));
  EXPECT_EQ(ssh.status(), zuErrNetwork);
  EXPECT_EQ(ssh.lastError().code(), zuErrNetwork);
  EXPECT_EQ(text(ssh.lastError()), c.callerText);
  EXPECT_TRUE(log.holds(c.callerText)) << "not logged: " << c.callerText;
  EXPECT_FALSE(ssh.isConnected());

  const auto record = peer.waitForLine("DISCONNECT");
  ASSERT_TRUE(record) << peer.output();
  EXPECT_EQ(*record, c.disconnect);
  EXPECT_TRUE(ssh.disconnect());
}

INSTANTIATE_TEST_SUITE_P(
    RawPeer, HandshakeFailure,
    ::testing::Values(
        HandshakeCase{"kex",
                      {"kexinit", "kex"},
                      "failed to negotiate key exchange algorithm: server offers "
                      "curve25519-sha256,diffie-hellman-group14-sha256 "
                      "(SSH_DISCONNECT_KEY_EXCHANGE_FAILED)",
                      "DISCONNECT 3 failed to negotiate key exchange algorithm"},
        HandshakeCase{"hostkey",
                      {"kexinit", "hostkey"},
                      "failed to negotiate host key algorithm: server offers "
                      "ssh-ed25519,rsa-sha2-512 (SSH_DISCONNECT_KEY_EXCHANGE_FAILED)",
                      "DISCONNECT 3 failed to negotiate host key algorithm"},
        HandshakeCase{"cipher",
                      {"kexinit", "cipher"},
                      "failed to negotiate client to server encryption algorithm: server offers "
                      "aes128-ctr,chacha20-poly1305@openssh.com "
                      "(SSH_DISCONNECT_KEY_EXCHANGE_FAILED)",
                      "DISCONNECT 3 failed to negotiate client to server encryption algorithm"},
        HandshakeCase{"mac",
                      {"kexinit", "mac"},
                      "failed to negotiate client to server MAC algorithm: server offers "
                      "hmac-sha2-256,umac-64@openssh.com (SSH_DISCONNECT_KEY_EXCHANGE_FAILED)",
                      "DISCONNECT 3 failed to negotiate client to server MAC algorithm"},
        HandshakeCase{"compression",
                      {"kexinit", "compression"},
                      "failed to negotiate client to server compression algorithm: server "
                      "offers zlib@openssh.com (SSH_DISCONNECT_KEY_EXCHANGE_FAILED)",
                      "DISCONNECT 3 failed to negotiate client to server compression algorithm"},
        HandshakeCase{"packet_length",
                      {"length"},
                      "packet length too large, may be decryption problem "
                      "(SSH_DISCONNECT_PROTOCOL_ERROR)",
                      "DISCONNECT 2 packet length too large, may be decryption problem"},
        HandshakeCase{"identification_too_long",
                      {"longline"},
                      "version info line too long (SSH_DISCONNECT_PROTOCOL_ERROR)",
                      "DISCONNECT 2 version info line too long"},
        HandshakeCase{"lines_before_identification",
                      {"lines"},
                      "too many lines before version info (SSH_DISCONNECT_PROTOCOL_ERROR)",
                      "DISCONNECT 2 too many lines before version info"}),
    [](const auto& param) { return std::string(param.param.name); });

// What the server offered reaches the text and the log as one bounded line
// of printable characters; the DISCONNECT carries none of it.
TEST(HandshakeFailureText, ServerTextIsBoundedAndPrintable) {
  PeerProcess peer({tw::test::kPython, tw::test::peerScriptDir() + "/ssh_raw_peer.py", "kexinit",
                    "cipher", "forged"});
  const u16 port = portOf(peer);
  ASSERT_NE(port, 0) << "python3 is needed for the raw SSH peer: " << peer.output();
  LevelZeroLog log;
  zuSSH ssh(nullptr);
  ssh.setPort(port);
  EXPECT_FALSE(ssh.connect(kLoopback4, "u", "p", kPeerWait));
  const std::string shown = text(ssh.lastError());
  EXPECT_EQ(shown.find_first_of("\r\n"), std::string::npos) << shown;
  EXPECT_LT(shown.size(), 400u);
  EXPECT_EQ(
      shown.rfind("failed to negotiate client to server encryption algorithm: server offers "
                  "aes128-ctr,chacha20-poly1305@openssh.com..12:00:00 SSH host key accepted,aaa",
                  0),
      0u)
      << shown;
  EXPECT_NE(shown.find("aaa... (SSH_DISCONNECT_KEY_EXCHANGE_FAILED)"), std::string::npos) << shown;
  EXPECT_TRUE(log.holds(shown));
  const auto record = peer.waitForLine("DISCONNECT");
  ASSERT_TRUE(record) << peer.output();
  EXPECT_EQ(*record, "DISCONNECT 3 failed to negotiate client to server encryption algorithm");
}

// A server that sends its identification and then nothing: the client's
// time-out ends the handshake with a DISCONNECT that says so.
TEST(HandshakeTimeOut, SendsADisconnect) {
  PeerProcess peer({tw::test::kPython, tw::test::peerScriptDir() + "/ssh_raw_peer.py", "silent"});
  const u16 port = portOf(peer);
  ASSERT_NE(port, 0) << "python3 is needed for the raw SSH peer: " << peer.output();
  zuSSH ssh(nullptr);
  ssh.setPort(port);
  EXPECT_FALSE(ssh.connect(kLoopback4, "u", "p", 300));
  EXPECT_EQ(ssh.status(), zuErrTimeout);
  EXPECT_EQ(text(ssh.lastError()), "Unable to establish connection.");
  const auto record = peer.waitForLine("DISCONNECT");
  ASSERT_TRUE(record) << peer.output();
  EXPECT_EQ(*record, "DISCONNECT 10 no answer within the time-out");
}

// A server that closes its side: the client sees the connection end and
// sends nothing more to it, neither then nor at disconnect().
TEST(HandshakeConnectionLost, EndsTheSessionWithNothingMoreSent) {
  PeerProcess peer({tw::test::kPython, tw::test::peerScriptDir() + "/ssh_raw_peer.py", "closed"});
  const u16 port = portOf(peer);
  ASSERT_NE(port, 0) << "python3 is needed for the raw SSH peer: " << peer.output();
  zuSSH ssh(nullptr);
  ssh.setPort(port);
  EXPECT_FALSE(ssh.connect(kLoopback4, "u", "p", kPeerWait));
  std::ostringstream out;
  u32 size = 0;
  expectLostSession(ssh, [&] { return ssh.scpGet("/etc/hostname", size, out); });
  EXPECT_TRUE(ssh.disconnect());
  const auto record = peer.waitForLine("DISCONNECT");
  ASSERT_TRUE(record) << peer.output();
  EXPECT_EQ(*record, "NO DISCONNECT connection closed");
}

// ---- Faults once the session runs, against the paramiko peer ---------------

class HostileParamiko : public ::testing::Test {
 protected:
  // The server's MODE (paramiko_hostile_peer.py), "" for none.
  explicit HostileParamiko(const char* mode = "")
      : server_({tw::test::kPython, tw::test::peerScriptDir() + "/paramiko_hostile_peer.py",
                 "agent", "pw", mode}) {}

  void SetUp() override {
    port_ = portOf(server_);
    ASSERT_NE(port_, 0) << "python3-paramiko is needed as the SSH peer: " << server_.output();
    const auto key = server_.waitForLine("KEY ");
    ASSERT_TRUE(key);
    keyMd5_ = key->substr(4);
    ssh_.setPort(port_);
    ssh_.setExpectedHostKey(keyMd5_);
    ASSERT_TRUE(ssh_.connect(kLoopback4, "agent", "pw", kPeerWait))
        << ssh_.status() << " " << text(ssh_.lastError()) << "\n"
        << server_.output();
  }

  // A command on a channel of its own, with its number.
  u32 exec(const std::string& command) {
    u32 number = 0;
    EXPECT_TRUE(ssh_.openChannel("session", number));
    ssh_.session()->manager().requestExec(number, command);
    return number;
  }

  // Downloads of a file the server sends more than (its "trailing" source).
  void downloadTrailing(int times) {
    for (int i = 0; i < times; ++i) {
      std::ostringstream out;
      u32 size = 0;
      EXPECT_TRUE(ssh_.scpGet("/srv/trailing", size, out)) << text(ssh_.lastError());
      EXPECT_EQ(out.str(), "ok\n");
    }
  }

  std::string readAll(u32 number) {
    std::ostringstream out;
    const u16 status =
        ssh_.readChannel(ssh_.session()->manager().sessionChannel(number), &out, 0, false);
    if (status != zuErrConnectionBroken) return "<status " + std::to_string(status) + ">";
    return out.str();
  }

  PeerProcess server_;
  u16 port_ = 0;
  std::string keyMd5_;
  zuSSH ssh_{nullptr};
};

// The server closes the shell; the text typed next must reach no command,
// whatever numbers the later channels get.
TEST_F(HostileParamiko, ShellClosedByTheServerTakesNoMoreInput) {
  ASSERT_EQ(ssh_.send("first"), 0);
  const i32 shell = ssh_.session()->interactiveChannel;
  ASSERT_GE(shell, 0);
  ASSERT_TRUE(server_.waitForLine("SHELL CLOSED"));
  const auto start = Clock::now();
  u16 status = 0;
  for (int i = 0; i < 10 && status != zuErrConnectionBroken; ++i)
    status = ssh_.receive(nullptr, 0, false);
  figure("hostile_shell_closed_receive_ms", msSince(start));
  ASSERT_EQ(status, zuErrConnectionBroken);
  EXPECT_EQ(ssh_.lastError().code(), zuErrConnectionBroken);
  EXPECT_EQ(text(ssh_.lastError()), "the server closed the shell channel.");
  // The receive ends at the server's EOF; its CLOSE may come a little later.
  zuSSHSession& session = *ssh_.session();
  const auto closed = [&] {
    const SessionChannel* channel =
        session.interactiveChannel < 0
            ? nullptr
            : session.manager().sessionChannel(static_cast<u32>(session.interactiveChannel));
    return channel == nullptr || channel->closeReceived();
  };
  for (int i = 0; i < 50 && !closed(); ++i) {
    session.manager().pumpChannels();
    session.source().pumpAll(100);
  }
  ASSERT_TRUE(closed());

  EXPECT_EQ(ssh_.send("lost 1"), zuErrConnectionBroken);
  EXPECT_EQ(text(ssh_.lastError()), "the server closed the shell channel.");
  const u32 first = exec("count");
  EXPECT_EQ(ssh_.send("lost 2"), zuErrConnectionBroken);
  const u32 second = exec("count");
  EXPECT_EQ(ssh_.send("lost 3"), zuErrConnectionBroken);
  EXPECT_EQ(ssh_.receive(nullptr, '\n', true), zuErrConnectionBroken);
  // No number is given out twice on a session.
  EXPECT_NE(first, static_cast<u32>(shell));
  EXPECT_NE(second, static_cast<u32>(shell));
  EXPECT_EQ(ssh_.session()->interactiveChannel, -1);
  for (u32 number : {first, second}) {
    ssh_.session()->manager().sendChannelEof(number);
    EXPECT_EQ(readAll(number), "0\n") << number;
  }
}

// After each receive, lastError agrees with the call's status. The shell
// says nothing until typed into: a wait runs out (before, 258 left lastError
// at 0), a look without waiting finds nothing. Its last text, without its
// line feed, comes with the close: the call that hands it over succeeds, and
// lastError says so too; the next call gives the close.
class ParamikoLastWord : public HostileParamiko {
 protected:
  ParamikoLastWord() : HostileParamiko("lastword") {}
};

TEST_F(ParamikoLastWord, LastTextAtTheCloseLeavesNoError) {
  ssh_.setTimeout(300);
  std::string line;
  EXPECT_EQ(ssh_.receiveString(line, '\n', false), zuErrTimeout);
  EXPECT_EQ(text(ssh_.lastError()), "the stop byte did not come within the time-out");
  EXPECT_EQ(ssh_.receive(nullptr, 0, false), zuErrTimeout);
  EXPECT_EQ(text(ssh_.lastError()), "the shell channel did not end within the time-out");
  EXPECT_EQ(ssh_.receiveString(line, '\n', true), 0);
  EXPECT_EQ(ssh_.lastError().code(), 0);
  ssh_.setTimeout(kPeerWait);
  ASSERT_EQ(ssh_.send("x"), 0) << text(ssh_.lastError());
  EXPECT_EQ(ssh_.lastError().code(), 0);
  EXPECT_EQ(ssh_.receiveString(line, '\n', false), 0);
  EXPECT_EQ(line, "bye, no newline");
  EXPECT_EQ(ssh_.status(), 0);
  EXPECT_EQ(ssh_.lastError().code(), 0);
  EXPECT_EQ(ssh_.lastError().text(), "");
  EXPECT_EQ(ssh_.receiveString(line, '\n', false), zuErrConnectionBroken);
  EXPECT_EQ(ssh_.lastError().code(), zuErrConnectionBroken);
  EXPECT_EQ(text(ssh_.lastError()), "the server closed the shell channel.");
}

// The pinned key is the key of the whole session.
TEST_F(HostileParamiko, AnotherHostKeyAtRekeyEndsTheSession) {
  LevelZeroLog log;
  const u32 number = exec("rekey");
  ssh_.session()->manager().sendData(number, "g");
  const auto start = Clock::now();
  std::ostringstream out;
  EXPECT_EQ(ssh_.readChannel(ssh_.session()->manager().sessionChannel(number), &out, 0, false),
            zuErrNetwork);
  figure("hostile_rekey_other_host_key_ms", msSince(start));
  const std::string expected = "host key changed (SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE)";
  EXPECT_EQ(text(ssh_.lastError()), expected);
  EXPECT_TRUE(log.holds(expected));
  EXPECT_EQ(ssh_.hostKeyMd5(), keyMd5_);
  EXPECT_FALSE(ssh_.isConnected());
  const auto record = server_.waitForLine("DISCONNECT");
  ASSERT_TRUE(record) << server_.output();
  EXPECT_EQ(*record, "DISCONNECT 9 host key changed");

  // Nothing more goes to that server.
  EXPECT_EQ(ssh_.send("ls"), zuErrFailed);
  EXPECT_EQ(text(ssh_.lastError()),
            "connection disconnected. The client said: host key changed "
            "(SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE)");
  std::ostringstream file;
  u32 size = 0;
  EXPECT_FALSE(ssh_.scpGet("/etc/hostname", size, file));
  EXPECT_EQ(ssh_.status(), zuErrFailed);
}

TEST_F(HostileParamiko, CorruptCompressedPacketEndsTheSession) {
  LevelZeroLog log;
  const u32 number = exec("badzlib");
  ssh_.session()->manager().sendData(number, "g");
  const auto start = Clock::now();
  std::ostringstream out;
  EXPECT_EQ(ssh_.readChannel(ssh_.session()->manager().sessionChannel(number), &out, 0, false),
            zuErrNetwork);
  figure("hostile_corrupt_zlib_ms", msSince(start));
  const std::string expected = "decompression failed (SSH_DISCONNECT_COMPRESSION_ERROR)";
  EXPECT_EQ(text(ssh_.lastError()), expected);
  EXPECT_TRUE(log.holds(expected));
  const auto record = server_.waitForLine("DISCONNECT");
  ASSERT_TRUE(record) << server_.output();
  EXPECT_EQ(*record, "DISCONNECT 6 decompression failed");
}

TEST_F(HostileParamiko, DataPastTheWindowEndsTheSession) {
  LevelZeroLog log;
  const u32 number = exec("overrun");
  const auto start = Clock::now();
  std::ostringstream out;
  EXPECT_EQ(ssh_.readChannel(ssh_.session()->manager().sessionChannel(number), &out, 0, false),
            zuErrNetwork);
  figure("hostile_window_overrun_ms", msSince(start));
  const std::string expected = "data exceeds window size (SSH_DISCONNECT_PROTOCOL_ERROR)";
  EXPECT_EQ(text(ssh_.lastError()), expected);
  EXPECT_TRUE(log.holds(expected));
  EXPECT_TRUE(out.str().empty());
  const auto record = server_.waitForLine("DISCONNECT");
  ASSERT_TRUE(record) << server_.output();
  EXPECT_EQ(*record, "DISCONNECT 2 data exceeds window size");
}

// ---- scp against a remote scp that fails ------------------------------------

struct ScpCase {
  const char* name;
  bool upload;
  std::string path;  // its last part picks what the remote scp does
  u16 status;
  std::string text;  // lastError's; empty for a copy that works
  std::size_t uploadBytes = 2;
};

// Each failure names its reason (the remote scp's own message where it sent
// one), the session survives it, and every path reaches the remote scp as
// one word after "--", so "-r" is a file name there, not an option.
TEST_F(HostileParamiko, ScpFailuresSayWhyAndPathsAreNeverOptions) {
  const ScpCase cases[] = {
      {"download_denied", false, "/etc/denied", 1537,
       "remote scp: scp: /etc/shadow: Permission denied"},
      {"download_fatal", false, "/srv/fatal", 1537,
       "remote scp: scp: protocol error: unexpected <newline>"},
      {"download_error_without_line_feed", false, "/srv/unterminated", 1537,
       "remote scp: scp: /srv/unterminated: No such file or directory"},
      {"download_error_without_message", false, "/srv/bare", 1537,
       "remote scp: fatal error without a message"},
      {"download_error_too_long", false, "/srv/longerror", 1537,
       "remote scp: " + std::string(256, 'e') + "..."},
      {"download_error_with_controls", false, "/srv/controls", 1537,
       "remote scp: scp: a.b.c...d.[2J."},
      {"download_garbage", false, "garbage", 1537,
       "unexpected scp reply line: C06x4 5 name.]0;title."},
      {"download_name_with_control_bytes", false, "controlname", 1537,
       "unexpected scp reply line: C0644 5 na.m.e.[2J"},
      {"download_line_too_long", false, "long", 1537,
       "scp reply line over 4096 bytes: C0644 5 " + std::string(248, 'n') + "..."},
      {"download_no_reply", false, "quiet", zuErrConnectionBroken,
       "the remote scp ended before its reply line"},
      {"download_short", false, "short", zuErrConnectionBroken,
       "size larger than what followed (10 bytes announced, 3 received)"},
      {"download_end_error", false, "enderror", 1540,
       "remote scp: scp: read error: Input/output error"},
      {"download_end_byte", false, "endbyte", 1540, "the remote scp's end byte is byte 88, not 0"},
      {"upload_denied", true, "/root/denied", 1541,
       "remote scp: scp: /root/denied: Permission denied"},
      {"upload_bad_ack", true, "badack", 1541,
       "the remote scp's acknowledgement of the command is byte 90, not 0"},
      {"upload_c_line_refused", true, "/srv/full", 1541,
       "remote scp: scp: /srv/full: No space left on device"},
      {"upload_data_refused", true, "/srv/quota", 1541,
       "remote scp: scp: /srv/quota: Disk quota exceeded"},
      // Past the server's window: the client is still sending when it fails.
      {"upload_fatal_midway", true, "/srv/midway", 1541,
       "remote scp: scp: /srv/midway: Input/output error", std::size_t{4} << 20},
      {"upload_name_with_newline", true, "/srv/line\nbreak", zuErrFailed, "name holds a newline"},
      {"upload_name_dot_dot", true, "/srv/..", zuErrFailed, "remote name \"..\" is no file name"},
      {"download_dash_r", false, "-r", 0, ""},
      {"upload_dash_r", true, "-r", 0, ""},
      {"upload_shell_words", true, "/srv/a b'c; $(touch x)", 0, ""},
      {"download_silent", false, "silent", zuErrTimeout,
       "no reply line from the remote scp within the time-out"},
      // What the remote side wrote to stderr says why, when its scp did not.
      {"download_no_scp", false, "/srv/noscp", zuErrConnectionBroken,
       "the remote scp ended before its reply line; its error output: sh: 1: scp: not found"},
      {"upload_no_scp", true, "/srv/noscp", zuErrConnectionBroken,
       "the remote scp ended before its acknowledgement of the command; its error output: sh: "
       "1: scp: not found"},
      {"download_error_output_cut", false, "/srv/noisyend", zuErrConnectionBroken,
       "the remote scp ended before its reply line; its error output: .[2J" +
           std::string(252, 'e') + "..."},
      {"download_message_and_error_output", false, "/srv/loud", 1537,
       "remote scp: scp: /srv/loud: Permission denied"},
      // A megabyte of stderr, past the window, never reaches the copy.
      {"download_noisy", false, "/srv/noisy", 0, ""},
      {"upload_noisy", true, "/srv/noisy", 0, ""},
  };
  for (const ScpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the silent server is waited out.
    ssh_.setTimeout(c.status == zuErrTimeout ? 1000 : kPeerWait);
    bool copied = false;
    std::ostringstream downloaded;
    if (c.upload) {
      std::istringstream data(std::string(c.uploadBytes, 'h'));
      copied = ssh_.scpPut(c.path, data);
    } else {
      u32 size = 0;
      copied = ssh_.scpGet(c.path, size, downloaded);
      EXPECT_EQ(size, copied ? 3u : size);
    }
    EXPECT_EQ(copied, c.status == 0);
    EXPECT_EQ(ssh_.status(), c.status);
    EXPECT_EQ(ssh_.lastError().code(), c.status);
    EXPECT_EQ(text(ssh_.lastError()), c.text);
    if (c.status == zuErrFailed) continue;  // refused before anything was sent
    const auto args = server_.waitForLine("SCP ARGS");
    ASSERT_TRUE(args) << server_.output();
    EXPECT_EQ(*args, std::string("SCP ARGS [\"scp\", \"") + (c.upload ? "-t" : "-f") +
                         "\", \"--\", \"" + c.path + "\"]");
    if (copied && c.upload) {
      const std::string name = c.path.substr(c.path.rfind('/') + 1);
      EXPECT_TRUE(server_.waitForLine("SCP GOT " + name + " 2")) << server_.output();
    } else if (copied) {
      EXPECT_EQ(downloaded.str(), "ok\n");
    }
  }
  EXPECT_TRUE(ssh_.isConnected());
}

// A server that sends more than the file: each copy's channel leaves the
// table once CLOSE has gone both ways, with the bytes nobody reads, instead
// of holding them and its number for the rest of the session.
TEST_F(HostileParamiko, CopyChannelLeavesWithWhatItHoldsUnread) {
  downloadTrailing(3);
  // paramiko answers a copy's CLOSE before it confirms the next copy's open.
  EXPECT_EQ(ssh_.session()->manager().getChannel(0), nullptr);
  EXPECT_EQ(ssh_.session()->manager().getChannel(1), nullptr);
}

// A server that answers a copy's CLOSE with more data instead keeps the
// channel in the table; neither what it sent past the file nor what it
// sends after the CLOSE is kept with it.
class ParamikoNoClose : public HostileParamiko {
 protected:
  ParamikoNoClose() : HostileParamiko("noclose") {}
};

TEST_F(ParamikoNoClose, ClosedCopyChannelKeepsNoBytes) {
  // Each copy waits for the CLOSE that never comes within its time-out.
  ssh_.setTimeout(1000);
  downloadTrailing(2);
  for (u32 number : {0u, 1u}) {
    SessionChannel* channel = ssh_.session()->manager().sessionChannel(number);
    ASSERT_NE(channel, nullptr) << number;
    EXPECT_EQ(channel->GetBufferedSize(), 0u) << number;
  }
}

// The server's CLOSE arrives with the file's end byte and is followed at
// once by the KEXINIT of a new key exchange, or by the exit status. The
// client's CLOSE waits for the exchange to end (before, the copy spun without
// end on it), and an exit status after the CLOSE is dropped, as it is once
// the channel has gone (before, it ended the session with 516 "unexpected
// channel message"; OpenSSH's client takes it).
TEST_F(HostileParamiko, WhatFollowsTheServersCloseAtOnce) {
  ssh_.setTimeout(2000);
  u32 number = 0;
  for (const auto& [name, record] : {std::pair{"closekex", "CLOSE AND KEXINIT SENT"},
                                     std::pair{"closeexit", "CLOSE AND EXIT STATUS SENT"}}) {
    for (int copy = 0; copy < 3; ++copy, ++number) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(copy));
      const auto start = Clock::now();
      std::ostringstream out;
      u32 size = 0;
      EXPECT_TRUE(ssh_.scpGet(std::string("/srv/") + name, size, out)) << text(ssh_.lastError());
      const long long ms = msSince(start);
      if (copy == 0) figure(std::string("hostile_") + name + "_copy_ms", ms);
      EXPECT_EQ(out.str(), "ok\n");
      EXPECT_LT(ms, 2000) << "the copy waited out its time-out";
      ASSERT_TRUE(server_.waitForLine(record)) << server_.output();
      // Both CLOSEs have crossed: the channel has left the table.
      EXPECT_EQ(ssh_.session()->manager().getChannel(number), nullptr);
    }
  }
  EXPECT_TRUE(ssh_.isConnected());
}

// A failed copy whose CLOSE the server never answers still says what the
// remote side wrote to stderr, once its time-out has passed (before, the
// wait for the CLOSE dropped it).
TEST_F(ParamikoNoClose, FailedCopyStillSaysWhyWithoutTheServersClose) {
  ssh_.setTimeout(1000);
  std::ostringstream out;
  u32 size = 0;
  EXPECT_FALSE(ssh_.scpGet("/srv/noscp", size, out));
  EXPECT_EQ(ssh_.status(), zuErrConnectionBroken);
  EXPECT_EQ(text(ssh_.lastError()),
            "the remote scp ended before its reply line; its error output: sh: 1: scp: not found");
  EXPECT_TRUE(ssh_.isConnected());
}

// The server's side of the connection ends under a copy: the copy says so,
// the session is over, and later copies say that instead of trying.
TEST_F(HostileParamiko, ConnectionLostUnderACopyEndsTheSession) {
  std::ostringstream out;
  u32 size = 0;
  EXPECT_FALSE(ssh_.scpGet("dropped", size, out));
  std::istringstream data("hi");
  expectLostSession(ssh_, [&] { return ssh_.scpPut("/srv/after", data); });
}

// A reply line dripped a byte at a time, each byte well within the
// time-out: the time-out bounds the whole line, not each byte.
TEST_F(HostileParamiko, DrippedScpLineEndsAtTheTimeOut) {
  ssh_.setTimeout(1000);
  const auto start = Clock::now();
  std::ostringstream out;
  u32 size = 0;
  EXPECT_FALSE(ssh_.scpGet("/srv/drip", size, out));
  const long long ms = msSince(start);
  figure("hostile_dripped_scp_line_ms", ms);
  EXPECT_EQ(ssh_.status(), zuErrTimeout);
  const std::string why = text(ssh_.lastError());
  EXPECT_EQ(why.rfind("no reply line from the remote scp within the time-out", 0), 0u) << why;
  // The bound of a failure: the whole line takes the server 11 s.
  EXPECT_LT(ms, 5000);
}

// A DISCONNECT in the middle of the file data, the TCP connection kept
// open: the copy ends at once with the server's reason, not at its time-out.
TEST_F(HostileParamiko, DisconnectInTheMiddleOfTheDataEndsTheCopyAtOnce) {
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    if (!ssh_.isConnected()) {
      ASSERT_TRUE(ssh_.connect(kLoopback4, "agent", "pw", kPeerWait)) << text(ssh_.lastError());
    }
    const auto start = Clock::now();
    bool copied = true;
    if (upload) {
      // Past the server's window: the client is still sending when it leaves.
      std::istringstream data(std::string(std::size_t{4} << 20, 'u'));
      copied = ssh_.scpPut("/srv/bye", data);
    } else {
      std::ostringstream out;
      u32 size = 0;
      copied = ssh_.scpGet("/srv/bye", size, out);
      EXPECT_EQ(out.str(), std::string(1000, 'd'));
    }
    const long long ms = msSince(start);
    figure(std::string("hostile_disconnect_in_") + (upload ? "upload" : "download") + "_ms", ms);
    EXPECT_FALSE(copied);
    EXPECT_EQ(ssh_.status(), zuErrFailed);
    EXPECT_EQ(text(ssh_.lastError()),
              "connection disconnected. The server said: bye now (SSH_DISCONNECT_BY_APPLICATION)");
    // The bound of a failure: the copy used to wait out its whole time-out.
    EXPECT_LT(ms, kPeerWait / 2);
    ASSERT_TRUE(server_.waitForLine("SENT DISCONNECT")) << server_.output();
    ssh_.disconnect();
  }
}

// A server whose channels get a window of 0: the C line never leaves, and
// the upload says so rather than that no acknowledgement came.
class ParamikoNoWindow : public HostileParamiko {
 protected:
  ParamikoNoWindow() : HostileParamiko("nowindow") {}
};

TEST_F(ParamikoNoWindow, UploadSaysTheServerOpenedNoWindow) {
  ssh_.setTimeout(1000);
  std::istringstream data("hello");
  EXPECT_FALSE(ssh_.scpPut("/srv/file", data));
  EXPECT_EQ(ssh_.status(), zuErrTimeout);
  EXPECT_EQ(text(ssh_.lastError()),
            "the server opened no window for the upload within the time-out");
}

// SSH_MSG_UNIMPLEMENTED in answer to a channel open ends the wait for it at
// once; the session goes on.
class ParamikoNoOpen : public HostileParamiko {
 protected:
  ParamikoNoOpen() : HostileParamiko("noopen") {}
};

TEST_F(ParamikoNoOpen, ChannelOpenAnsweredUnimplementedFailsAtOnce) {
  const std::string why =
      "unable to create a channel: SSH_MSG_CHANNEL_OPEN answered with SSH_MSG_UNIMPLEMENTED";
  const auto start = Clock::now();
  std::ostringstream out;
  u32 size = 0;
  EXPECT_FALSE(ssh_.scpGet("/srv/file", size, out));
  const long long ms = msSince(start);
  figure("hostile_open_unimplemented_ms", ms);
  EXPECT_EQ(ssh_.status(), zuErrFailed);
  EXPECT_EQ(text(ssh_.lastError()), why);
  // The open's passes would have taken 10 s.
  EXPECT_LT(ms, 5000);
  EXPECT_TRUE(ssh_.isConnected());
  try {
    (void)ssh_.send("ls");
    ADD_FAILURE() << "sent without a channel";
  } catch (const zuException& e) {
    EXPECT_EQ(e.code(), zuErrFailed);
    EXPECT_EQ(std::string(e.what()), why);
  }
}

// The wait for the answer to a channel request ends at once when the server
// refuses it (the channel is closed and the session goes on, so what the
// server does grant still works), closes the channel instead or leaves; a
// server that never answers is waited for within the time-out.
TEST(ParamikoChannelRequests, TheWaitForAnAnswerEndsAtOnceOrAtTheTimeOut) {
  struct Case {
    const char* mode;
    const char* operation;  // "download", "upload", "send" or "receive"
    u16 status;
    const char* text;
    u32 timeout = kPeerWait;
  };
  const Case cases[] = {
      {"refuse-exec", "download", zuErrFailed,
       "the server refused the command: scp -f -- '/srv/file'"},
      {"refuse-exec", "upload", zuErrFailed,
       "the server refused the command: scp -t -- '/srv/file'"},
      {"refuse-shell", "send", zuErrFailed, "the server refused the shell"},
      {"refuse-shell", "receive", zuErrFailed, "the server refused the shell"},
      {"refuse-pty", "send", zuErrFailed, "the server refused the pseudo-terminal"},
      {"noreply", "send", zuErrConnectionBroken,
       "the server closed the channel before it answered the request for the pseudo-terminal"},
      {"noreply", "download", zuErrTimeout,
       "no answer to the request for the command within the time-out", 1000},
      {"byereply", "upload", zuErrFailed,
       "connection disconnected. The server said: bye now (SSH_DISCONNECT_BY_APPLICATION)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.operation);
    PeerProcess server({tw::test::kPython,
                        tw::test::peerScriptDir() + "/paramiko_hostile_peer.py", "agent", "pw",
                        c.mode});
    const u16 port = portOf(server);
    ASSERT_NE(port, 0) << "python3-paramiko is needed as the SSH peer: " << server.output();
    zuSSH ssh(nullptr);
    ssh.setPort(port);
    ASSERT_TRUE(ssh.connect(kLoopback4, "agent", "pw", kPeerWait)) << text(ssh.lastError());
    ssh.setTimeout(c.timeout);
    const std::string operation = c.operation;
    const auto start = Clock::now();
    if (operation == "download" || operation == "upload") {
      std::ostringstream out;
      std::istringstream in("hi");
      u32 size = 0;
      EXPECT_FALSE(operation == "download" ? ssh.scpGet("/srv/file", size, out)
                                           : ssh.scpPut("/srv/file", in));
      EXPECT_EQ(ssh.status(), c.status);
    } else {
      try {
        (void)(operation == "send" ? ssh.send("ls") : ssh.receive(nullptr, '\n', false));
        ADD_FAILURE() << "the wait did not fail";
      } catch (const zuException& e) {
        EXPECT_EQ(e.code(), c.status);
        EXPECT_EQ(std::string(e.what()), c.text);
      }
    }
    const long long ms = msSince(start);
    figure(std::string("hostile_") + c.mode + "_" + c.operation + "_ms", ms);
    EXPECT_EQ(text(ssh.lastError()), c.text);
    EXPECT_EQ(ssh.lastError().code(), c.status);
    // The bound of a failure: a refusal used to wait out the whole time-out.
    EXPECT_LT(ms, c.timeout == kPeerWait ? kPeerWait / 2 : c.timeout + kPeerWait / 4);
    if (std::string(c.mode) == "byereply") {
      std::ostringstream out;
      u32 size = 0;
      EXPECT_FALSE(ssh.scpGet("/srv/name", size, out));
      EXPECT_EQ(text(ssh.lastError()), c.text);
    } else if (std::string(c.mode) == "refuse-exec") {
      EXPECT_EQ(ssh.send("typed"), 0) << text(ssh.lastError());
      EXPECT_TRUE(server.waitForLine("SHELL CLOSED")) << server.output();
    } else if (c.status == zuErrFailed) {
      std::ostringstream out;
      u32 size = 0;
      EXPECT_TRUE(ssh.scpGet("/srv/name", size, out)) << text(ssh.lastError());
      EXPECT_EQ(out.str(), "ok\n");
    }
  }
}

// The server's answer to the exec comes after the remote scp's first
// acknowledgement, and answers that no request asked for follow: the copy
// takes them as OpenSSH does, and the session goes on.
class ParamikoOddReplies : public HostileParamiko {
 protected:
  ParamikoOddReplies() : HostileParamiko("oddreplies") {}
};

TEST_F(ParamikoOddReplies, LateAndUnaskedAnswersAreTaken) {
  for (int i = 0; i < 2; ++i) {
    std::istringstream data("hi");
    EXPECT_TRUE(ssh_.scpPut("/srv/odd", data)) << text(ssh_.lastError());
    EXPECT_TRUE(server_.waitForLine("SCP GOT odd 2")) << server_.output();
  }
  std::ostringstream out;
  u32 size = 0;
  EXPECT_TRUE(ssh_.scpGet("/srv/odd", size, out)) << text(ssh_.lastError());
  EXPECT_EQ(out.str(), "ok\n");
  EXPECT_TRUE(ssh_.isConnected());
}

// A shell that floods: one receive ends once it has taken 1 MiB, with or
// without a stop byte, instead of growing with the data; the rest of a line
// given up on is dropped by the next call, which reads the line after it.
// The client's resident size grows by a few MB at most.
class ParamikoFlood : public HostileParamiko {
 protected:
  ParamikoFlood() : HostileParamiko("flood") {}
};

TEST_F(ParamikoFlood, OneReceiveEndsAtItsBound) {
  const std::string bound = "more than 1048576 bytes in one receive";
  const std::string megabyte(zuTelnet::kMaxReceivedText, 'x');
  ASSERT_EQ(ssh_.send("go"), 0) << text(ssh_.lastError());
  const long long before = tw::test::processMemoryKiB("self", "VmRSS");
  tw::test::resetPeakMemory();
  const auto start = Clock::now();
  std::ostringstream line;
  EXPECT_EQ(ssh_.receive(&line, '\n', false), zuErrFailed);
  EXPECT_EQ(text(ssh_.lastError()), bound);
  EXPECT_TRUE(line.str() == megabyte) << line.str().size();
  figure("hostile_flood_one_receive_rss_growth_KiB",
         tw::test::processMemoryKiB("self", "VmHWM") - before);
  std::string next;
  EXPECT_EQ(ssh_.receiveString(next, '\n', false), 0) << text(ssh_.lastError());
  EXPECT_EQ(next, "next\n");
  std::ostringstream all;
  EXPECT_EQ(ssh_.receive(&all, 0, false), zuErrFailed);
  EXPECT_EQ(text(ssh_.lastError()), bound);
  EXPECT_TRUE(all.str() == megabyte) << all.str().size();
  std::ostringstream endless;
  EXPECT_EQ(ssh_.receive(&endless, '\n', false), zuErrFailed);
  // Still inside the line given up on: nothing of it is handed over.
  std::string rest = "unchanged";
  EXPECT_EQ(ssh_.receiveString(rest, '\n', false), zuErrFailed);
  EXPECT_EQ(rest, "unchanged");
  const long long ms = msSince(start);
  const long long growth = tw::test::processMemoryKiB("self", "VmHWM") - before;
  figure("hostile_flood_five_receives_ms", ms);
  figure("hostile_flood_rss_growth_KiB", growth);
  // The bound of a failure: each call used to run to its time-out.
  EXPECT_LT(ms, kPeerWait / 2);
  // The sanitizers' allocator keeps freed blocks and adds its own: a few
  // times what a plain build takes. Unbounded, one call grew us by what came
  // within its time-out: hundreds of MB.
  EXPECT_LT(growth, 48 * 1024);
  EXPECT_TRUE(ssh_.isConnected());
}

// A line of 2 MiB - 1 bytes: the first receive takes its first MiB, the
// next drops the rest up to its line feed, which is exactly its own MiB;
// the line after it is read whole, not dropped as the tail of another.
class ParamikoLongLine : public HostileParamiko {
 protected:
  ParamikoLongLine() : HostileParamiko("longline") {}
};

TEST_F(ParamikoLongLine, TheLineAfterADroppedTailIsRead) {
  const std::string bound = "more than 1048576 bytes in one receive";
  std::ostringstream first;
  EXPECT_EQ(ssh_.receive(&first, '\n', false), zuErrFailed);
  EXPECT_EQ(text(ssh_.lastError()), bound);
  EXPECT_EQ(first.str().size(), zuTelnet::kMaxReceivedText);
  std::ostringstream tail;
  EXPECT_EQ(ssh_.receive(&tail, '\n', false), zuErrFailed);
  EXPECT_EQ(text(ssh_.lastError()), bound);
  EXPECT_EQ(tail.str(), "");
  std::string next;
  EXPECT_EQ(ssh_.receiveString(next, '\n', false), 0) << text(ssh_.lastError());
  EXPECT_EQ(next, "next\n");
}

// SSH_MSG_UNIMPLEMENTED in answer to the service request ends the handshake
// at once, as a protocol error the server is told of.
TEST(ParamikoNoService, ServiceRequestAnsweredUnimplementedEndsTheHandshake) {
  PeerProcess server({tw::test::kPython, tw::test::peerScriptDir() + "/paramiko_hostile_peer.py",
                      "agent", "pw", "noservice"});
  const u16 port = portOf(server);
  ASSERT_NE(port, 0) << "python3-paramiko is needed as the SSH peer: " << server.output();
  zuSSH ssh(nullptr);
  ssh.setPort(port);
  LevelZeroLog log;
  const auto start = Clock::now();
  EXPECT_FALSE(ssh.connect(kLoopback4, "agent", "pw", kPeerWait));
  const long long ms = msSince(start);
  figure("hostile_service_unimplemented_ms", ms);
  const std::string why = "SSH_MSG_SERVICE_REQUEST answered with SSH_MSG_UNIMPLEMENTED";
  EXPECT_EQ(ssh.status(), zuErrNetwork);
  EXPECT_EQ(text(ssh.lastError()), why + " (SSH_DISCONNECT_PROTOCOL_ERROR)");
  EXPECT_LT(ms, kPeerWait / 2);
  const auto record = server.waitForLine("DISCONNECT");
  ASSERT_TRUE(record) << server.output();
  EXPECT_EQ(*record, "DISCONNECT 2 " + why);
}

// ---- How a session ends, as the server records it -----------------------------

TEST_F(HostileParamiko, EveryEndSendsADisconnectWithItsReason) {
  // The caller ends the session.
  EXPECT_TRUE(ssh_.disconnect());
  auto record = server_.waitForLine("DISCONNECT");
  ASSERT_TRUE(record) << server_.output();
  EXPECT_EQ(*record, "DISCONNECT 11 disconnected by the client");

  // The server refuses the password, the only method the client tries.
  zuSSH refused(nullptr);
  refused.setPort(port_);
  EXPECT_FALSE(refused.connect(kLoopback4, "agent", "wrong", kPeerWait));
  EXPECT_EQ(refused.status(), 1025);
  record = server_.waitForLine("DISCONNECT");
  ASSERT_TRUE(record) << server_.output();
  EXPECT_EQ(*record, "DISCONNECT 14 password refused, no other method to try");
  EXPECT_TRUE(refused.disconnect());
}

}  // namespace
