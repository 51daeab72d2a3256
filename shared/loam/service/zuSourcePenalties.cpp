#include "loam/service/zuSourcePenalties.h"

void zuSourcePenalties::penalize(const zuIPAddress& source, u64 nowMs) {
  if (maxSources_ == 0) return;
  forgetEnded(nowMs);
  const auto it = until_.find(source);
  if (it != until_.end()) {
    byEnd_.erase({it->second, source});
    until_.erase(it);
  } else if (until_.size() >= maxSources_) {
    until_.erase(byEnd_.begin()->second);
    byEnd_.erase(byEnd_.begin());
  }
  const u64 end = nowMs + penaltyMs_;
  until_.emplace(source, end);
  byEnd_.emplace(end, source);
}

bool zuSourcePenalties::isPenalized(const zuIPAddress& source, u64 nowMs) const {
  const auto it = until_.find(source);
  return it != until_.end() && it->second > nowMs;
}

void zuSourcePenalties::forgetEnded(u64 nowMs) {
  while (!byEnd_.empty() && byEnd_.begin()->first <= nowMs) {
    until_.erase(byEnd_.begin()->second);
    byEnd_.erase(byEnd_.begin());
  }
}
