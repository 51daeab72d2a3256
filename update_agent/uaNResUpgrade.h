#pragma once
// The agent's answer to an Upgrade request (type 1): stores the file that
// came with the request in the temporary folder, checks its signature and
// installs it by the request's kind. The work runs on the response's own
// thread, so a long installation never blocks the connection.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "loam/netobjects/zuThreadedNetResponse.h"
#include "loam/platform/zuTypes.h"
#include "loam/threads/zuRunLimit.h"
#include "update_agent/uaRunningFiles.h"

class zuEvent;

class uaNResUpgrade : public zuThreadedNetResponse {
 public:
  // Installation kinds; every other value runs the file as a program.
  static constexpr u8 kKindProgram = 0;
  static constexpr u8 kKindService = 1;
  static constexpr u8 kKindInstaller = 2;

  static constexpr u32 kMaxFileSize = 26214400;
  static constexpr u32 kRunWaitMs = 300000;
  // Upgrades that install at once in the process (installer, script,
  // service replacement or program), each counted until its last child has
  // ended, even when its worker was stopped first.
  static constexpr u32 kMaxPrograms = 4;
  // 1030 past kMaxPrograms; "i" = kMaxPrograms.
  static constexpr const char* kBusyText =
      "$i upgrade programs are running. Try again when one has ended.";
  // 1030 for a verified file whose bytes are those of a file that an
  // earlier upgrade still installs or runs.
  static constexpr const char* kSameFileText =
      "The same file is already being installed or run by an earlier upgrade. Try again when "
      "it has ended.";
  // 1030 for a self-update while the script of an earlier one runs.
  static constexpr const char* kSelfUpdateRunningText =
      "An upgrade of the agent itself is running. Try again when its script has ended.";
  // 772 for an installer package's argument that is not a product code; "a"
  // = the argument, escaped.
  static constexpr const char* kArgumentText =
      "The argument \"$a\" is not a product code: an installer package takes none or one "
      "product code in braces.";
  // 772 for a path that no quoting keeps one argument of a command line; "f"
  // = the path.
  static constexpr const char* kUnquotableText =
      "The path \"$f\" cannot be passed on a command line.";
  // Given to a stopped service before its executable is replaced.
  static constexpr u32 kServiceStopPauseMs = 5000;
  static constexpr const char* kAgentServiceName = "Tarnwell Update Agent";
  static constexpr const char* kUpgradeScript = "doUpgrade.bat";
  // The private folder that each request's file is stored in begins so.
  static constexpr const char* kFolderPrefix = "ua-upgrade-";

  // Checks a stored file against the request's signature text.
  using Verifier = std::function<bool(const std::string& path, const std::string& signature)>;
  // Replaces the check for every response (an empty one restores the
  // built-in key's); returns the previous one. Lets tests sign with keys of
  // their own.
  static Verifier setVerifier(Verifier verifier);

  // The places of kMaxPrograms, shared by every response.
  static zuRunLimit& programLimit();
  // The files installing or running now, shared by every response.
  static uaRunningFiles& runningFiles();

  // Removes the private folders that agents killed in the middle of an
  // upgrade left in the temporary folder.
  static void removeStaleFolders();

  // "{", one or more hex digits and hyphens, "}": all that an installer
  // package's argument may be.
  static bool isProductCode(const std::string& text);

  uaNResUpgrade();
  // Stops the work, then deletes the received file (unless the self-update
  // script took it) and removes the work folder.
  ~uaNResUpgrade() override;

  u8 getType() const override;
  const char* getTypeName() const override;
  const char* getName() const override;
  // Served before any login.
  bool requiresAuthority() const override;

  // Room for the request's strings in front of the file's bytes.
  static constexpr std::size_t kHeaderRoom = 65536;
  // The largest file plus its header strings; once the head has arrived,
  // the head and the size it states.
  std::size_t maxGatheredBytes() const override;
  // Past the stated size: 772 with the unexpected-data text.
  void setGatheringLimitError() override;
  // Checks the head as soon as it has arrived, rather than after the whole
  // file: a file name that is not plain, a too large size field, more bytes
  // than the size states or a head that does not fit its room end the
  // exchange with 772.
  [[nodiscard]] u16 receiveData(const u8* data, u32 length, bool last) override;

  [[nodiscard]] u16 run(zuNetReader& reader) override;

  const std::string& receivedFilePath() const { return receivedPath_; }

 private:
  // The fields in front of the file's bytes, once they have all arrived.
  struct Head {
    u8 kind = 0;
    std::string fileName;
    std::string argument;
    std::string signature;
    u32 size = 0;
  };
  static Head readHead(zuNetReader& reader);
  // The head, once all of it has arrived; headBytes, when given, its length.
  std::optional<Head> gatheredHead(std::size_t* headBytes = nullptr) const;
  u16 failTooLarge(const std::string& fileName);
  // The checks of the head that come before anything is logged about it: 0
  // or 772 (logged, the name escaped).
  [[nodiscard]] u16 checkHead(const Head& head);
  // Sets the error, logs it and returns the code.
  u16 fail(u16 code, const char* text);
  u16 fail(u16 code, const char* text, char key, const std::string& value);
  // Logs the error message with the system's reason for error (an errno
  // value; 0: none known).
  void logFileError(int error) const;
  [[nodiscard]] u16 storeFile(zuNetReader& reader, u8 kind, const std::string& fileName, u32 size);
  // Installs the verified file by its kind, holding a place of programLimit.
  [[nodiscard]] u16 install(const Head& head);
  // Takes the places that a verified file installs in (its own file place,
  // one of programLimit's), or refuses it with 1030: the file and its folder
  // go at once.
  [[nodiscard]] u16 takePlaces(const Head& head);
  u16 refuseBusy(const char* text, char key = 0, const std::string& value = {});
  // The path in quotes as one argument, or false after a 772.
  bool quoted(const std::string& path, std::string& out);
  [[nodiscard]] u16 runInstaller(const std::string& argument, zuEvent* stop);
  [[nodiscard]] u16 replaceServiceExecutable(const std::string& serviceName, zuEvent* stop);
  [[nodiscard]] u16 startSelfUpgrade(const std::string& executable);
  [[nodiscard]] u16 runProgram(const std::string& argument, zuEvent* stop);

  std::string receivedPath_;
  std::string workFolder_;
  // The hash of the stored file's bytes.
  std::string digest_;
  // The places that the file holds while it installs; each child started
  // gets a copy.
  struct Places;
  std::shared_ptr<Places> places_;
  // Head and stated size, once the head has arrived; 0 before.
  std::size_t statedBytes_ = 0;
};
