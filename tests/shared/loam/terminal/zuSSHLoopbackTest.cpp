// The SSH client against the library's own server side over TCP loopback,
// for the ciphers no real peer here speaks (twofish-cbc, arcfour): the server
// runs its pipeline on the same endpoint source and sink, on a thread of its
// own, and echoes every byte of a channel.
#include <cryptopp/osrng.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "loam/base/zuException.h"
#include "loam/base/zuTimer.h"
#include "loam/net/zuTCPEndpoint.h"
#include "loam/terminal/zuEndpointSink.h"
#include "loam/terminal/zuEndpointSource.h"
#include "loam/terminal/zuSSH.h"
#include "sshlib/DsaKeys.h"
#include "sshlib/Encoding.h"
#include "sshlib/KexInit.h"
#include "sshlib/PacketDecoder.h"
#include "sshlib/PacketEncoder.h"
#include "sshlib/VersionInfo.h"
#include "support/NetTestSupport.h"

namespace {

using tw::test::kLoopback4;

// The client's own channel class, opened by the peer here; one that never
// confirms leaves the open unanswered.
class EchoChannel : public SessionChannel {
 public:
  // The one flag decides both sides of an open: whether the peer's open request is accepted and
  // whether the open is confirmed.
  explicit EchoChannel(bool confirm) : confirm_(confirm) {}
  bool HandleOpenRequest(SSH::Manager&, CryptoPP::BufferedTransformation&,
                         CryptoPP::BufferedTransformation&) override {
    return confirm_;
  }
  bool ConfirmOpen(SSH::Manager&, CryptoPP::BufferedTransformation&) override { return confirm_; }
  bool HandleRequest(SSH::Manager&, const std::string& type, bool,
                     CryptoPP::BufferedTransformation&,
                     CryptoPP::BufferedTransformation&) override {
    // Only an "exec" request is accepted; the test's requestExec is the one request this channel
    // must grant.
    return type == "exec";
  }

 private:
  bool confirm_;
};

class EchoManager : public SSH::Manager {
 public:
  using SSH::Manager::Manager;
  CryptoPP::word32 GetWaitObjectLimit() override { return 0; }
  // Only "session" opens get a channel; any other type gets nullptr.
  std::unique_ptr<SSH::Channel> CreatePeerChannel(const std::string& type) override {
    if (type != "session") return nullptr;
    return std::make_unique<EchoChannel>(confirm);
  }
  // Read only when a channel is created, so the server sets it before pumping any packets.
  bool confirm = true;
  // Sends back what each channel has received.
  void echo() {
    // Scans channel numbers 0 to 63 only; a channel numbered 64 or higher would never be echoed.
    for (CryptoPP::word32 n = 0; n < 64; ++n) {
      auto* channel = dynamic_cast<EchoChannel*>(getChannel(n));
      // Channels still opening, or already closed, are skipped so that no data goes out on them.
      if (channel == nullptr || channel->state() != SSH::Channel::kOpen) continue;
      // The string is sized to what is queued right now; bytes that arrive later wait for the next
      // pass of the serve loop.
      std::string bytes(channel->receiveQueue().CurrentSize(), '\0');
      if (bytes.empty()) continue;
      channel->receiveQueue().Get(reinterpret_cast<CryptoPP::byte*>(bytes.data()), bytes.size());
      sendChannelData(n, reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
      flushChannel(n, true);
    }
  }
};

class PasswordCheck : public SSH::Authenticator {
 public:
  // Password is the only method offered to the client as able to continue.
  PasswordCheck() { methodsCanContinue = "password"; }
  void HandleRequest(SSH::Manager&, const std::string& method,
                     CryptoPP::BufferedTransformation& message) override {
    // Any other method, or any user but "agent", fails at once.
    if (method != "password" || userName != "agent") return fail();
    // Reads and discards the boolean that precedes the password string in a password request.
    SSH::getBoolean(message);
    std::string given;
    SSH::getStdString(message, given);
    if (given == "pw")
      state = kSuccess;
    else
      fail();
  }
};

// The server side of one connection, run on its own thread.
class LoopbackServer {
 public:
  // Listening on port 0 lets the system pick a free port, which port() then reports to the client.
  LoopbackServer(const std::string& cipher, const std::string& mac, bool confirm = true)
      : confirm_(confirm) {
    EXPECT_EQ(listener_.listen(0, kLoopback4), 0);
    // cipher and mac are captured by value, so the thread keeps its own copies.
    thread_ = std::thread([this, cipher, mac] { serve(cipher, mac); });
  }
  // Setting stop_ ends the serve loop on its next check, and the join waits for that.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
  }
  u16 port() const { return listener_.localPort(); }
  std::string failure() const { return failure_; }

 private:
  void serve(const std::string& cipher, const std::string& mac) {
    // If no client connects, accept yields null and the thread ends with no failure recorded.
    std::unique_ptr<zuNetEndpoint> peer = listener_.accept();
    if (!peer) return;
    CryptoPP::AutoSeededRandomPool rng;
    // The DSA key matches the "ssh-dss" host key algorithm offered below.
    const auto hostKey = SSH::generateDsaKey(rng, 1024);
    SSH::TransportState state(rng);
    state.setHostKey(hostKey.get());
    PasswordCheck auth;
    auto* sink = new zuEndpointSink(peer.get());
    sink->setWriteTimeout(10000);
    auto* manager = new EchoManager(state, auth, new SSH::PacketEncoder(state, sink));
    manager->confirm = confirm_;
    zuEndpointSource source(peer.get(), new SSH::PacketDecoder(state, manager));
    try {
      // Each KexInit list holds a single algorithm, so negotiation either lands on the test's
      // cipher and MAC or fails.
      manager->sendVersion(SSH::makeVersionString("loopback server"));
      SSH::KexInit kexInit;
      kexInit.setKexAlgorithms("diffie-hellman-group1-sha1");
      kexInit.setHostKeyAlgorithms("ssh-dss");
      kexInit.setEncryptionAlgorithms(cipher);
      kexInit.setMacAlgorithms(mac);
      kexInit.setCompressionAlgorithms("none");
      manager->sendKexInit(kexInit);
      // Each pass pumps the channels, echoes what has arrived, then reads from the socket with
      // pumpAll(20).
      while (!stop_) {
        manager->pumpChannels();
        manager->echo();
        source.pumpAll(20);
      }
    } catch (const std::exception& e) {
      // Errors raised after stop_ is set, such as during teardown, are not recorded.
      if (!stop_) failure_ = e.what();
    }
  }

  bool confirm_;
  zuTCPEndpoint listener_{nullptr, 10000};
  std::atomic<bool> stop_{false};
  std::string failure_;
  std::thread thread_;
};

using Setup = std::tuple<const char*, const char*>;

class SSHLoopback : public ::testing::TestWithParam<Setup> {};

TEST_P(SSHLoopback, EchoThroughTheLibrarysServer) {
  const auto [cipher, mac] = GetParam();
  LoopbackServer server(cipher, mac);
  zuSSH ssh(nullptr);
  ssh.setPort(server.port());
  ASSERT_TRUE(ssh.connect(kLoopback4, "agent", "pw", 10000)) << ssh.status();
  // Checks that the server's single offer is what was negotiated.
  EXPECT_EQ(ssh.session()->transportState().negotiatedEncryptionAlgorithm(0), cipher);
  EXPECT_EQ(ssh.session()->transportState().negotiatedMacAlgorithm(1), mac);
  u32 number = 0;
  ASSERT_TRUE(ssh.openChannel("session", number));
  ClientManager& manager = ssh.session()->manager();
  manager.requestExec(number, "echo");
  // Beyond both sides' windows, so both re-open them on the way.
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i % 251 == 10 ? 11 : i % 251);
  data.back() = '\n';
  // The 300000 bytes go out in six pieces of 50000.
  for (std::size_t i = 0; i < data.size(); i += 50000)
    manager.sendData(number, data.substr(i, 50000));
  std::ostringstream out;
  std::string echoed;
  // At most 1000 reads; a non-zero status ends the loop early.
  for (int i = 0; i < 1000 && echoed.size() < data.size(); ++i) {
    out.str("");
    const u16 status = ssh.readChannel(manager.sessionChannel(number), &out, '\n', false);
    echoed += out.str();
    if (status != 0) break;
  }
  // On a mismatch, the echoed size and any server-side error are printed.
  EXPECT_TRUE(echoed == data) << echoed.size() << " " << server.failure();
}

TEST(SSHLoopbackOpen, AnOpenNeverConfirmedFailsAfterItsPassesWhateverTheTimeout) {
  // With confirm false, the server's channels refuse every open.
  LoopbackServer server("aes256-cbc", "hmac-sha1", false);
  zuSSH ssh(nullptr);
  ssh.setPort(server.port());
  ASSERT_TRUE(ssh.connect(kLoopback4, "agent", "pw", 120000)) << ssh.status();
  const zuTimer timer;
  // The interactive channel's open is the first send's; it gives up after
  // 100 passes of 100 ms, far less than the client's own two minutes.
  try {
    (void)ssh.send("ls");
    ADD_FAILURE() << "sent";
  } catch (const zuException& e) {
    EXPECT_EQ(e.code(), zuErrFailed);
    EXPECT_STREQ(e.what(), "unable to create a channel.");
  }
  // 60000 ms is half the client's 120000 ms timeout, so passing shows the open gave up on its own
  // pass count.
  EXPECT_LT(timer.elapsed(), 60000u);
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, SSHLoopback,
    ::testing::Values(Setup{"twofish-cbc", "hmac-sha1"}, Setup{"arcfour", "hmac-md5"},
                      Setup{"blowfish-cbc", "hmac-sha1-96"}, Setup{"cast128-cbc", "hmac-md5-96"}),
    [](const auto& param) {
      // Test names may hold only letters, digits and underscores, so '-' becomes '_'; for example
      // "twofish-cbc" and "hmac-sha1" give "twofish_cbc_hmac_sha1".
      std::string n = std::string(std::get<0>(param.param)) + "_" + std::get<1>(param.param);
      for (char& ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

}  // namespace
