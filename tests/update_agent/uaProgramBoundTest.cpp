// Upgrade programs against the agent run as its own process: signed
// requests sent many times, each peer leaving while its program runs, so the
// programs outlive the workers that started them. The programs wait for a
// file that the test makes; they log their start and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "AgentProcess.h"

namespace fs = std::filesystem;

namespace {

using namespace ua_test;

// A signed program that logs "start <argument>", runs until the release
// file exists (30 s at most, so a failed test leaves nothing running) and
// logs "end <argument>". The argument is not signed: a replay may change it.
// inBackground: the program starts all that in a process of its own (a
// child of the program, not of the agent) and ends at once. Programs of
// different tags are different files; they share the release and the log.
class WaitingProgram {
 public:
  explicit WaitingProgram(const AgentProcess& agent, bool inBackground = false,
                          const std::string& tag = "")
      : release_(agent.file("release")), log_(agent.file("programs.log")) {
    const std::string waiting =
        "echo \"start $1\" >> " + shellQuote(log_) + "\nn=0\nwhile [ ! -e " + shellQuote(release_) +
        " ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\necho \"end $1\" >> " +
        shellQuote(log_) + "\n";
    bytes_ = "#!/bin/sh\n# " + tag + "\n" + (inBackground ? "(\n" + waiting + ") &\n" : waiting);
    signature_ = sign(agent, bytes_);
  }

  // The request, with its argument.
  std::string request(const std::string& argument) const {
    return upgradeHead(0, "wait.sh", signature_, static_cast<u32>(bytes_.size()), argument) +
           bytes_;
  }

  bool started(const std::string& argument) const { return has("start " + argument + "\n"); }
  bool ended(const std::string& argument) const { return has("end " + argument + "\n"); }
  // Started and not yet ended.
  long long running() const {
    const std::string text = tw::test::readFile(log_);
    return static_cast<long long>(countOf(text, "start ")) -
           static_cast<long long>(countOf(text, "end "));
  }
  void release() const { writeFileBytes(release_, ""); }
  void hold() const { fs::remove(release_); }

 private:
  bool has(const std::string& line) const {
    return tw::test::readFile(log_).find(line) != std::string::npos;
  }
  std::string release_;
  std::string log_;
  std::string bytes_;
  std::string signature_;
};

// What became of one request whose peer leaves as soon as its program runs.
struct Outcome {
  bool started = false;
  bool answered = false;
  u16 status = 0;
  std::string text;
};

// Sends the request, then leaves once its program has started or its answer
// has come, whichever is first.
Outcome sendAndLeave(const AgentProcess& agent, const WaitingProgram& program,
                     const std::string& argument) {
  Outcome outcome;
  Peer peer(agent.port());
  if (peer.status != 0 || peer.send(1, kUpgrade, 11, program.request(argument)) != 0)
    return outcome;
  const Clock::time_point start = Clock::now();
  while (msSince(start) < kWait) {
    if (program.started(argument)) {
      outcome.started = true;
      break;
    }
    Packet reply;
    const u16 got = peer.receive(reply, 20);
    if (got == zuErrTimeout) continue;
    if (got == 0) {
      outcome.answered = true;
      outcome.status = reply.header.error;
      outcome.text = reply.header.error != 0 ? errorText(reply) : "";
    }
    break;
  }
  return outcome;
}

constexpr int kBound = static_cast<int>(uaNResUpgrade::kMaxPrograms);
const std::string kBusyLine = "Upgrade: " + std::to_string(kBound) +
                              " upgrade programs are running. Try again when one has ended.";

class ProgramBoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyedBuild()) GTEST_SKIP() << "the agent was not built with the tests' upgrade key";
    ASSERT_TRUE(agent_.listening()) << agent_.logText();
  }
  AgentProcess agent_;
};

TEST_F(ProgramBoundTest, ProgramsWhosePeersLeaveAreBounded) {
  constexpr int kFiles = 16;
  std::vector<WaitingProgram> programs;
  for (int i = 0; i < kFiles; ++i) programs.emplace_back(agent_, false, std::to_string(i));
  const WaitingProgram& program = programs.front();
  const Held idle = heldNow(agent_);
  int started = 0;
  int busy = 0;
  long long peak = 0;
  long long peakDescriptors = idle.descriptors;
  for (int i = 0; i < kFiles; ++i) {
    const Outcome outcome =
        sendAndLeave(agent_, programs[static_cast<size_t>(i)], std::to_string(i));
    if (outcome.started) {
      ++started;
    } else {
      EXPECT_TRUE(outcome.answered) << i;
      EXPECT_EQ(outcome.status, zuErrTooManyConnections) << i << " " << outcome.text;
      EXPECT_EQ("Upgrade: " + outcome.text, kBusyLine);
      ++busy;
    }
    peak = std::max(peak, program.running());
    peakDescriptors = std::max(peakDescriptors, agent_.descriptors());
  }
  figure("upgrade_programs_running_at_peak", peak);
  figure("agent_descriptors_idle", idle.descriptors);
  figure("agent_descriptors_at_peak", peakDescriptors);
  EXPECT_LE(peak, kBound);
  EXPECT_EQ(started, kBound);
  EXPECT_EQ(busy, kFiles - started);
  EXPECT_EQ(countOf(agent_.logText(), kBusyLine + "\n"), static_cast<size_t>(busy));
  // No received file waits for anything: refused ones went at once, those
  // that run went with their responses.
  EXPECT_TRUE(eventually([&] { return tw::test::folderNames(agent_.temp()).empty(); }))
      << tw::test::folderNames(agent_.temp()).size();

  program.release();
  EXPECT_TRUE(eventually([&] { return program.running() == 0; }));
  // Every child reaped, its descriptor closed and its place given back. The
  // first child let go while it ran left the thread that reaps such
  // children, and that thread's wake-up event.
  EXPECT_TRUE(backToIdle(agent_, {idle.threads + 1, idle.descriptors + 1, 0}))
      << agent_.threads() << " threads, " << agent_.descriptors() << " descriptors";
  figure("agent_descriptors_after", agent_.descriptors());

  Peer good(agent_.port());
  ASSERT_EQ(good.status, 0);
  ASSERT_EQ(good.send(2, kUpgrade, 11, program.request("good")), 0);
  Packet reply;
  ASSERT_EQ(good.receive(reply), 0);
  EXPECT_EQ(reply.header.error, 0) << errorText(reply);
  EXPECT_TRUE(program.ended("good"));
  EXPECT_EQ(agent_.stop(), 0) << agent_.logText();
}

// One captured signed program that runs long, replayed again and again by a
// peer that leaves each time: it holds one place, its replays get 1030 while
// it runs, and good Upgrades of other files are served all the while.
TEST_F(ProgramBoundTest, ReplaysOfOneRunningFileHoldOnePlaceAndOtherFilesAreServed) {
  const WaitingProgram replayed(agent_, false, "captured");
  constexpr int kRounds = 22;
  const std::string sameFile = std::string("Upgrade: ") + uaNResUpgrade::kSameFileText;
  int replaysStarted = 0;
  int replaysRefused = 0;
  int goodServed = 0;
  int goodRefused = 0;
  for (int i = 0; i < kRounds; ++i) {
    const Outcome attack = sendAndLeave(agent_, replayed, "replay-" + std::to_string(i));
    if (attack.started) {
      ++replaysStarted;
    } else {
      EXPECT_EQ(attack.status, zuErrTooManyConnections) << i << " " << attack.text;
      EXPECT_EQ("Upgrade: " + attack.text, sameFile);
      ++replaysRefused;
    }
    // A good client's own file: a program that ends at once.
    const WaitingProgram good(agent_, true, "good-" + std::to_string(i));
    Peer peer(agent_.port());
    ASSERT_EQ(peer.status, 0);
    ASSERT_EQ(peer.send(1, kUpgrade, 11, good.request("good-" + std::to_string(i))), 0);
    Packet reply;
    ASSERT_EQ(peer.receive(reply), 0) << i;
    ++(reply.header.error == 0 ? goodServed : goodRefused);
  }
  figure("replays_sent", kRounds);
  figure("replayed_programs_running", replaysStarted);
  figure("replays_refused_same_file", replaysRefused);
  figure("good_upgrades_served", goodServed);
  figure("good_upgrades_refused", goodRefused);
  EXPECT_EQ(replaysStarted, 1);
  EXPECT_EQ(goodServed, kRounds);
  EXPECT_EQ(countOf(agent_.logText(), sameFile + "\n"), static_cast<size_t>(replaysRefused));
  replayed.release();
  EXPECT_TRUE(eventually([&] { return replayed.running() == 0; }));
  // Once it has ended, the file runs again.
  replayed.hold();
  EXPECT_TRUE(sendAndLeave(agent_, replayed, "again").started);
  replayed.release();
  EXPECT_TRUE(eventually([&] { return replayed.running() == 0; }));
  EXPECT_EQ(agent_.stop(), 0) << agent_.logText();
}

// A program that leaves a process running behind it and ends holds its
// place only until it ends itself: what it leaves (a service that an
// installer starts, a background job) is no child of the agent and is not
// counted, or it would hold the place for as long as it runs. Nothing of it
// stays with the agent.
TEST_F(ProgramBoundTest, ProcessLeftRunningByAProgramHoldsNoPlace) {
  const WaitingProgram program(agent_, true);
  const Held idle = heldNow(agent_);
  constexpr int kPrograms = kBound + 2;
  for (int i = 0; i < kPrograms; ++i) {
    Peer peer(agent_.port());
    ASSERT_EQ(peer.status, 0);
    ASSERT_EQ(peer.send(1, kUpgrade, 11, program.request(std::to_string(i))), 0);
    Packet reply;
    ASSERT_EQ(peer.receive(reply), 0) << i;
    EXPECT_EQ(reply.header.error, 0) << i << " " << errorText(reply);
  }
  EXPECT_TRUE(eventually([&] { return program.running() == kPrograms; })) << program.running();
  figure("processes_left_running_by_programs", program.running());
  EXPECT_EQ(countOf(agent_.logText(), kBusyLine), 0u);
  EXPECT_EQ(agent_.children(), 0);
  EXPECT_TRUE(backToIdle(agent_, idle))
      << agent_.threads() << " threads, " << agent_.descriptors() << " descriptors";
  EXPECT_TRUE(tw::test::folderNames(agent_.temp()).empty());
  program.release();
  EXPECT_TRUE(eventually([&] { return program.running() == 0; }));
  EXPECT_EQ(agent_.stop(), 0) << agent_.logText();
}

TEST_F(ProgramBoundTest, ProgramsKeepRunningWhenTheAgentStops) {
  const WaitingProgram program(agent_);
  Peer peer(agent_.port());
  ASSERT_EQ(peer.status, 0);
  ASSERT_EQ(peer.send(1, kUpgrade, 11, program.request("s")), 0);
  ASSERT_TRUE(eventually([&] { return program.started("s"); }));
  EXPECT_EQ(agent_.stop(), 0) << agent_.logText();
  // The agent has gone and took the program's folder with it; the program
  // still runs and ends when it is let go.
  EXPECT_TRUE(tw::test::folderNames(agent_.temp()).empty());
  EXPECT_FALSE(program.ended("s"));
  program.release();
  EXPECT_TRUE(eventually([&] { return program.ended("s"); }));
}

}  // namespace
