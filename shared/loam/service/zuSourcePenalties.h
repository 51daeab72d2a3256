#pragma once
// The sources that have lost, for a while, the right to take another
// source's handshake place: one of their handshakes ended unfinished (closed
// to make room, out of its deadline, or left by the peer). Such a source may
// still take a free place; only churn costs it, as OpenSSH's per-source
// penalties make a source whose connections keep failing wait. Times are the
// caller's milliseconds (no clock here). The table holds at most
// kMaxSources: when full, the penalty that ends first gives way, so an
// attacker with many addresses costs a bounded table and must keep that many
// sources failing to free one of them.
#include <cstddef>

#include "loam/net/zuIPAddress.h"
#include "loam/platform/zuTypes.h"
#include "loam/service/zuExpiringSources.h"

class zuSourcePenalties {
 public:
  // Each failure renews it: a source that keeps failing stays penalized.
  static constexpr u64 kPenaltyMs = 30000;
  static constexpr std::size_t kMaxSources = 4096;

  explicit zuSourcePenalties(u64 penaltyMs = kPenaltyMs, std::size_t maxSources = kMaxSources)
      : penaltyMs_(penaltyMs), penalized_(maxSources) {}

  // A handshake of source (a zuIPAddress::sourceBlock) ended unfinished at
  // nowMs: penalized until nowMs plus the penalty.
  void penalize(const zuIPAddress& source, u64 nowMs);
  [[nodiscard]] bool isPenalized(const zuIPAddress& source, u64 nowMs) const;
  std::size_t size() const { return penalized_.size(); }

 private:
  struct Penalty {};

  u64 penaltyMs_;
  zuExpiringSources<Penalty> penalized_;
};
