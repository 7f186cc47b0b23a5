#include "write_checks.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "base/text.hpp"
#include "column_kind.hpp"

namespace merovan::db::sqlite {
namespace {

struct TypedColumn {
  std::string name;
  std::string type;
};

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) {
    out += c;
    if (c == '"') {
      out += '"';
    }
  }
  return out + "\"";
}

std::string literal(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  return out + "'";
}

std::vector<std::string> strings(sqlite3* db, const std::string& sql, int column) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw Failure(kinds::kDatabase, std::string("Cannot read the schema: ") + sqlite3_errmsg(db));
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    out.emplace_back(text == nullptr ? "" : text);
  }
  sqlite3_finalize(stmt);
  return out;
}

// Only types the check knows something to refuse for.
bool is_checked(const std::string& type) {
  const auto kind = kind_of_declared_type(type);
  return kind && *kind != ColumnKind::LongText && *kind != ColumnKind::Binary;
}

// The scale of NUMBER(p[,s]), NUMERIC and DECIMAL with a precision; nullopt for other types.
std::optional<int> scale_of(const std::string& declared) {
  const std::string type = to_upper_ascii(declared);
  const auto paren = type.find('(');
  if (paren == std::string::npos ||
      !(type.starts_with("NUMBER") || type.starts_with("NUMERIC") || type.starts_with("DECIMAL"))) {
    return std::nullopt;
  }
  const auto comma = type.find(',', paren);
  return comma == std::string::npos ? 0 : std::atoi(type.c_str() + comma + 1);
}

bool is_without_rowid(sqlite3* db, const std::string& table) {
  const auto sql = strings(
      db, "SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = " + literal(table),
      0);
  return !sql.empty() && to_upper_ascii(sql[0]).find("WITHOUT ROWID") != std::string::npos;
}

void run(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error == nullptr ? sqlite3_errmsg(db) : error;
    sqlite3_free(error);
    throw Failure(kinds::kDatabase, "Cannot create the write checks: " + message);
  }
}

void install_missing_checks(sqlite3* db);

}  // namespace

void install_write_checks(sqlite3* db) {
  // One transaction for all the triggers, when the caller has none open.
  const bool own_transaction = sqlite3_get_autocommit(db) != 0;
  if (own_transaction) {
    run(db, "BEGIN");
  }
  try {
    install_missing_checks(db);
  } catch (...) {
    if (own_transaction) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    throw;
  }
  if (own_transaction) {
    run(db, "COMMIT");
  }
}

namespace {

void install_missing_checks(sqlite3* db) {
  const auto tables = strings(db,
                              "SELECT name FROM main.sqlite_master WHERE type = 'table' AND "
                              "substr(name, 1, 7) <> 'sqlite_'",
                              0);
  const auto triggers =
      strings(db, "SELECT name FROM temp.sqlite_master WHERE type = 'trigger'", 0);
  for (const auto& table : tables) {
    const std::string insert_name = "MEROVAN_CHECK_INSERT_" + table;
    bool present = false;
    for (const auto& t : triggers) {
      present = present || t == insert_name;
    }
    if (present) {
      continue;
    }
    const auto names = strings(db, "PRAGMA main.table_info(" + quoted(table) + ")", 1);
    const auto types = strings(db, "PRAGMA main.table_info(" + quoted(table) + ")", 2);
    std::string checks;
    std::string columns;
    std::string rounded;      // "C" = round("C", s), ...
    std::string needs_round;  // "C" <> round("C", s) OR ...
    std::string rounded_columns;
    for (std::size_t c = 0; c < names.size(); ++c) {
      if (!is_checked(types[c])) {
        continue;
      }
      if (const auto scale = scale_of(types[c])) {
        const std::string column = quoted(names[c]);
        const std::string round = "round(" + column + ", " + std::to_string(*scale) + ")";
        rounded += std::string(rounded.empty() ? "" : ", ") + column + " = " + round;
        needs_round += std::string(needs_round.empty() ? "" : " OR ") + column + " <> " + round;
        rounded_columns += std::string(rounded_columns.empty() ? "" : ", ") + column;
      }
      checks += std::string(checks.empty() ? "" : ", ") + "MEROVAN_CHECK(NEW." + quoted(names[c]) +
                ", " + literal(to_upper_ascii(types[c])) + ", " +
                literal("\"" + to_upper_ascii(table) + "\".\"" + to_upper_ascii(names[c]) + "\"") +
                ")";
      columns += std::string(columns.empty() ? "" : ", ") + quoted(names[c]);
    }
    if (checks.empty()) {
      continue;
    }
    run(db, "CREATE TEMP TRIGGER IF NOT EXISTS " + quoted(insert_name) + " BEFORE INSERT ON main." +
                quoted(table) + " BEGIN SELECT " + checks + "; END");
    std::string update = "CREATE TEMP TRIGGER IF NOT EXISTS ";
    update += quoted("MEROVAN_CHECK_UPDATE_" + table);
    update += " BEFORE UPDATE OF " + columns;
    update += " ON main." + quoted(table);
    update += " BEGIN SELECT " + checks + "; END";
    run(db, update);
    if (rounded.empty() || is_without_rowid(db, table)) {
      continue;
    }
    // NUMBER(p,s) keeps s decimals: the stored value is rounded, as Oracle rounds it.
    const std::string body = " BEGIN UPDATE " + quoted(table) + " SET " + rounded +
                             " WHERE rowid = NEW.rowid AND (" + needs_round + "); END";
    run(db, "CREATE TEMP TRIGGER IF NOT EXISTS " + quoted("MEROVAN_ROUND_INSERT_" + table) +
                " AFTER INSERT ON main." + quoted(table) + body);
    run(db, "CREATE TEMP TRIGGER IF NOT EXISTS " + quoted("MEROVAN_ROUND_UPDATE_" + table) +
                " AFTER UPDATE OF " + rounded_columns + " ON main." + quoted(table) + body);
  }
}

}  // namespace

void ensure_write_checks(sqlite3* db) {
  const auto present = strings(db,
                               "SELECT name FROM temp.sqlite_master WHERE type = 'trigger' AND "
                               "substr(name, 1, 21) = 'MEROVAN_CHECK_INSERT_' LIMIT 1",
                               0);
  if (present.empty()) {
    install_write_checks(db);
  }
}

}  // namespace merovan::db::sqlite
