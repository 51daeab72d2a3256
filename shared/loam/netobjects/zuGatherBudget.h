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
// zuIPAddress::sourceBlock) holds at most kSourceLargeLimit of them, so one
// address cannot spend the large room of all others.
#include <atomic>
#include <cstddef>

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
  // One Upgrade of the largest size and its head.
  static constexpr std::size_t kConnectionLimit = 26 * kMiB;
  static constexpr std::size_t kSmallShare = 64 * 1024;

  zuGatherBudget() = default;
  zuGatherBudget(const zuGatherBudget&) = delete;
  zuGatherBudget& operator=(const zuGatherBudget&) = delete;
  // Gives back whatever is still taken.
  ~zuGatherBudget();

  // The peer whose source's share this connection's large bytes count
  // against; set before anything is taken. Unset (the default): no share.
  void setSource(const zuIPAddress& peer);
  const zuIPAddress& source() const { return source_; }

  // Takes small + large bytes for this connection; false (and nothing
  // taken) when that would pass this connection's bound, its source's share
  // or the process's bounds.
  [[nodiscard]] bool take(std::size_t small, std::size_t large);
  // Gives back bytes taken as small and as large.
  void give(std::size_t small, std::size_t large);
  std::size_t taken() const { return taken_.load(std::memory_order_relaxed); }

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
  // The block whose share a peer's large bytes count against.
  static zuIPAddress sourceOf(const zuIPAddress& peer);
  // Whether large bytes were taken since the last call: only large gathering
  // leaves megabytes behind in the threads' heaps once it is given back.
  [[nodiscard]] static bool largeTakenSinceLastAsked();

 private:
  std::atomic<std::size_t> taken_{0};
  std::atomic<std::size_t> large_{0};
  zuIPAddress source_;
};
