#pragma once
// A Connection on one SQLite file of the substitute ERP. Every statement text goes through
// the Oracle-dialect translator first; blocks run inside one transaction (all or nothing),
// other statements commit by themselves. Results are fetched whole; column names are
// reported upper-cased (as Oracle reports unquoted names) and kinds follow column_kind.hpp.
//
// Opening never creates a file: a missing path, an empty file or one that is not a
// database throws Failure("EUniError"). The file is put in WAL mode with a busy timeout, so
// that concurrent writers (one connection each) wait for each other instead of failing.
// One thread at a time per connection; connections on one file may live on many threads.
// What statements may do and for how long: query_guard.hpp.
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/platform.hpp"
#include "db/connection.hpp"
#include "query_guard.hpp"

struct sqlite3;

namespace merovan::db::sqlite {

// As on Oracle, when [SERVER] STATEMENT_TIMEOUT says nothing.
inline constexpr std::chrono::seconds kDefaultStatementLimit{300};

class SqliteConnection final : public Connection {
 public:
  // A statement runs at most `statement_limit` (none when zero).
  explicit SqliteConnection(const std::filesystem::path& path,
                            std::chrono::seconds statement_limit = kDefaultStatementLimit);
  ~SqliteConnection() override;

  bool is_open() const noexcept override;
  void close() noexcept override;
  void ping() override;
  bool looks_usable() const noexcept override;
  ResultSet query(std::string_view sql) override;
  std::int64_t execute(std::string_view sql, std::span<const TextBind> binds = {}) override;

 private:
  sqlite3* require_open() const;
  // Runs `work` under the guard; a failure the guard caused says why in its own words.
  template <typename Work>
  auto guarded(QueryGuard::Mode mode, Work&& work);

  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  // The file opened: ping fails once the path names another or none.
  std::optional<platform::FileStamp> identity_;
  QueryGuard guard_;
};

}  // namespace merovan::db::sqlite
