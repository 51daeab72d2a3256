/*
 * Plays back a queue of scripted steps as the transport. Each receiveRaw first runs any leading
 * actions. It then either delivers bytes from the front step, splitting them across calls when
 * room is short, or returns that step's status. Once the queue is empty it returns endStatus_.
 * sendRaw records every size and appends the data to sent_ unless sendStatus_ is set. Each receive
 * records the time-out in force, so a test can check the buffering and deadlines of the base
 * class.
 */
#include "loam/net/zuScriptedEndpoint.h"

#include <algorithm>
#include <cstring>
#include <utility>

zuScriptedEndpoint::zuScriptedEndpoint(zuEvent* stopEvent, u32 timeout)
    : zuNetEndpoint(stopEvent, timeout) {}

zuScriptedEndpoint::~zuScriptedEndpoint() = default;

void zuScriptedEndpoint::addBytes(std::string_view bytes) {
  // An empty piece is one call that delivers nothing with status 0.
  Step step;
  step.bytes.assign(bytes.data(), bytes.size());
  steps_.push_back(std::move(step));
}

void zuScriptedEndpoint::addStatus(u16 status) {
  Step step;
  step.status = status;
  steps_.push_back(std::move(step));
}

void zuScriptedEndpoint::addAction(std::function<void()> action) {
  Step step;
  step.action = std::move(action);
  steps_.push_back(std::move(step));
}

u16 zuScriptedEndpoint::connect(const zuIPAddress&, u16) {
  open_ = true;
  return 0;
}

u16 zuScriptedEndpoint::connectTo(const char*, u16) {
  open_ = true;
  return 0;
}

u16 zuScriptedEndpoint::listen(u16, const zuIPAddress&) {
  open_ = true;
  return 0;
}

u16 zuScriptedEndpoint::close() {
  const u16 status = flush();
  open_ = false;
  return status;
}

std::unique_ptr<zuNetEndpoint> zuScriptedEndpoint::clone(zuEvent* stopEvent, u32 timeout) {
  return std::make_unique<zuScriptedEndpoint>(stopEvent, timeout);
}

u16 zuScriptedEndpoint::sendRaw(const void* data, u32 count) {
  sendSizes_.push_back(count);
  // The size is recorded even for a failed send, but the bytes are kept only on success.
  if (sendStatus_ != 0) return sendStatus_;
  sent_.append(static_cast<const char*>(data), count);
  return 0;
}

u16 zuScriptedEndpoint::receiveRaw(void* buffer, u32* count) {
  receiveTimeouts_.push_back(timeout());
  const u32 room = *count;
  *count = 0;
  while (!steps_.empty() && steps_.front().action) {
    // Taken off first: the action may add steps of its own.
    std::function<void()> action = std::move(steps_.front().action);
    steps_.pop_front();
    action();
  }
  if (steps_.empty()) return endStatus_;
  Step& step = steps_.front();
  // A step with no bytes is a status step or an empty addBytes piece, and either is used up in one
  // call.
  if (step.bytes.empty()) {
    const u16 status = step.status;
    steps_.pop_front();
    return status;
  }
  // With step "hello" and room 3, this call delivers "hel" and leaves "lo" at the front for the
  // next call.
  const std::size_t n = std::min<std::size_t>(room, step.bytes.size());
  std::memcpy(buffer, step.bytes.data(), n);
  step.bytes.erase(0, n);
  if (step.bytes.empty()) steps_.pop_front();
  *count = static_cast<u32>(n);
  return 0;
}
