// The manager's side of the service control manager: handles, install,
// delete, queries, start (spawn and hand-shake) and controls.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "internal/zuPlatformServiceParts.h"
#include "internal/zuPlatformSpawn.h"
#include "loam/platform/zuPlatformProcess.h"
#include "loam/platform/zuPlatformRegistry.h"
#include "loam/platform/zuPlatformRoot.h"

namespace zuPlatform {

using namespace service;

namespace {

using store::Fd;

// Runtime folders hold the status file, the locks, the sockets and the output log, so only the
// owner may enter them. The root and work folders are made with 0755 instead.
constexpr mode_t kRuntimeMode = 0700;
// spawnService builds the child's whole environment itself, so this fixed list is the only PATH a
// service program ever sees.
constexpr const char* kServiceSearchPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The bound in milliseconds for a start and for a control exchange, also written as the wait hint
// of a pending start. It is atomic so the test setter below may change it while other threads read
// it.
std::atomic<i64> g_waitBoundMs{kDefaultWaitBoundMs};

// A start lock that another process holds past the bound reads as a locked
// database, as Windows' own lock does.
u32 startLockError(int err) {
  // For example, ETIMEDOUT becomes kErrorServiceDatabaseLocked, while any other errno goes through
  // errorFromErrno, with access denied as its fallback.
  return err == ETIMEDOUT ? kErrorServiceDatabaseLocked : errorFromErrno(err, kErrorAccessDenied);
}

// Removes a service marked for delete once it has stopped. True when it went.
bool reapIfMarked(const std::string& escaped, const ServiceConfig& config) {
  // This unlocked check first skips any service that is not both marked and stopped, so most calls
  // never take the registry lock.
  if (!config.deleteFlag || effectiveStatus(escaped).currentState != kServiceStopped) return false;
  store::RegistryLock lock;
  if (lock.error() != kErrorSuccess) return false;
  // The config passed in was read without the lock, so it is read again under it: another process
  // may have deleted or unmarked the service since.
  ServiceConfig again;
  // Any failure to load here counts as the service already being gone, so callers treat it as not
  // existing.
  if (loadConfig(escaped, again) != kErrorSuccess) return true;
  if (!again.deleteFlag) return false;
  // If the delete fails, the key stays and callers go on seeing the service.
  if (store::deleteKeyTree(serviceKeyFolder(escaped)) != kErrorSuccess) return false;
  ::unlink(runtimeFile(escaped, "status").c_str());
  // The status file goes with the key, so a service later created under the same name does not
  // read this one's old state.
  return true;
}

// --- handles ---------------------------------------------------------------

struct ScEntry {
  // lookupEntry rejects a handle of the wrong kind: a manager handle passed as a service, or the
  // reverse.
  bool manager = false;
  // These rights are stored as asked for at open and are not checked there; each call checks the
  // bits it needs.
  u32 access = 0;
  std::string escaped;  // the service's folder name
};

// One table for the whole process. Handle numbers start at 1 and only grow, so a closed handle's
// number is never given out again.
struct ScTable {
  std::mutex mutex;
  std::unordered_map<ScHandle, ScEntry> entries;
  ScHandle next = 1;
};

// A function-local static, so it is built on first use, and C++ makes that first initialisation
// thread-safe.
ScTable& scTable() {
  static ScTable table;
  return table;
}

ScHandle addEntry(ScEntry entry) {
  ScTable& table = scTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  // The number is read and incremented under the mutex, so two threads never receive the same
  // handle.
  const ScHandle handle = table.next++;
  table.entries.emplace(handle, std::move(entry));
  return handle;
}

// Finds a handle of the wanted kind holding the wanted rights; sets the last
// error (6 or 5) when it does not.
bool lookupEntry(ScHandle handle, bool manager, u32 rights, ScEntry& out) {
  {
    ScTable& table = scTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.entries.find(handle);
    if (it == table.entries.end() || it->second.manager != manager) {
      return fail(kErrorInvalidHandle);
    }
    // The entry is copied out under the mutex, so the rights check and the rest of the call run
    // without holding it, and a concurrent close cannot pull the entry away mid-call.
    out = it->second;
  }
  // Every requested bit must be held. A rights mask of 0 always passes, which lets controlService
  // report its own error for a control it does not know.
  if ((out.access & rights) != rights) return fail(kErrorAccessDenied);
  return true;
}

// --- starting --------------------------------------------------------------

bool dependencyPresent(const std::string& name) {
  // Names on the system allow list count as present without any key of their own.
  for (const char* system : kSystemServiceAllowList) {
    if (store::equalsNoCase(name, system)) return true;
  }
  // A name that fails the name check can never be a key, so it reads as absent rather than as an
  // error.
  if (checkServiceName(name.c_str()) != kErrorSuccess) return false;
  ServiceConfig config;
  // A dependency that is marked for delete counts as gone.
  return loadConfig(store::escapeName(name), config) == kErrorSuccess && !config.deleteFlag;
}

// StartService reports a program it cannot reach as 2, whichever part of its
// path is missing (CreateProcess would say 3 for a missing folder).
u32 spawnError(int err) {
  return err == ENOTDIR ? kErrorFileNotFound : spawn::spawnErrorFromErrno(err);
}

// Runs the program in a session of its own, never through a shell.
int spawnService(const std::vector<std::string>& args, const std::string& escaped, pid_t& pid) {
  std::vector<char*> argv;
  // argv and envp point into args and env, so those strings must stay alive until the spawn call
  // returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::error_code ec;
  // The root is made absolute because the child runs in the work folder, where a relative root
  // would point somewhere else.
  const std::string root = std::filesystem::absolute(rootFolder(), ec).string();
  // Only these three variables are given, so nothing of the caller's environment reaches the
  // service.
  std::string env[] = {std::string("PATH=") + kServiceSearchPath, "ZU_PLATFORM_ROOT=" + root,
                       std::string(kServiceMarkerVariable) + "=" + escaped};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string log = runtimeFile(escaped, "output.log");
  const std::string work = workFolder();

  spawn::SpawnSetup setup;
  // Standard input reads /dev/null. Standard output is appended to the service's output.log, and
  // standard error shares it.
  setup.openStandard(0, "/dev/null", O_RDONLY, 0);
  setup.openStandard(1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  setup.copyStandard(1, 2);
  setup.workingFolder(work.c_str());
  // Returns an errno-style code, where 0 means the child was started and pid was set.
  return setup.spawn(pid, argv.data(), envp.data(), false);
}

// Waits for the started program's dispatcher to say hello on the start
// socket and answers with the service main's arguments. False when the
// program ended first or the bound passed.
bool awaitDispatcher(int listener, int pidfd, pid_t pid, const std::string& reply,
                     Clock::time_point deadline) {
  for (;;) {
    // Time left is recomputed on every pass, so dropping stray connections and retrying never
    // stretches the bound.
    const i64 left = msLeft(deadline);
    if (left <= 0) return false;
    pollfd fds[2] = {{listener, POLLIN, 0}, {pidfd, POLLIN, 0}};
    // Without a pidfd only the listener is polled, and the child's death then goes unseen until
    // the deadline passes.
    const int rc = store::pollFor(std::span<pollfd>(fds, pidfd >= 0 ? 2 : 1), left);
    if (rc < 0) return false;
    // A return of 0 means the poll ran out of time; the loop then finds no time left and returns
    // false.
    if (rc == 0) continue;
    if (fds[0].revents & POLLIN) {
      Fd conn = acceptUnix(listener, false);
      if (!conn.valid()) continue;
      ucred cred{};
      socklen_t length = sizeof cred;
      // SO_PEERCRED gives the connecting process's pid. A connection from any other process is
      // closed as conn leaves scope, and the wait goes on.
      if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
          cred.pid != pid) {
        continue;  // not the process we started
      }
      std::string hello;
      u32 magic = 0;
      // The hello must arrive within the remaining time and be exactly 4 bytes; the read is
      // limited to 16.
      if (store::waitReadable(conn.get(), msLeft(deadline)) != 1 ||
          !receiveMessage(conn.get(), hello, 16) || hello.size() != 4) {
        continue;
      }
      std::memcpy(&magic, hello.data(), 4);
      if (magic != kHelloMagic) continue;
      // Returns whether the reply was sent; the connection closes as the function returns.
      return sendMessage(conn.get(), reply.data(), reply.size());
    }
    // The listener is checked first, so a hello that arrives in the same poll as the child's death
    // still counts.
    if (pidfd >= 0 && (fds[1].revents & POLLIN)) return false;
  }
}

// A process that reported STOPPED may still be on its way out; wait for it
// (bounded) before starting another. 1056 when one is really running.
u32 waitForPreviousProcess(const std::string& escaped, Clock::time_point deadline) {
  const std::string aliveLock = runtimeFile(escaped, "alive.lock");
  for (;;) {
    // A free alive.lock means no process of this service is running.
    if (!store::isLockHeld(aliveLock)) return kErrorSuccess;
    ServiceStatusProcess raw;
    // A held lock with any state other than STOPPED, or with no pid recorded, means a process
    // really is running.
    if (!readRawStatus(escaped, raw) || raw.currentState != kServiceStopped || raw.processId == 0) {
      return kErrorServiceAlreadyRunning;
    }
    Fd pidfd(store::openPidfd(static_cast<pid_t>(raw.processId)));
    if (!pidfd.valid()) {
      // Gone already, unless something else holds its lock.
      if (errno != ESRCH || store::isLockHeld(aliveLock)) return kErrorServiceAlreadyRunning;
      return kErrorSuccess;
    }
    // The wait is for the process's exit within the remaining time. After it, the loop checks the
    // lock again; for example, a lock freed at exit then gives success.
    if (store::waitReadable(pidfd.get(), msLeft(deadline)) != 1) {
      return kErrorServiceAlreadyRunning;
    }
  }
}

// The configuration of a service that may be started now, with its program
// and arguments; else the error of why not.
u32 loadStartable(const std::string& escaped, ServiceConfig& config,
                  std::vector<std::string>& args) {
  const u32 err = loadConfig(escaped, config);
  // A key that has vanished behind an open handle reads as marked for delete, not as missing.
  if (err == kErrorServiceDoesNotExist) return kErrorServiceMarkedForDelete;
  if (err != kErrorSuccess) return err;
  if (config.deleteFlag) return kErrorServiceMarkedForDelete;
  if (config.start == kServiceDisabled) return kErrorServiceDisabled;
  for (const std::string& dependency : config.dependencies) {
    if (!dependencyPresent(dependency)) return kErrorServiceDependencyDeleted;
  }
  args = parseImagePath(config.imagePath);
  // The program must be an absolute path: no PATH search is done for it. For example, "svc" alone
  // gives kErrorFileNotFound.
  if (args.empty() || args[0].empty() || args[0][0] != '/') return kErrorFileNotFound;
  return kErrorSuccess;
}

}  // namespace

ScHandle openScManager(u32 access) {
  // A missing root is an empty database: a query (is it installed, which
  // program) makes nothing; the first service created makes the root.
  const std::string root = rootFolder();
  struct stat st {};
  // The root counts as missing only when stat fails with ENOENT. Any other stat failure falls
  // through to makeFolders, which reports it.
  const bool missing = ::stat(root.c_str(), &st) != 0 && errno == ENOENT;
  if (!missing) {
    const int err = store::makeFolders(root, 0755);
    if (err != 0) {
      setLastError(errorFromErrno(err, kErrorAccessDenied));
      return kScHandleNone;
    }
  }
  // Manager handles carry no service name.
  return addEntry(ScEntry{true, access, std::string()});
}

ScHandle openService(ScHandle manager, const char* serviceName, u32 access) {
  ScEntry entry;
  if (!lookupEntry(manager, true, kScManagerConnect, entry)) return kScHandleNone;
  if (const u32 err = checkServiceName(serviceName); err != kErrorSuccess) {
    setLastError(err);
    return kScHandleNone;
  }
  const std::string escaped = store::escapeName(serviceName);
  // Writers' leftover files in the key folder are removed before the config is read.
  store::removeLeftovers(serviceKeyFolder(escaped));
  ServiceConfig config;
  u32 err = loadConfig(escaped, config);
  // Opening a stopped service that is marked for delete removes it, and the open reports that it
  // does not exist.
  if (err == kErrorSuccess && reapIfMarked(escaped, config)) err = kErrorServiceDoesNotExist;
  if (err != kErrorSuccess) {
    setLastError(err);
    return kScHandleNone;
  }
  return addEntry(ScEntry{false, access, escaped});
}

ScHandle createService(ScHandle manager, const char* serviceName, const char* displayName,
                       u32 access, u32 serviceType, u32 startType, u32 errorControl,
                       const char* binaryPathName, const char* dependencies,
                       const char* serviceStartName) {
  ScEntry entry;
  if (!lookupEntry(manager, true, kScManagerCreateService, entry)) return kScHandleNone;
  u32 err = checkServiceName(serviceName);
  // The display name shares the service name's maximum length.
  if (err == kErrorSuccess && displayName && std::strlen(displayName) > kMaxServiceNameLength) {
    err = kErrorInvalidName;
  }
  // Only own-process services are accepted, with a start type of auto, demand or disabled, a known
  // error control, and a non-empty program path.
  if (err == kErrorSuccess &&
      (serviceType != kServiceWin32OwnProcess ||
       (startType != kServiceAutoStart && startType != kServiceDemandStart &&
        startType != kServiceDisabled) ||
       errorControl > kServiceErrorCritical || !binaryPathName || !*binaryPathName)) {
    err = kErrorInvalidParameter;
  }
  if (err != kErrorSuccess) {
    setLastError(err);
    return kScHandleNone;
  }
  std::string dependencyBlock;
  // The dependency list is a run of null-terminated strings ended by an empty one. For example,
  // "a\0b\0\0" walks "a", then "b", then stops.
  for (const char* p = dependencies; p && *p; p += std::strlen(p) + 1) {
    dependencyBlock += stringBytes(p);
  }
  // One extra null closes the multi-string; with no dependencies no value is written at all.
  if (!dependencyBlock.empty()) dependencyBlock += '\0';

  const std::string escaped = store::escapeName(serviceName);
  // The root is made here because openScManager leaves a missing root alone; the first service
  // created makes it.
  if (const int rootErr = store::makeFolders(rootFolder(), 0755); rootErr != 0) {
    setLastError(errorFromErrno(rootErr, kErrorAccessDenied));
    return kScHandleNone;
  }
  // The registry lock covers the existence check and the write, so two creators of the same name
  // cannot both pass the check.
  store::RegistryLock lock;
  if (lock.error() != kErrorSuccess) {
    setLastError(lock.error());
    return kScHandleNone;
  }
  ServiceConfig existing;
  // A marked, stopped service is cleared so its name can be reused. A marked one that is still
  // running refuses the create.
  if (loadConfig(escaped, existing) == kErrorSuccess) {
    if (!existing.deleteFlag) {
      setLastError(kErrorServiceExists);
      return kScHandleNone;
    }
    if (effectiveStatus(escaped).currentState != kServiceStopped) {
      setLastError(kErrorServiceMarkedForDelete);
      return kScHandleNone;
    }
    if (const u32 deleteErr = store::deleteKeyTree(serviceKeyFolder(escaped));
        deleteErr != kErrorSuccess) {
      setLastError(deleteErr);
      return kScHandleNone;
    }
  }
  std::string folder;
  bool created = false;
  err = store::createKeys("", {"SYSTEM", "CurrentControlSet", "Services", serviceName}, folder,
                          created);
  store::RegKeyData key;
  // The key is read back after being created, so these values are set onto whatever values it
  // already holds.
  if (err == kErrorSuccess) err = store::readKey(folder, key);
  if (err == kErrorSuccess) {
    key.set("Type", kRegDword, dwordBytes(serviceType));
    key.set("Start", kRegDword, dwordBytes(startType));
    key.set("ErrorControl", kRegDword, dwordBytes(errorControl));
    key.set("ImagePath", kRegExpandSz, stringBytes(binaryPathName));
    // The display name falls back to the service name, and the account falls back to the local
    // system account.
    key.set("DisplayName", kRegSz, stringBytes(displayName ? displayName : serviceName));
    key.set("ObjectName", kRegSz,
            stringBytes(serviceStartName ? serviceStartName : kLocalSystemAccount));
    if (!dependencyBlock.empty()) key.set("DependOnService", kRegMultiSz, dependencyBlock);
    err = store::writeKey(folder, key);
  }
  if (err != kErrorSuccess) {
    setLastError(err);
    return kScHandleNone;
  }
  ::unlink(runtimeFile(escaped, "status").c_str());
  return addEntry(ScEntry{false, access, escaped});
}

bool deleteService(ScHandle service) {
  ScEntry entry;
  if (!lookupEntry(service, false, kDelete, entry)) return false;
  const std::string runtime = runtimeFolder(entry.escaped);
  // The runtime folder must exist to hold manager.lock.
  if (const int err = store::makeFolders(runtime, kRuntimeMode); err != 0) {
    return fail(errorFromErrno(err, kErrorAccessDenied));
  }
  // Not while a start is under way.
  store::FileLock managerLock(runtimeFile(entry.escaped, "manager.lock"));
  // This is the same lock startService holds, so a delete waits for a start that is under way, or
  // fails once the lock wait passes its bound.
  if (!managerLock.lockExclusive()) return fail(startLockError(managerLock.error()));
  store::RegistryLock lock;
  if (lock.error() != kErrorSuccess) return fail(lock.error());
  ServiceConfig config;
  store::RegKeyData key;
  const u32 err = loadConfig(entry.escaped, config, &key);
  // A key that is already gone and one already marked both report marked for delete. This is
  // checked before err, since a missing key comes back as an error.
  if (err == kErrorServiceDoesNotExist || config.deleteFlag) {
    return fail(kErrorServiceMarkedForDelete);
  }
  if (err != kErrorSuccess) return fail(err);
  // A stopped service goes at once; a running one keeps its key, marked, until it stops.
  if (effectiveStatus(entry.escaped, true).currentState == kServiceStopped) {
    const u32 deleteErr = store::deleteKeyTree(serviceKeyFolder(entry.escaped));
    if (deleteErr != kErrorSuccess) return fail(deleteErr);
    ::unlink(runtimeFile(entry.escaped, "status").c_str());
    return true;
  }
  // The key read under this lock is written back with the flag set. reapIfMarked removes it later,
  // from open, enumeration or create, once the service has stopped.
  key.set("DeleteFlag", kRegDword, dwordBytes(1));
  const u32 writeErr = store::writeKey(serviceKeyFolder(entry.escaped), key);
  return writeErr == kErrorSuccess ? true : fail(writeErr);
}

bool queryServiceStatusEx(ScHandle service, ServiceStatusProcess* status) {
  ScEntry entry;
  if (!lookupEntry(service, false, kServiceQueryStatus, entry)) return false;
  // A null status is checked after the handle, so a bad handle reports its own error first.
  if (!status) return fail(kErrorInvalidParameter);
  *status = effectiveStatus(entry.escaped);
  return true;
}

bool queryServiceStatus(ScHandle service, ServiceStatus* status) {
  ServiceStatusProcess full;
  // A null status is passed through as a null pointer, so the Ex call reports invalid parameter
  // only after the handle passes.
  if (!queryServiceStatusEx(service, status ? &full : nullptr)) return false;
  *status = toStatus(full);
  return true;
}

bool queryServiceConfig(ScHandle service, QueryServiceConfig* buffer, u32 bufSize,
                        u32* bytesNeeded) {
  ScEntry entry;
  if (!lookupEntry(service, false, kServiceQueryConfig, entry)) return false;
  if (!bytesNeeded) return fail(kErrorInvalidParameter);
  ServiceConfig config;
  const u32 err = loadConfig(entry.escaped, config);
  if (err == kErrorServiceDoesNotExist) return fail(kErrorServiceMarkedForDelete);
  if (err != kErrorSuccess) return fail(err);

  std::string dependencyBlock;
  for (const std::string& d : config.dependencies) dependencyBlock += stringBytes(d);
  // The dependency block always ends in an extra null; with no dependencies it is a lone null.
  dependencyBlock += '\0';
  // The five texts are packed in this fixed order, and the load order group is always empty.
  const std::string texts[] = {stringBytes(config.imagePath), stringBytes(""), dependencyBlock,
                               stringBytes(config.objectName), stringBytes(config.displayName)};
  size_t needed = sizeof(QueryServiceConfig);
  for (const std::string& t : texts) needed += t.size();
  *bytesNeeded = static_cast<u32>(needed);
  if (!buffer || bufSize < needed) return fail(kErrorInsufficientBuffer);
  // Fields are written through the buffer as a struct, so it must be aligned for one.
  if (reinterpret_cast<std::uintptr_t>(buffer) % alignof(QueryServiceConfig) != 0) {
    return fail(kErrorInvalidParameter);
  }
  // The texts are packed straight after the struct, and the pointers below refer into the caller's
  // own buffer.
  char* cursor = reinterpret_cast<char*>(buffer) + sizeof(QueryServiceConfig);
  char* places[5] = {};
  for (size_t i = 0; i < 5; ++i) {
    places[i] = cursor;
    std::memcpy(cursor, texts[i].data(), texts[i].size());
    cursor += texts[i].size();
  }
  buffer->serviceType = config.type;
  buffer->startType = config.start;
  buffer->errorControl = config.errorControl;
  buffer->binaryPathName = places[0];
  buffer->loadOrderGroup = places[1];
  buffer->tagId = 0;
  buffer->dependencies = places[2];
  buffer->serviceStartName = places[3];
  buffer->displayName = places[4];
  return true;
}

bool startService(ScHandle service, u32 argc, const char* const* argv) {
  ScEntry entry;
  if (!lookupEntry(service, false, kServiceStart, entry)) return false;
  if (argc > 0 && !argv) return fail(kErrorInvalidParameter);
  ServiceConfig config;
  std::vector<std::string> args;
  // The service main's arguments: the service name, then the caller's.
  std::string reply;
  // The reply is rebuilt from whatever config is current. It runs once before the lock and once
  // after it, since the name may have changed in between.
  const auto startArguments = [&] {
    reply = stringBytes(config.name);
    for (u32 i = 0; i < argc; ++i) reply += stringBytes(argv[i] ? argv[i] : "");
    return reply.size() > kMaxStartArgumentBytes ? kErrorInvalidParameter : kErrorSuccess;
  };
  u32 err = loadStartable(entry.escaped, config, args);
  if (err == kErrorSuccess) err = startArguments();
  if (err != kErrorSuccess) return fail(err);

  const std::string runtime = runtimeFolder(entry.escaped);
  int folderErr = store::makeFolders(runtime, kRuntimeMode);
  if (folderErr == 0) folderErr = store::makeFolders(workFolder(), 0755);
  if (folderErr != 0) return fail(errorFromErrno(folderErr, kErrorAccessDenied));

  // The deadline is fixed before the lock is taken, so time spent waiting for the lock counts
  // against the previous-process wait and the hand-shake.
  const auto deadline = Clock::now() + std::chrono::milliseconds(g_waitBoundMs.load());
  // One start at a time per service, in any process.
  store::FileLock managerLock(runtimeFile(entry.escaped, "manager.lock"));
  if (!managerLock.lockExclusive()) return fail(startLockError(managerLock.error()));
  // A delete or change may have come while we waited: start what is there now.
  err = loadStartable(entry.escaped, config, args);
  if (err == kErrorSuccess) err = startArguments();
  if (err == kErrorSuccess) err = waitForPreviousProcess(entry.escaped, deadline);
  // Never a program on trial whose update is gone.
  if (err == kErrorSuccess) err = settleAbandonedTrial(config.name, args[0]);
  if (err != kErrorSuccess) return fail(err);

  const std::string startSocket = runtimeFile(entry.escaped, "start.sock");
  // The socket listens before the spawn, so a quick child finds it waiting.
  Fd listener = listenUnix(startSocket);
  if (!listener.valid()) return fail(errorFromErrno(errno, kErrorGenFailure));
  ServiceStatusProcess pending;
  pending.serviceType = kServiceWin32OwnProcess;
  // START_PENDING is written before the spawn, so queries see the start; its wait hint is the
  // bound itself.
  pending.currentState = kServiceStartPending;
  pending.waitHint = static_cast<u32>(g_waitBoundMs.load());
  if (const int statusErr = writeStatus(entry.escaped, pending); statusErr != 0) {
    ::unlink(startSocket.c_str());
    return fail(errorFromErrno(statusErr, kErrorGenFailure));
  }

  pid_t pid = 0;
  if (const int spawnErr = spawnService(args, entry.escaped, pid); spawnErr != 0) {
    ::unlink(startSocket.c_str());
    // Best effort: the caller learns the error either way.
    (void)writeStatus(entry.escaped, stoppedStatus(spawnError(spawnErr)));
    return fail(spawnError(spawnErr));
  }
  // Every signal to the child goes through its pidfd; without one it is
  // left alone (its dispatcher finds no start socket and ends itself).
  Fd pidfd(store::openPidfd(pid));
  if (!pidfd.valid()) {
    const int pidfdErrno = errno;
    const u32 pidfdErr = errorFromErrno(pidfdErrno, kErrorGenFailure);
    store::logPlatformFault("Service " + entry.escaped + ": no pidfd for process " +
                            std::to_string(pid) + ", " + std::strerror(pidfdErrno) +
                            "; it is not waited for");
    ::unlink(startSocket.c_str());
    (void)writeStatus(entry.escaped, stoppedStatus(pidfdErr));
    return fail(pidfdErr);
  }

  const bool connected = awaitDispatcher(listener.get(), pidfd.get(), pid, reply, deadline);
  // The listener is closed and its socket unlinked either way, so no later dispatcher can reach a
  // stale start socket.
  listener.reset();
  ::unlink(startSocket.c_str());
  if (!connected) {
    // Not reaped yet, so the group is still the child's.
    store::killGroupByPidfd(pidfd.get(), pid);
    (void)store::waitReadable(pidfd.get(), kDefaultWaitBoundMs);  // its death, bounded
  }
  // The program is our child until we end: the reaper reaps it when it ends,
  // so it never lingers as a zombie of a long-lived starter.
  closeProcess(pidfd.release());
  if (connected) return true;
  (void)writeStatus(entry.escaped, stoppedStatus(kErrorServiceRequestTimeout));
  return fail(kErrorServiceRequestTimeout);
}

bool controlService(ScHandle service, u32 control, ServiceStatus* status) {
  u32 right = 0;
  // Each control is mapped to the right it needs; an unknown control leaves right at 0.
  if (control == kServiceControlStop) {
    right = kServiceStop;
  } else if (control == kServiceControlPause || control == kServiceControlContinue ||
             (control >= kServiceControlParamChange && control <= kServiceControlNetBindDisable)) {
    right = kServicePauseContinue;
  } else if (control == kServiceControlInterrogate) {
    right = kServiceInterrogate;
  } else if (control >= kServiceControlUserFirst && control <= kServiceControlUserLast) {
    right = kServiceUserDefinedControl;
  }
  ScEntry entry;
  if (!lookupEntry(service, false, right, entry)) return false;
  // Shutdown is refused only after the handle passes its checks.
  if (control == kServiceControlShutdown) return fail(kErrorInvalidServiceControl);
  if (right == 0) return fail(kErrorInvalidParameter);
  if (!status) return fail(kErrorInvalidParameter);

  *status = toStatus(effectiveStatus(entry.escaped));
  if (status->currentState == kServiceStopped) return fail(kErrorServiceNotActive);
  // One deadline for the whole exchange: connect, send and answer.
  const auto deadline = Clock::now() + std::chrono::milliseconds(g_waitBoundMs.load());
  Fd sock = connectUnix(runtimeFile(entry.escaped, "control.sock"), deadline);
  // A timed-out connect reports a request timeout. Any other connect failure falls through to the
  // state check below.
  if (!sock.valid() && errno == ETIMEDOUT) return fail(kErrorServiceRequestTimeout);
  std::string answer;
  const bool sent = sock.valid() && sendMessage(sock.get(), &control, sizeof control);
  const int ready = sent ? store::waitReadable(sock.get(), msLeft(deadline)) : -1;
  if (ready == 0) return fail(kErrorServiceRequestTimeout);
  // The read limit is one byte over the reply size, so an oversized answer shows up as the wrong
  // size instead of being cut short.
  if (ready < 0 || !receiveMessage(sock.get(), answer, sizeof(ControlReply) + 1) ||
      answer.size() != sizeof(ControlReply)) {
    // No channel (yet, or any more): the state says which.
    *status = toStatus(effectiveStatus(entry.escaped));
    return fail(status->currentState == kServiceStopped ? kErrorServiceNotActive
                                                        : kErrorServiceCannotAcceptControl);
  }
  ControlReply reply;
  std::memcpy(&reply, answer.data(), sizeof reply);
  *status = toStatus(reply.status);
  return reply.error == kErrorSuccess ? true : fail(reply.error);
}

bool enumServicesStatusEx(ScHandle manager, std::vector<EnumServiceStatusProcess>& out) {
  ScEntry entry;
  if (!lookupEntry(manager, true, kScManagerEnumerateService, entry)) return false;
  out.clear();
  const std::string folder = store::joinPath(
      store::hiveFolder(), store::childFolder("", {"SYSTEM", "CurrentControlSet", "Services"}));
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    // No service was ever installed under this root.
    return ec == std::errc::no_such_file_or_directory
               ? true
               : fail(errorFromErrno(ec.value(), kErrorAccessDenied));
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string escaped = it->path().filename().string();
    // Leftovers of writers and the key's own file are not keys.
    if (!store::isEscapedName(escaped) || !it->is_directory(ec)) continue;
    ServiceConfig config;
    // Services that fail to load are skipped; marked, stopped ones are removed here and left out.
    if (loadConfig(escaped, config) != kErrorSuccess || reapIfMarked(escaped, config)) continue;
    out.push_back({config.name, config.displayName, effectiveStatus(escaped)});
  }
  if (ec) return fail(errorFromErrno(ec.value(), kErrorGenFailure));
  // Sorted by ASCII-lowercased name, so case does not affect the order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return store::lowerAsciiCopy(a.serviceName) < store::lowerAsciiCopy(b.serviceName);
  });
  return true;
}

bool closeServiceHandle(ScHandle handle) {
  ScTable& table = scTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  // erase returns 1 only for a live handle, so closing the same handle twice fails the second
  // time.
  return table.entries.erase(handle) == 1 ? true : fail(kErrorInvalidHandle);
}

std::vector<std::string> parseImagePath(std::string_view text) {
  return splitCommandLine(std::string(text));
}

void setServiceWaitBoundForTest(std::optional<std::chrono::milliseconds> bound) {
  // With no value given, the default bound comes back.
  g_waitBoundMs = bound ? bound->count() : kDefaultWaitBoundMs;
}

}  // namespace zuPlatform
