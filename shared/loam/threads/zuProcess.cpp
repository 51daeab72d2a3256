/*
 * Runs a program's life through virtual steps: run attaches the main thread, installs a console
 * control handler and an unhandled-exception filter, calls preInitialize, starts the socket
 * library, parses the command-line options, and then calls initialize, main and cleanup, returning
 * exitCode_. A global pointer, guarded by a recursive mutex, names the most recently constructed
 * object, so the control handler can set its stop event. Options are kept as zuOption entries;
 * parseArguments and findOption mark those they use, and any left unmarked ends the run.
 * Exceptions from the steps are logged and turn an exit code of 0 into 1.
 */
#include "loam/threads/zuProcess.h"

#include <cstring>
#include <iostream>
#include <mutex>

#include "loam/base/zuErrorMessage.h"
#include "loam/base/zuException.h"
#include "loam/base/zuMessageTexts.h"
#include "loam/base/zuString.h"
#include "loam/platform/zuPlatformSocket.h"
#include "loam/threads/zuLog.h"
#include "loam/threads/zuMainThread.h"
#include "loam/threads/zuOSInfo.h"
#include "loam/threads/zuThread.h"

namespace {

constexpr const char* kSourceFile = ".\\shared\\loam\\threads\\zuProcess";
constexpr const char* kVersionText = "6.2 x64 [31019]";
constexpr const char* kBannerLine = "Part of the Tarnwell Suite.";

// Guards the current-process pointer, so a control event never reaches an
// object that is being destroyed. Recursive: a stop may ask for the current
// process itself.
std::recursive_mutex g_currentLock;
// Set by each constructor; a destructor clears it only if it still points at that object.
zuProcess* g_current = nullptr;

// Keeps a later run, or a second object, from installing the handler again.
std::once_flag g_ctrlHandlerInstalled;

// Fixed to A to Z, independent of the locale.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void logIncorrectArgument(const char* option) {
  zuLog::log(0, zuMessage("Incorrect argument for option \"$a\".", 'a', std::string(option)));
}

zuException internalError(const char* line) {
  return zuException(kzuCodeInternalError, kzuInternalErrorAtText, 'f', std::string(kSourceFile),
                     'l', std::string(line));
}

// "0x" and the value in upper-case hex without leading zeros, as %lX gives it.
char* appendHex(char* out, u64 value) {
  *out++ = '0';
  *out++ = 'x';
  char digits[16];
  int n = 0;
  // Digits are collected lowest first and copied out in reverse: 0x1F3 gives "0x1F3". The do-while
  // makes 0 give "0x0"; 16 digits hold any u64.
  do {
    const auto d = static_cast<unsigned>(value & 0xF);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    value >>= 4;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Writes no terminating zero; the caller passes the length instead.
char* appendText(char* out, const char* text) {
  const std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

}  // namespace

// Registers itself as the current process under the lock, so the control handler never sees half
// an assignment.
zuProcess::zuProcess()
    : versionText_(kVersionText), stopEvent_(zuMainThread::instance().stopEvent()) {
  std::lock_guard<std::recursive_mutex> hold(g_currentLock);
  g_current = this;
}

zuProcess::~zuProcess() {
  std::lock_guard<std::recursive_mutex> hold(g_currentLock);
  if (g_current == this) g_current = nullptr;
}

zuProcess* zuProcess::current() {
  std::lock_guard<std::recursive_mutex> hold(g_currentLock);
  return g_current;
}

// An earlier nonzero code is kept.
void zuProcess::markFailed() {
  if (exitCode_ == 0) exitCode_ = 1;
}

u32 zuProcess::run(u32 argc, char** argv) {
  // Reset so a second run does not start from the last result.
  exitCode_ = 0;
  zuMainThread::instance().attach();
  // Process-wide, once: the handler finds the current object itself.
  std::call_once(g_ctrlHandlerInstalled,
                 [] { (void)zuPlatform::setConsoleCtrlHandler(consoleCtrlHandler, true); });
  zuPlatform::setUnhandledExceptionFilter(unhandledExceptionFilter);

  if (!callInit()) {
    markFailed();
    return exitCode_;
  }
  if (!zuPlatform::socketStartup()) {
    zuLog::log(0, zuMessage("Unable to start network library."));
    // Returns 1 directly and leaves exitCode_ as it was.
    return 1;
  }

  options_.clear();
  for (u32 i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Null and empty arguments and "-debug" are dropped before parsing.
    if (!arg || !*arg || zuStrCompare(arg, "-debug", false) == 0) continue;
    options_.emplace_back(arg);
  }
  // A false result means help or version was printed (exit code 0) or a bad value was reported
  // (exit code 1).
  if (!parseArguments(options_)) {
    (void)zuPlatform::socketCleanup();
    return exitCode_;
  }
  // Values taken by findOption count as used, so only truly unknown entries reach this.
  for (const zuOption& option : options_) {
    if (!option.consumed) {
      zuLog::log(0, zuMessage("Unknown option \"$a\".", 'a', option.text));
      (void)zuPlatform::socketCleanup();
      return 1;
    }
  }
  callMain();
  (void)zuPlatform::socketCleanup();
  return exitCode_;
}

bool zuProcess::startsWithLogLevel(const std::string& value) {
  // Checks the first character only: "5" and "3x" both pass.
  return !value.empty() && value[0] >= '0' && value[0] <= '5';
}

bool zuProcess::isLogLevel(const std::string& value) {
  return value.size() == 1 && startsWithLogLevel(value);
}

// A throwing preInitialize is logged and counts as a failed start.
bool zuProcess::callInit() {
  try {
    return preInitialize();
  } catch (const std::exception& e) {
    reportException(e);
  } catch (...) {
    reportException(internalError("510"));
  }
  return false;
}

// cleanup runs even when initialize or main threw.
void zuProcess::callMain() {
  try {
    initialize();
    main();
  } catch (const std::exception& e) {
    reportException(e);
    markFailed();
  } catch (...) {
    reportException(internalError("532"));
    markFailed();
  }
  try {
    cleanup();
  } catch (...) {
    // Clean-up is the last step; nothing is left to report it to.
  }
}

// The value is either attached ("-ll3" with nameLength 3 gives "3") or the next entry when it does
// not start with '-' ("-ll", "3"); then position moves on so the caller skips it. The option is
// marked used even when no value is found.
bool zuProcess::findOption(u32 nameLength, std::vector<zuOption>& options, u32& position,
                           std::string& value) {
  zuOption& option = options[position];
  option.consumed = true;
  if (option.text.size() > nameLength) {
    value = option.text.substr(nameLength);
    return true;
  }
  if (position + 1 < options.size()) {
    zuOption& next = options[position + 1];
    if (!next.text.empty() && next.text[0] != '-') {
      ++position;
      next.consumed = true;
      value = next.text;
      return true;
    }
  }
  return false;
}

bool zuProcess::parseArguments(std::vector<zuOption>& options) {
  for (u32 i = 0; i < options.size(); ++i) {
    zuOption& option = options[i];
    const std::string& text = option.text;
    // Only entries of at least two characters starting with '-' are looked at; others stay
    // unmarked unless taken as a value.
    if (option.consumed || text.size() < 2 || text[0] != '-') continue;
    const char third = text.size() >= 3 ? lowerAscii(text[2]) : '\0';
    std::string value;
    switch (lowerAscii(text[1])) {
      case '?':
      case 'h':
        option.consumed = true;
        // Help stops the run with exit code 0.
        printVersion();
        return false;
      case 'v':
        option.consumed = true;
        printVersionLines();
        return false;
      case 'l':
        if (third == 'l') {
          if (!findOption(3, options, i, value) || !isLogLevel(value)) {
            logIncorrectArgument("ll");
            markFailed();
            return false;
          }
          // The checked digit gives the level: "3" sets 3.
          zuLog::setLogLevel(value[0] - '0');
        } else if (third == 'f') {
          if (findOption(3, options, i, value))
            zuLog::initFile(value);
          else
            zuLog::init(kDefaultName, zuLog::kModeFile);
        } else if (third == 'd') {
          // -ld checks its value as -dl does but sets nothing.
          if (!findOption(3, options, i, value) || !startsWithLogLevel(value)) {
            logIncorrectArgument("dl");
            markFailed();
            return false;
          }
        }
        // An -l entry with any other third character stays unmarked and is later reported as
        // unknown.
        break;
      case 'd':
        if (third == 'l') {
          if (!findOption(3, options, i, value) || !startsWithLogLevel(value)) {
            logIncorrectArgument("dl");
            markFailed();
            return false;
          }
          // A fifth character f or F switches logging to file mode: the value "1234f" does so.
          if (value.size() >= 5 && lowerAscii(value[4]) == 'f')
            zuLog::init(kDefaultName, zuLog::kModeFile);
        }
        break;
      default:
        break;
    }
  }
  return true;
}

void zuProcess::printVersionLines() {
  std::cout << name_ << ", version " << versionText_ << '\n'
            << "Build date: " << kBuildDate << '\n'
            << "Platform: " << zuGetOSDescription() << '\n'
            << std::flush;
}

// Adds the display name, the banner line and blank lines to the lines printVersionLines writes.
void zuProcess::printVersion() {
  std::cout << '\n' << name_ << ", version " << versionText_;
  if (!displayName_.empty()) std::cout << " -- " << displayName_;
  std::cout << ".\n"
            << kBannerLine << '\n'
            << "Build date: " << kBuildDate << '\n'
            << "Platform: " << zuGetOSDescription() << '\n'
            << '\n'
            << std::flush;
}

bool zuProcess::preInitialize() { return true; }

void zuProcess::initialize() {}

void zuProcess::cleanup() {}

void zuProcess::reportException(const std::exception& e) {
  zuLog::log(0, zuThread::exceptionMessage(e));
}

void zuProcess::stop() {
  if (stopEvent_) stopEvent_->set();
}

// Without a stop event a stop is never reported.
bool zuProcess::isStopRequested() { return stopEvent_ && stopEvent_->isSet(); }

bool zuProcess::consoleCtrlHandler(u32 event) {
  // Other events return false and are left to the next handler.
  if (event != zuPlatform::kCtrlCEvent && event != zuPlatform::kCtrlBreakEvent &&
      event != zuPlatform::kCtrlCloseEvent)
    return false;
  // Held while stopping, so the object cannot go away meanwhile.
  std::lock_guard<std::recursive_mutex> hold(g_currentLock);
  if (g_current) {
    try {
      // Not through the virtual table: the object may still be in its
      // constructor or already in its destructor, where that is changing.
      g_current->zuProcess::stop();
    } catch (...) {
      // The event could not be set; the request stays handled all the same.
    }
  }
  // Handled even when no process object is current.
  return true;
}

i32 zuProcess::unhandledExceptionFilter(const zuPlatform::ExceptionRecord* record) {
  // The text is built by hand in a fixed stack buffer: at most 30 + 18 + 4 + 18 = 70 bytes of 128.
  // A null record prints 0x0 for both values.
  char line[128];
  char* out = appendText(line, "Caught an unhandled exception ");
  out = appendHex(out, record ? record->code : 0);
  out = appendText(out, " at ");
  out = appendHex(out, record ? record->address : 0);
  zuPlatform::writeCrashText(line, static_cast<u32>(out - line));
  return 0;
}
