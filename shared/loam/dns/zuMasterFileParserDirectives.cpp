// The directives: "$TTL", "$ORIGIN", "$INCLUDE" (kept as a line, or read
// through a nested parser) and "$GENERATE" (kept, or run by zuGenerator).
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "loam/base/zuException.h"
#include "loam/base/zuString.h"
#include "loam/dns/internal/zuMasterFileText.h"
#include "loam/dns/zuDNSName.h"
#include "loam/dns/zuGenerator.h"
#include "loam/dns/zuMasterFileErrors.h"
#include "loam/dns/zuMasterFileParser.h"
#include "loam/dns/zuRRType.h"

using zuMasterFileText::escapeControls;
using zuMasterFileText::escapeLeadingDollar;
using zuMasterFileText::escapeQuotedName;
using zuMasterFileText::isControl;

namespace {

constexpr u32 kGenerate = 1;
constexpr u32 kInclude = 2;
constexpr u32 kOrigin = 3;
constexpr u32 kTTLDirective = 4;
// Sorted by upper-case name, searched by bisection.
constexpr zuMasterFileText::NamedCode kDirectives[] = {{"$GENERATE", kGenerate},
                                                       {"$INCLUDE", kInclude},
                                                       {"$ORIGIN", kOrigin},
                                                       {"$TTL", kTTLDirective}};

// The file a quoted "$INCLUDE" name opens: inside the quotes a backslash before
// a quote is dropped, as BIND and Knot open the name; every other backslash is
// a character of the name, as BIND keeps it.
std::string quotedFileName(const std::string& inside) {
  std::string file;
  file.reserve(inside.size());
  std::size_t backslashes = 0;
  for (char c : inside) {
    if (c == '"' && backslashes % 2 == 1) file.pop_back();
    backslashes = c == '\\' ? backslashes + 1 : 0;
    file.push_back(c);
  }
  return file;
}

}  // namespace

u32 zuMasterFileParser::lookupDirective(const char* text) {
  return zuMasterFileText::lookup(kDirectives, text);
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
        file = quotedFileName(file.substr(1, file.size() - 2));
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
        if (explicitOrigin || !originWord.empty()) *out.rdata += " " + includeOrigin;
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
