#include "loam/service/zuUnservedConnections.h"

#include <limits>

// The count stops at the u32 maximum rather than wrapping; a source the table gives no entry goes
// uncounted.
void zuUnservedConnections::add(const zuIPAddress& source, u64 nowMs) {
  u32* connections = counts_.entry(source, nowMs, nowMs + windowMs_);
  if (connections != nullptr && *connections < std::numeric_limits<u32>::max()) ++*connections;
}

u32 zuUnservedConnections::count(const zuIPAddress& source, u64 nowMs) const {
  const u32* connections = counts_.find(source, nowMs);
  return connections != nullptr ? *connections : 0;
}
