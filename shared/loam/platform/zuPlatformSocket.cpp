/*
 * Puts a Winsock-shaped socket API over Linux sockets. Library numbers for families, socket types,
 * address flags and options are translated to Linux values, and addresses pass through
 * SocketAddress in both directions. Failures go to the thread's last-error slot through noteErrno
 * or noteError, where EAGAIN-class errors become kErrorWouldBlock. Sockets are created
 * non-blocking and close-on-exec. waitForSockets polls sockets and plain handles together and
 * turns poll results into library events. Startup is only a counter, and three test hooks can fail
 * startup, refuse a family, or replace address lookup.
 */
#include "loam/platform/zuPlatformSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "internal/zuPlatformStore.h"
#include "loam/platform/zuPlatformError.h"
#include "loam/platform/zuPlatformWait.h"

namespace zuPlatform {

// noteErrno stores most errno values unchanged, so ETIMEDOUT from the system must equal the
// library's kErrorTimedOut for the two to compare equal.
static_assert(kErrorTimedOut == ETIMEDOUT);

namespace {

// Successful socketStartup calls not yet matched by socketCleanup.
std::atomic<u32> g_startupCount{0};
std::atomic<bool> g_failStartup{false};
// A family createSocket refuses with EAFNOSUPPORT, set by failSocketFamilyForTest.
std::atomic<u32> g_missingFamily{kFamilyAny};
// When set, getAddressInfo calls it instead of systemAddressInfo.
std::atomic<AddressLookup> g_addressLookup{nullptr};

// Windows' numbers for "host not found", "try again" and "no recovery".
constexpr u32 kErrorHostNotFound = 11001;
constexpr u32 kErrorTryAgain = 11002;
constexpr u32 kErrorNoRecovery = 11003;

// Socket errors share the thread's one last-error slot, as WSAGetLastError
// and GetLastError do.
void noteErrno() {
  const int e = errno;
  // EAGAIN, EWOULDBLOCK and EINPROGRESS all become kErrorWouldBlock, so a pending non-blocking
  // connect reports the same code as a read with no data; every other errno value is stored as it
  // is.
  setLastError((e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) ? kErrorWouldBlock
                                                                     : static_cast<u32>(e));
}

void noteError(u32 code) { setLastError(code); }

// Anything but IPv4 or IPv6 becomes AF_UNSPEC. createSocket rejects that, while getaddrinfo hints
// take it as any family.
int toLinuxFamily(u32 family) {
  switch (family) {
    case kFamilyIPv4:
      return AF_INET;
    case kFamilyIPv6:
      return AF_INET6;
    default:
      return AF_UNSPEC;
  }
}

// 0 for an unknown type: createSocket rejects it, and in getaddrinfo hints it means any socket
// type.
int toLinuxSocketType(u32 type) {
  switch (type) {
    case kSocketStream:
      return SOCK_STREAM;
    case kSocketDatagram:
      return SOCK_DGRAM;
    case kSocketRaw:
      return SOCK_RAW;
    default:
      return 0;
  }
}

u32 fromLinuxSocketType(int type) {
  switch (type) {
    case SOCK_STREAM:
      return kSocketStream;
    case SOCK_DGRAM:
      return kSocketDatagram;
    case SOCK_RAW:
      return kSocketRaw;
    default:
      return 0;
  }
}

// Only these three flags cross over; any other bit is dropped in both directions.
int toLinuxAddressFlags(u32 flags) {
  int out = 0;
  if (flags & kAddressPassive) out |= AI_PASSIVE;
  if (flags & kAddressCanonicalName) out |= AI_CANONNAME;
  if (flags & kAddressNumericHost) out |= AI_NUMERICHOST;
  return out;
}

u32 fromLinuxAddressFlags(int flags) {
  u32 out = 0;
  if (flags & AI_PASSIVE) out |= kAddressPassive;
  if (flags & AI_CANONNAME) out |= kAddressCanonicalName;
  if (flags & AI_NUMERICHOST) out |= kAddressNumericHost;
  return out;
}

// Returns the length connect, bind and sendto need, or 0 for an unknown family, which every caller
// reports as an error. Port and flow info go to network order, the address bytes are copied as
// they are, and the scope id stays in host order.
socklen_t toSockaddr(const SocketAddress& in, sockaddr_storage& out) {
  std::memset(&out, 0, sizeof out);
  if (in.family == kFamilyIPv4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(in.port);
    std::memcpy(&v4->sin_addr, in.address, 4);
    return sizeof(sockaddr_in);
  }
  if (in.family == kFamilyIPv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(in.port);
    v6->sin6_flowinfo = htonl(in.flowInfo);
    std::memcpy(&v6->sin6_addr, in.address, 16);
    v6->sin6_scope_id = in.scopeId;
    return sizeof(sockaddr_in6);
  }
  return 0;
}

// out is reset first, so a false result leaves an empty address. The length must cover the whole
// structure for the family, and copying into a local avoids reading the caller's sockaddr through
// a mistyped pointer.
bool fromSockaddr(const sockaddr* in, socklen_t length, SocketAddress& out) {
  out = SocketAddress{};
  if (in == nullptr) return false;
  if (in->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, in, sizeof v4);
    out.family = kFamilyIPv4;
    out.port = ntohs(v4.sin_port);
    std::memcpy(out.address, &v4.sin_addr, 4);
    return true;
  }
  if (in->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, in, sizeof v6);
    out.family = kFamilyIPv6;
    out.port = ntohs(v6.sin6_port);
    out.flowInfo = ntohl(v6.sin6_flowinfo);
    std::memcpy(out.address, &v6.sin6_addr, 16);
    out.scopeId = v6.sin6_scope_id;
    return true;
  }
  return false;
}

// The library's option numbers as Linux's (level, name); false when unknown.
bool toLinuxOption(u32 level, u32 name, int& linuxLevel, int& linuxName) {
  // Exactly four options are mapped; any other level and name pair makes the callers fail with
  // ENOPROTOOPT.
  if (level == kLevelSocket && name == kOptionReuseAddress) {
    linuxLevel = SOL_SOCKET;
    linuxName = SO_REUSEADDR;
    return true;
  }
  if (level == kLevelIP && name == kOptionTimeToLive) {
    linuxLevel = IPPROTO_IP;
    linuxName = IP_TTL;
    return true;
  }
  if (level == kLevelIPv6 && name == kOptionUnicastHopLimit) {
    linuxLevel = IPPROTO_IPV6;
    linuxName = IPV6_UNICAST_HOPS;
    return true;
  }
  if (level == kLevelTCP && name == kOptionNoDelay) {
    linuxLevel = IPPROTO_TCP;
    linuxName = TCP_NODELAY;
    return true;
  }
  return false;
}

using Clock = std::chrono::steady_clock;

// Only what the caller waits for: POLLOUT is level-triggered, so asking for
// it during a read wait would end every wait at once.
short pollEventsFor(u32 wanted) {
  short events = 0;
  if (wanted & (kEventRead | kEventAccept)) events |= POLLIN;
  // POLLRDHUP ends a read wait when the peer shuts down its sending side, which eventsFrom reports
  // as kEventClose.
  if (wanted & kEventRead) events |= POLLRDHUP;
  if (wanted & (kEventWrite | kEventConnect)) events |= POLLOUT;
  if (wanted & kEventOutOfBand) events |= POLLPRI;
  return events;
}

// With kEventConnect wanted, any writable, error or hang-up result counts as completion, and
// SO_ERROR tells the outcome. A refused connect yields kEventConnect | kEventError with
// ECONNREFUSED, while a successful one yields kEventConnect with error 0. POLLNVAL sets only
// kEventEnumFailed.
void eventsFrom(Socket socket, short revents, SocketWaitEntry& entry) {
  u32 events = 0;
  u32 error = 0;
  if (revents & POLLNVAL) {
    entry.events = kEventEnumFailed;
    return;
  }
  if (entry.wanted & kEventConnect) {
    // A finished connect shows writable; a refused one also errs and hangs up.
    if (revents & (POLLOUT | POLLERR | POLLHUP)) {
      events |= kEventConnect;
      error = takeSocketError(socket);
    }
  } else {
    if ((entry.wanted & kEventRead) && (revents & POLLIN)) events |= kEventRead;
    if ((entry.wanted & kEventAccept) && (revents & POLLIN)) events |= kEventAccept;
    if ((entry.wanted & kEventWrite) && (revents & POLLOUT)) events |= kEventWrite;
    if ((entry.wanted & kEventOutOfBand) && (revents & POLLPRI)) events |= kEventOutOfBand;
    // A close is reported only for read or write waits.
    if ((entry.wanted & (kEventRead | kEventWrite)) && (revents & (POLLRDHUP | POLLHUP)))
      events |= kEventClose;
    // For an accept wait a hang-up counts as an error as well.
    if (revents & (POLLERR | ((entry.wanted & kEventAccept) ? POLLHUP : 0))) {
      error = takeSocketError(socket);
      // A listening socket that hangs up has no pending error of its own.
      if (error == 0 && (entry.wanted & kEventAccept)) error = EINVAL;
    }
  }
  if (error != 0) events |= kEventError;
  entry.events = events;
  entry.error = error;
}

}  // namespace

// A compare-and-swap loop in which a failed exchange reloads count. The test failure refuses only
// while the count is 0, so once one startup has succeeded further ones succeed too.
bool socketStartup() {
  u32 count = g_startupCount.load();
  for (;;) {
    if (count == 0 && g_failStartup.load()) return false;
    if (g_startupCount.compare_exchange_weak(count, count + 1)) return true;
  }
}

// Never goes below zero: a cleanup without a matching startup changes nothing and still returns
// true.
bool socketCleanup() {
  u32 count = g_startupCount.load();
  while (count != 0 && !g_startupCount.compare_exchange_weak(count, count - 1)) {
  }
  return true;
}

u32 socketStartupCount() { return g_startupCount.load(); }

void failSocketStartupForTest(bool fail) { g_failStartup.store(fail); }

// Reads and clears the slot, so a second call in a row returns kErrorSuccess.
u32 lastSocketError() {
  const u32 e = getLastError();
  setLastError(kErrorSuccess);
  return e;
}

Socket createSocket(u32 family, u32 socketType, u32 protocol) {
  const int domain = toLinuxFamily(family);
  const int type = toLinuxSocketType(socketType);
  // Unknown families and types, and the family refused by the test hook, all fail the same way
  // with EAFNOSUPPORT.
  if (domain == AF_UNSPEC || type == 0 || family == g_missingFamily.load()) {
    noteError(EAFNOSUPPORT);
    return kInvalidSocket;
  }
  OwnedHandle s(::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, static_cast<int>(protocol)));
  if (!s.valid()) {
    noteErrno();
    return kInvalidSocket;
  }
  if (domain == AF_INET6) {
    const int one = 1;
    // IPv6 sockets are made IPv6-only, so they never carry IPv4-mapped traffic. If the option
    // fails, OwnedHandle closes the new socket on return.
    if (::setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
      noteErrno();
      return kInvalidSocket;
    }
  }
  // From here the caller owns the descriptor.
  return s.release();
}

// The errors after which the caller may try accept again.
bool isTransientAcceptError(u32 error) {
  // Linux reports the pending errors of the new connection through accept.
  switch (error) {
    case kErrorWouldBlock:
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

bool isFamilyUnsupportedError(u32 error) { return error == EAFNOSUPPORT; }

void failSocketFamilyForTest(u32 family) { g_missingFamily.store(family); }

bool closeSocket(Socket socket) {
  // Any negative value returns true without calling close.
  if (socket < 0) return true;
  // The descriptor is gone even when close reports an error; never retried.
  if (::close(socket) != 0) {
    noteErrno();
    return false;
  }
  return true;
}

bool resetSocket(Socket socket) {
  if (socket < 0) return true;
  // A linger of on with zero seconds makes close reset the connection and drop unsent data. The
  // socket is closed even when setting it failed, and the result is false if either step failed.
  const linger now{1, 0};
  const bool set = ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &now, sizeof now) == 0;
  if (!set) noteErrno();
  return closeSocket(socket) && set;
}

bool shutdownSend(Socket socket) {
  if (::shutdown(socket, SHUT_WR) != 0) {
    noteErrno();
    return false;
  }
  return true;
}

bool setNonBlocking(Socket socket, bool nonBlocking) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) {
    noteErrno();
    return false;
  }
  // Only O_NONBLOCK changes; the other status flags are written back as they were read.
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(socket, F_SETFL, wanted) != 0) {
    noteErrno();
    return false;
  }
  return true;
}

// Returns 0 on immediate success, otherwise the same code it puts in the last-error slot. An
// in-progress or interrupted connect returns kErrorWouldBlock, and completion is then seen as
// kEventConnect in waitForSockets.
u32 connectSocket(Socket socket, const SocketAddress& address) {
  sockaddr_storage sa;
  const socklen_t length = toSockaddr(address, sa);
  if (length == 0) {
    noteError(EAFNOSUPPORT);
    return EAFNOSUPPORT;
  }
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&sa), length) == 0) return 0;
  // An interrupted connect goes on in the background, like one in progress.
  if (errno == EINTR) errno = EINPROGRESS;
  noteErrno();
  return getLastError();
}

bool bindSocket(Socket socket, const SocketAddress& address) {
  sockaddr_storage sa;
  const socklen_t length = toSockaddr(address, sa);
  if (length == 0) {
    noteError(EAFNOSUPPORT);
    return false;
  }
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&sa), length) != 0) {
    noteErrno();
    return false;
  }
  return true;
}

bool listenSocket(Socket socket, u32 backlog) {
  // Clamped so a backlog above INT_MAX does not turn negative as an int.
  if (::listen(socket, static_cast<int>(std::min<u32>(backlog, INT_MAX))) != 0) {
    noteErrno();
    return false;
  }
  return true;
}

// The accepted socket is non-blocking and close-on-exec like createSocket's. peer is left empty
// when the address is not IPv4 or IPv6.
Socket acceptSocket(Socket socket, SocketAddress& peer) {
  sockaddr_storage sa;
  for (;;) {
    socklen_t length = sizeof sa;
    const Socket s = store::retryOnSignal([&] {
      return ::accept4(socket, reinterpret_cast<sockaddr*>(&sa), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    });
    if (s >= 0) {
      fromSockaddr(reinterpret_cast<const sockaddr*>(&sa), length, peer);
      return s;
    }
    noteErrno();
    return kInvalidSocket;
  }
}

i64 sendSocket(Socket socket, const void* data, std::size_t count) {
  // MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE instead of raising SIGPIPE.
  // The count returned may be less than count.
  const ssize_t n = store::retryOnSignal([&] { return ::send(socket, data, count, MSG_NOSIGNAL); });
  if (n < 0) noteErrno();
  return n;
}

i64 sendToSocket(Socket socket, const void* data, std::size_t count, const SocketAddress& to) {
  sockaddr_storage sa;
  const socklen_t length = toSockaddr(to, sa);
  if (length == 0) {
    // A destination that cannot be converted is reported as EDESTADDRREQ rather than EAFNOSUPPORT.
    noteError(EDESTADDRREQ);
    return -1;
  }
  const ssize_t n = store::retryOnSignal([&] {
    return ::sendto(socket, data, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                    length);
  });
  if (n < 0) noteErrno();
  return n;
}

i64 receiveSocket(Socket socket, void* buffer, std::size_t count) {
  // 0 means the peer has shut down a stream, and -1 means failure with the last error set.
  const ssize_t n = store::retryOnSignal([&] { return ::recv(socket, buffer, count, 0); });
  if (n < 0) noteErrno();
  return n;
}

i64 receiveFromSocket(Socket socket, void* buffer, std::size_t count, SocketAddress& from) {
  sockaddr_storage sa;
  for (;;) {
    socklen_t length = sizeof sa;
    // Cleared each time, so a sender address recvfrom does not fill converts to an empty address.
    std::memset(&sa, 0, sizeof sa);
    const ssize_t n = store::retryOnSignal([&] {
      return ::recvfrom(socket, buffer, count, 0, reinterpret_cast<sockaddr*>(&sa), &length);
    });
    if (n >= 0) {
      fromSockaddr(reinterpret_cast<const sockaddr*>(&sa), length, from);
      return n;
    }
    noteErrno();
    return -1;
  }
}

bool socketName(Socket socket, SocketAddress& address) {
  sockaddr_storage sa;
  socklen_t length = sizeof sa;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
    noteErrno();
    address = SocketAddress{};
    return false;
  }
  // For a family other than IPv4 or IPv6 this returns false without setting the last error.
  return fromSockaddr(reinterpret_cast<const sockaddr*>(&sa), length, address);
}

bool setSocketOption(Socket socket, u32 level, u32 name, i32 value) {
  int linuxLevel = 0;
  int linuxName = 0;
  if (!toLinuxOption(level, name, linuxLevel, linuxName)) {
    noteError(ENOPROTOOPT);
    return false;
  }
  const int v = value;
  if (::setsockopt(socket, linuxLevel, linuxName, &v, sizeof v) != 0) {
    noteErrno();
    return false;
  }
  return true;
}

bool getSocketOption(Socket socket, u32 level, u32 name, i32& value) {
  int linuxLevel = 0;
  int linuxName = 0;
  if (!toLinuxOption(level, name, linuxLevel, linuxName)) {
    noteError(ENOPROTOOPT);
    return false;
  }
  int v = 0;
  socklen_t length = sizeof v;
  if (::getsockopt(socket, linuxLevel, linuxName, &v, &length) != 0) {
    noteErrno();
    return false;
  }
  value = v;
  return true;
}

u32 takeSocketError(Socket socket) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears the pending error, so a second call returns 0. If getsockopt
  // itself fails, its errno is returned instead.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return static_cast<u32>(errno);
  return static_cast<u32>(error);
}

bool getAddressInfo(const char* node, const char* service, const AddressHints& hints,
                    std::vector<AddressInfo>& out) {
  const AddressLookup lookup = g_addressLookup.load();
  if (lookup != nullptr) return lookup(node, service, hints, out);
  return systemAddressInfo(node, service, hints, out);
}

AddressLookup setAddressLookupForTest(AddressLookup lookup) {
  return g_addressLookup.exchange(lookup);
}

// getaddrinfo failures become Windows-style codes: EAI_AGAIN becomes kErrorTryAgain, EAI_NONAME,
// EAI_NODATA and EAI_FAIL become kErrorHostNotFound, EAI_SYSTEM keeps errno, and anything else
// becomes kErrorNoRecovery. Results that are not IPv4 or IPv6 are skipped.
bool systemAddressInfo(const char* node, const char* service, const AddressHints& hints,
                       std::vector<AddressInfo>& out) {
  out.clear();
  addrinfo want{};
  want.ai_flags = toLinuxAddressFlags(hints.flags);
  want.ai_family = toLinuxFamily(hints.family);
  want.ai_socktype = toLinuxSocketType(hints.socketType);
  want.ai_protocol = static_cast<int>(hints.protocol);
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(node, service, &want, &list);
  if (rc != 0) {
    switch (rc) {
      case EAI_SYSTEM:
        noteErrno();
        break;
      case EAI_AGAIN:
        noteError(kErrorTryAgain);
        break;
      case EAI_NONAME:
      case EAI_NODATA:
      case EAI_FAIL:
        noteError(kErrorHostNotFound);
        break;
      default:
        noteError(kErrorNoRecovery);
        break;
    }
    return false;
  }
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    AddressInfo info;
    if (!fromSockaddr(a->ai_addr, a->ai_addrlen, info.address)) continue;
    info.flags = fromLinuxAddressFlags(a->ai_flags);
    info.family = info.address.family;
    info.socketType = fromLinuxSocketType(a->ai_socktype);
    info.protocol = static_cast<u32>(a->ai_protocol);
    if (a->ai_canonname != nullptr) info.canonicalName = a->ai_canonname;
    out.push_back(std::move(info));
  }
  ::freeaddrinfo(list);
  return true;
}

bool nameOfAddress(const SocketAddress& address, std::string& name) {
  name.clear();
  sockaddr_storage sa;
  const socklen_t length = toSockaddr(address, sa);
  if (length == 0) {
    noteError(EAFNOSUPPORT);
    return false;
  }
  char host[NI_MAXHOST];
  const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), length, host, sizeof host,
                               nullptr, 0, NI_NAMEREQD);
  if (rc != 0) {
    noteError(rc == EAI_AGAIN ? kErrorTryAgain : kErrorHostNotFound);
    return false;
  }
  name = host;
  return true;
}

bool interfaceAddresses(std::vector<InterfaceAddress>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    noteErrno();
    return false;
  }
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    // The length is chosen from the family because ifaddrs gives none; entries without an address,
    // or not IPv4 or IPv6, are skipped.
    const socklen_t length = i->ifa_addr->sa_family == AF_INET    ? sizeof(sockaddr_in)
                             : i->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                  : 0;
    InterfaceAddress entry;
    if (length == 0 || !fromSockaddr(i->ifa_addr, length, entry.address)) continue;
    if (i->ifa_flags & IFF_UP) entry.flags |= kInterfaceUp;
    out.push_back(entry);
  }
  ::freeifaddrs(list);
  return true;
}

// A connected AF_UNIX pair, both ends non-blocking; on failure both outputs are set to
// kInvalidSocket.
bool socketPair(Socket& first, Socket& second) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    noteErrno();
    first = second = kInvalidSocket;
    return false;
  }
  first = fds[0];
  second = fds[1];
  return true;
}

// Socket entries come first in fds and handles after them, so fds[i] with i below sockets.size()
// belongs to sockets[i]. Handles are polled only for readability. The result is 0 when anything is
// ready, kWaitTimeout once the time is up, or kWaitFailed, with every socket entry set to
// kEventEnumFailed.
i32 waitForSockets(std::span<SocketWaitEntry> sockets, std::span<const Handle> handles, u32 ms) {
  std::vector<pollfd> fds;
  fds.reserve(sockets.size() + handles.size());
  for (SocketWaitEntry& entry : sockets) {
    entry.events = 0;
    entry.error = 0;
    fds.push_back(pollfd{entry.socket, pollEventsFor(entry.wanted), 0});
  }
  for (Handle h : handles) fds.push_back(pollfd{h, POLLIN, 0});

  const auto fail = [&] {
    for (SocketWaitEntry& entry : sockets) entry.events = kEventEnumFailed;
    return kWaitFailed;
  };
  // Computed even for kWaitForever, but only compared when ms is finite, so an infinite wait ends
  // only on readiness or failure.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const int n = store::pollFor(fds, pollSlice(ms, end));
    if (n < 0) {
      noteErrno();
      return fail();
    }
    if (n > 0) {
      // A bad handle fails the whole wait with EBADF, while a bad socket only marks its own entry.
      for (std::size_t i = sockets.size(); i < fds.size(); ++i) {
        if (fds[i].revents & POLLNVAL) {
          noteError(EBADF);
          return fail();
        }
      }
      for (std::size_t i = 0; i < sockets.size(); ++i)
        if (fds[i].revents != 0) eventsFrom(sockets[i].socket, fds[i].revents, sockets[i]);
      // A ready handle alone also returns 0, with every socket entry's events left at 0.
      return 0;
    }
    if (ms != kWaitForever && Clock::now() >= end) return kWaitTimeout;
  }
}

}  // namespace zuPlatform
