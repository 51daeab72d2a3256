#include "loam/service/zuAdmissionSummary.h"

#include <algorithm>
#include <string>

#include "loam/net/zuIPAddressText.h"

void zuAdmissionSummary::count(const zuIPAddress& source, Reason reason) {
  Key key{reason, source};
  if (entries_.find(key) == entries_.end()) {
    const auto own = std::count_if(entries_.begin(), entries_.end(), [&](const auto& entry) {
      return entry.first.first == reason && entry.first.second.isValid();
    });
    if (static_cast<std::size_t>(own) >= kMaxSources) key.second = zuIPAddress();
  }
  ++entries_[key].closed;
}

bool zuAdmissionSummary::due(const Entry& entry, u64 nowMs) const {
  return !entry.written || nowMs - *entry.written >= kIntervalMs;
}

std::vector<zuMessage> zuAdmissionSummary::takeDue(u64 nowMs) {
  std::vector<zuMessage> lines;
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = it->second;
    if (!due(entry, nowMs)) {
      ++it;
      continue;
    }
    if (entry.closed == 0) {
      // Quiet for an interval: forgotten.
      it = entries_.erase(it);
      continue;
    }
    lines.push_back(line(it->first, entry.closed));
    entry.closed = 0;
    entry.written = nowMs;
    ++it;
  }
  return lines;
}

std::optional<u64> zuAdmissionSummary::msUntilDue(u64 nowMs) const {
  std::optional<u64> soonest;
  for (const auto& [key, entry] : entries_) {
    if (entry.closed == 0) continue;
    const u64 wait = due(entry, nowMs) ? 0 : *entry.written + kIntervalMs - nowMs;
    soonest = soonest ? std::min(*soonest, wait) : wait;
  }
  return soonest;
}

zuMessage zuAdmissionSummary::line(const Key& key, u64 closed) {
  const char* text = key.first == Reason::kTooManyHandshakes
                         ? "$n connections from $d closed: too many unfinished handshakes."
                         : "$n connections from $d closed: their unfinished handshakes gave way "
                           "to other sources.";
  const std::string from =
      key.second.isValid() ? "[" + zuSourceText(key.second) + "]" : std::string("other sources");
  return zuMessage(text, 'd', from, 'n', std::to_string(closed));
}
