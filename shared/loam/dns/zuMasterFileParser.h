#pragma once
// Reads zone master-file text (what the zone writer produces, and ordinary
// hand-written zone files) into records, one at a time or into a collection.
// Handles "$TTL", "$ORIGIN", "$INCLUDE" (through a nested parser) and
// "$GENERATE", owner and TTL inheritance, "[AGE:...]" aging values, records
// disabled inside ";<!dis:...>" comments, and the per-type rdata rules.
// Escapes stay in the record text as written.
//
// Input is hostile: a line is capped by the lexer, a "$GENERATE" directive by
// maxGenerated(), all the directives of one input (its included files too) by
// maxGeneratedTotal(), and an include is opened only when it is a regular file
// (inside includeRoot() when one is set); an included file includes nothing.
// A disabled record is read from its own comment only: nothing inside one is
// carried out and it changes no parser state (owner, TTL, SOA).
#include <memory>
#include <string>

#include "loam/dns/zuCustomParser.h"
#include "loam/dns/zuGenerator.h"
#include "loam/dns/zuMasterFileFormatLexer.h"
#include "loam/platform/zuTypes.h"

class zuRecordCollection;
class zuResourceRecord;

class zuMasterFileParser : public zuCustomParser {
 public:
  static constexpr u64 kDefaultMaxGenerated = 65536;
  static constexpr u64 kDefaultMaxGeneratedTotal = 262144;

  // Opens the file; one that cannot be opened is reported (zuErrFileOpen) by
  // the first read.
  zuMasterFileParser(const std::string& fileName, const std::string& origin, bool originKnown,
                     bool includesNotAllowed);
  // No input yet: a name for messages and an origin (not known).
  zuMasterFileParser(const std::string& name, const std::string& origin);
  ~zuMasterFileParser() override;

  bool openFile(const std::string& name) override;
  // Reads from a caller's stream (not owned) under a name for messages.
  void setStream(std::istream& stream, const std::string& name);

  void reset() override;
  const char* tokenText() override;

  bool nextRecord(std::string& name, std::string& ttl, u32& type, std::string& rdata,
                  std::string& comment, std::string& aging, bool& enabled);
  bool nextRecord(std::string& name, std::string& ttl, u32& type, std::string& rdata,
                  std::string& comment, bool& enabled);
  bool fillRecord(zuResourceRecord& record);
  void parse(zuRecordCollection& collection, bool requireSOA);

  void qualifyName(std::string& name) const;
  static u32 lookupClass(const char* text);
  static u32 lookupDirective(const char* text);
  void restOfLine(std::string& text);

  const std::string& origin() const { return origin_; }
  void setOrigin(const std::string& origin, bool known) {
    origin_ = origin;
    originKnown_ = known;
  }
  bool originKnown() const { return originKnown_; }
  const std::string& zoneTTL() const { return in_.zoneTTL; }
  const std::string& currentTTL() const { return in_.currentTTL; }
  const std::string& soaMinimum() const { return in_.soaMinimum; }
  // The origin the last record returned, a comment, was read under when it
  // holds a disabled-record marker with a name impossible there; else empty.
  const std::string& markerOrigin() const { return markerOrigin_; }

  void setKeepComments(bool on) { in_.keepComments = on; }
  void setParseDisabled(bool on) { in_.parseDisabled = on; }
  void setKeepDirectives(bool on) { in_.keepDirectives = on; }
  // Includes are opened only below this folder (empty: anywhere).
  void setIncludeRoot(const std::string& folder) { includeRoot_ = folder; }
  const std::string& includeRoot() const { return includeRoot_; }
  void setMaxGenerated(u64 records) { in_.maxGenerated = records; }
  u64 maxGenerated() const { return in_.maxGenerated; }
  // Records that "$GENERATE" may make from one input, included files counted;
  // a directive that would pass it is refused whole (zuErrInvalidRange). A
  // new input (openFile, setStream) or reset starts the count again.
  void setMaxGeneratedTotal(u64 records) { in_.maxGeneratedTotal = records; }
  u64 maxGeneratedTotal() const { return in_.maxGeneratedTotal; }
  void setMaxLineLength(u32 bytes) { lexer_mf_.setMaxLineLength(bytes); }

 private:
  struct Fields {
    std::string* name;
    std::string* ttl;
    u32* type;
    std::string* rdata;
    std::string* comment;
    std::string* aging;
  };

  void init();
  bool readNext(const Fields& out, bool& enabled);
  bool readDisabled(const Fields& out);
  bool directive(const Fields& out);
  bool recordLine(const Fields& out, bool ownerless, bool rawRdata);
  void readRdata(u32 type, std::string& rdata, bool raw);
  // RFC 3597 generic rdata ("\# length hex") of a type of the table.
  void readGeneric(u32 type, std::string& rdata);
  void readSOA(std::string& rdata);
  void readLOC(std::string& rdata);
  bool blankLine(const Fields& out);
  void finishLine(std::string& comment);
  bool generate(const Fields& out);
  void generated(const Fields& out);
  // The template at the counter; a fault is 1812 on the current line.
  std::string substitute(const std::string& pattern, i64 counter);
  void readText(std::string& field);
  void openInclude(const std::string& file, const std::string& origin);
  void expectWord();
  const std::string& originText() const;
  void checkName(const std::string& name);
  static bool isTTL(const char* text);
  // The TTL text a record line without one takes here (empty: the zone's).
  const std::string& inheritedTTL() const {
    static const std::string kNone;
    if (in_.ttlChanged) return in_.currentTTL;
    return in_.ttlDirectiveSeen ? kNone : in_.lastStatedTTL;
  }

  // What an included file's parser starts from, copied from its includer's
  // as one value: options, limits, the owner and the TTL state.
  struct Inherited {
    bool keepComments = true;
    bool parseDisabled = true;
    bool keepDirectives = true;
    bool ttlChanged = false;
    std::string soaMinimum;
    std::string zoneTTL;
    std::string currentTTL;
    // RFC 1035: without "$TTL", a record without TTL takes the last one stated.
    bool ttlDirectiveSeen = false;
    std::string lastStatedTTL;
    std::string previousOwner;
    bool haveOwner = false;
    // The owner of the last record read, generated ones included.
    std::string lastOwner;
    bool haveLastOwner = false;
    u64 maxGenerated = kDefaultMaxGenerated;
    u64 maxGeneratedTotal = kDefaultMaxGeneratedTotal;
    // Where the generators' records are counted: this input's own count, or
    // its includer's.
    u64* generatedTotal = nullptr;
  };

  zuMasterFileFormatLexer lexer_mf_;
  Inherited in_;
  std::unique_ptr<zuMasterFileParser> include_;
  std::string origin_;
  bool originKnown_ = false;
  bool ignoreSOA_ = false;
  bool soaSeen_ = false;
  char separator_ = '\t';
  u32 disabledColumn_ = 0;
  bool inDisabled_ = false;
  bool lastWasSOA_ = false;
  // The origin as a disabled record's text writes it.
  std::string disabledOrigin_;
  // The line just read was a typeless line whose comment held a disabled record.
  bool markerRead_ = false;
  // A name inside the disabled marker being read was refused.
  bool markerNameRefused_ = false;
  std::string markerOrigin_;
  std::string includeRoot_;
  // Records the generators of this input have been given; an included file's
  // parser counts into its includer's.
  u64 generated_ = 0;
  std::string openFailed_;

  // The "$GENERATE" directive being run.
  zuGenerator generator_;
};
