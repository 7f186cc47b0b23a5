#pragma once
// The Oracle SQL functions the system's statements use, registered on a SQLite connection:
// NVL, NVL2, DECODE, TRUNC (dates and numbers), TO_CHAR (dates: DD MM YYYY RRRR YY RR HH24 HH
// MI SS; numbers: 9 0 . , D G FM), TO_DATE, TO_NUMBER, SYSDATE (local time; SYSDATE(n) is n
// days later), LPAD, RPAD, and Oracle's NULL rules where SQLite's own functions differ:
// REPLACE with a NULL replacement deletes the searched text, SUBSTR counts from 1 (0 is 1)
// and gives NULL for an empty result, MEROVAN_CONCAT (what || becomes) takes NULL as empty
// text and gives NULL for an empty result.
//
// Dates are text in the form of date_text.hpp. A function given a value it cannot take
// fails the statement with a message naming the function.
#include <string_view>
#include <vector>

struct sqlite3;

namespace merovan::db::sqlite {

// Registers the functions on `db`; returns the SQLite result code of the first failure.
int register_oracle_functions(sqlite3* db);

// The names register_oracle_functions registers (once per arity), for the authorizer that lets
// queries call exactly these and SQLite's own harmless ones.
std::vector<std::string_view> oracle_function_names();

}  // namespace merovan::db::sqlite
