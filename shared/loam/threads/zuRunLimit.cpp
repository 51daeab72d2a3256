#include "loam/threads/zuRunLimit.h"

zuRunLimit::zuRunLimit(u32 limit) : state_(std::make_shared<State>(limit)) {}

zuRunLimit::Place zuRunLimit::tryTake() {
  u32 now = state_->held.load(std::memory_order_relaxed);
  do {
    if (now >= state_->limit) return nullptr;
  } while (!state_->held.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel));
  // The place points at the count it gives back to and keeps it alive. When
  // the place cannot be made, the deleter runs at once and the count is given
  // back before std::bad_alloc leaves.
  std::shared_ptr<State> state = state_;
  return Place(state.get(),
               [state](void*) { state->held.fetch_sub(1, std::memory_order_acq_rel); });
}

u32 zuRunLimit::held() const { return state_->held.load(std::memory_order_acquire); }
