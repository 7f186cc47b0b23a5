#include "write_checks.hpp"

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
    for (std::size_t c = 0; c < names.size(); ++c) {
      if (!is_checked(types[c])) {
        continue;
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
