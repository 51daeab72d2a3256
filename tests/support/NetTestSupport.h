#pragma once
// Helpers for tests of the endpoints and the layers above them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "loam/net/zuIPAddress.h"
#include "loam/net/zuNetEndpoint.h"

namespace tw::test {

inline const zuIPAddress kLoopback4("127.0.0.1");
inline const zuIPAddress kLoopback6("::1");

// Builds the address with inet_pton so that the tests do not lean on our parser.
inline zuIPAddress ip(const char* text) {
  u8 bytes[16] = {};
  EXPECT_EQ(inet_pton(AF_INET6, text, bytes), 1) << text;
  return zuIPAddress(bytes);
}

// The four bytes of v, most significant first, as the wire carries a u32.
inline std::string be32(u32 v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Reads exactly n bytes; empty when the read fails (its status in *status).
inline std::string readExactly(zuNetEndpoint& endpoint, u32 n, u16* status = nullptr) {
  std::string out(n, '\0');
  const u16 s = endpoint.read(out.data(), n);
  if (status) *status = s;
  return s == 0 ? out : std::string();
}

}  // namespace tw::test
