// File names and arguments of Upgrades against the agent run as its own
// process, with recording stand-ins: "msiexec" on the agent's PATH and the
// self-update's doUpgrade.bat beside its program. The name is not signed: a
// peer with a captured signed file picks it. A name that would end the quotes
// around a path on a command line, or that Windows would not take, gets 772
// before anything is stored, and nothing runs; a plain name still installs on
// every road, each path one argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "loam/base/zuString.h"
#include "loam/service/zuServiceManager.h"

namespace fs = std::filesystem;

namespace {

using namespace ua_test;
using tw::test::filesUnder;

std::string request(u8 kind, const std::string& name, const std::string& argument,
                    const std::string& signature, const std::string& bytes) {
  return upgradeHead(kind, name, signature, static_cast<u32>(bytes.size()), argument) + bytes;
}

const std::string kUnexpected =
    "Got unexpected data while handling the request. The server and the client might be "
    "incompatible.";

class UpgradeNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyedBuild()) GTEST_SKIP() << "the agent was not built with the tests' upgrade key";
    ASSERT_TRUE(agent_.listening()) << agent_.logText();
    // Each stand-in appends its arguments, one a line, and a "--" line.
    const auto recorder = [](const std::string& log) {
      return "#!/bin/sh\nprintf '%s\\n' \"$@\" -- >> " + shellQuote(log) + "\n";
    };
    writeFileBytes(msiexec_, recorder(record("msiexec")));
    // The script also keeps a copy of the file it was given.
    writeFileBytes(script_, recorder(record("doUpgrade")) + "cat \"$2\" > " +
                                shellQuote(agent_.file("script-got")) + "\n");
    for (const std::string& path : {msiexec_, script_})
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    zuServiceManager sm;
    ASSERT_TRUE(sm.create(uaNResUpgrade::kAgentServiceName, "", zuQuote(agent_.program()), {}))
        << sm.lastError();
  }

  std::string record(const std::string& name) const { return agent_.file(name + ".log"); }

  // The reply's status and text to one request.
  std::pair<u16, std::string> send(const std::string& body) {
    Peer peer(agent_.port());
    if (peer.status != 0 || peer.send(1, kUpgrade, 11, body) != 0) return {zuErrNetwork, ""};
    Packet reply;
    if (peer.receive(reply) != 0) return {zuErrNetwork, ""};
    return {reply.header.error, reply.header.error != 0 ? errorText(reply) : ""};
  }

  // The agent's PATH: made before the agent starts.
  tw::test::ScratchDir pathBin_;
  AgentProcess agent_{{{"PATH", pathBin_.path() + ":/usr/bin:/bin"}}, 0, 0, true};
  std::string msiexec_ = pathBin_.file("msiexec");
  std::string script_ = agent_.programFolder() + "/doUpgrade.bat";
};

TEST_F(UpgradeNamesTest, NamesThatCouldEndAQuotedPathGet772AndNothingRunsOrIsStored) {
  const std::string marker = agent_.file("program-ran");
  const std::string bytes = "#!/bin/sh\necho ran >> " + shellQuote(marker) + "\n";
  const std::string signature = sign(agent_, bytes);
  const std::string names[] = {
      "pkg.msi\" -x {00000000-0000} \"q",
      "a\" -l*v agent.log TRANSFORMS=t.mst \"b",
      "x\" & echo pwned & \"y",
      "p\" x",
      "a%PATH%b.exe",
      "a<b",
      "a>b",
      "a|b",
      "a?b",
      "a*b",
      "setup.msi.",
      "setup.msi ",
      "line\nbreak\" x",
  };
  const std::pair<u8, std::string> roads[] = {
      {0, ""}, {1, uaNResUpgrade::kAgentServiceName}, {2, "{1234-5678}"}};
  size_t refusals = 0;
  for (const std::string& name : names) {
    for (const auto& [kind, argument] : roads) {
      SCOPED_TRACE(std::to_string(kind) + " " + name);
      const auto [status, text] = send(request(kind, name, argument, signature, bytes));
      EXPECT_EQ(status, 772);
      EXPECT_EQ(text, kUnexpected);
      EXPECT_EQ(filesUnder(agent_.temp()), 0u);
      ++refusals;
    }
  }
  for (const char* stand : {"msiexec", "doUpgrade"})
    EXPECT_FALSE(fs::exists(record(stand))) << stand;
  EXPECT_FALSE(fs::exists(marker));
  // Each refusal logged once, the name escaped.
  const std::string log = agent_.logText();
  size_t logged = 0;
  for (size_t at = log.find("refused the file name"); at != std::string::npos;
       at = log.find("refused the file name", at + 1))
    ++logged;
  EXPECT_EQ(logged, refusals);
  EXPECT_NE(log.find("refused the file name \"line\\x0abreak\" x\""), std::string::npos);
  EXPECT_EQ(log.find("line\nbreak"), std::string::npos);

  // A plain name, blanks and all, still installs on every road; each path is
  // one argument.
  EXPECT_EQ(send(request(0, "up date.exe", "", signature, bytes)).first, 0);
  EXPECT_EQ(linesOf(marker), std::vector<std::string>{"ran"});
  EXPECT_EQ(send(request(2, "set up.msi", "{1234-5678}", signature, bytes)).first, 0);
  const std::vector<std::string> installer = linesOf(record("msiexec"));
  ASSERT_EQ(installer.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(installer.begin(), installer.begin() + 4),
            (std::vector<std::string>{"/qn", "/x", "{1234-5678}", "--"}));
  EXPECT_EQ(installer[4] + " " + installer[5], "/qn /i");
  EXPECT_EQ(fs::path(installer[6]).filename(), "set up.msi");
  EXPECT_EQ(send(request(1, "new agent.exe", "tarnwell update AGENT", signature, bytes)).first, 0);
  ASSERT_TRUE(eventually([&] { return linesOf(record("doUpgrade")).size() == 3; }));
  const std::vector<std::string> script = linesOf(record("doUpgrade"));
  EXPECT_EQ(script[0], agent_.program());
  EXPECT_EQ(fs::path(script[1]).filename(), "new agent.exe");
  EXPECT_EQ(fs::path(script[1]).parent_path().parent_path(), fs::path(agent_.temp()));
  EXPECT_TRUE(eventually([&] { return tw::test::readFile(agent_.file("script-got")) == bytes; }));
  // The script ended without taking the file: it went with the script.
  EXPECT_TRUE(eventually([&] { return tw::test::folderNames(agent_.temp()).empty(); }));
  EXPECT_EQ(agent_.stop(), 0) << agent_.logText();
}

// The refusal of an installer package's argument names it, escaped.
TEST_F(UpgradeNamesTest, InstallerArgumentThatIsNoProductCodeIsNamedInThe772) {
  const std::string bytes = "package";
  const std::string signature = sign(agent_, bytes);
  const std::pair<std::string, std::string> cases[] = {
      {"PRODUCT", "PRODUCT"},
      {"{0A} /i other.msi", "{0A} /i other.msi"},
      {"{0A}\r\nUpgrade: forged", "{0A}\\x0d\\x0aUpgrade: forged"},
  };
  for (const auto& [argument, shown] : cases) {
    SCOPED_TRACE(argument);
    const std::string text = "The argument \"" + shown +
                             "\" is not a product code: an installer package takes none or one "
                             "product code in braces.";
    const auto [status, reply] = send(request(2, "setup.msi", argument, signature, bytes));
    EXPECT_EQ(status, 772);
    EXPECT_EQ(reply, text);
    EXPECT_NE(agent_.logText().find("Upgrade: " + text + "\n"), std::string::npos);
  }
  EXPECT_EQ(agent_.logText().find("\nUpgrade: forged"), std::string::npos);
  EXPECT_FALSE(fs::exists(record("msiexec")));
  EXPECT_TRUE(tw::test::folderNames(agent_.temp()).empty());
}

}  // namespace
