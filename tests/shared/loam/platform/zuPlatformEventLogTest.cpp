/*
 * Tests the event log end to end: reporting records through a registered source, reading them back
 * with readEventLog, and formatting them from the message table. It also covers how the log file
 * copes with several writer processes, a damaged file or counter, a size limit set through the
 * registry, a lock held elsewhere, and bad handles. Most tests use EventLogTest, which runs under
 * PlatformRootTest so each starts with its own empty log.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PlatformTestSupport.h"
#include "loam/platform/zuPlatformError.h"
#include "loam/platform/zuPlatformEventLog.h"
#include "loam/platform/zuPlatformRegistry.h"

namespace zp = zuPlatform;

namespace {

class EventLogTest : public tw::test::PlatformRootTest {
 protected:
  // Reads the whole log and returns whatever was read; a failed read fails the test and prints the
  // last error code.
  static std::vector<zp::EventRecord> records() {
    std::vector<zp::EventRecord> out;
    EXPECT_TRUE(zp::readEventLog(out)) << zp::getLastError();
    return out;
  }
};

TEST_F(EventLogTest, ReportedEventIsReadBackAndFormattedWithItsMessage) {
  const zp::EventSourceHandle source = zp::registerEventSource("Tarnwell Update Agent");
  ASSERT_NE(source, zp::kEventSourceNone);
  // std::time reads the coarse clock, which may lag the record's precise one.
  const auto now = [] {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  };
  // before and after bracket both reports, so the first record's whole-second timeGenerated must
  // fall between them.
  const std::time_t before = now();
  const char* strings[] = {"Tarnwell Update Agent"};
  ASSERT_TRUE(zp::reportEvent(source, zp::kEventLogInformationType, 0, 100, 1, strings));
  ASSERT_TRUE(zp::reportEvent(source, zp::kEventLogErrorType, 3, 103, 0, nullptr));
  const std::time_t after = now();

  const std::vector<zp::EventRecord> log = records();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].recordNumber, 1u);
  EXPECT_EQ(log[1].recordNumber, 2u);
  EXPECT_EQ(log[0].source, "Tarnwell Update Agent");
  EXPECT_EQ(log[0].type, zp::kEventLogInformationType);
  EXPECT_EQ(log[0].eventId, 100u);
  EXPECT_EQ(log[0].strings, std::vector<std::string>{"Tarnwell Update Agent"});
  EXPECT_GE(log[0].timeGenerated, before);
  EXPECT_LE(log[0].timeGenerated, after);
  EXPECT_EQ(log[1].category, 3u);
  EXPECT_TRUE(log[1].strings.empty());

  // Template 100 gets the record's single insertion string in place of %1, with the template's
  // trailing newline kept.
  EXPECT_EQ(zp::formatEventMessage(log[0]), "The Tarnwell Update Agent service was installed.\n");
  // A formatted record begins with its record number and a space, then carries the type name,
  // source, [event id] and message. It stays on one line because the message's newline is dropped.
  const std::string line = zp::formatEventRecord(log[1]);
  EXPECT_EQ(line.rfind("2 ", 0), 0u) << line;
  EXPECT_NE(line.find(" Error Tarnwell Update Agent [103] The control handler could not be "
                      "installed."),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_TRUE(zp::deregisterEventSource(source));
}

// The ids 100 to 109 each map to a template. The ids 99 and 110, just outside that range, return
// null.
TEST(EventMessageTableTest, HoldsTheProgramsTenTexts) {
  const std::pair<u32, const char*> table[] = {
      {100, "The %1 service was installed.\n"},
      {101, "The %1 service was removed.\n"},
      {102, "The %1 service could not be removed.\n"},
      {103, "The control handler could not be installed.\n"},
      {104, "The initialization process failed.\n"},
      {105, "The service was started.\n"},
      {106, "The service received an unsupported request.\n"},
      {107, "Debug: %1\n"},
      {108, "The service was stopped.\n"},
      {109, "%1\n"},
  };
  for (const auto& [id, text] : table) {
    ASSERT_NE(zp::eventMessageTemplate(id), nullptr) << id;
    EXPECT_STREQ(zp::eventMessageTemplate(id), text) << id;
  }
  EXPECT_EQ(zp::eventMessageTemplate(99), nullptr);
  EXPECT_EQ(zp::eventMessageTemplate(110), nullptr);
}

TEST_F(EventLogTest, InsertionStringsSurviveTheRecordFormat) {
  const zp::EventSourceHandle source = zp::registerEventSource("Src\twith tab");
  // Newline, carriage return, tab, backslash, a control byte and a literal %1 must all survive
  // being written to and parsed back from the log file unchanged.
  const std::string awkward = std::string("line one\nline two\r\t\\x41 \x01 %1 end");
  // A null entry among the insertion strings reads back as an empty string, the same as "".
  const char* strings[] = {awkward.c_str(), nullptr, ""};
  ASSERT_TRUE(zp::reportEvent(source, zp::kEventLogWarningType, 0, 109, 3, strings));
  const std::vector<zp::EventRecord> log = records();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].source, "Src\twith tab");
  EXPECT_EQ(log[0].strings, (std::vector<std::string>{awkward, "", ""}));
  // An inserted string is not scanned for insertions itself.
  EXPECT_EQ(zp::formatEventMessage(log[0]), awkward + "\n");
  (void)zp::deregisterEventSource(source);
}

TEST(EventMessageFormatTest, MissingStringsAndUnknownIds) {
  zp::EventRecord record;
  // With a known id but no strings, %1 is left in the text as it stands.
  record.eventId = 107;
  EXPECT_EQ(zp::formatEventMessage(record), "Debug: %1\n");
  // An unknown id still gives a message that names the id and the source and quotes the strings.
  record.eventId = 500;
  record.source = "Other";
  record.strings = {"a", "b"};
  const std::string text = zp::formatEventMessage(record);
  EXPECT_NE(text.find("500"), std::string::npos) << text;
  EXPECT_NE(text.find("Other"), std::string::npos) << text;
  EXPECT_NE(text.find("\"b\""), std::string::npos) << text;
}

// Three helper processes write 30 records each at once. Numbers 1 to 90 with no gap or repeat show
// that numbering is shared across processes.
TEST_F(EventLogTest, ReportsFromSeveralProcessesGetUniqueAscendingNumbers) {
  constexpr int kWriters = 3;
  constexpr int kEach = 30;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pids.push_back(tw::test::spawnHelper({"report-events", std::to_string(kEach)}));
  }
  for (pid_t pid : pids) EXPECT_EQ(tw::test::joinHelper(pid), 0);
  const std::vector<zp::EventRecord> log = records();
  ASSERT_EQ(log.size(), static_cast<size_t>(kWriters * kEach));
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].recordNumber, i + 1);
}

TEST_F(EventLogTest, ARecordCutShortCostsOnlyItself) {
  const zp::EventSourceHandle source = zp::registerEventSource("Tw");
  const char* strings[] = {"first"};
  ASSERT_TRUE(zp::reportEvent(source, zp::kEventLogInformationType, 0, 109, 1, strings));
  // Appends the start of a record with no newline and missing fields, as a writer stopped
  // mid-record would leave it.
  std::ofstream(zp::eventLogFile(), std::ios::app) << "2\t1700000000\t4\t0";  // a crash mid-write
  strings[0] = "second";
  ASSERT_TRUE(zp::reportEvent(source, zp::kEventLogInformationType, 0, 109, 1, strings));
  const std::vector<zp::EventRecord> log = records();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].strings[0], "first");
  EXPECT_EQ(log[1].strings[0], "second");
  // Only the order is checked: the cut record may or may not have used up a number.
  EXPECT_GT(log[1].recordNumber, log[0].recordNumber);
  (void)zp::deregisterEventSource(source);
}

// Sets the Application log's size limit the way an administrator would.
void setLogLimit(u32 bytes) {
  zp::RegKey key = zp::kRegKeyNone;
  ASSERT_EQ(zp::regCreateKeyEx(zp::kRegLocalMachine,
                               "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
                               zp::kKeyAllAccess, &key, nullptr),
            zp::kErrorSuccess);
  // The limit is stored as a DWORD holding the u32's own bytes. The ASSERTs return only from this
  // helper, not from the calling test.
  ASSERT_EQ(zp::regSetValueEx(key, zp::kEventLogMaxSizeValue, zp::kRegDword,
                              reinterpret_cast<const u8*>(&bytes), sizeof bytes),
            zp::kErrorSuccess);
  (void)zp::regCloseKey(key);
}

TEST_F(EventLogTest, ManyConnectionLinesLeaveTheLogWithinItsLimitKeepingTheNewest) {
  constexpr u32 kLimit = 128 * 1024;
  // 100000 lines at roughly 40 bytes each far exceed 128 KiB, so old records must be dropped. The
  // file size is checked every 5000 lines, not only at the end.
  setLogLimit(kLimit);
  const zp::EventSourceHandle source = zp::registerEventSource("Tarnwell Update Agent");
  constexpr u64 kLines = 100000;
  for (u64 i = 1; i <= kLines; ++i) {
    const std::string text = "Connection " + std::to_string(i) +
                             " from 127.0.0.1:" + std::to_string(40000 + i % 20000) + " accepted";
    const char* strings[] = {text.c_str()};
    ASSERT_TRUE(zp::reportEvent(source, zp::kEventLogInformationType, 0, 109, 1, strings)) << i;
    if (i % 5000 == 0) {
      ASSERT_LE(std::filesystem::file_size(zp::eventLogFile()), kLimit) << i;
    }
  }
  EXPECT_LE(std::filesystem::file_size(zp::eventLogFile()), kLimit);
  // The oldest went; what is left is the newest, whole and in order.
  const std::vector<zp::EventRecord> log = records();
  ASSERT_FALSE(log.empty());
  // The last number equals kLines, so the newest record survived. More than 1000 remain, and each
  // number is one more than the one before, so trimming removes only from the front.
  EXPECT_EQ(log.back().recordNumber, kLines);
  EXPECT_GT(log.size(), 1000u);
  for (size_t i = 1; i < log.size(); ++i) {
    ASSERT_EQ(log[i].recordNumber, log[i - 1].recordNumber + 1) << i;
  }
  EXPECT_EQ(log.back().strings[0].rfind("Connection 100000 ", 0), 0u);
  (void)zp::deregisterEventSource(source);
}

TEST_F(EventLogTest, LostCounterContinuesFromTheLastRecord) {
  const zp::EventSourceHandle source = zp::registerEventSource("Tw");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(zp::reportEvent(source, zp::kEventLogInformationType, 0, 109, 0, nullptr));
  }
  // Trailing garbage is added first, and then the counter file is emptied and later filled with
  // text. Each time, the next number must come from the last whole record, giving 4 and then 5.
  std::ofstream(zp::eventLogFile(), std::ios::app) << "garbage after the last record\n";
  const std::string counter = root() + "/eventlog/Application.seq";
  for (const char* damaged : {"", "not a number\n"}) {
    std::ofstream(counter, std::ios::trunc) << damaged;
    ASSERT_TRUE(zp::reportEvent(source, zp::kEventLogInformationType, 0, 109, 0, nullptr));
  }
  const std::vector<zp::EventRecord> log = records();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[3].recordNumber, 4u);
  EXPECT_EQ(log[4].recordNumber, 5u);
  (void)zp::deregisterEventSource(source);
}

// A record queued behind another process's lock and then not written (the
// log's name now holds a folder) has had its success reported already: the
// next record written is preceded by one that says how many were lost.
TEST_F(EventLogTest, QueuedRecordsThatCannotBeWrittenAreCounted) {
  const zp::EventSourceHandle source = zp::registerEventSource("Tw");
  ASSERT_TRUE(zp::reportEvent(source, zp::kEventLogInformationType, 0, 105, 0, nullptr));
  const std::string log = zp::eventLogFile();
  const std::string counter = root() + "/eventlog/Application.seq";
  // Holding the counter's flock in this process stands in for another process holding it. Both
  // reports then return true although they can only be queued.
  const int held = ::open(counter.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as another process would
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(zp::reportEvent(source, zp::kEventLogInformationType, 0, 108, 0, nullptr));
  }
  // With a folder at the log's path, the queued records fail once the lock is released.
  // waitForQueuedEvents waits until that attempt is over, and the real file is then put back.
  std::filesystem::rename(log, log + ".aside");
  std::filesystem::create_directory(log);
  ::close(held);
  ASSERT_TRUE(zp::waitForQueuedEvents(tw::test::kWait));
  std::filesystem::remove(log);
  std::filesystem::rename(log + ".aside", log);

  // The first record written after the loss is preceded by a single warning that counts the two
  // queued records. The second write gets no new warning.
  ASSERT_TRUE(zp::reportEvent(source, zp::kEventLogInformationType, 0, 108, 0, nullptr));
  ASSERT_TRUE(zp::reportEvent(source, zp::kEventLogInformationType, 0, 108, 0, nullptr));
  const std::vector<zp::EventRecord> got = records();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].eventId, 105u);
  EXPECT_EQ(got[1].source, zp::kLostRecordsSource);
  EXPECT_EQ(got[1].eventId, zp::kLostRecordsEventId);
  EXPECT_EQ(got[1].type, zp::kEventLogWarningType);
  EXPECT_EQ(got[1].strings, std::vector<std::string>{"2 event records could not be written."});
  EXPECT_EQ(got[2].eventId, 108u);
  EXPECT_EQ(got[3].eventId, 108u);  // told once
  EXPECT_TRUE(zp::deregisterEventSource(source));
}

// A 40 KiB insertion string under a 64 KiB log limit is refused with the invalid-parameter error,
// and nothing reaches the log.
TEST_F(EventLogTest, RecordTooLongForTheLogIsRefused) {
  setLogLimit(64 * 1024);
  const zp::EventSourceHandle source = zp::registerEventSource("Tw");
  const std::string huge(40 * 1024, 'x');
  const char* strings[] = {huge.c_str()};
  EXPECT_FALSE(zp::reportEvent(source, zp::kEventLogInformationType, 0, 109, 1, strings));
  EXPECT_EQ(zp::getLastError(), zp::kErrorInvalidParameter);
  EXPECT_TRUE(records().empty());
  (void)zp::deregisterEventSource(source);
}

// A null source name, the none handle, a count of 1 with a null string array, and deregistering
// twice each fail with the error listed, and none of them writes a record.
TEST_F(EventLogTest, HandlesAreChecked) {
  EXPECT_EQ(zp::registerEventSource(nullptr), zp::kEventSourceNone);
  EXPECT_EQ(zp::getLastError(), zp::kErrorInvalidParameter);
  EXPECT_FALSE(zp::reportEvent(zp::kEventSourceNone, zp::kEventLogErrorType, 0, 100, 0, nullptr));
  EXPECT_EQ(zp::getLastError(), zp::kErrorInvalidHandle);
  const zp::EventSourceHandle source = zp::registerEventSource("Tw");
  EXPECT_FALSE(zp::reportEvent(source, zp::kEventLogErrorType, 0, 100, 1, nullptr));
  EXPECT_EQ(zp::getLastError(), zp::kErrorInvalidParameter);
  EXPECT_TRUE(zp::deregisterEventSource(source));
  EXPECT_FALSE(zp::deregisterEventSource(source));
  EXPECT_EQ(zp::getLastError(), zp::kErrorInvalidHandle);
  EXPECT_TRUE(records().empty());
}

}  // namespace
