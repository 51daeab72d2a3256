/*
 * Runs the SSH transport and connection state machine for one connection. Put2 takes each
 * decrypted payload; receive streams Diffie-Hellman messages into the key exchange object and
 * queues all other bytes, and dispatch hands each finished message to handleMessage, which checks
 * transport and authentication state by message number and answers through output(). All output
 * passes through OutputGate, which holds messages above the transport layer while our key exchange
 * runs and releases them after our NEWKEYS. noteSent records sent requests that await an answer,
 * so a peer's SSH_MSG_UNIMPLEMENTED can be matched by sequence number. An exception during input
 * marks the manager broken for good.
 */
#include "sshlib/Manager.h"

#include <algorithm>

#include "sshlib/Authenticator.h"
#include "sshlib/Cipher.h"
#include "sshlib/Compressor.h"
#include "sshlib/Encoding.h"
#include "sshlib/KEX_DH.h"
#include "sshlib/KexInit.h"
#include "sshlib/Mac.h"
#include "sshlib/Names.h"
#include "sshlib/TransportState.h"
#include "sshlib/VersionInfo.h"

namespace SSH {

namespace {

constexpr const char* kInappropriate = "received packet inappropriate for current transport state";

// Messages that must wait while our key exchange runs (RFC 4253 section
// 7.1): the service messages and everything above the transport layer.
bool heldDuringKex(byte number) {
  // Numbers from 50 up cover the user authentication and connection protocols.
  return number == kMsgServiceRequest || number == kMsgServiceAccept || number >= 50;
}

// Requests whose sender waits for an answer: an SSH_MSG_UNIMPLEMENTED in
// their place must end that wait.
bool awaitsAnswer(byte number) {
  return number == kMsgKexInit || number == kMsgKexDHInit || number == kMsgServiceRequest ||
         number == kMsgUserAuthRequest || number == kMsgChannelOpen ||
         number == kMsgGlobalRequest;
}

}  // namespace

// Passes each message on to the manager's attachment, or keeps it whole
// while the manager holds output, and hands the kept ones on in order when
// the hold ends.
class Manager::OutputGate : public CryptoPP::Bufferless<CryptoPP::Sink> {
 public:
  explicit OutputGate(Manager& owner) : owner_(owner) {}

  // The next message is the CHANNEL_OPEN of this local channel.
  void tagNextMessage(word32 channel) { nextChannel_ = channel; }

  // The hold decision is made once per message, from its first byte, and applies to every later
  // chunk of that message. A held message is counted by noteSent only at release, when the
  // sequence number it will be framed with is known.
  size_t Put2(const byte* inString, size_t length, int messageEnd, bool blocking) override {
    if (!inMessage_ && length > 0) {
      inMessage_ = true;
      // During our exchange a KEXDH_INIT passes straight on, while a CHANNEL_DATA is kept.
      holding_ = owner_.isHoldingOutput() && heldDuringKex(inString[0]);
      currentChannel_ = nextChannel_;
      nextChannel_ = kNoChannelNumber;
      // The encoder counts a packet once it is framed: the one it frames
      // next has the number it holds now.
      if (!holding_)
        owner_.noteSent(inString[0], owner_.state_.outSequence(), currentChannel_);
    }
    if (holding_) {
      // Answers to a peer that keeps asking while it stalls the exchange.
      heldBytes_ += length;
      // Bounds memory if the peer keeps sending requests that draw answers while the exchange
      // stalls.
      if (heldBytes_ > kMaxHeldOutput)
        throwProtocolError("too much output held during key exchange");
      current_.append(reinterpret_cast<const char*>(inString), length);
      if (messageEnd) {
        // The channel tag travels with the held message, so noteSent can still tie an unanswered
        // CHANNEL_OPEN to its channel after release.
        held_.push_back({std::move(current_), currentChannel_});
        current_.clear();
      }
    } else if (CryptoPP::BufferedTransformation* out = owner_.AttachedTransformation()) {
      // Passing chunks on unchanged keeps the writer's own message boundaries.
      out->Put2(inString, length, messageEnd, blocking);
    }
    if (messageEnd) inMessage_ = holding_ = false;
    // Zero tells Crypto++ that every byte was taken, as the gate never blocks.
    return 0;
  }

  // A held message that was never finished (its writer threw) is dropped,
  // so the next message starts on its own. False while a message that is
  // not held is unfinished: the encoder holds part of it, and anything
  // written now would join it.
  bool startFresh() {
    // When a held message is unfinished, its part is thrown away and the call reports true; when a
    // passed-through one is unfinished, the call reports false and nothing is cleared.
    if (!inMessage_) return true;
    if (!holding_) return false;
    current_.clear();
    inMessage_ = holding_ = false;
    return true;
  }

  void release() {
    CryptoPP::BufferedTransformation* out = owner_.AttachedTransformation();
    while (!held_.empty()) {
      const Held message = std::move(held_.front());
      held_.pop_front();
      if (message.bytes.empty()) continue;
      // Each released message is framed next in order, so the current outgoing sequence number is
      // the one it will carry.
      owner_.noteSent(static_cast<byte>(message.bytes[0]), owner_.state_.outSequence(),
                      message.channel);
      if (out)
        out->PutMessageEnd(reinterpret_cast<const byte*>(message.bytes.data()),
                           message.bytes.size());
    }
    heldBytes_ = 0;
  }

 private:
  struct Held {
    std::string bytes;
    word32 channel;
  };

  Manager& owner_;
  bool inMessage_ = false;
  bool holding_ = false;
  word32 nextChannel_ = kNoChannelNumber;
  word32 currentChannel_ = kNoChannelNumber;
  std::string current_;
  std::deque<Held> held_;
  size_t heldBytes_ = 0;
};

// Detach installs the given transformation as the attachment that the gate forwards to and that
// release writes into.
Manager::Manager(TransportState& state, Authenticator& authenticator,
                 CryptoPP::BufferedTransformation* attachment)
    : state_(state), authenticator_(authenticator), gate_(std::make_unique<OutputGate>(*this)) {
  Detach(attachment);
}

Manager::~Manager() {
  // kex_ writes into the gate through a Redirector, so it goes here while the gate still exists,
  // and before the channels are cleared.
  kex_.reset();
  clearChannels();
}

CryptoPP::BufferedTransformation& Manager::output() { return *gate_; }

// The change callback runs only when the value actually changes.
void Manager::setInputState(word32 value) {
  const word32 old = state_.inputState();
  state_.setInputState(value);
  if (old != value) OnInputStateChange(value, state_);
}

void Manager::setOutputState(word32 value) {
  const word32 old = state_.outputState();
  state_.setOutputState(value);
  if (old != value) OnOutputStateChange(value, state_);
}

bool Manager::isHoldingOutput() const {
  const word32 out = state_.outputState();
  // Output is held from our KEXINIT until our NEWKEYS has gone out after the Diffie-Hellman
  // exchange.
  return out == TransportState::kOutKexInitSent || out == TransportState::kOutKexDone;
}

void Manager::sendVersion(const VersionInfo& versionInfo) {
  // The version line must be the very first output; it is sent as one message ending in CR LF.
  state_.checkOutputState(TransportState::kOutNothingSent);
  putText(output(), versionInfo.line.c_str());
  putText(output(), "\r\n");
  output().MessageEnd();
  state_.setOwnVersion(versionInfo);
  setOutputState(TransportState::kOutVersionSent);
}

void Manager::sendKexInit(const KexInit& kexInit) {
  // The caller's KexInit stays untouched; the copy loses any received payload and gets a fresh
  // random cookie for each exchange.
  KexInit own = kexInit;
  own.receivedPayload.clear();
  state_.rng().GenerateBlock(own.cookie.data(), own.cookie.size());
  own.encode(output());
  output().MessageEnd();
  state_.setOwnKexInit(own);
  setOutputState(TransportState::kOutKexInitSent);
  // Negotiate only against a KEXINIT of this exchange, and only once: the
  // peer's record of an earlier exchange stays stored.
  if (state_.peerKexInitReceived() && state_.inputState() == TransportState::kInKexInitReceived &&
      !kex_) {
    negotiateAlgorithms();
  }
}

void Manager::negotiateAlgorithms() {
  KEX_DH::checkNegotiatedAlgorithms(state_);
  // The exchange writes through the gate; only the client opens the Diffie-Hellman exchange.
  kex_ = std::make_unique<KEX_DH>(state_, new CryptoPP::Redirector(output()));
  if (state_.isClient()) kex_->sendKexDhInit();
}

void Manager::sendDisconnect(const CauseToDisconnect& cause) {
  // Once disconnected, nothing more is sent and the recorded cause is kept.
  if (state_.inputState() == TransportState::kInDisconnected) return;
  // When a passed-through message is unfinished, no DISCONNECT is written, yet the states and the
  // cause are still recorded.
  if (gate_->startFresh()) {
    putByte(output(), kMsgDisconnect);
    putUInt32(output(), cause.reason());
    putStdString(output(), cause.description());
    putStdString(output(), cause.language());
    output().MessageEnd();
  }
  setInputState(TransportState::kInDisconnected);
  setOutputState(TransportState::kOutDisconnected);
  disconnectStatus_ = kDisconnectSent;
  disconnectReason_ = cause.reason();
  disconnectDescription_ = cause.description();
  disconnectLanguage_ = cause.language();
}

void Manager::markServiceStarted() {
  state_.setServiceStarted();
  setInputState(TransportState::kInServiceRunning);
  setOutputState(TransportState::kOutServiceRunning);
}

size_t Manager::Put2(const byte* inString, size_t length, int messageEnd, bool blocking) {
  // Only blocking input is accepted.
  if (!blocking) throw BlockingInputOnly("SSH::Manager");
  // After an earlier failure every further input is refused.
  if (broken_) throwProtocolError("connection unusable after an earlier error");
  try {
    if (length > 0) receive(inString, length);
    if (messageEnd) dispatch();
  } catch (...) {
    broken_ = true;
    throw;
  }
  return 0;
}

void Manager::receive(const byte* bytes, size_t length) {
  if (!messageStarted_) {
    messageStarted_ = true;
    // The first byte of the first chunk is the message number.
    messageNumber_ = bytes[0];
  }
  // Written as a subtraction so the sum cannot overflow; with a limit of 1000 and 900 bytes so
  // far, a chunk of 150 exceeds the 100 left and is refused.
  if (length > kMaxMessageLength - messageLength_) {
    throwProtocolError("decompressed packet length too large");
  }
  // Diffie-Hellman messages go whole, number byte included, into the exchange object and never
  // into messageQueue_; a wrongly guessed KEXDH_INIT is dropped byte by byte.
  if (messageNumber_ == kMsgKexDHInit || messageNumber_ == kMsgKexDHReply) {
    state_.checkTransportState(TransportState::kInKexInitReceived);
    const bool dropped = messageNumber_ == kMsgKexDHInit && ignoreGuessedKexPacket_;
    if (!dropped) {
      // Without a negotiated exchange there is nowhere for it to go.
      if (!kex_) throwProtocolError(kInappropriate);
      kex_->Put(bytes, length);
    }
  } else {
    messageQueue_.Put(bytes, length);
  }
  messageLength_ += static_cast<word32>(length);
}

void Manager::dispatch() {
  // A message end with no bytes at all is refused.
  if (!messageStarted_) throwProtocolError("empty packet");
  handleMessage(messageNumber_, messageQueue_);
  messageStarted_ = false;
  messageLength_ = 0;
  // Bytes a handler did not read are reported, then cleared so the next message starts empty.
  if (!messageQueue_.IsEmpty()) OnUnreadPayload(messageQueue_);
  messageQueue_.Clear();
}

void Manager::requireAuthenticated() const {
  if (authenticator_.state != Authenticator::kSuccess) {
    throwProtocolError("received packet inappropriate for current authentication state");
  }
}

void Manager::handleMessage(byte number, CryptoPP::BufferedTransformation& message) {
  switch (number) {
    case kMsgDisconnect: {
      expectMessage(message, number);
      setInputState(TransportState::kInDisconnected);
      setOutputState(TransportState::kOutDisconnected);
      disconnectStatus_ = kDisconnectReceived;
      disconnectReason_ = getUInt32(message);
      getStdString(message, disconnectDescription_);
      getStdString(message, disconnectLanguage_);
      return;
    }
    case kMsgIgnore:
      OnIgnore(message.MaxRetrievable());
      message.Skip();
      return;
    case kMsgUnimplemented: {
      expectMessage(message, number);
      const word32 sequence = getUInt32(message);
      OnUnimplemented(sequence);
      // The subclass hook runs first; handleUnimplemented may then throw or refuse a channel.
      handleUnimplemented(sequence);
      return;
    }
    case kMsgDebug: {
      expectMessage(message, number);
      const bool always = getBoolean(message);
      std::string text, language;
      getStdString(message, text);
      getStdString(message, language);
      OnDebug(always, text, language);
      return;
    }
    case kMsgServiceRequest: {
      // A client receiving this throws.
      state_.throwPacketMeantForServer();
      state_.checkTransportState(TransportState::kInNewKeysAtServer);
      expectMessage(message, number);
      std::string service;
      getStdString(message, service);
      // Only ssh-userauth is offered; any other name disconnects with service not available.
      if (service != "ssh-userauth")
        throw CauseToDisconnect(kDisconnectServiceNotAvailable, "", kLanguage);
      putByte(output(), kMsgServiceAccept);
      putStdString(output(), service);
      output().MessageEnd();
      // Both states move to service running only after SERVICE_ACCEPT is written.
      markServiceStarted();
      return;
    }
    case kMsgServiceAccept:
      state_.throwPacketMeantForClient();
      state_.checkTransportState(TransportState::kInNewKeysAtClient);
      message.Skip();
      markServiceStarted();
      return;
    case kMsgKexInit:
      handleKexInit(message);
      return;
    case kMsgNewKeys:
      state_.checkTransportState(TransportState::kInKexDone);
      expectMessage(message, number);
      handleNewKeys();
      return;
    case kMsgKexDHInit:
    case kMsgKexDHReply:
      state_.checkTransportState(TransportState::kInKexInitReceived);
      // receive already dropped the guessed packet's bytes; the flag is cleared here at its end,
      // so exactly one packet is ignored.
      if (number == kMsgKexDHInit && ignoreGuessedKexPacket_) {
        ignoreGuessedKexPacket_ = false;
        return;
      }
      handleKexDh();
      return;
    case kMsgUserAuthRequest:
      state_.throwPacketMeantForServer();
      state_.checkTransportState(TransportState::kInServiceRunning);
      handleUserAuthRequest(message);
      return;
    case kMsgUserAuthFailure: {
      state_.throwPacketMeantForClient();
      state_.checkTransportState(TransportState::kInServiceRunning);
      expectMessage(message, number);
      getStdString(message, authenticator_.methodsCanContinue);
      const bool partial = getBoolean(message);
      authenticator_.state = partial ? Authenticator::kPartialSuccess : Authenticator::kFailure;
      authenticator_.OnAuthResult(*this);
      return;
    }
    case kMsgUserAuthSuccess:
      state_.throwPacketMeantForClient();
      state_.checkTransportState(TransportState::kInServiceRunning);
      message.Skip();
      authenticator_.state = Authenticator::kSuccess;
      authenticator_.OnAuthResult(*this);
      return;
    case kMsgUserAuthBanner: {
      state_.throwPacketMeantForClient();
      // A banner after successful authentication is skipped without a check.
      if (authenticator_.state == Authenticator::kSuccess) {
        message.Skip();
        return;
      }
      expectMessage(message, number);
      std::string text, language;
      getStdString(message, text);
      getStdString(message, language);
      OnBanner(text, language);
      return;
    }
    case kMsgUserAuthMethodSpecific1:
      state_.throwPacketMeantForClient();
      state_.checkTransportState(TransportState::kInServiceRunning);
      handleAuthMethodSpecific(message);
      return;
    case kMsgGlobalRequest: {
      state_.checkTransportState(TransportState::kInServiceRunning);
      requireAuthenticated();
      expectMessage(message, number);
      std::string name;
      getStdString(message, name);
      const bool wantReply = getBoolean(message);
      // A request no hook handles gets REQUEST_FAILURE only when the peer asked for a reply.
      if (!OnGlobalRequest(name, wantReply, message) && wantReply) {
        putByte(output(), kMsgRequestFailure);
        output().MessageEnd();
      }
      return;
    }
    case kMsgRequestSuccess:
    case kMsgRequestFailure:
      state_.checkTransportState(TransportState::kInServiceRunning);
      requireAuthenticated();
      expectMessage(message, number);
      OnGlobalRequestResult(number == kMsgRequestSuccess, message);
      return;
    case kMsgChannelOpen:
      state_.checkTransportState(TransportState::kInServiceRunning);
      requireAuthenticated();
      handleChannelOpen(message);
      return;
    default:
      // Every number after CHANNEL_OPEN up to CHANNEL_FAILURE goes to the channel handler.
      if (number > kMsgChannelOpen && number <= kMsgChannelFailure) {
        state_.checkTransportState(TransportState::kInServiceRunning);
        requireAuthenticated();
        handleChannelMessage(number, message);
        return;
      }
      // Any other number is skipped and answered with UNIMPLEMENTED.
      message.Skip();
      sendUnimplemented();
  }
}

void Manager::sendGlobalRequest(const std::string& name, bool wantReply) {
  putByte(output(), kMsgGlobalRequest);
  putStdString(output(), name);
  putBoolean(output(), wantReply);
  output().MessageEnd();
}

void Manager::sendUnimplemented() {
  // The decoder counts a packet before it delivers the payload, so the
  // packet in hand is the one before the next expected number.
  putByte(output(), kMsgUnimplemented);
  // If the next expected number is 7, the packet in hand is reported as 6.
  putUInt32(output(), state_.inSequence() - 1);
  output().MessageEnd();
}

void Manager::noteSent(byte number, word32 sequence, word32 channel) {
  // Nothing is tracked before any output, and only requests that await an answer are kept; the
  // oldest entry is dropped beyond kMaxAwaitedRequests.
  if (state_.outputState() == TransportState::kOutNothingSent || !awaitsAnswer(number)) return;
  awaited_.push_back({sequence, number, channel});
  if (awaited_.size() > kMaxAwaitedRequests) awaited_.pop_front();
}

void Manager::tagNextOutput(word32 channel) { gate_->tagNextMessage(channel); }

void Manager::handleUnimplemented(word32 sequence) {
  const auto found = std::find_if(awaited_.begin(), awaited_.end(),
                                  [sequence](const auto& a) { return a.sequence == sequence; });
  if (found == awaited_.end()) return;  // nothing we wait for
  const AwaitedRequest request = *found;
  awaited_.erase(found);
  // A global request answered with UNIMPLEMENTED is reported to the hook as failed.
  if (request.number == kMsgGlobalRequest) {
    // Not understood is not granted.
    CryptoPP::ByteQueue none;
    OnGlobalRequestResult(false, none);
    return;
  }
  const std::string what = messageName(request.number) + " answered with SSH_MSG_UNIMPLEMENTED";
  // Any other awaited request answered this way, apart from CHANNEL_OPEN, is a protocol error.
  if (request.number != kMsgChannelOpen) throwProtocolError(what);
  // The connection may go on without this channel: refused as by the
  // peer's OPEN_FAILURE.
  Channel* channel = getChannel(request.channel);
  // A channel already gone or already answered is left alone.
  if (channel == nullptr || channel->state_ != Channel::kOpenSent) return;
  channel->state_ = Channel::kRefused;
  lastOpenRefusal_ = what;
  channel->OnOpenFailure(*this, kOpenAdministrativelyProhibited, what, kLanguage);
  // The channel is dropped only after its refusal callback has run.
  dropChannel(request.channel);
}

void Manager::handleKexInit(CryptoPP::BufferedTransformation& message) {
  // A second KEXINIT inside one exchange would change what the exchange
  // hash covers half way through.
  const word32 in = state_.inputState();
  if (in == TransportState::kInKexInitReceived || in == TransportState::kInKexDone) {
    throwProtocolError(kInappropriate);
  }
  setInputState(TransportState::kInKexInitReceived);
  KexInit peer;
  peer.decode(message);
  state_.setPeerKexInit(peer);
  if (state_.outputState() > TransportState::kOutKexInitSent &&
      state_.outputState() != TransportState::kOutDisconnected) {
    // The peer starts a new exchange: answer with our list, which
    // negotiates at once (the peer's KEXINIT is here).
    sendKexInit(state_.ownKexInit());
  }
  // When the peer sent a guessed exchange packet and the guess does not match the negotiated
  // method, the next KEXDH_INIT is ignored.
  if (peer.firstKexPacketFollows && state_.ownKexInitSent() && KEX_DH::peerGuessWasWrong(state_)) {
    ignoreGuessedKexPacket_ = true;
  }
  // Negotiation needs both KEXINITs and no exchange in progress; sendKexInit covers the order
  // where the peer's arrives first.
  if (state_.ownKexInitSent() && state_.outputState() == TransportState::kOutKexInitSent && !kex_) {
    negotiateAlgorithms();
  }
}

void Manager::handleNewKeys() {
  const bool client = state_.isClient();
  // The client reads with key set 1 and writes with 0, the server the reverse, so both ends pick
  // the same set for each direction.
  const unsigned direction = client ? 1 : 0;
  state_.inCipher().create(state_.negotiatedEncryptionAlgorithm(direction), state_.sharedSecret(),
                           state_.exchangeHash(), state_.sessionId(), direction, true);
  state_.inMac().create(state_.negotiatedMacAlgorithm(direction), state_.sharedSecret(),
                        state_.exchangeHash(), state_.sessionId(), direction, false,
                        state_.peerVersion());
  state_.inCompressor().create(state_.negotiatedCompressionAlgorithm(direction), false);
  // Before the service starts, the state depends on role, so that only the right side accepts
  // SERVICE_REQUEST or SERVICE_ACCEPT; on a re-key the state goes straight back to service
  // running.
  if (!state_.serviceStarted()) {
    setInputState(client ? TransportState::kInNewKeysAtClient : TransportState::kInNewKeysAtServer);
  } else {
    setInputState(TransportState::kInServiceRunning);
  }
}

void Manager::handleKexDh() {
  kex_->MessageEnd();
  // NEWKEYS goes out only once the exchange object has brought output to kOutKexDone.
  if (state_.outputState() != TransportState::kOutKexDone) return;
  // Released so a later KEXINIT can negotiate a new exchange, since negotiation needs kex_ empty.
  kex_.reset();
  // NEWKEYS is below 50, so it passes the gate and is sent before the new outgoing keys are made.
  putByte(output(), kMsgNewKeys);
  output().MessageEnd();
  const unsigned direction = state_.isClient() ? 0 : 1;
  const std::string cipher = state_.negotiatedEncryptionAlgorithm(direction);
  const std::string mac = state_.negotiatedMacAlgorithm(direction);
  state_.outCipher().create(cipher, state_.sharedSecret(), state_.exchangeHash(),
                            state_.sessionId(), direction, false);
  state_.outMac().create(mac, state_.sharedSecret(), state_.exchangeHash(), state_.sessionId(),
                         direction, true, state_.peerVersion());
  state_.outCompressor().create(state_.negotiatedCompressionAlgorithm(direction), true);
  outCipherName_ = cipher;
  outMacName_ = mac;
  setOutputState(state_.serviceStarted() ? TransportState::kOutServiceRunning
                                         : TransportState::kOutNewKeysBeforeService);
  // Released after the state change, so held messages leave with the new keys and are not held
  // again.
  gate_->release();
}

}  // namespace SSH
