/*
 * Keeps one Entry per reason and source in a map under lock_. count and ownLine add to an entry;
 * takeDue turns the entries whose interval has passed into summary lines and drops the quiet ones;
 * msUntilDue tells the listening thread how long it may wait before the next line is due. entryOf
 * folds every source beyond kMaxSources of a reason into a single entry keyed by the unset
 * address, so the map stays bounded. Each public method takes lock_, and the private helpers run
 * only under it.
 */
#include "loam/service/zuAdmissionSummary.h"

#include <algorithm>
#include <string>

#include "loam/net/zuIPAddressText.h"

// Only a key not yet in the map is bounded: a source that already has an entry keeps it. The count
// takes only valid addresses of the same reason, so the pooled entry is not among the kMaxSources;
// with 32 sources of kAccepted held, a 33rd source of kAccepted lands in the unset-address entry.
zuAdmissionSummary::Entry& zuAdmissionSummary::entryOf(const zuIPAddress& source, Reason reason) {
  Key key{reason, source};
  if (entries_.find(key) == entries_.end()) {
    const auto own = std::count_if(entries_.begin(), entries_.end(), [&](const auto& entry) {
      return entry.first.first == reason && entry.first.second.isValid();
    });
    if (static_cast<std::size_t>(own) >= kMaxSources) key.second = zuIPAddress();
  }
  // operator[] makes a missing entry with counted 0 and no since.
  return entries_[key];
}

void zuAdmissionSummary::count(const zuIPAddress& source, Reason reason) {
  const std::lock_guard<std::mutex> hold(lock_);
  // Only the step from 0 to 1 sets countStarted. An entry that was only counted has no since, so
  // due finds its line due at once.
  if (entryOf(source, reason).counted++ == 0) countStarted_.set();
}

bool zuAdmissionSummary::ownLine(const zuIPAddress& source, Reason reason, u64 nowMs) {
  const std::lock_guard<std::mutex> hold(lock_);
  Entry& entry = entryOf(source, reason);
  // A new interval, unless the last one's count still waits for its line.
  if (!entry.since || (sinceMs(entry, nowMs) >= kIntervalMs && entry.counted == 0)) {
    entry.since = nowMs;
    entry.own = 0;
  }
  if (entry.own < kLinesPerInterval) {
    ++entry.own;
    return true;
  }
  // E.g. the fifth call of a source within one interval returns false and leaves counted at 1.
  if (entry.counted++ == 0) countStarted_.set();
  return false;
}

u64 zuAdmissionSummary::sinceMs(const Entry& entry, u64 nowMs) {
  return entry.since && nowMs > *entry.since ? nowMs - *entry.since : 0;
}

bool zuAdmissionSummary::due(const Entry& entry, u64 nowMs) const {
  // No since means the entry has never had a line, so it is due now.
  return !entry.since || sinceMs(entry, nowMs) >= kIntervalMs;
}

std::size_t zuAdmissionSummary::size() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

std::vector<zuAdmissionSummary::Line> zuAdmissionSummary::takeDue(u64 nowMs) {
  const std::lock_guard<std::mutex> hold(lock_);
  std::vector<Line> lines;
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = it->second;
    if (!due(entry, nowMs)) {
      ++it;
      continue;
    }
    // An entry that is due but counted nothing in its interval is removed, which frees its place
    // among the kMaxSources of its reason.
    if (entry.counted == 0) {
      // Quiet for an interval: forgotten.
      it = entries_.erase(it);
      continue;
    }
    lines.push_back(line(it->first, entry.counted));
    entry.counted = 0;
    // Starting the next interval at nowMs makes the next summary wait a full kIntervalMs and gives
    // the source kLinesPerInterval lines of its own again; with nowMs kAll every counted entry is
    // due.
    entry.since = nowMs;
    entry.own = 0;
    ++it;
  }
  return lines;
}

std::optional<u64> zuAdmissionSummary::msUntilDue(u64 nowMs) const {
  const std::lock_guard<std::mutex> hold(lock_);
  std::optional<u64> soonest;
  for (const auto& [key, entry] : entries_) {
    // Entries with nothing counted wait for no line; an empty result means no line will ever be
    // due until something is counted.
    if (entry.counted == 0) continue;
    // E.g. since 1000 and nowMs 3500: wait is 5000 - 2500 = 2500.
    const u64 wait = due(entry, nowMs) ? 0 : kIntervalMs - sinceMs(entry, nowMs);
    soonest = soonest ? std::min(*soonest, wait) : wait;
  }
  return soonest;
}

zuAdmissionSummary::Line zuAdmissionSummary::line(const Key& key, u64 counted) {
  const bool one = counted == 1;
  const char* text = nullptr;
  // Level 3 stays for kTooManyHandshakes, kGaveWay, kAccepted, kMadeRoom and kRequest.
  i32 level = 3;
  switch (key.first) {
    case Reason::kTooManyHandshakes:
      text = one ? "$n connection from $d closed: too many unfinished handshakes."
                 : "$n connections from $d closed: too many unfinished handshakes.";
      break;
    case Reason::kGaveWay:
      text = one ? "$n connection from $d closed: its unfinished handshake gave way to other "
                   "sources."
                 : "$n connections from $d closed: their unfinished handshakes gave way to other "
                   "sources.";
      break;
    case Reason::kAccepted:
      text = one ? "$n more connection request from $d accepted."
                 : "$n more connection requests from $d accepted.";
      break;
    case Reason::kRejected:
      // At the level of the lines it stands for, so "-ll0" still shows it.
      level = 0;
      text = one ? "$n more connection request from $d rejected."
                 : "$n more connection requests from $d rejected.";
      break;
    case Reason::kMadeRoom:
      text = one ? "$n more connection closed to make room for $d."
                 : "$n more connections closed to make room for $d.";
      break;
    case Reason::kRequest:
      text = one ? "$n more request from $d received." : "$n more requests from $d received.";
      break;
    // Level 0, as the lines they stand for.
    case Reason::kRequestFailed:
      level = 0;
      text = one ? "$n more request from $d failed." : "$n more requests from $d failed.";
      break;
    case Reason::kConnectionError:
      level = 0;
      text = one ? "$n more connection from $d ended on a network error."
                 : "$n more connections from $d ended on a network error.";
      break;
  }
  // The unset address is the pooled entry of the sources beyond kMaxSources.
  const std::string from =
      key.second.isValid() ? "[" + zuSourceText(key.second) + "]" : std::string("other sources");
  return Line{level, zuMessage(text, 'd', from, 'n', std::to_string(counted))};
}
