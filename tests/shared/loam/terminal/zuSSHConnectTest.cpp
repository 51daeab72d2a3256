// The SSH client's failed TCP connects: each keeps the endpoint's status and
// says in lastError which host and port it tried and why it failed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "loam/net/zuSocket.h"
#include "loam/net/zuTCPEndpoint.h"
#include "loam/platform/zuPlatformHandle.h"
#include "loam/platform/zuPlatformSocket.h"
#include "loam/terminal/zuSSH.h"
#include "loam/threads/zuSingleEvent.h"
#include "support/NetTestSupport.h"

namespace {

namespace zp = zuPlatform;

using tw::test::kPeerWait;
// Long enough for a refusal to come back on loopback, short enough to wait out.
constexpr u32 kSilentWait = 300;
using tw::test::kLoopback4;

// Name lookups through the platform's seam: "here.test" is the loopback
// address, any other name ending in ".test" does not exist.
bool scriptedLookup(const char* node, const char* service, const zp::AddressHints& hints,
                    std::vector<zp::AddressInfo>& out) {
  const std::string name = node != nullptr ? node : "";
  out.clear();
  if (name == "here.test") {
    zp::AddressInfo entry;
    entry.family = zp::kFamilyIPv4;
    entry.address = zuToSocketAddress(kLoopback4, 0);
    out.push_back(entry);
    return true;
  }
  if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".test") == 0) return false;
  return zp::systemAddressInfo(node, service, hints, out);
}

// A loopback listener whose backlog of one a first connection fills: the
// kernel drops the SYNs that follow, so a connect to it gets no answer.
class SilentListener {
 public:
  SilentListener() {
    zp::SocketAddress address = zuToSocketAddress(kLoopback4, 0);
    if (!socket_.valid() || !zp::bindSocket(socket_.get(), address) ||
        !zp::listenSocket(socket_.get(), 0) || !zp::socketName(socket_.get(), address))
      return;
    port_ = address.port;
    if (filler_.connect(kLoopback4, port_) != 0) return;
    // Readable once the filler sits in the accept queue.
    zp::SocketWaitEntry entry{socket_.get(), zp::kEventAccept, 0, 0};
    ready_ =
        zp::waitForSockets({&entry, 1}, {}, kPeerWait) == 0 && (entry.events & zp::kEventAccept);
  }
  bool ready() const { return ready_; }
  u16 port() const { return port_; }

 private:
  zp::OwnedHandle socket_{zp::createSocket(zp::kFamilyIPv4, zp::kSocketStream, zp::kProtocolTCP)};
  zuTCPEndpoint filler_{nullptr, kPeerWait};
  u16 port_ = 0;
  bool ready_ = false;
};

struct ConnectCase {
  const char* name;
  const char* host;  // null: the address overload with 127.0.0.1
  bool silent;       // the silent listener's port, else a free one
  bool stopped;      // the stop event is set before the connect
  u16 status;
  std::string reason;               // the text after "could not connect to HOST port N: "
  const char* shownHost = nullptr;  // the host as the text shows it, when not as given
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class SSHConnectFailure : public ::testing::TestWithParam<ConnectCase> {
 protected:
  void SetUp() override { previous_ = zp::setAddressLookupForTest(scriptedLookup); }
  void TearDown() override { zp::setAddressLookupForTest(previous_); }
  zp::AddressLookup previous_ = nullptr;
};

TEST_P(SSHConnectFailure, SaysWhereAndWhy) {
  const ConnectCase& c = GetParam();
  std::optional<SilentListener> silent;
  if (c.silent) {
    silent.emplace();
    ASSERT_TRUE(silent->ready());
  }
  const u16 port = c.silent ? silent->port() : tw::test::freeLoopbackPort();
  zuSingleEvent stop;
  if (c.stopped) stop.set();
  zuSSH ssh(&stop);
  ssh.setPort(port);
  const u32 timeout = c.silent ? kSilentWait : kPeerWait;
  const bool connected = c.host != nullptr ? ssh.connect(c.host, "user", "pw", timeout)
                                           : ssh.connect(kLoopback4, "user", "pw", timeout);
  EXPECT_FALSE(connected);
  EXPECT_FALSE(ssh.isConnected());
  EXPECT_EQ(ssh.status(), c.status);
  EXPECT_EQ(ssh.lastError().code(), c.status);
  const std::string host = c.shownHost ? c.shownHost : c.host ? c.host : "127.0.0.1";
  EXPECT_EQ(ssh.lastError().text(),
            "could not connect to " + host + " port " + std::to_string(port) + ": " + c.reason);
}

const std::string kLongName = "\x1b[2J" + std::string(300, 'n') + ".test";
const std::string kLongNameShown = ".[2J" + std::string(252, 'n') + "...";

INSTANTIATE_TEST_SUITE_P(
    Cases, SSHConnectFailure,
    ::testing::Values(
        ConnectCase{"refused_address", nullptr, false, false, zuErrFailed, "connection refused"},
        ConnectCase{"refused_name", "here.test", false, false, zuErrFailed, "connection refused"},
        ConnectCase{"refused_address_text", "127.0.0.1", false, false, zuErrFailed,
                    "connection refused"},
        ConnectCase{"no_answer_address", nullptr, true, false, zuErrFailed,
                    "no answer within the time-out"},
        ConnectCase{"no_answer_name", "here.test", true, false, zuErrFailed,
                    "no answer within the time-out"},
        ConnectCase{"no_such_host", "missing.test", false, false, zuErrHostLookup,
                    "host name not found"},
        // The caller's name, however long or odd, shows bounded and printable.
        ConnectCase{"no_such_host_odd_name", kLongName.c_str(), false, false, zuErrHostLookup,
                    "host name not found", kLongNameShown.c_str()},
        ConnectCase{"stopped", nullptr, true, true, zuErrStopped, "stopped"}),
    [](const ::testing::TestParamInfo<ConnectCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
