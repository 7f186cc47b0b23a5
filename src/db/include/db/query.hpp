#pragma once
// A statement bound to a lazily opened connection: the connection opens when the first
// query of its owner runs, never before.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "db/connection.hpp"

namespace merovan::db {

// Owns at most one open connection, taken on first use with the parameters that
// `before_connect` supplies at that moment (so a changed configuration applies to the next
// connect): from the shared session pool when the parameters allow reuse, else opened anew.
// Given back to the pool (or closed) by close() and when destroyed.
class LazyConnection {
 public:
  using BeforeConnect = std::function<ConnectParams()>;

  explicit LazyConnection(BeforeConnect before_connect);
  ~LazyConnection();
  LazyConnection(const LazyConnection&) = delete;
  LazyConnection& operator=(const LazyConnection&) = delete;

  // The open connection, opening it first when needed. Failures propagate.
  Connection& get();
  bool is_open() const noexcept;
  void close() noexcept;

 private:
  BeforeConnect before_connect_;
  ConnectParams params_;
  std::unique_ptr<Connection> connection_;
};

// One SQL statement. The text is kept as lines: read back, every line ends in CR LF.
class Query {
 public:
  Query(LazyConnection& connection, std::string_view sql);

  // The statement text as read back (each line followed by CR LF).
  const std::string& sql() const noexcept { return sql_; }

  // Runs the statement and keeps its rows; the result is positioned on the first row.
  ResultSet& open();
  // Runs a statement without rows and returns the rows affected.
  std::int64_t execute(std::span<const TextBind> binds = {});

  bool is_open() const noexcept { return result_.has_value(); }
  // The result of open(); throws Failure("EUniError") when the query is not open.
  ResultSet& result();

 private:
  LazyConnection* connection_;
  std::string sql_;
  std::optional<ResultSet> result_;
};

// Normalises a statement text to its read-back form: split at CR LF, LF or CR, each line
// followed by CR LF. An empty text stays empty.
std::string as_read_back_lines(std::string_view text);

}  // namespace merovan::db
