// zu_service_host: the stand-in's service manager at boot and shutdown.
//
//   zu_service_host boot     starts the automatic services, then stays; on
//                            SIGTERM (or SIGINT, SIGHUP) stops every running
//                            service and exits 0 when each one stopped, else 1
//   zu_service_host events   prints the Application event log, one record a line
//   zu_service_host program NAME
//                            prints the program the service NAME is registered
//                            to run; exits 1 when it is not installed
//
// Machine state is under $ZU_PLATFORM_ROOT (default /var/lib/tarnwell).
#include <iostream>
#include <string>

#include "loam/platform/service_host/zuServiceHost.h"
#include "loam/platform/zuPlatformError.h"
#include "loam/platform/zuPlatformEvent.h"
#include "loam/platform/zuPlatformEventLog.h"
#include "loam/platform/zuPlatformSignals.h"
#include "loam/platform/zuPlatformWait.h"

namespace zp = zuPlatform;

namespace {

constexpr int kExitStopFailed = 1;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

zp::Handle g_stopEvent = zp::kInvalidHandle;

bool onSignal(u32) {
  (void)zp::setEvent(g_stopEvent);
  return true;
}

int boot() {
  // Lives as long as the process: the signal thread may set it until the very end.
  g_stopEvent = zp::createEvent();
  if (!zp::isValidHandle(g_stopEvent)) {
    std::cerr << "No stop event: error " << zp::getLastError() << "." << std::endl;
    return kExitStopFailed;
  }
  if (!zp::setConsoleCtrlHandler(onSignal, true)) {
    std::cerr << "No signal handler: error " << zp::getLastError() << "." << std::endl;
    return kExitStopFailed;
  }
  zuServiceHost host(std::cerr, g_stopEvent);
  const u32 failed = host.boot();
  std::cerr << "Boot done: " << failed << " service(s) failed to start." << std::endl;
  const zp::Handle waitOn[] = {g_stopEvent};
  while (zp::waitForAny(waitOn, zp::kWaitForever) != 0) {
  }
  std::cerr << "Stop requested: stopping every running service." << std::endl;
  const bool stopped = host.stopAll();
  std::cerr << (stopped ? "Every service stopped." : "Not every service stopped.") << std::endl;
  return stopped ? 0 : kExitStopFailed;
}

int events() {
  const bool read = zp::forEachEventRecord(
      [](const zp::EventRecord& record) { std::cout << zp::formatEventRecord(record) << '\n'; });
  std::cout << std::flush;
  if (read) return 0;
  std::cerr << "The event log cannot be read: error " << zp::getLastError() << "." << std::endl;
  return 1;
}

int program(const std::string& name) {
  std::string path;
  if (zuServiceHost::registeredProgram(name, path)) {
    std::cout << path << std::endl;
    return 0;
  }
  const u32 error = zp::getLastError();
  if (error == zp::kErrorServiceDoesNotExist)
    std::cerr << "The " << name << " service is not installed." << std::endl;
  else
    std::cerr << "The " << name << " service cannot be read: error " << error << "." << std::endl;
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc >= 2 ? argv[1] : "";
  if (argc == 2 && command == "boot") return boot();
  if (argc == 2 && command == "events") return events();
  if (argc == 3 && command == "program") return program(argv[2]);
  std::cerr << "usage: zu_service_host boot|events|program NAME" << std::endl;
  return kExitUsage;
}
