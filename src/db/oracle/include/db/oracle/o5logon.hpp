#pragma once
// O5LOGON: the password exchange of an Oracle logon, for 12c (PBKDF2) and 11g (SHA-1)
// password verifiers. Pure functions over the server's challenge; the randomness comes from
// the caller so that the derivations can be checked against known vectors.
//
// The password never leaves this module in clear: only AES encryptions under keys derived
// from it and the session keys do.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace merovan::db::oracle {

inline constexpr std::uint32_t kVerifier12c = 0x4815;
inline constexpr std::uint32_t kVerifier11gA = 0xB152;
inline constexpr std::uint32_t kVerifier11gB = 0x1B25;
inline constexpr std::uint32_t kVerifier10g = 0x0939;
// The most PBKDF2 iterations we compute for one derivation (servers send 4096 and 3).
inline constexpr std::uint32_t kMaxPbkdf2Iterations = 1'000'000;

// What phase one of the logon answered (hex fields already decoded to bytes).
struct LogonChallenge {
  std::uint32_t verifier_type = 0;
  std::string salt;                // AUTH_VFR_DATA
  std::string server_session_key;  // AUTH_SESSKEY, encrypted
  std::string csk_salt;            // AUTH_PBKDF2_CSK_SALT
  std::uint32_t vgen_count = 0;    // AUTH_PBKDF2_VGEN_COUNT
  std::uint32_t sder_count = 0;    // AUTH_PBKDF2_SDER_COUNT
};

// What phase two sends, and the key that checks the server's answer.
struct LogonProof {
  std::string session_key;  // AUTH_SESSKEY, upper-case hex
  std::string password;     // AUTH_PASSWORD, upper-case hex
  std::string speedy_key;   // AUTH_PBKDF2_SPEEDY_KEY (12c only), upper-case hex
  std::string combo_key;    // bytes; verifies AUTH_SVR_RESPONSE
};

using RandomBytes = std::function<std::string(std::size_t count)>;

// Cryptographically strong random bytes from the platform's generator.
std::string secure_random(std::size_t count);

// Throws Failure("EUniError") for a verifier we cannot serve (10G-only, directory) or a
// malformed challenge.
LogonProof derive_logon(const LogonChallenge& challenge, std::string_view password,
                        const RandomBytes& random);

// True when AUTH_SVR_RESPONSE proves that the server knows the password.
bool server_response_valid(std::string_view combo_key, std::string_view response_hex);

std::string to_hex(std::string_view bytes);
// Throws Failure("EUniError") on a character outside 0-9 A-F a-f or an odd length.
std::string from_hex(std::string_view hex);

}  // namespace merovan::db::oracle
