/*
 * Tests a registry kept in files: each key under kRegLocalMachine is a folder below
 * root()/registry, with a "#key" file that holds its values. The RegistryTest fixture records
 * every handle it opens in open_ and closes them all in TearDown. Its helpers write a value from a
 * byte string, pack a 32-bit number and read a value through a size call followed by a data call.
 * The tests cover types and insertion order, buffer-size errors, case-insensitive names, how names
 * map to folders, access rights, damaged files, leftovers from crashed writers, atomic rewrites
 * and concurrent writers in separate processes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PlatformTestSupport.h"
#include "loam/platform/zuPlatformError.h"
#include "loam/platform/zuPlatformRegistry.h"

namespace zp = zuPlatform;

namespace {

class RegistryTest : public tw::test::PlatformRootTest {
 protected:
  void TearDown() override {
    // Closing here rather than in each test means that keys opened by a test that stopped at a
    // failed ASSERT are still released; the close results are ignored.
    for (zp::RegKey key : open_) (void)zp::regCloseKey(key);
  }

  zp::RegKey createKey(const char* path, u32 access = zp::kKeyAllAccess) {
    zp::RegKey key = zp::kRegKeyNone;
    // The null last argument shows that the disposition is optional. If the create fails, whatever
    // is in key is still recorded and later closed.
    EXPECT_EQ(zp::regCreateKeyEx(zp::kRegLocalMachine, path, access, &key, nullptr), 0u) << path;
    open_.push_back(key);
    return key;
  }

  // The length is the string's own size, so embedded NULs, and any terminator the caller puts in
  // bytes, are stored exactly as given.
  static u32 set(zp::RegKey key, const char* name, u32 type, const std::string& bytes) {
    return zp::regSetValueEx(key, name, type, reinterpret_cast<const u8*>(bytes.data()),
                             static_cast<u32>(bytes.size()));
  }

  // Copies the four bytes of v in host byte order.
  static std::string dword(u32 v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

  // The value's bytes through the two-call size protocol.
  static std::string query(zp::RegKey key, const char* name, u32* type = nullptr) {
    // With a null data pointer the first call only fills size, which then sets the length of the
    // buffer for the second call.
    u32 size = 0;
    EXPECT_EQ(zp::regQueryValueEx(key, name, type, nullptr, &size), 0u) << name;
    std::string out(size, '\0');
    EXPECT_EQ(zp::regQueryValueEx(key, name, type, reinterpret_cast<u8*>(out.data()), &size), 0u);
    // Trims the buffer to the size the second call reports.
    out.resize(size);
    return out;
  }

  std::vector<zp::RegKey> open_;
};

TEST_F(RegistryTest, ValuesKeepTheirTypeBytesAndInsertionOrder) {
  const zp::RegKey key = createKey("SOFTWARE\\Tarnwell\\Types");
  struct Value {
    const char* name;
    u32 type;
    std::string bytes;
  };
  // String types keep their own NULs here. NoNul checks that a kRegSz value with no terminator
  // comes back unchanged, and the empty name sets the key's default value.
  const Value values[] = {
      {"Text", zp::kRegSz, std::string("text\0", 5)},
      {"Expand", zp::kRegExpandSz, std::string("%TEMP%\\x\0", 9)},
      {"Binary", zp::kRegBinary, std::string("a\0b", 3)},
      {"Number", zp::kRegDword, dword(42)},
      {"List", zp::kRegMultiSz, std::string("a\0bc\0\0", 6)},
      {"NoNul", zp::kRegSz, std::string("abcd")},
      {"", zp::kRegSz, std::string("default\0", 8)},
  };
  for (const Value& v : values) ASSERT_EQ(set(key, v.name, v.type, v.bytes), 0u) << v.name;

  // Index i must return the i-th value in the order it was set, with nameSize set to the name's
  // length without its NUL.
  for (u32 i = 0; i < std::size(values); ++i) {
    char name[64];
    u32 nameSize = sizeof name;
    u32 type = 0;
    u8 data[64];
    u32 dataSize = sizeof data;
    ASSERT_EQ(zp::regEnumValue(key, i, name, &nameSize, &type, data, &dataSize), 0u) << i;
    EXPECT_STREQ(name, values[i].name);
    EXPECT_EQ(nameSize, std::strlen(values[i].name));
    EXPECT_EQ(type, values[i].type);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), dataSize), values[i].bytes);
  }
  char name[64];
  u32 nameSize = sizeof name;
  // The index one past the last value gives kErrorNoMoreItems.
  EXPECT_EQ(zp::regEnumValue(key, std::size(values), name, &nameSize, nullptr, nullptr, nullptr),
            zp::kErrorNoMoreItems);
}

TEST_F(RegistryTest, QueryReportsTheSizeAndMoreDataForASmallBuffer) {
  const zp::RegKey key = createKey("SOFTWARE\\Tarnwell");
  ASSERT_EQ(set(key, "Path", zp::kRegSz, std::string("/opt/tarnwell\0", 14)), 0u);
  u32 type = 0;
  u32 size = 0;
  ASSERT_EQ(zp::regQueryValueEx(key, "Path", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, zp::kRegSz);
  // 14 bytes: the 13 characters of "/opt/tarnwell" plus the stored NUL.
  EXPECT_EQ(size, 14u);
  u8 small[4] = {};
  size = sizeof small;
  // A 4-byte buffer is too small, so the call returns kErrorMoreData and still sets size to the 14
  // bytes needed.
  EXPECT_EQ(zp::regQueryValueEx(key, "Path", &type, small, &size), zp::kErrorMoreData);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(query(key, "Path"), std::string("/opt/tarnwell\0", 14));
  // Overwriting changes type and length in place.
  ASSERT_EQ(set(key, "Path", zp::kRegDword, dword(7)), 0u);
  // The overwrite changes the type, and the length shrinks from 14 bytes to 4.
  EXPECT_EQ(query(key, "Path", &type), dword(7));
  EXPECT_EQ(type, zp::kRegDword);
}

TEST_F(RegistryTest, EnumerationRetriesTheSameIndexAfterMoreData) {
  const zp::RegKey key = createKey("SOFTWARE\\Tarnwell");
  const std::string big(5000, 'v');
  ASSERT_EQ(set(key, "First", zp::kRegSz, "1"), 0u);
  ASSERT_EQ(set(key, "Big", zp::kRegBinary, big), 0u);

  char name[64];
  u32 nameSize = sizeof name;
  std::vector<u8> data(4096);
  u32 dataSize = static_cast<u32>(data.size());
  // Big is at index 1, after First. Its 5000 bytes do not fit in 4096, so the call returns
  // kErrorMoreData and dataSize becomes 5000.
  ASSERT_EQ(zp::regEnumValue(key, 1, name, &nameSize, nullptr, data.data(), &dataSize),
            zp::kErrorMoreData);
  EXPECT_EQ(dataSize, 5000u);
  // The call overwrote both sizes, so nameSize and dataSize are reset to their buffers before the
  // same index is asked for again.
  data.resize(dataSize + 1);
  nameSize = sizeof name;
  dataSize = static_cast<u32>(data.size());
  ASSERT_EQ(zp::regEnumValue(key, 1, name, &nameSize, nullptr, data.data(), &dataSize), 0u);
  EXPECT_STREQ(name, "Big");
  EXPECT_EQ(std::string(data.begin(), data.begin() + dataSize), big);

  // A name buffer that is too small (room for the NUL counts) leaves the outputs alone.
  char tiny[3];
  // "Big" needs 4 bytes with its NUL, one more than the 3 that tiny has.
  u32 tinySize = sizeof tiny;
  dataSize = 99;
  EXPECT_EQ(zp::regEnumValue(key, 1, tiny, &tinySize, nullptr, nullptr, &dataSize),
            zp::kErrorMoreData);
  EXPECT_EQ(tinySize, 3u);
  EXPECT_EQ(dataSize, 99u);
}

TEST_F(RegistryTest, MissingKeysAndValuesGive2) {
  // Starts at a nonzero value, to show that a failed open sets the output to kRegKeyNone.
  zp::RegKey key = 12345;
  EXPECT_EQ(zp::regOpenKeyEx(zp::kRegLocalMachine, "SOFTWARE\\Nobody", zp::kKeyRead, &key),
            zp::kErrorFileNotFound);
  EXPECT_EQ(key, zp::kRegKeyNone);
  const zp::RegKey made = createKey("SOFTWARE\\Somebody");
  u32 size = 0;
  EXPECT_EQ(zp::regQueryValueEx(made, "Absent", nullptr, nullptr, &size), zp::kErrorFileNotFound);
  // An offset of 99 from a real handle gives a number that no key in this test was opened with, so
  // closing it is refused.
  EXPECT_EQ(zp::regCloseKey(made + 99), zp::kErrorInvalidHandle);
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCaseButKeepTheirOwn) {
  zp::RegKey first = zp::kRegKeyNone;
  u32 disposition = 0;
  ASSERT_EQ(zp::regCreateKeyEx(zp::kRegLocalMachine, "SOFTWARE\\Tarnwell\\Agent", zp::kKeyAllAccess,
                               &first, &disposition),
            0u);
  open_.push_back(first);
  EXPECT_EQ(disposition, zp::kRegCreatedNewKey);
  ASSERT_EQ(set(first, "Description", zp::kRegSz, "one"), 0u);
  ASSERT_EQ(set(first, "Other", zp::kRegSz, "two"), 0u);

  zp::RegKey second = zp::kRegKeyNone;
  // A different case and a trailing backslash still reach the same key, so the disposition reports
  // an existing key.
  ASSERT_EQ(zp::regCreateKeyEx(zp::kRegLocalMachine, "software\\TARNWELL\\agent\\",
                               zp::kKeyAllAccess, &second, &disposition),
            0u);
  open_.push_back(second);
  EXPECT_EQ(disposition, zp::kRegOpenedExistingKey);
  EXPECT_EQ(query(second, "DESCRIPTION"), "one");
  // Setting "description" through the second handle overwrites the value written as "Description"
  // through the first.
  ASSERT_EQ(set(second, "description", zp::kRegSz, "three"), 0u);

  // The overwritten value keeps its first name and its place.
  char name[32];
  u32 nameSize = sizeof name;
  ASSERT_EQ(zp::regEnumValue(first, 0, name, &nameSize, nullptr, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "Description");
  EXPECT_EQ(query(first, "Description"), "three");

  // One folder per key, named by the folded name; its own case is kept inside.
  const std::string folder = root() + "/registry/HKEY_LOCAL_MACHINE/software/tarnwell/agent";
  struct stat st {};
  EXPECT_EQ(::stat(folder.c_str(), &st), 0);
  std::ifstream in(folder + "/#key");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Agent"), std::string::npos);
}

TEST_F(RegistryTest, SlashesAndDotsStayInsideOneKeyName) {
  // '/' and ".." are characters of key names here, not path steps: the path has the components
  // "a/b" and "..".
  const zp::RegKey key = createKey("SOFTWARE\\a/b\\..");
  ASSERT_EQ(set(key, "v", zp::kRegSz, "x"), 0u);
  zp::RegKey again = zp::kRegKeyNone;
  ASSERT_EQ(zp::regOpenKeyEx(zp::kRegLocalMachine, "software\\A/B\\..", zp::kKeyRead, &again), 0u);
  open_.push_back(again);
  EXPECT_EQ(query(again, "v"), "x");
  struct stat st {};
  const std::string hive = root() + "/registry/HKEY_LOCAL_MACHINE";
  // In folder names '/' is written as %2F and the first '.' of ".." as %2E, so no component splits
  // the path or climbs out of its parent, as the missing "a" folder checked next confirms.
  EXPECT_EQ(::stat((hive + "/software/a%2Fb/%2E.").c_str(), &st), 0);
  EXPECT_NE(::stat((hive + "/software/a").c_str(), &st), 0);
}

TEST_F(RegistryTest, BadKeyPathsAreRefused) {
  zp::RegKey key = zp::kRegKeyNone;
  // A leading backslash gives an empty first component and a doubled backslash an empty middle
  // one; both give kErrorBadPathname.
  EXPECT_EQ(
      zp::regCreateKeyEx(zp::kRegLocalMachine, "\\SOFTWARE", zp::kKeyAllAccess, &key, nullptr),
      zp::kErrorBadPathname);
  EXPECT_EQ(
      zp::regCreateKeyEx(zp::kRegLocalMachine, "SOFTWARE\\\\x", zp::kKeyAllAccess, &key, nullptr),
      zp::kErrorBadPathname);
  // A single 256-character component is refused with kErrorInvalidParameter, not
  // kErrorBadPathname.
  const std::string tooLong = "SOFTWARE\\" + std::string(256, 'k');
  EXPECT_EQ(
      zp::regCreateKeyEx(zp::kRegLocalMachine, tooLong.c_str(), zp::kKeyAllAccess, &key, nullptr),
      zp::kErrorInvalidParameter);
  // 99 is neither a predefined root nor an open key.
  EXPECT_EQ(zp::regOpenKeyEx(99, "SOFTWARE", zp::kKeyRead, &key), zp::kErrorInvalidHandle);
}

TEST_F(RegistryTest, HandlesCheckTheirAccessRights) {
  // The full-access handle stays open in open_; the test only needs the key to exist.
  createKey("SOFTWARE\\Rights");
  zp::RegKey reader = zp::kRegKeyNone;
  zp::RegKey writer = zp::kRegKeyNone;
  ASSERT_EQ(zp::regOpenKeyEx(zp::kRegLocalMachine, "SOFTWARE\\Rights", zp::kKeyRead, &reader), 0u);
  ASSERT_EQ(zp::regOpenKeyEx(zp::kRegLocalMachine, "SOFTWARE\\Rights", zp::kKeySetValue, &writer),
            0u);
  open_.push_back(reader);
  open_.push_back(writer);
  // A read-only handle cannot write a value, and in the next lines a set-value-only handle cannot
  // read one.
  EXPECT_EQ(set(reader, "v", zp::kRegSz, "x"), zp::kErrorAccessDenied);
  ASSERT_EQ(set(writer, "v", zp::kRegSz, "x"), 0u);
  u32 size = 0;
  EXPECT_EQ(zp::regQueryValueEx(writer, "v", nullptr, nullptr, &size), zp::kErrorAccessDenied);
  EXPECT_EQ(zp::regQueryValueEx(reader, "v", nullptr, nullptr, &size), 0u);
  // Creating a new subkey needs the parent's right; opening an existing one does not.
  zp::RegKey child = zp::kRegKeyNone;
  EXPECT_EQ(zp::regCreateKeyEx(reader, "New", zp::kKeyAllAccess, &child, nullptr),
            zp::kErrorAccessDenied);
  // An empty subkey path opens the reader's own key again, which needs no create right.
  EXPECT_EQ(zp::regCreateKeyEx(reader, "", zp::kKeyRead, &child, nullptr), 0u);
  open_.push_back(child);
}

TEST_F(RegistryTest, DamagedKeyFileGives1009AndIsNotOverwritten) {
  const zp::RegKey key = createKey("SOFTWARE\\Broken");
  // Each damaged text is written over this file directly, while the handle from createKey stays
  // open.
  const std::string file = root() + "/registry/HKEY_LOCAL_MACHINE/software/broken/#key";
  const std::string damaged[] = {
      std::string("TWREG 1\nN 6\nBroken\nV 1 1 9\nvxy"),          // cut inside a value
      std::string("TWREG 1\nN 6\nBroken\nV 1 3 1\nv\0wx\n", 32),  // a NUL in a name
      std::string("TWREG 1\nN 6\nBroken\nV 1 x 1\nvx\n"),         // a bad length
      // One name twice (any case): lookup and enumeration would disagree.
      std::string("TWREG 1\nN 6\nBroken\nV 1 1 1\nvx\nV 1 1 2\nVyz\n"),
      std::string("TWREG 1\nN 6\nBroken\nV 1 17000 0\n") + std::string(17000, 'n') + "\n",
      std::string("garbage"),
  };
  for (const std::string& text : damaged) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    u32 size = 0;
    // A read and a write of an unrelated value "w" must both report kErrorBadDatabase.
    EXPECT_EQ(zp::regQueryValueEx(key, "v", nullptr, nullptr, &size), zp::kErrorBadDatabase);
    EXPECT_EQ(set(key, "w", zp::kRegSz, "y"), zp::kErrorBadDatabase);
    // The file must still hold exactly the damaged text, so a failed write never replaces it.
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              text);
  }
}

TEST_F(RegistryTest, LeftoversOfACrashedWriterGoOnTheNextOpen) {
  const zp::RegKey key = createKey("SOFTWARE\\Crashed");
  ASSERT_EQ(set(key, "v", zp::kRegSz, std::string("kept\0", 5)), 0u);
  const std::string folder = root() + "/registry/HKEY_LOCAL_MACHINE/software/crashed";
  const std::string parent = root() + "/registry/HKEY_LOCAL_MACHINE/software";
  // Paths named like a writer's temporary files: a "#key.tmp" file, "#new" and "#deleted" folders
  // inside the key, and a "#new" folder in the parent.
  const std::string leftovers[] = {folder + "/#key.tmp.99999.0", folder + "/#new.99999.1",
                                   folder + "/#deleted.99999.2", parent + "/#new.99999.3"};
  for (const std::string& path : leftovers) {
    // The "#key.tmp" entry is a plain file; each of the others is a folder with a minimal "#key"
    // so it looks like a key.
    if (path.find("#key") != std::string::npos) {
      tw::test::writeFile(path, "TWREG 1\n");
    } else {
      std::filesystem::create_directories(path);
      tw::test::writeFile(path + "/#key", "TWREG 1\n");
    }
  }
  zp::RegKey again = zp::kRegKeyNone;
  // Opening the key removes every leftover, leaves only "#key" in the folder and keeps the stored
  // value.
  ASSERT_EQ(zp::regOpenKeyEx(zp::kRegLocalMachine, "SOFTWARE\\Crashed", zp::kKeyRead, &again), 0u);
  open_.push_back(again);
  for (const std::string& path : leftovers) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(tw::test::folderNames(folder), std::vector<std::string>{"#key"});
  EXPECT_EQ(query(again, "v"), std::string("kept\0", 5));
}

TEST_F(RegistryTest, AReaderNeverSeesAHalfWrittenKey) {
  const zp::RegKey key = createKey("SOFTWARE\\Atomic");
  // Two values of the same length and different content, so a read that mixes them is caught by
  // content rather than by size.
  const std::string a(200000, 'a');
  const std::string b(200000, 'b');
  ASSERT_EQ(set(key, "v", zp::kRegBinary, a), 0u);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    std::vector<u8> buffer(a.size());
    while (!done) {
      u32 size = static_cast<u32>(buffer.size());
      // A read counts as torn if it fails, has the wrong size or matches neither whole value.
      if (zp::regQueryValueEx(key, "v", nullptr, buffer.data(), &size) != 0 || size != a.size() ||
          (std::string(buffer.begin(), buffer.end()) != a &&
           std::string(buffer.begin(), buffer.end()) != b)) {
        ++torn;
      }
      ++reads;
    }
  });
  // Writes go on until reads have run between them, so the two overlapped.
  ASSERT_TRUE(tw::test::eventually([&] { return reads > 0; }));
  const int readsBefore = reads;
  const auto giveUp = std::chrono::steady_clock::now() + tw::test::kFailBound;
  int writes = 0;
  // Writes continue until there are at least 100 of them and 20 more reads than before, or until
  // kFailBound has passed; the EXPECT_GE below then catches a reader that got too few turns.
  while (writes < 100 || reads < readsBefore + 20) {
    // Writes alternate starting with b, since writes is 0 on the first pass, and a already holds
    // the key.
    ASSERT_EQ(set(key, "v", zp::kRegBinary, writes % 2 ? a : b), 0u);
    ++writes;
    if (std::chrono::steady_clock::now() > giveUp) break;
  }
  EXPECT_GE(reads, readsBefore + 20);
  // done stops the reader's loop, and the join makes sure torn is final before it is checked.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(RegistryTest, WritersInSeveralProcessesLoseNothing) {
  constexpr int kWriters = 3;
  constexpr int kEach = 40;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    // Each helper is given its own name prefix, "w0-" to "w2-", and a count of 40.
    pids.push_back(tw::test::spawnHelper(
        {"reg-writer", "w" + std::to_string(w) + "-", std::to_string(kEach)}));
  }
  for (pid_t pid : pids) EXPECT_EQ(tw::test::joinHelper(pid), 0);

  zp::RegKey key = zp::kRegKeyNone;
  ASSERT_EQ(
      zp::regOpenKeyEx(zp::kRegLocalMachine, "SOFTWARE\\Tarnwell\\Concurrency", zp::kKeyRead, &key),
      0u);
  open_.push_back(key);
  std::set<std::string> names;
  // The loop runs until kErrorNoMoreItems; any other error stops the test.
  for (u32 i = 0;; ++i) {
    char name[64];
    u32 nameSize = sizeof name;
    const u32 err = zp::regEnumValue(key, i, name, &nameSize, nullptr, nullptr, nullptr);
    if (err == zp::kErrorNoMoreItems) break;
    ASSERT_EQ(err, 0u);
    names.insert(name);
  }
  // 3 writers × 40 each = 120 distinct names, so any value lost to a concurrent writer would make
  // the set smaller.
  EXPECT_EQ(names.size(), static_cast<size_t>(kWriters * kEach));
}

}  // namespace
