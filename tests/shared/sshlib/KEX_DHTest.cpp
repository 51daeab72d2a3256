/*
 * Tests the Diffie-Hellman group 1 key exchange, the key derivation and the algorithm negotiation
 * of the SSH transport. KexPair builds a client and a server TransportState that have already
 * swapped KEXINIT records, and its exchange() pipes each KEX_DH's output queue into the other
 * side's KEX_DH. HandReply builds a server reply by hand from a known exponent, so a test can
 * spoil one part of it and watch the client refuse it. disconnectOf runs a step and yields the
 * disconnect text for the given reason code. A KEX_DH only accepts work while its state is in the
 * KEXINIT-exchanged stage.
 */
#include "sshlib/KEX_DH.h"

#include <gtest/gtest.h>

#include <cryptopp/dsa.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>

#include "PacketTestSupport.h"
#include "SSHTestSupport.h"
#include "sshlib/Cipher.h"
#include "sshlib/Compressor.h"
#include "sshlib/Mac.h"
#include "sshlib/PacketDecoder.h"
#include "sshlib/PacketEncoder.h"
#include "sshlib/Encoding.h"
#include "sshlib/Err.h"
#include "sshlib/KeyBlobs.h"
#include "sshlib/TransportState.h"
#include "sshlib/deriveKey.h"

namespace {

using namespace sshtest;
using CryptoPP::Integer;

// One row of the key derivation table: K, H and the session id as hex, the key letter, the
// requested length and the expected output as hex.
struct DeriveVector {
  const char* K;
  const char* H;
  char letter;
  const char* sessionId;
  size_t length;
  const char* derived;
};

// The inputs of one exchange hash in the order exchangeHash takes them, with the expected H. The
// version fields are text lines; all the others are hex.
struct ExchangeHashVector {
  const char* clientVersion;
  const char* serverVersion;
  const char* clientKexInit;
  const char* serverKexInit;
  const char* hostKeyBlob;
  const char* e;
  const char* f;
  const char* K;
  const char* H;
};

#include "fixtures/kex_vectors.inc"

// Crypto++ reads a string that ends in 'h' as hexadecimal, so the vector's hex text gains that
// suffix; "ff" becomes "ffh", which is 255.
Integer hexInteger(const char* text) { return Integer((std::string(text) + "h").c_str()); }

// SSH disconnect reason codes that disconnectOf expects: key exchange failed and host key not
// verifiable.
constexpr unsigned kKeyExchangeFailed = 3;
constexpr unsigned kHostKeyNotVerifiable = 9;

// The hex form printed in RFC 2409 section 6.2.
const char* const kRfc2409Group2 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";

TEST(DeriveKey, MatchesHashlibVectors) {
  for (const DeriveVector& v : kDeriveVectors) {
    const CryptoPP::SecByteBlock out = SSH::deriveKey(hexInteger(v.K), block(fromHex(v.H)),
                                                      v.letter, block(fromHex(v.sessionId)), v.length);
    // deriveKey returns whole SHA-1 outputs rather than cutting to the length asked for: a request
    // of 16 bytes gives (16 + 19) / 20 * 20 = 20, and one of 24 gives 40.
    EXPECT_EQ(out.size(), (v.length + 19) / 20 * 20) << "rounded up to whole SHA-1 blocks";
    EXPECT_EQ(toHex(out), v.derived) << "K " << v.K << " letter " << v.letter;
  }
}

TEST(KEX_DH, ExchangeHashMatchesHashlibVectors) {
  for (const ExchangeHashVector& v : kExchangeHashVectors) {
    // exchangeHash is static, so the vectors check it without any transport state: client version
    // first, then server version, the two KEXINIT payloads, the host key blob, e, f and K.
    const CryptoPP::SecByteBlock H = SSH::KEX_DH::exchangeHash(
        v.clientVersion, v.serverVersion, fromHex(v.clientKexInit), fromHex(v.serverKexInit),
        fromHex(v.hostKeyBlob), hexInteger(v.e), hexInteger(v.f), hexInteger(v.K));
    EXPECT_EQ(toHex(H), v.H) << v.clientVersion;
  }
}

TEST(KEX_DH, GroupIsOakleyGroup2WithGenerator2) {
  CryptoPP::AutoSeededRandomPool rng;
  SSH::TransportState state(rng);
  SSH::KEX_DH kex(state);
  const auto& group = kex.domain().GetGroupParameters();
  // The modulus is compared with the RFC's printed hex, and the bit count confirms that nothing
  // was dropped while parsing.
  EXPECT_EQ(group.GetModulus(), Integer((std::string(kRfc2409Group2) + "h").c_str()));
  EXPECT_EQ(group.GetModulus().BitCount(), 1024u);
  EXPECT_EQ(group.GetSubgroupGenerator(), Integer::Two());
}

const CryptoPP::DSA::PrivateKey& dsaHostKey() {
  // The key is made once per process and every test shares it. Generation is slow, and a later
  // exchange that sets this key again must present the very same host key blob.
  static const CryptoPP::DSA::PrivateKey key = [] {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::DSA::PrivateKey k;
    k.GenerateRandomWithKeySize(rng, 1024);
    return k;
  }();
  return key;
}

const CryptoPP::InvertibleRSAFunction& rsaHostKey() {
  static const CryptoPP::InvertibleRSAFunction key = [] {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::InvertibleRSAFunction k;
    // A 1024-bit modulus with public exponent 17, built once like the DSA key.
    k.Initialize(rng, 1024, 17);
    return k;
  }();
  return key;
}

// Gives the KEXINIT wire bytes that a peer would receive and hash.
std::string encoded(const SSH::KexInit& k) {
  CryptoPP::ByteQueue q;
  k.encode(q);
  return take(q);
}

// The inverse of encoded. KexPair uses the two together so that each side holds the peer's record
// as it decodes from the wire, not the object that was sent.
SSH::KexInit decoded(const std::string& bytes) {
  CryptoPP::ByteQueue q = queueOf(bytes);
  SSH::KexInit k;
  k.decode(q);
  return k;
}

// Only the key exchange and host key lists vary between callers. Cipher, MAC and compression lists
// are fixed, so negotiation picks aes256-cbc, hmac-sha1 and none unless a test edits the record.
SSH::KexInit offer(const std::string& kex, const std::string& hostKeys) {
  SSH::KexInit k;
  k.setKexAlgorithms(kex);
  k.setHostKeyAlgorithms(hostKeys);
  k.setEncryptionAlgorithms("aes256-cbc,3des-cbc");
  k.setMacAlgorithms("hmac-sha1,hmac-md5");
  k.setCompressionAlgorithms("none,zlib");
  return k;
}

// A client and a server that have both sent and received KEXINIT; each
// holds the other's record as decoded from the bytes sent.
struct KexPair {
  // Declared before the two states, because members are built in declaration order and each state
  // takes this generator by reference.
  CryptoPP::AutoSeededRandomPool rng;
  SSH::TransportState client{rng};
  SSH::TransportState server{rng};
  // The exact bytes the client received as the server's KEXINIT. HandReply hashes these, not a
  // re-encoding.
  std::string serverKexInitBytes;

  // With the defaults the client prefers ssh-rsa, but the server offers only ssh-dss, so ssh-dss
  // is negotiated, which matches the DSA key set below.
  explicit KexPair(const SSH::KexInit& clientOffer = offer(SSH::KEX_DH::kMethod, "ssh-rsa,ssh-dss"),
                   const SSH::KexInit& serverOffer = offer(SSH::KEX_DH::kMethod, "ssh-dss"),
                   const std::string& serverBytes = "") {
    server.setHostKey(&dsaHostKey());
    const SSH::VersionInfo cv("2.0", "1.27", "sshlib: client", "SSH-2.0-1.27 sshlib: client");
    const SSH::VersionInfo sv("2.0", "OpenSSH_9.2", "", "SSH-2.0-OpenSSH_9.2");
    client.setOwnVersion(cv);
    client.setPeerVersion(sv);
    server.setOwnVersion(sv);
    server.setPeerVersion(cv);
    // An empty serverBytes means the bytes are plainly the encoded offer. A test passes its own
    // bytes to send something that encoding would not produce.
    serverKexInitBytes = serverBytes.empty() ? encoded(serverOffer) : serverBytes;
    client.setOwnKexInit(clientOffer);
    server.setPeerKexInit(decoded(encoded(clientOffer)));
    server.setOwnKexInit(serverOffer);
    client.setPeerKexInit(decoded(serverKexInitBytes));
    // KEX_DH refuses to run unless input is at KEXINIT-received and output at KEXINIT-sent, so
    // both sides are placed there directly.
    for (SSH::TransportState* s : {&client, &server}) {
      s->setInputState(SSH::TransportState::kInKexInitReceived);
      s->setOutputState(SSH::TransportState::kOutKexInitSent);
    }
  }

  // Resets only the two state fields. The stored hash, session id and host key blob remain, so the
  // next exchange() is a rekey.
  void backToKexInit() {
    for (SSH::TransportState* s : {&client, &server}) {
      s->setInputState(SSH::TransportState::kInKexInitReceived);
      s->setOutputState(SSH::TransportState::kOutKexInitSent);
    }
  }

  // One whole exchange, each side's messages handed to the other.
  void exchange() {
    CryptoPP::ByteQueue toServer;
    CryptoPP::ByteQueue toClient;
    // Each KEX_DH writes its outgoing message through a Redirector into the local queue, which
    // stays owned here.
    SSH::KEX_DH clientKex(client, new CryptoPP::Redirector(toServer));
    SSH::KEX_DH serverKex(server, new CryptoPP::Redirector(toClient));
    // The order matters: the client must send its init, fixing its private exponent, before the
    // server's reply reaches it. The server answers only when MessageEnd closes the init it has
    // been given.
    clientKex.sendKexDhInit();
    toServer.TransferAllTo(serverKex);
    serverKex.MessageEnd();
    toClient.TransferAllTo(clientKex);
    clientKex.MessageEnd();
  }
};

TEST(KEX_DH, BothSidesAgreeAndTheSessionIdStaysTheFirstHash) {
  KexPair pair;
  pair.exchange();
  for (SSH::TransportState* s : {&pair.client, &pair.server}) {
    EXPECT_EQ(s->inputState(), SSH::TransportState::kInKexDone);
    EXPECT_EQ(s->outputState(), SSH::TransportState::kOutKexDone);
  }
  EXPECT_EQ(pair.client.sharedSecret(), pair.server.sharedSecret());
  // A shared secret of a 1024-bit group this short would point to a degenerate value such as 1 or
  // 0.
  EXPECT_GT(pair.client.sharedSecret().BitCount(), 900u);
  EXPECT_EQ(pair.client.exchangeHash().size(), 20u);
  EXPECT_EQ(toHex(pair.client.exchangeHash()), toHex(pair.server.exchangeHash()));
  EXPECT_EQ(toHex(pair.client.sessionId()), toHex(pair.client.exchangeHash()));
  EXPECT_EQ(pair.client.hostKeyBlob(), pair.server.hostKeyBlob());
  // The blob starts with a four-byte length and then the algorithm name, so bytes 4 to 10 hold
  // "ssh-dss".
  EXPECT_EQ(pair.client.hostKeyBlob().substr(4, 7), "ssh-dss");

  const std::string firstH = toHex(pair.client.exchangeHash());
  pair.backToKexInit();
  // The second exchange uses fresh exponents, so H changes, but both session ids must keep the
  // first H.
  pair.exchange();
  EXPECT_NE(toHex(pair.client.exchangeHash()), firstH);
  EXPECT_EQ(toHex(pair.client.exchangeHash()), toHex(pair.server.exchangeHash()));
  EXPECT_EQ(toHex(pair.client.sessionId()), firstH);
  EXPECT_EQ(toHex(pair.server.sessionId()), firstH);
}

// The first exchange fixes the peer: a later one that brings another host
// key is refused before anything of it is used, however well it is signed.
TEST(KEX_DH, LaterExchangeWithAnotherHostKeyIsRefused) {
  KexPair pair;
  pair.exchange();
  const std::string firstBlob = pair.client.hostKeyBlob();
  const std::string firstH = toHex(pair.client.exchangeHash());

  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::DSA::PrivateKey other;
  // A new DSA key signs perfectly well, but its blob differs from the one the client saw first.
  other.GenerateRandomWithKeySize(rng, 1024);
  pair.server.setHostKey(&other);
  pair.backToKexInit();
  EXPECT_EQ(disconnectOf([&] { pair.exchange(); }, kHostKeyNotVerifiable), "host key changed");
  // The refused exchange leaves the earlier blob and hash in place, and the client stays at
  // KEXINIT-received.
  EXPECT_EQ(pair.client.hostKeyBlob(), firstBlob);
  EXPECT_EQ(toHex(pair.client.exchangeHash()), firstH);
  EXPECT_EQ(pair.client.inputState(), SSH::TransportState::kInKexInitReceived);

  // The same key again is a plain rekey.
  pair.server.setHostKey(&dsaHostKey());
  pair.backToKexInit();
  EXPECT_NO_THROW(pair.exchange());
  EXPECT_EQ(pair.client.hostKeyBlob(), firstBlob);
  EXPECT_NE(toHex(pair.client.exchangeHash()), firstH);
}

// A reply made by hand with an RSA host key, so a test can choose every
// part of it: f and K from a known exponent, H from the independently
// checked exchangeHash, the signature from the dependency's PKCS #1 signer.
struct HandReply {
  KexPair& pair;
  std::string hostKeyBlob;
  Integer f;
  Integer K;
  CryptoPP::SecByteBlock H;

  // Does the server's part of the exchange with a random 256-bit y: f = 2^y mod p and K = e^y mod
  // p. H uses the client's own version line as V_C and its peer's as V_S, the client's own KEXINIT
  // encoded as sent, and the server's KEXINIT bytes as received.
  HandReply(KexPair& p, const Integer& e) : pair(p) {
    CryptoPP::ByteQueue blob;
    SSH::encodeRsaPublicKeyBlob(rsaHostKey(), blob);
    hostKeyBlob = take(blob);
    const Integer p1024((std::string(kRfc2409Group2) + "h").c_str());
    const Integer y(pair.rng, 256);
    f = CryptoPP::ModularExponentiation(Integer::Two(), y, p1024);
    K = CryptoPP::ModularExponentiation(e, y, p1024);
    H = SSH::KEX_DH::exchangeHash(pair.client.ownVersion().line, pair.client.peerVersion().line,
                                  encoded(pair.client.ownKexInit()), pair.serverKexInitBytes,
                                  hostKeyBlob, e, f, K);
  }

  // An ssh-rsa signature blob is two strings: the name and the PKCS #1 v1.5 SHA-1 signature. The
  // buffer starts at the largest possible length and is cut to what SignMessage wrote. Passing
  // another name makes a blob that does not match the negotiated key type.
  std::string rsaSignature(const CryptoPP::SecByteBlock& over, const std::string& name = "ssh-rsa") {
    CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer signer(rsaHostKey());
    std::string sig(signer.MaxSignatureLength(), '\0');
    sig.resize(signer.SignMessage(pair.rng, over, over.size(),
                                  reinterpret_cast<CryptoPP::byte*>(sig.data())));
    CryptoPP::ByteQueue q;
    SSH::putStdString(q, name);
    SSH::putStdString(q, sig);
    return take(q);
  }

  // Lays out a KEXDH_REPLY (message 31): host key blob, f as an mpint, then the signature blob.
  static std::string message(const std::string& keyBlob, const Integer& value,
                             const std::string& signature) {
    CryptoPP::ByteQueue q;
    SSH::putByte(q, 31);
    SSH::putStdString(q, keyBlob);
    SSH::putMPInt(q, value);
    SSH::putStdString(q, signature);
    return take(q);
  }
};

// Runs a client's KEX_DH against a hand-made reply; returns its error.
std::string clientReceives(SSH::KEX_DH& kex, const std::string& reply,
                           unsigned reason) {
  // Callers expecting success pass reason 0 and compare the result with the empty string.
  return disconnectOf(
      [&] {
        put(kex, reply);
        kex.MessageEnd();
      },
      reason);
}

TEST(KEX_DH, ClientVerifiesAnRsaHostKeyOverTheKexInitBytesAsReceived) {
  // The server's KEXINIT carries a non-zero reserved field: H must cover the
  // bytes as they came, not a re-encoding that would write 0 there.
  SSH::KexInit serverOffer = offer(SSH::KEX_DH::kMethod, "ssh-rsa");
  std::string bytes = encoded(serverOffer);
  // The last byte belongs to the trailing reserved word, so setting it makes that field non-zero
  // while the offer decodes the same.
  bytes[bytes.size() - 1] = '\x07';
  KexPair pair(offer(SSH::KEX_DH::kMethod, "ssh-rsa,ssh-dss"), serverOffer, bytes);
  CryptoPP::ByteQueue toServer;
  SSH::KEX_DH kex(pair.client, new CryptoPP::Redirector(toServer));
  kex.sendKexDhInit();
  // The reply must be built from the e the client has just sent, since the client derives K from
  // its own exponent and f.
  HandReply reply(pair, kex.e());
  EXPECT_EQ(clientReceives(kex,
                           HandReply::message(reply.hostKeyBlob, reply.f, reply.rsaSignature(reply.H)),
                           0),
            "");
  // A match shows the client hashed the server's KEXINIT bytes as received; a re-encoding would
  // write 0 in the reserved field and give a different H.
  EXPECT_EQ(toHex(pair.client.exchangeHash()), toHex(reply.H));
  EXPECT_EQ(pair.client.sharedSecret(), reply.K);
  EXPECT_EQ(pair.client.hostKeyBlob(), reply.hostKeyBlob);
}

TEST(KEX_DH, BadSignaturesAreRefusedAndNothingIsStored) {
  struct Case {
    const char* what;
    std::function<std::string(HandReply&)> signature;
    std::function<std::string(HandReply&)> keyBlob;
  };
  const auto goodKey = [](HandReply& r) { return r.hostKeyBlob; };
  const auto goodSignature = [](HandReply& r) { return r.rsaSignature(r.H); };
  // Each case spoils exactly one of the signature and the key blob. Every case reports the same
  // host key failure text.
  const Case cases[] = {
      {"signature over other data",
       [](HandReply& r) { return r.rsaSignature(block(std::string(20, 'x'))); }, goodKey},
      {"signature blob names ssh-dss", [](HandReply& r) { return r.rsaSignature(r.H, "ssh-dss"); },
       goodKey},
      {"signature blob is garbage", [](HandReply&) { return std::string("\xff\xff\xff\xff", 4); },
       goodKey},
      {"empty signature", [](HandReply&) { return std::string(); }, goodKey},
      {"DSA key blob where ssh-rsa was negotiated", goodSignature,
       [](HandReply&) {
         CryptoPP::ByteQueue q;
         SSH::encodeDsaPublicKeyBlob(dsaHostKey(), q);
         return take(q);
       }},
      {"key blob is garbage", goodSignature, [](HandReply&) { return std::string("junk"); }},
  };
  for (const Case& c : cases) {
    // Both sides offer only ssh-rsa, so an RSA reply is the negotiated kind, and each case gets a
    // fresh pair so nothing stored carries over.
    KexPair pair(offer(SSH::KEX_DH::kMethod, "ssh-rsa"), offer(SSH::KEX_DH::kMethod, "ssh-rsa"));
    CryptoPP::ByteQueue toServer;
    SSH::KEX_DH kex(pair.client, new CryptoPP::Redirector(toServer));
    kex.sendKexDhInit();
    HandReply reply(pair, kex.e());
    EXPECT_EQ(clientReceives(kex, HandReply::message(c.keyBlob(reply), reply.f, c.signature(reply)),
                             kHostKeyNotVerifiable),
              "signature check failed")
        << c.what;
    // A refused reply must leave no hash, session id or secret, and must not move the client past
    // KEXINIT-received.
    EXPECT_EQ(pair.client.exchangeHash().size(), 0u) << c.what;
    EXPECT_EQ(pair.client.sessionId().size(), 0u) << c.what;
    EXPECT_EQ(pair.client.sharedSecret(), Integer::Zero()) << c.what;
    EXPECT_EQ(pair.client.inputState(), SSH::TransportState::kInKexInitReceived) << c.what;
  }
}

// Public values outside 2 ... p-2, negative ones, ones that would only fit
// the 128-byte public value after losing their high bits, and ones outside
// the generator's subgroup (p-2 is a non-residue) are refused on either
// side; nothing is stored.
TEST(KEX_DH, PeerPublicValuesOutsideTheGroupAreRefused) {
  const Integer p((std::string(kRfc2409Group2) + "h").c_str());
  // y = 2^12345 mod p lies inside the group. The list derives the bad cases from it: 0, 1, p-1 and
  // p lie outside 2 ... p-2; -5 and -y are negative; 2^1024 + y needs 1025 bits; p + y exceeds p.
  const Integer y = CryptoPP::ModularExponentiation(Integer::Two(), Integer(12345), p);
  const Integer refused[] = {Integer::Zero(), Integer::One(), p - Integer::One(), p,
                             Integer(-5), -y, Integer::Power2(1024) + y, p + y,
                             p - Integer::Two()};
  for (const Integer& value : refused) {
    KexPair pair;
    CryptoPP::ByteQueue toServer;
    SSH::KEX_DH clientKex(pair.client, new CryptoPP::Redirector(toServer));
    clientKex.sendKexDhInit();
    // The host key blob "k" and signature "s" are not valid blobs, yet the error is the DH value
    // one, so the value check fires before any signature failure.
    EXPECT_EQ(clientReceives(clientKex, HandReply::message("k", value, "s"), kKeyExchangeFailed),
              "invalid DH value")
        << value;
    EXPECT_EQ(pair.client.exchangeHash().size(), 0u);
    EXPECT_EQ(pair.client.sharedSecret(), Integer::Zero());

    CryptoPP::ByteQueue toClient;
    SSH::KEX_DH serverKex(pair.server, new CryptoPP::Redirector(toClient));
    CryptoPP::ByteQueue init;
    // A KEXDH_INIT (message 30) carrying the bad value as e, fed straight to the server side.
    SSH::putByte(init, 30);
    SSH::putMPInt(init, value);
    EXPECT_EQ(disconnectOf(
                  [&] {
                    init.TransferAllTo(serverKex);
                    serverKex.MessageEnd();
                  },
                  kKeyExchangeFailed),
              "invalid DH value")
        << value;
    // The server must refuse before writing its reply, so its output queue stays empty.
    EXPECT_EQ(toClient.MaxRetrievable(), 0u) << "no reply sent";
    EXPECT_EQ(pair.server.exchangeHash().size(), 0u);
  }
}

TEST(KEX_DH, MessagesOutsideTheKeyExchangeStateAreRefused) {
  KexPair pair;
  pair.client.setInputState(SSH::TransportState::kInVersionReceived);
  // Built without an output attachment; the state check refuses the call before anything would be
  // written.
  SSH::KEX_DH kex(pair.client);
  EXPECT_EQ(disconnectOf([&] { kex.sendKexDhInit(); }),
            "received packet inappropriate for current transport state");
  EXPECT_EQ(disconnectOf([&] { kex.MessageEnd(); }),
            "received packet inappropriate for current transport state");
  pair.client.setInputState(SSH::TransportState::kInKexInitReceived);
  SSH::KEX_DH other(pair.client);
  EXPECT_EQ(disconnectOf([&] {
              // 0x1e is message 30, the init message, which a client never accepts, since it
              // expects the reply, 31.
              put(other, std::string(1, '\x1e'));
              other.MessageEnd();
            }),
            "unexpected message number 30, should be 31");
}

TEST(KEX_DH, NegotiationChecks) {
  struct Case {
    const char* what;
    std::function<void(SSH::KexInit& client, SSH::KexInit& server)> change;
    bool atServer;
    const char* error;
  };
  // The client's first method that the server also lists wins, so being second on the server's
  // list is fine. If the client puts group14 first, group14 is chosen and KEX_DH cannot run it.
  // Names that both sides list but no factory builds still fail, once per direction.
  const Case cases[] = {
      {"our method second on the server's list",
       [](SSH::KexInit&, SSH::KexInit& s) {
         s.kexAlgorithms = "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1";
       },
       false, ""},
      {"server lacks the method",
       [](SSH::KexInit&, SSH::KexInit& s) { s.kexAlgorithms = "diffie-hellman-group14-sha1"; },
       false, "failed to negotiate key exchange algorithm"},
      {"client puts another common method first",
       [](SSH::KexInit& c, SSH::KexInit& s) {
         c.kexAlgorithms = "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1";
         s.kexAlgorithms = "diffie-hellman-group1-sha1,diffie-hellman-group14-sha1";
       },
       false, "failed to negotiate key exchange algorithm"},
      {"no common host key", [](SSH::KexInit& c, SSH::KexInit&) { c.serverHostKeyAlgorithms = "x"; },
       false, "failed to negotiate host key algorithm"},
      {"a server can sign only with ssh-dss",
       [](SSH::KexInit& c, SSH::KexInit& s) { c.serverHostKeyAlgorithms = s.serverHostKeyAlgorithms = "ssh-rsa"; },
       true, "failed to negotiate host key algorithm"},
      {"ssh-rsa at a client is fine",
       [](SSH::KexInit& c, SSH::KexInit& s) { c.serverHostKeyAlgorithms = s.serverHostKeyAlgorithms = "ssh-rsa"; },
       false, ""},
      {"no common cipher to the server",
       [](SSH::KexInit& c, SSH::KexInit&) { c.encryptionAlgorithmsClientToServer = "arcfour"; },
       false, "failed to negotiate client to server encryption algorithm"},
      {"common cipher no factory builds",
       [](SSH::KexInit& c, SSH::KexInit& s) {
         c.encryptionAlgorithmsServerToClient = s.encryptionAlgorithmsServerToClient = "aes128-ctr";
       },
       false, "failed to negotiate server to client encryption algorithm"},
      {"common MAC no factory builds",
       [](SSH::KexInit& c, SSH::KexInit& s) {
         c.macAlgorithmsClientToServer = s.macAlgorithmsClientToServer = "hmac-sha2-256";
       },
       true, "failed to negotiate client to server MAC algorithm"},
      {"no common MAC to the client",
       [](SSH::KexInit& c, SSH::KexInit&) { c.macAlgorithmsServerToClient = "none"; }, false,
       "failed to negotiate server to client MAC algorithm"},
      {"common compression no factory builds",
       [](SSH::KexInit& c, SSH::KexInit& s) {
         c.compressionAlgorithmsClientToServer = s.compressionAlgorithmsClientToServer =
             "zlib@openssh.com";
       },
       false, "failed to negotiate client to server compression algorithm"},
      {"no common compression to the client",
       [](SSH::KexInit& c, SSH::KexInit& s) {
         c.compressionAlgorithmsServerToClient = "zlib";
         s.compressionAlgorithmsServerToClient = "none";
       },
       false, "failed to negotiate server to client compression algorithm"},
  };
  for (const Case& c : cases) {
    SSH::KexInit client = offer(SSH::KEX_DH::kMethod, "ssh-rsa,ssh-dss");
    SSH::KexInit server = offer(SSH::KEX_DH::kMethod, "ssh-dss");
    c.change(client, server);
    KexPair pair(client, server);
    // atServer picks the side that checks. The server holds only a DSA key, so negotiated ssh-rsa
    // fails there but not at the client.
    const SSH::TransportState& side = c.atServer ? pair.server : pair.client;
    EXPECT_EQ(disconnectOf([&] { SSH::KEX_DH::checkNegotiatedAlgorithms(side); },
                           kKeyExchangeFailed),
              c.error)
        << c.what;
  }
}

// The host is told what the peer offered in the list that failed; the
// description on the wire stays the fixed text.
TEST(KEX_DH, NegotiationFailureNamesThePeersOffer) {
  struct Case {
    std::function<void(SSH::KexInit& server)> change;
    bool atServer;
    const char* detail;
  };
  const Case cases[] = {
      {[](SSH::KexInit& s) { s.kexAlgorithms = "curve25519-sha256"; }, false,
       "server offers curve25519-sha256"},
      {[](SSH::KexInit& s) { s.serverHostKeyAlgorithms = "ssh-ed25519,rsa-sha2-512"; }, false,
       "server offers ssh-ed25519,rsa-sha2-512"},
      {[](SSH::KexInit& s) {
         s.encryptionAlgorithmsServerToClient = "aes128-ctr,chacha20-poly1305@openssh.com";
       },
       false, "server offers aes128-ctr,chacha20-poly1305@openssh.com"},
      {[](SSH::KexInit& s) { s.macAlgorithmsClientToServer = "hmac-sha2-256"; }, false,
       "server offers hmac-sha2-256"},
      {[](SSH::KexInit& s) { s.compressionAlgorithmsClientToServer = "zlib@openssh.com"; }, false,
       "server offers zlib@openssh.com"},
      {[](SSH::KexInit& s) { s.macAlgorithmsClientToServer = "hmac-sha2-256"; }, true,
       "client offers hmac-sha1,hmac-md5"},
  };
  for (const Case& c : cases) {
    SSH::KexInit server = offer(SSH::KEX_DH::kMethod, "ssh-dss");
    c.change(server);
    KexPair pair(offer(SSH::KEX_DH::kMethod, "ssh-rsa,ssh-dss"), server);
    std::string detail = "<nothing thrown>";
    try {
      SSH::KEX_DH::checkNegotiatedAlgorithms(c.atServer ? pair.server : pair.client);
    } catch (const SSH::CauseToDisconnect& e) {
      detail = e.detail();
      // e.what() is the fixed description sent on the wire, so the offered list may appear only in
      // detail().
      EXPECT_EQ(std::string(e.what()).find("offers"), std::string::npos) << e.what();
    }
    EXPECT_EQ(detail, c.detail);
  }
}

TEST(KEX_DH, GuessedPacketIsWrongWhenTheFirstNamesAreNotTheNegotiatedOnes) {
  struct Case {
    const char* serverKex;
    const char* serverHostKeys;
    const char* serverMacs;
    bool wrong;
  };
  // The guess is wrong when the server's first kex or host key name is not the negotiated one. In
  // the fourth row the client's ssh-rsa wins while the server's list starts with ssh-dss. The last
  // row has no MAC in common, and that too counts as wrong.
  const Case cases[] = {
      {"diffie-hellman-group1-sha1", "ssh-dss", "hmac-sha1", false},
      {"diffie-hellman-group1-sha1,x", "ssh-rsa,ssh-dss", "hmac-sha1", false},
      {"x,diffie-hellman-group1-sha1", "ssh-dss", "hmac-sha1", true},
      {"diffie-hellman-group1-sha1", "ssh-dss,ssh-rsa", "hmac-sha1", true},
      {"diffie-hellman-group1-sha1", "ssh-dss", "umac-64", true},
  };
  for (const Case& c : cases) {
    SSH::KexInit server = offer(c.serverKex, c.serverHostKeys);
    server.setMacAlgorithms(c.serverMacs);
    // The server claims a guessed first packet follows, which is what peerGuessWasWrong judges.
    server.firstKexPacketFollows = true;
    KexPair pair(offer(SSH::KEX_DH::kMethod, "ssh-rsa,ssh-dss"), server);
    EXPECT_EQ(SSH::KEX_DH::peerGuessWasWrong(pair.client), c.wrong)
        << c.serverKex << " / " << c.serverHostKeys << " / " << c.serverMacs;
  }
}

// After the exchange each side keys its filters as NEWKEYS does: the
// client's send side and the server's receive side with direction 0, the
// other pair with direction 1. Packets must then pass both ways.
TEST(KEX_DH, KeysFromTheExchangeCarryPacketsBothWays) {
  struct Case {
    const char* cipher;
    const char* mac;
    const char* compression;
  };
  for (const Case& c : {Case{"aes256-cbc", "hmac-sha1", "none"}, Case{"3des-cbc", "hmac-md5", "zlib"},
                        Case{"arcfour", "hmac-sha1-96", "none"},
                        Case{"twofish-cbc", "hmac-md5-96", "zlib"},
                        Case{"blowfish-cbc", "none", "none"}, Case{"cast128-cbc", "hmac-sha1", "zlib"}}) {
    KexPair pair;
    pair.exchange();
    // Direction numbers pair the filters up. The client sends with 0 and the server receives with
    // 0, and the reverse direction uses 1, so each sender's keys match its receiver's keys.
    const auto install = [&c](SSH::TransportState& s, unsigned sendDirection) {
      const unsigned receiveDirection = 1 - sendDirection;
      s.outCipher().create(c.cipher, s.sharedSecret(), s.exchangeHash(), s.sessionId(),
                           sendDirection, false);
      s.outMac().create(c.mac, s.sharedSecret(), s.exchangeHash(), s.sessionId(), sendDirection,
                        true, s.peerVersion());
      s.outCompressor().create(c.compression, true);
      s.inCipher().create(c.cipher, s.sharedSecret(), s.exchangeHash(), s.sessionId(),
                          receiveDirection, true);
      s.inMac().create(c.mac, s.sharedSecret(), s.exchangeHash(), s.sessionId(), receiveDirection,
                       false, s.peerVersion());
      s.inCompressor().create(c.compression, false);
    };
    install(pair.client, 0);
    install(pair.server, 1);

    // Way 0 carries packets from client to server and way 1 from server to client. Each way gets
    // its own wire queue, encoder and decoder.
    for (int way = 0; way < 2; ++way) {
      SSH::TransportState& from = way == 0 ? pair.client : pair.server;
      SSH::TransportState& to = way == 0 ? pair.server : pair.client;
      CryptoPP::ByteQueue wire;
      SSH::PacketEncoder encoder(from, new CryptoPP::Redirector(wire));
      auto* delivered = new MessageRecorder;
      // The decoder is given the recorder as its attachment, so the test reads the delivered
      // messages through the pointer kept here.
      SSH::PacketDecoder decoder(to, delivered);
      // The first payload starts with message number 5. The 3000-byte one spans many cipher blocks
      // and, with zlib, compresses well.
      for (const std::string& payload : {std::string("\x05ssh-userauth"), std::string(3000, 'w')}) {
        encoder.PutMessageEnd(bytes(payload), payload.size(), 0);
      }
      // The whole wire is handed over at once, so the decoder must split both packets out of one
      // stream.
      wire.TransferTo(decoder);
      ASSERT_EQ(delivered->messages.size(), 2u) << c.cipher << " way " << way;
      EXPECT_EQ(delivered->messages[1], std::string(3000, 'w')) << c.cipher << " way " << way;
    }
  }
}

}  // namespace
