// The three-digit-reply client: reply framing against scripted lines, the
// bounds of sendCommand, and whole sessions with real SMTP (aiosmtpd) and FTP
// (pyftpdlib) servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "loam/base/zuException.h"
#include "loam/base/zuTimer.h"
#include "loam/net/zuScriptedEndpoint.h"
#include "loam/net/zuTCPEndpoint.h"
#include "loam/platform/zuPlatformTime.h"
#include "loam/terminal/zuNetParser.h"
#include "support/ExternalTool.h"
#include "support/NetTestSupport.h"
#include "support/TimeTestSupport.h"

namespace {

using tw::test::kLoopback4;

using tw::test::PeerProcess;

// A parser over an endpoint the test owns.
class TestParser : public zuNetParser {
 public:
  explicit TestParser(zuNetEndpoint* endpoint) { setEndpoint(endpoint); }
};

u16 codeOf(const std::string& wire, std::string* rest = nullptr) {
  zuScriptedEndpoint script;
  script.addBytes(wire);
  TestParser parser(&script);
  const u16 code = parser.readReply();
  if (rest != nullptr) {
    char line[512];
    u32 length = sizeof line;
    *rest = parser.readLine(0, line, &length) == 0 ? std::string(line, length) : "<none>";
  }
  return code;
}

struct ReplyCase {
  const char* name;
  const char* wire;
  u16 code;
  // The line that the reply must leave unread.
  const char* next;
};

// A failure names its case, not the struct's raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyFraming : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyFraming, EndsWhereTheReplyEnds) {
  std::string rest;
  EXPECT_EQ(codeOf(GetParam().wire, &rest), GetParam().code);
  EXPECT_EQ(rest, GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReplyFraming,
    ::testing::Values(ReplyCase{"single", "220 ready\r\nnext\r\n", 220, "next"},
                      ReplyCase{"three lines", "250-a\r\n250-b\r\n250 c\r\nnext\r\n", 250, "next"},
                      ReplyCase{"short line skipped", "ok\r\n200 fine\r\nnext\r\n", 200, "next"},
                      ReplyCase{"bare code", "250-a\r\n250\r\nnext\r\n", 250, "next"},
                      // Text lines inside a reply that look like replies of another code,
                      // or like this code without the blank, do not end it.
                      ReplyCase{"other code inside",
                                "211-status\r\n200 not the end\r\n211-more\r\n"
                                "211x\r\n211 end\r\nnext\r\n",
                                211, "next"},
                      ReplyCase{"indented text inside",
                                "214-help\r\n 250 USER PASS\r\n214 ok\r\nnext\r\n", 214, "next"},
                      ReplyCase{"bare LF line ends", "230-a\n230 b\nnext\n", 230, "next"},
                      ReplyCase{"letters before the reply", "abc def\r\n331 password\r\nnext\r\n",
                                331, "next"}),
    [](const auto& param) {
      std::string n = param.param.name;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

TEST(NetParser, ReplyCutShortRaisesTheEndpointStatus) {
  zuScriptedEndpoint script;
  script.addBytes("250-first\r\n250-second\r\n");
  script.setEndStatus(zuErrConnectionBroken);
  TestParser parser(&script);
  try {
    (void)parser.readReply();
    FAIL() << "no exception";
  } catch (const zuException& e) {
    EXPECT_EQ(e.code(), zuErrConnectionBroken);
  }
}

TEST(NetParser, ReplyTimeoutCoversTheWholeReply) {
  zuScriptedEndpoint script;
  script.addBytes("250-first\r\n");
  script.addStatus(zuErrTimeout);
  TestParser parser(&script);
  parser.setTimeout(5000);
  try {
    (void)parser.readReply();
    FAIL() << "no exception";
  } catch (const zuException& e) {
    EXPECT_EQ(e.code(), zuErrTimeout);
  }
  // Each wait was given what was left of the reply's time, never more.
  ASSERT_FALSE(script.receiveTimeouts().empty());
  for (u32 t : script.receiveTimeouts()) EXPECT_LE(t, 5000u);
}

// The clock moves only inside the script's receives.
class NetParserClock : public tw::test::ClockSeamTest {
 protected:
  void SetUp() override {
    ClockSeamTest::SetUp();
    zuPlatform::setFixedTickForTest(tick_);
  }
  std::function<void()> advance(u64 ms) {
    return [this, ms] {
      tick_ += ms;
      zuPlatform::setFixedTickForTest(tick_);
    };
  }
  u64 tick_ = 100000;
};

TEST_F(NetParserClock, ReplyThatKeepsComingEndsAtItsTimeOut) {
  zuScriptedEndpoint script;
  script.addBytes("250-first\r\n");
  script.addAction(advance(150));
  // Continuation lines as fast as they are read; a poll per line would
  // read them all.
  for (int i = 0; i < 1000; ++i) script.addBytes("250-more\r\n");
  script.addBytes("250 end\r\n");
  TestParser parser(&script);
  parser.setTimeout(100);
  try {
    (void)parser.readReply();
    FAIL() << "the reply outlived its time-out";
  } catch (const zuException& e) {
    EXPECT_EQ(e.code(), zuErrTimeout);
  }
  // Past the time: what had arrived, one receive that does not wait, no more.
  EXPECT_EQ(script.receiveTimeouts(), (std::vector<u32>{100, 100, 0}));
}

TEST_F(NetParserClock, ReplyAlreadyHereIsReadWhenTheTimeIsUp) {
  zuScriptedEndpoint script;
  script.addBytes("250-first\r\n");
  script.addAction(advance(150));
  script.addBytes("250-second\r\n250 last\r\nnext\r\n");
  TestParser parser(&script);
  parser.setTimeout(100);
  EXPECT_EQ(parser.readReply(), 250);
  char line[512];
  u32 length = sizeof line;
  EXPECT_EQ(parser.readLine(0, line, &length), 0);
  EXPECT_STREQ(line, "next");
}

// A reply line cut by the time-out: the next reply does not start in its
// middle, where the server's text may look like a code.
TEST(NetParser, RestOfALineCutByTheTimeOutIsNoReply) {
  zuScriptedEndpoint script;
  script.addBytes("250 the start of a ");
  script.addStatus(zuErrTimeout);
  script.addBytes("554 text of the same line\r\n220 ready\r\n");
  TestParser parser(&script);
  EXPECT_THROW((void)parser.readReply(), zuException);
  EXPECT_EQ(parser.readReply(), 220);
}

// What successive readReply calls give: codes, "T" for a time-out, and
// "CLOSED" for the close, which ends the list.
std::string outcomes(TestParser& parser, int calls) {
  std::string seen;
  for (int i = 0; i < calls; ++i) {
    if (!seen.empty()) seen += ' ';
    try {
      seen += std::to_string(parser.readReply());
    } catch (const zuException& e) {
      if (e.code() == zuErrConnectionBroken) return seen + "CLOSED";
      seen += e.code() == zuErrTimeout ? "T" : std::to_string(e.code());
    }
  }
  return seen;
}

struct CloseCase {
  const char* name;
  // Pieces with a time-out between each two; the close after the last.
  std::vector<std::string> pieces;
  const char* outcomes;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ReplyAtTheClose : public ::testing::TestWithParam<CloseCase> {};

// A last line without its line feed is a line when the server closes after
// it; the rest of a line cut by a time-out never is.
TEST_P(ReplyAtTheClose, LastLineCounts) {
  zuScriptedEndpoint script;
  const auto& pieces = GetParam().pieces;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) script.addStatus(zuErrTimeout);
    script.addBytes(pieces[i]);
  }
  TestParser parser(&script);
  EXPECT_EQ(outcomes(parser, 4), GetParam().outcomes);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReplyAtTheClose,
    ::testing::Values(CloseCase{"single", {"220 hi\r\n221 bye"}, "220 221 CLOSED"},
                      CloseCase{"carriage_return", {"221 bye\r"}, "221 CLOSED"},
                      CloseCase{"bare_code", {"250-a\r\n250"}, "250 CLOSED"},
                      CloseCase{"multi_line", {"250-a\r\n250 b"}, "250 CLOSED"},
                      CloseCase{"multi_line_open", {"250-a\r\n250-b"}, "CLOSED"},
                      CloseCase{"no_reply_line", {"220 hi\r\nbye"}, "220 CLOSED"},
                      CloseCase{"rest_of_cut_line", {"250 cut ", "221 tail"}, "T CLOSED"},
                      CloseCase{
                          "line_after_cut_line", {"250 cut ", "x\r\n221 bye"}, "T 221 CLOSED"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(NetParser, DiscardInputStopsAtItsLimit) {
  zuScriptedEndpoint script;
  // A peer that floods faster than it is dropped.
  const std::string piece(zuNetEndpoint::kDefaultBufferSize, 'z');
  const u32 pieces = zuNetParser::kMaxDiscard / zuNetEndpoint::kDefaultBufferSize + 2;
  for (u32 i = 0; i < pieces; ++i) script.addBytes(piece);
  TestParser parser(&script);
  EXPECT_EQ(parser.discardInput(), 0);
  EXPECT_FALSE(script.scriptDone());
}

TEST(NetParser, SendCommandSendsOneLineAndReadsTheReply) {
  zuScriptedEndpoint script;
  script.addBytes("250 OK\r\n");
  TestParser parser(&script);
  EXPECT_EQ(parser.sendCommand("MAIL FROM:<%s>", "a@b.test"), 250);
  EXPECT_EQ(script.sent(), "MAIL FROM:<a@b.test>\r\n");
}

struct RefusedCommand {
  const char* name;
  std::string argument;
};

void PrintTo(const RefusedCommand& c, std::ostream* os) { *os << c.name; }

class CommandRefused : public ::testing::TestWithParam<RefusedCommand> {};

TEST_P(CommandRefused, NothingIsSent) {
  zuScriptedEndpoint script;
  script.addBytes("250 OK\r\n");
  TestParser parser(&script);
  try {
    (void)parser.sendCommand("RCPT TO:<%s>", GetParam().argument.c_str());
    FAIL() << "sent";
  } catch (const zuException& e) {
    EXPECT_EQ(e.code(), zuErrFailed);
  }
  EXPECT_EQ(script.sent(), "");
}

INSTANTIATE_TEST_SUITE_P(Texts, CommandRefused,
                         ::testing::Values(RefusedCommand{"lf", "a@b\nDATA"},
                                           RefusedCommand{"cr", "a@b\rDATA"},
                                           RefusedCommand{"crlf", "a@b\r\nRSET"},
                                           // 10 + 500 characters: one past the longest command.
                                           RefusedCommand{"too_long", std::string(500, 'x')}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(NetParser, LongestCommandFitsExactly) {
  zuScriptedEndpoint script;
  script.addBytes("250 OK\r\n");
  TestParser parser(&script);
  const std::string text(zuNetParser::kMaxCommand, 'y');
  EXPECT_EQ(parser.sendCommand("%s", text.c_str()), 250);
  EXPECT_EQ(script.sent(), text + "\r\n");
}

TEST(NetParser, DiscardInputDropsWhatHasArrived) {
  zuScriptedEndpoint script;
  script.addBytes(std::string(3000, 'z'));
  script.addStatus(zuErrTimeout);
  script.addBytes("220 later\r\n");
  TestParser parser(&script);
  EXPECT_EQ(parser.discardInput(), zuErrTimeout);
  EXPECT_EQ(parser.readReply(), 220);
}

// A connection to a peer that printed "PORT <n>".
std::unique_ptr<zuTCPEndpoint> connectToPeer(PeerProcess& peer) {
  const auto line = peer.waitForLine("PORT ");
  EXPECT_TRUE(line.has_value()) << peer.output();
  if (!line) return nullptr;
  const u16 port = static_cast<u16>(std::stoi(line->substr(line->find(' ') + 1)));
  auto endpoint = std::make_unique<zuTCPEndpoint>(nullptr, 10000);
  EXPECT_EQ(endpoint->connect(kLoopback4, port), 0);
  return endpoint;
}

// ---- Lines longer than the buffer, from a hostile server ---------------------

class HostileLinePeer : public ::testing::Test {
 protected:
  // A connection that asked the peer for its case.
  void SetUp() override {
    const auto line = peer_.waitForLine("PORT ");
    ASSERT_TRUE(line.has_value()) << "python3 is needed as the hostile peer: " << peer_.output();
    port_ = static_cast<u16>(std::stoi(line->substr(5)));
  }

  std::unique_ptr<zuTCPEndpoint> open(const std::string& name) {
    auto endpoint = std::make_unique<zuTCPEndpoint>(nullptr, 10000);
    EXPECT_EQ(endpoint->connect(kLoopback4, port_), 0);
    TestParser(endpoint.get()).sendLine(("CASE " + name).c_str());
    return endpoint;
  }

  // What readReply gives for the case, in outcomes' words.
  std::string ours(const std::string& name, int replies) {
    auto endpoint = open(name);
    TestParser client(endpoint.get());
    client.setTimeout(10000);
    return outcomes(client, replies);
  }

  // What Python's ftplib or smtplib reads from the same case, in the same words.
  std::string python(const std::string& tool, const std::string& name, int replies) {
    std::string out = tw::test::runStdlibReader(tool + " " + std::to_string(port_) + " " + name +
                                                " " + std::to_string(replies));
    std::replace(out.begin(), out.end(), '\n', ' ');
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  PeerProcess peer_{{tw::test::kPython, tw::test::peerScriptDir() + "/line_hostile_peer.py"}};
  u16 port_ = 0;
};

// The tail of a line past the buffer is part of that line, never a reply.
// ftplib reads the same bytes the same way; smtplib ends a multi-line reply
// at any line without '-' and gives that line's code.
TEST_F(HostileLinePeer, LongLineIsOneLine) {
  struct Case {
    const char* name;
    const char* replies;
    const char* smtplib;
  };
  const Case cases[] = {{"inject", "220 221", "220 221"},
                        {"multiline", "250 221", "999 250"},
                        {"tail_ends_reply", "250 221", "250 221"},
                        {"511", "250 221", "250 221"},
                        {"512", "250 221", "250 221"},
                        {"513", "250 221", "250 221"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ours(c.name, 2), c.replies);
    EXPECT_EQ(python("ftplib", c.name, 2), c.replies);
    EXPECT_EQ(python("smtplib", c.name, 2), c.smtplib);
  }
}

// A server that closes right after its last line's text: that line is a
// reply, and the close comes with the next read, as ftplib and smtplib read
// the same bytes. A line that is no reply is skipped here, where ftplib
// raises it as a protocol error and smtplib gives -1.
TEST_F(HostileLinePeer, LastLineAtTheCloseIsRead) {
  struct Case {
    const char* name;
    int replies;
    const char* ours;
    const char* ftplib;
    const char* smtplib;
  };
  const Case cases[] = {
      {"close_single", 3, "220 221 CLOSED", "220 221 CLOSED", "220 221 CLOSED"},
      {"close_cr", 3, "220 221 CLOSED", "220 221 CLOSED", "220 221 CLOSED"},
      {"close_multi", 2, "250 CLOSED", "250 CLOSED", "250 CLOSED"},
      {"close_open_multi", 1, "CLOSED", "CLOSED", "CLOSED"},
      {"close_text", 3, "220 CLOSED", "220 bye CLOSED", "220 -1 CLOSED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ours(c.name, c.replies), c.ours);
    EXPECT_EQ(python("ftplib", c.name, c.replies), c.ftplib);
    EXPECT_EQ(python("smtplib", c.name, c.replies), c.smtplib);
  }
}

// What a line keeps: all of it up to the buffer's room, the rest dropped.
TEST_F(HostileLinePeer, LineAtTheBufferSizeKeepsWhatFits) {
  for (const u32 size : {511u, 512u, 513u}) {
    SCOPED_TRACE(size);
    auto endpoint = open(std::to_string(size));
    ASSERT_TRUE(endpoint);
    TestParser client(endpoint.get());
    client.setTimeout(10000);
    char line[zuNetParser::kLineSize];
    u32 length = sizeof line;
    client.getLine(line, &length);
    EXPECT_EQ(length, std::min(size, zuNetParser::kLineSize - 1));
    EXPECT_EQ(std::string(line, 4), "250 ");
    length = sizeof line;
    client.getLine(line, &length);
    EXPECT_STREQ(line, "221 next");
  }
}

// Ten megabytes without a line feed: refused at the line bound, long
// before the time-out, having read little more than the bound.
TEST_F(HostileLinePeer, EndlessLineIsRefusedAtItsBound) {
  auto endpoint = open("flood");
  ASSERT_TRUE(endpoint);
  TestParser client(endpoint.get());
  client.setTimeout(20000);
  const zuTimer timer;
  try {
    (void)client.readReply();
    FAIL() << "a reply from an endless line";
  } catch (const zuException& e) {
    EXPECT_EQ(e.code(), zuErrFailed);
    EXPECT_STREQ(e.what(), "line longer than 1048576 bytes.");
  }
  EXPECT_LT(timer.elapsed(), 20000u);
  EXPECT_LT(endpoint->bytesReceived(), 2u * zuNetParser::kMaxLineLength);
  // The rest of that line is never read as a line of its own.
  EXPECT_THROW((void)client.readReply(), zuException);
}

TEST(NetParserPeers, SmtpSessionDeliversAMessage) {
  PeerProcess smtp({tw::test::kPython, tw::test::peerScriptDir() + "/smtp_peer.py"});
  ASSERT_TRUE(smtp.running()) << "python3-aiosmtpd is needed as the SMTP peer";
  auto endpoint = connectToPeer(smtp);
  ASSERT_TRUE(endpoint);
  TestParser client(endpoint.get());
  client.setTimeout(10000);
  EXPECT_EQ(client.readReply(), 220);
  // EHLO's reply has one line per extension: the code of its first line.
  EXPECT_EQ(client.sendCommand("EHLO %s", "client.test"), 250);
  EXPECT_EQ(client.sendCommand("NOOP"), 250);
  EXPECT_EQ(client.sendCommand("MAIL FROM:<%s>", "agent@client.test"), 250);
  EXPECT_EQ(client.sendCommand("RCPT TO:<%s>", "ops@peer.test"), 250);
  EXPECT_EQ(client.sendCommand("DATA"), 354);
  client.sendLine("Subject: update");
  client.sendLine("");
  client.sendLine("line one");
  EXPECT_EQ(client.sendCommand("."), 250);
  // A recipient with a line break would smuggle a second command: refused
  // before anything leaves.
  EXPECT_THROW((void)client.sendCommand("RCPT TO:<%s>", "x@y\r\nRSET"), zuException);
  EXPECT_EQ(client.sendCommand("QUIT"), 221);

  const auto message = smtp.waitForLine("MESSAGE ");
  ASSERT_TRUE(message) << smtp.output();
  EXPECT_EQ(*message, "MESSAGE from=agent@client.test to=ops@peer.test");
  ASSERT_TRUE(smtp.waitForLine("END"));
  EXPECT_NE(smtp.output().find("| line one\n"), std::string::npos) << smtp.output();
  EXPECT_EQ(smtp.output().find("RSET"), std::string::npos);
}

TEST(NetParserPeers, FtpLoginAndMultiLineReplies) {
  tw::test::ScratchDir home;
  PeerProcess ftp({tw::test::kPython, tw::test::peerScriptDir() + "/ftp_peer.py", home.path(),
                   "agent", "s3cret"});
  ASSERT_TRUE(ftp.running()) << "python3-pyftpdlib is needed as the FTP peer";
  auto endpoint = connectToPeer(ftp);
  ASSERT_TRUE(endpoint);
  TestParser client(endpoint.get());
  client.setTimeout(10000);
  EXPECT_EQ(client.readReply(), 220);
  EXPECT_EQ(client.sendCommand("USER %s", "agent"), 331);
  EXPECT_EQ(client.sendCommand("PASS %s", "wrong"), 530);
  EXPECT_EQ(client.sendCommand("USER %s", "agent"), 331);
  EXPECT_EQ(client.sendCommand("PASS %s", "s3cret"), 230);
  // FEAT and HELP answer with multi-line replies whose inner lines are
  // indented names; the next command's reply must not be taken for theirs.
  EXPECT_EQ(client.sendCommand("FEAT"), 211);
  EXPECT_EQ(client.sendCommand("HELP"), 214);
  EXPECT_EQ(client.sendCommand("PWD"), 257);
  EXPECT_EQ(client.sendCommand("TYPE I"), 200);
  EXPECT_EQ(client.sendCommand("QUIT"), 221);
}

}  // namespace
