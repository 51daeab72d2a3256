// Round trips judged by three independent zone tools (BIND's named-compilezone,
// ldns-read-zone, knot's kzonecheck): a zone file F, and the zone our parser
// reads from F and our writer writes back, must look the same to each tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "loam/base/zuException.h"
#include "loam/base/zuString.h"
#include "loam/dns/zuMasterFileParser.h"
#include "loam/dns/zuRRType.h"
#include "loam/dns/zuRecordCollection.h"
#include "support/ExternalTool.h"
#include "support/TestSupport.h"

namespace {

using tw::test::readFileBytes;
using tw::test::runTool;
using tw::test::shellQuote;
using tw::test::writeFileBytes;

enum class Peer { Bind, Ldns, Knot };

const char* peerName(Peer peer) {
  switch (peer) {
    case Peer::Bind:
      return "named-compilezone";
    case Peer::Ldns:
      return "ldns-read-zone";
    case Peer::Knot:
      return "kzonecheck";
  }
  return "";
}

// A peer's view of a zone file: its exit status and, for the tools that print
// the zone, the records as sorted lines.
struct Verdict {
  int status = -1;
  std::vector<std::string> lines;
  std::string messages;  // kzonecheck's, shown on failure only
  bool operator==(const Verdict& other) const {
    return status == other.status && lines == other.lines;
  }
};

std::ostream& operator<<(std::ostream& out, const Verdict& v) {
  out << "status " << v.status << "\n" << v.messages;
  for (const std::string& line : v.lines) out << line << "\n";
  return out;
}

Verdict judge(Peer peer, const std::string& file, const std::string& origin) {
  Verdict verdict;
  std::string output;
  if (peer == Peer::Bind) {
    verdict.status = runTool(
        "named-compilezone -q -i none -k ignore -n ignore -m ignore -M ignore -S ignore -s full "
        "-o - " +
            shellQuote(origin) + " " + shellQuote(file) + " 2>/dev/null",
        &output);
    // -q keeps BIND quiet; a refusal is asked again for its reasons.
    if (verdict.status != 0)
      runTool("named-checkzone -i none -k ignore -n ignore -m ignore -M ignore -S ignore " +
                  shellQuote(origin) + " " + shellQuote(file) + " 2>&1",
              &verdict.messages);
  } else if (peer == Peer::Ldns) {
    // ldns has no origin option: the file starts with one.
    const std::string withOrigin = file + ".ldns";
    writeFileBytes(withOrigin, "$ORIGIN " + origin + "\n" + readFileBytes(file));
    verdict.status =
        runTool("ldns-read-zone -z " + shellQuote(withOrigin) + " 2>/dev/null", &output);
  } else {
    verdict.status =
        runTool("kzonecheck -v -o " + shellQuote(origin) + " " + shellQuote(file) + " 2>&1",
                &verdict.messages);
    return verdict;  // a verdict only; its messages name the file
  }
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != ';') verdict.lines.push_back(line);
  std::sort(verdict.lines.begin(), verdict.lines.end());
  return verdict;
}

constexpr u32 kUnsorted = 0xFFFFFFFFu;

// Parses F into a collection (sorted by the key given) and writes it back to
// F + ".ours".
std::string ourRoundTrip(const std::string& file, const std::string& origin, bool keepDirectives,
                         u32 sortKey = kUnsorted) {
  zuMasterFileParser parser(file, origin, true, false);
  parser.setKeepDirectives(keepDirectives);
  zuRecordCollection zone(origin);
  parser.parse(zone, true);
  if (sortKey != kUnsorted) zone.sort(sortKey, false);
  std::ostringstream out;
  zone.writeZone(out, true);
  const std::string ours = file + ".ours";
  writeFileBytes(ours, out.str());
  return ours;
}

class zuZonePeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The peers are part of the test command; a missing one is a failure.
    for (Peer peer : {Peer::Bind, Peer::Ldns, Peer::Knot})
      ASSERT_TRUE(tw::test::haveTool(peerName(peer))) << peerName(peer) << " is not installed";
  }

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = scratch_.file(name);
    writeFileBytes(path, text);
    return path;
  }

  // F against our round trip of F, for each peer asked.
  void expectSameToPeers(const std::string& file, const std::string& origin,
                         const std::vector<Peer>& peers, bool keepDirectives,
                         u32 sortKey = kUnsorted) {
    const std::string ours = ourRoundTrip(file, origin, keepDirectives, sortKey);
    for (Peer peer : peers) {
      const Verdict before = judge(peer, file, origin);
      const Verdict after = judge(peer, ours, origin);
      EXPECT_EQ(before.status, 0) << peerName(peer) << " refuses " << file << "\n"
                                  << before.messages << readFileBytes(file);
      EXPECT_EQ(after, before) << peerName(peer) << " on " << file << " (keep directives "
                               << keepDirectives << "); ours:\n"
                               << readFileBytes(ours);
    }
  }

  tw::test::ScratchDir scratch_;
};

const std::vector<Peer> kAllPeers = {Peer::Bind, Peer::Ldns, Peer::Knot};

// RFC 1035 section 5.3, with its include of mailboxes made a real file.
const char* kRfc1035 =
    "@   IN  SOA     VENERA      Action\\.domains (\n"
    "                                 20     ; SERIAL\n"
    "                                 7200   ; REFRESH\n"
    "                                 600    ; RETRY\n"
    "                                 3600000; EXPIRE\n"
    "                                 60)    ; MINIMUM\n"
    "\n"
    "        NS      A.ISI.EDU.\n"
    "        NS      VENERA\n"
    "        NS      VAXA\n"
    "        MX      10      VENERA\n"
    "        MX      20      VAXA\n"
    "\n"
    "A       A       26.3.0.103\n"
    "\n"
    "VENERA  A       10.1.0.52\n"
    "        A       128.9.0.32\n"
    "\n"
    "VAXA    A       10.2.0.27\n"
    "        A       128.9.0.33\n"
    "\n"
    "\n"
    "$INCLUDE MAILBOXES\n";

TEST_F(zuZonePeerTest, Rfc1035ExampleZone) {
  // MB is not a type of this model: the example's mailboxes become address records.
  const std::string mailboxLines = "MOE A 10.0.0.7\nLARRY A 10.0.0.8\n";
  const std::string mailboxes = write("MAILBOXES", mailboxLines);
  std::string text = kRfc1035;
  text.replace(text.find("MAILBOXES"), 9, mailboxes);
  const std::string file = write("isi.edu", text);
  expectSameToPeers(file, "ISI.EDU.", {Peer::Bind, Peer::Knot}, false);
  expectSameToPeers(file, "ISI.EDU.", {Peer::Bind, Peer::Knot}, true);
  // ldns knows no "$INCLUDE", and without "$TTL" takes its own default TTL
  // where BIND takes the SOA minimum (our writer always writes "$TTL").
  text.replace(text.find("$INCLUDE"), std::string::npos, mailboxLines);
  expectSameToPeers(write("isi.edu.ldns", "$TTL 60\n" + text), "ISI.EDU.", kAllPeers, false);
}

const char* kEveryType =
    "$TTL 3600\n"
    "@ IN SOA ns hostmaster 2024010101 3600 600 86400 300\n"
    "@ NS ns\n"
    "ns A 10.0.0.1\n"
    "v6 AAAA 2001:db8::1\n"
    "afs AFSDB 1 afsdb.example.\n"
    "c CNAME ns\n"
    "d DNAME other.example.\n"
    "k 60 DNSKEY 257 3 8 ( "
    "AwEAAagAIKlVZrpC6Ia7gEzahOR+9W29euxhJhVVLOyQbSEW0O8gcCjFFVQUTf6v58fLjwBd0YI0EzrAcQqBGCzh\n"
    "   /RStIoO8g0NfnfL2MTJRkxoXbfDaUeVPQuYEhg37NZWAJQ9VnMVDxP/VHL496M/QZxkjf5/Efucp2gaDX6RS6CXp\n"
    "   oY68LsvPVjR0ZSwzz1apAzvN9dlzEheX7ICJBBtuA6G3LQpzW5hOA2hzCTMjJPJ8LbqF6dsV6DoBQzgul0sGIcGO\n"
    "   Yl7OyQdXfZ57relSQageu+ipAdTTJ25AsRTAoub8ONGcLmqrAmRLKBP1dfwhYB4N7knNnulqQxA+Uk1ihz0= )\n"
    "ds DS 60485 5 1 2BB183AF5F22588179A53B0A98631FAD1A292118\n"
    "h HINFO \"PC\" \"Linux 6\"\n"
    "l LOC 52 22 23.000 N 4 53 32.000 E -2.00m 0.00m 10000m 10m\n"
    "@ MX 10 mail\n"
    "mail 1h30m IN A 10.0.0.2\n"
    "n NAPTR 100 10 \"u\" \"E2U+sip\" \"!^.*$!sip:info@example.com!\" .\n"
    "nsec NSEC host.example. A NS SOA RRSIG NSEC\n"
    "p PTR host.example.\n"
    "rp RP mbox.example. txt\n"
    "sig RRSIG A 5 3 86400 20300101000000 20000101000000 2642 example. (\n"
    "   oJB1W6WNGv+ldvQ3WDG0MQkg5IEhjRip8WTrPYGv07h108dUKGMeDPKijVCHX3DDKdfb+v6oB9wfuh3DTJXUAfI/\n"
    "   M0zmO/zz8bW0Rznl8O3tGNazPwQKkRN20XPXV6nwwfoXmJQbsLNrLfkGJ5D6fwFm8nN+6pBzeDQfsS3Ap3o= )\n"
    "srv SRV 0 5 5060 sip\n"
    "t TXT \"a b\" \"c\\\"d\" semi\\;colon \"tab\there\" \"\\065\\\\\"\n"
    "w WKS 10.0.0.1 tcp smtp ftp\n";

TEST_F(zuZonePeerTest, EveryStandardType) {
  const std::string file = write("every.zone", kEveryType);
  expectSameToPeers(file, "example.", {Peer::Bind, Peer::Ldns}, false);
  // knot refuses WKS.
  std::string noWks = kEveryType;
  noWks.erase(noWks.find("w WKS"));
  expectSameToPeers(write("every-knot.zone", noWks), "example.", {Peer::Knot}, false);
}

// RFC 3597 generic rdata of every type of the table that has a wire form:
// read as the record it encodes and written in the type's own text form,
// which every peer reads as the same record (strings with quotes, backslashes,
// control and 8-bit bytes; names with escaped dots, "@", "$", '>', blanks).
const char* kGenericRdata =
    "$TTL 3600\n"
    "@ IN SOA \\# 28 026e7300026868000000000700000e10000002580001518000000258\n"
    "@ NS ns\n"
    "ns A 10.0.0.1\n"
    "t TXT \\# 3 026869\n"
    "t2 TXT \\# 11 02223b015c000409ff2078\n"
    "h HINFO \\# 11 025043074c696e75782036\n"
    "m MX \\# 16 000a046d61696c076578616d706c6500\n"
    "n NS \\# 12 026e73076578616d706c6500\n"
    "c CNAME \\# 19 06746172676574056f74686572047465737400\n"
    "c2 CNAME \\# 18 03612e620140022478076578616d706c6500\n"
    "c3 CNAME \\# 5 033e203b00\n"
    "c4 CNAME \\# 12 0a21233c3d5b5d7e7c2b2500\n"
    "s SRV ( \\# 19 0000000513c4\n"
    "        03736970076578616d706c6500 )\n"
    "np NAPTR \\# 43 0064000a0175074532552b7369701b215e2e2a24217369703a696e666f406578616d706c652e"
    "636f6d2100\n"
    "af AFSDB \\# 17 0001056166736462076578616d706c6500\n"
    "p PTR \\# 14 04686f7374076578616d706c6500\n"
    "d DNAME \\# 15 056f74686572076578616d706c6500\n"
    "rp RP \\# 27 046d626f78076578616d706c650003747874076578616d706c6500\n"
    "a A \\# 4 c0000201\n"
    "v6 AAAA \\# 16 20010db8000000000000000000000001\n"
    "l LOC \\# 16 00121313899a6b408083b0e900989680\n"
    "ds DS \\# 24 ec4505012bb183af5f22588179a53b0a98631fad1a292118\n"
    "dl DLV \\# 24 ec4505012bb183af5f22588179a53b0a98631fad1a292118\n"
    "k DNSKEY \\# 46 0101030803010001a80020a95566ba42e886bb804cda84e47ef56dbd7aec612615552cec906d"
    "2116d0ef207028c5\n"
    "ns2 NSEC \\# 22 04686f7374076578616d706c65000006600000000003\n"
    // WKS and DLV in a type list, which Knot reads as numbers only.
    "ns3 NSEC \\# 21 04686f7374076578616d706c6500000200108001 40\n"
    "sig 60 RRSIG \\# 51 0001080200000e1070dbd8805e0be1000a52076578616d706c6500a090755ba58d1affa5"
    "76f4375831b4310920e481218d18a9\n"
    "w WKS \\# 9 0a0000010600000040\n";

TEST_F(zuZonePeerTest, GenericRdataIsReadAsTheRecordItEncodes) {
  const std::string file = write("generic.zone", kGenericRdata);
  expectSameToPeers(file, "example.", {Peer::Bind, Peer::Ldns}, false);
  // Written in each type's own form: no "\#" is left.
  EXPECT_EQ(readFileBytes(ourRoundTrip(file, "example.", false)).find("\\#"), std::string::npos);
  // knot refuses WKS and DLV.
  std::string knot = kGenericRdata;
  knot.erase(knot.find("w WKS"));
  knot.erase(knot.find("dl DLV"), knot.find("k DNSKEY") - knot.find("dl DLV"));
  expectSameToPeers(write("generic-knot.zone", knot), "example.", {Peer::Knot}, false);
}

// Generic rdata of random bytes: strings and labels of every byte value, each
// written in its type's own text form, which BIND reads as the same bytes.
TEST_F(zuZonePeerTest, GenericRdataOfRandomBytes) {
  std::mt19937 random(51);
  const auto pick = [&](u32 n) { return static_cast<u32>(random() % n); };
  const auto bytes = [&](u32 count) {
    std::string out;
    for (u32 i = 0; i < count; ++i) out.push_back(static_cast<char>(pick(256)));
    return out;
  };
  const auto generic = [](const std::string& wire) {
    std::string hex;
    zuHexEncode(hex, wire.data(), static_cast<i32>(wire.size()), "", false);
    return "\\# " + std::to_string(wire.size()) + " " + (wire.empty() ? "" : hex);
  };
  const auto characterString = [&](u32 most) {
    const std::string text = bytes(pick(most + 1));
    return std::string(1, static_cast<char>(text.size())) + text;
  };
  const auto name = [&] {
    std::string wire;
    for (u32 labels = 1 + pick(3); labels > 0; --labels) {
      const std::string label = bytes(1 + pick(12));
      wire += std::string(1, static_cast<char>(label.size())) + label;
    }
    return wire + std::string(1, '\0');
  };
  std::string zone = "$TTL 300\n@ SOA ns hm 1 3600 600 86400 300\n@ NS ns\nns A 10.0.0.1\n";
  for (u32 i = 0; i < 60; ++i) {
    const std::string owner = "r" + std::to_string(i);
    std::string txt;
    for (u32 n = 1 + pick(3); n > 0; --n) txt += characterString(40);
    zone += owner + " TXT " + generic(txt) + "\n";
    zone += owner + " HINFO " + generic(characterString(20) + characterString(20)) + "\n";
    zone += "c" + owner + " CNAME " + generic(name()) + "\n";
    zone += owner + " MX " + generic(bytes(2) + name()) + "\n";
    // BIND checks a NAPTR's regular expression (it takes any flags): left empty here.
    zone += owner + " NAPTR " +
            generic(bytes(4) + "\x01" "U" + characterString(10) + std::string(1, '\0') + name()) +
            "\n";
  }
  const std::string file = write("generic-random.zone", zone);
  // ldns reads a name whose first label is "\@" as the origin (docs/dns.md).
  expectSameToPeers(file, "example.", {Peer::Bind}, false);
}

TEST_F(zuZonePeerTest, OriginTTLIncludeAndGenerate) {
  const std::string sub = write("sub.zone",
                                "www A 10.1.0.1\n"
                                "mail 120 MX 5 www\n");
  const std::string file = write("dirs.zone",
                                 "$TTL 300\n"
                                 "@ SOA ns hm 7 3600 600 86400 300\n"
                                 "@ NS ns\n"
                                 "ns A 10.0.0.1\n"
                                 "$INCLUDE " +
                                     sub +
                                     " sub.example.\n"
                                     "$TTL 60\n"
                                     "late A 10.0.0.2\n"
                                     "$ORIGIN deep.example.\n"
                                     "x CNAME y\n"
                                     "@ TXT \"at deep\"\n"
                                     "$TTL 300\n"
                                     "back A 10.0.0.3\n"
                                     "$INCLUDE " +
                                     sub +
                                     "\n"
                                     "$ORIGIN example.\n"
                                     "$GENERATE 1-20/3 host-${10,3,d} A 10.2.0.$\n"
                                     "$GENERATE 0-3 ${0,2,x}.rev PTR host-$\n");
  expectSameToPeers(file, "example.", {Peer::Bind}, false);
  expectSameToPeers(file, "example.", {Peer::Bind}, true);
  // knot knows no "$GENERATE", ldns neither that nor "$INCLUDE": they judge
  // the zone without them.
  std::string text = readFileBytes(file);
  text.erase(text.find("$GENERATE"));
  const std::string noGenerate = write("dirs-knot.zone", text);
  expectSameToPeers(noGenerate, "example.", {Peer::Knot}, false);
  expectSameToPeers(noGenerate, "example.", {Peer::Knot}, true);
  for (std::size_t at = text.find("$INCLUDE"); at != std::string::npos; at = text.find("$INCLUDE"))
    text.erase(at, text.find('\n', at) + 1 - at);
  const std::string plain = write("dirs-ldns.zone", text);
  expectSameToPeers(plain, "example.", {Peer::Ldns}, false);
  expectSameToPeers(plain, "example.", {Peer::Ldns}, true);
}

// A seeded generator of zones over the standard types.
class ZoneGenerator {
 public:
  explicit ZoneGenerator(u32 seed) : random_(seed) {}

  std::string zone(bool withWks) {
    withEightBit_ = withWks;
    std::string text = "$TTL " + std::to_string(60 + pick(3600)) + "\n";
    text += "@ IN SOA ns hostmaster " + std::to_string(pick(4000000000u)) + " 3600 600 86400 300\n";
    text += "@ NS ns\nns A 10.0.0.1\n";
    const u32 count = 20 + pick(40);
    for (u32 i = 0; i < count; ++i) {
      // Now and then the TTL or the origin changes for the lines that follow.
      if (pick(10) == 0) text += "$TTL " + std::to_string(pick(100000)) + "\n";
      if (pick(12) == 0) text += "$ORIGIN o" + std::to_string(i) + ".example.\n";
      if (pick(12) == 0) text += "$ORIGIN example.\n";
      text += record(i, withWks) + "\n";
    }
    return text;
  }

 private:
  u32 pick(u32 n) { return static_cast<u32>(random_() % n); }

  std::string label() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(1, kChars[pick(26)]);
    const u32 length = pick(8);
    for (u32 i = 0; i < length; ++i) out.push_back(kChars[pick(36)]);
    return out;
  }
  std::string name() {
    switch (pick(8)) {
      case 4:
        return label() + "\\." + label();  // an escaped dot inside a label
      case 6:
        return label() + "\\.";  // an escaped final dot: relative
      case 7:
        return label() + "\\\\.sub.example.";  // an escaped backslash, then a real dot
      case 5:
        // Case is kept, except that an origin suffix in another case takes the
        // zone's (names are stored relative to the origin, matched without case).
        return "Up" + label() + ".example.";
      case 0:
        return label() + ".example.";
      case 1:
        return label() + ".other.test.";
      case 2:
        return "@";
      default:
        return label();
    }
  }
  std::string ttl() {
    switch (pick(4)) {
      case 0:
        return std::to_string(pick(86400)) + " ";
      case 1:
        return std::to_string(1 + pick(5)) + "h" + std::to_string(pick(60)) + "m ";
      case 2:
        return "1w" + std::to_string(pick(7)) + "D ";
      default:
        return "";
    }
  }
  std::string ipv4() {
    return std::to_string(pick(256)) + "." + std::to_string(pick(256)) + "." +
           std::to_string(pick(256)) + "." + std::to_string(pick(256));
  }
  std::string hex(u32 bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (u32 i = 0; i < bytes * 2; ++i) out.push_back(kHex[pick(16)]);
    return out;
  }
  std::string base64(u32 groups) {
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (u32 i = 0; i < groups * 4; ++i) {
      out.push_back(kB64[pick(64)]);
      if (i % 32 == 31 && i + 1 < groups * 4) out.push_back(' ');
    }
    return out;
  }
  std::string text() {
    // knot takes no raw 8-bit bytes in text: only the BIND and ldns zones carry them.
    const std::size_t pieces = (withEightBit_ ? 20 : 19);
    // Printable bytes, quotes, backslash escapes, comment and group characters.
    static const char* kPieces[] = {"a",    "Z",     " ",     ";",     "(",   ")",       "\\\"",
                                    "\\\\", "\\065", "\\009", "$",     "@",   "<!dis:",  ">",
                                    "x y",  "\t",    "\\200", "\\255", "\\;", "\xc3\xa9"};
    std::string out = "\"";
    const u32 length = pick(6);
    for (u32 i = 0; i < length; ++i) out += kPieces[pick(static_cast<u32>(pieces))];
    return out + "\"";
  }

  std::string record(u32 index, bool withWks) {
    std::string owner = label() + std::to_string(index);
    if (pick(8) == 0) owner = "*." + owner;  // a wildcard
    if (pick(8) == 0) owner += "\\.";        // relative all the same
    std::string head = owner + " " + ttl() + (pick(2) ? "IN " : "");
    switch (pick(withWks ? 20 : 19)) {
      case 0:
        return head + "A " + ipv4();
      case 1:
        return head + "AAAA 2001:db8:" + std::to_string(pick(9999)) +
               "::" + std::to_string(pick(9999));
      case 2:
        return head + "AFSDB " + std::to_string(1 + pick(2)) + " " + name();
      case 3:
        return head + "CNAME " + name();
      case 4:
        return head + "DNAME " + name();
      case 5:
        return head + "DNSKEY 256 3 8 ( " + base64(8 + pick(8)) + " )";
      case 6:
        return head + "DS " + std::to_string(pick(65536)) + " 8 2 " + hex(32);
      case 7:
        return head + "HINFO " + text() + " " + text();
      case 8:
        return head + "LOC " + std::to_string(pick(90)) + " " + std::to_string(pick(60)) + " " +
               std::to_string(pick(60)) + ".5 " + (pick(2) ? "N " : "S ") +
               std::to_string(pick(180)) + " " + std::to_string(pick(60)) + " 1.000 " +
               (pick(2) ? "E " : "W ") + std::to_string(pick(1000)) + ".00m 1m 10000m 10m";
      case 9:
        return head + "MX " + std::to_string(pick(100)) + " " + name();
      case 10:
        return head + "NAPTR " + std::to_string(pick(100)) + " " + std::to_string(pick(100)) +
               " \"U\" \"E2U+sip\" \"!^.*$!sip:x@y.test!\" " + (pick(2) ? "." : name());
      case 11:
        // A delegation: never a wildcard, and its server outside the zone.
        return label() + std::to_string(index) + ".sub NS " + label() + ".other.test.";
      case 12:
        return head + "NSEC " + name() + " A MX RRSIG NSEC";
      case 13:
        return head + "PTR " + name();
      case 14:
        return head + "RP " + name() + " " + name();
      case 15:
        // Its own TTL: without one, ldns takes the signature's original TTL.
        return owner + " " + std::to_string(1 + pick(86400)) +
               " RRSIG A 8 2 3600 20300101000000 20200101000000 " + std::to_string(pick(65536)) +
               " example. ( " + base64(16) + " )";
      case 16:
        return head + "SRV " + std::to_string(pick(100)) + " " + std::to_string(pick(100)) + " " +
               std::to_string(pick(65536)) + " " + name();
      case 17:
        return head + "TXT " + text() + (pick(2) ? " " + text() : "") + " ; note " +
               std::to_string(index);
      case 18:
        return "; a comment line " + std::to_string(index) + "\n" + head + "A " + ipv4();
      default:
        return head + "WKS " + ipv4() + " tcp smtp domain";
    }
  }

  std::mt19937 random_;
  bool withEightBit_ = true;
};

// Edits of a parsed zone reach the written zone as the peers read it: a
// record assigned from a zone of another origin keeps its names, and the
// serial that advances is the live SOA's, not the disabled one stored first.
TEST_F(zuZonePeerTest, EditsInPlaceAsThePeersReadThem) {
  const std::string text =
      "$TTL 300\n"
      ";<!dis:@ SOA ns hm 1 3600 600 86400 300>old\n"
      "@ SOA ns hm 5 3600 600 86400 300\n"
      "@ NS ns\n"
      "ns A 10.0.0.1\n"
      "www A 10.0.0.2\n";
  zuMasterFileParser parser("b.zone", "b.example.");
  parser.setOrigin("b.example.", true);
  std::istringstream in(text);
  parser.setStream(in, "b.zone");
  zuRecordCollection zone("b.example.");
  parser.parse(zone, true);
  zuRecordCollection sub("a.b.example.");
  sub.addRecord("www", "60", zuRRType::kMX, "20\tmx", "", "", true);
  zuResourceRecord* www = zone.recordAt(1, zuRRType::kA, 0);
  ASSERT_NE(www, nullptr);
  *www = *sub.recordAt(0, zuRRType::kMX, 0);
  EXPECT_EQ(zone.incrementSerial(), 6u);
  std::ostringstream out;
  zone.writeZone(out, true);
  const std::string ours = write("edited.zone", out.str());
  const std::string expected = write("expected.zone",
                                     "$TTL 300\n"
                                     "@ SOA ns hm 6 3600 600 86400 300\n"
                                     "@ NS ns\n"
                                     "ns A 10.0.0.1\n"
                                     "www.a 60 MX 20 mx.a\n");
  for (Peer peer : {Peer::Bind, Peer::Ldns}) {
    const Verdict want = judge(peer, expected, "b.example.");
    EXPECT_EQ(want.status, 0) << peerName(peer);
    EXPECT_EQ(judge(peer, ours, "b.example."), want) << peerName(peer) << "; ours:\n" << out.str();
  }
}

// Kept on purpose (docs/dns.md): the lines of one RRset state different TTLs.
// BIND gives the second line the first one's TTL and, without "$TTL", carries
// that on to the next line; each record here keeps the TTL it states.
TEST_F(zuZonePeerTest, AnRRsetOfMixedTTLsKeepsEachStatedTTL) {
  const std::string file = write("mixed.zone",
                                 "@ 1h30m IN SOA ns hm 1 3600 600 86400 300\n@ NS ns\n"
                                 "ns A 10.0.0.1\nc PTR x\nc 0 PTR y\nq A 10.0.0.2\n");
  zuMasterFileParser parser(file, "example.", true, false);
  zuRecordCollection zone("example.");
  parser.parse(zone, true);
  std::vector<std::string> ttls;
  for (u32 i = 0; i < zone.count(255, 0); ++i) ttls.push_back(zone.recordAt(i, 255, 0)->TTL());
  EXPECT_EQ(ttls, (std::vector<std::string>{"1h30m", "1h30m", "1h30m", "1h30m", "0", "0"}));
  const Verdict bind = judge(Peer::Bind, file, "example.");
  ASSERT_EQ(bind.status, 0);
  // BIND's columns vary with the text: its words are compared.
  const auto words = [](const std::string& line) {
    std::istringstream in(line);
    std::string all, word;
    while (in >> word) all += word + " ";
    return all;
  };
  EXPECT_TRUE(std::any_of(bind.lines.begin(), bind.lines.end(), [&](const std::string& line) {
    return words(line) == "q.example. 5400 IN A 10.0.0.2 ";
  })) << bind;
  // ldns gives a line without TTL the TTL of the line just before it when that
  // line is of the same owner and type, even under "$TTL"; any other line
  // without TTL takes the "$TTL".
  const std::string withTTL = write("mixed-ttl.zone",
                                    "$TTL 300\n@ SOA ns hm 1 3600 600 86400 300\n@ NS ns\n"
                                    "ns A 10.0.0.1\nc 60 PTR x\nc PTR y\nc TXT t\n"
                                    "f 60 A 10.0.0.2\ng A 10.0.0.3\nf A 10.0.0.4\n");
  const Verdict ldns = judge(Peer::Ldns, withTTL, "example.");
  ASSERT_EQ(ldns.status, 0);
  std::vector<std::string> got;
  for (const std::string& line : ldns.lines)
    if (line[0] == 'c' || line[0] == 'f' || line[0] == 'g') got.push_back(words(line));
  EXPECT_EQ(got, (std::vector<std::string>{"c.example. 300 IN TXT \"t\" ",
                                           "c.example. 60 IN PTR x.example. ",
                                           "c.example. 60 IN PTR y.example. ",
                                           "f.example. 300 IN A 10.0.0.4 ",
                                           "f.example. 60 IN A 10.0.0.2 ",
                                           "g.example. 300 IN A 10.0.0.3 "}))
      << ldns;
  // Each keeps its own: the PTR without TTL takes the "$TTL".
  zuMasterFileParser ours(withTTL, "example.", true, false);
  zuRecordCollection mixed("example.");
  ours.parse(mixed, true);
  EXPECT_EQ(mixed.recordAt(1, zuRRType::kPTR, 0)->TTL(), "");
}

TEST_F(zuZonePeerTest, SeededRandomZones) {
  for (u32 seed = 1; seed <= 60; ++seed) {
    ZoneGenerator bindAndLdns(seed);
    const std::string file =
        write("random" + std::to_string(seed) + ".zone", bindAndLdns.zone(true));
    expectSameToPeers(file, "example.", {Peer::Bind, Peer::Ldns}, false);
    ZoneGenerator knot(seed);
    const std::string knotFile =
        write("random-knot" + std::to_string(seed) + ".zone", knot.zone(false));
    expectSameToPeers(knotFile, "example.", {Peer::Knot}, false);
  }
}

}  // namespace

namespace {

// One malformed line after a sound zone head: our error (0 when we accept
// it) and line, and whether each peer refuses the zone.
struct Snippet {
  const char* line;
  u16 code;
  u32 errorLine;
  bool bindRefuses;
  bool ldnsRefuses;
  bool knotRefuses;
  const char* divergence;
};

const Snippet kSnippets[] = {
    {"x CH A 1.2.3.4", 1829, 5, true, false, true, "ldns takes any class"},
    {"x 60 60 A 1.2.3.4", 1825, 5, true, true, true, nullptr},
    {"x IN IN A 1.2.3.4", 1825, 5, true, true, true, nullptr},
    {"x IN BOGUS 1", 1826, 5, true, true, true, nullptr},
    {"x A ( 1.2.3.4", 1795, 5, true, false, true,
     "ldns closes an open group at the end; BIND names the line after the last, we the "
     "line where the group began"},
    {"x A 1.2.3.4 )", 1795, 5, true, false, true, "ldns ignores a stray ')'"},
    {"x TXT \"open", 1795, 5, true, false, true, "ldns ends an open quote at the line end"},
    {"x TXT \\999", 1812, 5, true, true, true, nullptr},
    {"x TXT \"a\\", 1812, 5, true, true, true, nullptr},
    {"@ SOA ns hm 4294967296 1 2 3 4", 1810, 5, true, false, true,
     "ldns drops the record silently"},
    {"@ SOA ns hm 1 2 3 4", 1811, 5, true, true, true, nullptr},
    {"$TTL 1y", 1824, 5, true, false, true, "ldns ignores the directive"},
    {"$TTL 60 extra", 1808, 5, true, false, true, "ldns ignores the rest of the line"},
    {"$BOGUS 1", 1795, 5, true, true, true, nullptr},
    {"x 6x A 1.2.3.4", 1824, 5, true, false, true, "ldns reads the leading digits"},
    {"x 2147483648 A 1.2.3.4", 1824, 5, false, false, false,
     "our TTLs stop at 2147483647; the peers take larger values"},
    {"x IN", 1795, 5, true, true, true, nullptr},
    {"$GENERATE 3-1 h$ A 1.2.3.4", 1813, 5, true, true, true,
     "ldns and knot refuse every $GENERATE"},
    {"$GENERATE 2147483647-2147483648 h$ A 1.2.3.4", 1813, 5, true, true, true,
     "ldns and knot refuse every $GENERATE"},
    {"$GENERATE 1-3 h$ MX 10 m", 1813, 5, true, true, true,
     "BIND takes one word of rdata and refuses the rest; we generate A, NS, CNAME, PTR, AAAA "
     "and DNAME only, and refuse another type with 1813 \"Invalid range.\""},
    {"$GENERATE 1-2 g$ MX 10 m$", 1813, 5, true, true, true, "as above"},
    {"$GENERATE 1-2 g$ MX \"10 m$\"", 1812, 5, false, true, true,
     "BIND generates MX from one quoted word; we read it as a preference without its name "
     "(1812) before the type; ldns and knot refuse every $GENERATE"},
    {"out.other. A 192.0.2.1", 0, 0, false, false, false,
     "a record outside the zone is kept; BIND and knot drop it with a warning"},
    {"( x A 192.0.2.6 )", 1826, 5, false, true, true,
     "as ldns and knot: a line that starts with \"(\" has no owner; BIND reads owner x"},
    {"x WINS 1 2 3", 0, 0, true, true, true, "WINS and WINSR are this system's own"},
    {"x N/A foo", 0, 0, true, true, true, "N/A (a record without type) is this system's own"},
    {"x [AGE:5] A 1.2.3.4", 0, 0, true, true, true, "aging values are this system's own"},
    {"x A 1.2.3.4 5.6.7.8", 0, 0, true, true, true, "rdata is kept as text, not checked"},
    {"x A 999.1.1.1", 0, 0, true, true, true, "rdata is kept as text, not checked"},
    // A name missing is refused, as a missing A address is.
    {"x RP a", 1812, 5, true, true, true, nullptr},
    {"n NS", 1812, 5, true, true, true, nullptr},
    {"c CNAME", 1812, 5, true, true, true, nullptr},
    {"p PTR ; truncated", 1812, 5, true, true, true, nullptr},
    {"d DNAME", 1812, 5, true, true, true, nullptr},
    {"m MX 10", 1812, 5, true, true, true, nullptr},
    {"x NSEC a", 0, 0, true, false, false, "BIND wants a type after the next name"},
    {"x RRSIG A 8 1 60 20300101000000 20200101000000 1 a.b.example. AA==", 0, 0, true, false, false,
     "BIND refuses a signer of more labels than the signature's count"},
    {"x CNAME a\nx A 1.2.3.4", 0, 0, true, false, true,
     "zone content (a CNAME beside other data) is not checked"},
    {"$GENERATE 1-2 ${0,4,n} PTR h$.example.", 1812, 5, false, true, true,
     "BIND's nibble forms (n, N) are not read; ldns and knot refuse every $GENERATE"},
    // Names that cannot exist on the wire.
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa A 1.2.3.4", 1812, 5, true,
     true, true, nullptr},
    {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb."
     "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb."
     "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb."
     "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc. A 1.2.3.4",
     1812, 5, true, true, true, nullptr},
    {"x CNAME "
     "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb."
     "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb."
     "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb."
     "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc.",
     1812, 5, true, true, true, nullptr},
    {"$ORIGIN a..b", 1812, 5, true, true, true, nullptr},
    {"$GENERATE 1-1 ${0,64} A 1.2.3.4", 0, 0, true, true, true,
     "a kept $GENERATE is not run: its names are checked when it runs"},
    {"Ai\\05gx A 1.2.3.4", 1812, 5, true, true, true, nullptr},
    // Generic rdata that is no record of its type.
    {"x TXT \\# 3 0268", 1812, 5, true, true, true, nullptr},
    {"x TXT \\# 0", 1812, 5, true, false, true, "ldns takes an empty TXT"},
    {"x A \\# 4 c00002zz", 1812, 5, true, false, true, "ldns takes a word that is no hex"},
    {"x A \\# 5 c000020101", 1812, 5, true, false, false,
     "ldns and knot take bytes left over after the address"},
    {"x NSEC \\# 1 00", 1812, 5, true, false, false,
     "ldns and knot take an NSEC without types"},
    {"x WKS \\# 6 0a0000010600", 1812, 5, true, false, true,
     "ldns takes a WKS bitmap ending in a zero byte"},
    {"x LOC \\# 16 01121313899a6b408083b0e900989680", 1812, 5, false, false, false,
     "a LOC of another version has no text form; BIND keeps it as generic rdata"},
    {"x WINS \\# 1 00", 1812, 5, true, false, true,
     "WINS has no wire form here; ldns takes generic rdata of a type it does not know"},
};

TEST_F(zuZonePeerTest, MalformedLinesAgainstEachPeersVerdict) {
  for (const Snippet& s : kSnippets) {
    const std::string file =
        write("bad.zone", std::string("$TTL 300\n@ SOA ns hm 1 3600 600 86400 300\n"
                                      "@ NS ns\nns A 10.0.0.1\n") +
                              s.line + "\n");
    u16 code = 0;
    u32 line = 0;
    try {
      zuMasterFileParser parser(file, "example.", true, false);
      zuRecordCollection zone("example.");
      parser.parse(zone, true);
    } catch (const zuException& e) {
      code = e.code();
      line = e.message().paramUInt('l');
    }
    EXPECT_EQ(code, s.code) << s.line;
    EXPECT_EQ(line, s.errorLine) << s.line;
    EXPECT_EQ(judge(Peer::Bind, file, "example.").status != 0, s.bindRefuses) << s.line;
    EXPECT_EQ(judge(Peer::Ldns, file, "example.").status != 0, s.ldnsRefuses) << s.line;
    EXPECT_EQ(judge(Peer::Knot, file, "example.").status != 0, s.knotRefuses) << s.line;
  }
}

// Generic rdata that we read as the record it encodes and write in its type's
// own text form, where the peers judge the "\#" line and that text apart.
TEST_F(zuZonePeerTest, GenericRdataThePeersJudgeApart) {
  const auto generic = [](const std::string& wire) {
    std::string hex;
    zuHexEncode(hex, wire.data(), static_cast<i32>(wire.size()), "", false);
    return "\\# " + std::to_string(wire.size()) + " " + hex;
  };
  const auto string = [](const std::string& text) {
    return std::string(1, static_cast<char>(text.size())) + text;
  };
  const auto naptr = [&](const std::string& flags, const std::string& regexp) {
    return generic(std::string("\0\1\0\1", 4) + string(flags) + string("E2U+sip") +
                   string(regexp) + std::string(1, '\0'));
  };
  const auto dnskey = [&](u8 algorithm, const std::string& key) {
    return generic(std::string("\1\1\3", 3) + static_cast<char>(algorithm) + key);
  };
  std::string bigKey;
  for (u32 i = 0; i < 65535 - 4; ++i) bigKey.push_back(static_cast<char>(i * 7));
  std::string bigText;
  for (u32 left = 65535; left > 0;) {
    const u32 n = std::min<u32>(left, 256) - 1;
    bigText += string(std::string(n, 'a'));
    left -= n + 1;
  }
  struct Case {
    std::string what;
    std::string line;
    // Whether each peer refuses the "\#" line, and our text of it.
    bool bindGeneric, bindText, ldnsGeneric, ldnsText, knotGeneric, knotText;
  };
  const Case cases[] = {
      // BIND checks a NAPTR's regular expression, in both forms; not its flags.
      {"NAPTR, an open group in the expression", "n NAPTR " + naptr("U", "!^(.*$!x!"), true,
       true, false, false, false, false},
      {"NAPTR, an expression without its fields", "n NAPTR " + naptr("U", "!a!b"), true, true,
       false, false, false, false},
      {"NAPTR, an expression of one word", "n NAPTR " + naptr("U", "x"), true, true, false, false,
       false, false},
      {"NAPTR, flags neither letters nor digits", "n NAPTR " + naptr("+;", "!^.*$!x!"), false,
       false, false, false, false, false},
      // Algorithm 253's key begins with a name: BIND checks it in the "\#" form only.
      {"DNSKEY 253, a key that begins with a 64-byte label",
       "k DNSKEY " + dnskey(253, "\x40" "abcdefgh"), true, false, false, false, false, false},
      {"DNSKEY 253, a key that ends inside its name", "k DNSKEY " + dnskey(253, "\x03" "abc"),
       true, false, false, false, false, false},
      // 65,535 bytes of rdata: BIND takes 65,510 at most, ldns 32,762 in the
      // "\#" form and a DNSKEY key of 49,147 bytes, Knot a DNSKEY text of 65,534.
      {"DNSKEY of 65,535 bytes", "k DNSKEY " + dnskey(8, bigKey), true, true, true, true, false,
       true},
      {"TXT of 65,535 bytes", "t TXT " + generic(bigText), true, true, true, false, false, false},
      // The row's other cases: a DS digest of another length, an RRSIG signer
      // of more labels than the signature's count.
      {"DS, a SHA-256 digest of 20 bytes",
       "ds DS " + generic(std::string("\0\1\10\2", 4) + std::string(20, '\0')), true, true, false,
       false, true, true},
      {"RRSIG, a signer of more labels than its count",
       "s RRSIG " + generic(std::string("\0\1\10\1\0\0\0\74\161\124\327\0\137\136\20\0\0\1", 18) +
                            std::string("\1a\1b\7example\0", 13) + std::string(8, '\0')),
       true, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file =
        write("apart.zone", std::string("$TTL 300\n@ SOA ns hm 1 3600 600 86400 300\n"
                                        "@ NS ns\nns A 10.0.0.1\n") +
                                c.line + "\n");
    std::string ours;
    ASSERT_NO_THROW(ours = ourRoundTrip(file, "example.", false));
    EXPECT_EQ(readFileBytes(ours).find("\\#"), std::string::npos);
    EXPECT_EQ(judge(Peer::Bind, file, "example.").status != 0, c.bindGeneric);
    EXPECT_EQ(judge(Peer::Bind, ours, "example.").status != 0, c.bindText);
    EXPECT_EQ(judge(Peer::Ldns, file, "example.").status != 0, c.ldnsGeneric);
    EXPECT_EQ(judge(Peer::Ldns, ours, "example.").status != 0, c.ldnsText);
    EXPECT_EQ(judge(Peer::Knot, file, "example.").status != 0, c.knotGeneric);
    EXPECT_EQ(judge(Peer::Knot, ours, "example.").status != 0, c.knotText);
  }
}

// Whole zones where a peer differs: a zone whose SOA lies outside it, and a
// directive on a last line without a line end.
TEST_F(zuZonePeerTest, WholeZonesAgainstEachPeersVerdict) {
  const struct {
    const char* zone;
    bool bindRefuses;
    bool ldnsRefuses;
    bool knotRefuses;
  } cases[] = {
      {"$TTL 300\nother. SOA ns hm 1 3600 600 86400 300\nother. NS ns\nns A 10.0.0.1\n", true,
       false, true},
      {"$TTL 300\n@ SOA ns hm 1 3600 600 86400 300\n@ NS ns\nns A 10.0.0.1\n$TTL 60", true, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    const std::string file = write("whole.zone", c.zone);
    zuMasterFileParser parser(file, "example.", true, false);
    zuRecordCollection zone("example.");
    EXPECT_NO_THROW(parser.parse(zone, true));
    EXPECT_EQ(judge(Peer::Bind, file, "example.").status != 0, c.bindRefuses);
    EXPECT_EQ(judge(Peer::Ldns, file, "example.").status != 0, c.ldnsRefuses);
    EXPECT_EQ(judge(Peer::Knot, file, "example.").status != 0, c.knotRefuses);
  }
}

}  // namespace

namespace {

// Legal zones that once came back with changed records: each is parsed,
// written and judged by the peers next to the original. "FILE" in a zone
// stands for the path of its included file.
struct RoundTripCase {
  const char* what;
  std::string zone;
  std::string include;
  bool ldns;  // whether ldns-read-zone reads the construct as BIND does
};

const char* const kHead = "$TTL 300\n@ SOA ns hm 1 3600 600 86400 300\n@ NS ns\nns A 10.0.0.1\n";

std::vector<RoundTripCase> roundTripCases() {
  const std::string s255(255, 'a');
  const std::string l63(63, 'b');
  // 255 bytes in label form: three labels of 63, one of 61, the root.
  const std::string n255 = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'c') + ".";
  return {
      {"the largest label and name",
       std::string(kHead) + l63 + " A 10.0.0.5\nt CNAME " + n255 + "\n", "", true},
      {"two strings without a blank", std::string(kHead) + "t TXT \"a\"\"b\"\n", "", true},
      {"a word after a string", std::string(kHead) + "t TXT \"abc\"def\n", "", true},
      // ldns keeps the quotes inside the word: "a\"b" "c\"d".
      {"strings inside a word", std::string(kHead) + "x TXT a\"b c\"d\n", "", false},
      {"a full string then an empty one", std::string(kHead) + "t TXT \"" + s255 + "\"\"\" \"x\"\n",
       "", true},
      {"an included file's first line without owner",
       std::string(kHead) + "q A 10.0.0.5\n$INCLUDE FILE\n\tA 10.0.0.7\n",
       "\tA 10.0.0.6\nw A 10.0.0.8\n", false},
      {"the last stated TTL without $TTL",
       "@ 60 SOA ns hm 1 3600 600 86400 300\n@ NS ns\nns 120 A 10.0.0.1\nb A 10.0.0.2\n", "", true},
      {"the last stated TTL into an included file",
       "@ 60 SOA ns hm 1 3600 600 86400 300\n@ NS ns\nns 120 A 10.0.0.1\n$INCLUDE FILE\n"
       "b A 10.0.0.2\n",
       "c A 10.0.0.3\n", false},
      {"a $TTL before an $INCLUDE",
       std::string(kHead) + "$TTL 60\n$INCLUDE FILE\n$TTL 300\nz A 10.0.0.4\n",
       "i A 10.0.0.9\n\tTXT \"in\"\n", false},
      {"NUL inside quotes", std::string(kHead) + std::string("t TXT \"a\0b\"\n", 12), "", false},
      {"a marker that holds no record", std::string(kHead) + ";<!dis: just a note\n", "", true},
      {"escaped control bytes",
       std::string(kHead) + "t TXT \"x\\\x03y\"\nq\\\x03r A 10.0.0.3\nm MX 5 q\\\x03r\n", "",
       true},  // A last dot after an odd run of backslashes is escaped: the name is
      // relative; after an even run it is a real final dot.
      {"escaped final dots under $ORIGIN",
       std::string(kHead) +
           "$ORIGIN sub.gen.example.\nc CNAME x\\.\nmx MX 10 y\\.\no\\. A 192.0.2.2\n"
           "b\\\\\\. A 192.0.2.3\na\\\\.sub.gen.example. A 192.0.2.4\nc\\046 A 192.0.2.5\n"
           "s SRV 1 2 3 t\\.\nr RP m\\. t\\.\nn NSEC z\\. A\n"
           "g RRSIG A 8 4 60 20300101000000 20200101000000 1 k\\. AA==\n",
       "", true},
      {"an escaped final dot in the $INCLUDE origin", std::string(kHead) + "$INCLUDE FILE i\\.\n",
       "a A 10.0.0.1\nc CNAME x\\.\n", false},
      {"a TTL on a $GENERATE line is the last stated",
       "@ 3600 IN SOA ns hm 1 3600 600 86400 300\n@ NS ns\nns A 10.0.0.1\n"
       "$GENERATE 1-2 g$ 300 A 10.0.0.$\nafter A 192.0.2.9\n",
       "", false},
      {"an escaped dollar in the origin of a $GENERATE",
       std::string(kHead) + "$ORIGIN d\\$x.example.\n$GENERATE 1-2 g$ CNAME t$\n", "", false},
      {"a $GENERATE value below zero in hex and octal",
       std::string(kHead) + "$GENERATE 0-1 h${-2,0,x}-${-1,4,X}-${-1,0,o}-${-1,3,d} A 10.0.0.$\n",
       "", false},
      {"names whose first label is \"@\"",
       std::string(kHead) +
           "c CNAME @.example.\nm MX 10 @.example.\nn NSEC @.example. A\n"
           "@.example. TXT \"label\"\n$ORIGIN gen.example.\nq PTR @.gen.example.\n",
       "", false},
      {"a CR inside a comment and inside quotes",
       std::string(kHead) + "; a comment\rwww CNAME x\nt TXT \"a\rb\"\nv A 10.0.0.9 ; x\ry\n", "",
       false},
      {"a name that is the label \"#\", first in its rdata",
       std::string(kHead) + "c CNAME \\#.example.\nr RP \\#.example. t\nn NSEC \\#.example. A\n",
       "", true},
      {"a form feed before a LOC number",
       std::string(kHead) + "l LOC 52 22 \f23.5 N 4 53 E \f10m\n", "", false},
      {"an included file's own last stated TTL without $TTL",
       "@ 3600 IN SOA ns hm 1 3600 600 86400 300\n@ NS ns\nns A 10.0.0.1\n$INCLUDE FILE sub\n",
       "i1 600 A 192.0.2.7\nabs TXT \"no ttl here\"\n", false},
  };
}

// A kept "$INCLUDE" is read by BIND under the owner of the line before it and,
// without "$TTL", the TTL last stated: wherever the SOA-first rule or a sort
// puts it, the written zone gives it the same.
TEST_F(zuZonePeerTest, AKeptIncludeReadsTheSameWhereverTheWriterPutsIt) {
  const char* const soa = "@ SOA ns1 hm 1 3600 600 86400 300\n";
  const struct {
    const char* what;
    std::string zone;
    const char* include;
  } cases[] = {
      {"the owner of the line before",
       std::string("$TTL 300\n") + soa +
           "@ NS ns1\nns1 A 10.0.0.1\n@ TXT \"apex\"\n"
           "$INCLUDE FILE\nw A 10.0.0.2\n",
       "\tTXT \"in\"\n"},
      {"the SOA before it moves first",
       "$TTL 300\nw TXT \"w\"\nns1 A 10.0.0.1\n" + std::string(soa) +
           "@ NS ns1\n$INCLUDE FILE\nz A 10.0.0.3\n",
       "\tTXT \"in\"\n"},
      {"the last stated TTL without $TTL",
       "@ 100 SOA ns1 hm 1 3600 600 86400 300\n@ NS ns1\nns1 3600 A 10.0.0.1\n"
       "$INCLUDE FILE\na 60 A 10.0.0.4\n",
       "i A 10.0.0.9\n\tTXT \"in\"\n"},
      {"a $TTL and an owner",
       std::string("$TTL 300\n") + soa +
           "@ NS ns1\nns1 A 10.0.0.1\nm 60 MX 10 ns1\n$TTL 120\n"
           "$INCLUDE FILE\n$TTL 300\nb A 10.0.0.5\n",
       "\tA 10.0.0.8\nj TXT \"j\"\n"},
  };
  u32 n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(++n);
    std::string zone = c.zone;
    zone.replace(zone.find("FILE"), 4, write("kinc" + tag, c.include));
    const std::string file = write("kept" + tag + ".zone", zone);
    for (const u32 key :
         {kUnsorted, zuRecordCollection::kSortByName, zuRecordCollection::kSortByType}) {
      SCOPED_TRACE(key);
      try {
        // Expanded, the included records are plain lines, moved as any.
        expectSameToPeers(file, "example.", {Peer::Bind}, false, key);
        expectSameToPeers(file, "example.", {Peer::Bind}, true, key);
      } catch (const zuException& e) {
        ADD_FAILURE() << e.message().toString();
      }
    }
  }
}

// Without "$TTL", a kept "$GENERATE" that states a TTL is the TTL last stated
// for a kept include after it: the include stays after it, and one moved to
// the line of its owner does not land before it.
TEST_F(zuZonePeerTest, AKeptGenerateStatesTheTTLAKeptIncludeReads) {
  const char* const head = "@ 100 SOA ns1 hm 1 3600 600 86400 300\n@ NS ns1\n";
  const struct {
    const char* what;
    std::string zone;
    u32 sortKey;
  } cases[] = {
      {"read right after it", std::string(head) +
                                  "ns1 A 10.0.0.1\n$GENERATE 1-2 g$ 999 A 10.0.0.$\n"
                                  "$INCLUDE FILE\nb A 10.0.0.5\n",
       kUnsorted},
      {"one stating another TTL between the include and the line of its owner",
       std::string(head) +
           "$INCLUDE FILE @\nn0 60 A 10.0.0.2\nn1 A 10.0.0.3\nns1 999 A 10.0.0.1\n"
           "$GENERATE 1-2 g$ A 10.0.0.$\nn2 120 A 10.0.0.4\n",
       zuRecordCollection::kSortByName},
  };
  const std::string inc = write("ginc", "i A 10.0.0.9\n\tTXT \"in\"\n");
  u32 n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string zone = c.zone;
    zone.replace(zone.find("FILE"), 4, inc);
    const std::string file = write("gen" + std::to_string(++n) + ".zone", zone);
    try {
      expectSameToPeers(file, "example.", {Peer::Bind}, true, c.sortKey);
    } catch (const zuException& e) {
      ADD_FAILURE() << e.message().toString();
    }
  }
}

// A directive on a last line without a line end: Knot reads it, BIND wants
// the line end. Our zone written from the file without it reads in BIND as
// the file with it does, the include's records included, kept or expanded.
TEST_F(zuZonePeerTest, ADirectiveOnTheLastLineReadsAsWithALineEnd) {
  const std::string inc = write("f1-inc.zone", "i1 A 192.0.2.1\ni2 TXT \"in\"\n");
  const std::string head =
      "$TTL 300\n@ SOA ns hm 1 3600 600 86400 300\n@ NS ns\nns A 10.0.0.1\nc CNAME www\n";
  const std::string lastLines[] = {
      // (The peers refuse an indented directive; an origin in another case
      // is the zone's, written in its case: docs/dns.md.)
      "$INCLUDE " + inc + " sub.gen.example.",
      "$INCLUDE \"" + inc + "\" sub.gen.example.",
      "$INCLUDE " + inc + " sub.gen.example. ; note",
      "$INCLUDE " + inc + " rel",
      "$INCLUDE " + inc,
      "$GENERATE 1-2 g$ A 192.0.2.$",
      "$TTL 60",
  };
  u32 n = 0;
  for (const std::string& last : lastLines) {
    SCOPED_TRACE(last);
    const std::string tag = std::to_string(++n);
    const std::string file = write("last" + tag + ".zone", head + last);
    const std::string withEnd = write("last-lf" + tag + ".zone", head + last + "\n");
    EXPECT_EQ(judge(Peer::Knot, file, "sub.gen.example.").status, 0);
    const Verdict want = judge(Peer::Bind, withEnd, "sub.gen.example.");
    ASSERT_EQ(want.status, 0) << want;
    for (const bool keep : {true, false}) {
      SCOPED_TRACE(keep ? "kept" : "expanded");
      try {
        const std::string ours = ourRoundTrip(file, "sub.gen.example.", keep);
        EXPECT_EQ(judge(Peer::Bind, ours, "sub.gen.example."), want) << readFileBytes(ours);
      } catch (const zuException& e) {
        ADD_FAILURE() << e.message().toString();
      }
    }
  }
}

// An include's file name as written: BIND opens a backslash as a character of
// the name, but inside quotes one before a quote (Knot drops every escape).
// A file exists for each reading, so the records read show which one opened;
// kept, the line is written as read and BIND opens the same file.
TEST_F(zuZonePeerTest, AnIncludeOpensTheFileBINDOpens) {
  const std::string onDisk[] = {"q\"uote", "q\\\"uote", "sp ace", "sp\\ ace", "a\\\\\"b",
                                "a\\\"b", "a\\b", "a\\\\b", "x\\065y", "xAy", "n\xc3\xa9"};
  u32 n = 0;
  for (const std::string& name : onDisk) {
    const std::string tag = std::to_string(++n);
    write(name + ".inc", "f" + tag + " A 192.0.2." + tag + "\n");
  }
  const struct {
    bool quoted;
    std::string name;
  } words[] = {
      {true, "q\\\"uote.inc"},  {false, "q\\\"uote.inc"},    {true, "sp ace.inc"},
      {true, "sp\\ ace.inc"},   {false, "sp\\ ace.inc"},     {true, "a\\\\\\\"b.inc"},
      {true, "a\\\\b.inc"},     {false, "a\\b.inc"},         {false, "x\\065y.inc"},
      {true, "n\xc3\xa9.inc"},
  };
  const std::string head = "$TTL 300\n@ SOA ns hm 1 3600 600 86400 300\n@ NS ns\nns A 10.0.0.1\n";
  n = 0;
  for (const auto& w : words) {
    const std::string quote = w.quoted ? "\"" : "";
    const std::string word = quote + scratch_.path() + "/" + w.name + quote;
    SCOPED_TRACE(word);
    const std::string file = write("names" + std::to_string(++n) + ".zone",
                                   head + "$INCLUDE " + word + " sub\nz A 10.0.0.2\n");
    try {
      expectSameToPeers(file, "example.", {Peer::Bind}, false);
      expectSameToPeers(file, "example.", {Peer::Bind}, true);
    } catch (const zuException& e) {
      ADD_FAILURE() << e.message().toString();
    }
  }
}

TEST_F(zuZonePeerTest, LegalZonesComeBackWithTheSameRecords) {
  u32 n = 0;
  for (const RoundTripCase& c : roundTripCases()) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(++n);
    std::string zone = c.zone;
    if (!c.include.empty()) {
      const std::string inc = write("inc" + tag, c.include);
      zone.replace(zone.find("FILE"), 4, inc);
    }
    const std::string file = write("legal" + tag + ".zone", zone);
    std::vector<Peer> peers = {Peer::Bind};
    if (c.ldns && c.include.empty()) peers.push_back(Peer::Ldns);
    try {
      expectSameToPeers(file, "example.", peers, false);
      expectSameToPeers(file, "example.", peers, true);
    } catch (const zuException& e) {
      ADD_FAILURE() << e.message().toString();
    }
  }
}

}  // namespace
