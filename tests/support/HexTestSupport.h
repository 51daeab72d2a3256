#pragma once
// Bytes written as hexadecimal text, both ways, for test vectors and
// expected wire bytes.
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/secblock.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "loam/platform/zuTypes.h"

namespace tw::test {

// The bytes of hexadecimal text (either case); white space is skipped. Throws
// std::invalid_argument on any other character or an odd number of digits,
// so that a typing error in a test vector does not pass unseen.
inline std::string fromHex(std::string_view hex) {
  std::size_t digits = 0;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("fromHex");
    ++digits;
  }
  if (digits % 2 != 0) throw std::invalid_argument("fromHex");
  std::string out;
  CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(hex.data()), hex.size(), true,
                         new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
  return out;
}

// The same as a byte vector.
inline std::vector<u8> bytesFromHex(std::string_view hex) {
  const std::string bytes = fromHex(hex);
  return std::vector<u8>(bytes.begin(), bytes.end());
}

// Hexadecimal text of the bytes, lower case unless upper.
inline std::string toHex(std::string_view bytes, bool upper = false) {
  std::string out;
  CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size(), true,
                         new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), upper));
  return out;
}

inline std::string toHex(const CryptoPP::SecByteBlock& bytes, bool upper = false) {
  return toHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), upper);
}

}  // namespace tw::test
