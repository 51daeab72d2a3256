/*
 * Checks the Connect response three ways. NamesAndValues pins its fixed identity. A connected
 * handler pair, whose server builds a uaNResConnect for each Connect through its factory map,
 * checks the exact reply bytes before any login. The last two tests run the Python client script
 * against a live agent process, and then against a port where nothing listens.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

#include "AgentProcess.h"
#include "loam/netobjects/zuNetObjectHandler.h"
#include "loam/netobjects/zuNetObjectTypes.h"
#include "loam/threads/zuOSInfo.h"
#include "loam/threads/zuSingleEvent.h"
#include "support/NetObjectTestSupport.h"
#include "support/TestSupport.h"
#include "update_agent/uaNResConnect.h"

namespace {

using tw::test::kWait;

TEST(uaNResConnectTest, NamesAndValues) {
  uaNResConnect response;
  EXPECT_EQ(response.getType(), 2);
  EXPECT_STREQ(response.getTypeName(), "zuNOT_Connect");
  EXPECT_STREQ(response.getName(), "Connect");
  EXPECT_FALSE(response.requiresAuthority());
  EXPECT_FALSE(response.isRequest());
  EXPECT_EQ(response.protocolValue(), 256);
  EXPECT_EQ(response.versionText(), "6.2");
}

// Any payload, empty or not, gets the same reply, and the server never logs in, matching
// requiresAuthority() being false.
TEST(uaNResConnectTest, AnswersAnyConnectRequestBeforeLogin) {
  tw::test::HandlerPair pair = tw::test::connectHandlerPair();
  ASSERT_TRUE(pair.server);
  zuNetObjectHandler& client = *pair.client;
  zuNetObjectHandler& server = *pair.server;
  zuNetResponseFactoryMap factories;
  factories[zuNOT_Connect] = [](u8) { return std::make_unique<uaNResConnect>(); };
  server.setFactories(factories);
  ASSERT_FALSE(server.isLoggedIn());
  server.start();
  client.start();

  const std::string os = zuGetOSDescription();
  ASSERT_FALSE(os.empty());
  // The reply is compared byte for byte, in the same layout the load test expects; only the
  // operating system text varies from machine to machine.
  const std::string expected = std::string("\x01\x00\x01\x08", 4) + os + std::string("\0\x02", 2) +
                               "6.2" + std::string("\0\0", 2);
  // Requests outlive both handlers, which touch them as they end.
  std::list<tw::test::ReplyRequest> requests;
  for (const std::string& payload : {std::string(), std::string("anything at all")}) {
    SCOPED_TRACE(payload);
    // std::list keeps each request's address fixed as later ones are added, so a handler still
    // touching an earlier request never sees it move.
    tw::test::ReplyRequest& r = requests.emplace_back(zuNOT_Connect, payload);
    tw::test::sendOn(client, r);
    // The negation means waitForObjects returns zero once done is signalled within kWait.
    ASSERT_TRUE(!zuThread::waitForObjects(kWait, &r.done));
    EXPECT_TRUE(r.isSucceeded());
    EXPECT_EQ(r.getErrorCode(), 0);
    EXPECT_TRUE(r.reply == expected) << r.reply.size();
  }
  client.stop();
  client.wait();
}

// What the documentation shows of a Connect reply is what the independent
// client reads from the agent run as its own process.
TEST(uaNResConnectTest, TheIndependentClientPrintsWhatTheReplyCarries) {
  ua_test::AgentProcess agent;
  ASSERT_TRUE(agent.listening()) << agent.logText();
  // A missing python3 fails the test rather than skipping it, so the script check is never
  // silently dropped.
  if (!tw::test::haveTool("python3")) GTEST_FAIL() << "python3 runs the independent client";
  const std::string client = std::string(TW_SOURCE_DIR) + "/scripts/uaClient.py";
  std::string out;
  EXPECT_EQ(tw::test::runTool("python3 " + tw::test::shellQuote(client) + " connect 127.0.0.1 " +
                                  std::to_string(agent.port()) + " 2>&1",
                              &out),
            0);
  EXPECT_EQ(out, "0\nprotocol: 256\noperating system: " + zuGetOSDescription() +
                     "\nversion: 6.2\n");
  EXPECT_EQ(agent.stop(), 0);
}

// With nothing on the port the client says so, and does not blame the agent.
TEST(uaNResConnectTest, TheIndependentClientSaysWhenNothingListens) {
  if (!tw::test::haveTool("python3")) GTEST_FAIL() << "python3 runs the independent client";
  const std::string client = std::string(TW_SOURCE_DIR) + "/scripts/uaClient.py";
  // freeLoopbackPort yields a port with nothing bound, so the connect is refused; the script then
  // exits with 1 and names the host and port.
  const std::string port = std::to_string(tw::test::freeLoopbackPort());
  std::string out;
  EXPECT_EQ(tw::test::runTool("python3 " + tw::test::shellQuote(client) + " connect 127.0.0.1 " +
                                  port + " 2>&1",
                              &out),
            1);
  EXPECT_EQ(out, "no connection to 127.0.0.1 port " + port + ": Connection refused\n");
}

}  // namespace
