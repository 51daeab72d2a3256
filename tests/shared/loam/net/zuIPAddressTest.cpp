// 16-byte address values: the IPv4 form, scope, the IPv6 text (its own
// compression rule, checked by inet_pton), reverse names (against Python's
// ipaddress) and prefix and range arithmetic.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "support/NetTestSupport.h"
#include "loam/net/zuIPAddress.h"
#include "loam/net/zuIPAddressText.h"

namespace {

#include "zuIPAddressReverseFixture.inc"

using tw::test::ip;

// The IPv4 constructor builds ten zero bytes, then ffff, then the four bytes. isIPv4 accepts only
// that exact prefix, so the compatible form ::a.b.c.d, a fffe marker or any nonzero leading group
// is rejected.
TEST(zuIPAddress, IPv4FormHoldsTheMappedLayout) {
  const zuIPAddress a(zuIPv4Address(192, 0, 2, 1));
  EXPECT_EQ(a, ip("::ffff:192.0.2.1"));
  EXPECT_TRUE(a.isIPv4());
  EXPECT_EQ(a.toIPv4(), zuIPv4Address(192, 0, 2, 1));
  EXPECT_EQ(a.toString(), "192.0.2.1");
  EXPECT_EQ(a.reverseName(), "1.2.0.192.in-addr.arpa.");
  EXPECT_FALSE(ip("::192.0.2.1").isIPv4());
  EXPECT_FALSE(ip("::fffe:192.0.2.1").isIPv4());
  EXPECT_FALSE(ip("1::ffff:192.0.2.1").isIPv4());
}

TEST(zuIPAddress, ValidLoopbackAndScope) {
  struct Case {
    const char* text;
    bool valid;
    bool loopback;
    u32 scope;
  };
  const Case cases[] = {
      {"::", false, false, 0},
      {"::ffff:0.0.0.0", false, false, 4},
      {"::1", true, true, 1},
      {"::ffff:127.0.0.1", true, true, 4},
      {"::ffff:10.0.0.1", true, false, 4},
      {"ff00::1", true, false, 2},
      {"ff02::1", true, false, 4},
      {"fe80::1", true, false, 3},
      {"fe80:0:0:1::", true, false, 3},
      {"fec0::1", true, false, 4},
      {"2001:db8::1", true, false, 4},
      {"::2", true, false, 4},
      {"::1:0:0", true, false, 4},
      {"::1.2.3.4", true, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const zuIPAddress a = ip(c.text);
    EXPECT_EQ(a.isValid(), c.valid);
    EXPECT_EQ(a.isLoopback(), c.loopback);
    EXPECT_EQ(a.scope(), c.scope);
  }
  EXPECT_FALSE(zuIPAddress().isValid());
}

// The rule, as the table shows, is that only runs of two or more zero groups are compressed, and
// the rightmost such run wins over a longer one to its left. For example, 1:0:0:0:2:0:0:3 gives
// 1:0:0:0:2::3. The last group always stays written, so 1:2:3:4:5:6:0:0 is left with a single zero
// run and is not compressed. Without suppression each group is padded to four digits, and letters
// come out lower case.
TEST(zuIPAddress, TextCompressesTheRightmostZeroRunAndNeverTheLastGroup) {
  struct Case {
    const char* address;
    bool compress;
    bool suppress;
    const char* text;
  };
  const Case cases[] = {
      {"1::", true, true, "1::0"},
      {"::", true, true, "::0"},
      {"::1", true, true, "::1"},
      {"1:0:0:0:2:0:0:3", true, true, "1:0:0:0:2::3"},
      {"0:0:1:0:0:0:0:0", true, true, "0:0:1::0"},
      {"0:0:0:1:2:3:0:4", true, true, "::1:2:3:0:4"},
      {"1:0:2:0:3:0:4:0", true, true, "1:0:2:0:3:0:4:0"},
      {"1:2:3:4:5:6:0:0", true, true, "1:2:3:4:5:6:0:0"},
      {"1:2:3:4:5:0:0:0", true, true, "1:2:3:4:5::0"},
      {"1:2:3:4:5:0:0:6", true, true, "1:2:3:4:5::6"},
      {"0:0:1:2:3:4:5:6", true, true, "::1:2:3:4:5:6"},
      {"2001:db8::1", true, true, "2001:db8::1"},
      {"fe80::1:2", true, true, "fe80::1:2"},
      {"::ffff:192.0.2.1", true, true, "::ffff:c000:201"},
      {"2001:db8::1", false, true, "2001:db8:0:0:0:0:0:1"},
      {"2001:db8::1", false, false, "2001:0db8:0000:0000:0000:0000:0000:0001"},
      {"2001:db8::1", true, false, "2001:0db8::0001"},
      {"::", true, false, "::0000"},
      {"::", false, true, "0:0:0:0:0:0:0:0"},
      {"ABCD:EF01::", true, true, "abcd:ef01::0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ip(c.address).toIPv6Text(c.compress, c.suppress), c.text)
        << c.address << " compress=" << c.compress << " suppress=" << c.suppress;
  }
  // For a non-IPv4 address, toString gives the compressed, suppressed text, and a
  // default-constructed address reads as "::0".
  EXPECT_EQ(ip("1::").toString(), "1::0");
  EXPECT_EQ(zuIPAddress().toString(), "::0");
}

// Each random address is written in all four flag combinations, and each text must parse back to
// the same 16 bytes both through inet_pton and through zuParseIPv6Text.
TEST(zuIPAddress, EveryTextFormReadsBackThroughInetPton) {
  // A fixed seed makes any failing address repeat on the next run.
  std::mt19937 gen(99);
  auto rng = [&gen] { return static_cast<u32>(gen()); };
  for (int i = 0; i < 20000; ++i) {
    u8 bytes[16];
    // Groups are zero half the time so that runs of every length and place occur.
    for (int g = 0; g < 8; ++g) {
      // About a third of the nonzero groups fall below 16, so single-digit groups and their
      // padding are covered as well as full 16-bit values.
      const u32 v = rng() % 2 == 0 ? 0u : (rng() % 3 == 0 ? rng() % 16 : rng() & 0xFFFF);
      // Groups are stored high byte first, the same order inet_pton fills.
      bytes[2 * g] = static_cast<u8>(v >> 8);
      bytes[2 * g + 1] = static_cast<u8>(v);
    }
    const zuIPAddress a(bytes);
    // Bit 0 selects compression and bit 1 selects suppression of leading zeros.
    for (int flags = 0; flags < 4; ++flags) {
      const std::string text = a.toIPv6Text((flags & 1) != 0, (flags & 2) != 0);
      u8 theirs[16] = {};
      // ASSERT stops at the first bad text instead of reporting thousands of failures.
      ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), theirs), 1) << text;
      ASSERT_EQ(std::memcmp(theirs, bytes, 16), 0) << text;
      u8 ours[16] = {};
      ASSERT_TRUE(zuParseIPv6Text(text.c_str(), ours)) << text;
      ASSERT_EQ(std::memcmp(ours, bytes, 16), 0) << text;
    }
  }
}

TEST(zuIPAddress, ReverseNamesMatchPythonIpaddress) {
  // The fixture rows hold the address text and the expected name without its trailing dot, which
  // reverseName appends.
  for (const auto& row : kReverse6) {
    EXPECT_EQ(ip(row[0]).reverseName(), std::string(row[1]) + ".") << row[0];
  }
  for (const auto& row : kReverse4) {
    // inet_pton leaves s_addr in network byte order, and that raw value is passed straight to the
    // zuIPv4Address constructor.
    in_addr in{};
    ASSERT_EQ(inet_pton(AF_INET, row[0], &in), 1);
    const zuIPv4Address a(in.s_addr);
    EXPECT_EQ(a.reverseName(), std::string(row[1]) + ".") << row[0];
    // The mapped 16-byte form must give the same in-addr.arpa name as the four-byte address.
    EXPECT_EQ(zuIPAddress(a).reverseName(), std::string(row[1]) + ".") << row[0];
  }
}

// network clears every bit past the prefix and lastAddress sets them. At /61, group 4 (0x0002)
// keeps its top 13 bits, so it becomes 0 in the network and 0x0002|0x0007 = 7 in the last address.
// A prefix over 128 acts like 128.
TEST(zuIPAddress, NetworkAndLastAddress) {
  struct Case {
    const char* address;
    u16 prefix;
    const char* network;
    const char* last;
  };
  const Case cases[] = {
      {"2001:db8:1:2:3:4:5:6", 0, "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"2001:db8:1:2:3:4:5:6", 1, "::", "7fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"2001:db8:1:2:3:4:5:6", 32, "2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"2001:db8:1:2:3:4:5:6", 61, "2001:db8:1::", "2001:db8:1:7:ffff:ffff:ffff:ffff"},
      {"2001:db8:1:2:3:4:5:6", 64, "2001:db8:1:2::", "2001:db8:1:2:ffff:ffff:ffff:ffff"},
      {"2001:db8:1:2:3:4:5:6", 127, "2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:7"},
      {"2001:db8:1:2:3:4:5:6", 128, "2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6"},
      {"2001:db8:1:2:3:4:5:6", 200, "2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + "/" + std::to_string(c.prefix));
    EXPECT_EQ(zuIPAddress::network(ip(c.address), c.prefix), ip(c.network));
    EXPECT_EQ(zuIPAddress::lastAddress(ip(c.address), c.prefix), ip(c.last));
  }
}

// Mapped IPv4 addresses stay whole, and other addresses are cut to their /64, except those inside
// ::/64. Every result must be valid.
TEST(zuIPAddress, SourceBlock) {
  struct Case {
    const char* address;
    const char* block;
  };
  const Case cases[] = {
      {"::ffff:192.0.2.7", "::ffff:192.0.2.7"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"},
      {"2001:db8:1:2:ffff::1", "2001:db8:1:2::"},
      {"2001:db8:1:2::", "2001:db8:1:2::"},
      // ::/64 is no host's prefix: its addresses count alone, and none of
      // them gets the all-zero block, which reads as unset.
      {"::1", "::1"},
      {"::2", "::2"},
      {"::192.0.2.7", "::192.0.2.7"},
      {"::ffff:0:1:2", "::ffff:0:1:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(zuIPAddress::sourceBlock(ip(c.address)), ip(c.block));
    EXPECT_TRUE(zuIPAddress::sourceBlock(ip(c.address)).isValid());
  }
  EXPECT_NE(zuIPAddress::sourceBlock(ip("::1")), zuIPAddress::sourceBlock(ip("::2")));
  EXPECT_NE(zuIPAddress::sourceBlock(ip("2001:db8:1:2::1")),
            zuIPAddress::sourceBlock(ip("2001:db8:1:3::1")));
}

// A range that is exactly one aligned block gives that block's prefix. The value 129 marks
// anything else: a first address that is not aligned, a last address one short of the block end,
// or a reversed pair.
TEST(zuIPAddress, RangePrefixLength) {
  struct Case {
    const char* first;
    const char* last;
    u16 prefix;
  };
  const Case cases[] = {
      {"2001:db8::1", "2001:db8::1", 128},
      {"2001:db8::", "2001:db8::1", 127},
      {"2001:db8::", "2001:db8::ffff:ffff:ffff:ffff", 64},
      {"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 0},
      {"8000::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 1},
      {"2001:db8::1", "2001:db8::ffff:ffff:ffff:ffff", 129},
      {"2001:db8::", "2001:db8::ffff:ffff:ffff:fffe", 129},
      {"2001:db8::1", "2001:db8::", 129},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zuIPAddress::rangePrefixLength(ip(c.first), ip(c.last)), c.prefix)
        << c.first << " - " << c.last;
  }
}

// rangeSize counts inclusively and caps at the u64 maximum, so a full /64 of 2^64 addresses never
// wraps to 0. prefix64RangeSize counts the /64s touched, so a reversed pair inside one /64 still
// gives 1, and a last address in an earlier /64 gives 0. For example, 0:0:0:1:: to 0:0:0:ffff:...
// spans /64 indexes 1 to 0xffff, which gives 0xFFFF.
TEST(zuIPAddress, RangeSizesSaturateInsteadOfWrapping) {
  constexpr u64 kAll = std::numeric_limits<u64>::max();
  struct Case {
    const char* first;
    const char* last;
    u64 size;
    u64 prefixes;
  };
  const Case cases[] = {
      {"2001:db8::1", "2001:db8::1", 1, 1},
      {"2001:db8::1", "2001:db8::100", 256, 1},
      {"2001:db8::100", "2001:db8::1", 0, 1},
      // A whole /64 holds 2^64 addresses: too many to count, never 0.
      {"2001:db8::", "2001:db8::ffff:ffff:ffff:ffff", kAll, 1},
      {"2001:db8::1", "2001:db8::ffff:ffff:ffff:ffff", kAll, 1},
      {"2001:db8::", "2001:db8:0:1::", kAll, 2},
      {"2001:db8:0:5::", "2001:db8:0:1::", kAll, 0},
      {"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kAll, kAll},
      {"::", "0:0:0:ffff::", kAll, 0x10000},
      {"::1:0:0:0:0", "::ffff:ffff:ffff:ffff:ffff", kAll, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " - " + c.last);
    EXPECT_EQ(zuIPAddress::rangeSize(ip(c.first), ip(c.last)), c.size);
    EXPECT_EQ(zuIPAddress::prefix64RangeSize(ip(c.first), ip(c.last)), c.prefixes);
  }
}

}  // namespace
