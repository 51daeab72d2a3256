/*
 * Table-driven tests pin down the path helpers: splitting a path into directory and name, joining
 * a directory and a name, telling absolute from relative paths, recognising separators, moving an
 * absolute path under a new root, and judging whether a text is a single plain file name. Each row
 * is an input and its expected result, and every failed check prints the input so the row can be
 * found. Both the backslash and the forward slash count as separators throughout, and a colon also
 * ends a directory part when splitting.
 */
#include <gtest/gtest.h>

#include <string>

#include "loam/base/zuPath.h"

namespace {

// One split row: the input path and the directory and name parts expected from it.
struct SplitCase {
  const char* path;
  const char* dir;
  const char* name;
};

// The directory keeps its trailing separator or colon, so dir followed by name gives back the
// path; "C:\\dir\\file.txt" splits after its last separator into "C:\\dir\\" and "file.txt". A
// separator or colon at index 0 is never a split point, so "\\file" and ":x" stay whole in the
// name.
TEST(zuPath, SplitPath) {
  const SplitCase cases[] = {
      {"", "", ""},
      {"C:\\dir\\file.txt", "C:\\dir\\", "file.txt"},
      {"C:file", "C:", "file"},
      {"C:", "C:", ""},
      {"dir\\", "dir\\", ""},
      {"file", "", "file"},
      {"\\file", "", "\\file"},  // a separator in the first position is never a split point
      {"/file", "", "/file"},
      {"\\", "", "\\"},
      {":x", "", ":x"},
      {"a/b", "a/", "b"},
      {"a\\b/c", "a\\b/", "c"},
      {"/usr/bin/x", "/usr/bin/", "x"},
      {"a//b", "a//", "b"},
      {"dir\\sub:stream", "dir\\sub:", "stream"},
  };
  for (const auto& c : cases) {
    // Both outputs start as "junk" so each row proves the function overwrites them, even when a
    // part is empty.
    std::string dir = "junk";
    std::string name = "junk";
    zuSplitPath(c.path, dir, name);
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

// The same string is both the input and the directory output, so the split must read the whole
// input before it writes dir.
TEST(zuPath, SplitPathIntoItsOwnArgument) {
  std::string path = "C:\\dir\\file.txt";
  std::string name;
  zuSplitPath(path, path, name);
  EXPECT_EQ(path, "C:\\dir\\");
  EXPECT_EQ(name, "file.txt");
}

struct AppendCase {
  const char* dir;
  const char* name;
  const char* joined;
};

// A '/' is added only when both parts are non-empty and neither the end of dir nor the start of
// name is a separator; "C:" gets one too, giving "C:/x".
TEST(zuPath, AppendPath) {
  const AppendCase cases[] = {
      {"", "", ""},
      {"", "x", "x"},
      {"dir", "", "dir"},
      {"dir", "x", "dir/x"},
      {"dir\\", "x", "dir\\x"},
      {"dir/", "x", "dir/x"},
      {"dir", "\\x", "dir\\x"},
      {"dir", "/x", "dir/x"},
      {"dir\\", "\\x", "dir\\\\x"},  // two separators meeting are both kept
      {"dir/", "/x", "dir//x"},
      {"C:", "x", "C:/x"},
      {"/tmp", "a/b", "/tmp/a/b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zuAppendPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

// A path is absolute if it starts with a separator, or if it is exactly one ASCII letter, a colon
// and a separator. A drive with no separator after it, as in "C:file", is relative, and so is a
// digit or two letters before the colon.
TEST(zuPath, IsAbsolutePath) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},      {"\\file", true},  {"/x", true},   {"\\", true},      {"/", true},
      {"C:\\x", true},  {"C:/x", true},    {"z:\\", true}, {"C:file", false}, {"C:x", false},
      {"C:", false},    {"1:\\x", false},  {"ab", false},  {"a/b", false},    {"dir\\", false},
      {"::\\x", false}, {"CC:\\x", false},
  };
  for (const auto& [path, absolute] : cases) EXPECT_EQ(zuIsAbsolutePath(path), absolute) << path;
}

TEST(zuPath, IsPathSeparator) {
  EXPECT_TRUE(zuIsPathSeparator('\\'));
  EXPECT_TRUE(zuIsPathSeparator('/'));
  EXPECT_FALSE(zuIsPathSeparator(':'));
  EXPECT_FALSE(zuIsPathSeparator('\0'));
}

// Only absolute paths move: any drive letter and colon are dropped and the rest is joined under
// the new root, with doubled separators kept, so "/root/" with "/data" gives "/root//data".
// Relative and drive-relative paths come back unchanged, and an empty root leaves just the part
// after the drive.
TEST(zuPath, RebasePath) {
  const AppendCase cases[] = {
      {"C:\\copy", "D:\\data\\x", "C:\\copy\\data\\x"},
      {"C:\\copy", "D:/data/x", "C:\\copy/data/x"},
      {"C:\\copy", "\\data", "C:\\copy\\data"},
      {"/root", "/data/x", "/root/data/x"},
      {"/root/", "/data", "/root//data"},
      {"C:\\copy", "data\\x", "data\\x"},  // relative paths stay as they are
      {"C:\\copy", "D:x", "D:x"},
      {"", "D:\\x", "\\x"},
      {"C:\\copy", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zuRebasePath(c.dir, c.name), c.joined) << c.dir << " , " << c.name;
}

// A plain name is one non-empty component. It has no separator, colon, control byte or DEL, is not
// made only of dots, and ends in neither a dot nor a blank. It also has none of the quote,
// percent, angle bracket, pipe, question mark or star characters. A leading blank, high bytes and
// punctuation such as '&', ';', '$' or '`' are allowed.
TEST(zuPath, IsPlainFileName) {
  const std::pair<std::string, bool> cases[] = {
      {"setup.msi", true},
      {"a", true},
      {".hidden", true},
      {"name with blanks", true},
      {"a.b.", false},
      {"...", false},
      {"trailing blank ", false},
      {" leading blank", true},
      {"\xC3\xA9t\xC3\xA9.txt", true},
      {"a&b;c$(d)'e`", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:x", false},
      {"/etc", false},
      {"..\\up", false},
      {"tab\tname", false},
      {"line\n", false},
      {std::string("nul\0x", 5), false},
      {"del\x7F", false},
      // What would end or change a quoted argument of a command line, or
      // what Windows refuses in a name.
      {"x\" & echo pwned & \"y", false},
      {"a%PATH%b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(zuIsPlainFileName(name), plain) << name;
}

}  // namespace
