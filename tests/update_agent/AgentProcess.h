// The agent started as its own process on a free port, or as a service of a
// platform root of its own, and a client that speaks packets to it over the
// secure layer: shared by the tests that approach the agent from outside
// (attack, load, faults).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "loam/base/zuErrorMessage.h"
#include "loam/base/zuMessageTexts.h"
#include "loam/net/zuIPAddress.h"
#include "loam/net/zuNetStatus.h"
#include "loam/net/zuSecureTCPEndpoint.h"
#include "loam/net/zuTCPEndpoint.h"
#include "loam/netobjects/zuNetBuffer.h"
#include "loam/netobjects/zuNetMessageHeader.h"
#include "loam/netobjects/zuNetObjectErrors.h"
#include "loam/netobjects/zuNetPacketLayer.h"
#include "loam/netobjects/zuNetReader.h"
#include "loam/platform/zuPlatformRoot.h"
#include "loam/platform/zuPlatformService.h"
#include "loam/service/zuServer.h"
#include "loam/threads/zuExec.h"
#include "support/ExternalTool.h"
#include "support/HexTestSupport.h"
#include "support/NetObjectTestSupport.h"
#include "support/NetTestSupport.h"
#include "support/TestSupport.h"
#include "update_agent/uaNResUpgrade.h"
#include "update_agent/uaServer.h"

namespace ua_test {

namespace fs = std::filesystem;

using tw::test::eventually;
using tw::test::figure;
using tw::test::readFileBytes;
using tw::test::runTool;
using tw::test::shellQuote;
using tw::test::writeFileBytes;

using tw::test::kWait;
inline const zuIPAddress& kLoopback = tw::test::kLoopback4;
using tw::test::kLoopback6;
// The attackers' sources: 127.0.0.2 and up, each a source of its own.
inline zuIPAddress attackerSource(int i) { return zuIPAddress("127.0.0." + std::to_string(2 + i)); }
inline constexpr u8 kConnect = 2;
inline constexpr u8 kUpgrade = 1;
inline constexpr u32 kMiB = 1024 * 1024;

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif
// ThreadSanitizer's shadow memory is part of the resident size: memory
// figures are only reported there, not held to their bounds.
inline constexpr bool kMemoryBounds = !kThreadSanitizer;
// Under ThreadSanitizer the agent runs many times slower, so a handshake
// that is instant elsewhere outlasts the agent's 1 s grace for a fresh
// source: how many slow-link clients are served is only reported there.
inline constexpr bool kHandshakeTimingBounds = !kThreadSanitizer;

using tw::test::countOf;
using tw::test::linesOf;
using tw::test::msSince;

// True when the agent was built with the tests' upgrade key (an ordinary build
// refuses every signed upgrade with 1541).
inline bool keyedBuild() {
  return std::string(TW_UPGRADE_PUBLIC_KEY_FILE).find("upgrade-test-public") != std::string::npos;
}

// One agent process with its own data, temporary and machine folders.
class AgentProcess {
 public:
  // fileLimit: the agent's limit on open descriptors (0: as inherited);
  // port: the port to listen on (0: a free one); ownFolder: the agent runs
  // as a copy in a folder of its own, programFolder(), where a test puts
  // what the agent looks for beside its program (doUpgrade.bat);
  // shellLimits: shell commands run before the agent's exec (limits such
  // as "ulimit -f 64; ", which it inherits); logFile: the agent writes its
  // log with "-lf" at the default level (log() names that file) instead of
  // every level to its standard error; inScratch: the agent runs in the
  // test's scratch folder (file("")), and "-lf" names its log relative to it.
  explicit AgentProcess(std::vector<std::pair<const char*, std::string>> environment = {},
                        int fileLimit = 0, u16 port = 0, bool ownFolder = false,
                        std::string shellLimits = "", bool logFile = false,
                        bool inScratch = false)
      : fileLimit_(fileLimit),
        shellLimits_(std::move(shellLimits)),
        logFile_(logFile),
        inScratch_(inScratch),
        program_(TW_ATTACK_AGENT) {
    fs::create_directory(temp());
    fs::create_directory(data());
    if (ownFolder) {
      fs::create_directory(programFolder());
      program_ = programFolder() + "/" + fs::path(TW_ATTACK_AGENT).filename().string();
      std::error_code linked;
      fs::create_hard_link(TW_ATTACK_AGENT, program_, linked);
      if (linked) fs::copy_file(TW_ATTACK_AGENT, program_);
    }
    env_.emplace_back("ZU_PLATFORM_ROOT", scratch_.file("root"));
    env_.emplace_back("TMPDIR", temp());
    for (const auto& [name, value] : environment) env_.emplace_back(name, value);
    port_ = port != 0 ? port : tw::test::freeLoopbackPort();
    // A port picked here that another test took meanwhile is picked again.
    for (int attempt = 0; !start() && port == 0 && attempt < 5 && portTaken(); ++attempt) {
      stop();
      runs_ = 0;  // the next run writes the first log again
      port_ = tw::test::freeLoopbackPort();
    }
  }
  ~AgentProcess() { stop(); }
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Starts the agent again on the same port and folders, after it ended;
  // each run writes its own log.
  bool start() {
    if (started_) return false;
    ++runs_;
    exec_ = std::make_unique<zuExec>();
    const std::string limit =
        shellLimits_ + (fileLimit_ > 0 ? "ulimit -n " + std::to_string(fileLimit_) + "; " : "");
    const std::string logName = inScratch_ ? fs::path(log()).filename().string() : log();
    const std::string logging = logFile_ ? "-lf " + shellQuote(logName) + " > " +
                                               shellQuote(log() + ".out") + " 2>&1"
                                         : "-ll5 > " + shellQuote(log()) + " 2>&1";
    const std::string folder = inScratch_ ? "cd " + shellQuote(scratch_.file("")) + " && " : "";
    const std::string command = limit + folder + "exec " + shellQuote(program_) + " -debug -D " +
                                shellQuote(data()) + " -P " + std::to_string(port_) + " " +
                                logging;
    started_ = port_ != 0 && exec_->start("/bin/sh", "-c \"" + command + "\"");
    const std::string readyLine = "Listening started on port [" + std::to_string(port_) + "].";
    const auto ready = [&] { return logText().find(readyLine) != std::string::npos; };
    // An agent that ends instead (the port taken) is not waited for.
    listening_ = started_ && eventually([&] { return ready() || !exec_->isRunning(); }) && ready();
    return listening_;
  }

  bool listening() const { return listening_; }
  // The last run ended because its port was taken.
  bool portTaken() const {
    return logText().find("Address already in use") != std::string::npos;
  }
  u16 port() const { return port_; }
  std::string temp() const { return scratch_.file("tmp"); }
  std::string program() const { return program_; }
  std::string programFolder() const { return scratch_.file("bin"); }
  std::string data() const { return scratch_.file("data"); }
  std::string log() const {
    return scratch_.file(runs_ <= 1 ? "agent.log" : "agent-" + std::to_string(runs_) + ".log");
  }
  std::string logText() const { return tw::test::readFile(log()); }
  std::string file(const std::string& name) const { return scratch_.file(name); }
  std::string proc() const { return "/proc/" + std::to_string(exec_->processId()); }

  // A field of /proc/<pid>/status in KiB (VmRSS, VmHWM); -1 when unreadable.
  long long memoryKiB(const std::string& field) const {
    return tw::test::processMemoryKiB(std::to_string(exec_->processId()), field);
  }
  // Threads and open descriptors of the agent, from /proc.
  long long threads() const { return entries(proc() + "/task"); }
  long long descriptors() const { return entries(proc() + "/fd"); }
  // Processes whose parent is the agent, ended but not yet reaped among them.
  long long children() const {
    const std::string self = std::to_string(exec_->processId());
    long long n = 0;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), last; !error && it != last;
         it.increment(error)) {
      std::ifstream in(it->path() / "stat");
      std::string stat;
      if (!std::getline(in, stat)) continue;
      // "pid (name) state ppid ...": the name may hold anything, even ')'.
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 1));
      std::string state, parent;
      if (fields >> state >> parent && parent == self) ++n;
    }
    return n;
  }

  // Times each of the agent's threads was switched in (the third field of
  // its schedstat), by thread id.
  using Switches = std::map<std::string, long long>;
  Switches switchesIn() const {
    Switches counts;
    std::error_code error;
    for (fs::directory_iterator it(proc() + "/task", error), last; !error && it != last;
         it.increment(error)) {
      std::ifstream in(it->path() / "schedstat");
      long long run = 0, wait = 0, slices = 0;
      if (in >> run >> wait >> slices) counts[it->path().filename().string()] = slices;
    }
    return counts;
  }
  // Switches between two reads. Each thread counts its own difference: a
  // thread that ended in between takes its whole count with it, so totals
  // subtracted could come out below zero. Its switches after the first read
  // are lost, which can only undercount.
  static long long switchesBetween(const Switches& before, const Switches& after) {
    long long total = 0;
    for (const auto& [thread, slices] : after) {
      const auto earlier = before.find(thread);
      // A smaller count than before is a new thread with a reused id.
      const bool same = earlier != before.end() && earlier->second <= slices;
      total += same ? slices - earlier->second : slices;
    }
    return total;
  }

  // Ctrl-C, as in the console; the exit status (-1 when it did not end).
  int stop() { return end("INT"); }
  // SIGKILL: nothing of the agent runs after it.
  int kill() { return end("KILL"); }

 private:
  static long long entries(const std::string& folder) {
    std::error_code error;
    long long n = 0;
    for (fs::directory_iterator it(folder, error), last; !error && it != last; it.increment(error))
      ++n;
    return error ? -1 : n;
  }
  int end(const char* signal) {
    if (!started_) return status_;
    started_ = false;
    listening_ = false;
    runTool(std::string("kill -") + signal + " " + std::to_string(exec_->processId()));
    status_ = exec_->wait(kWait, nullptr) ? static_cast<int>(exec_->status()) : -1;
    return status_;
  }

  tw::test::ScratchDir scratch_;
  std::list<tw::test::ScopedEnv> env_;
  int fileLimit_ = 0;
  std::string shellLimits_;
  bool logFile_ = false;
  bool inScratch_ = false;
  std::string program_;
  u16 port_ = 0;
  int runs_ = 0;
  std::unique_ptr<zuExec> exec_;
  bool started_ = false;
  bool listening_ = false;
  int status_ = -1;
};

struct Packet {
  zuNetMessageHeader header;
  std::string body;
};

// A client that speaks packets over the secure layer.
class Peer {
 public:
  // source: the local address to connect from (unset: the system's choice).
  explicit Peer(u16 port, u32 timeout = kWait, const zuIPAddress& address = kLoopback,
                const zuIPAddress& source = {})
      : Peer(std::make_unique<zuSecureTCPEndpoint>(nullptr, timeout, false), port, address,
             source) {}
  // Over an endpoint of the test's own (one that paces its handshake).
  Peer(std::unique_ptr<zuSecureTCPEndpoint> endpoint, u16 port, const zuIPAddress& address,
       const zuIPAddress& source = {}) {
    endpoint->setSourceAddress(source);
    status = endpoint->connect(address, port);
    layer_ = std::make_unique<zuNetPacketLayer>(std::move(endpoint), false);
  }

  u16 send(u16 id, u8 type, u8 flags, const std::string& body = "", u16 error = 0) {
    return tw::test::sendPacket(*layer_, buffer_, id, type, flags, error, body);
  }
  // The next packet that is not a keep-alive (with keepAlives, the next
  // packet).
  u16 receive(Packet& packet, u32 wait = kWait, bool keepAlives = false) {
    for (;;) {
      u32 length = 0;
      const u16 result = layer_->receive(buffer_, length, wait);
      if (result != 0) return result;
      if (packet.header.read(buffer_.payload(), length) != 6) return zuErrNetwork;
      packet.body.assign(reinterpret_cast<const char*>(buffer_.payload()) + 6, length - 6);
      if (packet.header.type != 0 || keepAlives) return 0;
    }
  }
  // A whole Connect exchange: its reply's error code. Replies to earlier
  // exchanges that come first are passed over.
  u16 connectExchange(u16 id) {
    if (send(id, kConnect, 11) != 0) return zuErrNetwork;
    for (int others = 0; others < 100; ++others) {
      Packet p;
      if (receive(p) != 0) return zuErrNetwork;
      if (p.header.id == id) return p.header.error;
    }
    return zuErrNetwork;
  }

  u16 status = 0;

 private:
  std::unique_ptr<zuNetPacketLayer> layer_;
  zuNetBuffer buffer_{40000};
};

// The agent as a service: installed with -install into a platform root of
// its own, on a free port (the arguments of the preference file in its data
// folder), started with -start through the service database and stopped with
// -stop. Whatever of it still runs when this goes is killed, so a failing
// test leaves no agent behind.
class ServiceAgent {
 public:
  static constexpr const char* kName = uaNResUpgrade::kAgentServiceName;
  // -start and -stop poll the state for up to 20 s before they give up.
  static constexpr u32 kCommandWait = 60000;

  ServiceAgent() : port_(tw::test::freeLoopbackPort()) {
    std::string common;
    if (zuPlatform::commonAppDataFolder(common, true) != 0) return;
    const fs::path data = fs::path(common) / uaServer::kCompanyFolder / uaServer::kProductFolder;
    std::error_code error;
    fs::create_directories(data, error);
    writeFileBytes((data / zuServer::kPreferenceFileName).string(),
                   std::string("<") + zuServer::kArgumentsEntry + " value=\"-P " +
                       std::to_string(port_) + "\"/>\n");
  }
  ~ServiceAgent() { tw::test::killServiceProcess(kName); }
  ServiceAgent(const ServiceAgent&) = delete;
  ServiceAgent& operator=(const ServiceAgent&) = delete;

  // Runs the agent program with one action (-install, -start, -stop, -u,
  // -v): its exit code (-1 when it did not end in time), its output in out.
  int command(const std::string& action, std::string& out) const {
    zuExec child;
    std::ostringstream text;
    const bool ended = child.runCapture(TW_UPDATE_AGENT, action, text, kCommandWait, nullptr);
    out = text.str();
    if (!out.empty() && out.back() == '\0') out.pop_back();
    return ended ? static_cast<int>(child.status()) : -1;
  }

  // The service's status as the database gives it (state 0 when the query fails).
  zuPlatform::ServiceStatusProcess status() const {
    zuPlatform::ServiceStatusProcess s{};
    const zuPlatform::ScHandle manager = zuPlatform::openScManager(zuPlatform::kScManagerConnect);
    const zuPlatform::ScHandle service =
        zuPlatform::openService(manager, kName, zuPlatform::kServiceQueryStatus);
    if (!zuPlatform::queryServiceStatusEx(service, &s)) s = {};
    (void)zuPlatform::closeServiceHandle(service);
    (void)zuPlatform::closeServiceHandle(manager);
    return s;
  }

  // A Connect is served on the port, within the bound.
  bool serving() const {
    return eventually([&] {
      Peer peer(port_);
      return peer.status == 0 && peer.connectExchange(1) == 0;
    });
  }

  // SIGKILL to the service's process, found from its status; true once it
  // has ended.
  bool kill() {
    const u32 pid = status().processId;
    return pid != 0 && runTool("kill -KILL " + std::to_string(pid)) == 0 &&
           tw::test::waitForExit(static_cast<pid_t>(pid));
  }

  u16 port() const { return port_; }
  std::string file(const std::string& name) const { return scratch_.file(name); }
  // The service's own output (standard output and error), for failure reports.
  std::string output() const {
    const std::string services = scratch_.file("root/services");
    std::error_code error;
    if (!fs::is_directory(services, error)) return "";
    std::string text;
    for (const std::string& name : tw::test::folderNames(services))
      text += tw::test::readFile(services + "/" + name + "/output.log");
    return text;
  }

 private:
  tw::test::ScratchDir scratch_;
  tw::test::ScopedEnv root_{"ZU_PLATFORM_ROOT", scratch_.file("root")};
  u16 port_ = 0;
};

inline std::string errorText(const Packet& p) {
  zuErrorMessage m;
  zuNetReader reader(p.body.data(), static_cast<u32>(p.body.size()));
  reader.getErrorMessage(m);
  return m.toString();
}

// An Upgrade request's head: kind, file name, argument, signature and the
// file's size; the file's bytes follow it.
inline std::string upgradeHead(u8 kind, const std::string& name, const std::string& signature,
                               u32 size, const std::string& argument = {}) {
  std::string p(1, static_cast<char>(kind));
  p += name + '\0' + argument + '\0' + signature + '\0';
  return p + tw::test::be32(size);
}

// What the agent holds now.
struct Held {
  long long threads;
  long long descriptors;
  long long rssKiB;
};
inline Held heldNow(const AgentProcess& agent) {
  return {agent.threads(), agent.descriptors(), agent.memoryKiB("VmRSS")};
}

// True once the agent is back to idle's threads and descriptors with no
// client connecting: an ended connection gives back its thread and its
// descriptors by itself.
inline bool backToIdle(const AgentProcess& agent, const Held& idle) {
  return eventually(
      [&] { return agent.threads() == idle.threads && agent.descriptors() == idle.descriptors; });
}

// What the agent holds while one client is connected and served, once
// every connection before it has ended (the agent is back to at most its
// idle threads; an ended connection is reaped by then, or at the latest when
// this client is accepted). The same before and after any number of clients
// came and went.
inline bool heldWithOneClient(const AgentProcess& agent, long long idleThreads, Held& got) {
  if (!eventually([&] { return agent.threads() <= idleThreads; })) return false;
  Peer peer(agent.port());
  if (peer.status != 0 || peer.connectExchange(1) != 0) return false;
  got = heldNow(agent);
  return true;
}

// Signature text of bytes under the tests' own upgrade key (the agent lends
// its scratch folder).
template <typename Agent>
std::string sign(const Agent& agent, const std::string& bytes) {
  const std::string file = agent.file("to-sign");
  writeFileBytes(file, bytes);
  const std::string sig = file + ".sig";
  EXPECT_EQ(runTool("openssl dgst -sha1 -sign " + shellQuote(TW_TEST_UPGRADE_PRIVATE_KEY) +
                    " -out " + shellQuote(sig) + " " + shellQuote(file)),
            0);
  return tw::test::toHex(readFileBytes(sig), true);
}

// Sends a message of total bytes in 30000-byte chunks, the first with the
// given head, none of them the last; stops early when a send fails.
inline u16 sendWithoutLast(Peer& peer, u16 id, u8 type, const std::string& head, u64 total) {
  const std::string filler(30000, 'x');
  std::string chunk = head + filler.substr(0, 30000 - head.size());
  u16 status = peer.send(id, type, 3, chunk);
  for (u64 sent = chunk.size(); status == 0 && sent < total; sent += filler.size())
    status = peer.send(id, type, 1, filler);
  return status;
}

}  // namespace ua_test
