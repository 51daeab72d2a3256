#include "loam/dns/zuMasterFileParser.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "loam/base/zuException.h"
#include "loam/base/zuString.h"
#include "loam/dns/zuDNSName.h"
#include "loam/dns/zuGenerator.h"
#include "loam/dns/zuMasterFileErrors.h"
#include "loam/dns/zuRRType.h"
#include "loam/dns/zuRecordCollection.h"
#include "loam/dns/zuResourceRecord.h"
#include "loam/dns/zuTextChecks.h"
#include "loam/dns/zuWireRdata.h"

namespace {

struct NamedCode {
  const char* name;
  u32 code;
};
constexpr u32 kGenerate = 1;
constexpr u32 kInclude = 2;
constexpr u32 kOrigin = 3;
constexpr u32 kTTLDirective = 4;
constexpr u32 kClassIN = 1;
constexpr u32 kClassCS = 2;
constexpr u32 kClassCH = 3;
constexpr u32 kClassHS = 4;
// Sorted by upper-case name, searched by bisection.
constexpr NamedCode kDirectives[] = {{"$GENERATE", kGenerate},
                                     {"$INCLUDE", kInclude},
                                     {"$ORIGIN", kOrigin},
                                     {"$TTL", kTTLDirective}};
constexpr NamedCode kClasses[] = {
    {"CH", kClassCH}, {"CS", kClassCS}, {"HS", kClassHS}, {"IN", kClassIN}};

template <std::size_t N>
u32 lookup(const NamedCode (&table)[N], const char* text) {
  if (text == nullptr) return 0;
  const NamedCode* end = table + N;
  const NamedCode* at = std::lower_bound(table, end, text, [](const NamedCode& row, const char* t) {
    return zuStrCompare(row.name, t, false) < 0;
  });
  return at != end && zuStrCompare(at->name, text, false) == 0 ? at->code : 0;
}

// Restores the lexer and the parser's disabled state however the read ends.
class DisabledScope {
 public:
  DisabledScope(zuMasterFileFormatLexer& lexer, bool& inDisabled, u32& column, u32 start)
      : lexer_(lexer), inDisabled_(inDisabled), column_(column) {
    lexer_.setClass('>', zuCustomStreamLexer::kCommentStart);
    lexer_.setLineConfined(true);
    inDisabled_ = true;
    column_ = start;
  }
  ~DisabledScope() {
    // The marker is a comment whatever it held: a group it opened ends with it.
    lexer_.closeGroups();
    lexer_.clearClass('>', zuCustomStreamLexer::kCommentStart);
    lexer_.setLineConfined(false);
    inDisabled_ = false;
    column_ = 0;
  }
  DisabledScope(const DisabledScope&) = delete;
  DisabledScope& operator=(const DisabledScope&) = delete;

 private:
  zuMasterFileFormatLexer& lexer_;
  bool& inDisabled_;
  u32& column_;
};

bool isControl(char c) { return static_cast<u8>(c) < 32 || static_cast<u8>(c) == 127; }

// A raw control byte in a field (a TAB inside quotes, any other byte as read)
// is kept as "\DDD": a TAB is the boundary between the rdata's fields, and the
// written line holds no control byte. An escaped one (a backslash and the
// byte) is that escape alone, so that the text means the same byte.
void escapeControls(std::string& field) {
  if (std::none_of(field.begin(), field.end(), isControl)) return;
  std::string out;
  out.reserve(field.size() + 8);
  bool escaped = false;
  for (char c : field) {
    const auto b = static_cast<u8>(c);
    if (isControl(c)) {
      if (!escaped) out.push_back('\\');
      out.push_back(static_cast<char>('0' + b / 100));
      out.push_back(static_cast<char>('0' + (b / 10) % 10));
      out.push_back(static_cast<char>('0' + b % 10));
      escaped = false;
      continue;
    }
    out.push_back(c);
    escaped = !escaped && c == '\\';
  }
  field = std::move(out);
}

// A name holds no string: a quoted word where a name stands keeps its quotes
// as characters of the name, escaped, and so does every delimiter between
// them, so that the name is one word however it is written.
void escapeQuotedName(std::string& name) {
  if (name.find('"') == std::string::npos) return;
  std::string out;
  bool escaped = false;
  bool quoted = false;
  bool changed = false;
  for (char c : name) {
    if (!escaped &&
        (c == '"' || (quoted && (c == ' ' || c == ';' || c == '(' || c == ')' || c == '>')))) {
      if (c == '"') quoted = !quoted;
      out.push_back('\\');
      changed = true;
    }
    out.push_back(c);
    escaped = !escaped && c == '\\';
  }
  if (changed) name = std::move(out);
}

// A name that begins with "$" is held as a line must write it at its start
// ("\$"): the owner an origin or a template gives reads back the same.
void escapeLeadingDollar(std::string& name) {
  if (!name.empty() && name.front() == '$') name.insert(0, 1, '\\');
}

// Inside a disabled record's text a '>' ends the record: one there is "\062".
void escapeGreater(std::string& text) {
  if (text.find('>') == std::string::npos) return;
  std::string out;
  bool escaped = false;
  for (char c : text) {
    if (c == '>' && !escaped)
      out += "\\062";
    else
      out.push_back(c);
    escaped = !escaped && c == '\\';
  }
  text = std::move(out);
}

// The bytes a character-string stands for ("\DDD" and "\x" count one each).
std::size_t decodedLength(std::string_view text) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++length) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      ++i;
      continue;
    }
    const bool digits = i + 3 < text.size() && zuIsDigit(static_cast<u8>(text[i + 1])) &&
                        zuIsDigit(static_cast<u8>(text[i + 2])) &&
                        zuIsDigit(static_cast<u8>(text[i + 3]));
    i += digits ? 4 : 2;
  }
  return length;
}

// A character-string holds at most 255 bytes.
constexpr std::size_t kMaxStringBytes = 255;

// Whether text (escapes kept) ends in a digit escape short of three digits,
// read as the lexer reads it ("\4" is the digit itself): joined to a piece
// that starts with a digit, it would become another escape ("\4" "53" reads
// back as "\453").
bool endsInShortDigitEscape(const std::string& text) {
  const std::size_t n = text.size();
  std::size_t shortAt = std::string::npos;
  for (std::size_t i = 0; i < n;) {
    if (text[i] != '\\' || i + 1 >= n) {
      ++i;
      continue;
    }
    if (i + 3 < n && zuIsDigit(static_cast<u8>(text[i + 1])) &&
        zuIsDigit(static_cast<u8>(text[i + 2])) && zuIsDigit(static_cast<u8>(text[i + 3]))) {
      i += 4;
      continue;
    }
    if (zuIsDigit(static_cast<u8>(text[i + 1]))) shortAt = i;
    i += 2;
  }
  if (shortAt == std::string::npos) return false;
  for (std::size_t i = shortAt + 1; i < n; ++i)
    if (!zuIsDigit(static_cast<u8>(text[i]))) return false;
  return true;
}

}  // namespace

zuMasterFileParser::zuMasterFileParser(const std::string& fileName, const std::string& origin,
                                       bool originKnown, bool includesNotAllowed) {
  init();
  origin_ = origin;
  originKnown_ = originKnown;
  includesNotAllowed_ = includesNotAllowed;
  if (!lexer_mf_.openFile(fileName)) openFailed_ = fileName;
}

zuMasterFileParser::zuMasterFileParser(const std::string& name, const std::string& origin) {
  init();
  origin_ = origin;
  lexer_mf_.setStream(nullptr, name, false);
}

zuMasterFileParser::~zuMasterFileParser() = default;

void zuMasterFileParser::init() {
  lexer_ = &lexer_mf_;
  in_.generatedTotal = &generated_;
  lexer_mf_.disableEscapes();
  lexer_mf_.setReturnEOL(true);
}

bool zuMasterFileParser::openFile(const std::string& name) {
  // Nothing of an earlier input, finished or failed, reaches into this one.
  reset();
  openFailed_.clear();
  return lexer_mf_.openFile(name);
}

void zuMasterFileParser::setStream(std::istream& stream, const std::string& name) {
  reset();
  openFailed_.clear();
  lexer_mf_.setStream(&stream, name, false);
}

void zuMasterFileParser::reset() {
  include_.reset();
  soaSeen_ = false;
  generator_.stop();
  generated_ = 0;
  lexer_mf_.closeGroups();
  lexer_mf_.setReturnEOL(true);
}

const char* zuMasterFileParser::tokenText() {
  const char* text = lexer_->tokenText();
  if (kind_ == zuTokenKind::Word && text[0] == '@' && text[1] == 0) return originText().c_str();
  return text;
}

const std::string& zuMasterFileParser::originText() const {
  // Inside a disabled record a '>' ends the record: the origin's is "\062",
  // as the written line has it.
  return inDisabled_ ? disabledOrigin_ : origin_;
}

void zuMasterFileParser::qualifyName(std::string& name) const {
  if (!originKnown_ || name.empty() || zuIsAbsoluteName(name) || origin_.empty()) return;
  if (origin_.front() != '.') name.push_back('.');
  name += originText();
}

u32 zuMasterFileParser::lookupClass(const char* text) { return lookup(kClasses, text); }

u32 zuMasterFileParser::lookupDirective(const char* text) { return lookup(kDirectives, text); }

void zuMasterFileParser::restOfLine(std::string& text) {
  nextToken();
  if (kind_ != zuTokenKind::Word) return;
  const u32 line = lexer_->lineNumber();
  const u32 start = lexer_->tokenColumn();
  u32 end = start + lexer_->tokenLength();
  while (nextToken() == zuTokenKind::Word && lexer_->lineNumber() == line)
    end = lexer_->tokenColumn() + lexer_->tokenLength();
  text = lexer_->lineText(start, end);
}

bool zuMasterFileParser::isTTL(const char* text) {
  u32 seconds = 0;
  return zuParseTimeSpan(text, static_cast<u32>(std::strlen(text)), seconds);
}

void zuMasterFileParser::checkName(const std::string& name) {
  // A name that cannot exist on the wire would be taken and written back,
  // and every other reader refuses it.
  if (zuCheckNameText(name) != zuNameFault::kNone) {
    if (inDisabled_) markerNameRefused_ = true;
    throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
  }
}

void zuMasterFileParser::expectWord() {
  if (kind_ != zuTokenKind::Word) throwErrorText(zuErrUnexpectedToken, zuTextUnexpectedToken, "");
}

bool zuMasterFileParser::nextRecord(std::string& name, std::string& ttl, u32& type,
                                    std::string& rdata, std::string& comment, std::string& aging,
                                    bool& enabled) {
  const Fields out{&name, &ttl, &type, &rdata, &comment, &aging};
  return readNext(out, enabled);
}

bool zuMasterFileParser::nextRecord(std::string& name, std::string& ttl, u32& type,
                                    std::string& rdata, std::string& comment, bool& enabled) {
  std::string aging;
  return nextRecord(name, ttl, type, rdata, comment, aging, enabled);
}

bool zuMasterFileParser::fillRecord(zuResourceRecord& record) {
  std::string name, ttl, rdata, comment, aging;
  u32 type = 0;
  bool enabled = true;
  if (!nextRecord(name, ttl, type, rdata, comment, aging, enabled)) return false;
  record.setName(name);
  record.setTTL(ttl);
  record.setType(type);
  record.setData(rdata);
  record.setComment(comment);
  record.setAging(aging);
  record.setEnabled(enabled);
  record.setMarkerOrigin(markerOrigin_);
  return true;
}

bool zuMasterFileParser::readNext(const Fields& out, bool& enabled) {
  lastWasSOA_ = false;
  markerOrigin_.clear();
  for (;;) {
    if (!inDisabled_) {
      if (include_) {
        if (include_->readNext(out, enabled)) {
          markerOrigin_ = include_->markerOrigin_;
          return true;
        }
        // Without "$TTL" on either side, the TTL last stated in the included
        // file goes on (its owner and any "$TTL" or "$ORIGIN" do not).
        if (!in_.ttlDirectiveSeen && !include_->in_.ttlDirectiveSeen)
          in_.lastStatedTTL = include_->in_.lastStatedTTL;
        include_.reset();
      }
      if (generator_.running()) {
        generated(out);
        enabled = true;
        return true;
      }
      if (!openFailed_.empty()) {
        const std::string file = openFailed_;
        openFailed_.clear();
        throwErrorText(zuErrFileOpen, zuTextFileOpen, file);
      }
    }
    const u32 kind = nextToken();
    if (kind == zuTokenKind::EndOfInput) return false;
    if (kind == zuTokenKind::EndOfLine) {
      if (inDisabled_) return false;
      continue;
    }
    out.name->clear();
    out.ttl->clear();
    *out.type = zuRRType::kNone;
    out.rdata->clear();
    out.comment->clear();
    out.aging->clear();
    if (kind == zuTokenKind::Comment) {
      if (inDisabled_) {
        // ";<!dis:>text": a disabled comment line.
        if (lexer_mf_.tokenPrefix() != ">") return false;
        *out.comment = lexer_->tokenText();
        return true;
      }
      std::string text = lexer_->tokenText();
      if (in_.parseDisabled && zuStartsWithNoCase(text.c_str(), "<!dis:") && readDisabled(out)) {
        enabled = false;
        return true;
      }
      if (!in_.keepComments) {
        // The comment goes, and the origin a marker in it was read under.
        markerOrigin_.clear();
        continue;
      }
      out.name->clear();
      out.ttl->clear();
      *out.type = zuRRType::kNone;
      out.rdata->clear();
      out.aging->clear();
      *out.comment = std::move(text);
      enabled = true;
      return true;
    }
    if (kind == zuTokenKind::Word) {
      if (lexer_->tokenText()[0] == '$') {
        // Nothing inside a disabled marker is carried out.
        if (inDisabled_) return false;
        if (directive(out)) {
          enabled = true;
          return true;
        }
        continue;
      }
      markerRead_ = false;
      if (recordLine(out, false, false)) {
        enabled = !markerRead_;
        return true;
      }
      continue;
    }
    throwErrorText(zuErrUnexpectedToken, zuTextUnexpectedToken, "");
  }
}

bool zuMasterFileParser::readDisabled(const Fields& out) {
  const u32 start = lexer_->tokenColumn() + 6;
  if (!lexer_mf_.skipDisabledMarker()) return false;
  bool got = false;
  disabledOrigin_ = origin_;
  escapeGreater(disabledOrigin_);
  {
    DisabledScope scope(lexer_mf_, inDisabled_, disabledColumn_, start);
    bool enabled = true;
    markerNameRefused_ = false;
    try {
      got = readNext(out, enabled);
    } catch (const zuException&) {
      // A marker whose text is no record is a note like any other comment.
      got = false;
    }
    lastWasSOA_ = false;
  }
  // Not a record: the whole comment stays an ordinary comment. Its relative
  // names may be possible under another origin: the one it was read under
  // goes with it, for the written zone to read it under.
  if (!got) {
    lexer_->skipRestOfLine();
    if (markerNameRefused_ && originKnown_ && !origin_.empty()) markerOrigin_ = origin_;
  }
  return got;
}

bool zuMasterFileParser::blankLine(const Fields& out) {
  // A typeless line with nothing but its comment is written as that comment
  // line, so it reads as one: a marker comment is the disabled record it holds.
  if (kind_ == zuTokenKind::Comment && in_.parseDisabled &&
      zuStartsWithNoCase(lexer_->tokenText(), "<!dis:")) {
    std::string text = lexer_->tokenText();
    if (readDisabled(out)) {
      markerRead_ = true;
      return true;
    }
    // What the marker's text left in the fields goes: a comment line is all.
    out.name->clear();
    out.ttl->clear();
    *out.type = zuRRType::kNone;
    out.rdata->clear();
    out.aging->clear();
    *out.comment = std::move(text);
  } else {
    finishLine(*out.comment);
  }
  return in_.keepComments;
}

void zuMasterFileParser::finishLine(std::string& comment) {
  if (kind_ == zuTokenKind::Comment) {
    comment = lexer_->tokenText();
    nextToken();
  }
  if (kind_ != zuTokenKind::EndOfLine && kind_ != zuTokenKind::EndOfInput)
    throwErrorText(zuErrExpectedEndOfLine, zuTextExpectedEndOfLine, "");
}

bool zuMasterFileParser::directive(const Fields& out) {
  const u32 which = lookupDirective(lexer_->tokenText());
  switch (which) {
    case kTTLDirective: {
      if (nextToken() != zuTokenKind::Word)
        throwErrorText(zuErrIncorrectTTL, zuTextIncorrectTTL, "");
      const std::string value = tokenText();
      if (!isTTL(value.c_str())) throwErrorText(zuErrIncorrectTTL, zuTextIncorrectTTL, "");
      in_.ttlDirectiveSeen = true;
      if (in_.zoneTTL.empty()) {
        in_.zoneTTL = in_.currentTTL = value;
      } else {
        in_.currentTTL = value;
        if (value != in_.zoneTTL) in_.ttlChanged = true;
      }
      nextToken();
      std::string comment;
      finishLine(comment);
      return false;
    }
    case kOrigin: {
      nextToken();
      expectWord();
      std::string value = tokenText();
      escapeQuotedName(value);
      escapeControls(value);
      qualifyName(value);
      escapeLeadingDollar(value);
      checkName(value);
      origin_ = value;
      originKnown_ = true;
      nextToken();
      std::string comment;
      finishLine(comment);
      return false;
    }
    case kInclude: {
      if (includesNotAllowed_)
        throwErrorText(zuErrIncludeNotSupported, zuTextIncludeNotSupported, "");
      nextToken();
      expectWord();
      std::string raw = lexer_->tokenText();
      // A control byte would be written back as "\DDD", another file's name.
      if (std::any_of(raw.begin(), raw.end(), isControl))
        throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
      std::string file = raw;
      if (file.size() >= 2 && file.front() == '"' && file.back() == '"')
        file = file.substr(1, file.size() - 2);
      std::string includeOrigin = origin_;
      std::string originWord;
      if (nextToken() == zuTokenKind::Word) {
        originWord = lexer_->tokenText();
        // Held as "$ORIGIN" holds its name.
        includeOrigin = tokenText();
        escapeQuotedName(includeOrigin);
        escapeControls(includeOrigin);
        qualifyName(includeOrigin);
        escapeLeadingDollar(includeOrigin);
        checkName(includeOrigin);
        nextToken();
      }
      std::string comment;
      finishLine(comment);
      if (in_.keepDirectives) {
        *out.type = zuRRType::kInclude;
        // What the included file is read under, which the writer states just
        // before the line wherever it puts it: the owner in force (a line of
        // that owner goes before it); under "$TTL", the one in force, which
        // the writer states around the line when it is not the zone's.
        // Without "$TTL" no TTL text: the included file's records take the
        // TTL last stated (kept as the aging text, a line stating it goes
        // before it), and the writer puts no "$TTL" before the line, which
        // would put the file under "$TTL" rules.
        *out.name = in_.haveOwner ? in_.previousOwner : std::string();
        *out.ttl = in_.ttlDirectiveSeen ? in_.currentTTL : std::string();
        if (!in_.ttlDirectiveSeen) *out.aging = in_.lastStatedTTL;
        // Written back, the line stands where no "$ORIGIN" is: the origin it was
        // read under becomes explicit.
        const bool explicitOrigin = originKnown_ && !includeOrigin.empty() &&
                                    (originWord.empty() || originWord != includeOrigin);
        // Built from its words, whatever ended the line: the end of the
        // input has taken the line's text with it, and a "(" group has no
        // place in one line.
        *out.rdata = "$INCLUDE " + raw;
        if (explicitOrigin)
          *out.rdata += " " + includeOrigin;
        else if (!originWord.empty())
          *out.rdata += " " + originWord;
        *out.comment = comment;
        return true;
      }
      openInclude(file, includeOrigin);
      return false;
    }
    case kGenerate:
      return generate(out);
    default:
      break;
  }
  lexer_->raise(zuErrUnexpectedToken, zuTextUnexpectedToken, "");
}

void zuMasterFileParser::openInclude(const std::string& file, const std::string& origin) {
  namespace fs = std::filesystem;
  std::error_code error;
  bool allowed = fs::is_regular_file(fs::path(file), error);
  if (allowed && !includeRoot_.empty()) {
    const fs::path real = fs::canonical(fs::path(file), error);
    std::error_code rootError;
    const fs::path root = fs::canonical(fs::path(includeRoot_), rootError);
    const fs::path relative = real.lexically_relative(root);
    allowed = !error && !rootError && !relative.empty() && *relative.begin() != "..";
  }
  if (!allowed) throwErrorText(zuErrFileOpen, zuTextIncludeOpen, file);
  auto nested = std::make_unique<zuMasterFileParser>(file, origin);
  // Owner, TTL state, options and limits go in as one value; an included
  // file knows its origin, includes nothing and keeps no SOA.
  nested->in_ = in_;
  nested->originKnown_ = true;
  nested->includesNotAllowed_ = true;
  nested->ignoreSOA_ = true;
  nested->lexer_mf_.setMaxLineLength(lexer_mf_.maxLineLength());
  if (!nested->lexer_mf_.openFile(file)) throwErrorText(zuErrFileOpen, zuTextIncludeOpen, file);
  include_ = std::move(nested);
}

void zuMasterFileParser::generated(const Fields& out) {
  const i64 counter = generator_.next();
  const u32 type = generator_.type();
  if (generator_.ownerIsOrigin()) {
    *out.name = origin_;
  } else {
    *out.name = substitute(generator_.ownerTemplate(), counter);
    qualifyName(*out.name);
    escapeLeadingDollar(*out.name);
  }
  checkName(*out.name);
  in_.lastOwner = *out.name;
  in_.haveLastOwner = true;
  *out.ttl = generator_.ttl();
  *out.type = type;
  const std::string rdata = substitute(generator_.rdataTemplate(), counter);
  // Each name field is completed as a record line's would be.
  out.rdata->clear();
  u32 index = 0;
  for (std::size_t start = 0;; ++index) {
    const std::size_t end = rdata.find(separator_, start);
    std::string field = rdata.substr(start, end == std::string::npos ? end : end - start);
    // "@" is the origin in every field, as on a record line.
    if (field == "@")
      field = origin_;
    else if (zuRRTypeIsNameField(type, index))
      qualifyName(field);
    if (zuRRTypeIsNameField(type, index)) checkName(field);
    if (index > 0) out.rdata->push_back(separator_);
    *out.rdata += field;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out.comment->clear();
  out.aging->clear();
}

std::string zuMasterFileParser::substitute(const std::string& pattern, i64 counter) {
  std::string out;
  if (!zuGenerator::substitute(pattern, counter, out))
    throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
  return out;
}

bool zuMasterFileParser::generate(const Fields& out) {
  // The directive: range, owner template, then a record line without owner.
  nextToken();
  expectWord();
  const std::string rangeText = lexer_->tokenText();
  zuGenerator::Range range;
  const zuGenerator::Fault fault = zuGenerator::parseRange(rangeText, in_.maxGenerated, range);
  if (fault == zuGenerator::Fault::kFormat)
    throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
  if (fault == zuGenerator::Fault::kRange)
    throwErrorText(zuErrInvalidRange, zuTextInvalidRange, "");
  nextToken();
  expectWord();
  std::string ownerTemplate = lexer_->tokenText();
  escapeQuotedName(ownerTemplate);
  escapeControls(ownerTemplate);
  const bool ownerIsOrigin = ownerTemplate == "@";
  std::string ttl;
  u32 type = 0;
  std::string rdata;
  std::string comment;
  std::string aging;
  std::string unusedName;
  const Fields line{&unusedName, &ttl, &type, &rdata, &comment, &aging};
  recordLine(line, true, true);
  if (!zuGenerator::generates(type)) throwErrorText(zuErrInvalidRange, zuTextInvalidRange, "");
  // Templates are checked once here, so that a bad one fails on its own line;
  // kept, as they are written, with the origin, so that the text reads back.
  if (in_.keepDirectives) {
    const std::string keptOwner =
        zuGenerator::qualified(ownerIsOrigin ? "" : ownerTemplate, origin_, originKnown_);
    const std::string keptRdata =
        zuRRTypeIsNameField(type, 0) ? zuGenerator::qualified(rdata, origin_, originKnown_) : rdata;
    // The counter's value only grows: the first and the last show every fault.
    for (const i64 at : {range.start, range.stop}) {
      substitute(keptOwner, at);
      substitute(keptRdata, at);
    }
    const char sep = separator_;
    std::string text = "$GENERATE";
    text += sep;
    text += rangeText;
    text += sep;
    text += keptOwner;
    text += sep;
    if (!ttl.empty()) {
      text += ttl;
      text += sep;
    }
    text += zuRRTypeName(type);
    text += sep;
    text += keptRdata;
    *out.type = zuRRType::kGenerate;
    *out.rdata = std::move(text);
    *out.comment = comment;
    return true;
  }
  for (const i64 at : {range.start, range.stop}) {
    if (!ownerIsOrigin) substitute(ownerTemplate, at);
    substitute(rdata, at);
  }
  // Counted whole when it starts, so that a directive past the total fails
  // on its own line before it makes anything.
  const u64 records = static_cast<u64>((range.stop - range.start) / range.step) + 1;
  if (records > in_.maxGeneratedTotal || *in_.generatedTotal > in_.maxGeneratedTotal - records)
    throwErrorText(zuErrInvalidRange, zuTextInvalidRange, "");
  *in_.generatedTotal += records;
  generator_.start(range, type, ttl, ownerTemplate, ownerIsOrigin, rdata);
  return false;
}

bool zuMasterFileParser::recordLine(const Fields& out, bool ownerless, bool rawRdata) {
  // The caller's strings are the buffers: their room is reused line after line.
  std::string& owner = *out.name;
  owner.clear();
  bool ownerGiven = false;
  if (ownerless) {
    nextToken();
  } else {
    const u32 column = lexer_->tokenColumn();
    if (column == 0 || (inDisabled_ && column == disabledColumn_)) {
      owner = tokenText();
      escapeQuotedName(owner);
      qualifyName(owner);
      escapeControls(owner);
      checkName(owner);
      ownerGiven = true;
      nextToken();
    }
  }
  bool haveTTL = false;
  bool haveClass = false;
  std::string& ttl = *out.ttl;
  std::string& aging = *out.aging;
  ttl.clear();
  aging.clear();
  for (;;) {
    expectWord();
    const char* word = lexer_->tokenText();
    const std::size_t length = std::strlen(word);
    if (word[0] == '[' && length >= 2 && word[length - 1] == ']') {
      std::size_t prefix = 0;
      if (zuStartsWithNoCase(word, "[AGE:"))
        prefix = 5;
      else if (zuStartsWithNoCase(word, "[Aging:"))
        prefix = 7;
      if (prefix == 0 || prefix > length - 1)
        throwErrorText(zuErrIncorrectRecord, zuTextIncorrectRecord, "");
      aging.assign(word + prefix, length - 1 - prefix);
      escapeControls(aging);
      nextToken();
      continue;
    }
    if (zuIsDigit(static_cast<u8>(word[0]))) {
      if (haveTTL) throwErrorText(zuErrIncorrectRecord, zuTextIncorrectRecord, "");
      if (!isTTL(word)) throwErrorText(zuErrIncorrectTTL, zuTextIncorrectTTL, "");
      ttl = word;
      haveTTL = true;
      nextToken();
      continue;
    }
    const u32 recordClass = lookupClass(word);
    if (recordClass != 0) {
      if (haveClass) throwErrorText(zuErrIncorrectRecord, zuTextIncorrectRecord, "");
      if (recordClass != kClassIN)
        throwErrorText(zuErrUnsupportedClass, zuTextUnsupportedClass, "");
      haveClass = true;
      nextToken();
      continue;
    }
    break;
  }
  const char* mnemonic = lexer_->tokenText();
  const u32 type = zuRRTypeFromName(mnemonic);
  if (type == zuRRType::kNone && zuStrCompare(mnemonic, "N/A", false) != 0)
    throwErrorText(zuErrUnknownRRType, zuTextUnknownRRType, "");
  // A second SOA is read and dropped: never written, it sets no owner or TTL
  // for what follows (an included file's SOA sets them, as BIND reads it).
  const bool dropped = type == zuRRType::kSOA && !ownerless && !inDisabled_ && soaSeen_;
  if (type != zuRRType::kNone && !ownerless) {
    if (ownerGiven) {
      // A disabled record reads the previous owner but never sets it.
      if (!inDisabled_ && !dropped) {
        in_.previousOwner = in_.lastOwner = owner;
        in_.haveOwner = in_.haveLastOwner = true;
      }
    } else if (inDisabled_) {
      // A disabled line takes the owner of the record before it, as the
      // written zone, where every record names its owner, gives it; taken in,
      // the owner is as the disabled line writes it.
      // Before any owner it is the origin: were it no record, the written
      // zone, with its SOA first, would make it one.
      owner = in_.haveLastOwner ? in_.lastOwner : std::string();
      escapeGreater(owner);
    } else {
      // A line that starts with white space needs an owner to continue (as in
      // BIND, a generated record sets none).
      if (!in_.haveOwner) throwErrorText(zuErrIncorrectRecord, zuTextIncorrectRecord, "");
      owner = in_.previousOwner;
    }
  }
  if (type != zuRRType::kNone) {
    if (!haveTTL)
      ttl = inheritedTTL();
    else if (!inDisabled_ && !dropped)
      in_.lastStatedTTL = ttl;
  }
  std::string& rdata = *out.rdata;
  rdata.clear();
  readRdata(type, rdata, rawRdata);
  std::string& comment = *out.comment;
  comment.clear();
  if (type == zuRRType::kNone && !ownerless && !inDisabled_ && owner.empty() && ttl.empty() &&
      aging.empty() && rdata.empty())
    return blankLine(out);
  finishLine(comment);
  if (type == zuRRType::kSOA && !ownerless && !inDisabled_) {
    // Only the first live SOA counts; every later one is read and dropped.
    if (ignoreSOA_ || soaSeen_) {
      ignoreSOA_ = true;
      return false;
    }
    in_.soaMinimum = zuGetField(rdata, 6, separator_);
    if (in_.zoneTTL.empty()) in_.zoneTTL = in_.currentTTL = in_.soaMinimum;
    soaSeen_ = true;
    lastWasSOA_ = true;
  }
  *out.type = type;
  return true;
}

void zuMasterFileParser::readText(std::string& field) {
  const char* word = lexer_->tokenText();
  std::size_t length = std::strlen(word);
  if (length >= 2 && word[0] == '"' && word[length - 1] == '"') {
    ++word;
    length -= 2;
  }
  if (decodedLength(std::string_view(word, length)) > kMaxStringBytes)
    throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
  field.assign(word, length);
}

void zuMasterFileParser::readRdata(u32 type, std::string& rdata, bool raw) {
  nextToken();
  // RFC 3597 generic rdata of a known type is that type's record, never text.
  if (kind_ == zuTokenKind::Word && std::strcmp(lexer_->tokenText(), "\\#") == 0 &&
      zuRRTypeInfoFor(type) != nullptr) {
    // A "$GENERATE" template is text the counter goes into, not bytes (BIND
    // refuses it too): read as bytes, a kept directive would change its text.
    if (raw) throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
    readGeneric(type, rdata);
    return;
  }
  if (type == zuRRType::kSOA) {
    readSOA(rdata);
    return;
  }
  if (type == zuRRType::kLOC) {
    readLOC(rdata);
    return;
  }
  std::string field;
  bool listStarted = false;
  u32 words = 0;
  for (u32 index = 0; kind_ == zuTokenKind::Word; ++index) {
    ++words;
    const u32 kind = zuRRTypeFieldKind(type, index);
    if (raw) {
      field = lexer_->tokenText();
      if (kind == zuRRFieldKind::kName) escapeQuotedName(field);
    } else if (kind == zuRRFieldKind::kName) {
      field = tokenText();
      escapeQuotedName(field);
      qualifyName(field);
    } else if (kind == zuRRFieldKind::kText) {
      readText(field);
    } else {
      field = tokenText();
    }
    // The pieces of a key or signature join into one word: a quoted piece
    // keeps its quotes as characters.
    if (kind == zuRRFieldKind::kKeyPiece) escapeQuotedName(field);
    escapeControls(field);
    // A template's names are checked as generated.
    if (!raw && kind == zuRRFieldKind::kName) checkName(field);
    const bool listWord = kind == zuRRFieldKind::kListWord;
    // An empty word ("@" under an empty origin) in a list would leave blanks
    // that a second read folds away: it names nothing, so it goes.
    if (listWord && field.empty()) {
      nextToken();
      continue;
    }
    if (index > 0) {
      // The list's first word is a field of its own, the rest join it; so is
      // a key's first piece.
      if (listWord && listStarted)
        rdata.push_back(' ');
      else if (kind != zuRRFieldKind::kKeyPiece ||
               zuRRTypeFieldKind(type, index - 1) != zuRRFieldKind::kKeyPiece)
        rdata.push_back(separator_);
      // Key and signature pieces join with nothing between them.
      else if (!field.empty() && zuIsDigit(static_cast<u8>(field[0])) &&
               endsInShortDigitEscape(rdata))
        throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
    }
    rdata += field;
    listStarted = listStarted || listWord;
    nextToken();
  }
  // A truncated line is no record pointing at the origin: a name missing is
  // refused, as every peer refuses it.
  if (words < zuRRTypeFieldsToLastName(type))
    throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
}

void zuMasterFileParser::readGeneric(u32 type, std::string& rdata) {
  // "\#", the rdata's length in bytes, then its bytes in hex, split into words
  // anywhere; read through the type's wire form into its own fields.
  nextToken();
  const char* lengthText = kind_ == zuTokenKind::Word ? lexer_->tokenText() : "";
  if (!zuIsDigits(lengthText)) throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
  // Leading zeros are taken, as by every peer.
  while (lengthText[0] == '0' && lengthText[1] != 0) ++lengthText;
  if (std::strlen(lengthText) > 5) throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
  const std::size_t length = std::stoul(lengthText);
  if (length > 0xFFFF) throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
  std::string hex;
  while (nextToken() == zuTokenKind::Word) {
    hex += lexer_->tokenText();
    if (hex.size() > 2 * length) throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
  }
  std::vector<u8> wire;
  if (hex.size() != 2 * length || !zuHexDecode(wire, hex) ||
      !zuWireRdataToText(type, wire, rdata))
    throwErrorText(zuErrIncorrectFormat, zuTextIncorrectFormat, "");
}

void zuMasterFileParser::readSOA(std::string& rdata) {
  for (int i = 0; i < 2; ++i) {
    expectWord();
    std::string name = tokenText();
    escapeQuotedName(name);
    qualifyName(name);
    escapeControls(name);
    checkName(name);
    rdata += name;
    rdata.push_back(separator_);
    nextToken();
  }
  {
    const char* serial = kind_ == zuTokenKind::Word ? lexer_->tokenText() : "";
    u64 value = 0;
    bool ok = *serial != 0;
    for (const char* p = serial; ok && *p != 0; ++p) {
      ok = zuIsDigit(static_cast<u8>(*p));
      value = value * 10 + static_cast<u64>(*p - '0');
      if (value > 0xFFFFFFFFull) ok = false;
    }
    if (!ok) throwErrorText(zuErrExpectedInteger, zuTextExpectedInteger, "");
    rdata += serial;
    nextToken();
  }
  for (int i = 0; i < 4; ++i) {
    if (kind_ != zuTokenKind::Word || !isTTL(lexer_->tokenText()))
      throwErrorText(zuErrExpectedValue, zuTextExpectedValue, "");
    rdata.push_back(separator_);
    rdata += lexer_->tokenText();
    nextToken();
  }
}

void zuMasterFileParser::readLOC(std::string& rdata) {
  std::string latitude;
  std::string longitude;
  std::string rest;
  int part = 0;
  while (kind_ == zuTokenKind::Word) {
    std::string word = tokenText();
    // BIND reads LOC numbers skipping the white space before them (a form
    // feed, say) but refuses it written back as "\012": it goes.
    const std::size_t lead = word.find_first_not_of("\t\n\v\f\r");
    if (lead != 0 && lead != std::string::npos &&
        (zuIsDigit(static_cast<u8>(word[lead])) || word[lead] == '-' || word[lead] == '.'))
      word.erase(0, lead);
    escapeControls(word);
    if (part < 2) {
      std::string& into = part == 0 ? latitude : longitude;
      // "@" under an empty origin adds nothing, not a second space.
      if (!into.empty() && !word.empty()) into.push_back(' ');
      into += word;
      const bool end = part == 0 ? zuStrCompare(word.c_str(), "N", false) == 0 ||
                                       zuStrCompare(word.c_str(), "S", false) == 0
                                 : zuStrCompare(word.c_str(), "E", false) == 0 ||
                                       zuStrCompare(word.c_str(), "W", false) == 0;
      if (end) ++part;
    } else {
      rest.push_back(separator_);
      rest += word;
    }
    nextToken();
  }
  rdata = latitude;
  // A latitude with nothing after it is one field, not one and an empty one.
  if (part >= 1 && !longitude.empty()) {
    rdata.push_back(separator_);
    rdata += longitude;
  }
  rdata += rest;
}

void zuMasterFileParser::parse(zuRecordCollection& collection, bool requireSOA) {
  in_.ttlChanged = false;
  bool soaArrived = false;
  // One free record carries every line into the collection, which copies it.
  zuResourceRecord record;
  while (fillRecord(record)) {
    collection.add(record, 1);
    const std::string& name = record.name();
    if (!soaArrived && lastWasSOA_) {
      soaArrived = true;
      collection.setZoneTTL(in_.zoneTTL);
      if (!name.empty() && collection.origin().empty()) {
        std::string origin = name;
        if (!zuIsAbsoluteName(origin)) origin.push_back('.');
        collection.setOrigin(origin, true);
      }
    }
  }
  // A zone without SOA keeps its "$TTL".
  if (!soaArrived && !in_.zoneTTL.empty()) collection.setZoneTTL(in_.zoneTTL);
  if (requireSOA && !soaArrived) throwErrorText(zuErrMissingSOA, zuTextMissingSOA, "");
}
