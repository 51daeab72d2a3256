// The summary of the server's connection lines, on the caller's times: when
// lines are due, what they say, which lines are written in full, and the
// bound on the sources with lines of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loam/service/zuAdmissionSummary.h"

namespace {

using Reason = zuAdmissionSummary::Reason;
constexpr u64 kInterval = zuAdmissionSummary::kIntervalMs;

std::vector<std::string> texts(const std::vector<zuAdmissionSummary::Line>& lines) {
  std::vector<std::string> out;
  for (const zuAdmissionSummary::Line& line : lines) out.push_back(line.message.toString());
  return out;
}

TEST(zuAdmissionSummaryTest, FirstLineAtOnceThenOneLinePerIntervalWithTheCount) {
  zuAdmissionSummary summary;
  const zuIPAddress a("192.0.2.7");
  EXPECT_FALSE(summary.msUntilDue(0).has_value());
  summary.count(a, Reason::kTooManyHandshakes);
  EXPECT_EQ(summary.msUntilDue(0), 0u);
  EXPECT_EQ(texts(summary.takeDue(0)),
            std::vector<std::string>{
                "1 connection from [192.0.2.7] closed: too many unfinished handshakes."});
  for (int i = 0; i < 12; ++i) summary.count(a, Reason::kTooManyHandshakes);
  EXPECT_EQ(summary.msUntilDue(1000), kInterval - 1000);
  EXPECT_TRUE(summary.takeDue(kInterval - 1).empty());
  EXPECT_EQ(texts(summary.takeDue(kInterval)),
            std::vector<std::string>{
                "12 connections from [192.0.2.7] closed: too many unfinished handshakes."});
  // Quiet for an interval: forgotten, and its next line is due at once.
  EXPECT_TRUE(summary.takeDue(2 * kInterval).empty());
  summary.count(a, Reason::kTooManyHandshakes);
  EXPECT_EQ(summary.takeDue(2 * kInterval + 1).size(), 1u);
}

TEST(zuAdmissionSummaryTest, SourcesAndReasonsHaveLinesOfTheirOwn) {
  zuAdmissionSummary summary;
  summary.count(zuIPAddress("2001:db8:1:2::0"), Reason::kGaveWay);
  summary.count(zuIPAddress("::1"), Reason::kTooManyHandshakes);
  summary.count(zuIPAddress("2001:db8:1:2::0"), Reason::kTooManyHandshakes);
  const std::vector<std::string> lines = texts(summary.takeDue(0));
  const std::vector<std::string> expected = {
      "1 connection from [::1] closed: too many unfinished handshakes.",
      "1 connection from [2001:db8:1:2::0/64] closed: too many unfinished handshakes.",
      "1 connection from [2001:db8:1:2::0/64] closed: its unfinished handshake gave way to "
      "other sources."};
  EXPECT_EQ(lines, expected);
}

TEST(zuAdmissionSummaryTest, SourcesPastTheBoundAreCountedTogether) {
  zuAdmissionSummary summary;
  const std::size_t sources = zuAdmissionSummary::kMaxSources + 10;
  for (std::size_t i = 0; i < sources; ++i)
    summary.count(zuIPAddress("10.0.0." + std::to_string(i + 1)), Reason::kTooManyHandshakes);
  const std::vector<std::string> lines = texts(summary.takeDue(0));
  ASSERT_EQ(lines.size(), zuAdmissionSummary::kMaxSources + 1);
  EXPECT_EQ(lines.front(),
            "10 connections from other sources closed: too many unfinished handshakes.");
  // Every count is due at a run's end.
  summary.count(zuIPAddress("10.0.0.1"), Reason::kTooManyHandshakes);
  EXPECT_TRUE(summary.takeDue(1).empty());
  EXPECT_EQ(summary.takeDue(zuAdmissionSummary::kAll).size(), 1u);
}

// A source's first lines of an interval are written in full; the rest make
// one line at the interval's end, at the level of the lines they stand for;
// the next interval writes its first lines in full again.
TEST(zuAdmissionSummaryTest, FirstLinesOfASourceInAnIntervalInFullTheRestCounted) {
  struct Case {
    Reason reason;
    i32 level;
    const char* many;
    const char* one;
  };
  const Case cases[] = {
      {Reason::kAccepted, 3, "7 more connection requests from [192.0.2.7] accepted.",
       "1 more connection request from [192.0.2.7] accepted."},
      {Reason::kRejected, 0, "7 more connection requests from [192.0.2.7] rejected.",
       "1 more connection request from [192.0.2.7] rejected."},
      {Reason::kMadeRoom, 3, "7 more connections closed to make room for [192.0.2.7].",
       "1 more connection closed to make room for [192.0.2.7]."},
      {Reason::kRequest, 3, "7 more requests from [192.0.2.7] received.",
       "1 more request from [192.0.2.7] received."},
      {Reason::kRequestFailed, 0, "7 more requests from [192.0.2.7] failed.",
       "1 more request from [192.0.2.7] failed."},
      {Reason::kConnectionError, 0, "7 more connections from [192.0.2.7] ended on a network error.",
       "1 more connection from [192.0.2.7] ended on a network error."},
  };
  const zuIPAddress a("192.0.2.7");
  const zuIPAddress b("192.0.2.8");
  constexpr u32 kOwn = zuAdmissionSummary::kLinesPerInterval;
  for (const Case& c : cases) {
    zuAdmissionSummary summary;
    for (u32 i = 0; i < kOwn; ++i) EXPECT_TRUE(summary.ownLine(a, c.reason, i)) << i;
    // Written in full, nothing is due.
    EXPECT_FALSE(summary.msUntilDue(kOwn).has_value());
    EXPECT_FALSE(summary.countStarted().isSet());
    for (u32 i = 0; i < 7; ++i) EXPECT_FALSE(summary.ownLine(a, c.reason, 100 + i));
    // The listening thread is woken to wait for the line (a connection's
    // thread counted it).
    EXPECT_TRUE(summary.countStarted().isSet());
    // Another source has lines of its own.
    EXPECT_TRUE(summary.ownLine(b, c.reason, 200));
    EXPECT_EQ(summary.msUntilDue(1000), kInterval - 1000);
    EXPECT_TRUE(summary.takeDue(kInterval - 1).empty());
    const std::vector<zuAdmissionSummary::Line> lines = summary.takeDue(kInterval);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().message.toString(), c.many);
    EXPECT_EQ(lines.front().level, c.level);
    // The next interval: its first lines in full again, then one counted.
    for (u32 i = 0; i < kOwn; ++i) EXPECT_TRUE(summary.ownLine(a, c.reason, kInterval + 1));
    EXPECT_FALSE(summary.ownLine(a, c.reason, kInterval + 2));
    EXPECT_EQ(texts(summary.takeDue(2 * kInterval)), std::vector<std::string>{c.one});
    // Quiet for an interval: forgotten.
    EXPECT_TRUE(summary.takeDue(4 * kInterval).empty());
    EXPECT_EQ(summary.size(), 0u);
    EXPECT_TRUE(summary.ownLine(a, c.reason, 4 * kInterval));
  }
}

// Connections' threads take their time before the lock: a time a little
// before the interval's start (another thread's, taken earlier) is within
// the interval, so it neither starts a new one with a new allowance of
// lines nor makes the count due at once.
TEST(zuAdmissionSummaryTest, ATimeBeforeTheIntervalsStartIsWithinIt) {
  zuAdmissionSummary summary;
  const zuIPAddress a("192.0.2.7");
  for (u32 i = 0; i < zuAdmissionSummary::kLinesPerInterval; ++i)
    EXPECT_TRUE(summary.ownLine(a, Reason::kRequestFailed, 1000));
  EXPECT_FALSE(summary.ownLine(a, Reason::kRequestFailed, 999));
  EXPECT_EQ(summary.msUntilDue(999), kInterval);
  EXPECT_TRUE(summary.takeDue(999).empty());
  EXPECT_EQ(texts(summary.takeDue(1000 + kInterval)),
            std::vector<std::string>{"1 more request from [192.0.2.7] failed."});
}

// A flood of sources: the table and the lines of an interval stay bounded,
// the sources past the bound sharing one entry.
TEST(zuAdmissionSummaryTest, LinesOfManySourcesStayBoundedPerInterval) {
  zuAdmissionSummary summary;
  std::size_t written = 0;
  for (int i = 0; i < 10000; ++i) {
    const zuIPAddress source("10." + std::to_string(i / 65536) + "." +
                             std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
    if (summary.ownLine(source, Reason::kAccepted, 0)) ++written;
  }
  EXPECT_EQ(summary.size(), zuAdmissionSummary::kMaxSources + 1);
  // A line for each source with an entry, then the other sources' share.
  EXPECT_EQ(written, zuAdmissionSummary::kMaxSources + zuAdmissionSummary::kLinesPerInterval);
  const std::vector<std::string> lines = texts(summary.takeDue(kInterval));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.front(), "9964 more connection requests from other sources accepted.");
}

}  // namespace
