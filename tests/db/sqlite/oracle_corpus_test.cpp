// Runs oracle_corpus.txt against the substitute ERP: every case states what Oracle answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "base/failure.hpp"
#include "demo_fixture.hpp"
#include "functions.hpp"
#include "oracle_dialect.hpp"

namespace merovan::db::sqlite::test {
extern const std::string_view kOracleCorpus;

namespace {

struct Case {
  int line = 0;
  bool query = true;
  std::string sql;
  std::vector<std::string> rows;  // each "a | b"
  bool no_rows = false;
  std::vector<std::string> kinds;
  std::string error;    // "ORA-nnnnn" when it must fail
  std::string differs;  // why the substitute still answers otherwise
};

struct Family {
  std::string name;
  std::vector<Case> cases;
};

std::vector<Family> parse_corpus(std::string_view text) {
  std::vector<Family> families;
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  const auto current = [&]() -> Case& {
    if (families.empty() || families.back().cases.empty()) {
      throw std::runtime_error("corpus line " + std::to_string(number) + ": no case before it");
    }
    return families.back().cases.back();
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    if (line[0] == '[') {
      families.push_back({line.substr(1, line.find(']') - 1), {}});
    } else if (line.starts_with("Q ") || line.starts_with("X ")) {
      if (families.empty()) {
        throw std::runtime_error("corpus line " + std::to_string(number) + ": no family");
      }
      Case c;
      c.line = number;
      c.query = line[0] == 'Q';
      c.sql = line.substr(2);
      families.back().cases.push_back(std::move(c));
    } else if (line.starts_with("= ")) {
      current().rows.push_back(line.substr(2));
    } else if (line == "none") {
      current().no_rows = true;
    } else if (line.starts_with("kinds ")) {
      std::istringstream words(line.substr(6));
      std::string kind;
      while (words >> kind) {
        current().kinds.push_back(kind);
      }
    } else if (line.starts_with("! ")) {
      current().error = line.substr(2);
    } else if (line.starts_with("differs ")) {
      current().differs = line.substr(8);
    } else {
      throw std::runtime_error("corpus line " + std::to_string(number) + ": cannot read '" + line +
                               "'");
    }
  }
  return families;
}

std::string kind_name(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Int32:
    case ColumnKind::Int64:
    case ColumnKind::Double:
      return "number";
    case ColumnKind::Text:
    case ColumnKind::LongText:
      return "text";
    case ColumnKind::DateTime:
      return "date";
    case ColumnKind::Binary:
      return "binary";
  }
  return "?";
}

std::string value_text(const Value& v, ColumnKind kind) {
  if (is_null(v)) {
    return "<null>";
  }
  if (const auto* d = std::get_if<DateTime>(&v)) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", d->year, d->month, d->day,
                  d->hour, d->minute, d->second);
    return buffer;
  }
  if (kind == ColumnKind::Binary) {
    std::string hex;
    for (const unsigned char c : std::get<std::string>(v)) {
      char buffer[3];
      std::snprintf(buffer, sizeof buffer, "%02X", c);
      hex += buffer;
    }
    return hex;
  }
  if (const auto* d = std::get_if<double>(&v)) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", *d);
    return buffer;
  }
  return text(v);
}

std::vector<std::string> split_row(const std::string& row) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const auto bar = row.find(" | ", from);
    out.push_back(row.substr(from, bar - from));
    if (bar == std::string::npos) {
      return out;
    }
    from = bar + 3;
  }
}

// Numbers compare as numbers (to 12 significant digits); everything else as text.
bool same_value(const std::string& expected, const std::string& actual) {
  if (expected == actual) {
    return true;
  }
  char* end_e = nullptr;
  char* end_a = nullptr;
  const double e = std::strtod(expected.c_str(), &end_e);
  const double a = std::strtod(actual.c_str(), &end_a);
  return !expected.empty() && !actual.empty() && *end_e == '\0' && *end_a == '\0' &&
         std::fabs(e - a) <= 1e-12 * std::max(1.0, std::fabs(e));
}

void run_case(Connection& db, const Case& c) {
  SCOPED_TRACE("corpus line " + std::to_string(c.line) + ": " + c.sql);
  try {
    if (!c.query) {
      db.execute(c.sql);
      EXPECT_TRUE(c.error.empty()) << "accepted; Oracle answers " << c.error;
      return;
    }
    const auto result = db.query(c.sql);
    if (!c.error.empty()) {
      ADD_FAILURE() << "accepted; Oracle answers " << c.error;
      return;
    }
    if (!c.kinds.empty()) {
      std::vector<std::string> kinds;
      for (const auto& column : result.columns()) {
        kinds.push_back(kind_name(column.kind));
      }
      EXPECT_EQ(kinds, c.kinds);
    }
    if (c.no_rows || !c.rows.empty()) {
      ASSERT_EQ(result.row_count(), c.rows.size());
    }
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      const auto expected = split_row(c.rows[r]);
      const auto& row = result.rows()[r];
      ASSERT_EQ(row.size(), expected.size()) << "row " << r + 1;
      for (std::size_t col = 0; col < row.size(); ++col) {
        const auto actual = value_text(row[col], result.columns()[col].kind);
        EXPECT_TRUE(same_value(expected[col], actual))
            << "row " << r + 1 << " column " << result.columns()[col].name << ": expected '"
            << expected[col] << "', got '" << actual << "'";
      }
    }
  } catch (const Failure& failure) {
    if (c.error.empty()) {
      ADD_FAILURE() << "failed: " << failure.message();
    } else {
      EXPECT_NE(failure.message().find(c.error), std::string::npos)
          << "expected " << c.error << ", got: " << failure.message();
    }
  }
}

class OracleCorpus : public DemoDatabaseTest {};

TEST_F(OracleCorpus, SubstituteAnswersAsOracle) {
  const auto families = parse_corpus(kOracleCorpus);
  ASSERT_FALSE(families.empty());
  ASSERT_EQ(families[0].name, "setup");
  for (const auto& c : families[0].cases) {
    run_case(db(), c);
  }
  std::map<std::string, std::pair<int, int>> counts;  // family -> cases run, cases that differ
  for (std::size_t f = 1; f < families.size(); ++f) {
    SCOPED_TRACE("family [" + families[f].name + "]");
    // Every family starts from the same data: the writes of one do not reach the next.
    connection_.reset();
    erp::create_demo_database(path(), {.overwrite = true});
    connection_ = open(path());
    for (const auto& c : families[0].cases) {
      run_case(db(), c);
    }
    for (const auto& c : families[f].cases) {
      if (!c.differs.empty()) {
        ++counts[families[f].name].second;
        continue;
      }
      ++counts[families[f].name].first;
      run_case(db(), c);
    }
  }
  for (const auto& [name, count] : counts) {
    std::printf("corpus [%s]: %d cases as Oracle, %d known differences\n", name.c_str(),
                count.first, count.second);
  }
}

// The plan SQLite makes for what the connection runs for `oracle_sql`, one step a line.
std::string plan_of(sqlite3* db, std::string_view oracle_sql) {
  const auto text = std::get<SqlText>(translate(oracle_sql, db)).sql;
  const std::string sql = "EXPLAIN QUERY PLAN " + text;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  std::string plan;
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    plan += '\n';
  }
  sqlite3_finalize(stmt);
  return plan + "(" + text + ")";
}

// Converting text where it meets a number must not cost a NUMBER key its index: the literal
// is converted once, never the column.
TEST_F(DemoDatabaseTest, NumberKeysKeepTheirIndexWhenComparedWithText) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path().string().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> handle(raw, &sqlite3_close);
  ASSERT_EQ(register_oracle_functions(raw), SQLITE_OK);
  for (const char* sql :
       {"select PROD_DESC from PRODUTO where PROD_EMP_ID = 1 and PROD_ID = 5",
        "select PROD_DESC from PRODUTO where PROD_EMP_ID = '1' and PROD_ID = ' 5 '",
        "select PROD_DESC from PRODUTO where PROD_EMP_ID = 1 and PROD_ID in ('5', 6)",
        "select PROD_DESC from PRODUTO p where p.PROD_EMP_ID = 1 and p.PROD_ID between '5' and 9",
        "select count(*) from PRODUTO p join PRODUTO_FAT f on f.PROF_PROD_EMP_ID = "
        "p.PROD_EMP_ID and f.PROF_PROD_ID = p.PROD_ID where p.PROD_EMP_ID = '1'"}) {
    const auto plan = plan_of(raw, sql);
    EXPECT_EQ(plan.find("SCAN p\n"), std::string::npos) << sql << "\n" << plan;
    EXPECT_EQ(plan.find("SCAN PRODUTO\n"), std::string::npos) << sql << "\n" << plan;
    EXPECT_NE(plan.find("SEARCH"), std::string::npos) << sql << "\n" << plan;
  }
}

}  // namespace
}  // namespace merovan::db::sqlite::test
