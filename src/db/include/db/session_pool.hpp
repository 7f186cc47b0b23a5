#pragma once
// Open database sessions kept between requests, so that a request does not pay for a connect
// and a logon (against Oracle: a TCP connect, the handshake and a PBKDF2-based logon) before
// its own statements.
//
// A session is reused only by a request whose connect parameters (server, user, password) are
// exactly those it was opened with; idle sessions of other parameters are closed when such a
// request comes, so a changed configuration applies to the next request. A session idle for
// more than a second answers one ping before it is handed out again; idle sessions close
// after a few minutes; at most `max_idle` stay open. Only sound sessions come back: a broken
// one is closed. Every statement commits by itself, so a session holds no transaction between
// requests. Safe on any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "db/connection.hpp"

namespace merovan::db {

class SessionPool {
 public:
  struct Settings {
    std::size_t max_idle = 32;                          // as many as requests in progress
    std::chrono::milliseconds check_after{1000};        // idle longer: ping before reuse
    std::chrono::milliseconds close_after{5 * 60'000};  // idle longer: closed
  };

  // The process's pool, whose idle sessions log off when the process ends.
  static SessionPool& shared();

  explicit SessionPool(Settings settings);
  ~SessionPool();
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // An idle session opened with exactly `params` that still answers, or a new one (always a
  // new one when `params.reuse` is off).
  std::unique_ptr<Connection> acquire(const ConnectParams& params);
  // Keeps a sound session for the next request with the same parameters; closes any other,
  // and every session when `params.reuse` is off.
  void release(const ConnectParams& params, std::unique_ptr<Connection> session) noexcept;
  // Logs off every idle session now.
  void close_idle() noexcept;

  std::size_t idle_count() const;

  struct Stats {
    std::uint64_t opened = 0;  // sessions opened since the start
    std::uint64_t failed = 0;  // connects that failed
    std::size_t idle = 0;
    std::size_t busy = 0;  // handed out and not given back yet
  };
  Stats stats() const;

 private:
  std::unique_ptr<Connection> open_new(const ConnectParams& params);

  struct Idle;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace merovan::db
