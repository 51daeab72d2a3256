#include "loam/netobjects/zuGatherBudget.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constinit std::atomic<std::size_t> g_processTaken{0};
constinit std::atomic<bool> g_largeTaken{false};

// Adds bytes to counter unless the sum would pass limit.
bool addWithin(std::atomic<std::size_t>& counter, std::size_t bytes, std::size_t limit) {
  std::size_t now = counter.load(std::memory_order_relaxed);
  do {
    if (now > limit || bytes > limit - now) return false;
  } while (!counter.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

// Large bytes by source; a source that holds none has no entry, so the map
// stays as small as the set of sources holding large bytes now.
class SourceShares {
 public:
  bool take(const zuIPAddress& source, std::size_t bytes) {
    if (bytes == 0 || !source.isValid()) return true;
    const std::lock_guard<std::mutex> hold(lock_);
    std::size_t& held = shares_[keyOf(source)];
    if (held > zuGatherBudget::kSourceLargeLimit ||
        bytes > zuGatherBudget::kSourceLargeLimit - held) {
      if (held == 0) shares_.erase(keyOf(source));
      return false;
    }
    held += bytes;
    return true;
  }

  void give(const zuIPAddress& source, std::size_t bytes) {
    if (bytes == 0 || !source.isValid()) return;
    const std::lock_guard<std::mutex> hold(lock_);
    const auto it = shares_.find(keyOf(source));
    if (it == shares_.end()) return;
    it->second -= bytes < it->second ? bytes : it->second;
    if (it->second == 0) shares_.erase(it);
  }

  std::size_t held(const zuIPAddress& source) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto it = shares_.find(keyOf(source));
    return it == shares_.end() ? 0 : it->second;
  }

 private:
  using Key = std::array<u8, zuIPAddress::kSize>;
  static Key keyOf(const zuIPAddress& source) {
    Key key;
    std::memcpy(key.data(), source.bytes(), key.size());
    return key;
  }

  std::mutex lock_;
  std::map<Key, std::size_t> shares_;
};

SourceShares& shares() {
  static SourceShares instance;
  return instance;
}

// The large part of a take: within the source's share, then within the
// process's large limit; nothing kept when either refuses.
bool takeLarge(const zuIPAddress& source, std::size_t bytes) {
  if (bytes == 0) return true;
  if (!shares().take(source, bytes)) return false;
  if (!addWithin(g_processTaken, bytes, zuGatherBudget::kLargeLimit)) {
    shares().give(source, bytes);
    return false;
  }
  g_largeTaken.store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace

zuGatherBudget::~zuGatherBudget() {
  const std::size_t large = large_.load(std::memory_order_relaxed);
  give(taken() - large, large);
}

void zuGatherBudget::setSource(const zuIPAddress& peer) { source_ = sourceOf(peer); }

zuIPAddress zuGatherBudget::sourceOf(const zuIPAddress& peer) {
  return peer.isValid() ? zuIPAddress::sourceBlock(peer) : zuIPAddress();
}

bool zuGatherBudget::take(std::size_t small, std::size_t large) {
  const std::size_t bytes = small + large;
  if (bytes == 0) return true;
  if (!addWithin(taken_, bytes, kConnectionLimit)) return false;
  // The large part must stay within the source's share and the large
  // limit, the whole under the process limit; each step within its own
  // bound.
  if (!takeLarge(source_, large)) {
    taken_.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  if (small != 0 && !addWithin(g_processTaken, small, kProcessLimit)) {
    giveProcess(large, source_);
    taken_.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  large_.fetch_add(large, std::memory_order_relaxed);
  return true;
}

void zuGatherBudget::give(std::size_t small, std::size_t large) {
  if (small + large == 0) return;
  taken_.fetch_sub(small + large, std::memory_order_relaxed);
  large_.fetch_sub(large, std::memory_order_relaxed);
  giveProcess(small);
  giveProcess(large, source_);
}

bool zuGatherBudget::takeProcess(std::size_t bytes, bool large, const zuIPAddress& source) {
  if (bytes == 0) return true;
  if (large) return takeLarge(source, bytes);
  return addWithin(g_processTaken, bytes, kProcessLimit);
}

void zuGatherBudget::giveProcess(std::size_t bytes, const zuIPAddress& source) {
  if (bytes == 0) return;
  shares().give(source, bytes);
  g_processTaken.fetch_sub(bytes, std::memory_order_relaxed);
}

std::size_t zuGatherBudget::processTaken() {
  return g_processTaken.load(std::memory_order_relaxed);
}

std::size_t zuGatherBudget::sourceTaken(const zuIPAddress& peer) {
  return shares().held(sourceOf(peer));
}

bool zuGatherBudget::largeTakenSinceLastAsked() {
  return g_largeTaken.exchange(false, std::memory_order_relaxed);
}
