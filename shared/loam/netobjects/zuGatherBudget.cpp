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

// Small and large bytes by source; a source that holds none has no entry,
// so the map stays as small as the set of sources holding bytes now.
class SourceShares {
 public:
  using Key = std::array<u8, zuIPAddress::kSize>;
  struct Held {
    std::size_t small = 0;
    std::size_t large = 0;
  };
  static Key keyOf(const zuIPAddress& source) {
    Key key;
    std::memcpy(key.data(), source.bytes(), key.size());
    return key;
  }

  bool take(const zuIPAddress& source, std::size_t small, std::size_t large) {
    if (small + large == 0 || !source.isValid()) return true;
    const std::lock_guard<std::mutex> hold(lock_);
    Held& held = shares_[keyOf(source)];
    if (!fits(held.small, small, zuGatherBudget::kSourceSmallLimit) ||
        !fits(held.large, large, zuGatherBudget::kSourceLargeLimit)) {
      if (held.small + held.large == 0) shares_.erase(keyOf(source));
      return false;
    }
    held.small += small;
    held.large += large;
    return true;
  }

  void give(const zuIPAddress& source, std::size_t small, std::size_t large) {
    if (small + large == 0 || !source.isValid()) return;
    const std::lock_guard<std::mutex> hold(lock_);
    const auto it = shares_.find(keyOf(source));
    if (it == shares_.end()) return;
    it->second.small -= std::min(small, it->second.small);
    it->second.large -= std::min(large, it->second.large);
    if (it->second.small + it->second.large == 0) shares_.erase(it);
  }

  Held held(const zuIPAddress& source) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto it = shares_.find(keyOf(source));
    return it == shares_.end() ? Held{} : it->second;
  }

  // What each source holds, small and large together.
  std::vector<std::pair<Key, std::size_t>> holdings() {
    std::vector<std::pair<Key, std::size_t>> list;
    const std::lock_guard<std::mutex> hold(lock_);
    list.reserve(shares_.size());
    for (const auto& [key, held] : shares_) list.emplace_back(key, held.small + held.large);
    return list;
  }

 private:
  static bool fits(std::size_t held, std::size_t more, std::size_t limit) {
    return held <= limit && more <= limit - held;
  }

  std::mutex lock_;
  std::map<Key, Held> shares_;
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

// Gives back what takeShared took.
void giveShared(const zuIPAddress& source, std::size_t small, std::size_t large) {
  if (small + large == 0) return;
  shares().give(source, small, large);
  {
    // Under the lock, so a chunk that has just found no room cannot miss it.
    const std::lock_guard<std::mutex> hold(registry().roomLock);
    g_processTaken.fetch_sub(small + large, std::memory_order_relaxed);
  }
  registry().roomGiven.notify_all();
}

// Takes bytes for source: within its shares, then the large part within the
// process's large limit and the whole within the process limit; nothing
// kept when a step refuses.
bool takeShared(const zuIPAddress& source, std::size_t small, std::size_t large) {
  if (small + large == 0) return true;
  if (!shares().take(source, small, large)) return false;
  if (large != 0 && !addWithin(g_processTaken, large, zuGatherBudget::kLargeLimit)) {
    shares().give(source, small, large);
    return false;
  }
  if (small != 0 && !addWithin(g_processTaken, small, zuGatherBudget::kProcessLimit)) {
    shares().give(source, small, 0);
    giveShared(source, 0, large);
    return false;
  }
  if (large != 0) g_largeTaken.store(true, std::memory_order_relaxed);
  return true;
}

// How many bytes the process's bounds lack for small + large more.
std::size_t shortOfRoom(std::size_t small, std::size_t large) {
  const std::size_t taken = g_processTaken.load(std::memory_order_relaxed);
  std::size_t lacking = 0;
  if (large != 0 && taken + large > zuGatherBudget::kLargeLimit)
    lacking = taken + large - zuGatherBudget::kLargeLimit;
  if (taken + large + small > zuGatherBudget::kProcessLimit)
    lacking = std::max(lacking, taken + large + small - zuGatherBudget::kProcessLimit);
  return lacking;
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

void zuGatherBudget::noteChunk(const void* exchange, std::size_t wire, std::size_t held) {
  const u64 now = nowMs();
  const std::lock_guard<std::mutex> hold(registry().lock);
  Exchange& e = exchangeAt(exchange, now);
  (void)recentWire(e, now);
  e.periodWire += wire;
  e.recentWire += wire;
  e.held += held;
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

bool zuGatherBudget::askGivers(const zuGatherBudget& asker, std::size_t askerWire,
                               std::size_t bytes,
                               std::vector<std::pair<zuGatherBudget*, const void*>>& asked) {
  const SourceShares::Key own = SourceShares::keyOf(asker.source_);
  const bool live = askerWire >= kStallProgress;
  // What the sources' exchanges were asked for here counts as given: the
  // heaviest is brought down to the next before that one is asked.
  std::map<SourceShares::Key, std::size_t> askedOf;
  std::size_t covered = 0;
  while (covered < bytes) {
    auto holders = shares().holdings();
    for (auto& [source, held] : holders) {
      const auto it = askedOf.find(source);
      if (it != askedOf.end()) held -= std::min(held, it->second);
    }
    std::stable_sort(holders.begin(), holders.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // The heaviest source first; one whose exchanges are all giving way
    // already, bring their bytes at a live pace, or whose bytes are packet
    // room, is passed over, but never past the asker's own source unless
    // the asker is live. A live upload pays for what it holds: lighter
    // sources must not be able to end it by holding less each, neither
    // when they pay nothing nor when they pay less than it.
    zuGatherBudget* giver = nullptr;
    bool lighter = false;
    for (const auto& [source, held] : holders) {
      if (source == own) {
        if (!live) break;
        lighter = true;
        continue;
      }
      const std::lock_guard<std::mutex> hold(registry().lock);
      const u64 now = nowMs();
      zuGatherBudget* owner = nullptr;
      const void* chosen = nullptr;
      std::size_t fewest = 0;
      for (zuGatherBudget* budget : registry().budgets) {
        if (!budget->source_.isValid() || SourceShares::keyOf(budget->source_) != source) continue;
        for (auto& [exchange, e] : budget->exchanges_) {
          if (e.givingWay || e.held == 0) continue;
          const std::size_t wire = budget->recentWire(e, now);
          if (wire >= kStallProgress && !(lighter && wire < askerWire)) continue;
          if (chosen == nullptr || wire < fewest) {
            owner = budget;
            chosen = exchange;
            fewest = wire;
          }
        }
      }
      if (chosen == nullptr) continue;
      Exchange& e = owner->exchanges_[chosen];
      e.givingWay = true;
      owner->givers_.push_back(chosen);
      if (owner->wake_ != nullptr) owner->wake_->set();
      asked.emplace_back(owner, chosen);
      askedOf[source] += e.held;
      covered += e.held;
      giver = owner;
      break;
    }
    if (giver == nullptr) break;
  }
  return !asked.empty();
}

bool zuGatherBudget::makeRoom(const zuGatherBudget& asker, std::size_t small, std::size_t large,
                              u32 waitMs, const void* askerExchange) {
  if (!asker.source_.isValid()) return false;
  // An asker that pays for what it holds may also take the room of
  // exchanges of sources that hold no more than its own and pay less:
  // otherwise a good upload that outgrows each of many cheap holders finds
  // no room at all.
  std::size_t askerWire = 0;
  if (askerExchange != nullptr) {
    const std::lock_guard<std::mutex> hold(registry().lock);
    const auto it = asker.exchanges_.find(askerExchange);
    if (it != asker.exchanges_.end()) {
      Exchange e = it->second;
      askerWire = asker.recentWire(e, nowMs());
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // Others may take the room given back first: a few rounds at most.
  for (int round = 0; round < 8; ++round) {
    const std::size_t lacking = shortOfRoom(small, large);
    if (lacking == 0) return true;
    std::vector<std::pair<zuGatherBudget*, const void*>> asked;
    if (!askGivers(asker, askerWire, lacking, asked)) return false;
    // Until the room is there, or every giver has ended its exchange.
    const auto givenUp = [&] {
      if (shortOfRoom(small, large) == 0) return true;
      const std::lock_guard<std::mutex> hold(registry().lock);
      return std::all_of(asked.begin(), asked.end(), [](const auto& giver) {
        return registry().budgets.count(giver.first) == 0 ||
               giver.first->exchanges_.count(giver.second) == 0;
      });
    };
    std::unique_lock<std::mutex> hold(registry().roomLock);
    if (!registry().roomGiven.wait_until(hold, deadline, givenUp)) return false;
  }
  return shortOfRoom(small, large) == 0;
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
  if (!takeShared(source_, small, large)) {
    taken_.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  large_.fetch_add(large, std::memory_order_relaxed);
  return true;
}

bool zuGatherBudget::withinOwnBounds(std::size_t small, std::size_t large) const {
  if (taken() + small + large > kConnectionLimit) return false;
  if (!source_.isValid()) return true;
  const SourceShares::Held held = shares().held(source_);
  return held.small + small <= kSourceSmallLimit && held.large + large <= kSourceLargeLimit;
}

void zuGatherBudget::give(std::size_t small, std::size_t large) {
  if (small + large == 0) return;
  taken_.fetch_sub(small + large, std::memory_order_relaxed);
  large_.fetch_sub(large, std::memory_order_relaxed);
  giveShared(source_, small, large);
}

bool zuGatherBudget::takeProcess(std::size_t bytes, bool large, const zuIPAddress& source) {
  return large ? takeShared(source, 0, bytes) : takeShared({}, bytes, 0);
}

void zuGatherBudget::giveProcess(std::size_t bytes, const zuIPAddress& source) {
  giveShared(source, 0, bytes);
}

std::size_t zuGatherBudget::processTaken() {
  return g_processTaken.load(std::memory_order_relaxed);
}

std::size_t zuGatherBudget::sourceTaken(const zuIPAddress& peer) {
  return shares().held(sourceOf(peer)).large;
}

std::size_t zuGatherBudget::sourceSmallTaken(const zuIPAddress& peer) {
  return shares().held(sourceOf(peer)).small;
}

bool zuGatherBudget::largeTakenSinceLastAsked() {
  return g_largeTaken.exchange(false, std::memory_order_relaxed);
}
