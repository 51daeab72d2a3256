/*
 * Builds client SSH channel messages. writeRequestHeader starts each channel request with the
 * message number, the peer's channel number, the type and a reply wanted; the pty, shell and exec
 * requests append their fields and end the message. Data is flushed at once, and each keepalive
 * adds one to the unanswered count.
 */
#include "loam/terminal/ClientManager.h"

#include "sshlib/Encoding.h"
#include "sshlib/Err.h"

namespace {

constexpr CryptoPP::byte kMsgChannelRequest = 98;

}  // namespace

void ClientManager::writeRequestHeader(CryptoPP::word32 channel, const char* type) {
  SSH::Channel* c = getChannel(channel);
  // An unknown channel number throws before anything is written, so no partial message is left.
  if (c == nullptr) throw SSH::Err(SSH::Err::kInvalidArgument, "no such channel number");
  SSH::putByte(output(), kMsgChannelRequest);
  SSH::putUInt32(output(), c->remoteNumber());
  SSH::putStdString(output(), type);
  SSH::putBoolean(output(), true);
  if (auto* session = dynamic_cast<SessionChannel*>(c)) session->noteRequest(type);
}

void ClientManager::requestPty(CryptoPP::word32 channel) {
  writeRequestHeader(channel, "pty-req");
  // Terminal "dumb", 80 columns by 24 rows, 640 by 480 pixels, and an empty modes string.
  SSH::putStdString(output(), "dumb");
  SSH::putUInt32(output(), 80);
  SSH::putUInt32(output(), 24);
  SSH::putUInt32(output(), 640);
  SSH::putUInt32(output(), 480);
  SSH::putStdString(output(), "");
  output().MessageEnd();
}

void ClientManager::requestShell(CryptoPP::word32 channel) {
  writeRequestHeader(channel, "shell");
  output().MessageEnd();
}

void ClientManager::requestExec(CryptoPP::word32 channel, const std::string& command) {
  writeRequestHeader(channel, "exec");
  SSH::putStdString(output(), command);
  output().MessageEnd();
}

void ClientManager::sendData(CryptoPP::word32 channel, const std::string& data) {
  sendDataBuffer(channel, reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
}

void ClientManager::sendDataBuffer(CryptoPP::word32 channel, const CryptoPP::byte* bytes,
                                   size_t length) {
  sendChannelData(channel, bytes, length);
  flushChannel(channel, true);
}

void ClientManager::sendKeepalive() {
  sendGlobalRequest("keepalive@openssh.com", true);
  ++unansweredKeepalives_;
}
