#include "functions.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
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

void sysdate(sqlite3_context* ctx, int argc, Args argv) {
  auto now = local_now();
  if (argc == 1) {
    const auto days = number_of(argv[0]);
    if (!days) {
      result_error(ctx, "SYSDATE takes a number of days");
      return;
    }
    const double whole = std::floor(*days);
    now = add_days(now, static_cast<long long>(whole));
    // A fraction of a day moves the time of day, as Oracle's date arithmetic does.
    long long seconds = now.hour * 3600LL + now.minute * 60LL + now.second +
                        std::llround((*days - whole) * 86400.0);
    now = add_days(now, seconds / 86400);
    seconds %= 86400;
    now.hour = static_cast<int>(seconds / 3600);
    now.minute = static_cast<int>(seconds / 60 % 60);
    now.second = static_cast<int>(seconds % 60);
  }
  result_date(ctx, now);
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

void trunc(sqlite3_context* ctx, int argc, Args argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (const auto date = date_of(argv[0])) {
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
    result_error(ctx, "TO_DATE: '" + std::string(text) + "' does not match the date format" +
                          (argc == 2 ? " '" + std::string(text_of(argv[1])) + "'" : std::string()));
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
    result_error(ctx, "Invalid number: '" + std::string(text_of(argv[0])) + "'");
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
    {"SYSDATE", sysdate, 0, false},
    {"SYSDATE", sysdate, 1, false},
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
    {"SUBSTR", substr, 2, true},
    {"SUBSTR", substr, 3, true},
    {"LPAD", lpad, 2, true},
    {"LPAD", lpad, 3, true},
    {"RPAD", rpad, 2, true},
    {"RPAD", rpad, 3, true},
};

}  // namespace

int register_oracle_functions(sqlite3* db) {
  for (const auto& f : kFunctions) {
    const int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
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
  return names;
}

}  // namespace merovan::db::sqlite
