#include "db/oracle/o5logon.hpp"

#include "base/crypto.hpp"
#include "base/failure.hpp"
#include "base/text.hpp"

namespace merovan::db::oracle {
namespace {

[[noreturn]] void fail(const std::string& why) {
  throw Failure(kinds::kDatabase, "Oracle logon failed: " + why);
}

// A failing crypto provider reaches the client as a failed logon, like every other reason the
// logon stops.
template <typename Step>
auto as_logon_step(const Step& step) -> decltype(step()) {
  try {
    return step();
  } catch (const Failure& failure) {
    if (failure.kind() != crypto::kFailureKind) {
      throw;
    }
    fail(failure.message());
  }
}

// AES-CBC with a zero IV; the key sizes come from our own derivations, the input from the
// server, so only the input is checked here. Callers pad where the exchange does.
std::string aes(std::string_view key, std::string_view input, bool encrypt) {
  if (input.size() % crypto::kAesBlockSize != 0) {
    fail("an encrypted field of " + std::to_string(input.size()) + " bytes");
  }
  const std::string iv(crypto::kAesBlockSize, '\0');
  return encrypt ? crypto::aes_cbc_encrypt(key, iv, input)
                 : crypto::aes_cbc_decrypt(key, iv, input);
}

// Padding of the exchange: 1..16 bytes of the pad length, a whole block when aligned.
std::string padded(std::string_view data) {
  const std::size_t pad = 16 - data.size() % 16;
  std::string out(data);
  out.append(pad, static_cast<char>(pad));
  return out;
}

std::string pbkdf2(std::string_view secret, std::string_view salt, std::size_t length,
                   std::uint32_t iterations) {
  if (iterations == 0) {
    fail("the server sent no PBKDF2 iteration count");
  }
  // Servers use a few thousand; a count in the billions would hold a CPU for hours.
  if (iterations > kMaxPbkdf2Iterations) {
    fail("the server asked for " + std::to_string(iterations) +
         " PBKDF2 iterations, more than the " + std::to_string(kMaxPbkdf2Iterations) +
         " this client computes");
  }
  return crypto::pbkdf2_hmac_sha512(secret, salt, iterations, length);
}

}  // namespace

std::string secure_random(std::size_t count) {
  return as_logon_step([&] { return crypto::random_bytes(count); });
}

std::string to_hex(std::string_view bytes) {
  return hex_encode(bytes, HexDigits::Upper);
}

std::string from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    fail("a hex field of odd length");
  }
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit_value(hex[i]);
    const int lo = hex_digit_value(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      fail("a hex field with a non-hex character");
    }
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

namespace {

LogonProof derive_proof(const LogonChallenge& challenge, std::string_view password,
                        const RandomBytes& random) {
  const std::uint32_t type = challenge.verifier_type;
  const bool is12c = type == kVerifier12c;
  if (type == kVerifier10g) {
    fail(
        "the account has only a 10G password verifier (0x0939), which this client does not "
        "support; reset the password with SEC_CASE_SENSITIVE_LOGON=TRUE to create an 11g/12c "
        "verifier");
  }
  if (!is12c && type != kVerifier11gA && type != kVerifier11gB) {
    fail("unsupported password verifier type 0x" +
         to_hex(std::string{static_cast<char>(type >> 8 & 0xFF), static_cast<char>(type & 0xFF)}));
  }
  std::string password_key;
  std::string password_hash;
  if (is12c) {
    password_key =
        pbkdf2(password, challenge.salt + "AUTH_PBKDF2_SPEEDY_KEY", 64, challenge.vgen_count);
    password_hash = crypto::sha512(password_key + challenge.salt).substr(0, 32);
  } else {
    password_hash = crypto::sha1(std::string(password) + challenge.salt) + std::string(4, '\0');
  }
  const std::string key_a = aes(password_hash, challenge.server_session_key, false);
  if (key_a.size() != 32 && key_a.size() != 48) {
    fail("a server session key of " + std::to_string(key_a.size()) + " bytes");
  }
  const std::string key_b = random(key_a.size());
  LogonProof proof;
  proof.session_key = to_hex(aes(password_hash, padded(key_b), true)).substr(0, 2 * key_b.size());
  const std::size_t key_length = is12c ? 32 : 24;
  if (key_a.size() == 48) {
    std::string mixed(24, '\0');
    for (std::size_t i = 16; i < 40; ++i) {
      mixed[i - 16] = static_cast<char>(key_a[i] ^ key_b[i]);
    }
    proof.combo_key = (crypto::md5(std::string_view(mixed).substr(0, 16)) +
                       crypto::md5(std::string_view(mixed).substr(16)))
                          .substr(0, key_length);
  } else {
    const std::string mixed = to_hex(key_b.substr(0, key_length) + key_a.substr(0, key_length));
    proof.combo_key = pbkdf2(mixed, challenge.csk_salt, key_length, challenge.sder_count);
  }
  proof.password = to_hex(aes(proof.combo_key, padded(random(16) + std::string(password)), true));
  if (is12c) {
    proof.speedy_key =
        to_hex(aes(proof.combo_key, padded(random(16) + password_key), true).substr(0, 80));
  }
  return proof;
}

bool response_proves_password(std::string_view combo_key, std::string_view response_hex) {
  if (response_hex.empty() || response_hex.size() % 32 != 0) {
    return false;
  }
  const std::string plain = aes(combo_key, from_hex(response_hex), false);
  return plain.size() >= 32 && plain.compare(16, 16, "SERVER_TO_CLIENT") == 0;
}

}  // namespace

LogonProof derive_logon(const LogonChallenge& challenge, std::string_view password,
                        const RandomBytes& random) {
  return as_logon_step([&] { return derive_proof(challenge, password, random); });
}

bool server_response_valid(std::string_view combo_key, std::string_view response_hex) {
  return as_logon_step([&] { return response_proves_password(combo_key, response_hex); });
}

}  // namespace merovan::db::oracle
