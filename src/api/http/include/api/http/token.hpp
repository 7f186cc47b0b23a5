#pragma once
// The optional bearer token. When [SERVER] TOKEN_SHA256 holds the lower-case hexadecimal
// SHA-256 of a token, every request must carry "Authorization: Bearer <token>". Only the hash
// is ever stored; the token itself is never kept, logged or shown.
#include <optional>
#include <string>
#include <string_view>

namespace merovan::api::http {

// True when the configured hash (or its absence) lets this Authorization header through: no
// or empty hash lets everything through; a malformed hash lets nothing through.
bool token_accepted(std::string_view configured_sha256_hex,
                    std::optional<std::string_view> authorization);

// [SERVER] TOKEN_SHA256 as the configuration file holds it now: an edit applies to the next
// request, while a file left alone for a few seconds costs one stat per request instead of a
// read and a parse. A file that cannot be read as a configuration (gone, unreadable, no
// [SERVER] section) keeps the setting read last in force, and says so on standard error once.
// Safe from any thread.
std::optional<std::string> configured_token_sha256();

inline constexpr const char* kAuthKind = "EAuthError";
inline constexpr const char* kAuthMessage = "Token ausente ou inválido";
// The WWW-Authenticate header of a 401.
inline constexpr const char* kBearerChallenge = "Bearer realm=\"merovan\"";

}  // namespace merovan::api::http
