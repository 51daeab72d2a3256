// Upgrade requests carry files signed with openssl under a key made for the
// test run; "msiexec" is a stand-in script on a private PATH that records the
// arguments it was given. The self-update's script, run from the program's
// folder, is tried from outside (uaUpgradeNamesTest.cpp).
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "loam/base/zuFile.h"
#include "loam/netobjects/zuNetObjectHandler.h"
#include "loam/netobjects/zuNetReader.h"
#include "loam/netobjects/zuNetReqAgentUpgrade.h"
#include "loam/service/zuServiceManager.h"
#include "loam/threads/zuLog.h"
#include "loam/threads/zuSingleEvent.h"
#include "loam/threads/zuThread.h"
#include "support/ExternalTool.h"
#include "support/HexTestSupport.h"
#include "support/NetObjectTestSupport.h"
#include "support/NetTestSupport.h"
#include "support/TestSupport.h"
#include "update_agent/uaNResUpgrade.h"
#include "update_agent/uaVerifyUpgradeFile.h"

namespace fs = std::filesystem;

namespace {

using tw::test::ErrorLines;
using tw::test::linesOf;
using tw::test::readFileBytes;
using tw::test::ReplyRequest;
using tw::test::runTool;
using tw::test::shellQuote;
using tw::test::toHex;
using tw::test::writeFileBytes;

using tw::test::kWait;

// Builds a request body: the kind byte, then name, argument and signature each closed by a NUL
// byte, then the size through be32, then the file bytes. The size is passed apart from the bytes
// so a case can state a size that disagrees with them, as "one byte short" does with n + 1 and n
// bytes.
std::string payload(u8 kind, const std::string& name, const std::string& argument,
                    const std::string& signature, u32 size, const std::string& bytes) {
  std::string p(1, static_cast<char>(kind));
  // Iterating over pointers avoids copying the three strings; an empty name or argument still adds
  // its NUL, so later fields keep their places.
  for (const std::string* s : {&name, &argument, &signature}) p += *s + '\0';
  return p + tw::test::be32(size) + bytes;
}

// perm_options::add keeps the bits already set and adds owner read, write and execute, so the
// written shell scripts can be started by name.
void makeExecutable(const std::string& path) {
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// Lists only direct entries of dir, so an emptiness check on the temporary folder also catches a
// leftover private folder, not only loose files.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Each test gets a verifier bound to the suite's key, a bin folder first on PATH holding a
// recording msiexec script, TMPDIR aimed at its own scratch folder and a capture of logged error
// lines; TearDown undoes the capture and the verifier that SetUp installed.
class UpgradeTest : public tw::test::PlatformRootTest {
 protected:
  // The RSA key is made once for the suite; if openssl is missing or either command fails, this
  // returns with keyText_ still empty, and SetUp then skips every test instead of failing it.
  static void SetUpTestSuite() {
    if (!tw::test::haveTool("openssl")) return;
    keyDir_ = std::make_unique<tw::test::ScratchDir>();
    const std::string der = keyDir_->file("key.der");
    pem_ = keyDir_->file("key.pem");
    // The private key in PEM form is what sign() uses; its public half in DER form, turned to hex,
    // is the key text the verifier checks against.
    if (runTool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                shellQuote(pem_) + " 2>/dev/null") != 0 ||
        runTool("openssl pkey -in " + shellQuote(pem_) + " -pubout -outform DER -out " +
                shellQuote(der)) != 0)
      return;
    keyText_ = toHex(readFileBytes(der), true);
  }
  static void TearDownTestSuite() { keyDir_.reset(); }

  void SetUp() override {
    if (keyText_.empty()) GTEST_SKIP() << "openssl not found";
    // setVerifier hands back the verifier it replaces; TearDown puts that one back. The lambda
    // reads the static keyText_, so it needs no capture.
    previous_ = uaNResUpgrade::setVerifier([](const std::string& path, const std::string& sig) {
      return uaVerifyUpgradeFileWithKey(keyText_, path, sig);
    });
    fs::create_directory(bin_);
    // The script records every call, then exits 3 only when its second argument is /x, so a
    // removal run fails while an install run falls through the case and exits 0.
    writeStandIn("msiexec", "case \"$2\" in /x) exit 3;; esac\n");
    // Clearing before adding the listener means each test sees only the lines logged during its
    // own run.
    ErrorLines::clear();
    zuLog::addListener(&ErrorLines::capture);
  }
  void TearDown() override {
    zuLog::removeListener(&ErrorLines::capture);
    uaNResUpgrade::setVerifier(previous_);
  }

  // Appends its arguments, one a line, and a "--" line to <name>.log.
  void writeStandIn(const std::string& name, const std::string& tail) {
    // printf '%s\n' "$@" -- writes each argument on a line of its own followed by a "--" line, and
    // >> appends, so two runs in one request leave two blocks in the record.
    const std::string path = bin_ + "/" + name;
    writeFileBytes(
        path, "#!/bin/sh\nprintf '%s\\n' \"$@\" -- >> " + shellQuote(record(name)) + "\n" + tail);
    makeExecutable(path);
  }
  // A missing record file means the named tool never ran.
  std::string record(const std::string& name) const { return work_.file(name + ".log"); }

  // Hex signature of bytes under the test key.
  std::string sign(const std::string& bytes) {
    // Every call overwrites the same to-sign file in work_; openssl dgst -sha1 -sign writes a raw
    // signature, which is read back as hex.
    const std::string file = work_.file("to-sign");
    writeFileBytes(file, bytes);
    const std::string sig = file + ".sig";
    EXPECT_EQ(runTool("openssl dgst -sha1 -sign " + shellQuote(pem_) + " -out " + shellQuote(sig) +
                      " " + shellQuote(file)),
              0);
    return toHex(readFileBytes(sig), true);
  }
  std::string signedPayload(u8 kind, const std::string& name, const std::string& argument,
                            const std::string& bytes) {
    // The true size of bytes is stated, so only the name, the argument and the signature decide
    // the outcome.
    return payload(kind, name, argument, sign(bytes), static_cast<u32>(bytes.size()), bytes);
  }

  // Hands the whole payload to run at once through a zuNetReader over data's bytes; the chunk
  // tests go through deliverChunk instead.
  static u16 runOn(uaNResUpgrade& response, const std::string& data) {
    zuNetReader reader(data.data(), static_cast<u32>(data.size()));
    return response.run(reader);
  }

  // Ends in a slash so a prefix check matches only paths inside the temporary folder.
  std::string tempDir() const { return temp_.path() + "/"; }

  static inline std::unique_ptr<tw::test::ScratchDir> keyDir_;
  static inline std::string pem_;
  static inline std::string keyText_;
  uaNResUpgrade::Verifier previous_;
  // Members initialize in declaration order: work_ precedes bin_, which is built from it, and
  // temp_ and bin_ precede the ScopedEnv members that read them.
  tw::test::ScratchDir work_;
  tw::test::ScratchDir temp_;
  std::string bin_ = work_.file("bin");
  tw::test::ScopedEnv tmpdir_{"TMPDIR", temp_.path()};
  // bin_ leads PATH so the recording msiexec is found first; /usr/bin and /bin supply sh and the
  // tools the scripts need.
  tw::test::ScopedEnv path_{"PATH", bin_ + ":/usr/bin:/bin"};
};

// A folder that the upgrade made for one file: in the temporary folder,
// entered by us alone.
void expectPrivateFolder(const fs::path& folder) {
  // rfind(prefix, 0) == 0 is a starts-with check on the folder name; the permissions must be
  // exactly owner_all, with no group or other bits.
  EXPECT_EQ(folder.filename().string().rfind(uaNResUpgrade::kFolderPrefix, 0), 0u) << folder;
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
}

// A program that writes its arguments, one a line, to out.
std::string recordingProgram(const std::string& out) {
  // > truncates, so out holds only the arguments of the latest run.
  return "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + shellQuote(out) + "\n";
}

// The refusal of an installer package's argument, the argument escaped.
std::string notACode(const std::string& escaped) {
  // The caller passes the argument as the message shows it, e.g. a line break written as \x0a.
  return "The argument \"" + escaped +
         "\" is not a product code: an installer package takes none or one product code in "
         "braces.";
}

TEST(uaNResUpgradeNames, NamesAndValues) {
  uaNResUpgrade response;
  // Type 1 is also the key under which the connection tests register the uaNResUpgrade factory.
  EXPECT_EQ(response.getType(), 1);
  EXPECT_STREQ(response.getTypeName(), "zuNOT_Login");
  EXPECT_STREQ(response.getName(), "Upgrade");
  EXPECT_FALSE(response.requiresAuthority());
  EXPECT_FALSE(response.isRequest());
}

TEST_F(UpgradeTest, RefusedRequestsSetLogAndReturnTheirCode) {
  const std::string bytes = "installer bytes";
  const std::string sig = sign(bytes);
  const std::string other = sign("other bytes");
  const u32 n = static_cast<u32>(bytes.size());
  const std::string unexpected =
      "Got unexpected data while handling the request. The server and the client might be "
      "incompatible.";
  // code is both the return of run and the kept error code. fileMade shows where the refusal came:
  // name and argument checks refuse before any file exists, while size mismatch, bad signature and
  // unknown service are found after it is written. "bad signature" uses the valid product code
  // {0A-1} so the argument check passes; "too large" states 26214401, one past the largest size
  // later tests accept.
  struct Case {
    const char* what;
    std::string data;
    u16 code;
    std::string text;  // "%p" stands for the received file path
    bool fileMade;
  } cases[] = {
      {"too large", payload(2, "a.msi", "", sig, 26214401, bytes), 772,
       "Error updating file \"a.msi\". File is to large.", false},
      {"one byte short", payload(2, "a.msi", "", sig, n + 1, bytes), 772, unexpected, true},
      {"one byte over", payload(2, "a.msi", "", sig, n - 1, bytes), 772, unexpected, true},
      {"bad signature", payload(2, "a.msi", "{0A-1}", other, n, bytes), 1541,
       "Error updating file \"%p\". Verification failed.", true},
      {"signature not hex", payload(2, "a.msi", "", "xyz", n, bytes), 1541,
       "Error updating file \"%p\". Verification failed.", true},
      {"name with a folder", payload(0, "../a.exe", "", sig, n, bytes), 772, unexpected, false},
      {"name with a separator", payload(3, "a\\b.exe", "", sig, n, bytes), 772, unexpected, false},
      {"empty name", payload(3, "", "", sig, n, bytes), 772, unexpected, false},
      {"installer switches", payload(2, "a.msi", "{0A} /i other.msi", sig, n, bytes), 772,
       notACode("{0A} /i other.msi"), false},
      {"installer argument not a code", payload(2, "a.msi", "PRODUCT", sig, n, bytes), 772,
       notACode("PRODUCT"), false},
      {"installer argument with a line break", payload(2, "a.msi", "{0A}\n[x]", sig, n, bytes), 772,
       notACode("{0A}\\x0a[x]"), false},
      {"unknown service", payload(1, "svc.exe", "No Such Service", sig, n, bytes), 288,
       "Unable to locate service \"No Such Service\".", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ErrorLines::clear();
    std::string path;
    {
      uaNResUpgrade response;
      EXPECT_EQ(runOn(response, k.data), k.code);
      path = response.receivedFilePath();
      std::string text = k.text;
      // Only the first "%p" is replaced; the path is known only after run, since the response
      // picks its own folder.
      if (const size_t at = text.find("%p"); at != std::string::npos) text.replace(at, 2, path);
      EXPECT_EQ(response.getErrorCode(), k.code);
      EXPECT_EQ(response.errorMessage().toString(), text);
      EXPECT_EQ(ErrorLines::lines(), std::vector<std::string>{"Upgrade: " + text});
      // An empty path means no file was made, which counts as false.
      EXPECT_EQ(!path.empty() && zuFileExists(path), k.fileMade);
    }
    // The response takes its files with it; nothing was run.
    EXPECT_TRUE(filesIn(temp_.path()).empty());
    // No record means msiexec never ran, not even for the refused installer cases.
    EXPECT_FALSE(fs::exists(record("msiexec")));
  }
}

TEST(uaNResUpgradeNames, ProductCodes) {
  // Accepted here: one brace pair around digits, letters a to f in either case and hyphens, with
  // "{-}" passing; empty braces, X, a space, a second group, a trailing quote or a missing brace
  // are refused.
  const std::pair<const char*, bool> cases[] = {
      {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", true},
      {"{abc-0}", true},
      {"{-}", true},
      {"{}", false},
      {"{X}", false},
      {"{AB} /qn", false},
      {"{AB}{CD}", false},
      {"{AB", false},
      {"AB}", false},
      {"{A B}", false},
      {"{AB}\"", false},
  };
  for (const auto& [text, code] : cases)
    EXPECT_EQ(uaNResUpgrade::isProductCode(text), code) << text;
}

TEST_F(UpgradeTest, PayloadCutShortThrowsOutOfRange) {
  const std::string whole = payload(2, "a.msi", "", "00", 3, "abc");
  // Keeps nothing, only the kind byte, eight bytes ending just after the empty argument's NUL, and
  // all but the last four bytes, which drops the three file bytes and one before them; the "00"
  // signature is never reached.
  for (size_t keep : {size_t{0}, size_t{1}, size_t{8}, whole.size() - 4}) {
    uaNResUpgrade response;
    EXPECT_THROW(runOn(response, whole.substr(0, keep)), std::out_of_range) << keep;
  }
}

// TMPDIR is aimed at a path that does not exist, then at a plain file where a folder is needed.
TEST_F(UpgradeTest, FileThatCannotBeCreatedFailsWith1538) {
  // The number is the C run-time one: ENOENT 2 and ENOTDIR 0x14, where
  // Windows would say 3 and 267 (0x10B) for both.
  tw::test::writeFile(temp_.file("plain"), "");
  // The log line adds the system's reason.
  const std::tuple<std::string, const char*, const char*> cases[] = {
      {temp_.file("missing"), "0x2", "No such file or directory (system error 2)."},
      {temp_.file("plain"), "0x14", "Not a directory (system error 20)."},
  };
  for (const auto& [tempFolder, number, reason] : cases) {
    tw::test::ScopedEnv tmpdir("TMPDIR", tempFolder);
    ErrorLines::clear();
    uaNResUpgrade response;
    EXPECT_EQ(runOn(response, signedPayload(0, "a.exe", "", "x")), 1538);
    // The message names the file straight under the TMPDIR value and gives the number in hex, so
    // 20 shows as 0x14.
    const std::string text =
        "Error opening file \"" + tempFolder + "/a.exe\" error: " + number + ".";
    EXPECT_EQ(response.errorMessage().toString(), text);
    EXPECT_EQ(ErrorLines::lines(),
              std::vector<std::string>{"Upgrade: " + text + " " + std::string(reason)});
  }
}

TEST_F(UpgradeTest, LargestFileIsAccepted) {
  // Exactly kMaxFileSize bytes are accepted and written out whole.
  const std::string bytes(uaNResUpgrade::kMaxFileSize, 'z');
  uaNResUpgrade response;
  EXPECT_EQ(runOn(response, signedPayload(2, "big.msi", "", bytes)), 0);
  EXPECT_EQ(fs::file_size(response.receivedFilePath()), uaNResUpgrade::kMaxFileSize);
}

TEST_F(UpgradeTest, TooLargeFileIsRefusedWhileItsChunksArrive) {
  const std::string tooLarge = "Error updating file \"big.msi\". File is to large.";
  const std::string unexpected =
      "Got unexpected data while handling the request. The server and the client might be "
      "incompatible.";
  // The gathering limit is the largest file size plus 65536 bytes.
  EXPECT_EQ(uaNResUpgrade().maxGatheredBytes(), 26214400u + 65536u);
  struct Case {
    const char* what;
    std::string chunk;
    u16 result;        // of the chunk, not the last one
    std::string text;  // set by the gathering limit
  } cases[] = {
      {"size field too large", payload(2, "big.msi", "", "00", 26214401, "abc"), 772, tooLarge},
      // Past the size it states, or a head past its room: at once.
      {"more bytes than stated", payload(2, "big.msi", "", "00", 2, "abc"), 772, unexpected},
      {"head past its room",
       payload(2, "big.msi", std::string(uaNResUpgrade::kHeaderRoom, 'a'), "00", 10, ""), 772,
       unexpected},
      {"largest size", payload(2, "big.msi", "", "00", 26214400, "abc"), 0, unexpected},
      {"head not complete", std::string("\2big.msi\0", 9), 0, unexpected},
  };
  // A nonzero result means the chunk itself was refused and its text is set at once; otherwise
  // setGatheringLimitError plays the limit being hit, and the too-large text appears only when the
  // stated size passes the maximum, the general text when the size is allowed or the head is
  // incomplete.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    uaNResUpgrade response;
    bool dropped = false;
    const u16 result = response.deliverChunk(reinterpret_cast<const u8*>(k.chunk.data()),
                                             static_cast<u32>(k.chunk.size()), false, dropped);
    EXPECT_EQ(result, k.result);
    if (k.result != 0) {
      EXPECT_EQ(response.errorMessage().toString(), k.text);
      continue;
    }
    // Whatever the chunk showed, reaching the limit sets code 772.
    response.setGatheringLimitError();
    EXPECT_EQ(response.getErrorCode(), 772);
    EXPECT_EQ(response.errorMessage().toString(), k.text);
  }
  // Gathering alone writes no file, so the temporary folder stays empty.
  EXPECT_TRUE(filesIn(temp_.path()).empty());
}

TEST_F(UpgradeTest, BufferIsReservedOnceForTheSizeTheHeadGives) {
  // Heads stating 100000 bytes and kMaxFileSize bytes, with no file bytes of their own.
  const std::string head = payload(2, "big.msi", "", "00", 100000, "");
  const std::string largest = payload(2, "big.msi", "", "00", uaNResUpgrade::kMaxFileSize, "");
  struct Case {
    const char* what;
    std::vector<std::string> chunks;  // the head, then bytes of the file
    std::size_t reserved;
  } cases[] = {
      {"head in one chunk",
       {head + "abc", std::string(50000, 'x'), std::string(49997, 'y')},
       head.size() + 100000},
      {"head in pieces",
       {head.substr(0, 5), head.substr(5) + "abc", std::string(9997, 'x')},
       head.size() + 100000},
      // The limit bounds what a size field can make it reserve.
      {"largest size",
       {largest, std::string(1000, 'x')},
       largest.size() + uaNResUpgrade::kMaxFileSize},
  };
  // "head in one chunk" sends 3 + 50000 + 49997 = 100000 file bytes; "head in pieces" sends only
  // 10000, yet the capacity is still head.size() + 100000, because the reservation follows the
  // stated size, not what arrives.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    uaNResUpgrade response;
    const u8* buffer = nullptr;
    for (const std::string& chunk : k.chunks) {
      bool dropped = false;
      ASSERT_EQ(response.deliverChunk(reinterpret_cast<const u8*>(chunk.data()),
                                      static_cast<u32>(chunk.size()), false, dropped),
                0);
      // Until head.size() bytes are gathered the head may be incomplete, so nothing is checked;
      // the first five-byte chunk of "head in pieces" is skipped this way.
      if (response.receivedData().size() < head.size()) continue;
      // Reserved when the head is whole, and the data never moves after.
      EXPECT_EQ(response.receivedData().capacity(), k.reserved);
      if (buffer) {
        // The same data pointer after later chunks shows the buffer was not reallocated after its
        // one reservation.
        EXPECT_EQ(response.receivedData().data(), buffer);
      }
      buffer = response.receivedData().data();
    }
  }
}

TEST_F(UpgradeTest, InstallerRemovesTheProductFirstAndInstallsEvenWhenThatFails) {
  const std::string bytes = "msi package";
  struct Case {
    std::string argument;
    // Runs expected: an empty argument gives one install; a product code gives a /x removal first,
    // which the script fails with 3, and then the install anyway.
    u32 runs;
  } cases[] = {{"", 1}, {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.argument);
    fs::remove(record("msiexec"));
    ErrorLines::clear();
    std::string path;
    {
      uaNResUpgrade response;
      EXPECT_EQ(runOn(response, signedPayload(2, "setup.msi", k.argument, bytes)), 0);
      path = response.receivedFilePath();
      EXPECT_EQ(readFileBytes(path), bytes);
      // Its own name in a folder of its own; read and written by us alone.
      EXPECT_EQ(fs::path(path).filename(), "setup.msi");
      expectPrivateFolder(fs::path(path).parent_path());
      // Owner read and write only: the package is not made executable, unlike a kind 0 program.
      EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    std::vector<std::string> expected;
    std::vector<std::string> logged;
    if (k.runs == 2) {
      expected = {"/qn", "/x", k.argument, "--"};
      // A failed removal is logged without the "Upgrade: " prefix and leaves run's result at 0.
      logged = {"Execution of msiexec \"/qn /x " + k.argument + "\" failed with exit code 3."};
    }
    for (const char* a : {"/qn", "/i"}) expected.push_back(a);
    expected.push_back(path);
    expected.push_back("--");
    EXPECT_EQ(linesOf(record("msiexec")), expected);
    EXPECT_EQ(ErrorLines::lines(), logged);
    // Once the response is gone, its file and private folder are too.
    EXPECT_FALSE(zuFileExists(path));
    EXPECT_TRUE(filesIn(temp_.path()).empty());
  }
}

TEST_F(UpgradeTest, ProgramRunsWithItsArgumentsUnderItsOwnNameInAFolderOfItsOwn) {
  const std::string out = work_.file("program-args");
  const std::string program = recordingProgram(out);
  // The double quotes keep "two three" as one argument, so the program sees two arguments.
  const std::string data = signedPayload(0, "update.exe", "one \"two three\"", program);
  {
    uaNResUpgrade first;
    EXPECT_EQ(runOn(first, data), 0);
    const fs::path path = first.receivedFilePath();
    EXPECT_EQ(path.filename(), "update.exe");
    expectPrivateFolder(path.parent_path());
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
    // Read right after run returns, so the program has written its output by then.
    EXPECT_EQ(linesOf(out), (std::vector<std::string>{"one", "two three"}));
    // The same name again while the first file is there: a folder of its own.
    uaNResUpgrade second;
    EXPECT_EQ(runOn(second, data), 0);
    EXPECT_EQ(fs::path(second.receivedFilePath()).filename(), "update.exe");
    EXPECT_NE(second.receivedFilePath(), first.receivedFilePath());
  }
  // Each folder went with its response.
  EXPECT_TRUE(filesIn(temp_.path()).empty());
  EXPECT_TRUE(ErrorLines::lines().empty());
}

TEST_F(UpgradeTest, VerifiedUpgradePastTheProgramBoundIsBusyAndItsFileGoesAtOnce) {
  // programLimit is shared by every response in the process, so children of earlier tests can
  // still count against it.
  zuRunLimit& limit = uaNResUpgrade::programLimit();
  // Children of earlier tests may still hold their places for a moment.
  ASSERT_TRUE(tw::test::eventually([&limit] { return limit.held() == 0; }));
  std::vector<zuRunLimit::Place> taken;
  while (zuRunLimit::Place place = limit.tryTake()) taken.push_back(place);
  ASSERT_EQ(taken.size(), uaNResUpgrade::kMaxPrograms);

  const std::string out = work_.file("program-args");
  const std::string data = signedPayload(0, "update.exe", "", recordingProgram(out));
  const std::string busy = "4 upgrade programs are running. Try again when one has ended.";
  {
    uaNResUpgrade response;
    // With no place free, a verified program is refused with 1030 and its file is removed before
    // run returns.
    EXPECT_EQ(runOn(response, data), 1030);
    EXPECT_EQ(response.errorMessage().toString(), busy);
    EXPECT_EQ(ErrorLines::lines(), std::vector<std::string>{"Upgrade: " + busy});
    // Gone already, not only with the response.
    EXPECT_EQ(response.receivedFilePath(), "");
    EXPECT_TRUE(filesIn(temp_.path()).empty());
    // A file that does not verify is still told so.
    uaNResUpgrade unsigned_;
    // Verification comes before the bound: a bad signature still yields 1541 while every place is
    // taken.
    EXPECT_EQ(runOn(unsigned_, payload(0, "update.exe", "", sign("other"), 3, "abc")), 1541);
  }
  EXPECT_FALSE(fs::exists(out));

  // Dropping one Place frees a place, as the success below shows; held() then counts only the
  // test's kMaxPrograms - 1 places, so the program's own place was given back by then.
  taken.pop_back();
  uaNResUpgrade response;
  EXPECT_EQ(runOn(response, data), 0);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(limit.held(), uaNResUpgrade::kMaxPrograms - 1);
}

TEST_F(UpgradeTest, NamesPlantedInTheTemporaryFolderRedirectNothing) {
  // Each case plants update.exe directly in the temporary folder before a file of that name
  // arrives: a dangling link, a link to a file holding "theirs", or a folder.
  const std::string target = work_.file("planted-target");
  const std::string name = temp_.file("update.exe");
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"dangling link", [&] { fs::create_symlink(target, name); }},
      {"link to a file",
       [&] {
         writeFileBytes(target, "theirs");
         fs::create_symlink(target, name);
       }},
      {"folder", [&] { fs::create_directory(name); }},
  };
  const std::string bytes = "#!/bin/sh\nexit 0\n";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.plant();
    const bool targetExisted = fs::exists(target);
    {
      uaNResUpgrade response;
      EXPECT_EQ(runOn(response, signedPayload(0, "update.exe", "", bytes)), 0);
      EXPECT_EQ(readFileBytes(response.receivedFilePath()), bytes);
      // The received file sits one level down, in the upgrade's own folder, so the planted
      // top-level entry is never opened.
      EXPECT_EQ(fs::path(response.receivedFilePath()).parent_path().parent_path(),
                fs::path(temp_.path()));
    }
    // The planted name and what it points at are as they were.
    EXPECT_EQ(fs::exists(target), targetExisted);
    if (targetExisted) {
      EXPECT_EQ(readFileBytes(target), "theirs");
    }
    EXPECT_EQ(filesIn(temp_.path()), std::vector<std::string>{"update.exe"});
    // fs::remove on a link removes the link, not its target, so target is removed separately.
    fs::remove(name);
    fs::remove(target);
  }
}

TEST_F(UpgradeTest, OtherKindsRunTheProgramAndOnlyLogItsFailure) {
  const std::string program = "#!/bin/sh\nexit 7\n";
  uaNResUpgrade response;
  // Kind 9 is none of 0, 1 or 2, yet the file still runs as a program with its argument; its
  // failure is only logged and the error code stays 0.
  EXPECT_EQ(runOn(response, signedPayload(9, "fail.exe", "-x", program)), 0);
  EXPECT_EQ(response.getErrorCode(), 0);
  EXPECT_EQ(ErrorLines::lines(),
            std::vector<std::string>{"Execution of \"" + response.receivedFilePath() +
                                     "\" \"-x\" failed with exit code 7."});
}

// No doUpgrade.bat lies beside the test program: the road is taken, the
// script does not start, and the file goes with the response.
TEST_F(UpgradeTest, AgentServiceInAnyCaseTakesTheSelfUpdateRoad) {
  const std::string agent = work_.file("agent bin");
  zuServiceManager sm;
  ASSERT_TRUE(sm.create(uaNResUpgrade::kAgentServiceName, "", "\"" + agent + "\"", {}))
      << sm.lastError();
  // With no doUpgrade.bat beside the test program, the script run fails with the exit code 2 the
  // log shows.
  ASSERT_FALSE(fs::exists(zuGetModuleDirectory() + "doUpgrade.bat"));
  // run changes the current directory; the old one is saved here and put back after the block.
  const std::string before = zuGetCurrentDirectory();
  {
    uaNResUpgrade response;
    // The service name is given in mixed case, and the checks below expect the self-update road
    // for it.
    EXPECT_EQ(runOn(response, signedPayload(1, "agent.exe", "tarnwell UPDATE agent", "new")), 0);
    // zuGetModuleDirectory ends in a slash and zuGetCurrentDirectory does not, hence the added
    // "/".
    EXPECT_EQ(zuGetCurrentDirectory() + "/", zuGetModuleDirectory());
    EXPECT_EQ(
        ErrorLines::lines(),
        std::vector<std::string>{
            "Execution of external script \"cmd /K doUpgrade.bat\" failed with exit code 2."});
  }
  zuSetCurrentDirectory(before);
  EXPECT_TRUE(filesIn(temp_.path()).empty());
}

TEST_F(UpgradeTest, OtherServiceGetsTheFileAfterABackupOfItsExecutable) {
  const std::string exe = work_.file("target.exe");
  writeFileBytes(exe, "old");
  zuServiceManager sm;
  ASSERT_TRUE(sm.create("Tw Upgrade Target", "", "\"" + exe + "\"", {})) << sm.lastError();
  uaNResUpgrade response;
  const u16 code = runOn(response, signedPayload(1, "target.exe", "Tw Upgrade Target", "new"));
  // The old executable is copied to a .bak beside it before the new bytes replace it.
  EXPECT_EQ(readFileBytes(exe + ".bak"), "old");
  EXPECT_EQ(readFileBytes(exe), "new");
  // The stand-in executable is no service program, so the restart is refused.
  EXPECT_EQ(code, 288);
  EXPECT_EQ(response.errorMessage().toString(), "Unable to start service \"Tw Upgrade Target\".");
}

TEST_F(UpgradeTest, RepliesOverAConnection) {
  tw::test::HandlerPair pair = tw::test::connectHandlerPair();
  ASSERT_TRUE(pair.server);
  zuNetObjectHandler& client = *pair.client;
  zuNetObjectHandler& server = *pair.server;
  zuNetResponseFactoryMap factories;
  // Keyed by 1, the type getType reports; the u8 parameter is unused.
  factories[1] = [](u8) { return std::make_unique<uaNResUpgrade>(); };
  server.setFactories(factories);
  server.start();
  client.start();

  const std::string bytes = "package";
  // A std::list keeps the references good and bad valid while more elements are added.
  std::list<ReplyRequest> requests;
  ReplyRequest& good = requests.emplace_back(u8{1}, signedPayload(2, "p.msi", "", bytes));
  ReplyRequest& bad = requests.emplace_back(
      u8{1}, payload(2, "p.msi", "", sign("else"), static_cast<u32>(bytes.size()), bytes));
  for (ReplyRequest* r : {&good, &bad}) {
    tw::test::sendOn(client, *r);
    // A zero return from waitForObjects is taken as the done event having fired within kWait.
    ASSERT_TRUE(!zuThread::waitForObjects(kWait, &r->done));
  }
  EXPECT_TRUE(good.isSucceeded());
  EXPECT_EQ(good.getErrorCode(), 0);
  EXPECT_EQ(bad.getErrorCode(), 1541);
  // The refusal text starts with the received file's path, inside the temporary folder.
  EXPECT_EQ(bad.errorMessage().toString().rfind("Error updating file \"" + tempDir(), 0), 0u);
  // The server drops its responses on its own thread, so the test waits for the temporary folder
  // to empty.
  EXPECT_TRUE(tw::test::eventually([&] { return filesIn(temp_.path()).empty(); }));
  client.stop();
  client.wait();
}

// The library's request in the agent's form, signed with the test key.
TEST_F(UpgradeTest, AgentFormRequestOfTheLibraryIsInstalled) {
  tw::test::HandlerPair pair = tw::test::connectSecureHandlerPair();
  ASSERT_TRUE(pair.server);
  zuNetResponseFactoryMap factories;
  factories[1] = [](u8) { return std::make_unique<uaNResUpgrade>(); };
  pair.server->setFactories(factories);
  pair.server->start();
  pair.client->start();

  // Larger than one chunk, so the file follows its head over several.
  std::string bytes(70000, 'p');
  const std::string file = work_.file("product.msi");
  writeFileBytes(file, bytes);
  // Installer kind, empty argument, signature over the file's bytes; bad signs other bytes.
  zuNetReqAgentUpgrade good(file, uaNResUpgrade::kKindInstaller, "", sign(bytes));
  EXPECT_EQ(good.fileSize(), bytes.size());
  zuNetReqAgentUpgrade bad(file, uaNResUpgrade::kKindInstaller, "", sign("other"));
  for (zuNetReqAgentUpgrade* r : {&good, &bad}) {
    r->start(pair.client.get());
    ASSERT_FALSE(zuThread::waitForObjects(kWait, r->completionEvent()));
    // wait is expected true for both requests; only isSucceeded and the error code tell them
    // apart.
    EXPECT_TRUE(r->wait());
  }
  EXPECT_TRUE(good.isSucceeded()) << good.errorMessage().toString();
  EXPECT_EQ(bad.getErrorCode(), 1541);
  // The installer ran once, for the good file.
  const std::vector<std::string> runs = linesOf(record("msiexec"));
  // An empty argument means no removal run, so one block of four lines shows the good file alone
  // reached msiexec.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0], "/qn");
  EXPECT_EQ(runs[1], "/i");
  EXPECT_EQ(fs::path(runs[2]).extension(), ".msi");
  EXPECT_EQ(runs[3], "--");
  pair.client->stop();
  pair.client->wait();
  pair.server->stop();
  pair.server->wait();
}

}  // namespace
