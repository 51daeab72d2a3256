#include "sshlib/PemPrivateKey.h"

#include <gtest/gtest.h>

#include "KeyTestSupport.h"
#include "SSHTestSupport.h"
#include "sshlib/DsaKeys.h"
#include "sshlib/KeyFiles.h"
#include "support/HexTestSupport.h"

namespace {

using sshtest::bytePtr;
using sshtest::contents;
using sshtest::errorOf;
using sshtest::queueOf;

CryptoPP::SecByteBlock derOf(const SSH::RSAPrivateKey& key) {
  CryptoPP::ByteQueue q;
  key.DEREncode(q);
  CryptoPP::SecByteBlock der(static_cast<size_t>(q.MaxRetrievable()));
  q.Get(der.data(), der.size());
  return der;
}

std::string pem(const std::string& pass) {
  CryptoPP::ByteQueue out;
  SSH::writePemPrivateKey(out, "RSA", sshtest::rng(), bytePtr(pass), pass.size(),
                          derOf(sshtest::rsaKey()));
  return contents(out);
}

TEST(SSHPemPrivateKey, PlainLayout) {
  const std::string text = pem("");
  EXPECT_EQ(text.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(text.find("Proc-Type"), std::string::npos);
  const std::string end = "-----END RSA PRIVATE KEY-----\n";
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  // Body lines of 64 characters, the last one shorter, each ended by LF.
  const size_t first = text.find('\n') + 1;
  EXPECT_EQ(text.find('\n', first) - first, 64u);
  EXPECT_NE(text.substr(0, text.size() - end.size()).back(), '\r');
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

TEST(SSHPemPrivateKey, RoundTripPlainAndEncrypted) {
  const CryptoPP::SecByteBlock der = derOf(sshtest::rsaKey());
  for (const std::string pass : {"", "pass phrase"}) {
    auto in = queueOf(pem(pass));
    EXPECT_EQ(SSH::isEncryptedPemKey(in), !pass.empty());
    CryptoPP::SecByteBlock got;
    EXPECT_EQ(SSH::readPemPrivateKey(in, bytePtr(pass), pass.size(), got), "RSA");
    EXPECT_EQ(got, der) << "pass phrase '" << pass << "'";
  }
}

TEST(SSHPemPrivateKey, EncryptedHeaderAndWrongPassPhrase) {
  const std::string text = pem("right");
  const size_t dek = text.find("DEK-Info: DES-EDE3-CBC,");
  ASSERT_NE(dek, std::string::npos);
  EXPECT_EQ(text.find("-----\nProc-Type: 4,ENCRYPTED\nDEK-Info:"), text.find('\n') - 5);
  const std::string iv = text.substr(dek + 23, text.find('\n', dek) - dek - 23);
  EXPECT_EQ(iv.size(), 16u);
  EXPECT_EQ(iv.find_first_not_of("0123456789ABCDEF"), std::string::npos) << iv;
  EXPECT_NE(text.find(iv + "\n\n"), std::string::npos) << "an empty line ends the headers";

  // A wrong pass phrase fails in the padding check or the DER that follows.
  auto in = queueOf(text);
  EXPECT_THROW(SSH::loadPrivateKey(in, bytePtr("wrong"), 5), CryptoPP::Exception);
}

TEST(SSHPemPrivateKey, HeadersAndBlankLineAreOptional) {
  // Without the blank line after the headers, and with headers of other
  // kinds, the same body reads the same.
  const std::string plain = pem("");
  const size_t bodyAt = plain.find('\n') + 1;
  const std::string withHeader =
      plain.substr(0, bodyAt) + "Comment: made by a test\n\n" + plain.substr(bodyAt);
  CryptoPP::SecByteBlock a, b;
  auto q1 = queueOf(plain);
  auto q2 = queueOf("leading text\r\n" + withHeader);
  SSH::readPemPrivateKey(q1, nullptr, 0, a);
  SSH::readPemPrivateKey(q2, nullptr, 0, b);
  EXPECT_EQ(a, b);

  std::string encrypted = pem("x");
  const size_t blank = encrypted.find("\n\n");
  encrypted.erase(blank, 1);
  auto q3 = queueOf(encrypted);
  SSH::readPemPrivateKey(q3, bytePtr("x"), 1, b);
  EXPECT_EQ(a, b);
}

TEST(SSHPemPrivateKey, CrLfFilesRead) {
  std::string text = pem("x");
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto in = queueOf(crlf);
  CryptoPP::SecByteBlock der;
  SSH::readPemPrivateKey(in, bytePtr("x"), 1, der);
  EXPECT_EQ(der, derOf(sshtest::rsaKey()));
}

TEST(SSHPemPrivateKey, Refusals) {
  const std::string good = pem("x");
  const size_t dek = good.find("DEK-Info: ");
  const size_t eol = good.find('\n', dek);
  auto withDek = [&](const std::string& value) {
    return good.substr(0, dek) + "DEK-Info: " + value + good.substr(eol);
  };
  const std::string iv = good.substr(dek + 23, 16);
  const std::string body = good.substr(0, good.find("-----END"));
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {withDek("DES-EDE3-CBC," + iv.substr(1)), "SSH: invalid initialization vector"},
      {withDek("DES-EDE3-CBC," + iv + "0"), "SSH: invalid initialization vector"},
      {withDek("DES-EDE3-CBC," + iv.substr(1) + "g"), "SSH: invalid initialization vector"},
      {withDek("AES-128-CBC,00112233445566778899AABBCCDDEEFF"),
       "SSH: unsupported encryption algorithm"},
      {good.substr(0, good.find("Proc-Type")) + "Proc-Type: 4,MIC-ONLY" +
           good.substr(good.find('\n', good.find("Proc-Type"))),
       "SSH: unsupported processing type"},
      {"no key here\n", "SSH: PEM BEGIN line not found"},
      {"", "SSH: PEM BEGIN line not found"},
      {body, "SSH: PEM END line not found"},
  };
  for (const auto& c : cases) {
    auto in = queueOf(c.text);
    CryptoPP::SecByteBlock der;
    EXPECT_EQ(errorOf([&] { SSH::readPemPrivateKey(in, bytePtr("x"), 1, der); }), c.error)
        << c.text;
  }
}

TEST(SSHPemPrivateKey, KeyDerivationIsOpenSslsSinglePassMd5) {
  // EVP_BytesToKey(DES-EDE3-CBC, MD5, salt, "password", count 1), as
  // "openssl enc -des-ede3-cbc -P -md md5 -S 0102030405060708 -pass pass:password" prints it.
  const CryptoPP::byte salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const CryptoPP::SecByteBlock key = SSH::derivePemKey(bytePtr("password"), 8, salt);
  ASSERT_EQ(key.size(), 24u);
  SSH_REQUIRE_TOOL("openssl");
  std::string printed;
  ASSERT_EQ(tw::test::runTool("openssl enc -des-ede3-cbc -P -md md5 -S 0102030405060708 "
                              "-pass pass:password </dev/null",
                              &printed),
            0);
  EXPECT_NE(printed.find("key=" + tw::test::toHex(key, true)), std::string::npos) << printed;
}

TEST(SSHPemPrivateKey, IsEncryptedLooksAtTheSecondLineOnly) {
  auto notEncrypted = queueOf("-----BEGIN RSA PRIVATE KEY-----\nMIIC\n");
  auto encrypted = queueOf("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n");
  auto shortInput = queueOf("x\nProc");
  EXPECT_FALSE(SSH::isEncryptedPemKey(notEncrypted));
  EXPECT_TRUE(SSH::isEncryptedPemKey(encrypted));
  EXPECT_FALSE(SSH::isEncryptedPemKey(shortInput));
  EXPECT_EQ(encrypted.MaxRetrievable(), 55u) << "nothing consumed";
}

}  // namespace
