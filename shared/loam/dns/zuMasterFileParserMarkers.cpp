// Records disabled inside ";<!dis:...>" comments: the marker's text is read
// as a record line of its own, confined to its line, and changes no state.
#include <string>

#include "loam/base/zuException.h"
#include "loam/base/zuString.h"
#include "loam/dns/internal/zuMasterFileText.h"
#include "loam/dns/zuMasterFileFormatLexer.h"
#include "loam/dns/zuMasterFileParser.h"
#include "loam/dns/zuRRType.h"

using zuMasterFileText::escapeGreater;

namespace {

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

}  // namespace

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
