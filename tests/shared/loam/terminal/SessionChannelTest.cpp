// The SSH client's channel keeps extended data (a remote stderr) apart from
// what the reader gets, and keeps only their first bytes.
#include <gtest/gtest.h>

#include <string>

#include "loam/terminal/SessionChannel.h"

namespace {

TEST(SessionChannel, KeepsTheFirstBytesOfExtendedDataApart) {
  SessionChannel channel;
  CryptoPP::BufferedTransformation* sink = channel.GetExtendedDataSink();
  ASSERT_NE(sink, nullptr);
  const std::string first(200, 'a');
  const std::string second(200, 'b');
  EXPECT_EQ(sink->Put(reinterpret_cast<const CryptoPP::byte*>(first.data()), first.size()), 0u);
  EXPECT_EQ(channel.errorOutput(), first);
  EXPECT_FALSE(channel.errorOutputCut());
  // Taken whole, kept up to the bound.
  EXPECT_EQ(sink->Put(reinterpret_cast<const CryptoPP::byte*>(second.data()), second.size()), 0u);
  EXPECT_EQ(channel.errorOutput(), first + std::string(56, 'b'));
  EXPECT_TRUE(channel.errorOutputCut());
  // Nothing reaches the reader or holds the window.
  EXPECT_EQ(channel.receiveQueue().CurrentSize(), 0u);
  EXPECT_EQ(channel.GetBufferedSize(), 0u);
}

}  // namespace
