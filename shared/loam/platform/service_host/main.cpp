// zu_service_host: the stand-in's service manager at boot and shutdown.
//
//   zu_service_host boot     starts the automatic services, then stays; on
//                            SIGTERM (or SIGINT, SIGHUP) stops every running
//                            service and exits 0 when each one stopped, else 1.
//                            It holds <root>/boot-host.lock while it runs, so a
//                            self-update can tell that the host has stopped
//   zu_service_host events   prints the Application event log, one record a line;
//                            exits 1 when the platform root holds none
//   zu_service_host program NAME
//                            prints the program the service NAME is registered
//                            to run; exits 1 when it is not installed
//   zu_service_host report SOURCE error|warning|information TEXT
//                            adds TEXT to the Application event log under
//                            SOURCE (event 109), as a script's eventcreate
//                            would; exits 1 when it cannot be written
//
// Machine state is under $ZU_PLATFORM_ROOT (default /var/lib/tarnwell).
#include <iostream>
#include <string>

#include "loam/platform/service_host/zuServiceHost.h"
#include "loam/platform/zuPlatformError.h"
#include "loam/platform/zuPlatformEvent.h"
#include "loam/platform/zuPlatformEventLog.h"
#include "loam/platform/zuPlatformFile.h"
#include "loam/platform/zuPlatformFileLock.h"
#include "loam/platform/zuPlatformRoot.h"
#include "loam/platform/zuPlatformSignals.h"
#include "loam/platform/zuPlatformWait.h"

namespace zp = zuPlatform;

namespace {

constexpr int kExitStopFailed = 1;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr const char* kHostLockName = "boot-host.lock";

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
  // While it is held the host runs; it goes with the process however it ends.
  const std::string lockPath = zp::rootFolder() + "/" + kHostLockName;
  const zp::Handle hostLock = zp::acquireLockFile(lockPath);
  const u32 failed = host.boot();
  std::cerr << "Boot done: " << failed << " service(s) failed to start." << std::endl;
  const zp::Handle waitOn[] = {g_stopEvent};
  while (zp::waitForAny(waitOn, zp::kWaitForever) != 0) {
  }
  std::cerr << "Stop requested: stopping every running service." << std::endl;
  const bool stopped = host.stopAll();
  std::cerr << (stopped ? "Every service stopped." : "Not every service stopped.") << std::endl;
  if (zp::isValidHandle(hostLock)) zp::releaseLockFile(hostLock, lockPath);
  return stopped ? 0 : kExitStopFailed;
}

int events() {
  u64 shown = 0;
  const bool read = zp::forEachEventRecord([&](const zp::EventRecord& record) {
    std::cout << zp::formatEventRecord(record) << '\n';
    ++shown;
  });
  std::cout << std::flush;
  if (!read) {
    std::cerr << "The event log cannot be read: error " << zp::getLastError() << "." << std::endl;
    return kExitFailed;
  }
  // Printing nothing would read as an empty log; a root without one is most
  // often not the root the services run under.
  zp::FindData log;
  if (shown == 0 && zp::fileInfo(zp::eventLogFile(), log) != 0) {
    std::cerr << "There is no event log under the platform root " << zp::rootFolder()
              << ": nothing was ever reported there. " << zp::kPlatformRootVariable
              << " names the root the services run under (" << zp::kDefaultPlatformRoot
              << " when it is not set)." << std::endl;
    return kExitFailed;
  }
  return 0;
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

int report(const std::string& source, const std::string& type, const std::string& text) {
  u16 eventType = 0;
  if (type == "error")
    eventType = zp::kEventLogErrorType;
  else if (type == "warning")
    eventType = zp::kEventLogWarningType;
  else if (type == "information")
    eventType = zp::kEventLogInformationType;
  else
    return kExitUsage;
  // Event 109 is "%1": the text as it is.
  constexpr u32 kTextEvent = 109;
  const zp::EventSourceHandle handle = zp::registerEventSource(source.c_str());
  const char* strings[] = {text.c_str()};
  const bool reported = handle != zp::kEventSourceNone &&
                        zp::reportEvent(handle, eventType, 0, kTextEvent, 1, strings);
  const u32 error = zp::getLastError();
  if (handle != zp::kEventSourceNone) (void)zp::deregisterEventSource(handle);
  if (reported) return 0;
  std::cerr << "The event cannot be reported: error " << error << "." << std::endl;
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc >= 2 ? argv[1] : "";
  if (argc == 2 && command == "boot") return boot();
  if (argc == 2 && command == "events") return events();
  if (argc == 3 && command == "program") return program(argv[2]);
  if (argc == 5 && command == "report") {
    const int result = report(argv[2], argv[3], argv[4]);
    if (result != kExitUsage) return result;
  }
  std::cerr << "usage: zu_service_host boot|events|program NAME|report SOURCE "
               "error|warning|information TEXT"
            << std::endl;
  return kExitUsage;
}
