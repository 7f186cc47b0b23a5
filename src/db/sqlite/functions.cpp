#include "functions.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "column_kind.hpp"
#include "date_text.hpp"

namespace merovan::db::sqlite {
namespace {

using Args = sqlite3_value**;

std::string_view text_of(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p == nullptr ? std::string_view{}
                      : std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

bool is_null_or_empty(sqlite3_value* v) {
  const int type = sqlite3_value_type(v);
  return type == SQLITE_NULL || (type == SQLITE_TEXT && sqlite3_value_bytes(v) == 0);
}

// Oracle's text of a number: no trailing zeros, no leading zero before the point.
std::string number_text(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e18) {
    return std::to_string(static_cast<long long>(value));
  }
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  std::string text = buffer;
  if (text.starts_with("0.")) {
    text.erase(0, 1);
  } else if (text.starts_with("-0.")) {
    text.erase(1, 1);
  }
  return text;
}

std::string value_text(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_FLOAT) {
    return number_text(sqlite3_value_double(v));
  }
  return std::string(text_of(v));
}

void result_text(sqlite3_context* ctx, const std::string& text) {
  if (text.empty()) {
    sqlite3_result_null(ctx);
  } else {
    sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

void result_error(sqlite3_context* ctx, const std::string& message) {
  sqlite3_result_error(ctx, message.data(), static_cast<int>(message.size()));
}

std::optional<double> number_of(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return sqlite3_value_double(v);
    case SQLITE_TEXT: {
      std::string text(text_of(v));
      const auto b = text.find_first_not_of(" \t");
      const auto e = text.find_last_not_of(" \t");
      if (b == std::string::npos) {
        return std::nullopt;
      }
      text = text.substr(b, e - b + 1);
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      if (end != text.c_str() + text.size()) {
        return std::nullopt;
      }
      return value;
    }
    default:
      return std::nullopt;
  }
}

std::optional<DateTime> date_of(sqlite3_value* v) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) {
    return std::nullopt;
  }
  return parse_date_text(text_of(v));
}

void result_date(sqlite3_context* ctx, const DateTime& m) {
  result_text(ctx, format_date_text(m));
}

// ---- NVL, NVL2, DECODE ----------------------------------------------------------------------

void nvl(sqlite3_context* ctx, int, Args argv) {
  sqlite3_result_value(ctx, is_null_or_empty(argv[0]) ? argv[1] : argv[0]);
}

void nvl2(sqlite3_context* ctx, int, Args argv) {
  sqlite3_result_value(ctx, is_null_or_empty(argv[0]) ? argv[2] : argv[1]);
}

// Oracle compares numbers as numbers (converting text when the other side is a number) and
// takes two NULLs as equal inside DECODE.
bool decode_equal(sqlite3_value* a, sqlite3_value* b) {
  const bool a_null = is_null_or_empty(a);
  const bool b_null = is_null_or_empty(b);
  if (a_null || b_null) {
    return a_null && b_null;
  }
  const int ta = sqlite3_value_type(a);
  const int tb = sqlite3_value_type(b);
  const bool a_num = ta == SQLITE_INTEGER || ta == SQLITE_FLOAT;
  const bool b_num = tb == SQLITE_INTEGER || tb == SQLITE_FLOAT;
  if (a_num || b_num) {
    if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) {
      return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    }
    const auto x = number_of(a);
    const auto y = number_of(b);
    return x && y && *x == *y;
  }
  return text_of(a) == text_of(b);
}

void decode(sqlite3_context* ctx, int argc, Args argv) {
  if (argc < 3) {
    result_error(ctx, "DECODE takes at least three arguments");
    return;
  }
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    if (decode_equal(argv[0], argv[i])) {
      sqlite3_result_value(ctx, argv[i + 1]);
      return;
    }
  }
  if (i < argc) {
    sqlite3_result_value(ctx, argv[i]);
  } else {
    sqlite3_result_null(ctx);
  }
}

// ---- Dates ----------------------------------------------------------------------------------

// `moment` moved by a number of days; a fraction of a day moves the time of day, as Oracle's
// date arithmetic does.
DateTime plus_days(DateTime moment, double days) {
  const double whole = std::floor(days);
  moment = add_days(moment, static_cast<long long>(whole));
  long long seconds = moment.hour * 3600LL + moment.minute * 60LL + moment.second +
                      std::llround((days - whole) * 86400.0);
  moment = add_days(moment, seconds / 86400);
  seconds %= 86400;
  moment.hour = static_cast<int>(seconds / 3600);
  moment.minute = static_cast<int>(seconds / 60 % 60);
  moment.second = static_cast<int>(seconds % 60);
  moment.nanosecond = 0;
  return moment;
}

double seconds_of(const DateTime& m) {
  return static_cast<double>(day_number(m)) * 86400.0 + m.hour * 3600.0 + m.minute * 60.0 +
         m.second + m.nanosecond / 1e9;
}

void sysdate(sqlite3_context* ctx, int argc, Args argv) {
  auto now = local_now();
  if (argc == 1) {
    const auto days = number_of(argv[0]);
    if (!days) {
      result_error(ctx, "SYSDATE takes a number of days");
      return;
    }
    now = plus_days(now, *days);
  }
  result_date(ctx, now);
}

// ---- Arithmetic -------------------------------------------------------------------------

void result_number(sqlite3_context* ctx, double value) {
  if (value == std::trunc(value) && std::fabs(value) < 9e15) {
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(value));
  } else {
    sqlite3_result_double(ctx, value);
  }
}

void invalid_number(sqlite3_context* ctx, sqlite3_value* v) {
  result_error(ctx, "ORA-01722: invalid number ('" + std::string(text_of(v)) + "')");
}

int days_in_month(int year, int month);

// date + interval, interval + date, date - interval: true when that is what a and b are (the
// result or the error is then set).
bool move_by_interval(sqlite3_context* ctx, sqlite3_value* a, sqlite3_value* b, bool subtract) {
  const auto interval_of = [](sqlite3_value* v) -> std::optional<Interval> {
    return sqlite3_value_type(v) == SQLITE_TEXT ? parse_interval_text(text_of(v)) : std::nullopt;
  };
  auto interval = interval_of(b);
  auto date = interval ? date_of(a) : std::nullopt;
  if (!date && !subtract && (interval = interval_of(a))) {
    date = date_of(b);
  }
  if (!date || !interval) {
    return false;
  }
  const long long count = subtract ? -interval->count : interval->count;
  if (!interval->months) {
    result_date(ctx, plus_days(*date, static_cast<double>(count) / 86400e6));
    return true;
  }
  // Months move the month alone: a day the new month lacks is an error, not its last day.
  const long long index = date->year * 12LL + (date->month - 1) + count;
  date->year = static_cast<int>(index / 12);
  date->month = static_cast<int>(index % 12) + 1;
  if (index < 12 || date->year > 9999) {
    result_error(ctx, "ORA-01841: (full) year must be between -4713 and +9999, and not be 0");
  } else if (date->day > days_in_month(date->year, date->month)) {
    result_error(ctx, "ORA-01839: date not valid for month specified");
  } else {
    result_date(ctx, *date);
  }
  return true;
}

// A + B and A - B as Oracle reads them: numbers add; a date plus or minus a number of days
// is a date; a date minus a date is the number of days between them; text must be a number.
void arithmetic(sqlite3_context* ctx, Args argv, bool subtract) {
  sqlite3_value* a = argv[0];
  sqlite3_value* b = argv[1];
  if (sqlite3_value_type(a) == SQLITE_NULL || sqlite3_value_type(b) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (sqlite3_value_type(a) == SQLITE_INTEGER && sqlite3_value_type(b) == SQLITE_INTEGER) {
    const auto x = sqlite3_value_int64(a);
    const auto y = sqlite3_value_int64(b);
    sqlite3_int64 r = 0;
    if (!(subtract ? __builtin_sub_overflow(x, y, &r) : __builtin_add_overflow(x, y, &r))) {
      sqlite3_result_int64(ctx, r);
      return;
    }
  }
  const auto x = number_of(a);
  const auto y = number_of(b);
  if (x && y) {
    result_number(ctx, subtract ? *x - *y : *x + *y);
    return;
  }
  if (!x && !y && move_by_interval(ctx, a, b, subtract)) {
    return;
  }
  const auto date_a = x ? std::nullopt : date_of(a);
  const auto date_b = y ? std::nullopt : date_of(b);
  if (date_a && y) {
    result_date(ctx, plus_days(*date_a, subtract ? -*y : *y));
  } else if (x && date_b && !subtract) {
    result_date(ctx, plus_days(*date_b, *x));
  } else if (date_a && date_b && subtract) {
    sqlite3_result_double(ctx, (seconds_of(*date_a) - seconds_of(*date_b)) / 86400.0);
  } else if (date_a || date_b) {
    result_error(ctx, "ORA-00975: date + date not allowed");
  } else {
    invalid_number(ctx, x ? b : a);
  }
}

void add(sqlite3_context* ctx, int, Args argv) {
  arithmetic(ctx, argv, false);
}
void subtract(sqlite3_context* ctx, int, Args argv) {
  arithmetic(ctx, argv, true);
}

// Splits a date format into its elements; text in double quotes and other characters pass.
template <typename OnElement, typename OnText>
bool walk_date_format(std::string_view format, OnElement on_element, OnText on_text) {
  static constexpr std::string_view kElements[] = {"YYYY", "RRRR", "HH24", "HH12", "YY", "RR",
                                                   "MM",   "DD",   "HH",   "MI",   "SS", "FM"};
  const std::string fmt = to_upper_ascii(format);
  std::size_t i = 0;
  while (i < fmt.size()) {
    if (fmt[i] == '"') {
      const auto end = fmt.find('"', i + 1);
      if (end == std::string::npos) {
        return false;
      }
      on_text(format.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    bool found = false;
    for (const auto element : kElements) {
      if (std::string_view(fmt).substr(i).starts_with(element)) {
        on_element(element);
        i += element.size();
        found = true;
        break;
      }
    }
    if (!found) {
      if ((fmt[i] >= 'A' && fmt[i] <= 'Z') || (fmt[i] >= '0' && fmt[i] <= '9')) {
        return false;
      }
      on_text(format.substr(i, 1));
      ++i;
    }
  }
  return true;
}

std::optional<std::string> format_date(const DateTime& m, std::string_view format) {
  std::string out;
  char buffer[16];
  const auto put = [&](const char* pattern, int value) {
    std::snprintf(buffer, sizeof buffer, pattern, value);
    out += buffer;
  };
  const bool ok = walk_date_format(
      format,
      [&](std::string_view e) {
        if (e == "YYYY" || e == "RRRR") {
          put("%04d", m.year);
        } else if (e == "YY" || e == "RR") {
          put("%02d", m.year % 100);
        } else if (e == "MM") {
          put("%02d", m.month);
        } else if (e == "DD") {
          put("%02d", m.day);
        } else if (e == "HH24") {
          put("%02d", m.hour);
        } else if (e == "HH" || e == "HH12") {
          put("%02d", m.hour % 12 == 0 ? 12 : m.hour % 12);
        } else if (e == "MI") {
          put("%02d", m.minute);
        } else if (e == "SS") {
          put("%02d", m.second);
        }
      },
      [&](std::string_view text) { out += text; });
  if (!ok) {
    return std::nullopt;
  }
  return out;
}

std::optional<DateTime> parse_date(std::string_view text, std::string_view format) {
  DateTime m;
  m.year = 0;
  m.month = 1;
  m.day = 1;
  std::size_t at = 0;
  bool good = true;
  const auto skip_blanks = [&] {
    while (at < text.size() && text[at] == ' ') {
      ++at;
    }
  };
  const auto read = [&](std::size_t max_digits, int& out) {
    skip_blanks();
    std::size_t n = 0;
    out = 0;
    while (n < max_digits && at < text.size() && text[at] >= '0' && text[at] <= '9') {
      out = out * 10 + (text[at] - '0');
      ++at;
      ++n;
    }
    good = good && n > 0;
    return n;
  };
  const bool ok = walk_date_format(
      format,
      [&](std::string_view e) {
        int value = 0;
        if (e == "YYYY" || e == "RRRR") {
          const auto n = read(4, value);
          m.year = n <= 2 ? (value < 50 ? 2000 + value : 1900 + value) : value;
        } else if (e == "YY" || e == "RR") {
          read(2, value);
          m.year = value < 50 ? 2000 + value : 1900 + value;
        } else if (e == "MM") {
          read(2, m.month);
        } else if (e == "DD") {
          read(2, m.day);
        } else if (e == "HH24" || e == "HH" || e == "HH12") {
          read(2, m.hour);
        } else if (e == "MI") {
          read(2, m.minute);
        } else if (e == "SS") {
          read(2, m.second);
        }
      },
      [&](std::string_view literal) {
        for (std::size_t k = 0; k < literal.size() && at < text.size(); ++k) {
          const char c = text[at];
          if (!(c >= '0' && c <= '9')) {
            ++at;
          }
        }
      });
  skip_blanks();
  if (!ok || !good || at != text.size() || !is_valid_date(m)) {
    return std::nullopt;
  }
  return m;
}

// Oracle's code for a text that did not give a date: a field out of its range has its own.
std::string date_error(std::string_view text, std::string_view format) {
  // Read the digits runs as the format orders them, for the range check alone.
  std::vector<int> numbers;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] >= '0' && text[i] <= '9') {
      int value = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i++] - '0');
      }
      numbers.push_back(value);
    } else {
      ++i;
    }
  }
  std::vector<std::string_view> order;
  walk_date_format(
      format, [&](std::string_view e) { order.push_back(e); }, [](std::string_view) {});
  std::size_t next = 0;
  for (const auto e : order) {
    if (e == "FM" || next >= numbers.size()) {
      continue;
    }
    const int value = numbers[next++];
    if (e == "MM" && (value < 1 || value > 12)) {
      return "ORA-01843: not a valid month";
    }
    if (e == "DD" && (value < 1 || value > 31)) {
      return "ORA-01847: day of month must be between 1 and last day of month";
    }
  }
  // Every field read and in its range, yet no date: a day the month lacks (30 February).
  if (next >= 3 && next == numbers.size()) {
    return "ORA-01847: day of month must be between 1 and last day of month";
  }
  return "ORA-01861: literal does not match format string";
}

void trunc(sqlite3_context* ctx, int argc, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (const auto date = date_of(argv[0])) {
    if (argc == 1) {
      // The stored day is the text's first ten characters (date_text.hpp): no formatting,
      // since price lookups call this once per row.
      const auto text = text_of(argv[0]);
      if (text.size() == 10) {
        sqlite3_result_value(ctx, argv[0]);
      } else {
        sqlite3_result_text(ctx, text.data(), 10, SQLITE_TRANSIENT);
      }
      return;
    }
    DateTime day{date->year, date->month, date->day, 0, 0, 0, 0};
    if (argc == 2) {
      const std::string unit = to_upper_ascii(text_of(argv[1]));
      if (unit == "MM" || unit == "MONTH" || unit == "MON") {
        day.day = 1;
      } else if (unit == "YYYY" || unit == "YEAR" || unit == "RRRR" || unit == "YY") {
        day.day = 1;
        day.month = 1;
      } else if (unit != "DD" && unit != "DDD" && unit != "J") {
        result_error(ctx,
                     "TRUNC: date format '" + std::string(text_of(argv[1])) + "' not supported");
        return;
      }
    }
    result_date(ctx, day);
    return;
  }
  const auto number = number_of(argv[0]);
  if (!number) {
    result_error(ctx,
                 "TRUNC: '" + std::string(text_of(argv[0])) + "' is neither a date nor a number");
    return;
  }
  const int places = argc == 2 ? sqlite3_value_int(argv[1]) : 0;
  if (places == 0 && sqlite3_value_type(argv[0]) == SQLITE_INTEGER) {
    sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]));
    return;
  }
  const double scale = std::pow(10.0, places);
  const double value = std::trunc(*number * scale) / scale;
  if (places <= 0 && std::fabs(value) < 9e18) {
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(value));
  } else {
    sqlite3_result_double(ctx, value);
  }
}

// Number formats of 9, 0, '.', 'D', ',', 'G' and FM.
std::optional<std::string> format_number(double value, std::string_view format) {
  std::string fmt = to_upper_ascii(format);
  bool fill_mode = false;
  if (fmt.starts_with("FM")) {
    fill_mode = true;
    fmt.erase(0, 2);
  }
  const auto point = fmt.find_first_of(".D");
  const std::string int_part = fmt.substr(0, point);
  const std::string frac_part = point == std::string::npos ? "" : fmt.substr(point + 1);
  for (const char c : int_part) {
    if (c != '9' && c != '0' && c != ',' && c != 'G') {
      return std::nullopt;
    }
  }
  for (const char c : frac_part) {
    if (c != '9' && c != '0') {
      return std::nullopt;
    }
  }
  const int decimals = static_cast<int>(frac_part.size());
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::fabs(value));
  std::string digits = buffer;
  std::string int_digits = digits.substr(0, digits.find('.'));
  const std::string frac_digits = decimals > 0 ? digits.substr(digits.find('.') + 1) : "";
  std::size_t slots = 0;
  std::size_t zero_from = int_part.size();
  for (std::size_t i = 0; i < int_part.size(); ++i) {
    if (int_part[i] == '9' || int_part[i] == '0') {
      ++slots;
      if (int_part[i] == '0' && zero_from == int_part.size()) {
        zero_from = i;
      }
    }
  }
  if (int_digits == "0") {
    int_digits.clear();
  }
  if (int_digits.size() > slots) {
    return std::string(fmt.size() + 1, '#');
  }
  // Fill the integer mask from the right.
  std::string out;
  std::size_t next = int_digits.size();
  for (std::size_t i = int_part.size(); i-- > 0;) {
    const char c = int_part[i];
    if (c == '9' || c == '0') {
      if (next > 0) {
        out.insert(out.begin(), int_digits[--next]);
      } else if (i >= zero_from) {
        out.insert(out.begin(), '0');
      } else {
        out.insert(out.begin(), ' ');
      }
    } else {
      out.insert(out.begin(), (next > 0 || i > zero_from) ? (c == 'G' ? ',' : c) : ' ');
    }
  }
  if (point != std::string::npos) {
    out += '.';
    out += frac_digits;
  }
  const auto first = out.find_first_not_of(' ');
  std::string body = first == std::string::npos ? "" : out.substr(first);
  std::string lead = first == std::string::npos ? out : out.substr(0, first);
  if (value < 0) {
    body = "-" + body;
  } else if (!fill_mode) {
    body = " " + body;
  }
  return fill_mode ? body : lead + body;
}

void to_char(sqlite3_context* ctx, int argc, Args argv) {
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (argc == 1) {
    result_text(ctx, value_text(argv[0]));
    return;
  }
  const auto format = text_of(argv[1]);
  if (const auto date = date_of(argv[0])) {
    const auto text = format_date(*date, format);
    if (!text) {
      result_error(ctx, "TO_CHAR: date format '" + std::string(format) + "' not recognised");
      return;
    }
    result_text(ctx, *text);
    return;
  }
  const auto number = number_of(argv[0]);
  if (!number) {
    result_error(ctx,
                 "TO_CHAR: '" + std::string(text_of(argv[0])) + "' is neither a date nor a number");
    return;
  }
  const auto text = format_number(*number, format);
  if (!text) {
    result_error(ctx, "TO_CHAR: number format '" + std::string(format) + "' not recognised");
    return;
  }
  result_text(ctx, *text);
}

void to_date(sqlite3_context* ctx, int argc, Args argv) {
  if (is_null_or_empty(argv[0])) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto text = text_of(argv[0]);
  const auto date = argc == 2 ? parse_date(text, text_of(argv[1])) : parse_date_text(text);
  if (!date) {
    const std::string format = argc == 2 ? std::string(text_of(argv[1])) : "YYYY-MM-DD HH24:MI:SS";
    result_error(ctx, date_error(text, format) + " ('" + std::string(text) +
                          "' read with the format '" + format + "')");
    return;
  }
  result_date(ctx, *date);
}

void to_number(sqlite3_context* ctx, int, Args argv) {
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL || type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  const auto number = number_of(argv[0]);
  if (!number) {
    invalid_number(ctx, argv[0]);
    return;
  }
  if (*number == std::trunc(*number) && std::fabs(*number) < 9e18) {
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(*number));
  } else {
    sqlite3_result_double(ctx, *number);
  }
}

// ---- Text -----------------------------------------------------------------------------------

void replace(sqlite3_context* ctx, int argc, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string subject = value_text(argv[0]);
  const std::string search = value_text(argv[1]);
  const std::string replacement = argc == 3 ? value_text(argv[2]) : std::string();
  if (search.empty()) {
    result_text(ctx, subject);
    return;
  }
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const auto hit = subject.find(search, from);
    if (hit == std::string::npos) {
      break;
    }
    out.append(subject, from, hit - from);
    out += replacement;
    from = hit + search.size();
  }
  out.append(subject, from);
  result_text(ctx, out);
}

void concat(sqlite3_context* ctx, int argc, Args argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) != SQLITE_NULL) {
      out += value_text(argv[i]);
    }
  }
  result_text(ctx, out);
}

// Byte offsets of the UTF-8 characters of `text`, plus its end.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      starts.push_back(i);
    }
  }
  starts.push_back(text.size());
  return starts;
}

void substr(sqlite3_context* ctx, int argc, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL ||
      (argc == 3 && sqlite3_value_type(argv[2]) == SQLITE_NULL)) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string subject = value_text(argv[0]);
  const auto starts = char_starts(subject);
  const auto length = static_cast<long long>(starts.size() - 1);
  auto position = static_cast<long long>(std::trunc(sqlite3_value_double(argv[1])));
  if (position == 0) {
    position = 1;
  }
  if (position < 0) {
    position = length + position + 1;
    if (position < 1) {
      sqlite3_result_null(ctx);
      return;
    }
  }
  long long count = length;
  if (argc == 3) {
    count = static_cast<long long>(std::trunc(sqlite3_value_double(argv[2])));
    if (count < 1) {
      sqlite3_result_null(ctx);
      return;
    }
  }
  if (position > length) {
    sqlite3_result_null(ctx);
    return;
  }
  const long long last = std::min(length, position - 1 + count);
  const auto begin = starts[static_cast<std::size_t>(position - 1)];
  const auto end = starts[static_cast<std::size_t>(last)];
  result_text(ctx, subject.substr(begin, end - begin));
}

void pad(sqlite3_context* ctx, int argc, Args argv, bool left) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string subject = value_text(argv[0]);
  const std::string filler = argc == 3 ? value_text(argv[2]) : std::string(" ");
  const auto width = sqlite3_value_int64(argv[1]);
  if (width <= 0 || filler.empty()) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto starts = char_starts(subject);
  const auto length = static_cast<long long>(starts.size() - 1);
  if (length >= width) {
    result_text(ctx, subject.substr(0, starts[static_cast<std::size_t>(width)]));
    return;
  }
  std::string fill;
  while (static_cast<long long>(fill.size()) < width - length) {
    fill += filler;
  }
  fill.resize(static_cast<std::size_t>(width - length));
  result_text(ctx, left ? fill + subject : subject + fill);
}

void lpad(sqlite3_context* ctx, int argc, Args argv) {
  pad(ctx, argc, argv, true);
}
void rpad(sqlite3_context* ctx, int argc, Args argv) {
  pad(ctx, argc, argv, false);
}

// ---- Letter case ----------------------------------------------------------------------------

// Reads one UTF-8 character at `at`; returns its length (0 when the bytes are not UTF-8).
std::size_t read_char(std::string_view text, std::size_t at, char32_t& code) {
  const auto c = static_cast<unsigned char>(text[at]);
  std::size_t length = c < 0x80           ? 1
                       : (c >> 5) == 0x6  ? 2
                       : (c >> 4) == 0xE  ? 3
                       : (c >> 3) == 0x1E ? 4
                                          : 0;
  if (length == 0 || at + length > text.size()) {
    return 0;
  }
  code = length == 1 ? c : c & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xC0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (b & 0x3F);
  }
  return length;
}

// Latin (with Latin-1 and Latin Extended-A), Greek and Cyrillic letters.
char32_t lower_char(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
    return c + 0x20;
  }
  if (c >= 0x400 && c <= 0x40F) {
    return c + 0x50;
  }
  if (c == 0x178) {
    return 0xFF;
  }
  if ((c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177)) {
    return c % 2 == 0 ? c + 1 : c;
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
    return c % 2 == 1 ? c + 1 : c;
  }
  return c;
}

char32_t upper_char(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
      (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) || (c >= 0x430 && c <= 0x44F)) {
    return c - 0x20;
  }
  if (c >= 0x450 && c <= 0x45F) {
    return c - 0x50;
  }
  if (c == 0xFF) {
    return 0x178;
  }
  if ((c >= 0x100 && c <= 0x137 && c != 0x131) || (c >= 0x14A && c <= 0x177)) {
    return c % 2 == 1 ? c - 1 : c;
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
    return c % 2 == 0 ? c - 1 : c;
  }
  return c;
}

bool is_letter_or_digit(char32_t c) {
  return (c >= '0' && c <= '9') || lower_char(c) != c || upper_char(c) != c || c == 0xDF;
}

enum class Case { Upper, Lower, Initial };

void change_case(sqlite3_context* ctx, Args argv, Case mode) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string text = value_text(argv[0]);
  std::string out;
  out.reserve(text.size());
  bool word_start = true;
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const std::size_t length = read_char(text, at, code);
    if (length == 0) {
      out.push_back(text[at++]);
      continue;
    }
    at += length;
    if (mode == Case::Upper) {
      append_utf8(out, upper_char(code));
    } else if (mode == Case::Lower) {
      append_utf8(out, lower_char(code));
    } else {
      append_utf8(out, word_start ? upper_char(code) : lower_char(code));
      word_start = !is_letter_or_digit(code);
    }
  }
  result_text(ctx, out);
}

void upper(sqlite3_context* ctx, int, Args argv) {
  change_case(ctx, argv, Case::Upper);
}
void lower(sqlite3_context* ctx, int, Args argv) {
  change_case(ctx, argv, Case::Lower);
}
void initcap(sqlite3_context* ctx, int, Args argv) {
  change_case(ctx, argv, Case::Initial);
}

// LIKE as Oracle reads it: letter case counts; '_' is one character, '%' any run of them.
std::vector<char32_t> chars_of(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const std::size_t length = read_char(text, at, code);
    out.push_back(length == 0 ? static_cast<unsigned char>(text[at]) : code);
    at += length == 0 ? 1 : length;
  }
  return out;
}

bool like_match(const std::vector<char32_t>& s, const std::vector<char32_t>& p,
                std::optional<char32_t> escape) {
  std::size_t si = 0;
  std::size_t pi = 0;
  std::size_t star_p = std::string::npos;
  std::size_t star_s = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      const bool escaped = escape && p[pi] == *escape && pi + 1 < p.size();
      const char32_t pc = escaped ? p[pi + 1] : p[pi];
      if (!escaped && pc == '%') {
        star_p = ++pi;
        star_s = si;
        continue;
      }
      if ((!escaped && pc == '_') || pc == s[si]) {
        pi += escaped ? 2 : 1;
        ++si;
        continue;
      }
    }
    if (star_p == std::string::npos) {
      return false;
    }
    pi = star_p;
    si = ++star_s;
  }
  while (pi < p.size() && p[pi] == '%' && !(escape && *escape == '%')) {
    ++pi;
  }
  return pi == p.size();
}

// like(pattern, text[, escape]): SQLite passes the pattern first.
void like(sqlite3_context* ctx, int argc, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::optional<char32_t> escape;
  if (argc == 3) {
    const auto e = chars_of(text_of(argv[2]));
    if (e.size() != 1) {
      result_error(ctx, "ORA-01425: escape character must be character string of length 1");
      return;
    }
    escape = e[0];
  }
  sqlite3_result_int(
      ctx,
      like_match(chars_of(value_text(argv[1])), chars_of(value_text(argv[0])), escape) ? 1 : 0);
}

// ---- Comparison and text functions ------------------------------------------------------------

// GREATEST and LEAST compare as the first argument's type: numbers as numbers, else text.
void extreme(sqlite3_context* ctx, int argc, Args argv, bool greatest) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return;
    }
  }
  const int first_type = sqlite3_value_type(argv[0]);
  const bool numeric = first_type == SQLITE_INTEGER || first_type == SQLITE_FLOAT;
  int best = 0;
  double best_number = numeric ? number_of(argv[0]).value_or(0) : 0;
  for (int i = 1; i < argc; ++i) {
    if (numeric) {
      const auto n = number_of(argv[i]);
      if (!n) {
        invalid_number(ctx, argv[i]);
        return;
      }
      if (greatest ? *n > best_number : *n < best_number) {
        best = i;
        best_number = *n;
      }
    } else {
      const std::string a = value_text(argv[i]);
      const std::string b = value_text(argv[best]);
      if (greatest ? a > b : a < b) {
        best = i;
      }
    }
  }
  if (numeric && sqlite3_value_type(argv[best]) == SQLITE_TEXT) {
    result_number(ctx, best_number);
  } else if (numeric) {
    sqlite3_result_value(ctx, argv[best]);
  } else {
    result_text(ctx, value_text(argv[best]));
  }
}

void greatest(sqlite3_context* ctx, int argc, Args argv) {
  extreme(ctx, argc, argv, true);
}
void least(sqlite3_context* ctx, int argc, Args argv) {
  extreme(ctx, argc, argv, false);
}

// INSTR(text, part[, position[, occurrence]]): character positions; a negative position
// searches backwards from that many characters before the end.
void instr(sqlite3_context* ctx, int argc, Args argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return;
    }
  }
  const auto text = chars_of(value_text(argv[0]));
  const auto part = chars_of(value_text(argv[1]));
  const long long position = argc >= 3 ? sqlite3_value_int64(argv[2]) : 1;
  const long long occurrence = argc >= 4 ? sqlite3_value_int64(argv[3]) : 1;
  if (position == 0 || occurrence < 1) {
    if (occurrence < 1) {
      result_error(ctx, "ORA-01428: argument '" + std::to_string(occurrence) + "' is out of range");
    } else {
      sqlite3_result_int(ctx, 0);
    }
    return;
  }
  const auto n = static_cast<long long>(text.size());
  const auto m = static_cast<long long>(part.size());
  const auto matches_at = [&](long long i) {
    return i >= 0 && i + m <= n && std::equal(part.begin(), part.end(), text.begin() + i);
  };
  long long found = 0;
  if (position > 0) {
    for (long long i = position - 1; i + m <= n; ++i) {
      if (matches_at(i) && ++found == occurrence) {
        sqlite3_result_int64(ctx, i + 1);
        return;
      }
    }
  } else {
    for (long long i = n + position; i >= 0; --i) {
      if (matches_at(i) && ++found == occurrence) {
        sqlite3_result_int64(ctx, i + 1);
        return;
      }
    }
  }
  sqlite3_result_int(ctx, 0);
}

void concat2(sqlite3_context* ctx, int argc, Args argv) {
  concat(ctx, argc, argv);
}

// ---- Regular expressions -------------------------------------------------------------------

void delete_regex(void* p) {
  delete static_cast<std::regex*>(p);
}

// The compiled pattern of argument `index`, kept with the statement while the pattern stays.
const std::regex* regex_of(sqlite3_context* ctx, Args argv, int index, std::string_view flags) {
  auto* cached = static_cast<std::regex*>(sqlite3_get_auxdata(ctx, index));
  if (cached != nullptr) {
    return cached;
  }
  auto options = std::regex::extended;
  for (const char f : flags) {
    if (f == 'i') {
      options |= std::regex::icase;
    }
  }
  try {
    auto* compiled = new std::regex(value_text(argv[index]), options);
    sqlite3_set_auxdata(ctx, index, compiled, delete_regex);
    return static_cast<std::regex*>(sqlite3_get_auxdata(ctx, index));
  } catch (const std::regex_error&) {
    result_error(ctx, "ORA-12726: unmatched bracket in regular expression");
    return nullptr;
  }
}

void regexp_like(sqlite3_context* ctx, int argc, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* re = regex_of(ctx, argv, 1, argc == 3 ? text_of(argv[2]) : "");
  if (re != nullptr) {
    const std::string text = value_text(argv[0]);
    sqlite3_result_int(ctx, std::regex_search(text, *re) ? 1 : 0);
  }
}

// REGEXP_SUBSTR(text, pattern[, position[, occurrence]]).
void regexp_substr(sqlite3_context* ctx, int argc, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* re = regex_of(ctx, argv, 1, argc >= 5 ? text_of(argv[4]) : "");
  if (re == nullptr) {
    return;
  }
  const std::string text = value_text(argv[0]);
  const auto starts = char_starts(text);
  const long long position = argc >= 3 ? sqlite3_value_int64(argv[2]) : 1;
  long long occurrence = argc >= 4 ? sqlite3_value_int64(argv[3]) : 1;
  if (position < 1 || occurrence < 1) {
    result_error(ctx, "ORA-01428: argument is out of range");
    return;
  }
  if (position > static_cast<long long>(starts.size() - 1)) {
    sqlite3_result_null(ctx);
    return;
  }
  auto it = std::sregex_iterator(text.begin() + static_cast<std::ptrdiff_t>(starts[position - 1]),
                                 text.end(), *re);
  for (; it != std::sregex_iterator(); ++it) {
    if (--occurrence == 0) {
      result_text(ctx, it->str());
      return;
    }
  }
  sqlite3_result_null(ctx);
}

// REGEXP_REPLACE(text, pattern[, replacement]): every match; \1..\9 name groups.
void regexp_replace(sqlite3_context* ctx, int argc, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    result_text(ctx, value_text(argv[0]));
    return;
  }
  const auto* re = regex_of(ctx, argv, 1, argc >= 6 ? text_of(argv[5]) : "");
  if (re == nullptr) {
    return;
  }
  std::string replacement = argc >= 3 ? value_text(argv[2]) : std::string();
  std::string format;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    if (replacement[i] == '\\' && i + 1 < replacement.size() && replacement[i + 1] >= '1' &&
        replacement[i + 1] <= '9') {
      format += '$';
      format += replacement[++i];
    } else if (replacement[i] == '$') {
      format += "$$";
    } else {
      format += replacement[i];
    }
  }
  result_text(ctx, std::regex_replace(value_text(argv[0]), *re, format));
}

// ---- More dates -------------------------------------------------------------------------------

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<DateTime> date_argument(sqlite3_context* ctx, sqlite3_value* v, const char* fn) {
  auto date = date_of(v);
  if (!date) {
    result_error(ctx, std::string("ORA-01858: ") + fn + " takes a date ('" +
                          std::string(text_of(v)) + "' is none)");
  }
  return date;
}

// ADD_MONTHS: the last day of a month, or a day the target month lacks, gives its last day.
void add_months(sqlite3_context* ctx, int, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  auto date = date_argument(ctx, argv[0], "ADD_MONTHS");
  const auto months = number_of(argv[1]);
  if (!date || !months) {
    if (date) {
      invalid_number(ctx, argv[1]);
    }
    return;
  }
  const bool last = date->day == days_in_month(date->year, date->month);
  long long index =
      date->year * 12LL + (date->month - 1) + static_cast<long long>(std::trunc(*months));
  date->year = static_cast<int>(index / 12);
  date->month = static_cast<int>(index % 12) + 1;
  const int limit = days_in_month(date->year, date->month);
  if (last || date->day > limit) {
    date->day = limit;
  }
  result_date(ctx, *date);
}

void last_day(sqlite3_context* ctx, int, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (auto date = date_argument(ctx, argv[0], "LAST_DAY")) {
    date->day = days_in_month(date->year, date->month);
    result_date(ctx, *date);
  }
}

// MONTHS_BETWEEN: whole months when the days of month agree or both are last days, else the
// rest counted in 31sts of a month, time of day included.
void months_between(sqlite3_context* ctx, int, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto a = date_argument(ctx, argv[0], "MONTHS_BETWEEN");
  const auto b = a ? date_argument(ctx, argv[1], "MONTHS_BETWEEN") : std::nullopt;
  if (!a || !b) {
    return;
  }
  const double months = (a->year - b->year) * 12.0 + (a->month - b->month);
  const bool a_last = a->day == days_in_month(a->year, a->month);
  const bool b_last = b->day == days_in_month(b->year, b->month);
  if (a->day == b->day || (a_last && b_last)) {
    result_number(ctx, months);
    return;
  }
  const auto day_seconds = [](const DateTime& d) {
    return d.day * 86400.0 + d.hour * 3600.0 + d.minute * 60.0 + d.second;
  };
  sqlite3_result_double(ctx, months + (day_seconds(*a) - day_seconds(*b)) / (31.0 * 86400.0));
}

// MEROVAN_EXTRACT('YEAR', d): what EXTRACT(YEAR FROM d) becomes.
void extract(sqlite3_context* ctx, int, Args argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto date = date_argument(ctx, argv[1], "EXTRACT");
  if (!date) {
    return;
  }
  const std::string field = to_upper_ascii(text_of(argv[0]));
  const int value = field == "YEAR"     ? date->year
                    : field == "MONTH"  ? date->month
                    : field == "DAY"    ? date->day
                    : field == "HOUR"   ? date->hour
                    : field == "MINUTE" ? date->minute
                    : field == "SECOND" ? date->second
                                        : -1;
  if (value < 0) {
    result_error(ctx, "ORA-00907: EXTRACT takes YEAR, MONTH, DAY, HOUR, MINUTE or SECOND");
    return;
  }
  sqlite3_result_int(ctx, value);
}

void hextoraw(sqlite3_context* ctx, int, Args argv) {
  if (is_null_or_empty(argv[0])) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string hex = value_text(argv[0]);
  std::string bytes;
  const auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  // An odd count reads as if a leading zero were written.
  std::size_t i = hex.size() % 2;
  if (i == 1) {
    if (digit(hex[0]) < 0) {
      result_error(ctx, "ORA-01465: invalid hex number");
      return;
    }
    bytes.push_back(static_cast<char>(digit(hex[0])));
  }
  for (; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      result_error(ctx, "ORA-01465: invalid hex number");
      return;
    }
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  sqlite3_result_blob(ctx, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// MEROVAN_NUMBER(x): x as a number, as Oracle converts text where a number is needed.
void to_number_strict(sqlite3_context* ctx, int, Args argv) {
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL || type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  const auto n = number_of(argv[0]);
  if (!n) {
    invalid_number(ctx, argv[0]);
    return;
  }
  result_number(ctx, *n);
}

// MEROVAN_NOT_NUMBER(text, other): fails as Oracle does on comparing `text`, which is not a
// number, with a number. Not deterministic and given the other side, so that it runs when a
// row is compared and never once ahead of the scan.
void not_a_number(sqlite3_context* ctx, int, Args argv) {
  invalid_number(ctx, argv[0]);
}

// ---- Writes --------------------------------------------------------------------------------

// MEROVAN_CHECK(value, 'DECLARED TYPE', '"TABLE"."COLUMN"'): refuses what Oracle would not
// store in a column of that type (see write_checks.hpp); NULL when the value fits.
void check_write(sqlite3_context* ctx, int, Args argv) {
  sqlite3_value* v = argv[0];
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string declared = to_upper_ascii(text_of(argv[1]));
  const std::string column(text_of(argv[2]));
  const auto kind = kind_of_declared_type(declared);
  const auto paren = declared.find('(');
  long precision = -1;
  long scale = 0;
  if (paren != std::string::npos) {
    char* end = nullptr;
    precision = std::strtol(declared.c_str() + paren + 1, &end, 10);
    if (end == declared.c_str() + paren + 1) {
      precision = -1;
    }
    const auto comma = declared.find(',', paren);
    if (comma != std::string::npos) {
      scale = std::strtol(declared.c_str() + comma + 1, nullptr, 10);
    }
  }
  const auto refuse = [&](const std::string& message) { result_error(ctx, message); };
  if (kind == ColumnKind::Int32 || kind == ColumnKind::Int64 || kind == ColumnKind::Double) {
    if (type == SQLITE_BLOB) {
      refuse("ORA-00932: inconsistent datatypes: expected NUMBER got BINARY for column " + column);
      return;
    }
    const auto number = number_of(v);
    if (!number) {
      refuse("ORA-01722: invalid number ('" + std::string(text_of(v)) + "' for column " + column +
             ")");
      return;
    }
    const bool numeric_type = declared.starts_with("NUMBER") || declared.starts_with("NUMERIC") ||
                              declared.starts_with("DECIMAL");
    if (numeric_type && precision > 0) {
      const double factor = std::pow(10.0, static_cast<double>(scale));
      const double rounded = std::round(*number * factor) / factor;
      if (std::fabs(rounded) >= std::pow(10.0, static_cast<double>(precision - scale))) {
        refuse("ORA-01438: value larger than specified precision allowed for this column " +
               column + " (" + number_text(*number) + " in " + declared + ")");
        return;
      }
    }
  } else if (kind == ColumnKind::Text && precision > 0 && type == SQLITE_TEXT) {
    const auto text = text_of(v);
    const bool in_characters = declared.find(" CHAR)") != std::string::npos;
    const auto length = in_characters ? char_starts(text).size() - 1 : text.size();
    if (length > static_cast<std::size_t>(precision)) {
      refuse("ORA-12899: value too large for column " + column + " (actual: " +
             std::to_string(length) + ", maximum: " + std::to_string(precision) + ")");
      return;
    }
  } else if (kind == ColumnKind::DateTime) {
    if (type != SQLITE_TEXT) {
      refuse("ORA-00932: inconsistent datatypes: expected DATE got NUMBER for column " + column);
      return;
    }
    if (!parse_date_text(text_of(v))) {
      refuse("ORA-01861: literal does not match format string ('" + std::string(text_of(v)) +
             "' for column " + column + ")");
      return;
    }
  }
  sqlite3_result_null(ctx);
}

// ---- Numbers -----------------------------------------------------------------------------
// Oracle's own, so they hold whether or not SQLite was built with its math functions.

// MOD(m, n) = m - n * TRUNC(m / n): the sign follows m; MOD(m, 0) is m.
void mod(sqlite3_context* ctx, int, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto m = number_of(argv[0]);
  const auto n = number_of(argv[1]);
  if (!m || !n) {
    invalid_number(ctx, m ? argv[1] : argv[0]);
    return;
  }
  result_number(ctx, *n == 0 ? *m : *m - *n * std::trunc(*m / *n));
}

void unary_math(sqlite3_context* ctx, Args argv, double (*f)(double)) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto x = number_of(argv[0]);
  if (!x) {
    invalid_number(ctx, argv[0]);
    return;
  }
  result_number(ctx, f(*x));
}

void floor_(sqlite3_context* ctx, int, Args argv) {
  unary_math(ctx, argv, [](double x) { return std::floor(x); });
}
void ceil_(sqlite3_context* ctx, int, Args argv) {
  unary_math(ctx, argv, [](double x) { return std::ceil(x); });
}
void sign(sqlite3_context* ctx, int, Args argv) {
  unary_math(ctx, argv, [](double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; });
}

void power(sqlite3_context* ctx, int, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto x = number_of(argv[0]);
  const auto y = number_of(argv[1]);
  if (!x || !y) {
    invalid_number(ctx, x ? argv[1] : argv[0]);
    return;
  }
  result_number(ctx, std::pow(*x, *y));
}

struct Registration {
  const char* name;
  void (*function)(sqlite3_context*, int, sqlite3_value**);
  int arguments;  // -1: any number
  bool deterministic;
};

constexpr Registration kFunctions[] = {
    {"NVL", nvl, 2, true},
    {"NVL2", nvl2, 3, true},
    {"DECODE", decode, -1, true},
    {"SYSDATE", sysdate, 0, true},
    {"SYSDATE", sysdate, 1, true},
    {"TRUNC", trunc, 1, true},
    {"TRUNC", trunc, 2, true},
    {"TO_CHAR", to_char, 1, true},
    {"TO_CHAR", to_char, 2, true},
    {"TO_DATE", to_date, 1, true},
    {"TO_DATE", to_date, 2, true},
    {"TO_NUMBER", to_number, 1, true},
    {"REPLACE", replace, 2, true},
    {"REPLACE", replace, 3, true},
    {"MEROVAN_CONCAT", concat, -1, true},
    {"MEROVAN_ADD", add, 2, true},
    {"MEROVAN_SUB", subtract, 2, true},
    {"SUBSTR", substr, 2, true},
    {"SUBSTR", substr, 3, true},
    {"LPAD", lpad, 2, true},
    {"LPAD", lpad, 3, true},
    {"RPAD", rpad, 2, true},
    {"RPAD", rpad, 3, true},
    {"UPPER", upper, 1, true},
    {"LOWER", lower, 1, true},
    {"INITCAP", initcap, 1, true},
    {"LIKE", like, 2, true},
    {"LIKE", like, 3, true},
    {"GREATEST", greatest, -1, true},
    {"LEAST", least, -1, true},
    {"CONCAT", concat2, 2, true},
    {"INSTR", instr, 2, true},
    {"INSTR", instr, 3, true},
    {"INSTR", instr, 4, true},
    {"REGEXP_LIKE", regexp_like, 2, true},
    {"REGEXP_LIKE", regexp_like, 3, true},
    {"REGEXP_SUBSTR", regexp_substr, -1, true},
    {"REGEXP_REPLACE", regexp_replace, -1, true},
    {"ADD_MONTHS", add_months, 2, true},
    {"LAST_DAY", last_day, 1, true},
    {"MONTHS_BETWEEN", months_between, 2, true},
    {"MEROVAN_EXTRACT", extract, 2, true},
    {"TO_TIMESTAMP", to_date, 1, true},
    {"TO_TIMESTAMP", to_date, 2, true},
    {"HEXTORAW", hextoraw, 1, true},
    {"MEROVAN_NUMBER", to_number_strict, 1, true},
    {"MEROVAN_NOT_NUMBER", not_a_number, 2, false},
    {"MEROVAN_CHECK", check_write, 3, true},
    {"MOD", mod, 2, true},
    {"FLOOR", floor_, 1, true},
    {"CEIL", ceil_, 1, true},
    {"SIGN", sign, 1, true},
    {"POWER", power, 2, true},
};

// USER: the name the connection's database goes by, as Oracle names the session's user.
void user(sqlite3_context* ctx, int, Args) {
  const auto* name = static_cast<const std::string*>(sqlite3_user_data(ctx));
  sqlite3_result_text(ctx, name->data(), static_cast<int>(name->size()), SQLITE_STATIC);
}

// The database file's name without its folder and extension, upper-cased, each character
// Oracle would not take in a user name as '_' ("merovan-demo.db" is MEROVAN_DEMO).
std::string user_name_of(const char* file) {
  std::string_view name = file == nullptr ? "" : file;
  name = name.substr(
      name.find_last_of("/\\") == std::string_view::npos ? 0 : name.find_last_of("/\\") + 1);
  name = name.substr(0, name.rfind('.'));
  std::string out = to_upper_ascii(name);
  for (char& c : out) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#')) {
      c = '_';
    }
  }
  return out.empty() ? "MEROVAN" : out;
}

}  // namespace

int register_oracle_functions(sqlite3* db) {
  const int user_rc = sqlite3_create_function_v2(
      db, "USER", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC,
      new std::string(user_name_of(sqlite3_db_filename(db, "main"))), user, nullptr, nullptr,
      [](void* name) { delete static_cast<std::string*>(name); });
  if (user_rc != SQLITE_OK) {
    return user_rc;
  }
  for (const auto& f : kFunctions) {
    // Innocuous: no function has a side effect, so the write checks' triggers may call them
    // however the schema's trust is set.
    const int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    const int rc = sqlite3_create_function_v2(db, f.name, f.arguments, flags, nullptr, f.function,
                                              nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      return rc;
    }
  }
  return SQLITE_OK;
}

std::vector<std::string_view> oracle_function_names() {
  std::vector<std::string_view> names;
  for (const auto& f : kFunctions) {
    names.emplace_back(f.name);
  }
  names.emplace_back("USER");
  return names;
}

}  // namespace merovan::db::sqlite
