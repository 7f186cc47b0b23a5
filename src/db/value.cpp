#include "db/value.hpp"

#include <chrono>

namespace merovan::db {

const char* to_string(ColumnKind kind) noexcept {
  switch (kind) {
    case ColumnKind::Int32:
      return "Int32";
    case ColumnKind::Int64:
      return "Int64";
    case ColumnKind::Double:
      return "Double";
    case ColumnKind::Text:
      return "Text";
    case ColumnKind::LongText:
      return "LongText";
    case ColumnKind::DateTime:
      return "DateTime";
    case ColumnKind::Binary:
      return "Binary";
  }
  return "Unknown";
}

std::int64_t days_from_civil(int year, int month, int day) noexcept {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  return sys_days{date}.time_since_epoch().count();
}

void civil_from_days(std::int64_t days, int& year, int& month, int& day) noexcept {
  using namespace std::chrono;
  const year_month_day date{sys_days{std::chrono::days{days}}};
  year = static_cast<int>(date.year());
  month = static_cast<int>(static_cast<unsigned>(date.month()));
  day = static_cast<int>(static_cast<unsigned>(date.day()));
}

}  // namespace merovan::db
