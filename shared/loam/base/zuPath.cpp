/*
 * Joins, splits and checks path strings with '\' and '/' both taken as separators; a drive prefix
 * is a letter, ':' and a separator, which is what both the absolute-path test and rebasing look
 * for. Splitting scans back from the end, and the plain-name check refuses by last character, then
 * byte by byte.
 */
#include "loam/base/zuPath.h"

#include <string_view>

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool startsWithDrive(const std::string& path) {
  return path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == ':' && zuIsPathSeparator(path[2]);
}

}  // namespace

bool zuIsPathSeparator(char c) { return c == '\\' || c == '/'; }

bool zuIsAbsolutePath(const std::string& path) {
  if (path.empty()) return false;
  return zuIsPathSeparator(path[0]) || startsWithDrive(path);
}

std::string zuAppendPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (name.empty()) return dir;
  std::string out = dir;
  if (!zuIsPathSeparator(dir.back()) && !zuIsPathSeparator(name.front())) out += '/';
  out += name;
  return out;
}

std::string zuRebasePath(const std::string& root, const std::string& path) {
  if (!zuIsAbsolutePath(path)) return path;
  // Only the two-character drive is cut: "D:\data\x" becomes "\data\x", whose leading separator
  // means zuAppendPath adds none.
  return zuAppendPath(root, startsWithDrive(path) ? path.substr(2) : path);
}

void zuSplitPath(const std::string& pathIn, std::string& dir, std::string& name) {
  const std::string path = pathIn;  // dir or name may be the caller's path itself
  // The first character is never a split point, so "\file" stays one name.
  for (size_t i = path.size(); i-- > 1;) {
    // ':' splits too, so "C:file" gives "C:" and "file".
    if (zuIsPathSeparator(path[i]) || path[i] == ':') {
      dir = path.substr(0, i + 1);
      name = path.substr(i + 1);
      return;
    }
  }
  // Nothing split past index 0, so the whole path is the name.
  dir.clear();
  name = path;
}

bool zuIsPlainFileName(const std::string& name) {
  // "." and ".." end in a dot too.
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
    if (std::string_view("/\\:\"<>|?*%").find(c) != std::string_view::npos) return false;
  }
  return true;
}
