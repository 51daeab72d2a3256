/*
 * Exercises a zuServer subclass end to end over loopback. TestServer binds an echo response
 * factory to one message type and records each handler it creates in a HandlerLog, which the
 * handlers' destructors also update. ServerRun runs the server's console on its own thread, and
 * secure Clients connect to the port it reports and exchange requests with it. The tests cover
 * serving and stopping, the connection limit and the reaping of ended handlers, stalled
 * handshakes, listen failures, option parsing, the data folder and preference file with its
 * arguments entry, and isUpgradable. Most checks read log lines at given levels through hasLine
 * and waitForLine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loam/base/zuException.h"
#include "loam/base/zuFile.h"
#include "loam/base/zuPath.h"
#include "loam/net/zuNetStatus.h"
#include "loam/net/zuSecureTCPEndpoint.h"
#include "loam/net/zuTCPEndpoint.h"
#include "loam/netobjects/zuNetBuffer.h"
#include "loam/netobjects/zuNetMessageHeader.h"
#include "loam/netobjects/zuNetObjectErrors.h"
#include "loam/netobjects/zuNetObjectHandler.h"
#include "loam/netobjects/zuNetPacketLayer.h"
#include "loam/platform/zuPlatformRoot.h"
#include "loam/service/zuServer.h"
#include "loam/threads/zuLog.h"
#include "loam/threads/zuMainThread.h"
#include "loam/threads/zuSingleEvent.h"
#include "support/NetObjectTestSupport.h"
#include "support/NetTestSupport.h"
#include "support/ServerTestSupport.h"
#include "support/TestSupport.h"

namespace {

using tw::test::optionsOf;

namespace fs = std::filesystem;

using tw::test::countLines;
using tw::test::countPrefix;
using tw::test::eventually;
using tw::test::hasLine;
using tw::test::takeLine;
using tw::test::waitForLine;

using tw::test::kWait;
// The only message type the test server has a factory for, so a request of any other type is
// refused without ending the connection.
constexpr u8 kEcho = 2;
using tw::test::kLoopback4;
using tw::test::kLoopback6;

using tw::test::waitFor;

// --- the server's side -------------------------------------------------------

// Echoes the request's bytes back, or holds it without an answer.
class EchoResponse : public zuNetObject {
 public:
  // The factory copies the server's holdReplies at each creation, so changing the flag affects
  // only responses created afterwards.
  explicit EchoResponse(bool hold) : hold_(hold) {}
  u8 getType() const override { return kEcho; }
  bool isRequest() const override { return false; }
  bool requiresAuthority() const override { return false; }
  // The test echoes a message larger than the default bound.
  std::size_t maxGatheredBytes() const override { return 1u << 20; }
  // When holding, nothing is queued and the state goes idle, so the client's request stays open
  // until its connection closes. Otherwise the length bytes at the reader's current position are
  // copied to the outgoing buffer and sending is prepared. Both branches return 0.
  u16 processData(zuNetReader& reader, u32 length) override {
    if (hold_) {
      setSendState(kStateIdle);
      return 0;
    }
    outgoing().putData(reader.getCurrent(), length);
    prepareSend();
    return 0;
  }
  // The base class fills the buffer. The object becomes done only on the call that reports the
  // last chunk, so a reply spread over several calls, such as the 70000-byte echo, stays in
  // sending until all of it is written.
  u32 sendData(u8* buffer, u32 maximum, u16& error, bool& last) override {
    const u32 n = zuNetObject::sendData(buffer, maximum, error, last);
    if (last) setSendState(kStateDone);
    return n;
  }

 private:
  bool hold_;
};

// What the server's handlers report back.
struct HandlerLog {
  // Guards only the created list. The counters are atomic instead, because handlers may be
  // destroyed on a thread other than the test's.
  std::mutex lock;
  // Non-owning pointers in creation order; the server owns the handlers. Index 0 is the first
  // accepted connection.
  std::vector<zuNetObjectHandler*> created;
  std::atomic<int> destroyed{0};
  // Counts handlers deleted before reaching kStateEnded. Every test expects this to stay zero.
  std::atomic<int> destroyedRunning{0};

  // Returns null for an index not created yet, so a test can assert that a connection got a
  // handler before it waits on the destroy counts.
  zuNetObjectHandler* at(std::size_t i) {
    std::lock_guard<std::mutex> hold(lock);
    return i < created.size() ? created[i] : nullptr;
  }
};

class TrackedHandler : public zuNetObjectHandler {
 public:
  // The handler is bound to whichever thread calls createHandler.
  TrackedHandler(HandlerLog& log, std::unique_ptr<zuNetEndpoint> endpoint, bool compress)
      : zuNetObjectHandler(zuThread::currentThread(), std::move(endpoint), compress), log_(log) {}
  // Counts every destruction, and separately those that happen while the handler has not ended.
  ~TrackedHandler() override {
    if (state() != kStateEnded) ++log_.destroyedRunning;
    ++log_.destroyed;
  }

 private:
  HandlerLog& log_;
};

class TestServer : public zuServer {
 public:
  // Port 0 lets the system choose a free port; ServerRun::waitListening reports the port actually
  // bound.
  explicit TestServer(const zuIPAddress& at = kLoopback4) {
    setPort(0);
    setBindAddress(at);
    factories()[kEcho] = [this](u8) { return std::make_unique<EchoResponse>(holdReplies); };
  }
  using zuServer::flag_;

  HandlerLog handlers;
  std::atomic<bool> holdReplies{false};

 protected:
  // Records the pointer under the lock before the server takes ownership, so the log lists
  // handlers in the order they were created.
  std::unique_ptr<zuNetObjectHandler> createHandler(std::unique_ptr<zuNetEndpoint> endpoint,
                                                    bool compress) override {
    auto handler = std::make_unique<TrackedHandler>(handlers, std::move(endpoint), compress);
    std::lock_guard<std::mutex> hold(handlers.lock);
    handlers.created.push_back(handler.get());
    return handler;
  }
};

// The server's console run on a thread of its own.
class ServerRun : public tw::test::ServerRun {
 public:
  // Passes "program" as the program name ahead of the given arguments.
  ServerRun(zuServer& server, std::vector<std::string> args)
      : tw::test::ServerRun(server, std::move(args), "program") {}
};

// --- the client's side -------------------------------------------------------

using TestRequest = tw::test::ReplyRequest;

// A secure client to the server that also echoes.
class Client : public tw::test::SecureClient {
 public:
  using SecureClient::SecureClient;
  // Sends one echo request and waits for it. A nonzero error code fails the test, and whatever
  // reply text there is gets returned anyway.
  std::string echo(const std::string& payload) {
    TestRequest& r = ask(kEcho, payload);
    EXPECT_EQ(r.getErrorCode(), 0);
    return r.reply;
  }
};

// The count is the number of connections open before this one. For example, a third client
// accepted while two are open logs "Currently 2 connection(s) open."
std::string connectionLine(const char* peer, u32 open) {
  return std::string("Connection request from [") + peer + "]. Currently " + std::to_string(open) +
         " connection(s) open.";
}

class ServerTest : public tw::test::ServerLogTest {
 protected:
  // Asks the platform for the common application data folder and fails the test on a nonzero
  // status.
  std::string commonFolder() {
    std::string common;
    EXPECT_EQ(zuPlatform::commonAppDataFolder(common, true), 0u);
    return common;
  }
  // The default data folder of a server with the folder names below.
  static void nameFolders(zuServer& server) { server.setDataFolderNames("Company", "Product"); }
  std::string defaultDataPath() {
    return zuAppendPath(zuAppendPath(commonFolder(), "Company"), "Product");
  }

  // Passed with -D in most tests, so the runs never create folders under the common folder.
  tw::test::ScratchDir scratch_;
};

// --- the listening loop ------------------------------------------------------

TEST_F(ServerTest, ServesRequestsOverTheSecureLayerUntilStopped) {
  TestServer server;
  ServerRun run(server, {"-D", scratch_.path()});
  // Returns the bound port, or 0 if listening never started.
  const u16 port = run.waitListening();
  ASSERT_NE(port, 0);
  // Logged before binding, so it shows the configured port 0 rather than the bound one.
  EXPECT_TRUE(hasLine(4, "Starting listening on port [0]."));

  {
    Client client(kLoopback4, port);
    ASSERT_EQ(client.status, 0);
    EXPECT_TRUE(client.handler->isRunning());
    EXPECT_EQ(client.echo("hello server"), "hello server");
    // A type with no factory is refused; the connection goes on.
    TestRequest& refused = client.ask(9, "x");
    EXPECT_EQ(refused.getState(), zuNetObject::kStateFailed);
    EXPECT_EQ(refused.getErrorCode(), zuErrUnsupportedType);
    // This exceeds the default gathered-bytes bound, so it passes only because EchoResponse raises
    // its bound to 1 MiB.
    EXPECT_EQ(client.echo(std::string(70000, 'z')), std::string(70000, 'z'));
  }
  // The first client's connection was logged with no other connection open.
  EXPECT_TRUE(hasLine(3, connectionLine("127.0.0.1", 0)));
  EXPECT_TRUE(hasLine(4, "Starting net handler for [127.0.0.1]."));

  EXPECT_EQ(run.stop(), 0u);
  EXPECT_TRUE(hasLine(1, "Listening stopped on port [" + std::to_string(port) + "]."));
  // isListening is set when listening starts and stays true after the loop ends.
  EXPECT_TRUE(server.isListening());  // never reset
  EXPECT_EQ(server.connectionCount(), 0u);
  EXPECT_EQ(server.handlers.destroyed.load(), 1);
}

TEST_F(ServerTest, StopEndsTheLoopAndJoinsEveryHandler) {
  // Binds the IPv6 loopback, and holds every reply so that each connection still has an open
  // request when stop is called.
  TestServer server(kLoopback6);
  server.holdReplies = true;
  ServerRun run(server, {"-D", scratch_.path()});
  const u16 port = run.waitListening();
  ASSERT_NE(port, 0);

  // Three connections, each with a request the server never answers.
  // Requests outlive the clients' handlers, which touch them as they end.
  std::list<TestRequest> pending;
  // Lists keep references to earlier elements valid while more are added; each request must
  // outlive its client's handler.
  std::list<Client> clients;
  for (int i = 0; i < 3; ++i) {
    Client& c = clients.emplace_back(kLoopback6, port);
    ASSERT_EQ(c.status, 0);
    TestRequest& r = pending.emplace_back(kEcho, "wait");
    tw::test::sendOn(*c.handler, r);
  }
  // Waits until three such lines have appeared, one per accepted connection.
  ASSERT_NE(waitForLine("Starting net handler for [::1].", 3), "");
  EXPECT_TRUE(hasLine(3, connectionLine("::1", 2)));

  EXPECT_EQ(run.stop(), 0u);
  // stop deletes all three handlers, and none of them before it has ended.
  EXPECT_EQ(server.handlers.destroyed.load(), 3);
  EXPECT_EQ(server.handlers.destroyedRunning.load(), 0);
  // Every connection was closed: the clients' handlers end.
  for (Client& c : clients) EXPECT_TRUE(waitFor(*c.handler->finishedEvent()));
  for (TestRequest& r : pending) EXPECT_TRUE(waitFor(r.done));
}

TEST_F(ServerTest, ConnectionsPastTheLimitGetTooManyConnectionsAndEndedOnesAreReaped) {
  // The default limit is read from a fresh server before this test's server lowers it to 2.
  EXPECT_EQ(TestServer().maxConnections(), 100u);
  TestServer server;
  server.setMaxConnections(2);
  ServerRun run(server, {"-D", scratch_.path()});
  const u16 port = run.waitListening();
  ASSERT_NE(port, 0);

  // Held by pointer so it can be dropped partway through, freeing a connection slot.
  auto first = std::make_unique<Client>(kLoopback4, port);
  Client second(kLoopback4, port);
  EXPECT_EQ(first->echo("1"), "1");
  EXPECT_EQ(second.echo("2"), "2");

  // The third is answered with a type-5 message and closed.
  {
    // A bare secure endpoint under a packet layer reads the refusal message directly, with no
    // client handler to consume it.
    auto endpoint = std::make_unique<zuSecureTCPEndpoint>(nullptr, kWait, true);
    ASSERT_EQ(endpoint->connect(kLoopback4, port), 0);
    zuNetPacketLayer layer(std::move(endpoint), true);
    zuNetBuffer buffer(1000);
    u32 length = 0;
    ASSERT_EQ(layer.receive(buffer, length, kWait), 0);
    // Six bytes form a header alone, with no payload.
    ASSERT_EQ(length, 6u);
    zuNetMessageHeader header;
    header.read(buffer.payload(), length);
    EXPECT_EQ(header.id, 0);
    EXPECT_EQ(header.type, 5);
    EXPECT_EQ(u32{header.flags}, 1u);
    EXPECT_EQ(header.error, zuErrTooManyConnections);
    // After the refusal the server closes the connection.
    EXPECT_EQ(layer.receive(buffer, length, kWait), zuErrConnectionBroken);
  }
  EXPECT_TRUE(hasLine(3, connectionLine("127.0.0.1", 2)));
  EXPECT_TRUE(hasLine(0, "Connection request from [127.0.0.1] rejected."));
  // The refused one had a handler for its handshake alone, reaped once it
  // ended.
  ASSERT_NE(server.handlers.at(2), nullptr);
  // Polls until the refused connection's handler is the only one destroyed so far.
  ASSERT_TRUE(eventually([&] { return server.handlers.destroyed.load() == 1; }));

  // The first client leaves: its handler ends and is deleted (after its
  // thread ended) while nobody else connects. Then the next is served.
  ASSERT_NE(server.handlers.at(0), nullptr);
  first.reset();
  // The first client's handler is deleted without any new connection arriving.
  ASSERT_TRUE(eventually([&] { return server.handlers.destroyed.load() == 2; }));
  EXPECT_EQ(server.handlers.destroyedRunning.load(), 0);
  Client third(kLoopback4, port);
  EXPECT_EQ(third.echo("3"), "3");
  // Both the second client and the third client were accepted with one other connection open.
  EXPECT_EQ(countLines(connectionLine("127.0.0.1", 1)), 2u);
  EXPECT_EQ(server.handlers.destroyed.load(), 2);

  EXPECT_EQ(run.stop(), 0u);
  // stop deletes the remaining two handlers, for four in all.
  EXPECT_EQ(server.handlers.destroyed.load(), 4);
}

TEST_F(ServerTest, PeersThatStallTheirHandshakeHoldUpOnlyThemselves) {
  TestServer server;
  // Above the bounds on unfinished handshakes (the agent's tests try those),
  // so every stalled peer holds one, with the whole deadline.
  zuAdmissionLimits& limits = server.admissionLimits();
  // Setting all three bounds to 41, one above the 40 stalled peers, keeps any peer from being
  // refused or cut short for exceeding them.
  limits.maxHandshakes = 41;
  limits.maxHandshakesPerSource = 41;
  limits.sourceShare = 41;
  // Equal deadlines mean no peer is given the shorter handshake time.
  limits.shortHandshakeMs = limits.handshakeMs;
  ServerRun run(server, {"-D", scratch_.path()});
  const u16 port = run.waitListening();
  ASSERT_NE(port, 0);

  // Twenty peers that send nothing and twenty that stop after the header.
  const u8 header[] = {'Z', 'U', 'S', 'L', 1, 0, 1, 1, 0, 0};
  std::vector<std::unique_ptr<zuTCPEndpoint>> stalled;
  for (int i = 0; i < 40; ++i) {
    auto& peer = stalled.emplace_back(std::make_unique<zuTCPEndpoint>(nullptr, kWait));
    ASSERT_EQ(peer->connect(kLoopback4, port), 0);
    if (i % 2 == 1) {
      ASSERT_EQ(peer->write(header, sizeof header), 0);
      ASSERT_EQ(peer->flush(), 0);
    }
  }
  // Each counts as open from its accept.
  ASSERT_NE(waitForLine("Starting net handler for [127.0.0.1].", 40), "");

  Client client(kLoopback4, port);
  ASSERT_EQ(client.status, 0);
  EXPECT_EQ(client.echo("through"), "through");
  // The client is accepted while all 40 stalled peers still count as open.
  EXPECT_TRUE(hasLine(3, connectionLine("127.0.0.1", 40)));
  // Served while every stalled handshake still waits: the silent peers have
  // been sent nothing, the others perhaps the server's header, and none was
  // closed.
  for (std::size_t i = 0; i < stalled.size(); ++i) {
    u8 byte = 0;
    u32 n = 1;
    // A zero timeout makes readSome return at once. Even peers must time out because nothing was
    // sent to them; odd peers may read a byte or time out; any other status, such as a closed
    // connection, fails.
    stalled[i]->setTimeout(0);
    const u16 status = stalled[i]->readSome(&byte, &n);
    if (i % 2 == 0) {
      EXPECT_EQ(status, zuErrTimeout) << i;
    } else {
      EXPECT_TRUE(status == 0 || status == zuErrTimeout) << i << ": " << status;
    }
  }
  EXPECT_EQ(run.stop(), 0u);
}

TEST_F(ServerTest, ListenFailureEndsTheRunWithEndpointError) {
  // A port that is taken, and an IPv4-only server on an IPv6 address.
  zuTCPEndpoint holder(nullptr, kWait);
  // Holds a port on the IPv4 loopback so that the first case can bind to the same port.
  ASSERT_EQ(holder.listen(0, kLoopback4), 0);
  struct Case {
    const char* name;
    zuIPAddress at;
    u16 port;
    std::vector<std::string> args;
  } cases[] = {
      {"port in use", kLoopback4, holder.localPort(), {}},
      {"-4 on ::1", kLoopback6, 0, {"-4"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Clears the captured lines so that each case's checks see only its own run.
    tw::test::clearLines();
    TestServer server(k.at);
    server.setPort(k.port);
    std::vector<std::string> args = k.args;
    // The scratch folder is appended after the case's own options.
    args.insert(args.end(), {"-D", scratch_.path()});
    ServerRun run(server, args);
    // The run ends by itself when listening fails, without any call to stop.
    ASSERT_TRUE(run.waitEnded());
    EXPECT_EQ(run.stop(), 1u);
    EXPECT_TRUE(hasLine(0, "Unable to create endpoint. Port might be in use."));
    EXPECT_FALSE(server.isListening());
    // Neither a started nor a stopped listening line may appear.
    EXPECT_EQ(countPrefix("Listening st"), 0u);
  }
}

// --- options -----------------------------------------------------------------

TEST_F(ServerTest, ServerOptions) {
  // The expected port 4152 and family 0 are what a server has when the words do not change them;
  // consumed gives each word's flag after parsing.
  struct Case {
    std::vector<std::string> words;
    bool result;
    u16 port;
    u32 family;
    std::string dataPath;
    const char* error;  // logged at level 0
    std::vector<bool> consumed;
  } cases[] = {
      {{"-P4153"}, true, 4153, 0, "", nullptr, {true}},
      {{"-p", "4153"}, true, 4153, 0, "", nullptr, {true, true}},
      {{"-P", "65535", "-4"}, true, 65535, 2, "", nullptr, {true, true, true}},
      {{"-6"}, true, 4152, 23, "", nullptr, {true}},
      {{"-p", "0"}, false, 4152, 0, "", "Incorrect argument for option \"p\".", {true, true}},
      {{"-p70000"}, false, 4152, 0, "", "Incorrect argument for option \"p\".", {true}},
      {{"-p", "abc"}, false, 4152, 0, "", "Incorrect argument for option \"p\".", {true, true}},
      {{"-P", "-D"}, false, 4152, 0, "", "Option \"p\" requires an argument.", {true, false}},
      {{"-D"}, false, 4152, 0, "", "Option \"d\" requires an argument.", {true}},
      {{"-dx"}, true, 4152, 0, "x", nullptr, {true}},
      {{"-d", "C:\\data"}, true, 4152, 0, "C:\\data", nullptr, {true, true}},
      // Four characters with L third: the logging options' entry.
      {{"-dl3"}, true, 4152, 0, "", nullptr, {true}},
      {{"-X", "word"}, true, 4152, 0, "", nullptr, {false, false}},
  };
  // Each case parses its words on a fresh server.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.words[0] + (k.words.size() > 1 ? " " + k.words[1] : ""));
    tw::test::clearLines();
    zuServer server;
    std::vector<zuOption> options = optionsOf(k.words);
    EXPECT_EQ(server.parseArguments(options), k.result);
    EXPECT_EQ(server.port(), k.port);
    EXPECT_EQ(server.addressFamily(), k.family);
    EXPECT_EQ(server.dataPath(), k.dataPath);
    // A failed parse sets exit code 1.
    EXPECT_EQ(server.exitCode(), k.result ? 0u : 1u);
    if (k.error) {
      EXPECT_TRUE(hasLine(0, k.error));
    }
    for (std::size_t i = 0; i < k.consumed.size(); ++i)
      EXPECT_EQ(options[i].consumed, k.consumed[i]) << i;
  }
  // The process-wide log level the cases leave behind.
  EXPECT_EQ(zuLog::getLogLevel(), 5);
}

// The data path option against the debug level option, which starts with the
// same letter, in every form they come in.
TEST_F(ServerTest, DataPathAndDebugLevelForms) {
  // Saved because a "-dl" value with F switches the log to file mode; it is restored after each
  // case.
  const u32 mode = zuLog::getMode();
  struct Case {
    std::vector<std::string> words;
    bool result;
    std::string dataPath;
    bool fileLog;  // the fifth character F of a "-dl" value
    std::vector<bool> consumed;
  } cases[] = {
      {{"-dl", "3"}, true, "", false, {true, true}},
      {{"-DL3"}, true, "", false, {true}},
      {{"-ld", "2"}, true, "", false, {true, true}},
      {{"-dl3abcF"}, true, "", true, {true}},
      {{"-dl", "3abcf", "-D", "x"}, true, "x", true, {true, true, true, true}},
      {{"-ld3abcF"}, true, "", false, {true}},
      {{"-dl3abc"}, true, "", false, {true}},
      {{"-dl", "9"}, false, "", false, {true, true}},
      {{"-dl", "-4"}, false, "", false, {true, true}},
      // A joined path that starts with L reads as the debug level: written
      // apart it is a path.
      {{"-Dlogs"}, false, "", false, {true}},
      {{"-D", "logs"}, true, "logs", false, {true, true}},
      {{"-D/srv/agent data"}, true, "/srv/agent data", false, {true}},
  };
  for (const Case& k : cases) {
    std::string trace;
    for (const std::string& w : k.words) trace += w + " ";
    SCOPED_TRACE(trace);
    tw::test::clearLines();
    zuServer server;
    std::vector<zuOption> options = optionsOf(k.words);
    EXPECT_EQ(server.parseArguments(options), k.result);
    EXPECT_EQ(server.dataPath(), k.dataPath);
    // Each failing case logs the same message, naming the option "dl".
    if (!k.result) {
      EXPECT_TRUE(hasLine(0, "Incorrect argument for option \"dl\"."));
    }
    EXPECT_EQ(zuLog::getMode() == zuLog::kModeFile, k.fileLog);
    for (std::size_t i = 0; i < k.consumed.size(); ++i)
      EXPECT_EQ(options[i].consumed, k.consumed[i]) << i;
    zuLog::init(nullptr, mode);
  }
}

// --- data path and preferences -------------------------------------------------

TEST_F(ServerTest, DataPathIsTheOptionElseTheCommonFolderCreated) {
  {
    zuServer server;
    nameFolders(server);
    // Without -D, initialize creates the default folder and opens the preference file inside it.
    server.initialize();
    const std::string expected = defaultDataPath();
    EXPECT_EQ(server.dataPath(), expected);
    EXPECT_TRUE(zuIsDirectory(expected));
    EXPECT_EQ(server.preferences().fileName(), zuAppendPath(expected, "preferences.cfg"));
    EXPECT_TRUE(hasLine(5, "Data path: \"" + expected + "\""));
    EXPECT_TRUE(
        hasLine(5, "Preference file: \"" + zuAppendPath(expected, "preferences.cfg") + "\""));
    EXPECT_TRUE(hasLine(5, "Build date: Jan 27 2010"));
    EXPECT_TRUE(hasLine(5, "Starting Tarnwell Update Agent, version 6.2 x64 [31019]"));
  }
  // Removed so the next block can show that a -D path leaves the common folder untouched.
  ASSERT_TRUE(zuRemoveDirectoryTree(zuAppendPath(commonFolder(), "Company")));
  {
    zuServer server;
    nameFolders(server);
    std::vector<zuOption> options = optionsOf({"-D", scratch_.path()});
    ASSERT_TRUE(server.parseArguments(options));
    server.initialize();
    EXPECT_EQ(server.dataPath(), scratch_.path());
    EXPECT_EQ(server.preferences().fileName(), zuAppendPath(scratch_.path(), "preferences.cfg"));
    EXPECT_FALSE(zuIsDirectory(zuAppendPath(commonFolder(), "Company")));
  }
  // Without folder names the common folder itself is the default.
  {
    // With no folder names set, the common folder itself becomes the data path.
    zuServer server;
    server.initialize();
    EXPECT_EQ(server.dataPath(), commonFolder());
  }
}

TEST_F(ServerTest, ProgramFolderSetBeforeInitializeWinsOverTheOption) {
  // A derived server that, as the agent does, takes the folder holding a
  // preference file after the options were parsed.
  class FolderServer : public zuServer {
   public:
    explicit FolderServer(std::string folder) : folder_(std::move(folder)) {}
    // Switches the data path before the base initialize runs, replacing the parsed -D path, but
    // only if the preference file exists.
    void initialize() override {
      if (zuFileExists(zuAppendPath(folder_, "preferences.cfg"))) setDataPath(folder_);
      zuServer::initialize();
    }

   private:
    std::string folder_;
  };
  tw::test::ScratchDir programFolder;
  // The file's arguments entry sets the port, which shows that the file was read from this folder.
  tw::test::writeFile(programFolder.file("preferences.cfg"), "<arguments value=\"-P 4300\"/>\n");
  for (bool withFile : {true, false}) {
    SCOPED_TRACE(withFile);
    if (!withFile) {
      ASSERT_TRUE(zuDeleteFile(programFolder.file("preferences.cfg")));
    }
    FolderServer server(programFolder.path());
    std::vector<zuOption> options = optionsOf({"-D", scratch_.path()});
    ASSERT_TRUE(server.parseArguments(options));
    server.initialize();
    EXPECT_EQ(server.dataPath(), withFile ? programFolder.path() : scratch_.path());
    // Without the file the -D folder is used, and the port stays at its default of 4152.
    EXPECT_EQ(server.port(), withFile ? 4300 : 4152);
  }
}

TEST_F(ServerTest, DataFolderFailures) {
  struct Case {
    const char* name;
    // Prepares the failure; f produces the expected value of the message's 'f' parameter.
    std::function<void()> arrange;
    u16 code;
    std::string text;
    std::function<std::string()> f;
  } cases[] = {
      {"no common folder",
       [&] {
         // A plain file named blocker means no folder can exist beneath it, so the platform root
         // cannot be used.
         tw::test::writeFile(scratch_.file("blocker"), "x");
         setenv(zuPlatform::kPlatformRootVariable, scratch_.file("blocker/root").c_str(), 1);
       },
       1538, "Error opening file \"$f\".", [] { return std::string("preferences.cfg"); }},
      {"the company folder is a file",
       [&] { tw::test::writeFile(commonFolder() + "/Company", "x"); }, 1546,
       "Error creating directory \"$f\".", [&] { return zuAppendPath(commonFolder(), "Company"); }},
  };
  // Saved so that each case can restore the platform root.
  const std::string root = zuPlatform::rootFolder();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.arrange();
    zuServer server;
    nameFolders(server);
    try {
      server.initialize();
      ADD_FAILURE() << "no exception";
    } catch (const zuException& e) {
      EXPECT_EQ(e.code(), k.code);
      EXPECT_EQ(e.message().text(), k.text);
      // Restored before f runs, because commonFolder depends on the platform root.
      setenv(zuPlatform::kPlatformRootVariable, root.c_str(), 1);
      EXPECT_EQ(e.message().paramRef('f'), k.f());
    }
    // Restored again for the path where no exception was thrown.
    setenv(zuPlatform::kPlatformRootVariable, root.c_str(), 1);
  }
}

TEST_F(ServerTest, ArgumentsEntryIsParsedLikeOptions) {
  // Entries are matched regardless of the case of their names, and the arguments are split on tabs
  // and runs of spaces.
  tw::test::writeFile(scratch_.file("preferences.cfg"),
                      "<other value=\"1\"/>\n<Arguments value=\"-P 4200\t-zz  -6 -P\"/>\n");
  zuServer server;
  std::vector<zuOption> options = optionsOf({"-D", scratch_.path()});
  ASSERT_TRUE(server.parseArguments(options));
  server.initialize();
  // Options before the failing trailing "-P" still take effect: the port comes from "-P 4200", and
  // the family is the one "-6" gives in ServerOptions.
  EXPECT_EQ(server.port(), 4200);
  EXPECT_EQ(server.addressFamily(), 23u);
  EXPECT_TRUE(hasLine(0, "Unknown argument option \"-zz\" found in preference file."));
  // The trailing "-P" fails the parse; its result is not used and the run
  // keeps its exit code.
  EXPECT_TRUE(hasLine(0, "Option \"p\" requires an argument."));
  EXPECT_EQ(server.exitCode(), 0u);
  EXPECT_EQ(countLines("Unknown argument option \"-P\" found in preference file."), 0u);
  EXPECT_EQ(countLines("Unknown argument option \"4200\" found in preference file."), 0u);
}

TEST_F(ServerTest, ArgumentsEntryMakesTheServerListenOnItsPort) {
  // A port that is free now, given by the preference file.
  const u16 freePort = tw::test::freeLoopbackPort();
  ASSERT_NE(freePort, 0);
  tw::test::writeFile(scratch_.file("preferences.cfg"),
                      "<arguments value=\"-P " + std::to_string(freePort) + "\"/>\n");
  TestServer server;
  ServerRun run(server, {"-D", scratch_.path()});
  // The port comes from the file rather than the default.
  ASSERT_EQ(run.waitListening(), freePort);
  Client client(kLoopback4, freePort);
  EXPECT_EQ(client.echo("p"), "p");
  EXPECT_EQ(run.stop(), 0u);
}

TEST_F(ServerTest, IsUpgradable) {
  EXPECT_FALSE(zuServer::isUpgradable());  // no process
  struct Case {
    const char* file;  // null: no file
    bool console;
    bool expected;
  } cases[] = {
      {nullptr, false, true},
      {"<upgradable value=\"0\"/>", false, false},
      {"<Upgradable value=\"00\"/>", false, false},
      {"<upgradable value=\"1\"/>", false, true},
      {"<upgradable value=\"no\"/>", false, true},
      {"<other value=\"0\"/>", false, true},
      {"not a preference file <", false, true},
      {"<upgradable value=\"1\"/>", true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file ? k.file : "(none)");
    const std::string path = scratch_.file("preferences.cfg");
    if (k.file) {
      tw::test::writeFile(path, std::string(k.file) + "\n");
    } else {
      zuDeleteFile(path);
    }
    TestServer server;
    // flag_ is set to 1 only in the last case, and there it makes the answer false even though the
    // entry's value is 1.
    server.flag_ = k.console ? 1 : 0;
    server.setDataPath(scratch_.path());
    // According to the cases, only a value of "0" or "00" in an entry of that name gives false;
    // other values, a missing entry, a missing file or an unreadable file all give true.
    server.openPreferences();
    EXPECT_EQ(zuServer::isUpgradable(), k.expected);
  }
}

}  // namespace
