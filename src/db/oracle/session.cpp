#include "db/oracle/session.hpp"

#include <algorithm>

#include "base/failure.hpp"
#include "db/cancel.hpp"
#include "db/oracle/errors.hpp"
#include "db/oracle/logon.hpp"

namespace merovan::db::oracle {
namespace {

// A MARKER packet where a DATA packet was expected: the server broke off the call. Where no
// recovery applies (negotiation), it leaves as the protocol failure it then is.
struct BreakReceived : ProtocolError {
  explicit BreakReceived(bool reset)
      : ProtocolError("a break where an answer was expected"), was_reset(reset) {}
  bool was_reset;  // the server's RESET came first, with no BREAK before it
};

constexpr std::uint32_t kControlInbandNotification = 8;
// Notifications that carry no news for this session (python-oracledb ignores them as well).
constexpr std::uint32_t kIgnoredNotifications[] = {12572, 12573};
// Bounds on what a server may send without progress before we give the link up.
constexpr int kMaxControlPackets = 64;
constexpr int kMaxPacketsBeforeReset = 1 << 16;
constexpr int kMaxFetchesWithoutRows = 16;

std::string statement_text(std::string_view sql) {
  // Statements arrive as read-back lines (each ending in CR LF); a trailing line end or
  // blank is not part of the statement for the server.
  while (!sql.empty() &&
         (sql.back() == '\n' || sql.back() == '\r' || sql.back() == ' ' || sql.back() == '\t')) {
    sql.remove_suffix(1);
  }
  return std::string(sql);
}

}  // namespace

Session::Session(const ConnectParams& params, SessionOptions options)
    : options_(std::move(options)) {
  if (params.statement_timeout_seconds > 0) {
    options_.timeouts.statement = std::chrono::seconds(params.statement_timeout_seconds);
  }
  const ConnectTarget target = parse_connect_string(params.server);
  link_ = open_link(target, options_.identity, options_.timeouts, options_.transport);
  try {
    link_.channel->send_data(protocol_request(options_.driver_name));
    {
      Reader reader = data_reader();
      server_ = read_protocol_response(reader);
    }
    context_.field_version = server_.field_version;
    link_.channel->send_data(data_types_request(server_.field_version));
    {
      Reader reader = data_reader();
      read_data_types_response(reader);
    }
    log_on(params, pool_request_of(target));
  } catch (...) {
    broken_ = true;
    link_.transport->close();
    throw;
  }
}

Session::~Session() {
  close();
}

std::uint64_t Session::round_trips() const noexcept {
  return link_.channel ? link_.channel->round_trips() : 0;
}

void Session::log_on(const ConnectParams& params, const PoolRequest& pool) {
  const CallResult first = exchange(
      auth_phase_one(params.user, options_.identity, sequence_.next(), context_.field_version),
      CallKind::kLogon, nullptr);
  fail_on_error(first);
  const LogonProof proof = derive_logon(challenge_from(first), params.password, options_.random);
  const CallResult second =
      exchange(auth_phase_two(params.user, proof, options_.driver_name, time_zone_statement(),
                              sequence_.next(), context_.field_version, pool),
               CallKind::kLogon, nullptr);
  fail_on_error(second);
  const auto response = second.parameters.find("AUTH_SVR_RESPONSE");
  if (response == second.parameters.end() ||
      !server_response_valid(proof.combo_key, response->second)) {
    throw LinkError("Oracle logon failed: the server did not prove that it knows the password");
  }
}

Reader Session::data_reader() {
  return Reader([this](std::string& buffer) {
    for (int controls = 0;; ++controls) {
      if (controls > kMaxControlPackets) {
        throw ProtocolError("control packets without end");
      }
      const Packet packet = link_.channel->receive();
      switch (packet.type) {
        case packet_type::kData: {
          if (packet.payload.size() < 2) {
            throw ProtocolError("a DATA packet without data flags");
          }
          const auto flags =
              static_cast<std::uint16_t>(static_cast<std::uint8_t>(packet.payload[0]) << 8 |
                                         static_cast<std::uint8_t>(packet.payload[1]));
          if (flags & kDataFlagEof) {
            throw LinkError("The Oracle server ended the session");
          }
          buffer.append(packet.payload, 2);
          return true;
        }
        case packet_type::kMarker:
          throw BreakReceived(packet.payload.size() >= 3 && packet.payload[2] == kMarkerReset);
        case packet_type::kControl:
          handle_control(packet);
          continue;
        default:
          throw ProtocolError("packet type " + std::to_string(packet.type) + " in a response");
      }
    }
  });
}

void Session::handle_control(const Packet& packet) {
  const std::string& p = packet.payload;
  const auto u8_at = [&](std::size_t i) -> std::uint32_t {
    return i < p.size() ? static_cast<std::uint8_t>(p[i]) : 0;
  };
  const std::uint32_t type = u8_at(0) << 8 | u8_at(1);
  if (type == kControlInbandNotification) {
    const std::uint32_t error = u8_at(6) << 24 | u8_at(7) << 16 | u8_at(8) << 8 | u8_at(9);
    if (std::find(std::begin(kIgnoredNotifications), std::end(kIgnoredNotifications), error) !=
        std::end(kIgnoredNotifications)) {
      return;
    }
    std::string digits = std::to_string(error);
    digits.insert(0, digits.size() < 5 ? 5 - digits.size() : 0, '0');
    throw LinkError("The Oracle server ended the session (ORA-" + digits + ")");
  }
  // Anything else (a reset of out-of-band breaks, which we never use) needs no action.
}

CallResult Session::exchange(const std::string& request, CallKind kind, RowSink* sink) {
  const bool statement = kind == CallKind::kStatement;
  link_.channel->send_data(request);
  link_.transport->set_read_timeout(statement ? options_.timeouts.statement
                                              : options_.timeouts.read);
  Reader reader = data_reader();
  try {
    return read_response(reader,
                         ResponseContext{context_.field_version, kind, sink, options_.fetch_rows});
  } catch (const BreakReceived& marker) {
    link_.transport->set_read_timeout(options_.timeouts.read);
    return recover_from_break(kind, marker.was_reset);
  } catch (const ReadTimeout&) {
    if (!statement) {
      throw;
    }
    // Breaking off leaves the session in step; dropping the link would leave the statement
    // running (and committing) on the server while we report it failed.
    link_.transport->set_read_timeout(options_.timeouts.read);
    link_.channel->send_marker(kMarkerBreak);
    CallResult result = recover_from_break(kind, false);
    result.error_code = 1013;
    result.error_message =
        cancel_requested()
            ? std::string(kCancelledByClientMessage)
            : "ORA-01013: the statement was cancelled after " +
                  std::to_string(options_.timeouts.statement.count() / 1000) +
                  " s, the time limit for statements (STATEMENT_TIMEOUT in merovan.ini)";
    return result;
  }
}

CallResult Session::recover_from_break(CallKind kind, bool reset_seen) {
  link_.channel->send_marker(kMarkerReset);
  // The rest of an answer already under way, and the server's markers, come before its RESET
  // (unless RESET was the marker that broke off the answer); markers after it are skipped.
  for (int packets = 0; !reset_seen; ++packets) {
    if (packets > kMaxPacketsBeforeReset) {
      throw ProtocolError("no reset after a break");
    }
    const Packet packet = link_.channel->receive();
    reset_seen = packet.type == packet_type::kMarker && packet.payload.size() >= 3 &&
                 packet.payload[2] == kMarkerReset;
  }
  Packet first = link_.channel->receive();
  for (int markers = 0; first.type == packet_type::kMarker; ++markers) {
    if (markers > kMaxControlPackets) {
      throw ProtocolError("markers without end after a break");
    }
    first = link_.channel->receive();
  }
  if (first.type != packet_type::kData || first.payload.size() < 2) {
    throw ProtocolError("no error message after a break");
  }
  bool pending = true;
  Reader reader([this, &pending, &first](std::string& buffer) {
    if (pending) {
      pending = false;
      buffer.append(first.payload, 2);
      return true;
    }
    const Packet packet = link_.channel->receive();
    if (packet.type != packet_type::kData || packet.payload.size() < 2) {
      throw ProtocolError("packet type " + std::to_string(packet.type) + " after a break");
    }
    buffer.append(packet.payload, 2);
    return true;
  });
  CallResult result = read_response(
      reader,
      ResponseContext{context_.field_version,
                      kind == CallKind::kLogon ? CallKind::kLogon : CallKind::kOther, nullptr});
  if (result.error_code == 0) {
    result.error_code = 1013;
    result.error_message = "ORA-01013: user requested cancel of current operation";
  }
  return result;
}

CallResult Session::call(const std::string& request, CallKind kind, RowSink* sink) {
  require_open();
  try {
    return exchange(request, kind, sink);
  } catch (const BreakReceived&) {
    broken_ = true;
    link_.transport->close();
    throw ProtocolError("a break during break recovery");
  } catch (...) {
    broken_ = true;
    link_.transport->close();
    throw;
  }
}

void Session::fail_on_error(const CallResult& result) {
  if (result.error_code != 0 && result.error_code != kNoMoreRows) {
    throw ServerError(result.error_code, result.error_message.empty()
                                             ? "ORA-" + std::to_string(result.error_code)
                                             : result.error_message);
  }
}

void Session::release_cursor(std::uint16_t cursor_id) noexcept {
  if (cursor_id != 0 && !broken_) {
    context_.cursors_to_close.push_back(cursor_id);
  }
}

void Session::require_open() const {
  if (link_.transport == nullptr) {
    throw LinkError("The Oracle connection is closed");
  }
  if (broken_) {
    throw LinkError("The Oracle connection is broken and cannot be reused");
  }
}

ResultSet Session::query(std::string_view sql_text) {
  const std::string sql = statement_text(sql_text);
  const StatementKind kind = classify(sql);
  if (kind != StatementKind::kQuery) {
    execute(sql);
    return {};
  }
  // A commit ends a FOR UPDATE cursor (later fetches fail): its transaction ends after the
  // last row instead.
  const bool commit = !locks_rows(sql);
  RowSink sink;
  sink.national_charset = server_.national_charset;
  ExecuteRequest request{sql, kind, options_.fetch_rows, {}, server_.max_string_size, commit};
  CallResult result =
      call(execute_request(request, context_, sequence_), CallKind::kStatement, &sink);
  const std::uint16_t cursor = result.cursor_id;
  // The cursors are closed with the next request, whatever happens to this one; a FOR UPDATE
  // transaction ends with it too.
  struct Release {
    Session* session;
    RowSink* sink;
    std::uint16_t cursor;
    bool commit;
    ~Release() {
      session->release_cursor(cursor);
      for (const std::uint16_t nested : sink->nested_cursors) {
        session->release_cursor(nested);
      }
      if (!commit) {
        session->end_transaction();
      }
    }
  } release{this, &sink, cursor, commit};
  fail_on_error(result);
  fail_on_refusal(sink);
  std::vector<Column> columns;
  columns.reserve(sink.columns.size());
  for (const ColumnInfo& c : sink.columns) {
    columns.push_back(Column{c.name, kind_of(c)});
  }
  const bool has_lob = std::any_of(sink.columns.begin(), sink.columns.end(),
                                   [](const ColumnInfo& c) { return is_lob(c); });
  // LOB values come inline only after a define; rows sent before it carried locators.
  if (has_lob && (sink.lob_locators || (result.error_code == 0 && sink.rows.empty()))) {
    sink.rows.clear();
    sink.lob_locators = false;
    result = call(define_request(cursor, sink, options_.fetch_rows, context_, sequence_, commit),
                  CallKind::kStatement, &sink);
    fail_on_error(result);
    fail_on_refusal(sink);
  }
  for (int empty = 0; result.error_code != kNoMoreRows;) {
    if (cursor == 0) {
      throw ProtocolError("more rows announced without a cursor");
    }
    const std::size_t before = sink.rows.size();
    result = call(fetch_request(cursor, options_.fetch_rows, context_, sequence_),
                  CallKind::kStatement, &sink);
    fail_on_error(result);
    fail_on_refusal(sink);
    empty = sink.rows.size() == before ? empty + 1 : 0;
    if (empty > kMaxFetchesWithoutRows && result.error_code != kNoMoreRows) {
      broken_ = true;
      link_.transport->close();
      throw ProtocolError("the server keeps announcing rows and sends none");
    }
  }
  return {std::move(columns), std::move(sink.rows)};
}

std::int64_t Session::execute(std::string_view sql_text, std::span<const TextBind> binds) {
  const std::string sql = statement_text(sql_text);
  const StatementKind kind = classify(sql);
  if (kind == StatementKind::kDml && returns_into(sql)) {
    throw Failure(kinds::kDatabase,
                  "RETURNING ... INTO is not supported by this client; read the values with a "
                  "SELECT after the statement");
  }
  const ExecuteRequest request{sql, kind, 0, bind_values(sql, kind, binds),
                               server_.max_string_size};
  // A query run for its effect is executed without fetching; its description is read and
  // dropped. Binds a block assigns to come back as a row, read and dropped as well.
  RowSink unused;
  const std::string message = execute_request(request, context_, sequence_);
  const CallResult result = call(message, CallKind::kStatement, &unused);
  release_cursor(result.cursor_id);
  for (const std::uint16_t nested : unused.nested_cursors) {
    release_cursor(nested);
  }
  fail_on_error(result);
  fail_on_refusal(unused);
  // The count a block reports is that of its last statement inside, not of the call.
  return kind == StatementKind::kPlsql ? 0 : static_cast<std::int64_t>(result.row_count);
}

void Session::fail_on_refusal(const RowSink& sink) {
  if (!sink.refusal.empty()) {
    throw Failure(kinds::kDatabase, sink.refusal);
  }
}

void Session::end_transaction() noexcept {
  if (broken_ || link_.transport == nullptr) {
    return;
  }
  try {
    fail_on_error(call(commit_request(context_, sequence_), CallKind::kOther, nullptr));
  } catch (...) {
    // The next statement's commit ends the transaction as well.
  }
}

void Session::ping() {
  require_open();
  const CallResult result = call(ping_request(context_, sequence_), CallKind::kOther, nullptr);
  fail_on_error(result);
}

void Session::close() noexcept {
  if (link_.transport == nullptr) {
    return;
  }
  if (!broken_) {
    try {
      const CallResult result =
          exchange(logoff_request(context_, sequence_), CallKind::kOther, nullptr);
      (void)result;
      link_.channel->send_data({}, kDataFlagEof);
    } catch (...) {
      // The session ends either way; the server frees it when the socket closes.
    }
  }
  link_.transport->close();
  link_.transport.reset();
  broken_ = true;
}

}  // namespace merovan::db::oracle
