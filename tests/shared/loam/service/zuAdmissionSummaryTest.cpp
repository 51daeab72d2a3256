// The summary of connections closed unanswered, on the caller's times: when
// lines are due, what they say, and the bound on the sources with lines of
// their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loam/service/zuAdmissionSummary.h"

namespace {

using Reason = zuAdmissionSummary::Reason;
constexpr u64 kInterval = zuAdmissionSummary::kIntervalMs;

std::vector<std::string> texts(const std::vector<zuMessage>& lines) {
  std::vector<std::string> out;
  for (const zuMessage& line : lines) out.push_back(line.toString());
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
                "1 connections from [192.0.2.7] closed: too many unfinished handshakes."});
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
      "1 connections from [::1] closed: too many unfinished handshakes.",
      "1 connections from [2001:db8:1:2::0/64] closed: too many unfinished handshakes.",
      "1 connections from [2001:db8:1:2::0/64] closed: their unfinished handshakes gave way to "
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

}  // namespace
