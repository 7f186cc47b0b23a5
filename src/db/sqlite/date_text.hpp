#pragma once
// How the substitute ERP stores Oracle DATE values: as text that sorts like the date.
// Midnight is written 'YYYY-MM-DD', any other moment 'YYYY-MM-DD HH:MM:SS'; so a day sorts
// before every moment of that day and TRUNC of any moment equals the stored day. Reading
// also takes a 'T' separator and fractions of a second. Pure functions.
#include <optional>
#include <string>
#include <string_view>

#include "db/value.hpp"

namespace merovan::db::sqlite {

std::optional<DateTime> parse_date_text(std::string_view text);
std::string format_date_text(const DateTime& moment);
// The current local date and time, to the second.
DateTime local_now();
// `moment` moved by a whole number of days (negative: back).
DateTime add_days(const DateTime& moment, long long days);
bool is_valid_date(const DateTime& moment);
// Days since 1970-01-01 of the moment's day.
long long day_number(const DateTime& moment);

// An Oracle interval: INTERVAL YEAR TO MONTH counts months, INTERVAL DAY TO SECOND seconds.
// Stored as Oracle displays it: '+01-02' (a year and two months), '+01 02:00:00.000000' (a day
// and two hours); the sign leads, so '-00 00:30:00.000000' is half an hour back.
struct Interval {
  bool months = false;  // YEAR TO MONTH (else DAY TO SECOND)
  long long count = 0;  // months, or microseconds
};

std::string format_interval_text(const Interval& interval);
// Only the stored forms above; nullopt for any other text.
std::optional<Interval> parse_interval_text(std::string_view text);

}  // namespace merovan::db::sqlite
