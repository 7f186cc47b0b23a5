#pragma once
// A result set fetched whole, with a cursor over its rows. Providers fetch every row before
// they return, so reading a result never goes back to the database.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "db/value.hpp"

namespace merovan::db {

class ResultSet {
 public:
  ResultSet() = default;
  ResultSet(std::vector<Column> columns, std::vector<Row> rows);

  const std::vector<Column>& columns() const noexcept { return columns_; }
  const std::vector<Row>& rows() const noexcept { return rows_; }
  std::size_t row_count() const noexcept { return rows_.size(); }
  bool empty() const noexcept { return rows_.empty(); }

  // The cursor starts on the first row; eof() is true past the last one (at once when empty).
  void first() noexcept { position_ = 0; }
  void next() noexcept;
  bool eof() const noexcept { return position_ >= rows_.size(); }
  std::size_t position() const noexcept { return position_; }
  void set_position(std::size_t position) noexcept;

  // The field of the current row; throws Failure("EUniError") past the last row or for
  // an unknown column.
  const Value& value(std::size_t column) const;
  const Value& value(std::string_view column_name) const;

  // Index of the column with this name, compared without regard to case; npos when absent.
  std::size_t find_column(std::string_view name) const noexcept;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::size_t position_ = 0;
};

// The first field of the first row as a whole number, as a count is read: an integer as it is,
// a double truncated (Oracle reports COUNT(*) as a NUMBER without precision), NULL as 0.
// Throws Failure("EUniError") when there is no row or the field holds text, a date or bytes.
std::int64_t first_field_as_integer(const ResultSet& result);

}  // namespace merovan::db
