#pragma once
// The server's lines about connections, bounded per source: a flood of
// connections costs the log a few lines per source and interval, not one per
// connection. Two kinds of reason:
// - connections the admission rules closed unanswered are only counted, and
//   written as one line per source and reason at most every kIntervalMs
//   ("12 connections from [192.0.2.7] closed: too many unfinished
//   handshakes."); a source's first count is due at once;
// - connections and requests the server writes a line of its own for
//   (accepted, refused with 1030, given another's slot; a request taken in,
//   a request failed, a connection ended on a network error): the first
//   kLinesPerInterval of a source in an interval are written as they come
//   (ownLine says so), the rest counted and written as one line at the
//   interval's end ("12 more connection requests from [192.0.2.7]
//   accepted.", "12 more requests from [192.0.2.7] failed.").
// At most kMaxSources sources of a reason have entries of their own;
// connections of the others are counted together ("... from other
// sources ..."), and a source is forgotten after a quiet interval, so neither
// the table nor the log grows with the number of addresses an attacker has.
// Times are the caller's milliseconds (no clock here).
//
// Locked: the server's listening thread counts connections and writes the
// lines; the connections' threads (and their responses' workers) ask
// ownLine for their request lines. A count that starts sets countStarted,
// so the listening thread's wait can end when its line is due.
#include <cstddef>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "loam/base/zuMessage.h"
#include "loam/net/zuIPAddress.h"
#include "loam/platform/zuTypes.h"
#include "loam/threads/zuSingleEvent.h"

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
    // A request taken in ("Upgrade request from [A].").
    kRequest,
    // A request refused or failed (a response's level-0 error line, an
    // unsupported type).
    kRequestFailed,
    // A connection ended on a network error (level 0).
    kConnectionError,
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
  // For the other reasons: true when the caller writes the connection's
  // (or request's) line itself (one of the source's first kLinesPerInterval
  // in its interval); false when it was counted for the summary line.
  [[nodiscard]] bool ownLine(const zuIPAddress& source, Reason reason, u64 nowMs);
  // The lines due at nowMs; their counts start again from 0.
  [[nodiscard]] std::vector<Line> takeDue(u64 nowMs);
  // Milliseconds from nowMs until the next line is due; none while nothing
  // is counted.
  [[nodiscard]] std::optional<u64> msUntilDue(u64 nowMs) const;
  // Entries held (sources of all reasons together).
  std::size_t size() const;
  // Set when a count starts (its line becomes due later); the listening
  // thread resets it before it asks msUntilDue.
  zuSingleEvent& countStarted() { return countStarted_; }

 private:
  struct Entry {
    // Connections counted, not yet in a line.
    u64 counted = 0;
    // Since when it is counted: when its last line was written (none
    // before the first of a closed reason), or when its interval began.
    std::optional<u64> since;
    // Lines written in full in this interval (the reasons of ownLine).
    u32 own = 0;
  };
  // The other sources of a reason have the unset address.
  using Key = std::pair<Reason, zuIPAddress>;
  // Source's entry of reason, or the other sources' when the sources of the
  // reason are at their bound.
  Entry& entryOf(const zuIPAddress& source, Reason reason);
  static Line line(const Key& key, u64 counted);
  bool due(const Entry& entry, u64 nowMs) const;

  // Milliseconds since the entry's since; 0 for a time before it (an
  // earlier time of another thread that took the lock later).
  static u64 sinceMs(const Entry& entry, u64 nowMs);

  mutable std::mutex lock_;
  std::map<Key, Entry> entries_;
  zuSingleEvent countStarted_;
};
