// The agent's connection slots under attack, from outside the process: silent
// sockets bounded while they are still in the secure handshake, idle
// connections that give up their slot to a newcomer, the share of the slots
// one source may hold, listening sockets served in turn, and a port that is
// taken in one family. The attacker speaks from 127.0.0.1, the good client
// from ::1, so the bounds per source tell them apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "loam/platform/zuPlatformEventLog.h"
#include "loam/platform/zuPlatformRegistry.h"
#include "loam/service/zuAdmissionSummary.h"

namespace {

using namespace ua_test;

using Environment = std::vector<std::pair<const char*, std::string>>;
constexpr u8 kClientHeader[] = {'Z', 'U', 'S', 'L', 1, 0, 1, 0, 0, 0};

const std::string kClosedUnanswered = "closed: too many unfinished handshakes.";

// Lines of the agent's log that hold every one of the parts.
std::size_t linesWith(const std::string& log, std::initializer_list<std::string> parts) {
  std::size_t n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (std::all_of(parts.begin(), parts.end(),
                    [&](const std::string& p) { return line.find(p) != std::string::npos; }))
      ++n;
  }
  return n;
}

// Connections closed unanswered, one line each (level 5).
std::size_t closedOneByOne(const std::string& log) {
  return linesWith(log, {"Connection request from [", kClosedUnanswered});
}

// The counts of the summary lines "N <noun>s <rest>" (or "1 <noun> <rest>")
// of the agent's log, added up.
long long summed(const std::string& log, const std::string& noun, const std::string& rest) {
  long long total = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    for (const char* plural : {"s ", " "}) {
      const std::size_t at = line.find(" " + noun + plural + rest);
      if (at == std::string::npos || at == 0) continue;
      const std::size_t digits = line.find_last_not_of("0123456789", at - 1) + 1;
      if (digits < at) total += std::stoll(line.substr(digits, at - digits));
      break;
    }
  }
  return total;
}

// Connections closed unanswered as the summary lines count them for source
// ("N connections from [source] closed: too many unfinished handshakes.").
long long closedInSummary(const std::string& log, const std::string& source) {
  return summed(log, "connection", "from [" + source + "] " + kClosedUnanswered);
}

// Connections given a place whose lines were left out, as the summary lines
// count them ("N more connection requests from [source] accepted.").
long long acceptedInSummary(const std::string& log, const std::string& source) {
  return summed(log, "more connection request", "from [" + source + "] accepted.");
}

// Sockets that connect and never send a byte.
std::vector<std::unique_ptr<zuTCPEndpoint>> silentSockets(u16 port, const zuIPAddress& from,
                                                          int n) {
  std::vector<std::unique_ptr<zuTCPEndpoint>> sockets;
  for (int i = 0; i < n; ++i) {
    auto socket = std::make_unique<zuTCPEndpoint>(nullptr, kWait);
    EXPECT_EQ(socket->connect(from, port), 0);
    sockets.push_back(std::move(socket));
  }
  return sockets;
}

// A client that begins its handshake and gets the connection closed
// without a byte in answer (a handshake in progress would answer with the
// server's header).
bool closedUnanswered(u16 port, const zuIPAddress& from) {
  zuTCPEndpoint socket(nullptr, kWait);
  if (socket.connect(from, port) != 0) return false;
  (void)socket.write(kClientHeader, sizeof kClientHeader);
  (void)socket.flush();
  u8 bytes[16];
  u32 n = sizeof bytes;
  return socket.readSome(bytes, &n) == zuErrConnectionBroken;
}

bool served(u16 port, const zuIPAddress& from) {
  Peer peer(port, kWait, from);
  return peer.status == 0 && peer.connectExchange(1) == 0;
}

// The agent's refusal at its limit: a type-5 message carrying 1030.
bool refusedWith1030(Peer& peer) {
  if (peer.status != 0 || peer.send(1, kConnect, 11) != 0) return false;
  Packet p;
  return peer.receive(p) == 0 && p.header.type == 5 && p.header.error == zuErrTooManyConnections;
}

TEST(SlotTest, RenewedSilentSocketsFromOneAddressDoNotLockOutAGoodClient) {
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const Held idle = heldNow(agent);
  long long slowest = 0;
  for (int round = 1; round <= 3; ++round) {
    auto silent = silentSockets(agent.port(), kLoopback, 100);
    // Ten of each hundred wait in their handshake; the others are closed at once.
    const size_t closed = 90 * static_cast<size_t>(round);
    ASSERT_TRUE(eventually([&] { return closedOneByOne(agent.logText()) >= closed; }))
        << "round " << round << "\n"
        << agent.logText();
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(served(agent.port(), kLoopback6)) << "round " << round;
    slowest = std::max(slowest, msSince(start));
    EXPECT_EQ(closedOneByOne(agent.logText()), closed);
    // Renewed: closed and opened again, as an attacker would before the
    // handshake time-out ends them.
    silent.clear();
    ASSERT_TRUE(backToIdle(agent, idle)) << "round " << round;
  }
  figure("slowest_connect_ms_beside_100_silent_sockets", slowest);
  EXPECT_EQ(agent.stop(), 0);
  // At the default level the same closures are summed up per source.
  EXPECT_EQ(closedInSummary(agent.logText(), "127.0.0.1"), 270) << agent.logText();
}

struct HandshakeBound {
  const char* name;
  Environment environment;
  int silent;                   // from 127.0.0.1, in their handshake
  const zuIPAddress* newcomer;  // closed unanswered
  const zuIPAddress* other;     // still served meanwhile, or null
};

class HandshakeBoundTest : public ::testing::TestWithParam<HandshakeBound> {};

TEST_P(HandshakeBoundTest, NewcomerPastTheBoundIsClosedUnanswered) {
  const HandshakeBound& c = GetParam();
  AgentProcess agent(c.environment);
  ASSERT_TRUE(agent.listening()) << agent.logText();
  auto silent = silentSockets(agent.port(), kLoopback, c.silent);
  ASSERT_TRUE(eventually([&] {
    return agent.logText().find("Currently " + std::to_string(c.silent - 1) +
                                " connection(s) open.") != std::string::npos;
  })) << agent.logText();
  EXPECT_EQ(closedOneByOne(agent.logText()), 0u);

  EXPECT_TRUE(closedUnanswered(agent.port(), *c.newcomer)) << agent.logText();
  EXPECT_EQ(closedOneByOne(agent.logText()), 1u);
  // The first closure of a source is summed up at once.
  EXPECT_TRUE(eventually(
      [&] { return closedInSummary(agent.logText(), c.newcomer->toString()) == 1; }))
      << agent.logText();
  if (c.other != nullptr) {
    EXPECT_TRUE(served(agent.port(), *c.other));
  }
  // The silent ones gone, the newcomer's address is served again.
  silent.clear();
  EXPECT_TRUE(eventually([&] { return served(agent.port(), *c.newcomer); }));
  EXPECT_EQ(agent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, HandshakeBoundTest,
    ::testing::Values(HandshakeBound{"PerAddress", {}, 10, &kLoopback, &kLoopback6},
                      // The newcomer's source holds the most places: nobody
                      // gives way to it, while one from elsewhere takes one.
                      HandshakeBound{
                          "InAll", {{"TW_ATTACK_HANDSHAKES", "3"}}, 3, &kLoopback, &kLoopback6}),
    [](const ::testing::TestParamInfo<HandshakeBound>& p) { return std::string(p.param.name); });

TEST(SlotTest, ConnectionIdleLongestGivesItsSlotToANewcomer) {
  // Every slot from 127.0.0.1, so that one source may hold them all.
  AgentProcess agent(
      Environment{{"TW_ATTACK_SOURCE_SHARE", std::to_string(zuAdmissionLimits::kMaxConnections)}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  std::vector<std::unique_ptr<Peer>> peers;
  for (u32 i = 0; i < zuAdmissionLimits::kMaxConnections; ++i) {
    peers.push_back(std::make_unique<Peer>(agent.port()));
    ASSERT_EQ(peers.back()->status, 0) << i;
  }
  // The first one only sends keep-alives (answered), which do not count as
  // activity; the second is served a request, so it is not the idlest.
  Packet answer;
  ASSERT_EQ(peers[0]->send(0, 0, 1), 0);
  ASSERT_EQ(peers[1]->connectExchange(1), 0);

  // Served at once: the slot of the connection least recently active goes
  // to it, whatever that one's idle time.
  int attempts = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(eventually([&] {
    ++attempts;
    return served(agent.port(), kLoopback6);
  })) << agent.logText();
  figure("attempts_until_an_idle_slot_was_given", attempts);
  figure("ms_until_an_idle_slot_was_given", msSince(start));
  EXPECT_EQ(countOf(agent.logText(), "closed to make room"), 1u) << agent.logText();

  // The keep-alive peer lost its connection; the others keep theirs.
  EXPECT_EQ(peers[0]->receive(answer), zuErrConnectionBroken);
  EXPECT_EQ(peers[1]->connectExchange(2), 0);
  EXPECT_EQ(peers[2]->connectExchange(1), 0);
  EXPECT_EQ(agent.stop(), 0);
}

TEST(SlotTest, NewcomerWhoseSourceHoldsTheMostGets1030) {
  AgentProcess agent(Environment{{"TW_ATTACK_MAX_CONNECTIONS", "3"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<Peer>(agent.port()));
    ASSERT_EQ(peers.back()->status, 0);
  }
  // Its own source holds every slot: nobody gives way to it.
  Peer newcomer(agent.port());
  EXPECT_TRUE(refusedWith1030(newcomer)) << agent.logText();
  // The independent client reports the refusal as its status.
  if (!tw::test::haveTool("python3")) GTEST_FAIL() << "python3 runs the independent client";
  const std::string client = std::string(TW_SOURCE_DIR) + "/scripts/uaClient.py";
  for (int i = 0; i < 2; ++i) {
    std::string out;
    EXPECT_EQ(runTool("python3 " + shellQuote(client) + " connect 127.0.0.1 " +
                          std::to_string(agent.port()) + " 2>&1",
                      &out),
              0);
    EXPECT_EQ(out.substr(0, out.find('\n')), "1030") << out;
  }
  EXPECT_EQ(countOf(agent.logText(), "closed to make room"), 0u);
  for (auto& peer : peers) EXPECT_EQ(peer->connectExchange(1), 0);
  EXPECT_EQ(agent.stop(), 0);
}

// What a connection's first answer says: held (its keep-alive request is
// answered), refused (a type-5 message with 1030), or neither.
enum class Answer { kHeld, kRefused, kOther };

Answer firstAnswer(Peer& peer) {
  if (peer.status != 0 || peer.send(0, 0, 1) != 0) return Answer::kOther;
  Packet p;
  if (peer.receive(p, kWait, true) != 0) return Answer::kOther;
  if (p.header.type == 0) return Answer::kHeld;
  return p.header.type == 5 && p.header.error == zuErrTooManyConnections ? Answer::kRefused
                                                                         : Answer::kOther;
}

// The cheapest packet that used to count as activity: a chunk (neither
// first nor last) for an exchange that does not exist.
u16 cheapChunk(Peer& peer) { return peer.send(900, kUpgrade, 1); }

TEST(SlotTest, OneSourceHoldsItsShareAndEvictionTakesFromTheCrowd) {
  constexpr u32 kGood = 20;
  constexpr u32 kShare = zuAdmissionLimits::kSourceShare;
  constexpr u32 kTries = kShare + 5;
  // Every slot is held once the good clients, the attacker's share and one
  // more good client are in.
  AgentProcess agent(
      Environment{{"TW_ATTACK_MAX_CONNECTIONS", std::to_string(kGood + kShare + 1)}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  // Good clients from ::1: one request each, then only keep-alives.
  std::vector<std::unique_ptr<Peer>> good;
  for (u32 i = 0; i < kGood; ++i) {
    good.push_back(std::make_unique<Peer>(agent.port(), kWait, kLoopback6));
    ASSERT_EQ(good.back()->connectExchange(1), 0) << i;
  }
  // The attacker from 127.0.0.1 keeps each connection busy with cheap chunks.
  std::vector<std::unique_ptr<Peer>> attacker;
  int held = 0;
  int refused = 0;
  for (u32 i = 0; i < kTries; ++i) {
    auto peer = std::make_unique<Peer>(agent.port());
    const Answer answer = firstAnswer(*peer);
    if (answer == Answer::kHeld) {
      ++held;
      EXPECT_EQ(cheapChunk(*peer), 0);
      attacker.push_back(std::move(peer));
    }
    if (answer == Answer::kRefused) ++refused;
  }
  figure("attacker_slots_held_of_30_tries", held);
  figure("attacker_tries_refused_with_1030", refused);
  EXPECT_EQ(held, static_cast<int>(kShare));
  EXPECT_EQ(refused, static_cast<int>(kTries - kShare));

  // A newcomer from ::1 takes the last free slot.
  Peer last(agent.port(), kWait, kLoopback6);
  EXPECT_EQ(firstAnswer(last), Answer::kHeld) << agent.logText();
  // Every slot is held: the next one from ::1 takes the slot of the
  // attacker's idlest connection, though the attacker keeps sending cheap
  // chunks and the good clients are idle longer.
  std::unique_ptr<Peer> newcomer;
  EXPECT_TRUE(eventually([&] {
    for (auto& peer : attacker) (void)cheapChunk(*peer);
    newcomer = std::make_unique<Peer>(agent.port(), kWait, kLoopback6);
    return firstAnswer(*newcomer) == Answer::kHeld;
  })) << agent.logText();
  const std::string log = agent.logText();
  EXPECT_EQ(countOf(log, "closed to make room"), 1u) << log;
  EXPECT_EQ(countOf(log, "Connection from [127.0.0.1] idle for"), 1u) << log;
  int evicted = 0;
  for (auto& peer : good) evicted += peer->connectExchange(2) != 0 ? 1 : 0;
  figure("good_clients_evicted_of_20", evicted);
  EXPECT_EQ(evicted, 0);
  // The attacker, though below its share now, holds the most slots: its
  // newcomer gets 1030 instead of another source's slot.
  Peer more(agent.port());
  EXPECT_EQ(firstAnswer(more), Answer::kRefused) << agent.logText();
  EXPECT_EQ(countOf(agent.logText(), "closed to make room"), 1u);
  EXPECT_EQ(agent.stop(), 0);
}

struct Flood {
  const char* name;
  const zuIPAddress* flooded;
  const zuIPAddress* good;
  const char* figureName;
};

class FloodTest : public ::testing::TestWithParam<Flood> {};

TEST_P(FloodTest, AGoodConnectIsServedPromptlyDuringAHandshakeFloodOnTheOtherFamily) {
  const Flood& c = GetParam();
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  // A hundred flooders, each connecting, beginning its handshake and leaving,
  // again and again: enough of them that the flooded family's backlog is
  // never empty, though connections past it wait for their SYN's resend.
  std::atomic<bool> done{false};
  std::atomic<long long> made{0};
  std::vector<std::thread> flooders;
  struct Join {
    std::atomic<bool>& done;
    std::vector<std::thread>& threads;
    ~Join() {
      done = true;
      for (std::thread& t : threads) t.join();
    }
  } join{done, flooders};
  for (int t = 0; t < 100; ++t) {
    flooders.emplace_back([&] {
      while (!done) {
        zuTCPEndpoint socket(nullptr, 1000);
        if (socket.connect(*c.flooded, agent.port()) != 0) continue;
        (void)socket.write(kClientHeader, sizeof kClientHeader);
        (void)socket.flush();
        ++made;
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return made >= 50; })) << made;
  const Clock::time_point flooding = Clock::now();
  const long long before = made;
  long long slowest = 0;
  for (int i = 0; i < 5; ++i) {
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(served(agent.port(), *c.good)) << i;
    slowest = std::max(slowest, msSince(start));
  }
  figure("flood_connections_per_second",
         (made - before) * 1000 / std::max<long long>(msSince(flooding), 1));
  figure(c.figureName, slowest);
  // One second is the figure asked for; the bound only catches starvation
  // (a connect held back for as long as the flood goes on).
  EXPECT_LT(slowest, 5000);
  done = true;
  EXPECT_EQ(agent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, FloodTest,
                         ::testing::Values(Flood{"IPv4Flood", &kLoopback, &kLoopback6,
                                                 "slowest_ipv6_connect_ms_during_ipv4_flood"},
                                           Flood{"IPv6Flood", &kLoopback6, &kLoopback,
                                                 "slowest_ipv4_connect_ms_during_ipv6_flood"}),
                         [](const ::testing::TestParamInfo<Flood>& p) {
                           return std::string(p.param.name);
                         });

struct TakenFamily {
  const char* name;
  u32 family;
};

class TakenFamilyTest : public ::testing::TestWithParam<TakenFamily> {};

TEST_P(TakenFamilyTest, AgentOnAPortTakenInOneFamilyDoesNotStart) {
  // Another program holds the port in one family (0.0.0.0:P or [::]:P).
  zuTCPEndpoint holder(nullptr, kWait);
  holder.setFamily(GetParam().family);
  ASSERT_EQ(holder.listen(0, zuIPAddress()), 0);
  ASSERT_EQ(holder.listenSockets().size(), 1u);
  AgentProcess agent({}, 0, holder.localPort());
  EXPECT_FALSE(agent.listening()) << agent.logText();
  EXPECT_EQ(agent.stop(), 1) << agent.logText();
  EXPECT_NE(agent.logText().find("Unable to create endpoint. Port might be in use."),
            std::string::npos)
      << agent.logText();
  // The system's own reason comes first.
  EXPECT_NE(agent.logText().find("Listening on port [" + std::to_string(holder.localPort()) +
                                 "] failed: Address already in use (system error "),
            std::string::npos)
      << agent.logText();
}

INSTANTIATE_TEST_SUITE_P(Families, TakenFamilyTest,
                         ::testing::Values(TakenFamily{"IPv4", zuServer::kFamilyIPv4},
                                           TakenFamily{"IPv6", zuServer::kFamilyIPv6}),
                         [](const ::testing::TestParamInfo<TakenFamily>& p) {
                           return std::string(p.param.name);
                         });

// ---- many sources against the shared places ----

// Silent sockets from one source, connected from its address.
std::vector<std::unique_ptr<zuTCPEndpoint>> silentFrom(u16 port, const zuIPAddress& source, int n) {
  std::vector<std::unique_ptr<zuTCPEndpoint>> sockets;
  for (int i = 0; i < n; ++i) {
    auto socket = std::make_unique<zuTCPEndpoint>(nullptr, kWait);
    socket->setSourceAddress(source);
    EXPECT_EQ(socket->connect(kLoopback, port), 0);
    sockets.push_back(std::move(socket));
  }
  return sockets;
}

// The socket's connection was closed by the agent (nothing is ever sent to
// a socket that is still in its handshake and silent).
bool closedByAgent(zuTCPEndpoint& socket) {
  u8 byte = 0;
  u32 n = 1;
  socket.setTimeout(0);
  return socket.readSome(&byte, &n) == zuErrConnectionBroken;
}

const std::string kAttackerRequest = "Connection request from [127.0.0.";

class PressureTest : public ::testing::TestWithParam<int> {};

// Each attacker source holds ten silent sockets, renewed whenever the agent
// closes one, so together they ask for more handshake places than there are.
// Each good Connect from ::1 takes the place of the oldest unfinished
// handshake of the source that holds the most.
TEST_P(PressureTest, HandshakePlacesHeldBySilentSocketsGiveWayToAGoodClient) {
  const int sources = GetParam();
  constexpr int kGood = 10;
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const Clock::time_point start = Clock::now();
  std::vector<std::vector<std::unique_ptr<zuTCPEndpoint>>> held;
  long long made = 0;
  const auto accepted = [&] {
    return eventually(
        [&] { return static_cast<long long>(countOf(agent.logText(), kAttackerRequest)) >= made; });
  };
  for (int i = 0; i < sources; ++i) {
    held.push_back(silentFrom(agent.port(), attackerSource(i), 10));
    made += 10;
    ASSERT_TRUE(accepted()) << agent.logText();
  }
  int goodServed = 0;
  for (int g = 0; g < kGood; ++g) {
    goodServed += served(agent.port(), kLoopback6) ? 1 : 0;
    // The attacker renews what was closed (what its renewals close in turn
    // waits for the next round).
    std::vector<std::pair<int, std::unique_ptr<zuTCPEndpoint>*>> closed;
    for (int i = 0; i < sources; ++i) {
      for (auto& socket : held[static_cast<size_t>(i)]) {
        if (closedByAgent(*socket)) closed.emplace_back(i, &socket);
      }
    }
    for (auto& [i, socket] : closed) {
      *socket = std::move(silentFrom(agent.port(), attackerSource(i), 1).front());
      // Within the listen backlog (16): past it a connect waits for its
      // SYN's resend, a second later.
      if (++made % 8 == 0) {
        ASSERT_TRUE(accepted()) << agent.logText();
      }
    }
    ASSERT_TRUE(accepted()) << agent.logText();
  }
  const std::string n = "handshake_places_" + std::to_string(sources) + "_sources_";
  figure(n + "attacker_connections", made);
  // What each good Connect cost the attacker in connections to renew (its
  // renewals also take each other's places).
  figure(n + "attacker_renewals_per_good_connect", (made - 10LL * sources) / kGood);
  figure(n + "good_connects_served_of_10", goodServed);
  figure(n + "ms", msSince(start));
  EXPECT_EQ(goodServed, kGood) << agent.logText();
  EXPECT_EQ(agent.stop(), 0);
}

// Each attacker source opens 25 connections and makes one Connect on each;
// together they hold every slot. Each good client from ::1 then takes the
// slot of the least recently active connection of the source that holds the
// most slots, and keeps it while the next good client comes.
TEST_P(PressureTest, SlotsHeldByFewSourcesGiveWayToGoodClients) {
  const int sources = GetParam();
  constexpr int kGood = 10;
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  std::vector<std::unique_ptr<Peer>> attackers;
  int attackerHeld = 0;
  for (int i = 0; i < sources; ++i) {
    for (u32 k = 0; k < zuAdmissionLimits::kSourceShare; ++k) {
      auto peer = std::make_unique<Peer>(agent.port(), kWait, kLoopback, attackerSource(i));
      if (peer->status == 0 && peer->connectExchange(1) == 0) {
        ++attackerHeld;
        attackers.push_back(std::move(peer));
      }
    }
  }
  std::vector<std::unique_ptr<Peer>> good;
  int goodServed = 0;
  for (int g = 0; g < kGood; ++g) {
    good.push_back(std::make_unique<Peer>(agent.port(), kWait, kLoopback6));
    goodServed += good.back()->status == 0 && good.back()->connectExchange(1) == 0 ? 1 : 0;
  }
  int stillServed = 0;
  for (auto& peer : good) stillServed += peer->connectExchange(2) == 0 ? 1 : 0;
  const std::string n = "slots_" + std::to_string(sources) + "_sources_";
  figure(n + "attacker_connections",
         sources * static_cast<long long>(zuAdmissionLimits::kSourceShare));
  figure(n + "attacker_slots_held_before_the_good_clients", attackerHeld);
  figure(n + "good_connects_served_of_10", goodServed);
  figure(n + "good_clients_still_served_at_the_end", stillServed);
  EXPECT_EQ(goodServed, kGood) << agent.logText().substr(0, 20000);
  EXPECT_EQ(stillServed, kGood);
  EXPECT_EQ(agent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, PressureTest, ::testing::Values(4, 8),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::to_string(p.param) + "Sources";
                         });

// A client across a slow link: its answer to the server's key leaves pace
// after the key came (the round trip, on the client's own clock), or once
// delay has returned.
class PacedEndpoint : public zuSecureTCPEndpoint {
 public:
  explicit PacedEndpoint(std::chrono::milliseconds pace)
      : PacedEndpoint([pace] { std::this_thread::sleep_for(pace); }) {}
  explicit PacedEndpoint(std::function<void()> delay)
      : zuSecureTCPEndpoint(nullptr, kWait, false), delay_(std::move(delay)) {}

 protected:
  u16 transportReceive(void* buffer, u32* count) override {
    received_ = true;
    return zuSecureTCPEndpoint::transportReceive(buffer, count);
  }
  u16 transportSend(const void* data, u32 count) override {
    if (received_ && !paced_) {
      paced_ = true;
      delay_();
    }
    return zuSecureTCPEndpoint::transportSend(data, count);
  }

 private:
  std::function<void()> delay_;
  bool received_ = false;
  bool paced_ = false;
};

// Attacker sources (127.0.0.2 up) that each keep connections and open a new
// one the moment the last one ended: silent sockets that wait until the
// agent closes them, unless connection says otherwise.
class RenewingSources {
 public:
  // One connection from source, until it ends; true when it was made. done
  // is set when the attack stops.
  using Connection =
      std::function<bool(u16 port, const zuIPAddress& source, const std::atomic<bool>& done)>;

  RenewingSources(u16 port, int sources, int socketsPerSource = 1,
                  Connection connection = silentConnection)
      : connection_(std::move(connection)) {
    for (int i = 0; i < sources * socketsPerSource; ++i) {
      threads_.emplace_back([this, port, i, socketsPerSource] {
        while (!done_) {
          if (connection_(port, attackerSource(i / socketsPerSource), done_)) ++made_;
        }
      });
    }
  }
  ~RenewingSources() { stop(); }
  RenewingSources(const RenewingSources&) = delete;
  RenewingSources& operator=(const RenewingSources&) = delete;

  void stop() {
    done_ = true;
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  long long made() const { return made_; }

 private:
  static bool silentConnection(u16 port, const zuIPAddress& source,
                               const std::atomic<bool>& done) {
    zuTCPEndpoint socket(nullptr, kWait);
    socket.setSourceAddress(source);
    if (socket.connect(kLoopback, port) != 0) return false;
    // Short waits only so that the stop is seen; the close ends them.
    socket.setTimeout(100);
    for (;;) {
      u8 byte = 0;
      u32 n = 1;
      if (done || socket.readSome(&byte, &n) != zuErrTimeout) return true;
    }
  }

  Connection connection_;
  std::atomic<bool> done_{false};
  std::atomic<long long> made_{0};
  std::vector<std::thread> threads_;
};

// The connection, counting every attempt in attempts. A flood's log may hold a
// connection the client did not see through (the server closes with the
// client's bytes unread and the reset drops what it sent, or the client's
// side times out first under load): the log's count lies between the
// connections made and the attempts.
RenewingSources::Connection countingAttempts(std::atomic<long long>& attempts,
                                             RenewingSources::Connection connection) {
  return [&attempts, connection = std::move(connection)](
             u16 port, const zuIPAddress& source, const std::atomic<bool>& done) {
    ++attempts;
    return connection(port, source, done);
  };
}

// Ten good Connects from ::1 for each time between the server's key and the
// client's answer, 0, 100 and 500 ms: at least 9 of each ten are served.
void expectGoodClientsAcrossSlowLinksServed(u16 port, const std::string& figurePrefix) {
  constexpr int kTries = 10;
  for (const int paceMs : {0, 100, 500}) {
    int served = 0;
    for (int i = 0; i < kTries; ++i) {
      Peer peer(std::make_unique<PacedEndpoint>(std::chrono::milliseconds(paceMs)), port,
                kLoopback6);
      served += peer.status == 0 && peer.connectExchange(1) == 0 ? 1 : 0;
    }
    figure(figurePrefix + "good_connects_served_of_10_at_" + std::to_string(paceMs) + "_ms",
           served);
    if (kHandshakeTimingBounds) {
      EXPECT_GE(served, kTries - 1) << paceMs << " ms";
    }
  }
}

class ChurnTest : public ::testing::TestWithParam<int> {};

// More sources than handshake places, each renewing its one silent socket at
// once: every renewal that finds the places full takes the oldest, so
// without a cost to the source whose handshake was closed the places change
// hands every few milliseconds. Good clients from ::1 whose key answer
// leaves 0, 100 or 500 ms after the server's key must still end their
// handshakes.
TEST_P(ChurnTest, GoodClientsWhoseHandshakeTakesTimeAreServed) {
  const int sources = GetParam();
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const Clock::time_point start = Clock::now();
  RenewingSources attack(agent.port(), sources);
  // Every source has had its socket closed once: the places are full.
  ASSERT_TRUE(eventually([&] { return attack.made() >= 2LL * sources; })) << attack.made();
  // Fresh sources keep their one place each for the grace of a slow
  // handshake: until then a good client finds none it may take.
  const Clock::time_point flooded = Clock::now();
  ASSERT_TRUE(eventually([&] { return served(agent.port(), kLoopback6); }));
  figure("churn_" + std::to_string(sources) + "_sources_ms_until_a_good_connect_was_served",
         msSince(flooded));
  const std::string n = "churn_" + std::to_string(sources) + "_sources_";
  expectGoodClientsAcrossSlowLinksServed(agent.port(), n);
  attack.stop();
  const long long ms = std::max<long long>(msSince(start), 1);
  const std::string log = agent.logText();
  // Places taken: connections that began a handshake (those closed at once
  // are only traced).
  const auto taken = static_cast<long long>(
      linesWith(log, {"Connection request from [127.0.0.", "connection(s) open."}));
  figure(n + "attacker_connections_per_minute", attack.made() * 60000 / ms);
  figure(n + "handshake_places_taken_per_minute", taken * 60000 / ms);
  EXPECT_EQ(agent.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, ChurnTest, ::testing::Values(33, 64),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::to_string(p.param) + "Sources";
                         });

// 40 sources churn silent sockets while good clients connect from
// 127.0.0.1, an address that also leaves one handshake unfinished every 10 s
// (a port check, an aborted client, a neighbour behind its NAT). One such
// reset is not churn: the address keeps the right to take a churner's place,
// so its good Connects are served. It runs in real time (30 s): what the
// agent remembers of a source cannot run faster than the handshakes whose
// places it weighs without changing what it measures.
TEST(HandshakeGraceTest, OneResetEveryTenSecondsFromAGoodClientsAddressIsNoBan) {
  constexpr int kResets = 3;
  constexpr long long kPeriodMs = 10000;
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  RenewingSources attack(agent.port(), 40);
  ASSERT_TRUE(eventually([&] { return attack.made() >= 80; })) << attack.made();
  const auto placesOfTheGoodAddress = [&] {
    return linesWith(agent.logText(), {"Connection request from [127.0.0.1]. Currently "});
  };
  int tried = 0;
  int served = 0;
  for (int reset = 0; reset < kResets; ++reset) {
    // The reset: a handshake that took a place and was left unfinished.
    {
      const std::size_t places = placesOfTheGoodAddress();
      auto silent = silentFrom(agent.port(), kLoopback, 1);
      if (!eventually([&] { return placesOfTheGoodAddress() > places; })) continue;
    }
    const Clock::time_point start = Clock::now();
    // Good Connects until the next reset is due.
    while (msSince(start) < kPeriodMs) {
      Peer peer(agent.port(), kWait, kLoopback);
      ++tried;
      if (peer.status == 0 && peer.connectExchange(1) == 0) ++served;
    }
  }
  attack.stop();
  figure("good_connects_beside_a_reset_every_10_s_tried", tried);
  figure("good_connects_beside_a_reset_every_10_s_served", served);
  // Why the others were not: no place for them, or their handshake gave way.
  const std::string log = agent.logText();
  figure("good_connects_beside_a_reset_every_10_s_closed_unanswered",
         static_cast<long long>(
             linesWith(log, {"Connection request from [127.0.0.1] " + kClosedUnanswered})));
  figure("good_connects_beside_a_reset_every_10_s_gave_way",
         static_cast<long long>(linesWith(log, {"Unfinished handshake of [127.0.0.1] closed"})));
  // Under ThreadSanitizer a handshake outlasts the 1 s grace: reported only.
  if (kHandshakeTimingBounds) {
    EXPECT_GE(served * 10, tried * 9) << served << " of " << tried;
  }
  EXPECT_EQ(agent.stop(), 0);
}

// Many sources that each stay under the penalty's threshold: 120 sources,
// each leaving one silent socket to run out its handshake deadline and then
// waiting, so it fails once every 10.5 s and is never penalized nor weighs
// anything; each starts at its own point of the period. Together they keep
// the handshake places full; a good client's handshake still takes the
// place of one older than the grace, so good clients from ::1 are served.
// (Started all at once they would be fresh together and keep every place
// for the grace, 1 s: the limit the docs give.)
TEST(HandshakeGraceTest, SourcesEachJustUnderThePenaltyGiveWayToGoodClients) {
  constexpr int kSources = 120;
  constexpr long long kPeriodMs = 10500;
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  RenewingSources attack(agent.port(), kSources, 1,
                         [](u16 port, const zuIPAddress& source, const std::atomic<bool>& done) {
                           thread_local bool first = true;
                           if (first) {
                             first = false;
                             std::mt19937 random(std::random_device{}());
                             // A point of the period (kPeriodMs).
                             const Clock::time_point start = Clock::now();
                             const auto offset = static_cast<long long>(random() % 10500u);
                             while (!done && msSince(start) < offset)
                               std::this_thread::sleep_for(std::chrono::milliseconds(50));
                           }
                           const Clock::time_point start = Clock::now();
                           zuTCPEndpoint socket(nullptr, kWait);
                           socket.setSourceAddress(source);
                           if (socket.connect(kLoopback, port) != 0) return false;
                           socket.setTimeout(100);
                           for (;;) {
                             u8 byte = 0;
                             u32 n = 1;
                             if (done || socket.readSome(&byte, &n) != zuErrTimeout) break;
                           }
                           // The attacker's pace: one failure a period (the wait is its
                           // workload; the stop cuts it short).
                           while (!done && msSince(start) < kPeriodMs)
                             std::this_thread::sleep_for(std::chrono::milliseconds(50));
                           return true;
                         });
  // The places are full of them (16 or more: the short deadline holds).
  const auto held = [&] {
    return linesWith(agent.logText(), {"Connection request from [127.0.0.", "connection(s) open."});
  };
  ASSERT_TRUE(eventually([&] { return held() >= 32u; })) << agent.logText().substr(0, 20000);
  ASSERT_TRUE(eventually([&] { return served(agent.port(), kLoopback6); }));
  expectGoodClientsAcrossSlowLinksServed(agent.port(), "just_under_penalty_");
  attack.stop();
  figure("just_under_penalty_attacker_connections", attack.made());
  const std::string log = agent.logText();
  figure("just_under_penalty_closed_unanswered",
         static_cast<long long>(linesWith(log, {kClosedUnanswered})));
  figure("just_under_penalty_gave_way",
         static_cast<long long>(linesWith(log, {"Unfinished handshake of [127.0.0."})));
  EXPECT_EQ(agent.stop(), 0);
}

// 32 sources keep every handshake place, each finishing its handshake
// within the grace and at once making the next: none fails, so none is
// penalized, and no place ever outlasts the grace. Their connections serve
// nothing, so each gives way to a client that asks something: good clients
// from ::1 whose answer to the server's key leaves 0, 100 or 500 ms after
// it are served.
TEST(HandshakeGraceTest, SourcesRenewingFinishedHandshakesGiveWayToGoodClients) {
  const int sources = static_cast<int>(zuAdmissionLimits::kMaxHandshakes);
  AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  // Each finishes its handshake, answering the server's key after 0.3 s,
  // and leaves without a request.
  RenewingSources attack(agent.port(), sources, 1,
                         [](u16 port, const zuIPAddress& source, const std::atomic<bool>&) {
                           const Peer peer(std::make_unique<PacedEndpoint>(
                                               std::chrono::milliseconds(300)),
                                           port, kLoopback, source);
                           return peer.status == 0;
                         });
  ASSERT_TRUE(eventually([&] { return attack.made() >= 2LL * sources; })) << attack.made();
  expectGoodClientsAcrossSlowLinksServed(agent.port(), "finished_handshakes_");
  attack.stop();
  figure("finished_handshakes_of_the_attacker", attack.made());
  EXPECT_EQ(agent.stop(), 0);
}

// Fresh attacker sources take every other handshake place, one each, beside
// a good client's handshake that is under way; then one more fresh source
// comes. Each holds no more than the good client and none has failed, so
// none pays less: the newcomer is closed, the good handshake ends and is
// served (were its place taken, its source would also lose the right to
// take places for a while).
TEST(HandshakeGraceTest, FreshSourcesOfOnePlaceEachDoNotCloseAGoodHandshake) {
  const int places = static_cast<int>(zuAdmissionLimits::kMaxHandshakes);
  // The silent sockets and the good handshake keep their places however
  // slow the machine.
  AgentProcess agent(Environment{{"TW_ATTACK_SHORT_HANDSHAKE_MS", std::to_string(kWait)},
                                 {"TW_ATTACK_HANDSHAKE_GRACE_MS", std::to_string(kWait)}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  std::atomic<bool> go{false};
  std::atomic<bool> served{false};
  std::thread good([&] {
    // Its answer to the server's key leaves when the test lets it go.
    Peer peer(std::make_unique<PacedEndpoint>([&] { (void)eventually([&] { return go.load(); }); }),
              agent.port(), kLoopback6);
    served = peer.status == 0 && peer.connectExchange(1) == 0;
  });
  const auto placesOf = [&](const std::string& prefix) {
    return linesWith(agent.logText(), {"Connection request from [" + prefix, "]. Currently "});
  };
  EXPECT_TRUE(eventually([&] { return placesOf("::1") == 1; })) << agent.logText();
  std::vector<std::unique_ptr<zuTCPEndpoint>> silent;
  for (int i = 0; i < places - 1; ++i) {
    auto one = silentFrom(agent.port(), attackerSource(i), 1);
    silent.push_back(std::move(one.front()));
  }
  EXPECT_TRUE(eventually([&] { return placesOf("127.0.0.") == static_cast<size_t>(places - 1); }))
      << agent.logText();
  // 127.0.0.1, a source of its own too.
  EXPECT_TRUE(closedUnanswered(agent.port(), kLoopback)) << agent.logText();
  go = true;
  good.join();
  EXPECT_TRUE(served) << agent.logText();
  EXPECT_EQ(agent.stop(), 0);
}

// The flood of the log test: 8 sources for 10 s, each keeping 8 silent
// sockets (twice what the handshake places hold) and renewing each at once
// when the agent closes it. A flood of 20 s may cost the log at most 2 MB;
// this one half of that.
constexpr int kFloodSources = 8;
constexpr int kFloodSocketsPerSource = 8;
constexpr long long kFloodMs = 10000;
constexpr long long kFloodLogBound = 2'000'000 * kFloodMs / 20000;

long long fileBytes(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<long long>(size);
}

// Connections from addresses that begin with prefix that took a handshake
// place (the server's own line).
std::size_t placesTaken(const std::string& log, const std::string& prefix) {
  return linesWith(log, {"Connection request from [" + prefix, "]. Currently "});
}

// A flood of connections the admission rules close unanswered writes a few
// summary lines per source, not a line or two per connection, to the -lf
// file at the default level; the lines name each source and count every
// connection it was refused.
TEST(FloodLogTest, ClosedConnectionsAreSummedUpPerSourceInTheLogFile) {
  AgentProcess agent({}, 0, 0, false, "", true);
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const long long before = fileBytes(agent.log());
  RenewingSources flood(agent.port(), kFloodSources, kFloodSocketsPerSource);
  const Clock::time_point start = Clock::now();
  // The attacker's workload for its time; nothing waits on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs));
  flood.stop();
  const long long grown = fileBytes(agent.log()) - before;
  const long long ms = msSince(start);
  figure("flood_connections", flood.made());
  figure("flood_ms", ms);
  figure("flood_log_bytes", grown);
  EXPECT_LE(grown, kFloodLogBound * ms / kFloodMs);
  // Every connection is in the log, held or summed up per source, once the
  // last counts are due (the agent writes them by itself). Those of the
  // sockets still open at the stop may never have been accepted: a full
  // listen queue drops a handshake's last ACK, and the client, which
  // counts the connection as made, never sends the byte that would retry it.
  const auto logged = [&](const std::string& log) {
    long long n = 0;
    for (int i = 0; i < kFloodSources; ++i) {
      const std::string source = attackerSource(i).toString();
      n += closedInSummary(log, source) + acceptedInSummary(log, source) +
           static_cast<long long>(placesTaken(log, source + "]"));
    }
    return n;
  };
  constexpr long long kOpenAtStop = kFloodSources * kFloodSocketsPerSource;
  EXPECT_TRUE(eventually([&] {
    const long long n = logged(agent.logText());
    return n <= flood.made() && n >= flood.made() - kOpenAtStop;
  })) << logged(agent.logText()) << " of " << flood.made();
  const std::string log = agent.logText();
  // Each source summed up: its closures, or the places it took past its
  // first lines (a source that was seldom penalized takes places instead).
  for (int i = 0; i < kFloodSources; ++i) {
    const std::string source = attackerSource(i).toString();
    EXPECT_GT(closedInSummary(log, source) + acceptedInSummary(log, source), 0) << i;
  }
  EXPECT_NE(log.find(kClosedUnanswered), std::string::npos);
  // A few lines per source and reason: the places taken, the first few of
  // each interval in full, the rest in a line each interval; the closures,
  // one at once, then at most one every 5 s.
  const long long intervals = msSince(start) / 5000 + 2;
  const auto places = static_cast<long long>(placesTaken(log, "127.0.0."));
  figure("flood_place_lines", places);
  EXPECT_LE(places, kFloodSources * zuAdmissionSummary::kLinesPerInterval * intervals);
  const long long other = static_cast<long long>(linesWith(log, {"[127.0.0."})) - places;
  figure("flood_summary_lines", other);
  EXPECT_LE(other, 3LL * kFloodSources * intervals) << log.substr(0, 20000);
  EXPECT_EQ(agent.stop(), 0);
}

// As a service the log goes to the event log: the same flood for 5 s costs
// it a quarter of the bound and a few records per source.
TEST(FloodLogTest, ClosedConnectionsAreSummedUpPerSourceInTheEventLog) {
  constexpr long long kMs = 5000;
  ServiceAgent agent;
  std::string out;
  ASSERT_EQ(agent.command("-install", out), 0) << out;
  ASSERT_EQ(agent.command("-start", out), 0) << out;
  ASSERT_TRUE(agent.serving()) << agent.output();
  const long long before = fileBytes(zuPlatform::eventLogFile());
  RenewingSources flood(agent.port(), kFloodSources, kFloodSocketsPerSource);
  const Clock::time_point start = Clock::now();
  // The attacker's workload for its time; nothing waits on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(kMs));
  flood.stop();
  const long long ms = msSince(start);
  const long long grown = fileBytes(zuPlatform::eventLogFile()) - before;
  figure("service_flood_connections", flood.made());
  figure("service_flood_event_log_bytes", grown);
  EXPECT_LE(grown, kFloodLogBound * ms / kFloodMs);
  // The agent's texts, one a line (a record may wait for the log's lock).
  const auto texts = [] {
    std::vector<zuPlatform::EventRecord> records;
    std::string lines;
    if (!zuPlatform::readEventLog(records)) return lines;
    for (const zuPlatform::EventRecord& r : records) {
      if (r.source == ServiceAgent::kName && r.eventId == 109 && !r.strings.empty())
        lines += r.strings.front() + "\n";
    }
    return lines;
  };
  EXPECT_TRUE(eventually([&] {
    const std::string lines = texts();
    // Each source summed up: its closures, or the places it took past its
    // first lines (a source whose handshakes never fail often enough to be
    // penalized takes places instead of being refused).
    for (int i = 0; i < kFloodSources; ++i) {
      const std::string source = attackerSource(i).toString();
      if (closedInSummary(lines, source) + acceptedInSummary(lines, source) == 0) return false;
    }
    return lines.find(kClosedUnanswered) != std::string::npos;
  })) << texts();
  EXPECT_EQ(agent.command("-stop", out), 0) << out;
  EXPECT_EQ(agent.command("-u", out), 0) << out;
}

// One connection from source that makes its handshake and leaves.
bool handshakeAndLeave(u16 port, const zuIPAddress& source, const std::atomic<bool>&) {
  const Peer peer(port, kWait, kLoopback, source);
  return peer.status == 0;
}

// The log's target for a source making handshakes as fast as it can (1,000
// and more a second in a release build): at most 256 KB in 10 s.
constexpr long long kHandshakeFloodLogBound = 256 * 1024;

// One source makes handshakes and leaves, from 8 threads: each takes a
// place, but only the source's first lines of an interval are written in
// full; the rest are counted, so the -lf file at the default level grows by
// a few lines per interval, and every connection is still in it.
TEST(FloodLogTest, HandshakesOfOneSourceCostTheLogAFewLinesPerInterval) {
  AgentProcess agent({}, 0, 0, false, "", true);
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const long long before = fileBytes(agent.log());
  std::atomic<long long> attempts{0};
  RenewingSources flood(agent.port(), 1, 8, countingAttempts(attempts, handshakeAndLeave));
  const Clock::time_point start = Clock::now();
  // The attacker's workload for its time; nothing waits on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs));
  flood.stop();
  const long long ms = msSince(start);
  const long long grown = fileBytes(agent.log()) - before;
  figure("handshake_flood_connections_per_second", flood.made() * 1000 / std::max(ms, 1LL));
  figure("handshake_flood_log_bytes", grown);
  EXPECT_LE(grown, kHandshakeFloodLogBound * ms / kFloodMs);
  const std::string source = attackerSource(0).toString();
  // Every connection counted, in full or in a summary line, once the last
  // count is due.
  EXPECT_TRUE(eventually([&] {
    const std::string log = agent.logText();
    const long long logged =
        static_cast<long long>(placesTaken(log, source + "]")) + acceptedInSummary(log, source);
    return logged >= flood.made() && logged <= attempts;
  })) << flood.made() << " made of " << attempts << " attempts\n"
      << agent.logText().substr(0, 20000);
  const std::string log = agent.logText();
  const long long intervals = msSince(start) / 5000 + 2;
  EXPECT_LE(placesTaken(log, source + "]"), zuAdmissionSummary::kLinesPerInterval * intervals);
  EXPECT_LE(linesWith(log, {"[" + source + "]"}),
            (zuAdmissionSummary::kLinesPerInterval + 1) * intervals)
      << log.substr(0, 20000);
  EXPECT_EQ(agent.stop(), 0);
}

// One source holds its share of the slots and reconnects at once, each
// connection refused with 1030 after its handshake: the level-0 refusal
// lines are bounded like the others (64 KB in 10 s is the target at -ll0;
// at the default level the file holds them and the place lines too), while
// a good client refused at its own share still gets a line of its own.
TEST(FloodLogTest, RefusalsOfOneSourceAreSummedUpAndAGoodClientsRefusalKeepsItsLine) {
  constexpr long long kRefusalLogBound = 64 * 1024;
  AgentProcess agent({}, 0, 0, false, "", true);
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const u32 share = zuAdmissionLimits::kSourceShare;
  const zuIPAddress attacker = attackerSource(0);
  // The attacker's share and the good client's, held by served connections.
  std::vector<std::unique_ptr<Peer>> held;
  for (const zuIPAddress* source : {&attacker, &kLoopback6}) {
    const zuIPAddress& to = source == &kLoopback6 ? kLoopback6 : kLoopback;
    for (u32 i = 0; i < share; ++i) {
      held.push_back(std::make_unique<Peer>(agent.port(), kWait, to,
                                            source == &kLoopback6 ? zuIPAddress() : attacker));
      ASSERT_EQ(held.back()->connectExchange(1), 0) << i;
    }
  }
  const auto goodRefused = [&] {
    Peer peer(agent.port(), kWait, kLoopback6);
    return refusedWith1030(peer);
  };
  const std::string goodLine = "Connection request from [::1] rejected.";
  ASSERT_TRUE(goodRefused());
  EXPECT_TRUE(eventually([&] { return linesWith(agent.logText(), {goodLine}) == 1; }));

  const long long before = fileBytes(agent.log());
  std::atomic<long long> attempts{0};
  RenewingSources flood(
      agent.port(), 1, 8,
      countingAttempts(attempts, [](u16 port, const zuIPAddress& source, const std::atomic<bool>&) {
        Peer peer(port, kWait, kLoopback, source);
        return refusedWith1030(peer);
      }));
  const Clock::time_point start = Clock::now();
  // The attacker's workload for its time; the good client's refusal comes
  // in its middle.
  std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs / 2));
  EXPECT_TRUE(goodRefused());
  std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs / 2));
  flood.stop();
  const long long ms = msSince(start);
  const long long grown = fileBytes(agent.log()) - before;
  figure("refusal_flood_refusals_per_second", flood.made() * 1000 / std::max(ms, 1LL));
  figure("refusal_flood_log_bytes", grown);
  EXPECT_LE(grown, kRefusalLogBound * ms / kFloodMs);
  EXPECT_TRUE(eventually([&] { return linesWith(agent.logText(), {goodLine}) == 2; }))
      << agent.logText().substr(0, 20000);
  const std::string source = attacker.toString();
  EXPECT_TRUE(eventually([&] {
    const std::string log = agent.logText();
    const long long logged =
        static_cast<long long>(
            linesWith(log, {"Connection request from [" + source + "] rejected."})) +
        summed(log, "more connection request", "from [" + source + "] rejected.");
    return logged >= flood.made() && logged <= attempts;
  })) << flood.made() << " refusals seen of " << attempts << " attempts";
  held.clear();
  EXPECT_EQ(agent.stop(), 0);
}

// One request on peer and its reply's status (zuErrNetwork when none came).
u16 exchange(Peer& peer, u16 id, u8 type, const std::string& body = "") {
  if (peer.send(id, type, 11, body) != 0) return zuErrNetwork;
  Packet p;
  if (peer.receive(p) != 0 || p.header.id != id) return zuErrNetwork;
  return p.header.error;
}

const std::string kBadUpgrade = upgradeHead(0, "bad.sh", "00", 1) + "x";
constexpr u8 kUnsupportedType = 9;

// Requests whose lines are written per request: Upgrades that fail their
// signature (a line when it comes, a level-0 line for its 1541) and
// requests of a type no factory takes (a level-0 line each), many on each
// connection, from 8 connections of one source at once. Only the source's
// first lines of each kind in an interval are written in full, the rest
// counted; a good client's failed Upgrade in the middle of it keeps its
// own lines.
TEST(FloodLogTest, FailedRequestsOfOneSourceAreSummedUpAndAGoodClientsFailureKeepsItsLine) {
  constexpr long long kRequestLogBound = 64 * 1024;
  AgentProcess agent({}, 0, 0, false, "", true);
  ASSERT_TRUE(agent.listening()) << agent.logText();
  std::atomic<long long> upgrades{0};
  std::atomic<long long> unsupported{0};
  const auto requests = [&](u16 port, const zuIPAddress& source, const std::atomic<bool>& done) {
    Peer peer(port, kWait, kLoopback, source);
    if (peer.status != 0) return false;
    for (u16 id = 1; id <= 200 && !done; id += 2) {
      if (exchange(peer, id, kUpgrade, kBadUpgrade) != zuErrFileWrite) return true;
      ++upgrades;
      if (exchange(peer, id + 1, kUnsupportedType) != zuErrUnsupportedType) return true;
      ++unsupported;
    }
    return true;
  };
  const auto goodFails = [&] {
    Peer peer(agent.port(), kWait, kLoopback6);
    return peer.status == 0 && exchange(peer, 1, kUpgrade, kBadUpgrade) == zuErrFileWrite;
  };
  const long long before = fileBytes(agent.log());
  RenewingSources flood(agent.port(), 1, 8, requests);
  const Clock::time_point start = Clock::now();
  // The attacker's workload for its time; the good client's failure comes
  // in its middle.
  std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs / 2));
  EXPECT_TRUE(goodFails());
  std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs / 2));
  flood.stop();
  const long long ms = msSince(start);
  const long long grown = fileBytes(agent.log()) - before;
  figure("request_flood_requests_per_second", (upgrades + unsupported) * 1000 / std::max(ms, 1LL));
  figure("request_flood_log_bytes", grown);
  EXPECT_LE(grown, kRequestLogBound * ms / kFloodMs);
  const std::string source = attackerSource(0).toString();
  // Every request in the log, in full or counted, once the last counts are
  // due; the good client's two lines among them.
  const auto upgradesLogged = [&](const std::string& log) {
    return static_cast<long long>(linesWith(log, {"Upgrade request from [", ":" + source + "("})) +
           summed(log, "more request", "from [" + source + "] received.");
  };
  const auto failedLogged = [&](const std::string& log) {
    return static_cast<long long>(linesWith(log, {"Upgrade: ", "Verification failed."}) +
                                  linesWith(log, {"Request of type \"9\" is not supported."})) +
           summed(log, "more request", "from [" + source + "] failed.");
  };
  EXPECT_TRUE(eventually([&] {
    const std::string log = agent.logText();
    return upgradesLogged(log) == upgrades && failedLogged(log) == upgrades + unsupported + 1;
  })) << upgrades
      << " " << unsupported << "\n"
      << agent.logText().substr(0, 20000);
  const std::string log = agent.logText();
  EXPECT_EQ(linesWith(log, {"Upgrade request from [", ":::1("}), 1u) << log.substr(0, 20000);
  const long long intervals = msSince(start) / 5000 + 2;
  EXPECT_LE(linesWith(log, {"[" + source}),
            (zuAdmissionSummary::kLinesPerInterval + 1) * static_cast<std::size_t>(intervals))
      << log.substr(0, 20000);
  EXPECT_EQ(agent.stop(), 0);
}

// The lines of log that end with tail, one a line.
std::string linesEndingWith(const std::string& log, const std::string& tail) {
  std::string out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() >= tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      out += line + "\n";
  }
  return out;
}

// More sources than the summary has entries for: 40 sources make failing
// Upgrades at once. The lines stay bounded by the table, not by the
// addresses: the first 32 sources have lines of their own, the others share
// "other sources", and every failure is in the log, in full or counted.
// A good client's failure among them may be one of the shared count: the
// bound on the log holds whatever the number of addresses.
TEST(FloodLogTest, FailedRequestsOfMoreSourcesThanTheTableHoldsAreAllCounted) {
  constexpr int kSources = 40;
  AgentProcess agent({}, 0, 0, false, "", true);
  ASSERT_TRUE(agent.listening()) << agent.logText();
  std::atomic<long long> failed{0};
  const auto requests = [&](u16 port, const zuIPAddress& source, const std::atomic<bool>& done) {
    Peer peer(port, kWait, kLoopback, source);
    if (peer.status != 0) return false;
    for (u16 id = 1; id <= 200 && !done; ++id) {
      if (exchange(peer, id, kUpgrade, kBadUpgrade) != zuErrFileWrite) return true;
      ++failed;
    }
    return true;
  };
  const long long before = fileBytes(agent.log());
  RenewingSources flood(agent.port(), kSources, 1, requests);
  const Clock::time_point start = Clock::now();
  // The attacker's workload for its time; nothing waits on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs));
  flood.stop();
  const long long ms = msSince(start);
  figure("many_sources_failed_requests_per_second", failed * 1000 / std::max(ms, 1LL));
  const auto full = [](const std::string& log) {
    return static_cast<long long>(linesWith(log, {"Upgrade: ", "Verification failed."}));
  };
  const auto counted = [](const std::string& log) {
    return summed(linesEndingWith(log, " failed."), "more request", "from ");
  };
  EXPECT_TRUE(eventually([&] {
    const std::string log = agent.logText();
    return full(log) + counted(log) == failed;
  })) << failed
      << "\n"
      << agent.logText().substr(0, 20000);
  const std::string log = agent.logText();
  const long long grown = fileBytes(agent.log()) - before;
  figure("many_sources_failed_request_log_bytes", grown);
  figure("many_sources_failed_request_full_lines", full(log));
  const long long intervals = msSince(start) / 5000 + 2;
  // Per interval at most the table's sources and the shared entry, each
  // its first lines and one count line.
  EXPECT_LE(full(log), static_cast<long long>((zuAdmissionSummary::kMaxSources + 1) *
                                              zuAdmissionSummary::kLinesPerInterval) *
                           intervals);
  EXPECT_GT(summed(linesEndingWith(log, " failed."), "more request", "from other sources"), 0)
      << log.substr(0, 20000);
  EXPECT_EQ(agent.stop(), 0);
}

// Connections of one source that make their handshake and send a frame the
// agent refuses (compressed, where the handshake agreed on none): each ends
// with a level-0 line, written for the source's first few in an interval
// and counted after.
TEST(FloodLogTest, ConnectionsEndedOnANetworkErrorAreSummedUpPerSource) {
  AgentProcess agent({}, 0, 0, false, "", true);
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const auto badFrame = [](u16 port, const zuIPAddress& source, const std::atomic<bool>&) {
    auto endpoint = std::make_unique<zuSecureTCPEndpoint>(nullptr, kWait, false);
    endpoint->setSourceAddress(source);
    if (endpoint->connect(kLoopback, port) != 0) return false;
    zuNetPacketLayer layer(std::move(endpoint), true);
    zuNetBuffer buffer(40000);
    if (tw::test::sendPacket(layer, buffer, 1, kConnect, 11, 0, std::string(2000, 'x')) != 0)
      return false;
    // Until the agent has closed it.
    u32 length = 0;
    for (int packets = 0; packets < 100; ++packets) {
      if (layer.receive(buffer, length, kWait) != 0) return true;
    }
    return false;
  };
  const long long before = fileBytes(agent.log());
  std::atomic<long long> attempts{0};
  RenewingSources flood(agent.port(), 1, 8, countingAttempts(attempts, badFrame));
  const Clock::time_point start = Clock::now();
  // The attacker's workload for its time; nothing waits on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs));
  flood.stop();
  const long long ms = msSince(start);
  const long long grown = fileBytes(agent.log()) - before;
  figure("bad_frame_flood_connections_per_second", flood.made() * 1000 / std::max(ms, 1LL));
  figure("bad_frame_flood_log_bytes", grown);
  EXPECT_LE(grown, kHandshakeFloodLogBound * ms / kFloodMs);
  const std::string source = attackerSource(0).toString();
  EXPECT_TRUE(eventually([&] {
    const std::string log = agent.logText();
    const long long logged =
        static_cast<long long>(linesWith(log, {"Network error \"516\" occurred."})) +
        summed(log, "more connection", "from [" + source + "] ended on a network error.");
    return logged >= flood.made() && logged <= attempts;
  })) << flood.made() << " made of " << attempts << " attempts\n"
      << agent.logText().substr(0, 20000);
  const long long intervals = msSince(start) / 5000 + 2;
  EXPECT_LE(linesWith(agent.logText(), {"Network error \"516\" occurred."}),
            zuAdmissionSummary::kLinesPerInterval * static_cast<std::size_t>(intervals));
  EXPECT_EQ(agent.stop(), 0);
}

// One connection from source that makes a failing Upgrade (1541) and leaves.
bool failingUpgradeAndLeave(u16 port, const zuIPAddress& source, const std::atomic<bool>&) {
  Peer peer(port, kWait, kLoopback, source);
  return peer.status == 0 && exchange(peer, 1, kUpgrade, kBadUpgrade) == zuErrFileWrite;
}

struct ServiceFlood {
  const char* name;
  RenewingSources::Connection connection;
};

class ServiceFloodTest : public ::testing::TestWithParam<ServiceFlood> {};

// As a service, with the event log held to 64 KiB: a flood from one source
// that would fill it many times over, one line or more a connection
// (handshakes; failing Upgrades, a line for the request and one for its
// 1541), leaves the records written before it.
TEST_P(ServiceFloodTest, FloodLeavesTheEventLogsEarlierRecords) {
  const ServiceFlood& c = GetParam();
  constexpr u32 kLimit = 64 * 1024;
  ServiceAgent agent;
  {
    zuPlatform::RegKey key = zuPlatform::kRegKeyNone;
    ASSERT_EQ(zuPlatform::regCreateKeyEx(
                  zuPlatform::kRegLocalMachine,
                  "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
                  zuPlatform::kKeyAllAccess, &key, nullptr),
              zuPlatform::kErrorSuccess);
    u32 limit = kLimit;
    ASSERT_EQ(zuPlatform::regSetValueEx(key, zuPlatform::kEventLogMaxSizeValue,
                                        zuPlatform::kRegDword, reinterpret_cast<const u8*>(&limit),
                                        sizeof limit),
              zuPlatform::kErrorSuccess);
    (void)zuPlatform::regCloseKey(key);
  }
  std::string out;
  ASSERT_EQ(agent.command("-install", out), 0) << out;
  ASSERT_EQ(agent.command("-start", out), 0) << out;
  ASSERT_TRUE(agent.serving()) << agent.output();
  std::vector<zuPlatform::EventRecord> records;
  ASSERT_TRUE(zuPlatform::readEventLog(records));
  ASSERT_FALSE(records.empty());
  const zuPlatform::EventRecord first = records.front();
  const long long recordBytes =
      fileBytes(zuPlatform::eventLogFile()) / static_cast<long long>(records.size());

  RenewingSources flood(agent.port(), 1, 8, c.connection);
  // The attacker's workload for its time; nothing waits on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs));
  flood.stop();
  const std::string n = std::string("service_") + c.name + "_flood_";
  figure(n + "connections", flood.made());
  figure(n + "event_log_bytes", fileBytes(zuPlatform::eventLogFile()));
  // One record a connection would have rolled the log.
  EXPECT_GT(flood.made() * recordBytes, static_cast<long long>(kLimit));
  records.clear();
  ASSERT_TRUE(zuPlatform::readEventLog(records));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().recordNumber, first.recordNumber);
  EXPECT_EQ(agent.command("-stop", out), 0) << out;
  EXPECT_EQ(agent.command("-u", out), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Floods, ServiceFloodTest,
    ::testing::Values(ServiceFlood{"handshake", handshakeAndLeave},
                      ServiceFlood{"failing_upgrade", failingUpgradeAndLeave}),
    [](const ::testing::TestParamInfo<ServiceFlood>& p) { return std::string(p.param.name); });

// With more than half the handshake places held, a newcomer gets the short
// handshake deadline: the silent sockets that came under pressure are
// closed once it has passed, the earlier ones still wait.
TEST(SlotTest, HandshakeDeadlineIsShortUnderPressure) {
  AgentProcess agent(Environment{{"TW_ATTACK_SHORT_HANDSHAKE_MS", "300"}});
  ASSERT_TRUE(agent.listening()) << agent.logText();
  const int half = static_cast<int>(zuAdmissionLimits::kMaxHandshakes / 2);
  // Below half: the normal deadline.
  std::vector<std::unique_ptr<zuTCPEndpoint>> early;
  for (int i = 0; early.size() < static_cast<size_t>(half); ++i) {
    for (auto& s : silentFrom(agent.port(), attackerSource(i), 8)) early.push_back(std::move(s));
  }
  ASSERT_TRUE(eventually(
      [&] { return countOf(agent.logText(), kAttackerRequest) >= static_cast<size_t>(half); }));
  auto late = silentFrom(agent.port(), attackerSource(3), 5);
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(eventually([&] {
    return std::all_of(late.begin(), late.end(), [](auto& s) { return closedByAgent(*s); });
  })) << agent.logText();
  figure("short_handshake_deadline_close_ms", msSince(start));
  int earlyOpen = 0;
  for (auto& s : early) earlyOpen += closedByAgent(*s) ? 0 : 1;
  EXPECT_EQ(earlyOpen, half);
  EXPECT_TRUE(served(agent.port(), kLoopback6));
  EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
