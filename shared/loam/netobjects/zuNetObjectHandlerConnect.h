#pragma once
// The client's side of a connection: opens a secure connection, starts a
// connection handler on it (the main thread its parent) and runs the Connect
// exchange with the version check. zuNetObjectHandler::connect and
// connectByName are the names callers use; the work is here.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "loam/platform/zuTypes.h"

class zuEvent;
class zuIPAddress;
class zuNetObjectHandler;
class zuNetReqConnect;
class zuProgress;
class zuSecureTCPEndpoint;
struct zuConnectReply;

class zuNetObjectHandlerConnect {
 public:
  static constexpr u32 kConnectTimeout = 60000;

  // Runs the Connect exchange into reply (may be null). With
  // expectedProtocol not 0 the reply's protocol value must equal it (775
  // otherwise). Failures throw zuException: 515 "Unable to connect to the
  // server "$s"." ($s serverText), 1030 when the server refuses at its
  // connection limit, 257 when stopEvent is set. On every failure the
  // handler is stopped, joined and deleted before the exception leaves.
  // progress (may be null) is advanced at each step.
  [[nodiscard]] static std::unique_ptr<zuNetObjectHandler> connect(
      const zuIPAddress& address, u16 port, const std::string& serverText, zuEvent* stopEvent,
      u16 expectedProtocol, zuProgress* progress, zuConnectReply* reply, bool compress);
  // The same by host name; a failed lookup is 518 "Unable to locate the
  // server "$s".".
  [[nodiscard]] static std::unique_ptr<zuNetObjectHandler> connectByName(
      const std::string& host, u16 port, const std::string& serverText, zuEvent* stopEvent,
      u16 expectedProtocol, zuProgress* progress, zuConnectReply* reply, bool compress);

  // Test seam: called on the connecting thread after the handler's thread
  // has started and before the Connect request starts (null: nothing). It
  // may be set and cleared while other threads connect: each connect takes
  // its own reference under a lock, so a hook being replaced finishes the
  // calls that took it.
  static void setBeforeRequestStartForTest(std::function<void(zuNetObjectHandler&)> hook);

 private:
  static std::shared_ptr<const std::function<void(zuNetObjectHandler&)>> beforeRequestStartHook();

  static std::mutex hookLock_;
  static std::shared_ptr<const std::function<void(zuNetObjectHandler&)>> beforeRequestStart_;

  // Stops and joins the handler, then throws what the failed Connect means:
  // 1030 when the server refused at its limit, else 515.
  [[noreturn]] static void refuse(zuNetObjectHandler& handler, const zuNetReqConnect& request,
                                  const std::string& serverText);

  [[nodiscard]] static std::unique_ptr<zuNetObjectHandler> runConnect(
      std::unique_ptr<zuSecureTCPEndpoint> endpoint, const std::string& serverText,
      zuEvent* stopEvent, u16 expectedProtocol, zuProgress* progress, zuConnectReply* reply);
};
