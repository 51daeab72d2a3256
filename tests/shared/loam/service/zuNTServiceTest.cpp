/*
 * Checks the service frame end to end: most tests run the built frame program as a child process
 * with a command line, then compare its exit code and console output and check what it left with
 * the service manager, the registry and the event log. The NTServiceTest fixture provides a
 * platform root, and its TearDown kills any service process still running, so each test starts
 * without one. Within a test the steps depend on each other: install comes before start, and stop
 * before the final uninstall. The last tests drive a zuNTService subclass inside this process to
 * check its option parser, its answers to control codes and a failed install, with no dispatcher
 * involved.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "loam/base/zuRegistry.h"
#include "loam/platform/zuPlatformError.h"
#include "loam/platform/zuPlatformEventLog.h"
#include "loam/platform/zuPlatformRegistry.h"
#include "loam/platform/zuPlatformService.h"
#include "loam/service/zuNTService.h"
#include "loam/service/zuServiceEventLog.h"
#include "loam/service/zuServiceManager.h"
#include "loam/threads/zuExec.h"
#include "loam/threads/zuLog.h"
#include "loam/threads/zuOSInfo.h"
#include "shared/loam/platform/PlatformTestSupport.h"
#include "support/ConsoleTestSupport.h"
#include "support/TestSupport.h"

namespace zp = zuPlatform;

namespace {

using tw::test::eventRecords;

using namespace std::string_literals;

// Serves as the service name, the display name and the event source; hasEvent counts only records
// whose source equals it.
constexpr const char* kName = "Tarnwell Update Agent";
const std::string kProgram = TW_FRAME_SERVICE;
// "-start" and "-stop" may poll for up to 20 s before they give up.
constexpr u32 kCommandBoundMs = 60000;
using tw::test::kWait;

// canonical resolves relative parts and links, so the path matches the quoted binary path the
// install registered and the path the uninstall message names.
std::string programPath() { return std::filesystem::canonical(kProgram).string(); }

// One finished child run: its exit status and its output with stamps stripped.
struct FrameRun {
  u32 code = 0;
  std::string output;  // standard output and error, log time stamps removed
};

// Console log lines begin with "HH:MM:SS ".
std::string withoutStamps(const std::string& text) {
  // Built once as a static; the group matches a text start or a newline and is put back through
  // $1, so only the stamp goes: "12:00:01 waiting\n12:00:02 cleanup" becomes "waiting\ncleanup".
  static const std::regex stamp("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2} ");
  return std::regex_replace(text, stamp, "$1");
}

// A run that fails or outlasts kCommandBoundMs records a test failure, but the status and the text
// captured so far are still returned.
FrameRun runFrame(const std::string& args) {
  zuExec child;
  std::ostringstream out;
  EXPECT_TRUE(child.runCapture(kProgram, args, out, kCommandBoundMs, nullptr)) << args;
  std::string text = out.str();
  // A single trailing NUL byte in the capture is dropped so the text compares equal to plain
  // string literals.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return {child.status(), withoutStamps(text)};
}

// "id" or "id:insertion string" for each event, in order.
std::vector<std::string> eventKeys() {
  // Event 109 with insertion string "cleanup" gives "109:cleanup", and event 106 with no strings
  // gives "106".
  std::vector<std::string> out;
  for (const zp::EventRecord& r : eventRecords()) {
    std::string key = std::to_string(r.eventId);
    for (const std::string& s : r.strings) key += ":" + s;
    out.push_back(key);
  }
  return out;
}

// Builds keys the same way as eventKeys and also requires a matching event type and the service's
// own source; one matching record is enough.
bool hasEvent(const std::string& key, u16 type) {
  for (const zp::EventRecord& r : eventRecords()) {
    std::string k = std::to_string(r.eventId);
    for (const std::string& s : r.strings) k += ":" + s;
    if (k == key && r.type == type && r.source == kName) return true;
  }
  return false;
}

// want appears in have in this order, other entries in between.
bool inOrder(const std::vector<std::string>& have, const std::vector<std::string>& want) {
  // Each search starts just past the previous match, so a repeated wanted entry needs its own
  // later occurrence: have {a, x, b} holds want {a, b} but not {b, a}.
  auto at = have.begin();
  for (const std::string& w : want) {
    at = std::find(at, have.end(), w);
    if (at == have.end()) return false;
    ++at;
  }
  return true;
}

// The last log line among the events; the stop event (108) is reported by the
// control handler while the main work ends, so it may come before or after.
std::string lastLine(const std::vector<std::string>& keys) {
  // rfind at position 0 tests for the "109:" prefix, and scanning from the back returns the newest
  // such key, or an empty string if there is none.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    if (it->rfind("109:", 0) == 0) return *it;
  }
  return "";
}

// A missing value records a test failure and yields an empty string.
std::string configValue(const std::string& key, const std::string& name) {
  std::string text;
  EXPECT_TRUE(zuRegistryReadValue(zp::kRegLocalMachine, key, name, text)) << key << " " << name;
  return text;
}

class NTServiceTest : public tw::test::PlatformRootTest {
 protected:
  // Runs even when a test fails part way, so a service left running cannot affect the next test.
  void TearDown() override { tw::test::killServiceProcess(kName); }

  // Polls the manager through eventually and returns false if the state never appears.
  static bool reaches(u32 state) {
    return tw::test::eventually([&] { return zuServiceManager().currentState(kName) == state; });
  }

  // Takes the platform line from zuGetOSDescription, so the expected text follows the host the
  // test runs on.
  static std::string versionLines() {
    return "Tarnwell Update Agent, version 6.2 x64 [31019]\nBuild date: Jan 27 2010\nPlatform: " +
           zuGetOSDescription() + "\n";
  }
};

// Walks the whole life of the service in order; each command is checked in the state the previous
// one left.
TEST_F(NTServiceTest, InstallStartStopUninstallFromTheCommandLine) {
  FrameRun r = runFrame("-v");
  EXPECT_EQ(r.output, versionLines() + "The service is not installed.\n");

  r = runFrame("-i");
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.output, "Tarnwell Update Agent installed.\n");

  // The registration.
  const std::string quoted = "\"" + programPath() + "\"";
  zuServiceManager sm;
  const zp::QueryServiceConfig* config = sm.queryConfig(kName);
  ASSERT_NE(config, nullptr) << sm.lastError();
  EXPECT_EQ(config->serviceType, zp::kServiceWin32OwnProcess);
  EXPECT_EQ(config->startType, zp::kServiceAutoStart);
  EXPECT_EQ(config->errorControl, zp::kServiceErrorNormal);
  EXPECT_STREQ(config->binaryPathName, quoted.c_str());
  // The dependency list is NUL-separated and ends with an extra NUL, so these 7 bytes ("tcpip"
  // plus two NULs) show tcpip is the only dependency; the s literal keeps the embedded NULs.
  EXPECT_EQ(std::string(config->dependencies, 7), "tcpip\0\0"s);
  EXPECT_STREQ(config->serviceStartName, zp::kLocalSystemAccount);
  EXPECT_STREQ(config->displayName, kName);
  // Without a description of its own the display name stands in.
  EXPECT_EQ(
      configValue("SYSTEM\\CurrentControlSet\\Services\\Tarnwell Update Agent", "Description"),
      kName);
  const std::string source =
      "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tarnwell Update Agent";
  EXPECT_EQ(configValue(source, "EventMessageFile"), quoted);
  EXPECT_EQ(configValue(source, "TypesSupported"), "7");
  // Installing logs event 100 with the service name as its insertion string.
  EXPECT_TRUE(hasEvent("100:Tarnwell Update Agent", zp::kEventLogInformationType));

  // The upper-case form is accepted as well, like "-START" further down.
  r = runFrame("-I");
  EXPECT_EQ(r.output, "Tarnwell Update Agent is already installed.\n");

  r = runFrame("-start");
  EXPECT_EQ(r.code, 0u);
  // The number of dots is left open because it grows with the time the start takes.
  EXPECT_TRUE(std::regex_match(
      r.output, std::regex("Starting Tarnwell Update Agent\\.+ Service started\\.\n")))
      << r.output;
  EXPECT_EQ(zuServiceManager().currentState(kName), zp::kServiceRunning);

  r = runFrame("-v");
  EXPECT_EQ(r.output, versionLines() + "The service is currently installed and running\n");
  r = runFrame("-START");
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.output, "Tarnwell Update Agent is not in stopped state.\n");

  // The handler answers an interrogation with its status, and a user code
  // it does not serve with event 106 and its status.
  const zp::ScHandle manager = zp::openScManager(zp::kScManagerConnect);
  // Only the interrogate and user-control rights are requested, which is all the two control calls
  // below need.
  const zp::ScHandle service =
      zp::openService(manager, kName, zp::kServiceInterrogate | zp::kServiceUserDefinedControl);
  zp::ServiceStatus status;
  ASSERT_TRUE(zp::controlService(service, zp::kServiceControlInterrogate, &status))
      << zp::getLastError();
  EXPECT_EQ(status.currentState, zp::kServiceRunning);
  // Stop is the only control the running service accepts.
  EXPECT_EQ(status.controlsAccepted, zp::kServiceAcceptStop);
  // The call still succeeds and reports the running state even though code 200 is not served; the
  // refusal shows up only as error event 106.
  ASSERT_TRUE(zp::controlService(service, 200, &status)) << zp::getLastError();
  EXPECT_EQ(status.currentState, zp::kServiceRunning);
  EXPECT_TRUE(hasEvent("106", zp::kEventLogErrorType));
  (void)zp::closeServiceHandle(service);
  (void)zp::closeServiceHandle(manager);

  r = runFrame("-stop");
  EXPECT_EQ(r.code, 0u);
  EXPECT_TRUE(std::regex_match(
      r.output, std::regex("Stopping Tarnwell Update Agent\\.+ Service stopped\\.\n")))
      << r.output;
  EXPECT_EQ(zuServiceManager().currentState(kName), zp::kServiceStopped);
  // The service's own lines went to the event log, cleanup last.
  const std::vector<std::string> keys = eventKeys();
  // Other events, such as 108, may fall between these; only their relative order is checked.
  EXPECT_TRUE(inOrder(keys, {"100:Tarnwell Update Agent", "105", "109:initialize", "109:waiting",
                             "109:main ended", "109:cleanup"}));
  // Cleanup is the last log line even when event 108 lands after it.
  EXPECT_EQ(lastLine(keys), "109:cleanup");
  EXPECT_TRUE(hasEvent("108", zp::kEventLogInformationType));
  EXPECT_TRUE(hasEvent("109:cleanup", zp::kEventLogInformationType));

  r = runFrame("-stop");
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.output, "Tarnwell Update Agent is not running.\n");

  r = runFrame("-u");
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.output, "Tarnwell Update Agent removed. You must delete the file (" + programPath() +
                          ") yourself.\n");
  EXPECT_TRUE(hasEvent("101:Tarnwell Update Agent", zp::kEventLogInformationType));
  EXPECT_FALSE(zuServiceManager().isInstalled(kName));

  r = runFrame("-u");
  // The exit status keeps only the low eight bits of the system error.
  EXPECT_EQ(r.code, zp::kErrorServiceDoesNotExist & 0xFF);
  EXPECT_EQ(r.output, "Tarnwell Update Agent is not installed.\n");
}

// Several actions on one command line run left to right, and uninstalling a running service stops
// it first.
TEST_F(NTServiceTest, ActionsRunInOrderAndUninstallStopsARunningService) {
  FrameRun r = runFrame("-install -start");
  EXPECT_EQ(r.code, 0u);
  EXPECT_TRUE(std::regex_match(r.output, std::regex("Tarnwell Update Agent installed\\.\n"
                                                    "Starting Tarnwell Update Agent\\.+ "
                                                    "Service started\\.\n")))
      << r.output;
  ASSERT_EQ(zuServiceManager().currentState(kName), zp::kServiceRunning);

  r = runFrame("-u");
  EXPECT_EQ(r.code, 0u);
  EXPECT_TRUE(std::regex_match(
      r.output, std::regex("Tarnwell Update Agent is running\\.\n"
                           "Stopping the service\\.+ Service stopped\\.\n"
                           "Tarnwell Update Agent removed\\. You must delete the file \\(.*\\) "
                           "yourself\\.\n")))
      << r.output;
  EXPECT_FALSE(zuServiceManager().isInstalled(kName));
  // The cleanup line comes before removal event 101, so the stop finished before the service was
  // removed.
  EXPECT_TRUE(inOrder(eventKeys(), {"109:cleanup", "101:Tarnwell Update Agent"}));
}

TEST_F(NTServiceTest, StopIsPendingAtOnceAndStoppedAfterCleanup) {
  ASSERT_EQ(runFrame("-i").code, 0u);
  const zp::ScHandle manager = zp::openScManager(zp::kScManagerConnect);
  const zp::ScHandle service = zp::openService(manager, kName, zp::kServiceAllAccess);
  // An option passed by the manager that nothing takes is only logged.
  const char* const args[] = {"-zz"};
  // The manager passes "-zz" to the service's own parser, which logs it as an error event and
  // keeps running.
  ASSERT_TRUE(zp::startService(service, 1, args)) << zp::getLastError();
  ASSERT_TRUE(reaches(zp::kServiceRunning));
  EXPECT_TRUE(hasEvent("109:Unknown option \"-zz\".", zp::kEventLogErrorType));

  // Stop pending at once, and still while cleanup is held; stopped after it.
  const std::string hold = root() + "/work/cleanup.hold";
  // A FIFO can hold the service's cleanup until the test writes to it.
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  zp::ServiceStatus status;
  // The stop control returns at once with stop pending, before cleanup has run.
  ASSERT_TRUE(zp::controlService(service, zp::kServiceControlStop, &status)) << zp::getLastError();
  EXPECT_EQ(status.currentState, zp::kServiceStopPending);
  int writer = -1;
  // A non-blocking open of a FIFO's write end fails while no reader has it open, so this loop also
  // waits until cleanup is blocked on the hold.
  ASSERT_TRUE(tw::test::eventually([&] {
    writer = ::open(hold.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;  // the service's cleanup has opened it for reading
  }));
  EXPECT_EQ(zuServiceManager().currentState(kName), zp::kServiceStopPending);
  EXPECT_NE(lastLine(eventKeys()), "109:cleanup");
  // Writing releases the cleanup; unlinking the FIFO keeps the later start below from being held
  // again.
  ASSERT_EQ(::write(writer, "go\n", 3), 3);
  ::close(writer);
  ::unlink(hold.c_str());
  ASSERT_TRUE(reaches(zp::kServiceStopped));
  EXPECT_EQ(lastLine(eventKeys()), "109:cleanup");

  // SIGTERM is a stop from the manager as well.
  ASSERT_TRUE(zp::startService(service, 0, nullptr)) << zp::getLastError();
  ASSERT_TRUE(reaches(zp::kServiceRunning));
  // The service's process id is needed so the signal can be sent straight to it.
  zp::ServiceStatusProcess running;
  ASSERT_TRUE(zp::queryServiceStatusEx(service, &running));
  ASSERT_NE(running.processId, 0u);
  // Waiting for the second "waiting" line makes the signal arrive after the new run's main has
  // reached its wait.
  ASSERT_TRUE(tw::test::eventually([] {
    const std::vector<std::string> keys = eventKeys();
    return std::count(keys.begin(), keys.end(), "109:waiting") == 2;
  }));
  ASSERT_EQ(::kill(static_cast<pid_t>(running.processId), SIGTERM), 0);
  ASSERT_TRUE(reaches(zp::kServiceStopped));
  const std::vector<std::string> keys = eventKeys();
  // Each stop, by control or by signal, logs one stop event and one cleanup line, so both counts
  // reach 2.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "108"), 2);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "109:cleanup"), 2);
  zp::ServiceStatus after;
  ASSERT_TRUE(zp::queryServiceStatus(service, &after));
  EXPECT_EQ(after.win32ExitCode, 0u);  // reported, not found dead
  (void)zp::closeServiceHandle(service);
  (void)zp::closeServiceHandle(manager);
}

// None of these command lines installs the service or writes an event, which the checks after the
// loop confirm.
TEST_F(NTServiceTest, CommandLinesThatTakeNoActionOnTheService) {
  const std::string usage =
      "\nTarnwell Update Agent, version 6.2 x64 [31019] -- Tarnwell Update Agent.\n"
      "Part of the Tarnwell Suite.\nBuild date: Jan 27 2010\nPlatform: " +
      zuGetOSDescription() +
      "\n\n"
      "usage: " +
      std::filesystem::path(kProgram).filename().string() +
      " [-i][-u][-start][-stop][-v][-h]\n"
      "where:  i     Installs the services.\n"
      "        u     Uninstalls the services.\n"
      "        start Starts the service.\n"
      "        stop  Stops the service.\n"
      "        v     Prints out version information.\n"
      "        h     Prints this help screen.\n";
  const std::string helpHint =
      "\"" + std::filesystem::path(kProgram).filename().string() + " -h\" lists the options.\n";
  const struct {
    const char* args;
    u32 code;
    std::string output;
  } table[] = {
      // Not started by the manager: the dispatcher gives up at once.
      {"", 0, ""},
      {"-h", 0, usage},
      // Help ends the actions; what it left is named, not taken.
      {"-? -i", 0,
       usage + "Not taken: \"-i\". A command action (-i, -u, -start, -stop, -v, -h) takes no "
               "other options.\n"},
      {"-x", 87, "Unknown option \"-x\".\n" + helpHint},
      {"-sx", 87, "Unknown option \"-sx\".\n" + helpHint},
      {"notanoption", 87, "Unknown option \"notanoption\".\n" + helpHint},
      {"--help", 87, "Unknown option \"--help\".\n" + helpHint},
      {"-start", zp::kErrorServiceDoesNotExist, "Tarnwell Update Agent is not in stopped state.\n"},
      {"-stop", zp::kErrorServiceDoesNotExist, "Tarnwell Update Agent is not running.\n"},
      {"-u", zp::kErrorServiceDoesNotExist, "Tarnwell Update Agent is not installed.\n"},
      // Options beside an action: the action's exit code, the options named.
      {"-stop -x -lf file", zp::kErrorServiceDoesNotExist,
       "Tarnwell Update Agent is not running.\nNot taken: \"-x\" \"-lf\" \"file\". A command "
       "action (-i, -u, -start, -stop, -v, -h) takes no other options.\n"},
      // The console run takes its options through the frame's parser.
      {"-ll7 -DEBUG", 1, "Incorrect argument for option \"ll\".\n"},
  };
  // Exit codes above 255 are compared by their low byte only, such as the missing-service error.
  for (const auto& c : table) {
    const FrameRun r = runFrame(c.args);
    // The system keeps the low eight bits of an exit code.
    EXPECT_EQ(r.code, c.code & 0xFF) << c.args;
    EXPECT_EQ(r.output, c.output) << c.args;
  }
  EXPECT_FALSE(zuServiceManager().isInstalled(kName));
  EXPECT_TRUE(eventRecords().empty());
}

// A registered program that ends before it reaches the dispatcher: the
// start fails, and the line after it says where the service's reasons are.
TEST_F(NTServiceTest, FailedStartPointsToTheEventLog) {
  // Registers /bin/false directly as the service binary, so the manager's start fails before the
  // frame program runs as a service.
  const zp::ScHandle manager = zp::openScManager(zp::kScManagerAllAccess);
  ASSERT_NE(manager, zp::kScHandleNone);
  const zp::ScHandle service = zp::createService(
      manager, kName, kName, zp::kServiceAllAccess, zp::kServiceWin32OwnProcess,
      zp::kServiceDemandStart, zp::kServiceErrorNormal, "/bin/false", nullptr, nullptr);
  ASSERT_NE(service, zp::kScHandleNone) << zp::getLastError();
  (void)zp::closeServiceHandle(service);
  (void)zp::closeServiceHandle(manager);
  const FrameRun r = runFrame("-start");
  EXPECT_NE(r.code, 0u);
  EXPECT_EQ(r.output,
            "Starting Tarnwell Update Agent. Unable to start the service.\n"
            "Why is in the event log: zu_service_host events\n");
  // The registration made by hand is removed with the frame's own uninstall.
  EXPECT_EQ(runFrame("-u").code, 0u);
}

using tw::test::readUntil;

TEST_F(NTServiceTest, DebugRunsInTheConsoleUntilControlC) {
  zuExec child;
  // Runs in the console at log level 1, with pipes so its output can be read and a signal sent to
  // it.
  ASSERT_TRUE(child.runWithPipes(kProgram, "-ll1 -DEBUG")) << child.status();
  // SIGINT is sent only once "waiting" has been printed, so it reaches the main work's wait rather
  // than startup.
  std::string output = readUntil(child, "waiting\n");
  ASSERT_NE(output.find("waiting\n"), std::string::npos) << output;
  ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), SIGINT), 0);
  output += readUntil(child, "\n<no such marker>");
  EXPECT_TRUE(child.wait(kWait, nullptr));
  EXPECT_EQ(child.status(), 0u);
  // The console run goes through the same steps the service logs as events, printed in order.
  EXPECT_EQ(withoutStamps(output), "initialize\nwaiting\nmain ended\ncleanup\n");
  // Nothing of it went to the service manager or the event log.
  EXPECT_FALSE(zuServiceManager().isInstalled(kName));
  EXPECT_TRUE(eventRecords().empty());
}

// The frame in this process, without a dispatcher: its parser, its handler's
// answers to user codes and a failing install.
class InProcessService : public zuNTService {
 public:
  // An empty main and a handler that serves only user code 150 are enough to check parsing and
  // control answers.
  void main() override {}
  bool onUserControl(u32 code) override { return code == 150; }
  // Writes the frame's name directly, so a test can pick a name the manager refuses.
  void setName(const std::string& name) { name_ = name; }
};

TEST(NTServiceParse, LoggingOptions) {
  // The level and mode are saved so each case, and the test's end, can restore them.
  const i32 level = zuLog::getLogLevel();
  const u32 mode = zuLog::getMode();
  // Rows cover a value joined to the option or in the next argument ("-LL 4" consumes both), the
  // other log option "dl" which leaves the level unchanged, a level out of range, trailing text,
  // and a next argument that is not a number and is left unconsumed.
  const struct {
    std::vector<std::string> args;
    bool result;
    std::vector<bool> consumed;
    i32 level;
    std::string logged;
  } table[] = {
      {{"-ll2"}, true, {true}, 2, ""},
      {{"-LL", "4"}, true, {true, true}, 4, ""},
      {{"-ld3", "-DL5"}, true, {true, true}, level, ""},
      {{"-ll7"}, false, {true}, level, "Incorrect argument for option \"ll\"."},
      {{"-ll5x"}, false, {true}, level, "Incorrect argument for option \"ll\"."},
      {{"-ll", "-x"}, false, {true, false}, level, "Incorrect argument for option \"ll\"."},
      {{"-ldx"}, false, {true}, level, "Incorrect argument for option \"dl\"."},
      {{"-dl"}, false, {true}, level, "Incorrect argument for option \"dl\"."},
      // Left for other parsers: help, version and command actions are not
      // options here, nor are unknown letters.
      {{"-h", "-v", "-i", "-lx", "-d", "x"},
       true,
       {false, false, false, false, false, false},
       level,
       ""},
  };
  for (const auto& c : table) {
    // A fresh service per case keeps one case's exit code from leaking into the next.
    InProcessService service;
    std::vector<zuOption> options;
    for (const std::string& a : c.args) options.emplace_back(a);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(service.parseArguments(options), c.result) << c.args[0];
    const std::string logged = withoutStamps(::testing::internal::GetCapturedStderr());
    // Parse errors go to standard error as one line each.
    EXPECT_EQ(logged, c.logged.empty() ? "" : c.logged + "\n") << c.args[0];
    for (size_t i = 0; i < options.size(); ++i)
      EXPECT_EQ(options[i].consumed, c.consumed[i]) << c.args[0] << " " << i;
    EXPECT_EQ(zuLog::getLogLevel(), c.level) << c.args[0];
    // A failed parse leaves exit code 1 on the service, and a successful one leaves 0.
    EXPECT_EQ(service.exitCode(), c.result ? 0u : 1u) << c.args[0];
    zuLog::setLogLevel(level);
  }
  // The fifth character F of "-dl" switches to the default log file.
  InProcessService service;
  std::vector<zuOption> options{zuOption("-dl3xyzF")};
  EXPECT_TRUE(service.parseArguments(options));
  EXPECT_EQ(zuLog::getMode(), zuLog::kModeFile);
  // Restores the saved log mode so later tests log as before.
  zuLog::init(nullptr, mode);
}

class NTServiceInProcess : public tw::test::PlatformRootTest {};

TEST_F(NTServiceInProcess, UserCodesItDoesNotServeAreReportedAsUnsupported) {
  InProcessService service;
  // Code 150 is served and interrogation is answered without an event, while 200 and 77 each log
  // event 106, which is why exactly two keys appear.
  service.handleControl(150);
  service.handleControl(200);
  service.handleControl(zp::kServiceControlInterrogate);
  service.handleControl(77);  // no control at all
  const std::vector<std::string> keys = eventKeys();
  EXPECT_EQ(keys, (std::vector<std::string>{"106", "106"}));
  EXPECT_TRUE(hasEvent("106", zp::kEventLogErrorType));
  // The handler's answers store no status here, so the state stays 0.
  EXPECT_EQ(service.serviceStatus().currentState, 0u);  // nothing stored by the hooks
}

TEST_F(NTServiceInProcess, FailedInstallPrintsTheSystemErrorAndReturnsIt) {
  InProcessService service;
  service.setName("No/Such");  // a name the manager refuses
  ::testing::internal::CaptureStdout();
  char program[] = "frame";
  char install[] = "-i";
  char* argv[] = {program, install};
  // run returns the full system error, which is not cut to eight bits as a process exit code would
  // be.
  const u32 code = service.run(2, argv);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "No/Such failed to install. Error " + std::to_string(zp::kErrorInvalidName) + ".\n");
  EXPECT_EQ(code, zp::kErrorInvalidName);
  // The failed install logs no event at all.
  EXPECT_TRUE(eventRecords().empty());
}

}  // namespace
