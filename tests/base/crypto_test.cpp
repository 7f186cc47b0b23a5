// Published vectors, so that every platform's provider is held to the same answers.
#include "base/crypto.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "base/failure.hpp"
#include "base/text.hpp"

namespace merovan::crypto {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// FIPS 180 examples (and RFC 1321 for MD5); the two-block messages cross a padding boundary.
TEST(CryptoDigest, MatchesPublishedVectors) {
  using Digest = std::function<std::string(std::string_view)>;
  struct Case {
    const char* name;
    Digest digest;
    std::string message;
    const char* expected;
  };
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const Case cases[] = {
      {"md5 empty", md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5 abc", md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5 message digest", md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"sha1 empty", sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1 abc", sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1 two blocks", sha1, two_blocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"sha256 empty", sha256, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256 abc", sha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256 two blocks", sha256, two_blocks,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"sha256 a million a", sha256, std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"sha512 empty", sha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"sha512 abc", sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"sha512 two blocks", sha512,
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
       "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
       "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex_encode(c.digest(c.message)), c.expected);
  }
}

// The RFC 6070 inputs with HMAC-SHA-512; also a key longer than one HMAC output (two blocks
// of derivation), an empty password and embedded zero bytes.
TEST(CryptoPbkdf2, MatchesKnownVectors) {
  struct Case {
    const char* name;
    std::string password;
    std::string salt;
    std::uint32_t iterations;
    const char* expected;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"one iteration", "password", "salt", 1,
       "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
       "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce"},
      {"two iterations", "password", "salt", 2,
       "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
       "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e"},
      {"4096 iterations", "password", "salt", 4096,
       "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5"
       "143f30602641b3d55cd335988cb36b84376060ecd532e039b742a239434af2d5"},
      {"two output blocks", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt",
       4096,
       "8c0511f4c6e597c6ac6315d8f0362e225f3c501495ba23b868c005174dc4ee71"
       "115b59f9e60cd9532fa33e0f75aefe30225c583a186cd82bd4daea9724a3d3b8"
       "04f75bdd41494fa324cab24bcc680fb3"},
      {"empty password", "", "salt", 1,
       "00ef42cdbfc98d29db20976608e455567fdddf141f6eb03b5a85addd25974f5d"},
      {"zero bytes inside", "pass\0word"s, "sa\0lt"s, 4096,
       "9d9e9c4cd21fe4be24d5b8244c759665f39d98fc12a9ca75"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t length = std::string_view(c.expected).size() / 2;
    EXPECT_EQ(hex_encode(pbkdf2_hmac_sha512(c.password, c.salt, c.iterations, length)), c.expected);
  }
}

// NIST SP 800-38A F.2: the same four blocks under each key size, both directions.
TEST(CryptoAesCbc, MatchesSp800_38aVectorsBothWays) {
  const std::string iv = unhex("000102030405060708090a0b0c0d0e0f");
  const std::string plain = unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  struct Case {
    const char* name;
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {"AES-128", "2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"AES-192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"AES-256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = unhex(c.key);
    EXPECT_EQ(hex_encode(aes_cbc_encrypt(key, iv, plain)), c.cipher);
    EXPECT_EQ(hex_encode(aes_cbc_decrypt(key, iv, unhex(c.cipher))), hex_encode(plain));
    // The IV is taken by value: a second call with the same one gives the same answer.
    EXPECT_EQ(hex_encode(aes_cbc_encrypt(key, iv, plain)), c.cipher);
  }
}

TEST(CryptoAesCbc, EmptyInputGivesEmptyOutput) {
  const std::string key(16, 'k');
  const std::string iv(16, '\0');
  EXPECT_EQ(aes_cbc_encrypt(key, iv, ""), "");
  EXPECT_EQ(aes_cbc_decrypt(key, iv, ""), "");
}

TEST(CryptoMisuse, FailsWithTheCryptoKind) {
  const std::string key(16, 'k');
  const std::string iv(16, '\0');
  const std::string block(16, 'p');
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"AES key of 15 bytes", [&] { aes_cbc_encrypt(std::string(15, 'k'), iv, block); }},
      {"AES key of 64 bytes", [&] { aes_cbc_decrypt(std::string(64, 'k'), iv, block); }},
      {"AES IV of 8 bytes", [&] { aes_cbc_encrypt(key, std::string(8, '\0'), block); }},
      {"AES input not whole blocks", [&] { aes_cbc_decrypt(key, iv, std::string(17, 'p')); }},
      {"PBKDF2 without iterations", [] { pbkdf2_hmac_sha512("p", "s", 0, 32); }},
      {"PBKDF2 asked for nothing", [] { pbkdf2_hmac_sha512("p", "s", 1, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), kFailureKind);
    }
  }
}

TEST(CryptoRandom, GivesTheCountAskedAndNeverRepeats) {
  for (const std::size_t count : {0, 1, 16, 4096}) {
    EXPECT_EQ(random_bytes(count).size(), count);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(seen.insert(random_bytes(16)).second) << "draw " << i << " repeated";
  }
  // A counter would pass the uniqueness check; every byte value turning up in 8 KiB (a miss
  // has odds near 1e-12 for a sound generator) rules out one that covers few values.
  const std::string large = random_bytes(8192);
  EXPECT_EQ(std::set<char>(large.begin(), large.end()).size(), 256u);
}

TEST(CryptoEquality, ComparesWholeContentsAndLengths) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", "", "", true},
      {"same bytes", "token\0value"s, "token\0value"s, true},
      {"first byte differs", "xoken", "token", false},
      {"last byte differs", "tokex", "token", false},
      {"only past a zero byte", "a\0b"s, "a\0c"s, false},
      {"prefix", "tok", "token", false},
      {"one empty", "", "t", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(equal_constant_time(c.a, c.b), c.equal);
    EXPECT_EQ(equal_constant_time(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace merovan::crypto
