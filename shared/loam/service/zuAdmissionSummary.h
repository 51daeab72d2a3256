#pragma once
// The server's lines about connections, bounded per source: a flood of
// connections costs the log a few lines per source and interval, not one per
// connection. Two kinds of reason:
// - connections the admission rules closed unanswered are only counted, and
//   written as one line per source and reason at most every kIntervalMs
//   ("12 connections from [192.0.2.7] closed: too many unfinished
//   handshakes."); a source's first count is due at once;
// - connections the server writes a line of its own for (accepted, refused
//   with 1030, given another's slot): the first kLinesPerInterval of a source in an interval are
//   written as they come (ownLine says so), the rest counted and written as
//   one line at the interval's end ("12 more connection requests from
//   [192.0.2.7] accepted.").
// At most kMaxSources sources of a reason have entries of their own;
// connections of the others are counted together ("... from other
// sources ..."), and a source is forgotten after a quiet interval, so neither
// the table nor the log grows with the number of addresses an attacker has.
// Times are the caller's milliseconds (no clock here).
//
// Not locked: only the server's listening thread uses it.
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
    // Given a handshake place ("Connection request from [A]. Currently N
    // connection(s) open.").
    kAccepted,
    // Refused a slot with 1030 ("Connection request from [A] rejected.").
    kRejected,
    // Given a slot another source's idle connection was closed for
    // ("Connection from [B] idle for N s closed to make room for [A].").
    kMadeRoom,
  };
  static constexpr u64 kIntervalMs = 5000;
  static constexpr std::size_t kMaxSources = 32;
  // Lines of kAccepted, kRejected and kMadeRoom a source has written in
  // full in an interval before the rest are counted.
  static constexpr u32 kLinesPerInterval = 4;
  // A time at which every count is due (a run's end).
  static constexpr u64 kAll = std::numeric_limits<u64>::max();

  struct Line {
    // The level of the lines it stands for.
    i32 level = 3;
    zuMessage message;
  };

  // One more connection of source (a zuIPAddress::sourceBlock) closed, for
  // kTooManyHandshakes and kGaveWay.
  void count(const zuIPAddress& source, Reason reason);
  // For kAccepted, kRejected and kMadeRoom: true when the caller writes the
  // connection's line itself (one of the source's first kLinesPerInterval
  // in its interval); false when it was counted for the summary line.
  [[nodiscard]] bool ownLine(const zuIPAddress& source, Reason reason, u64 nowMs);
  // The lines due at nowMs; their counts start again from 0.
  [[nodiscard]] std::vector<Line> takeDue(u64 nowMs);
  // Milliseconds from nowMs until the next line is due; none while nothing
  // is counted.
  [[nodiscard]] std::optional<u64> msUntilDue(u64 nowMs) const;
  // Entries held (sources of all reasons together).
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    // Connections counted, not yet in a line.
    u64 counted = 0;
    // Since when it is counted: when its last line was written (none
    // before the first of a closed reason), or when its interval began.
    std::optional<u64> since;
    // Lines written in full in this interval (kAccepted, kRejected,
    // kMadeRoom).
    u32 own = 0;
  };
  // The other sources of a reason have the unset address.
  using Key = std::pair<Reason, zuIPAddress>;
  // Source's entry of reason, or the other sources' when the sources of the
  // reason are at their bound.
  Entry& entryOf(const zuIPAddress& source, Reason reason);
  static Line line(const Key& key, u64 counted);
  bool due(const Entry& entry, u64 nowMs) const;

  std::map<Key, Entry> entries_;
};
