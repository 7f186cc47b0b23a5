#include "statement_lines.hpp"

#include <cmath>
#include <variant>

#include "base/failure.hpp"

namespace merovan::pos {

std::string lines(std::initializer_list<std::string> parts) {
  std::string text;
  for (const auto& part : parts) {
    text += part;
    text += "\r\n";
  }
  return text;
}

std::int64_t first_column_integer(const db::ResultSet& rows) {
  if (rows.eof()) {
    throw Failure(kinds::kDatabase, "The count returned no row");
  }
  const auto& value = rows.value(0);
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return *integer;
  }
  if (const auto* real = std::get_if<double>(&value)) {
    return static_cast<std::int64_t>(std::llround(*real));
  }
  throw Failure(kinds::kDatabase, "The count is not a number");
}

}  // namespace merovan::pos
