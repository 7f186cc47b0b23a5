#pragma once
// Statements as TTC requests: classification, ":name" placeholders, and the EXECUTE, DEFINE,
// FETCH and close-cursor messages.
//
// Every statement is parsed anew on a new cursor (cursor id 0) with auto-commit; the cursor
// the server returns is closed with the next request. Text binds travel as VARCHAR; one longer
// than the server's string limit travels as a LONG at the end of the bind row (the way a
// CLOB column takes more than 32 KB in INSERT and UPDATE).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/oracle/response.hpp"

namespace merovan::db::oracle {

enum class StatementKind { kQuery, kDml, kPlsql, kDdl };

StatementKind classify(std::string_view sql);
// SELECT ... FOR UPDATE: its cursor needs the transaction open until the last row.
bool locks_rows(std::string_view sql);
// DML ... RETURNING ... INTO: its binds are OUT binds of a layout this client does not read.
bool returns_into(std::string_view sql);

// The placeholder names in order of appearance, outside literals and comments, upper-cased;
// for PL/SQL each name once (a block binds by name), for SQL every occurrence (by position).
std::vector<std::string> placeholder_names(std::string_view sql, StatementKind kind);

// The values for the placeholders, in order; throws Failure("EUniError") for a placeholder
// without a value or a value without a placeholder.
std::vector<std::string> bind_values(std::string_view sql, StatementKind kind,
                                     std::span<const TextBind> binds);

struct ExecuteRequest {
  std::string_view sql;
  StatementKind kind = StatementKind::kDml;
  std::uint32_t prefetch_rows = 0;  // queries: rows the execute may bring back
  std::vector<std::string> binds;
  std::uint32_t max_string_size = 4000;
  bool commit = true;  // auto-commit with the execute
};

struct RequestContext {
  std::uint8_t field_version = 0;
  // Cursors to close, sent as a piggyback before the call; consumes a sequence number.
  std::vector<std::uint16_t> cursors_to_close;
  bool big_chunks = true;  // long CLR chunk lengths as UB4 (12.1 and later) or one byte
};

// Next sequence number of a connection: 1..255, wrapping to 1.
class Sequence {
 public:
  std::uint8_t next() noexcept {
    value_ = static_cast<std::uint8_t>(value_ + 1);
    if (value_ == 0) {
      value_ = 1;
    }
    return value_;
  }

 private:
  std::uint8_t value_ = 0;
};

std::string execute_request(const ExecuteRequest& request, RequestContext& context,
                            Sequence& sequence);
// Re-executes `cursor_id` with defines that bring LOB columns inline (CLOB/NCLOB as LONG, BLOB
// as LONG RAW); updates the sink's wire types to match.
std::string define_request(std::uint16_t cursor_id, RowSink& sink, std::uint32_t prefetch_rows,
                           RequestContext& context, Sequence& sequence, bool commit = true);
std::string fetch_request(std::uint16_t cursor_id, std::uint32_t rows, RequestContext& context,
                          Sequence& sequence);
// Reads a whole LOB (offset 1, every character or byte) through its locator.
std::string lob_read_request(std::string_view locator, RequestContext& context, Sequence& sequence);
std::string commit_request(RequestContext& context, Sequence& sequence);
std::string logoff_request(RequestContext& context, Sequence& sequence);
// The cheapest round trip there is: the server answers with its status alone. Cursors waiting
// to be closed stay waiting for the next statement.
std::string ping_request(RequestContext& context, Sequence& sequence);

}  // namespace merovan::db::oracle
