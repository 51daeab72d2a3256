// The agent installed with its own -i as the boot host finds it: started at
// boot because its start type is automatic (its "tcpip" dependency met), and
// sent the stop control when the host gets SIGTERM at shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "AgentProcess.h"
#include "loam/platform/zuPlatformEventLog.h"
#include "loam/platform/zuPlatformRoot.h"
#include "loam/platform/zuPlatformService.h"
#include "loam/threads/zuExec.h"
#include "support/ChildProcess.h"
#include "support/ExternalTool.h"
#include "support/TestSupport.h"

namespace {

using ua_test::ServiceAgent;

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
  EXPECT_NE(out.find("Not taken: \"-P\" \"4153\" \"-ll5\". A command action (-i, -u, -start, "
                     "-stop, -v, -h) takes no other options; the service takes its own from the "
                     "\"Arguments\" entry of its preference file \"" +
                     common + "/Tarnwell/Update Agent/preferences.cfg\" (e.g. <Arguments "
                     "value=\"-P 4153\"/>).\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(agent.command("-start", out), 0) << out;
  EXPECT_TRUE(agent.serving()) << agent.output();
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
