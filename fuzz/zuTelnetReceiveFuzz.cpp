// Arbitrary bytes from a telnet server, in arbitrary pieces with time-outs
// between some of them, then the server's close; some inputs are stretched
// past the 1 MiB bound of one receive by a run of data in their middle. The
// texts that receiveString hands over, call by call, must be those of a
// simple model: the input without its negotiation, each call ending at the
// stop byte, a Go Ahead, a time-out, the bound (515, the text dropped and
// the rest of the run up to the stop byte dropped by the next calls) or the
// close (the text gathered, then 514). Everything the client sends back is
// option answers of three bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loam/net/zuScriptedEndpoint.h"
#include "loam/terminal/zuTelnet.h"

namespace {

class FuzzTelnet : public zuTelnet {
 public:
  FuzzTelnet() : zuTelnet(nullptr) {
    auto endpoint = std::make_unique<zuScriptedEndpoint>();
    wire = endpoint.get();
    adoptEndpoint(std::move(endpoint));
    setConnected(true);
    setNegotiationState(kStateData);
  }
  zuScriptedEndpoint* wire;
};

constexpr u32 kNoStop = 0x100;
constexpr std::size_t kBound = zuTelnet::kMaxReceivedText;

// What a byte of the stream is, once the negotiation is taken out.
enum class Kind { kNothing, kData, kGoAhead };

// RFC 854's stream: IAC IAC is a data byte 255, IAC SB ... IAC SE and the
// option commands are no data, IAC GA is a Go Ahead, CR NUL is a CR.
class Decoder {
 public:
  Kind next(u8 byte) {
    switch (state_) {
      case kData:
        if (byte == 255) {
          afterCR_ = false;
          state_ = kCommand;
          return Kind::kNothing;
        }
        if (afterCR_ && byte == 0) {
          afterCR_ = false;
          return Kind::kNothing;
        }
        afterCR_ = byte == '\r';
        return Kind::kData;
      case kCommand:
        state_ = byte == 250 ? kSub : byte >= 251 && byte <= 254 ? kOption : kData;
        return byte == 255 ? Kind::kData : byte == 249 ? Kind::kGoAhead : Kind::kNothing;
      case kOption:
        state_ = kData;
        return Kind::kNothing;
      case kSub:
        if (byte == 255) state_ = kSubIAC;
        return Kind::kNothing;
      default:
        state_ = byte == 240 ? kData : kSub;
        return Kind::kNothing;
    }
  }

 private:
  enum { kData, kCommand, kOption, kSub, kSubIAC } state_ = kData;
  bool afterCR_ = false;
};

struct Outcome {
  u16 status;
  std::string text;
  bool operator==(const Outcome&) const = default;
};

// The calls' outcomes for the stream, with a time-out before each marked
// position, read with the stop byte (kNoStop: none).
std::vector<Outcome> model(const std::string& stream, const std::vector<bool>& timeoutBefore,
                           u32 stop, bool noWait) {
  std::vector<Outcome> calls;
  Decoder decoder;
  std::string text;
  std::size_t taken = 0;
  bool skipping = false;
  const auto end = [&](u16 status) {
    calls.push_back({status, status == 0 || status == 258 ? text : ""});
    text.clear();
    taken = 0;
  };
  for (std::size_t i = 0; i <= stream.size(); ++i) {
    if (timeoutBefore[i]) end(noWait ? 0 : 258);
    if (i == stream.size()) break;
    const u8 byte = static_cast<u8>(stream[i]);
    const Kind kind = decoder.next(byte);
    const bool ends = kind == Kind::kGoAhead || (kind == Kind::kData && byte == stop);
    if (++taken > kBound) {
      // The byte past the bound is the first of the rest that is dropped.
      skipping = (skipping || stop != kNoStop) && !ends;
      text.clear();
      end(515);
      continue;
    }
    if (skipping) {
      skipping = !ends;
      continue;
    }
    if (kind == Kind::kData) text += static_cast<char>(byte);
    if (ends) end(0);
  }
  if (!text.empty()) end(0);
  calls.push_back({514, ""});
  return calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 0x10000) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::size_t piece = (data[0] % 31) + 1;
  const u32 stop = data[1] < 0x80 ? data[1] : kNoStop;
  const bool noWait = (data[2] & 1) != 0;
  // Stretched: the input's two halves around a run of data long enough that
  // one receive passes the bound near the second half's start, data[3]
  // setting where. A megabyte per input is slow: only inputs that ask for it
  // and whose hash picks them, so that the mutations of a stretched input
  // in the corpus are mostly not stretched.
  std::string stream = input;
  std::size_t filler = 0;
  if ((data[2] & 2) != 0 &&
      std::hash<std::string_view>{}({reinterpret_cast<const char*>(data), size}) % 16 == 0) {
    filler = kBound - 16 + (data[3] & 0x1F);
    const char x = stop == 'x' ? 'y' : 'x';
    stream =
        input.substr(0, input.size() / 2) + std::string(filler, x) + input.substr(input.size() / 2);
  }
  const std::size_t fillerAt = input.size() / 2;

  FuzzTelnet telnet;
  std::vector<bool> timeoutBefore(stream.size() + 1, false);
  for (std::size_t at = 0, n = 0; at < stream.size(); ++n) {
    // The run is one piece: no time-out inside it.
    std::size_t length = piece;
    if (filler != 0 && at == fillerAt) length = filler;
    if (filler != 0 && at < fillerAt) length = std::min(piece, fillerAt - at);
    telnet.wire->addBytes(std::string_view(stream).substr(at, length));
    at = std::min(at + length, stream.size());
    if ((data[2] >> (2 + n % 5)) & 1) {
      telnet.wire->addStatus(zuErrTimeout);
      timeoutBefore[at] = true;
    }
  }

  std::vector<Outcome> calls;
  while (calls.empty() || calls.back().status != zuErrConnectionBroken) {
    std::string text;
    const u16 status = telnet.receiveString(text, stop, noWait);
    calls.push_back({status, text});
    if (calls.size() > 2 * stream.size() + 4) std::abort();
  }
  if (calls != model(stream, timeoutBefore, stop, noWait)) std::abort();

  const std::string& sent = telnet.wire->sent();
  if (sent.size() % 3 != 0) std::abort();
  for (std::size_t i = 0; i < sent.size(); i += 3) {
    const auto command = static_cast<unsigned char>(sent[i + 1]);
    if (static_cast<unsigned char>(sent[i]) != 255 || command < 251) std::abort();
  }
  return 0;
}
