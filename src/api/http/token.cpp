#include "api/http/token.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/crypto.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "service/config.hpp"

namespace merovan::api::http {
namespace {

std::optional<std::string> digest_from_hex(std::string_view hex) {
  if (hex.size() != 2 * crypto::kSha256Size) {
    return std::nullopt;
  }
  std::string digest(crypto::kSha256Size, '\0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = hex_digit_value(hex[2 * i]);
    const int low = hex_digit_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    digest[i] = static_cast<char>(high * 16 + low);
  }
  return digest;
}

// "Bearer <token>": the scheme without regard to case, the token as sent.
std::optional<std::string_view> bearer_token(std::string_view authorization) {
  authorization = trim(authorization);
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size() ||
      !iequals_ascii(authorization.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  return trim(authorization.substr(kScheme.size()));
}

using FileStamp = std::optional<platform::FileStamp>;

}  // namespace

std::optional<std::string> configured_token_sha256() {
  static std::mutex mutex;
  static std::optional<FileStamp> trusted_stamp;
  static std::optional<std::string> parsed_value;
  static bool kept_reported = false;

  // The request's own reading of the configuration, when the server handed one down.
  const auto* reading = service::UseConfigReading::current();
  const auto path = service::config_path();
  const FileStamp stamp = reading != nullptr ? reading->stamp : platform::file_stamp(path);
  std::lock_guard lock(mutex);
  if (trusted_stamp && *trusted_stamp == stamp) {
    return parsed_value;
  }
  const auto config = reading != nullptr ? reading->file : service::IniFile::load(path);
  // A file that is gone, unreadable or holds no [SERVER] section at all says nothing about the
  // token: the setting read last stays in force, so that damaging the file never opens the
  // server.
  if (!stamp || config.read_section("SERVER").empty()) {
    if (!kept_reported) {
      std::fprintf(stderr,
                   "merovan-server: %s cannot be read as a configuration; the token setting "
                   "read last stays in force\n",
                   platform::utf8_of(path).c_str());
      kept_reported = true;
    }
    return parsed_value;
  }
  kept_reported = false;
  parsed_value = config.read_string("SERVER", "TOKEN_SHA256");
  // Modification times tick coarsely: two edits of equal size within one tick look alike. A
  // stamp is trusted only once the file has been still for a while before it was parsed, so any
  // later edit carries a later time.
  using std::chrono::seconds;
  const auto now =
      std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch());
  const bool settled = !stamp || now - std::chrono::duration_cast<seconds>(
                                           std::chrono::nanoseconds(stamp->modified_ns)) >
                                     seconds(2);
  trusted_stamp = settled ? std::optional<FileStamp>(stamp) : std::nullopt;
  return parsed_value;
}

bool token_accepted(std::string_view configured_sha256_hex,
                    std::optional<std::string_view> authorization) {
  configured_sha256_hex = trim(configured_sha256_hex);
  if (configured_sha256_hex.empty()) {
    return true;
  }
  const auto expected = digest_from_hex(configured_sha256_hex);
  if (!expected || !authorization) {
    return false;
  }
  const auto token = bearer_token(*authorization);
  if (!token || token->empty()) {
    return false;
  }
  return crypto::equal_constant_time(crypto::sha256(*token), *expected);
}

}  // namespace merovan::api::http
