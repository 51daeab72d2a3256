// The agent under attack: started as its own process on a free port, it is
// approached as a hostile peer on its port would approach it. Figures (times,
// memory) are recorded as test properties and printed; the assertions are
// the bounds the agent promises, not speeds.
#include <cryptopp/filters.h>
#include <cryptopp/zlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "AgentProcess.h"

namespace fs = std::filesystem;

namespace {

using namespace ua_test;
using tw::test::be32;

class AttackTest : public ::testing::Test {};

TEST_F(AttackTest, StalledHandshakesDoNotDelayAGoodClient) {
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const u8 header[] = {'Z', 'U', 'S', 'L', 1, 0, 1, 1, 0, 0};
  // As many as one address may hold in their handshake; the good client
  // comes from another.
  std::vector<std::unique_ptr<zuTCPEndpoint>> stalled;
  for (u32 i = 0; i < zuAdmissionLimits::kMaxHandshakesPerSource; ++i) {
    auto& peer = stalled.emplace_back(std::make_unique<zuTCPEndpoint>(nullptr, kWait));
    ASSERT_EQ(peer->connect(kLoopback, agent.port()), 0);
    if (i % 2 == 1) {  // half a handshake: the header, then nothing
      ASSERT_EQ(peer->write(header, sizeof header), 0);
      ASSERT_EQ(peer->flush(), 0);
    }
  }
  ASSERT_TRUE(eventually([&] {
    return agent.logText().find("Currently 9 connection(s) open.") != std::string::npos;
  }));

  const Clock::time_point start = Clock::now();
  Peer good(agent.port(), kWait, kLoopback6);
  ASSERT_EQ(good.status, 0);
  EXPECT_EQ(good.connectExchange(1), 0);
  figure("connect_ms_with_10_stalled_peers", msSince(start));
  // Served while each stalled handshake was still waiting.
  for (auto& peer : stalled) {
    u8 byte = 0;
    u32 n = 1;
    peer->setTimeout(0);
    EXPECT_NE(peer->readSome(&byte, &n), zuErrConnectionBroken);
  }
  EXPECT_EQ(agent.stop(), 0);
}

TEST_F(AttackTest, EndlessConnectIsCutAtItsBoundAndCostsNoMemory) {
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  Peer peer(agent.port());
  ASSERT_EQ(peer.status, 0);
  ASSERT_EQ(peer.connectExchange(1), 0);
  const long long before = agent.memoryKiB("VmRSS");

  // 100 MiB of one Connect message that never ends.
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(sendWithoutLast(peer, 2, kConnect, "", 100ull * kMiB), 0);
  Packet reply;
  ASSERT_EQ(peer.receive(reply), 0);
  EXPECT_EQ(reply.header.id, 2);
  EXPECT_EQ(reply.header.error, zuErrUnexpectedData);
  EXPECT_EQ(errorText(reply), kzuUnexpectedDataText);
  // The connection goes on, and the bytes after the bound were not kept.
  EXPECT_EQ(peer.connectExchange(3), 0);
  const long long after = agent.memoryKiB("VmRSS");
  figure("connect_100MiB_ms", msSince(start));
  figure("connect_100MiB_rss_growth_KiB", after - before);
  if (kMemoryBounds) {
    EXPECT_LE(after - before, 8 * 1024);
  }
  EXPECT_EQ(agent.stop(), 0);
}

TEST_F(AttackTest, OversizedUpgradeIsRefusedAsSoonAsItSaysSo) {
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  Peer peer(agent.port());
  ASSERT_EQ(peer.status, 0);
  ASSERT_EQ(peer.connectExchange(1), 0);
  const std::string tooLarge = "Error updating file \"big.msi\". File is to large.";

  // A size field past the bound: refused on the first chunk.
  ASSERT_EQ(peer.send(2, kUpgrade, 3, upgradeHead(2, "big.msi", "00", 26214401)), 0);
  Packet reply;
  ASSERT_EQ(peer.receive(reply), 0);
  EXPECT_EQ(reply.header.id, 2);
  EXPECT_EQ(reply.header.error, zuErrUnexpectedData);
  EXPECT_EQ(errorText(reply), tooLarge);

  // A size field within it, then more bytes than it allows.
  const long long before = agent.memoryKiB("VmRSS");
  const long long peakBefore = agent.memoryKiB("VmHWM");
  ASSERT_EQ(
      sendWithoutLast(peer, 3, kUpgrade, upgradeHead(2, "big.msi", "00", 26214400), 40ull * kMiB),
      0);
  ASSERT_EQ(peer.receive(reply), 0);
  EXPECT_EQ(reply.header.id, 3);
  EXPECT_EQ(reply.header.error, zuErrUnexpectedData);
  EXPECT_EQ(errorText(reply), kzuUnexpectedDataText);
  EXPECT_EQ(peer.connectExchange(4), 0);
  const long long after = agent.memoryKiB("VmRSS");
  const long long peak = agent.memoryKiB("VmHWM") - peakBefore;
  figure("upgrade_40MiB_rss_growth_KiB", after - before);
  figure("upgrade_40MiB_peak_growth_KiB", peak);
  // Up to the bound is gathered (a growing buffer holds twice that while it
  // moves, and a sanitizer's allocator keeps what was freed a while); the
  // 15 MiB past it are not.
  if (kMemoryBounds) {
    EXPECT_LE(peak, 80 * 1024);
  }

  // A size field of 10, then 25 MiB: refused at the chunk that passes the
  // 10 bytes, nothing of the rest gathered.
  const long long peakBeforeSmall = agent.memoryKiB("VmHWM");
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(sendWithoutLast(peer, 5, kUpgrade, upgradeHead(2, "big.msi", "00", 10), 25ull * kMiB),
            0);
  ASSERT_EQ(peer.receive(reply), 0);
  EXPECT_EQ(reply.header.id, 5);
  EXPECT_EQ(reply.header.error, zuErrUnexpectedData);
  EXPECT_EQ(errorText(reply), kzuUnexpectedDataText);
  EXPECT_EQ(peer.connectExchange(6), 0);
  figure("upgrade_size_10_then_25MiB_ms", msSince(start));
  figure("upgrade_size_10_then_25MiB_peak_growth_KiB", agent.memoryKiB("VmHWM") - peakBeforeSmall);
  EXPECT_EQ(agent.stop(), 0);
}

TEST_F(AttackTest, ThirtyThirdOpenExchangeIsRefused) {
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  Peer peer(agent.port());
  ASSERT_EQ(peer.status, 0);
  for (u16 id = 1; id <= 40; ++id) ASSERT_EQ(peer.send(id, kConnect, 3, "x"), 0);
  for (u16 id = 33; id <= 40; ++id) {
    Packet reply;
    ASSERT_EQ(peer.receive(reply), 0);
    EXPECT_EQ(reply.header.id, id);
    EXPECT_EQ(reply.header.error, zuErrUnexpectedData);
  }
  // The 32 open ones are still served.
  for (u16 id = 1; id <= 32; ++id) ASSERT_EQ(peer.send(id, kConnect, 9), 0);
  for (u16 id = 1; id <= 32; ++id) {
    Packet reply;
    ASSERT_EQ(peer.receive(reply), 0);
    EXPECT_EQ(reply.header.id, id);
    EXPECT_EQ(reply.header.error, 0);
  }
  EXPECT_EQ(agent.stop(), 0);
}

TEST_F(AttackTest, PeerThatStopsReadingLosesItsConnectionAndItsSlot) {
  if (!tw::test::haveTool("python3")) GTEST_FAIL() << "python3 is the slow reader";
  AgentProcess agent({{"TW_ATTACK_INACTIVITY_MS", "1500"}, {"TW_ATTACK_MAX_CONNECTIONS", "1"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  // The reader sends Connect requests and never reads a reply, with the
  // smallest socket buffers, then waits for the agent to give up on it.
  const std::string script = std::string(TW_SOURCE_DIR) + "/tests/update_agent/uaSlowReader.py";
  std::string out;
  ASSERT_EQ(runTool("python3 " + shellQuote(script) + " 127.0.0.1 " + std::to_string(agent.port()) +
                        " 20",
                    &out),
            0);
  std::istringstream words(out);
  std::string state;
  long long requests = 0;
  long long ms = 0;
  words >> state >> requests >> ms;
  EXPECT_EQ(state, "closed") << out << agent.logText();
  figure("requests_before_the_reader_was_stuck", requests);
  figure("ms_from_the_last_request_to_the_close", ms);

  // The slot came back: a new client is served.
  Peer next(agent.port());
  ASSERT_EQ(next.status, 0);
  EXPECT_EQ(next.connectExchange(1), 0);
  EXPECT_EQ(agent.stop(), 0);
}

// UndefinedBehaviorSanitizer probes memory through a pipe of its own; with
// no descriptor left that probe fails and it reports valid objects as
// broken, so this run belongs to the builds without it.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(AttackTest, RunningOutOfDescriptorsDropsConnectionsNotTheAgent) {
  // The crowd speaks from one address: its share of the slots is raised.
  AgentProcess agent({{"TW_ATTACK_SOURCE_SHARE", "100"}}, 64);
  ASSERT_TRUE(agent.listening()) << agent.logText();
  // Far more connections than the agent has descriptors for, until one is
  // no longer served (it waits in the backlog once the agent cannot accept).
  // Handshaken, so each holds its slot: silent sockets past the bound on
  // unfinished handshakes would be closed at once.
  std::vector<std::unique_ptr<Peer>> crowd;
  for (int i = 0; i < 80; ++i) {
    auto peer = std::make_unique<Peer>(agent.port(), 2000);
    if (peer->status != 0) break;
    crowd.push_back(std::move(peer));
  }
  figure("connections_opened_against_64_descriptors", static_cast<long long>(crowd.size()));
  // Which step runs out first depends on timing: the accept, the handler's
  // start, or the handshake (which needs descriptors of its own).
  ASSERT_TRUE(eventually([&] {
    const std::string log = agent.logText();
    return log.find("Unable to accept a connection (system error") != std::string::npos ||
           log.find("connection dropped") != std::string::npos ||
           log.find("the secure handshake failed") != std::string::npos;
  })) << agent.logText();
  crowd.clear();
  // Once they are gone, the agent serves again.
  EXPECT_TRUE(eventually([&] {
    Peer next(agent.port());
    return next.status == 0 && next.connectExchange(1) == 0;
  }));
  EXPECT_EQ(agent.stop(), 0) << agent.logText();
}
#endif

// An Upgrade whose payload ends inside its head is answered as an exception
// of its worker: 261, naming the reader's method that ran past the end; the
// connection and the agent go on.
TEST_F(AttackTest, UpgradePayloadCutInItsHeadGets261) {
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  Peer peer(agent.port());
  ASSERT_EQ(peer.status, 0);
  const std::string head = upgradeHead(0, "cut.sh", "00", 10);
  struct Case {
    const char* what;
    std::string payload;
    const char* method;
  } const cases[] = {
      {"nothing", "", "getData"},
      {"the kind alone", head.substr(0, 1), "getConstString"},
      {"the size cut", head.substr(0, head.size() - 2), "getData"},
  };
  u16 id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(peer.send(id, kUpgrade, 11, c.payload), 0);
    Packet reply;
    ASSERT_EQ(peer.receive(reply), 0);
    EXPECT_EQ(reply.header.id, id);
    EXPECT_EQ(reply.header.error, 261);
    EXPECT_EQ(errorText(reply), std::string("An unexpected exception \"zuNetReader::") + c.method +
                                    "\" occurred.  Please notify Tarnwell Technical Support.");
    ++id;
  }
  EXPECT_EQ(peer.connectExchange(id), 0);
  EXPECT_EQ(countOf(agent.logText(), "Upgrade: An unexpected exception \"zuNetReader::"), 3u)
      << agent.logText();
  EXPECT_EQ(agent.stop(), 0);
}

TEST_F(AttackTest, ErrorChunkForARunningUpgrade) {
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  Peer peer(agent.port());
  ASSERT_EQ(peer.status, 0);
  // A program that runs until the test lets it go (when the agent was built
  // with the tests' key; otherwise its signature fails at once).
  const std::string release = agent.file("release");
  const std::string program = "#!/bin/sh\nn=0\nwhile [ ! -e " + shellQuote(release) +
                              " ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done\n";
  const std::string body =
      upgradeHead(0, "wait.sh", sign(agent, program), static_cast<u32>(program.size())) + program;
  ASSERT_EQ(peer.send(5, kUpgrade, 11, body), 0);
  ASSERT_TRUE(eventually(
      [&] { return agent.logText().find("Upgrade request from [") != std::string::npos; }));
  // The peer fails its own request while the work runs.
  ASSERT_EQ(peer.send(5, kUpgrade, 9, "", 1234), 0);
  EXPECT_EQ(peer.connectExchange(6), 0);
  writeFileBytes(release, "");
  // Under ThreadSanitizer a race would have ended the agent with its report.
  EXPECT_EQ(agent.stop(), 0) << agent.logText();
}

TEST_F(AttackTest, LinkPlantedUnderTheFileNameIsNotFollowed) {
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const std::string target = agent.file("planted-target");
  const std::string planted = agent.temp() + "/update.exe";
  fs::create_symlink(target, planted);
  Peer peer(agent.port());
  ASSERT_EQ(peer.status, 0);
  const std::string program = "#!/bin/sh\nexit 0\n";
  const std::string body =
      upgradeHead(0, "update.exe", sign(agent, program), static_cast<u32>(program.size())) +
      program;
  ASSERT_EQ(peer.send(7, kUpgrade, 11, body), 0);
  Packet reply;
  ASSERT_EQ(peer.receive(reply), 0);
  EXPECT_EQ(reply.header.id, 7);
  // Installed with the tests' key, refused by its signature without one.
  EXPECT_EQ(reply.header.error, keyedBuild() ? 0 : 1541) << errorText(reply);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(fs::read_symlink(planted), target);
  // The file's own folder went with the response.
  EXPECT_TRUE(eventually([&] { return tw::test::folderNames(agent.temp()).size() == 1; }));
  EXPECT_EQ(agent.stop(), 0);
}

// ---- the compressed attack: many Upgrades of 25 MiB that never end ----

// The size field of every attacking Upgrade.
constexpr u32 kAttackStatedSize = 26214400;
// The largest payload the agent takes: one chunk is all of it but the header.
constexpr u32 kAttackChunkBody = zuNetPacketLayer::kMaxPayload - 6;

// The frame of one chunk of zeros (body bytes after the header, 1 MiB
// unless said otherwise), zlib-compressed ('('), as the attack sends it:
// about a kilobyte on the wire for 1 MiB. Made once per id, flags and size.
const std::string& attackFrame(u16 id, bool first, u32 body = kAttackChunkBody) {
  static std::map<std::tuple<u16, bool, u32>, std::string> frames;
  std::string& frame = frames[{id, first, body}];
  if (!frame.empty()) return frame;
  std::string payload;
  payload += static_cast<char>(id >> 8);
  payload += static_cast<char>(id & 0xFF);
  payload += static_cast<char>(kUpgrade);
  payload += static_cast<char>(first ? 3 : 1);
  payload += std::string(2, '\0');
  if (first) payload += upgradeHead(0, "attack.exe", "00", kAttackStatedSize);
  payload.resize(6 + body, '\0');
  std::string z;
  CryptoPP::ZlibCompressor compressor(new CryptoPP::StringSink(z), 6, 15);
  compressor.Put(reinterpret_cast<const CryptoPP::byte*>(payload.data()), payload.size());
  compressor.MessageEnd();
  frame = "(" + be32(static_cast<u32>(z.size())) + z + ">";
  return frame;
}

// One attacking connection: compression agreed, then each Upgrade in turn
// gets its chunks until the agent refuses it (the next one starts then).
class Attacker {
 public:
  // Upgrades opened on the connection, one after the other, and chunks sent
  // for each.
  // to: the agent's address; source: the address to connect from (unset:
  // the system's choice); chunkBody: the bytes of each chunk.
  Attacker(u16 port, int exchanges, int chunks, const zuIPAddress& to = kLoopback,
           const zuIPAddress& source = {}, u32 chunkBody = kAttackChunkBody)
      : exchanges_(exchanges), chunks_(chunks), chunkBody_(chunkBody) {
    auto endpoint = std::make_unique<zuSecureTCPEndpoint>(nullptr, kWait, true);
    endpoint->setSourceAddress(source);
    alive_ = endpoint->connect(to, port) == 0 && endpoint->compressionAgreed();
    layer_ = std::make_unique<zuNetPacketLayer>(std::move(endpoint), true);
  }

  // Sends the next chunk, then takes the replies that are there; false once
  // done or cut off.
  bool step() {
    if (!alive_ || exchange_ >= exchanges_) return false;
    const u16 id = static_cast<u16>(exchange_ + 1);
    const std::string& frame = attackFrame(id, chunk_ == 0, chunkBody_);
    zuNetEndpoint* e = layer_->endpoint();
    if (e->write(frame.data(), static_cast<u32>(frame.size())) != 0 || e->flush() != 0) {
      alive_ = false;
      return false;
    }
    ++sent_;
    wireBytes_ += static_cast<long long>(frame.size());
    if (++chunk_ == chunks_) nextExchange();
    takeReplies(0);
    return alive_;
  }

  // Replies that have come (wait: how long to wait for the first).
  void takeReplies(u32 wait) {
    for (;;) {
      u32 length = 0;
      const u16 status = layer_->receive(buffer_, length, wait);
      if (status == zuErrTimeout || status == zuErrNoData) return;
      if (status != 0) {
        alive_ = false;
        return;
      }
      zuNetMessageHeader header;
      if (header.read(buffer_.payload(), length) != 6 || header.type == 0) continue;
      if (header.error != 0) ++ended_[header.error];
      // The exchange was refused: the next one starts.
      if (header.id == exchange_ + 1) nextExchange();
      wait = 0;
    }
  }

  // True once the agent has handled all that was sent: it answers a
  // keep-alive that asks for an answer only after what came before it.
  bool sync() {
    if (!alive_ || tw::test::sendPacket(*layer_, buffer_, 0, 0, 9, 0, "") != 0) return false;
    for (;;) {
      u32 length = 0;
      if (layer_->receive(buffer_, length, kWait) != 0) return alive_ = false;
      zuNetMessageHeader header;
      if (header.read(buffer_.payload(), length) != 6) continue;
      if (header.type == 0) return true;
      if (header.error != 0) ++ended_[header.error];
      if (header.id == exchange_ + 1) nextExchange();
    }
  }

  // Sends body as a plain chunk of exchange id, neither its first nor its
  // last, then takes the replies that are there.
  bool sendChunk(u16 id, const std::string& body) {
    if (!alive_ || tw::test::sendPacket(*layer_, buffer_, id, kUpgrade, 1, 0, body) != 0)
      return alive_ = false;
    wireBytes_ += static_cast<long long>(body.size()) + 12;
    takeReplies(0);
    return alive_;
  }

  bool alive() const { return alive_; }
  long long sent() const { return sent_; }
  long long wireBytes() const { return wireBytes_; }
  // Exchanges the agent ended (refused or timed out) so far, by code.
  int ended(u16 code) const { return ended_.count(code) ? ended_.at(code) : 0; }

 private:
  void nextExchange() {
    ++exchange_;
    chunk_ = 0;
  }

  int exchanges_;
  int chunks_;
  u32 chunkBody_;
  std::unique_ptr<zuNetPacketLayer> layer_;
  zuNetBuffer buffer_{40000};
  bool alive_ = false;
  int exchange_ = 0;
  int chunk_ = 0;
  long long sent_ = 0;
  long long wireBytes_ = 0;
  std::map<u16, int> ended_;
};

// A good client's Connect and signed Upgrade; their two status codes.
std::pair<u16, u16> goodClient(const AgentProcess& agent, u16 id) {
  Peer peer(agent.port());
  if (peer.status != 0) return {zuErrNetwork, zuErrNetwork};
  const u16 connect = peer.connectExchange(id);
  const std::string program = "#!/bin/sh\nexit 0\n";
  const std::string body =
      upgradeHead(0, "good.sh", sign(agent, program), static_cast<u32>(program.size())) + program;
  if (peer.send(static_cast<u16>(id + 1), kUpgrade, 11, body) != 0) return {connect, zuErrNetwork};
  for (int others = 0; others < 100; ++others) {
    Packet reply;
    if (peer.receive(reply) != 0) return {connect, zuErrNetwork};
    if (reply.header.id == id + 1) return {connect, reply.header.error};
  }
  return {connect, zuErrNetwork};
}

// AddressSanitizer keeps what is freed in its quarantine (up to 256 MiB)
// and does not give it back while the agent runs, so the resident size says
// little about the agent there: the bounds on it are held in the build
// without sanitizers (clang, RelWithDebInfo), and the figures are printed in
// every build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentBounds = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentBounds = false;
#else
constexpr bool kResidentBounds = kMemoryBounds;
#endif
#else
constexpr bool kResidentBounds = kMemoryBounds;
#endif

struct AttackShape {
  int connections;
  int exchanges;  // per connection
  int chunks;     // of 1 MiB, per exchange
};

class CompressedAttackTest : public ::testing::TestWithParam<AttackShape> {};

// The agent's resident size stays under its bound while the attack runs and
// comes back once the peers have gone; good clients are served meanwhile.
TEST_P(CompressedAttackTest, MemoryStaysBoundedAndComesBack) {
  const AttackShape shape = GetParam();
  const int connections = shape.connections;
  // Every attacker speaks from one address: its share of the slots is raised.
  AgentProcess agent(
      std::vector<std::pair<const char*, std::string>>{{"TW_ATTACK_SOURCE_SHARE", "100"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  Held idle{};
  ASSERT_TRUE(heldWithOneClient(agent, 1000, idle));
  const long long before = idle.rssKiB;

  const Clock::time_point start = Clock::now();
  std::vector<std::unique_ptr<Attacker>> attackers;
  for (int i = 0; i < connections; ++i) {
    attackers.push_back(std::make_unique<Attacker>(agent.port(), shape.exchanges, shape.chunks));
    ASSERT_TRUE(attackers.back()->alive());
  }
  long long peak = 0;
  int round = 0;
  bool goodServed = false;
  for (bool any = true; any; ++round) {
    any = false;
    for (auto& a : attackers) any = a->step() || any;
    peak = std::max(peak, agent.memoryKiB("VmRSS"));
    // While the budget is spent: every connection has sent its first
    // Upgrade's chunks.
    if (round == shape.chunks + 2) {
      const std::pair<u16, u16> good = goodClient(agent, 1);
      EXPECT_EQ(good.first, 0);
      EXPECT_EQ(good.second, keyedBuild() ? 0 : 1541);
      goodServed = true;
    }
  }
  EXPECT_TRUE(goodServed);
  for (auto& a : attackers) a->takeReplies(200);
  peak = std::max(peak, agent.memoryKiB("VmRSS"));
  long long sent = 0;
  int cut = 0;
  for (auto& a : attackers) {
    sent += a->sent();
    cut += a->alive() ? 0 : 1;
  }
  const long long attackMs = msSince(start);
  // Still served with the attackers connected and holding what they hold.
  const std::pair<u16, u16> good = goodClient(agent, 5);
  EXPECT_EQ(good.first, 0);
  EXPECT_EQ(good.second, keyedBuild() ? 0 : 1541);
  const long long hwm = agent.memoryKiB("VmHWM");

  attackers.clear();
  // The agent may still be taking what the peers sent before they left.
  ASSERT_TRUE(eventually([&] { return agent.threads() < idle.threads; }, std::chrono::minutes(2)));
  Held after{};
  ASSERT_TRUE(heldWithOneClient(agent, idle.threads - 1, after));

  const std::string n = std::to_string(connections) + "x" + std::to_string(shape.exchanges) + "x" +
                        std::to_string(shape.chunks);
  figure(("attack_" + n + "_chunks_sent").c_str(), sent);
  const auto refused = static_cast<long long>(countOf(agent.logText(), ") refused, "));
  figure(("attack_" + n + "_refused_259").c_str(), refused);
  // Every shape passes the connection's bound or the process's.
  EXPECT_GE(refused, 1);
  figure(("attack_" + n + "_cut_off").c_str(), cut);
  figure(("attack_" + n + "_ms").c_str(), attackMs);
  figure(("attack_" + n + "_rss_before_KiB").c_str(), before);
  figure(("attack_" + n + "_rss_peak_KiB").c_str(), std::max(peak, hwm));
  figure(("attack_" + n + "_rss_after_KiB").c_str(), after.rssKiB);
  if (kResidentBounds) {
    EXPECT_LE(std::max(peak, hwm), 160 * 1024);
    EXPECT_LE(after.rssKiB - before, 16 * 1024);
  }
  EXPECT_EQ(agent.stop(), 0);
}

// Upgrades of 25 MiB, never ended: on one connection and on four, 32 each
// with 25 chunks of 1 MiB; on 99 (with the good client all 100 connections)
// 32 each with one chunk, so that the run stays short: each chunk costs the
// agent its inflation, also when it is refused.
INSTANTIATE_TEST_SUITE_P(Shapes, CompressedAttackTest,
                         ::testing::Values(AttackShape{1, 32, 25}, AttackShape{4, 32, 25},
                                           AttackShape{99, 32, 1}),
                         [](const ::testing::TestParamInfo<AttackShape>& param) {
                           return std::to_string(param.param.connections) + "Connections";
                         });

}  // namespace

namespace {

using namespace ua_test;

// Texts from the peer that reach the log: a file name (refused, being no
// plain name, before anything else is logged about it, also with a size
// field past the bound) and a program's argument (logged when the program
// fails). Each is one line, its control bytes escaped.
TEST(LogInjectionTest, PeerTextsAreOneEscapedLine) {
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const std::string program = "#!/bin/sh\nexit 3\n";
  struct Case {
    const char* what;
    std::string name;
    std::string argument;
    u32 size;
    std::string escaped;  // in the one line the log holds for it
    u16 status;
  } cases[] = {
      {"file name, size past the bound", "evil\nFORGED name\r", "", 26214401,
       "\"evil\\x0aFORGED name\\x0d\"", zuErrUnexpectedData},
      {"file name", "evil\r\nFORGED name", "", static_cast<u32>(program.size()),
       "\"evil\\x0d\\x0aFORGED name\"", zuErrUnexpectedData},
      {"argument of a failing program", "fails.sh", "x\nFORGED argument\r",
       static_cast<u32>(program.size()), "\"x\\x0aFORGED argument\\x0d\"",
       static_cast<u16>(keyedBuild() ? 0 : 1541)},
  };
  u16 id = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Peer peer(agent.port());
    ASSERT_EQ(peer.status, 0);
    const std::string body =
        upgradeHead(0, k.name, sign(agent, program), k.size, k.argument) + program;
    ASSERT_EQ(peer.send(id, kUpgrade, 11, body), 0);
    Packet reply;
    ASSERT_EQ(peer.receive(reply), 0);
    EXPECT_EQ(reply.header.error, k.status);
    // A failing program is logged once its run has ended.
    if (k.status == 0) {
      EXPECT_TRUE(eventually([&] { return agent.logText().find(k.escaped) != std::string::npos; }));
    }
    ++id;
  }
  const std::string log = agent.logText();
  std::istringstream lines(log);
  int forgedLines = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("FORGED") == std::string::npos) continue;
    ++forgedLines;
    // Only within an escaped text, never at the start of a line of its own.
    EXPECT_NE(line.find("\\x0"), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
  for (const Case& k : cases) {
    if (k.status == 1541) continue;  // nothing ran without the tests' key
    EXPECT_EQ(countOf(log, k.escaped), 1u) << k.what << "\n" << log;
  }
  EXPECT_EQ(forgedLines, keyedBuild() ? 3 : 2) << log;
  EXPECT_EQ(agent.stop(), 0);
}

}  // namespace

// ---- one source against the others: stated lengths, stalls and shares ----

namespace {

using namespace ua_test;

using Environment = std::vector<std::pair<const char*, std::string>>;

// The agent's gathering budget as it last wrote it (TW_ATTACK_BUDGET_MS),
// from a line written after this call began; -1 when none came.
long long budgetNow(const AgentProcess& agent) {
  static const std::string kLine = "gathering budget: ";
  const auto seen = static_cast<long long>(countOf(agent.logText(), kLine));
  long long value = -1;
  (void)eventually([&] {
    const std::string log = agent.logText();
    if (static_cast<long long>(countOf(log, kLine)) < seen + 2) return false;
    value = std::stoll(log.substr(log.rfind(kLine) + kLine.size()));
    return true;
  });
  return value;
}

// A connection that writes raw bytes and reads packets.
class RawPeer {
 public:
  explicit RawPeer(u16 port) {
    auto endpoint = std::make_unique<zuSecureTCPEndpoint>(nullptr, kWait, false);
    open_ = endpoint->connect(kLoopback, port) == 0;
    layer_ = std::make_unique<zuNetPacketLayer>(std::move(endpoint), false);
  }
  bool write(const std::string& bytes) {
    zuNetEndpoint* e = layer_->endpoint();
    open_ = open_ && e->write(bytes.data(), static_cast<u32>(bytes.size())) == 0 && e->flush() == 0;
    return open_;
  }
  // Nothing came within wait but the connection is still there.
  bool quietFor(u32 wait) {
    u32 length = 0;
    const u16 status = layer_->receive(buffer_, length, wait);
    if (status != zuErrTimeout && status != zuErrNoData) open_ = false;
    return open_;
  }

 private:
  std::unique_ptr<zuNetPacketLayer> layer_;
  zuNetBuffer buffer_{40000};
  bool open_ = false;
};

// A frame head that states a payload of 1 MiB, and its first byte.
std::string statedHead() {
  return "<" + be32(zuNetPacketLayer::kMaxPayload) + std::string(1, '\0');
}

// A signed Upgrade (from ::1 unless said otherwise) in the library's own
// chunks, at most rate bytes a second when rate is set: its status code and
// how long it took. sent, when given, gets the bytes sent before the reply.
std::pair<u16, long long> largeGoodUpgrade(const AgentProcess& agent, const std::string& program,
                                           const std::string& signature,
                                           const zuIPAddress& from = kLoopback6, long long rate = 0,
                                           std::size_t* sent = nullptr) {
  const Clock::time_point start = Clock::now();
  Peer peer(agent.port(), kWait, from);
  if (peer.status != 0) return {zuErrNetwork, msSince(start)};
  const std::string body =
      upgradeHead(0, "large.sh", signature, static_cast<u32>(program.size())) + program;
  constexpr u16 kId = 7;
  u16 status = 0;
  for (std::size_t at = 0; status == 0 && at < body.size(); at += 30000) {
    const bool last = at + 30000 >= body.size();
    status = peer.send(kId, kUpgrade, static_cast<u8>((at == 0 ? 3 : 1) | (last ? 8 : 0)),
                       body.substr(at, 30000));
    const std::size_t done = std::min(at + 30000, body.size());
    if (sent != nullptr) *sent = done;
    if (rate == 0) continue;
    // A reply before the last chunk ends the upload.
    Packet reply;
    if (peer.receive(reply, 0) == 0 && reply.header.id == kId)
      return {reply.header.error, msSince(start)};
    // The upload's pace.
    std::this_thread::sleep_until(
        start + std::chrono::milliseconds(static_cast<long long>(done) * 1000 / rate));
  }
  for (int others = 0; status == 0 && others < 100; ++others) {
    Packet reply;
    status = peer.receive(reply);
    if (status == 0 && reply.header.id == kId) return {reply.header.error, msSince(start)};
  }
  return {status != 0 ? status : zuErrNetwork, msSince(start)};
}

// A signed program of SIZE bytes: a script that exits 0, padded with a comment.
std::string largeProgram(std::size_t size) {
  const std::string script = "#!/bin/sh\nexit 0\n";
  return script + std::string(size - script.size(), '#');
}

// A good Upgrade of the source attack tests: a padded program of SIZE bytes,
// its signature, and the status it must get (1541 where the build carries no
// test key).
struct GoodUpgrade {
  std::string program;
  std::string signature;
  u16 expected;
};

GoodUpgrade goodUpgrade(const AgentProcess& agent, std::size_t size) {
  std::string program = largeProgram(size);
  std::string signature = sign(agent, program);
  return {std::move(program), std::move(signature), static_cast<u16>(keyedBuild() ? 0 : 1541)};
}

// One more attacker source gathers MIB of compressed zeros for an Upgrade and
// stops, once the agent has handled all its chunks (its Upgrade has them all
// or is refused). Returns the wire bytes it sent, -1 when it could not connect.
long long gatherFromSource(std::vector<std::unique_ptr<Attacker>>& gatherers, u16 port, int mib,
                           int source) {
  gatherers.push_back(
      std::make_unique<Attacker>(port, 1, mib, kLoopback, attackerSource(source)));
  if (!gatherers.back()->alive()) return -1;
  while (gatherers.back()->step()) {
  }
  EXPECT_TRUE(gatherers.back()->sync());
  return gatherers.back()->wireBytes();
}

// How many of the gatherers' exchanges the agent ended with 258.
int endedByTimeOut(std::vector<std::unique_ptr<Attacker>>& gatherers) {
  int ended = 0;
  for (auto& g : gatherers) {
    (void)g->sync();
    ended += g->ended(zuErrTimeout);
  }
  return ended;
}

// Connections from one address that each gather 25 MiB of compressed zeros
// for an Upgrade and then stop, every chunk answered.
std::vector<std::unique_ptr<Attacker>> stalledGatherers(u16 port, int count,
                                                        const zuIPAddress& from = kLoopback) {
  std::vector<std::unique_ptr<Attacker>> gatherers;
  for (int i = 0; i < count; ++i) {
    gatherers.push_back(std::make_unique<Attacker>(port, 1, 25, from));
    EXPECT_TRUE(gatherers.back()->alive());
  }
  for (bool any = true; any;) {
    any = false;
    for (auto& g : gatherers) any = g->step() || any;
  }
  for (auto& g : gatherers) EXPECT_TRUE(g->sync());
  return gatherers;
}

// From 127.0.0.1: four connections gather 25 MiB each of compressed zeros
// and then stop, and 85 more each send a head that states 1 MiB and then
// one byte at a time. A good signed Upgrade of 20 MiB from ::1 is taken
// while they stay: the heads hold no room for what they state, and the
// gatherers hold no more than their source's share. The source may hold
// every slot here, so that the heads test the budget and not the slot share.
TEST(SourceAttackTest, GoodLargeUpgradeFromAnotherAddressIsServedDuringTheAttack) {
  AgentProcess agent(Environment{{"TW_ATTACK_BUDGET_MS", "50"}, {"TW_ATTACK_SOURCE_SHARE", "100"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const auto [program, signature, expected] = goodUpgrade(agent, 20 * kMiB);

  std::vector<std::unique_ptr<Attacker>> gatherers = stalledGatherers(agent.port(), 4);
  const long long gathered = budgetNow(agent);
  const std::pair<u16, long long> duringGathering = largeGoodUpgrade(agent, program, signature);

  std::vector<std::unique_ptr<RawPeer>> heads;
  for (int i = 0; i < 85; ++i) {
    heads.push_back(std::make_unique<RawPeer>(agent.port()));
    heads.back()->write(statedHead());
  }
  // More bytes come; each is charged as it comes, none for what is stated.
  for (auto& h : heads) h->write(std::string(1, '\0'));
  const long long held = budgetNow(agent);
  const Held during = heldNow(agent);
  const std::pair<u16, long long> duringBoth = largeGoodUpgrade(agent, program, signature);
  int headsHeld = 0;
  for (auto& h : heads) headsHeld += h->quietFor(0) ? 1 : 0;

  figure("source_attack_gatherers_budget_KiB", gathered / 1024);
  figure("source_attack_gatherers_good_upgrade_status", duringGathering.first);
  figure("source_attack_gatherers_good_upgrade_ms", duringGathering.second);
  figure("source_attack_heads_held", headsHeld);
  figure("source_attack_budget_KiB", held / 1024);
  figure("source_attack_rss_KiB", during.rssKiB);
  figure("source_attack_threads", during.threads);
  figure("source_attack_good_upgrade_status", duringBoth.first);
  figure("source_attack_good_upgrade_ms", duringBoth.second);
  EXPECT_EQ(duringGathering.first, expected) << agent.logText().substr(0, 20000);
  EXPECT_EQ(duringBoth.first, expected);
  // The gatherers' source holds its share at most (and their small bytes),
  // the heads nothing beyond the buffers every connection has.
  EXPECT_LE(held, static_cast<long long>(zuGatherBudget::kSourceLargeLimit + kMiB));
  EXPECT_GE(countOf(agent.logText(), ") refused, "), 1u);
  EXPECT_EQ(headsHeld, 85);
  heads.clear();
  gatherers.clear();
  EXPECT_TRUE(eventually([&] { return budgetNow(agent) == 0; }));
  EXPECT_EQ(agent.stop(), 0);
}

// Three such gatherers from ::1, whose /64 is all zero: that address is a
// source of its own too, held to its share of large bytes, and a good
// Upgrade of 20 MiB from 127.0.0.1 is taken while they stay. Before, the
// all-zero block of ::1 read as no source: the gatherers held 75 MiB of the
// 80 MiB and the good Upgrade got 259.
TEST(SourceAttackTest, GatherersFromIPv6LoopbackAreHeldToTheirSourceShare) {
  AgentProcess agent(Environment{{"TW_ATTACK_BUDGET_MS", "50"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const auto [program, signature, expected] = goodUpgrade(agent, 20 * kMiB);

  std::vector<std::unique_ptr<Attacker>> gatherers = stalledGatherers(agent.port(), 3, kLoopback6);
  const long long held = budgetNow(agent);
  const std::pair<u16, long long> good = largeGoodUpgrade(agent, program, signature, kLoopback);

  figure("ipv6_loopback_gatherers_budget_KiB", held / 1024);
  figure("ipv6_loopback_gatherers_good_upgrade_status", good.first);
  figure("ipv6_loopback_gatherers_good_upgrade_ms", good.second);
  EXPECT_LE(held, static_cast<long long>(zuGatherBudget::kSourceLargeLimit + kMiB));
  EXPECT_GE(countOf(agent.logText(), ") refused, "), 1u);
  EXPECT_EQ(good.first, expected) << agent.logText().substr(0, 20000);
  gatherers.clear();
  EXPECT_TRUE(eventually([&] { return budgetNow(agent) == 0; }));
  EXPECT_EQ(agent.stop(), 0);
}

// A packet that is not whole by its deadline ends its connection, also
// while its bytes keep coming.
TEST(SourceAttackTest, PacketNotWholeByItsDeadlineEndsTheConnection) {
  constexpr u32 kDeadline = 500;
  AgentProcess agent(Environment{{"TW_ATTACK_PACKET_MS", std::to_string(kDeadline)}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  RawPeer trickler(agent.port());
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(trickler.write(statedHead()));
  // One byte after each quiet spell, until the agent closes.
  for (int n = 0; n < 1000 && trickler.quietFor(20); ++n) trickler.write(std::string(1, '\0'));
  const long long ms = msSince(start);
  figure("packet_deadline_close_ms", ms);
  EXPECT_FALSE(trickler.quietFor(0));
  // Not before the deadline; the agent counts whole milliseconds of its tick,
  // so its 500 may be 499 and a fraction here.
  EXPECT_GE(ms, kDeadline - 2);
  EXPECT_NE(agent.logText().find("Network error \"516\" occurred."), std::string::npos);
  EXPECT_EQ(agent.stop(), 0);
}

// An Upgrade that has gathered more than its small share and then gets only
// keep-alives ends with 258 and gives its bytes back; the connection goes on.
TEST(SourceAttackTest, StalledExchangeEndsWithTimeOutAndGivesItsBytesBack) {
  constexpr u32 kStall = 500;
  AgentProcess agent(
      Environment{{"TW_ATTACK_STALL_MS", std::to_string(kStall)}, {"TW_ATTACK_BUDGET_MS", "50"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  Peer peer(agent.port());
  ASSERT_EQ(peer.status, 0);
  constexpr u16 kId = 3;
  ASSERT_EQ(sendWithoutLast(peer, kId, kUpgrade, upgradeHead(0, "stalled.sh", "00", kMiB), 120000),
            0);
  long long gathered = 0;
  EXPECT_TRUE(eventually([&] { return (gathered = budgetNow(agent)) >= 120000; }));
  const Clock::time_point start = Clock::now();
  Packet reply;
  u16 status = zuErrTimeout;
  for (int n = 0; n < 1000 && status == zuErrTimeout; ++n) {
    ASSERT_EQ(peer.send(0, 0, 9), 0);  // a keep-alive the agent answers
    status = peer.receive(reply, 20);
  }
  const long long ms = msSince(start);
  figure("stalled_exchange_gathered_KiB", gathered / 1024);
  figure("stalled_exchange_ended_ms", ms);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(reply.header.id, kId);
  EXPECT_EQ(reply.header.error, zuErrTimeout);
  EXPECT_GE(gathered, 120000);
  EXPECT_EQ(budgetNow(agent), 0);
  EXPECT_NE(agent.logText().find("came in 500 ms; 0 bytes gathered in all."), std::string::npos);
  EXPECT_EQ(peer.connectExchange(kId + 1), 0);
  EXPECT_EQ(agent.stop(), 0);
}

// ---- many sources against the large-bytes budget ----

class LargeBytesPressureTest : public ::testing::TestWithParam<int> {};

// Each attacker source (127.0.0.2 and up) fills its part of the large-bytes
// budget with a stalled compressed Upgrade (25 MiB for about 25 KiB on the
// wire), until the budget is full. A good signed Upgrade of 20 MiB from ::1
// then ends the exchanges that brought the fewest wire bytes lately, of the
// source that holds the most, and is taken.
TEST_P(LargeBytesPressureTest, GoodLargeUpgradeTakesTheRoomOfStalledGatherers) {
  const int sources = GetParam();
  AgentProcess agent(Environment{{"TW_ATTACK_BUDGET_MS", "50"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const auto [program, signature, expected] = goodUpgrade(agent, 20 * kMiB);

  // One source after the other, each until the agent has handled all its
  // chunks (its Upgrade has them all or is refused): otherwise the sources'
  // chunks ask each other to give way at once, and how much they hold at
  // the end is a race.
  std::vector<std::unique_ptr<Attacker>> gatherers;
  long long wire = 0;
  for (int i = 0; i < sources; ++i) {
    const long long brought = gatherFromSource(gatherers, agent.port(), 25, i);
    ASSERT_GE(brought, 0) << i;
    wire += brought;
  }
  const long long held = budgetNow(agent);
  const std::pair<u16, long long> good = largeGoodUpgrade(agent, program, signature);
  const int ended = endedByTimeOut(gatherers);
  const std::string n = "large_bytes_" + std::to_string(sources) + "_sources_";
  figure(n + "attacker_wire_KiB_to_fill", wire / 1024);
  figure(n + "budget_KiB_held", held / 1024);
  figure(n + "good_20MiB_upgrade_status", good.first);
  figure(n + "good_20MiB_upgrade_ms", good.second);
  figure(n + "attack_exchanges_ended_258", ended);
  EXPECT_GE(held, 24LL * kMiB);
  EXPECT_EQ(good.first, expected) << agent.logText().substr(0, 20000);
  // Room for the good Upgrade was made by ending attackers' exchanges.
  if (held + 21LL * kMiB > static_cast<long long>(zuGatherBudget::kLargeLimit)) {
    EXPECT_GE(ended, 1);
  }
  gatherers.clear();
  EXPECT_TRUE(eventually([&] { return budgetNow(agent) == 0; }));
  EXPECT_EQ(agent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, LargeBytesPressureTest, ::testing::Values(4, 8),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::to_string(p.param) + "Sources";
                         });

// ---- many sources against the small bytes ----

class SmallBytesPressureTest : public ::testing::TestWithParam<int> {};

// Each attacker source (127.0.0.2 and up) opens up to 24 connections, 96 in
// all, with compression agreed; on each, 32 Upgrades state 25 MiB and bring
// only their first 64 KiB, the part of an exchange counted as small, as
// compressed zeros in four chunks: a few hundred bytes on the wire each.
// Each source holds its share of small bytes at most; 24 sources fill the
// whole budget, and the good Upgrades' chunks make the attackers' quietest
// exchanges give way. A good signed Upgrade of 1 KiB and one of 20 MiB from
// ::1 are taken while they hold it, and again once they have gone. Before,
// two sources held the whole budget this way and both good Upgrades got
// 259.
TEST_P(SmallBytesPressureTest, GoodUpgradesAreServedWhileSourcesHoldSmallBytes) {
  const int sources = GetParam();
  const int perSource = std::min(24, 96 / sources);
  // Four chunks of an exchange's small part, each within the packet room
  // every connection has.
  constexpr u32 kSmallChunk = static_cast<u32>(zuGatherBudget::kSmallShare / 4);
  AgentProcess agent(Environment{{"TW_ATTACK_BUDGET_MS", "50"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const GoodUpgrade small = goodUpgrade(agent, 1024);
  const GoodUpgrade large = goodUpgrade(agent, 20 * kMiB);
  const auto serveBoth = [&] {
    return std::make_pair(largeGoodUpgrade(agent, small.program, small.signature),
                          largeGoodUpgrade(agent, large.program, large.signature));
  };

  std::vector<std::unique_ptr<Attacker>> attackers;
  for (int s = 0; s < sources; ++s) {
    for (int c = 0; c < perSource; ++c) {
      attackers.push_back(std::make_unique<Attacker>(agent.port(), 32, 4, kLoopback,
                                                     attackerSource(s), kSmallChunk));
      ASSERT_TRUE(attackers.back()->alive()) << s << " " << c;
    }
  }
  for (bool any = true; any;) {
    any = false;
    for (auto& a : attackers) any = a->step() || any;
  }
  long long wire = 0;
  for (auto& a : attackers) {
    EXPECT_TRUE(a->sync());
    wire += a->wireBytes();
  }
  const long long held = budgetNow(agent);
  const auto during = serveBoth();
  int refused = 0;
  int ended = 0;
  for (auto& a : attackers) {
    (void)a->sync();
    refused += a->ended(kzuCodeMemoryExhausted);
    ended += a->ended(zuErrTimeout);
  }

  attackers.clear();
  EXPECT_TRUE(eventually([&] { return budgetNow(agent) == 0; }));
  const auto after = serveBoth();

  const std::string n = "small_bytes_" + std::to_string(sources) + "_sources_";
  figure(n + "attacker_wire_KiB", wire / 1024);
  figure(n + "budget_KiB_held", held / 1024);
  figure(n + "attack_exchanges_refused_259", refused);
  figure(n + "attack_exchanges_ended_258", ended);
  figure(n + "good_1KiB_upgrade_status", during.first.first);
  figure(n + "good_20MiB_upgrade_status", during.second.first);
  figure(n + "good_20MiB_upgrade_ms", during.second.second);
  figure(n + "good_1KiB_upgrade_status_after", after.first.first);
  figure(n + "good_20MiB_upgrade_status_after", after.second.first);
  EXPECT_LE(held, static_cast<long long>(zuGatherBudget::kSourceSmallLimit) * sources);
  // Room for the good Upgrade was made by ending attackers' exchanges.
  if (held + 21LL * kMiB > static_cast<long long>(zuGatherBudget::kLargeLimit)) {
    EXPECT_GE(ended, 1);
  }
  EXPECT_EQ(during.first.first, small.expected) << agent.logText().substr(0, 20000);
  EXPECT_EQ(during.second.first, large.expected);
  EXPECT_EQ(after.first.first, small.expected);
  EXPECT_EQ(after.second.first, large.expected);
  EXPECT_EQ(agent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, SmallBytesPressureTest, ::testing::Values(2, 4, 8, 24),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::to_string(p.param) + "Sources";
                         });

// Attackers that each hold less than a good client's Upgrade cannot have it
// ended: five sources hold 10 MiB each of stalled compressed Upgrades, a
// good Upgrade of 16 MiB from ::1 has brought 12 MiB, and two more sources
// gather 10 MiB each, the last finding the large room full. The good Upgrade's source holds the
// most, but it is the one that pays: an attacker's exchange gives way, and
// the good Upgrade is taken once its last bytes come.
TEST(SourceAttackTest, LighterAttackersCannotEndAGoodUploadThatPays) {
  AgentProcess agent(Environment{{"TW_ATTACK_BUDGET_MS", "50"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const auto [program, signature, expected] = goodUpgrade(agent, 16 * kMiB);

  std::vector<std::unique_ptr<Attacker>> gatherers;
  const auto gather = [&](int source) {
    EXPECT_GE(gatherFromSource(gatherers, agent.port(), 10, source), 0) << source;
  };
  for (int i = 0; i < 5; ++i) gather(i);

  Peer good(agent.port(), kWait, kLoopback6);
  ASSERT_EQ(good.status, 0);
  const std::string body =
      upgradeHead(0, "large.sh", signature, static_cast<u32>(program.size())) + program;
  constexpr u16 kId = 7;
  constexpr std::size_t kChunk = 30000;
  const std::size_t paused = 12 * kMiB / kChunk * kChunk;
  u16 status = 0;
  for (std::size_t at = 0; status == 0 && at < paused; at += kChunk)
    status = good.send(kId, kUpgrade, static_cast<u8>(at == 0 ? 3 : 1), body.substr(at, kChunk));
  ASSERT_EQ(status, 0);
  // The agent has taken the good client's chunks: it answers a keep-alive
  // only after them.
  ASSERT_EQ(good.send(0, 0, 9), 0);
  Packet reply;
  ASSERT_EQ(good.receive(reply, kWait, true), 0);
  ASSERT_EQ(reply.header.type, 0) << reply.header.error;
  const long long held = budgetNow(agent);

  gather(5);
  gather(6);
  const int ended = endedByTimeOut(gatherers);
  for (std::size_t at = paused; status == 0 && at < body.size(); at += kChunk) {
    const bool last = at + kChunk >= body.size();
    status = good.send(kId, kUpgrade, static_cast<u8>(last ? 9 : 1), body.substr(at, kChunk));
  }
  ASSERT_EQ(status, 0);
  u16 outcome = zuErrNetwork;
  for (int others = 0; others < 100; ++others) {
    if (good.receive(reply) != 0) break;
    if (reply.header.id == kId) {
      outcome = reply.header.error;
      break;
    }
  }
  figure("lighter_attackers_budget_KiB_with_the_good_upload_paused", held / 1024);
  figure("lighter_attackers_exchanges_ended_258", ended);
  figure("lighter_attackers_good_16MiB_upgrade_status", outcome);
  EXPECT_GE(held, 60LL * kMiB);
  EXPECT_EQ(outcome, expected) << agent.logText().substr(0, 20000);
  EXPECT_GE(ended, 1);
  gatherers.clear();
  EXPECT_TRUE(eventually([&] { return budgetNow(agent) == 0; }));
  EXPECT_EQ(agent.stop(), 0);
}

// Eight sources gather 10 MiB each of stalled compressed Upgrades, until the
// large room is full (the last ends one of the others). A good Upgrade of
// 20 MiB from ::1 ends one of them, and once it holds more than each it is
// the heaviest source itself: as it pays for what it holds, the quiet
// exchanges of the lighter sources still give way to it. Before, it got 259.
TEST(SourceAttackTest, GoodUploadHeavierThanEachAttackerIsTaken) {
  AgentProcess agent(Environment{{"TW_ATTACK_BUDGET_MS", "50"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const auto [program, signature, expected] = goodUpgrade(agent, 20 * kMiB);
  std::vector<std::unique_ptr<Attacker>> gatherers;
  long long wire = 0;
  for (int i = 0; i < 8; ++i) {
    const long long brought = gatherFromSource(gatherers, agent.port(), 10, i);
    ASSERT_GE(brought, 0) << i;
    wire += brought;
  }
  const long long held = budgetNow(agent);
  const std::pair<u16, long long> good = largeGoodUpgrade(agent, program, signature);
  const int ended = endedByTimeOut(gatherers);
  figure("eight_light_sources_attacker_wire_KiB_to_fill", wire / 1024);
  figure("eight_light_sources_budget_KiB_held", held / 1024);
  figure("eight_light_sources_good_20MiB_upgrade_status", good.first);
  figure("eight_light_sources_attack_exchanges_ended_258", ended);
  EXPECT_GE(held, 60LL * kMiB);
  EXPECT_EQ(good.first, expected) << agent.logText().substr(0, 20000);
  EXPECT_GE(ended, 2);
  gatherers.clear();
  EXPECT_TRUE(eventually([&] { return budgetNow(agent) == 0; }));
  EXPECT_EQ(agent.stop(), 0);
}

// ---- sources that pay a little against an upload that pays more ----

struct LiveAttack {
  int sources;
  int mibEach;       // what each source gathers first
  long long rate;    // the good upload's bytes per second
  std::size_t size;  // the good upload's program
};

class LiveAttackTest : public ::testing::TestWithParam<LiveAttack> {};

// Each attacker source gathers its MiB as compressed zeros on one Upgrade,
// then brings 90 KB of plain bytes on it every 4 s: enough that its exchange
// pays (64 KiB or more on the wire in the last 5-10 s), so it never stalls
// and no quiet newcomer can take its room. A good signed Upgrade from ::1
// comes at its rate in the library's chunks and soon holds more than each
// attacker source. When the room is full, the attackers' exchanges, which
// bring fewer bytes than the upload, give way to it, and it is taken.
// Before, the room stayed theirs and the upload got 259 part way.
TEST_P(LiveAttackTest, LighterSourcesThatBringLessCannotEndAnUpload) {
  const LiveAttack attack = GetParam();
  AgentProcess agent(Environment{{"TW_ATTACK_BUDGET_MS", "50"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const auto [program, signature, expected] = goodUpgrade(agent, attack.size);

  std::vector<std::unique_ptr<Attacker>> gatherers;
  for (int i = 0; i < attack.sources; ++i)
    ASSERT_GE(gatherFromSource(gatherers, agent.port(), attack.mibEach, i), 0) << i;
  const long long held = budgetNow(agent);

  // Bytes that do not compress, three chunks of them every 4 s per source,
  // until the good upload has its reply.
  std::string noise(30000, '\0');
  std::mt19937 random(49);
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  std::mutex lock;
  std::condition_variable stop;
  bool done = false;
  long long trickled = 0;
  std::thread trickler([&] {
    std::unique_lock<std::mutex> hold(lock);
    while (!done) {
      for (auto& g : gatherers) {
        for (int n = 0; n < 3; ++n) {
          if (g->sendChunk(1, noise)) trickled += static_cast<long long>(noise.size());
        }
      }
      // The attackers' pace, not an order of events.
      (void)stop.wait_for(hold, std::chrono::seconds(4), [&] { return done; });
    }
  });

  // The good upload at its rate.
  std::size_t sent = 0;
  const std::pair<u16, long long> good =
      largeGoodUpgrade(agent, program, signature, kLoopback6, attack.rate, &sent);
  {
    const std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  stop.notify_all();
  trickler.join();
  const int ended = endedByTimeOut(gatherers);

  const std::string n = "live_attack_" + std::to_string(attack.sources) + "x" +
                        std::to_string(attack.mibEach) + "MiB_vs_" +
                        std::to_string(attack.rate / 1024) + "KiBps_";
  figure(n + "budget_KiB_held_before", held / 1024);
  figure(n + "attack_wire_KiB_per_minute", trickled * 60000 / std::max(good.second, 1LL) / 1024);
  figure(n + "good_upload_status", good.first);
  figure(n + "good_upload_KiB_sent", static_cast<long long>(sent / 1024));
  figure(n + "good_upload_ms", good.second);
  figure(n + "attack_exchanges_ended_258", ended);
  EXPECT_EQ(good.first, expected) << agent.logText().substr(0, 20000);
  EXPECT_GT(sent, program.size());
  EXPECT_GE(ended, 1);
  gatherers.clear();
  EXPECT_TRUE(eventually([&] { return budgetNow(agent) == 0; }));
  EXPECT_EQ(agent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, LiveAttackTest,
                         ::testing::Values(LiveAttack{16, 4, 1024 * 1024, 20 * kMiB}),
                         [](const ::testing::TestParamInfo<LiveAttack>& p) {
                           return std::to_string(p.param.sources) + "Sources";
                         });

// An Upgrade that gets a chunk of one byte after each short spell still
// ends with 258 once a stall period has passed with fewer wire bytes than
// it must bring: chunks alone do not keep it.
TEST(SourceAttackTest, TrickledChunksDoNotKeepAnExchange) {
  constexpr u32 kStall = 500;
  AgentProcess agent(
      Environment{{"TW_ATTACK_STALL_MS", std::to_string(kStall)}, {"TW_ATTACK_BUDGET_MS", "50"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  Peer peer(agent.port(), kWait, kLoopback, attackerSource(0));
  ASSERT_EQ(peer.status, 0);
  constexpr u16 kId = 3;
  ASSERT_EQ(sendWithoutLast(peer, kId, kUpgrade, upgradeHead(0, "trickle.sh", "00", kMiB), 90000),
            0);
  const Clock::time_point start = Clock::now();
  Packet reply;
  u16 status = zuErrTimeout;
  long long trickled = 0;
  // Bounded: eight stall periods of one-byte chunks, 20 ms apart at most.
  while (status == zuErrTimeout && msSince(start) < 8 * kStall) {
    ASSERT_EQ(peer.send(kId, kUpgrade, 1, "x"), 0);
    trickled += 1 + 6;
    status = peer.receive(reply, 20);
  }
  const long long ms = msSince(start);
  figure("trickled_exchange_wire_bytes_per_stall_period", trickled * kStall / std::max(ms, 1LL));
  figure("trickled_exchange_ended_ms", status == 0 ? ms : -1);
  ASSERT_EQ(status, 0) << "not ended in " << ms << " ms";
  EXPECT_EQ(reply.header.id, kId);
  EXPECT_EQ(reply.header.error, zuErrTimeout);
  EXPECT_LT(ms, 3 * kStall);
  EXPECT_TRUE(eventually([&] { return budgetNow(agent) == 0; }));
  EXPECT_EQ(peer.connectExchange(kId + 1), 0);
  EXPECT_EQ(agent.stop(), 0);
}

// A write that fails for want of room (here the file-size limit the agent
// inherits, its signal ignored) answers 1541 with the usual text, names the
// system's reason in the log and leaves nothing behind.
TEST(SourceAttackTest, FailedWriteLogsTheSystemsReason) {
  // 128 blocks of 512 bytes (or of 1024 where the shell counts so): a
  // file of 1 MiB does not fit, the agent's log does.
  AgentProcess agent({}, 0, 0, false, "trap '' XFSZ; ulimit -f 128; ");
  ASSERT_TRUE(agent.listening()) << agent.logText();
  Peer peer(agent.port());
  ASSERT_EQ(peer.status, 0);
  const std::string bytes(kMiB, '#');
  const std::string body = upgradeHead(0, "big.sh", "00", static_cast<u32>(bytes.size())) + bytes;
  u16 status = 0;
  for (std::size_t at = 0; status == 0 && at < body.size(); at += 30000) {
    const bool last = at + 30000 >= body.size();
    status = peer.send(5, kUpgrade, static_cast<u8>((at == 0 ? 3 : 1) | (last ? 8 : 0)),
                       body.substr(at, 30000));
  }
  ASSERT_EQ(status, 0);
  Packet reply;
  ASSERT_EQ(peer.receive(reply), 0);
  EXPECT_EQ(reply.header.id, 5);
  EXPECT_EQ(reply.header.error, 1541);
  const std::string text = errorText(reply);
  EXPECT_EQ(text.rfind("Error writing to file \"", 0), 0u) << text;
  EXPECT_NE(text.find("big.sh\"."), std::string::npos) << text;
  EXPECT_TRUE(eventually([&] {
    return agent.logText().find("File too large (system error 27).") != std::string::npos;
  })) << agent.logText();
  EXPECT_TRUE(eventually([&] { return tw::test::folderNames(agent.temp()).empty(); }));
  EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
