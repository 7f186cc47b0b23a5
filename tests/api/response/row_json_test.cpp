#include "api/row_json.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "base/failure.hpp"
#include "base/text.hpp"
#include "json/text.hpp"

namespace merovan::api {
namespace {

using db::ColumnKind;

TEST(FloatText, FifteenSignificantDigitsFixedOrScientific) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {12.5, "12.5"},
      {3.0, "3"},
      {0.1 + 0.2, "0.3"},
      {1234.5, "1234.5"},
      {-0.5, "-0.5"},
      {0.0, "0"},
      {-0.0, "0"},
      {100, "100"},
      {1e14, "100000000000000"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {999999999999999.9, "1E15"},
      {123456789012345678.0, "1.23456789012346E17"},
      {-123456789012345678.0, "-1.23456789012346E17"},
      {1.23456789012345678, "1.23456789012346"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1E-5"},
      {1.5e-5, "1.5E-5"},
      {-1.5e-300, "-1.5E-300"},
      {1e100, "1E100"},
      {DBL_MAX, "1.79769313486232E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = float_text(c.value);
    EXPECT_EQ(text, c.text);
    const auto number = json::parse(text);  // still a JSON number
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(number->type(), json::Value::Type::Number);
  }
}

TEST(DateTimeText, SecondsWithoutFraction) {
  const struct {
    db::DateTime value;
    const char* text;
  } cases[] = {
      {{2023, 4, 24, 14, 3, 7, 250'000'000}, "2023-04-24 14:03:07"},
      {{2023, 12, 31, 23, 59, 59, 999'999'999}, "2023-12-31 23:59:59"},
      {{1, 1, 1, 0, 0, 0, 0}, "0001-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(date_time_text(c.value), c.text);
  }
}

TEST(Base64Lines, BreakAfterEveryCompleteLineOfGroups) {
  const struct {
    std::size_t bytes;
    std::vector<std::size_t> lines;  // lengths of the lines, each but the last ending in CR LF
  } cases[] = {
      {0, {0}},      {1, {4}},        {56, {76}},  // the padded group completes no line
      {57, {76, 0}}, {100, {76, 60}}, {114, {76, 76, 0}}, {115, {76, 76, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string bytes;
    for (std::size_t i = 0; i < c.bytes; ++i) {
      bytes += static_cast<char>(i * 37 + 11);
    }
    const std::string text = base64_lines(bytes);

    std::vector<std::size_t> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
      lines.push_back(at - start);
    }
    lines.push_back(text.size() - start);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(text.find_first_of("\r\n", start), std::string::npos);
    EXPECT_EQ(base64_decode_lenient(text), bytes);
  }
  EXPECT_EQ(base64_lines(std::string(100, '\0')).substr(76 + 2 + 56), "AA==");
}

db::ResultSet every_kind() {
  std::vector<db::Column> columns = {
      {"ID", ColumnKind::Int32},    {"big", ColumnKind::Int64},    {"Preco", ColumnKind::Double},
      {"NOME", ColumnKind::Text},   {"OBS", ColumnKind::LongText}, {"DATA", ColumnKind::DateTime},
      {"FOTO", ColumnKind::Binary},
  };
  std::vector<db::Row> rows = {
      {std::int64_t{7}, std::int64_t{-9007199254740993}, 1234.5, std::string("Jo\xC3\xA3o /"),
       std::string(" x "), db::DateTime{2023, 4, 24, 14, 3, 7, 250'000'000}, std::string("abc")},
      {db::Value{}, db::Value{}, db::Value{}, db::Value{}, db::Value{}, db::Value{}, db::Value{}},
      {std::int64_t{0}, std::int64_t{0}, 3.0, std::string(), std::string(),
       db::DateTime{1999, 1, 2, 3, 4, 5, 0}, std::string()},
  };
  return {std::move(columns), std::move(rows)};
}

TEST(DataSetToJsonArray, EveryKindWithValuesAndNulls) {
  db::ResultSet result = every_kind();
  const auto rows = DataSetToJsonArray(result);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(
      json::to_wire(*rows),
      "["
      R"({"ID":7,"big":-9007199254740993,"Preco":1234.5,"NOME":"Jo\u00E3o \/","OBS":" x ",)"
      R"("DATA":"2023-04-24 14:03:07","FOTO":"YWJj"},)"
      R"({"ID":0,"big":0,"Preco":0,"NOME":"","OBS":"","DATA":null,"FOTO":""},)"
      R"({"ID":0,"big":0,"Preco":3,"NOME":"","OBS":"","DATA":"1999-01-02 03:04:05","FOTO":""})"
      "]");
  EXPECT_EQ(rows->items()[0].find("Preco")->type(), json::Value::Type::Number);
}

TEST(DataSetToJsonArray, CursorIsPutBackWhereItStood) {
  for (const std::size_t position :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(position);
    db::ResultSet result = every_kind();
    result.set_position(position);
    ASSERT_TRUE(DataSetToJsonArray(result).has_value());
    EXPECT_EQ(result.position(), position);
  }
}

TEST(DataSetToJsonArray, CursorIsPutBackWhenAFieldFails) {
  // A provider that breaks the kind contract fails the conversion like a database error.
  db::ResultSet result({{"N", ColumnKind::Int32}},
                       {{std::int64_t{1}}, {std::string("oops")}, {std::int64_t{3}}});
  result.set_position(2);
  try {
    (void)DataSetToJsonArray(result);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), "EUniError");
    EXPECT_NE(failure.message().find("\"N\""), std::string::npos);
  }
  EXPECT_EQ(result.position(), 2u);
}

TEST(DataSetToJsonArray, EmptyResultGivesNothing) {
  db::ResultSet empty({{"ID", ColumnKind::Int32}}, {});
  EXPECT_FALSE(DataSetToJsonArray(empty).has_value());
  EXPECT_FALSE(DataSetToJsonObject(empty).has_value());
  db::ResultSet no_columns;
  EXPECT_FALSE(DataSetToJsonArray(no_columns).has_value());
}

TEST(DataSetToJsonArray, UnknownKindFailsNamingTheColumnEvenWhenNull) {
  const auto unknown = static_cast<ColumnKind>(7);
  db::ResultSet result({{"ID", ColumnKind::Int32}, {"Estranho", unknown}},
                       {{std::int64_t{1}, db::Value{}}});
  try {
    (void)DataSetToJsonArray(result);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), "EDataSetConverterException");
    EXPECT_EQ(failure.message(), "Cannot find type for field \"Estranho\"");
  }
  db::ResultSet empty({{"Estranho", unknown}}, {});
  EXPECT_FALSE(DataSetToJsonArray(empty).has_value());
}

TEST(DataSetToJsonObject, CurrentRowWithNamesAsReported) {
  db::ResultSet result({{"ID_", ColumnKind::Int64}, {"id_", ColumnKind::Int64}},
                       {{std::int64_t{1}, std::int64_t{2}}, {std::int64_t{3}, std::int64_t{4}}});
  result.next();
  const auto row = DataSetToJsonObject(result);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(json::to_wire(*row), R"({"ID_":3,"id_":4})");
  EXPECT_EQ(result.position(), 1u);
}

TEST(DataSetToJsonObject, NonFiniteDoubleBecomesNull) {
  db::ResultSet result(
      {{"A", ColumnKind::Double}, {"B", ColumnKind::Double}},
      {{std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}});
  EXPECT_EQ(json::to_wire(*DataSetToJsonObject(result)), R"({"A":null,"B":null})");
}

}  // namespace
}  // namespace merovan::api
