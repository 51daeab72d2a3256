#pragma once
// What the master-file parser's files share: the escapes that keep a field's
// text one word of the written line, and the lookup in its name tables.
#include <algorithm>
#include <cstddef>
#include <string>

#include "loam/base/zuString.h"
#include "loam/platform/zuTypes.h"

namespace zuMasterFileText {

struct NamedCode {
  const char* name;
  u32 code;
};

// The table is sorted by upper-case name and searched by bisection, without
// regard to case; 0 when the text is not in it.
template <std::size_t N>
u32 lookup(const NamedCode (&table)[N], const char* text) {
  if (text == nullptr) return 0;
  const NamedCode* end = table + N;
  const NamedCode* at = std::lower_bound(table, end, text, [](const NamedCode& row, const char* t) {
    return zuStrCompare(row.name, t, false) < 0;
  });
  return at != end && zuStrCompare(at->name, text, false) == 0 ? at->code : 0;
}

bool isControl(char c);
// A raw control byte in a field (a TAB inside quotes, any other byte as read)
// is kept as "\DDD": a TAB is the boundary between the rdata's fields, and the
// written line holds no control byte. An escaped one (a backslash and the
// byte) is that escape alone, so that the text means the same byte.
void escapeControls(std::string& field);
// A name holds no string: a quoted word where a name stands keeps its quotes
// as characters of the name, escaped, and so does every delimiter between
// them, so that the name is one word however it is written.
void escapeQuotedName(std::string& name);
// A name that begins with "$" is held as a line must write it at its start
// ("\$"): the owner an origin or a template gives reads back the same.
void escapeLeadingDollar(std::string& name);
// Inside a disabled record's text a '>' ends the record: one there is "\062".
void escapeGreater(std::string& text);

}  // namespace zuMasterFileText
