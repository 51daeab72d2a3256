// The agent as the attack tests start it: the real uaServer, with two limits
// that the tests shorten through the environment so that a run takes
// seconds, not minutes. TW_ATTACK_INACTIVITY_MS replaces each connection's
// inactivity limit (which also bounds every send), TW_ATTACK_MAX_CONNECTIONS
// the connection limit, TW_ATTACK_HANDSHAKES the bound on unfinished
// handshakes in all, TW_ATTACK_SHORT_HANDSHAKE_MS the handshake deadline
// under pressure, TW_ATTACK_HANDSHAKE_GRACE_MS how long a source's one
// handshake keeps its place, TW_ATTACK_SOURCE_SHARE the slots one source may
// hold (raised where a test fills every slot from one loopback address). TW_ATTACK_PACKET_MS
// replaces the deadline of an incoming packet,
// TW_ATTACK_STALL_MS the time after which an exchange without chunks ends.
// With TW_ATTACK_BUDGET_MS the agent writes the gathering budget it holds,
// as "gathering budget: N bytes", to its standard error that often.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "loam/base/zuString.h"
#include "loam/netobjects/zuGatherBudget.h"
#include "update_agent/uaServer.h"

namespace {

u32 fromEnvironment(const char* name, u32 otherwise) {
  const char* text = std::getenv(name);
  u32 value = 0;
  return text != nullptr && zuStrToUInt32(text, value) && value != 0 ? value : otherwise;
}

class AttackAgent : public uaServer {
 public:
  AttackAgent() {
    zuAdmissionLimits& limits = admissionLimits();
    limits.maxConnections = fromEnvironment("TW_ATTACK_MAX_CONNECTIONS", limits.maxConnections);
    limits.maxHandshakes = fromEnvironment("TW_ATTACK_HANDSHAKES", limits.maxHandshakes);
    limits.sourceShare = fromEnvironment("TW_ATTACK_SOURCE_SHARE", limits.sourceShare);
    limits.shortHandshakeMs =
        fromEnvironment("TW_ATTACK_SHORT_HANDSHAKE_MS", limits.shortHandshakeMs);
    limits.handshakeGraceMs =
        fromEnvironment("TW_ATTACK_HANDSHAKE_GRACE_MS", limits.handshakeGraceMs);
  }

 protected:
  std::unique_ptr<zuNetObjectHandler> createHandler(std::unique_ptr<zuNetEndpoint> endpoint,
                                                    bool compress) override {
    std::unique_ptr<zuNetObjectHandler> handler =
        uaServer::createHandler(std::move(endpoint), compress);
    handler->setInactivityLimit(
        fromEnvironment("TW_ATTACK_INACTIVITY_MS", zuNetObjectHandler::kInactivityLimit));
    handler->setPacketDeadline(
        fromEnvironment("TW_ATTACK_PACKET_MS", zuNetPacketLayer::kPacketDeadline));
    handler->setStallLimit(fromEnvironment("TW_ATTACK_STALL_MS", zuNetObjectHandler::kStallLimit));
    return handler;
  }
};

// What the agent holds, seen from outside while it runs.
class BudgetReport {
 public:
  explicit BudgetReport(u32 ms) {
    if (ms == 0) return;
    thread_ = std::jthread([this, ms](std::stop_token stop) {
      std::mutex lock;
      std::unique_lock<std::mutex> hold(lock);
      while (!stop.stop_requested()) {
        std::fprintf(stderr, "gathering budget: %zu bytes\n", zuGatherBudget::processTaken());
        // Woken early only by the stop.
        (void)wake_.wait_for(hold, stop, std::chrono::milliseconds(ms), [] { return false; });
      }
    });
  }

 private:
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const BudgetReport report(fromEnvironment("TW_ATTACK_BUDGET_MS", 0));
  AttackAgent agent;
  return static_cast<int>(agent.run(static_cast<u32>(argc), argv));
}
