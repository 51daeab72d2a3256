// The agent installed with its own -i as the boot host finds it: started at
// boot because its start type is automatic (its "tcpip" dependency met), and
// sent the stop control when the host gets SIGTERM at shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "AgentProcess.h"
#include "loam/platform/zuPlatformEventLog.h"
#include "loam/platform/zuPlatformService.h"
#include "support/ChildProcess.h"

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

}  // namespace
