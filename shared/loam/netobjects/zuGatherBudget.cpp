#include "loam/netobjects/zuGatherBudget.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "loam/threads/zuEvent.h"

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
  using Key = std::array<u8, zuIPAddress::kSize>;
  static Key keyOf(const zuIPAddress& source) {
    Key key;
    std::memcpy(key.data(), source.bytes(), key.size());
    return key;
  }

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

  // The sources that hold large bytes, the most first.
  std::vector<std::pair<Key, std::size_t>> byHolding() {
    std::vector<std::pair<Key, std::size_t>> list;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      list.assign(shares_.begin(), shares_.end());
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return list;
  }

 private:
  std::mutex lock_;
  std::map<Key, std::size_t> shares_;
};

SourceShares& shares() {
  static SourceShares instance;
  return instance;
}

// Every connection's budget, for the choice of who gives way; its lock also
// guards each budget's notes of its exchanges. Room given back is told to
// the chunks that wait for it.
struct Registry {
  std::mutex lock;
  std::set<zuGatherBudget*> budgets;
  std::mutex roomLock;
  std::condition_variable roomGiven;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

u64 nowMs() {
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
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

zuGatherBudget::zuGatherBudget() {
  const std::lock_guard<std::mutex> hold(registry().lock);
  registry().budgets.insert(this);
}

zuGatherBudget::~zuGatherBudget() {
  {
    const std::lock_guard<std::mutex> hold(registry().lock);
    registry().budgets.erase(this);
  }
  const std::size_t large = large_.load(std::memory_order_relaxed);
  give(taken() - large, large);
  // A chunk may wait for one of this connection's exchanges to give way.
  { const std::lock_guard<std::mutex> hold(registry().roomLock); }
  registry().roomGiven.notify_all();
}

std::size_t zuGatherBudget::recentWire(Exchange& e, u64 now) const {
  // Two spans of kRecentMs: the current one and the one before.
  if (now - e.recentStart >= kRecentMs) {
    e.earlierWire = now - e.recentStart < 2 * u64{kRecentMs} ? e.recentWire : 0;
    e.recentWire = 0;
    e.recentStart = now;
  }
  return e.recentWire + e.earlierWire;
}

zuGatherBudget::Exchange& zuGatherBudget::exchangeAt(const void* exchange, u64 now) {
  auto [it, added] = exchanges_.try_emplace(exchange);
  if (added) {
    it->second.periodStart = now;
    it->second.recentStart = now;
  }
  return it->second;
}

void zuGatherBudget::noteChunk(const void* exchange, std::size_t wire, std::size_t large) {
  const u64 now = nowMs();
  const std::lock_guard<std::mutex> hold(registry().lock);
  Exchange& e = exchangeAt(exchange, now);
  (void)recentWire(e, now);
  e.periodWire += wire;
  e.recentWire += wire;
  e.large += large;
}

void zuGatherBudget::forget(const void* exchange) {
  {
    const std::lock_guard<std::mutex> hold(registry().lock);
    exchanges_.erase(exchange);
    std::erase(givers_, exchange);
  }
  // A chunk may wait for this exchange to give way.
  { const std::lock_guard<std::mutex> hold(registry().roomLock); }
  registry().roomGiven.notify_all();
}

bool zuGatherBudget::stalled(const void* exchange, u32 periodMs, std::size_t needed,
                             u32& untilNext) {
  const u64 now = nowMs();
  const std::lock_guard<std::mutex> hold(registry().lock);
  Exchange& e = exchangeAt(exchange, now);
  const u64 spent = now - e.periodStart;
  if (spent < periodMs) {
    untilNext = static_cast<u32>(periodMs - spent);
    return false;
  }
  if (e.periodWire < needed) return true;
  e.periodStart = now;
  e.periodWire = 0;
  untilNext = periodMs;
  return false;
}

std::vector<const void*> zuGatherBudget::takeGivers() {
  const std::lock_guard<std::mutex> hold(registry().lock);
  std::vector<const void*> list;
  list.swap(givers_);
  return list;
}

bool zuGatherBudget::hasGivers() const {
  const std::lock_guard<std::mutex> hold(registry().lock);
  return !givers_.empty();
}

bool zuGatherBudget::makeRoom(const zuGatherBudget& asker, std::size_t large, u32 waitMs,
                              const void* askerExchange) {
  const auto fits = [&] { return processTaken() + large <= kLargeLimit; };
  // An asker that pays for what it holds may also take the room of quiet
  // exchanges of sources that hold no more than its own: otherwise a good
  // upload that outgrows each of many cheap holders finds no room at all.
  bool live = false;
  if (askerExchange != nullptr) {
    const std::lock_guard<std::mutex> hold(registry().lock);
    const auto it = asker.exchanges_.find(askerExchange);
    if (it != asker.exchanges_.end()) {
      Exchange e = it->second;
      live = asker.recentWire(e, nowMs()) >= kStallProgress;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // A giver may free less than the chunk needs: a few may go for one chunk.
  for (int tries = 0; tries < 8 && !fits(); ++tries) {
    // The heaviest source first; one whose exchanges are all giving way
    // already, bring their bytes at a live pace, or whose bytes are packet
    // room, is passed over, but never past the asker's own source unless
    // the asker is live. A live upload pays for what it holds: lighter
    // sources that pay nothing must not be able to end it by holding less
    // each.
    const auto holders = shares().byHolding();
    if (!asker.source_.isValid()) return false;
    const SourceShares::Key own = SourceShares::keyOf(asker.source_);
    zuGatherBudget* giver = nullptr;
    const void* given = nullptr;
    for (const auto& [source, held] : holders) {
      if (source == own) {
        if (live) continue;
        break;
      }
      const std::lock_guard<std::mutex> hold(registry().lock);
      const u64 now = nowMs();
      zuGatherBudget* owner = nullptr;
      const void* chosen = nullptr;
      std::size_t fewest = 0;
      for (zuGatherBudget* budget : registry().budgets) {
        if (!budget->source_.isValid() || SourceShares::keyOf(budget->source_) != source) continue;
        for (auto& [exchange, e] : budget->exchanges_) {
          if (e.givingWay || e.large == 0) continue;
          const std::size_t wire = budget->recentWire(e, now);
          if (wire >= kStallProgress) continue;
          if (chosen == nullptr || wire < fewest) {
            owner = budget;
            chosen = exchange;
            fewest = wire;
          }
        }
      }
      if (chosen == nullptr) continue;
      owner->exchanges_[chosen].givingWay = true;
      owner->givers_.push_back(chosen);
      if (owner->wake_ != nullptr) owner->wake_->set();
      giver = owner;
      given = chosen;
      break;
    }
    if (giver == nullptr) return false;
    // Until the room is there, or the giver has ended its exchange (not
    // enough room: the next one is asked).
    const auto givenUp = [&] {
      if (fits()) return true;
      const std::lock_guard<std::mutex> hold(registry().lock);
      return registry().budgets.count(giver) == 0 || giver->exchanges_.count(given) == 0;
    };
    std::unique_lock<std::mutex> hold(registry().roomLock);
    if (!registry().roomGiven.wait_until(hold, deadline, givenUp)) return false;
  }
  return fits();
}

void zuGatherBudget::setSource(const zuIPAddress& peer) {
  // Read by other connections' threads when one must give way.
  const std::lock_guard<std::mutex> hold(registry().lock);
  source_ = sourceOf(peer);
}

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
  {
    // Under the lock, so a chunk that has just found no room cannot miss it.
    const std::lock_guard<std::mutex> hold(registry().roomLock);
    g_processTaken.fetch_sub(bytes, std::memory_order_relaxed);
  }
  registry().roomGiven.notify_all();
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
