#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "base/crypto.hpp"
#include "crypto_checks.hpp"

namespace merovan::crypto {
namespace {

using detail::fail;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// OpenSSL counts in int; a larger buffer would be silently truncated.
int int_size(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) {
    fail("a buffer of " + std::to_string(size) + " bytes is too large");
  }
  return static_cast<int>(size);
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned char* bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  DigestContext ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &n) != 1) {
    fail(std::string("digest ") + EVP_MD_get0_name(md) + " failed");
  }
  return {reinterpret_cast<const char*>(out), n};
}

const EVP_CIPHER* aes_cbc_cipher(std::size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    default:
      return EVP_aes_256_cbc();
  }
}

std::string aes_cbc(std::string_view key, std::string_view iv, std::string_view input,
                    bool encrypt) {
  detail::check_aes_arguments(key, iv, input);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), aes_cbc_cipher(key.size()), nullptr, bytes(key),
                                bytes(iv), encrypt ? 1 : 0) != 1) {
    fail("AES unavailable");
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // Room for one more block, which the final call would need if padding were on.
  std::string out(input.size() + kAesBlockSize, '\0');
  int n = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx.get(), bytes(out), &n, bytes(input), int_size(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), bytes(out) + n, &tail) != 1) {
    fail("AES failed");
  }
  out.resize(static_cast<std::size_t>(n) + static_cast<std::size_t>(tail));
  return out;
}

}  // namespace

std::string md5(std::string_view data) {
  return digest(EVP_md5(), data);
}
std::string sha1(std::string_view data) {
  return digest(EVP_sha1(), data);
}
std::string sha256(std::string_view data) {
  return digest(EVP_sha256(), data);
}
std::string sha512(std::string_view data) {
  return digest(EVP_sha512(), data);
}

std::string pbkdf2_hmac_sha512(std::string_view password, std::string_view salt,
                               std::uint32_t iterations, std::size_t length) {
  detail::check_pbkdf2_arguments(iterations, length);
  if (iterations > static_cast<std::uint32_t>(INT_MAX)) {
    fail("PBKDF2 with " + std::to_string(iterations) + " iterations");
  }
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), int_size(password.size()), bytes(salt),
                        int_size(salt.size()), static_cast<int>(iterations), EVP_sha512(),
                        int_size(length), bytes(out)) != 1) {
    fail("PBKDF2 failed");
  }
  return out;
}

std::string aes_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view plain) {
  return aes_cbc(key, iv, plain, true);
}

std::string aes_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view cipher) {
  return aes_cbc(key, iv, cipher, false);
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(bytes(out), int_size(count)) != 1) {
    fail("no random source");
  }
  return out;
}

bool equal_constant_time(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace merovan::crypto
