#pragma once
// The SSH client's channel: received data wait in a receive queue until the
// client reads them. The window is re-opened by the channel pump whenever more
// than half of the 260096-byte maximum is neither granted nor queued, so a
// reader that stops reading stops the peer. Extended data (a remote stderr)
// count against the window but never reach the reader: their first
// kMaxErrorOutput bytes are kept apart to say why a remote program failed,
// the rest is dropped. The channel also keeps which of its requests still
// await the server's answer, which one the server refused, and the exit
// status the server reported.
#include <cryptopp/queue.h>
#include <cryptopp/simple.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "sshlib/Channel.h"
#include "sshlib/Encoding.h"

class SessionChannel : public SSH::Channel {
 public:
  static constexpr CryptoPP::word32 kMaxWindow = 0x3f800;
  static constexpr std::size_t kMaxErrorOutput = 256;

  SessionChannel() = default;
  SessionChannel(const SessionChannel&) = delete;
  SessionChannel& operator=(const SessionChannel&) = delete;
  ~SessionChannel() override {
    if (onRemoved_) onRemoved_();
  }
  // Runs when the channel leaves the manager's table. A role the client gave
  // the channel ends there, so the next channel that gets the same number
  // starts without it.
  void setOnRemoved(std::function<void()> onRemoved) { onRemoved_ = std::move(onRemoved); }

  void OnPumpOpen() override {}
  void OnPumpBeforeEof() override {}
  void OnEof() override {}
  void OnClose() override {}
  void OnPendingAfterEnd() override {}
  CryptoPP::word32 GetMaxWindowSize() override { return kMaxWindow; }
  CryptoPP::word32 GetBufferedSize() override {
    return static_cast<CryptoPP::word32>(receiveQueue_.CurrentSize());
  }
  // Once the client has given the channel up, data still count against the
  // window but are dropped: a server that does not answer the CLOSE cannot
  // make it keep them.
  CryptoPP::BufferedTransformation* GetDataSink() override {
    return closeRequested() ? nullptr : &receiveQueue_;
  }
  CryptoPP::BufferedTransformation* GetExtendedDataSink() override { return &errorOutput_; }
  // The remote command's exit status is kept to say why it failed. Every
  // request is still answered as unhandled (CHANNEL_FAILURE when a reply is
  // wanted), and one without its number changes nothing.
  bool HandleRequest(SSH::Manager&, const std::string& type, bool,
                     CryptoPP::BufferedTransformation& message,
                     CryptoPP::BufferedTransformation&) override {
    if (type == "exit-status" && message.MaxRetrievable() >= 4)
      exitStatus_ = static_cast<long long>(SSH::getUInt32(message));
    return false;
  }
  // Answers come in the order of the requests; one that nobody asked for
  // is dropped, as OpenSSH does.
  void OnRequestResult(SSH::Manager&, bool success, CryptoPP::BufferedTransformation&) override {
    if (awaited_.empty()) return;
    if (!success && refused_.empty()) refused_ = awaited_.front();
    awaited_.pop_front();
  }

  // The client reads nothing more from the channel: what it holds is
  // dropped, and once CLOSE has gone both ways it leaves the table.
  void abandon() {
    setCloseRequested();
    receiveQueue_.Clear();
  }

  // A request of this type went out asking for an answer.
  void noteRequest(const std::string& type) { awaited_.push_back(type); }
  // The requests not answered yet, oldest first.
  const std::deque<std::string>& awaitedRequests() const { return awaited_; }
  // The type of the first request the server refused; empty while none.
  const std::string& refusedRequest() const { return refused_; }

  CryptoPP::ByteQueue& receiveQueue() { return receiveQueue_; }
  // The first bytes of extended data, and whether more came than were kept.
  const std::string& errorOutput() const { return errorOutput_.kept; }
  bool errorOutputCut() const { return errorOutput_.cut; }
  // The exit status the server reported, -1 while none came.
  long long exitStatus() const { return exitStatus_; }

 private:
  // Takes every byte put to it (the window is the peer's bound), keeps the first ones.
  struct ErrorOutputSink : CryptoPP::Bufferless<CryptoPP::Sink> {
    size_t Put2(const CryptoPP::byte* bytes, size_t length, int, bool) override {
      const std::size_t room = kMaxErrorOutput - kept.size();
      kept.append(reinterpret_cast<const char*>(bytes), std::min(length, room));
      cut = cut || length > room;
      return 0;
    }
    std::string kept;
    bool cut = false;
  };

  CryptoPP::ByteQueue receiveQueue_{256};
  ErrorOutputSink errorOutput_;
  std::function<void()> onRemoved_;
  std::deque<std::string> awaited_;
  std::string refused_;
  long long exitStatus_ = -1;
};
