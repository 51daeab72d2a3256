/*
 * Keeps the SHA-256 digests of the files being installed now, and whether a self-update runs, in
 * one state guarded by one mutex. tryTake checks and records a file in a single locked step, so
 * two threads can never take the same digest at once. Each place it returns holds the shared state
 * and gives its entry back from its destructor, so a place may even outlive the uaRunningFiles
 * object.
 */
#include "update_agent/uaRunningFiles.h"

#include <cryptopp/sha.h>

#include <utility>

uaRunningFiles::uaRunningFiles() : state_(std::make_shared<State>()) {}

std::string uaRunningFiles::digestOf(const u8* data, std::size_t size) {
  CryptoPP::SHA256 hash;
  std::string digest(CryptoPP::SHA256::DIGESTSIZE, '\0');
  hash.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()), data, size);
  return digest;
}

uaRunningFiles::Place uaRunningFiles::tryTake(const std::string& digest, bool selfUpdate,
                                              Refusal& refusal) {
  std::lock_guard<std::mutex> hold(state_->lock);
  refusal = Refusal::none;
  // The self-update check comes first, so a self-update whose file is also running reports
  // selfUpdate, not sameFile.
  if (selfUpdate && state_->selfUpdate)
    refusal = Refusal::selfUpdate;
  else if (state_->files.count(digest) != 0)
    refusal = Refusal::sameFile;
  if (refusal != Refusal::none) return nullptr;
  state_->files.insert(digest);
  if (selfUpdate) state_->selfUpdate = true;
  struct Taken {
    Taken(std::shared_ptr<State> s, std::string d, bool self)
        : state(std::move(s)), digest(std::move(d)), selfUpdate(self) {}
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;
    // Runs when the last copy of the place goes, which may be on any child's thread, hence the
    // lock.
    ~Taken() {
      std::lock_guard<std::mutex> hold(state->lock);
      state->files.erase(digest);
      if (selfUpdate) state->selfUpdate = false;
    }
    std::shared_ptr<State> state;
    std::string digest;
    bool selfUpdate;
  };
  return std::make_shared<Taken>(state_, digest, selfUpdate);
}

std::size_t uaRunningFiles::held() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->files.size();
}
