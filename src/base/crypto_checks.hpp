#pragma once
// Argument checks both crypto implementations share, so that a misuse fails the same way on
// every platform instead of however the provider happens to react.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/crypto.hpp"
#include "base/failure.hpp"

namespace merovan::crypto::detail {

[[noreturn]] inline void fail(const std::string& why) {
  throw Failure(kFailureKind, why);
}

inline void check_aes_arguments(std::string_view key, std::string_view iv, std::string_view input) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
    fail("an AES key of " + std::to_string(key.size()) + " bytes");
  }
  if (iv.size() != kAesBlockSize) {
    fail("an AES IV of " + std::to_string(iv.size()) + " bytes");
  }
  if (input.size() % kAesBlockSize != 0) {
    fail("AES input of " + std::to_string(input.size()) + " bytes, not whole blocks");
  }
}

inline void check_pbkdf2_arguments(std::uint32_t iterations, std::size_t length) {
  if (iterations == 0) {
    fail("PBKDF2 with no iterations");
  }
  if (length == 0) {
    fail("PBKDF2 asked for no bytes");
  }
}

}  // namespace merovan::crypto::detail
