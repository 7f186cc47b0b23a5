#pragma once
// The embedded substitute ERP: SQLite behind the database layer, speaking the Oracle dialect
// that the system's statements use (oracle_dialect.hpp, sqlite_connection.hpp).
#include <filesystem>
#include <memory>

#include "db/connection.hpp"

namespace merovan::db::sqlite {

// Opens an existing SQLite database file; never creates one. Throws Failure("EUniError")
// when the file is missing or is not a database.
std::unique_ptr<Connection> open(const std::filesystem::path& path);

}  // namespace merovan::db::sqlite
