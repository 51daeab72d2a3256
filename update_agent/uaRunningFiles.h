#pragma once
// The files that verified upgrades are installing or running now, known by
// the hash of their bytes, and the self-update whose script runs: one place
// per file and one self-update at a time, so replays of one captured file
// hold one place, not all of them. A place is given back when its last copy
// goes; the children that install a file each keep a copy until they end.
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "loam/platform/zuTypes.h"

class uaRunningFiles {
 public:
  using Place = std::shared_ptr<void>;
  enum class Refusal { none, sameFile, selfUpdate };

  uaRunningFiles();
  uaRunningFiles(const uaRunningFiles&) = delete;
  uaRunningFiles& operator=(const uaRunningFiles&) = delete;

  // The hash (SHA-256) of a file's bytes, as places know it.
  static std::string digestOf(const u8* data, std::size_t size);

  // A place for the file of that digest, a self-update's when selfUpdate;
  // null, and why in refusal, when a self-update already runs (for a
  // self-update) or the same file does. Any thread.
  [[nodiscard]] Place tryTake(const std::string& digest, bool selfUpdate, Refusal& refusal);

  // Places held now.
  std::size_t held() const;

 private:
  struct State {
    mutable std::mutex lock;
    std::set<std::string> files;
    bool selfUpdate = false;
  };
  // Shared with every place, so a place given back late finds it.
  std::shared_ptr<State> state_;
};
