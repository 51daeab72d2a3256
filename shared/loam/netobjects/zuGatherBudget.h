#pragma once
// What peers can make the process hold: the bytes gathered for exchanges
// that have not ended, and the part of large packets beyond the buffers every
// connection has anyway. Each bound alone lets a peer claim memory at will;
// this one holds for all connections together, and one instance per
// connection holds for that connection.
//
// Bytes beyond an exchange's first kSmallShare count as large. Large bytes
// may fill the process budget only up to kLargeLimit, so the records that
// good clients send (a Connect, a small Upgrade) still find room while
// peers fill the rest with large messages. One source (the peer's
// zuIPAddress::sourceBlock) holds at most kSourceLargeLimit of large bytes
// and kSourceSmallLimit of small ones, so one address cannot spend the room
// of all others, neither with large messages nor with the first bytes of
// many exchanges.
//
// Progress is counted in bytes that arrive on the wire, not in chunks or in
// what they inflate to: each exchange that holds gathered bytes notes its
// chunks' frames (noteChunk). When a chunk finds the process's room full
// (for its small bytes or its large ones), exchanges give way (makeRoom)
// until what they hold covers what is missing: each time the one that
// brought the fewest wire bytes lately, of the source that holds the most
// (small and large together, less what its exchanges were already asked
// for). Its connection ends it and gives its bytes back, unless that source
// is the chunk's own. An exchange that brought at least kStallProgress
// lately pays for what it holds: it never gives way to a quiet asker, and
// its own chunks may take the room of exchanges of sources that hold no
// more than its own and brought fewer wire bytes lately.
#include <atomic>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "loam/platform/zuTypes.h"

class zuEvent;

#include "loam/net/zuIPAddress.h"

class zuGatherBudget {
 public:
  static constexpr std::size_t kMiB = 1024 * 1024;
  // Three Upgrades of the largest size and the small records.
  static constexpr std::size_t kProcessLimit = 96 * kMiB;
  static constexpr std::size_t kLargeLimit = 80 * kMiB;
  // Half the large room: a source can hold an Upgrade of the largest size
  // and still leave room for another of the same size from elsewhere.
  static constexpr std::size_t kSourceLargeLimit = 40 * kMiB;
  // The first bytes of 64 exchanges, far more than good clients keep open
  // from one address: a few sources cannot fill the process with them.
  static constexpr std::size_t kSourceSmallLimit = 4 * kMiB;
  // One Upgrade of the largest size and its head.
  static constexpr std::size_t kConnectionLimit = 26 * kMiB;
  static constexpr std::size_t kSmallShare = 64 * 1024;
  // The wire bytes an unfinished exchange must bring in each stall period
  // (or what is left of its size, when less).
  static constexpr std::size_t kStallProgress = 64 * 1024;
  // "Lately" for the choice of who gives way: the last 5 to 10 seconds.
  static constexpr u32 kRecentMs = 5000;
  // How long a chunk waits for the room a giver gives back.
  static constexpr u32 kGiveWayWaitMs = 2000;

  zuGatherBudget();
  zuGatherBudget(const zuGatherBudget&) = delete;
  zuGatherBudget& operator=(const zuGatherBudget&) = delete;
  // Gives back whatever is still taken.
  ~zuGatherBudget();

  // The peer whose source's shares this connection's bytes count against;
  // set before anything is taken. Unset (the default): no share.
  void setSource(const zuIPAddress& peer);
  const zuIPAddress& source() const { return source_; }

  // Takes small + large bytes for this connection; false (and nothing
  // taken) when that would pass this connection's bound, its source's shares
  // or the process's bounds.
  [[nodiscard]] bool take(std::size_t small, std::size_t large);
  // Whether this connection's bound and its source's shares leave room for
  // these bytes: only then may others give way to them.
  [[nodiscard]] bool withinOwnBounds(std::size_t small, std::size_t large) const;
  // Gives back bytes taken as small and as large.
  void give(std::size_t small, std::size_t large);
  std::size_t taken() const { return taken_.load(std::memory_order_relaxed); }

  // The flag the owner's thread is woken by when one of its exchanges is
  // asked to give way (set before anything is noted).
  void setWake(zuEvent* wake) { wake_ = wake; }
  // An exchange's chunk came: wire bytes on the wire, held of it charged
  // (small and large).
  void noteChunk(const void* exchange, std::size_t wire, std::size_t held);
  // The exchange has ended, or has all its chunks (it brings nothing more
  // and never gives way): its notes go.
  void forget(const void* exchange);
  // The stall rule: true when a period of periodMs has ended in which the
  // exchange brought fewer than needed wire bytes; otherwise a new period
  // starts when one has ended, and untilNext tells when the current one
  // ends.
  [[nodiscard]] bool stalled(const void* exchange, u32 periodMs, std::size_t needed,
                             u32& untilNext);
  // The exchanges asked to give way since the last call.
  std::vector<const void*> takeGivers();
  [[nodiscard]] bool hasGivers() const;
  // With the process's room full for small + large more bytes of asker's:
  // asks exchanges to give way until what they hold covers what is
  // missing, each time the one that brought the fewest wire bytes lately
  // (fewer than kStallProgress) of the source that holds the most (not
  // asker's), and waits (at most waitMs) until there is room. When
  // askerExchange brought at least kStallProgress lately, exchanges of
  // sources that hold no more than the asker's and brought fewer wire bytes
  // lately than it may give way too. False when no one gives way or the
  // room did not come.
  [[nodiscard]] static bool makeRoom(const zuGatherBudget& asker, std::size_t small,
                                     std::size_t large, u32 waitMs = kGiveWayWaitMs,
                                     const void* askerExchange = nullptr);

  // The process's part alone, for buffers that belong to no exchange. Large
  // bytes count against the share of source when it is set (a block from
  // sourceOf); give them back with the same source.
  [[nodiscard]] static bool takeProcess(std::size_t bytes, bool large,
                                        const zuIPAddress& source = {});
  static void giveProcess(std::size_t bytes, const zuIPAddress& source = {});
  // Taken in the whole process now.
  static std::size_t processTaken();
  // Large bytes the source of peer holds now.
  static std::size_t sourceTaken(const zuIPAddress& peer);
  // Small bytes the source of peer holds now.
  static std::size_t sourceSmallTaken(const zuIPAddress& peer);
  // The block whose share a peer's large bytes count against.
  static zuIPAddress sourceOf(const zuIPAddress& peer);
  // Whether large bytes were taken since the last call: only large gathering
  // leaves megabytes behind in the threads' heaps once it is given back.
  [[nodiscard]] static bool largeTakenSinceLastAsked();

 private:
  std::atomic<std::size_t> taken_{0};
  std::atomic<std::size_t> large_{0};
  zuIPAddress source_;

  // What each exchange holding gathered bytes has brought; guarded by the
  // registry's lock.
  struct Exchange {
    u64 periodStart = 0;
    std::size_t periodWire = 0;
    u64 recentStart = 0;
    std::size_t recentWire = 0;
    std::size_t earlierWire = 0;
    std::size_t held = 0;
    bool givingWay = false;
  };
  std::size_t recentWire(Exchange& e, u64 now) const;
  // Asks exchanges of sources other than asker's to give way until what
  // they hold covers bytes (see makeRoom), askerWire being what the
  // asker's exchange brought lately; those asked are added to asked. False
  // when no one was asked.
  static bool askGivers(const zuGatherBudget& asker, std::size_t askerWire, std::size_t bytes,
                        std::vector<std::pair<zuGatherBudget*, const void*>>& asked);
  // The exchange's entry, its periods starting now when it is new.
  Exchange& exchangeAt(const void* exchange, u64 now);
  std::map<const void*, Exchange> exchanges_;
  std::vector<const void*> givers_;
  zuEvent* wake_ = nullptr;
};
