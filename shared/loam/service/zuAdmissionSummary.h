#pragma once
// What the admission rules closed unanswered, for the log: a count per
// source and reason, written as one line per source and reason at most every
// kIntervalMs ("12 connections from [192.0.2.7] closed: too many unfinished
// handshakes."), so a flood of such connections costs the log a few lines,
// not one per connection. A source's first count is due at once. At most
// kMaxSources sources of a reason have lines of their own; connections of
// the others are counted together ("... from other sources closed: ..."),
// and a source forgotten after a quiet interval, so neither the table nor
// the log grows with the number of addresses an attacker has. Times are the
// caller's milliseconds (no clock here).
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "loam/base/zuMessage.h"
#include "loam/net/zuIPAddress.h"
#include "loam/platform/zuTypes.h"

class zuAdmissionSummary {
 public:
  enum class Reason : u8 {
    // No handshake place for it (and none it may take).
    kTooManyHandshakes,
    // Its unfinished handshake was closed to make room for another source's.
    kGaveWay,
  };
  static constexpr u64 kIntervalMs = 5000;
  static constexpr std::size_t kMaxSources = 32;
  // A time at which every count is due (a run's end).
  static constexpr u64 kAll = std::numeric_limits<u64>::max();

  // One more connection of source (a zuIPAddress::sourceBlock) closed.
  void count(const zuIPAddress& source, Reason reason);
  // The lines due at nowMs; their counts start again from 0.
  [[nodiscard]] std::vector<zuMessage> takeDue(u64 nowMs);
  // Milliseconds from nowMs until the next line is due; none while nothing
  // is counted.
  [[nodiscard]] std::optional<u64> msUntilDue(u64 nowMs) const;

 private:
  struct Entry {
    u64 closed = 0;
    // When its last line was written; none before the first.
    std::optional<u64> written;
  };
  // The other sources of a reason have the unset address.
  using Key = std::pair<Reason, zuIPAddress>;
  static zuMessage line(const Key& key, u64 closed);
  bool due(const Entry& entry, u64 nowMs) const;

  std::map<Key, Entry> entries_;
};
