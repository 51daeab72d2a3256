// A service program on trial: a self-update that puts a new program in
// place keeps the program it replaced as a backup and writes a marker beside
// the program until the new one has run well. Whatever starts the service
// ends a trial whose update is gone (its lock is free) by putting the backup
// back, so an update killed at any step (or a power cut) never leaves a
// program that was not proven to run.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include "internal/zuPlatformServiceParts.h"
#include "loam/platform/zuPlatformEventLog.h"

namespace zuPlatform::service {

namespace {

using store::Fd;

// A marker is a few lines of paths.
constexpr size_t kMaxMarkerBytes = 16384;
// The message table's event whose text is its one insertion string.
constexpr u32 kEventText = 109;

std::string folderPart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// The value of "name=" in the marker's lines; empty when missing.
std::string_view markerValue(std::string_view text, std::string_view name) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == '=') {
      return line.substr(name.size() + 1);
    }
    at = end + 1;
  }
  return {};
}

// A file the marker names must be beside the program: nothing else is the
// trial's to touch.
bool besideProgram(std::string_view path, const std::string& program) {
  const std::string folder = folderPart(program);
  if (folder.empty() || path.size() <= folder.size() + 1 || folderPart(path) != folder ||
      path == program) {
    return false;
  }
  const std::string_view leaf = path.substr(folder.size() + 1);
  return leaf != "." && leaf != ".." && leaf.find('\0') == std::string_view::npos;
}

void report(const std::string& serviceName, u16 type, const std::string& text,
            const std::string& logFile) {
  const EventSourceHandle source = registerEventSource(serviceName.c_str());
  const char* strings[] = {text.c_str()};
  if (source != kEventSourceNone) {
    (void)reportEvent(source, type, 0, kEventText, 1, strings);
    (void)deregisterEventSource(source);
  }
  if (logFile.empty()) return;
  // The update's own log, in its line form.
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (::gmtime_r(&now, &utc)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &utc);
  const char* word = type == kEventLogErrorType     ? "error"
                     : type == kEventLogWarningType ? "warning"
                                                    : "information";
  const std::string line = std::string(stamp) + " " + word + ": " + text + "\n";
  Fd fd(::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (fd.valid()) (void)store::writeAll(fd.get(), line);
}

}  // namespace

}  // namespace zuPlatform::service

namespace zuPlatform {

bool parseTrialMarker(std::string_view text, const std::string& program, TrialMarker& out) {
  using service::besideProgram;
  using service::markerValue;
  const std::string_view backup = markerValue(text, "backup");
  if (markerValue(text, "trial") != program || !besideProgram(backup, program)) return false;
  const std::string_view log = markerValue(text, "log");
  out.backup.assign(backup);
  out.log = besideProgram(log, program) && log != backup ? std::string(log) : std::string();
  const std::string_view file = markerValue(text, "file");
  u64 serial = 0;
  const auto [end, error] = std::from_chars(file.data(), file.data() + file.size(), serial);
  out.file = error == std::errc() && end == file.data() + file.size() ? serial : 0;
  return true;
}

}  // namespace zuPlatform

namespace zuPlatform::service {

u32 settleAbandonedTrial(const std::string& serviceName, const std::string& program) {
  const std::string marker = program + kTrialMarkerSuffix;
  Fd fd(::open(marker.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return errno == ENOENT ? kErrorSuccess : errorFromErrno(errno, kErrorAccessDenied);
  // Held: its update still runs, and the start is its own (or it decides).
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? kErrorSuccess : errorFromErrno(errno, kErrorAccessDenied);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = store::retryOnSignal([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxMarkerBytes) break;
  }
  TrialMarker parsed;
  if (text.size() > kMaxMarkerBytes || !parseTrialMarker(text, program, parsed)) {
    // Not a trial of this program: it is left for a person to look at.
    report(serviceName, kEventLogErrorType,
           "The trial marker " + marker + " does not name " + program +
               " and a backup beside it; it was left as it is.",
           std::string());
    return kErrorSuccess;
  }

  const std::string& backup = parsed.backup;
  const std::string& logFile = parsed.log;
  struct stat backupInfo {};
  struct stat programInfo {};
  const bool haveBackup = ::lstat(backup.c_str(), &backupInfo) == 0 && S_ISREG(backupInfo.st_mode);
  const bool same = haveBackup && ::stat(program.c_str(), &programInfo) == 0 &&
                    programInfo.st_dev == backupInfo.st_dev &&
                    programInfo.st_ino == backupInfo.st_ino;
  // Put in place by someone else since (an install): not the trial's to undo.
  const bool replaced = parsed.file != 0 && ::stat(program.c_str(), &programInfo) == 0 &&
                        programInfo.st_ino != parsed.file &&
                        !(haveBackup && programInfo.st_dev == backupInfo.st_dev &&
                          programInfo.st_ino == backupInfo.st_ino);
  if (replaced) {
    if (::unlink(marker.c_str()) == 0) store::syncFolderOf(marker);
    report(serviceName, kEventLogWarningType,
           "The trial marker " + marker + " was left by a self-update that ended before it committed, but " +
               program + " was replaced since; the marker was removed and nothing was put back.",
           logFile);
    return kErrorSuccess;
  }
  std::string done;
  if (haveBackup && !same) {
    // A rename in one folder needs no room: a full disk cannot stop it.
    if (::rename(backup.c_str(), program.c_str()) != 0) {
      const u32 err = errorFromErrno(errno, kErrorAccessDenied);
      report(serviceName, kEventLogErrorType,
             "The program on trial " + program + " had not committed when its self-update ended, and " +
                 backup + " could not be put back in its place (error " + std::to_string(err) +
                 "); the program on trial is not started.",
             logFile);
      return err;
    }
    store::syncFolderOf(program);
    done = backup + " was put back in its place";
  } else {
    done = "the program before it is in place already";
  }
  if (::unlink(marker.c_str()) == 0) store::syncFolderOf(marker);
  report(serviceName, kEventLogWarningType,
         "The program on trial " + program +
             " had not committed when its self-update ended: the service's start undid the trial; " +
             done + ".",
         logFile);
  return kErrorSuccess;
}

}  // namespace zuPlatform::service
