#include "loam/terminal/zuScpLine.h"

#include <algorithm>

bool zuParseScpLine(const std::string& line, u32& size) {
  if (line.size() < 9 || line[0] != 'C' || line[5] != ' ') return false;
  for (std::size_t i = 1; i < 5; ++i)
    if (line[i] < '0' || line[i] > '7') return false;
  const std::size_t blank = line.find(' ', 6);
  if (blank == std::string::npos) return false;
  const std::string digits = line.substr(6, blank - 6);
  if (digits.empty() || digits.size() > 10 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const unsigned long long value = std::stoull(digits);
  if (value > 0xFFFFFFFFull) return false;
  const std::string name = line.substr(blank + 1);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return false;
  // Never used as a path here, but a name that hides bytes from a log or a
  // terminal (NUL, CR, escape sequences) is no name a real scp announces.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return false;
  size = static_cast<u32>(value);
  return true;
}
