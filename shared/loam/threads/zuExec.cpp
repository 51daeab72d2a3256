/*
 * Runs another program as a child process, with its standard output going to a file or a pipe and
 * its standard input fed from a pipe, and waits for it under a time limit and an optional stop
 * event. start builds the command line and keeps the process handle until wait or releaseProcess
 * lets it go. The run methods create the handles, call start, then close the parent's copies of
 * the child's pipe ends so that the end of a pipe can be seen. readOutput watches the output pipe
 * and the process together, passing each block through normalise, whose pendingLineEnd_ carries a
 * CR or LF from one read to the next. A failing step stores its error in status_ and returns
 * false.
 */
#include "loam/threads/zuExec.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "loam/platform/zuPlatformPipe.h"
#include "loam/platform/zuPlatformProcess.h"
#include "loam/platform/zuPlatformWait.h"
#include "loam/threads/zuMultiEvent.h"
#include "loam/threads/zuSingleEvent.h"
#include "loam/threads/zuThread.h"

namespace {

// The end of a time limit given in ms, 0xFFFFFFFF meaning none.
class Deadline {
 public:
  // Only a finite limit fixes an end point; for kWaitForever end_ is never read.
  explicit Deadline(u32 ms) : forever_(ms == zuPlatform::kWaitForever) {
    if (!forever_) end_ = Clock::now() + std::chrono::milliseconds(ms);
  }
  u32 left() const {
    if (forever_) return zuPlatform::kWaitForever;
    // Rounded up, so 0.4 ms still left reads as 1 and a wait is not cut to 0 while time remains.
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    if (rest <= 0) return 0;
    // Capped one below kWaitForever, so a long but finite limit is never handed on as "no limit";
    // 5000.2 ms left gives 5001.
    return static_cast<u32>(std::min<long long>(rest, zuPlatform::kWaitForever - 1));
  }
  // Never true for a limit of kWaitForever, since left() then never returns 0.
  bool passed() const { return left() == 0; }

 private:
  using Clock = std::chrono::steady_clock;
  bool forever_;
  Clock::time_point end_{};
};

// Waits on the handles and the events' handles; index of the first
// signalled handle, kWaitTimeout or kWaitFailed.
i32 waitFor(std::vector<zuPlatform::Handle> handles, zuEvent* events, u32 ms) {
  // The vector is taken by value so the event handles go after the caller's; the returned index
  // therefore counts the caller's handles first, and 0 is the caller's first handle.
  if (events) events->collectHandles(handles);
  return zuPlatform::waitForAny(handles, ms);
}

// Called only with CR or LF: CR pairs with LF, LF with CR.
char partnerOf(char lineEnd) { return lineEnd == '\r' ? '\n' : '\r'; }

}  // namespace

// Pipe and file handles are closed before the process is let go; a running child is not waited
// for.
zuExec::~zuExec() {
  closeHandles();
  releaseProcess();
}

// The handle is set invalid, so a second call on it does nothing; a failed close is ignored.
void zuExec::closeHandle(zuPlatform::Handle& handle) {
  if (zuPlatform::isValidHandle(handle)) {
    (void)zuPlatform::closeHandle(handle);
    handle = zuPlatform::kInvalidHandle;
  }
}

void zuExec::closeHandles() {
  closeHandle(childOutput_);
  closeHandle(childInput_);
  closeHandle(parentInput_);
  closeHandle(parentOutput_);
}

void zuExec::closeInputHandles() {
  closeHandle(childInput_);
  closeHandle(parentInput_);
}

// held_ goes with the process handle to closeProcess; the ids are cleared so they read 0 while no
// child is held.
void zuExec::releaseProcess() {
  if (zuPlatform::isValidHandle(process_)) zuPlatform::closeProcess(process_, held_);
  process_ = zuPlatform::kInvalidHandle;
  processId_ = 0;
  threadId_ = 0;
}

bool zuExec::createOutputPipe() {
  zuPlatform::Handle readEnd = zuPlatform::kInvalidHandle;
  zuPlatform::Handle writeEnd = zuPlatform::kInvalidHandle;
  // The old ends are closed only after the new pipe exists, so a failure leaves the earlier
  // handles as they were.
  const u32 err =
      zuPlatform::createPipe(readEnd, writeEnd, std::max(outputPipeSize_, kMinPipeSize));
  if (err != 0) {
    status_ = err;
    return false;
  }
  closeHandle(childOutput_);
  closeHandle(parentOutput_);
  childOutput_ = writeEnd;
  parentOutput_ = readEnd;
  // A new pipe starts with fresh reading state, so a line end left over from an earlier child is
  // not carried into this one.
  outputClosed_ = false;
  pendingLineEnd_ = 0;
  return true;
}

bool zuExec::createInputPipe() {
  zuPlatform::Handle readEnd = zuPlatform::kInvalidHandle;
  zuPlatform::Handle writeEnd = zuPlatform::kInvalidHandle;
  const u32 err = zuPlatform::createPipe(readEnd, writeEnd, std::max(inputPipeSize_, kMinPipeSize));
  if (err != 0) {
    status_ = err;
    return false;
  }
  closeInputHandles();
  // The child reads from the read end; the parent writes into the other.
  childInput_ = readEnd;
  parentInput_ = writeEnd;
  return true;
}

bool zuExec::start(const std::string& program, const std::string& arguments) {
  status_ = 0;
  // commandLine_ holds the full line even when the start fails.
  commandLine_ = program;
  if (!arguments.empty()) {
    commandLine_ += ' ';
    commandLine_ += arguments;
  }
  // A child still held from an earlier start is let go, not leaked.
  releaseProcess();
  zuPlatform::ProcessInfo info;
  const u32 err = zuPlatform::startProcess(commandLine_, childInput_, childOutput_, info);
  if (err != 0) {
    status_ = err;
    return false;
  }
  process_ = info.process;
  processId_ = info.processId;
  threadId_ = info.threadId;
  return true;
}

// With no child held this returns true at once and leaves status as it was.
bool zuExec::wait(u32 ms, zuEvent* stop) {
  if (!zuPlatform::isValidHandle(process_)) return true;
  bool timedOut = false;
  {
    // The event wrappers live in this block only, so they are gone before releaseProcess closes
    // the handle they wrap.
    zuSingleEvent child(process_, false);
    zuMultiEvent events(&child, stop);
    timedOut = zuThread::waitForObjects(ms, &events);
  }
  u32 code = 0;
  u32 err = 0;
  // After a time-out or a stop the child may still run, and the code read is then kStillActive.
  status_ = zuPlatform::processExitCode(process_, code, err) ? code : err;
  releaseProcess();
  return !timedOut;
}

bool zuExec::runAndWait(const std::string& program, const std::string& arguments, zuEvent* stop) {
  if (!start(program, arguments)) return false;
  return wait(kRunAndWaitMs, stop);
}

bool zuExec::runToFile(const std::string& program, const std::string& arguments,
                       const std::string& outputPath, u32 ms, zuEvent* stop) {
  // The file replaces any earlier output handle; if it cannot be created no child is started.
  closeHandle(childOutput_);
  const u32 err = zuPlatform::createOutputFile(outputPath, childOutput_);
  if (err != 0) {
    status_ = err;
    return false;
  }
  bool result = false;
  if (start(program, arguments)) result = wait(ms, stop);
  // Closes the file too, whether or not the run succeeded.
  closeHandles();
  return result;
}

bool zuExec::runCapture(const std::string& program, const std::string& arguments, std::ostream& out,
                        u32 ms, zuEvent* stop) {
  // Made before the pipe and the start, so the limit covers the whole call.
  const Deadline deadline(ms);
  if (!createOutputPipe() || !start(program, arguments)) {
    closeHandles();
    return false;
  }
  // Only the child holds the write end now, so the pipe ends when it does.
  closeHandle(childOutput_);
  std::vector<char> block(kReadBlockSize);
  for (;;) {
    if ((stop && stop->isSet()) || deadline.passed()) break;
    u32 length = kReadBlockSize;
    // readOutput returns true with length 0 when the time runs out or stop is set; the loop then
    // ends at the check above. It returns false at the end of the output or on failure.
    if (!readOutput(block.data(), length, deadline.left(), stop)) break;
    out.write(block.data(), static_cast<std::streamsize>(length));
  }
  // Written even when nothing was read or reading stopped early.
  out.put('\0');
  closeHandles();
  // Gets only what is left of the limit; if none is left, a stop already set still gives true.
  return wait(deadline.left(), stop);
}

bool zuExec::runWithPipes(const std::string& program, const std::string& arguments) {
  if (!createOutputPipe() || !createInputPipe() || !start(program, arguments)) {
    closeHandles();
    return false;
  }
  // The child holds its ends now. Keeping the parent's copies would hide its
  // end: a write would fill the pipe and block instead of failing, and the
  // output would never reach its end.
  closeHandle(childOutput_);
  closeHandle(childInput_);
  return true;
}

bool zuExec::write(const void* data, u32 length) {
  if (!zuPlatform::isValidHandle(parentInput_)) {
    // No input pipe is treated like a child that has gone.
    status_ = zuPlatform::kPipeErrorNoData;
    return false;
  }
  u32 written = 0;
  const u32 err = zuPlatform::writeHandle(parentInput_, data, length, written);
  if (err != 0) {
    status_ = err;
    return false;
  }
  // A short write gives false without changing status.
  return written == length;
}

bool zuExec::isRunning() {
  if (!zuPlatform::isValidHandle(process_)) return false;
  u32 code = 0;
  u32 err = 0;
  if (!zuPlatform::processExitCode(process_, code, err)) {
    status_ = err;
    return false;
  }
  if (code == kStillActive) return true;
  status_ = code;
  return false;
}

// Writes in place: out never passes in, so no unread byte is overwritten. Example: "a\r\nb\r" (5
// bytes) becomes "a\nb\n" (4) with pendingLineEnd_ = '\r'; a next block "\nc" then drops its
// leading LF and gives "c". "\r\r" gives two LFs, as the second CR is no partner of the first.
u32 zuExec::normalise(char* bytes, u32 count) {
  u32 in = 0;
  u32 out = 0;
  // The pending line end is cleared whether or not the block starts with its partner.
  if (pendingLineEnd_ != 0 && count > 0 && bytes[0] == partnerOf(pendingLineEnd_)) in = 1;
  pendingLineEnd_ = 0;
  while (in < count) {
    const char c = bytes[in++];
    if (c != '\r' && c != '\n') {
      bytes[out++] = c;
      continue;
    }
    bytes[out++] = '\n';
    if (in == count)
      pendingLineEnd_ = c;
    else if (bytes[in] == partnerOf(c))
      ++in;
  }
  return out;
}

bool zuExec::readOutput(void* buffer, u32& length, u32 ms, zuEvent* stop) {
  const u32 room = length;
  length = 0;
  // A buffer with no room counts as a failure, not as an empty read.
  if (!zuPlatform::isValidHandle(parentOutput_) || room == 0) return false;
  char* bytes = static_cast<char*>(buffer);
  const Deadline deadline(ms);
  bool pipeWoke = false;
  for (;;) {
    // Looked at before the pipe: once the child has ended, all it wrote is
    // in the pipe, so an empty pipe then really is the end.
    const bool ended = !isRunning();
    // Once outputClosed_ is set this stays 0, so only the child's end can end the loop.
    u32 waiting = 0;
    if (!outputClosed_) {
      const u32 err = zuPlatform::pipeBytesWaiting(parentOutput_, waiting);
      if (err != 0) {
        status_ = err;
        return false;
      }
      // Ready without data: every writer has gone; poll would report that
      // at once for ever, so the pipe leaves the wait.
      if (waiting == 0 && pipeWoke) outputClosed_ = true;
    }
    pipeWoke = false;
    if (waiting > 0) {
      u32 got = 0;
      // Never more than the buffer's room; the rest stays in the pipe for the next call.
      const u32 err = zuPlatform::readHandle(parentOutput_, bytes, std::min(waiting, room), got);
      if (err != 0) {
        status_ = err;
        return false;
      }
      length = normalise(bytes, got);
      if (length > 0) return true;
      continue;  // only the second half of a line-end pair came
    }
    // The child has ended and the pipe is empty: the end of the output.
    if (ended) return false;
    if ((stop && stop->isSet()) || deadline.passed()) return true;
    std::vector<zuPlatform::Handle> handles{
        outputClosed_ ? zuPlatform::kInvalidHandle : parentOutput_, process_};
    const i32 woke = waitFor(std::move(handles), stop, deadline.left());
    // Any failure of the wait is reported as an invalid handle.
    if (woke == zuPlatform::kWaitFailed) {
      status_ = zuPlatform::kErrorInvalidHandle;
      return false;
    }
    // Remembered for the next pass, where a ready pipe with nothing waiting marks it closed.
    pipeWoke = woke == 0;
  }
}
