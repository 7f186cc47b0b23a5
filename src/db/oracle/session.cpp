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
// Notices of the connection manager (the session is shutting down, a message for it): the
// call under way goes on, but the session is not reused.
constexpr std::uint32_t kEndingNotifications[] = {12572, 12573};
// How often a statement's wait looks for a cancel.
constexpr std::chrono::milliseconds kCancelPoll{200};
// Locators are at least this long; the flags that say how CLOB data travels are inside.
constexpr std::size_t kLobLocatorFlag3 = 6;
constexpr std::size_t kLobLocatorFlag4 = 7;
constexpr std::uint8_t kLobVariableWidth = 0x80;
constexpr std::uint8_t kLobLittleEndian = 0x40;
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

using Clock = std::chrono::steady_clock;

bool is_marker(const Packet& packet, std::uint8_t type) {
  return packet.type == packet_type::kMarker && packet.payload.size() >= 3 &&
         static_cast<std::uint8_t>(packet.payload[2]) == type;
}

// A CLOB travels in UTF-16 when the database character set is of variable width (the
// locator says so), else in UTF-8; an NCLOB always in UTF-16.
std::string lob_text(const ColumnInfo& column, const std::string& locator, std::string data) {
  const auto flag = [&](std::size_t i) {
    return i < locator.size() ? static_cast<std::uint8_t>(locator[i]) : 0;
  };
  if (column.csfrm != kCsfrmNchar && (flag(kLobLocatorFlag3) & kLobVariableWidth) == 0) {
    return data;
  }
  if (flag(kLobLocatorFlag4) & kLobLittleEndian) {
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
      std::swap(data[i], data[i + 1]);
    }
  }
  return utf16be_to_utf8(data);
}

}  // namespace

Session::Session(const ConnectParams& params, SessionOptions options)
    : options_(std::move(options)) {
  if (params.statement_timeout_seconds > 0) {
    // Bounded: a wait in milliseconds must fit the 32 bits the socket calls take.
    options_.timeouts.statement = std::chrono::seconds(
        std::min(params.statement_timeout_seconds, kMaxStatementTimeoutSeconds));
  }
  const ConnectTarget target = parse_connect_string(params.server);
  link_ = open_link(target, options_.identity, options_.timeouts, options_.transport);
  link_.channel->set_read_budget([this] { return read_budget(); });
  try {
    arm(options_.timeouts.read, false);
    link_.channel->send_data(protocol_request(options_.driver_name));
    {
      Reader reader = data_reader();
      server_ = read_protocol_response(reader);
    }
    context_.field_version = server_.field_version;
    context_.big_chunks = server_.big_chunks;
    arm(options_.timeouts.read, false);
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

void Session::arm(std::chrono::milliseconds limit, bool cancellable) {
  deadline_ = Clock::now() + limit;
  cancellable_ = cancellable;
}

std::chrono::milliseconds Session::read_budget() {
  // Cancelled from another thread, or the request's client has gone (the server's flag for
  // the thread this call runs on).
  if (cancellable_ && (cancel_requested_.load() || db::cancel_requested())) {
    throw ReadTimeout("The statement was cancelled");
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  if (left <= std::chrono::milliseconds(0)) {
    throw ReadTimeout("Oracle server " + link_.address.host + ":" +
                      std::to_string(link_.address.port) + " did not answer in time");
  }
  return cancellable_ ? std::min(left, kCancelPoll) : left;
}

Reader Session::data_reader() {
  Reader reader([this](std::string& buffer) {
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
  reader.use_big_chunks(context_.big_chunks);
  return reader;
}

void Session::handle_control(const Packet& packet) {
  const std::string& p = packet.payload;
  const auto u8_at = [&](std::size_t i) -> std::uint32_t {
    return i < p.size() ? static_cast<std::uint8_t>(p[i]) : 0;
  };
  const std::uint32_t type = u8_at(0) << 8 | u8_at(1);
  if (type == kControlInbandNotification) {
    const std::uint32_t error = u8_at(6) << 24 | u8_at(7) << 16 | u8_at(8) << 8 | u8_at(9);
    if (std::find(std::begin(kEndingNotifications), std::end(kEndingNotifications), error) !=
        std::end(kEndingNotifications)) {
      unhealthy_ = true;
      return;
    }
    std::string digits = std::to_string(error);
    digits.insert(0, digits.size() < 5 ? 5 - digits.size() : 0, '0');
    throw LinkError("The Oracle server ended the session (ORA-" + digits + ")");
  }
  // Anything else (a reset of out-of-band breaks, which we never use) needs no action.
}

CallResult Session::exchange(const std::string& request, CallKind kind, RowSink* sink,
                             std::size_t lob_locator_size) {
  const bool statement = kind == CallKind::kStatement;
  link_.channel->send_data(request);
  // One deadline for the whole call: a server that trickles packets cannot stretch it.
  arm(statement ? options_.timeouts.statement : options_.timeouts.read, statement);
  Reader reader = data_reader();
  try {
    return read_response(reader, ResponseContext{context_.field_version, kind, sink,
                                                 options_.fetch_rows, lob_locator_size});
  } catch (const BreakReceived& marker) {
    arm(options_.timeouts.read, false);
    return recover_from_break(kind, marker.was_reset);
  } catch (const ReadTimeout&) {
    if (!statement) {
      throw;
    }
    // Breaking off leaves the session in step; dropping the link would leave the statement
    // running (and committing) on the server while we report it failed.
    const bool client_gone = db::cancel_requested();
    const bool cancelled = cancel_requested_.exchange(false);
    arm(options_.timeouts.read, false);
    CallResult result = interrupt(kind);
    result.error_code = 1013;
    result.error_message =
        client_gone ? std::string(kCancelledByClientMessage)
        : cancelled
            ? std::string("ORA-01013: the statement was cancelled: its request was abandoned")
            : "ORA-01013: the statement was cancelled after " +
                  std::to_string(options_.timeouts.statement.count() / 1000) +
                  " s, the time limit for statements (STATEMENT_TIMEOUT in merovan.ini)";
    return result;
  }
}

CallResult Session::interrupt(CallKind kind) {
  link_.channel->send_marker(kMarkerInterrupt);
  // The server answers with a marker of its own; the rest of an answer already under way
  // comes before it.
  for (int packets = 0;; ++packets) {
    if (packets > kMaxPacketsBeforeReset) {
      throw ProtocolError("no marker in answer to a break");
    }
    const Packet packet = link_.channel->receive();
    if (packet.type == packet_type::kMarker) {
      return recover_from_break(kind, is_marker(packet, kMarkerReset));
    }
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
    reset_seen = is_marker(link_.channel->receive(), kMarkerReset);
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
  reader.use_big_chunks(context_.big_chunks);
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

CallResult Session::call(const std::string& request, CallKind kind, RowSink* sink,
                         std::size_t lob_locator_size) {
  require_open();
  try {
    return exchange(request, kind, sink, lob_locator_size);
  } catch (const BreakReceived&) {
    lose_link();
    throw ProtocolError("a break during break recovery");
  } catch (const LinkError&) {
    lose_link();
    throw;
  } catch (const std::exception& e) {
    // Whatever stopped the exchange half-way left the stream out of step.
    lose_link();
    throw LinkError(std::string("Oracle exchange failed: ") + e.what());
  }
}

template <typename Action>
auto Session::guarded(const Action& action) -> decltype(action()) {
  try {
    return action();
  } catch (const LinkError&) {
    lose_link();
    throw;
  }
}

void Session::lose_link() noexcept {
  broken_ = true;
  if (link_.transport != nullptr) {
    link_.transport->close();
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
  cancel_requested_.store(false);
  return guarded([&] { return run_query(sql_text); });
}

ResultSet Session::run_query(std::string_view sql_text) {
  const std::string sql = statement_text(sql_text);
  const StatementKind kind = classify(sql);
  if (kind != StatementKind::kQuery) {
    run_execute(sql, {});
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
  // LOB values come inline after a define. Rows that came before it (with locators) are
  // kept: a define continues the cursor, it does not send them again.
  read_pending_lobs(sink);
  if (has_lob && result.error_code == 0 && sink.rows.empty()) {
    result = call(define_request(cursor, sink, options_.fetch_rows, context_, sequence_, commit),
                  CallKind::kStatement, &sink);
    fail_on_error(result);
    fail_on_refusal(sink);
    read_pending_lobs(sink);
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
    read_pending_lobs(sink);
    empty = sink.rows.size() == before ? empty + 1 : 0;
    if (empty > kMaxFetchesWithoutRows && result.error_code != kNoMoreRows) {
      throw ProtocolError("the server keeps announcing rows and sends none");
    }
  }
  return {std::move(columns), std::move(sink.rows)};
}

void Session::read_pending_lobs(RowSink& sink) {
  std::vector<PendingLob> pending = std::move(sink.pending_lobs);
  sink.pending_lobs.clear();
  for (PendingLob& lob : pending) {
    const CallResult result = call(lob_read_request(lob.locator, context_, sequence_),
                                   CallKind::kLobOp, nullptr, lob.locator.size());
    fail_on_error(result);
    const ColumnInfo& column = sink.columns.at(lob.column);
    std::string data = result.lob_data.value_or("");
    Value value;
    if (column.type == ora_type::kBlob) {
      value = std::move(data);
    } else {
      value = lob_text(column, lob.locator, std::move(data));
    }
    sink.rows.at(lob.row).at(lob.column) = std::move(value);
  }
}

std::int64_t Session::execute(std::string_view sql_text, std::span<const TextBind> binds) {
  cancel_requested_.store(false);
  return guarded([&] { return run_execute(sql_text, binds); });
}

std::int64_t Session::run_execute(std::string_view sql_text, std::span<const TextBind> binds) {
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
  guarded([&] {
    require_open();
    fail_on_error(call(ping_request(context_, sequence_), CallKind::kOther, nullptr));
  });
}

void Session::close() noexcept {
  if (link_.transport == nullptr) {
    return;
  }
  // A session the server announced as ending is not logged off: it may not answer any more.
  if (!broken_ && !unhealthy_) {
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
