#include "loam/service/zuServer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <utility>

#include "loam/base/zuException.h"
#include "loam/base/zuFile.h"
#include "loam/base/zuMessage.h"
#include "loam/base/zuPath.h"
#include "loam/base/zuString.h"
#include "loam/net/zuNetStatus.h"
#include "loam/net/zuRSACryptor.h"
#include "loam/net/zuSecureTCPEndpoint.h"
#include "loam/net/zuStopEventSwap.h"
#include "loam/netobjects/zuGatherBudget.h"
#include "loam/netobjects/zuNetObjectErrors.h"
#include "loam/platform/zuPlatformMemory.h"
#include "loam/platform/zuPlatformResourceError.h"
#include "loam/platform/zuPlatformRoot.h"
#include "loam/threads/zuLog.h"
#include "loam/threads/zuMultiEvent.h"
#include "loam/threads/zuOSInfo.h"
#include "loam/threads/zuStMutex.h"
#include "loam/threads/zuThread.h"

namespace {

constexpr u16 kCodeDirectoryCreate = 1546;
constexpr const char* kEndpointFailedText = "Unable to create endpoint. Port might be in use.";

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void logOptionError(const char* text, const char* option) {
  zuLog::log(0, zuMessage(text, 'a', std::string(option)));
}

std::string portText(u16 port) { return zuUIntToString(port); }

// Milliseconds of a clock that never goes back, for penalties and summaries.
u64 steadyMs() {
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}

// Creates path and whatever parents it lacks; true when it is a folder
// afterwards (also when another process made it meanwhile).
bool createFolderWithParents(const std::string& path) {
  if (path.empty()) return false;
  if (zuIsDirectory(path)) return true;
  std::string trimmed = path;
  while (trimmed.size() > 1 && zuIsPathSeparator(trimmed.back())) trimmed.pop_back();
  std::string parent;
  std::string name;
  zuSplitPath(trimmed, parent, name);
  if (!parent.empty() && parent != trimmed && !zuIsDirectory(parent) &&
      !createFolderWithParents(parent))
    return false;
  return zuCreateDirectory(trimmed) || zuIsDirectory(trimmed);
}

// The folder under parent, created when missing.
std::string folderIn(const std::string& parent, const char* name) {
  const std::string folder = zuAppendPath(parent, name);
  if (!zuIsDirectory(folder) && !createFolderWithParents(folder))
    throw zuException(kCodeDirectoryCreate, "Error creating directory \"$f\".", 'f', folder);
  return folder;
}

}  // namespace

zuServer::zuServer() = default;

zuServer::~zuServer() {
  // A run that ended without its cleanup must not leave threads behind.
  stopHandlers();
}

// --- options ---------------------------------------------------------------

bool zuServer::parseArguments(std::vector<zuOption>& options) {
  for (u32 i = 0; i < options.size(); ++i) {
    zuOption& option = options[i];
    const std::string& text = option.text;
    if (option.consumed || text.size() < 2 || text[0] != '-') continue;
    std::string value;
    switch (upperAscii(text[1])) {
      case '4':
        option.consumed = true;
        addressFamily_ = kFamilyIPv4;
        break;
      case '6':
        option.consumed = true;
        addressFamily_ = kFamilyIPv6;
        break;
      case 'D':
        // "-dl" in every form ("-dl3", "-dl 3", "-dl3abcF") belongs to the
        // logging options, so a data path joined to "-D" cannot start with L.
        if (text.size() >= 3 && upperAscii(text[2]) == 'L') break;
        if (!findOption(2, options, i, value)) {
          logOptionError("Option \"$a\" requires an argument.", "d");
          markFailed();
          return false;
        }
        dataPath_ = value;
        break;
      case 'P': {
        if (!findOption(2, options, i, value)) {
          logOptionError("Option \"$a\" requires an argument.", "p");
          markFailed();
          return false;
        }
        u32 number = 0;
        if (!zuStrToUInt32(value.c_str(), number) || number == 0 || number > 0xFFFF) {
          logOptionError("Incorrect argument for option \"$a\".", "p");
          markFailed();
          return false;
        }
        port_ = static_cast<u16>(number);
        break;
      }
      default:
        break;
    }
  }
  return zuNTService::parseArguments(options);
}

// --- start-up --------------------------------------------------------------

void zuServer::openPreferences() {
  if (dataPath_.empty()) {
    std::string common;
    if (zuPlatform::commonAppDataFolder(common, true) != 0 || common.empty())
      throw zuException(zuErrFileOpen, "Error opening file \"$f\".", 'f',
                        std::string(kPreferenceFileName));
    std::string folder = common;
    for (const std::string* name : {&companyFolder_, &productFolder_}) {
      if (!name->empty()) folder = folderIn(folder, name->c_str());
    }
    dataPath_ = folder;
  }
  preferences_.setFileName(zuAppendPath(dataPath_, kPreferenceFileName));
}

std::string zuServer::serviceOptionsPlace() {
  std::string folder = zuPlatform::commonAppDataPath();
  for (const std::string* name : {&companyFolder_, &productFolder_}) {
    if (!name->empty()) folder = zuAppendPath(folder, *name);
  }
  return argumentsEntryOf(zuAppendPath(folder, kPreferenceFileName));
}

std::string zuServer::argumentsEntryOf(const std::string& preferenceFile) {
  return std::string("the \"") + kArgumentsEntry + "\" entry of its preference file \"" +
         preferenceFile + "\" (e.g. <" + kArgumentsEntry + " value=\"-P 4153\"/>)";
}

void zuServer::initialize() {
  zuLog::logf(5, "Starting %s, version %s", name_.c_str(), versionText_.c_str());
  zuLog::logf(5, "Build date: %s", kBuildDate);
  zuLog::logf(5, "Platform: %s", zuGetOSDescription().c_str());
  const bool dataPathGiven = !dataPath_.empty();
  openPreferences();
  zuLog::logf(5, "Data path: \"%s\"", dataPath_.c_str());
  if (dataPathGiven && !zuIsDirectory(dataPath_)) {
    // Nothing makes a given data path; the run goes on without its file.
    zuLog::log(2, zuMessage("The data path \"$f\" is no folder: no preference file is read.", 'f',
                            dataPath_));
  } else {
    zuLog::logf(5, "Preference file: \"%s\"", preferences_.fileName().c_str());
  }

  std::string arguments;
  {
    zuStMutex hold(preferences_.mutex());
    if (!preferences_.load() || !preferences_.values().get(kArgumentsEntry, arguments)) return;
  }
  std::vector<zuOption> entries;
  std::istringstream words(arguments);
  std::string word;
  while (words >> word) entries.emplace_back(word);
  if (entries.empty()) return;

  // The parse's result is not used, so a bad entry does not fail the run.
  const u32 exitCode = exitCode_;
  (void)parseArguments(entries);
  exitCode_ = exitCode;
  for (const zuOption& entry : entries) {
    if (!entry.consumed)
      zuLog::log(0, zuMessage("Unknown argument option \"$a\" found in preference file.", 'a',
                              entry.text));
  }
}

// --- the listening loop ----------------------------------------------------

std::unique_ptr<zuNetObjectHandler> zuServer::createHandler(std::unique_ptr<zuNetEndpoint> endpoint,
                                                            bool compress) {
  return std::make_unique<zuNetObjectHandler>(zuThread::currentThread(), std::move(endpoint),
                                              compress);
}

void zuServer::main() {
  zuSecureTCPEndpoint& listener = startListening();
  if (isStopRequested()) return;
  for (;;) {
    reapHandlers();
    admitPending();
    logAdmissionSummary();
    std::unique_ptr<zuNetEndpoint> accepted;
    switch (acceptNext(listener, accepted)) {
      case Accepted::kStop:
        return;
      case Accepted::kNone:
        continue;
      case Accepted::kConnection:
        break;
    }
    placeConnection(std::move(accepted));
    if (isStopRequested()) return;
  }
}

zuSecureTCPEndpoint& zuServer::startListening() {
  zuLog::log(4, zuMessage("Starting listening on port [$p].", 'p', portText(port_)));
  auto endpoint = std::make_unique<zuSecureTCPEndpoint>(stopEvent(), zuNetEndpoint::kNoTimeout,
                                                        compressionOffer_ != 0);
  zuSecureTCPEndpoint& listener = *endpoint;
  listener.setFamily(addressFamily_);
  listeningEndpoint_ = std::move(endpoint);

  const u16 status = listener.listen(port_, bindAddress_);
  if (status == kzuCodeKeyGenerationFailed)
    throw zuException(kzuCodeKeyGenerationFailed,
                      "Unable to initialize crypting library. Random device not readable.");
  if (status != 0) {
    // The text below only guesses; the system's error says why.
    const u32 error = listener.lastError();
    if (error != 0)
      zuLog::logf(0, "Listening on port [%u] failed: %s (system error %u).",
                  static_cast<unsigned>(port_), zuSystemErrorText(error).c_str(), error);
    throw zuException(zuErrFailed, kEndpointFailedText);
  }
  if (port_ == 0) port_ = listener.localPort();
  zuLog::log(1, zuMessage("Listening started on port [$p].", 'p', portText(port_)));
  listening_ = 1;
  return listener;
}

zuServer::Accepted zuServer::acceptNext(zuSecureTCPEndpoint& listener,
                                        std::unique_ptr<zuNetEndpoint>& accepted) {
  // The accept waits no longer than the next summary line; a count that a
  // connection's thread starts meanwhile wakes it.
  admissionSummary_->countStarted().reset();
  const std::optional<u64> summaryWait = admissionSummary_->msUntilDue(steadyMs());
  listener.setTimeout(summaryWait ? static_cast<u32>(std::min<u64>(
                                        *summaryWait, zuNetEndpoint::kNoTimeout - 1))
                                  : zuNetEndpoint::kNoTimeout);
  const zuTimer waited;
  bool handlerEnded = false;
  {
    // The accept also wakes when a handler ends, so an ended connection
    // gives back its thread and descriptors at once, not at the next
    // accept. A finished event stays set until its handler is reaped: one
    // that ended since the last reap cuts the wait short at once.
    zuMultiEvent wake(stopEvent(), &admissionWanted_);
    wake.add(&admissionSummary_->countStarted());
    for (auto* list : {&handlers_, &pending_}) {
      for (const std::unique_ptr<zuNetObjectHandler>& handler : *list)
        wake.add(handler->finishedEvent());
    }
    zuStopEventSwap swap(&listener, &wake, stopEvent());
    // The handshake runs on the connection's own thread: a peer that stays
    // silent must not hold up the next accept.
    accepted = listener.acceptWithoutHandshake();
    handlerEnded = !accepted && wake.isSet();
  }
  if (accepted) {
    // The connection was made under the wake set above; it stops with the
    // server until its handler gives it a stop event of its own. It waits
    // without limit, as the listener did before the summary's time-out.
    accepted->setStopEvent(stopEvent());
    accepted->setTimeout(zuNetEndpoint::kNoTimeout);
    return Accepted::kConnection;
  }
  if (isStopRequested()) return Accepted::kStop;
  if (handlerEnded || (summaryWait && waited.elapsed() >= *summaryWait)) return Accepted::kNone;
  const u32 error = listener.lastError();
  if (!zuPlatform::isResourceExhausted(error)) throw zuException(zuErrFailed, kEndpointFailedText);
  // Out of descriptors or memory: the connection waits in the backlog
  // until handlers end and give theirs back.
  zuLog::logf(0, "Unable to accept a connection (system error %u); trying again.", error);
  reapHandlers();
  return zuThread::waitForObjects(kAcceptRetryMs, stopEvent()) ? Accepted::kNone
                                                               : Accepted::kStop;
}

void zuServer::placeConnection(std::unique_ptr<zuNetEndpoint> accepted) {
  const std::string peer = accepted->peerAddress().toString();
  reapHandlers();
  const u32 open = connectionCount();
  std::vector<zuNetObjectHandler*> order;
  const std::vector<zuConnectionSnapshot> connections = snapshot(order);
  const zuIPAddress source = zuIPAddress::sourceBlock(accepted->peerAddress());
  const u64 now = steadyMs();
  const zuAdmissionPolicy::Verdict place =
      policy_.handshake(source, connections, !penalties_.isPenalized(source, now),
                        unserved_.count(source, now), penalties_.weightMs(source, now));
  if (!place.admit) {
    // One line each only when tracing: a flood of them is summed up.
    zuLog::log(5, zuMessage("Connection request from [$d] closed: too many unfinished "
                            "handshakes.",
                            'd', peer));
    admissionSummary_->count(source, zuAdmissionSummary::Reason::kTooManyHandshakes);
    return;
  }
  if (connectionLine(source, zuAdmissionSummary::Reason::kAccepted, now))
    zuLog::log(3, zuMessage("Connection request from [$d]. Currently $i connection(s) open.", 'd',
                            peer, 'i', zuUIntToString(open)));
  if (place.evict) closeToMakeRoom(order[*place.evict], connections[*place.evict].source, peer, now);
  // Under pressure a handshake gets only the short deadline.
  if (auto* secure = dynamic_cast<zuSecureTCPEndpoint*>(accepted.get()))
    secure->setHandshakeTimeout(policy_.handshakeDeadline(connections));
  // With slots short, the newcomer still makes its handshake; only then is
  // it given a slot or refused (admitPending).
  startConnection(std::move(accepted), policy_.slotsShort(source, connections), peer, now);
}

void zuServer::closeToMakeRoom(zuNetObjectHandler* giver, const zuIPAddress& giverSource,
                               const std::string& peer, u64 nowMs) {
  zuLog::log(5, zuMessage("Unfinished handshake of [$d] closed to make room for [$n].", 'd',
                          giver->peerAddress().toString(), 'n', peer));
  admissionSummary_->count(giverSource, zuAdmissionSummary::Reason::kGaveWay);
  // Its renewal must not take the place of another in turn.
  penalties_.penalize(giverSource, nowMs);
  giver->stop(0);
}

void zuServer::startConnection(std::unique_ptr<zuNetEndpoint> accepted, bool slotsShort,
                               const std::string& peer, u64 nowMs) {
  std::unique_ptr<zuNetObjectHandler> handler =
      makeHandler(std::move(accepted), compressionOffer_ != 0, slotsShort, peer);
  if (!handler) return;
  zuLog::log(4, zuMessage("Starting net handler for [$d].", 'd', peer));
  handler->setFactories(factories_);
  handler->setLineGate(lineGate());
  if (!startHandler(*handler, peer)) return;
  arrivals_[handler.get()] = {nextArrival_++, nowMs};
  if (slotsShort)
    pending_.push_back(std::move(handler));
  else
    addHandler(std::move(handler));
}

bool zuServer::connectionLine(const zuIPAddress& source, zuAdmissionSummary::Reason reason,
                              u64 nowMs) {
  // Tracing writes every line; otherwise a source's lines beyond its first
  // few in an interval are summed up.
  return zuLog::getLogLevel() >= 5 || admissionSummary_->ownLine(source, reason, nowMs);
}

zuNetObjectHandler::LineGate zuServer::lineGate() const {
  return [summary = admissionSummary_](const zuIPAddress& peer, zuConnectionLine kind) {
    zuAdmissionSummary::Reason reason = zuAdmissionSummary::Reason::kRequest;
    if (kind == zuConnectionLine::kRequestFailed)
      reason = zuAdmissionSummary::Reason::kRequestFailed;
    else if (kind == zuConnectionLine::kConnectionError)
      reason = zuAdmissionSummary::Reason::kConnectionError;
    return zuLog::getLogLevel() >= 5 ||
           summary->ownLine(zuIPAddress::sourceBlock(peer), reason, steadyMs());
  };
}

std::unique_ptr<zuNetObjectHandler> zuServer::makeHandler(std::unique_ptr<zuNetEndpoint> endpoint,
                                                          bool compress, bool admission,
                                                          const std::string& peer) {
  try {
    std::unique_ptr<zuNetObjectHandler> handler = createHandler(std::move(endpoint), compress);
    handler->setHandshakeOnStart(false);
    if (admission) handler->setAdmissionAfterHandshake(&admissionWanted_);
    return handler;
  } catch (const std::exception&) {
    // Out of descriptors for its events, or of memory: only this connection
    // is lost.
    zuLog::log(0,
               zuMessage("Unable to start a net handler for [$d]; connection dropped.", 'd', peer));
    return nullptr;
  }
}

namespace {

// Neither ended nor being stopped.
bool holdsPlace(const zuNetObjectHandler& handler) {
  return handler.state() != zuThread::kStateEnded && !handler.stopEvent()->isSet();
}

}  // namespace

std::vector<zuConnectionSnapshot> zuServer::snapshot(
    std::vector<zuNetObjectHandler*>& order) const {
  std::vector<zuConnectionSnapshot> connections;
  order.clear();
  const u64 now = steadyMs();
  for (const auto* list : {&handlers_, &pending_}) {
    for (const std::unique_ptr<zuNetObjectHandler>& handler : *list) {
      if (!holdsPlace(*handler)) continue;
      zuConnectionSnapshot s;
      s.source = zuIPAddress::sourceBlock(handler->peerAddress());
      s.inHandshake = handler->inHandshake();
      // Every connection past its admission holds a slot, also while its
      // handshake still runs.
      s.holdsSlot = list == &handlers_;
      const auto arrival = arrivals_.find(handler.get());
      if (arrival != arrivals_.end()) {
        s.arrival = arrival->second.order;
        s.ageMs = now - std::min(now, arrival->second.atMs);
      }
      s.idleMs = handler->idleMs();
      s.penalized = penalties_.isPenalized(s.source, now);
      s.sourcePenaltyMs = penalties_.weightMs(s.source, now);
      s.sourceUnserved = unserved_.count(s.source, now);
      connections.push_back(s);
      order.push_back(handler.get());
    }
  }
  return connections;
}

void zuServer::admitPending() {
  // Reset before the look, so a handshake that ends meanwhile wakes the
  // loop again.
  admissionWanted_.reset();
  for (auto it = pending_.begin(); it != pending_.end();) {
    zuNetObjectHandler& newcomer = **it;
    if (!newcomer.awaitsAdmission()) {
      ++it;
      continue;
    }
    const std::string peer = newcomer.peerAddress().toString();
    const zuIPAddress source = zuIPAddress::sourceBlock(newcomer.peerAddress());
    std::vector<zuNetObjectHandler*> order;
    const std::vector<zuConnectionSnapshot> connections = snapshot(order);
    const zuAdmissionPolicy::Verdict verdict = policy_.slot(source, connections);
    if (!verdict.admit) {
      if (connectionLine(source, zuAdmissionSummary::Reason::kRejected, steadyMs()))
        zuLog::log(0, zuMessage("Connection request from [$d] rejected.", 'd', peer));
      (void)newcomer.admit(false);
      ++it;
      continue;
    }
    // The giver goes first, so the newcomer is served only once the room
    // is made (and the log says so).
    if (verdict.evict) {
      zuNetObjectHandler* const giver = order[*verdict.evict];
      const u64 idleMs = connections[*verdict.evict].idleMs;
      if (connectionLine(source, zuAdmissionSummary::Reason::kMadeRoom, steadyMs()))
        zuLog::log(3,
                   zuMessage("Connection from [$d] idle for $s s closed to make room for [$n].",
                             'd', giver->peerAddress().toString(), 's',
                             zuUIntToString(static_cast<u32>(idleMs / 1000)), 'n', peer));
      giver->stop(0);
    }
    // A newcomer that settled for a refusal meanwhile ends by itself.
    if (!newcomer.admit(true)) {
      ++it;
      continue;
    }
    addHandler(std::move(*it));
    it = pending_.erase(it);
  }
}

bool zuServer::startHandler(zuNetObjectHandler& handler, const std::string& peer) {
  try {
    handler.start();
    return true;
  } catch (const std::exception&) {
    // No thread for this connection: it is dropped, the server goes on.
    zuLog::log(0,
               zuMessage("Unable to start a net handler for [$d]; connection dropped.", 'd', peer));
    return false;
  }
}

void zuServer::logAdmissionSummary(bool all) {
  for (const zuAdmissionSummary::Line& line :
       admissionSummary_->takeDue(all ? zuAdmissionSummary::kAll : steadyMs()))
    zuLog::log(line.level, line.message);
}

void zuServer::cleanup() {
  logAdmissionSummary(true);
  if (listening_ != 0)
    zuLog::log(1, zuMessage("Listening stopped on port [$p].", 'p', portText(port_)));
  stopHandlers();
  listeningEndpoint_.reset();
}

// --- handler list ----------------------------------------------------------

void zuServer::reapHandlers() {
  const auto ended = [](const std::unique_ptr<zuNetObjectHandler>& handler) {
    return handler->state() == zuThread::kStateEnded;
  };
  const std::size_t before = handlers_.size() + pending_.size();
  const u64 now = steadyMs();
  for (auto* list : {&handlers_, &pending_}) {
    for (const std::unique_ptr<zuNetObjectHandler>& handler : *list) {
      if (!ended(handler)) continue;
      arrivals_.erase(handler.get());
      // Whatever ended it, a handshake left unfinished costs its source the
      // right to take others' places: renewing silent sockets is no churn.
      const zuIPAddress source = zuIPAddress::sourceBlock(handler->peerAddress());
      if (handler->handshakeFailed()) penalties_.penalize(source, now);
      // A place that served nothing, finished or not, counts against its
      // source when places run short.
      if (!handler->exchanged()) unserved_.add(source, now);
    }
  }
  std::erase_if(handlers_, ended);
  std::erase_if(pending_, ended);
  const std::size_t left = handlers_.size() + pending_.size();
  // What the ended connections' threads freed stays in their heap arenas
  // (after an attack, many megabytes): given back when the last connection
  // has gone, and at most once a second while others come and go. Only after
  // large gathering: a trim costs more than a whole short connection.
  if (left < before && (left == 0 || heapTrimTimer_.elapsed() >= kHeapTrimIntervalMs) &&
      zuGatherBudget::largeTakenSinceLastAsked()) {
    zuPlatform::returnFreeHeap();
    heapTrimTimer_.start();
  }
}

void zuServer::addHandler(std::unique_ptr<zuNetObjectHandler> handler) {
  handlers_.push_back(std::move(handler));
}

void zuServer::stopHandlers() {
  for (auto* list : {&handlers_, &pending_}) {
    for (std::unique_ptr<zuNetObjectHandler>& handler : *list) handler->stop(0);
  }
  for (auto* list : {&handlers_, &pending_}) {
    for (std::unique_ptr<zuNetObjectHandler>& handler : *list) {
      if (handler->state() != zuThread::kStateEnded &&
          zuThread::waitForObjects(kStopWaitMs, handler->finishedEvent())) {
        // Deleting it would free what its thread still uses; the process
        // ends soon, so it is let go instead.
        zuLog::log(0, zuMessage("Net handler for [$d] did not stop; abandoned.", 'd',
                                handler->peerAddress().toString()));
        (void)handler.release();
        continue;
      }
      handler.reset();
    }
    list->clear();
  }
  arrivals_.clear();
}

// --- preferences -----------------------------------------------------------

bool zuServer::isUpgradable() {
  auto* server = dynamic_cast<zuServer*>(zuProcess::current());
  if (server == nullptr || server->isConsoleRun()) return false;
  return server->preferences_.lockedGetBool(kUpgradableEntry);
}
