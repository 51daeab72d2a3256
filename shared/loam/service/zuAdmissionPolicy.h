#pragma once
// Who a server lets in when its shared places run short: the handshake
// places, the connection slots and the share of them one source may hold.
// It works on a snapshot of the connections (no sockets, no clocks), so the
// server asks it and acts on the answer. When a shared bound is full, the
// holder that pays least gives way to the newcomer: the source that holds
// the most places or slots gives up one (its oldest handshake, or its least
// recently active connection), unless the newcomer's own source holds as
// many. A source's own bound is never passed, and a source whose handshakes
// keep ending unfinished takes no other source's handshake place. Where each
// source holds one place, a handshake gives way only when its source's
// handshakes keep failing, its source's failures add up to more than the
// newcomer's, its source had more connections that served nothing lately
// than the newcomer's, or it has outlasted a slow good
// client's: fresh sources of one place each pay no less than a good
// handshake under way, and sources that renew theirs in turn pay more.
//
// Not locked: only the server's listening thread uses it (its limits are set
// before the run).
#include <cstddef>
#include <optional>
#include <span>

#include "loam/net/zuIPAddress.h"
#include "loam/platform/zuTypes.h"

// The limits of admission, in one place.
struct zuAdmissionLimits {
  static constexpr u32 kMaxConnections = 100;
  static constexpr u32 kMaxHandshakes = 32;
  static constexpr u32 kMaxHandshakesPerSource = 10;
  static constexpr u32 kSourceShare = 25;
  static constexpr u32 kHandshakeMs = 15000;
  // A real client ends its handshake within milliseconds.
  static constexpr u32 kShortHandshakeMs = 3000;
  // A client across a slow link ends its handshake well within this.
  static constexpr u32 kHandshakeGraceMs = 1000;

  // Connections that hold a slot, in all.
  u32 maxConnections = kMaxConnections;
  // Connections still in the secure handshake: in all and from one source.
  u32 maxHandshakes = kMaxHandshakes;
  u32 maxHandshakesPerSource = kMaxHandshakesPerSource;
  // The slots one source may hold.
  u32 sourceShare = kSourceShare;
  // A handshake's deadline; the short one applies to a newcomer that finds
  // half or more of the handshake places held (with it, more than half).
  u32 handshakeMs = kHandshakeMs;
  u32 shortHandshakeMs = kShortHandshakeMs;
  // How long a source's one handshake keeps its place against newcomers
  // while its source is not penalized.
  u32 handshakeGraceMs = kHandshakeGraceMs;
};

// One connection as the policy sees it.
struct zuConnectionSnapshot {
  // Its source (zuIPAddress::sourceBlock of the peer).
  zuIPAddress source;
  // Still in its secure handshake.
  bool inHandshake = false;
  // Admitted and serving (holds a slot).
  bool holdsSlot = false;
  // Order of arrival: a smaller number came earlier.
  u64 arrival = 0;
  // Milliseconds since its last real request (or since its handshake).
  u64 idleMs = 0;
  // Milliseconds since it arrived.
  u64 ageMs = 0;
  // Its source's handshakes keep ending unfinished (zuSourcePenalties).
  bool penalized = false;
  // What is left of its source's penalty beyond one failure's share, also
  // below the threshold (zuSourcePenalties::weightMs).
  u64 sourcePenaltyMs = 0;
  // Its source's connections that served nothing lately (zuUnservedConnections).
  u32 sourceUnserved = 0;
};

class zuAdmissionPolicy {
 public:
  // A verdict: let the newcomer in or not, and the connection (an index
  // into the snapshot) that is closed to make room for it.
  struct Verdict {
    bool admit = false;
    std::optional<std::size_t> evict;
  };

  explicit zuAdmissionPolicy(const zuAdmissionLimits& limits = {}) : limits_(limits) {}
  const zuAdmissionLimits& limits() const { return limits_; }
  zuAdmissionLimits& limits() { return limits_; }

  // A connection from source arrives: may it begin its handshake? Without
  // mayTakePlace (its source is penalized, zuSourcePenalties) it gets only a
  // free place; sourceUnserved are its source's connections that served
  // nothing lately, sourcePenaltyMs what is left of its source's penalty.
  [[nodiscard]] Verdict handshake(const zuIPAddress& source,
                                  std::span<const zuConnectionSnapshot> connections,
                                  bool mayTakePlace, u32 sourceUnserved = 0,
                                  u64 sourcePenaltyMs = 0) const;
  // The deadline of a newcomer's handshake, given the connections before it
  // came (the newcomer not among them).
  [[nodiscard]] u32 handshakeDeadline(std::span<const zuConnectionSnapshot> connections) const;
  // Whether a newcomer from source must wait for its handshake to end
  // before it learns whether it gets a slot (every slot held, or its source
  // at its share).
  [[nodiscard]] bool slotsShort(const zuIPAddress& source,
                                std::span<const zuConnectionSnapshot> connections) const;
  // A newcomer from source whose handshake has ended: does it get a slot?
  [[nodiscard]] Verdict slot(const zuIPAddress& source,
                             std::span<const zuConnectionSnapshot> connections) const;

 private:
  zuAdmissionLimits limits_;
};
