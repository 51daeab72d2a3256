/*
 * Tests a lock that is shared across threads and processes through a named file. Locking creates
 * the file, repeated locks by the owning thread are counted, and the last unlock or the destructor
 * deletes it. The tests cover two objects on one path, refusal to other threads, renaming only
 * while free, reading a number out of the file and opening it close-on-exec. They also cover
 * removeFile sparing a held lock and exclusion from a forked child. ChildHolder forks a child that
 * takes the lock and reports through events shared across the fork, so the parent can check
 * exclusion, a normal release and recovery after the child is killed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "loam/platform/zuPlatformWait.h"
#include "loam/threads/zuFileMutex.h"
#include "loam/threads/zuSingleEvent.h"
#include "loam/threads/zuStMutex.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using tw::test::kWait;

// Two objects on one path exclude each other even inside one process, and the file exists exactly
// while one of them holds the lock.
TEST(zuFileMutex, TwoObjectsOnOneFile) {
  tw::test::ScratchDir dir;
  const std::string path = dir.file("agent.lock");
  zuFileMutex first(path), second(path);
  ASSERT_TRUE(first.lock());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(second.lock());
  // A refused lock must not leave the object marked as held.
  EXPECT_FALSE(second.isLocked());
  first.unlock();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(second.lock());
  // Exclusion works both ways: once second holds the lock, first is the one refused.
  EXPECT_FALSE(first.lock());
  second.unlock();
}

TEST(zuFileMutex, OwnerCountsAndTheLastUnlockDeletesTheFile) {
  tw::test::ScratchDir dir;
  const std::string path = dir.file("agent.lock");
  zuFileMutex m(path);
  ASSERT_TRUE(m.lock());
  // A second lock by the same thread on the same object nests instead of being refused, so the
  // count goes to 2.
  ASSERT_TRUE(m.lock());
  EXPECT_EQ(m.count(), 2u);
  m.unlock();
  // The first unlock only lowers the count to 1; the lock and its file stay until the count
  // reaches zero.
  EXPECT_TRUE(m.isLocked());
  EXPECT_TRUE(fs::exists(path));
  m.unlock();
  EXPECT_FALSE(m.isLocked());
  EXPECT_FALSE(fs::exists(path));
}

// Ownership belongs to the thread, not the object: another thread using the very same object is
// refused, and its unlock leaves the count at 1.
TEST(zuFileMutex, OtherThreadOfTheProcessIsRefusedAndCannotUnlock) {
  tw::test::ScratchDir dir;
  zuFileMutex m(dir.file("agent.lock"));
  ASSERT_TRUE(m.lock());
  bool took = true;
  std::thread([&] {
    took = m.lock();
    // This unlock comes from a thread that does not own the lock and must change nothing.
    m.unlock();
  }).join();
  EXPECT_FALSE(took);
  EXPECT_TRUE(m.isLocked());
  EXPECT_EQ(m.count(), 1u);
  m.unlock();
}

TEST(zuFileMutex, NameChangesOnlyWhileFreeAndBadNamesFail) {
  tw::test::ScratchDir dir;
  zuFileMutex m;
  EXPECT_FALSE(m.lock());  // no name
  EXPECT_FALSE(m.isLocked());
  // A path in a folder that does not exist is accepted as a name; the failure shows only when lock
  // tries to create the file.
  EXPECT_TRUE(m.setFileName(dir.file("missing/folder/x.lock")));
  EXPECT_FALSE(m.lock());
  EXPECT_TRUE(m.setFileName(dir.file("a.lock")));
  ASSERT_TRUE(m.lock());
  // Renaming is refused while the lock is held, and the old name stays in place.
  EXPECT_FALSE(m.setFileName(dir.file("b.lock")));
  EXPECT_EQ(m.fileName(), dir.file("a.lock"));
  m.unlock();
}

// Leaving scope while the lock is held releases it and deletes the file, so a fresh object on the
// same path can lock.
TEST(zuFileMutex, DestructionReleasesAHeldLock) {
  tw::test::ScratchDir dir;
  const std::string path = dir.file("agent.lock");
  {
    zuFileMutex m(path);
    ASSERT_TRUE(m.lock());
  }
  EXPECT_FALSE(fs::exists(path));
  zuFileMutex again(path);
  EXPECT_TRUE(again.lock());
}

// readNumber takes the file's leading decimal number as a u32. Leading whitespace is skipped and
// trailing text is ignored. Anything past 32 bits, a non-digit start, an empty file, a minus sign
// or a missing file gives 0. For example, "4294967295" is the largest u32 and reads back whole,
// while "4294967296" is one past it and gives 0.
TEST(zuFileMutex, ReadNumberTable) {
  tw::test::ScratchDir dir;
  const struct {
    const char* content;  // null: no file
    u32 value;
  } table[] = {
      {"1234", 1234},    {"  42\r\n", 42}, {"7 and more", 7}, {"4294967295", 4294967295u},
      {"4294967296", 0}, {"abc", 0},       {"", 0},           {"-5", 0},
      {nullptr, 0},
  };
  for (const auto& row : table) {
    const std::string path = dir.file("n.lock");
    // Each row starts from no file, so the null row really has none and earlier contents never
    // leak into a later row.
    fs::remove(path);
    if (row.content) std::ofstream(path, std::ios::binary) << row.content;
    zuFileMutex m(path);
    EXPECT_EQ(m.readNumber(), row.value) << (row.content ? row.content : "(no file)");
  }
  // An object with no name reads 0 rather than failing in some other way.
  EXPECT_EQ(zuFileMutex().readNumber(), 0u);
}

// The open flags of another descriptor of this process on path, -1 when none.
long readerFlagsOf(const std::string& path, int exceptFd) {
  // Scans this process's descriptor links in /proc for one that points at path and is not
  // exceptFd. It then returns the "flags:" field of that descriptor's fdinfo entry, which the
  // kernel prints in octal, hence base 8.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // An unreadable link gives an empty path through ec instead of throwing, and an empty path
    // never matches.
    if (fs::read_symlink(entry.path(), ec) != fs::path(path)) continue;
    if (entry.path().filename() == std::to_string(exceptFd)) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key, octal;
    while (info >> key)
      if (key == "flags:" && info >> octal) return std::stol(octal, nullptr, 8);
  }
  return -1;
}

TEST(zuFileMutex, ReadNumberOpensTheFileCloseOnExec) {
  // A FIFO holds the reader open until we write, so its descriptor can be
  // looked at from here.
  tw::test::ScratchDir dir;
  const std::string path = dir.file("n.lock");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  zuFileMutex m(path);
  u32 value = 0;
  // Opening a FIFO for reading blocks until a writer appears, so readNumber's descriptor stays
  // open on this thread while the test inspects it.
  std::thread reader([&] { value = m.readNumber(); });
  int writer = -1;
  const bool opened = tw::test::eventually([&] {
    // A non-blocking write open of a FIFO fails until some reader has it open, so retrying until
    // it succeeds also shows that readNumber has opened the file.
    writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  });
  long flags = -1;
  if (opened) {
    // The writer's own descriptor is excluded, so only the reader's descriptor can be found.
    tw::test::eventually([&] { return (flags = readerFlagsOf(path, writer)) != -1; });
    // Writing "42" and then closing gives the reader its data and end of file, so readNumber
    // returns 42 and the thread ends.
    EXPECT_EQ(::write(writer, "42", 2), 2);
    ::close(writer);
  }
  // The thread is joined before any ASSERT can return early, because its lambda refers to locals
  // of this test.
  reader.join();
  ASSERT_TRUE(opened) << "readNumber never opened the file";
  ASSERT_NE(flags, -1);
  EXPECT_NE(flags & O_CLOEXEC, 0);
  EXPECT_EQ(value, 42u);
}

// removeFile deletes the file only when no one holds the lock. A held lock keeps both its file and
// its exclusion, and after release a leftover file, here with "9" in it, is removed.
TEST(zuFileMutex, RemoveFileSparesAHeldLock) {
  tw::test::ScratchDir dir;
  const std::string path = dir.file("agent.lock");
  zuFileMutex holder(path), other(path);
  ASSERT_TRUE(holder.lock());
  other.removeFile();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(other.lock());  // the lock still excludes
  holder.unlock();
  std::ofstream(path) << "9";
  other.removeFile();
  EXPECT_FALSE(fs::exists(path));
  zuFileMutex().removeFile();  // no name: nothing to do
}

// A child process holds the lock until told to let go (or is killed). The
// events are shared with the child across the fork.
class ChildHolder {
 public:
  // In the child (fork returned 0), the constructor takes the lock, sets locked_ or failed_, and
  // on success waits up to kWait for release_. It then unlocks and leaves with _exit, status 0 on
  // success and 1 on failure, so the parent's test framework state is never run again in the
  // child. The parent only keeps the pid, which is negative if fork failed.
  explicit ChildHolder(const std::string& path) {
    pid_ = fork();
    if (pid_ == 0) {
      zuFileMutex m(path);
      const bool ok = m.lock();
      ok ? locked_.set() : failed_.set();
      if (ok) (void)zuPlatform::waitForOne(release_.handle(), kWait);
      m.unlock();
      _exit(ok ? 0 : 1);
    }
  }
  // A child still known at destruction is killed and reaped, so a failed test leaves no process
  // behind.
  ~ChildHolder() {
    if (pid_ > 0) kill();
  }
  bool waitLocked() {
    // Waiting on both events makes a failed lock return at once instead of after kWait; index 0
    // means locked_ was set.
    const zuPlatform::Handle list[] = {locked_.handle(), failed_.handle()};
    return zuPlatform::waitForAny(list, kWait) == 0;
  }
  int releaseAndJoin() {
    release_.set();
    return join();
  }
  int kill() {
    ::kill(pid_, SIGKILL);
    return join();
  }
  pid_t pid() const { return pid_; }

 private:
  // Reaps the child once and returns the raw waitpid status. pid_ drops to 0 after a successful
  // reap so the destructor skips it.
  int join() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = 0;
    return status;
  }
  zuSingleEvent locked_, failed_, release_;
  pid_t pid_ = -1;
};

TEST(zuFileMutex, ExcludesAnotherProcess) {
  tw::test::ScratchDir dir;
  const std::string path = dir.file("agent.lock");
  ChildHolder child(path);
  ASSERT_GT(child.pid(), 0);
  // The parent waits until the child really holds the lock; otherwise its own lock could win the
  // race.
  ASSERT_TRUE(child.waitLocked());
  zuFileMutex m(path);
  EXPECT_FALSE(m.lock());
  const int status = child.releaseAndJoin();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A child that unlocks normally leaves no file behind.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(m.lock());
}

// SIGKILL skips the child's unlock, so the file stays behind. The lock itself ends with the
// process, so a new holder gets it. That holder's lock still excludes a second object, and its
// unlock deletes the stale file.
TEST(zuFileMutex, HolderKilledLeavesNoLockBehind) {
  tw::test::ScratchDir dir;
  const std::string path = dir.file("agent.lock");
  ChildHolder child(path);
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(child.waitLocked());
  const int status = child.kill();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(fs::exists(path));  // left behind by the crash
  zuFileMutex m(path);
  EXPECT_TRUE(m.lock());
  zuFileMutex second(path);
  EXPECT_FALSE(second.lock());  // and the new holder's lock is a real one
  m.unlock();
  EXPECT_FALSE(fs::exists(path));
}

// A scoped holder built on a refused lock reports not held. At scope exit it must not unlock, so
// first keeps both its lock and its file.
TEST(zuFileMutex, ScopedHolderOfARefusedLockLeavesTheHolderAlone) {
  tw::test::ScratchDir dir;
  const std::string path = dir.file("agent.lock");
  zuFileMutex first(path), second(path);
  ASSERT_TRUE(first.lock());
  {
    zuStMutex hold(second);
    EXPECT_FALSE(hold.isHeld());
  }
  EXPECT_TRUE(first.isLocked());
  EXPECT_TRUE(fs::exists(path));
  first.unlock();
}

}  // namespace
