// The session stream cipher: AES-128-CFB against NIST SP 800-38A and openssl,
// fed in the arbitrary splits that reach an endpoint's send and receive.
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "loam/net/zuSessionCipher.h"
#include "support/ExternalTool.h"
#include "support/HexTestSupport.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<u8>;
using tw::test::bytesFromHex;

// NIST SP 800-38A F.3.13, CFB128-AES128.Encrypt.
const Bytes kKey = bytesFromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kVector = bytesFromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kPlain = bytesFromHex(
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710");
const Bytes kCipher = bytesFromHex(
    "3b3fd92eb72dad20333449f8e83cfb4a"
    "c8a64537a0b3a93fcde3cdad9f1ce58b"
    "26751f67a3cbb140b1808cf187a4f4df"
    "c04b05357c5d1c0eeac4c66f9ff7f2e6");

// The block the client wraps: vector at 0..15, key at 32..47, filler elsewhere.
std::array<u8, zuSessionCipher::kKeyBlockSize> keyBlock(const Bytes& key, const Bytes& vector,
                                                        u8 filler) {
  // Filling first leaves every byte outside the vector and key ranges at the filler, so a test
  // that varies the filler shows the cipher reads only those two ranges.
  std::array<u8, zuSessionCipher::kKeyBlockSize> block;
  block.fill(filler);
  std::copy(vector.begin(), vector.end(), block.begin() + zuSessionCipher::kVectorOffset);
  std::copy(key.begin(), key.end(), block.begin() + zuSessionCipher::kKeyOffset);
  return block;
}

// Runs data through one direction in pieces of the given sizes, cycled.
Bytes encryptInPieces(zuSessionCipher& cipher, const Bytes& data,
                      const std::vector<size_t>& sizes) {
  Bytes out(data.size());
  // Sizes are used in turn and then from the start again, and the last piece is cut to what
  // remains: with {15, 1, 17} over 64 bytes the pieces are 15, 1, 17, 15, 1 and a final 15. A size
  // of 0 makes an empty call and moves on to the next size.
  for (size_t at = 0, i = 0; at < data.size(); ++i) {
    const size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
    cipher.encrypt(data.data() + at, out.data() + at, n);
    at += n;
  }
  return out;
}

// Takes the bytes by value and decrypts that copy in place, since decrypt writes back over its
// input, then returns it.
Bytes decryptInPieces(zuSessionCipher& cipher, Bytes data, const std::vector<size_t>& sizes) {
  for (size_t at = 0, i = 0; at < data.size(); ++i) {
    const size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
    cipher.decrypt(data.data() + at, n);
    at += n;
  }
  return data;
}

TEST(SessionCipher, MatchesNistCfb128Aes128WhateverTheFiller) {
  // Each filler must give the same ciphertext, and a fresh receiver built from the same block must
  // turn it back into the plaintext.
  for (u8 filler : {u8{0x00}, u8{0xA5}, u8{0xFF}}) {
    const auto block = keyBlock(kKey, kVector, filler);
    zuSessionCipher sender(block), receiver(block);
    Bytes out(kPlain.size());
    sender.encrypt(kPlain.data(), out.data(), out.size());
    EXPECT_EQ(out, kCipher) << int{filler};
    receiver.decrypt(out.data(), out.size());
    EXPECT_EQ(out, kPlain) << int{filler};
  }
  // The constructor from a separate key and vector must give the same stream, also when input and
  // output are the same buffer.
  zuSessionCipher direct(std::span<const u8, 16>(kKey.data(), 16),
                         std::span<const u8, 16>(kVector.data(), 16));
  Bytes inPlace = kPlain;
  direct.encrypt(inPlace.data(), inPlace.data(), inPlace.size());
  EXPECT_EQ(inPlace, kCipher);
}

TEST(SessionCipher, StreamIsTheSameHoweverTheBytesAreSplit) {
  // Each encrypt split is paired with each decrypt split, 49 pairs in all; matching results show
  // the cipher carries its position inside a block from one call to the next. The {0, 2, 0, 9}
  // split also makes empty calls.
  const std::vector<std::vector<size_t>> splits = {
      {64}, {1}, {16}, {15, 1, 17}, {3, 5, 7, 11}, {31, 33}, {0, 2, 0, 9}};
  const auto block = keyBlock(kKey, kVector, 0);
  for (const auto& sizes : splits) {
    for (const auto& back : splits) {
      zuSessionCipher sender(block), receiver(block);
      const Bytes wire = encryptInPieces(sender, kPlain, sizes);
      EXPECT_EQ(wire, kCipher);
      EXPECT_EQ(decryptInPieces(receiver, wire, back), kPlain);
    }
  }
}

// A long stream well past the vector, checked against openssl.
TEST(SessionCipher, LongStreamMatchesOpenSsl) {
  if (!tw::test::haveTool("openssl")) {
    GTEST_SKIP() << "openssl is needed as the independent peer (Debian package openssl)";
  }
  // A fresh random key, vector and 10000-byte plaintext on each run, so the comparison does not
  // rest on fixed values.
  CryptoPP::AutoSeededRandomPool rng;
  Bytes key(16), vector(16), plain(10000);
  rng.GenerateBlock(key.data(), key.size());
  rng.GenerateBlock(vector.data(), vector.size());
  rng.GenerateBlock(plain.data(), plain.size());

  tw::test::ScratchDir dir;
  tw::test::writeFileBytes(dir.file("plain"), std::string(plain.begin(), plain.end()));
  const std::string keyHex = tw::test::toHex(std::string(key.begin(), key.end()));
  const std::string vectorHex = tw::test::toHex(std::string(vector.begin(), vector.end()));
  // openssl gets the key and vector as hex and writes the ciphertext, which in CFB is as long as
  // the plaintext, to a file in the scratch directory.
  ASSERT_EQ(tw::test::runTool("openssl enc -aes-128-cfb -K " + keyHex + " -iv " + vectorHex +
                              " -in " + tw::test::shellQuote(dir.file("plain")) + " -out " +
                              tw::test::shellQuote(dir.file("wire"))),
            0);
  const std::string wireText = tw::test::readFileBytes(dir.file("wire"));
  const Bytes expected(wireText.begin(), wireText.end());

  // A filler unlike the ones above, so again only the vector and key ranges of the block can
  // matter.
  const auto block = keyBlock(key, vector, 0x5A);
  zuSessionCipher sender(block);
  EXPECT_EQ(encryptInPieces(sender, plain, {1, 1000, 7, 4096, 13}), expected);
  // Decryption takes whole blocks in batches: pieces that start, end or
  // cross a batch or a block anywhere.
  const std::vector<std::vector<size_t>> splits = {
      {10240}, {4096}, {1, 4095, 4097, 13}, {17, 8191}, {4111, 5}, {15, 16, 4080}};
  // With {10240} the single piece is cut to the 10000 bytes; with {4096} the pieces are 4096, 4096
  // and 1808. The split count tags a failure.
  for (const auto& sizes : splits) {
    zuSessionCipher receiver(block);
    EXPECT_EQ(decryptInPieces(receiver, expected, sizes), plain) << sizes.size();
  }
}

}  // namespace
