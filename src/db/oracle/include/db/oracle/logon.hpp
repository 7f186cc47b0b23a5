#pragma once
// The two logon calls (AUTH phase one and two) and the logoff call, as TTC requests.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/oracle/handshake.hpp"
#include "db/oracle/o5logon.hpp"
#include "db/oracle/response.hpp"

namespace merovan::db::oracle {

inline constexpr std::uint8_t kFnAuthPhaseOne = 118;
inline constexpr std::uint8_t kFnAuthPhaseTwo = 115;
inline constexpr std::uint8_t kFnExecute = 94;
inline constexpr std::uint8_t kFnFetch = 5;
inline constexpr std::uint8_t kFnLogoff = 9;
inline constexpr std::uint8_t kFnPing = 147;
inline constexpr std::uint8_t kFnCommit = 14;
inline constexpr std::uint8_t kFnCloseCursors = 105;
inline constexpr std::uint8_t kFnLobOp = 96;

// Writes a function header: message type, function code, sequence number and, from field
// version 18, the token.
void write_function_header(Writer& w, std::uint8_t message_type, std::uint8_t function,
                           std::uint8_t sequence, std::uint8_t field_version);

std::string auth_phase_one(std::string_view user, const ClientIdentity& identity,
                           std::uint8_t sequence, std::uint8_t field_version);

// Reads phase one's parameters into a challenge; throws Failure naming a missing field.
LogonChallenge challenge_from(const CallResult& phase_one);

// What a pooled server (DRCP) is told about the session wanted: its connection class (may be
// empty) and purity (1 NEW, 2 SELF; 0 for a dedicated server, which is told nothing).
struct PoolRequest {
  std::string connection_class;
  std::uint32_t purity = 0;
};

// The pool request of a connect target: a pooled server gets the descriptor's class and
// purity, NEW unless POOL_PURITY=SELF (python-oracledb's default for a standalone session).
PoolRequest pool_request_of(const ConnectTarget& target);

std::string auth_phase_two(std::string_view user, const LogonProof& proof,
                           std::string_view driver_name, std::string_view alter_session,
                           std::uint8_t sequence, std::uint8_t field_version,
                           const PoolRequest& pool = {});

// The session time zone statement sent with the logon, for the local zone of this process.
std::string time_zone_statement();

}  // namespace merovan::db::oracle
