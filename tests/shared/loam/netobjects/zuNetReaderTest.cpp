/*
 * Tests `zuNetReader` three ways: against bytes produced by `zuDynamicNetWriter`, against fixed
 * byte strings, and on short or malformed input. Most tests are tables of cases, each with a write
 * lambda and a read lambda. A loop runs each case in a fresh writer, builds a reader over the
 * produced bytes, reads them back and checks that the reader consumed everything. The failure
 * tests expect `std::out_of_range`, with the failing operation's name as `what()`. They also
 * expect the read position to stay where it was and the reader to stay invalid from then on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "loam/base/zuDate.h"
#include "loam/base/zuDateTime.h"
#include "loam/base/zuErrorMessage.h"
#include "loam/base/zuProperties.h"
#include "loam/base/zuTimeOfDay.h"
#include "loam/net/zuIPAddress.h"
#include "loam/netobjects/zuDynamicNetWriter.h"
#include "loam/netobjects/zuNetReader.h"
#include "support/HexTestSupport.h"
#include "support/NetObjectTestSupport.h"
#include "support/TimeTestSupport.h"

namespace {

using tw::test::timeOf;

using tw::test::dateOf;

using tw::test::bytesFromHex;
using tw::test::bytesOf;

// Compares code and id separately before whole-object equality, so a failure shows which field
// differs instead of only that the messages differ.
void expectSameError(const zuErrorMessage& got, const zuErrorMessage& want) {
  EXPECT_EQ(got.code(), want.code());
  EXPECT_EQ(got.id(), want.id());
  EXPECT_EQ(got, want);  // id, literal text and parameters
}

// One value of each kind written and read back; the reader must end exactly
// at the end of what was written.
struct RoundTrip {
  // Label passed to SCOPED_TRACE so a failing case can be identified inside the shared loop.
  const char* name;
  // Bytes the writer must have produced for this case. For example, "abc" takes 4 bytes because
  // strings carry a terminating NUL.
  u32 encodedSize;
  // Writes into the writer; the reader only sees what this produced.
  std::function<void(zuNetWriter&)> write;
  // Must consume exactly what write produced, since the loop then requires bytesLeft() to be zero.
  std::function<void(zuNetReader&)> readAndCheck;
};

// Covers every getter once, including signed extremes and empty values, since those are where sign
// and length handling differ.
TEST(zuNetReaderTest, EveryTypeRoundTrips) {
  // A message built from literal text with two parameters, unlike catalog below, which carries an
  // id. Its 59 bytes are 4 code + 4 id + 35 text with NUL + 4 count + "e0x2\0" (5) + "fa.txt\0"
  // (7).
  const zuErrorMessage literal(1538, "Error opening file \"$f\" error: $e.", 'f', "a.txt", 'e',
                               "0x2");
  // A message with empty text and id 42. It encodes as 15 bytes: 4 code + 4 id + 4 count + "a1\0"
  // (3), so no text bytes are written here.
  zuErrorMessage catalog(259, "");
  catalog.setId(42);
  catalog.setParam('a', "1");
  const std::vector<RoundTrip> cases = {
      {"bool true", 1, [](zuNetWriter& w) { w.putBool(true); },
       [](zuNetReader& r) { EXPECT_TRUE(r.getBool()); }},
      {"bool false", 1, [](zuNetWriter& w) { w.putBool(false); },
       [](zuNetReader& r) { EXPECT_FALSE(r.getBool()); }},
      {"i8 extremes", 2,
       [](zuNetWriter& w) {
         w.putInt8(-128);
         w.putInt8(127);
       },
       [](zuNetReader& r) {
         EXPECT_EQ(r.getInt8(), -128);
         EXPECT_EQ(r.getInt8(), 127);
       }},
      {"u8", 1, [](zuNetWriter& w) { w.putUInt8(255); },
       [](zuNetReader& r) { EXPECT_EQ(r.getUInt8(), 255); }},
      {"i16 extremes", 4,
       [](zuNetWriter& w) {
         w.putInt16(-32768);
         w.putInt16(32767);
       },
       [](zuNetReader& r) {
         EXPECT_EQ(r.getInt16(), -32768);
         EXPECT_EQ(r.getInt16(), 32767);
       }},
      {"u16", 2, [](zuNetWriter& w) { w.putUInt16(0xBEEF); },
       [](zuNetReader& r) { EXPECT_EQ(r.getUInt16(), 0xBEEF); }},
      {"i32 extremes", 8,
       [](zuNetWriter& w) {
         w.putInt32(INT32_MIN);
         w.putInt32(INT32_MAX);
       },
       [](zuNetReader& r) {
         EXPECT_EQ(r.getInt32(), INT32_MIN);
         EXPECT_EQ(r.getInt32(), INT32_MAX);
       }},
      {"u32", 4, [](zuNetWriter& w) { w.putUInt32(0xFFFFFFFFu); },
       [](zuNetReader& r) { EXPECT_EQ(r.getUInt32(), 0xFFFFFFFFu); }},
      {"string", 4, [](zuNetWriter& w) { w.putString("abc"); },
       [](zuNetReader& r) { EXPECT_EQ(r.getStdString(), "abc"); }},
      {"empty string", 1, [](zuNetWriter& w) { w.putString(""); },
       [](zuNetReader& r) { EXPECT_STREQ(r.getConstString(), ""); }},
      {"C string", 3, [](zuNetWriter& w) { w.putCString("hi"); },
       [](zuNetReader& r) { EXPECT_STREQ(r.getNewString().get(), "hi"); }},
      {"IPv6 address", 16,
       [](zuNetWriter& w) { w.putAddress(zuIPAddress("2001:db8::ff00:42:8329")); },
       [](zuNetReader& r) {
         zuIPAddress a;
         r.getAddress(a);
         EXPECT_EQ(a, zuIPAddress("2001:db8::ff00:42:8329"));
       }},
      {"date", 4, [](zuNetWriter& w) { w.putDate(dateOf(31, 12, 2050)); },
       [](zuNetReader& r) {
         zuDate d;
         r.getDate(d);
         EXPECT_TRUE(d == dateOf(31, 12, 2050));
       }},
      {"time of day", 5, [](zuNetWriter& w) { w.putTimeOfDay(timeOf(23, 59, 59, 999)); },
       [](zuNetReader& r) {
         zuTimeOfDay t;
         r.getTimeOfDay(t);
         EXPECT_EQ(t.hour(), 23);
         EXPECT_EQ(t.minute(), 59);
         EXPECT_EQ(t.second(), 59);
         EXPECT_EQ(t.millisecond(), 999);
       }},
      {"date-time", 4, [](zuNetWriter& w) { w.putDateTime(zuDateTime(0xFFFFFFFEu)); },
       [](zuNetReader& r) {
         zuDateTime t;
         r.getDateTime(t);
         // 0xFFFFFFFE sits near the top of the 32-bit range, so a signed or narrower field would
         // not give it back.
         EXPECT_EQ(t.seconds(), 0xFFFFFFFEu);
       }},
      {"error message with literal text", 59, [&](zuNetWriter& w) { w.putErrorMessage(literal); },
       [&](zuNetReader& r) {
         zuErrorMessage m;
         r.getErrorMessage(m);
         expectSameError(m, literal);
       }},
      {"property list in insertion order", 4 + 2 + 2 + 3 + 2 + 2 + 1,
       [](zuNetWriter& w) {
         zuProperties p;
         p.set("b", "1");
         p.set("A", "22");
         p.set("c", "");
         w.putProperties(p);
       },
       [](zuNetReader& r) {
         zuProperties p;
         r.getProperties(p);
         ASSERT_EQ(p.count(), 3u);
         std::string name, value;
         // Entries are read back by index, which checks that insertion order survives the wire,
         // not just membership.
         p.getAt(0, name, value);
         EXPECT_EQ(name + "=" + value, "b=1");
         p.getAt(1, name, value);
         // Set as "A" but expected as "a", so names come back lower-case. The size sum counts
         // "a\0" as 2 bytes either way.
         EXPECT_EQ(name + "=" + value, "a=22");
         p.getAt(2, name, value);
         EXPECT_EQ(name + "=" + value, "c=");
       }},
      {"empty property list", 4, [](zuNetWriter& w) { w.putProperties(zuProperties()); },
       [](zuNetReader& r) {
         zuProperties p;
         r.getProperties(p);
         EXPECT_EQ(p.count(), 0u);
       }},
      {"error message by catalog id", 15, [&](zuNetWriter& w) { w.putErrorMessage(catalog); },
       [&](zuNetReader& r) {
         zuErrorMessage m;
         r.getErrorMessage(m);
         expectSameError(m, catalog);
       }},
  };
  // Each case gets its own writer and reader, so one case's bytes cannot leak into the next.
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    zuDynamicNetWriter w;
    c.write(w);
    EXPECT_EQ(w.size(), c.encodedSize);
    // The reader runs over a copy of the writer's bytes rather than the writer's own buffer.
    const std::vector<u8> bytes = bytesOf(w);
    zuNetReader r(bytes.data(), static_cast<u32>(bytes.size()));
    c.readAndCheck(r);
    // Zero bytes left proves the getters' sizes match the putters' exactly. An extra or missing
    // byte in either would show up here.
    EXPECT_EQ(r.bytesLeft(), 0u);
    // A round trip must never trip the overrun flag, even on the last byte.
    EXPECT_TRUE(r.isValid());
  }
}

// The expected bytes are Python's struct.pack output (hex() of it), written
// down once:
//   struct.pack('>II', 771, 65535) + b'x\0' + struct.pack('>I', 0)
//   struct.pack('>II', 1538, 65535) + b'Error opening file "$f" error: $e.\0'
//       + struct.pack('>I', 2) + b'e0x2\0' + b'fa.txt\0'
//   struct.pack('>II', 259, 42) + struct.pack('>I', 1) + b'a1\0'
//   struct.pack('>BBH', 7, 3, 2009)
//   struct.pack('>BBBH', 13, 45, 9, 250)
//   struct.pack('>I', 1234567890)
//   struct.pack('>bBhHiI?', -2, 200, -2, 0x1234, -2, 0xDEADBEEF, True)
//   struct.pack('>I', 2) + b'name\0' + b'agent\0' + b'port\0' + b'4152\0'
//   struct.pack('>10x2B4B', 0xFF, 0xFF, 10, 0, 0, 7)
struct Golden {
  // Hex of the exact expected encoding, matching one of the struct.pack lines above.
  const char* name;
  const char* hex;
  std::function<void(zuNetWriter&)> write;
  std::function<void(zuNetReader&)> readAndCheck;
};

// Pins the byte layout: big-endian integers, NUL-terminated strings, and the field order of
// compound values.
TEST(zuNetReaderTest, EncodingsMatchPythonStructBytes) {
  // No catalog id, so per the struct.pack line it carries 65535 in the id field followed by its
  // text "x".
  const zuErrorMessage e771(771, "x");
  const zuErrorMessage e1538(1538, "Error opening file \"$f\" error: $e.", 'f', "a.txt", 'e',
                             "0x2");
  // Same shape as catalog above. The byte string shows id 42 in place of 65535 and no text before
  // the parameter count.
  zuErrorMessage e259(259, "");
  e259.setId(42);
  e259.setParam('a', "1");
  const std::vector<Golden> cases = {
      {"error message, no parameters", "000003030000ffff780000000000",
       [&](zuNetWriter& w) { w.putErrorMessage(e771); },
       [&](zuNetReader& r) {
         zuErrorMessage m;
         r.getErrorMessage(m);
         expectSameError(m, e771);
       }},
      {"error message, parameters in key order",
       "000006020000ffff4572726f72206f70656e696e672066696c652022246622206572726f723a2024652e00"
       "00000002653078320066612e74787400",
       [&](zuNetWriter& w) { w.putErrorMessage(e1538); },
       [&](zuNetReader& r) {
         zuErrorMessage m;
         r.getErrorMessage(m);
         expectSameError(m, e1538);
       }},
      {"error message by id, no text", "000001030000002a00000001613100",
       [&](zuNetWriter& w) { w.putErrorMessage(e259); },
       [&](zuNetReader& r) {
         zuErrorMessage m;
         r.getErrorMessage(m);
         expectSameError(m, e259);
       }},
      {"date", "070307d9", [](zuNetWriter& w) { w.putDate(dateOf(7, 3, 2009)); },
       [](zuNetReader& r) {
         zuDate d;
         r.getDate(d);
         EXPECT_TRUE(d == dateOf(7, 3, 2009));
       }},
      {"time of day", "0d2d0900fa", [](zuNetWriter& w) { w.putTimeOfDay(timeOf(13, 45, 9, 250)); },
       [](zuNetReader& r) {
         zuTimeOfDay t;
         r.getTimeOfDay(t);
         EXPECT_TRUE(t == timeOf(13, 45, 9, 250));
       }},
      {"date-time", "499602d2", [](zuNetWriter& w) { w.putDateTime(zuDateTime(1234567890u)); },
       [](zuNetReader& r) {
         zuDateTime t;
         r.getDateTime(t);
         EXPECT_EQ(t.seconds(), 1234567890u);
       }},
      {"property list", "000000026e616d65006167656e7400706f7274003431353200",
       [](zuNetWriter& w) {
         zuProperties p;
         p.set("name", "agent");
         p.set("port", "4152");
         w.putProperties(p);
       },
       [](zuNetReader& r) {
         zuProperties p;
         r.getProperties(p);
         EXPECT_EQ(p.count(), 2u);
         EXPECT_EQ(p.valueRef("name"), "agent");
         EXPECT_EQ(p.valueRef("port"), "4152");
       }},
      {"IPv4 address in its mapped form", "00000000000000000000ffff0a000007",
       [](zuNetWriter& w) { w.putAddress(zuIPAddress("10.0.0.7")); },
       [](zuNetReader& r) {
         zuIPAddress a;
         r.getAddress(a);
         EXPECT_TRUE(a.isIPv4());
         EXPECT_EQ(a.toString(), "10.0.0.7");
       }},
      {"integers and bool", "fec8fffe1234fffffffedeadbeef01",
       [](zuNetWriter& w) {
         w.putInt8(-2);
         w.putUInt8(200);
         w.putInt16(-2);
         w.putUInt16(0x1234);
         w.putInt32(-2);
         w.putUInt32(0xDEADBEEF);
         w.putBool(true);
       },
       [](zuNetReader& r) {
         EXPECT_EQ(r.getInt8(), -2);
         EXPECT_EQ(r.getUInt8(), 200);
         EXPECT_EQ(r.getInt16(), -2);
         EXPECT_EQ(r.getUInt16(), 0x1234);
         EXPECT_EQ(r.getInt32(), -2);
         EXPECT_EQ(r.getUInt32(), 0xDEADBEEFu);
         EXPECT_TRUE(r.getBool());
       }},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.name);
    // The same bytes serve both directions: the writer must produce them and the reader must parse
    // them.
    const std::vector<u8> expected = bytesFromHex(c.hex);
    zuDynamicNetWriter w;
    c.write(w);
    EXPECT_EQ(bytesOf(w), expected);
    // The reader is built over the expected bytes, not the writer's output, so the read check
    // stands even when the write check fails.
    zuNetReader r(expected.data(), static_cast<u32>(expected.size()));
    c.readAndCheck(r);
    EXPECT_EQ(r.bytesLeft(), 0u);
  }
}

// Only zero decodes as false; 0x01, 0x7F and 0xFF all read as true.
TEST(zuNetReaderTest, AnyNonZeroByteIsTrue) {
  const u8 data[] = {0x00, 0x01, 0x7F, 0xFF};
  zuNetReader r(data, sizeof data);
  EXPECT_FALSE(r.getBool());
  EXPECT_TRUE(r.getBool());
  EXPECT_TRUE(r.getBool());
  EXPECT_TRUE(r.getBool());
}

// Each getter on data one byte short of what it needs (or without a NUL).
struct Overrun {
  // Trace label for the case.
  const char* name;
  // Bytes following the one leading byte the loop inserts. Each is one byte short of what the
  // getter needs, or lacks a NUL.
  std::vector<u8> data;
  std::function<void(zuNetReader&)> read;
  // Expected what() text. It names the low-level operation that failed, which need not be the
  // getter called.
  const char* text;
};

// The expected names show which getters share code. getStdString fails in getConstString,
// getNewString fails in getString, and the fixed-size getters fail in getData.
TEST(zuNetReaderTest, OverrunThrowsTheOperationsNameAndKeepsThePosition) {
  // Shared destination for the getData and getString cases; 8 bytes is enough, since those reads
  // fail first.
  char buffer[8];
  const std::vector<Overrun> cases = {
      {"getData", {1, 2}, [&](zuNetReader& r) { r.getData(buffer, 3); }, "zuNetReader::getData"},
      {"getUInt8", {}, [](zuNetReader& r) { r.getUInt8(); }, "zuNetReader::getData"},
      {"getInt8", {}, [](zuNetReader& r) { r.getInt8(); }, "zuNetReader::getData"},
      {"getBool", {}, [](zuNetReader& r) { (void)r.getBool(); }, "zuNetReader::getData"},
      {"getUInt16", {1}, [](zuNetReader& r) { r.getUInt16(); }, "zuNetReader::getData"},
      {"getInt16", {1}, [](zuNetReader& r) { r.getInt16(); }, "zuNetReader::getData"},
      {"getUInt32 with 3 bytes left",
       {1, 2, 3},
       [](zuNetReader& r) { r.getUInt32(); },
       "zuNetReader::getData"},
      {"getInt32", {1, 2, 3}, [](zuNetReader& r) { r.getInt32(); }, "zuNetReader::getData"},
      {"getAddress", std::vector<u8>(15, 1),
       [](zuNetReader& r) {
         zuIPAddress a;
         r.getAddress(a);
       },
       "zuNetReader::getData"},
      {"getDate",
       {7, 3, 7},
       [](zuNetReader& r) {
         zuDate d;
         r.getDate(d);
       },
       "zuNetReader::getData"},
      {"getTimeOfDay",
       {1, 2, 3, 4},
       [](zuNetReader& r) {
         zuTimeOfDay t;
         r.getTimeOfDay(t);
       },
       "zuNetReader::getData"},
      {"getDateTime",
       {1, 2, 3},
       [](zuNetReader& r) {
         zuDateTime t;
         r.getDateTime(t);
       },
       "zuNetReader::getData"},
      {"getConstString without NUL",
       {'a', 'b'},
       [](zuNetReader& r) { r.getConstString(); },
       "zuNetReader::getConstString"},
      {"getConstString on nothing",
       {},
       [](zuNetReader& r) { r.getConstString(); },
       "zuNetReader::getConstString"},
      {"getStdString without NUL",
       {'a'},
       [](zuNetReader& r) { r.getStdString(); },
       "zuNetReader::getConstString"},
      {"getString without NUL",
       {'a', 'b'},
       [&](zuNetReader& r) { r.getString(buffer, 8); },
       "zuNetReader::getString"},
      {"getNewString without NUL",
       {'a'},
       [](zuNetReader& r) { r.getNewString(); },
       "zuNetReader::getString"},
      {"error message cut in its code",
       {0, 0, 3},
       [](zuNetReader& r) {
         zuErrorMessage m;
         r.getErrorMessage(m);
       },
       "zuNetReader::getData"},
      {"error message text without NUL", bytesFromHex("000003030000ffff78"),
       [](zuNetReader& r) {
         zuErrorMessage m;
         r.getErrorMessage(m);
       },
       "zuNetReader::getConstString"},
  };
  for (const Overrun& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte read first, so "the position stays" is not just "at the start".
    std::vector<u8> data = c.data;
    // A leading byte is inserted so the reader is mid-buffer when the failure happens.
    data.insert(data.begin(), 0x55);
    zuNetReader r(data.data(), static_cast<u32>(data.size()));
    // Consumes exactly that inserted byte, so bytesLeft() should equal the case's own data size
    // afterwards.
    r.getUInt8();
    const u8* before = r.getCurrent();
    try {
      c.read(r);
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      // what() must equal the operation name exactly, not just contain it.
      EXPECT_STREQ(e.what(), c.text);
    }
    // A failed read must not move the position, even for compound values that fail partway
    // through.
    EXPECT_EQ(r.getCurrent(), before);
    // Matches the case's own length because only the inserted byte was consumed.
    EXPECT_EQ(r.bytesLeft(), c.data.size());
    // After any failed read the reader must report invalid.
    EXPECT_FALSE(r.isValid());
  }
}

// The invalid flag is sticky, and getters behave differently once it is set.
TEST(zuNetReaderTest, AnOverrunLeavesTheReaderInvalidEvenAfterGoodReads) {
  const u8 data[] = {1, 2, 3};
  zuNetReader r(data, sizeof data);
  // Needs 4 bytes and only 3 exist, so this throws and sets the invalid flag.
  EXPECT_THROW(r.getUInt32(), std::out_of_range);
  // Fixed-size getters still read whatever bytes are actually available after an earlier failure.
  EXPECT_EQ(r.getUInt8(), 1);  // what is there can still be read
  EXPECT_FALSE(r.isValid());
  // getNewString returns nullptr once the reader is invalid, instead of throwing or reading.
  EXPECT_EQ(r.getNewString(), nullptr);  // refuses once not valid
  EXPECT_EQ(r.bytesLeft(), 2u);          // and reads nothing
}

// A count near 2^32 must not wrap the bounds check into a pass.
TEST(zuNetReaderTest, HugeCountIsAnOverrunNotAWrap) {
  // Eight zero bytes are enough; only the count matters here.
  const u8 data[8] = {};
  zuNetReader r(data, sizeof data);
  // Moves to offset 1, so 1 + 0xFFFFFFFF would wrap to 0 in 32 bits and could look in range.
  r.getUInt8();
  u8 sink[8];
  try {
    // The count exceeds the 7 bytes left, so this must throw rather than copy.
    r.getData(sink, 0xFFFFFFFFu);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "zuNetReader::getData");
  }
  // Seven bytes left: the failed request consumed nothing.
  EXPECT_EQ(r.bytesLeft(), 7u);
}

TEST(zuNetReaderTest, ConstStringPointsIntoTheDataAndEndsAtTheFirstNul) {
  const char data[] = "ab\0cd";  // with its own final NUL: 6 bytes
  zuNetReader r(data, sizeof data);
  const char* first = r.getConstString();
  EXPECT_EQ(first, data);
  EXPECT_STREQ(first, "ab");
  // The second string "cd" starts right after the first NUL at offset 3. Its own NUL is the
  // array's final byte, so nothing remains.
  EXPECT_EQ(r.getConstString(), data + 3);
  EXPECT_EQ(r.bytesLeft(), 0u);
}

TEST(zuNetReaderTest, GetStringCutsToTheDestinationAndSkipsTheWholeString) {
  const char data[] = "abcdef\0z";
  struct Case {
    u32 size;
    const char* expected;
  };
  // Size includes room for the NUL. 4 gives "abc", 1 gives only the NUL, and 7 or more gives all
  // of "abcdef".
  for (const Case& c : {Case{4, "abc"}, Case{1, ""}, Case{7, "abcdef"}, Case{50, "abcdef"}}) {
    SCOPED_TRACE(c.size);
    zuNetReader r(data, sizeof data);
    char dest[100];
    std::memset(dest, 'X', sizeof dest);
    // Copies at most size - 1 characters plus a NUL, then moves past the whole source string
    // regardless of how much was copied.
    r.getString(dest, c.size);
    EXPECT_STREQ(dest, c.expected);
    // The 'X' fill shows the byte just past the allowed size was left untouched.
    EXPECT_EQ(dest[c.size], 'X') << "wrote past the size";
    EXPECT_STREQ(r.getConstString(), "z");
  }
}

// Size zero leaves no room even for a NUL, so nothing at all is written.
TEST(zuNetReaderTest, GetStringWithSizeZeroCopiesNothingAndStillSkips) {
  const char data[] = "abc\0z";
  zuNetReader r(data, sizeof data);
  char dest = 'X';
  // The next read still finds "z", so the skip past "abc\0" happens even with nothing copied.
  r.getString(&dest, 0);
  EXPECT_EQ(dest, 'X');
  EXPECT_STREQ(r.getConstString(), "z");
}

// unget moves the position back, but never before the start of the data.
TEST(zuNetReaderTest, UngetStopsAtTheStart) {
  const u8 data[] = {1, 2, 3, 4};
  zuNetReader r(data, sizeof data);
  r.getUInt16();
  EXPECT_EQ(r.bytesLeft(), 2u);
  // Steps back from offset 2 to offset 1, so the next byte read is 2.
  r.unget(1);
  EXPECT_EQ(r.getUInt8(), 2);
  // Asking for more than has been read clamps at the start instead of underflowing the position.
  r.unget(100);
  EXPECT_EQ(r.getCurrent(), data);
  EXPECT_EQ(r.bytesLeft(), 4u);
  // Re-reading all 4 bytes as one big-endian u32 shows the position is truly back at offset 0.
  EXPECT_EQ(r.getUInt32(), 0x01020304u);
}

// The message is only changed once every field has been read; a failure partway leaves its old
// contents.
TEST(zuNetReaderTest, FailedErrorMessageReadLeavesTheMessageAlone) {
  // A literal text and one parameter whose value has no NUL.
  const std::vector<u8> data = bytesFromHex(
      "000003030000ffff780000000001"
      "61"
      "7a7a");
  // The bytes are code 771, id 0xFFFF, text "x", parameter count 1, key 'a', then a value "zz"
  // with no NUL.
  zuNetReader r(data.data(), static_cast<u32>(data.size()));
  // Starts with distinct contents so that any partial overwrite would be visible.
  zuErrorMessage m(5, "before", 'q', "kept");
  EXPECT_THROW(r.getErrorMessage(m), std::out_of_range);
  EXPECT_EQ(m.code(), 5);
  EXPECT_EQ(m.text(), "before");
  EXPECT_EQ(m.paramRef('q'), "kept");
  EXPECT_FALSE(m.hasParam('a'));
  // Even the fields read successfully before the failure are given back: the whole message counts
  // as unread.
  EXPECT_EQ(r.bytesLeft(), data.size());
}

// Entries are added to the target only after the whole list has been read, so a later failure adds
// none.
TEST(zuNetReaderTest, FailedPropertyListReadSetsNoEntry) {
  // Two entries announced; the second value has no NUL.
  const std::vector<u8> data = bytesFromHex(
      "00000002"
      "6100"
      "3100"
      "6200"
      "32");
  zuNetReader r(data.data(), static_cast<u32>(data.size()));
  zuProperties p;
  p.set("kept", "yes");
  try {
    r.getProperties(p);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "zuNetReader::getConstString");
  }
  // Only the entry set before the read remains.
  EXPECT_EQ(p.count(), 1u);
  // "a"=1 was complete on the wire but is still not added, because its list failed later.
  EXPECT_FALSE(p.exists("a"));
  // Position returns to the count field, so the failed list consumes nothing.
  EXPECT_EQ(r.bytesLeft(), data.size());
  EXPECT_FALSE(r.isValid());
}

// A parameter count far larger than the data can hold must end in out_of_range.
TEST(zuNetReaderTest, ForgedParameterCountRunsOutOfData) {
  // Code 0x303, catalog id 1 so no text follows, then a count of 0x0FFFFFFF with only "a\0" (2
  // bytes) after it.
  const std::vector<u8> data = bytesFromHex(
      "00000303000000010fffffff"
      "6100");
  zuNetReader r(data.data(), static_cast<u32>(data.size()));
  zuErrorMessage m;
  EXPECT_THROW(r.getErrorMessage(m), std::out_of_range);
}

// A default reader and a reader given nullptr with a length of 10 both report zero bytes left.
TEST(zuNetReaderTest, EmptyAndNullReadersHaveNothingToRead) {
  zuNetReader none;
  EXPECT_EQ(none.bytesLeft(), 0u);
  EXPECT_THROW(none.getUInt8(), std::out_of_range);
  // The length is ignored when the pointer is null, so the NUL search fails at once.
  zuNetReader null(nullptr, 10);
  EXPECT_EQ(null.bytesLeft(), 0u);
  EXPECT_THROW(null.getConstString(), std::out_of_range);
}

// `<<` and `>>` choose the put and get calls by the operand's type, so the sizes follow the
// declared types.
TEST(zuNetReaderTest, StreamOperatorsRoundTrip) {
  zuDynamicNetWriter w;
  w << true << u8{7} << i32{-5} << u32{4000000000u} << std::string("text");
  // bool 1 + u8 1 + i32 4 + u32 4 + "text" with NUL 5 = 15 bytes.
  EXPECT_EQ(w.size(), 1u + 1 + 4 + 4 + 5);
  // Reads straight from the writer's buffer, so the writer must outlive the reader.
  zuNetReader r(w.getStart(), w.size());
  bool b = false;
  u8 c = 0;
  i32 i = 0;
  u32 u = 0;
  std::string s;
  r >> b >> c >> i >> u >> s;
  EXPECT_TRUE(b);
  EXPECT_EQ(c, 7);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(u, 4000000000u);
  EXPECT_EQ(s, "text");
  EXPECT_EQ(r.bytesLeft(), 0u);
}

}  // namespace
