#include "api/http/token.hpp"

#include <sys/stat.h>
#include <ctime>

#include <cstdio>
#include <mutex>
#include <string>

#include "base/crypto.hpp"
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

struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  static FileStamp of(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0) {
      return {};
    }
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  }
  bool operator==(const FileStamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

}  // namespace

std::optional<std::string> configured_token_sha256() {
  static std::mutex mutex;
  static std::optional<FileStamp> trusted_stamp;
  static std::optional<std::string> parsed_value;
  static bool kept_reported = false;

  const auto path = service::config_path();
  const auto stamp = FileStamp::of(path.c_str());
  std::lock_guard lock(mutex);
  if (trusted_stamp && *trusted_stamp == stamp) {
    return parsed_value;
  }
  const auto config = service::IniFile::load(path);
  // A file that is gone, unreadable or holds no [SERVER] section at all says nothing about the
  // token: the setting read last stays in force, so that damaging the file never opens the
  // server.
  if (!stamp.exists || config.read_section("SERVER").empty()) {
    if (!kept_reported) {
      std::fprintf(stderr,
                   "merovan-server: %s cannot be read as a configuration; the token setting "
                   "read last stays in force\n",
                   path.c_str());
      kept_reported = true;
    }
    return parsed_value;
  }
  kept_reported = false;
  parsed_value = config.read_string("SERVER", "TOKEN_SHA256");
  // Modification times tick coarsely: two edits of equal size within one tick look alike. A
  // stamp is trusted only once the file has been still for a while before it was parsed, so any
  // later edit carries a later time.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool settled = !stamp.exists || now.tv_sec - stamp.modified.tv_sec > 2;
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
