#pragma once
// How many connections each source had lately that served nothing: their
// handshake failed, or they ended without a request. Where every source
// holds one handshake place, the one whose source had the most gives way
// first, and only to a newcomer whose source had fewer: sources that renew
// their handshakes in turn, finished or not, pay more than a client that
// asks something, so they cannot shut it out by keeping each place within
// its grace. A source's count covers kWindowMs from its first such
// connection, then starts again. Times are the caller's milliseconds (no clock
// here). The table holds at most kMaxSources: when full, the count whose
// window ends first is dropped.
//
// Not locked: only the server's listening thread uses it.
#include <cstddef>

#include "loam/net/zuIPAddress.h"
#include "loam/platform/zuTypes.h"
#include "loam/service/zuExpiringSources.h"

class zuUnservedConnections {
 public:
  static constexpr u64 kWindowMs = 30000;
  static constexpr std::size_t kMaxSources = 4096;

  explicit zuUnservedConnections(u64 windowMs = kWindowMs, std::size_t maxSources = kMaxSources)
      : windowMs_(windowMs), counts_(maxSources) {}

  // A connection of source (a zuIPAddress::sourceBlock) ended at nowMs
  // having served nothing.
  void add(const zuIPAddress& source, u64 nowMs);
  // Such connections of source in its window that holds nowMs.
  [[nodiscard]] u32 count(const zuIPAddress& source, u64 nowMs) const;
  std::size_t size() const { return counts_.size(); }

 private:
  u64 windowMs_;
  zuExpiringSources<u32> counts_;
};
