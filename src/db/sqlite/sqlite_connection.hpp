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
#include <filesystem>
#include <optional>
#include <utility>

#include "base/platform.hpp"
#include "db/connection.hpp"

struct sqlite3;

namespace merovan::db::sqlite {

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(const std::filesystem::path& path);
  ~SqliteConnection() override;

  bool is_open() const noexcept override;
  void close() noexcept override;
  void ping() override;
  bool looks_usable() const noexcept override;
  ResultSet query(std::string_view sql) override;
  std::int64_t execute(std::string_view sql, std::span<const TextBind> binds = {}) override;

 private:
  sqlite3* require_open() const;

  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  // The file opened: ping fails once the path names another or none.
  std::optional<platform::FileStamp> identity_;
};

}  // namespace merovan::db::sqlite
