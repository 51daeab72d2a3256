/*
 * Checks uaRunningFiles, which grants a Place per file digest and reports through a Refusal
 * out-parameter why a take failed. A place stays held while any copy of it lives, so the refusals
 * below follow the order of the resets.
 */
#include <gtest/gtest.h>

#include <string>

#include "update_agent/uaRunningFiles.h"

namespace {

using Refusal = uaRunningFiles::Refusal;

// Names each file by the digest of its bytes, which is what tryTake takes.
std::string digest(const std::string& bytes) {
  return uaRunningFiles::digestOf(reinterpret_cast<const u8*>(bytes.data()), bytes.size());
}

TEST(uaRunningFiles, OnePlacePerFileAndOneSelfUpdateUntilTheirLastCopyGoes) {
  uaRunningFiles files;
  Refusal refusal = Refusal::none;
  uaRunningFiles::Place first = files.tryTake(digest("program"), false, refusal);
  ASSERT_TRUE(first);
  EXPECT_EQ(refusal, Refusal::none);
  // The same bytes under any road, while the first holds its place.
  EXPECT_FALSE(files.tryTake(digest("program"), false, refusal));
  EXPECT_EQ(refusal, Refusal::sameFile);
  // Setting the self-update flag does not get past the digest check.
  EXPECT_FALSE(files.tryTake(digest("program"), true, refusal));
  EXPECT_EQ(refusal, Refusal::sameFile);

  uaRunningFiles::Place update = files.tryTake(digest("agent 1"), true, refusal);
  ASSERT_TRUE(update);
  // Another self-update, whatever its bytes; other files still run.
  EXPECT_FALSE(files.tryTake(digest("agent 2"), true, refusal));
  EXPECT_EQ(refusal, Refusal::selfUpdate);
  uaRunningFiles::Place other = files.tryTake(digest("agent 2"), false, refusal);
  EXPECT_TRUE(other);
  // The three places are program, agent 1 as the self-update, and agent 2 as a plain file.
  EXPECT_EQ(files.held(), 3u);

  // A copy (a child that still runs) keeps the place.
  uaRunningFiles::Place copy = update;
  update.reset();
  // copy still shares the place that update released, so the self-update slot stays taken.
  EXPECT_FALSE(files.tryTake(digest("agent 3"), true, refusal));
  copy.reset();
  EXPECT_TRUE(files.tryTake(digest("agent 3"), true, refusal));
  first.reset();
  EXPECT_TRUE(files.tryTake(digest("program"), false, refusal));
  other.reset();
  EXPECT_EQ(files.held(), 0u);
}

TEST(uaRunningFiles, DigestIsSha256OfTheBytes) {
  // A fixed 32-byte expected value; the explicit length keeps any zero bytes inside the string.
  EXPECT_EQ(digest("abc"),
            std::string("\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
                        "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad",
                        32));
  EXPECT_NE(digest("abc"), digest("abd"));
}

}  // namespace
