#pragma once
// Negotiation after ACCEPT: PROTOCOL (driver name; the server's charsets and capabilities)
// and DATA_TYPES (our capabilities and the type table, which fix every later layout).
//
// The negotiated field version is the lower of ours and the server's; every layout guard of
// the response parser keys on it.
#include <cstdint>
#include <string>

#include "db/oracle/codec.hpp"

namespace merovan::db::oracle {

inline constexpr std::uint8_t kMaxFieldVersion = 24;  // 23ai: the highest layout we parse

struct ServerInfo {
  std::string banner;
  std::uint16_t charset = 0;
  std::uint16_t national_charset = 0;
  std::uint8_t field_version = 0;
  std::uint32_t max_string_size = 4000;
  // Long CLR chunks with UB4 lengths (12.1 and later); else one-byte lengths.
  bool big_chunks = true;
};

std::string protocol_request(std::string_view driver_name);
// Reads the PROTOCOL answer (the message type byte included).
ServerInfo read_protocol_response(Reader& reader);

std::string data_types_request(std::uint8_t field_version);
// Reads the DATA_TYPES answer (the message type byte included).
void read_data_types_response(Reader& reader);

}  // namespace merovan::db::oracle
