#pragma once
// scp through the SSH client for the tests against real servers: copies of
// known bytes up and down, and many copies in a row on one session.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "loam/terminal/zuSSH.h"
#include "support/ExternalTool.h"

namespace tw::test {

// size bytes that differ with the seed.
inline std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  u32 x = seed * 2654435761u;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// The remote file's bytes, or "<failed STATUS>".
inline std::string scpDownload(zuSSH& ssh, const std::string& path, u32* size = nullptr) {
  std::ostringstream out;
  u32 announced = 0;
  if (!ssh.scpGet(path, announced, out)) return "<failed " + std::to_string(ssh.status()) + ">";
  if (size != nullptr) *size = announced;
  return out.str();
}

inline bool scpUpload(zuSSH& ssh, const std::string& path, const std::string& bytes) {
  std::istringstream in(bytes);
  return ssh.scpPut(path, in);
}

// count uploads to pathPrefix + i (of i * step bytes), each checked on disk,
// then count downloads of them, one right after the other on the one
// session: each copy's channel is closed while the server may still send
// for it.
inline void expectCopiesInARow(zuSSH& ssh, const std::string& pathPrefix, unsigned count,
                               std::size_t step = 37001) {
  const auto data = [step](unsigned i) { return pattern(std::size_t{i} * step, i + 1); };
  for (unsigned i = 0; i < count; ++i) {
    SCOPED_TRACE("upload " + std::to_string(i));
    const std::string path = pathPrefix + std::to_string(i);
    ASSERT_TRUE(scpUpload(ssh, path, data(i))) << ssh.status() << " " << ssh.lastError().text();
    EXPECT_TRUE(readFileBytes(path) == data(i));
  }
  for (unsigned i = 0; i < count; ++i) {
    SCOPED_TRACE("download " + std::to_string(i));
    const std::string back = scpDownload(ssh, pathPrefix + std::to_string(i));
    EXPECT_TRUE(back == data(i)) << back.substr(0, 40) << " " << ssh.lastError().text();
  }
}

}  // namespace tw::test
