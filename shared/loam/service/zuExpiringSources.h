#pragma once
// A value per source that holds until its end time, for the tables that
// remember what sources did lately: ended entries go at the next change,
// and the table holds at most maxSources, the entry that ends first giving
// way to a newcomer, so an attacker with many addresses costs a bounded
// table. Times are the caller's milliseconds (no clock here). Not locked:
// each table belongs to one thread (the server's: its listening thread).
#include <cstddef>
#include <map>
#include <set>
#include <utility>

#include "loam/net/zuIPAddress.h"
#include "loam/platform/zuTypes.h"

template <typename Value>
class zuExpiringSources {
 public:
  explicit zuExpiringSources(std::size_t maxSources) : maxSources_(maxSources) {}

  // Source's value, made (holding until ends) when it has none that holds
  // at nowMs; null when the table may hold none.
  Value* entry(const zuIPAddress& source, u64 nowMs, u64 ends) {
    if (maxSources_ == 0) return nullptr;
    forgetEnded(nowMs);
    auto it = entries_.find(source);
    if (it == entries_.end()) {
      if (entries_.size() >= maxSources_) {
        entries_.erase(byEnd_.begin()->second);
        byEnd_.erase(byEnd_.begin());
      }
      it = entries_.emplace(source, Entry{ends, Value{}}).first;
      byEnd_.emplace(ends, source);
    }
    return &it->second.value;
  }
  // Source's entry (made by entry) now holds until ends.
  void renew(const zuIPAddress& source, u64 ends) {
    const auto it = entries_.find(source);
    if (it == entries_.end()) return;
    byEnd_.erase({it->second.ends, source});
    it->second.ends = ends;
    byEnd_.emplace(ends, source);
  }
  // Source's value that holds at nowMs, or null.
  [[nodiscard]] const Value* find(const zuIPAddress& source, u64 nowMs) const {
    const auto it = entries_.find(source);
    return it != entries_.end() && it->second.ends > nowMs ? &it->second.value : nullptr;
  }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    u64 ends = 0;
    Value value;
  };
  void forgetEnded(u64 nowMs) {
    while (!byEnd_.empty() && byEnd_.begin()->first <= nowMs) {
      entries_.erase(byEnd_.begin()->second);
      byEnd_.erase(byEnd_.begin());
    }
  }

  std::size_t maxSources_;
  // Each source's entry, and the same ordered by its end.
  std::map<zuIPAddress, Entry> entries_;
  std::set<std::pair<u64, zuIPAddress>> byEnd_;
};
