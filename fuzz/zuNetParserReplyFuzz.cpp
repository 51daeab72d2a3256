// Arbitrary bytes from a line-protocol server, in arbitrary pieces with
// time-outs between some of them, then the server's close. The replies read
// must be those of a simple model of the input: each reply begins at a real
// line (a line cut by a time-out is no line, whatever its rest holds), a
// last line without its line feed still counts, and each time-out and the
// close end the reply under way. A command built from the bytes never
// carries a line break.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "loam/base/zuException.h"
#include "loam/net/zuScriptedEndpoint.h"
#include "loam/terminal/zuNetParser.h"

namespace {

class FuzzParser : public zuNetParser {
 public:
  explicit FuzzParser(zuNetEndpoint* endpoint) { setEndpoint(endpoint); }
};

constexpr int kTimedOut = -1;
constexpr int kClosed = -2;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What successive readReply calls should give for the input, with a
// time-out at each of the positions (before the byte at that index).
class ReplyModel {
 public:
  std::vector<int> run(const std::string& input, const std::vector<bool>& timeoutBefore) {
    for (std::size_t i = 0; i <= input.size(); ++i) {
      if (timeoutBefore[i]) {
        outcomes_.push_back(kTimedOut);
        code_ = -1;
        cut_ = cut_ || started_;
      }
      if (i == input.size()) break;
      started_ = true;
      if (input[i] == '\n') {
        endLine();
      } else if (input[i] != '\r') {
        line_ += input[i];
      }
    }
    // A last line without its line feed counts when it holds anything.
    if (!line_.empty()) endLine();
    outcomes_.push_back(kClosed);
    return outcomes_;
  }

 private:
  void endLine() {
    if (!cut_) take(line_);
    line_.clear();
    cut_ = started_ = false;
  }

  void take(const std::string& line) {
    const bool reply = line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]);
    if (!reply) return;
    const int code = std::stoi(line.substr(0, 3));
    if (code_ < 0) {
      if (line.size() >= 4 && line[3] == '-') {
        code_ = code;
      } else {
        outcomes_.push_back(code);
      }
    } else if (code == code_ && (line.size() == 3 || line[3] == ' ')) {
      outcomes_.push_back(code);
      code_ = -1;
    }
  }

  std::vector<int> outcomes_;
  int code_ = -1;  // the multi-line reply under way
  std::string line_;
  bool started_ = false;  // a byte of the current line has come
  bool cut_ = false;      // a time-out came inside the current line
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x10000) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  // The first byte picks the piece size, so lines split anywhere; the bits
  // of the second say which pieces a time-out follows.
  const std::size_t piece = (data[0] % 17) + 1;
  std::vector<bool> timeoutBefore(input.size() + 1, false);
  zuScriptedEndpoint script;
  for (std::size_t at = 0, n = 0; at < input.size(); at += piece, ++n) {
    script.addBytes(input.substr(at, piece));
    if ((data[1] >> (n % 8)) & 1) {
      script.addStatus(zuErrTimeout);
      timeoutBefore[std::min(at + piece, input.size())] = true;
    }
  }
  FuzzParser parser(&script);
  std::vector<int> read;
  while (read.empty() || read.back() != kClosed) {
    try {
      read.push_back(parser.readReply());
    } catch (const zuException& e) {
      if (e.code() != zuErrTimeout && e.code() != zuErrConnectionBroken) std::abort();
      read.push_back(e.code() == zuErrTimeout ? kTimedOut : kClosed);
    }
    if (read.size() > input.size() + 2) std::abort();
  }
  if (read != ReplyModel().run(input, timeoutBefore)) std::abort();

  // The input as a command argument: refused, or sent as exactly one line.
  zuScriptedEndpoint out;
  out.addBytes("200 ok\r\n");
  FuzzParser sender(&out);
  try {
    (void)sender.sendCommand("NOOP %s", input.substr(0, 600).c_str());
  } catch (const zuException&) {
  }
  const std::string& sent = out.sent();
  if (!sent.empty()) {
    if (sent.size() < 2 || sent.compare(sent.size() - 2, 2, "\r\n") != 0) std::abort();
    if (sent.find_first_of("\r\n") != sent.size() - 2) std::abort();
    if (sent.size() > zuNetParser::kMaxCommand + 2) std::abort();
  }
  return 0;
}
