// Self-updates against the agent run as its own process, with a stand-in
// doUpgrade.bat beside its program that takes nothing: one self-update at a
// time, and the file a script did not take goes when the script has ended,
// so replays of a captured self-update never pile up received files; a
// script that replaces nothing leaves the agent in its working folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "AgentProcess.h"
#include "loam/base/zuString.h"
#include "loam/service/zuServiceManager.h"

namespace fs = std::filesystem;

namespace {

using namespace ua_test;
using tw::test::filesUnder;

class SelfUpdateTest : public ::testing::Test {
 protected:
  // logInScratch: the agent runs in the scratch folder with "-lf" naming its
  // log relative to it.
  explicit SelfUpdateTest(bool logInScratch = false)
      : agent_({}, 0, 0, true, "", logInScratch, logInScratch) {}

  void SetUp() override {
    if (!keyedBuild()) GTEST_SKIP() << "the agent was not built with the tests' upgrade key";
    ASSERT_TRUE(agent_.listening()) << agent_.logText();
    zuServiceManager sm;
    ASSERT_TRUE(sm.create(uaNResUpgrade::kAgentServiceName, "", zuQuote(agent_.program()), {}))
        << sm.lastError();
    bytes_ = "new agent " + std::to_string(::getpid());
    signature_ = sign(agent_, bytes_);
  }

  // The script logs its start, then waits until the release file exists
  // (30 s at most) when hold is set, and ends without taking the file.
  void writeScript(bool hold) {
    const std::string path = agent_.programFolder() + "/doUpgrade.bat";
    std::string text = "#!/bin/sh\necho started >> " + shellQuote(runs()) + "\n";
    if (hold)
      text += "n=0\nwhile [ ! -e " + shellQuote(agent_.file("release")) +
              " ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n";
    writeFileBytes(path, text);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
  }
  std::string runs() const { return agent_.file("script-runs"); }
  long long started() const {
    const std::string text = tw::test::readFile(runs());
    return static_cast<long long>(std::count(text.begin(), text.end(), '\n'));
  }

  // A self-update of the same signed file: the reply's status and text.
  std::pair<u16, std::string> replay() {
    const std::string body =
        upgradeHead(1, "agent.exe", signature_, static_cast<u32>(bytes_.size()),
                    uaNResUpgrade::kAgentServiceName) +
        bytes_;
    Peer peer(agent_.port());
    if (peer.status != 0 || peer.send(1, kUpgrade, 11, body) != 0) return {zuErrNetwork, ""};
    Packet reply;
    if (peer.receive(reply) != 0) return {zuErrNetwork, ""};
    return {reply.header.error, reply.header.error != 0 ? errorText(reply) : ""};
  }

  AgentProcess agent_;
  std::string bytes_;
  std::string signature_;
};

TEST_F(SelfUpdateTest, ReplaysWhoseScriptExitsAtOnceLeaveAtMostOneReceivedFile) {
  writeScript(false);
  constexpr int kReplays = 12;
  long long most = 0;
  int served = 0;
  for (int i = 0; i < kReplays; ++i) {
    const auto [status, text] = replay();
    if (status == 0) {
      ++served;
    } else {
      EXPECT_EQ(status, zuErrTooManyConnections) << i;
      EXPECT_EQ(text, uaNResUpgrade::kSelfUpdateRunningText) << i;
    }
    most = std::max(most, static_cast<long long>(filesUnder(agent_.temp())));
  }
  figure("self_update_replays", kReplays);
  figure("self_update_replays_served", served);
  figure("received_files_at_most", most);
  EXPECT_LE(most, 1);
  EXPECT_GE(served, 1);
  EXPECT_TRUE(eventually([&] { return started() == served; })) << started();
  EXPECT_TRUE(eventually([&] { return tw::test::folderNames(agent_.temp()).empty(); }));
  EXPECT_EQ(agent_.stop(), 0) << agent_.logText();
}

TEST_F(SelfUpdateTest, SelfUpdateWhileAnEarlierScriptRunsGets1030) {
  writeScript(true);
  ASSERT_EQ(replay().first, 0);
  ASSERT_TRUE(eventually([&] { return started() == 1; }));
  // The script holds its file; another self-update, even of other bytes,
  // is refused and leaves nothing.
  const auto [status, text] = replay();
  EXPECT_EQ(status, zuErrTooManyConnections);
  EXPECT_EQ(text, uaNResUpgrade::kSelfUpdateRunningText);
  EXPECT_NE(agent_.logText().find(std::string("Upgrade: ") + uaNResUpgrade::kSelfUpdateRunningText),
            std::string::npos);
  bytes_ += " other";
  signature_ = sign(agent_, bytes_);
  EXPECT_EQ(replay().first, zuErrTooManyConnections);
  EXPECT_EQ(filesUnder(agent_.temp()), 1u);
  EXPECT_EQ(started(), 1);

  writeFileBytes(agent_.file("release"), "");
  EXPECT_TRUE(eventually([&] { return tw::test::folderNames(agent_.temp()).empty(); }));
  // Once it has ended, the next one runs.
  EXPECT_TRUE(eventually([&] { return replay().first == 0; }));
  EXPECT_TRUE(eventually([&] { return started() == 2; }));
  EXPECT_EQ(agent_.stop(), 0) << agent_.logText();
}

class SelfUpdateWorkingFolderTest : public SelfUpdateTest {
 protected:
  SelfUpdateWorkingFolderTest() : SelfUpdateTest(true) {}
};

// The script's check of the new program refuses it, so the agent runs on:
// its working folder, and with it the log that "-lf agent.log" names, are
// where it was started, while the script itself ran in the program's folder.
TEST_F(SelfUpdateWorkingFolderTest, ScriptThatReplacesNothingLeavesTheWorkingFolder) {
  const std::string path = agent_.programFolder() + "/doUpgrade.bat";
  writeFileBytes(path, "#!/bin/sh\npwd >> " + shellQuote(runs()) +
                           "\necho 'the new program does not carry the upgrade key' >&2\n"
                           "exit 1\n");
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
  const fs::path folder = fs::canonical(agent_.file(""));
  ASSERT_EQ(fs::read_symlink(agent_.proc() + "/cwd"), folder);
  const auto requests = [&] {
    const std::string log = agent_.logText();
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find("Connection request from [", at)) != std::string::npos;
         ++at)
      ++n;
    return n;
  };
  const std::size_t before = requests();

  ASSERT_EQ(replay().first, 0) << agent_.logText();
  ASSERT_TRUE(eventually([&] { return started() == 1; }));
  EXPECT_EQ(tw::test::readFile(runs()), fs::canonical(agent_.programFolder()).string() + "\n");
  EXPECT_TRUE(eventually([&] { return tw::test::folderNames(agent_.temp()).empty(); }));

  EXPECT_EQ(fs::read_symlink(agent_.proc() + "/cwd"), folder);
  Peer peer(agent_.port());
  ASSERT_EQ(peer.status, 0);
  EXPECT_EQ(peer.connectExchange(1), 0);
  // The self-update's connection and the Connect's, in the same file.
  EXPECT_TRUE(eventually([&] { return requests() == before + 2; })) << agent_.logText();
  EXPECT_FALSE(fs::exists(agent_.programFolder() + "/agent.log"));
  EXPECT_EQ(agent_.stop(), 0) << agent_.logText();
}

}  // namespace
