#include "column_kind.hpp"

#include <cstdlib>
#include <string>

#include "base/text.hpp"

namespace merovan::db::sqlite {

std::optional<ColumnKind> kind_of_declared_type(std::string_view declared) {
  const std::string type = to_upper_ascii(trim(declared));
  if (type.empty()) {
    return std::nullopt;
  }
  const auto paren = type.find('(');
  const std::string base(trim(std::string_view(type).substr(0, paren)));
  int precision = -1;
  int scale = 0;
  if (paren != std::string::npos) {
    const char* p = type.c_str() + paren + 1;
    char* end = nullptr;
    precision = static_cast<int>(std::strtol(p, &end, 10));
    if (end == p) {
      precision = -1;  // NUMBER(*,0)
    }
    const auto comma = type.find(',', paren);
    if (comma != std::string::npos) {
      scale = static_cast<int>(std::strtol(type.c_str() + comma + 1, nullptr, 10));
    }
  }
  if (base == "INTEGER" || base == "INT" || base == "SMALLINT" || base == "TINYINT" ||
      base == "MEDIUMINT") {
    return ColumnKind::Int32;
  }
  if (base == "BIGINT") {
    return ColumnKind::Int64;
  }
  if (base == "NUMBER" || base == "NUMERIC" || base == "DECIMAL") {
    if (paren == std::string::npos || scale != 0 || precision < 1 || precision > 18) {
      return ColumnKind::Double;
    }
    return precision <= 9 ? ColumnKind::Int32 : ColumnKind::Int64;
  }
  if (base == "FLOAT" || base == "REAL" || base == "DOUBLE" || base == "DOUBLE PRECISION" ||
      base == "BINARY_DOUBLE" || base == "BINARY_FLOAT") {
    return ColumnKind::Double;
  }
  if (base == "VARCHAR2" || base == "NVARCHAR2" || base == "VARCHAR" || base == "CHAR" ||
      base == "NCHAR" || base == "TEXT" || base == "CHARACTER" || base == "NVARCHAR" ||
      base == "CHARACTER VARYING") {
    return ColumnKind::Text;
  }
  if (base == "CLOB" || base == "NCLOB" || base == "LONG") {
    return ColumnKind::LongText;
  }
  if (base == "DATE" || base == "DATETIME" || base.starts_with("TIMESTAMP")) {
    return ColumnKind::DateTime;
  }
  if (base == "BLOB" || base == "RAW" || base == "LONG RAW") {
    return ColumnKind::Binary;
  }
  return std::nullopt;
}

ColumnKind kind_of_values(const SeenStorage& seen) noexcept {
  if (seen.blob) {
    return ColumnKind::Binary;
  }
  if (seen.text) {
    return ColumnKind::Text;
  }
  if (seen.real) {
    return ColumnKind::Double;
  }
  return seen.integer ? ColumnKind::Int64 : ColumnKind::Text;
}

ColumnKind kind_of_expression(std::optional<ColumnKind> typed, const SeenStorage& seen) noexcept {
  if (!typed || seen.blob) {
    return kind_of_values(seen);
  }
  switch (*typed) {
    case ColumnKind::Int32:
    case ColumnKind::Int64:
    case ColumnKind::Double:
      return seen.text ? ColumnKind::Text : *typed;
    case ColumnKind::DateTime:
      return seen.integer || seen.real ? kind_of_values(seen) : *typed;
    default:
      return *typed;
  }
}

}  // namespace merovan::db::sqlite
