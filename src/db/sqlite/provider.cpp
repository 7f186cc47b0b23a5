#include "db/sqlite/provider.hpp"

#include "sqlite_connection.hpp"

namespace merovan::db::sqlite {

std::unique_ptr<Connection> open(const std::filesystem::path& path,
                                 std::int32_t statement_timeout_seconds) {
  return std::make_unique<SqliteConnection>(
      path, statement_timeout_seconds > 0 ? std::chrono::seconds(statement_timeout_seconds)
                                          : kDefaultStatementLimit);
}

}  // namespace merovan::db::sqlite
