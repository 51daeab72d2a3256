/*
 * Implements the record's construction, copying, lazy extras and TAB-field access. A record tied
 * to a collection holds its owner and rdata names relative to that collection's origin, through
 * normalizeName and normalizeData. Copy and assignment go through namesFrom, which makes the
 * source's names absolute whenever its origin differs from the target's, so a relative name never
 * crosses origins. Every type change of a stored record, by assignment or setType, reports the old
 * type to the collection's retyped. Readers of absent extras get shared empty statics instead of
 * allocating.
 */
#include "loam/dns/zuResourceRecord.h"

#include <algorithm>
#include <utility>

#include "loam/base/zuString.h"
#include "loam/dns/zuDNSName.h"
#include "loam/dns/zuRRDataNames.h"
#include "loam/dns/zuRRType.h"
#include "loam/dns/zuRecordCollection.h"
#include "loam/dns/zuTextChecks.h"

namespace {

bool textEqual(const std::string& a, const std::string& b, bool caseSensitive) {
  if (caseSensitive) return a == b;
  // The size check comes first so std::equal never reads past the end of b; "Ab" and "aB" compare
  // equal here.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return zuCharEqual(x, y, false);
         });
}

// Start and end of field `index` of a TAB-joined text; false when absent.
bool fieldBounds(const std::string& text, u32 index, std::size_t& begin, std::size_t& end) {
  // Skips `index` separators. For "10\tmail", index 1 gives begin 3 and end 7; index 2 fails. An
  // empty text still has field 0, with begin equal to end.
  std::size_t pos = 0;
  for (u32 k = 0; k < index; ++k) {
    const auto p = text.find(zuResourceRecord::separator, pos);
    if (p == std::string::npos) return false;
    pos = p + 1;
  }
  begin = pos;
  end = text.find(zuResourceRecord::separator, pos);
  if (end == std::string::npos) end = text.size();
  return true;
}

}  // namespace

zuResourceRecord::zuResourceRecord(zuRecordCollection* collection, const std::string& name,
                                   const std::string& ttl, u32 type, const std::string& rdata,
                                   const std::string& comment, bool enabled)
    : zuResourceRecord(collection, name, ttl, type, rdata, comment, std::string(), enabled) {}

zuResourceRecord::zuResourceRecord(zuRecordCollection* collection, const std::string& name,
                                   const std::string& ttl, u32 type, const std::string& rdata,
                                   const std::string& comment, const std::string& aging,
                                   bool enabled)
    : m_name(name), m_ttl(ttl), m_data(rdata), m_collection(collection), m_type(type),
      m_enabled(enabled) {
  // The extras are made only for a non-empty comment or aging. Normalizing runs in the body, after
  // m_collection and m_type are set, because both use them.
  setComment(comment);
  setAging(aging);
  normalizeName();
  normalizeData();
}

// The new record starts free (m_collection null), so operator= takes its free-target branch.
// m_stored stays false.
zuResourceRecord::zuResourceRecord(const zuResourceRecord& other) { *this = other; }

// No qualifying or normalizing: the fields are taken as they stand.
zuResourceRecord::zuResourceRecord(const zuResourceRecord& other, RawCopy) { copyFields(other); }

zuResourceRecord::zuResourceRecord(zuResourceRecord&& other) {
  // A record of a collection stays there whole, so that the collection still
  // writes a zone it reads: the new record is its copy, names made absolute.
  if (other.m_collection != nullptr) {
    *this = static_cast<const zuResourceRecord&>(other);
    return;
  }
  // The id, type and enabled flag are copied, not reset, in the moved-from record.
  moveFields(other);
}

zuResourceRecord& zuResourceRecord::operator=(const zuResourceRecord& other) {
  if (this == &other) return *this;
  // A free target knows no origin: the names of a stored record come absolute,
  // so that they read the same without the collection.
  std::string name;
  std::string rdata;
  // The names are worked out against the target's current collection, which copyFields never
  // changes.
  namesFrom(other, name, rdata);
  if (m_collection == nullptr) {
    copyFields(other);
    m_name = std::move(name);
    m_data = std::move(rdata);
    return *this;
  }
  // Saved before copyFields overwrites m_type, so the collection learns the type it filed the
  // record under.
  const u32 oldType = m_type;
  copyFields(other);
  m_name = std::move(name);
  m_data = std::move(rdata);
  // Names made absolute from another origin lose this collection's origin again.
  normalizeName();
  normalizeData();
  if (m_stored && m_type != oldType) m_collection->retyped(*this, oldType);
  return *this;
}

zuResourceRecord& zuResourceRecord::operator=(zuResourceRecord&& other) {
  if (this == &other) return *this;
  // The names may need an origin (the target's or the other's), and a record
  // of a collection stays there whole: taken as a copy.
  if (m_collection != nullptr || other.m_collection != nullptr)
    return *this = static_cast<const zuResourceRecord&>(other);
  moveFields(other);
  return *this;
}

void zuResourceRecord::namesFrom(const zuResourceRecord& other, std::string& name,
                                 std::string& rdata) const {
  const std::string* mine = originOrNull();
  const std::string* theirs = other.originOrNull();
  // The text is taken as it stands when the source has no origin, or when both origins match
  // case-insensitively: "Zone.test" and "zone.TEST" count as one origin.
  if (theirs == nullptr || theirs->empty() ||
      (mine != nullptr && zuEqualsNoCase(mine->c_str(), theirs->c_str()))) {
    name = other.m_name;
    rdata = other.m_data;
    return;
  }
  name = other.fullName();
  rdata = other.absoluteData();
}

std::string zuResourceRecord::absoluteData() const {
  // Types without name fields keep the rdata text. For the rest, field(i, true) qualifies only
  // name fields, and fields are rejoined by TAB.
  if (!zuRRTypeHasNames(m_type)) return m_data;
  std::string rdata = field(0, true);
  for (u32 i = 1, n = fieldCount(); i < n; ++i) rdata += separator + field(i, true);
  return rdata;
}

void zuResourceRecord::setType(u32 type) {
  const u32 oldType = m_type;
  m_type = type;
  if (m_stored && oldType != type) m_collection->retyped(*this, oldType);
}

void zuResourceRecord::copyFields(const zuResourceRecord& other) {
  // m_collection and m_stored are left alone. Existing extras are assigned into, reused rather
  // than reallocated, and dropped when the other has none.
  m_id = other.m_id;
  m_name = other.m_name;
  m_type = other.m_type;
  m_ttl = other.m_ttl;
  m_data = other.m_data;
  m_enabled = other.m_enabled;
  if (!other.m_extras)
    m_extras.reset();
  else if (m_extras)
    *m_extras = *other.m_extras;
  else
    m_extras = std::make_unique<Extras>(*other.m_extras);
}

void zuResourceRecord::moveFields(zuResourceRecord& other) noexcept {
  m_id = other.m_id;
  m_name = std::move(other.m_name);
  m_type = other.m_type;
  m_ttl = std::move(other.m_ttl);
  m_data = std::move(other.m_data);
  m_enabled = other.m_enabled;
  // The extras pointer is transferred, leaving the other with none.
  m_extras = std::move(other.m_extras);
}

namespace {
// Returned by reference from the const accessors when a record has no extras.
const std::string kNoText;
const zuProperties kNoProperties;
}  // namespace

zuResourceRecord::Extras& zuResourceRecord::extras() {
  if (!m_extras) m_extras = std::make_unique<Extras>();
  return *m_extras;
}

const std::string& zuResourceRecord::comment() const {
  return m_extras ? m_extras->comment : kNoText;
}

const std::string& zuResourceRecord::aging() const { return m_extras ? m_extras->aging : kNoText; }

const std::string& zuResourceRecord::markerOrigin() const {
  return m_extras ? m_extras->markerOrigin : kNoText;
}

void zuResourceRecord::setMarkerOrigin(const std::string& origin) {
  // An empty value allocates nothing. Once extras exist, an empty value overwrites the old one.
  if (m_extras || !origin.empty()) extras().markerOrigin = origin;
}

zuProperties& zuResourceRecord::properties() { return extras().properties; }

const zuProperties& zuResourceRecord::properties() const {
  return m_extras ? m_extras->properties : kNoProperties;
}

void zuResourceRecord::setComment(const std::string& comment) {
  if (m_extras || !comment.empty()) extras().comment = comment;
}

void zuResourceRecord::setAging(const std::string& aging) {
  if (m_extras || !aging.empty()) extras().aging = aging;
}

void zuResourceRecord::shrinkToFit() {
  m_name.shrink_to_fit();
  m_ttl.shrink_to_fit();
  m_data.shrink_to_fit();
}

const std::string* zuResourceRecord::originOrNull() const {
  // The pointer refers into the collection's own origin string.
  return m_collection == nullptr ? nullptr : &m_collection->origin();
}

void zuResourceRecord::setName(const std::string& name) {
  m_name = name;
  normalizeName();
}

void zuResourceRecord::setData(const std::string& rdata) {
  m_data = rdata;
  normalizeData();
}

bool zuResourceRecord::normalizeName() {
  const std::string* origin = originOrNull();
  // Short-circuit: without a collection, zuStripOrigin is never called.
  return origin != nullptr && zuStripOrigin(*origin, m_name);
}

bool zuResourceRecord::normalizeData() {
  const std::string* origin = originOrNull();
  return origin != nullptr && zuNormalizeDataNames(*origin, m_type, m_data);
}

std::string zuResourceRecord::fullName() const { return qualify(m_name); }

std::string zuResourceRecord::qualify(const std::string& value) const {
  const std::string* origin = originOrNull();
  // Without an origin there is nothing to qualify against, as in the zone writer.
  if (origin == nullptr || origin->empty()) return value;
  return zuQualifyName(value, *origin);
}

u32 zuResourceRecord::fieldCount() const {
  // For example, "" has 1 field and "10\tmail" has 2.
  return static_cast<u32>(std::count(m_data.begin(), m_data.end(), separator)) + 1;
}

std::string zuResourceRecord::field(u32 index, bool qualified) const {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string f;
  if (fieldBounds(m_data, index, begin, end)) f = m_data.substr(begin, end - begin);
  if (qualified && zuRRTypeIsNameField(m_type, index)) f = qualify(f);
  return f;
}

void zuResourceRecord::setField(u32 index, const std::string& value) {
  // u64 keeps index + 1 from wrapping when index is 0xFFFFFFFF.
  const u64 count = fieldCount();
  const u64 needed = u64{index} + 1;
  // For "10" and index 2, this appends two TABs to give "10\t\t". Field 2 then spans 4 to 4, and
  // replace inserts the value there.
  if (count < needed) m_data.append(static_cast<std::size_t>(needed - count), separator);
  std::string v = value;
  const std::string* origin = originOrNull();
  // Only name fields of the current type are stripped, so m_type should be set before this call.
  if (origin != nullptr && zuRRTypeIsNameField(m_type, index)) zuStripOrigin(*origin, v);
  std::size_t begin = 0;
  std::size_t end = 0;
  // The padding above ensures the field exists, so the result is not checked.
  fieldBounds(m_data, index, begin, end);
  m_data.replace(begin, end - begin, v);
}

bool zuResourceRecord::isFieldEmpty(const std::string& text, u32 index) {
  std::size_t begin = 0;
  std::size_t end = 0;
  return !fieldBounds(text, index, begin, end) || begin == end;
}

u32 zuResourceRecord::ttlValue() const {
  u32 seconds = 0xFFFFFFFFu;
  // The sentinel is returned for every failed parse, whatever zuParseTimeSpan left in seconds.
  if (!zuParseTimeSpan(m_ttl.data(), static_cast<u32>(m_ttl.size()), seconds)) return 0xFFFFFFFFu;
  return seconds;
}

bool zuResourceRecord::isBlank(bool ignoreComment) const {
  // Only a typeless record can be blank. A comment makes it non-blank unless ignoreComment is set.
  return m_name.empty() && m_ttl.empty() && m_data.empty() && m_type == zuRRType::kNone &&
         (ignoreComment || comment().empty());
}

bool zuResourceRecord::isApexNonAddress() const {
  return m_name.empty() && m_type != zuRRType::kNone && m_type != zuRRType::kA &&
         m_type != zuRRType::kAAAA;
}

bool zuResourceRecord::equals(const zuResourceRecord& other, bool caseSensitive, bool ignoreComment,
                              bool ignoreEnabled) const {
  // Comments always compare case-insensitively. Id, aging, marker origin and properties take no
  // part.
  return textEqual(m_name, other.m_name, caseSensitive) &&
         textEqual(m_ttl, other.m_ttl, caseSensitive) &&
         textEqual(m_data, other.m_data, caseSensitive) && m_type == other.m_type &&
         (ignoreComment || textEqual(comment(), other.comment(), false)) &&
         (ignoreEnabled || m_enabled == other.m_enabled);
}
