#pragma once
// The embedded substitute ERP: SQLite behind the database layer, speaking the Oracle dialect
// that the system's statements use (oracle_dialect.hpp, sqlite_connection.hpp).
#include <cstdint>
#include <filesystem>
#include <memory>

#include "db/connection.hpp"

namespace merovan::db::sqlite {

// Opens an existing SQLite database file; never creates one. Throws Failure("EUniError")
// when the file is missing or is not a database. A statement runs at most the given seconds
// ([SERVER] STATEMENT_TIMEOUT; 300 when 0 or less).
std::unique_ptr<Connection> open(const std::filesystem::path& path,
                                 std::int32_t statement_timeout_seconds = 0);

}  // namespace merovan::db::sqlite
