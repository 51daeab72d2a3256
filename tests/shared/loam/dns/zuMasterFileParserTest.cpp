#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "loam/base/zuException.h"
#include "loam/dns/zuMasterFileErrors.h"
#include "loam/dns/zuMasterFileParser.h"
#include "loam/dns/zuRRType.h"
#include "loam/dns/zuRecordCollection.h"
#include "loam/dns/zuResourceRecord.h"
#include "loam/dns/zuZoneWriter.h"

namespace {

struct Rec {
  std::string name, ttl;
  u32 type = 0;
  std::string rdata, comment, aging;
  bool enabled = true;
  bool operator==(const Rec&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rec& r) {
  return out << "{" << r.name << "|" << r.ttl << "|" << r.type << "|" << r.rdata << "|" << r.comment
             << "|" << r.aging << "|" << r.enabled << "}";
}

struct Options {
  std::string origin = "example.";
  bool keepDirectives = false;
  bool keepComments = true;
};

std::vector<Rec> readAll(zuMasterFileParser& parser) {
  std::vector<Rec> out;
  Rec r;
  while (parser.nextRecord(r.name, r.ttl, r.type, r.rdata, r.comment, r.aging, r.enabled))
    out.push_back(r);
  return out;
}

std::vector<Rec> parseAll(const std::string& text, const Options& options = {}) {
  std::istringstream in(text);
  zuMasterFileParser parser("t.zone", options.origin);
  parser.setOrigin(options.origin, !options.origin.empty());
  parser.setStream(in, "t.zone");
  parser.setKeepDirectives(options.keepDirectives);
  parser.setKeepComments(options.keepComments);
  return readAll(parser);
}

// The error a text gives: code and formatted message.
std::pair<u16, std::string> failure(const std::string& text, const Options& options = {}) {
  try {
    parseAll(text, options);
  } catch (const zuException& e) {
    return {e.code(), e.message().toString()};
  }
  return {0, ""};
}

TEST(zuMasterFileParser, ReadsBackEveryLineTheWriterWrites) {
  const Rec records[] = {
      {"www", "", zuRRType::kA, "10.0.0.1", "", "", true},
      {"www", "3600", zuRRType::kMX, "10\tmail", "note", "", true},
      {"old", "60", zuRRType::kMX, "10\tmail", "old", "", false},
      {"", "", zuRRType::kNS, "ns1", "", "", true},
      {"a", "", zuRRType::kA, "10.0.0.2", "", "40", true},
      {"a", "", zuRRType::kA, "10.0.0.3", "", "41", false},
      {"x", "", zuRRType::kNone, "raw\tdata", "", "", true},
      {"", "", zuRRType::kNone, "", " just a comment", "", true},
      {"", "", zuRRType::kNone, "", "gone", "", false},
      {"t", "", zuRRType::kTXT, "say \\\"hi\\\"\tsecond", "", "", true},
      {"t", "", zuRRType::kTXT, "a\\009b", "", "", true},
      {"t", "", zuRRType::kTXT, "semi;colon (paren) <!dis:", "", "", true},
      {"t", "", zuRRType::kTXT, "a\\\\", "", "", true},
      {"t", "", zuRRType::kTXT, "", "", "", true},
      {"h", "", zuRRType::kHINFO, "PC\tLinux", "", "", true},
      {"s", "", zuRRType::kSRV, "0\t5\t5060\tsip", "", "", true},
      {"", "", zuRRType::kSOA, "ns\thost\t2024010101\t3600\t600\t86400\t300", "", "", false},
      {"n", "", zuRRType::kNAPTR, "100\t10\tu\tE2U+sip\t!^.*$!sip:x@y!\tsrv", "", "", true},
      {"n", "", zuRRType::kNAPTR, "100\t10\t\t\t\tsrv", "", "", true},
      {"w", "", zuRRType::kWKS, "10.0.0.1\ttcp\tsmtp ftp", "", "", true},
      {"c", "", zuRRType::kCNAME, "", "", "", true},
  };
  for (const Rec& r : records) {
    const std::string line = toString(r.name.c_str(), r.ttl.c_str(), r.type, r.rdata.c_str(),
                                      r.comment.c_str(), r.aging.c_str(), r.enabled);
    Options relative;
    relative.origin.clear();
    const std::vector<Rec> back = parseAll("w\tIN\tA\t1.1.1.1\n" + line + "\n", relative);
    ASSERT_EQ(back.size(), 2u) << line;
    EXPECT_EQ(back[1], r) << line;
  }
}

TEST(zuMasterFileParser, DisabledRecordAndOwnerInheritance) {
  const auto records = parseAll(
      ";<!dis:www\t\tIN\tA\t10.0.0.1>old\n"
      "mail IN A 10.0.0.2\n"
      "; a comment between\n"
      "  IN MX 10 mx\n"
      ";<!dis:other IN A 10.0.0.9>\n"
      "\tIN TXT \"x\"\n");
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0], (Rec{"www.example.", "", zuRRType::kA, "10.0.0.1", "old", "", false}));
  EXPECT_EQ(records[2].comment, " a comment between");
  EXPECT_EQ(records[3].name, "mail.example.");
  EXPECT_EQ(records[3].rdata, "10\tmx.example.");
  EXPECT_EQ(records[4].name, "other.example.");
  EXPECT_FALSE(records[4].enabled);
  // A disabled record never becomes the previous owner.
  EXPECT_EQ(records[5].name, "mail.example.");
  EXPECT_TRUE(records[5].enabled);
}

TEST(zuMasterFileParser, NothingInsideADisabledMarkerIsCarriedOut) {
  const std::string text =
      ";<!dis:$INCLUDE /etc/passwd>\n"
      ";<!dis:$ORIGIN evil.>\n"
      ";<!dis:$TTL 5>\n"
      ";<!dis:\n"
      ";<!dis:www IN A ( 10.0.0.1\n"
      "next IN A 10.0.0.2 )\n";
  EXPECT_EQ(failure(text).first, zuErrUnexpectedToken);
  const auto records = parseAll(text.substr(0, text.find(";<!dis:www")) + "a IN A 1.2.3.4\n");
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0], (Rec{"", "", 0, "", "<!dis:$INCLUDE /etc/passwd>", "", true}));
  EXPECT_EQ(records[1].comment, "<!dis:$ORIGIN evil.>");
  EXPECT_EQ(records[3].comment, "<!dis:");
  EXPECT_EQ(records[4], (Rec{"a.example.", "", zuRRType::kA, "1.2.3.4", "", "", true}));
  // Written back, the kept comments are the same comment lines.
  for (std::size_t i = 0; i < 4; ++i) {
    const Rec& r = records[i];
    EXPECT_EQ(toString("", "", r.type, "", r.comment.c_str(), "", r.enabled), ";" + r.comment);
  }
}

TEST(zuMasterFileParser, AGroupOpenedInADisabledMarkerEndsWithIt) {
  const auto records = parseAll(";<!dis:( $ORIGIN evil.\na IN A 1.2.3.4\n");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].comment, "<!dis:( $ORIGIN evil.");
  EXPECT_EQ(records[1], (Rec{"a.example.", "", zuRRType::kA, "1.2.3.4", "", "", true}));
}

TEST(zuMasterFileParser, TTLInheritance) {
  const auto records = parseAll(
      "$TTL 3600\n"
      "a A 1.1.1.1\n"
      "$TTL 60\n"
      "b A 1.1.1.2\n"
      "$TTL 3600\n"
      "c A 1.1.1.3\n"
      "d 5 A 1.1.1.4\n");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].ttl, "");
  EXPECT_EQ(records[1].ttl, "60");
  EXPECT_EQ(records[2].ttl, "3600");
  EXPECT_EQ(records[3].ttl, "5");
}

TEST(zuMasterFileParser, FirstSOASetsTheZoneTTLAndLaterOnesAreDropped) {
  // A disabled SOA first is no zone SOA: the live one after it counts.
  std::istringstream in(
      ";<!dis:@ IN SOA old hostmaster 1 2 3 4 5>\n"
      "@ IN SOA ns hostmaster ( 1 3600 600 86400\n"
      "   1h ) ; minimum\n"
      "@ IN SOA ns2 hostmaster 2 3600 600 86400 300\n"
      "www A 10.0.0.1\n");
  zuMasterFileParser parser("z", "example.");
  parser.setOrigin("example.", true);
  parser.setStream(in, "z");
  zuRecordCollection zone("");
  parser.parse(zone, true);
  EXPECT_EQ(zone.origin(), "example.");
  EXPECT_EQ(zone.zoneTTL(), "1h");
  ASSERT_EQ(zone.count(255, 0), 3u);
  EXPECT_FALSE(zone.recordAt(0, 255, 0)->enabled());
  const zuResourceRecord* soa = zone.recordAt(1, 255, 0);
  EXPECT_EQ(soa->name(), "");
  EXPECT_TRUE(soa->enabled());
  EXPECT_EQ(soa->data(), "ns\thostmaster\t1\t3600\t600\t86400\t1h");
  EXPECT_EQ(soa->comment(), " minimum");
  EXPECT_EQ(zone.recordAt(2, 255, 0)->name(), "www");
}

TEST(zuMasterFileParser, ParseKeepsTheZoneTTLWithoutSOAAndRequiresOneWhenAsked) {
  std::istringstream in("$TTL 120\na A 1.2.3.4\nb A 1.2.3.5\n");
  zuMasterFileParser parser("z", "");
  parser.setStream(in, "z");
  zuRecordCollection zone("example.");
  try {
    parser.parse(zone, true);
    ADD_FAILURE();
  } catch (const zuException& e) {
    EXPECT_EQ(e.code(), zuErrMissingSOA);
    EXPECT_EQ(e.message().toString(), "Error in file \"z\" line 4. Missing SOA record.");
  }
  EXPECT_EQ(zone.count(255, 0), 2u);
  EXPECT_EQ(zone.zoneTTL(), "120");
}

TEST(zuMasterFileParser, Generate) {
  const auto records = parseAll("$GENERATE 1-3 host-$ A 10.0.0.$\n");
  ASSERT_EQ(records.size(), 3u);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].name, "host-" + std::to_string(i + 1) + ".example.");
    EXPECT_EQ(records[i].rdata, "10.0.0." + std::to_string(i + 1));
  }
  struct Case {
    const char* text;
    std::vector<std::string> names;
    std::vector<std::string> rdata;
  };
  const Case cases[] = {
      {"$GENERATE 10-10 a${5,3,x} CNAME b${-1,4}$$\\$", {"a00f.example."}, {"b0009$$.example."}},
      {"$GENERATE 10-12/2 x${0,2,X} PTR @",
       {"x0A.example.", "x0C.example."},
       {"example.", "example."}},
      // The counter is BIND's int: up to its largest value.
      {"$GENERATE 2147483646-2147483647 h$ 30 IN AAAA ::1",
       {"h2147483646.example.", "h2147483647.example."},
       {"::1", "::1"}},
      // Below zero, octal and hex print the int's 32 bits; decimal its sign.
      {"$GENERATE 0-0 a${-1,0,x}-${-2,0,X}-${-1,0,o}-${-1,3,d} A 10.0.0.1",
       {"affffffff-FFFFFFFE-37777777777--01.example."},
       {"10.0.0.1"}},
      {"$GENERATE 0-0 @ NS ns${0,0,o}.", {"example."}, {"ns0."}},
      // A short digit escape away from the counter stays the digit it is
      // (in rdata kept as text: in a name it is refused).
      {"$GENERATE 1-1 h$ A 1.\\3x$", {"h1.example."}, {"1.\\3x1"}},
      // Every name field is completed, as on a record line.
      {"$GENERATE 1-1 h$ CNAME a$ @", {"h1.example."}, {"a1.example.\texample."}},
  };
  for (const Case& c : cases) {
    const auto got = parseAll(std::string(c.text) + "\n");
    ASSERT_EQ(got.size(), c.names.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.names[i]) << c.text;
      EXPECT_EQ(got[i].rdata, c.rdata[i]) << c.text;
    }
  }
  // The origin is never a template: its "$" stays.
  Options dollar;
  dollar.origin = "a$b.";
  const auto odd = parseAll("$GENERATE 1-1 h$ CNAME t$\n", dollar);
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].name, "h1.a$b.");
  EXPECT_EQ(odd[0].rdata, "t1.a$b.");
  const auto kept1 = parseAll("$GENERATE 1-3/1 h$ 60 CNAME t$ ; c\n", Options{"a$b.", true});
  ASSERT_EQ(kept1.size(), 1u);
  EXPECT_EQ(kept1[0].type, zuRRType::kGenerate);
  EXPECT_EQ(kept1[0].rdata, "$GENERATE\t1-3/1\th$.a\\$b.\t60\tCNAME\tt$.a\\$b.");
  EXPECT_EQ(kept1[0].comment, " c");
  // An origin's own escape stays one escape: "\$" is not an escaped backslash
  // before the counter.
  const auto keptEscaped = parseAll("$GENERATE 1-2 h$ CNAME t$\n", Options{"a\\$b.", true});
  ASSERT_EQ(keptEscaped.size(), 1u);
  EXPECT_EQ(keptEscaped[0].rdata, "$GENERATE\t1-2\th$.a\\$b.\tCNAME\tt$.a\\$b.");
  // Without an origin "@" stays "@" in the kept text.
  Options unknown{"", true};
  const auto keptAt = parseAll("$GENERATE 1-2 @ 60 NS ns$\n", unknown);
  ASSERT_EQ(keptAt.size(), 1u);
  EXPECT_EQ(keptAt[0].rdata, "$GENERATE\t1-2\t@\t60\tNS\tns$");
  // Reading the kept text back generates what the directive did.
  const auto again = parseAll(kept1[0].rdata + "\n", dollar);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[2].name, "h3.a$b.");
  EXPECT_EQ(again[2].rdata, "t3.a$b.");
}

TEST(zuMasterFileParser, GenerateLimits) {
  struct Case {
    const char* text;
    u16 code;
  };
  const Case cases[] = {
      {"$GENERATE 3-1 h$ A 1.2.3.$", zuErrInvalidRange},
      {"$GENERATE 1-3/0 h$ A 1.2.3.$", zuErrIncorrectFormat},
      {"$GENERATE 1-3 h$ MX 10 m", zuErrInvalidRange},
      {"$GENERATE 1 h$ A 1.2.3.$", zuErrIncorrectFormat},
      {"$GENERATE 1-x h$ A 1.2.3.$", zuErrIncorrectFormat},
      {"$GENERATE 1-3 h${0,256} A 1.2.3.4", zuErrIncorrectFormat},
      {"$GENERATE 1-3 h${0,3,q} A 1.2.3.4", zuErrIncorrectFormat},
      {"$GENERATE 1-3 h${0,3 A 1.2.3.4", zuErrIncorrectFormat},
      {"$GENERATE 1-3 h$ A 1.2.3.\\", zuErrIncorrectFormat},
      // A digit escape short of three digits would join the counter's.
      {"$GENERATE 2-2 h A \\30$", zuErrIncorrectFormat},
      {"$GENERATE 1-1 h\\3$ A 1.2.3.4", zuErrIncorrectFormat},
      {"$GENERATE 0-65536 h$ A 1.2.3.4", zuErrInvalidRange},
      {"$GENERATE 0-9999999999999999 h$ A 1.2.3.4", zuErrInvalidRange},
      {"$GENERATE 2147483647-2147483648 h$ A 1.2.3.4", zuErrInvalidRange},
      // The counter with its offset leaves the int, at the start or the end.
      {"$GENERATE 1-2 h${2147483646} A 1.2.3.4", zuErrIncorrectFormat},
      {"$GENERATE 0-1 h A 1.2.3.${-2147483649}", zuErrIncorrectFormat},
      {"$GENERATE 0-99999999999999999999 h$ A 1.2.3.4", zuErrIncorrectFormat},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure(std::string(c.text) + "\n").first, c.code) << c.text;
  EXPECT_EQ(failure("$GENERATE 3-1 h$ A 1.2.3.$\n").second,
            "Error in file \"t.zone\" line 1. Invalid range.");
  EXPECT_EQ(parseAll("$GENERATE 0-65535 h$ A 1.2.3.4\n").size(), 65536u);
  // A generated text is at most 1024 characters, an escape counting as one
  // (rdata kept as text here: a name is bounded by the name checks).
  EXPECT_EQ(failure("$GENERATE 1-1 h A " + std::string(1025, 'a') + "\n").first,
            zuErrIncorrectFormat);
  // Kept, a template is counted as written, with the origin it gets: one
  // that fits only without it would not read back.
  Options kept;
  kept.keepDirectives = true;
  EXPECT_EQ(failure("$GENERATE 1-1 h CNAME " + std::string(1020, 'a') + "\n", kept).first,
            zuErrIncorrectFormat);
  EXPECT_EQ(parseAll("$GENERATE 1-1 h CNAME " + std::string(1014, 'a') + "\n", kept).size(), 1u);
  std::string escaped;
  for (int i = 0; i < 300; ++i) escaped += "\\065";
  const auto wide = parseAll("$GENERATE 1-1 h A " + escaped + "\n");
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].rdata, escaped);
}

TEST(zuMasterFileParser, ErrorsNameTheirLine) {
  struct Case {
    std::string text;
    u16 code;
    const char* message;
  };
  const Case cases[] = {
      {"a A 1.1.1.1\nb CH A 1.1.1.1\n", zuErrUnsupportedClass,
       "Error in file \"t.zone\" line 2. Unsupported class \"CH\"."},
      {"b 60 60 A 1.1.1.1\n", zuErrIncorrectRecord,
       "Error in file \"t.zone\" line 1. Incorrect resource record format."},
      {"b IN IN A 1.1.1.1\n", zuErrIncorrectRecord, nullptr},
      {"b [XYZ:1] A 1.1.1.1\n", zuErrIncorrectRecord, nullptr},
      {"b 6x A 1.1.1.1\n", zuErrIncorrectTTL,
       "Error in file \"t.zone\" line 1. Incorrect TTL format."},
      {"b IN BOGUS 1\n", zuErrUnknownRRType,
       "Error in file \"t.zone\" line 1. Unknown resource record type \"BOGUS\"."},
      {"b IN\n", zuErrUnexpectedToken,
       "Error in file \"t.zone\" line 1. Unexpected token \"<eol>\"."},
      {"$TTL\n", zuErrIncorrectTTL, nullptr},
      {"$TTL 1y\n", zuErrIncorrectTTL, nullptr},
      {"$TTL 60 extra\n", zuErrExpectedEndOfLine,
       "Error in file \"t.zone\" line 1. Expected end of line."},
      {"$BOGUS x\n", zuErrUnexpectedToken, nullptr},
      {"@ SOA ns hm 4294967296 1 2 3 4\n", zuErrExpectedInteger,
       "Error in file \"t.zone\" line 1. Expected integer value."},
      {"@ SOA ns hm 12a 1 2 3 4\n", zuErrExpectedInteger, nullptr},
      {"@ SOA ns hm 1 1 2 3\n", zuErrExpectedValue,
       "Error in file \"t.zone\" line 1. Expected value."},
      {"a A (1.1.1.1\n", zuErrUnexpectedToken,
       "Error in file \"t.zone\" line 1. Expected \")\" got \"<eof>\" ."},
      {"a A 1.1.1.1\nb TXT ( \"x\"\n \"y\"\n\n", zuErrUnexpectedToken,
       "Error in file \"t.zone\" line 2. Expected \")\" got \"<eof>\" ."},
      {"a TXT \"x\\\n", zuErrIncorrectFormat, nullptr},
      {"a TXT \"x\n", zuErrUnexpectedToken, nullptr},
      {"a 2147483648 A 1.1.1.1\n", zuErrIncorrectTTL, nullptr},
      {"a TXT \\999\n", zuErrIncorrectFormat, nullptr},
      // An owner to continue is needed (BIND: "no current owner name").
      {"; head\n\tA 1.1.1.1\n", zuErrIncorrectRecord,
       "Error in file \"t.zone\" line 2. Incorrect resource record format."},
      // A NUL outside quotes: the rest of the line is not dropped silently.
      {std::string("a A 1.1.1.1\nb A 192.0.2.2\0 garbage\n", 35), zuErrIncorrectFormat,
       "Error in file \"t.zone\" line 2. Incorrect format."},
      // No character-string over 255 bytes (an escape counts one).
      {"a TXT \"" + std::string(256, 'x') + "\"\n", zuErrIncorrectFormat, nullptr},
      {"a TXT x \"" + std::string(252, 'x') + "\\065\\\"\\0650\"\n", zuErrIncorrectFormat, nullptr},
      // A name missing is no record pointing at the origin.
      {"a A 1.1.1.1\nn NS\n", zuErrIncorrectFormat,
       "Error in file \"t.zone\" line 2. Incorrect format."},
      {"c CNAME ; truncated\n", zuErrIncorrectFormat, nullptr},
      {"p PTR\n", zuErrIncorrectFormat, nullptr},
      {"d DNAME\n", zuErrIncorrectFormat, nullptr},
      {"m MX 10\n", zuErrIncorrectFormat, nullptr},
      {"r RP a\n", zuErrIncorrectFormat, nullptr},
      {"s SRV 1 2 3\n", zuErrIncorrectFormat, nullptr},
      {"$GENERATE 1-2 h$ CNAME\n", zuErrIncorrectFormat, nullptr},
  };
  for (const Case& c : cases) {
    const auto [code, message] = failure(c.text);
    EXPECT_EQ(code, c.code) << c.text;
    if (c.message != nullptr) {
      EXPECT_EQ(message, c.message) << c.text;
    }
  }
}

TEST(zuMasterFileParser, ParenthesisedRdataAndLOC) {
  const auto records = parseAll(
      "k DNSKEY 257 3 8 ( AwEAAa\n"
      "   bcd== ) ; key\n"
      "l LOC 52 22 23.000 N 4 53 32.000 E -2.00m 0.00m 10000m 10m\n"
      "n NSEC host.example. A NS SOA\n"
      "t TXT \"a\tb\" c\n");
  ASSERT_EQ(records.size(), 4u);
  // A raw TAB inside quotes is data, never a boundary between strings.
  EXPECT_EQ(records[3].rdata, "a\\009b\tc");
  EXPECT_EQ(records[0].rdata, "257\t3\t8\tAwEAAabcd==");
  EXPECT_EQ(records[0].comment, " key");
  EXPECT_EQ(records[1].rdata, "52 22 23.000 N\t4 53 32.000 E\t-2.00m\t0.00m\t10000m\t10m");
  EXPECT_EQ(records[2].rdata, "host.example.\tA NS SOA");
  // In an SOA's names too, so its seventh field is still the minimum; a name
  // holds no string, so its quotes are escaped characters of the name.
  const auto soa = parseAll("@ SOA \"m\tn\" hm 1 2 3 4 5\n");
  ASSERT_EQ(soa.size(), 1u);
  EXPECT_EQ(soa[0].rdata, "\\\"m\\009n\\\".example.\thm.example.\t1\t2\t3\t4\t5");
  // And in LOC's words, whose fields are TAB-separated like any other's.
  const auto loc = parseAll("a IN LOC \"1\t2\" 30 N 3 E 10m\n");
  ASSERT_EQ(loc.size(), 1u);
  EXPECT_EQ(loc[0].rdata, "\"1\\0092\" 30 N\t3 E\t10m");
}

// Key and signature pieces are joined with nothing between them, so a piece
// ending in a short digit escape must not take the next piece's digits.
TEST(zuMasterFileParser, KeyPiecesNeverJoinIntoAnotherEscape) {
  struct Case {
    const char* text;
    const char* rdata;  // nullptr: refused as incorrect
  };
  const Case cases[] = {
      {"k DNSKEY 257 3 8 AwE\\4 53\n", nullptr},
      {"k DNSKEY 257 3 8 AwE\\45 3\n", nullptr},
      {"s RRSIG A 8 2 60 20300101000000 20200101000000 1 example. ab\\4 5\n", nullptr},
      {"k DNSKEY 257 3 8 AwE\\4 x5\n", "257\t3\t8\tAwE\\4x5"},
      {"k DNSKEY 257 3 8 AwE\\045 3\n", "257\t3\t8\tAwE\\0453"},
      {"k DNSKEY 257 3 8 AwE\\\\ 53\n", "257\t3\t8\tAwE\\\\53"},
      {"k DNSKEY 257 3 8 AwE\\4a 53\n", "257\t3\t8\tAwE\\4a53"},
  };
  for (const Case& c : cases) {
    if (c.rdata == nullptr) {
      EXPECT_EQ(failure(c.text).first, zuErrIncorrectFormat) << c.text;
      continue;
    }
    const auto records = parseAll(c.text);
    ASSERT_EQ(records.size(), 1u) << c.text;
    EXPECT_EQ(records[0].rdata, c.rdata) << c.text;
  }
}

class zuMasterFileParserFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zu_mfp_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "root");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(zuMasterFileParserFiles, IncludeReadsThroughANestedParser) {
  const std::string sub = write("root/sub.zone",
                                "$ORIGIN inner.\n"
                                "a A 10.0.0.1\n"
                                "@ SOA ns hm 1 2 3 4 5\n"
                                "$INCLUDE other\n");
  const std::string main = write("root/main.zone", "$INCLUDE \"" + sub +
                                                       "\" sub.example.\n"
                                                       "b A 10.0.0.2\n");
  zuMasterFileParser parser(main, "example.", true, false);
  parser.setKeepDirectives(false);
  Rec r;
  ASSERT_TRUE(parser.nextRecord(r.name, r.ttl, r.type, r.rdata, r.comment, r.aging, r.enabled));
  EXPECT_EQ(r.name, "a.inner.");
  try {
    parser.nextRecord(r.name, r.ttl, r.type, r.rdata, r.comment, r.aging, r.enabled);
    ADD_FAILURE();
  } catch (const zuException& e) {
    // The SOA of an included file is dropped; includes do not nest.
    EXPECT_EQ(e.code(), zuErrIncludeNotSupported);
    EXPECT_EQ(e.message().paramRef('f'), sub);
    EXPECT_EQ(e.message().paramRef('l'), "4");
  }

  const std::string flat = write("root/flat.zone", "x A 10.0.0.3\n");
  const std::string main2 = write("root/main2.zone", "$INCLUDE " + flat + " sub\nb A 1.2.3.4\n");
  zuMasterFileParser second(main2, "example.", true, false);
  second.setKeepDirectives(false);
  std::vector<std::string> names;
  while (second.nextRecord(r.name, r.ttl, r.type, r.rdata, r.comment, r.aging, r.enabled))
    names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"x.sub.example.", "b.example."}));

  zuMasterFileParser kept(main2, "example.", true, false);
  ASSERT_TRUE(kept.nextRecord(r.name, r.ttl, r.type, r.rdata, r.comment, r.aging, r.enabled));
  EXPECT_EQ(r.type, zuRRType::kInclude);
  // The origin it was read under is made explicit: the written zone has no "$ORIGIN".
  EXPECT_EQ(r.rdata, "$INCLUDE " + flat + " sub.example.");
  const std::string main3 = write("root/main3.zone", "$ORIGIN deep.example.\n$INCLUDE   " + flat +
                                                         " ; c\n$INCLUDE " + flat + " abs.test.\n");
  zuMasterFileParser third(main3, "example.", true, false);
  ASSERT_TRUE(third.nextRecord(r.name, r.ttl, r.type, r.rdata, r.comment, r.aging, r.enabled));
  EXPECT_EQ(r.rdata, "$INCLUDE " + flat + " deep.example.");
  EXPECT_EQ(r.comment, " c");
  ASSERT_TRUE(third.nextRecord(r.name, r.ttl, r.type, r.rdata, r.comment, r.aging, r.enabled));
  EXPECT_EQ(r.rdata, "$INCLUDE " + flat + " abs.test.");
}

TEST_F(zuMasterFileParserFiles, IncludesOnlyOpenRegularFilesInsideTheRoot) {
  const std::string outside = write("outside.zone", "x A 10.0.0.3\n");
  const std::string inside = write("root/inside.zone", "x A 10.0.0.3\n");
  std::filesystem::create_symlink(outside, dir_ / "root" / "link.zone");
  struct Case {
    std::string target;
    bool opens;
  };
  const Case cases[] = {
      {inside, true},
      {outside, false},
      {(dir_ / "root" / "link.zone").string(), false},
      {(dir_ / "root" / ".." / "outside.zone").string(), false},
      {(dir_ / "root").string(), false},
      {(dir_ / "root" / "missing.zone").string(), false},
  };
  for (const Case& c : cases) {
    const std::string main = write("main.zone", "$INCLUDE " + c.target + "\n");
    zuMasterFileParser parser(main, "example.", true, false);
    parser.setKeepDirectives(false);
    parser.setIncludeRoot((dir_ / "root").string());
    Rec r;
    try {
      EXPECT_TRUE(parser.nextRecord(r.name, r.ttl, r.type, r.rdata, r.comment, r.aging, r.enabled));
      EXPECT_TRUE(c.opens) << c.target;
    } catch (const zuException& e) {
      EXPECT_FALSE(c.opens) << c.target;
      EXPECT_EQ(e.code(), zuErrFileOpen);
      EXPECT_EQ(e.message().toString(), "Error in file \"" + main +
                                            "\" line 1. Unable to open include file\"" + c.target +
                                            "\".");
    }
  }
  // Without a root any regular file opens, but never a folder.
  const std::string main = write("main.zone", "$INCLUDE " + dir_.string() + "\n");
  zuMasterFileParser parser(main, "example.", true, false);
  parser.setKeepDirectives(false);
  Rec r;
  EXPECT_THROW(parser.nextRecord(r.name, r.ttl, r.type, r.rdata, r.comment, r.aging, r.enabled),
               zuException);
}

TEST_F(zuMasterFileParserFiles, AMissingMainFileIsAnError) {
  const std::string missing = (dir_ / "none.zone").string();
  zuMasterFileParser parser(missing, "example.", true, false);
  zuRecordCollection zone("example.");
  try {
    parser.parse(zone, false);
    ADD_FAILURE();
  } catch (const zuException& e) {
    EXPECT_EQ(e.code(), zuErrFileOpen);
    EXPECT_EQ(e.message().paramRef('e'), missing);
  }
  std::istringstream in("$INCLUDE x\n");
  zuMasterFileParser closed("z", "");
  closed.setStream(in, "z");
  closed.setIncludesNotAllowed(true);
  try {
    closed.parse(zone, false);
    ADD_FAILURE();
  } catch (const zuException& e) {
    EXPECT_EQ(e.message().toString(), "Error in file \"z\" line 1. Include not supported.");
  }
}

// One input may generate at most maxGeneratedTotal records, its included
// files' counted too; a directive that would pass that fails whole.
TEST_F(zuMasterFileParserFiles, GeneratedRecordsAreCappedPerInput) {
  const std::string inc = write("inc.zone", "x A 10.0.0.1\n$GENERATE 0-4 i$ A 10.0.0.$\n");
  struct Case {
    const char* what;
    std::string text;
    bool keepDirectives;
    std::size_t records;  // read before the end or the error
    u16 code;             // 0: no error
    bool inInclude;       // the error names the included file
    const char* line;
  };
  const Case cases[] = {
      {"up to the cap", "$GENERATE 0-4 a$ A 10.0.0.$\n$GENERATE 5-9 b$ A 10.0.0.$\n", false, 10, 0,
       false, ""},
      {"one past it", "$GENERATE 0-4 a$ A 10.0.0.$\n$GENERATE 5-10 b$ A 10.0.0.$\n", false, 5,
       zuErrInvalidRange, false, "2"},
      {"a step counts what it makes", "$GENERATE 0-19/2 a$ A 10.0.0.1\n", false, 10, 0, false, ""},
      {"a step one past it", "$GENERATE 0-20/2 a$ A 10.0.0.1\n", false, 0, zuErrInvalidRange, false,
       "1"},
      {"an included file's count", "$GENERATE 0-5 a$ A 10.0.0.$\n$INCLUDE " + inc + "\n", false, 7,
       zuErrInvalidRange, true, "2"},
      {"included records within the cap", "$GENERATE 0-4 a$ A 10.0.0.$\n$INCLUDE " + inc + "\n",
       false, 11, 0, false, ""},
      {"kept directives make nothing", "$GENERATE 0-9 a$ A 10.0.0.1\n$GENERATE 0-9 b$ A 10.0.0.1\n",
       true, 2, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string main = write("main.zone", c.text);
    zuMasterFileParser parser(main, "example.", true, false);
    parser.setKeepDirectives(c.keepDirectives);
    parser.setMaxGeneratedTotal(10);
    Rec r;
    std::size_t records = 0;
    u16 code = 0;
    try {
      while (parser.nextRecord(r.name, r.ttl, r.type, r.rdata, r.comment, r.aging, r.enabled))
        ++records;
    } catch (const zuException& e) {
      code = e.code();
      EXPECT_EQ(e.message().paramRef('f'), c.inInclude ? inc : main);
      EXPECT_EQ(e.message().paramRef('l'), c.line);
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(records, c.records);
  }
  // The count starts again with the next input.
  const std::string full = write("full.zone", "$GENERATE 1-10 a$ A 10.0.0.$\n");
  zuMasterFileParser parser(full, "example.", true, false);
  parser.setKeepDirectives(false);
  parser.setMaxGeneratedTotal(10);
  for (int round = 0; round < 2; ++round) {
    zuRecordCollection zone("example.");
    parser.parse(zone, false);
    EXPECT_EQ(zone.count(zuRRType::kA, 0), 10u);
    ASSERT_TRUE(parser.openFile(full));
  }
  EXPECT_LE(zuMasterFileParser::kDefaultMaxGeneratedTotal, 1048576u);
}

// Whatever an earlier input left behind (an open group, an included file or
// a generator not read to its end), the next file is read from a clean start.
TEST_F(zuMasterFileParserFiles, TheNextFileStartsClean) {
  const std::string good = write("good.zone", "; note\nb A 10.0.0.2\n");
  const std::string inc = write("inc.zone", "a A 10.0.0.1\n$BOGUS\nc A 10.0.0.3\n");
  struct Case {
    const char* what;
    std::string first;
    int reads;  // records read from it; -1: until it fails
  };
  const Case cases[] = {
      {"an open group", "a TXT ( x\n; gone\n", -1},
      {"a failed include", "$INCLUDE " + inc + "\nd A 10.0.0.4\n", -1},
      {"a generator", "$GENERATE 1-3 h$ A 10.0.0.$\n", 1},
  };
  const std::vector<Rec> expected = {{"", "", 0, "", " note", "", true},
                                     {"b.example.", "", zuRRType::kA, "10.0.0.2", "", "", true}};
  for (const Case& c : cases) {
    for (bool byStream : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (byStream ? " then a stream" : " then a file"));
      zuMasterFileParser parser(write("first.zone", c.first), "example.", true, false);
      parser.setKeepDirectives(false);
      Rec r;
      const auto next = [&] {
        return parser.nextRecord(r.name, r.ttl, r.type, r.rdata, r.comment, r.aging, r.enabled);
      };
      if (c.reads < 0) {
        EXPECT_THROW(while (next()){}, zuException);
      }
      for (int i = 0; i < c.reads; ++i) ASSERT_TRUE(next());
      std::ifstream in(good, std::ios::binary);
      if (byStream)
        parser.setStream(in, "good");
      else
        ASSERT_TRUE(parser.openFile(good));
      std::vector<Rec> got;
      while (next()) got.push_back(r);
      EXPECT_EQ(got, expected);
    }
  }
}

}  // namespace

namespace {

TEST(zuMasterFileParser, LookupsRestOfLineAndFillRecord) {
  EXPECT_EQ(zuMasterFileParser::lookupDirective("$include"), 2u);
  EXPECT_EQ(zuMasterFileParser::lookupDirective("$Generate"), 1u);
  EXPECT_EQ(zuMasterFileParser::lookupDirective("$ORIGINX"), 0u);
  EXPECT_EQ(zuMasterFileParser::lookupClass("in"), 1u);
  EXPECT_EQ(zuMasterFileParser::lookupClass("HS"), 4u);
  EXPECT_EQ(zuMasterFileParser::lookupClass("ANY"), 0u);

  std::istringstream in("first  two\tthree ; c\n");
  zuMasterFileParser rest("r", "");
  rest.setStream(in, "r");
  std::string text = "unchanged";
  rest.restOfLine(text);  // the end of line read before the first line
  EXPECT_EQ(text, "unchanged");
  rest.restOfLine(text);
  EXPECT_EQ(text, "first  two\tthree");
  EXPECT_EQ(rest.kind(), zuTokenKind::Comment);

  std::istringstream zone("www 60 IN MX 10 mail ; c\n");
  zuMasterFileParser parser("z", "example.");
  parser.setOrigin("example.", true);
  parser.setStream(zone, "z");
  zuResourceRecord record;
  ASSERT_TRUE(parser.fillRecord(record));
  EXPECT_EQ(record.name(), "www.example.");
  EXPECT_EQ(record.TTL(), "60");
  EXPECT_EQ(record.type(), zuRRType::kMX);
  EXPECT_EQ(record.data(), "10\tmail.example.");
  EXPECT_EQ(record.comment(), " c");
  EXPECT_TRUE(record.enabled());
  EXPECT_FALSE(parser.fillRecord(record));
}

}  // namespace

namespace {

// Parses the text into a collection, writes it and reads that back.
struct RoundTrip {
  std::string written;
  std::vector<Rec> first;
  std::vector<Rec> second;
};

std::vector<Rec> recordsOf(const zuRecordCollection& zone) {
  std::vector<Rec> out;
  for (u32 i = 0; i < zone.count(zuRRType::kAny, 0); ++i) {
    const zuResourceRecord& r = *zone.recordAt(i, zuRRType::kAny, 0);
    out.push_back({r.name(), r.TTL(), r.type(), r.data(), r.comment(), r.aging(), r.enabled()});
  }
  return out;
}

// Under the origin given, or none when it is empty.
RoundTrip roundTrip(const std::string& text, bool keepDirectives = false,
                    const std::string& origin = "example.") {
  RoundTrip result;
  zuRecordCollection zone(origin);
  {
    std::istringstream in(text);
    zuMasterFileParser parser("t.zone", origin);
    parser.setOrigin(origin, !origin.empty());
    parser.setStream(in, "t.zone");
    parser.setKeepDirectives(keepDirectives);
    parser.parse(zone, false);
  }
  result.first = recordsOf(zone);
  std::ostringstream out;
  zone.writeZone(out, true);
  result.written = out.str();
  std::istringstream again(result.written);
  zuMasterFileParser reread("again", origin);
  reread.setOrigin(origin, !origin.empty());
  reread.setStream(again, "again");
  reread.setKeepDirectives(keepDirectives);
  zuRecordCollection copy(origin);
  reread.parse(copy, false);
  result.second = recordsOf(copy);
  return result;
}

TEST(zuMasterFileParser, WithoutTTLDirectiveARecordTakesTheLastStatedTTL) {
  const auto records = parseAll(
      "x A 10.0.0.9\n"
      "@ 60 SOA ns hm 1 2 3 4 300\n"
      "@ NS ns\n"
      "ns 120 A 10.0.0.1\n"
      ";<!dis:d 5 A 10.0.0.8>\n"
      "b A 10.0.0.2\n"
      "$TTL 30\n"
      "c A 10.0.0.3\n");
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[0].ttl, "");  // before any stated TTL: the zone's
  EXPECT_EQ(records[2].ttl, "60");
  // A disabled line reads the TTL in force but states none.
  EXPECT_EQ(records[4].ttl, "5");
  EXPECT_EQ(records[5].ttl, "120");
  // "$TTL" replaces the rule.
  EXPECT_EQ(records[6].ttl, "30");
  const auto withTTL = parseAll("$TTL 300\na 60 A 10.0.0.1\nb A 10.0.0.2\n");
  ASSERT_EQ(withTTL.size(), 2u);
  EXPECT_EQ(withTTL[1].ttl, "");
}

TEST(zuMasterFileParser, AMarkerThatHoldsNoRecordStaysAComment) {
  for (const char* line : {";<!dis: just a note", ";<!dis:www IN BOGUS 1>x", ";<!dis:\"open",
                           ";<!dis:a A 1 ) >", ";<!dis:$TTL 5>"}) {
    SCOPED_TRACE(line);
    // Each fails inside the marker, and must not stop the zone either.
    const RoundTrip r = roundTrip(std::string(line) + "\nb A 10.0.0.2\n");
    ASSERT_EQ(r.first.size(), 2u);
    EXPECT_EQ(r.first[0], (Rec{"", "", 0, "", std::string(line).substr(1), "", true}));
    EXPECT_NE(r.written.find(std::string(line) + "\n"), std::string::npos) << r.written;
    EXPECT_EQ(r.second, r.first);
  }
}

// RFC 3597 generic rdata of a type of the table is the record it encodes,
// held and written in the type's own text form, in a disabled marker too;
// bytes that are no such record are refused on their line.
TEST(zuMasterFileParser, GenericRdataIsTheRecordItEncodes) {
  const struct {
    const char* line;
    u32 type;
    const char* rdata;
  } cases[] = {
      {"t TXT \\# 3 026869", zuRRType::kTXT, "hi"},
      // A quote, a backslash, an empty string, control and 8-bit bytes.
      {"t TXT \\# 11 02223b015c000409ff2078", zuRRType::kTXT, "\\\";\t\\\\\t\t\\009\\255 x"},
      {"h HINFO \\# 4 01610162", zuRRType::kHINFO, "a\tb"},
      // A '>' in a string, which a disabled line keeps inside its quotes.
      {"t TXT \\# 3 023e3b", zuRRType::kTXT, ">;"},
      {"m MX ( \\# 16 000a046d61696c\n 076578616d706c6500 )", zuRRType::kMX, "10\tmail"},
      // The root, which the text form once read as names "\#" and "3".
      {"m MX \\# 3 000a00", zuRRType::kMX, "10\t."},
      {"n NS \\# 1 00", zuRRType::kNS, "."},
      {"c CNAME \\# 19 06746172676574056f74686572047465737400", zuRRType::kCNAME,
       "target.other.test."},
      // Label bytes that mean something in zone text are escaped.
      {"c CNAME \\# 18 03612e620140022478076578616d706c6500", zuRRType::kCNAME, "a\\.b.\\@.\\$x"},
      {"c CNAME \\# 5 033e203b00", zuRRType::kCNAME, "\\062\\032\\;."},
      // Marks escaped, as Knot reads no other bare.
      {"c CNAME \\# 10 082d5f2f2a3c235b7e00", zuRRType::kCNAME, "-_/*\\<\\035\\091\\~."},
      {"s SRV \\# 19 0000000513c403736970076578616d706c6500", zuRRType::kSRV, "0\t5\t5060\tsip"},
      {"n NAPTR \\# 14 0064000a01750153042178212100", zuRRType::kNAPTR,
       "100\t10\tu\tS\t!x!!\t."},
      {"@ SOA \\# 28 026e7300026868000000000700000e10000002580001518000000258", zuRRType::kSOA,
       "ns.\thh.\t7\t3600\t600\t86400\t600"},
      {"a A \\# 4 c0000201", zuRRType::kA, "192.0.2.1"},
      {"a A \\# 000004 c0000201", zuRRType::kA, "192.0.2.1"},
      {"v AAAA \\# 16 20010db8000000000000000000000001", zuRRType::kAAAA, "2001:db8::1"},
      {"l LOC \\# 16 00121313899a6b408083b0e900989680", zuRRType::kLOC,
       "44 45 14.944 N\t2 23 50.505 E\t0.00m\t1m\t10m\t10m"},
      {"d DS \\# 6 ec450501abcd", zuRRType::kDS, "60485\t5\t1\tABCD"},
      {"k DNSKEY \\# 8 0101030803010001", zuRRType::kDNSKEY, "257\t3\t8\tAwEAAQ=="},
      {"w WKS \\# 9 0a0000010600000040", zuRRType::kWKS, "10.0.0.1\t6\t25"},
      {"w WKS \\# 5 0a00000111", zuRRType::kWKS, "10.0.0.1\t17"},
      {"n NSEC \\# 17 04686f73740000066000000000038001 40", zuRRType::kNSEC,
       "host.\tA NS RRSIG NSEC TYPE32769"},
      {"r RRSIG \\# 28 0001080200000e1070dbd8805e0be1000a52076578616d706c6500a0", zuRRType::kRRSIG,
       "A\t8\t2\t3600\t20300101000000\t20200101000000\t2642\t\toA=="},
      // Refused: short, left over, odd or no hex, no length, a compression
      // pointer, an empty TXT, a string past the data, a LOC of version 1, a
      // WKS bitmap ending in zero, NSEC windows out of order, a type of this
      // system's own.
      {"n NSEC \\# 17 04686f7374000006600000000003 000140", 0, nullptr},
      {"a A \\# 4 c00002", 0, nullptr},
      {"a A \\# 3 c0000201", 0, nullptr},
      {"a A \\# 4 c000020", 0, nullptr},
      {"a A \\# 4 c00002zz", 0, nullptr},
      {"a A \\# 4", 0, nullptr},
      {"a A \\#", 0, nullptr},
      {"a A \\# 65536 00", 0, nullptr},
      {"a A \\# 0065536 00", 0, nullptr},
      {"m MX \\# 4 000ac000", 0, nullptr},
      {"t TXT \\# 0", 0, nullptr},
      {"t TXT \\# 2 0261", 0, nullptr},
      {"l LOC \\# 16 01121313899a6b408083b0e900989680", 0, nullptr},
      // A size of 0 x 10^1 cm, which "0m" would write as 0 x 10^0.
      {"l LOC \\# 16 00011313899a6b408083b0e900989680", 0, nullptr},
      {"w WKS \\# 6 0a0000010600", 0, nullptr},
      {"x WINS \\# 1 00", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = std::string("b A 10.0.0.1\n") + c.line + "\n";
    if (c.rdata == nullptr) {
      const auto [code, message] = failure(text);
      EXPECT_EQ(code, zuErrIncorrectFormat);
      EXPECT_EQ(message, "Error in file \"t.zone\" line 2. Incorrect format.");
      continue;
    }
    for (const bool enabled : {true, false}) {
      // A marker is one line.
      if (!enabled && std::string(c.line).find('\n') != std::string::npos) continue;
      RoundTrip r;
      try {
        r = roundTrip(enabled ? text : "b A 10.0.0.1\n;<!dis:" + std::string(c.line) + ">\n");
      } catch (const zuException& e) {
        ADD_FAILURE() << e.message().toString();
        continue;
      }
      ASSERT_EQ(r.first.size(), 2u) << r.written;
      EXPECT_EQ(r.first[1].type, c.type);
      EXPECT_EQ(r.first[1].rdata, c.rdata);
      EXPECT_EQ(r.first[1].enabled, enabled);
      // In any order: an SOA is written first.
      std::sort(r.first.begin(), r.first.end(), [](const Rec& a, const Rec& b) { return a.name < b.name; });
      std::sort(r.second.begin(), r.second.end(), [](const Rec& a, const Rec& b) { return a.name < b.name; });
      EXPECT_EQ(r.second, r.first) << r.written;
    }
  }
  // A quoted "\#" is a string like any other.
  EXPECT_EQ(parseAll("t TXT \"\\#\" 3\n")[0].rdata, "\\#\t3");
  // A WKS bitmap reaches port 65535 at most.
  const auto wks = [](std::size_t bitmapBytes) {
    return "w WKS \\# " + std::to_string(5 + bitmapBytes) + " 0a00000111" +
           std::string(2 * (bitmapBytes - 1), '0') + "01\n";
  };
  EXPECT_EQ(parseAll(wks(8192))[0].rdata, "10.0.0.1\t17\t65535");
  EXPECT_EQ(failure(wks(8193)).first, zuErrIncorrectFormat);
  // A "$GENERATE" template is text, kept or run.
  for (const bool keep : {false, true}) {
    Options options;
    options.keepDirectives = keep;
    EXPECT_EQ(failure("$GENERATE 1-2 g$ A \\# 4 0a000001\n", options).first,
              zuErrIncorrectFormat);
  }
}

// A marker whose name is impossible under the "$ORIGIN" it is read under
// stays a comment; the written zone has no "$ORIGIN" lines of its own, so it
// reads the comment under that origin (at its end), where it is a comment
// again, whatever the zone's origin.
TEST(zuMasterFileParser, AMarkerCommentStaysACommentWhateverTheOriginItWasReadUnder) {
  const std::string l63(63, 'a');
  // 255 bytes in label form, with the root; one relative of as many.
  const std::string longest = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'b') + ".";
  const std::string relative = longest.substr(0, longest.size() - 1);
  const struct {
    const char* what;
    std::string origin;
    std::string longOrigin;
  } cases[] = {
      {"under example.", "example.", longest},
      {"under no origin", "", longest},
      {"a relative origin under none", "", relative},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = "a A 10.0.0.1\n$ORIGIN " + c.longOrigin +
                             "\n;<!dis:x A 192.0.2.1>\n;<!dis:y\tIN\tA\t192.0.2.2>\n"
                             "$ORIGIN example.\nz A 10.0.0.3\n;<!dis:w A 10.0.0.4>\n";
    RoundTrip r = roundTrip(text, false, c.origin);
    ASSERT_EQ(r.first.size(), 5u) << r.written;
    EXPECT_EQ(r.first[1], (Rec{"", "", 0, "", "<!dis:x A 192.0.2.1>", "", true}));
    EXPECT_EQ(r.first[2], (Rec{"", "", 0, "", "<!dis:y\tIN\tA\t192.0.2.2>", "", true}));
    // The marker possible where it stands is a disabled record, as always.
    EXPECT_EQ(r.first[4].enabled, false);
    EXPECT_NE(r.written.find("$ORIGIN " + c.longOrigin + "\n;<!dis:x A 192.0.2.1>\n"),
              std::string::npos)
        << r.written;
    const auto byComment = [](const Rec& a, const Rec& b) {
      return std::tie(a.comment, a.name) < std::tie(b.comment, b.name);
    };
    std::sort(r.first.begin(), r.first.end(), byComment);
    std::sort(r.second.begin(), r.second.end(), byComment);
    EXPECT_EQ(r.second, r.first) << r.written;
  }
  // Without comments, the record after such a marker was read under no
  // other origin.
  {
    std::istringstream in("$ORIGIN " + longest + "\n;<!dis:x A 192.0.2.1>\n$ORIGIN example.\n" +
                          "a A 10.0.0.1\n");
    zuMasterFileParser parser("t.zone", "example.");
    parser.setOrigin("example.", true);
    parser.setStream(in, "t.zone");
    parser.setKeepComments(false);
    zuResourceRecord record;
    ASSERT_TRUE(parser.fillRecord(record));
    EXPECT_EQ(record.type(), zuRRType::kA);
    EXPECT_EQ(record.markerOrigin(), "");
  }
  // Merged into a zone of another origin, or selected into one, the comment
  // keeps the origin its text is read under.
  std::istringstream in("$ORIGIN " + longest + "\n;<!dis:x A 192.0.2.1>\n");
  zuMasterFileParser parser("t.zone", "example.");
  parser.setOrigin("example.", true);
  parser.setStream(in, "t.zone");
  zuRecordCollection zone("example.");
  parser.parse(zone, false);
  zuRecordCollection merged("other.");
  merged.merge(zone);
  zuRecordCollection selected("other.");
  EXPECT_EQ(zone.select(&selected, nullptr, zuRRType::kNone, 0), 1u);
  for (const zuRecordCollection* z : {&zone, &merged, &selected}) {
    ASSERT_EQ(z->count(zuRRType::kAny, 0), 1u);
    EXPECT_EQ(z->recordAt(0, zuRRType::kAny, 0)->markerOrigin(), longest);
  }
  // Put in a record's place in another zone (`replaceAt`), it keeps it too:
  // written there, it reads back as the comment it is.
  zuRecordCollection replaced("example.");
  replaced.addRecord("a", "", zuRRType::kA, "10.0.0.1", "", "", true);
  ASSERT_NE(replaced.replaceAt(0, *zone.recordAt(0, zuRRType::kAny, 0)), nullptr);
  std::ostringstream written;
  replaced.writeZone(written, true);
  const std::vector<Rec> back = parseAll(written.str());
  ASSERT_EQ(back.size(), 1u) << written.str();
  EXPECT_EQ(back[0], (Rec{"", "", 0, "", "<!dis:x A 192.0.2.1>", "", true})) << written.str();
}

// Records whose text the writer once wrote so that it read back otherwise.
TEST(zuMasterFileParser, WrittenTextReadsBackIntoTheSameRecords) {
  const char* const cases[] = {
      // '>' in a live owner, then a disabled record that takes that owner.
      "q>r A 10.0.0.1\n;<!dis:\tIN\tA\t10.0.0.2>\n",
      // An escaped control byte is that byte: "\DDD" alone, in strings and names.
      "t TXT \"x\\\x03y\" x\\\x03y\nq\\\x03r A 10.0.0.3\nm MX 5 q\\\x03r\n",
      "t TXT \"a\\\tb\"\n",
      // Quoted words where names stand, inside words and in a key.
      "\"a b\" A 10.0.0.4\nc CNAME \"x;y\"\nk DNSKEY 257 3 8 \"AwE\" AA==\n",
      "t TXT \"a\"\"b\" \"abc\"def a\"b c\"d\n",
      "w WKS 10.0.0.1 tcp \"smtp\" ftp\n",
      // NUL inside quotes and in a comment.
      "t TXT \"a\\000b\" ; c\\000d\n",
      "l LOC \"1\t2\" 30 N 3 E 10m\n",
      // A disabled line after generated records takes the last one's owner,
      // as the written zone (every record with its owner) gives it.
      "$GENERATE 1-2 h$ A 10.0.0.$\n;<!dis:\tIN\tA\t10.0.0.9>\n",
      // A disabled line before any owner takes the origin (the written zone,
      // its SOA first, would give it one).
      ";<!dis:\tIN\tA\t10.0.0.2>\nb A 10.0.0.3\n",
      // A quote after a blank that follows an escaped backslash opens a string.
      "l LOC 1 N \\\\ \"a\" 2 E 10m\n",
      // A name that is the label "#" under the origin, first in its rdata,
      // where "\#" would open generic rdata.
      "c CNAME \\#.example.\nr RP \\#.example. t\nn NSEC \\#.example. A\nm MX 1 \\#.example.\n",
  };
  for (const bool keep : {false, true}) {
    for (const char* text : cases) {
      SCOPED_TRACE(std::string(text) + (keep ? " (directives kept)" : ""));
      const RoundTrip r = roundTrip(text, keep);
      EXPECT_FALSE(r.first.empty());
      EXPECT_EQ(r.second, r.first) << r.written;
    }
    // A raw NUL in a marker reads as the "\000" its comment is written with.
    static const char kNul[] = "a A 10.0.0.1\n;<!dis:\tIN\tTXT\tx\0y>\n";
    const RoundTrip nul = roundTrip(std::string(kNul, sizeof kNul - 1), keep);
    ASSERT_EQ(nul.first.size(), 2u);
    EXPECT_EQ(nul.first[1], (Rec{"a", "", zuRRType::kTXT, "x\\000y", "", "", false}));
    EXPECT_EQ(nul.second, nul.first) << nul.written;
  }
  // A kept "$GENERATE" keeps a quoted word after an escaped backslash as it is.
  const RoundTrip gen = roundTrip("$GENERATE 1-2 h$ A \\\\ \"a\"\n", true);
  ASSERT_EQ(gen.first.size(), 1u);
  EXPECT_EQ(gen.first[0].rdata, "$GENERATE\t1-2\th$.example.\tA\t\\\\\t\"a\"");
  EXPECT_EQ(gen.second, gen.first) << gen.written;
  // The disabled record takes the owner as its own text writes it.
  const RoundTrip dis = roundTrip("q>r A 10.0.0.1\n;<!dis:\tIN\tA\t10.0.0.2>\n");
  ASSERT_EQ(dis.first.size(), 2u);
  EXPECT_EQ(dis.first[1].name, "q\\062r");
  EXPECT_NE(dis.written.find(";<!dis:q\\062r\t\tIN\tA\t10.0.0.2>"), std::string::npos);
  const RoundTrip ctl = roundTrip("t TXT \"x\\\x03y\"\nq\\\x03r A 10.0.0.3\n");
  EXPECT_NE(ctl.written.find("\"x\\003y\""), std::string::npos) << ctl.written;
  EXPECT_NE(ctl.written.find("q\\003r\t"), std::string::npos) << ctl.written;
}

// Text that read back as something else once written: a name that is the
// label "@", a CR inside a comment or a string, the fuzz findings on this
// system's own extensions, a form feed before a LOC number.
TEST(zuMasterFileParser, WrittenTextKeepsLabelsCommentsAndStrings) {
  struct Case {
    std::string text;
    std::vector<Rec> records;
    std::vector<const char*> written;
  };
  const Case cases[] = {
      {"@.example. TXT x\nc CNAME @.example.\nm MX 10 @.EXAMPLE.\nn NSEC @.example. A\n",
       {{"\\@", "", zuRRType::kTXT, "x", "", "", true},
        {"c", "", zuRRType::kCNAME, "\\@", "", "", true},
        {"m", "", zuRRType::kMX, "10\t\\@", "", "", true},
        {"n", "", zuRRType::kNSEC, "\\@\tA", "", "", true}},
       {"\n\\@\t\tIN\tTXT\t\"x\"\n", "CNAME\t\\@\n", "MX\t10\t\\@\n", "NSEC\t\\@\tA\n"}},
      // BIND reads a comment up to LF, and a CR inside quotes as a byte.
      {"; a comment\rwww A 192.0.2.66\nt TXT \"a\rb\" ; x\ry\n",
       {{"", "", 0, "", " a comment\rwww A 192.0.2.66", "", true},
        {"t", "", zuRRType::kTXT, "a\\013b", " x\ry", "", true}},
       {"\n; a comment\rwww A 192.0.2.66\n", "\"a\\013b\"\t; x\ry\n"}},
      // A CR before the line end is part of it, in a comment too.
      {"a A 10.0.0.1 ; c\r\r\nb A 10.0.0.2\r\n",
       {{"a", "", zuRRType::kA, "10.0.0.1", " c", "", true},
        {"b", "", zuRRType::kA, "10.0.0.2", "", "", true}},
       {"; c\n"}},
      // A typeless line with nothing but a marker comment is that marker.
      {" N/A ;<!dis: N/A\n", {{"", "", 0, "", "", "", false}}, {";<!dis:>\n"}},
      {" N/A ;<!dis:b A 10.0.0.2>old\n",
       {{"b", "", zuRRType::kA, "10.0.0.2", "old", "", false}},
       {";<!dis:b\t\tIN\tA\t10.0.0.2>old\n"}},
      {" N/A ; note\n", {{"", "", 0, "", " note", "", true}}, {"\n; note\n"}},
      // A marker whose text is no record (a label over 63 bytes) stays a comment.
      {" N/A ;<!dis:" + std::string(64, 'a') + " A 10.0.0.1\n",
       {{"", "", 0, "", "<!dis:" + std::string(64, 'a') + " A 10.0.0.1", "", true}},
       {"\n;<!dis:aaaa"}},
      // The origin's '>' in a disabled record is written "\062", and so read.
      {"$ORIGIN >.example.\n;<!dis: PTR t\n",
       {{"", "", zuRRType::kPTR, "t.\\062", "", "", false}},
       {"PTR\tt.\\062>\n"}},
      // An aging text ending in a backslash: the "]" after it is read as escaped.
      {"x [AGE:4\\] A 10.0.0.1\n",
       {{"x", "", zuRRType::kA, "10.0.0.1", "", "4\\", true}},
       {"x\t[AGE:4\\]\t"}},
      // An origin that begins with "$" gives owners as a line writes them.
      {"$ORIGIN $o.example.\n@ A 10.0.0.1\n",
       {{"\\$o", "", zuRRType::kA, "10.0.0.1", "", "", true}},
       {"\n\\$o\t\tIN\tA\t10.0.0.1\n"}},
      // BIND reads a LOC number after a form feed, not the form feed written.
      {"l LOC \f52 N 4 E 10m\n",
       {{"l", "", zuRRType::kLOC, "52 N\t4 E\t10m", "", "", true}},
       {"LOC\t52 N\t4 E\t10m\n"}},
  };
  for (const bool keep : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text + (keep ? " (directives kept)" : ""));
      const RoundTrip r = roundTrip(c.text, keep);
      EXPECT_EQ(r.first, c.records);
      for (const char* piece : c.written)
        EXPECT_NE(r.written.find(piece), std::string::npos) << piece << " in\n" << r.written;
      EXPECT_EQ(r.second, r.first) << r.written;
    }
  }
}

}  // namespace

namespace {

TEST_F(zuMasterFileParserFiles, AnIncludedFileTakesTheOwnerAndTheLastStatedTTL) {
  // As BIND reads it: the owner goes in and does not come out; without
  // "$TTL" the last stated TTL goes in and comes out.
  const std::string inc = write("inc.zone", "\tA 10.0.0.6\nw 77 A 10.0.0.8\n");
  const std::string main = write("main.zone",
                                 "@ 60 SOA ns hm 1 2 3 4 300\n"
                                 "q 120 A 10.0.0.5\n"
                                 "$INCLUDE " +
                                     inc +
                                     "\n"
                                     "\tA 10.0.0.7\n");
  zuMasterFileParser parser(main, "example.", true, false);
  parser.setKeepDirectives(false);
  const std::vector<Rec> records = readAll(parser);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[2], (Rec{"q.example.", "120", zuRRType::kA, "10.0.0.6", "", "", true}));
  EXPECT_EQ(records[3].name, "w.example.");
  EXPECT_EQ(records[4], (Rec{"q.example.", "77", zuRRType::kA, "10.0.0.7", "", "", true}));
}

TEST_F(zuMasterFileParserFiles, AKeptIncludeIsWrittenUnderItsOwnTTL) {
  const std::string inc = write("inc.zone", "i A 10.0.0.9\n");
  const std::string main =
      write("main.zone", "$TTL 300\n@ SOA ns hm 1 2 3 4 5\n$INCLUDE " + inc +
                             "\n$TTL 60\n$INCLUDE " + inc + "\nz A 10.0.0.4\n");
  zuMasterFileParser parser(main, "example.", true, false);
  zuRecordCollection zone("example.");
  parser.parse(zone, true);
  std::ostringstream out;
  zone.writeZone(out, true);
  // The first include reads the zone's TTL, the second 60.
  EXPECT_EQ(out.str(),
            "$TTL 300\n"
            "@\t\tIN\tSOA\tns\thm\t1\t2\t3\t4\t5\n"
            "$INCLUDE " +
                inc +
                " example.\n"
                "$TTL 60\n"
                "$INCLUDE " +
                inc +
                " example.\n"
                "$TTL 300\n"
                "z\t60\tIN\tA\t10.0.0.4\n");
  // Read back, the same records.
  std::istringstream again(out.str());
  zuMasterFileParser reread("again", "example.");
  reread.setOrigin("example.", true);
  reread.setStream(again, "again");
  zuRecordCollection copy("example.");
  reread.parse(copy, true);
  EXPECT_EQ(recordsOf(copy), recordsOf(zone));
}

TEST_F(zuMasterFileParserFiles, AKeptIncludeIsWrittenAfterALineOfItsOwnerAndTTL) {
  // Read under the owner and TTL of the line before it ("ns1", 3600): the
  // writer, whose SOA goes first and whose sort moves lines, puts it back
  // after a line that gives it both, and the text reads back the same.
  const std::string inc = write("inc.zone", "\tTXT \"in\"\n");
  const std::string main =
      write("main.zone",
            "w 60 TXT \"w\"\n@ 100 SOA ns1 hm 1 2 3 4 5\n@ NS ns1\nns1 3600 A 10.0.0.1\n"
            "$INCLUDE " +
                inc + "\nz 60 A 10.0.0.3\n");
  for (const u32 key :
       {0xFFFFFFFFu, zuRecordCollection::kSortByName, zuRecordCollection::kSortByType}) {
    SCOPED_TRACE(key);
    zuMasterFileParser parser(main, "example.", true, false);
    zuRecordCollection zone("example.");
    parser.parse(zone, true);
    const zuResourceRecord& kept = *zone.recordAt(0, zuRRType::kInclude, 0);
    EXPECT_EQ(kept.name(), "ns1");
    EXPECT_EQ(kept.TTL(), "");
    EXPECT_EQ(kept.aging(), "3600");
    if (key != 0xFFFFFFFFu) zone.sort(key, false);
    std::ostringstream out;
    zone.writeZone(out, true);
    EXPECT_NE(out.str().find("ns1\t3600\tIN\tA\t10.0.0.1\n$INCLUDE " + inc + " example.\n"),
              std::string::npos)
        << out.str();
    std::istringstream again(out.str());
    zuMasterFileParser reread("again", "example.");
    reread.setOrigin("example.", true);
    reread.setStream(again, "again");
    zuRecordCollection copy("example.");
    reread.parse(copy, true);
    std::vector<Rec> before = recordsOf(zone);
    std::vector<Rec> after = recordsOf(copy);
    std::sort(before.begin(), before.end(), [](const Rec& a, const Rec& b) {
      return std::tie(a.name, a.type, a.rdata) < std::tie(b.name, b.type, b.rdata);
    });
    std::sort(after.begin(), after.end(), [](const Rec& a, const Rec& b) {
      return std::tie(a.name, a.type, a.rdata) < std::tie(b.name, b.type, b.rdata);
    });
    EXPECT_EQ(after, before) << out.str();
  }
}

TEST_F(zuMasterFileParserFiles, AKeptIncludeWithoutTTLKeepsItsFilesLastStatedTTL) {
  // Without "$TTL" the included file's records take the TTL last stated in
  // it; a "$TTL" line before the kept "$INCLUDE" would give them its own.
  const std::string inc = write("f3-inc.zone", "i1 600 A 192.0.2.7\nabs TXT \"no ttl here\"\n");
  const std::string main =
      write("main.zone", "@ 3600 IN SOA ns hm 1 2 3 4 5\n$INCLUDE " + inc + " sub\nz A 10.0.0.4\n");
  const auto expanded = [](std::istream& in) {
    zuMasterFileParser parser("t", "example.");
    parser.setOrigin("example.", true);
    parser.setStream(in, "t");
    parser.setKeepDirectives(false);
    zuRecordCollection zone("example.");
    parser.parse(zone, true);
    return recordsOf(zone);
  };
  std::ifstream original(main, std::ios::binary);
  const std::vector<Rec> want = expanded(original);
  ASSERT_EQ(want.size(), 4u);
  EXPECT_EQ(want[2], (Rec{"abs.sub", "600", zuRRType::kTXT, "no ttl here", "", "", true}));
  zuMasterFileParser parser(main, "example.", true, false);
  zuRecordCollection zone("example.");
  parser.parse(zone, true);
  std::ostringstream out;
  zone.writeZone(out, true);
  EXPECT_EQ(out.str(),
            "@\t3600\tIN\tSOA\tns\thm\t1\t2\t3\t4\t5\n"
            "$INCLUDE " +
                inc +
                " sub.example.\n"
                "$TTL 5\n"
                "z\t3600\tIN\tA\t10.0.0.4\n");
  // The include's own records read as in the original. (A TTL stated in the
  // kept file does not reach "z" after it: the file is not read.)
  std::istringstream written(out.str());
  const std::vector<Rec> got = expanded(written);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(std::vector<Rec>(got.begin(), got.begin() + 3),
            std::vector<Rec>(want.begin(), want.begin() + 3));
  // Kept again, the same bytes.
  std::istringstream again(out.str());
  zuMasterFileParser reread("again", "example.");
  reread.setOrigin("example.", true);
  reread.setStream(again, "again");
  zuRecordCollection copy("example.");
  reread.parse(copy, true);
  std::ostringstream second;
  copy.writeZone(second, true);
  EXPECT_EQ(second.str(), out.str());
}

// Without "$TTL" at a kept include the zone's "$TTL" line goes after it; a
// record read before any TTL was stated (none of its own: the zone's) must
// not come after a line that states one there, or it reads back with that.
TEST_F(zuMasterFileParserFiles, ARecordWithoutTTLIsWrittenWhereItReadsBackWithoutOne) {
  const std::string inc = write("inc.zone", "i A 10.0.0.9\n");
  // After an include under its own "$TTL" the reader counts the TTL as
  // changed: a record without one must come before it.
  const std::string ownTTL = write("own.zone",
                                   "$TTL 300\n@ SOA ns hm 1 2 3 4 5\nz A 10.0.0.1\n"
                                   ";<!dis:y\tIN\tA\t10.0.0.3>\nb A 10.0.0.2\n$TTL 60\n"
                                   "$INCLUDE " +
                                       inc + "\nc A 10.0.0.5\n");
  const std::string main = write("main.zone",
                                 "a A 10.0.0.1\n;<!dis:d\tIN\tA\t10.0.0.3>\n"
                                 "$GENERATE 1-2 g$ A 10.0.0.$\nb 60 A 10.0.0.4\n$INCLUDE " +
                                     inc + "\n@ 3600 SOA ns hm 1 2 3 4 5\nz 60 A 10.0.0.2\n");
  for (const auto& [file, key] : std::vector<std::pair<std::string, u32>>{
           {main, 0xFFFFFFFFu},
           {main, zuRecordCollection::kSortByName},
           {main, zuRecordCollection::kSortByType},
           {ownTTL, 0xFFFFFFFFu},
           {ownTTL, zuRecordCollection::kSortByName},
           {ownTTL, zuRecordCollection::kSortByType}}) {
    SCOPED_TRACE(file + " " + std::to_string(key));
    zuMasterFileParser parser(file, "example.", true, false);
    zuRecordCollection zone("example.");
    parser.parse(zone, true);
    EXPECT_EQ(zone.recordAt(0, zuRRType::kA, 0)->TTL(), "");
    if (key != 0xFFFFFFFFu) zone.sort(key, false);
    std::ostringstream out;
    zone.writeZone(out, true);
    std::istringstream again(out.str());
    zuMasterFileParser reread("again", "example.");
    reread.setOrigin("example.", true);
    reread.setStream(again, "again");
    zuRecordCollection copy("example.");
    reread.parse(copy, true);
    std::vector<Rec> before = recordsOf(zone);
    std::vector<Rec> after = recordsOf(copy);
    const auto byName = [](const Rec& x, const Rec& y) {
      return std::tie(x.name, x.type, x.rdata) < std::tie(y.name, y.type, y.rdata);
    };
    std::sort(before.begin(), before.end(), byName);
    std::sort(after.begin(), after.end(), byName);
    EXPECT_EQ(after, before) << out.str();
    // Written again, the same bytes.
    std::ostringstream second;
    copy.writeZone(second, true);
    EXPECT_EQ(second.str(), out.str());
  }
  // A second SOA is dropped, never written: what follows takes no TTL from it.
  const std::string twoSOA = write("two-soa.zone",
                                   "@ 1600 SOA ns hm 1 2 3 4 5\n@ 3600 SOA ns hm 1 2 3 4 5\n"
                                   "$INCLUDE " +
                                       inc + "\nb A 10.0.0.5\n");
  zuMasterFileParser parser(twoSOA, "example.", true, false);
  const std::vector<Rec> records = readAll(parser);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].aging, "1600");
  EXPECT_EQ(records[2].ttl, "1600");
}

TEST_F(zuMasterFileParserFiles, AnEscapedFinalDotInTheIncludeOriginKeepsItRelative) {
  const std::string inc = write("inc.zone", "a A 10.0.0.1\nc CNAME x\\.\n");
  const std::string main = write("main.zone", "$INCLUDE " + inc + " i\\.\n");
  zuMasterFileParser parser(main, "sub.gen.example.", true, false);
  parser.setKeepDirectives(false);
  const std::vector<Rec> records = readAll(parser);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "a.i\\..sub.gen.example.");
  EXPECT_EQ(records[1].rdata, "x\\..i\\..sub.gen.example.");
}

// A directive or a marker on the last line reads the same whatever ends it,
// the end of the input included, in every mode of the parser; the zone is
// written as it was read and reads back with the same records, kept and
// expanded (a kept include lost at the end of the input left three records
// of four, with success).
TEST_F(zuMasterFileParserFiles, ALastLineReadsTheSameWhateverEndsIt) {
  const std::string origin = "sub.gen.example.";
  const std::string inc = write("f1-inc.zone", "i1 A 192.0.2.1\n");
  const std::string head = "$TTL 300\n@ SOA ns hm 1 2 3 4 5\na A 192.0.2.2\n";
  const std::string lastLines[] = {
      "$INCLUDE " + inc + " sub.gen.example.",
      "$INCLUDE " + inc + " SUB.Gen.Example.",
      "$INCLUDE " + inc + " other.example.",
      "$INCLUDE " + inc + " rel",
      "$INCLUDE " + inc,
      "$INCLUDE \"" + inc + "\" sub.gen.example.",
      "  $INCLUDE " + inc + " sub.gen.example.",
      "$INCLUDE " + inc + " sub.gen.example. ; note",
      "$INCLUDE " + inc + "\t; note",
      "$ORIGIN other.example.",
      "$TTL 60",
      "$GENERATE 1-2 g$ A 192.0.2.$",
      ";<!dis:m\tIN\tA\t192.0.2.9>",
      ";<!dis:m\tIN\tA\t192.0.2.9>old",
      ";<!dis:\tIN\tTXT\tx>",
      "; note",
  };
  struct Mode {
    bool keepDirectives, keepComments, parseDisabled;
  };
  const auto read = [&](const std::string& text, const Mode& mode, std::string* written) {
    std::istringstream in(text);
    zuMasterFileParser parser("t.zone", origin);
    parser.setOrigin(origin, true);
    parser.setStream(in, "t.zone");
    parser.setKeepDirectives(mode.keepDirectives);
    parser.setKeepComments(mode.keepComments);
    parser.setParseDisabled(mode.parseDisabled);
    zuRecordCollection zone(origin);
    parser.parse(zone, true);
    if (written != nullptr) {
      std::ostringstream out;
      zone.writeZone(out, true);
      *written = out.str();
    }
    std::vector<Rec> records = recordsOf(zone);
    std::sort(records.begin(), records.end(), [](const Rec& a, const Rec& b) {
      return std::tie(a.name, a.type, a.rdata, a.comment) <
             std::tie(b.name, b.type, b.rdata, b.comment);
    });
    return records;
  };
  for (const std::string& last : lastLines) {
    for (const bool keepDirectives : {true, false}) {
      for (const bool keepComments : {true, false}) {
        for (const bool parseDisabled : {true, false}) {
          const Mode mode{keepDirectives, keepComments, parseDisabled};
          const Mode expanded{false, keepComments, parseDisabled};
          SCOPED_TRACE(last + (keepDirectives ? " kept" : " expanded") +
                       (keepComments ? ", comments" : "") + (parseDisabled ? ", markers" : ""));
          std::string wantWritten;
          const std::vector<Rec> want = read(head + last + "\n", mode, &wantWritten);
          const std::vector<Rec> wantExpanded = read(head + last + "\n", expanded, nullptr);
          for (const char* ending : {"", "\n", "\r\n", "\r"}) {
            SCOPED_TRACE(::testing::PrintToString(std::string(ending)));
            std::string written;
            EXPECT_EQ(read(head + last + ending, mode, &written), want);
            EXPECT_EQ(written, wantWritten);
            // Written, it reads back the same, kept and with its includes read.
            EXPECT_EQ(read(written, mode, nullptr), want) << written;
            EXPECT_EQ(read(written, expanded, nullptr), wantExpanded) << written;
          }
        }
      }
    }
  }
  // The include is read at the end of the input as on any line.
  const Mode expanded{false, true, true};
  const std::vector<Rec> records = read(head + "$INCLUDE " + inc + " sub.gen.example.", expanded,
                                        nullptr);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2], (Rec{"i1", "", zuRRType::kA, "192.0.2.1", "", "", true}));
  const Mode kept{true, true, true};
  std::string written;
  read(head + "$INCLUDE " + inc + " sub.gen.example. ; note", kept, &written);
  EXPECT_NE(written.find("\n$INCLUDE " + inc + " sub.gen.example.\t; note\n"), std::string::npos)
      << written;
  // A control byte in the file name would be written as "\DDD", another name.
  for (const bool keep : {true, false}) {
    Options options;
    options.keepDirectives = keep;
    EXPECT_EQ(failure("$INCLUDE \"f\x1c.zone\" sub.gen.example.\n", options).first,
              zuErrIncorrectFormat);
  }
  // The origin word is held as "$ORIGIN" holds its name: a control byte as
  // "\DDD", a quoted word as one name.
  for (const std::string word : {"\x0c$q", "\"o x\""}) {
    SCOPED_TRACE(word);
    const std::string text = head + "$INCLUDE " + inc + " " + word + "\n";
    std::string first;
    const std::vector<Rec> read1 = read(text, kept, &first);
    std::string second;
    EXPECT_EQ(read(first, kept, &second), read1) << first;
    EXPECT_EQ(second, first);
  }
  // Under no known origin too.
  const RoundTrip unknown = roundTrip("$INCLUDE " + inc + " \x0c$q\n", true, "");
  ASSERT_EQ(unknown.first.size(), 1u);
  EXPECT_EQ(unknown.first[0].rdata, "$INCLUDE " + inc + " \\012$q");
  EXPECT_EQ(unknown.second, unknown.first) << unknown.written;
  // A comment and a line after it: the directive's own words, not the next line's.
  const std::string label(60, 'z');
  read(head + "$INCLUDE " + inc + " sub.gen.example. ; note\n" + label + "." + label + "." +
           label + " A 192.0.2.4\n",
       kept, &written);
  EXPECT_NE(written.find("\n$INCLUDE " + inc + " sub.gen.example.\t; note\n"), std::string::npos)
      << written;
}

TEST(zuMasterFileParser, ANameIsAbsoluteOnlyWhenItsLastDotIsNotEscaped) {
  struct Case {
    const char* line;
    const char* name;
    const char* rdata;
  };
  const Case cases[] = {
      {"o\\. A 192.0.2.2", "o\\..sub.gen.example.", "192.0.2.2"},
      {"b\\\\\\. A 192.0.2.2", "b\\\\\\..sub.gen.example.", "192.0.2.2"},
      // An escaped backslash before it: a real final dot.
      {"a\\\\. A 192.0.2.2", "a\\\\.", "192.0.2.2"},
      {"c\\046 A 192.0.2.2", "c\\046.sub.gen.example.", "192.0.2.2"},
      {"c CNAME x\\.", "c.sub.gen.example.", "x\\..sub.gen.example."},
      {"mx MX 10 y\\.", "mx.sub.gen.example.", "10\ty\\..sub.gen.example."},
      {"s SRV 1 2 3 t\\.", "s.sub.gen.example.", "1\t2\t3\tt\\..sub.gen.example."},
      {"r RP m\\. t\\\\\\.", "r.sub.gen.example.",
       "m\\..sub.gen.example.\tt\\\\\\..sub.gen.example."},
      {"n NSEC z\\. A", "n.sub.gen.example.", "z\\..sub.gen.example.\tA"},
      {"g RRSIG A 8 2 60 20300101000000 20200101000000 1 k\\. AA==", "g.sub.gen.example.",
       "A\t8\t2\t60\t20300101000000\t20200101000000\t1\tk\\..sub.gen.example.\tAA=="},
  };
  for (const bool keep : {false, true}) {
    for (const Case& c : cases) {
      Options options;
      options.keepDirectives = keep;
      const auto records =
          parseAll(std::string("$ORIGIN sub.gen.example.\n") + c.line + "\n", options);
      ASSERT_EQ(records.size(), 1u) << c.line;
      EXPECT_EQ(records[0].name, c.name) << c.line;
      EXPECT_EQ(records[0].rdata, c.rdata) << c.line;
    }
  }
  // "$ORIGIN" itself: an escaped final dot is relative to the origin before.
  const auto origin = parseAll("$ORIGIN sub.gen.example.\n$ORIGIN e\\.\nq A 192.0.2.3\n");
  ASSERT_EQ(origin.size(), 1u);
  EXPECT_EQ(origin[0].name, "q.e\\..sub.gen.example.");
  // Held in a collection, such a name is relative to the zone and reads back so.
  const RoundTrip kept = roundTrip("o\\. A 192.0.2.2\nc CNAME x\\.\nd CNAME y\\.example.\n");
  ASSERT_EQ(kept.first.size(), 3u);
  EXPECT_EQ(kept.first[0].name, "o\\.");
  EXPECT_EQ(kept.first[1].rdata, "x\\.");
  // Its dot before "example." is escaped: no label boundary, the name stays whole.
  EXPECT_EQ(kept.first[2].rdata, "y\\.example.");
  EXPECT_EQ(kept.second, kept.first) << kept.written;
}

TEST(zuMasterFileParser, NamesThatCannotExistOnTheWireAreRefusedWithTheirLine) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 255 bytes in label form: three labels of 63, one of 61, the root.
  const std::string name255 =
      label63 + "." + label63 + "." + label63 + "." + std::string(61, 'd') + ".";
  const std::string name256 =
      label63 + "." + label63 + "." + label63 + "." + std::string(62, 'd') + ".";
  const std::string refused[] = {
      label64 + " A 192.0.2.1",
      name256 + " A 192.0.2.1",
      "c CNAME " + name256,
      "c CNAME " + label64,
      "$ORIGIN a..b",
      "$ORIGIN " + label64 + ".",
      "$INCLUDE nowhere.zone a..b",
      "Ai\\05gx A 192.0.2.1",
      "x\\256 A 192.0.2.1",
      "mx MX 10 .a",
      "@ SOA ns..a hm 1 2 3 4 5",
      "s SRV 1 2 3 " + label64,
      "n NSEC a..b A",
      "$GENERATE 1-1 ${0,64} A 192.0.2.1",
      "$GENERATE 1-1 h$ CNAME a\\05$",
  };
  for (const bool keep : {false, true}) {
    for (const std::string& line : refused) {
      // The generator's names are made, and checked, only when it runs.
      if (keep && line.rfind("$GENERATE", 0) == 0) continue;
      Options options;
      options.keepDirectives = keep;
      const auto got = failure("ok A 192.0.2.9\n" + line + "\n", options);
      EXPECT_EQ(got.first, zuErrIncorrectFormat) << line;
      EXPECT_EQ(got.second, "Error in file \"t.zone\" line 2. Incorrect format.") << line;
    }
  }
  // The largest label and name are taken, an escape counting one byte.
  std::string escaped63;
  for (int i = 0; i < 63; ++i) escaped63 += "\\065";
  const std::string taken[] = {label63 + " A 192.0.2.1", name255 + " A 192.0.2.1",
                               "c CNAME " + name255,     escaped63 + ". A 192.0.2.1",
                               "e\\255\\.x A 192.0.2.1", ". NS ns.example."};
  for (const std::string& line : taken) {
    const auto records = parseAll(line + "\n");
    EXPECT_EQ(records.size(), 1u) << line;
  }
  // Inside a disabled marker such a name leaves the marker a comment.
  const auto note = parseAll(";<!dis:" + label64 + "\tIN\tA\t192.0.2.1>\n");
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0].type, zuRRType::kNone);
  EXPECT_EQ(note[0].comment, "<!dis:" + label64 + "\tIN\tA\t192.0.2.1>");
}

TEST(zuMasterFileParser, AfterAnErrorTheCollectionHoldsEveryRecordBeforeItsLine) {
  // The error ends the parse; what was read before its line stays, the line
  // just before a refused one included.
  const std::string head = "a A 10.0.0.1\nb A 10.0.0.2\n";
  const std::string failing[] = {
      "c CH A 10.0.0.3\n",
      std::string(5000, 'x') + " A 10.0.0.3\n",
      std::string("c A 10.0.0.3\0\n", 14),
      std::string(64, 'c') + " A 10.0.0.3\n",
  };
  for (const std::string& line : failing) {
    std::istringstream in(head + line + "d A 10.0.0.4\n");
    zuMasterFileParser parser("t.zone", "example.");
    parser.setOrigin("example.", true);
    parser.setStream(in, "t.zone");
    parser.setMaxLineLength(4096);
    zuRecordCollection zone("example.");
    zone.addRecord("before", "", zuRRType::kA, "10.0.0.9", "", "", true);
    u32 errorLine = 0;
    try {
      parser.parse(zone, false);
    } catch (const zuException& e) {
      errorLine = e.message().paramUInt('l');
    }
    EXPECT_EQ(errorLine, 3u) << line.substr(0, 20);
    const auto records = recordsOf(zone);
    ASSERT_EQ(records.size(), 3u) << line.substr(0, 20);
    EXPECT_EQ(records[0].name, "before");
    EXPECT_EQ(records[2].name, "b");
  }
  // A zone without SOA keeps the "$TTL" its records were read under.
  std::istringstream in("$TTL 3600\na A 10.0.0.1\nc CH A 10.0.0.3\n");
  zuMasterFileParser parser("t.zone", "example.");
  parser.setOrigin("example.", true);
  parser.setStream(in, "t.zone");
  zuRecordCollection zone("example.");
  EXPECT_THROW(parser.parse(zone, false), zuException);
  EXPECT_EQ(zone.zoneTTL(), "3600");
}

TEST(zuMasterFileParser, ATTLOnAGenerateLineIsTheLastStatedTTL) {
  for (const bool keep : {false, true}) {
    Options options;
    options.keepDirectives = keep;
    const auto records = parseAll(
        "@ 3600 IN SOA ns hm 1 2 3 4 5\n$GENERATE 1-2 g$ 300 A 10.0.0.$\nafter A 192.0.2.9\n",
        options);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(),
              (Rec{"after.example.", "300", zuRRType::kA, "192.0.2.9", "", "", true}))
        << keep;
  }
}

}  // namespace

namespace {

// What a field's text stands for: "\DDD" and "\x" decoded; a last lone
// backslash stands for itself.
std::string decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 3))));
      i += 3;
    } else {
      out.push_back(text[++i]);
    }
  }
  return out;
}

// The rdata field by field (TABs separate fields whatever precedes them).
std::vector<std::string> decodedFields(const std::string& rdata) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = rdata.find('\t', start);
    out.push_back(decoded(rdata.substr(start, end == std::string::npos ? end : end - start)));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// A comment comes back raw but for what would end its line (a CR only at its end).
std::string writtenNote(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && i + 1 == text.size()) || c == 0) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03d", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TEST(zuMasterFileParser, RandomCollectionsWriteAndReadBackTheSame) {
  // The bytes that once broke a round trip, in every field the text carries.
  static const char kHard[] = {'>',  '"',  '\\', '\x01', '\x03', '\x1f', '\x7f',
                               '\0', '\n', '\r', 'a',    'b',    '9',    '\t'};
  for (u32 seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    const auto pick = [&random](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // A word of hard bytes; TABs only where they separate strings (TXT).
    const auto word = [&](bool tabs) {
      std::string out(1, 'a' + static_cast<char>(pick(26)));
      const std::size_t length = 1 + pick(6);
      for (std::size_t i = 0; i < length; ++i) {
        const char c = kHard[pick(sizeof kHard - (tabs ? 0 : 1))];
        if ((c == '\n' || c == '\r') && !tabs) continue;  // fields of one line
        out.push_back(c);
      }
      return out;
    };
    // A name of hard bytes, but no short digit escape ("\9"), which no
    // name may hold.
    const auto nameWord = [&]() {
      std::string out = word(false);
      for (std::size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == '\\' && std::isdigit(static_cast<unsigned char>(out[++i]))) out[i] = 'b';
      return out;
    };
    // Kept "$GENERATE" rdata as the parser builds it, with the words that
    // once gained backslashes at each write.
    static const char* const kTemplateWords[] = {"\\\\", "\"a\"", "\"a b\"", "x\\\"y", "10.0.0.$"};
    zuRecordCollection zone("example.");
    for (u32 i = 0, n = 1 + static_cast<u32>(pick(6)); i < n; ++i) {
      const bool enabled = pick(2) == 0;
      const std::string aging = pick(3) == 0 ? word(false) : "";
      const std::string ttl = pick(2) == 0 ? std::to_string(pick(100000)) : "";
      const std::string comment = pick(2) == 0 ? word(true) : "";
      std::string name = nameWord();
      switch (pick(7)) {
        case 0:
          zone.addRecord(name, ttl, zuRRType::kA, word(false), comment, aging, enabled);
          break;
        case 1:
          zone.addRecord(name, ttl, zuRRType::kMX, std::to_string(pick(100)) + "\t" + nameWord(),
                         comment, aging, enabled);
          break;
        case 2:
          zone.addRecord(name, ttl, zuRRType::kCNAME, nameWord(), comment, aging, enabled);
          break;
        case 3:
          // Written field by field, its quotes kept as strings.
          zone.addRecord(name, ttl, zuRRType::kLOC, word(false), comment, aging, enabled);
          break;
        case 4: {
          std::string text = "$GENERATE\t1-2\th$.example.\tA";
          for (std::size_t k = 0, words = 1 + pick(3); k < words; ++k)
            text += std::string("\t") + kTemplateWords[pick(std::size(kTemplateWords))];
          zone.addRecord("", "", zuRRType::kGenerate, text, comment, "", true);
          break;
        }
        case 5:
          // A note that begins like a disabled record but holds none.
          zone.addRecord("", "", zuRRType::kNone, "", "<!dis:" + word(true), "", enabled);
          break;
        default:
          zone.addRecord(name, ttl, zuRRType::kTXT, word(true), comment, aging, enabled);
          break;
      }
    }
    std::ostringstream out;
    zone.writeZone(out, true);
    const std::string text = out.str();
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
    const auto read = [](const std::string& zoneText) {
      std::istringstream in(zoneText);
      zuMasterFileParser parser("r", "example.");
      parser.setOrigin("example.", true);
      parser.setStream(in, "r");
      zuRecordCollection back("example.");
      parser.parse(back, false);
      return recordsOf(back);
    };
    std::vector<Rec> first;
    ASSERT_NO_THROW(first = read(text));
    const std::vector<Rec> before = recordsOf(zone);
    ASSERT_EQ(first.size(), before.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(decoded(first[i].name), decoded(before[i].name)) << i;
      EXPECT_EQ(first[i].ttl, before[i].ttl) << i;
      EXPECT_EQ(first[i].type, before[i].type) << i;
      EXPECT_EQ(decodedFields(first[i].rdata), decodedFields(before[i].rdata)) << i;
      EXPECT_EQ(first[i].comment, writtenNote(before[i].comment)) << i;
      EXPECT_EQ(decoded(first[i].aging), decoded(before[i].aging)) << i;
      EXPECT_EQ(first[i].enabled, before[i].enabled) << i;
    }
    // What was read once is written so that it reads back exactly.
    zuRecordCollection again("example.");
    std::istringstream in(text);
    zuMasterFileParser parser("r", "example.");
    parser.setOrigin("example.", true);
    parser.setStream(in, "r");
    parser.parse(again, false);
    std::ostringstream second;
    again.writeZone(second, true);
    EXPECT_EQ(read(second.str()), first);
    // And from there on the text is a fixed point: read and written again,
    // the same bytes.
    zuRecordCollection third("example.");
    std::istringstream secondIn(second.str());
    zuMasterFileParser thirdParser("r", "example.");
    thirdParser.setOrigin("example.", true);
    thirdParser.setStream(secondIn, "r");
    thirdParser.parse(third, false);
    std::ostringstream thirdText;
    third.writeZone(thirdText, true);
    EXPECT_EQ(thirdText.str(), second.str());
  }
}

}  // namespace
