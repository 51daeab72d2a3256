#include "loam/dns/zuZoneWriter.h"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <vector>

#include "loam/base/zuString.h"
#include "loam/dns/zuDNSName.h"
#include "loam/dns/zuRRDataNames.h"
#include "loam/dns/zuRRType.h"
#include "loam/dns/zuRecordCollection.h"
#include "loam/dns/zuResourceRecord.h"

namespace {

bool isControl(u8 c) { return c < 32 || c == 127; }

void writeDigits(std::ostream& out, u8 c) {
  const char text[3] = {static_cast<char>('0' + c / 100), static_cast<char>('0' + (c / 10) % 10),
                        static_cast<char>('0' + c % 10)};
  out.write(text, 3);
}

void writeEscape(std::ostream& out, u8 c) {
  out.put('\\');
  writeDigits(out, c);
}

// How text outside the quoted strings of TXT, HINFO and NAPTR is written.
struct Escapes {
  // Rdata: a quoted word stays one, as the parser keeps it; elsewhere (names,
  // TTL, aging) and in the middle of a word every quote is escaped.
  bool keepStrings = false;
  // A disabled line ends at a '>' outside quotes: one there is escaped.
  bool disabled = false;
  // The TAB separators of a directive's text stay as they are.
  bool keepTab = false;
  // A "]" follows the word (aging): a last backslash escapes it as it is read
  // back, and stays.
  bool beforeBracket = false;
};

// Whether the quote at a position opens a quoted word of the text: it starts
// the text or follows a blank, and an unescaped quote closes it at the end of
// the text or before a blank (the words of WKS and NSEC lists are joined by
// spaces, those of a directive by TABs). Any other quote would split the word where it stands.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the byte at a position is escaped: an odd run of backslashes before it.
bool isEscaped(std::string_view text, std::size_t at) {
  std::size_t backslashes = 0;
  while (at > backslashes && text[at - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

bool opensQuotedWord(std::string_view text, std::size_t at) {
  if (at > 0 && !(isBlank(text[at - 1]) && !isEscaped(text, at - 1))) return false;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1 == text.size() || isBlank(text[i + 1]);
  }
  return false;
}

// Writes a word as the parser reads it back: control bytes as "\DDD" (an
// escaped one as that escape alone, never a backslash and more), a quote or
// '>' that would end the word or the line escaped, and a last backslash,
// which would escape what follows the word, as "\092".
bool needsCare(u8 c) { return c == '\\' || c == '"' || c == '>' || isControl(c); }

void writeWord(std::ostream& out, std::string_view text, const Escapes& how) {
  // Most words hold nothing to escape: they go out in one piece.
  if (std::none_of(text.begin(), text.end(),
                   [](char c) { return needsCare(static_cast<u8>(c)); })) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return;
  }
  bool escaped = false;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<u8>(text[i]);
    if (escaped) {
      escaped = false;
      if (isControl(c) && !(how.keepTab && c == '\t'))
        writeDigits(out, c);
      else
        out.put(static_cast<char>(c));
      continue;
    }
    if (c == '\\') {
      if (i + 1 == text.size() && !how.beforeBracket) {
        out.write("\\092", 4);
      } else {
        out.put('\\');
        escaped = true;
      }
      continue;
    }
    if (isControl(c) && !(how.keepTab && c == '\t')) {
      writeEscape(out, c);
    } else if (c == '"') {
      if (inString || (how.keepStrings && opensQuotedWord(text, i))) {
        inString = !inString;
        out.put('"');
      } else {
        out.write("\\\"", 2);
      }
    } else if (c == '>' && how.disabled && !inString) {
      out.write("\\062", 4);
    } else {
      out.put(static_cast<char>(c));
    }
  }
}

// A comment is read back as the rest of its line, escapes and all: only what
// would end the line (LF, a CR just before the line end) and NUL, which the
// parser refuses outside comments and quotes, are written as "\DDD". A CR
// elsewhere in a comment stays a byte of it.
void writeNote(std::ostream& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<u8>(text[i]);
    if (c != '\n' && c != 0 && !(c == '\r' && i + 1 == text.size())) continue;
    out.write(text.data() + run, static_cast<std::streamsize>(i - run));
    writeEscape(out, c);
    run = i + 1;
  }
  out.write(text.data() + run, static_cast<std::streamsize>(text.size() - run));
}

// TXT and HINFO: each TAB-separated string in double quotes. A quote is
// escaped unless an odd run of backslashes already escapes it; a backslash
// that would escape the closing quote is written as "\092"; an escaped
// control byte is that byte's "\DDD" alone.
void writeQuotedStrings(std::ostream& out, std::string_view text) {
  out.put('"');
  std::size_t backslashes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<u8>(text[i]);
    const bool boundary = i + 1 == text.size() || text[i + 1] == '\t';
    if (c == '\\') {
      ++backslashes;
      if (boundary && backslashes % 2 == 1) {
        out.write("\\092", 4);
        backslashes = 0;
      } else {
        out.put('\\');
      }
      continue;
    }
    if (c == '\t') {
      // A TAB after a lone backslash is an escaped TAB inside the string.
      if (backslashes % 2 == 1)
        writeDigits(out, c);
      else
        out.write("\"\t\"", 3);
    } else if (c == '"') {
      if (backslashes % 2 == 0) out.put('\\');
      out.put('"');
    } else if (isControl(c)) {
      if (backslashes % 2 == 1)
        writeDigits(out, c);
      else
        writeEscape(out, c);
    } else {
      out.put(static_cast<char>(c));
    }
    backslashes = 0;
  }
  out.put('"');
}

// A name as stored, relative to the origin: "@" for the origin itself, and a
// name that is the label "@" escaped, as "@" alone reads as the origin.
void writeRelativeName(std::ostream& out, std::string_view name, const Escapes& how) {
  if (name.empty())
    out.put('@');
  else if (name == "@")
    out.write("\\@", 2);
  else
    writeWord(out, name, how);
}

void writeOwner(std::ostream& out, std::string_view owner, const char* origin, const Escapes& how) {
  // An owner at the start of a line that begins with "$" would read as a directive.
  if (!owner.empty() && owner.front() == '$') {
    out.write("\\$", 2);
    owner.remove_prefix(1);
    if (owner.empty()) return;
  }
  if (origin == nullptr) {
    writeRelativeName(out, owner, how);
    return;
  }
  const std::string_view base(origin);
  if (owner.empty()) {
    writeWord(out, base, how);
    return;
  }
  writeWord(out, owner, how);
  if (zuIsAbsoluteName(owner)) return;
  if (base.empty() || base.front() != '.') out.put('.');
  writeWord(out, base, how);
}

// A disabled line closes its marker before the comment; a live one gives the
// comment its own field.
void writeEnding(std::ostream& out, std::string_view note, bool enabled, char separator) {
  if (!enabled) {
    out.put('>');
    writeNote(out, note);
  } else if (!note.empty()) {
    out.put(separator);
    out.put(';');
    writeNote(out, note);
  }
}

// The rdata field by field: name fields as names, NAPTR's flags, services
// and regular expression as quoted strings (escaped like TXT), the others as
// words that keep their quoted strings.
void writeFields(std::ostream& out, u32 type, std::string_view data, const char* origin,
                 bool disabled) {
  const Escapes name{false, disabled, false};
  const Escapes other{true, disabled, false};
  u32 index = 0;
  for (std::size_t start = 0;; ++index) {
    const std::size_t end = data.find('\t', start);
    std::string_view field =
        data.substr(start, end == std::string_view::npos ? data.npos : end - start);
    if (index > 0) out.put('\t');
    const u32 kind = zuRRTypeFieldKind(type, index);
    if (kind == zuRRFieldKind::kText) {
      if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
        field = field.substr(1, field.size() - 2);
      writeQuotedStrings(out, field);
    } else if (kind == zuRRFieldKind::kName) {
      // Without an origin names stay as stored; an empty one is the origin, "@".
      if (origin != nullptr)
        writeWord(out, zuQualifyName(std::string(field), origin), name);
      else
        writeRelativeName(out, field, name);
    } else if (field.empty() && data.size() > 0) {
      // Between two separators an empty field would vanish; it came from "@"
      // under an empty origin, and reads back the same way.
      out.put('@');
    } else {
      writeWord(out, field, other);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void writeLine(std::ostream& out, std::string_view name, std::string_view ttl, u32 type,
               std::string_view data, std::string_view note, std::string_view aging, bool enabled,
               const char* origin, bool writeIN, char separator) {
  const Escapes word{false, !enabled, false};
  if (type == zuRRType::kTTL) {
    out << "$TTL ";
    if (ttl.empty())
      out << "86400";
    else
      writeWord(out, ttl, word);
    return;
  }
  if (type == zuRRType::kInclude || type == zuRRType::kGenerate) {
    // A disabled directive stays a comment, so that it can never come alive.
    if (!enabled) out << ";<!dis:";
    writeWord(out, data, Escapes{true, false, true});
    writeEnding(out, note, enabled, separator);
    return;
  }
  // With an aging value it is a full line, or the value would be lost.
  if (type == zuRRType::kNone && name.empty() && ttl.empty() && data.empty() && aging.empty()) {
    out << (enabled ? ";" : ";<!dis:>");
    writeNote(out, note);
    return;
  }
  if (!enabled) out << ";<!dis:";
  writeOwner(out, name, origin, word);
  if (!aging.empty()) {
    out.put(separator);
    out << "[AGE:";
    writeWord(out, aging, Escapes{false, !enabled, false, true});
    out.put(']');
  }
  out.put(separator);
  writeWord(out, ttl, word);
  if (writeIN) {
    out.put(separator);
    out << "IN";
  }
  out.put(separator);
  out << (type == zuRRType::kNone ? "N/A" : zuRRTypeName(type));
  out.put(separator);
  // TXT and HINFO: strings only.
  if (zuRRTypeFieldKind(type, 0) == zuRRFieldKind::kText) {
    // An empty text is one empty string: written as nothing it would be no TXT at all.
    writeQuotedStrings(out, data);
  } else {
    writeFields(out, type, data, origin, !enabled);
  }
  writeEnding(out, note, enabled, separator);
}

}  // namespace

void writeZoneLine(std::ostream& out, const char* name, const char* ttl, u32 type,
                   const char* rdata, const char* comment, const char* aging, bool enabled,
                   const char* origin, bool writeIN, char separator) {
  writeLine(out, name, ttl, type, rdata, comment, aging, enabled, origin, writeIN, separator);
}

std::string toString(const char* name, const char* ttl, u32 type, const char* rdata,
                     const char* comment, const char* aging, bool enabled, const char* origin,
                     bool writeIN, char separator) {
  std::ostringstream out;
  writeZoneLine(out, name, ttl, type, rdata, comment, aging, enabled, origin, writeIN, separator);
  return out.str();
}

std::ostream& operator<<(std::ostream& stream, const zuResourceRecord& record) {
  // The fields as stored, NUL bytes included.
  writeLine(stream, record.name(), record.TTL(), record.type(), record.data(), record.comment(),
            record.aging(), record.enabled(), nullptr, true, '\t');
  return stream;
}

namespace {
bool isZoneSOA(const zuResourceRecord& record) {
  return record.type() == zuRRType::kSOA && record.enabled();
}

bool isKeptInclude(const zuResourceRecord& record) {
  return record.type() == zuRRType::kInclude && record.enabled();
}

// A kept "$INCLUDE" read with no "$TTL" in force (no TTL text): its file's
// records take the TTL last stated, so no "$TTL" line may come before it.
bool readWithoutTTL(const zuResourceRecord& record) {
  return isKeptInclude(record) && record.TTL().empty();
}

// A line that sets the owner (and states a TTL) for what follows it.
bool isRecordLine(const zuResourceRecord& record) {
  return record.enabled() && record.type() >= 1 && record.type() <= 104;
}

// A kept "$GENERATE" states its TTL after the range and the owner template,
// else it takes the one in force where it is read.
bool generateStatesTTL(const zuResourceRecord& r) {
  const std::string ttl = zuGetField(r.data(), 3, '\t');
  return !ttl.empty() && zuIsDigit(static_cast<u8>(ttl[0]));
}

// What a line after a given one is read under: the owner of the record line
// last before it and the line that last stated a TTL (a record line, or a kept
// "$GENERATE" that states one); null where there is none. A record line with
// no TTL text states none: nothing read after it has its TTL, whatever the
// TTL last stated before it.
struct ReadUnder {
  const zuResourceRecord* owner = nullptr;
  const zuResourceRecord* stated = nullptr;
};

std::string statedTTL(const ReadUnder& under) {
  if (under.stated == nullptr) return std::string();
  if (under.stated->type() == zuRRType::kGenerate) return zuGetField(under.stated->data(), 3, '\t');
  return under.stated->TTL();
}

// Lines that change what the lines after them are read under.
bool changesReadUnder(const zuResourceRecord& line) {
  return isRecordLine(line) ||
         (line.type() == zuRRType::kGenerate && line.enabled() && generateStatesTTL(line));
}

// What the line after each of the order is read under.
std::vector<ReadUnder> readUnderAfter(const std::vector<const zuResourceRecord*>& order) {
  std::vector<ReadUnder> after(order.size());
  ReadUnder under;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const zuResourceRecord& line = *order[i];
    if (isRecordLine(line)) under.owner = &line;
    if (changesReadUnder(line)) under.stated = &line;
    after[i] = under;
  }
  return after;
}

// Whether a kept include read there gets the owner, and without "$TTL" the
// TTL last stated (its aging text), that it was read under.
bool givesOwner(const ReadUnder& under, const zuResourceRecord& include) {
  return under.owner != nullptr &&
         zuEqualsNoCase(under.owner->name().c_str(), include.name().c_str());
}
bool givesContext(const ReadUnder& under, const zuResourceRecord& include) {
  return givesOwner(under, include) &&
         (!include.TTL().empty() || statedTTL(under) == include.aging());
}

// BIND reads an included file under the owner of the line before the
// "$INCLUDE" and, without "$TTL", the TTL last stated (a kept "$GENERATE" may
// state it): the SOA first or a sort may have put another line there. Each
// kept include whose place does not give it that owner (and TTL) goes right
// after a line that does: the last one before it, else the first after it;
// the best that gives the owner alone when none gives both. An include with no
// line of its owner anywhere, or before every line and of the origin (read
// before any owner), stays where it is. An include passes on what it was
// read under, so moving one changes what no other line is read under.
void placeIncludes(std::vector<const zuResourceRecord*>& order) {
  std::vector<const zuResourceRecord*> includes;
  for (const zuResourceRecord* record : order)
    if (isKeptInclude(*record)) includes.push_back(record);
  if (includes.empty()) return;
  std::vector<ReadUnder> after = readUnderAfter(order);
  for (const zuResourceRecord* include : includes) {
    const auto at = std::find(order.begin(), order.end(), include);
    const auto i = static_cast<std::size_t>(at - order.begin());
    const ReadUnder here = i > 0 ? after[i - 1] : ReadUnder{};
    if (here.owner != nullptr ? givesContext(here, *include) : include->name().empty()) continue;
    std::size_t anchor = order.size();
    for (const auto gives : {givesContext, givesOwner}) {
      for (std::size_t k = i; k-- > 0 && anchor == order.size();)
        if (changesReadUnder(*order[k]) && gives(after[k], *include)) anchor = k;
      for (std::size_t k = i + 1; k < order.size() && anchor == order.size(); ++k)
        if (changesReadUnder(*order[k]) && gives(after[k], *include)) anchor = k;
      if (anchor != order.size()) break;
    }
    if (anchor == order.size()) continue;
    order.erase(at);
    after.erase(after.begin() + static_cast<std::ptrdiff_t>(i));
    if (anchor > i) --anchor;
    // After the anchor and the includes already placed after it.
    std::size_t to = anchor + 1;
    while (to < order.size() && isKeptInclude(*order[to])) ++to;
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), include);
    const ReadUnder passedOn = after[to - 1];
    after.insert(after.begin() + static_cast<std::ptrdiff_t>(to), passedOn);
  }
}

// Typed lines, disabled ones too, take a TTL when they state none; live ones
// set the owner for what follows.
bool takesTTL(const zuResourceRecord& r) {
  return r.type() != zuRRType::kNone && r.type() != zuRRType::kInclude &&
         r.type() != zuRRType::kGenerate && r.type() != zuRRType::kTTL;
}
bool setsOwner(const zuResourceRecord& r) { return takesTTL(r) && r.enabled(); }

// A line that takes the TTL in force where it is read: a typed record without
// a TTL text, a kept "$GENERATE" that states none.
bool takesTTLInForce(const zuResourceRecord& r) {
  if (takesTTL(r)) return r.TTL().empty();
  return r.type() == zuRRType::kGenerate && r.enabled() && !generateStatesTTL(r);
}

// A line that states a TTL for the lines after it.
bool statesTTL(const zuResourceRecord& r) {
  if (setsOwner(r)) return !r.TTL().empty();
  return r.type() == zuRRType::kGenerate && r.enabled() && generateStatesTTL(r);
}

// The line at i is the one whose owner a kept include after it reads.
bool ownerOfInclude(const std::vector<const zuResourceRecord*>& order, std::size_t i) {
  if (!setsOwner(*order[i])) return false;
  std::size_t next = i + 1;
  while (next < order.size() && !setsOwner(*order[next]) && !isKeptInclude(*order[next])) ++next;
  return next < order.size() && isKeptInclude(*order[next]);
}

// A record without a TTL text takes the zone's; before the "$TTL" line, after
// a line that states one, it would take the TTL last stated. Each such record
// there (but the line whose owner an include after it reads) goes after the
// "$TTL" line, before the first line after it that sets an owner, so that no
// include after it reads another owner. Returns where the "$TTL" line now goes.
std::size_t afterTTLLine(std::vector<const zuResourceRecord*>& order, std::size_t ttlAt) {
  std::vector<const zuResourceRecord*> before;
  std::vector<const zuResourceRecord*> moved;
  // Before any stated TTL a record reads back without one, as it was read.
  bool stated = false;
  for (std::size_t i = 0; i < ttlAt; ++i) {
    const zuResourceRecord* r = order[i];
    if (stated && takesTTLInForce(*r) && !ownerOfInclude(order, i)) {
      moved.push_back(r);
      continue;
    }
    before.push_back(r);
    stated = stated || statesTTL(*r);
  }
  if (moved.empty()) return ttlAt;
  std::size_t to = ttlAt;
  while (to < order.size() && !setsOwner(*order[to])) ++to;
  const std::size_t newTTLAt = before.size();
  std::vector<const zuResourceRecord*> result = std::move(before);
  result.insert(result.end(), order.begin() + static_cast<std::ptrdiff_t>(ttlAt),
                order.begin() + static_cast<std::ptrdiff_t>(to));
  result.insert(result.end(), moved.begin(), moved.end());
  result.insert(result.end(), order.begin() + static_cast<std::ptrdiff_t>(to), order.end());
  order = std::move(result);
  return newTTLAt;
}

// An include written under its own "$TTL" is followed by the zone's "$TTL"
// line, but the reader counts the TTL as changed from then on: a record
// without a TTL text after it would read back with the zone's stated. Each
// such record (but the line whose owner an include after it reads) goes
// before the first of those includes, ahead of the line whose owner it reads;
// never before the SOA or the "$TTL" line (then they stay).
void beforeOwnTTL(std::vector<const zuResourceRecord*>& order, std::size_t ttlAt,
                  const std::string& zoneTTL) {
  const auto ownTTL = [&zoneTTL](const zuResourceRecord& r) {
    return isKeptInclude(r) && !r.TTL().empty() && r.TTL() != zoneTTL;
  };
  const auto first = std::find_if(order.begin(), order.end(),
                                  [&ownTTL](const zuResourceRecord* r) { return ownTTL(*r); });
  if (first == order.end()) return;
  const auto firstAt = static_cast<std::size_t>(first - order.begin());
  std::size_t at = firstAt;
  while (at > 0 && !setsOwner(*order[at - 1])) --at;
  if (at > 0) --at;
  const auto soa = std::find_if(order.begin(), order.end(), [](const zuResourceRecord* r) {
    return r->type() >= 1 && r->type() <= 104;
  });
  if (at < ttlAt || at <= static_cast<std::size_t>(soa - order.begin())) return;
  std::vector<const zuResourceRecord*> moved;
  std::vector<const zuResourceRecord*> kept;
  for (std::size_t i = firstAt + 1; i < order.size(); ++i) {
    const zuResourceRecord* r = order[i];
    if (takesTTLInForce(*r) && !ownerOfInclude(order, i))
      moved.push_back(r);
    else
      kept.push_back(r);
  }
  if (moved.empty()) return;
  order.resize(firstAt + 1);
  order.insert(order.end(), kept.begin(), kept.end());
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(), moved.end());
}

// A kept "$INCLUDE" under a "$TTL" other than the zone's (its TTL text, as the
// parser gives it) is written between two "$TTL" lines, that TTL's and then
// the zone's again.
void writeRecord(std::ostream& stream, const zuResourceRecord& record, const std::string* zoneTTL) {
  const bool ownTTL = zoneTTL != nullptr && isKeptInclude(record) && !record.TTL().empty() &&
                      record.TTL() != *zoneTTL;
  if (ownTTL) {
    writeLine(stream, "", record.TTL(), zuRRType::kTTL, "", "", "", true, nullptr, true, '\t');
    stream.put('\n');
  }
  stream << record << '\n';
  if (ownTTL) {
    writeLine(stream, "", *zoneTTL, zuRRType::kTTL, "", "", "", true, nullptr, true, '\t');
    stream.put('\n');
  }
}
// A marker comment that a name impossible under the origin it was read under
// kept a comment: under the zone's origin, the written zone's, it could read
// as a record.
bool readUnderOtherOrigin(const zuResourceRecord& record, const std::string& origin) {
  return !record.markerOrigin().empty() && record.type() == zuRRType::kNone &&
         record.enabled() && record.name().empty() && record.TTL().empty() &&
         record.data().empty() && record.aging().empty() &&
         !zuEqualsNoCase(record.markerOrigin().c_str(), origin.c_str());
}

// Those comments come last, each after an "$ORIGIN" line of the origin it was
// read under, so that nothing else is read under it. A relative origin there
// is taken relative to the one before, which only lengthens the names that
// were impossible already.
void writeUnderTheirOrigins(std::ostream& stream,
                            const std::vector<const zuResourceRecord*>& comments,
                            const std::string* zoneTTL) {
  const std::string* stated = nullptr;
  for (const zuResourceRecord* comment : comments) {
    if (stated == nullptr || *stated != comment->markerOrigin()) {
      stream << "$ORIGIN ";
      writeWord(stream, comment->markerOrigin(), Escapes{});
      stream.put('\n');
      stated = &comment->markerOrigin();
    }
    writeRecord(stream, *comment, zoneTTL);
  }
}
}  // namespace

void zuRecordCollection::writeZone(std::ostream& stream, bool withTTL) const {
  // Visits the records in the order written: the leading comment and
  // directive lines, exactly one live SOA (the next record when it is one,
  // else the first live SOA stored), then the rest but SOA records. Disabled
  // SOA records are written in their place.
  const auto inWrittenOrder = [this](auto&& visit) {
    const u32 total = count(kAnyType, kAnyTag);
    u32 i = 0;
    for (; i < total; ++i) {
      const zuResourceRecord& record = *recordAt(i, kAnyType, kAnyTag);
      if (record.type() >= 1 && record.type() <= 104) break;
      visit(record);
    }
    if (i == total) return;
    const zuResourceRecord* soa = zoneSOA();
    if (soa == recordAt(i, kAnyType, kAnyTag)) ++i;
    if (soa != nullptr) visit(*soa);
    for (; i < total; ++i) {
      const zuResourceRecord& record = *recordAt(i, kAnyType, kAnyTag);
      if (!isZoneSOA(record)) visit(record);
    }
  };
  // Without the "$TTL" line the reader's zone TTL is not known here.
  const std::string writtenTTL = zoneTTL().empty() ? std::string("86400") : zoneTTL();
  const std::string* ttl = withTTL ? &writtenTTL : nullptr;
  const auto writeTTL = [&] {
    writeZoneLine(stream, "", zoneTTL().c_str(), zuRRType::kTTL, "", "", "", true);
    stream.put('\n');
  };
  std::vector<const zuResourceRecord*> last;
  // Only a zone with kept includes needs its order worked out first.
  if (count(zuRRType::kInclude, kAnyTag) == 0) {
    if (withTTL) writeTTL();
    inWrittenOrder([&](const zuResourceRecord& record) {
      if (readUnderOtherOrigin(record, origin()))
        last.push_back(&record);
      else
        writeRecord(stream, record, ttl);
    });
    writeUnderTheirOrigins(stream, last, ttl);
    stream.flush();
    return;
  }
  std::vector<const zuResourceRecord*> order;
  order.reserve(count(kAnyType, kAnyTag));
  inWrittenOrder([&](const zuResourceRecord& record) {
    if (readUnderOtherOrigin(record, origin()))
      last.push_back(&record);
    else
      order.push_back(&record);
  });
  placeIncludes(order);
  // The "$TTL" line comes first, or after the last include read without one.
  std::size_t ttlAt = 0;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (readWithoutTTL(*order[i])) ttlAt = i + 1;
  if (withTTL) {
    ttlAt = afterTTLLine(order, ttlAt);
    beforeOwnTTL(order, ttlAt, writtenTTL);
  }
  if (withTTL && ttlAt == 0) writeTTL();
  for (std::size_t i = 0; i < order.size(); ++i) {
    writeRecord(stream, *order[i], ttl);
    if (withTTL && i + 1 == ttlAt) writeTTL();
  }
  writeUnderTheirOrigins(stream, last, ttl);
  stream.flush();
}
