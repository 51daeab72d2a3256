/*
 * Keeps a zone's records as pooled multimap entries keyed by type code, plus a vector of iterators
 * to those entries in output order. Every stored record enters through insert, which files it,
 * ties it to this collection and appends it to output_. add, and through it addRecord, select's
 * copies and merges across origins, then makes the copy's names relative to origin_. Every erase
 * or rekey must update store_ and output_ together and drop the insertion hint, while changed
 * drops the cursor and the cached counts a change can affect. Lookups by type walk an equal_range,
 * and any-type, any-tag lookups index output_.
 */
#include "loam/dns/zuRecordCollection.h"

#include <algorithm>
#include <iterator>

#include "loam/base/zuString.h"
#include "loam/dns/zuDNSName.h"
#include "loam/dns/zuRRDataNames.h"
#include "loam/dns/zuRRType.h"

namespace {

// Every store key and count-cache key is made here, so the two always agree.
i32 keyOf(u32 type) { return static_cast<i32>(type); }

}  // namespace

zuRecordCollection::zuRecordCollection(const char* origin)
    : zuRecordCollection(std::string(origin ? origin : "")) {}

zuRecordCollection::zuRecordCollection(const std::string& origin) : origin_(origin) {
  ttlRecord_.setType(zuRRType::kTTL);
}

// The store is built over this object's own pool by its member initialiser. Records go in through
// insert, not add, because they are already relative to the copied origin.
zuRecordCollection::zuRecordCollection(const zuRecordCollection& other)
    : origin_(other.origin_), properties_(other.properties_), ttlRecord_(other.ttlRecord_) {
  for (const Position& p : other.output_) insert(p->second.record(), p->second.tag);
}

zuRecordCollection& zuRecordCollection::operator=(const zuRecordCollection& other) {
  if (this == &other) return *this;
  // clear also empties the properties, which merge then adds back from the other. The origin is
  // set before merge, so merge sees equal origins and inserts each record as it stands.
  clear();
  origin_ = other.origin_;
  ttlRecord_.copyFields(other.ttlRecord_);
  merge(other);
  return *this;
}

zuRecordCollection::~zuRecordCollection() = default;

zuRecordCollection::Position zuRecordCollection::insert(const zuResourceRecord& record, u32 tag) {
  // multimap inserts after the entries with an equal key: store order within
  // a type is insertion order. A zone adds runs of one type: the entry after
  // the last one added is where the next of its type goes, found once per run.
  const i32 key = keyOf(record.type());
  // The hint holds only when the last add was of the same key and next_ is still the end or an
  // entry of a greater key, that is, just past the last entry of this key. A hinted insert goes
  // right before next_, so next_ stays correct for the whole run: adding three MX records in a row
  // searches for the first and hints the other two.
  const bool hinted =
      nextKnown_ && nextKey_ == key && (next_ == store_.end() || next_->first > key);
  // A hint is only a guess: the tree checks it and otherwise searches.
  const Position p = store_.emplace_hint(hinted ? next_ : store_.end(), key, Entry(record, tag));
  if (!hinted) {
    next_ = std::next(p);
    nextKey_ = key;
    nextKnown_ = true;
  }
  // The stored copy now reads its relative names under this collection's origin, which
  // relativeElsewhere relies on when the record is later copied out.
  p->second.record().setCollection(this);
  p->second.record().setStored();
  output_.push_back(p);
  changed(record.type());
  return p;
}

zuResourceRecord* zuRecordCollection::add(const zuResourceRecord& record, u32 tag) {
  // The "$TTL" line is held apart and never stored, so callers must allow for a null result.
  if (record.type() == zuRRType::kTTL) {
    setTTLRecord(record);
    return nullptr;
  }
  zuResourceRecord& stored = insert(record, tag)->second.record();
  // Names held relative to another origin mean what they meant there: they
  // come absolute, as a free copy takes them, then relative to this origin.
  if (relativeElsewhere(record)) {
    // insert took the source's fields raw. The absolute forms are computed from the source, which
    // still belongs to its own collection.
    stored.m_name = record.fullName();
    stored.m_data = record.absoluteData();
  }
  if (!origin_.empty()) {
    stored.normalizeName();
    stored.normalizeData();
  }
  // A large zone is mostly short names and rdata once the origin is gone.
  stored.shrinkToFit();
  return &stored;
}

bool zuRecordCollection::relativeElsewhere(const zuResourceRecord& record) const {
  // False for a free record, for one of this collection, for one whose collection has no origin,
  // and across origins that differ only in case, such as "example.com." and "EXAMPLE.COM.".
  const zuRecordCollection* from = record.collection();
  return from != nullptr && from != this && !from->origin_.empty() &&
         !zuEqualsNoCase(from->origin_.c_str(), origin_.c_str());
}

zuResourceRecord* zuRecordCollection::addRecord(const std::string& name, const std::string& ttl,
                                                u32 type, const std::string& rdata,
                                                const std::string& comment,
                                                const std::string& aging, bool enabled) {
  // add makes the names relative, as a record built for this collection would be.
  return add(zuResourceRecord(nullptr, name, ttl, type, rdata, comment, aging, enabled), 1);
}

zuResourceRecord* zuRecordCollection::addRecord(const std::string& name, const std::string& ttl,
                                                u32 type, const std::string& rdata,
                                                const std::string& comment, bool enabled, u32 tag) {
  return add(zuResourceRecord(nullptr, name, ttl, type, rdata, comment, enabled), tag);
}

void zuRecordCollection::remove(const zuResourceRecord* record) {
  const auto it = std::find_if(output_.begin(), output_.end(),
                               [record](const Position& p) { return &p->second.record() == record; });
  if (it == output_.end()) return;
  const Position p = *it;
  const u32 type = static_cast<u32>(p->first);
  output_.erase(it);
  // next_ may be the node about to be erased.
  nextKnown_ = false;
  store_.erase(p);
  changed(type);
}

void zuRecordCollection::removeAll(const char* name, u32 type) {
  // The name is compared exactly, case included, with the stored relative owner name.
  const auto matches = [name, type](const Store::value_type& e) {
    return (type == kAnyType || e.first == keyOf(type)) &&
           (name == nullptr || e.second.record().name() == name);
  };
  // output_ is filtered first because the filter dereferences each stored iterator, and erasing
  // from store_ first would leave those iterators dangling.
  output_.erase(std::remove_if(output_.begin(), output_.end(),
                               [&matches](const Position& p) { return matches(*p); }),
                output_.end());
  nextKnown_ = false;
  std::erase_if(store_, matches);
  // For any type, every type's count may have changed, so every cache is emptied.
  if (type == kAnyType)
    clearAllCounts();
  else
    changed(type);
  cursor_.valid = false;
}

void zuRecordCollection::clear() {
  nextKnown_ = false;
  store_.clear();
  output_.clear();
  cursor_.valid = false;
  clearAllCounts();
  properties_.clear();
}

bool zuRecordCollection::contains(const zuResourceRecord* record) const {
  return std::any_of(store_.begin(), store_.end(),
                     [record](const Store::value_type& e) { return &e.second.record() == record; });
}

void zuRecordCollection::clearCounts(u32 type) const {
  for (auto& counts : counts_) counts.erase(keyOf(type));
}

void zuRecordCollection::clearAllCounts() const {
  for (auto& counts : counts_) counts.clear();
}

void zuRecordCollection::changed(u32 type) const {
  cursor_.valid = false;
  clearCounts(type);
  clearCounts(kAnyType);
}

u32 zuRecordCollection::countUncached(u32 type, u32 tag) const {
  auto first = store_.begin();
  auto last = store_.end();
  if (type != kAnyType) std::tie(first, last) = store_.equal_range(keyOf(type));
  return static_cast<u32>(std::count_if(first, last, [tag](const Store::value_type& e) {
    return tag == kAnyTag || e.second.tag == tag;
  }));
}

u32 zuRecordCollection::count(u32 type, u32 tag) const {
  if (type == kAnyType && tag == kAnyTag) return static_cast<u32>(store_.size());
  // Only tags 0 to 3 have a cache; other tags are counted each time.
  if (tag >= kCachedTags) return countUncached(type, tag);
  // The cache holds the count plus one, so the 0 that operator[] inserts means not counted yet.
  // Three records of a type with tag 2 are counted once, stored as 4 and returned as 3 until a
  // change erases the entry.
  u32& cached = counts_[tag][keyOf(type)];
  if (cached == 0) cached = countUncached(type, tag) + 1;
  return cached - 1;
}

const zuRecordCollection::Entry* zuRecordCollection::entryAt(u32 index, u32 type, u32 tag) const {
  if (type == kAnyType && tag == kAnyTag)
    return index < output_.size() ? &output_[index]->second : nullptr;
  auto it = store_.begin();
  auto last = store_.end();
  if (type != kAnyType) std::tie(it, last) = store_.equal_range(keyOf(type));
  u32 counter = 0;
  // The cursor holds the entry found at cursor_.index, so a later index of the same type and tag
  // starts there instead of at the start of the range; index 0 always starts afresh. Walking
  // indexes 0, 1, 2 in turn therefore visits each entry about once in total.
  if (cursor_.valid && cursor_.type == type && cursor_.tag == tag && index != 0 &&
      index >= cursor_.index) {
    it = cursor_.position;
    counter = cursor_.index;
  }
  for (; it != last; ++it) {
    if (tag != kAnyTag && it->second.tag != tag) continue;
    if (counter == index) {
      cursor_ = Cursor{true, it, index, type, tag};
      return &it->second;
    }
    ++counter;
  }
  return nullptr;
}

zuResourceRecord* zuRecordCollection::recordAt(u32 index, u32 type, u32 tag) {
  const Entry* e = entryAt(index, type, tag);
  // The const lookup is shared by both overloads; here the collection is non-const, so its stored
  // record is handed out writable.
  return e ? const_cast<zuResourceRecord*>(&e->record()) : nullptr;
}

const zuResourceRecord* zuRecordCollection::recordAt(u32 index, u32 type, u32 tag) const {
  const Entry* e = entryAt(index, type, tag);
  return e ? &e->record() : nullptr;
}

zuResourceRecord* zuRecordCollection::replaceAt(u32 index, const zuResourceRecord& record) {
  if (index >= output_.size()) return nullptr;
  zuResourceRecord* target = &output_[index]->second.record();
  // Taken before anything changes: the source may be the target itself.
  std::string name;
  std::string rdata;
  target->namesFrom(record, name, rdata);
  // The record may be target itself, whose fields the setters below overwrite; the copy keeps the
  // values to assign.
  const zuResourceRecord source(record);
  // The type first, so that the rdata names are made relative by the new
  // type's layout.
  changeType(target, source.type());
  target->setId(source.id());
  target->setName(name);
  target->setTTL(source.TTL());
  target->setData(rdata);
  target->setComment(source.comment());
  // The origin a marker comment's text reads under goes with the text.
  target->setMarkerOrigin(source.markerOrigin());
  target->setEnabled(source.enabled());
  target->properties() = source.properties();
  return target;
}

std::vector<zuRecordCollection::Position>::iterator zuRecordCollection::slotOf(
    const zuResourceRecord* record) {
  return std::find_if(output_.begin(), output_.end(),
                      [record](const Position& p) { return &p->second.record() == record; });
}

zuResourceRecord* zuRecordCollection::changeType(zuResourceRecord* record, u32 type) {
  // A record not stored here also keeps its old type, because m_type is set only after its slot is
  // found.
  if (record == nullptr || record->type() == type) return record;
  const auto slot = slotOf(record);
  if (slot == output_.end()) return record;
  const u32 oldType = record->type();
  // m_type changes before rekey because rekey reads the new key from the record.
  record->m_type = type;
  rekey(slot, oldType);
  return record;
}

void zuRecordCollection::retyped(const zuResourceRecord& record, u32 oldType) {
  const auto slot = slotOf(&record);
  if (slot != output_.end()) rekey(slot, oldType);
}

void zuRecordCollection::rekey(std::vector<Position>::iterator slot, u32 oldType) {
  // The node itself moves to the new key, after the entries already there:
  // the record keeps its address, so pointers to it stay valid.
  auto node = store_.extract(*slot);
  const u32 type = node.mapped().record().type();
  node.key() = keyOf(type);
  *slot = store_.insert(std::move(node));
  nextKnown_ = false;
  // The old type's counts are stale too; changed covers the new type and any type.
  clearCounts(oldType);
  changed(type);
}

void zuRecordCollection::move(u32 from, u32 to) {
  const u32 size = static_cast<u32>(output_.size());
  if (from == to || from >= size) return;
  // to may equal size, which appends. After the erase every later index drops by one, hence the
  // decrement when from < to: with five entries, move(1, 4) reinserts at 3, just before the entry
  // that was at 4, and move(1, 2) leaves the order as it was.
  if (to > size) to = size;
  if (from < to) --to;
  const Position p = output_[from];
  output_.erase(output_.begin() + from);
  output_.insert(output_.begin() + to, p);
  cursor_.valid = false;
}

bool zuRecordCollection::find(const std::string& name, u32 type, const std::string& rdata,
                              u32 tag) const {
  // count and recordAt let the cursor carry the walk forward, so each step resumes where the last
  // one stopped. The given name is compared, as it is, with the stored relative owner name.
  const u32 n = count(type, tag);
  for (u32 i = 0; i < n; ++i) {
    const zuResourceRecord* r = recordAt(i, type, tag);
    if (r && zuEqualsNoCase(r->name().c_str(), name.c_str()) &&
        zuEqualsNoCase(r->data().c_str(), rdata.c_str()))
      return true;
  }
  return false;
}

u32 zuRecordCollection::indexOf(const zuResourceRecord* record, u32 tag) const {
  u32 before = 0;
  for (const Position& p : output_) {
    if (&p->second.record() == record) return before;
    if (tag == kAnyTag || p->second.tag == tag) ++before;
  }
  return 0;
}

zuResourceRecord* zuRecordCollection::findById(u32 id) {
  for (auto& [type, e] : store_)
    if (e.record().id() == id) return &e.record();
  return nullptr;
}

zuResourceRecord* zuRecordCollection::findIf(Predicate predicate, void* context) {
  if (predicate == nullptr) return nullptr;
  for (const Position& p : output_)
    if (predicate(p->second.record(), p->second.tag, context)) return &p->second.record();
  return nullptr;
}

u32 zuRecordCollection::select(zuRecordCollection* destination, const char* name, u32 type,
                               u32 tag) {
  // Clearing the destination would empty the walk.
  if (destination == this) return 0;
  // clear also drops the destination's properties; its origin and TTL record stay.
  if (destination) destination->clear();
  std::string relative;
  if (name) {
    relative = name;
    zuStripOrigin(origin_, relative);
  }
  auto it = store_.begin();
  auto last = store_.end();
  if (type != kAnyType) std::tie(it, last) = store_.equal_range(keyOf(type));
  u32 counter = 0;
  for (; it != last; ++it) {
    const Entry& e = it->second;
    if (name && !zuEqualsNoCase(e.record().name().c_str(), relative.c_str())) continue;
    if (tag != kAnyTag && e.tag != tag) continue;
    ++counter;
    if (destination) {
      // The copy is free, with no collection, so add could no longer tell that its rdata was
      // relative to this origin. The choice is therefore made here, by whether the destination
      // reads names under another origin.
      const zuResourceRecord& r = e.record();
      // The rdata as stored where the origins agree; else its names absolute,
      // so that they name what they named here.
      zuResourceRecord copy(nullptr, r.fullName(), r.TTL(), r.type(),
                            destination->relativeElsewhere(r) ? r.absoluteData() : r.data(),
                            r.comment(), r.enabled());
      copy.setMarkerOrigin(r.markerOrigin());
      destination->add(copy, e.tag);
    }
  }
  return counter;
}

void zuRecordCollection::setOrigin(const std::string& origin, bool renormalise) {
  origin_ = origin;
  if (!renormalise) return;
  // Renormalising changes neither a key nor the order, so the counts and the cursor stay.
  for (const Position& p : output_) {
    p->second.record().normalizeName();
    p->second.record().normalizeData();
  }
}

void zuRecordCollection::setOrigin(const char* origin, bool renormalise) {
  setOrigin(std::string(origin ? origin : ""), renormalise);
}

void zuRecordCollection::setTTLRecord(const zuResourceRecord& record) {
  // Field by field: an assignment would take its names across origins.
  ttlRecord_.copyFields(record);
  // The TTL record then reads its names under the source's collection, which may be a different
  // one.
  ttlRecord_.setCollection(record.collection());
}

void zuRecordCollection::setZoneTTL(const std::string& ttl) { ttlRecord_.setTTL(ttl); }

const std::string& zuRecordCollection::zoneTTL() const { return ttlRecord_.TTL(); }

const zuResourceRecord* zuRecordCollection::zoneSOA() const {
  const auto live = [](const zuResourceRecord& r) {
    return r.type() == zuRRType::kSOA && r.enabled();
  };
  // Comment lines, kept directives and the types above 104 lead the zone.
  const auto first = std::find_if(output_.begin(), output_.end(), [](const Position& p) {
    // Keys 1 to 104 are the table's types; this skips comment records (0), kept directives (300 to
    // 302) and the codes above 104, such as WINS.
    return p->first >= 1 && p->first <= 104;
  });
  if (first == output_.end()) return nullptr;
  if (live((*first)->second.record())) return &(*first)->second.record();
  // Otherwise, for example when an NS record leads or the leading SOA is disabled, the first
  // enabled SOA in store order is taken.
  const auto [begin, end] = store_.equal_range(keyOf(zuRRType::kSOA));
  for (auto it = begin; it != end; ++it)
    if (live(it->second.record())) return &it->second.record();
  return nullptr;
}

u32 zuRecordCollection::incrementSerial() {
  zuResourceRecord* soa = const_cast<zuResourceRecord*>(zoneSOA());
  if (soa == nullptr) return 0;
  // Field 2 of the SOA rdata comes after the two names of its "nnp" layout.
  constexpr u32 kSerialField = 2;
  const u32 next = zuNextSerial(zuStrToUInt32Or(soa->field(kSerialField).c_str(), 0));
  // The new serial is written into the record in place; the record's type is unchanged, so no
  // count or cursor goes stale.
  soa->setField(kSerialField, zuUIntToString(next));
  return next;
}

void zuRecordCollection::merge(const zuRecordCollection& other) {
  if (&other == this) return;
  // Equal origins, in any case, mean the names are already in this collection's relative form, so
  // insert takes them without normalising.
  if (zuEqualsNoCase(origin_.c_str(), other.origin_.c_str())) {
    // Already relative to this origin: stored as they are.
    for (const Position& p : other.output_) insert(p->second.record(), p->second.tag);
  } else {
    for (const Position& p : other.output_) {
      const zuResourceRecord& r = p->second.record();
      // The copy is free, so add takes its names as given and makes them relative to this origin.
      zuResourceRecord absolute(nullptr, r.fullName(), r.TTL(), r.type(), r.absoluteData(),
                                r.comment(), r.enabled());
      // A marker comment's text stays tied to the origin it was read under.
      absolute.setMarkerOrigin(r.markerOrigin());
      add(absolute, p->second.tag);
    }
  }
  properties_.addAll(other.properties_);
}
