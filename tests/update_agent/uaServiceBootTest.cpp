// The agent installed with its own -i as the boot host finds it: started at
// boot because its start type is automatic (its "tcpip" dependency met), and
// sent the stop control when the host gets SIGTERM at shutdown. A program on
// trial whose self-update is gone is undone by whatever starts the service.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "AgentProcess.h"
#include "loam/base/zuString.h"
#include "loam/service/zuServiceManager.h"
#include "loam/platform/zuPlatformEventLog.h"
#include "loam/platform/zuPlatformRoot.h"
#include "loam/platform/zuPlatformService.h"
#include "loam/threads/zuExec.h"
#include "support/ChildProcess.h"
#include "support/ExternalTool.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using namespace ua_test;

TEST(ServiceBootTest, AgentInstalledWithDashIStartsAtBootAndStopsThroughItsStopControl) {
  ServiceAgent agent;
  std::string out;
  ASSERT_EQ(agent.command("-i", out), 0) << out;

  const std::string err = agent.file("host.err");
  tw::test::ChildProcess host({TW_SERVICE_HOST, "boot"}, "", err);
  ASSERT_TRUE(host.started());

  ASSERT_TRUE(agent.serving()) << tw::test::readFile(err) << agent.output();
  EXPECT_EQ(agent.status().currentState, zuPlatform::kServiceRunning);
  ASSERT_EQ(agent.command("-v", out), 0);
  EXPECT_NE(out.find("The service is currently installed and running"), std::string::npos) << out;

  host.signal(SIGTERM);
  // -1: it did not end in time or died of a signal.
  const int exitCode = host.join(std::chrono::seconds(60));
  ASSERT_NE(exitCode, -1) << tw::test::readFile(err);
  EXPECT_EQ(exitCode, 0) << tw::test::readFile(err);
  const zuPlatform::ServiceStatusProcess stopped = agent.status();
  EXPECT_EQ(stopped.currentState, zuPlatform::kServiceStopped);
  EXPECT_EQ(stopped.win32ExitCode, 0u);

  // The agent's control handler took the stop (event 108), and nobody failed.
  std::vector<zuPlatform::EventRecord> records;
  ASSERT_TRUE(zuPlatform::readEventLog(records));
  bool stopControl = false;
  for (const zuPlatform::EventRecord& r : records) {
    if (r.source == ServiceAgent::kName && r.eventId == 108) stopControl = true;
    EXPECT_NE(r.type, zuPlatform::kEventLogErrorType) << zuPlatform::formatEventRecord(r);
  }
  EXPECT_TRUE(stopControl);
}

// A program on trial beside its backup and marker, as a self-update leaves
// them when it is cut short after the swap (killed, a power cut), registered
// as the service.
class TrialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    fs::copy_file(TW_UPDATE_AGENT, backup(), fs::copy_options::overwrite_existing);
    // Another name of the backup's file, to find it again after a rename.
    fs::create_hard_link(backup(), agent_.file("old-program"));
    writeFileBytes(program(), "#!/bin/sh\nexit 1\n");
    fs::permissions(program(), fs::perms::owner_all, fs::perm_options::add);
    writeFileBytes(log(), "");
    writeFileBytes(marker(), "trial=" + program() + "\nbackup=" + backup() + "\nlog=" + log() + "\n");
    zuServiceManager sm;
    ASSERT_TRUE(sm.create(ServiceAgent::kName, "", zuQuote(program()), {})) << sm.lastError();
  }
  std::string program() const { return bin_ + "/update_agent"; }
  std::string backup() const { return program() + ".bak"; }
  std::string marker() const { return program() + ".trial"; }
  std::string log() const { return bin_ + "/doUpgrade.log"; }
  // The event log's records of the agent's source, one a line.
  static std::string agentEvents() {
    std::vector<zuPlatform::EventRecord> records;
    std::string text;
    if (!zuPlatform::readEventLog(records)) return text;
    for (const zuPlatform::EventRecord& r : records)
      if (r.source == ServiceAgent::kName) text += zuPlatform::formatEventRecord(r) + "\n";
    return text;
  }
  // The trial was undone: the backup is the program again, and both logs say so.
  void expectUndone() const {
    EXPECT_TRUE(fs::equivalent(program(), agent_.file("old-program")));
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_FALSE(fs::exists(marker()));
    const std::string said = "The program on trial " + program() +
                             " had not committed when its self-update ended: the service's start "
                             "undid the trial; " +
                             backup() + " was put back in its place.";
    EXPECT_NE(agentEvents().find("Warning Tarnwell Update Agent [109] " + said), std::string::npos)
        << agentEvents();
    EXPECT_NE(tw::test::readFile(log()).find(" warning: " + said), std::string::npos)
        << tw::test::readFile(log());
  }

  ServiceAgent agent_;
  std::string bin_ = agent_.file("bin");
};

TEST_F(TrialTest, BootUndoesATrialWhoseUpdateIsGoneBeforeItStartsTheService) {
  const std::string err = agent_.file("host.err");
  tw::test::ChildProcess host({TW_SERVICE_HOST, "boot"}, "", err);
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(agent_.serving()) << tw::test::readFile(err) << agent_.output();
  host.signal(SIGTERM);
  EXPECT_EQ(host.join(std::chrono::seconds(60)), 0) << tw::test::readFile(err);
  expectUndone();
}

TEST_F(TrialTest, StartLeavesATrialWhoseUpdateRunsToIt) {
  // The update holds the marker: its own start runs the program on trial,
  // which fails here, and nothing is put back behind its back.
  const std::string held = agent_.file("held");
  // One process holds it (flock's own child would outlive a kill of flock).
  tw::test::ChildProcess holder({"/bin/sh", "-c",
                                 "exec 9<\"$0\" && flock 9 && echo > \"$1\" && exec sleep 600",
                                 marker(), held},
                                "", "");
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(eventually([&] { return fs::exists(held); }));
  std::string out;
  EXPECT_NE(agent_.command("-start", out), 0) << out;
  EXPECT_NE(out.find("Unable to start the service."), std::string::npos) << out;
  EXPECT_EQ(tw::test::readFile(program()), "#!/bin/sh\nexit 1\n");
  EXPECT_TRUE(fs::exists(backup()));
  EXPECT_TRUE(fs::exists(marker()));

  // Once the update is gone, the next -start puts the backup back first.
  holder.signal(SIGKILL);
  (void)holder.join(std::chrono::seconds(60));
  ASSERT_EQ(agent_.command("-start", out), 0) << out << agent_.output();
  ASSERT_TRUE(agent_.serving()) << agent_.output();
  expectUndone();
  EXPECT_EQ(agent_.command("-stop", out), 0) << out;
}

TEST_F(TrialTest, AProgramPutInPlaceSinceTheTrialIsKept) {
  // An install after the update was cut short: the program in place is
  // another file than the new one the marker names.
  fs::copy_file(TW_UPDATE_AGENT, program(), fs::copy_options::overwrite_existing);
  writeFileBytes(marker(), tw::test::readFile(marker()) + "file=1\n");
  std::string out;
  ASSERT_EQ(agent_.command("-start", out), 0) << out << agent_.output();
  ASSERT_TRUE(agent_.serving()) << agent_.output();
  EXPECT_FALSE(fs::equivalent(program(), agent_.file("old-program")));
  EXPECT_TRUE(fs::exists(backup()));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_NE(agentEvents().find("Warning Tarnwell Update Agent [109] The trial marker " + marker() +
                               " was left by a self-update that ended before it committed, but " +
                               program() + " was replaced since"),
            std::string::npos)
      << agentEvents();
  EXPECT_EQ(agent_.command("-stop", out), 0) << out;
}

TEST_F(TrialTest, AMarkerThatNamesAnotherProgramIsLeftAlone) {
  writeFileBytes(marker(), "trial=/elsewhere/update_agent\nbackup=/elsewhere/update_agent.bak\n");
  fs::copy_file(TW_UPDATE_AGENT, program(), fs::copy_options::overwrite_existing);
  std::string out;
  ASSERT_EQ(agent_.command("-start", out), 0) << out << agent_.output();
  ASSERT_TRUE(agent_.serving()) << agent_.output();
  EXPECT_TRUE(fs::exists(backup()));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_NE(agentEvents().find("Error Tarnwell Update Agent [109] The trial marker " + marker() +
                               " does not name " + program()),
            std::string::npos)
      << agentEvents();
  EXPECT_EQ(agent_.command("-stop", out), 0) << out;
}

// Options beside an action are named as not taken, with where the service
// takes its options from; the action's exit code stands and the service
// keeps the port of its preference file.
TEST(ServiceBootTest, OptionsBesideAnActionAreNamedAsNotTaken) {
  ServiceAgent agent;
  std::string out;
  ASSERT_EQ(agent.command("-i -P 4153 -ll5", out), 0) << out;
  std::string common;
  ASSERT_EQ(zuPlatform::commonAppDataFolder(common, false), 0u);
  EXPECT_NE(out.find("Tarnwell Update Agent installed.\n"), std::string::npos) << out;
  const std::string notTaken = "A command action (-i, -u, -start, -stop, -v, -h, -connect PORT) "
                               "takes no other options; the service takes its own from the "
                               "\"Arguments\" entry of its preference file \"" +
                               common + "/Tarnwell/Update Agent/preferences.cfg\" (e.g. "
                               "<Arguments value=\"-P 4153\"/>).\n";
  EXPECT_NE(out.find("Not taken: \"-P\" \"4153\" \"-ll5\". " + notTaken), std::string::npos)
      << out;
  ASSERT_EQ(agent.command("-start", out), 0) << out;
  EXPECT_TRUE(agent.serving()) << agent.output();
  // "-connect PORT" is a command action too: it asks the service, and what
  // stands beside it is named.
  const std::string port = std::to_string(agent.port());
  EXPECT_EQ(agent.command("-P 4153 -connect " + port, out), 0) << out;
  EXPECT_NE(out.find("Connect answered on [127.0.0.1]:" + port + ": protocol 256"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Not taken: \"-P\" \"4153\". " + notTaken), std::string::npos) << out;
  EXPECT_EQ(agent.command("-stop", out), 0) << out;
  EXPECT_EQ(agent.command("-u", out), 0) << out;
}

// Asking whether the agent is installed, or which program a service runs,
// makes no platform root.
TEST(ServiceBootTest, QueriesMakeNoPlatformRoot) {
  tw::test::ScratchDir scratch;
  const std::string root = scratch.file("root");
  tw::test::ScopedEnv variable("ZU_PLATFORM_ROOT", root);
  zuExec child;
  std::ostringstream text;
  ASSERT_TRUE(child.runCapture(TW_UPDATE_AGENT, "-v", text, ServiceAgent::kCommandWait, nullptr));
  EXPECT_EQ(child.status(), 0u);
  EXPECT_NE(text.str().find("The service is not installed."), std::string::npos) << text.str();
  std::string out;
  EXPECT_NE(tw::test::runTool(tw::test::shellQuote(TW_SERVICE_HOST) +
                                  " program 'Tarnwell Update Agent' 2>&1",
                              &out),
            0);
  EXPECT_NE(out.find("The Tarnwell Update Agent service is not installed."), std::string::npos)
      << out;
  std::error_code error;
  EXPECT_FALSE(std::filesystem::exists(root, error)) << "made by a query";
}

}  // namespace
