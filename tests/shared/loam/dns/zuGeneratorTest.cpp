/*
 * Checks zuGenerator, the helper behind "$GENERATE" lines: it parses "start-stop[/step]" ranges
 * against a record limit, substitutes a counter into templates, qualifies templates with an
 * origin, and steps a run from start to stop. The substitution tests treat it as a pure function
 * of template and counter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loam/dns/zuGenerator.h"
#include "loam/dns/zuRRType.h"

namespace {

// The record count is (stop − start) / step + 1, and it may not exceed the limit passed, 100 here.
// Text that does not form a range is a format fault, while stop below start or a value outside int
// is a range fault.
TEST(zuGenerator, RangesReadWholeAndWithinTheInt) {
  using Fault = zuGenerator::Fault;
  const struct {
    const char* text;
    Fault fault;
    i64 start, stop, step;
  } cases[] = {
      {"1-3", Fault::kNone, 1, 3, 1},    {"0-20/3", Fault::kNone, 0, 20, 3},
      {"5-5", Fault::kNone, 5, 5, 1},    {"1-3/0", Fault::kFormat, 0, 0, 0},
      {"1-2.", Fault::kFormat, 0, 0, 0}, {"1", Fault::kFormat, 0, 0, 0},
      {"a-3", Fault::kFormat, 0, 0, 0},  {"1/2-3", Fault::kFormat, 0, 0, 0},
      {"3-1", Fault::kRange, 0, 0, 0},   {"2147483647-2147483648", Fault::kRange, 0, 0, 0},
      {"0-100", Fault::kRange, 0, 0, 0},  // 101 records, over the 100 allowed
      {"0-99", Fault::kNone, 0, 99, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    zuGenerator::Range range;
    ASSERT_EQ(zuGenerator::parseRange(c.text, 100, range), c.fault);
    if (c.fault != Fault::kNone) continue;
    EXPECT_EQ(range.start, c.start);
    EXPECT_EQ(range.stop, c.stop);
    EXPECT_EQ(range.step, c.step);
  }
}

// "${offset,width,base}" adds offset to the counter and pads to width in base d, o, x or X. For
// example, 10 + 5 = 15 in hex with width 3 is "00f". Below zero, hex and octal print the int's 32
// bits, while decimal keeps the sign, which counts toward the width ("-01").
TEST(zuGenerator, SubstitutionIsAPureFunctionOfTemplateAndCounter) {
  const struct {
    const char* pattern;
    i64 counter;
    const char* expected;  // null: refused
  } cases[] = {
      {"host-$", 7, "host-7"},
      {"a${5,3,x}", 10, "a00f"},
      {"a$$", 1, "a$"},
      {"a\\$", 1, "a$"},
      {"h${-2,0,x}-${-1,4,X}-${-1,0,o}-${-1,3,d}", 0, "hfffffffe-FFFFFFFF-37777777777--01"},
      {"x\\065$", 2, "x\\0652"},
      {"${0,4,n}", 1, nullptr},  // no nibble forms
      {"${1", 1, nullptr},
      {"${1,2,d,4}", 1, nullptr},
      {"a\\", 1, nullptr},
      {"\\30$", 2, nullptr},  // would read as "\302"
      {"${2147483647}", 1, nullptr},
      {"${0,256}", 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string out;
    const bool ok = zuGenerator::substitute(c.pattern, c.counter, out);
    ASSERT_EQ(ok, c.expected != nullptr) << out;
    if (ok) {
      EXPECT_EQ(out, c.expected);
    }
  }
  std::string out;
  // kMaxText is inclusive: a template of exactly that length is accepted and one more byte is
  // refused.
  EXPECT_TRUE(zuGenerator::substitute(std::string(zuGenerator::kMaxText, 'a'), 0, out));
  EXPECT_FALSE(zuGenerator::substitute(std::string(zuGenerator::kMaxText + 1, 'a'), 0, out));
}

TEST(zuGenerator, TemplatesTakeTheOriginItsDollarEscaped) {
  // A relative template gets ".origin" added, and a bare "$" in the origin is escaped so it is not
  // taken as the counter. An escaped one is kept as written, "@" becomes the origin, and an
  // absolute template is left unchanged.
  EXPECT_EQ(zuGenerator::qualified("h$", "d\\$x.example.", true), "h$.d\\$x.example.");
  EXPECT_EQ(zuGenerator::qualified("h$", "d$x.example.", true), "h$.d\\$x.example.");
  EXPECT_EQ(zuGenerator::qualified("@", "example.", true), "example.");
  EXPECT_EQ(zuGenerator::qualified("", "example.", false), "@");
  EXPECT_EQ(zuGenerator::qualified("h$.other.", "example.", true), "h$.other.");
  // PTR records can be generated, MX records cannot.
  EXPECT_TRUE(zuGenerator::generates(zuRRType::kPTR));
  EXPECT_FALSE(zuGenerator::generates(zuRRType::kMX));
}

TEST(zuGenerator, ARunCountsFromStartToStopByStep) {
  zuGenerator run;
  EXPECT_FALSE(run.running());
  // Steps 1, 4, 7: next returns the current value and advances by the step, and running turns
  // false once the value passes stop.
  run.start(zuGenerator::Range{1, 7, 3}, zuRRType::kA, "60", "h$", false, "10.0.0.$");
  std::vector<i64> values;
  while (run.running()) values.push_back(run.next());
  EXPECT_EQ(values, (std::vector<i64>{1, 4, 7}));
  EXPECT_EQ(run.type(), zuRRType::kA);
  EXPECT_EQ(run.ttl(), "60");
  run.start(zuGenerator::Range{1, 7, 3}, zuRRType::kA, "", "h$", false, "x");
  // stop ends a run that was just started, before any value is taken.
  run.stop();
  EXPECT_FALSE(run.running());
}

}  // namespace
