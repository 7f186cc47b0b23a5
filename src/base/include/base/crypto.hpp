#pragma once
// The few cryptographic primitives the server needs: the Oracle password exchange and the
// bearer-token check. One implementation per platform stands behind these functions (OpenSSL
// on Linux, CNG on Windows), so no caller sees a vendor header.
//
// Bytes travel in std::string. Every function may be called from any thread. A misuse (a key
// of the wrong size, a length that is not whole blocks) or a failing platform provider throws
// Failure(kFailureKind).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace merovan::crypto {

inline constexpr const char* kFailureKind = "ECryptoError";

inline constexpr std::size_t kMd5Size = 16;
inline constexpr std::size_t kSha1Size = 20;
inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kSha512Size = 64;
inline constexpr std::size_t kAesBlockSize = 16;

std::string md5(std::string_view data);
std::string sha1(std::string_view data);
std::string sha256(std::string_view data);
std::string sha512(std::string_view data);

// PBKDF2 with HMAC-SHA-512: `length` bytes (at least one) from `iterations` rounds (at least
// one). Callers bound the count themselves when it comes from a peer.
std::string pbkdf2_hmac_sha512(std::string_view password, std::string_view salt,
                               std::uint32_t iterations, std::size_t length);

// AES in CBC mode without padding: the key is 16, 24 or 32 bytes, the IV one block, and the
// input whole blocks (callers pad as their protocol does). The output is as long as the input.
std::string aes_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view plain);
std::string aes_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view cipher);

// Bytes from the system's cryptographically strong generator.
std::string random_bytes(std::size_t count);

// Compares in a time that depends only on the lengths, which are not treated as secret.
bool equal_constant_time(std::string_view a, std::string_view b) noexcept;

}  // namespace merovan::crypto
