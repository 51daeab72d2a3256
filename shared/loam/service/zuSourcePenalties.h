#pragma once
// The sources that have lost, for a while, the right to take another
// source's handshake place because their handshakes keep ending unfinished
// (closed to make room, out of their deadline, or left by the peer). As
// OpenSSH's per-source penalties, the failures add up: each adds kFailureMs
// to the source's penalty, which runs down with time and never holds more
// than kMaxPenaltyMs, and the source is refused others' places only while
// its penalty passes kThresholdMs. So one reset (a port check, an aborted
// client, a neighbour behind the same NAT) is not a ban, nor is one every
// kFailureMs: a source is penalized after more than kThresholdMs /
// kFailureMs failures in quick succession, or when it fails more often than
// once every kFailureMs, and one that keeps failing stays penalized until
// kMaxPenaltyMs - kThresholdMs after its last failure; then it takes a place
// again at most once every kFailureMs. Such a source may still take a free
// place; only churn costs it. Times are the caller's milliseconds (no clock
// here). The table holds at most kMaxSources: when full, the penalty that
// ends first gives way, so an attacker with many addresses costs a bounded
// table and must keep that many sources failing to free one of them.
//
// Not locked: only the server's listening thread uses it.
#include <cstddef>

#include "loam/net/zuIPAddress.h"
#include "loam/platform/zuTypes.h"
#include "loam/service/zuExpiringSources.h"

class zuSourcePenalties {
 public:
  // A source that fails once every 10 s is never penalized, two failures at
  // once neither; the cap keeps a source that churns penalized for 30 s after
  // its last failure.
  static constexpr u64 kFailureMs = 10000;
  static constexpr u64 kThresholdMs = 20000;
  static constexpr u64 kMaxPenaltyMs = 50000;
  static constexpr std::size_t kMaxSources = 4096;

  explicit zuSourcePenalties(u64 failureMs = kFailureMs, u64 thresholdMs = kThresholdMs,
                             u64 maxPenaltyMs = kMaxPenaltyMs,
                             std::size_t maxSources = kMaxSources)
      : failureMs_(failureMs),
        thresholdMs_(thresholdMs),
        maxPenaltyMs_(maxPenaltyMs),
        penalties_(maxSources) {}

  // A handshake of source (a zuIPAddress::sourceBlock) ended unfinished at
  // nowMs: its penalty grows by the failure's share.
  void penalize(const zuIPAddress& source, u64 nowMs);
  // The source's penalty passes the threshold at nowMs.
  [[nodiscard]] bool isPenalized(const zuIPAddress& source, u64 nowMs) const;
  // What is left of the source's penalty at nowMs (0: none).
  [[nodiscard]] u64 penaltyMs(const zuIPAddress& source, u64 nowMs) const;
  // What is left of it beyond one failure's share, also below the
  // threshold: of two sources, the one whose failures added up more pays
  // more, but one failure (a good client's reset, a handshake of its that
  // had to give way) weighs nothing, so fresh sources cannot close such a
  // client's next handshake for it.
  [[nodiscard]] u64 weightMs(const zuIPAddress& source, u64 nowMs) const;
  std::size_t size() const { return penalties_.size(); }

 private:
  // When the source's penalty has run down (the entry's end).
  struct Penalty {
    u64 endsMs = 0;
  };

  u64 failureMs_;
  u64 thresholdMs_;
  u64 maxPenaltyMs_;
  zuExpiringSources<Penalty> penalties_;
};
