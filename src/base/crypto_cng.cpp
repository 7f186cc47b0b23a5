#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// bcrypt.h needs the types windows.h declares.
#include <bcrypt.h>

#include <cstdio>
#include <cwchar>
#include <limits>

#include "base/crypto.hpp"
#include "crypto_checks.hpp"

namespace merovan::crypto {
namespace {

using detail::fail;

void check(NTSTATUS status, const char* call) {
  if (!BCRYPT_SUCCESS(status)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    fail(std::string(call) + " failed with status " + code);
  }
}

// CNG counts in ULONG; a larger buffer would be silently truncated.
ULONG ulong_size(std::size_t size) {
  if (size > std::numeric_limits<ULONG>::max()) {
    fail("a buffer of " + std::to_string(size) + " bytes is too large");
  }
  return static_cast<ULONG>(size);
}

// CNG takes its inputs through non-const pointers but does not write to them.
PUCHAR input_bytes(std::string_view s) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
}

PUCHAR output_bytes(std::string& s) {
  return reinterpret_cast<PUCHAR>(s.data());
}

class Algorithm {
 public:
  Algorithm(LPCWSTR id, ULONG flags, LPCWSTR chaining_mode = nullptr) {
    check(BCryptOpenAlgorithmProvider(&handle_, id, nullptr, flags), "BCryptOpenAlgorithmProvider");
    if (chaining_mode != nullptr) {
      set_chaining_mode(chaining_mode);
    }
  }
  ~Algorithm() { BCryptCloseAlgorithmProvider(handle_, 0); }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;

  BCRYPT_ALG_HANDLE get() const noexcept { return handle_; }

 private:
  void set_chaining_mode(LPCWSTR mode) {
    const auto size = static_cast<ULONG>((std::wcslen(mode) + 1) * sizeof(wchar_t));
    const NTSTATUS status =
        BCryptSetProperty(handle_, BCRYPT_CHAINING_MODE,
                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)), size, 0);
    if (!BCRYPT_SUCCESS(status)) {
      // The constructor does not finish, so the destructor will not close the provider.
      BCryptCloseAlgorithmProvider(handle_, 0);
      check(status, "BCryptSetProperty(BCRYPT_CHAINING_MODE)");
    }
  }

  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Providers are opened once per process: opening is the costly step, and an algorithm handle
// may serve several threads at once (each hash or key object stays with its caller).
const Algorithm& md5_provider() {
  static const Algorithm provider(BCRYPT_MD5_ALGORITHM, 0);
  return provider;
}
const Algorithm& sha1_provider() {
  static const Algorithm provider(BCRYPT_SHA1_ALGORITHM, 0);
  return provider;
}
const Algorithm& sha256_provider() {
  static const Algorithm provider(BCRYPT_SHA256_ALGORITHM, 0);
  return provider;
}
const Algorithm& sha512_provider() {
  static const Algorithm provider(BCRYPT_SHA512_ALGORITHM, 0);
  return provider;
}
const Algorithm& hmac_sha512_provider() {
  static const Algorithm provider(BCRYPT_SHA512_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return provider;
}
const Algorithm& aes_cbc_provider() {
  static const Algorithm provider(BCRYPT_AES_ALGORITHM, 0, BCRYPT_CHAIN_MODE_CBC);
  return provider;
}

class Hash {
 public:
  explicit Hash(const Algorithm& algorithm) {
    // No object buffer: CNG allocates and frees the hash state itself.
    check(BCryptCreateHash(algorithm.get(), &handle_, nullptr, 0, nullptr, 0, 0),
          "BCryptCreateHash");
  }
  ~Hash() { BCryptDestroyHash(handle_); }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  void update(std::string_view data) {
    check(BCryptHashData(handle_, input_bytes(data), ulong_size(data.size()), 0), "BCryptHashData");
  }

  std::string finish(std::size_t size) {
    std::string out(size, '\0');
    check(BCryptFinishHash(handle_, output_bytes(out), ulong_size(size), 0), "BCryptFinishHash");
    return out;
  }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

class Key {
 public:
  Key(const Algorithm& algorithm, std::string_view secret) {
    check(BCryptGenerateSymmetricKey(algorithm.get(), &handle_, nullptr, 0, input_bytes(secret),
                                     ulong_size(secret.size()), 0),
          "BCryptGenerateSymmetricKey");
  }
  ~Key() { BCryptDestroyKey(handle_); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  BCRYPT_KEY_HANDLE get() const noexcept { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

std::string digest(const Algorithm& algorithm, std::size_t size, std::string_view data) {
  Hash hash(algorithm);
  hash.update(data);
  return hash.finish(size);
}

std::string aes_cbc(std::string_view key, std::string_view iv, std::string_view input,
                    bool encrypt) {
  detail::check_aes_arguments(key, iv, input);
  if (input.empty()) {
    return {};
  }
  const Key handle(aes_cbc_provider(), key);
  // CNG writes the last cipher block back into the IV buffer, so it gets a copy.
  std::string chain(iv);
  std::string out(input.size(), '\0');
  ULONG written = 0;
  const auto call = encrypt ? &BCryptEncrypt : &BCryptDecrypt;
  check(
      call(handle.get(), input_bytes(input), ulong_size(input.size()), nullptr, output_bytes(chain),
           ulong_size(chain.size()), output_bytes(out), ulong_size(out.size()), &written, 0),
      encrypt ? "BCryptEncrypt" : "BCryptDecrypt");
  out.resize(written);
  return out;
}

}  // namespace

std::string md5(std::string_view data) {
  return digest(md5_provider(), kMd5Size, data);
}
std::string sha1(std::string_view data) {
  return digest(sha1_provider(), kSha1Size, data);
}
std::string sha256(std::string_view data) {
  return digest(sha256_provider(), kSha256Size, data);
}
std::string sha512(std::string_view data) {
  return digest(sha512_provider(), kSha512Size, data);
}

std::string pbkdf2_hmac_sha512(std::string_view password, std::string_view salt,
                               std::uint32_t iterations, std::size_t length) {
  detail::check_pbkdf2_arguments(iterations, length);
  std::string out(length, '\0');
  check(
      BCryptDeriveKeyPBKDF2(hmac_sha512_provider().get(), input_bytes(password),
                            ulong_size(password.size()), input_bytes(salt), ulong_size(salt.size()),
                            iterations, output_bytes(out), ulong_size(length), 0),
      "BCryptDeriveKeyPBKDF2");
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
  if (count > 0) {
    check(BCryptGenRandom(nullptr, output_bytes(out), ulong_size(count),
                          BCRYPT_USE_SYSTEM_PREFERRED_RNG),
          "BCryptGenRandom");
  }
  return out;
}

bool equal_constant_time(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  // Volatile keeps the compiler from turning the loop into one that stops at the first
  // difference.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace merovan::crypto
