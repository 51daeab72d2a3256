/*
 * Opens a secure TCP endpoint to an address or a host name, turns its connect status into
 * exceptions, then runConnect starts a connection handler on it and runs the Connect exchange. On
 * success with a matching protocol the handler is returned. On every other way out the handler is
 * stopped and joined through stopAndJoin before the exception is thrown. The test hook is kept as
 * a shared pointer under hookLock_, and each connect copies that pointer.
 */
#include "loam/netobjects/zuNetObjectHandlerConnect.h"

#include <mutex>
#include <string>
#include <utility>

#include "loam/base/zuException.h"
#include "loam/net/zuIPAddress.h"
#include "loam/net/zuNetStatus.h"
#include "loam/net/zuSecureTCPEndpoint.h"
#include "loam/netobjects/zuNetObjectErrors.h"
#include "loam/netobjects/zuNetObjectHandler.h"
#include "loam/netobjects/zuNetReqConnect.h"
#include "loam/threads/zuMainThread.h"
#include "loam/threads/zuProgress.h"

namespace {

// The $s in these texts is filled with serverText through the 's' argument given to zuException.
constexpr const char* kUnableToConnectText = "Unable to connect to the server \"$s\".";
constexpr const char* kUnableToLocateText = "Unable to locate the server \"$s\".";
constexpr const char* kTooManyOpenText =
    "Unable to connect to the server \"$s\". Too many open connections.";
constexpr const char* kServerNewerText =
    "The server is a newer version. Please download a new program from Tarnwell.";
constexpr const char* kClientNewerText =
    "The client is a newer version than the server \"$s\". Please download a new program "
    "from Tarnwell.";

void advance(zuProgress* progress) {
  if (progress) progress->step();
}

// Stops the handler's thread and waits for it, so that nothing of the
// exchange is touched once the caller lets go.
void stopAndJoin(zuNetObjectHandler& handler) {
  // Stop is sent only while the thread runs, but the wait is always done, so a thread that ended
  // on its own is joined too.
  if (handler.isRunning()) handler.stop();
  handler.wait();
}

}  // namespace

std::mutex zuNetObjectHandlerConnect::hookLock_;
std::shared_ptr<const std::function<void(zuNetObjectHandler&)>>
    zuNetObjectHandlerConnect::beforeRequestStart_;

std::unique_ptr<zuNetObjectHandler> zuNetObjectHandlerConnect::connect(
    const zuIPAddress& address, u16 port, const std::string& serverText, zuEvent* stopEvent,
    u16 expectedProtocol, zuProgress* progress, zuConnectReply* reply, bool compress) {
  auto endpoint = std::make_unique<zuSecureTCPEndpoint>(stopEvent, kConnectTimeout, compress);
  const u16 status = endpoint->connect(address, port);
  // A stop throws its own code with empty text, so callers can tell it apart from a failed
  // connection.
  if (status == zuErrStopped) throw zuException(zuErrStopped, "");
  // Any other nonzero status, or a zero status with a closed endpoint, is reported as unable to
  // connect.
  if (status != 0 || !endpoint->isOpen())
    throw zuException(zuErrFailed, kUnableToConnectText, 's', serverText);
  return runConnect(std::move(endpoint), serverText, stopEvent, expectedProtocol, progress, reply);
}

std::unique_ptr<zuNetObjectHandler> zuNetObjectHandlerConnect::connectByName(
    const std::string& host, u16 port, const std::string& serverText, zuEvent* stopEvent,
    u16 expectedProtocol, zuProgress* progress, zuConnectReply* reply, bool compress) {
  auto endpoint = std::make_unique<zuSecureTCPEndpoint>(stopEvent, kConnectTimeout, compress);
  const u16 status = endpoint->connectTo(host.c_str(), port);
  if (status == zuErrStopped) throw zuException(zuErrStopped, "");
  // A failed lookup is checked before the general failure, so it keeps its own code and the locate
  // text.
  if (status == zuErrHostLookup)
    throw zuException(zuErrHostLookup, kUnableToLocateText, 's', serverText);
  if (status != 0 || !endpoint->isOpen())
    throw zuException(zuErrFailed, kUnableToConnectText, 's', serverText);
  return runConnect(std::move(endpoint), serverText, stopEvent, expectedProtocol, progress, reply);
}

std::unique_ptr<zuNetObjectHandler> zuNetObjectHandlerConnect::runConnect(
    std::unique_ptr<zuSecureTCPEndpoint> endpoint, const std::string& serverText,
    zuEvent* stopEvent, u16 expectedProtocol, zuProgress* progress, zuConnectReply* reply) {
  advance(progress);
  // Declared before the handler: the handler's thread may touch the request
  // until the handler has been stopped and joined, which its destruction
  // does first on every way out.
  zuNetReqConnect request;
  // Compression follows what the endpoint's handshake agreed, not the compress argument, which
  // only went into the endpoint.
  const bool compress = endpoint->compressionAgreed();
  auto handler = std::make_unique<zuNetObjectHandler>(&zuMainThread::instance(),
                                                      std::move(endpoint), compress);
  // The thread must be running before the request starts, since the request is sent through the
  // handler's queues.
  handler->start();
  advance(progress);

  request.setReplyTarget(reply);
  // The hook pointer is copied under the lock and called outside it, so a hook that takes long
  // blocks no other connect's lookup.
  if (const auto hook = beforeRequestStartHook()) (*hook)(*handler);
  try {
    request.start(handler.get());
  } catch (const zuException&) {
    // The handler has ended already: the server's refusal may be what ended
    // it, and it says more than the request's 773.
    refuse(*handler, request, serverText);
  }
  // An ended wait says the request ended; the stop event is read on its own.
  (void)request.wait(stopEvent);
  // A set stop event wins over whatever result the request reached.
  if (stopEvent != nullptr && stopEvent->isSet()) {
    stopAndJoin(*handler);
    throw zuException(zuErrStopped, "");
  }
  advance(progress);

  if (request.isSucceeded()) {
    const u16 offered = request.reply().protocolValue;
    // Example: expected 5 with 6 offered means a newer server; expected 7 with 6 offered means a
    // newer client; expected 0 skips both checks.
    if (expectedProtocol != 0 && expectedProtocol < offered) {
      stopAndJoin(*handler);
      throw zuException(zuErrVersionMismatch, kServerNewerText);
    }
    if (expectedProtocol != 0 && expectedProtocol > offered) {
      stopAndJoin(*handler);
      throw zuException(zuErrVersionMismatch, kClientNewerText, 's', serverText);
    }
    advance(progress);
    return handler;
  }
  // refuse never returns, so this path needs no return statement.
  refuse(*handler, request, serverText);
}

void zuNetObjectHandlerConnect::refuse(zuNetObjectHandler& handler, const zuNetReqConnect& request,
                                       const std::string& serverText) {
  stopAndJoin(handler);
  // The refusal may end the handler or fail the request, so both error codes are checked for the
  // connection limit.
  if (handler.lastError().code() == zuErrTooManyConnections ||
      request.getErrorCode() == zuErrTooManyConnections)
    throw zuException(zuErrTooManyConnections, kTooManyOpenText, 's', serverText);
  throw zuException(zuErrFailed, kUnableToConnectText, 's', serverText);
}

void zuNetObjectHandlerConnect::setBeforeRequestStartForTest(
    std::function<void(zuNetObjectHandler&)> hook) {
  // An empty function is stored as null, so connects skip the call; the shared pointer is built
  // before the lock is taken.
  auto held = hook ? std::make_shared<const std::function<void(zuNetObjectHandler&)>>(std::move(hook))
                   : nullptr;
  const std::lock_guard<std::mutex> hold(hookLock_);
  beforeRequestStart_ = std::move(held);
}

std::shared_ptr<const std::function<void(zuNetObjectHandler&)>>
zuNetObjectHandlerConnect::beforeRequestStartHook() {
  const std::lock_guard<std::mutex> hold(hookLock_);
  // A copy is returned, so a caller keeps its hook alive even while another thread replaces it.
  return beforeRequestStart_;
}
