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
#include <string>
#include <string_view>
#include <vector>

#include "db/value.hpp"

namespace merovan::db::sqlite {

// `sql` is the SQLite text that was prepared; `columns` its result column count.
std::vector<std::optional<ColumnKind>> expression_kinds(sqlite3* db, std::string_view sql,
                                                        int columns);

// `sql` (SQLite text made by translate()) with every comparison of a number with text made a
// comparison of numbers, as Oracle converts the text side (implicit TO_NUMBER): =, <>, <, >,
// <=, >=, IN lists and BETWEEN. Kinds are those above: literals, declared types of columns,
// types of expressions. A text literal that is a number (' 5 ', '5.0') becomes that number
// here, so a NUMBER key compared with it keeps its index; any other text literal fails with
// ORA-01722 for the first row compared; a text column or expression is converted row by row
// and fails the same way where it holds no number. Binds and what cannot be told keep
// SQLite's own comparison.
std::string with_numbers_compared(sqlite3* db, std::string sql);

}  // namespace merovan::db::sqlite
