#pragma once
// Small helpers shared by the statement builders and the operations of this folder.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "db/result_set.hpp"

namespace merovan::pos {

// A statement written as lines: each line followed by CR LF, as a query reads its text back.
std::string lines(std::initializer_list<std::string> parts);

// The first column of the first row as an integer, whichever numeric kind the provider
// reports for it (Oracle gives a COUNT(*) as a NUMBER without precision).
std::int64_t first_column_integer(const db::ResultSet& rows);

}  // namespace merovan::pos
