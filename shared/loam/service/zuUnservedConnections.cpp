#include "loam/service/zuUnservedConnections.h"

void zuUnservedConnections::add(const zuIPAddress& source, u64 nowMs) {
  if (maxSources_ == 0) return;
  forgetEnded(nowMs);
  auto it = counts_.find(source);
  if (it == counts_.end()) {
    if (counts_.size() >= maxSources_) {
      counts_.erase(byEnd_.begin()->second);
      byEnd_.erase(byEnd_.begin());
    }
    it = counts_.emplace(source, Count{nowMs + windowMs_, 0}).first;
    byEnd_.emplace(it->second.ends, source);
  }
  if (it->second.connections < UINT32_MAX) ++it->second.connections;
}

u32 zuUnservedConnections::count(const zuIPAddress& source, u64 nowMs) const {
  const auto it = counts_.find(source);
  return it != counts_.end() && it->second.ends > nowMs ? it->second.connections : 0;
}

void zuUnservedConnections::forgetEnded(u64 nowMs) {
  while (!byEnd_.empty() && byEnd_.begin()->first <= nowMs) {
    counts_.erase(byEnd_.begin()->second);
    byEnd_.erase(byEnd_.begin());
  }
}
