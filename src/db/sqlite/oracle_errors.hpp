#pragma once
// SQLite's messages for what Oracle reports with an ORA code of its own, rewritten with that
// code first (the SQLite text kept), so that clients and logs read alike on both providers.
// Other messages pass unchanged.
#include <string>
#include <string_view>

#include "db/failure.hpp"

struct sqlite3;

namespace merovan::db::sqlite {

std::string oracle_error_text(std::string_view sqlite_message);

// The cause of an error SQLite reported: its constraint and interrupt codes first, else the
// ORA-nnnnn code that the message starts with (raised by the adapter's own Oracle checks).
Cause cause_of_sqlite_error(int extended_code, std::string_view message) noexcept;

// Throws DatabaseFailure with `message`, its cause taken from the latest error on `db`.
[[noreturn]] void fail_with_error_of(sqlite3* db, const std::string& message);

}  // namespace merovan::db::sqlite
