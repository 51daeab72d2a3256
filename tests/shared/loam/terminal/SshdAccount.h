#pragma once
// The local account the SSH peer tests log in as (kSshUser), shared with the
// other test programs that run at once on this machine: sshd_test_user.sh
// sets it up with a password made at random, this program holds it from its
// first use to its end, and the last holder out removes it (a sweep after the
// tests finds any a killed program left).
#include <string>

#include "loam/platform/zuPlatformHandle.h"

namespace tw::test {

class SshdAccount {
 public:
  SshdAccount();
  // Lets go, and ends the account when no other program holds it.
  ~SshdAccount();
  SshdAccount(const SshdAccount&) = delete;
  SshdAccount& operator=(const SshdAccount&) = delete;

  bool ready() const { return held_.valid(); }
  const std::string& password() const { return password_; }
  // Names the /tmp/tw-sshd-XXXXXX folder at path as this program's, so that
  // the sweep after a killed program removes it.
  bool ownFolder(const std::string& path) const;
  const std::string& error() const { return error_; }

 private:
  zuPlatform::OwnedHandle held_;
  std::string state_;
  std::string password_;
  std::string error_;
};

// This program's hold on the account, taken at the first call.
const SshdAccount& sshdAccount();

// Runs sshd_test_user.sh with a command and the account's name; its exit
// status, with its output (both streams) in output when given.
int runAccountScript(const std::string& command, std::string* output = nullptr);

}  // namespace tw::test
