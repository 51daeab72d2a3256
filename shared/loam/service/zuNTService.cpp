/*
 * Runs a program as a platform service, or with a command action installs, removes, starts, stops
 * or describes it. run chooses the path: "-debug" hands over to zuProcess::run, command actions
 * run in processCommandLine and end the program, and otherwise the control dispatcher calls
 * serviceMainEntry, which finds the current instance and runs serviceMain. serviceMain registers
 * controlHandler, reports its states through status_ under statusLock_, and runs init and main
 * between socket startup and cleanup; the control handler's thread and the stop-request handler
 * reach the same instance through currentService. exitCode_ carries each action's outcome back to
 * run's return value.
 */
#include "loam/service/zuNTService.h"

#include <iostream>

#include "loam/base/zuFile.h"
#include "loam/base/zuMessage.h"
#include "loam/base/zuString.h"
#include "loam/base/zuTimer.h"
#include "loam/platform/zuPlatformError.h"
#include "loam/platform/zuPlatformEventLog.h"
#include "loam/platform/zuPlatformRegistry.h"
#include "loam/platform/zuPlatformSocket.h"
#include "loam/platform/zuPlatformThread.h"
#include "loam/service/zuServiceManager.h"
#include "loam/threads/zuLog.h"
#include "loam/threads/zuMainThread.h"
#include "loam/threads/zuOSInfo.h"

namespace zp = zuPlatform;

namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";

// ASCII only, so the result does not depend on the locale.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void logIncorrectArgument(const char* option) {
  zuLog::log(0, zuMessage("Incorrect argument for option \"$a\".", 'a', std::string(option)));
}

void logUnknownOption(const std::string& text) {
  zuLog::log(0, zuMessage("Unknown option \"$a\".", 'a', text));
}

// The program file's name without its folder.
std::string programFileName() {
  // Both slash kinds count as separators.
  const std::string& path = zuGetModulePath();
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Status starts as an own-process service that accepts only stop; serviceMain sets the same fields
// again before its first report.
zuNTService::zuNTService() : eventLog_(name_) {
  status_.serviceType = zp::kServiceWin32OwnProcess;
  status_.controlsAccepted = zp::kServiceAcceptStop;
}

zuNTService::~zuNTService() {
  // eventLog_ leaves the log's listeners and closes its source itself.
}

// Null when the current process object is not a zuNTService; every caller here checks for it.
zuNTService* zuNTService::currentService() { return dynamic_cast<zuNTService*>(current()); }

// --- run and the command line ----------------------------------------------

u32 zuNTService::run(u32 argc, char** argv) {
  // "-debug" anywhere among the arguments, in any case, skips the command actions and the
  // dispatcher and runs as an ordinary process with flag_ set to 1.
  for (u32 i = 1; i < argc; ++i) {
    if (argv[i] && zuStrCompare(argv[i], "-debug", false) == 0) {
      flag_ = 1;
      return zuProcess::run(argc, argv);
    }
  }
  exitCode_ = 0;
  options_.clear();
  for (u32 i = 1; i < argc; ++i) {
    if (argv[i] && *argv[i]) options_.emplace_back(argv[i]);
  }
  // False means an action or help ran; the options it did not take are then listed and that
  // action's exit code returned.
  if (!processCommandLine(options_)) {
    reportOptionsNotTaken();
    return exitCode_;
  }
  // Reached only when no action ran; any option left over ends the program before the dispatcher
  // starts.
  for (const zuOption& option : options_) {
    if (!option.consumed) {
      logUnknownOption(option.text);
      // "--help" and the like end here: name the option that helps.
      std::cerr << '"' << programFileName() << " -h\" lists the options." << std::endl;
      return kExitUnknownOption;
    }
  }
  // The dispatcher's table ends with an all-null entry.
  const zp::ServiceTableEntry table[] = {{name_.c_str(), serviceMainEntry}, {nullptr, nullptr}};
  // Fails at once (1063) when a console, not the manager, started the program;
  // the exit code tells what the service main did.
  (void)zp::startServiceCtrlDispatcher(table);
  return exitCode_;
}

// Looks only at options of two or more characters that begin with '-', by their second letter in
// any case: i, u and v match any word with that letter (e.g. "-install"), s only "-start" and
// "-stop". Several actions may run in one call, in argument order, and exitCode_ keeps the last
// one's value. Returns true only when no action ran.
bool zuNTService::processCommandLine(std::vector<zuOption>& options) {
  bool acted = false;
  for (zuOption& option : options) {
    const std::string& text = option.text;
    if (option.consumed || text.size() < 2 || text[0] != '-') continue;
    switch (upperAscii(text[1])) {
      case '?':
      case 'H':
        option.consumed = true;
        printVersion();
        // Help ends the scan at once, so the options after it stay untaken and are listed as such.
        return false;
      case 'I':
        option.consumed = true;
        acted = true;
        if (isInstalled()) {
          std::cout << name_ << " is already installed.\n";
        } else if (install()) {
          std::cout << name_ << " installed.\n";
        } else {
          std::cout << name_ << " failed to install. Error " << installError_ << ".\n";
          // A failed install is not a success for whoever ran it.
          exitCode_ = installError_;
        }
        break;
      case 'S':
        if (zuStrCompare(text.c_str(), "-start", false) == 0) {
          option.consumed = true;
          acted = true;
          startAction();
        } else if (zuStrCompare(text.c_str(), "-stop", false) == 0) {
          option.consumed = true;
          acted = true;
          stopAction();
        }
        // Other words beginning with "-s" stay untaken.
        break;
      case 'U':
        option.consumed = true;
        acted = true;
        uninstallAction();
        break;
      case 'V':
        option.consumed = true;
        acted = true;
        versionAction();
        break;
      default:
        break;
    }
    std::cout << std::flush;
  }
  return !acted;
}

// Asks the manager every kPollIntervalMs until the state is wanted or kPollLimitMs has passed, and
// returns the last state seen, so the caller compares it with wanted.
u32 zuNTService::pollForState(zuServiceManager& manager, u32 wanted) {
  zuTimer timer;
  u32 state = manager.currentState(name_);
  while (state != wanted && timer.elapsed() < kPollLimitMs) {
    if (progressDots_) std::cout << '.' << std::flush;
    zp::sleepFor(kPollIntervalMs);
    state = manager.currentState(name_);
  }
  return state;
}

void zuNTService::startAction() {
  zuServiceManager manager;
  if (manager.currentState(name_) == zp::kServiceStopped) {
    if (progressDots_) std::cout << "Starting " << name_ << "." << std::flush;
    u32 state = zp::kServiceStopped;
    // When the start call fails the state stays stopped and the failure text follows.
    if (manager.start(name_)) state = pollForState(manager, zp::kServiceRunning);
    if (state == zp::kServiceRunning) {
      std::cout << " Service started.\n";
    } else {
      // Most often the service began and ended at once; it said why there.
      std::cout << " Unable to start the service.\n"
                << "Why is in the event log: zu_service_host events\n";
    }
  } else {
    std::cout << name_ << " is not in stopped state.\n";
  }
  // The exit code is the manager's last error, whichever message was printed.
  exitCode_ = manager.lastError();
}

void zuNTService::stopAction() {
  zuServiceManager manager;
  if (manager.currentState(name_) == zp::kServiceRunning) {
    if (progressDots_) std::cout << "Stopping " << name_ << "." << std::flush;
    u32 state = zp::kServiceRunning;
    if (manager.stop(name_)) state = pollForState(manager, zp::kServiceStopped);
    std::cout << (state == zp::kServiceStopped ? " Service stopped.\n"
                                               : " Unable to stop the service.\n");
  } else {
    std::cout << name_ << " is not running.\n";
  }
  exitCode_ = manager.lastError();
}

void zuNTService::uninstallAction() {
  zuServiceManager manager;
  if (!manager.isInstalled(name_)) {
    // The failed open's error (1060 when there is no such service).
    std::cout << name_ << " is not installed.\n";
    exitCode_ = manager.lastError();
    return;
  }
  // A running service is stopped first; removal is tried even when the stop did not finish.
  if (manager.currentState(name_) == zp::kServiceRunning) {
    if (progressDots_) std::cout << name_ << " is running.\nStopping the service." << std::flush;
    u32 state = zp::kServiceRunning;
    if (manager.stop(name_)) state = pollForState(manager, zp::kServiceStopped);
    std::cout << (state == zp::kServiceStopped ? " Service stopped.\n"
                                               : " Unable to stop the service.\n");
  }
  // Set before uninstall, which replaces it with its own manager's error when removal fails.
  exitCode_ = manager.lastError();
  if (uninstall()) {
    std::cout << name_ << " removed. You must delete the file (" << zuGetModulePath()
              << ") yourself.\n";
  } else {
    std::cout << "Could not remove " << name_ << "\n";
  }
}

// Lists the untaken options quoted and space-separated on standard error; prints nothing when
// every option was taken.
void zuNTService::reportOptionsNotTaken() {
  std::string texts;
  for (const zuOption& option : options_) {
    if (option.consumed) continue;
    if (!texts.empty()) texts += ' ';
    texts += '"' + option.text + '"';
  }
  if (texts.empty()) return;
  // The action ran and its exit code stands; the options would otherwise
  // seem to have taken effect.
  std::cerr << "Not taken: " << texts << ". A command action (" << commandActionNames()
            << ") takes no other options";
  // Here serviceOptionsPlace returns an empty string, so the clause appears only when it yields a
  // place.
  const std::string place = serviceOptionsPlace();
  if (!place.empty()) std::cerr << "; the service takes its own from " << place;
  std::cerr << '.' << std::endl;
}

std::string zuNTService::serviceOptionsPlace() { return std::string(); }

std::string zuNTService::commandActionNames() const { return "-i, -u, -start, -stop, -v, -h"; }

void zuNTService::versionAction() {
  printVersionLines();
  if (isInstalled()) {
    std::cout << "The service is currently installed";
    if (zuServiceManager().currentState(name_) == zp::kServiceRunning) std::cout << " and running";
    std::cout << '\n';
  } else {
    std::cout << "The service is not installed.\n";
  }
}

void zuNTService::printVersion() {
  zuProcess::printVersion();
  std::cout << "usage: " << programFileName() << " [-i][-u][-start][-stop][-v][-h]\n"
            << "where:  i     Installs the services.\n"
            << "        u     Uninstalls the services.\n"
            << "        start Starts the service.\n"
            << "        stop  Stops the service.\n"
            << "        v     Prints out version information.\n"
            << "        h     Prints this help screen.\n"
            << std::flush;
}

// Reads the service's own options: "-ll" sets the log level, "-lf" logs to a file (named, or the
// default one), "-dl" and "-ld" need a value that begins with a log level. On a bad value it logs
// the option, marks the failure and returns false, leaving later options unread.
bool zuNTService::parseArguments(std::vector<zuOption>& options) {
  for (u32 i = 0; i < options.size(); ++i) {
    zuOption& option = options[i];
    const std::string& text = option.text;
    if (option.consumed || text.size() < 2 || text[0] != '-') continue;
    const char first = lowerAscii(text[1]);
    const char second = text.size() >= 3 ? lowerAscii(text[2]) : '\0';
    std::string value;
    if (first == 'l' && second == 'l') {
      if (!findOption(3, options, i, value) || !isLogLevel(value)) {
        logIncorrectArgument("ll");
        markFailed();
        return false;
      }
      // value[0] - '0' turns the first character into the level, e.g. "3" gives 3.
      zuLog::setLogLevel(value[0] - '0');
    } else if (first == 'l' && second == 'f') {
      if (findOption(3, options, i, value))
        zuLog::initFile(value);
      else
        zuLog::init(kDefaultName, zuLog::kModeFile);
    } else if ((first == 'd' && second == 'l') || (first == 'l' && second == 'd')) {
      if (!findOption(3, options, i, value) || !startsWithLogLevel(value)) {
        logIncorrectArgument("dl");
        markFailed();
        return false;
      }
      // File logging here follows only the "-dl" spelling, and only a value of five or more
      // characters whose fifth is f or F.
      if (first == 'd' && value.size() >= 5 && lowerAscii(value[4]) == 'f')
        zuLog::init(kDefaultName, zuLog::kModeFile);
    }
  }
  return true;
}

// --- the service -----------------------------------------------------------

void zuNTService::serviceMainEntry(u32 argc, char** argv) {
  // The dispatcher calls this static function with no instance; it does nothing when there is no
  // current service.
  if (zuNTService* service = currentService()) service->serviceMain(argc, argv);
}

void zuNTService::serviceMain(u32 argc, char** argv) {
  // The log is set up and the event log attached before anything below can report.
  zuLog::init(name_.c_str(), zuLog::kModeService);
  eventLog_.attachToLog();
  {
    std::lock_guard<std::mutex> hold(statusLock_);
    status_ = zp::ServiceStatus{};
    status_.serviceType = zp::kServiceWin32OwnProcess;
    status_.currentState = zp::kServiceStartPending;
    status_.controlsAccepted = zp::kServiceAcceptStop;
  }
  const auto handle = zp::registerServiceCtrlHandler(name_.c_str(), controlHandler);
  {
    // The control handler's thread reports status through it.
    std::lock_guard<std::mutex> hold(statusLock_);
    // Stored under the lock because setStatus and reportCurrentStatus, on the control handler's
    // thread, read it.
    statusHandle_ = handle;
  }
  // With no handle no status can be reported, so the failure goes to the event log only.
  if (handle == zp::kServiceStatusHandleNone) {
    (void)reportEvent(zp::kEventLogErrorType, 0, kzuEventHandlerNotInstalled);
    return;
  }
  (void)setStatus(zp::kServiceStartPending);
  zp::setUnhandledExceptionFilter(unhandledExceptionFilter);
  // A SIGTERM is the manager's stop too, while the service main runs.
  zp::setStopRequestHandler(onStopRequest);
  // Clears the stop-request handler on each return from here on, so a later SIGTERM no longer
  // reaches controlHandler.
  struct StopHandlerGuard {
    ~StopHandlerGuard() { zp::setStopRequestHandler(nullptr); }
  } stopHandlerGuard;
  zuMainThread::instance().attach();

  if (!zp::socketStartup()) {
    zuLog::log(0, zuMessage("Unable to start network library."));
    (void)setStatus(zp::kServiceStopped);
    return;
  }
  // A failed init undoes the socket startup and reports stopped.
  if (!callInit()) {
    (void)zp::socketCleanup();
    (void)setStatus(zp::kServiceStopped);
    return;
  }
  // The service main's own arguments; a failed parse still lets the service run, and leftover
  // options are only logged.
  for (u32 i = 1; i < argc; ++i) {
    if (argv[i] && *argv[i]) options_.emplace_back(argv[i]);
  }
  (void)parseArguments(options_);
  for (const zuOption& option : options_) {
    if (!option.consumed) logUnknownOption(option.text);
  }
  (void)reportEvent(zp::kEventLogInformationType, 0, kzuEventServiceStarted);
  {
    std::lock_guard<std::mutex> hold(statusLock_);
    // Start-pending progress fields are cleared before running is reported.
    status_.checkPoint = 0;
    status_.waitHint = 0;
  }
  (void)setStatus(zp::kServiceRunning);
  // Stopped is reported only after callMain returns, after stop() has ended the main work.
  callMain();
  (void)zp::socketCleanup();
  (void)setStatus(zp::kServiceStopped);
}

void zuNTService::controlHandler(u32 code) {
  if (zuNTService* service = currentService()) service->handleControl(code);
}

// A SIGTERM takes the same path as the manager's stop control.
void zuNTService::onStopRequest() { controlHandler(zp::kServiceControlStop); }

void zuNTService::handleControl(u32 code) {
  switch (code) {
    case zp::kServiceControlStop:
      // The service main reports stopped once the main work has ended.
      (void)setStatus(zp::kServiceStopPending);
      stop();
      (void)reportEvent(zp::kEventLogInformationType, 0, kzuEventServiceStopped);
      // setStatus has already reported stop pending, so the common report below is skipped.
      return;
    case zp::kServiceControlPause:
      onPause();
      break;
    case zp::kServiceControlContinue:
      onContinue();
      break;
    case zp::kServiceControlInterrogate:
      onInterrogate();
      break;
    case zp::kServiceControlShutdown:
      onShutdown();
      break;
    default:
      // Codes in the user range go to onUserControl; codes outside it, or ones it declines, are
      // logged as unsupported. The status is reported either way.
      if (code < zp::kServiceControlUserFirst || code > zp::kServiceControlUserLast ||
          !onUserControl(code)) {
        (void)reportEvent(zp::kEventLogErrorType, 0, kzuEventUnsupportedRequest);
      }
      break;
  }
  // Each control other than stop answers with the current status, which also serves interrogate.
  reportCurrentStatus();
}

// The state change and its report happen under one lock, so the service main and the control
// handler's thread cannot interleave them; returns the platform call's result.
bool zuNTService::setStatus(u32 state) {
  std::lock_guard<std::mutex> hold(statusLock_);
  status_.currentState = state;
  return zp::setServiceStatus(statusHandle_, &status_);
}

void zuNTService::reportCurrentStatus() {
  std::lock_guard<std::mutex> hold(statusLock_);
  (void)zp::setServiceStatus(statusHandle_, &status_);
}

zp::ServiceStatus zuNTService::serviceStatus() const {
  std::lock_guard<std::mutex> hold(statusLock_);
  return status_;
}

void zuNTService::onInterrogate() {}

void zuNTService::onPause() {}

void zuNTService::onContinue() {}

void zuNTService::onShutdown() {}

bool zuNTService::onUserControl(u32) { return false; }

i32 zuNTService::unhandledExceptionFilter(const zp::ExceptionRecord* record) {
  return zuProcess::unhandledExceptionFilter(record);
}

// --- registration ----------------------------------------------------------

std::string zuNTService::quotedProgramPath() { return zuQuote(zuGetModulePath()); }

// The display name falls back to name_. A failed create keeps its error in installError_ for
// processCommandLine's exit code; a failed event source registration or registry key is only
// logged and install still succeeds.
bool zuNTService::install() {
  const std::string path = quotedProgramPath();
  zuServiceManager manager;
  if (!manager.create(name_, serviceDisplayName_.empty() ? name_ : serviceDisplayName_, path,
                      dependencies_)) {
    installError_ = manager.lastError();
    return false;
  }
  (void)reportEvent(zp::kEventLogInformationType, 0, kzuEventServiceInstalled, name_.c_str());
  if (!registerEventSource(name_, path)) {
    zuLog::log(0, zuMessage("Unable to register application for EventLog."));
  }
  // Falls back to displayName_, not to serviceDisplayName_.
  const std::string& description = serviceDescription_.empty() ? displayName_ : serviceDescription_;
  zp::RegKey key = zp::kRegKeyNone;
  const std::string subkey = kServicesKey + name_;
  if (zp::regCreateKeyEx(zp::kRegLocalMachine, subkey.c_str(), zp::kKeyAllAccess, &key, nullptr) !=
      zp::kErrorSuccess) {
    zuLog::log(0, zuMessage("Unable to add to service registry."));
    return true;
  }
  // The description only decorates the manager's list.
  if (!description.empty()) {
    (void)zp::regSetValueEx(key, "Description", zp::kRegSz,
                      reinterpret_cast<const u8*>(description.c_str()),
                      static_cast<u32>(description.size() + 1));
  }
  (void)zp::regCloseKey(key);
  return true;
}

bool zuNTService::uninstall() {
  zuServiceManager manager;
  if (manager.remove(name_)) {
    (void)reportEvent(zp::kEventLogInformationType, 0, kzuEventServiceRemoved, name_.c_str());
    return true;
  }
  (void)reportEvent(zp::kEventLogErrorType, 0, kzuEventServiceNotRemoved, name_.c_str());
  // The manager's error becomes the exit code of the action that removed.
  exitCode_ = manager.lastError();
  return false;
}

// Each call opens a manager of its own.
bool zuNTService::isInstalled() { return zuServiceManager().isInstalled(name_); }

// --- event log -------------------------------------------------------------

bool zuNTService::registerEventSource(const std::string& sourceName,
                                      const std::string& messageFile) {
  return zuServiceEventLog::registerEventSource(sourceName, messageFile);
}

bool zuNTService::reportEvent(u16 type, u16 category, u32 eventId, const char* text) {
  return eventLog_.reportEvent(type, category, eventId, text);
}

bool zuNTService::logToEventLog(u32 level, const char* text) {
  return zuServiceEventLog::logToEventLog(level, text);
}
