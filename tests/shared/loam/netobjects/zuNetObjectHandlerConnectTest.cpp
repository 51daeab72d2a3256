// The client's connect functions against small secure servers on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loam/base/zuException.h"
#include "loam/net/zuSecureTCPEndpoint.h"
#include "loam/netobjects/zuNetObjectErrors.h"
#include "loam/netobjects/zuNetObjectHandler.h"
#include "loam/netobjects/zuNetObjectHandlerConnect.h"
#include "loam/netobjects/zuNetObjectTypes.h"
#include "loam/netobjects/zuNetReqConnect.h"
#include "loam/netobjects/zuNetResConnect.h"
#include "loam/threads/zuMainThread.h"
#include "loam/threads/zuOSInfo.h"
#include "loam/threads/zuProgress.h"
#include "loam/threads/zuSingleEvent.h"
#include "support/NetObjectTestSupport.h"
#include "support/NetTestSupport.h"
#include "support/TestSupport.h"

namespace {

using tw::test::kLoopback4;
using tw::test::kWait;
// Passed as the server name to every connect call; the failure texts below show it in place of $s.
const std::string kServer = "test server";

class ConnectResponse : public zuNetResConnect {
 public:
  // The client reads the "9.1" given here back as reply.versionText.
  ConnectResponse() : zuNetResConnect(kProtocolValue, "9.1", true) {}
  u8 getType() const override { return zuNOT_Connect; }
};

// Accepts secure connections on loopback: serves Connect (or no type at
// all), refuses at its
// "limit" (after reading what the client sent, so the refusal is not lost to
// a reset), refuses or closes before the client has sent anything, or holds
// the connection without a word.
class Server {
 public:
  enum class Mode { kServe, kNoConnect, kRefuse, kRefuseAtOnce, kCloseAtOnce, kSilent };

  // listener_ takes a pointer to stop_, which is declared before it and so is built first; accept
  // then returns empty when stop_ is set or kWait passes, and loop() checks stop_ again.
  explicit Server(Mode mode) : mode_(mode), listener_(&stop_, kWait, true) {
    // Port 0 lets the system pick a free port, which port() reads back; the thread starts only
    // when listening succeeded, and the tests assert that status is 0.
    status = listener_.listen(0, kLoopback4);
    if (status == 0) thread_ = std::thread([this] { loop(); });
  }
  // The accept thread is joined before the handlers are stopped, so handlers_ no longer changes
  // while it is walked.
  ~Server() {
    stop_.set();
    if (thread_.joinable()) thread_.join();
    for (auto& h : handlers_) {
      h->stop();
      h->wait();
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  u16 port() const { return listener_.localPort(); }

  u16 status = 0;
  // Set after each accepted connection has been dealt with in its mode; the silent-server test
  // waits on it before it sets its stop event.
  zuSingleEvent accepted;

 private:
  void loop() {
    while (!stop_.isSet()) {
      std::unique_ptr<zuNetEndpoint> e = listener_.accept();
      if (!e) continue;
      auto* secure = static_cast<zuSecureTCPEndpoint*>(e.get());
      // Read before e is moved into a handler, which is then built with the same compression
      // setting.
      const bool compress = secure->compressionAgreed();
      if (mode_ == Mode::kSilent) {
        // Kept open but never read or written, so the client waits on a connection that says
        // nothing.
        held_.push_back(std::move(e));
      } else if (mode_ == Mode::kRefuse || mode_ == Mode::kRefuseAtOnce) {
        if (mode_ == Mode::kRefuse) {
          // Up to 256 bytes of what the client sent are read and dropped before the refusal goes
          // out.
          u8 buffer[256];
          u32 n = sizeof buffer;
          (void)e->readSome(buffer, &n);
        }
        // A handler that is never started, used only to send the refusal; it goes out of scope at
        // the end of this branch.
        zuNetObjectHandler refusing(nullptr, std::move(e), compress);
        refusing.rejectConnection();
      } else if (mode_ == Mode::kCloseAtOnce) {
        (void)e->close();
      } else {
        auto h = std::make_unique<zuNetObjectHandler>(nullptr, std::move(e), compress);
        zuNetResponseFactoryMap factories;
        // kNoConnect gets an empty factory map, so its handler runs but has no response for
        // Connect.
        if (mode_ == Mode::kServe)
          factories[zuNOT_Connect] = [](u8) { return std::make_unique<ConnectResponse>(); };
        h->setFactories(factories);
        h->start();
        handlers_.push_back(std::move(h));
      }
      accepted.set();
    }
  }

  Mode mode_;
  zuSingleEvent stop_;
  zuSecureTCPEndpoint listener_;
  std::thread thread_;
  std::vector<std::unique_ptr<zuNetObjectHandler>> handlers_;
  std::vector<std::unique_ptr<zuNetEndpoint>> held_;
};

// The handlers that connect makes are children of the main thread, so tests compare this count
// before and after to see that none is left behind.
std::size_t clientHandlers() { return zuMainThread::instance().children().size(); }

// ASSERT_TRUE returns from this function on a null handler; otherwise the handler is stopped,
// awaited and freed.
void stopHandler(std::unique_ptr<zuNetObjectHandler>& h) {
  ASSERT_TRUE(h);
  h->stop();
  h->wait();
  h.reset();
}

// The exception of a connect call that must fail; code 0 when it did not.
template <typename F>
zuErrorMessage failureOf(F&& f) {
  // A connect that unexpectedly succeeds has its handler stopped here and yields a default
  // message, whose code 0 fails the checks that follow.
  try {
    std::unique_ptr<zuNetObjectHandler> h = f();
    stopHandler(h);
  } catch (const zuException& e) {
    return e.message();
  }
  return zuErrorMessage();
}

TEST(zuNetObjectHandlerConnect, RunsConnectAndFillsTheReplyRecord) {
  Server server(Server::Mode::kServe);
  ASSERT_EQ(server.status, 0);
  const std::size_t before = clientHandlers();
  zuProgress progress(0, 100, 0);
  zuConnectReply reply;
  // Arguments: address, port, server name, no stop event, protocol value 256, the progress to
  // advance, the record to fill, and a last flag passed as true.
  auto handler = zuNetObjectHandler::connect(kLoopback4, server.port(), kServer, nullptr, 256,
                                             &progress, &reply, true);
  ASSERT_TRUE(handler);
  EXPECT_TRUE(handler->isRunning());
  EXPECT_TRUE(handler->isConnected());
  EXPECT_EQ(handler->parent(), &zuMainThread::instance());
  EXPECT_EQ(reply.protocolValue, 256);
  EXPECT_TRUE(reply.firstFlag);
  EXPECT_EQ(reply.firstConstant, 8u);
  // Both ends run in this process, so the server's OS text equals the local description.
  EXPECT_EQ(reply.osText, zuGetOSDescription());
  EXPECT_EQ(reply.secondConstant, 2u);
  EXPECT_EQ(reply.versionText, "9.1");
  EXPECT_FALSE(reply.lastFlag);
  u32 first = 0, total = 0, position = 0;
  progress.read(first, total, position);
  // A successful connect leaves the progress at position 4.
  EXPECT_EQ(position, 4u);

  // The connection carries further requests.
  zuNetReqConnect again;
  // No reply target, so the result is read from again.reply() once the request completes.
  again.setReplyTarget(nullptr);
  again.start(handler.get());
  // waitForObjects returns false when the event is set within kWait, hence ASSERT_FALSE.
  ASSERT_FALSE(zuThread::waitForObjects(kWait, again.completionEvent()));
  EXPECT_TRUE(again.wait());
  EXPECT_TRUE(again.isSucceeded());
  EXPECT_EQ(again.reply().versionText, "9.1");
  stopHandler(handler);
  EXPECT_EQ(clientHandlers(), before);

  // By name: localhost.
  auto named = zuNetObjectHandler::connectByName("localhost", server.port(), kServer, nullptr, 0,
                                                 nullptr, nullptr, false);
  stopHandler(named);
}

TEST(zuNetObjectHandlerConnect, ProtocolMismatchTexts) {
  Server server(Server::Mode::kServe);
  ASSERT_EQ(server.status, 0);
  const std::size_t before = clientHandlers();
  struct Case {
    u16 expected;
    const char* text;
    std::string formatted;
  };
  // 255 and 257 lie one below and one above the 256 that succeeds; text() keeps the $s placeholder
  // and toString() fills it with kServer.
  for (const Case& c : std::vector<Case>{
           {255, "The server is a newer version. Please download a new program from Tarnwell.",
            "The server is a newer version. Please download a new program from Tarnwell."},
           {257,
            "The client is a newer version than the server \"$s\". Please download a new "
            "program from Tarnwell.",
            "The client is a newer version than the server \"test server\". Please download a "
            "new program from Tarnwell."}}) {
    SCOPED_TRACE(c.expected);
    const zuErrorMessage e = failureOf([&] {
      return zuNetObjectHandler::connect(kLoopback4, server.port(), kServer, nullptr, c.expected,
                                         nullptr, nullptr, true);
    });
    EXPECT_EQ(e.code(), zuErrVersionMismatch);
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.toString(), c.formatted);
    // The handler is gone before the exception arrives.
    EXPECT_EQ(clientHandlers(), before);
  }
}

TEST(zuNetObjectHandlerConnect, FailuresNameTheServer) {
  const std::size_t before = clientHandlers();
  {
    Server refusing(Server::Mode::kRefuse);
    ASSERT_EQ(refusing.status, 0);
    const zuErrorMessage e = failureOf([&] {
      return zuNetObjectHandler::connect(kLoopback4, refusing.port(), kServer, nullptr, 256,
                                         nullptr, nullptr, true);
    });
    EXPECT_EQ(e.code(), zuErrTooManyConnections);
    EXPECT_EQ(e.toString(),
              "Unable to connect to the server \"test server\". Too many open connections.");
    EXPECT_EQ(clientHandlers(), before);
  }
  u16 closedPort = 0;
  {
    // The server is destroyed at the end of this block, so closedPort no longer has a listener.
    Server gone(Server::Mode::kServe);
    closedPort = gone.port();
  }
  const zuErrorMessage e = failureOf([&] {
    return zuNetObjectHandler::connect(kLoopback4, closedPort, kServer, nullptr, 0, nullptr,
                                       nullptr, true);
  });
  EXPECT_EQ(e.code(), 515);
  EXPECT_EQ(e.toString(), "Unable to connect to the server \"test server\".");

  // A server that answers Connect with an error (771 here).
  Server other(Server::Mode::kNoConnect);
  const zuErrorMessage unserved = failureOf([&] {
    return zuNetObjectHandler::connect(kLoopback4, other.port(), kServer, nullptr, 0, nullptr,
                                       nullptr, true);
  });
  EXPECT_EQ(unserved.code(), 515);
  EXPECT_EQ(unserved.toString(), "Unable to connect to the server \"test server\".");

  Server serving(Server::Mode::kServe);
  // A stop event that is already set makes connect fail with code 257.
  zuSingleEvent stop;
  stop.set();
  const zuErrorMessage stopped = failureOf([&] {
    return zuNetObjectHandler::connect(kLoopback4, serving.port(), kServer, &stop, 0, nullptr,
                                       nullptr, true);
  });
  EXPECT_EQ(stopped.code(), 257);
  EXPECT_EQ(clientHandlers(), before);
}

// The server's answer arrives before the Connect request starts: the
// handler has ended when the request comes to it, and connect still says why.
TEST(zuNetObjectHandlerConnect, AnswerBeforeTheRequestStartsIsReported) {
  struct Case {
    Server::Mode mode;
    u16 code;
    const char* text;
  };
  const Case cases[] = {
      {Server::Mode::kRefuseAtOnce, zuErrTooManyConnections,
       "Unable to connect to the server \"test server\". Too many open connections."},
      {Server::Mode::kCloseAtOnce, zuErrFailed, "Unable to connect to the server \"test server\"."},
  };
  const std::size_t before = clientHandlers();
  for (const Case& c : cases) {
    Server server(c.mode);
    ASSERT_EQ(server.status, 0);
    bool ended = false;
    // The hook runs with the new handler just before the Connect request starts; waiting there for
    // its finished event lets the server's refusal or close end the handler first.
    zuNetObjectHandlerConnect::setBeforeRequestStartForTest([&ended](zuNetObjectHandler& h) {
      ended = !zuThread::waitForObjects(kWait, h.finishedEvent());
    });
    const zuErrorMessage e = failureOf([&] {
      return zuNetObjectHandler::connect(kLoopback4, server.port(), kServer, nullptr, 256, nullptr,
                                         nullptr, true);
    });
    // Cleared after each case so that later connects run without the hook.
    zuNetObjectHandlerConnect::setBeforeRequestStartForTest(nullptr);
    EXPECT_TRUE(ended);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.toString(), c.text);
    EXPECT_EQ(clientHandlers(), before);
  }
}

TEST(zuNetObjectHandlerConnect, StopEventEndsTheWaitForASilentServer) {
  Server silent(Server::Mode::kSilent);
  ASSERT_EQ(silent.status, 0);
  const std::size_t before = clientHandlers();
  zuSingleEvent stop;
  zuErrorMessage e;
  // connect blocks on the silent server, so it runs on its own thread while this one sets the stop
  // event.
  std::thread client([&] {
    e = failureOf([&] {
      return zuNetObjectHandler::connect(kLoopback4, silent.port(), kServer, &stop, 0, nullptr,
                                         nullptr, true);
    });
  });
  // Waiting for accepted makes sure the server holds the connection before stop is set.
  ASSERT_FALSE(zuThread::waitForObjects(kWait, &silent.accepted));
  stop.set();
  client.join();
  EXPECT_EQ(e.code(), 257);
  EXPECT_EQ(clientHandlers(), before);
}

}  // namespace
