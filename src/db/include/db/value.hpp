#pragma once
// Values and column kinds of the database layer. Every provider reports its columns as one
// of these kinds, and the row JSON writes each kind its own way.
#include <compare>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace merovan::db {

enum class ColumnKind {
  Int32,     // signed 32-bit integer
  Int64,     // signed 64-bit integer
  Double,    // binary double-precision float
  Text,      // variable-length character text
  LongText,  // character large object (CLOB, LONG)
  DateTime,  // date and time of day (Oracle DATE and TIMESTAMP)
  Binary,    // binary large object or raw bytes, held as bytes in a std::string
};

const char* to_string(ColumnKind kind) noexcept;

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;

  auto operator<=>(const DateTime&) const = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and the date of such a day count.
std::int64_t days_from_civil(int year, int month, int day) noexcept;
void civil_from_days(std::int64_t days, int& year, int& month, int& day) noexcept;

// One field: null, an integer, a double, text or bytes (std::string), or a date and time.
// Which alternative a column holds follows its kind; text and bytes share std::string.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, DateTime>;

inline bool is_null(const Value& value) noexcept {
  return std::holds_alternative<std::monostate>(value);
}

struct Column {
  std::string name;  // as the database reports it (Oracle: unquoted names upper-cased)
  ColumnKind kind = ColumnKind::Text;
};

using Row = std::vector<Value>;

}  // namespace merovan::db
