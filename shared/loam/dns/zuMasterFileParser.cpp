#include "loam/dns/zuMasterFileParser.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "loam/base/zuException.h"
#include "loam/base/zuString.h"
#include "loam/dns/internal/zuMasterFileText.h"
#include "loam/dns/zuDNSName.h"
#include "loam/dns/zuGenerator.h"
#include "loam/dns/zuMasterFileErrors.h"
#include "loam/dns/zuRRType.h"
#include "loam/dns/zuRecordCollection.h"
#include "loam/dns/zuResourceRecord.h"
#include "loam/dns/zuTextChecks.h"
#include "loam/dns/zuWireRdata.h"

using zuMasterFileText::escapeControls;
using zuMasterFileText::escapeGreater;
using zuMasterFileText::escapeQuotedName;

namespace {

constexpr u32 kClassIN = 1;
constexpr u32 kClassCS = 2;
constexpr u32 kClassCH = 3;
constexpr u32 kClassHS = 4;
// Sorted by upper-case name, searched by bisection.
constexpr zuMasterFileText::NamedCode kClasses[] = {
    {"CH", kClassCH}, {"CS", kClassCS}, {"HS", kClassHS}, {"IN", kClassIN}};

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

u32 zuMasterFileParser::lookupClass(const char* text) {
  return zuMasterFileText::lookup(kClasses, text);
}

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

void zuMasterFileParser::finishLine(std::string& comment) {
  if (kind_ == zuTokenKind::Comment) {
    comment = lexer_->tokenText();
    nextToken();
  }
  if (kind_ != zuTokenKind::EndOfLine && kind_ != zuTokenKind::EndOfInput)
    throwErrorText(zuErrExpectedEndOfLine, zuTextExpectedEndOfLine, "");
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
  // A zone without SOA keeps its "$TTL", also when a line is refused: the
  // records read before it were read under it.
  const auto keepTTL = [&] {
    if (!soaArrived && !in_.zoneTTL.empty()) collection.setZoneTTL(in_.zoneTTL);
  };
  try {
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
  } catch (const zuException&) {
    keepTTL();
    throw;
  }
  keepTTL();
  if (requireSOA && !soaArrived) throwErrorText(zuErrMissingSOA, zuTextMissingSOA, "");
}
