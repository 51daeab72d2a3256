/*
 * Serves reads from an owned memory block through the base class's buffered read path and discards
 * every write. receiveRaw copies onward from position_ and reports 0 bytes once the block is used
 * up. read turns a request the block cannot fill into an error instead of looping on empty
 * receives. connect, connectTo and listen only set the open flag.
 */
#include "loam/net/zuMemEndpoint.h"

#include <algorithm>
#include <cstring>
#include <utility>

zuMemEndpoint::zuMemEndpoint() : zuNetEndpoint(nullptr, kNoTimeout) {}

zuMemEndpoint::~zuMemEndpoint() { clear(); }

void zuMemEndpoint::setBlock(std::unique_ptr<u8[]> block, u32 size) {
  block_ = std::move(block);
  size_ = block_ ? size : 0;
  position_ = 0;
}

void zuMemEndpoint::clear() {
  block_.reset();
  size_ = 0;
  position_ = 0;
}

u16 zuMemEndpoint::connect(const zuIPAddress&, u16) {
  open_ = 1;
  return 0;
}

u16 zuMemEndpoint::connectTo(const char*, u16) {
  open_ = 1;
  return 0;
}

u16 zuMemEndpoint::listen(u16, const zuIPAddress&) {
  open_ = 1;
  return 0;
}

u16 zuMemEndpoint::close() {
  const u16 status = flush();
  open_ = 0;
  return status;
}

std::unique_ptr<zuNetEndpoint> zuMemEndpoint::clone(zuEvent*, u32) {
  return std::make_unique<zuMemEndpoint>();
}

u16 zuMemEndpoint::read(void* buffer, u32 count) {
  // This adds bytes already in the base read buffer to block bytes not yet copied. For example, 3
  // buffered bytes with size_ 10 and position_ 8 give 5, so a read of 6 takes those 5 and reports
  // a broken connection.
  const u32 available = unreadCount() + (size_ - position_);
  if (count <= available) return zuNetEndpoint::read(buffer, count);
  const u16 status = zuNetEndpoint::read(buffer, available);
  return status != 0 ? status : zuErrConnectionBroken;
}

// The data is dropped. Failing only once closed lets close's flush succeed, because close flushes
// before it clears open_.
u16 zuMemEndpoint::sendRaw(const void*, u32) { return open_ ? 0 : zuErrFailed; }

u16 zuMemEndpoint::receiveRaw(void* buffer, u32* count) {
  const u32 n = std::min(*count, size_ - position_);
  if (n != 0) std::memcpy(buffer, block_.get() + position_, n);
  position_ += n;
  *count = n;
  return 0;
}
