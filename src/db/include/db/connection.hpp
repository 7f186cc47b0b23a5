#pragma once
// The database layer's contract: a connection to one database session that runs SQL text.
//
// Every failure a connection raises is a merovan::Failure of kind "EUniError" carrying the
// database's own message (the Oracle provider: "ORA-nnnnn: ..."). A connection belongs to one
// thread at a time. Each statement commits by itself (auto-commit); nothing here opens a
// transaction.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "db/result_set.hpp"

namespace merovan::db {

struct ConnectParams {
  std::string server;  // "sqlite:PATH" or an Oracle connect descriptor / Easy Connect text
  std::string user;
  std::string password;  // never logged
  // Whether the session may be kept open for later requests with the same values above and
  // below.
  bool reuse = true;
  // Oracle: how long a statement may run before it is broken off; 0 keeps the default.
  std::int32_t statement_timeout_seconds = 0;
};

// The longest statement time limit taken (one day); a longer one is cut to it.
inline constexpr std::int32_t kMaxStatementTimeoutSeconds = 86400;

// A named text value for a ":name" placeholder in the statement text.
struct TextBind {
  std::string name;  // without the colon
  std::string value;
};

class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection() = default;

  virtual bool is_open() const noexcept = 0;
  // Ends the session; a closed connection stays closed.
  virtual void close() noexcept = 0;
  // Proves with the cheapest round trip that the session still answers; throws otherwise.
  virtual void ping() = 0;
  // What can be known without a round trip: false when the session certainly cannot serve
  // (its database file is gone, say). Cheap enough to ask before every reuse.
  virtual bool looks_usable() const noexcept { return is_open(); }

  // Runs a statement that returns rows and fetches all of them.
  virtual ResultSet query(std::string_view sql) = 0;
  // Runs any other statement (DML, PL/SQL block) and returns the rows it affected.
  virtual std::int64_t execute(std::string_view sql, std::span<const TextBind> binds = {}) = 0;
};

// Opens a connection with the provider the server text selects: "sqlite:PATH" opens the
// embedded substitute ERP (PATH absolute or relative to the program's folder), anything else
// is an Oracle connect descriptor.
std::unique_ptr<Connection> connect(const ConnectParams& params);

}  // namespace merovan::db
