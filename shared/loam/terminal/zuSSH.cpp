#include "loam/terminal/zuSSH.h"

#include <cryptopp/base64.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "loam/base/zuException.h"
#include "loam/base/zuString.h"
#include "loam/base/zuTimer.h"
#include "loam/net/zuTCPEndpoint.h"
#include "loam/platform/zuPlatformSocket.h"
#include "loam/terminal/zuScpLine.h"
#include "loam/threads/zuLog.h"
#include "loam/threads/zuOSInfo.h"
#include "sshlib/Err.h"
#include "sshlib/Fingerprints.h"
#include "sshlib/KexInit.h"
#include "sshlib/NameList.h"
#include "sshlib/Names.h"
#include "sshlib/VersionInfo.h"

namespace {

constexpr u16 kUnexpected = zuErrNetwork;
constexpr u16 kBadAuth = 1025;
constexpr u16 kScpReply = 1537;
constexpr u16 kScpEndByte = 1540;
constexpr u16 kScpAck = 1541;
// SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE.
constexpr CryptoPP::word32 kHostKeyNotVerifiable = 9;
// How much of an upload is read and queued at a time.
constexpr u32 kUploadChunk = 0x10000;
// The longest piece of the server's own text (a name-list, a DISCONNECT
// description) carried into an error text and the log.
constexpr std::size_t kMaxPeerText = 256;
// The description of the DISCONNECT that ends a session the caller ends.
constexpr const char* kByeText = "disconnected by the client";
// How long a DISCONNECT may take to go out and the server to close.
constexpr u32 kDisconnectWriteMs = 1000;
// The start of the text of a channel that could not be opened.
constexpr const char* kNoChannelText = "unable to create a channel";
// The remote scp's status bytes that come before a message line.
constexpr u8 kScpWarning = 1;
constexpr u8 kScpFatal = 2;

const CryptoPP::byte kNul = 0;

// A failure that the remote scp explained itself, with its status byte 1 or 2.
class ScpMessage : public zuException {
 public:
  using zuException::zuException;
};

// One word for the remote shell, whatever the path holds.
std::string shellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// The server's bytes as one bounded line of printable text.
std::string peerText(const std::string& text) {
  std::string cut = text.substr(0, kMaxPeerText);
  // A NUL would end the text early, hiding what follows it.
  std::replace(cut.begin(), cut.end(), '\0', '.');
  std::string shown = zuPrintable(cut.c_str());
  if (text.size() > kMaxPeerText) shown += "...";
  return shown;
}

// Why the endpoint's connect gave the status, with its system error.
std::string connectReason(u16 status, u32 error) {
  if (status == zuErrStopped) return "stopped";
  if (status == zuErrHostLookup) return "host name not found";
  if (status == zuErrTimeout) return "no answer from the host name lookup within the time-out";
  if (error == zuPlatform::kErrorTimedOut) return "no answer within the time-out";
  std::string text = error != 0 ? zuSystemErrorText(error) : "";
  if (text.empty()) return "no usable address";
  // The system's text starts a sentence; here it ends one.
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// What a channel request asks the server for, as the texts name it.
std::string requestNoun(const std::string& type) {
  if (type == "pty-req") return "pseudo-terminal";
  if (type == "exec") return "command";
  return type;
}

bool isScpMessage(const std::string& line) {
  return !line.empty() && (line[0] == kScpWarning || line[0] == kScpFatal);
}

// The remote scp's message after its status byte; it may have sent none.
std::string scpMessageText(u8 byte, const std::string& message) {
  if (message.empty())
    return byte == kScpFatal ? "remote scp: fatal error without a message"
                             : "remote scp: error without a message";
  return "remote scp: " + peerText(message);
}

// What an scp line read so far shows: the remote scp's message after its
// status byte, or the line itself.
std::string scpLineText(const std::string& line) {
  if (isScpMessage(line)) return scpMessageText(static_cast<u8>(line[0]), line.substr(1));
  return peerText(line);
}

// "description: detail (SSH_DISCONNECT_...)".
std::string causeText(const SSH::CauseToDisconnect& cause) {
  std::string text = cause.description();
  if (!cause.detail().empty()) text += ": " + peerText(cause.detail());
  return text + " (" + SSH::disconnectReasonName(cause.reason()) + ")";
}

std::string sha256Fingerprint(const std::string& blob) {
  std::string digest;
  CryptoPP::SHA256 hash;
  CryptoPP::StringSource(
      blob, true,
      new CryptoPP::HashFilter(
          hash, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(digest), false)));
  while (!digest.empty() && digest.back() == '=') digest.pop_back();
  return "SHA256:" + digest;
}

bool sameText(const std::string& a, const std::string& b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (ignoreCase) {
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    }
    if (x != y) return false;
  }
  return true;
}

// Why a name cannot be the one the remote scp creates in its folder (empty
// when it can): a line break would end the control line early, and the
// folder itself or its parent is no file.
std::string uploadNameFault(const std::string& name) {
  if (name.empty()) return "remote path names no file (it is empty or ends in '/')";
  if (name == "." || name == "..") return "remote name \"" + name + "\" is no file name";
  if (name.find_first_of("\r\n") != std::string::npos) return "name holds a newline";
  if (name.find('\0') != std::string::npos) return "name holds a NUL byte";
  return "";
}

}  // namespace

zuSSH::zuSSH(zuEvent* stopEvent) : zuTelnet(stopEvent) { setPort(kDefaultPort); }

zuSSH::~zuSSH() {
  endSession(SSH::CauseToDisconnect(SSH::kDisconnectByApplication, kByeText, SSH::kLanguage));
  session_.reset();
  zuTelnet::disconnect();
}

bool zuSSH::disconnect() {
  // A clean end for the server's records, not a dropped connection.
  endSession(SSH::CauseToDisconnect(SSH::kDisconnectByApplication, kByeText, SSH::kLanguage));
  session_.reset();
  return zuTelnet::disconnect();
}

zuTCPEndpoint& zuSSH::newEndpoint(u32 timeout) {
  disconnect();
  lastError_.clear();
  hostKeyMd5_.clear();
  hostKeySha256_.clear();
  setTimeout(timeout);
  auto tcp = std::make_unique<zuTCPEndpoint>(stopEvent(), timeout);
  zuTCPEndpoint& raw = *tcp;
  adoptEndpoint(std::move(tcp));
  return raw;
}

bool zuSSH::connected(zuTCPEndpoint& tcp, u16 status, const std::string& host) {
  std::string reason;
  if (status != 0)
    reason = port() == 0 ? "no port set" : connectReason(status, tcp.lastError());
  else if ((status = tcp.setNoDelay(true)) != 0)
    reason = "the no-delay option could not be set";
  if (status == 0) return true;
  setStatus(fail(status, "could not connect to " + peerText(host) + " port " +
                             std::to_string(port()) + ": " + reason));
  return false;
}

bool zuSSH::connect(const std::string& host, const std::string& user, const std::string& password,
                    u32 timeout) {
  zuTCPEndpoint& tcp = newEndpoint(timeout);
  return connected(tcp, tcp.connectTo(host.c_str(), port()), host) && handshake(user, password);
}

bool zuSSH::connect(const zuIPAddress& address, const std::string& user,
                    const std::string& password, u32 timeout) {
  zuTCPEndpoint& tcp = newEndpoint(timeout);
  return connected(tcp, tcp.connect(address, port()), address.toString()) &&
         handshake(user, password);
}

u32 zuSSH::timeLeft(const zuTimer& timer) const {
  if (timeout() == zuNetEndpoint::kNoTimeout) return timeout();
  const u32 elapsed = timer.elapsed();
  return elapsed < timeout() ? timeout() - elapsed : 0;
}

void zuSSH::pumpOnce(u32 ms) {
  session_->manager().pumpChannels();
  session_->source().pumpAll(ms);
}

void zuSSH::waitFor(const zuTimer& timer, const std::function<bool()>& done, bool authStep) {
  SSH::TransportState& state = session_->transportState();
  for (;;) {
    if (done()) return;
    if (state.outputState() == SSH::TransportState::kOutDisconnected)
      throw zuException(zuErrFailed, disconnectedText());
    const u32 auth = session_->authenticator().state;
    const std::string& methods = session_->authenticator().methodsCanContinue;
    if (authStep && auth == SSH::Authenticator::kFailure &&
        !SSH::nameListContains(methods, "password")) {
      // No password was checked: saying it was wrong would send the user
      // looking for the wrong fault.
      endSession(SSH::CauseToDisconnect(SSH::kDisconnectNoMoreAuthMethodsAvailable,
                                        "the server takes no password login", SSH::kLanguage));
      throw zuException(kBadAuth, methods.empty()
                                      ? "the server takes no password login and offers no method"
                                      : "the server takes no password login; it offers: " +
                                            peerText(methods));
    }
    if (authStep &&
        (auth == SSH::Authenticator::kFailure || auth == SSH::Authenticator::kPartialSuccess)) {
      // The password was the one method to try.
      endSession(SSH::CauseToDisconnect(SSH::kDisconnectNoMoreAuthMethodsAvailable,
                                        "password refused, no other method to try",
                                        SSH::kLanguage));
      throw zuException(kBadAuth, "Invalid username or password.");
    }
    const u32 elapsed = timer.elapsed();
    if (timeout() <= elapsed) {
      endSession(SSH::CauseToDisconnect(SSH::kDisconnectConnectionLost,
                                        "no answer within the time-out", SSH::kLanguage));
      throw zuException(zuErrTimeout, "Unable to establish connection.");
    }
    try {
      session_->source().pumpAll(timeout() - elapsed);
    } catch (const zuException&) {
      // A DISCONNECT followed by the peer's close: the DISCONNECT is the news.
      if (state.outputState() == SSH::TransportState::kOutDisconnected)
        throw zuException(zuErrFailed, disconnectedText());
      throw;
    }
  }
}

std::string zuSSH::disconnectedText() const {
  const ClientManager& manager = session_->manager();
  const char* who = nullptr;
  if (manager.disconnectStatus() == SSH::Manager::kDisconnectReceived)
    who = "connection disconnected. The server said: ";
  else if (manager.disconnectStatus() == SSH::Manager::kDisconnectSent)
    who = "connection disconnected. The client said: ";
  else if (transportLost())
    return "connection disconnected: the connection to the server was lost.";
  else
    return "connection disconnected.";
  return who + peerText(manager.disconnectDescription()) + " (" +
         SSH::disconnectReasonName(manager.disconnectReason()) + ")";
}

void zuSSH::requireUsable() const {
  // A server that sent DISCONNECT may keep the connection open: nothing it
  // sends after that counts, so no wait may go on for it.
  if (!usable()) throw zuException(zuErrFailed, disconnectedText());
}

bool zuSSH::usable() const {
  return session_ && !session_->manager().isBroken() && !transportLost() &&
         session_->transportState().outputState() != SSH::TransportState::kOutDisconnected &&
         endpoint() != nullptr && endpoint()->isOpen();
}

u16 zuSSH::fail(u16 code, const std::string& text) {
  lastError_ = zuErrorMessage(code, text);
  return code;
}

u16 zuSSH::fail(const zuErrorMessage& message) {
  lastError_ = message;
  return message.code();
}

zuErrorMessage zuSSH::channelFailure() const {
  // A refusal said why; an open given up after its passes did not.
  if (lastError_.code() != 0) return lastError_;
  return zuErrorMessage(zuErrFailed, std::string(kNoChannelText) + ".");
}

void zuSSH::endSession(const SSH::CauseToDisconnect& cause) {
  if (!session_) return;
  zuNetEndpoint* ep = endpoint();
  const SSH::TransportState& state = session_->transportState();
  if (ep != nullptr && ep->isOpen() && !transportLost() &&
      state.outputState() != SSH::TransportState::kOutNothingSent &&
      state.outputState() != SSH::TransportState::kOutDisconnected) {
    const zuTimer timer;
    try {
      session_->sink().setWriteTimeout(std::min(timeout(), kDisconnectWriteMs));
      session_->manager().sendDisconnect(cause);
      // However short the caller's time-out: a server that is just starting
      // the session takes a while to read the DISCONNECT.
      awaitServerClose(timer, kDisconnectWriteMs);
    } catch (const std::exception&) {
      // The server is gone or does not read: nothing more to tell it.
    }
  }
  if (ep != nullptr) (void)ep->close();
  setConnected(false);
}

void zuSSH::awaitServerClose(const zuTimer& timer, u32 bound) {
  // Closing with the server's bytes unread resets the connection, and a
  // server that is still writing then fails before it reads the DISCONNECT.
  zuNetEndpoint* ep = endpoint();
  CryptoPP::byte scrap[4096];
  for (;;) {
    const u32 elapsed = timer.elapsed();
    if (elapsed >= bound) return;
    ep->setTimeout(bound - elapsed);
    u32 got = sizeof scrap;
    if (ep->readSome(scrap, &got) != 0) return;
  }
}

bool zuSSH::transportLost() const {
  return session_ && (session_->source().failed() || session_->sink().failed());
}

u16 zuSSH::failure(const std::exception& e) {
  if (const auto* z = dynamic_cast<const zuException*>(&e)) {
    lastError_ = z->message();
    if (transportLost() && endpoint() != nullptr && endpoint()->isOpen()) {
      // Nothing more can reach the server: the session ends here.
      if (session_->manager().disconnectStatus() == SSH::Manager::kConnected)
        lastError_ = zuErrorMessage(
            z->code(), "the connection to the server was lost: " + z->message().text());
      (void)endpoint()->close();
      setConnected(false);
    }
    return z->code();
  }
  if (const auto* cause = dynamic_cast<const SSH::CauseToDisconnect*>(&e)) {
    const std::string peer =
        endpoint() != nullptr ? endpoint()->peerAddress().toString() : std::string("?");
    endSession(*cause);
    zuLog::logf(0, "SSH connection to %s ended: %s", peer.c_str(), causeText(*cause).c_str());
    return fail(kUnexpected, causeText(*cause));
  }
  return fail(kUnexpected, zuPrintable(e.what()));
}

void zuSSH::checkHostKey() {
  const std::string& blob = session_->transportState().hostKeyBlob();
  hostKeyMd5_ = "MD5:" + SSH::md5Fingerprint(blob);
  hostKeySha256_ = sha256Fingerprint(blob);
  bool accepted = true;
  if (!expectedHostKey_.empty()) {
    accepted = sameText(expectedHostKey_, hostKeyMd5_, true) ||
               sameText("MD5:" + expectedHostKey_, hostKeyMd5_, true) ||
               expectedHostKey_ == hostKeySha256_;
  }
  if (accepted && hostKeyCheck_) accepted = hostKeyCheck_(blob, hostKeyMd5_, hostKeySha256_);
  if (expectedHostKey_.empty() && !hostKeyCheck_) {
    zuLog::logf(0, "SSH host key of %s accepted unverified: %s %s",
                endpoint()->peerAddress().toString().c_str(), hostKeySha256_.c_str(),
                hostKeyMd5_.c_str());
  }
  if (!accepted) {
    endSession(
        SSH::CauseToDisconnect(kHostKeyNotVerifiable, "host key not verified", SSH::kLanguage));
    throw zuException(zuErrFailed, "host key not verified.");
  }
}

bool zuSSH::handshake(const std::string& user, const std::string& password) {
  lastError_.clear();
  hostKeyMd5_.clear();
  hostKeySha256_.clear();
  try {
    session_ = std::make_unique<zuSSHSession>(endpoint());
    // Reads leave the endpoint's time-out at 0; writes get the client's.
    session_->sink().setWriteTimeout(timeout());
    const zuTimer timer;
    ClientManager& manager = session_->manager();
    SSH::TransportState& state = session_->transportState();
    SSH::Authenticator& auth = session_->authenticator();

    manager.sendVersion(SSH::VersionInfo("2.0", "zuSSH1.0", "", "SSH-2.0-zuSSH1.0"));
    SSH::KexInit kexInit;
    kexInit.setKexAlgorithms("diffie-hellman-group1-sha1");
    kexInit.setHostKeyAlgorithms("ssh-dss,ssh-rsa");
    kexInit.setEncryptionAlgorithms(SSH::defaultCiphers);
    kexInit.setMacAlgorithms(SSH::defaultMacs);
    kexInit.setCompressionAlgorithms(SSH::defaultCompressions);
    manager.sendKexInit(kexInit);

    waitFor(
        timer, [&] { return state.inputState() == SSH::TransportState::kInNewKeysAtClient; },
        false);
    // Before anything secret goes out: the server must be the one expected.
    checkHostKey();
    manager.sendServiceRequest();
    waitFor(
        timer, [&] { return state.outputState() == SSH::TransportState::kOutServiceRunning; },
        false);
    manager.sendPasswordRequest(user, reinterpret_cast<const CryptoPP::byte*>(password.data()),
                                password.size());
    waitFor(
        timer, [&] { return auth.state == SSH::Authenticator::kSuccess; }, true);
    setConnected(true);
    setStatus(0);
    return true;
  } catch (const SSH::CauseToDisconnect& e) {
    // failure() logs it: the connection ended.
    setStatus(failure(e));
    return false;
  } catch (const std::exception& e) {
    setStatus(failure(e));
  }
  const std::string peer =
      endpoint() != nullptr ? endpoint()->peerAddress().toString() : std::string("?");
  std::string text;
  zuLog::logf(0, "SSH handshake with %s failed (%u): %s", peer.c_str(), status(),
              lastError_.format(text).c_str());
  return false;
}

bool zuSSH::openChannel(const std::string& type, u32& number) {
  if (!usable()) return false;
  ClientManager& manager = session_->manager();
  SSH::Channel* channel = nullptr;
  try {
    channel = manager.openChannel(type);
  } catch (const SSH::Manager::ChannelNumbersExhausted& e) {
    fail(zuErrFailed, std::string(kNoChannelText) + ": " + e.what());
    return false;
  }
  const u32 local = channel->localNumber();
  manager.sendChannelOpen(*channel);
  try {
    for (u32 pass = 0; pass < kOpenPasses; ++pass) {
      channel = manager.getChannel(local);
      // A refusal takes the channel out of the table.
      if (channel == nullptr || channel->state() == SSH::Channel::kRefused) {
        fail(zuErrFailed, kNoChannelText + (": " + peerText(manager.lastOpenRefusal())));
        return false;
      }
      if (channel->state() == SSH::Channel::kOpen) {
        number = local;
        return true;
      }
      requireUsable();
      pumpOnce(kOpenPassMs);
    }
  } catch (const SSH::CauseToDisconnect& e) {
    // Reaches the caller as a zuException, with the session ended.
    failure(e);
    throw zuException(lastError_);
  }
  // Given up: closed here once the confirmation comes after all.
  manager.removeChannel(local);
  return false;
}

void zuSSH::openSession() {
  if (!usable() || session_->interactiveChannel != -1 || session_->interactiveEnded) return;
  u32 number = 0;
  lastError_.clear();
  if (!openChannel("session", number)) throw zuException(channelFailure());
  zuSSHSession* session = session_.get();
  ClientManager& manager = session->manager();
  manager.requestPty(number);
  manager.requestShell(number);
  try {
    awaitAnswers(number, "");
  } catch (const zuException& e) {
    // As OpenSSH does: a refused shell (or terminal) ends its channel.
    fail(e.message());
    if (usable()) finishChannel(number, true, false);
    throw;
  }
  session->interactiveChannel = static_cast<i32>(number);
  manager.sessionChannel(number)->setOnRemoved([session] {
    session->interactiveChannel = -1;
    session->interactiveEnded = true;
  });
}

void zuSSH::awaitAnswers(u32 number, const std::string& command) {
  const zuTimer timer;
  // What the last pass waited for: a channel the server closed may be gone.
  std::string awaited;
  try {
    for (;;) {
      const SessionChannel* channel = session_->manager().sessionChannel(number);
      if (channel != nullptr && !channel->refusedRequest().empty()) {
        std::string text = "the server refused the " + requestNoun(channel->refusedRequest());
        if (channel->refusedRequest() == "exec" && !command.empty())
          text += ": " + peerText(command);
        throw zuException(zuErrFailed, text);
      }
      if (channel != nullptr && channel->awaitedRequests().empty()) return;
      requireUsable();
      if (channel != nullptr) awaited = requestNoun(channel->awaitedRequests().front());
      if (channel == nullptr || channel->closeReceived())
        throw zuException(zuErrConnectionBroken,
                          "the server closed the channel before it answered the request for "
                          "the " + awaited);
      const u32 left = timeLeft(timer);
      if (left == 0)
        throw zuException(zuErrTimeout,
                          "no answer to the request for the " + awaited + " within the time-out");
      pumpOnce(left);
    }
  } catch (const SSH::CauseToDisconnect& e) {
    failure(e);
    throw zuException(lastError_);
  }
}

SessionChannel* zuSSH::interactive() const {
  if (!session_ || session_->interactiveChannel < 0) return nullptr;
  return session_->manager().sessionChannel(static_cast<u32>(session_->interactiveChannel));
}

u16 zuSSH::send(const char* text) {
  lastError_.clear();
  openSession();
  u16 status = 0;
  SessionChannel* channel = interactive();
  if (session_ &&
      (session_->interactiveEnded || (channel != nullptr && channel->closeReceived()))) {
    // Sent now, the text would be dropped.
    status = fail(zuErrConnectionBroken, "the server closed the shell channel.");
  } else if (!usable()) {
    status = fail(zuErrFailed, session_ ? disconnectedText() : "");
  } else if (channel == nullptr) {
    status = fail(zuErrFailed, "");
  } else {
    try {
      std::string line = text == nullptr ? "" : text;
      line += '\n';
      session_->manager().sendData(channel->localNumber(), line);
    } catch (const std::exception& e) {
      status = failure(e);
    }
  }
  setStatus(status);
  return status;
}

u16 zuSSH::receive(std::ostream* out, u32 stopByte, bool noWait) {
  lastError_.clear();
  openSession();
  SessionChannel* channel = interactive();
  u16 status = 0;
  if (channel == nullptr && session_ && session_->interactiveEnded)
    status = fail(zuErrConnectionBroken, "the server closed the shell channel.");
  else
    status = readChannel(channel, out, stopByte, noWait, kMaxReceivedText,
                         session_ ? &session_->interactiveSkipTo : nullptr);
  if (status == zuErrConnectionBroken && lastError_.code() == 0)
    fail(status, usable() ? "the server closed the shell channel." : disconnectedText());
  if (status == zuErrTimeout && lastError_.code() == 0)
    fail(status, stopByte != 0 ? "the stop byte did not come within the time-out"
                               : "the shell channel did not end within the time-out");
  setStatus(status);
  return status;
}

void zuSSH::lastTextTaken() {
  zuTelnet::lastTextTaken();
  lastError_.clear();
}

u16 zuSSH::readChannel(SessionChannel* channel, std::ostream* out, u32 stopByte, bool noWait) {
  return readChannel(channel, out, stopByte, noWait, std::numeric_limits<std::size_t>::max(),
                     nullptr);
}

u16 zuSSH::readChannel(SessionChannel* channel, std::ostream* out, u32 stopByte, bool noWait,
                       std::size_t limit, i32* skipTo) {
  if (channel == nullptr || !session_) return zuErrFailed;
  const u32 number = channel->localNumber();
  const bool stops = stopByte != 0 && stopByte <= 0xFF;
  const zuTimer timer;
  std::size_t taken = 0;
  // Part of a line went to the caller: the limit may cut that line.
  bool handedOver = false;
  try {
    for (;;) {
      CryptoPP::ByteQueue& queue = channel->receiveQueue();
      CryptoPP::byte byte = 0;
      // The rest of a line an earlier call gave up on is no line of its own.
      while (skipTo != nullptr && *skipTo >= 0 && taken < limit && queue.Get(byte) != 0) {
        ++taken;
        if (byte == *skipTo) *skipTo = -1;
      }
      if (skipTo != nullptr && *skipTo >= 0) {
        // Still inside it: nothing to hand over.
      } else if (!stops) {
        // No stop byte to look for: whole blocks at a time.
        CryptoPP::byte block[4096];
        while (const size_t got = queue.Get(block, std::min(sizeof block, limit - taken))) {
          taken += got;
          if (out != nullptr)
            out->write(reinterpret_cast<const char*>(block), static_cast<std::streamsize>(got));
        }
      } else {
        while (taken < limit && queue.Get(byte) != 0) {
          ++taken;
          handedOver = true;
          if (out != nullptr) out->put(static_cast<char>(byte));
          if (byte == stopByte) return 0;
        }
      }
      if (taken == limit && queue.AnyRetrievable()) {
        // A server that never sends the stop byte must not grow us without
        // bound; the next call drops the rest of this line first. A call
        // that only dropped such a rest, up to its stop byte, cut no line.
        if (stops && handedOver && skipTo != nullptr && *skipTo < 0)
          *skipTo = static_cast<i32>(stopByte);
        return fail(zuErrFailed, "more than " + std::to_string(limit) + " bytes in one receive");
      }
      if (channel->eofReceived() || channel->closeReceived()) {
        // The CLOSE that follows an EOF may have arrived already: take it in,
        // so that what the caller does next sees the channel ended.
        if (!channel->closeReceived() && usable()) pumpOnce(0);
        return zuErrConnectionBroken;
      }
      if (!usable()) return fail(zuErrFailed, disconnectedText());
      const u32 left = noWait ? 0 : timeLeft(timer);
      pumpOnce(left);
      // The pump removes a channel that both sides have closed.
      channel = session_->manager().sessionChannel(number);
      if (channel == nullptr) return zuErrConnectionBroken;
      if (channel->receiveQueue().AnyRetrievable()) continue;
      if (left == 0) return noWait ? 0 : zuErrTimeout;
    }
  } catch (const std::exception& e) {
    return failure(e);
  }
}

u16 zuSSH::readByte(SessionChannel* channel, u8& byte) {
  const zuTimer timer;
  return readByte(channel, byte, timer);
}

u16 zuSSH::readByte(SessionChannel* channel, u8& byte, const zuTimer& timer) {
  if (channel == nullptr || !session_) return zuErrFailed;
  const u32 number = channel->localNumber();
  try {
    while (!channel->receiveQueue().AnyRetrievable()) {
      if (channel->eofReceived() || channel->closeReceived()) return zuErrConnectionBroken;
      if (!usable()) return fail(zuErrFailed, disconnectedText());
      const u32 left = timeLeft(timer);
      pumpOnce(left);
      channel = session_->manager().sessionChannel(number);
      if (channel == nullptr) return zuErrConnectionBroken;
      if (!channel->receiveQueue().AnyRetrievable() && left == 0) return zuErrTimeout;
    }
  } catch (const std::exception& e) {
    return failure(e);
  }
  channel->receiveQueue().Get(byte);
  return 0;
}

void zuSSH::readBlock(SessionChannel* channel, u32 count, std::ostream& out) {
  const u32 number = channel->localNumber();
  const u32 announced = count;
  const auto received = [&] {
    return " (" + std::to_string(announced) + " bytes announced, " +
           std::to_string(announced - count) + " received)";
  };
  zuTimer idle;
  CryptoPP::byte block[0x4000];
  while (count != 0) {
    channel = session_->manager().sessionChannel(number);
    if (channel == nullptr)
      throw zuException(zuErrConnectionBroken, "size larger than what followed" + received());
    CryptoPP::ByteQueue& queue = channel->receiveQueue();
    if (queue.AnyRetrievable()) {
      const size_t got = queue.Get(block, std::min<size_t>(count, sizeof block));
      out.write(reinterpret_cast<const char*>(block), static_cast<std::streamsize>(got));
      if (!out) throw zuException(kScpAck, "the output stream failed" + received());
      count -= static_cast<u32>(got);
      idle.start();
      continue;
    }
    if (channel->eofReceived() || channel->closeReceived())
      throw zuException(zuErrConnectionBroken, "size larger than what followed" + received());
    requireUsable();
    const u32 left = timeLeft(idle);
    if (left == 0)
      throw zuException(zuErrTimeout, "the file data stopped within the time-out" + received());
    pumpOnce(left);
  }
}

void zuSSH::drainChannel(u32 number, const char* stalled) {
  zuTimer idle;
  CryptoPP::lword last = ~CryptoPP::lword(0);
  for (;;) {
    raiseIfScpSpoke(number);
    requireUsable();
    SSH::Channel* channel = session_->manager().getChannel(number);
    if (channel == nullptr || channel->closeReceived())
      throw zuException(zuErrConnectionBroken,
                        "the server closed the scp channel during the upload");
    const CryptoPP::lword queued = channel->queuedSize();
    if (queued == 0) return;
    if (queued < last) {
      last = queued;
      idle.start();
    }
    const u32 left = timeLeft(idle);
    if (left == 0) throw zuException(zuErrTimeout, stalled);
    pumpOnce(std::min<u32>(left, kOpenPassMs));
  }
}

void zuSSH::closeChannelQuietly(u32 number, bool failed) {
  try {
    // Bytes the server sent past what the operation read would otherwise
    // keep the channel, and its number, for the rest of the session.
    SessionChannel* channel = session_->manager().sessionChannel(number);
    if (channel == nullptr) return;
    channel->abandon();
    // What a failed operation still had queued is for nobody: its CLOSE
    // goes at once instead of waiting for the window. Either way the channel
    // stays in the table until the server's CLOSE has come.
    if (failed && !channel->closeReceived())
      session_->manager().removeChannel(number);
    else
      session_->manager().closeChannel(number);
  } catch (const std::exception&) {
    // The status of the operation is already decided.
  }
}

void zuSSH::raise(u16 status, const std::string& text) {
  // A reader that failed on a protocol error or a dead session said why.
  if (status == lastError_.code() && !lastError_.text().empty()) throw zuException(lastError_);
  throw zuException(status, text);
}

u16 zuSSH::readScpLine(u32 number, std::string& line) {
  line.clear();
  // One time-out for the line: a server that drips it a byte at a time
  // must not hold the copy for a time-out per byte.
  const zuTimer timer;
  for (;;) {
    u8 byte = 0;
    const u16 read = readByte(session_->manager().sessionChannel(number), byte, timer);
    if (read != 0) return read;
    if (byte == '\n') return 0;
    if (line.size() == kMaxScpLine) return kScpReply;
    line.push_back(static_cast<char>(byte));
  }
}

void zuSSH::raiseScpRead(u16 status, const std::string& awaited, const std::string& line) {
  std::string text = status == zuErrTimeout
                         ? "no " + awaited + " from the remote scp within the time-out"
                         : "the remote scp ended before its " + awaited;
  if (!line.empty()) text += ": " + scpLineText(line);
  raise(status, text);
}

void zuSSH::raiseScpAnswer(u32 number, u16 status, u8 byte, const std::string& awaited) {
  if (byte != kScpWarning && byte != kScpFatal)
    raise(status, "the remote scp's " + awaited + " is byte " + std::to_string(byte) + ", not 0");
  std::string message;
  const u16 read = readScpLine(number, message);
  // A session that died on the way says so instead.
  if (read != 0 && read != zuErrTimeout && read != zuErrConnectionBroken && read != kScpReply)
    raise(read, "");
  if (read == 0) takeArrivedText(number, message);
  throw ScpMessage(status, scpMessageText(byte, message));
}

void zuSSH::takeArrivedText(u32 number, std::string& message) {
  // OpenSSH's scp puts a file name into its message as it is, line feeds
  // and all; the rest of the message came with its first line.
  SessionChannel* channel = session_->manager().sessionChannel(number);
  if (channel == nullptr) return;
  CryptoPP::ByteQueue& queue = channel->receiveQueue();
  std::string rest;
  CryptoPP::byte byte = 0;
  while (message.size() + 1 + rest.size() < kMaxScpLine && queue.Get(byte) != 0)
    rest.push_back(static_cast<char>(byte));
  if (!rest.empty() && rest.back() == '\n') rest.pop_back();
  if (!rest.empty()) message += '\n' + rest;
}

void zuSSH::raiseIfScpSpoke(u32 number) {
  SessionChannel* channel = session_->manager().sessionChannel(number);
  if (channel == nullptr || !channel->receiveQueue().AnyRetrievable()) return;
  CryptoPP::byte byte = 0;
  channel->receiveQueue().Get(byte);
  if (byte == 0) raise(kScpAck, "the remote scp answered 0 before the end of the data");
  raiseScpAnswer(number, kScpAck, byte, "acknowledgement of the data");
}

void zuSSH::addErrorOutput(u32 number) {
  const SessionChannel* channel = session_->manager().sessionChannel(number);
  if (channel == nullptr) return;
  std::string output = channel->errorOutput();
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  std::string text = lastError_.text();
  if (!output.empty()) {
    text += "; its error output: " + peerText(output);
    if (channel->errorOutputCut()) text += "...";
  }
  if (channel->exitStatus() >= 0)
    text += "; its exit status: " + std::to_string(channel->exitStatus());
  lastError_ = zuErrorMessage(lastError_.code(), text);
}

void zuSSH::finishChannel(u32 number, bool failed, bool explain) {
  closeChannelQuietly(number, failed);
  ClientManager& manager = session_->manager();
  zuErrorMessage decided = lastError_;
  const zuTimer timer;
  try {
    // The server holds the channel, and with sshd's MaxSessions the right
    // to open the next one, until the CLOSEs have crossed.
    for (;;) {
      if (!usable()) return;
      const SessionChannel* channel = manager.sessionChannel(number);
      if (channel != nullptr && channel->closeReceived() && explain) {
        // What the remote side said comes before its CLOSE.
        addErrorOutput(number);
        decided = lastError_;
        explain = false;
      }
      if (channel == nullptr || (channel->closeReceived() && channel->closeSent())) break;
      if (channel->closeReceived()) {
        manager.pumpChannels();  // answers it
        const SessionChannel* answered = manager.sessionChannel(number);
        if (answered == nullptr || answered->closeSent()) continue;
        // A key exchange holds our CLOSE back: it must be pumped to its
        // end, within the time-out like any wait.
      }
      const u32 left = timeLeft(timer);
      if (left == 0) {
        // No CLOSE came: nothing more to wait for, and what the remote
        // side said so far is all it will have said.
        if (explain) addErrorOutput(number);
        return;
      }
      pumpOnce(left);
    }
    // A server whose CLOSE went out first (or crossed ours) lets the
    // channel go only once it has handled ours: its answer to a request
    // sent after our CLOSE shows that it has.
    manager.sendKeepalive();
    while (usable() && !manager.keepalivesAnswered()) {
      const u32 left = timeLeft(timer);
      if (left == 0) break;
      pumpOnce(left);
    }
    // Both CLOSEs have crossed: the channel leaves the table now.
    if (usable()) manager.pumpChannels();
  } catch (const std::exception& e) {
    // The session ends as it would anywhere; the operation's own status and
    // text stay what they were.
    (void)failure(e);
    lastError_ = decided;
  }
}

bool zuSSH::runScp(const std::function<void(u32 number)>& body) {
  if (!session_) {
    setStatus(fail(zuErrFailed, "not connected."));
    return false;
  }
  if (!usable()) {
    setStatus(fail(zuErrFailed, disconnectedText()));
    return false;
  }
  u32 number = 0;
  u16 status = 0;
  bool opened = false;
  bool explain = false;
  try {
    opened = openChannel("session", number);
    if (opened)
      body(number);
    else
      status = fail(channelFailure());
  } catch (const ScpMessage& e) {
    status = failure(e);
  } catch (const std::exception& e) {
    status = failure(e);
    // A shell that found no scp, or an scp that died, said why on stderr
    // and in its exit status.
    explain = true;
  }
  if (opened && usable()) finishChannel(number, status != 0, explain);
  setStatus(status);
  return status == 0;
}

bool zuSSH::scpGet(const std::string& remotePath, u32& size, std::ostream& out) {
  lastError_.clear();
  size = 0;
  return runScp([&](u32 number) {
    ClientManager& manager = session_->manager();
    // "--": a path that starts with '-' is a path, not an option.
    const std::string command = "scp -f -- " + shellQuote(remotePath);
    manager.requestExec(number, command);
    awaitAnswers(number, command);
    manager.sendDataBuffer(number, &kNul, 1);

    std::string line;
    const u16 read = readScpLine(number, line);
    // The status byte says the copy failed; its message ends at the line
    // feed, or where the remote scp stopped.
    if (isScpMessage(line) &&
        (read == 0 || read == kScpReply || read == zuErrConnectionBroken || read == zuErrTimeout)) {
      if (read == 0) takeArrivedText(number, line);
      throw ScpMessage(kScpReply, scpLineText(line));
    }
    if (read == kScpReply)
      raise(kScpReply,
            "scp reply line over " + std::to_string(kMaxScpLine) + " bytes: " + peerText(line));
    if (read != 0) raiseScpRead(read, "reply line", line);
    u32 announced = 0;
    if (!zuParseScpLine(line, announced))
      raise(kScpReply, "unexpected scp reply line: " + peerText(line));
    size = announced;
    manager.sendDataBuffer(number, &kNul, 1);
    readBlock(manager.sessionChannel(number), announced, out);
    u8 end = 0;
    const u16 got = readByte(manager.sessionChannel(number), end);
    if (got != 0) raiseScpRead(got, "end byte", "");
    if (end != 0) raiseScpAnswer(number, kScpEndByte, end, "end byte");
    manager.sendDataBuffer(number, &kNul, 1);
  });
}

bool zuSSH::scpPut(const std::string& remotePath, std::istream& data) {
  lastError_.clear();
  if (!session_) {
    setStatus(fail(zuErrFailed, "not connected."));
    return false;
  }
  // The remote name is what follows the last '/'; the folder part stays in
  // the path given to the remote scp.
  const std::size_t slash = remotePath.rfind('/');
  const std::string name = slash == std::string::npos ? remotePath : remotePath.substr(slash + 1);
  std::string refused = uploadNameFault(name);
  data.seekg(0, std::ios::end);
  const std::streamoff end = data.tellg();
  data.seekg(0, std::ios::beg);
  if (refused.empty() && (end < 0 || !data)) refused = "the stream's length cannot be found";
  if (refused.empty() && end > 0xFFFFFFFF) refused = "the stream is over 4 GiB";
  if (!refused.empty()) {
    setStatus(fail(zuErrFailed, refused));
    return false;
  }
  const u32 size = static_cast<u32>(end);

  return runScp([&](u32 number) {
    ClientManager& manager = session_->manager();
    auto acknowledge = [&](const std::string& of) {
      u8 ack = 0;
      const u16 read = readByte(manager.sessionChannel(number), ack);
      if (read != 0) raiseScpRead(read, "acknowledgement of the " + of, "");
      if (ack != 0) raiseScpAnswer(number, kScpAck, ack, "acknowledgement of the " + of);
    };
    // "--": a path that starts with '-' is a path, not an option.
    const std::string command = "scp -t -- " + shellQuote(remotePath);
    manager.requestExec(number, command);
    awaitAnswers(number, command);
    acknowledge("command");
    manager.sendData(number, "C0644 " + std::to_string(size) + " " + name + "\n");
    // Held back by a closed window, the line has not left: no answer is due.
    if (const SSH::Channel* open = manager.getChannel(number); open && open->queuedSize() != 0)
      drainChannel(number, "the server opened no window for the upload within the time-out");
    acknowledge("C line");

    // Exactly the announced bytes, in full packets of the peer's size; the
    // queue is let down whenever a chunk is waiting for the window.
    std::string chunk(kUploadChunk, '\0');
    u32 left = size;
    while (left != 0) {
      requireUsable();
      data.read(chunk.data(), std::min<u32>(left, kUploadChunk));
      const u32 got = static_cast<u32>(data.gcount());
      if (got == 0)
        throw zuException(kScpAck, "the stream ended after " + std::to_string(size - left) +
                                       " of " + std::to_string(size) + " bytes");
      manager.sendChannelData(number, reinterpret_cast<const CryptoPP::byte*>(chunk.data()), got);
      left -= got;
      SSH::Channel* channel = manager.getChannel(number);
      if (channel != nullptr && channel->queuedSize() >= kUploadChunk) {
        drainChannel(number);
      } else {
        session_->source().pumpAll(0);
        raiseIfScpSpoke(number);
      }
    }
    manager.flushChannel(number, true);
    drainChannel(number);
    manager.sendDataBuffer(number, &kNul, 1);
    acknowledge("data");
  });
}
