/*
 * Holds fully fetched columns and rows with a cursor position, where a position equal to the row
 * count means end of data. Field lookups by index, or by case-insensitive ASCII name, read the row
 * at the cursor. first_field_as_integer ignores the cursor and reads the first field of the first
 * row.
 */
#include "db/result_set.hpp"

#include <cmath>
#include <utility>

#include "base/failure.hpp"
#include "base/text.hpp"

namespace merovan::db {

ResultSet::ResultSet(std::vector<Column> columns, std::vector<Row> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {}

// Stops at the row count, so extra calls at the end leave the cursor there.
void ResultSet::next() noexcept {
  if (position_ < rows_.size()) {
    ++position_;
  }
}

void ResultSet::set_position(std::size_t position) noexcept {
  // A position past the last row is clamped to the row count, i.e. end of data.
  position_ = position < rows_.size() ? position : rows_.size();
}

const Value& ResultSet::value(std::size_t column) const {
  if (eof()) {
    throw Failure(kinds::kDatabase, "Cannot read a field past the last row");
  }
  if (column >= columns_.size()) {
    throw Failure(kinds::kDatabase, "Field index out of range");
  }
  return rows_[position_][column];
}

const Value& ResultSet::value(std::string_view column_name) const {
  const auto index = find_column(column_name);
  if (index == npos) {
    throw Failure(kinds::kDatabase, "Field " + std::string(column_name) + " not found");
  }
  return value(index);
}

// With duplicate names, the first matching column wins.
std::size_t ResultSet::find_column(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (iequals_ascii(columns_[i].name, name)) {
      return i;
    }
  }
  return npos;
}

std::int64_t first_field_as_integer(const ResultSet& result) {
  if (result.empty()) {
    throw Failure(kinds::kDatabase, "The statement returned no row");
  }
  const Value& value = result.rows().front().front();
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return *integer;
  }
  if (const auto* real = std::get_if<double>(&value)) {
    return static_cast<std::int64_t>(std::trunc(*real));
  }
  if (is_null(value)) {
    return 0;
  }
  throw Failure(kinds::kDatabase, "The first field is not a number");
}

}  // namespace merovan::db
