#include "db/sqlite/provider.hpp"

#include "sqlite_connection.hpp"

namespace merovan::db::sqlite {

std::unique_ptr<Connection> open(const std::filesystem::path& path) {
  return std::make_unique<SqliteConnection>(path);
}

}  // namespace merovan::db::sqlite
