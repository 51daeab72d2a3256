#pragma once
// "$GENERATE" apart from the lexer that reads its line: the range, the
// templates and their substitution, and the run of one directive. The
// functions are pure (a fault is a result; the master-file parser raises it
// with its file and line), so they can be tested and fuzzed on their own.
//
// Values live in BIND's 32-bit int, as BIND counts: a range past it is
// refused, and so is a counter plus offset outside it. A generated owner or
// rdata is at most kMaxText characters (an escape counting one).
#include <string>
#include <string_view>

#include "loam/platform/zuTypes.h"

class zuGenerator {
 public:
  static constexpr i64 kMaxCounter = 2147483647;
  static constexpr std::size_t kMaxText = 1024;

  struct Range {
    i64 start = 0;
    i64 stop = -1;
    i64 step = 1;
  };
  enum class Fault {
    kNone,
    kFormat,  // the text does not read (zuErrIncorrectFormat)
    kRange,   // it reads, but the range is refused (zuErrInvalidRange)
  };

  // "start-stop" or "start-stop/step" in decimal, read whole; kRange when
  // stop is below start, past kMaxCounter, or the range holds more than
  // maxRecords records.
  static Fault parseRange(std::string_view text, u64 maxRecords, Range& range);
  // The record types a directive makes: A, NS, CNAME, PTR, AAAA, DNAME.
  static bool generates(u32 type);
  // The template at a counter value: "$" is the value, "${offset,width,base}"
  // the value plus offset, zero-padded to width, in base d, o, x or X; "$$"
  // and "\$" a dollar sign; any other escape stays as it is. False (out
  // partly written) for a modifier that does not read, a value outside the
  // int, a last backslash, a digit escape short of three digits just before
  // a "$", or a text over kMaxText.
  [[nodiscard]] static bool substitute(std::string_view pattern, i64 counter, std::string& out);
  // A template with the origin appended as a record line's name would get it
  // ("@" or empty: the origin alone), the origin's "$" escaped so that
  // substitution never reaches into it; "@" when no origin is known.
  static std::string qualified(const std::string& pattern, const std::string& origin,
                               bool originKnown);

  // The run of one directive: counts from the range's start to its stop.
  void start(const Range& range, u32 type, const std::string& ttl, const std::string& owner,
             bool ownerIsOrigin, const std::string& rdata);
  bool running() const { return counter_ <= stop_; }
  void stop() {
    counter_ = 0;
    stop_ = -1;
  }
  // The counter's value for the next record; the counter steps on.
  i64 next() {
    const i64 value = counter_;
    counter_ += step_;
    return value;
  }
  u32 type() const { return type_; }
  const std::string& ttl() const { return ttl_; }
  const std::string& ownerTemplate() const { return owner_; }
  bool ownerIsOrigin() const { return ownerIsOrigin_; }
  const std::string& rdataTemplate() const { return rdata_; }

 private:
  i64 counter_ = 0;
  i64 stop_ = -1;
  i64 step_ = 1;
  u32 type_ = 0;
  std::string ttl_;
  std::string owner_;
  bool ownerIsOrigin_ = false;
  std::string rdata_;
};
