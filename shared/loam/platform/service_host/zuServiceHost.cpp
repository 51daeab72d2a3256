/*
 * Reads the installed services from the service control manager, starts the automatic ones in
 * dependency order at boot and stops every running one at shutdown. loadServices gives both paths
 * the same list of names, start types, dependencies and statuses. boot orders that list with
 * startOrder and hands each service to startOne. stopAll stops it in waves, dependants before what
 * they depend on. Both paths wait through waitFor, which polls the status and allows each step of
 * progress its wait hint. Every outcome goes to the output stream, and note and failure also add
 * it to the event log.
 */
#include "loam/platform/service_host/zuServiceHost.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "loam/platform/zuPlatformError.h"
#include "loam/platform/zuPlatformThread.h"
#include "loam/platform/zuPlatformWait.h"

namespace zp = zuPlatform;

namespace {

using Clock = std::chrono::steady_clock;

// How often a pending service's status is read.
constexpr u32 kPollIntervalMs = 50;
constexpr u32 kErrorServiceDependencyFail = 1068;
constexpr u32 kErrorCircularDependency = 1059;
// The message table's event whose text is its one insertion string.
constexpr u32 kEventText = 109;

// A service handle closed when it goes.
class ScopedService {
 public:
  // An open that fails leaves kScHandleNone, which the destructor skips.
  ScopedService(zp::ScHandle manager, const std::string& name, u32 access)
      : handle_(zp::openService(manager, name.c_str(), access)) {}
  ~ScopedService() {
    if (handle_ != zp::kScHandleNone) (void)zp::closeServiceHandle(handle_);
  }
  // Not copyable, so each handle is closed exactly once.
  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;
  zp::ScHandle get() const { return handle_; }

 private:
  zp::ScHandle handle_;
};

// ASCII only and independent of the locale: "Tcpip" matches "tcpip", and bytes outside A-Z compare
// as they are.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Comparing the sizes first keeps std::equal from reading past the end of b.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

// The index of the installed service of that name; services.size() when none.
template <class List>
size_t findService(const List& services, const std::string& name) {
  // A linear scan; the first case-insensitive match wins.
  for (size_t i = 0; i < services.size(); ++i) {
    if (sameName(services[i].name, name)) return i;
  }
  return services.size();
}

// A hint of 0 gives the full kMaxWaitHintMs, and larger hints are capped at it. A 2000 ms hint
// under a larger cap gives 2000 ms.
u32 stepWaitMs(const zp::ServiceStatus& status) {
  return status.waitHint == 0 ? zuServiceHost::kMaxWaitHintMs
                              : std::min(status.waitHint, zuServiceHost::kMaxWaitHintMs);
}

std::string theService(const std::string& name) { return "The " + name + " service"; }

// The service's configuration at the start of buffer; false with the
// platform's error when it cannot be read (gone, or never installed).
bool readConfig(zp::ScHandle manager, const std::string& name,
                std::vector<zp::QueryServiceConfig>& buffer) {
  // The first query asks only for the size needed. The buffer is counted in whole
  // QueryServiceConfig elements so that buffer[0] is aligned. The extra element covers rounding
  // down and a needed of 0: 100 bytes with 40-byte elements gives 3 elements, or 120 bytes.
  ScopedService handle(manager, name, zp::kServiceQueryConfig);
  if (handle.get() == zp::kScHandleNone) return false;
  u32 needed = 0;
  (void)zp::queryServiceConfig(handle.get(), nullptr, 0, &needed);
  buffer.assign(needed / sizeof(zp::QueryServiceConfig) + 1, zp::QueryServiceConfig{});
  const u32 size = static_cast<u32>(buffer.size() * sizeof(zp::QueryServiceConfig));
  return zp::queryServiceConfig(handle.get(), buffer.data(), size, &needed);
}

}  // namespace

bool zuServiceHost::registeredProgram(const std::string& name, std::string& program) {
  const zp::ScHandle manager = zp::openScManager(zp::kScManagerConnect);
  if (manager == zp::kScHandleNone) return false;
  std::vector<zp::QueryServiceConfig> buffer;
  const bool read = readConfig(manager, name, buffer);
  // Taken before closeServiceHandle, which can overwrite the last error, and restored below for
  // the caller.
  const u32 error = zp::getLastError();
  (void)zp::closeServiceHandle(manager);
  if (!read) {
    zp::setLastError(error);
    return false;
  }
  // A null image path counts as empty, and an empty word list gives an empty program.
  const std::vector<std::string> words =
      zp::parseImagePath(buffer[0].binaryPathName ? buffer[0].binaryPathName : "");
  program = words.empty() ? "" : words[0];
  return true;
}

zuServiceHost::zuServiceHost(std::ostream& out, zp::Handle stopEvent)
    : out_(out), stopEvent_(stopEvent) {
  // On failure manager_ stays kScHandleNone, and loadServices reports it at the first use.
  manager_ = zp::openScManager(zp::kScManagerAllAccess);
  eventSource_ = zp::registerEventSource(kEventSource);
}

zuServiceHost::~zuServiceHost() {
  if (manager_ != zp::kScHandleNone) (void)zp::closeServiceHandle(manager_);
  if (eventSource_ != zp::kEventSourceNone) (void)zp::deregisterEventSource(eventSource_);
}

// A rejected event is ignored here; failure reports one.
void zuServiceHost::note(const std::string& line) {
  out_ << line << std::endl;
  const char* strings[] = {line.c_str()};
  (void)zp::reportEvent(eventSource_, zp::kEventLogInformationType, 0, kEventText, 1, strings);
}

void zuServiceHost::failure(const std::string& line) {
  out_ << line << std::endl;
  const char* strings[] = {line.c_str()};
  if (!zp::reportEvent(eventSource_, zp::kEventLogErrorType, 0, kEventText, 1, strings)) {
    out_ << "The event log did not take that line: error " << zp::getLastError() << "."
         << std::endl;
  }
}

// A zero-timeout wait only polls the event. Without a valid event the host never sees a stop
// request.
bool zuServiceHost::stopRequested() const {
  return zp::isValidHandle(stopEvent_) && zp::waitForOne(stopEvent_, 0);
}

bool zuServiceHost::loadServices(std::vector<Service>& out) {
  out.clear();
  std::vector<zp::EnumServiceStatusProcess> listed;
  if (manager_ == zp::kScHandleNone || !zp::enumServicesStatusEx(manager_, listed)) {
    failure("The service database under the platform root cannot be read: error " +
            std::to_string(zp::getLastError()) + ".");
    return false;
  }
  for (const zp::EnumServiceStatusProcess& entry : listed) {
    std::vector<zp::QueryServiceConfig> buffer;
    // A service deleted between the listing and this read is left out.
    if (!readConfig(manager_, entry.serviceName, buffer)) continue;  // deleted since the list
    Service service;
    service.name = entry.serviceName;
    service.startType = buffer[0].startType;
    service.status = entry.status;
    // The dependencies are NUL-separated names ended by an empty one: "a\0b\0\0" yields a and b.
    for (const char* p = buffer[0].dependencies; p && *p;
         p += std::char_traits<char>::length(p) + 1) {
      service.dependencies.emplace_back(p);
    }
    out.push_back(std::move(service));
  }
  return true;
}

// A depth-first search whose post-order puts each dependency before the services that need it.
// Only automatic services start a search, but any installed dependency gets visited and so is
// ordered and started too, whatever its start type.
std::vector<size_t> zuServiceHost::startOrder(const std::vector<Service>& services,
                                              std::vector<bool>& cyclic) {
  enum Mark { kUnseen, kVisiting, kDone };
  std::vector<Mark> marks(services.size(), kUnseen);
  cyclic.assign(services.size(), false);
  std::vector<size_t> order;
  const std::function<void(size_t)> visit = [&](size_t i) {
    marks[i] = kVisiting;
    for (const std::string& dependency : services[i].dependencies) {
      const size_t d = findService(services, dependency);
      if (d == services.size()) continue;  // "tcpip", or missing: the start says so
      // A dependency still being visited closes a cycle, and it is the dependant that gets marked.
      // If A needs B and B needs A, visiting A marks B cyclic, and the order is B, A. B then fails
      // as cyclic and A fails on its dependency B.
      if (marks[d] == kVisiting) {
        cyclic[i] = true;
      } else if (marks[d] == kUnseen) {
        visit(d);
      }
    }
    marks[i] = kDone;
    order.push_back(i);
  };
  for (size_t i = 0; i < services.size(); ++i) {
    if (services[i].startType == zp::kServiceAutoStart && marks[i] == kUnseen) visit(i);
  }
  return order;
}

u32 zuServiceHost::boot() {
  std::vector<Service> services;
  // An unreadable service list counts as one failure.
  if (!loadServices(services)) return 1;
  std::vector<bool> cyclic;
  const std::vector<size_t> order = startOrder(services, cyclic);
  std::vector<bool> running(services.size(), false);
  u32 failed = 0;
  for (const size_t i : order) {
    // Checked before each start, so a stop request during boot ends it at the next service.
    if (stopRequested()) {
      out_ << "Boot cut short by a stop request." << std::endl;
      break;
    }
    const Service& service = services[i];
    if (cyclic[i]) {
      failure(theService(service.name) + " depends on itself through its dependencies: error " +
              std::to_string(kErrorCircularDependency) + ".");
      ++failed;
      continue;
    }
    // Only a dependency that is installed and not running stops the start. Unknown names go on to
    // startOne.
    const auto missing =
        std::find_if(service.dependencies.begin(), service.dependencies.end(), [&](const auto& d) {
          const size_t at = findService(services, d);
          return at != services.size() && !running[at];
        });
    if (missing != service.dependencies.end()) {
      failure(theService(service.name) + " depends on the " + *missing +
              " service, which did not start: error " +
              std::to_string(kErrorServiceDependencyFail) + ".");
      ++failed;
      continue;
    }
    running[i] = startOne(service);
    // A start that a stop request cut short is not counted as failed.
    if (!running[i] && !stopRequested()) ++failed;
  }
  return failed;
}

bool zuServiceHost::startOne(const Service& service) {
  // Refused before any handle is opened.
  if (service.startType == zp::kServiceDisabled) {
    failure(theService(service.name) + " is disabled: error " +
            std::to_string(zp::kErrorServiceDisabled) + ".");
    return false;
  }
  ScopedService handle(manager_, service.name, zp::kServiceStart | zp::kServiceQueryStatus);
  zp::ServiceStatus status;
  if (!zp::queryServiceStatus(handle.get(), &status)) {
    failure(theService(service.name) + " failed to start: error " +
            std::to_string(zp::getLastError()) + ".");
    return false;
  }
  if (status.currentState == zp::kServiceRunning) {
    out_ << theService(service.name) << " is running already." << std::endl;
    return true;
  }
  // Only a stopped service is sent the start. One already start-pending goes straight to the wait.
  if (status.currentState == zp::kServiceStopped) {
    out_ << "Starting " << service.name << "." << std::endl;
    // 1056: someone else started it meanwhile; wait for it like for our own.
    if (!zp::startService(handle.get(), 0, nullptr) &&
        zp::getLastError() != zp::kErrorServiceAlreadyRunning) {
      failure(theService(service.name) + " failed to start: error " +
              std::to_string(zp::getLastError()) + ".");
      return false;
    }
  }
  // No overall deadline: only the wait hints bound the start, and the stop event can interrupt it.
  switch (waitFor(handle.get(), zp::kServiceRunning, Clock::time_point::max(), true, status)) {
    case Wait::kReached:
      note(theService(service.name) + " entered the running state.");
      return true;
    case Wait::kStopped:
      failure(theService(service.name) + " stopped while it started: error " +
              std::to_string(status.win32ExitCode) + ".");
      return false;
    case Wait::kTimedOut:
      failure(theService(service.name) + " did not report running within its wait hint (" +
              std::to_string(stepWaitMs(status)) + " ms): error " +
              std::to_string(zp::kErrorServiceRequestTimeout) + ".");
      return false;
    // An interrupted start is not reported; boot sees the stop request itself.
    case Wait::kInterrupted:
      return false;
    case Wait::kFailed:
      break;
  }
  failure(theService(service.name) + " cannot be queried: error " +
          std::to_string(zp::getLastError()) + ".");
  return false;
}

// Polls every kPollIntervalMs. The step deadline restarts whenever the checkpoint or the state
// changes, so a service that keeps making progress may wait longer than one hint, up to end. With
// a 3000 ms hint and a checkpoint change at 2000 ms, the step ends at 5000 ms.
zuServiceHost::Wait zuServiceHost::waitFor(zp::ScHandle handle, u32 wanted, Clock::time_point end,
                                           bool interruptible, zp::ServiceStatus& last) {
  if (!zp::queryServiceStatus(handle, &last)) return Wait::kFailed;
  // The latest wait hint counts from the service's last progress.
  auto progress = Clock::now();
  for (;;) {
    // Checked before the stopped state, so waiting for kServiceStopped ends as kReached.
    if (last.currentState == wanted) return Wait::kReached;
    if (last.currentState == zp::kServiceStopped) return Wait::kStopped;
    const auto now = Clock::now();
    const auto stepEnd = progress + std::chrono::milliseconds(stepWaitMs(last));
    // On a timeout, last holds the status whose hint ran out; the callers report that hint.
    if (now >= std::min(stepEnd, end)) return Wait::kTimedOut;
    if (interruptible && zp::isValidHandle(stopEvent_)) {
      if (zp::waitForOne(stopEvent_, kPollIntervalMs)) return Wait::kInterrupted;
    } else {
      zp::sleepFor(kPollIntervalMs);
    }
    zp::ServiceStatus next;
    if (!zp::queryServiceStatus(handle, &next)) return Wait::kFailed;
    if (next.checkPoint != last.checkPoint || next.currentState != last.currentState) {
      progress = Clock::now();
    }
    last = next;
  }
}

// True when the control was taken or the service is already stopping or stopped; stopped says it
// is already down. A false result has been reported already.
bool zuServiceHost::sendStop(zp::ScHandle handle, const Service& service,
                             Clock::time_point deadline, bool& stopped) {
  stopped = false;
  for (;;) {
    zp::ServiceStatus status;
    if (zp::controlService(handle, zp::kServiceControlStop, &status)) {
      stopped = status.currentState == zp::kServiceStopped;
      return true;
    }
    const u32 err = zp::getLastError();
    // A service that is not active counts as stopped.
    if (err == zp::kErrorServiceNotActive) {
      stopped = true;
      return true;
    }
    if (err == zp::kErrorServiceCannotAcceptControl && zp::queryServiceStatus(handle, &status)) {
      // A stop already under way counts as taken; the caller waits for it with stopped left false.
      if (status.currentState == zp::kServiceStopPending) return true;
      if (status.currentState == zp::kServiceStopped) {
        stopped = true;
        return true;
      }
      if (status.currentState == zp::kServiceStartPending) {
        // Still starting: it takes the control once it runs, if it gets there in time.
        switch (waitFor(handle, zp::kServiceRunning, deadline, false, status)) {
          case Wait::kReached:
            continue;
          case Wait::kStopped:
            stopped = true;
            return true;
          case Wait::kTimedOut:
            failure(theService(service.name) + " was still starting past its wait hint (" +
                    std::to_string(stepWaitMs(status)) + " ms) and did not take the stop control.");
            return false;
          case Wait::kInterrupted:
          // These fall through to the generic failure, which reports the control's error rather
          // than the query's.
          case Wait::kFailed:
            break;
        }
      }
    }
    failure(theService(service.name) + " did not take the stop control: error " +
            std::to_string(err) + ".");
    return false;
  }
}

// One deadline covers every wave.
bool zuServiceHost::stopAll(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  std::vector<Service> services;
  if (!loadServices(services)) return false;
  std::vector<Service> pending;
  for (Service& service : services) {
    // Every service that the listing did not show as stopped.
    if (service.status.currentState != zp::kServiceStopped) pending.push_back(std::move(service));
  }
  bool everyStopped = true;
  while (!pending.empty()) {
    // Those no other running service depends on go first; a cycle goes all at once.
    std::vector<Service> wave;
    std::vector<Service> later;
    for (Service& service : pending) {
      // A service is held back while any other pending service lists it as a dependency. If A
      // needs B and both run, the first wave is A and the next is B.
      const bool needed = std::any_of(pending.begin(), pending.end(), [&](const Service& other) {
        return &other != &service &&
               std::any_of(other.dependencies.begin(), other.dependencies.end(),
                           [&](const std::string& d) { return sameName(d, service.name); });
      });
      (needed ? later : wave).push_back(service);
    }
    // When every pending service is needed by another, they form a cycle and all stop together.
    if (wave.empty()) wave.swap(later);

    struct Stopping {
      const Service* service;
      std::unique_ptr<ScopedService> handle;
      bool waiting;
    };
    // Points into wave, which is declared first and so outlives it.
    std::vector<Stopping> stopping;
    for (const Service& service : wave) {
      auto handle = std::make_unique<ScopedService>(manager_, service.name,
                                                    zp::kServiceStop | zp::kServiceQueryStatus);
      out_ << "Stopping " << service.name << "." << std::endl;
      bool stopped = false;
      // Once the deadline has passed, the rest are reported without a control being sent.
      if (Clock::now() >= deadline) {
        failure(theService(service.name) +
                " was not sent the stop control: the host's stop bound (" +
                std::to_string(bound.count()) + " ms) had passed.");
        everyStopped = false;
      } else if (!sendStop(handle->get(), service, deadline, stopped)) {
        everyStopped = false;
      } else if (stopped) {
        note(theService(service.name) + " entered the stopped state.");
      } else {
        // Waited for only after the whole wave has its controls, so the services of one wave stop
        // side by side.
        stopping.push_back({&service, std::move(handle), true});
      }
    }
    for (Stopping& s : stopping) {
      zp::ServiceStatus status;
      switch (waitFor(s.handle->get(), zp::kServiceStopped, deadline, false, status)) {
        case Wait::kReached:
        // With kServiceStopped wanted, both results mean the service stopped.
        case Wait::kStopped:
          note(theService(s.service->name) + " entered the stopped state.");
          break;
        case Wait::kTimedOut:
          failure(theService(s.service->name) + " did not stop within its wait hint (" +
                  std::to_string(stepWaitMs(status)) + " ms) or the host's stop bound: error " +
                  std::to_string(zp::kErrorServiceRequestTimeout) + ".");
          everyStopped = false;
          break;
        case Wait::kInterrupted:
        case Wait::kFailed:
          failure(theService(s.service->name) + " cannot be queried: error " +
                  std::to_string(zp::getLastError()) + ".");
          everyStopped = false;
          break;
      }
    }
    // Services that failed to stop are dropped, so those they depend on still go in the next wave.
    pending.swap(later);
  }
  return everyStopped;
}
