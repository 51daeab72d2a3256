#include "SshdAccount.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "PeerProcess.h"
#include "SshdPeer.h"
#include "support/ExternalTool.h"

namespace tw::test {

namespace {

// True when the open file is still the one linked under path.
bool isLinkedAs(int fd, const std::string& path) {
  std::error_code error;
  return std::filesystem::equivalent("/proc/self/fd/" + std::to_string(fd), path, error);
}

}  // namespace

int runAccountScript(const std::string& command, std::string* output) {
  return runTool("bash " + shellQuote(peerScriptDir() + "/sshd_test_user.sh") + " " + command +
                     " " + kSshUser + " 2>&1",
                 output);
}

SshdAccount::SshdAccount() {
  // A sweep by another program may end the account between the set-up and
  // the hold: then "held" is no longer the file linked there, and the set-up
  // runs again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string output;
    if (runAccountScript("acquire", &output) != 0) {
      error_ = "setting up the test user failed (root and passwd are needed): " + output;
      return;
    }
    while (!output.empty() && output.back() == '\n') output.pop_back();
    const std::string state = output.substr(output.rfind('\n') + 1);
    const std::string held = state + "/held";
    zuPlatform::OwnedHandle fd(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) continue;
    int locked = 0;
    do {
      locked = ::flock(fd.get(), LOCK_SH);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 || !isLinkedAs(fd.get(), held)) continue;
    password_ = readFile(state + "/password");
    if (password_.empty()) break;
    held_ = std::move(fd);
    state_ = state;
    return;
  }
  error_ = "the test user's set-up left no password, or a sweep ended it five times";
}

bool SshdAccount::ownFolder(const std::string& path) const {
  if (!ready()) return false;
  std::ofstream record(state_ + "/folders/" + std::filesystem::path(path).filename().string());
  return record.good();
}

SshdAccount::~SshdAccount() {
  if (!held_.valid()) return;
  held_.reset();
  (void)runAccountScript("sweep");
}

const SshdAccount& sshdAccount() {
  static const SshdAccount account;
  return account;
}

}  // namespace tw::test
