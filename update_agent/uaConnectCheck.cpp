/*
 * Makes a client Connect to this machine's loopback port, first over IPv4, then over IPv6, and
 * prints the protocol and version of the first address that answers. A zuException from one
 * address moves on to the next one. When neither answers, only the last failure's text is printed.
 */
#include "update_agent/uaConnectCheck.h"

#include <memory>
#include <string>

#include "loam/base/zuException.h"
#include "loam/net/zuIPAddress.h"
#include "loam/netobjects/zuNetObjectHandler.h"
#include "loam/netobjects/zuNetReqConnect.h"

u32 uaConnectCheck::ask(u16 port, std::ostream& out) {
  std::string why;
  for (const char* address : {"127.0.0.1", "::1"}) {
    const std::string server = std::string("[") + address + "]:" + std::to_string(port);
    try {
      zuConnectReply reply;
      std::unique_ptr<zuNetObjectHandler> handler = zuNetObjectHandler::connect(
          zuIPAddress(address), port, server, nullptr, 0, nullptr, &reply, true);
      // The handler is needed only for the reply, so it is stopped and waited for before the
      // result is printed.
      if (handler) {
        handler->stop();
        handler->wait();
      }
      out << "Connect answered on " << server << ": protocol " << reply.protocolValue
          << ", version " << reply.versionText << "." << std::endl;
      return kExitAnswered;
    } catch (const zuException& e) {
      std::string text;
      // Each failure overwrites why, so with both addresses failing the message shows the IPv6
      // error.
      why = e.message().format(text);
    }
  }
  out << "No Connect answer on port " << port << ": " << why << std::endl;
  return kExitNoAnswer;
}
