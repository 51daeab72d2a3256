#include "loam/service/zuSourcePenalties.h"

void zuSourcePenalties::penalize(const zuIPAddress& source, u64 nowMs) {
  const u64 end = nowMs + penaltyMs_;
  if (penalized_.entry(source, nowMs, end) != nullptr) penalized_.renew(source, end);
}

bool zuSourcePenalties::isPenalized(const zuIPAddress& source, u64 nowMs) const {
  return penalized_.find(source, nowMs) != nullptr;
}
