#pragma once
// The library's netobject server: a service whose main work is a listening
// loop on one TCP port behind the secure packet layer. It owns the listening
// endpoint, one connection handler per open connection, the map from request
// type bytes to response factories, the data path and the preference store.
// A program becomes a server by deriving from it and filling the factory map
// in its initialize.
//
// The loop runs on the service's (or the console's) main thread; the server
// touches a handler only from that thread, to read its state, stop it, wait
// for it and delete it. Its accept waits on the listener, the stop event and
// every handler's finished event, so an ended handler is reaped (its thread
// joined, its descriptors closed) as soon as it ends. The admission tables
// (policy, penalties, unserved counts, summary) are used by that thread only
// and are not locked, except the summary: the connections' threads ask it
// whether their request lines are written in full.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loam/base/zuTimer.h"
#include "loam/net/zuIPAddress.h"
#include "loam/net/zuNetEndpoint.h"
#include "loam/netobjects/zuNetObjectHandler.h"
#include "loam/platform/zuTypes.h"
#include "loam/service/zuAdmissionPolicy.h"
#include "loam/service/zuAdmissionSummary.h"
#include "loam/service/zuNTService.h"
#include "loam/service/zuSourcePenalties.h"
#include "loam/service/zuUnservedConnections.h"
#include "loam/threads/zuPreferences.h"
#include "loam/threads/zuSingleEvent.h"

class zuSecureTCPEndpoint;

class zuServer : public zuNTService {
 public:
  static constexpr u16 kDefaultPort = 4152;
  // Address families of "-4" and "-6" (Windows' AF_INET and AF_INET6).
  static constexpr u32 kFamilyAny = 0;
  static constexpr u32 kFamilyIPv4 = 2;
  static constexpr u32 kFamilyIPv6 = 23;
  static constexpr const char* kPreferenceFileName = "preferences.cfg";
  static constexpr const char* kArgumentsEntry = "Arguments";
  static constexpr const char* kUpgradableEntry = "Upgradable";
  // Who is let in (handshake places, slots, each source's share) is the
  // admission policy's choice (zuAdmissionPolicy): a source's
  // (zuIPAddress::sourceBlock: an IPv6 peer counts by its /64) connection
  // past its own bound is refused, and when a shared bound is full the
  // source that holds the most gives up its oldest handshake or its least
  // recently active connection to a newcomer from another source. A
  // newcomer refused a handshake place is closed unanswered; one refused a
  // slot makes its handshake and gets 1030. A source whose handshake ended
  // unfinished takes no other source's handshake place once such failures
  // add up (zuSourcePenalties). Connections closed unanswered are logged as
  // a summary per source (zuAdmissionSummary), one line each only at level
  // 5; the line of each connection given a place, of each 1030 refusal and
  // of each slot taken from another source is written for a source's first
  // few in an interval, the rest summed up (every one at level 5); so are
  // the lines of its requests (taken in, failed) and of its connections
  // that end on a network error (the handlers' line gate).

  // How long an accept that ran out of descriptors or memory waits before
  // it tries again.
  static constexpr u32 kAcceptRetryMs = 100;
  // How long stopHandlers waits for each handler before it abandons it.
  static constexpr u32 kStopWaitMs = 30000;

  zuServer();
  // Stops and deletes handlers that a run left behind.
  ~zuServer() override;

  // "-P" port, "-D" data path, "-4", "-6" (letters in any case); then the
  // service frame's options. False on a missing or bad argument.
  [[nodiscard]] bool parseArguments(std::vector<zuOption>& options) override;
  // Start-up lines, data folder, preference file and its "Arguments" entry.
  // Throws zuException.
  void initialize() override;
  // The listening loop: accepts connections and reaps ended handlers until a
  // stop is requested. Throws zuException or std::bad_alloc.
  void main() override;
  // Ends listening: handlers stopped and deleted, endpoint deleted.
  void cleanup() override;

  // The preference "Upgradable" of the process's server: false without a
  // server and in a console run; otherwise false only for a value that
  // reads as 0.
  [[nodiscard]] static bool isUpgradable();

  // Removes (and deletes) the handlers whose threads have ended, keeping
  // the order of the others.
  void reapHandlers();
  u32 connectionCount() const { return static_cast<u32>(handlers_.size()); }
  void addHandler(std::unique_ptr<zuNetObjectHandler> handler);
  // Stops every handler still running and waits for each a bounded time;
  // deletes those that ended, abandons (logs and leaks) the others.
  void stopHandlers();
  // The folders under the common application-data folder that make the
  // default data folder (a program's company, then its product); set before
  // the run. Without them the common folder itself is the default.
  void setDataFolderNames(std::string company, std::string product) {
    companyFolder_ = std::move(company);
    productFolder_ = std::move(product);
  }
  // Chooses the data folder (creating the default one) and names the
  // preference file in it. Throws zuException 1538 or 1546.
  void openPreferences();

  u16 port() const { return port_; }
  u32 addressFamily() const { return addressFamily_; }
  const std::string& dataPath() const { return dataPath_; }
  void setDataPath(const std::string& path) { dataPath_ = path; }
  [[nodiscard]] bool isListening() const { return listening_ != 0; }
  zuPreferences& preferences() { return preferences_; }
  zuNetResponseFactoryMap& factories() { return factories_; }
  u32 maxConnections() const { return policy_.limits().maxConnections; }
  // The admission limits; set before the run.
  zuAdmissionLimits& admissionLimits() { return policy_.limits(); }

  // Test seams. Port 0 listens on a free port, which then becomes the port;
  // a bind address keeps the listener off other interfaces; a lower limit
  // makes the connection limit cheap to reach.
  void setPort(u16 port) { port_ = port; }
  void setBindAddress(const zuIPAddress& address) { bindAddress_ = address; }
  void setMaxConnections(u32 limit) { policy_.limits().maxConnections = limit; }

 protected:
  // The handler for an accepted connection, not started yet. A seam for
  // tests that watch handlers end.
  virtual std::unique_ptr<zuNetObjectHandler> createHandler(std::unique_ptr<zuNetEndpoint> endpoint,
                                                            bool compress);
  // The handler for an accepted connection, its handshake to run on its own
  // thread (admission: the connection came when every slot was taken); null
  // (logged) when it cannot be made.
  std::unique_ptr<zuNetObjectHandler> makeHandler(std::unique_ptr<zuNetEndpoint> endpoint,
                                                  bool compress, bool admission,
                                                  const std::string& peer);
  // The connections the admission policy weighs (neither ended nor being
  // stopped), each with its handler in order.
  std::vector<zuConnectionSnapshot> snapshot(std::vector<zuNetObjectHandler*>& order) const;
  // Answers the connections that came while slots were short, once their
  // handshakes have ended: admitted (perhaps into the slot of a connection
  // that gives way) or refused with 1030.
  void admitPending();
  // Logs the summary lines that are due (with all, every count left).
  void logAdmissionSummary(bool all = false);
  // Starts a handler's thread; false (logged) when no thread could be had.
  [[nodiscard]] bool startHandler(zuNetObjectHandler& handler, const std::string& peer);
  // The "Arguments" entry of the default data folder's preference file
  // (nothing is created to name it).
  std::string serviceOptionsPlace() override;
  // The words that name the "Arguments" entry of the preference file.
  static std::string argumentsEntryOf(const std::string& preferenceFile);

  // The steps of the listening loop (main).
  enum class Accepted : u8 { kConnection, kNone, kStop };
  // Creates the listening endpoint and listens. Throws zuException.
  zuSecureTCPEndpoint& startListening();
  // Waits for the next connection, a handler's end, a pending handshake's
  // end, the next summary line or the stop: kConnection (accepted holds it),
  // kNone (the loop goes round) or kStop. Throws zuException when the
  // listener fails for good.
  Accepted acceptNext(zuSecureTCPEndpoint& listener, std::unique_ptr<zuNetEndpoint>& accepted);
  // The handshake verdict on an accepted connection: closed unanswered, or
  // given a place (perhaps another source's unfinished handshake's) and its
  // handler started.
  void placeConnection(std::unique_ptr<zuNetEndpoint> accepted);
  // Closes an unfinished handshake (of giverSource) for peer's newcomer.
  void closeToMakeRoom(zuNetObjectHandler* giver, const zuIPAddress& giverSource,
                       const std::string& peer, u64 nowMs);
  // Makes and starts the handler of an accepted connection; with slots
  // short it waits for admission after its handshake.
  void startConnection(std::unique_ptr<zuNetEndpoint> accepted, bool slotsShort,
                       const std::string& peer, u64 nowMs);
  // The handlers' gate for their request and error lines: a source's first
  // few of each kind in an interval in full, the rest counted.
  zuNetObjectHandler::LineGate lineGate() const;
  // Whether the line of one connection of source is written in full (else
  // it is counted for the summary).
  [[nodiscard]] bool connectionLine(const zuIPAddress& source, zuAdmissionSummary::Reason reason,
                                    u64 nowMs);

  u8 listening_ = 0;
  u8 compressionOffer_ = 1;
  u16 port_ = kDefaultPort;
  u32 addressFamily_ = kFamilyAny;
  zuIPAddress bindAddress_;
  std::string dataPath_;
  std::string companyFolder_;
  std::string productFolder_;
  zuPreferences preferences_;
  std::unique_ptr<zuNetEndpoint> listeningEndpoint_;
  zuNetResponseFactoryMap factories_;
  std::vector<std::unique_ptr<zuNetObjectHandler>> handlers_;
  // Connections that came when every slot was taken: in their handshake,
  // waiting for admission, or refusing with 1030.
  std::vector<std::unique_ptr<zuNetObjectHandler>> pending_;
  // Set by a pending connection whose handshake has ended.
  zuSingleEvent admissionWanted_;
  // Since the C heap last gave its free memory back (reapHandlers).
  static constexpr u32 kHeapTrimIntervalMs = 1000;
  zuTimer heapTrimTimer_;
  zuAdmissionPolicy policy_;
  zuSourcePenalties penalties_;
  zuUnservedConnections unserved_;
  // Shared with the line gates of the handlers, which may ask it from their
  // threads (and their workers') as long as they run.
  std::shared_ptr<zuAdmissionSummary> admissionSummary_ = std::make_shared<zuAdmissionSummary>();
  // Order and time of arrival of each connection, for the oldest handshake
  // and those past their grace.
  struct Arrival {
    u64 order = 0;
    u64 atMs = 0;
  };
  std::map<const zuNetObjectHandler*, Arrival> arrivals_;
  u64 nextArrival_ = 0;
};
