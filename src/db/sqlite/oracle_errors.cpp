#include "oracle_errors.hpp"

#include <sqlite3.h>

#include "base/text.hpp"

namespace merovan::db::sqlite {

std::string oracle_error_text(std::string_view message) {
  const auto after = [&](std::string_view prefix) -> std::string {
    return to_upper_ascii(trim(message.substr(prefix.size())));
  };
  for (const std::string_view prefix : {"no such function: ", "no such column: "}) {
    if (message.starts_with(prefix)) {
      return "ORA-00904: \"" + after(prefix) + "\": invalid identifier";
    }
  }
  if (message.starts_with("no such table: ")) {
    return "ORA-00942: table or view does not exist (" + after("no such table: ") + ")";
  }
  if (message.starts_with("ambiguous column name: ")) {
    return "ORA-00918: column ambiguously defined (" + after("ambiguous column name: ") + ")";
  }
  if (message.starts_with("wrong number of arguments to function ")) {
    return "ORA-00909: invalid number of arguments (" + std::string(message) + ")";
  }
  return std::string(message);
}

Cause cause_of_sqlite_error(int extended_code, std::string_view message) noexcept {
  switch (extended_code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return Cause::UniqueViolation;
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return Cause::ForeignKey;
    case SQLITE_INTERRUPT:
      return Cause::Timeout;
    default:
      return cause_of_oracle_message(message);
  }
}

void fail_with_error_of(sqlite3* db, const std::string& message) {
  const int code = db == nullptr ? SQLITE_ERROR : sqlite3_extended_errcode(db);
  throw DatabaseFailure(cause_of_sqlite_error(code, message), message);
}

}  // namespace merovan::db::sqlite
