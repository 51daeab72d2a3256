/*
 * Drives uaServer in process and its built program from outside. TestAgent points the program
 * folder at a scratch folder and binds port 0 on loopback. AgentRun runs the console on its own
 * thread until stop() returns its exit code. The tests reach the agent through a raw SecureClient
 * or the library's zuNetObjectHandler. They pin the version and defaults, the Connect reply,
 * refusal of unserved types, which folder holds the preference file, the start lines, the
 * command-line actions, and upgrades signed with the tests' key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loam/base/zuFile.h"
#include "loam/base/zuPath.h"
#include "loam/net/zuSecureTCPEndpoint.h"
#include "loam/netobjects/zuNetObjectErrors.h"
#include "loam/netobjects/zuNetObjectHandler.h"
#include "loam/netobjects/zuNetObjectTypes.h"
#include "loam/netobjects/zuNetReqAgentUpgrade.h"
#include "loam/netobjects/zuNetReqConnect.h"
#include "loam/netobjects/zuNetReqUpgrade.h"
#include "loam/platform/zuPlatformRoot.h"
#include "loam/threads/zuExec.h"
#include "loam/threads/zuLog.h"
#include "loam/threads/zuMainThread.h"
#include "loam/threads/zuOSInfo.h"
#include "loam/threads/zuSingleEvent.h"
#include "support/ExternalTool.h"
#include "support/HexTestSupport.h"
#include "support/NetObjectTestSupport.h"
#include "support/NetTestSupport.h"
#include "support/ServerTestSupport.h"
#include "support/TestSupport.h"
#include "update_agent/uaServer.h"

namespace {

using tw::test::optionsOf;

using tw::test::hasLine;
using tw::test::takeLine;

using tw::test::kLoopback4;
using tw::test::kWait;
// versionText must carry exactly this text, and so must the start line; the Connect reply carries
// only its leading "6.2" as the version.
const std::string kVersion = "6.2 x64 [31019][1.0]";

// --- the server ----------------------------------------------------------------

// The agent with its program folder moved to one the test owns, listening on
// a free loopback port.
class TestAgent : public uaServer {
 public:
  // Port 0 leaves the choice of a free port to the system; waitListening reports the one taken.
  explicit TestAgent(std::string folder) : folder_(std::move(folder)) {
    setPort(0);
    setBindAddress(kLoopback4);
  }
  // Calls the base version directly, bypassing the override, so a test can see the folder the
  // agent would use without it.
  std::string realProgramFolder() const { return uaServer::programFolder(); }

 protected:
  // Lookups of the program folder inside uaServer, such as for the preference file beside the
  // program, go to the scratch folder instead.
  std::string programFolder() const override { return folder_; }

 private:
  std::string folder_;
};

// The console run on a thread of its own.
class AgentRun : public tw::test::ServerRun {
 public:
  AgentRun(uaServer& server, std::vector<std::string> args)
      : tw::test::ServerRun(server, std::move(args), "update_agent") {}
};

// --- the client ----------------------------------------------------------------

using Request = tw::test::ReplyRequest;

class Client : public tw::test::SecureClient {
 public:
  explicit Client(u16 port) : SecureClient(kLoopback4, port) {}
};

class AgentTest : public tw::test::ServerLogTest {
 protected:
  // Gives the common data folder the agent falls back to when no preference file is beside the
  // program and no -D is given; DataPathRule removes it before each case.
  std::string defaultDataPath() {
    std::string common;
    EXPECT_EQ(zuPlatform::commonAppDataFolder(common, true), 0u);
    return zuAppendPath(zuAppendPath(common, "Tarnwell"), "Update Agent");
  }

  // Separate folders, so that a preference file beside the program and one under -D can be told
  // apart.
  tw::test::ScratchDir programFolder_;
  tw::test::ScratchDir dataFolder_;
};

// --- tests ---------------------------------------------------------------------

TEST_F(AgentTest, VersionDescriptionAndDefaults) {
  uaServer server;
  EXPECT_EQ(server.versionText(), kVersion);
  EXPECT_EQ(server.serviceDescription(),
            "Allows the Tarnwell Suite to perform automatic updated.  If this service is stopped, "
            "the Tarnwell Suite will not be able to perform automatic updates.");
  EXPECT_EQ(server.port(), 4152);
  EXPECT_EQ(server.maxConnections(), 100u);
  EXPECT_TRUE(server.factories().empty());
  // Without the seam the program folder is the running program's.
  EXPECT_EQ(TestAgent("").realProgramFolder(), zuGetModuleDirectory());
}

TEST_F(AgentTest, ConsoleRunAnswersConnectAndRefusesOtherTypes) {
  TestAgent server(programFolder_.path());
  AgentRun run(server, {"-D", dataFolder_.path()});
  const u16 port = run.waitListening();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(hasLine(5, "Starting Tarnwell Update Agent, version " + kVersion));

  {
    Client client(port);
    ASSERT_EQ(client.status, 0);
    const std::string os = zuGetOSDescription();
    // The raw Connect reply is a fixed head, this machine's OS description, fixed bytes, the
    // version "6.2" and two closing zero bytes. Lengths are given so that embedded zeros stay in.
    const std::string expected = std::string("\x01\x00\x01\x08", 4) + os +
                                 std::string("\0\x02", 2) + "6.2" + std::string("\0\0", 2);
    Request& connect = client.ask(zuNOT_Connect, "");
    EXPECT_TRUE(connect.isSucceeded());
    EXPECT_EQ(connect.getErrorCode(), 0);
    EXPECT_TRUE(connect.reply == expected) << connect.reply.size();

    // The library's own upgrade request and unknown types are not served;
    // the connection goes on.
    for (const u8 type : {u8{zuNOT_Upgrade}, u8{9}}) {
      SCOPED_TRACE(int{type});
      Request& refused = client.ask(type, "x");
      EXPECT_EQ(refused.getState(), zuNetObject::kStateFailed);
      EXPECT_EQ(refused.getErrorCode(), zuErrUnsupportedType);
    }
    EXPECT_TRUE(client.ask(zuNOT_Connect, "again").isSucceeded());
  }
  EXPECT_EQ(run.stop(), 0u);
}

TEST_F(AgentTest, DataPathRule) {
  // Each case sets whether preferences.cfg is beside the program and whether -D is given, and
  // names the folder expected to win. The program folder beats -D, and -D beats the common folder.
  struct Case {
    const char* name;
    bool fileBesideProgram;
    bool dashD;
    enum { kProgram, kOption, kCommon } expected;
  } cases[] = {
      {"program folder wins over -D", true, true, Case::kProgram},
      {"program folder without -D", true, false, Case::kProgram},
      {"-D", false, true, Case::kOption},
      {"common folder, created", false, false, Case::kCommon},
  };
  const std::string besideProgram = programFolder_.file("preferences.cfg");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.fileBesideProgram) {
      // The -P 4300 in the file beside the program shows through port() whether that file was the
      // one read.
      tw::test::writeFile(besideProgram, "<arguments value=\"-P 4300\"/>\n");
    } else {
      zuDeleteFile(besideProgram);
    }
    const std::string common = defaultDataPath();
    // Removed each time so that the check below shows whether initialize created the common folder
    // itself.
    zuRemoveDirectoryTree(common);

    TestAgent server(programFolder_.path());
    std::vector<zuOption> options = optionsOf(
        k.dashD ? std::vector<std::string>{"-D", dataFolder_.path()} : std::vector<std::string>{});
    ASSERT_TRUE(server.parseArguments(options));
    server.initialize();
    const std::string expected = k.expected == Case::kProgram  ? programFolder_.path()
                                 : k.expected == Case::kOption ? dataFolder_.path()
                                                               : common;
    EXPECT_EQ(server.dataPath(), expected);
    EXPECT_EQ(server.preferences().fileName(), zuAppendPath(expected, "preferences.cfg"));
    // The preference file that was chosen is the one read.
    EXPECT_EQ(server.port(), k.fileBesideProgram ? 4300 : 0);
    EXPECT_EQ(zuIsDirectory(common), k.expected == Case::kCommon);
    EXPECT_EQ(server.factories().count(zuNOT_Connect), 1u);
    EXPECT_EQ(server.factories().count(zuNOT_Login), 1u);  // Upgrade
  }
}

// A data path that is no folder is said at start, and no preference file is
// named as in use; a build without an upgrade key says so too.
TEST_F(AgentTest, StartLinesNameAMissingDataFolderAndABuildWithoutKey) {
  // A -D path that is never created; unlike the common folder, initialize must not make it.
  const std::string missing = dataFolder_.file("never made");
  TestAgent server(programFolder_.path());
  std::vector<zuOption> options = optionsOf({"-D", missing});
  ASSERT_TRUE(server.parseArguments(options));
  server.initialize();
  EXPECT_TRUE(
      hasLine(2, "The data path \"" + missing + "\" is no folder: no preference file is read."));
  EXPECT_FALSE(hasLine(5, "Preference file: \"" + zuAppendPath(missing, "preferences.cfg") + "\""));
  EXPECT_FALSE(zuIsDirectory(missing));
  // A build with no public key file leaves this name empty; only then is the refusal line
  // expected.
  const bool keyless = std::string(TW_UPGRADE_PUBLIC_KEY_FILE).empty();
  EXPECT_EQ(hasLine(2, "This build carries no upgrade key: every Upgrade is refused (1541)."),
            keyless);
}

TEST_F(AgentTest, DataFolderFailureEndsTheRun) {
  // The common folder's "Tarnwell" is a file: the folder cannot be made.
  std::string common;
  ASSERT_EQ(zuPlatform::commonAppDataFolder(common, true), 0u);
  // A file placed where the Tarnwell folder should go makes creating the data folder fail.
  tw::test::writeFile(common + "/Tarnwell", "x");
  TestAgent server(programFolder_.path());
  AgentRun run(server, {});
  ASSERT_TRUE(run.waitEnded());
  // The run ends on its own with exit code 1, logs which folder it could not create, and registers
  // no request types.
  EXPECT_EQ(run.stop(), 1u);
  EXPECT_TRUE(hasLine(0, "Error creating directory \"" + zuAppendPath(common, "Tarnwell") + "\"."));
  EXPECT_TRUE(server.factories().empty());
}

// --- the program -----------------------------------------------------------------

TEST_F(AgentTest, ProgramCommandActions) {
  // Runs the built program as a child process. Each case gives its arguments, its exit code and
  // the lines its output must start with; an empty list checks only the exit code.
  struct Case {
    const char* arguments;
    u32 exitCode;
    std::vector<std::string> firstLines;
  } cases[] = {
      {"-v", 0, {"Tarnwell Update Agent, version " + kVersion}},
      {"-h", 0, {"", "Tarnwell Update Agent, version " + kVersion + " -- Tarnwell Update Agent."}},
      {"-nosuchoption", 87, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.arguments);
    zuExec child;
    std::ostringstream out;
    ASSERT_TRUE(child.runCapture(TW_UPDATE_AGENT, k.arguments, out, kWait, nullptr));
    EXPECT_EQ(child.status(), k.exitCode);
    std::istringstream lines(out.str());
    for (const std::string& expected : k.firstLines) {
      std::string line;
      ASSERT_TRUE(std::getline(lines, line)) << out.str();
      EXPECT_EQ(line, expected) << out.str();
    }
  }
}

// The library's own client against the running agent.
TEST_F(AgentTest, LibraryClientConnectsAndIsRefusedTheLibrarysUpgradeForm) {
  TestAgent server(programFolder_.path());
  AgentRun run(server, {"-D", dataFolder_.path()});
  const u16 port = run.waitListening();
  ASSERT_NE(port, 0);

  // connect fills this in from the Connect reply; its fields match the raw bytes checked in
  // ConsoleRunAnswersConnectAndRefusesOtherTypes.
  zuConnectReply reply;
  auto handler =
      zuNetObjectHandler::connect(kLoopback4, port, "agent", nullptr, 256, nullptr, &reply, true);
  ASSERT_TRUE(handler);
  EXPECT_EQ(reply.protocolValue, 256);
  EXPECT_TRUE(reply.firstFlag);
  EXPECT_EQ(reply.firstConstant, 8u);
  EXPECT_EQ(reply.osText, zuGetOSDescription());
  EXPECT_EQ(reply.secondConstant, 2u);
  EXPECT_EQ(reply.versionText, "6.2");
  EXPECT_FALSE(reply.lastFlag);

  const std::string file = dataFolder_.path() + "/pkg.bin";
  tw::test::writeFile(file, "package");
  // The library's own upgrade form goes out as type 3, which the agent has no factory for, so it
  // fails with zuErrUnsupportedType and the message below.
  zuNetReqUpgrade upgrade(file, "argument", "signature", 1);
  upgrade.start(handler.get());
  ASSERT_FALSE(zuThread::waitForObjects(kWait, upgrade.completionEvent()));
  EXPECT_TRUE(upgrade.wait());
  EXPECT_EQ(upgrade.getState(), zuNetObject::kStateFailed);
  EXPECT_EQ(upgrade.getErrorCode(), zuErrUnsupportedType);
  EXPECT_EQ(upgrade.errorMessage().toString(),
            "Request of type \"3\" is not supported. The server and the client might be "
            "incompatible.");
  handler->stop();
  handler->wait();
  EXPECT_EQ(run.stop(), 0u);
}

// The library's request in the agent's form, signed with the tests' own key,
// against the running agent: installed when the agent was built with that
// key, refused by any other.
TEST_F(AgentTest, AgentFormUpgradeOfTheLibraryOverTheRunningAgent) {
  ASSERT_TRUE(tw::test::haveTool("openssl")) << "openssl signs the upgrade (Debian openssl)";
  tw::test::ScratchDir temp;
  // TMPDIR points at a scratch folder for the length of the test, so files made there go with it.
  tw::test::ScopedEnv tmpdir("TMPDIR", temp.path());
  const std::string marker = dataFolder_.path() + "/ran";
  const std::string program = programFolder_.path() + "/setup.sh";
  // The package is a script that writes "ran" to the marker, so the marker shows whether the agent
  // ran it.
  tw::test::writeFile(program, "#!/bin/sh\necho ran > " + tw::test::shellQuote(marker) + "\n");
  const std::string sig = programFolder_.path() + "/setup.sig";
  // openssl signs the script with SHA-1 and the tests' private key; the signature file is then
  // sent hex-encoded.
  ASSERT_EQ(tw::test::runTool("openssl dgst -sha1 -sign " +
                              tw::test::shellQuote(TW_TEST_UPGRADE_PRIVATE_KEY) + " -out " +
                              tw::test::shellQuote(sig) + " " + tw::test::shellQuote(program)),
            0);
  const std::string signature = tw::test::toHex(tw::test::readFileBytes(sig), true);
  const std::string keyFile = TW_UPGRADE_PUBLIC_KEY_FILE;
  // The outcome depends on the build: the upgrade succeeds only when the agent's public key file
  // has the same bytes as the tests' public key.
  const bool testKey = !keyFile.empty() && tw::test::readFileBytes(keyFile) ==
                                               tw::test::readFileBytes(TW_TEST_UPGRADE_PUBLIC_KEY);

  TestAgent server(programFolder_.path());
  AgentRun run(server, {"-D", dataFolder_.path()});
  const u16 port = run.waitListening();
  ASSERT_NE(port, 0);
  auto handler =
      zuNetObjectHandler::connect(kLoopback4, port, "agent", nullptr, 256, nullptr, nullptr, true);
  ASSERT_TRUE(handler);
  zuNetReqAgentUpgrade upgrade(program, 0, "", signature);
  upgrade.start(handler.get());
  ASSERT_FALSE(zuThread::waitForObjects(kWait, upgrade.completionEvent()));
  EXPECT_TRUE(upgrade.wait());
  if (testKey) {
    EXPECT_TRUE(upgrade.isSucceeded()) << upgrade.errorMessage().toString();
    EXPECT_EQ(tw::test::readFileBytes(marker), "ran\n");
  } else {
    // 1541 is the same code that a keyless build's start line names for a refused Upgrade, and the
    // script never ran.
    EXPECT_EQ(upgrade.getErrorCode(), 1541);
    EXPECT_FALSE(zuFileExists(marker));
  }
  handler->stop();
  handler->wait();
  EXPECT_EQ(run.stop(), 0u);
}

}  // namespace
