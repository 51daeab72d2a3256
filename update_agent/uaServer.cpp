/*
 * Sets up the agent's server: data folder names, a version suffix and the service description when
 * it is built, and a "-connect PORT" action handled ahead of the frame's own command actions. A
 * preference file beside the program takes over the data path and the service options place.
 * Start-up runs the frame's initialization, clears stale upgrade folders, warns when the build has
 * no upgrade key and then installs the response factories.
 */
#include "update_agent/uaServer.h"

#include <iostream>
#include <new>

#include "loam/base/zuFile.h"
#include "loam/base/zuMessage.h"
#include "loam/base/zuPath.h"
#include "loam/base/zuString.h"
#include "loam/netobjects/zuNetObjectTypes.h"
#include "loam/threads/zuLog.h"
#include "update_agent/uaConnectCheck.h"
#include "update_agent/uaNResConnect.h"
#include "update_agent/uaNResUpgrade.h"
#include "update_agent/uaVerifyUpgradeFile.h"

uaServer::uaServer() {
  setDataFolderNames(kCompanyFolder, kProductFolder);
  // With version 1.0 this appends "[1.0]" to whatever text the frame already put there.
  versionText_ += "[" + zuUIntToString(kVersionMajor) + "." + zuUIntToString(kVersionMinor) + "]";
  setServiceDescription(kServiceDescription);
}

uaServer::~uaServer() = default;

bool uaServer::parseArguments(std::vector<zuOption>& options) {
  return zuServer::parseArguments(options);
}

bool uaServer::processCommandLine(std::vector<zuOption>& options) {
  for (size_t i = 0; i < options.size(); ++i) {
    zuOption& option = options[i];
    // Options that the frame or an earlier step already consumed are skipped.
    if (option.consumed || zuStrCompare(option.text.c_str(), uaConnectCheck::kOption, false) != 0)
      continue;
    option.consumed = true;
    u32 port = 0;
    // The port must be the next, still unconsumed option and lie in 1..65535: "0", "70000" or a
    // missing value log the error and exit with kExitUnknownOption.
    if (i + 1 >= options.size() || options[i + 1].consumed ||
        !zuStrToUInt32(options[i + 1].text.c_str(), port) || port == 0 || port > 0xFFFF) {
      zuLog::log(0, zuMessage("Incorrect argument for option \"$a\".", 'a', option.text));
      setExitCode(kExitUnknownOption);
      return false;
    }
    options[i + 1].consumed = true;
    // The check's result becomes the exit code, and returning here skips the frame's own command
    // processing.
    setExitCode(uaConnectCheck::ask(static_cast<u16>(port), std::cout));
    return false;
  }
  return zuServer::processCommandLine(options);
}

void uaServer::printVersion() { zuNTService::printVersion(); }

std::string uaServer::programFolder() const { return zuGetModuleDirectory(); }

std::string uaServer::preferenceFileBesideProgram() const {
  const std::string folder = programFolder();
  if (folder.empty()) return std::string();
  std::string file = zuAppendPath(folder, kPreferenceFileName);
  // Empty when the program folder is unknown or holds no preference file, so callers fall back to
  // the frame's defaults.
  return zuFileExists(file) ? file : std::string();
}

std::string uaServer::serviceOptionsPlace() {
  const std::string beside = preferenceFileBesideProgram();
  return beside.empty() ? zuServer::serviceOptionsPlace() : argumentsEntryOf(beside);
}

std::string uaServer::commandActionNames() const {
  return zuServer::commandActionNames() + ", " + uaConnectCheck::kOption + " PORT";
}

void uaServer::initialize() {
  // Runs after the options, so this wins over "-D".
  if (!preferenceFileBesideProgram().empty()) setDataPath(programFolder());

  zuServer::initialize();
  // Each start clears the private folders left behind by an agent that was killed in the middle of
  // an upgrade.
  uaNResUpgrade::removeStaleFolders();
  if (uaUpgradePublicKeyText().empty()) {
    // Otherwise a good Upgrade's 1541 reads like a bad signature.
    zuLog::log(2, zuMessage("This build carries no upgrade key: every Upgrade is refused (1541)."));
  }

  factories_[zuNOT_Connect] = &uaServer::createNResConnect;
  factories_[zuNOT_Login] = &uaServer::createNResUpgrade;
}

std::unique_ptr<zuNetObject> uaServer::createNResConnect(u8) {
  // The nothrow new gives a null pointer instead of throwing when memory runs out, so an empty
  // pointer is returned then.
  return std::unique_ptr<zuNetObject>(new (std::nothrow) uaNResConnect());
}

std::unique_ptr<zuNetObject> uaServer::createNResUpgrade(u8) {
  return std::unique_ptr<zuNetObject>(new (std::nothrow) uaNResUpgrade());
}
