#include "loam/service/zuAdmissionPolicy.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {

using Snapshots = std::span<const zuConnectionSnapshot>;
using Holds = std::function<bool(const zuConnectionSnapshot&)>;

// What each source holds (by the predicate), and the newcomer's own count.
struct Census {
  std::vector<std::pair<zuIPAddress, u32>> bySource;
  u32 total = 0;
  u32 own = 0;
  u32 most = 0;
};

Census census(const zuIPAddress& source, Snapshots connections, const Holds& holds) {
  Census c;
  for (const zuConnectionSnapshot& s : connections) {
    if (!holds(s)) continue;
    ++c.total;
    auto it = std::find_if(c.bySource.begin(), c.bySource.end(),
                           [&](const auto& entry) { return entry.first == s.source; });
    if (it == c.bySource.end())
      c.bySource.emplace_back(s.source, 1);
    else
      ++it->second;
  }
  for (const auto& [block, n] : c.bySource) {
    c.most = std::max(c.most, n);
    if (block == source) c.own = n;
  }
  return c;
}

// Of the connections the predicate holds whose source holds the most, the
// one that pays least (first by the order given); none when the newcomer's
// own source holds as many.
std::optional<std::size_t> giver(
    const Census& c, Snapshots connections, const Holds& holds,
    const std::function<bool(const zuConnectionSnapshot&, const zuConnectionSnapshot&)>& before) {
  if (c.own >= c.most) return std::nullopt;
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const zuConnectionSnapshot& s = connections[i];
    if (!holds(s)) continue;
    const auto it = std::find_if(c.bySource.begin(), c.bySource.end(),
                                 [&](const auto& entry) { return entry.first == s.source; });
    if (it->second != c.most) continue;
    if (!chosen || before(s, connections[*chosen])) chosen = i;
  }
  return chosen;
}

bool inHandshake(const zuConnectionSnapshot& s) { return s.inHandshake; }
bool holdsSlot(const zuConnectionSnapshot& s) { return s.holdsSlot; }

}  // namespace

zuAdmissionPolicy::Verdict zuAdmissionPolicy::handshake(const zuIPAddress& source,
                                                        Snapshots connections,
                                                        bool mayTakePlace,
                                                        u32 sourceUnserved,
                                                        u64 sourcePenaltyMs) const {
  const Census c = census(source, connections, inHandshake);
  if (c.own >= limits_.maxHandshakesPerSource) return {};
  if (c.total < limits_.maxHandshakes) return {true, std::nullopt};
  if (!mayTakePlace) return {};
  const auto oldest = [](const zuConnectionSnapshot& a, const zuConnectionSnapshot& b) {
    return a.arrival < b.arrival;
  };
  if (c.most > 1) {
    const std::optional<std::size_t> evict = giver(c, connections, inHandshake, oldest);
    return {evict.has_value(), evict};
  }
  // Each source holds one place: otherwise fresh sources could close a slow
  // good handshake in turn, and cost its source its own right to take a
  // place, and sources renewing theirs in turn could keep every place within
  // its grace. A failing source's handshake goes first, then the one whose
  // source's failures added up most (a churning source whose penalty has
  // just run down below the threshold pays more than a good client's
  // address with a reset now and then), then the one whose source's
  // connections served nothing most often lately.
  const u32 grace = limits_.handshakeGraceMs;
  const Holds mayGive = [grace, sourceUnserved, sourcePenaltyMs](const zuConnectionSnapshot& s) {
    return s.inHandshake && (s.penalized || s.sourcePenaltyMs > sourcePenaltyMs ||
                             s.sourceUnserved > sourceUnserved || s.ageMs >= grace);
  };
  const auto paysLeast = [](const zuConnectionSnapshot& a, const zuConnectionSnapshot& b) {
    if (a.penalized != b.penalized) return a.penalized;
    if (a.sourcePenaltyMs != b.sourcePenaltyMs) return a.sourcePenaltyMs > b.sourcePenaltyMs;
    if (a.sourceUnserved != b.sourceUnserved) return a.sourceUnserved > b.sourceUnserved;
    return a.arrival < b.arrival;
  };
  const std::optional<std::size_t> evict = giver(c, connections, mayGive, paysLeast);
  return {evict.has_value(), evict};
}

u32 zuAdmissionPolicy::handshakeDeadline(Snapshots connections) const {
  const auto held =
      static_cast<u32>(std::count_if(connections.begin(), connections.end(), inHandshake));
  // The newcomer counts too.
  return 2 * (held + 1) > limits_.maxHandshakes ? limits_.shortHandshakeMs : limits_.handshakeMs;
}

bool zuAdmissionPolicy::slotsShort(const zuIPAddress& source, Snapshots connections) const {
  const Census c = census(source, connections, holdsSlot);
  return c.total >= limits_.maxConnections || c.own >= limits_.sourceShare;
}

zuAdmissionPolicy::Verdict zuAdmissionPolicy::slot(const zuIPAddress& source,
                                                   Snapshots connections) const {
  const Census c = census(source, connections, holdsSlot);
  if (c.own >= limits_.sourceShare) return {};
  if (c.total < limits_.maxConnections) return {true, std::nullopt};
  const auto idlest = [](const zuConnectionSnapshot& a, const zuConnectionSnapshot& b) {
    return a.idleMs > b.idleMs;
  };
  const std::optional<std::size_t> evict = giver(c, connections, holdsSlot, idlest);
  return {evict.has_value(), evict};
}
