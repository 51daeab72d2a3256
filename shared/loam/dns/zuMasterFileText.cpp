/*
 * Escapes written into master-file fields: control bytes as "\DDD", quotes and specials inside
 * quoted names, a leading '$', and '>' as "\062". Each loop tracks whether the previous character
 * was an unpaired backslash, so that an already escaped character is not escaped again.
 */
#include "loam/dns/internal/zuMasterFileText.h"

#include <algorithm>

namespace zuMasterFileText {

bool isControl(char c) { return static_cast<u8>(c) < 32 || static_cast<u8>(c) == 127; }

void escapeControls(std::string& field) {
  if (std::none_of(field.begin(), field.end(), isControl)) return;
  std::string out;
  out.reserve(field.size() + 8);
  bool escaped = false;
  for (char c : field) {
    const auto b = static_cast<u8>(c);
    if (isControl(c)) {
      // A control byte right after an unpaired backslash reuses that backslash: "\" then byte 9
      // gives "\009", and a lone byte 9 gives "\009" too.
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

void escapeLeadingDollar(std::string& name) {
  if (!name.empty() && name.front() == '$') name.insert(0, 1, '\\');
}

void escapeGreater(std::string& text) {
  if (text.find('>') == std::string::npos) return;
  std::string out;
  bool escaped = false;
  for (char c : text) {
    // An unescaped '>' would end a disabled record's marker, so it becomes "\062"; "\>" stays as
    // written.
    if (c == '>' && !escaped)
      out += "\\062";
    else
      out.push_back(c);
    escaped = !escaped && c == '\\';
  }
  text = std::move(out);
}

}  // namespace zuMasterFileText
