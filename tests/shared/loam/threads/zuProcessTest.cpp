/*
 * Tests the process framework's run sequence: preInitialize, parseArguments, initialize, main,
 * cleanup. It checks how a failure in each phase stops later phases, what is logged and which exit
 * code results. It also covers the base log options, help and version output, starting and giving
 * back the socket library, stop requests through the main thread's stop event, console control
 * events and signals, and the unhandled-exception filter. TestProcess records each phase it enters
 * and fails where told. The Process fixture captures log lines through a listener and puts the
 * global log and stop state back after each test. The last tests run a frame program as a child
 * and read its output.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loam/base/zuException.h"
#include "loam/platform/zuPlatformSocket.h"
#include "loam/threads/zuExec.h"
#include "loam/threads/zuLog.h"
#include "loam/threads/zuMainThread.h"
#include "loam/threads/zuOSInfo.h"
#include "loam/threads/zuProcess.h"
#include "loam/threads/zuSingleEvent.h"
#include "loam/threads/zuThread.h"
#include "support/ConsoleTestSupport.h"
#include "support/TestSupport.h"

namespace {

using tw::test::kWait;

// Every log line of a test, taken from the output.
std::mutex g_linesLock;
// Filled by the log listener from any thread and cleared before each test or table row.
std::vector<std::string> g_lines;

// Log listener registered by the fixture; the level argument is ignored and only the text is kept.
bool takeLine(u32, const char* text) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  g_lines.emplace_back(text);
  return true;
}

std::vector<std::string> loggedLines() {
  std::lock_guard<std::mutex> hold(g_linesLock);
  return g_lines;
}

// How a phase fails: kFalse returns false, kStd throws a standard exception, kZu throws a
// zuException with a formatted message, and kForeign throws an int that is not an exception class.
enum class Fault { kNone, kFalse, kStd, kZu, kForeign };

// Records its phases and fails where it is told to.
class TestProcess : public zuProcess {
 public:
  std::vector<std::string> phases;
  Fault preInitFault = Fault::kNone;
  Fault initFault = Fault::kNone;
  Fault mainFault = Fault::kNone;
  bool cleanupThrows = false;
  // Exit code set just before a fault, to show that a code set by the process survives the
  // failure.
  u32 codeBeforeFault = 0;
  zuEvent* mainReady = nullptr;  // set once main waits for the stop
  // The socket library's start count as seen inside main, used to check that the library was
  // started before main.
  u32 socketCountInMain = 0;

  bool parseArguments(std::vector<zuOption>& options) override {
    phases.push_back("parseArguments");
    // Records the phase, then leaves the real work to the base parser, which handles the standard
    // options.
    return zuProcess::parseArguments(options);
  }
  bool preInitialize() override {
    phases.push_back("preInitialize");
    // The only phase whose result is a bool, so only here can kFalse end the run.
    return fail(preInitFault);
  }
  void initialize() override {
    phases.push_back("initialize");
    fail(initFault);
  }
  void main() override {
    phases.push_back("main");
    // When mainReady is given, main signals it and then loops until a stop is requested. Each pass
    // ends on the stop event or after kWait, and "stopped" records that the loop ended.
    socketCountInMain = zuPlatform::socketStartupCount();
    if (mainReady) {
      mainReady->set();
      while (!isStopRequested()) zuThread::waitForObjects(kWait, stopEvent());
      phases.push_back("stopped");
    }
    fail(mainFault);
  }
  void cleanup() override {
    phases.push_back("cleanup");
    // The "cleanup throws" row shows that this exception neither changes a 0 result nor logs a
    // line.
    if (cleanupThrows) throw std::runtime_error("cleanup");
  }

 private:
  bool fail(Fault fault) {
    // The code is set before the failure, so a nonzero code the process chose wins over the
    // default 1: the kForeign row with 5 returns 5.
    if (fault != Fault::kNone && codeBeforeFault != 0) setExitCode(codeBeforeFault);
    switch (fault) {
      case Fault::kNone:
        return true;
      case Fault::kFalse:
        return false;
      case Fault::kStd:
        throw std::runtime_error("boom");
      case Fault::kZu:
        throw zuException(1538, "The file \"$f\" failed to open.", 'f', std::string("x.bin"));
      case Fault::kForeign:
        throw 42;
    }
    return true;
  }
};

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_linesLock);
      g_lines.clear();
    }
    zuLog::addListener(takeLine);
  }
  void TearDown() override {
    // The options under test change global log settings and the stop event is shared by every
    // process object. Level 3, the default file name, console mode, normal socket startup and an
    // unset stop event are therefore put back after each test.
    zuLog::removeListener(takeLine);
    zuLog::setLogLevel(3);
    zuLog::initFile("infoLog.log");
    zuLog::init(nullptr, zuLog::kModeConsole);
    zuPlatform::failSocketStartupForTest(false);
    zuMainThread::instance().stopEvent()->reset();
  }

  static u32 run(zuProcess& process, std::vector<std::string> args) {
    // Prepends a program name as argv[0], so argc counts it, and ends argv with a null entry; the
    // strings live in args for the whole call.
    args.insert(args.begin(), "program");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return process.run(static_cast<u32>(args.size()), argv.data());
  }
};

// The expected order puts preInitialize before parseArguments.
const std::vector<std::string> kAllPhases{"preInitialize", "parseArguments", "initialize", "main",
                                          "cleanup"};

TEST_F(Process, PhasesRunOnceInOrder) {
  TestProcess process;
  EXPECT_EQ(run(process, {}), 0u);
  EXPECT_EQ(process.phases, kAllPhases);
  EXPECT_TRUE(loggedLines().empty());
}

struct FaultCase {
  const char* name;
  Fault preInit, init, main;
  bool cleanupThrows;
  u32 codeBeforeFault;
  std::vector<std::string> phases;
  std::vector<std::string> lines;
  u32 result;
};

// Each row names the phase that fails and how, then the phases entered, the lines logged and the
// exit code. A failing preInitialize ends the run without cleanup. A failing initialize skips main
// but still runs cleanup. A false return logs nothing, a standard exception logs its text, a
// zuException logs its message with the placeholder filled in, and a foreign exception logs an
// internal-error line that differs between preInitialize and main. The result is 1 unless the
// process set another nonzero code first.
TEST_F(Process, FailuresAreReportedAndNeverEndWithExitCodeZero) {
  const std::string internal510 =
      "An internal error occurred in \".\\shared\\loam\\threads\\zuProcess\" line \"510\".  "
      "Please notify Tarnwell Tech Support.";
  const std::string internal532 =
      "An internal error occurred in \".\\shared\\loam\\threads\\zuProcess\" line \"532\".  "
      "Please notify Tarnwell Tech Support.";
  const std::string boom =
      "An unexpected exception \"boom\" occurred.  Please notify Tarnwell Technical Support.";
  const std::vector<std::string> initOnly{"preInitialize"};
  const std::vector<std::string> noMain{"preInitialize", "parseArguments", "initialize", "cleanup"};
  const FaultCase table[] = {
      {"pre-initialise false",
       Fault::kFalse,
       Fault::kNone,
       Fault::kNone,
       false,
       0,
       initOnly,
       {},
       1},
      {"pre-initialise std",
       Fault::kStd,
       Fault::kNone,
       Fault::kNone,
       false,
       0,
       initOnly,
       {boom},
       1},
      {"pre-initialise foreign",
       Fault::kForeign,
       Fault::kNone,
       Fault::kNone,
       false,
       0,
       initOnly,
       {internal510},
       1},
      {"initialise zu",
       Fault::kNone,
       Fault::kZu,
       Fault::kNone,
       false,
       0,
       noMain,
       {"The file \"x.bin\" failed to open."},
       1},
      {"main std", Fault::kNone, Fault::kNone, Fault::kStd, false, 0, kAllPhases, {boom}, 1},
      {"main foreign",
       Fault::kNone,
       Fault::kNone,
       Fault::kForeign,
       false,
       0,
       kAllPhases,
       {internal532},
       1},
      {"main foreign, code set",
       Fault::kNone,
       Fault::kNone,
       Fault::kForeign,
       false,
       5,
       kAllPhases,
       {internal532},
       5},
      {"pre-initialise false, code set",
       Fault::kFalse,
       Fault::kNone,
       Fault::kNone,
       false,
       7,
       initOnly,
       {},
       7},
      {"cleanup throws", Fault::kNone, Fault::kNone, Fault::kNone, true, 0, kAllPhases, {}, 0},
  };
  for (const FaultCase& c : table) {
    {
      std::lock_guard<std::mutex> hold(g_linesLock);
      g_lines.clear();
    }
    TestProcess process;
    process.preInitFault = c.preInit;
    process.initFault = c.init;
    process.mainFault = c.main;
    process.cleanupThrows = c.cleanupThrows;
    process.codeBeforeFault = c.codeBeforeFault;
    EXPECT_EQ(run(process, {}), c.result) << c.name;
    EXPECT_EQ(process.phases, c.phases) << c.name;
    EXPECT_EQ(loggedLines(), c.lines) << c.name;
  }
}

struct OptionCase {
  std::vector<std::string> args;
  u32 result;
  bool mainRuns;
  std::vector<std::string> lines;
  i32 level;
  u32 mode;
  const char* file;  // the log file name afterwards, null when not looked at
};

TEST_F(Process, BaseOptions) {
  const u32 console = zuLog::kModeConsole;
  const u32 file = zuLog::kModeFile;
  // Option names match in any case and take their value either as the next argument or attached,
  // as in "-ll2". Levels 2 and 5 pass, but 7, a missing value, trailing text and a dash-led value
  // are refused, and the error names the option in lower case. "-ld" is reported as "dl". A -dl
  // value ending in F or f, as in "3abcF", switches to file mode with infoLog.log, while G leaves
  // console mode. "-lf" followed by a dash-led argument keeps the default file name and parses
  // that argument as an option. Options apply as they are read, so "-ll 2" still takes effect
  // before "extra" fails.
  const OptionCase table[] = {
      {{}, 0, true, {}, 3, console, nullptr},
      {{"-LL", "2"}, 0, true, {}, 2, console, nullptr},
      {{"-ll2"}, 0, true, {}, 2, console, nullptr},
      {{"-Ll", "5"}, 0, true, {}, 5, console, nullptr},
      {{"-ll", "7"}, 1, false, {"Incorrect argument for option \"ll\"."}, 3, console, nullptr},
      {{"-ll"}, 1, false, {"Incorrect argument for option \"ll\"."}, 3, console, nullptr},
      {{"-ll5x"}, 1, false, {"Incorrect argument for option \"ll\"."}, 3, console, nullptr},
      {{"-ll", "-x"}, 1, false, {"Incorrect argument for option \"ll\"."}, 3, console, nullptr},
      {{"-ld", "9"}, 1, false, {"Incorrect argument for option \"dl\"."}, 3, console, nullptr},
      {{"-ld", "4"}, 0, true, {}, 3, console, nullptr},
      {{"-dl"}, 1, false, {"Incorrect argument for option \"dl\"."}, 3, console, nullptr},
      {{"-DL", "3"}, 0, true, {}, 3, console, nullptr},
      {{"-dl", "3abcF"}, 0, true, {}, 3, file, "infoLog.log"},
      {{"-dl3abcf"}, 0, true, {}, 3, file, "infoLog.log"},
      {{"-dl", "3abcG"}, 0, true, {}, 3, console, nullptr},
      {{"-lf", "-debug"}, 0, true, {}, 3, file, "infoLog.log"},
      {{"-LF", "my.log"}, 0, true, {}, 3, file, "my.log"},
      {{"-lfmy.log"}, 0, true, {}, 3, file, "my.log"},
      {{"-lf", "-x"}, 1, false, {"Unknown option \"-x\"."}, 3, file, "infoLog.log"},
      {{"-l"}, 1, false, {"Unknown option \"-l\"."}, 3, console, nullptr},
      {{"-d"}, 1, false, {"Unknown option \"-d\"."}, 3, console, nullptr},
      {{"-lx"}, 1, false, {"Unknown option \"-lx\"."}, 3, console, nullptr},
      {{"-q"}, 1, false, {"Unknown option \"-q\"."}, 3, console, nullptr},
      {{"plain"}, 1, false, {"Unknown option \"plain\"."}, 3, console, nullptr},
      {{"-ll", "2", "extra"}, 1, false, {"Unknown option \"extra\"."}, 2, console, nullptr},
      {{"-DeBuG", "", "-ll", "1"}, 0, true, {}, 1, console, nullptr},
  };
  for (const OptionCase& c : table) {
    std::string name;
    for (const std::string& arg : c.args) name += "[" + arg + "]";
    {
      std::lock_guard<std::mutex> hold(g_linesLock);
      g_lines.clear();
    }
    // Each row starts from level 3, the default file name and console mode, because options from
    // the previous row stay in the global log state.
    zuLog::setLogLevel(3);
    zuLog::initFile("infoLog.log");
    zuLog::init(nullptr, console);
    TestProcess process;
    EXPECT_EQ(run(process, c.args), c.result) << name;
    // Main counts as run only when every phase was entered in order.
    EXPECT_EQ(process.phases == kAllPhases, c.mainRuns) << name;
    EXPECT_EQ(loggedLines(), c.lines) << name;
    EXPECT_EQ(zuLog::getLogLevel(), c.level) << name;
    EXPECT_EQ(zuLog::getMode(), c.mode) << name;
    if (c.file) {
      EXPECT_EQ(zuLog::getLogFileName(), c.file) << name;
    }
  }
}

// Builds argv with the program name first, runs the process and returns everything it printed to
// stdout, with the exit code passed back through result.
std::string runCapturingStdout(zuProcess& process, const std::vector<std::string>& args,
                               u32& result) {
  std::vector<std::string> all{"program"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  ::testing::internal::CaptureStdout();
  result = process.run(static_cast<u32>(all.size()), argv.data());
  return ::testing::internal::GetCapturedStdout();
}

TEST_F(Process, HelpShowsTheBannerAndVersionTheVersionLines) {
  // The platform line comes from zuGetOSDescription, so the expected text matches the machine that
  // runs the test.
  const std::string platform = "Platform: " + zuGetOSDescription() + "\n";
  const std::string banner =
      "\nTarnwell Update Agent, version 6.2 x64 [31019] -- Tarnwell Update Agent.\n"
      "Part of the Tarnwell Suite.\nBuild date: Jan 27 2010\n" +
      platform + "\n";
  const std::string version =
      "Tarnwell Update Agent, version 6.2 x64 [31019]\nBuild date: Jan 27 2010\n" + platform;
  const std::pair<const char*, std::string> table[] = {
      {"-h", banner}, {"-?", banner}, {"-H", banner}, {"-v", version}, {"-V", version}};
  for (const auto& [option, text] : table) {
    TestProcess process;
    u32 result = 99;
    // Help and version print to stdout and end the run after parseArguments with result 0; the
    // "ignored" argument that follows is never reported as unknown.
    EXPECT_EQ(runCapturingStdout(process, {option, "ignored"}, result), text) << option;
    EXPECT_EQ(result, 0u) << option;
    EXPECT_EQ(process.phases, (std::vector<std::string>{"preInitialize", "parseArguments"}));
    EXPECT_TRUE(loggedLines().empty()) << option;
  }
}

TEST_F(Process, SocketLibraryThatDoesNotStartEndsTheRun) {
  ASSERT_EQ(zuPlatform::socketStartupCount(), 0u);
  // When the socket library fails to start, the run ends after preInitialize with 1 and one log
  // line. The count stays 0 because nothing was started, which shows startup comes between
  // preInitialize and parseArguments.
  zuPlatform::failSocketStartupForTest(true);
  TestProcess process;
  EXPECT_EQ(run(process, {}), 1u);
  EXPECT_EQ(process.phases, (std::vector<std::string>{"preInitialize"}));
  EXPECT_EQ(loggedLines(), (std::vector<std::string>{"Unable to start network library."}));
  EXPECT_EQ(zuPlatform::socketStartupCount(), 0u);
}

TEST_F(Process, SocketLibraryIsGivenBackOnEveryRoadAfterItStarted) {
  const u32 before = zuPlatform::socketStartupCount();
  // Each path, whether main runs, a bad level, an unknown argument or a version request, must
  // bring the start count back to its earlier value; inside main it is one higher.
  const std::vector<std::string> roads[] = {{}, {"-ll", "9"}, {"unknown"}, {"-v"}};
  for (const auto& args : roads) {
    TestProcess process;
    ::testing::internal::CaptureStdout();
    run(process, args);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(zuPlatform::socketStartupCount(), before) << args.size();
    if (args.empty()) {
      EXPECT_EQ(process.socketCountInMain, before + 1);
    }
  }
}

TEST_F(Process, StopSetsTheMainThreadStopEvent) {
  TestProcess process;
  // Constructing a process makes it the current one, and its stop event is the main thread's own
  // event, so stop sets that shared event.
  EXPECT_EQ(zuProcess::current(), &process);
  EXPECT_EQ(process.stopEvent(), zuMainThread::instance().stopEvent());
  EXPECT_FALSE(process.isStopRequested());
  process.stop();
  EXPECT_TRUE(process.isStopRequested());
  EXPECT_TRUE(zuMainThread::instance().stopEvent()->isSet());
}

TEST_F(Process, ConsoleControlEventsStopTheCurrentProcess) {
  TestProcess process;
  for (const u32 event : {0u, 1u, 2u}) {
    // The shared stop event is reset before each event, so each request is seen on its own.
    zuMainThread::instance().stopEvent()->reset();
    // Events 0, 1 and 2 are handled and stop the current process.
    EXPECT_TRUE(zuProcess::consoleCtrlHandler(event)) << event;
    EXPECT_TRUE(process.isStopRequested()) << event;
  }
  zuMainThread::instance().stopEvent()->reset();
  // Event 5 returns false and leaves the process running.
  EXPECT_FALSE(zuProcess::consoleCtrlHandler(5));  // log-off is not ours
  EXPECT_FALSE(process.isStopRequested());
}

TEST_F(Process, CurrentProcessIsClearedByTheDestructor) {
  { TestProcess process; }
  // The destructor clears the current process; the handler then still reports event 0 as handled
  // even though there is nothing to stop.
  EXPECT_EQ(zuProcess::current(), nullptr);
  EXPECT_TRUE(zuProcess::consoleCtrlHandler(0));  // handled, nothing to stop
}

TEST_F(Process, CtrlCEndsTheMainWorkAtItsNextTest) {
  zuSingleEvent ready;
  TestProcess process;
  process.mainReady = &ready;
  // SIGINT is raised at this whole process from another thread, depending on the result of its
  // wait for main to report readiness.
  std::thread sender([&ready] {
    if (!zuThread::waitForObjects(kWait, &ready)) ::kill(::getpid(), SIGINT);
  });
  // The signal reaches main's loop as a stop request: main records "stopped", cleanup still runs,
  // and run returns 0.
  EXPECT_EQ(run(process, {}), 0u);
  sender.join();
  EXPECT_EQ(process.phases, (std::vector<std::string>{"preInitialize", "parseArguments",
                                                      "initialize", "main", "stopped", "cleanup"}));
}

TEST_F(Process, UnhandledExceptionFilterWritesOneLine) {
  zuPlatform::ExceptionRecord record;
  record.code = 0xC0000005;
  record.address = 0x7FF61234ABCDULL;
  ::testing::internal::CaptureStderr();
  // The filter returns 0 and writes one stderr line per call, with the code and address in
  // upper-case hex after 0x; a null record prints both as 0x0.
  EXPECT_EQ(zuProcess::unhandledExceptionFilter(&record), 0);
  EXPECT_EQ(zuProcess::unhandledExceptionFilter(nullptr), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Caught an unhandled exception 0xC0000005 at 0x7FF61234ABCD\n"
            "Caught an unhandled exception 0x0 at 0x0\n");
}

// The frame program as a child: its own console run, ended by a signal.
using tw::test::readUntil;

// The lines without their time stamps.
std::vector<std::string> texts(const std::string& output) {
  // Drops everything up to the first space of each line, the time stamp, and keeps lines without a
  // space whole.
  std::vector<std::string> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto blank = line.find(' ');
    out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
  }
  return out;
}

TEST(ProcessConsoleRun, SignalsEndItCleanlyWithCleanupLogged) {
  // Each of the four signals gets a fresh child that runs with "-debug wait" until it prints
  // "waiting", then receives the signal.
  for (const int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    zuExec child;
    ASSERT_TRUE(child.runWithPipes(TW_FRAME_MAIN, "-debug wait")) << child.status();
    std::string output = readUntil(child, "waiting\n");
    ASSERT_NE(output.find("waiting\n"), std::string::npos) << output;
    ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), sig), 0);
    // This marker never appears, so the read goes on until the child's output ends or readUntil
    // gives up.
    output += readUntil(child, "\n<no such marker>");
    EXPECT_TRUE(child.wait(kWait, nullptr));
    // Exit status 0 and the logged sequence through "main ended" and "cleanup" show that the
    // signal ended main normally rather than killing the child.
    EXPECT_EQ(child.status(), 0u) << sig;
    EXPECT_EQ(texts(output),
              (std::vector<std::string>{"initialize", "main", "waiting", "main ended", "cleanup"}))
        << sig << ": " << output;
  }
}

TEST(ProcessConsoleRun, FaultsReachTheFilterAndEndTheProcess) {
  const struct {
    const char* mode;
    const char* line;
    u32 code;
  } table[] = {
      {"crash", "Caught an unhandled exception 0xC000001D at 0x", 128 + SIGILL},
      {"terminate", "Caught an unhandled exception 0xE06D7363 at 0x0\n", 128 + SIGABRT},
  };
  for (const auto& c : table) {
    zuExec child;
    std::ostringstream out;
    EXPECT_TRUE(
        child.runCapture(TW_FRAME_MAIN, std::string("-debug ") + c.mode, out, kWait, nullptr));
    EXPECT_EQ(child.status(), c.code) << c.mode;
    EXPECT_NE(out.str().find(c.line), std::string::npos) << c.mode << ": " << out.str();
  }
}

}  // namespace
