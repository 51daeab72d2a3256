#pragma once
// "-connect PORT": asks the agent that listens on this machine's loopback
// port for its Connect answer, as a client would. The self-update script
// uses it to tell that the new program on trial answers, not only runs.
#include <ostream>

#include "loam/platform/zuTypes.h"

class uaConnectCheck {
 public:
  static constexpr const char* kOption = "-connect";
  static constexpr u32 kExitAnswered = 0;
  static constexpr u32 kExitNoAnswer = 1;

  // Tries 127.0.0.1, then ::1; says on out which answered and with what
  // version, or why none did. kExitAnswered or kExitNoAnswer.
  [[nodiscard]] static u32 ask(u16 port, std::ostream& out);
};
