#pragma once
// A program run as a child of the test, with the test's environment and its
// standard output and error in files, killed and reaped when it goes.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tw::test {

class ChildProcess {
 public:
  // argv[0] is the program's path. An empty file name leaves that stream to
  // this process. started() is false when the program could not be started.
  ChildProcess(const std::vector<std::string>& argv, const std::string& outFile,
               const std::string& errFile);
  // Kills (SIGKILL) and reaps a child that still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int sig) const;
  // The exit code, or -1 when it did not end within the bound or died of a
  // signal.
  int join(std::chrono::milliseconds bound = kFailBound);

 private:
  pid_t pid_ = 0;
};

}  // namespace tw::test
