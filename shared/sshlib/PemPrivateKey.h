#pragma once
// PEM private key files ("-----BEGIN RSA PRIVATE KEY-----" and the DSA
// form), plain or encrypted with DES-EDE3-CBC under a pass phrase (the
// OpenSSL "traditional" format). Other PEM types are read as they are; the
// caller decides what it accepts.
#include <cryptopp/cryptlib.h>
#include <cryptopp/secblock.h>

#include <string>

namespace SSH {

inline constexpr size_t kPemSaltSize = 8;

// The 24-byte DES-EDE3 key of a pass phrase and 8-byte salt:
// D1 = MD5(P, S), D2 = MD5(D1, P, S), key = D1 + the first 8 bytes of D2.
CryptoPP::SecByteBlock derivePemKey(const CryptoPP::byte* passPhrase, size_t length,
                                    const CryptoPP::byte* salt);

// type is "RSA" or "DSA"; encrypted when length is not 0, with a random IV.
void writePemPrivateKey(CryptoPP::BufferedTransformation& out, const std::string& type,
                        CryptoPP::RandomNumberGenerator& rng, const CryptoPP::byte* passPhrase,
                        size_t length, const CryptoPP::SecByteBlock& der);

// Reads one PEM block into der (decrypted when its headers say so) and
// returns the type word of its BEGIN line. SSH::Err for a missing BEGIN or
// END line, "unsupported processing type", "unsupported encryption
// algorithm" and "invalid initialization vector"; a wrong pass phrase
// usually fails the padding check, which passes through unchanged.
std::string readPemPrivateKey(CryptoPP::BufferedTransformation& in, const CryptoPP::byte* passPhrase,
                              size_t length, CryptoPP::SecByteBlock& der);

// Looks at the first 59 bytes without consuming them: true when the text
// after the first line feed begins with "Proc-Type: ".
bool isEncryptedPemKey(const CryptoPP::BufferedTransformation& in);

}  // namespace SSH
