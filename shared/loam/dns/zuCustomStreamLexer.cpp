/*
 * Splits a byte stream into tokens one line at a time. Input is pulled through a 64 KiB block
 * (fill, peekByte). readLine copies one line into line_, treating LF, CR, CRLF and LFCR as line
 * ends. nextToken moves cursor_ over that line, skipping blanks and comments, and returns
 * single-character kinds, words, end-of-line and end-of-input. scanWord rewrites escapes in place,
 * so a word's text is a compacted run from tokenStart_. tokenText writes a temporary NUL after
 * that run and keeps the overwritten byte in savedPos_/savedChar_, which every method that moves
 * the cursor or reads the line puts back first.
 */
#include "loam/dns/zuCustomStreamLexer.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <memory>

#include "loam/base/zuErrorMessage.h"
#include "loam/base/zuException.h"
#include "loam/base/zuString.h"
#include "loam/dns/zuMasterFileErrors.h"
#include "loam/platform/zuPlatformOutputFile.h"

namespace {
// fill asks the stream buffer for this many bytes at a time, and block_ is allocated at this size
// on its first use.
constexpr std::size_t kBlockSize = 64 * 1024;
}

// line_ starts at kInitialLineCapacity bytes and grows in readLine. Blank and tab are the bytes
// skipSpace passes over.
zuCustomStreamLexer::zuCustomStreamLexer() : line_(kInitialLineCapacity, 0) {
  classes_[' '] = kSpace;
  classes_['\t'] = kSpace;
}

zuCustomStreamLexer::~zuCustomStreamLexer() = default;

void zuCustomStreamLexer::setStreamNoName(std::istream* stream, bool owns) {
  setStream(stream, std::string(), owns);
}

void zuCustomStreamLexer::setStream(std::istream* stream, const std::string& name, bool owns) {
  // Ownership is taken only when owns is set. Assigning owned_ destroys any stream owned before,
  // even when the new stream is not owned.
  std::unique_ptr<std::istream> taken(owns ? stream : nullptr);
  owned_ = std::move(taken);
  stream_ = stream;
  fileName_ = name;
  // reset runs last so that it reads the start offset of the new stream.
  reset();
}

void zuCustomStreamLexer::setStream(std::unique_ptr<std::istream> stream, const std::string& name) {
  std::istream* raw = stream.get();
  owned_ = std::move(stream);
  stream_ = raw;
  fileName_ = name;
  reset();
}

bool zuCustomStreamLexer::openFile(const std::string& name) {
  std::unique_ptr<std::istream> file = zuPlatform::openInputFile(name);
  // fail() is read before setStream moves the stream. A stream that did not open is still
  // attached, and fill then reads nothing from it.
  const bool open = !file->fail();
  setStream(std::move(file), name);
  return open;
}

void zuCustomStreamLexer::reset() {
  cursor_ = tokenStart_ = lineEnd_ = tokenLength_ = 0;
  line_[0] = 0;
  lineNumber_ = 0;
  tokenLine_ = 0;
  endReached_ = false;
  lineTooLong_ = false;
  kind_ = zuTokenKind::None;
  savedPos_ = kNoSaved;
  blockPos_ = blockEnd_ = 0;
  inputEnded_ = false;
  consumed_ = 0;
  startPosition_ = 0;
  // position() counts from where the stream stood when it was attached; a failed tellg (-1) leaves
  // 0. clear() puts the stream in the good state that fill checks for.
  if (stream_ != nullptr && *stream_) {
    const std::streamoff at = stream_->tellg();
    if (at > 0) startPosition_ = static_cast<u64>(at);
    stream_->clear();
  }
}

u64 zuCustomStreamLexer::position() const {
  // consumed_ counts only bytes taken from the block, not bytes read ahead, so this is the offset
  // of the next unread byte.
  return stream_ == nullptr ? 0 : startPosition_ + consumed_;
}

u64 zuCustomStreamLexer::size() const {
  if (stream_ == nullptr) return 0;
  std::streambuf* buffer = stream_->rdbuf();
  if (buffer == nullptr) return 0;
  // The buffer seeks to the end to learn the size and then back, so reading goes on from the same
  // place. The result is the whole size, not what remains.
  const std::streamoff here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
  const std::streamoff end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
  if (here >= 0) buffer->pubseekpos(here, std::ios::in);
  return end < 0 ? 0 : static_cast<u64>(end);
}

bool zuCustomStreamLexer::fill() {
  if (stream_ == nullptr || !*stream_ || stream_->rdbuf() == nullptr) return false;
  // sgetn reads straight from the streambuf, so stream state flags are not touched. A short read
  // leaves blockEnd_ below the block size, and zero means the input is exhausted.
  if (block_.empty()) block_.resize(kBlockSize);
  const std::streamsize got =
      stream_->rdbuf()->sgetn(block_.data(), static_cast<std::streamsize>(block_.size()));
  blockPos_ = 0;
  blockEnd_ = got > 0 ? static_cast<std::size_t>(got) : 0;
  return blockEnd_ > 0;
}

bool zuCustomStreamLexer::peekByte(char& c) {
  // Looks at the next byte without consuming it, refilling when the block is used up, so a CRLF or
  // LFCR pair is found across a block boundary.
  if (blockPos_ == blockEnd_ && !fill()) return false;
  c = block_[blockPos_];
  return true;
}

bool zuCustomStreamLexer::readLine() {
  // Token state is cleared first, so a false return still leaves an empty line with no token in
  // it.
  cursor_ = tokenStart_ = lineEnd_ = tokenLength_ = 0;
  kind_ = zuTokenKind::None;
  savedPos_ = kNoSaved;
  line_[0] = 0;
  // Once fill has come up empty, inputEnded_ keeps later calls from reading the stream again.
  if (stream_ == nullptr || inputEnded_) return false;
  std::size_t length = 0;
  Carried carried;
  for (;;) {
    if (blockPos_ == blockEnd_ && !fill()) {
      inputEnded_ = true;
      break;
    }
    const char* begin = block_.data() + blockPos_;
    const char* end = block_.data() + blockEnd_;
    const char* stop = begin;
    while (stop != end && *stop != '\n' && *stop != '\r') ++stop;
    const auto run = static_cast<std::size_t>(stop - begin);
    // The limit is checked before copying, so an overlong line raises even before its end is seen.
    // The line number is advanced first so that the message names that line.
    if (length + run > maxLineLength_) {
      tokenLine_ = ++lineNumber_;
      raise(zuErrIncorrectFormat, zuTextIncorrectFormat, std::string());
    }
    // line_ keeps one byte beyond the text for its NUL. It grows by doubling but never past
    // maxLineLength_ + 1.
    if (length + run + 1 > line_.size()) {
      const std::size_t grown = std::max(line_.size() * 2, length + run + 1);
      line_.resize(std::min<std::size_t>(grown, std::size_t{maxLineLength_} + 1));
    }
    std::memcpy(line_.data() + length, begin, run);
    length += run;
    blockPos_ += run;
    consumed_ += run;
    if (stop != end) {
      const char ending = *stop;
      ++blockPos_;
      ++consumed_;
      const char pair = ending == '\n' ? '\r' : '\n';
      char next = 0;
      const bool paired = peekByte(next) && next == pair;
      if (ending == '\r' && !paired) {
        // As BIND reads it: a CR alone ends the line only outside a comment
        // and a quoted string; inside one it is a byte of the line.
        scanCarried(carried, length);
        if (carried.comment || carried.quoted) {
          // A kept CR counts toward the line limit like any other byte.
          if (length + 1 > maxLineLength_) {
            tokenLine_ = ++lineNumber_;
            raise(zuErrIncorrectFormat, zuTextIncorrectFormat, std::string());
          }
          if (length + 2 > line_.size())
            line_.resize(std::min<std::size_t>(std::max(line_.size() * 2, length + 2),
                                               std::size_t{maxLineLength_} + 1));
          line_[length++] = '\r';
          // Reading goes on into the same line after the kept CR.
          continue;
        }
      }
      if (paired) {
        ++blockPos_;
        ++consumed_;
      }
      break;
    }
  }
  // A CR kept inside a comment just before the line end ("\r\r\n") is read as
  // a CRLF is: part of the line end.
  while (length > 0 && line_[length - 1] == '\r') --length;
  line_[length] = 0;
  // Without strict NUL handling a NUL byte ends the line as far as tokens go.
  const void* nul = strictNul_ ? nullptr : std::memchr(line_.data(), 0, length);
  if (nul != nullptr)
    length = static_cast<std::size_t>(static_cast<const char*>(nul) - line_.data());
  // Tokens stop at lineEnd_. When a NUL cuts the line, the bytes behind it stay in line_ but are
  // never scanned.
  lineEnd_ = static_cast<u32>(length);
  // Every line read counts, empty ones included, so lineNumber_ is 1 after the first line.
  ++lineNumber_;
  return true;
}

void zuCustomStreamLexer::scanCarried(Carried& state, std::size_t length) const {
  // Only from where the last look stopped: a line of many CRs stays linear.
  for (; state.scanned < length && !state.comment; ++state.scanned) {
    const auto c = static_cast<u8>(line_[state.scanned]);
    // An escaped byte, the quote character included, neither toggles quoting nor starts a comment.
    if (state.escaped) {
      state.escaped = false;
    } else if (c == '\\') {
      state.escaped = true;
    } else if (c == quote_) {
      state.quoted = !state.quoted;
    } else if (!state.quoted) {
      // A comment start outside quotes ends the scan. From then on, every lone CR in this line is
      // kept.
      state.comment =
          isCommentStart(c) || (slashComments_ && c == '/' && state.scanned + 1 < length &&
                                line_[state.scanned + 1] == '/');
    }
  }
}

void zuCustomStreamLexer::expandNul(u32 at) {
  // The terminating NUL moves along with the rest of the line.
  if (std::size_t{lineEnd_} + 4 > line_.size()) line_.resize(std::size_t{lineEnd_} + 4);
  // Bytes from at+1 through the terminator move right by three and the escape fills the gap. A
  // line "a", NUL, "b" with lineEnd_ 3 becomes "a\000b" with lineEnd_ 6.
  std::memmove(line_.data() + at + 4, line_.data() + at + 1, lineEnd_ - at);
  std::memcpy(line_.data() + at, "\\000", 4);
  lineEnd_ += 3;
}

void zuCustomStreamLexer::expandNuls(u32 from) {
  // Only in strict mode do NULs stay in the line to be escaped; otherwise readLine already cut the
  // line at the first one.
  if (!strictNul_) return;
  for (u32 i = from; i < lineEnd_; ++i)
    if (line_[i] == 0) expandNul(i);
}

void zuCustomStreamLexer::restoreSaved() {
  // Puts back the byte that tokenText overwrote with its NUL.
  if (savedPos_ != kNoSaved) {
    line_[savedPos_] = savedChar_;
    savedPos_ = kNoSaved;
  }
}

void zuCustomStreamLexer::skipSpace() {
  while (cursor_ < lineEnd_ && isSpace(static_cast<u8>(line_[cursor_]))) ++cursor_;
}

u32 zuCustomStreamLexer::nextToken() {
  // The previous token's terminating NUL must be removed before scanning, or the scan would stop
  // there.
  restoreSaved();
  tokenLine_ = lineNumber_;
  for (;;) {
    skipSpace();
    tokenStart_ = cursor_;
    tokenLength_ = 0;
    if (cursor_ >= lineEnd_) {
      // A confined read never leaves the current line, so the caller sees end-of-line instead.
      if (confined_) {
        kind_ = zuTokenKind::EndOfLine;
        return kind_;
      }
      const u32 previous = kind_;
      // An overlong line is refused here, on the call after the end-of-line of the line before it
      // was returned.
      if (lineTooLong_) {
        lineTooLong_ = false;
        tokenLine_ = lineNumber_;
        raise(zuErrIncorrectFormat, zuTextIncorrectFormat, std::string());
      }
      bool read = false;
      try {
        read = readLine();
      } catch (const zuException&) {
        // The line before ends first, so that what it holds is complete; the
        // refusal follows at the next token.
        if (!returnEOL_ || previous == zuTokenKind::EndOfLine || previous == zuTokenKind::None)
          throw;
        lineTooLong_ = true;
        tokenLine_ = lineNumber_ - 1;
        kind_ = zuTokenKind::EndOfLine;
        return kind_;
      }
      if (!read) {
        // Reaching the end of input while a line is pending gives that line one end-of-line when
        // returnEOL_ is set. endReached_ then makes the following call give end-of-input.
        if (endReached_ || !returnEOL_ || previous == zuTokenKind::EndOfLine)
          kind_ = zuTokenKind::EndOfInput;
        else
          kind_ = zuTokenKind::EndOfLine;
        endReached_ = true;
        return kind_;
      }
      tokenLine_ = lineNumber_;
      if (returnEOL_) {
        // It ends the line before the one just read.
        tokenLine_ = lineNumber_ - 1;
        kind_ = zuTokenKind::EndOfLine;
        return kind_;
      }
      // When end-of-lines are not returned, the previous kind is restored so that a later end of
      // input is judged by it, and the new line is scanned.
      kind_ = previous;
      continue;
    }
    const auto c = static_cast<u8>(line_[cursor_]);
    // A comment runs to the end of the line, and its token is the text after the marker. In strict
    // mode NULs are escaped first so the text can be written back.
    if (isCommentStart(c)) {
      tokenPrefix_.assign(1, static_cast<char>(c));
      expandNuls(cursor_ + 1);
      tokenStart_ = cursor_ + 1;
      tokenLength_ = lineEnd_ - tokenStart_;
      cursor_ = lineEnd_;
      if (returnComments_) {
        kind_ = zuTokenKind::Comment;
        return kind_;
      }
      continue;
    }
    if (slashComments_ && c == '/' && cursor_ + 1 < lineEnd_ &&
        (line_[cursor_ + 1] == '/' || line_[cursor_ + 1] == '*')) {
      if (line_[cursor_ + 1] == '/') {
        tokenPrefix_ = "//";
        expandNuls(cursor_ + 2);
        tokenStart_ = cursor_ + 2;
        tokenLength_ = lineEnd_ - tokenStart_;
        cursor_ = lineEnd_;
      } else {
        skipBlockComment();
      }
      if (returnComments_) {
        kind_ = zuTokenKind::Comment;
        return kind_;
      }
      continue;
    }
    // A single-character token's kind is the byte value itself.
    if (isSingleChar(c)) {
      kind_ = c;
      tokenLength_ = 1;
      ++cursor_;
      return kind_;
    }
    scanWord();
    return kind_;
  }
}

void zuCustomStreamLexer::skipBlockComment() {
  tokenPrefix_ = "/*";
  cursor_ += 2;
  tokenStart_ = cursor_;
  for (;;) {
    for (u32 i = cursor_; i + 1 < lineEnd_; ++i) {
      if (line_[i] == '*' && line_[i + 1] == '/') {
        tokenLength_ = i - tokenStart_;
        cursor_ = i + 2;
        return;
      }
    }
    // An unclosed comment is an error in confined mode or at the end of the input.
    if (confined_ || !readLine()) {
      kind_ = zuTokenKind::EndOfInput;
      tokenLine_ = lineNumber_;
      raise(zuErrUnterminatedComment, zuTextUnterminatedComment, std::string());
    }
    // Each new line restarts the token, so the comment's token holds only its text on the line
    // where it closes.
    tokenStart_ = cursor_ = 0;
  }
}

void zuCustomStreamLexer::scanWord() {
  kind_ = zuTokenKind::Word;
  // The next byte of the word is written at out. out trails cursor_ once escapes are decoded, so
  // the word is compacted in place.
  u32 out = cursor_;
  bool quoted = false;
  while (cursor_ < lineEnd_) {
    const auto c = static_cast<u8>(line_[cursor_]);
    if (c == 0 && strictNul_) {
      // Inside a line-confined read (the text of a comment) a NUL is kept as
      // the comment keeps it, so the text reads the same once written.
      if (!quoted && !confined_) {
        tokenLength_ = out - tokenStart_;
        raise(zuErrIncorrectFormat, zuTextIncorrectFormat, std::string());
      }
      // Without decoding, the NUL is written back as the four-byte escape \000 at out.
      if (!decodeEscapes_) {
        expandNul(cursor_);
        std::memmove(line_.data() + out, line_.data() + cursor_, 4);
        out += 4;
        cursor_ += 4;
        continue;
      }
      // With decoding, the NUL is stored as a byte of the word.
      line_[out++] = 0;
      ++cursor_;
      continue;
    }
    // Outside quotes, any byte with a non-zero class ends the word and is left for the next token.
    if (c == 0 || (!quoted && classes_[c] != 0)) break;
    if (c == '\\') {
      // A backslash as the last byte of the line has nothing to escape and is refused.
      if (cursor_ + 1 >= lineEnd_) {
        tokenLength_ = out - tokenStart_;
        raise(zuErrIncorrectFormat, zuTextIncorrectFormat, std::string());
      }
      const char* d = line_.data() + cursor_ + 1;
      // All three digits must lie within the line. "\065" decodes to byte 65, and a value above
      // 255 such as "\300" is refused.
      if (cursor_ + 3 < lineEnd_ && zuIsDigit(static_cast<u8>(d[0])) &&
          zuIsDigit(static_cast<u8>(d[1])) && zuIsDigit(static_cast<u8>(d[2]))) {
        const int value = (d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0');
        if (value > 255) {
          tokenLength_ = out - tokenStart_;
          raise(zuErrIncorrectFormat, zuTextIncorrectFormat, std::string());
        }
        if (decodeEscapes_) {
          line_[out++] = static_cast<char>(value);
        } else {
          std::memmove(line_.data() + out, line_.data() + cursor_, 4);
          out += 4;
        }
        cursor_ += 4;
        continue;
      }
      if (strictNul_ && !decodeEscapes_ && line_[cursor_ + 1] == 0) {
        // An escaped NUL is the escape "\000" alone.
        expandNul(cursor_ + 1);
        std::memmove(line_.data() + out, line_.data() + cursor_ + 1, 4);
        out += 4;
        cursor_ += 5;
        continue;
      }
      // Any other escape keeps the escaped byte, and the backslash stays only when not decoding,
      // so "\;" becomes ";" when decoding.
      if (!decodeEscapes_) line_[out++] = '\\';
      line_[out++] = line_[cursor_ + 1];
      cursor_ += 2;
      continue;
    }
    if (c == quote_) {
      // Split mode: an opening quote starts a word of its own, a closing one ends it.
      if (quotesSplit_ && !quoted && out > tokenStart_) break;
      quoted = !quoted;
      // Quotes stay in the word's text; tokenText may strip the outer pair later.
      line_[out++] = static_cast<char>(c);
      ++cursor_;
      if (quotesSplit_ && !quoted) break;
      continue;
    }
    line_[out++] = static_cast<char>(c);
    ++cursor_;
  }
  // Bytes the compaction freed stay behind the word; they are never read again.
  tokenLength_ = out - tokenStart_;
  // A word still inside quotes at the end of the line is refused.
  if (quoted)
    raise(zuErrUnexpectedToken, zuTextExpectedGot, std::string(1, static_cast<char>(quote_)));
}

const char* zuCustomStreamLexer::tokenText() {
  // Kinds with no text return their names instead.
  if (kind_ == zuTokenKind::None || kind_ == zuTokenKind::EndOfLine ||
      kind_ == zuTokenKind::EndOfInput)
    return tokenName(kind_);
  restoreSaved();
  u32 start = tokenStart_;
  u32 length = tokenLength_;
  // With stripQuotes_, a word stored with quotes at both ends is returned without that outer pair.
  if (stripQuotes_ && kind_ == zuTokenKind::Word && length >= 2 &&
      static_cast<u8>(line_[start]) == quote_ &&
      static_cast<u8>(line_[start + length - 1]) == quote_) {
    ++start;
    length -= 2;
  }
  // The byte after the text is swapped for a NUL and kept in savedChar_. savedPos_ is at most
  // lineEnd_, and line_ always has room there. The pointer stays valid only until restoreSaved
  // runs.
  savedPos_ = start + length;
  savedChar_ = line_[savedPos_];
  line_[savedPos_] = 0;
  return line_.data() + start;
}

const char* zuCustomStreamLexer::tokenName(u32 kind) {
  switch (kind) {
    case zuTokenKind::None:
      return "<nul>";
    case zuTokenKind::EndOfLine:
      return "<eol>";
    case zuTokenKind::EndOfInput:
      return "<eof>";
    case zuTokenKind::Comment:
      return "<comment>";
    case zuTokenKind::Word:
      // When the current token is a word, its own text is shown so that an error message can name
      // it.
      return kind_ == zuTokenKind::Word ? tokenText() : "<word>";
    default:
      break;
  }
  // Other kinds are shown as the printable byte itself or as a decimal number, in a buffer that
  // each call reuses.
  if (kind >= 32 && kind <= 126) {
    nameBuffer_[0] = static_cast<char>(kind);
    nameBuffer_[1] = 0;
  } else {
    zuUIntToChars(kind, nameBuffer_.data());
  }
  return nameBuffer_.data();
}

// Any text that is not a valid i32 gives 0.
i32 zuCustomStreamLexer::tokenInteger() { return zuStrToInt32Or(tokenText(), 0); }

bool zuCustomStreamLexer::isInteger() {
  // Only digits count, so "-5" is not an integer here although tokenInteger would read it.
  return kind_ == zuTokenKind::Word && zuIsDigits(tokenText());
}

bool zuCustomStreamLexer::isKeyword(const char* word) {
  return kind_ == zuTokenKind::Word && zuStrCompare(tokenText(), word, false) == 0;
}

std::string zuCustomStreamLexer::lineText(u32 from, u32 to) {
  restoreSaved();
  // The range is clipped to the current line. Words already scanned may show in their compacted
  // form.
  to = std::min(to, lineEnd_);
  if (from >= to) return std::string();
  return std::string(line_.data() + from, to - from);
}

bool zuCustomStreamLexer::setColumn(u32 column) {
  // lineEnd_ itself is allowed and leaves nothing more to read on the line.
  if (column > lineEnd_) return false;
  restoreSaved();
  cursor_ = column;
  return true;
}

void zuCustomStreamLexer::skipRestOfLine() {
  restoreSaved();
  cursor_ = lineEnd_;
}

void zuCustomStreamLexer::skipLine() {
  // Reads tokens until the line or the input ends. With returnEOL_ off no end-of-line is ever
  // returned, so this runs to the end of the input.
  u32 kind = nextToken();
  while (kind != zuTokenKind::EndOfLine && kind != zuTokenKind::EndOfInput) kind = nextToken();
}

void zuCustomStreamLexer::raise(u16 code, const char* text, const std::string& expected) {
  std::string token;
  // A comment is named "<comment>". Any other token is shown by its text with bytes outside
  // 32..126 replaced by '.'.
  if (kind_ == zuTokenKind::Comment)
    token = "<comment>";
  else
    token = zuPrintable(tokenText());
  zuErrorMessage message(code, text);
  message.setParam('f', fileName_);
  // The reported line never passes the number of lines read.
  message.setParam('l', zuUIntToString(tokenLine_ > lineNumber_ ? lineNumber_ : tokenLine_));
  message.setParam('t', token);
  message.setParam('e', expected);
  throw zuException(message);
}

void zuCustomStreamLexer::throwError(u16 code, const char* text, u32 expectedKind) {
  // The expected kind is given by its name: the character itself for a single-character kind, or a
  // name such as "<eol>".
  raise(code, text, tokenName(expectedKind));
}

void zuCustomStreamLexer::expectKind(u32 kind, u16 code, const char* text) {
  if (kind_ != kind) throwError(code, text, kind);
}

void zuCustomStreamLexer::expectEither(u32 kind1, u32 kind2, u16 code, const char* text) {
  // None names no single expected kind, so its name "<nul>" is what the message receives.
  if (kind_ != kind1 && kind_ != kind2) throwError(code, text, zuTokenKind::None);
}

void zuCustomStreamLexer::expectWord() {
  if (kind_ != zuTokenKind::Word) raise(zuErrUnexpectedToken, zuTextUnexpectedToken, std::string());
}

void zuCustomStreamLexer::expectKeyword(const char* word) {
  if (!isKeyword(word)) raise(zuErrUnexpectedToken, zuTextExpectedGot, word);
}

void zuCustomStreamLexer::expectInteger() {
  if (!isInteger()) raise(zuErrExpectedInteger, zuTextExpectedInteger, std::string());
}

void zuCustomStreamLexer::nextExpectTTLWord() {
  // A missing word here gets the TTL error rather than the general unexpected-token one.
  if (nextToken() != zuTokenKind::Word) raise(zuErrIncorrectTTL, zuTextIncorrectTTL, std::string());
}

void zuCustomStreamLexer::nextExpectWord() {
  nextToken();
  expectWord();
}

void zuCustomStreamLexer::nextExpectKeyword(const char* word) {
  nextToken();
  expectKeyword(word);
}

void zuCustomStreamLexer::nextExpectInteger() {
  nextToken();
  expectInteger();
}

void zuCustomStreamLexer::nextExpectEither(u32 kind1, u32 kind2, u16 code, const char* text) {
  nextToken();
  expectEither(kind1, kind2, code, text);
}
