#pragma once
// The kind Oracle would report for each result column of a SELECT that SQLite gives no
// declared type for (an expression): the type of the expression, not of the values a page
// happens to hold, so that a NULL reads the same on every page. Arithmetic, COUNT, SUM and
// the other numeric functions are numbers; NVL, COALESCE, DECODE and CASE take the kind of
// their first result that has one; CAST takes its type; text functions and || are text;
// TO_DATE, SYSDATE, TRUNC of a date and date arithmetic are dates; a column takes its
// declared type, looked up in the FROM clause of its own query (then of the enclosing ones).
// nullopt where the kind cannot be told; the caller falls back on the values.
#include <sqlite3.h>

#include <optional>
#include <string_view>
#include <vector>

#include "db/value.hpp"

namespace merovan::db::sqlite {

// `sql` is the SQLite text that was prepared; `columns` its result column count.
std::vector<std::optional<ColumnKind>> expression_kinds(sqlite3* db, std::string_view sql,
                                                        int columns);

}  // namespace merovan::db::sqlite
