#include "api/http/security.hpp"

#include "api/http/token.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"

namespace merovan::api::http {
namespace {

constexpr std::size_t kTokenBytes = 32;

bool is_hex_digest(std::string_view text) {
  if (text.size() != 2 * crypto::kSha256Size) {
    return false;
  }
  for (const char c : text) {
    if (hex_digit_value(c) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

TokenState token_state(const std::optional<std::string>& configured_sha256_hex) {
  if (!configured_sha256_hex || trim(*configured_sha256_hex).empty()) {
    return TokenState::Open;
  }
  return is_hex_digest(trim(*configured_sha256_hex)) ? TokenState::Required : TokenState::Malformed;
}

std::string token_start_line() {
  switch (token_state(configured_token_sha256())) {
    case TokenState::Required:
      return "Token exigido: toda requisição precisa de Authorization: Bearer";
    case TokenState::Malformed:
      return "ATENÇÃO: [SERVER] TOKEN_SHA256 não é um SHA-256 em hexadecimal: toda requisição "
             "será recusada";
    case TokenState::Open:
      break;
  }
  return "ATENÇÃO: nenhum token exigido ([SERVER] TOKEN_SHA256 ausente): qualquer um que "
         "alcance a porta pode chamar o servidor";
}

std::vector<std::string> config_security_warnings(const service::IniFile& config,
                                                  const std::filesystem::path& path) {
  std::vector<std::string> warnings;
  if (token_state(config.read_string("SERVER", "TOKEN_SHA256")) == TokenState::Open) {
    warnings.emplace_back(
        "no token is required ([SERVER] TOKEN_SHA256 is absent or empty): anyone who reaches the "
        "port may call every route, the ad-hoc SELECT included; merovan-server --new-token "
        "makes one");
    for (const std::string section : {"SERVER", "CONFIG", "ADMIN"}) {
      for (const auto& [key, value] : config.read_section(section)) {
        if (to_upper_ascii(key).find("TOKEN") != std::string::npos &&
            !iequals_ascii(key, "TOKEN_SHA256")) {
          warnings.push_back(std::string("[").append(section).append("] ").append(key).append(
              " is not a setting: did you mean [SERVER] TOKEN_SHA256?"));
        }
      }
    }
  }
#ifndef _WIN32
  std::error_code ec;
  const auto perms = std::filesystem::status(path, ec).permissions();
  using std::filesystem::perms;
  if (!ec && (perms & (perms::group_read | perms::others_read)) != perms::none) {
    warnings.push_back(path.filename().string() +
                       " is readable by others than its owner: it holds the database password "
                       "(chmod 600)");
  }
#else
  (void)path;
#endif
  const auto address = config.read_string("SERVER", "ADDRESS");
  if (!address || trim(*address).empty()) {
    warnings.emplace_back(
        "the port listens on every address ([SERVER] ADDRESS is absent); set it to keep the port "
        "on one network or behind a TLS proxy");
  }
  return warnings;
}

std::optional<std::string> token_problem(const service::IniFile& config) {
  if (token_state(config.read_string("SERVER", "TOKEN_SHA256")) == TokenState::Malformed) {
    return "[SERVER] TOKEN_SHA256 is not 64 hexadecimal digits: every request will be refused";
  }
  return std::nullopt;
}

NewToken make_new_token() {
  NewToken made;
  made.token = hex_encode(crypto::random_bytes(kTokenBytes));
  made.sha256 = hex_encode(crypto::sha256(made.token));
  return made;
}

int print_new_token(std::ostream& out) {
  const auto made = make_new_token();
  out << "New token (give it to the POS clients; it is shown this once and never stored):\n"
      << made.token << "\n\n"
      << "Put this line in the [SERVER] section of merovan.ini:\n"
      << "TOKEN_SHA256=" << made.sha256 << '\n';
  return 0;
}

}  // namespace merovan::api::http
