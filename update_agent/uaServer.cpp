#include "update_agent/uaServer.h"

#include <new>

#include "loam/base/zuFile.h"
#include "loam/base/zuMessage.h"
#include "loam/base/zuPath.h"
#include "loam/base/zuString.h"
#include "loam/netobjects/zuNetObjectTypes.h"
#include "loam/threads/zuLog.h"
#include "update_agent/uaNResConnect.h"
#include "update_agent/uaNResUpgrade.h"
#include "update_agent/uaVerifyUpgradeFile.h"

uaServer::uaServer() {
  setDataFolderNames(kCompanyFolder, kProductFolder);
  versionText_ += "[" + zuUIntToString(kVersionMajor) + "." + zuUIntToString(kVersionMinor) + "]";
  setServiceDescription(kServiceDescription);
}

uaServer::~uaServer() = default;

bool uaServer::parseArguments(std::vector<zuOption>& options) {
  return zuServer::parseArguments(options);
}

void uaServer::printVersion() { zuNTService::printVersion(); }

std::string uaServer::programFolder() const { return zuGetModuleDirectory(); }

std::string uaServer::preferenceFileBesideProgram() const {
  const std::string folder = programFolder();
  if (folder.empty()) return std::string();
  std::string file = zuAppendPath(folder, kPreferenceFileName);
  return zuFileExists(file) ? file : std::string();
}

std::string uaServer::serviceOptionsPlace() {
  const std::string beside = preferenceFileBesideProgram();
  return beside.empty() ? zuServer::serviceOptionsPlace() : argumentsEntryOf(beside);
}

void uaServer::initialize() {
  // Runs after the options, so this wins over "-D".
  if (!preferenceFileBesideProgram().empty()) setDataPath(programFolder());

  zuServer::initialize();
  uaNResUpgrade::removeStaleFolders();
  if (uaUpgradePublicKeyText().empty()) {
    // Otherwise a good Upgrade's 1541 reads like a bad signature.
    zuLog::log(2, zuMessage("This build carries no upgrade key: every Upgrade is refused (1541)."));
  }

  factories_[zuNOT_Connect] = &uaServer::createNResConnect;
  factories_[zuNOT_Login] = &uaServer::createNResUpgrade;
}

std::unique_ptr<zuNetObject> uaServer::createNResConnect(u8) {
  return std::unique_ptr<zuNetObject>(new (std::nothrow) uaNResConnect());
}

std::unique_ptr<zuNetObject> uaServer::createNResUpgrade(u8) {
  return std::unique_ptr<zuNetObject>(new (std::nothrow) uaNResUpgrade());
}
