#pragma once
// What the people who run the server are told about who may call it: the start-up line on the
// token, the warnings of --check-config, and new tokens for --new-token.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "service/config.hpp"

namespace merovan::api::http {

enum class TokenState {
  Open,       // no [SERVER] TOKEN_SHA256, or an empty one: anyone who reaches the port may call
  Required,   // every request must send "Authorization: Bearer <token>"
  Malformed,  // not 64 hexadecimal digits: every request is refused
};
TokenState token_state(const std::optional<std::string>& configured_sha256_hex);

// The start-up line that says whether a token is required, from the configuration now.
std::string token_start_line();

// What --check-config warns of without counting it a problem: no token (with a hint at keys
// that look like a misspelt TOKEN_SHA256), a configuration file that others may read, the main
// port open on every address.
std::vector<std::string> config_security_warnings(const service::IniFile& config,
                                                  const std::filesystem::path& path);
// A malformed token hash: a problem, since the server then refuses every request.
std::optional<std::string> token_problem(const service::IniFile& config);

struct NewToken {
  std::string token;   // 64 hexadecimal digits from the system's strong generator
  std::string sha256;  // its hash, as [SERVER] TOKEN_SHA256 holds it
};
NewToken make_new_token();
// Prints a new token once, with the line that merovan.ini needs; returns the exit status.
int print_new_token(std::ostream& out);

}  // namespace merovan::api::http
