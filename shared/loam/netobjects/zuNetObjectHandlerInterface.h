#pragma once
// What a net object asks of the connection handler that owns its exchange.
// zuNetObjectHandler implements it.
#include <string>

#include "loam/platform/zuTypes.h"

class zuNetObject;

// Lines a server writes per request or connection from the network, each
// bounded per source (a flood costs its log a few lines per interval).
enum class zuConnectionLine : u8 {
  // A request taken in ("Upgrade request from [A].").
  kRequest,
  // A request refused or failed (the level-0 error lines of a response, an
  // unsupported type).
  kRequestFailed,
  // A connection ended on a network error (a bad packet).
  kConnectionError,
};

class zuNetObjectHandlerInterface {
 public:
  virtual ~zuNetObjectHandlerInterface() = default;

  // Hands a registered object back to the handler's thread to be refiled
  // by its send state; ignores null, ended and unregistered objects. Any
  // thread may call it.
  virtual void queueObject(zuNetObject* object) = 0;
  // The handler's name, ":", the peer's address text and "(port)".
  virtual std::string connectionText() const = 0;
  // A place for one more response worker on this connection; false when
  // none is left. Each true is matched by one releaseWorker. Any thread.
  [[nodiscard]] virtual bool acquireWorker() { return true; }
  virtual void releaseWorker() {}
  // True when the line of kind about this connection is written in full;
  // false when it was counted for its source's summary line instead. Any
  // thread.
  [[nodiscard]] virtual bool ownLine(zuConnectionLine) { return true; }
};
