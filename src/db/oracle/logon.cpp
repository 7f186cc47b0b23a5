#include "db/oracle/logon.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/failure.hpp"
#include "base/platform.hpp"

namespace merovan::db::oracle {
namespace {

constexpr std::uint32_t kAuthModeLogon = 0x00000001;
constexpr std::uint32_t kAuthModeWithPassword = 0x00000100;
constexpr std::uint32_t kPurityNew = 1;
constexpr std::uint32_t kPuritySelf = 2;
constexpr std::uint32_t kClientVersion = (1u << 24) | (0u << 20) | (0u << 12);

void auth_header(Writer& w, std::uint8_t function, std::string_view user, std::uint32_t mode,
                 std::uint32_t pairs, std::uint8_t sequence, std::uint8_t fv) {
  write_function_header(w, ttc::kFunction, function, sequence, fv);
  w.u8(user.empty() ? 0 : 1).ub(user.size()).ub(mode);
  w.u8(1).ub(pairs).u8(1).u8(1);
  if (!user.empty()) {
    w.clr(user);
  }
}

std::uint32_t number_field(const CallResult& r, const std::string& key) {
  const auto it = r.parameters.find(key);
  return it == r.parameters.end()
             ? 0
             : static_cast<std::uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
}

}  // namespace

void write_function_header(Writer& w, std::uint8_t message_type, std::uint8_t function,
                           std::uint8_t sequence, std::uint8_t field_version) {
  w.u8(message_type).u8(function).u8(sequence);
  if (field_version >= field_version::k23_1_ext1) {
    w.ub(0);
  }
}

std::string auth_phase_one(std::string_view user, const ClientIdentity& identity,
                           std::uint8_t sequence, std::uint8_t fv) {
  Writer w;
  auth_header(w, kFnAuthPhaseOne, user, kAuthModeLogon, 5, sequence, fv);
  w.key_value("AUTH_TERMINAL", identity.terminal);
  w.key_value("AUTH_PROGRAM_NM", identity.program);
  w.key_value("AUTH_MACHINE", identity.machine);
  w.key_value("AUTH_PID", identity.pid);
  w.key_value("AUTH_SID", identity.os_user);
  return w.take();
}

LogonChallenge challenge_from(const CallResult& r) {
  const auto field = [&](const std::string& key) -> std::string {
    const auto it = r.parameters.find(key);
    if (it == r.parameters.end()) {
      throw Failure(kinds::kDatabase, "Oracle logon failed: the server sent no " + key);
    }
    return it->second;
  };
  LogonChallenge c;
  c.verifier_type = r.verifier_type;
  c.salt = from_hex(field("AUTH_VFR_DATA"));
  c.server_session_key = from_hex(field("AUTH_SESSKEY"));
  if (r.parameters.count("AUTH_PBKDF2_CSK_SALT")) {
    c.csk_salt = from_hex(r.parameters.at("AUTH_PBKDF2_CSK_SALT"));
  }
  c.vgen_count = number_field(r, "AUTH_PBKDF2_VGEN_COUNT");
  c.sder_count = number_field(r, "AUTH_PBKDF2_SDER_COUNT");
  return c;
}

PoolRequest pool_request_of(const ConnectTarget& target) {
  if (target.server != "POOLED") {
    return {};
  }
  return {target.pool_connection_class, target.pool_purity == "SELF" ? kPuritySelf : kPurityNew};
}

std::string auth_phase_two(std::string_view user, const LogonProof& proof,
                           std::string_view driver_name, std::string_view alter_session,
                           std::uint8_t sequence, std::uint8_t fv, const PoolRequest& pool) {
  const bool speedy = !proof.speedy_key.empty();
  const std::uint32_t pairs =
      (speedy ? 7 : 6) + (pool.connection_class.empty() ? 0 : 1) + (pool.purity != 0 ? 1 : 0);
  Writer w;
  auth_header(w, kFnAuthPhaseTwo, user, kAuthModeLogon | kAuthModeWithPassword, pairs, sequence,
              fv);
  w.key_value("AUTH_SESSKEY", proof.session_key, 1);
  if (speedy) {
    w.key_value("AUTH_PBKDF2_SPEEDY_KEY", proof.speedy_key);
  }
  w.key_value("AUTH_PASSWORD", proof.password);
  w.key_value("SESSION_CLIENT_CHARSET", "873");
  w.key_value("SESSION_CLIENT_DRIVER_NAME", driver_name);
  w.key_value("SESSION_CLIENT_VERSION", std::to_string(kClientVersion));
  w.key_value("AUTH_ALTER_SESSION", std::string(alter_session) + '\0', 1);
  if (!pool.connection_class.empty()) {
    w.key_value("AUTH_KPPL_CONN_CLASS", pool.connection_class);
  }
  if (pool.purity != 0) {
    w.key_value("AUTH_KPPL_PURITY", std::to_string(pool.purity), 1);
  }
  return w.take();
}

std::string time_zone_statement() {
  const std::time_t now = std::time(nullptr);
  const long offset = platform::utc_offset_seconds(now);
  const long magnitude = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "ALTER SESSION SET TIME_ZONE='%c%02ld:%02ld'",
                offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return text;
}

}  // namespace merovan::db::oracle
