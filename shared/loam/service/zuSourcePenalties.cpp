#include "loam/service/zuSourcePenalties.h"

#include <algorithm>

// A failure adds failureMs_ to what is left, capped at maxPenaltyMs_ from now; with defaults, 5000
// ms left becomes 15000 ms. Renew moves the entry's expiry to the new end.
void zuSourcePenalties::penalize(const zuIPAddress& source, u64 nowMs) {
  Penalty* penalty = penalties_.entry(source, nowMs, nowMs + failureMs_);
  if (penalty == nullptr) return;
  // What is left of the earlier failures, this one added, within the cap.
  penalty->endsMs = std::min(std::max(penalty->endsMs, nowMs) + failureMs_, nowMs + maxPenaltyMs_);
  penalties_.renew(source, penalty->endsMs);
}

bool zuSourcePenalties::isPenalized(const zuIPAddress& source, u64 nowMs) const {
  return penaltyMs(source, nowMs) > thresholdMs_;
}

u64 zuSourcePenalties::penaltyMs(const zuIPAddress& source, u64 nowMs) const {
  const Penalty* penalty = penalties_.find(source, nowMs);
  return penalty != nullptr ? penalty->endsMs - nowMs : 0;
}

u64 zuSourcePenalties::weightMs(const zuIPAddress& source, u64 nowMs) const {
  // With defaults, 25000 ms left weighs 15000, and a single failure's 10000 weighs 0.
  const u64 left = penaltyMs(source, nowMs);
  return left > failureMs_ ? left - failureMs_ : 0;
}
