#pragma once
// SQLite's messages for what Oracle reports with an ORA code of its own, rewritten with that
// code first (the SQLite text kept), so that clients and logs read alike on both providers.
// Other messages pass unchanged.
#include <string>
#include <string_view>

namespace merovan::db::sqlite {

std::string oracle_error_text(std::string_view sqlite_message);

}  // namespace merovan::db::sqlite
