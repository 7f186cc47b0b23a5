#pragma once
// The response loop: reads TTC messages until the one that ends the call (ERROR, STATUS or
// END_OF_RESPONSE), handling the messages that may come in between (PARAMETER, WARNING,
// server-side piggybacks, tokens) and, for statements, the column description and the rows.
//
// Works on any Reader, so the same code parses a live stream and a recorded one split at any
// byte. Throws ProtocolError for anything it does not understand: after that the stream is out
// of step and the connection must not be reused.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/oracle/codec.hpp"
#include "db/oracle/values.hpp"
#include "db/value.hpp"

namespace merovan::db::oracle {

namespace ttc {
inline constexpr std::uint8_t kProtocol = 1;
inline constexpr std::uint8_t kDataTypes = 2;
inline constexpr std::uint8_t kFunction = 3;
inline constexpr std::uint8_t kError = 4;
inline constexpr std::uint8_t kRowHeader = 6;
inline constexpr std::uint8_t kRowData = 7;
inline constexpr std::uint8_t kParameter = 8;
inline constexpr std::uint8_t kStatus = 9;
inline constexpr std::uint8_t kIoVector = 11;
inline constexpr std::uint8_t kWarning = 15;
inline constexpr std::uint8_t kDescribeInfo = 16;
inline constexpr std::uint8_t kPiggyback = 17;
inline constexpr std::uint8_t kBitVector = 21;
inline constexpr std::uint8_t kLobData = 14;
inline constexpr std::uint8_t kServerPiggyback = 23;
inline constexpr std::uint8_t kImplicitResultSet = 27;
inline constexpr std::uint8_t kEndOfResponse = 29;
inline constexpr std::uint8_t kToken = 33;
}  // namespace ttc

inline constexpr std::uint32_t kNoMoreRows = 1403;

// Field versions that change layouts.
namespace field_version {
inline constexpr std::uint8_t k12_1 = 7;
inline constexpr std::uint8_t k12_2 = 8;
inline constexpr std::uint8_t k12_2_ext1 = 9;
inline constexpr std::uint8_t k18_1_ext1 = 11;
inline constexpr std::uint8_t k20_1 = 14;
inline constexpr std::uint8_t k23_1 = 17;
inline constexpr std::uint8_t k23_1_ext1 = 18;
inline constexpr std::uint8_t k23_1_ext3 = 20;
inline constexpr std::uint8_t k23_4 = 24;
}  // namespace field_version

// A LOB value that came as a locator: read with LOB operations once the call has ended.
struct PendingLob {
  std::size_t row = 0;
  std::size_t column = 0;
  std::string locator;
};

// The rows of one statement as they arrive over one or more calls.
struct RowSink {
  std::vector<ColumnInfo> columns;
  // The type each column travels as (LOB columns defined as LONG / LONG RAW travel so).
  std::vector<std::uint8_t> wire_types;
  std::vector<Row> rows;
  std::uint16_t national_charset = 2000;
  bool described = false;
  // Set by a bit vector: the columns the next row repeats from the row before.
  std::vector<bool> repeated;
  // The first value read but not handed on (a named time zone region, a LONG cut short), as
  // the message to fail the statement with once the call has been read to its end.
  std::string refusal;
  // LOB values that came as locators (rows sent before, or without, our define): each is
  // read with a LOB operation before the statement goes on.
  std::vector<PendingLob> pending_lobs;
  // Cursors the server opened for REF CURSOR values; they are closed with the next request.
  std::vector<std::uint16_t> nested_cursors;
  // Binds the IO vector of a statement marked OUT or IN OUT: their values come as a row.
  std::uint32_t out_binds = 0;
};

struct CallResult {
  std::uint32_t error_code = 0;  // 0 success, 1403 no more rows, else an ORA error
  std::string error_message;     // "ORA-nnnnn: ..." without the trailing newline
  std::uint16_t cursor_id = 0;
  std::uint64_t row_count = 0;
  std::uint32_t call_status = 0;
  std::map<std::string, std::string> parameters;  // logon key/value pairs
  std::uint32_t verifier_type = 0;
  std::optional<std::string> lob_data;  // a LOB read: the data it brought
};

enum class CallKind { kLogon, kStatement, kLobOp, kOther };

struct ResponseContext {
  std::uint8_t field_version = 0;
  CallKind kind = CallKind::kOther;
  RowSink* sink = nullptr;  // statements only
  // Rows the call may bring: a server that sends more is not answering our request.
  std::uint64_t max_rows = 1'000'000;
  // LOB operations: the size of the locator the server returns with the amount.
  std::size_t lob_locator_size = 0;
};

// Bounds on the logon parameters an unauthenticated server may send.
inline constexpr std::size_t kMaxLogonParameters = 256;
inline constexpr std::size_t kMaxLogonParameterBytes = std::size_t{256} * 1024;

CallResult read_response(Reader& reader, const ResponseContext& context);

// The 18-character text of a physical ROWID.
std::string rowid_text(std::uint32_t rba, std::uint16_t partition, std::uint32_t block,
                       std::uint16_t slot);

}  // namespace merovan::db::oracle
