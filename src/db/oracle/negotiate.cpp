#include "db/oracle/negotiate.hpp"

#include <algorithm>
#include <array>

#include "db/oracle/errors.hpp"
#include "db/oracle/response.hpp"

namespace merovan::db::oracle {
namespace {

struct DataType {
  std::uint16_t type;
  std::uint16_t converted;
  std::uint16_t representation;
};

constexpr DataType kDataTypes[] = {
#include "data_types_table.inc"
};

constexpr std::uint16_t kUtf8Charset = 873;  // AL32UTF8
constexpr std::uint8_t kEncodingMultiByteConvLength = 0x03;
constexpr std::size_t kFieldVersionIndex = 7;
constexpr std::size_t kRuntimeTtcIndex = 6;
constexpr std::uint8_t kRuntime32k = 0x04;
constexpr std::size_t kTtc3Index = 37;
constexpr std::uint8_t kBigChunkClr = 0x20;

std::string compile_caps(std::uint8_t field_version) {
  std::array<std::uint8_t, 55> caps{};
  caps[0] = 6;     // SQL version
  caps[4] = 0xEA;  // logon types: O5LOGON, NP, O7, O8 long identifiers, O9 long passwords
  caps[5] = 0x18;
  caps[kFieldVersionIndex] = field_version;
  caps[8] = 1;  // server-side define conversion
  caps[9] = 1;
  caps[15] = 0x29;  // fast bit vectors, end-of-call status, indicator records
  caps[16] = 0x90;
  caps[17] = 3;
  caps[18] = 7;
  caps[19] = 3;
  caps[21] = 1;
  caps[23] = 0xCF;  // LOB capabilities
  caps[26] = 0x04;  // zero-length non-prefetch
  caps[27] = 1;     // UB2 type numbers in the type table
  caps[31] = 0x10;
  caps[34] = 12;
  caps[35] = 0x20;
  caps[37] = 0xB8;  // implicit results, big-chunk CLR, keep order, LTXID
  caps[39] = 8;
  caps[40] = 0x44;  // in-band notification, explicit boundary; no end-of-response
  caps[42] = 0x05;
  caps[44] = 0x3E;
  caps[45] = 0x02;
  caps[52] = 0x03;
  caps[54] = 0x04;
  return {caps.begin(), caps.end()};
}

std::string runtime_caps() {
  std::array<std::uint8_t, 11> caps{};
  caps[0] = 2;     // compatible with 8.1
  caps[6] = 0x05;  // zero copy, 32K strings
  return {caps.begin(), caps.end()};
}

}  // namespace

std::string protocol_request(std::string_view driver_name) {
  Writer w;
  w.u8(ttc::kProtocol).u8(6).u8(0).raw(driver_name).u8(0);
  return w.take();
}

ServerInfo read_protocol_response(Reader& r) {
  const std::uint8_t type = r.u8();
  if (type != ttc::kProtocol) {
    throw ProtocolError("message type " + std::to_string(type) + " in answer to PROTOCOL");
  }
  ServerInfo info;
  r.u8();  // server version
  r.u8();
  for (char c = static_cast<char>(r.u8()); c != '\0'; c = static_cast<char>(r.u8())) {
    if (info.banner.size() > 4096) {
      throw ProtocolError("an unterminated server banner");
    }
    info.banner.push_back(c);
  }
  info.charset = r.u16le();
  r.u8();  // server flags
  if (const std::uint16_t elements = r.u16le(); elements > 0) {
    r.skip(std::size_t{elements} * 5);
  }
  const std::string fdo = r.raw(r.u16be());
  const auto fdo_at = [&](std::size_t i) -> std::uint8_t {
    if (i >= fdo.size()) {
      throw ProtocolError("a short FDO in the PROTOCOL answer");
    }
    return static_cast<std::uint8_t>(fdo[i]);
  };
  const std::size_t ix = 6 + std::size_t{fdo_at(5)} + fdo_at(6);
  info.national_charset = static_cast<std::uint16_t>(fdo_at(ix + 3) << 8 | fdo_at(ix + 4));
  const std::string server_compile = r.clr(kMaxTextBytes).value_or("");
  const std::string server_runtime = r.clr(kMaxTextBytes).value_or("");
  if (server_compile.size() <= kFieldVersionIndex) {
    throw ProtocolError("the server sent no compile capabilities");
  }
  info.field_version = std::min<std::uint8_t>(
      kMaxFieldVersion, static_cast<std::uint8_t>(server_compile[kFieldVersionIndex]));
  info.big_chunks = server_compile.size() > kTtc3Index &&
                    (static_cast<std::uint8_t>(server_compile[kTtc3Index]) & kBigChunkClr) != 0;
  if (server_runtime.size() > kRuntimeTtcIndex &&
      (static_cast<std::uint8_t>(server_runtime[kRuntimeTtcIndex]) & kRuntime32k)) {
    info.max_string_size = 32767;
  }
  return info;
}

std::string data_types_request(std::uint8_t field_version) {
  Writer w;
  w.u8(ttc::kDataTypes).u16le(kUtf8Charset).u16le(kUtf8Charset);
  w.u8(kEncodingMultiByteConvLength);
  w.clr(compile_caps(field_version)).clr(runtime_caps());
  for (const DataType& t : kDataTypes) {
    w.u16be(t.type).u16be(t.converted).u16be(t.representation).u16be(0);
  }
  w.u16be(0);
  return w.take();
}

void read_data_types_response(Reader& r) {
  const std::uint8_t type = r.u8();
  if (type != ttc::kDataTypes) {
    throw ProtocolError("message type " + std::to_string(type) + " in answer to DATA_TYPES");
  }
  for (;;) {
    if (r.u16be() == 0) {
      return;
    }
    if (r.u16be() != 0) {
      r.skip(4);
    }
  }
}

}  // namespace merovan::db::oracle
