/*
 * A lock held by taking a lock file, which the owning thread may take again. The first lock() by a
 * thread takes the file; further calls by that thread only count up, and the matching last
 * unlock() releases the file. The state_ mutex guards the owner, count, handle and file name.
 * readNumber reads a decimal number from the start of the file.
 */
#include "loam/threads/zuFileMutex.h"

#include <cctype>
#include <charconv>

#include "loam/platform/zuPlatformFileLock.h"
#include "loam/platform/zuPlatformThread.h"

zuFileMutex::zuFileMutex(const std::string& fileName) : fileName_(fileName) {}

zuFileMutex::~zuFileMutex() {
  if (zuPlatform::isValidHandle(handle_)) zuPlatform::releaseLockFile(handle_, fileName_);
}

// A second lock by the owning thread only counts up; a failed take leaves owner, count and handle
// unchanged.
bool zuFileMutex::lock() {
  const u32 me = zuPlatform::currentThreadId();
  std::lock_guard hold(state_);
  if (owner_.load(std::memory_order_relaxed) == me) {
    count_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // Another thread of this process holding it makes the take fail like any
  // other holder.
  const zuPlatform::Handle h = zuPlatform::acquireLockFile(fileName_);
  if (!zuPlatform::isValidHandle(h)) return false;
  handle_ = h;
  count_.store(1, std::memory_order_relaxed);
  // The owner is stored last, once the handle and count are in place.
  owner_.store(me, std::memory_order_release);
  return true;
}

// Calls from a thread that is not the owner are ignored. Locked twice, the first unlock goes from
// 2 to 1 and the second releases the file.
void zuFileMutex::unlock() {
  const u32 me = zuPlatform::currentThreadId();
  std::lock_guard hold(state_);
  if (owner_.load(std::memory_order_relaxed) != me) return;
  if (count_.fetch_sub(1, std::memory_order_relaxed) != 1) return;
  owner_.store(0, std::memory_order_release);
  zuPlatform::releaseLockFile(handle_, fileName_);
  handle_ = zuPlatform::kInvalidHandle;
}

// Refused while isLocked() reports it held, so the file taken and the name used to release it stay
// the same.
bool zuFileMutex::setFileName(const std::string& fileName) {
  std::lock_guard hold(state_);
  if (isLocked()) return false;
  fileName_ = fileName;
  return true;
}

std::string zuFileMutex::fileName() const {
  std::lock_guard hold(state_);
  return fileName_;
}

// Reads at most 31 bytes and skips leading white space: " 42\n" gives 42. An empty name, text not
// starting with a digit, or a number too large for u32 gives 0.
u32 zuFileMutex::readNumber() const {
  const std::string name = fileName();
  if (name.empty()) return 0;
  const std::string text = zuPlatform::readLockFileStart(name, 31);
  const char* const first = text.data();
  const std::size_t n = text.size();
  std::size_t start = 0;
  while (start < n && std::isspace(static_cast<unsigned char>(first[start]))) ++start;
  u32 value = 0;
  const auto [end, err] = std::from_chars(first + start, first + n, value);
  (void)end;
  return err == std::errc() ? value : 0;
}

void zuFileMutex::removeFile() {
  const std::string name = fileName();
  // A file another holder keeps stays; it is only tidied away.
  if (!name.empty()) (void)zuPlatform::removeUnheldLockFile(name);
}
