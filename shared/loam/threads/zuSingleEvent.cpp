/*
 * Wraps one platform event handle as a zuEvent. set, pulse and reset drive the handle, while a
 * cached last state, a set counter, the notify targets and the list of attached zuThread waiters
 * are kept under the global lock zuEventLock. set and pulse first record the state and copy the
 * notify targets under that lock, then signal the handle and post messages with the lock released.
 * The handle is closed on destruction only when owned_ is nonzero.
 */
#include "loam/threads/zuSingleEvent.h"

#include <algorithm>
#include <cstdint>

#include "loam/base/zuException.h"
#include "loam/base/zuMessageTexts.h"
#include "loam/platform/zuPlatformEvent.h"
#include "loam/threads/zuGlobalLocks.h"
#include "loam/threads/zuStMutex.h"

// A valid handle passed in is used as given and is closed later only when create is true. An
// invalid handle with create true gets a fresh platform event. An invalid one with create false
// leaves handle_ and owned_ as they were before the body ran.
zuSingleEvent::zuSingleEvent(zuPlatform::Handle handle, bool create) {
  if (zuPlatform::isValidHandle(handle)) {
    handle_ = handle;
    owned_ = create ? 1 : 0;
  } else if (create) {
    handle_ = zuPlatform::createEvent();
    if (!zuPlatform::isValidHandle(handle_)) throw zuException(kzuCodeEventFailed, "");
    owned_ = 1;
  }
}

zuSingleEvent::~zuSingleEvent() {
  if (owned_) (void)zuPlatform::closeHandle(handle_);
}

bool zuSingleEvent::isSet() const {
  const bool set = zuPlatform::isSignalled(handle_);
  // Every query refreshes lastState_ from the real handle, so even this const call updates the
  // cached state.
  lastState_.store(set ? 1 : 0, std::memory_order_release);
  return set;
}

zuEvent* zuSingleEvent::signalled() { return isSet() ? this : nullptr; }

// Returns a copy of the notify targets taken under the lock, so a concurrent setNotifyWindow
// cannot change them between recording and posting. set passes 1 and pulse passes 0, because a
// pulse leaves the event unsignalled afterwards.
zuSingleEvent::Notify zuSingleEvent::markSignalled(u8 state) {
  zuStMutex hold(zuEventLock);
  lastState_.store(state, std::memory_order_release);
  setCount_.fetch_add(1, std::memory_order_acq_rel);
  return notify_;
}

void zuSingleEvent::post(const Notify& notify) {
  // Receivers get the event's address; they must not use it once the event
  // is gone. A receiver that is gone itself is not told.
  const u64 self = reinterpret_cast<std::uintptr_t>(this);
  // A window target and a thread target can both be set; each gets the same message, the event's
  // address and the parameter. A thread id of 0 means no thread target.
  if (notify.window != zuPlatform::kNoWindow)
    (void)zuPlatform::postMessage(zuPlatform::MessageTarget::window(notify.window), notify.message,
                                  self, notify.parameter);
  if (notify.thread != 0)
    (void)zuPlatform::postMessage(zuPlatform::MessageTarget::thread(notify.thread), notify.message,
                                  self, notify.parameter);
}

// set and pulse leave the event lock before they signal and post, so woken
// threads and posted messages never run under it.
void zuSingleEvent::set() {
  const Notify notify = markSignalled(1);
  // The state and the count are recorded before this call, so a failing setEvent throws after them
  // and posts nothing.
  if (!zuPlatform::setEvent(handle_)) throw zuException(kzuCodeEventFailed, "");
  post(notify);
}

void zuSingleEvent::pulse() {
  const Notify notify = markSignalled(0);
  if (!zuPlatform::pulseEvent(handle_)) throw zuException(kzuCodeEventFailed, "");
  post(notify);
}

// Unlike set and pulse, reset keeps the lock across the platform call, since it posts nothing.
void zuSingleEvent::reset() {
  zuStMutex hold(zuEventLock);
  lastState_.store(0, std::memory_order_release);
  if (!zuPlatform::resetEvent(handle_)) throw zuException(kzuCodeEventFailed, "");
}

void zuSingleEvent::collectHandles(std::vector<zuPlatform::Handle>& handles) const {
  handles.push_back(handle_);
}

// The window and thread setters share message and parameter, so the latest call of either sets
// them for both targets.
void zuSingleEvent::setNotifyWindow(zuPlatform::WindowId window, u32 message, u64 parameter) {
  zuStMutex hold(zuEventLock);
  notify_.window = window;
  notify_.message = message;
  notify_.parameter = parameter;
}

void zuSingleEvent::setNotifyThread(u32 threadId, u32 message, u64 parameter) {
  zuStMutex hold(zuEventLock);
  notify_.thread = threadId;
  notify_.message = message;
  notify_.parameter = parameter;
}

void zuSingleEvent::attach(zuThread* container) {
  zuStMutex hold(zuEventLock);
  containers_.push_back(container);
}

void zuSingleEvent::detach(zuThread* container) {
  zuStMutex hold(zuEventLock);
  // Only the first matching entry goes; attach can add the same thread twice, so each attach pairs
  // with one detach.
  const auto it = std::find(containers_.begin(), containers_.end(), container);
  if (it != containers_.end()) containers_.erase(it);
}

void zuSingleEvent::detachAll() {}

std::vector<zuThread*> zuSingleEvent::containers() const {
  zuStMutex hold(zuEventLock);
  return containers_;
}
