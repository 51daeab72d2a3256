/*
 * Implements the test helpers declared beside it on POSIX calls and /proc. Scoped objects each
 * take one process-wide setting (a temporary folder, an environment variable, the file-size limit
 * with its signal) and put it back in their destructors. Readers of files and /proc entries mostly
 * answer a failure with an empty result or -1. Child-process helpers build on fork, waitid and
 * pidfd, and the port picker probes loopback ports the way the servers under test bind them.
 */
#include "TestSupport.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>
#include <vector>
#include <stdexcept>
#include <thread>

#include "loam/platform/zuPlatformService.h"

namespace tw::test {

// An empty TMPDIR counts as unset.
ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tw-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so templ becomes the created folder's path.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::file(const std::string& name) const { return path_ + "/" + name; }

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is taken before any change; a variable that was unset is unset again on
  // destruction.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // ASSERT_TRUE in a void function returns only from writeFile; the calling test goes on.
  ASSERT_TRUE(out) << path;
  out << text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened leaves the stream failed, so the range is empty and so is the
  // result.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int goneProcessId() {
  const pid_t child = ::fork();
  // The child ends at once; the parent reaps it, so the returned id names no live process.
  if (child == 0) ::_exit(0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return child;
}

UnreapedChild::UnreapedChild() {
  pid_ = ::fork();
  if (pid_ == 0) ::_exit(0);
  EXPECT_GT(pid_, 0);
  // Its end, leaving it to be reaped.
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child a zombie, so its pid stays taken until the
  // destructor reaps it.
  EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT), 0);
}

UnreapedChild::~UnreapedChild() {
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

bool waitForExit(pid_t pid, std::chrono::milliseconds bound) {
  // Any failure to open a pidfd, such as for a pid that no longer exists, counts as ended.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  const int rc = ::poll(&p, 1, static_cast<int>(bound.count()));
  ::close(fd);
  // A pidfd turns readable when its process exits; poll gives 0 when the bound passes first.
  return rc == 1;
}

void killServiceProcess(const char* name) {
  const zuPlatform::ScHandle manager = zuPlatform::openScManager(zuPlatform::kScManagerConnect);
  const zuPlatform::ScHandle h =
      zuPlatform::openService(manager, name, zuPlatform::kServiceQueryStatus);
  zuPlatform::ServiceStatusProcess s;
  // A processId of 0 means no process runs; the wait after the kill keeps the process from
  // outliving the call.
  if (zuPlatform::queryServiceStatusEx(h, &s) && s.processId != 0) {
    ::kill(static_cast<pid_t>(s.processId), SIGKILL);
    waitForExit(static_cast<pid_t>(s.processId));
  }
  (void)zuPlatform::closeServiceHandle(h);
  (void)zuPlatform::closeServiceHandle(manager);
}

long long processMemoryKiB(const std::string& process, const std::string& field) {
  std::ifstream in("/proc/" + process + "/status");
  for (std::string line; std::getline(in, line);) {
    // For "VmRSS:    1234 kB" the text after the colon is "    1234 kB"; stoll skips the spaces
    // and stops at the next one, giving 1234.
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

// Writing 5 to clear_refs is the kernel's reset of the peak resident size.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

long openFlagsOf(const std::string& path) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A failed read gives an empty path, which matches nothing; path must be spelled as the kernel
    // prints the link.
    if (fs::read_symlink(entry.path(), ec) != fs::path(path)) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    while (info >> key) {
      if (key == "flags:") {
        std::string octal;
        info >> octal;
        // fdinfo prints the flags in octal.
        return std::stol(octal, nullptr, 8);
      }
    }
  }
  return -1;
}

std::vector<std::string> folderNames(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting makes the result comparable.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<zuPlatform::EventRecord> eventRecords() {
  std::vector<zuPlatform::EventRecord> out;
  EXPECT_TRUE(zuPlatform::readEventLog(out));
  return out;
}

void drainMessages(zuPlatform::MessageTarget target) {
  zuPlatform::PostedMessage m;
  while (zuPlatform::peekMessage(target, m, true)) {
  }
}

std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t filesUnder(const std::string& folder) {
  std::size_t n = 0;
  std::error_code error;
  // An error ends the walk instead of throwing; the count so far is returned.
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file()) ++n;
  return n;
}

namespace {

// True when port on 127.0.0.1 can be listened on now, the way the servers
// under test listen (SO_REUSEADDR, then listen); port 0 asks the system.
u16 probeLoopbackPort(u16 port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  const int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t length = sizeof a;
  u16 bound = 0;
  // Any failing step leaves bound at 0; with port 0, getsockname reports the port the system
  // chose.
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    bound = ntohs(a.sin_port);
  ::close(s);
  return bound;
}

}  // namespace

u16 freeLoopbackPort() {
  // Outside the system's ephemeral range: a port picked from inside it can be
  // taken by any test's outgoing connection before the server under test
  // binds it, which then fails with "Address already in use".
  unsigned low = 32768, high = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  // An unreadable or inverted range falls back to 32768-60999.
  if (!(range >> low >> high) || low > high) {
    low = 32768;
    high = 60999;
  }
  std::vector<std::pair<unsigned, unsigned>> spans;
  // A side is used only when it holds more than about 1000 ports; for 32768-60999 the spans are
  // 20000-32767 and 61000-65535.
  if (low > 20000 + 1000) spans.emplace_back(20000, low - 1);
  if (high + 1000 < 65535) spans.emplace_back(high + 1, 65535);
  if (!spans.empty()) {
    std::random_device seed;
    // Mixing in the pid keeps parallel test processes from picking the same ports.
    std::mt19937 pick(seed() ^ static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 64; ++attempt) {
      const auto& [first, last] = spans[pick() % spans.size()];
      const auto port = static_cast<u16>(first + pick() % (last - first + 1));
      if (probeLoopbackPort(port) == port) return port;
    }
  }
  // After 64 taken ports, or with no span, the system picks one, which may lie inside the
  // ephemeral range.
  return probeLoopbackPort(0);
}

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t bytes) {
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
  // With SIGXFSZ ignored a write past the limit fails with EFBIG instead of ending the process.
  oldSignal_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit lower = saved_;
  // Only the soft limit is lowered, so the destructor can raise it back.
  lower.rlim_cur = bytes;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::signal(SIGXFSZ, oldSignal_);
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    // pred is asked once more after the deadline, so a condition that came true at the last moment
    // still counts.
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::yield();
  }
  return true;
}

void figure(const std::string& name, long long value) {
  ::testing::Test::RecordProperty(name, std::to_string(value));
  std::printf("[ figure   ] %s = %lld\n", name.c_str(), value);
}

}  // namespace tw::test
