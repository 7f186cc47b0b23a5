#include "date_text.hpp"

#include <cstdio>
#include <ctime>

namespace merovan::db::sqlite {
namespace {

bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) {
    return false;
  }
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

bool is_valid_date(const DateTime& m) {
  if (m.month < 1 || m.month > 12 || m.day < 1 || m.hour < 0 || m.hour > 23 || m.minute < 0 ||
      m.minute > 59 || m.second < 0 || m.second > 59 || m.year < 1 || m.year > 9999) {
    return false;
  }
  int y = 0;
  int mo = 0;
  int d = 0;
  civil_from_days(days_from_civil(m.year, m.month, m.day), y, mo, d);
  return mo == m.month && d == m.day;
}

std::optional<DateTime> parse_date_text(std::string_view text) {
  DateTime m;
  if (text.size() < 10 || !read_digits(text, 0, 4, m.year) || text[4] != '-' ||
      !read_digits(text, 5, 2, m.month) || text[7] != '-' || !read_digits(text, 8, 2, m.day)) {
    return std::nullopt;
  }
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || !read_digits(text, 11, 2, m.hour) ||
        text.size() < 16 || text[13] != ':' || !read_digits(text, 14, 2, m.minute)) {
      return std::nullopt;
    }
    std::size_t at = 16;
    if (text.size() > 16) {
      if (text[16] != ':' || !read_digits(text, 17, 2, m.second)) {
        return std::nullopt;
      }
      at = 19;
      if (at < text.size() && text[at] == '.') {
        ++at;
        int scale = 100000000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
          m.nanosecond += (text[at] - '0') * scale;
          scale /= 10;
          ++at;
        }
      }
    }
    if (at != text.size()) {
      return std::nullopt;
    }
  }
  if (!is_valid_date(m)) {
    return std::nullopt;
  }
  return m;
}

std::string format_date_text(const DateTime& m) {
  char buffer[32];
  if (m.hour == 0 && m.minute == 0 && m.second == 0) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", m.year, m.month, m.day);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", m.year, m.month, m.day,
                  m.hour, m.minute, m.second);
  }
  return buffer;
}

DateTime local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  DateTime m;
  m.year = local.tm_year + 1900;
  m.month = local.tm_mon + 1;
  m.day = local.tm_mday;
  m.hour = local.tm_hour;
  m.minute = local.tm_min;
  m.second = local.tm_sec;
  return m;
}

DateTime add_days(const DateTime& moment, long long days) {
  DateTime out = moment;
  civil_from_days(days_from_civil(moment.year, moment.month, moment.day) + days, out.year,
                  out.month, out.day);
  return out;
}

long long day_number(const DateTime& moment) {
  return days_from_civil(moment.year, moment.month, moment.day);
}

std::string format_interval_text(const Interval& interval) {
  const bool negative = interval.count < 0;
  const unsigned long long n =
      negative ? 0ULL - static_cast<unsigned long long>(interval.count) : interval.count;
  char buffer[64];
  if (interval.months) {
    std::snprintf(buffer, sizeof buffer, "%c%02llu-%02llu", negative ? '-' : '+', n / 12, n % 12);
  } else {
    const unsigned long long seconds = n / 1000000;
    std::snprintf(buffer, sizeof buffer, "%c%02llu %02llu:%02llu:%02llu.%06llu",
                  negative ? '-' : '+', seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
                  seconds % 60, n % 1000000);
  }
  return buffer;
}

std::optional<Interval> parse_interval_text(std::string_view text) {
  if (text.size() < 6 || (text[0] != '+' && text[0] != '-')) {
    return std::nullopt;
  }
  std::size_t i = 1;
  unsigned long long lead = 0;
  const std::size_t lead_begin = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - lead_begin < 12) {
    lead = lead * 10 + static_cast<unsigned long long>(text[i++] - '0');
  }
  if (i - lead_begin < 2 || i >= text.size()) {
    return std::nullopt;
  }
  Interval out;
  const int sign = text[0] == '-' ? -1 : 1;
  int a = 0;
  if (text[i] == '-' && text.size() == i + 3 && read_digits(text, i + 1, 2, a) && a < 12) {
    out.months = true;
    out.count = sign * static_cast<long long>(lead * 12 + static_cast<unsigned>(a));
    return out;
  }
  int h = 0;
  int m = 0;
  int sec = 0;
  int micro = 0;
  if (text.size() != i + 16 || text[i] != ' ' || !read_digits(text, i + 1, 2, h) ||
      text[i + 3] != ':' || !read_digits(text, i + 4, 2, m) || text[i + 6] != ':' ||
      !read_digits(text, i + 7, 2, sec) || text[i + 9] != '.' ||
      !read_digits(text, i + 10, 6, micro) || h > 23 || m > 59 || sec > 59) {
    return std::nullopt;
  }
  const long long seconds = static_cast<long long>(lead) * 86400 + h * 3600LL + m * 60LL + sec;
  out.count = sign * (seconds * 1000000 + micro);
  return out;
}

}  // namespace merovan::db::sqlite
