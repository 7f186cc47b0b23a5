#include "api/row_json.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/failure.hpp"
#include "base/text.hpp"

namespace merovan::api {

namespace {

[[noreturn]] void wrong_alternative(const db::Column& column) {
  throw Failure(kinds::kDatabase, "Field \"" + column.name +
                                      "\" does not hold a value of its kind " +
                                      db::to_string(column.kind));
}

std::int64_t integer_of(const db::Value& value, const db::Column& column) {
  if (const auto* n = std::get_if<std::int64_t>(&value)) {
    return *n;
  }
  wrong_alternative(column);
}

double double_of(const db::Value& value, const db::Column& column) {
  if (const auto* d = std::get_if<double>(&value)) {
    return *d;
  }
  if (const auto* n = std::get_if<std::int64_t>(&value)) {
    return static_cast<double>(*n);
  }
  wrong_alternative(column);
}

const std::string& text_of(const db::Value& value, const db::Column& column) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    return *s;
  }
  wrong_alternative(column);
}

// The JSON value of one field; the kind decides before the null does, so a kind that cannot
// be written fails on null fields too.
json::Value field_value(const db::Column& column, const db::Value& value) {
  const bool null = db::is_null(value);
  switch (column.kind) {
    case db::ColumnKind::Int32:
    case db::ColumnKind::Int64:
      return json::Value::number(null ? 0 : integer_of(value, column));
    case db::ColumnKind::Double:
      if (null) {
        return json::Value::number(0);
      }
      {
        const double d = double_of(value, column);
        // NaN and the infinities have no JSON number; null keeps the body well-formed.
        if (!std::isfinite(d)) {
          return json::Value::null();
        }
        return json::Value::number_text(float_text(d));
      }
    case db::ColumnKind::Text:
    case db::ColumnKind::LongText:
      return json::Value::string(null ? std::string() : text_of(value, column));
    case db::ColumnKind::DateTime:
      if (null) {
        return json::Value::null();
      }
      if (const auto* dt = std::get_if<db::DateTime>(&value)) {
        return json::Value::string(date_time_text(*dt));
      }
      wrong_alternative(column);
    case db::ColumnKind::Binary:
      return json::Value::string(null ? std::string() : base64_lines(text_of(value, column)));
  }
  throw Failure("EDataSetConverterException", "Cannot find type for field \"" + column.name + "\"");
}

// Puts the cursor back where it stood, however the conversion ends.
class PositionGuard {
 public:
  explicit PositionGuard(db::ResultSet& result) : result_(result), saved_(result.position()) {}
  ~PositionGuard() { result_.set_position(saved_); }
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

 private:
  db::ResultSet& result_;
  std::size_t saved_;
};

}  // namespace

std::string float_text(double value) {
  if (value == 0 || !std::isfinite(value)) {
    return "0";
  }
  // 15 significant digits, correctly rounded: "d.dddddddddddddde±x".
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.14e", value);
  const std::string text(buffer);
  const bool negative = text[0] == '-';
  const std::size_t mantissa_start = negative ? 1 : 0;
  const std::size_t e_pos = text.find('e');
  std::string digits =
      text.substr(mantissa_start, 1) + text.substr(mantissa_start + 2, e_pos - mantissa_start - 2);
  const int exponent = std::atoi(text.c_str() + e_pos + 1);
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }

  std::string out = negative ? "-" : "";
  // In fixed notation the value has exponent + 1 integer digits; from 16 of them, or below
  // 0.0001, E notation takes over.
  if (exponent + 1 > 15 || exponent + 1 < -3) {
    out += digits[0];
    if (digits.size() > 1) {
      out.append(".").append(digits, 1);
    }
    out.append("E").append(std::to_string(exponent));
  } else if (exponent >= 0) {
    const auto int_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_digits) {
      out += digits + std::string(int_digits - digits.size(), '0');
    } else {
      out.append(digits, 0, int_digits).append(".").append(digits, int_digits);
    }
  } else {
    out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  }
  return out;
}

std::string date_time_text(const db::DateTime& value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", value.year, value.month,
                value.day, value.hour, value.minute, value.second);
  return buffer;
}

std::string base64_lines(std::string_view bytes) {
  const std::string flat = base64_encode(bytes);
  const std::size_t complete = bytes.size() / 3 * 4;
  std::string out;
  out.reserve(flat.size() + flat.size() / 76 * 2 + 2);
  for (std::size_t i = 0; i < complete; ++i) {
    out += flat[i];
    if ((i + 1) % 76 == 0) {
      out += "\r\n";
    }
  }
  out.append(flat, complete);
  return out;
}

std::optional<json::Value> DataSetToJsonObject(const db::ResultSet& result) {
  if (result.empty()) {
    return std::nullopt;
  }
  json::Value row = json::Value::object();
  const auto& columns = result.columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    row.add(columns[i].name, field_value(columns[i], result.value(i)));
  }
  return row;
}

std::optional<json::Value> DataSetToJsonArray(db::ResultSet& result) {
  if (result.empty()) {
    return std::nullopt;
  }
  json::Value rows = json::Value::array();
  PositionGuard restore(result);
  for (result.first(); !result.eof(); result.next()) {
    rows.push_back(*DataSetToJsonObject(result));
  }
  return rows;
}

}  // namespace merovan::api
