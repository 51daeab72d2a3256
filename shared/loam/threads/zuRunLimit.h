#pragma once
// A bound on how many of something run at once, each held by a place: the
// place is given back when the last copy of it goes, on whichever thread
// drops it. A place can so outlive the object that took it: a zuExec hands
// its copy to the reaper with a child that still runs, and the child keeps
// the place until it ends.
#include <atomic>
#include <memory>

#include "loam/platform/zuTypes.h"

class zuRunLimit {
 public:
  using Place = std::shared_ptr<void>;

  explicit zuRunLimit(u32 limit);
  zuRunLimit(const zuRunLimit&) = delete;
  zuRunLimit& operator=(const zuRunLimit&) = delete;

  // One more place, or null when limit places are held. Any thread.
  [[nodiscard]] Place tryTake();
  // Places held now (also those that outlived this object's callers).
  u32 held() const;
  u32 limit() const { return state_->limit; }

 private:
  // Shared with every place, so a place given back late finds its count.
  struct State {
    explicit State(u32 n) : limit(n) {}
    const u32 limit;
    std::atomic<u32> held{0};
  };
  std::shared_ptr<State> state_;
};
