/*
 * Starts a peer program through setpriv in a new process group, with stdin on /dev/null and stdout
 * and stderr on one pipe whose read end the object keeps. Output is taken in only when asked:
 * readSome appends one read of up to 4096 bytes to output_, and waitForLine scans output_ from
 * scanned_ for whole lines, reading more until its deadline. stop sends TERM to the group, waits
 * up to five seconds on a pidfd for the leader, then KILLs the group and reaps the leader; the
 * destructor calls it, and resetting pid_ and output_fd_ makes a second call do nothing.
 */
#include "PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace tw::test {

PeerProcess::PeerProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment) {
  int fds[2];
  // On failure pid_ stays -1, so running() is false; the dup2 steps below give the child fresh
  // descriptors 1 and 2, which do not carry O_CLOEXEC.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> env;
  // Keeps each inherited entry whose name is not overridden: with {"HOME", "/x"} the inherited
  // HOME entry is dropped and HOME=/x is appended below.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (environment.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  // The peer ends with this program however it ends (ctest interrupted, a
  // crash): in a group of its own, nothing else would stop it. setpriv sets
  // that and then runs the peer in its own process.
  std::vector<std::string> command = {"setpriv", "--pdeathsig", "KILL", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  // The pointers stay valid because env is not resized after this loop.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child the leader of a new group whose id is its pid, which kill(-pid_) in
  // stop relies on; the empty mask and the full default set undo any blocked or ignored signals
  // inherited from the test runner.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  // The parent's write end is closed above, so once every writer in the peer exits, read returns 0
  // and readSome reports the end.
  if (spawned != 0) {
    ::close(fds[0]);
    return;
  }
  pid_ = pid;
  output_fd_ = fds[0];
}

PeerProcess::~PeerProcess() { stop(); }

bool PeerProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs; once it has exited this call reaps it.
  return ::waitpid(pid_, &status, WNOHANG) == 0;
}

bool PeerProcess::readSome(int ms) {
  if (output_fd_ < 0) return false;
  pollfd p{output_fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, ms);
  // A timeout or poll error reads nothing yet counts as not ended; a hangup with no data makes the
  // read below return 0.
  if (ready <= 0) return true;
  char buffer[4096];
  const ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
  if (n <= 0) return false;
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool PeerProcess::hasMore() const {
  if (output_fd_ < 0) return false;
  pollfd p{output_fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

std::optional<std::string> PeerProcess::waitForLine(const std::string& text,
                                                    std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Whole lines only: a line still being written may not hold the text yet.
    for (;;) {
      // scanned_ persists across calls: with "a\nPORT 5\n" and scanned_ 0, "a" is passed (scanned_
      // 2) and "PORT 5" is returned (scanned_ 9), so neither is seen again.
      const std::size_t eol = output_.find('\n', scanned_);
      if (eol == std::string::npos) break;
      const std::string line = output_.substr(scanned_, eol - scanned_);
      scanned_ = eol + 1;
      if (line.find(text) != std::string::npos) return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // An ended pipe gives nullopt before the bound.
    if (!readSome(static_cast<int>(left.count()))) return std::nullopt;
  }
}

void PeerProcess::stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    // A pidfd becomes readable when the process exits; if it cannot be opened, the group is killed
    // at once.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, 5000);
      ::close(pidfd);
    }
    // The leader is not reaped yet, so its group id still names only what
    // this test started: whatever is left of the group ends here.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (output_fd_ >= 0) {
    ::close(output_fd_);
    output_fd_ = -1;
  }
}

std::string peerScriptDir() { return TW_TERMINAL_TEST_DIR; }

std::string runStdlibReader(const std::string& arguments) {
  std::string out;
  const int status =
      runTool(shellQuote(kPython) + " " + shellQuote(peerScriptDir() + "/stdlib_reader.py") + " " +
                  arguments,
              &out);
  // A nonzero exit gives the same empty string as a run that printed nothing.
  return status == 0 ? out : "";
}

}  // namespace tw::test
