#pragma once
// One Oracle session over one link: connect, negotiate, log on, run statements, log off.
//
// Not thread-safe: one thread at a time, like the db::Connection it serves (cancel() alone may
// come from another thread). A server error (ServerError) or a refused answer (a plain Failure)
// leaves the session usable; a LinkError always means the session is broken: the socket is
// closed and every later call fails at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "db/oracle/handshake.hpp"
#include "db/oracle/logon.hpp"
#include "db/oracle/negotiate.hpp"
#include "db/oracle/o5logon.hpp"
#include "db/oracle/response.hpp"
#include "db/oracle/statement.hpp"
#include "db/oracle/transport.hpp"

namespace merovan::db::oracle {

struct SessionOptions {
  Timeouts timeouts;
  TransportFactory transport = &connect_tcp;
  RandomBytes random = &secure_random;
  ClientIdentity identity = local_identity();
  std::string driver_name = "merovan-server";
  std::uint32_t fetch_rows = 200;  // rows per execute and per FETCH round trip
};

class Session {
 public:
  // Connects and logs on; throws Failure("EUniError") (ServerError for ORA- answers).
  Session(const ConnectParams& params, SessionOptions options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False once broken, closed, or told by the server that the session is ending (a
  // connection-manager notice): such a session serves the call under way and is not reused.
  bool is_open() const noexcept { return link_.transport != nullptr && !broken_ && !unhealthy_; }
  bool is_broken() const noexcept { return broken_; }
  // Breaks off the statement running on this session, from any thread (its client went away):
  // the call sends an INTERRUPT within a fraction of a second and fails with ORA-01013; the
  // session stays usable. A cancel that comes while no statement runs is dropped.
  void cancel() noexcept { cancel_requested_.store(true); }
  // One round trip that proves the session still answers; throws like any call (a dead
  // connection is then broken).
  void ping();
  // Logs off (when the session is sound) and closes the socket; never throws.
  void close() noexcept;

  ResultSet query(std::string_view sql);
  std::int64_t execute(std::string_view sql, std::span<const TextBind> binds = {});

  const ServerInfo& server() const noexcept { return server_; }
  std::uint64_t round_trips() const noexcept;

 private:
  void require_open() const;
  // Every LinkError leaving the session marks it broken first.
  template <typename Action>
  auto guarded(const Action& action) -> decltype(action());
  void lose_link() noexcept;
  void log_on(const ConnectParams& params, const PoolRequest& pool);
  // Starts the time the reads of one call may take; a statement's may be cancelled.
  void arm(std::chrono::milliseconds limit, bool cancellable);
  std::chrono::milliseconds read_budget();
  // One request and its response, with break/reset recovery; marks the session broken on any
  // failure other than an ORA error.
  CallResult call(const std::string& request, CallKind kind, RowSink* sink,
                  std::size_t lob_locator_size = 0);
  CallResult exchange(const std::string& request, CallKind kind, RowSink* sink,
                      std::size_t lob_locator_size = 0);
  ResultSet run_query(std::string_view sql);
  std::int64_t run_execute(std::string_view sql, std::span<const TextBind> binds);
  CallResult recover_from_break(CallKind kind, bool reset_seen);
  // Breaks off the statement under way: INTERRUPT, the server's marker, then the reset.
  CallResult interrupt(CallKind kind);
  // Reads the LOB values that came as locators into their rows.
  void read_pending_lobs(RowSink& sink);
  Reader data_reader();
  void handle_control(const Packet& packet);
  void fail_on_error(const CallResult& result);
  static void fail_on_refusal(const RowSink& sink);
  // Commits the transaction a FOR UPDATE query left open; never throws.
  void end_transaction() noexcept;
  void release_cursor(std::uint16_t cursor_id) noexcept;

  SessionOptions options_;
  Link link_;
  ServerInfo server_;
  Sequence sequence_;
  RequestContext context_;
  bool broken_ = false;
  bool unhealthy_ = false;
  std::atomic<bool> cancel_requested_{false};
  bool cancellable_ = false;
  std::chrono::steady_clock::time_point deadline_{};
};

}  // namespace merovan::db::oracle
