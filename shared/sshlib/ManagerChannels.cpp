// The connection-layer half of the Manager: the channel table, the peer's
// channel messages, channel output and the channel pump.
#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

#include "sshlib/Encoding.h"
#include "sshlib/Manager.h"
#include "sshlib/Names.h"
#include "sshlib/TransportState.h"

namespace SSH {

namespace {

// Data packets stay well inside one binary packet even when compression
// grows incompressible data a little.
constexpr word32 kMaxDataPerPacket = 0x10000;

[[noreturn]] void unexpectedChannelMessage() { throwProtocolError("unexpected channel message"); }

}  // namespace

Channel* Manager::addChannel(std::unique_ptr<Channel> channel) {
  // Never a number given out before: the peer may still send for it, and
  // however late that comes it must reach no other channel.
  if (nextChannelNumber_ == kNoChannelNumber) throw ChannelNumbersExhausted();
  const word32 number = nextChannelNumber_++;
  channel->localNumber_ = number;
  Channel* added = channel.get();
  channels_[number] = std::move(channel);
  return added;
}

Channel* Manager::getChannel(word32 number) const {
  const auto found = channels_.find(number);
  return found == channels_.end() ? nullptr : found->second.get();
}

void Manager::removeChannel(word32 number) {
  Channel* channel = getChannel(number);
  if (!channel) return;
  Channel& c = *channel;
  if (c.state_ == Channel::kOpenedByPeer) {
    // The peer waits for an answer to its open.
    writeOpenFailure(c.remoteNumber_,
                     ChannelOpenFailure(kOpenAdministrativelyProhibited, "", kLanguage));
  } else if (c.state_ == Channel::kOpenSent || (c.state_ == Channel::kOpen && !c.closeReceived_)) {
    // The peer may still send for this number: it stays ours until the
    // peer's CLOSE (an unanswered open is closed once confirmed), and the
    // channel pump then removes it.
    c.closeRequested_ = c.eofRequested_ = true;
    if (c.state_ == Channel::kOpen && !c.closeSent_) writeClose(c);
    return;
  } else if (c.state_ == Channel::kOpen && !c.closeSent_) {
    // The peer closed and waits for our CLOSE to let the channel go.
    writeClose(c);
  }
  dropChannel(number);
}

void Manager::dropChannel(word32 number) { channels_.erase(number); }

bool Manager::isGone(word32 number) const {
  return number < nextChannelNumber_ && channels_.find(number) == channels_.end();
}

void Manager::clearChannels() { channels_.clear(); }

bool Manager::hasChannels() const { return !channels_.empty(); }

size_t Manager::peerChannelCount() const { return channels_.size(); }

word32 Manager::getWaitObjectCount() {
  word32 count = GetOwnWaitObjectCount();
  for (const auto& entry : channels_) count += entry.second->GetWaitObjectCount();
  return count;
}

Channel* Manager::openChannel(const std::string& type, const std::string& argument) {
  std::unique_ptr<Channel> channel = CreateChannel(type, argument);
  if (!channel) throw UnknownChannelType();
  if (static_cast<CryptoPP::lword>(channel->GetWaitObjectCount()) + getWaitObjectCount() >
      GetWaitObjectLimit()) {
    throw TooManyWaitObjects();
  }
  if (channel->type_.empty()) channel->type_ = type;
  return addChannel(std::move(channel));
}

void Manager::sendChannelOpen(Channel& channel) {
  tagNextOutput(channel.localNumber());
  channel.SendOpen(*this, output());
}

size_t Manager::ChannelPut2(const std::string& channel, const byte* inString, size_t length,
                            int messageEnd, bool blocking) {
  if (channel.empty()) return Put2(inString, length, messageEnd, blocking);
  if (channel.size() != 4 && channel.size() != 8) return 0;
  const word32 number = stringToUInt32(channel);
  if (channel.size() == 8) {
    sendChannelData(number, inString, length, true, stringToUInt32(channel.substr(4)));
  } else {
    sendChannelData(number, inString, length);
  }
  if (messageEnd) sendChannelEof(number);
  return 0;
}

bool Manager::ChannelFlush(const std::string& channel, bool hardFlush, int propagation,
                           bool blocking) {
  if (channel.empty()) return Filter::Flush(hardFlush, propagation, blocking);
  if (channel.size() == 4 || channel.size() == 8) flushChannel(stringToUInt32(channel), true);
  return false;
}

bool Manager::ChannelMessageSeriesEnd(const std::string& channel, int propagation, bool blocking) {
  if (channel.empty()) return Filter::MessageSeriesEnd(propagation, blocking);
  if (channel.size() == 4 || channel.size() == 8) closeChannel(stringToUInt32(channel));
  return false;
}

void Manager::sendChannelData(word32 number, const byte* bytes, size_t length, bool extended,
                              word32 typeCode) {
  Channel* channel = getChannel(number);
  // Once EOF or CLOSE is out, or the peer closed, nothing more may be sent.
  if (!channel || channel->eofSent_ || channel->closeSent_ || channel->closeReceived_) return;
  if (length == 0) return;
  Channel& c = *channel;
  const auto sameKind = [&](bool e, word32 code) {
    return e == extended && (!e || code == typeCode);
  };
  if (!c.laterData_.empty()) {
    if (sameKind(c.laterData_.back().extended, c.laterData_.back().typeCode)) {
      c.laterData_.back().bytes.append(reinterpret_cast<const char*>(bytes), length);
    } else {
      c.laterData_.push_back(
          {extended, typeCode, std::string(reinterpret_cast<const char*>(bytes), length)});
    }
    return;
  }
  if (!c.sendQueue_.IsEmpty() && !sameKind(c.queuedExtended_, c.queuedTypeCode_) &&
      !flushQueue(c, true)) {
    // The window holds the other kind back: these bytes wait behind it.
    c.laterData_.push_back(
        {extended, typeCode, std::string(reinterpret_cast<const char*>(bytes), length)});
    return;
  }
  c.queuedExtended_ = extended;
  c.queuedTypeCode_ = typeCode;
  c.sendQueue_.Put(bytes, length);
  const word32 packet = std::min(c.remoteMaxPacket_, kMaxDataPerPacket);
  if (c.state_ == Channel::kOpen && c.sendQueue_.CurrentSize() >= packet) flushQueue(c, false);
}

void Manager::flushChannel(word32 number, bool all) {
  if (Channel* channel = getChannel(number)) flushQueue(*channel, all);
}

bool Manager::flushQueue(Channel& channel, bool all) {
  if (channel.eofSent_ || channel.closeSent_ || channel.closeReceived_) return false;
  if (channel.state_ != Channel::kOpen || broken_ || isHoldingOutput()) {
    return !channel.hasQueuedData();
  }
  const word32 maxPacket = std::min(channel.remoteMaxPacket_, kMaxDataPerPacket);
  for (;;) {
    while (!channel.sendQueue_.IsEmpty()) {
      const CryptoPP::lword queued = channel.sendQueue_.CurrentSize();
      if (!all && queued < maxPacket) return false;
      const size_t size = static_cast<size_t>(
          std::min<CryptoPP::lword>({queued, maxPacket, channel.remoteWindow_}));
      // A closed window (OpenSSH opens session channels with 0) or a peer
      // maximum of 0: wait for WINDOW_ADJUST rather than send empty packets.
      if (size == 0) return false;
      if (channel.queuedExtended_) {
        putByte(output(), kMsgChannelExtendedData);
        putUInt32(output(), channel.remoteNumber_);
        putUInt32(output(), channel.queuedTypeCode_);
      } else {
        putByte(output(), kMsgChannelData);
        putUInt32(output(), channel.remoteNumber_);
      }
      putQueueString(output(), channel.sendQueue_, size);
      output().MessageEnd();
      channel.sendQueue_.Skip(size);
      channel.remoteWindow_ -= static_cast<word32>(size);
    }
    if (channel.laterData_.empty()) return true;
    Channel::LaterData next = std::move(channel.laterData_.front());
    channel.laterData_.pop_front();
    channel.queuedExtended_ = next.extended;
    channel.queuedTypeCode_ = next.typeCode;
    channel.sendQueue_.Put(reinterpret_cast<const byte*>(next.bytes.data()), next.bytes.size());
  }
}

void Manager::writeEof(Channel& channel) {
  putByte(output(), kMsgChannelEof);
  putUInt32(output(), channel.remoteNumber_);
  output().MessageEnd();
  channel.eofSent_ = true;
}

void Manager::writeClose(Channel& channel) {
  putByte(output(), kMsgChannelClose);
  putUInt32(output(), channel.remoteNumber_);
  output().MessageEnd();
  channel.closeSent_ = true;
  channel.closedFirst_ = !channel.closeReceived_;
  channel.sendQueue_.Clear();
  channel.laterData_.clear();
}

void Manager::sendChannelEof(word32 number) {
  Channel* channel = getChannel(number);
  if (!channel || channel->eofSent_ || channel->closeSent_) return;
  if (channel->state_ == Channel::kOpen && !channel->closeReceived_ && !isHoldingOutput() &&
      flushQueue(*channel, true)) {
    writeEof(*channel);
  } else {
    channel->eofRequested_ = true;
  }
}

void Manager::closeChannel(word32 number) {
  Channel* channel = getChannel(number);
  if (!channel || channel->closeSent_) return;
  if (channel->state_ == Channel::kOpen && !isHoldingOutput() &&
      (channel->closeReceived_ || flushQueue(*channel, true))) {
    writeClose(*channel);
  } else {
    // Data still wait for the window: EOF follows them, then CLOSE.
    channel->closeRequested_ = channel->eofRequested_ = true;
  }
}

void Manager::sendWindowAdjust(word32 number, word32 bytes) {
  Channel* channel = getChannel(number);
  if (!channel || bytes == 0) return;
  putByte(output(), kMsgChannelWindowAdjust);
  putUInt32(output(), channel->remoteNumber_);
  putUInt32(output(), bytes);
  output().MessageEnd();
  const CryptoPP::lword raised = static_cast<CryptoPP::lword>(channel->localWindow_) + bytes;
  channel->localWindow_ =
      static_cast<word32>(std::min<CryptoPP::lword>(raised, std::numeric_limits<word32>::max()));
}

void Manager::writeOpenConfirmation(Channel& channel, CryptoPP::BufferedTransformation& data) {
  channel.state_ = Channel::kOpen;
  putByte(output(), kMsgChannelOpenConfirmation);
  putUInt32(output(), channel.remoteNumber_);
  putUInt32(output(), channel.localNumber_);
  putUInt32(output(), channel.localWindow_);
  putUInt32(output(), channel.localMaxPacket_);
  data.TransferTo(output());
  output().MessageEnd();
}

void Manager::writeOpenFailure(word32 remoteNumber, const ChannelOpenFailure& failure) {
  putByte(output(), kMsgChannelOpenFailure);
  putUInt32(output(), remoteNumber);
  putUInt32(output(), failure.reason());
  putStdString(output(), failure.description());
  putStdString(output(), failure.language());
  output().MessageEnd();
}

void Manager::handleChannelOpen(CryptoPP::BufferedTransformation& message) {
  expectMessage(message, kMsgChannelOpen);
  std::string type;
  getStdString(message, type);
  const word32 sender = getUInt32(message);
  Channel* channel = nullptr;
  try {
    std::unique_ptr<Channel> created = CreatePeerChannel(type);
    if (!created)
      throw ChannelOpenFailure(kOpenUnknownChannelType, "channel type not supported", kLanguage);
    if (static_cast<CryptoPP::lword>(created->GetWaitObjectCount()) + getWaitObjectCount() >
        GetWaitObjectLimit()) {
      throw ChannelOpenFailure(kOpenResourceShortage,
                               "number of synchronization objects exceeds system limit", kLanguage);
    }
    if (peerChannelCount() >= kMaxPeerChannels || nextChannelNumber_ == kNoChannelNumber) {
      throw ChannelOpenFailure(kOpenResourceShortage, "too many channels", kLanguage);
    }
    channel = addChannel(std::move(created));
    channel->type_ = type;
    channel->remoteNumber_ = sender;
    channel->remoteWindow_ = getUInt32(message);
    channel->remoteMaxPacket_ = getUInt32(message);
    channel->state_ = Channel::kOpenedByPeer;
    if (!channel->AcceptMaxPacketSize(channel->remoteMaxPacket_)) {
      throw ChannelOpenFailure(kOpenAdministrativelyProhibited, "invalid max packet size",
                               kLanguage);
    }
    CryptoPP::ByteQueue confirmation(256);
    if (channel->HandleOpenRequest(*this, message, confirmation)) {
      writeOpenConfirmation(*channel, confirmation);
    }
  } catch (const ChannelOpenFailure& failure) {
    if (channel) dropChannel(channel->localNumber_);
    message.Skip();
    writeOpenFailure(sender, failure);
  }
}

void Manager::handleChannelMessage(byte number, CryptoPP::BufferedTransformation& message) {
  using Message = CryptoPP::BufferedTransformation;
  // What each message needs of its channel's state, and what it does there:
  // one row per message, so the check and the action cannot disagree.
  enum class Needs { kOpenSent, kOpenNoEnd, kNoEnd, kNoClose, kOpenNoClose };
  struct Rule {
    Needs needs;
    void (*handle)(Manager&, Channel&, Message&);
  };
  static const Rule rules[] = {
      // 91 OPEN_CONFIRMATION
      {Needs::kOpenSent,
       [](Manager& m, Channel& c, Message& in) {
         c.state_ = Channel::kOpen;
         c.remoteNumber_ = getUInt32(in);
         c.remoteWindow_ = getUInt32(in);
         c.remoteMaxPacket_ = getUInt32(in);
         if (!c.AcceptMaxPacketSize(c.remoteMaxPacket_)) {
           throwProtocolError("open channel confirmation: invalid max packet size");
         }
         if (c.closeRequested_) {
           // Given up while the open was on its way: close it at once.
           m.writeClose(c);
           return;
         }
         c.OnOpenConfirmation(m, in, m.output());
         m.flushQueue(c, false);
       }},
      // 92 OPEN_FAILURE
      {Needs::kOpenSent,
       [](Manager& m, Channel& c, Message& in) {
         const word32 reason = getUInt32(in);
         std::string description, language;
         getStdString(in, description);
         getStdString(in, language);
         c.state_ = Channel::kRefused;
         m.lastOpenRefusal_ = channelOpenFailureReasonName(reason);
         if (!description.empty()) m.lastOpenRefusal_ += ": " + description;
         c.OnOpenFailure(m, reason, description, language);
         m.dropChannel(c.localNumber_);
       }},
      // 93 WINDOW_ADJUST
      {Needs::kOpenNoClose,
       [](Manager&, Channel& c, Message& in) {
         // The window never exceeds 2^32 - 1 (RFC 4254 section 5.2).
         const CryptoPP::lword raised =
             static_cast<CryptoPP::lword>(c.remoteWindow_) + getUInt32(in);
         c.remoteWindow_ = static_cast<word32>(
             std::min<CryptoPP::lword>(raised, std::numeric_limits<word32>::max()));
       }},
      // 94 DATA
      {Needs::kOpenNoEnd,
       [](Manager& m, Channel& c, Message& in) { c.HandleData(m, in, m.output()); }},
      // 95 EXTENDED_DATA
      {Needs::kOpenNoEnd,
       [](Manager& m, Channel& c, Message& in) {
         const word32 typeCode = getUInt32(in);
         c.HandleExtendedData(m, typeCode, in, m.output());
       }},
      // 96 EOF
      {Needs::kNoEnd,
       [](Manager&, Channel& c, Message&) {
         c.eofReceived_ = true;
         c.OnEof();
       }},
      // 97 CLOSE
      {Needs::kNoClose,
       [](Manager&, Channel& c, Message&) {
         c.closeReceived_ = true;
         c.OnClose();
       }},
      // 98 REQUEST
      {Needs::kOpenNoClose,
       [](Manager& m, Channel& c, Message& in) {
         std::string requestType;
         getStdString(in, requestType);
         const bool wantReply = getBoolean(in);
         if (!c.HandleRequest(m, requestType, wantReply, in, m.output()) && wantReply &&
             !c.closeSent_) {
           putByte(m.output(), kMsgChannelFailure);
           putUInt32(m.output(), c.remoteNumber_);
           m.output().MessageEnd();
         }
       }},
      // 99 SUCCESS
      {Needs::kOpenNoClose,
       [](Manager& m, Channel& c, Message& in) { c.HandleRequestResult(m, true, in); }},
      // 100 FAILURE
      {Needs::kOpenNoClose,
       [](Manager& m, Channel& c, Message& in) { c.HandleRequestResult(m, false, in); }},
  };
  static_assert(std::size(rules) == kMsgChannelFailure - kMsgChannelOpenConfirmation + 1);

  expectMessage(message, number);
  const word32 recipient = getUInt32(message);
  const Rule& rule = rules[number - kMsgChannelOpenConfirmation];
  // An answer to an open is never late: the open it answers is ours to know.
  const bool answersOpen = rule.needs == Needs::kOpenSent;
  Channel* channel = getChannel(recipient);
  if (!channel) {
    // A peer may go on after the CLOSEs have crossed (paramiko sends an
    // exec's exit status and its answer to the exec then): whatever comes
    // for a channel that has gone is dropped, as paramiko does; its number
    // is nobody else's.
    if (!answersOpen && isGone(recipient)) {
      message.Skip();
      return;
    }
    throwProtocolError("no such channel number");
  }
  Channel& c = *channel;
  const bool open = c.state_ == Channel::kOpen;
  const bool ended = c.eofReceived_ || c.closeReceived_;
  bool fits = false;
  switch (rule.needs) {
    case Needs::kOpenSent:
      fits = c.state_ == Channel::kOpenSent;
      break;
    case Needs::kOpenNoEnd:
      fits = open && !ended;
      break;
    case Needs::kNoEnd:
      fits = !ended;
      break;
    case Needs::kNoClose:
      fits = !c.closeReceived_;
      break;
    case Needs::kOpenNoClose:
      fits = open && !c.closeReceived_;
      break;
  }
  if (!fits) {
    // Once we closed first, the peer may not have seen our CLOSE yet. Once
    // it closed, what it still sends is dropped as it is once the channel
    // has gone, whether or not our CLOSE has taken it out of the table yet
    // (paramiko answers an exec that failed at once after its CLOSE, and
    // may send the exit status then; OpenSSH's client takes both).
    if (!answersOpen && (c.closedFirst_ || c.closeReceived_)) {
      message.Skip();
      return;
    }
    unexpectedChannelMessage();
  }
  rule.handle(*this, c, message);
}

void Manager::pumpChannels() {
  if (broken_ || state_.outputState() != TransportState::kOutServiceRunning) return;
  OnPumpChannels();
  // A channel's pump may remove it: the numbers are taken first.
  std::vector<word32> numbers;
  numbers.reserve(channels_.size());
  for (const auto& entry : channels_) numbers.push_back(entry.first);
  for (const word32 number : numbers) pumpChannel(number);
}

void Manager::pumpChannel(word32 number) {
  Channel* channel = getChannel(number);
  if (!channel) return;
  Channel& c = *channel;
  if (c.state_ == Channel::kOpenedByPeer) {
    CryptoPP::ByteQueue confirmation(256);
    try {
      if (c.ConfirmOpen(*this, confirmation)) writeOpenConfirmation(c, confirmation);
    } catch (const ChannelOpenFailure& failure) {
      const word32 remote = c.remoteNumber_;
      dropChannel(number);
      writeOpenFailure(remote, failure);
    }
    return;
  }
  if (c.state_ != Channel::kOpen) return;

  // Data held back by the window go first.
  flushQueue(c, true);
  const auto sendEofIfDue = [&] {
    if (c.eofRequested_ && !c.eofSent_ && !c.closeSent_ && !c.hasQueuedData()) writeEof(c);
  };
  const auto sendCloseIfDue = [&] {
    if (c.eofSent_ && !c.closeSent_ && (c.eofReceived_ || c.closeRequested_)) writeClose(c);
  };
  if (c.closeReceived_ && !c.closeSent_) writeClose(c);
  sendEofIfDue();
  sendCloseIfDue();
  if (!c.eofReceived_ && !c.closeReceived_ && !c.closeRequested_) {
    c.OnPumpOpen();
    if (!c.closeSent_) {
      const long long max = c.GetMaxWindowSize();
      const long long grant = max - c.localWindow_ - static_cast<long long>(c.GetBufferedSize());
      if (2 * grant > max) sendWindowAdjust(number, static_cast<word32>(grant));
    }
  }
  if (!c.closeSent_ && !c.eofSent_) c.OnPumpBeforeEof();
  sendEofIfDue();
  sendCloseIfDue();
  if ((c.eofReceived_ || c.closeReceived_) && c.GetBufferedSize() != 0 && !c.closeRequested_) {
    c.OnPendingAfterEnd();
  }
  if (c.closeSent_ && c.closeReceived_ && (c.GetBufferedSize() == 0 || c.closeRequested_)) {
    dropChannel(number);
  }
}

}  // namespace SSH
