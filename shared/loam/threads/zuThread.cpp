/*
 * Base for threads whose body runs on a native thread. start creates the thread and enters it into
 * a process-wide map from thread id to object. threadProcedure runs onStart and run, passes any
 * exception to handleException, and finish calls onExit and moves the state to kStateEnded, which
 * drops the map entry and sets finishedEvent_. Threads form a parent and child tree, guarded by
 * g_familyMutex and then each parent's lock_. stop does not end the thread: it records an exit
 * code and sets stopEvent_.
 */
#include "loam/threads/zuThread.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "loam/base/zuException.h"
#include "loam/base/zuMessageTexts.h"
#include "loam/platform/zuInitOrder.h"
#include "loam/platform/zuPlatformEvent.h"
#include "loam/platform/zuPlatformInitTrace.h"
#include "loam/platform/zuPlatformRandom.h"
#include "loam/platform/zuPlatformWait.h"
#include "loam/threads/zuGlobalLocks.h"
#include "loam/threads/zuMainThread.h"
#include "loam/threads/zuStMutex.h"

namespace {

using zuThreadRegistry = std::map<u32, zuThread*>;

// Guarded by zuRegistryLock.
ZU_INIT_ORDER(ZU_INIT_THREAD_REGISTRY) zuThreadRegistry g_threadRegistry;
ZU_INIT_ORDER(ZU_INIT_THREAD_REGISTRY)
zuPlatform::InitNote g_threadRegistryNote{ZU_INIT_THREAD_REGISTRY};

// Guards every thread's parent pointer and its entry in the parent's child
// list, so a parent and a child may be destroyed in either order. Taken
// before a thread's own lock, never the other way round.
constinit std::mutex g_familyMutex;

// Where the catch-all of the thread procedure stands, as its internal error
// names it.
constexpr const char* kThreadSourceFile = ".\\shared\\loam\\threads\\zuThread";
constexpr const char* kThreadCatchAllLine = "1010";

}  // namespace

// The parent is whatever zuThread the registry holds for the calling thread, so a thread built
// inside another zuThread's run becomes its child; from an unregistered thread it has no parent.
zuThread::zuThread() { link(currentThread()); }

zuThread::zuThread(zuThread* parent) {
  if (parent) zuMainThread::instance().attach(false);
  link(parent);
}

// Family mutex first, then the parent's lock, in the same order as the destructor takes them.
void zuThread::link(zuThread* parent) {
  if (!parent) return;
  std::lock_guard<std::mutex> family(g_familyMutex);
  zuStMutex hold(parent->lock_);
  parent->children_.push_back(this);
  parent_ = parent;
}

zuThread::~zuThread() {
  // On the thread itself the native thread is abandoned rather than joined, since a thread joining
  // itself would wait forever.
  if (native_.joinable()) {
    if (threadId() == zuPlatform::currentThreadId())
      (void)native_.abandon();  // on the thread itself it always succeeds
    else
      native_.join();
  }
  std::lock_guard<std::mutex> family(g_familyMutex);
  if (parent_) {
    zuStMutex hold(parent_->lock_);
    auto& siblings = parent_->children_;
    const auto it = std::find(siblings.begin(), siblings.end(), this);
    if (it != siblings.end()) siblings.erase(it);
  }
  zuStMutex hold(lock_);
  // Children are not deleted here; they outlive their parent with a null parent pointer.
  for (zuThread* child : children_) child->parent_ = nullptr;
  children_.clear();
}

zuThread* zuThread::parent() const {
  std::lock_guard<std::mutex> family(g_familyMutex);
  return parent_;
}

// A copy taken under the lock, so stopChildren, waitChildren and deleteChildren walk a snapshot
// while children unlink themselves.
std::vector<zuThread*> zuThread::children() const {
  zuStMutex hold(lock_);
  return children_;
}

// ---- life cycle ----

void zuThread::start() {
  // start does nothing while running or suspended; from any other state it first joins or abandons
  // a previous native thread.
  const u32 previous = state();
  if (previous == kStateRunning || previous == kStateSuspended) return;
  if (native_.joinable()) {
    if (threadId() == zuPlatform::currentThreadId())
      (void)native_.abandon();  // on the thread itself it always succeeds
    else
      native_.join();
  }
  // Both events are reset before the new thread exists, so a stop or finish left from an earlier
  // run is not seen by it.
  stopEvent_.reset();
  finishedEvent_.reset();
  // A canStart veto returns quietly, with the state unchanged.
  if (!canStart()) return;
  // A failure to create the native thread is reported as std::bad_alloc.
  if (!native_.create(&zuThread::threadProcedure, this)) throw std::bad_alloc();
  try {
    threadId_.store(native_.id(), std::memory_order_release);
    // State before registration: a thread that ended before (state 3) would
    // otherwise not be entered again.
    zuStMutex hold(zuRegistryLock);
    setState(kStateRunning);
    registerThread(threadId(), this);
  } catch (...) {
    // On failure the native thread is cancelled, any registry entry for its id is removed and the
    // state before start is restored.
    native_.cancel();
    zuStMutex hold(zuRegistryLock);
    unregisterThread(threadId());
    state_.store(previous, std::memory_order_release);
    throw;
  }
  native_.open();
}

void zuThread::stop(u32 exitCode) {
  // A thread that is neither running nor suspended is left alone; a suspended one is first set
  // back to running.
  if (!isRunning()) return;
  resume();
  exitCode_.store(exitCode, std::memory_order_release);
  stopEvent_.set();
}

// suspend and resume only change the state number; nothing here pauses the native thread.
void zuThread::suspend() {
  if (native_.joinable() && state() == kStateRunning) setState(kStateSuspended);
}

void zuThread::resume() {
  if (native_.joinable() && state() == kStateSuspended) setState(kStateRunning);
}

void zuThread::wait() {
  // Returns at once when there is nothing to join or when called from the thread itself.
  if (!native_.joinable() || threadId() == zuPlatform::currentThreadId()) return;
  native_.join();
}

// terminate asks the thread to stop and, from another thread, waits up to kTerminateGraceMs; if
// the thread ended in time, or cannot be abandoned, it is joined, otherwise it is given up while
// still running.
void zuThread::terminate() {
  stop(0);
  if (!native_.joinable() || !isRunning()) return;
  if (threadId() != zuPlatform::currentThreadId()) {
    // Not killed: the thread is given up once the grace time is over, unless
    // it is already on its way out.
    if (native_.waitEnded(kTerminateGraceMs) || !native_.abandon()) native_.join();
  }
  // The state becomes ended even for an abandoned thread, which drops its registry entry and sets
  // finishedEvent_ before its body has returned.
  setState(kStateEnded);
}

bool zuThread::isRunning() const {
  const u32 s = state();
  return s == kStateRunning || s == kStateSuspended;
}

void zuThread::setState(u32 state) {
  zuStMutex hold(zuRegistryLock);
  // Setting the same state again does nothing, so finishedEvent_ is set only on the change into
  // ended. The entry is erased only if it still names this object, since a later registration may
  // have taken the same id.
  if (state_.load(std::memory_order_relaxed) == state) return;
  state_.store(state, std::memory_order_release);
  if (state == kStateEnded) {
    const auto it = g_threadRegistry.find(threadId());
    if (it != g_threadRegistry.end() && it->second == this) g_threadRegistry.erase(it);
    finishedEvent_.set();
  }
}

// ---- the thread itself ----

void zuThread::threadProcedure(void* raw) {
  auto* self = static_cast<zuThread*>(raw);
  // Each thread its own C run-time random sequence.
  zuPlatform::crtSrand(static_cast<u32>(reinterpret_cast<std::uintptr_t>(self)));
  // The second seed mixes the tick count with the first value drawn from the address-seeded
  // sequence, so two threads started in the same tick still differ.
  zuPlatform::crtSrand(zuGetTickCount() ^ zuPlatform::crtRand());
  self->timer_.start();
  std::exception_ptr failure;
  try {
    self->onStart();
    self->run();
  } catch (...) {
    failure = std::current_exception();
  }
  // An owner that abandoned the thread may be gone: touch nothing of it.
  if (!zuPlatform::Thread::enterTail()) return;
  if (failure) {
    try {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        self->handleException(e);
      } catch (...) {
        // Anything not derived from std::exception becomes an internal error carrying the file and
        // place text as its 'f' and 'l' parameters.
        self->handleException(zuException(kzuCodeInternalError, kzuInternalErrorAtText, 'f',
                                          kThreadSourceFile, 'l', kThreadCatchAllLine));
      }
    } catch (...) {
      // An override that throws must not end the process.
    }
  }
  // Reached after success and after a handled failure alike.
  self->finish();
}

void zuThread::finish() {
  // State 3 even when onExit throws: owners wait for it and reap by it.
  try {
    onExit();
  } catch (...) {
  }
  try {
    setState(kStateEnded);
  } catch (...) {
    // The finished event failed; the state is 3 and the registry entry gone.
  }
}

void zuThread::handleException(const std::exception& e) { setLastError(exceptionMessage(e)); }

void zuThread::setLastError(const zuErrorMessage& error) {
  zuStMutex hold(lock_);
  lastError_ = error;
}

zuErrorMessage zuThread::lastError() const {
  zuStMutex hold(lock_);
  return lastError_;
}

// ---- children ----

void zuThread::stopChildren(u32 exitCode) {
  for (zuThread* child : children()) child->stop(exitCode);
}

void zuThread::waitChildren() {
  for (zuThread* child : children()) child->wait();
}

void zuThread::deleteChildren() {
  // Each child's destructor removes it from this thread's children_ and joins its native thread,
  // so this call blocks until every child has ended.
  for (zuThread* child : children()) delete child;
}

// ---- waiting ----

bool zuThread::waitForObjects(u32 ms, zuEvent* events) {
  // With no events the call sleeps the full time and returns true, as a timeout does.
  if (!events) {
    zuPlatform::sleepFor(ms);
    return true;
  }
  // An event already set returns false without waiting; the result is true only when the wait ran
  // out.
  if (events->isSet()) return false;
  std::vector<zuPlatform::Handle> handles;
  events->collectHandles(handles);
  const i32 result = zuPlatform::waitForAny(handles, ms);
  // Only an index that names one of the collected handles is passed on to eventAcquired.
  if (result >= 0 && static_cast<std::size_t>(result) < handles.size())
    zuPlatform::eventAcquired(handles[static_cast<std::size_t>(result)]);
  return result == zuPlatform::kWaitTimeout;
}

u16 zuThread::pollSockets(std::vector<PollEntry>& entries, u32 ms) {
  return zuPlatform::pollSockets(entries, ms);
}

u16 zuThread::pollSockets(i32 socket, u16 wanted, u32 ms) {
  PollEntry entry{socket, wanted, 0};
  return zuPlatform::pollSockets(std::span<PollEntry>(&entry, 1), ms);
}

// Checks, attaches, then checks again, so a set that lands between the first check and attach is
// not missed. Null means still waiting and still attached; the caller ends the wait with
// endWaitEvent.
zuEvent* zuThread::waitEvent(zuEvent* event) {
  signalledEvent_.store(nullptr, std::memory_order_release);
  if (!event) return nullptr;
  if (event->isSet()) return event->signalled();
  event->attach(this);
  if (event->isSet()) {
    event->detach(this);
    return event->signalled();
  }
  // If another party has already stored an event in signalledEvent_, that one is returned and this
  // thread detaches.
  if (zuEvent* filled = signalledEvent_.load(std::memory_order_acquire)) {
    event->detach(this);
    return filled;
  }
  return nullptr;
}

// Detaches from the event and prefers an event stored in signalledEvent_ over asking the event
// itself.
zuEvent* zuThread::endWaitEvent(zuEvent* event) {
  zuEvent* filled = signalledEvent_.load(std::memory_order_acquire);
  if (!event) return filled;
  event->detach(this);
  return filled ? filled : event->signalled();
}

// ---- registry ----

void zuThread::registerThread(u32 id, zuThread* thread) {
  zuStMutex hold(zuRegistryLock);
  // An ended thread is not entered, so a late registration cannot bring back a thread that has
  // finished.
  if (thread && thread->state() == kStateEnded) return;
  g_threadRegistry[id] = thread;
}

void zuThread::unregisterThread(u32 id) {
  zuStMutex hold(zuRegistryLock);
  g_threadRegistry.erase(id);
}

zuThread* zuThread::findThread(u32 id) {
  zuStMutex hold(zuRegistryLock);
  const auto it = g_threadRegistry.find(id);
  return it == g_threadRegistry.end() ? nullptr : it->second;
}

u32 zuThread::threadCount() {
  zuStMutex hold(zuRegistryLock);
  return static_cast<u32>(g_threadRegistry.size());
}

u32 zuThread::currentThreadId() { return zuPlatform::currentThreadId(); }

// Null for a thread that zuThread did not start and no one registered.
zuThread* zuThread::currentThread() { return findThread(currentThreadId()); }

// ---- exceptions ----

zuErrorMessage zuThread::exceptionMessage(const std::exception& e) {
  // A zuException keeps its message, and one with the unspecified text but no 'e' parameter gets
  // its code as 'e'. std::bad_alloc maps to memory exhausted; anything else becomes an internal
  // error with what() as 'e'.
  zuErrorMessage result(0, "");
  if (const auto* ze = dynamic_cast<const zuException*>(&e)) {
    result = ze->message();
    if (result.text() == kzuUnspecifiedErrorText && !result.hasParam('e'))
      result.setParamNumber('e', static_cast<u32>(result.code()));
  } else if (dynamic_cast<const std::bad_alloc*>(&e)) {
    result = zuErrorMessage(kzuCodeMemoryExhausted, kzuMemoryExhaustedText);
  } else {
    result = zuErrorMessage(kzuCodeInternalError, kzuUnexpectedExceptionText, 'e',
                            std::string(e.what()));
  }
  return result;
}
