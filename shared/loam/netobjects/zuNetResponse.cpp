/*
 * Drives the server side of an exchange on top of zuNetObject: entering the waiting state counts
 * the wait, restarts the pacing timer and queues the reply; the reply is prepared once the last
 * request chunk succeeds, and sending is marked done after its last chunk. Log lines carry the
 * response's name as a prefix.
 */
#include "loam/netobjects/zuNetResponse.h"

#include <string>

#include "loam/threads/zuLog.h"

zuNetResponse::zuNetResponse() { pacingTimer_.start(); }

zuNetResponse::~zuNetResponse() = default;

bool zuNetResponse::isRequest() const { return false; }

void zuNetResponse::setState(u32 state) {
  if (state == kStateWaiting) {
    ++waitingCount_;
    pacingTimer_.start();
    setSendState(kStateQueued);
  }
  zuNetObject::setState(state);
}

u32 zuNetResponse::timeToNextAction() {
  const u32 elapsed = pacingTimer_.elapsed();
  // Time left in the pacing interval, never below zero: interval 100 with 30 elapsed gives 70;
  // with 150 elapsed, 0.
  return elapsed >= pacingInterval_ ? 0 : pacingInterval_ - elapsed;
}

u16 zuNetResponse::receiveData(const u8* data, u32 length, bool last) {
  const u16 result = zuNetObject::receiveData(data, length, last);
  // The reply is prepared only after the last chunk, and only when it processed without error.
  if (last && result == 0) prepareSend();
  return result;
}

u32 zuNetResponse::sendData(u8* buffer, u32 maximum, u16& error, bool& last) {
  const u32 n = zuNetObject::sendData(buffer, maximum, error, last);
  if (last) setSendState(kStateDone);
  return n;
}

void zuNetResponse::logError(const zuMessage& message) const {
  // Nothing is logged for an empty message or when the request-failed line is not this object's
  // own.
  if (message.isEmpty() || !ownLine(zuConnectionLine::kRequestFailed)) return;
  writeError(message);
}

void zuNetResponse::writeError(const zuMessage& message) const {
  // Parameters carry what the peer sent (file names, arguments).
  const std::string text = message.logText();
  if (text.empty()) return;
  zuLog::write(0, (std::string(getName()) + ": " + text).c_str());
}

void zuNetResponse::logMessage(i32 level, const zuMessage& message) const {
  // Unlike writeError, an empty log text is still written, as the name and ": " alone.
  zuLog::write(level, (std::string(getName()) + ": " + message.logText()).c_str());
}
