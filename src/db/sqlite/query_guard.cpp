#include "query_guard.hpp"

#include <sqlite3.h>

#include "base/text.hpp"
#include "db/cancel.hpp"
#include "functions.hpp"

namespace merovan::db::sqlite {
namespace {

// SQLite's own functions that the system's statements and the dialect's rewriting use, and
// others as harmless: text, numbers, dates, aggregates and window functions. Left out on
// purpose: load_extension, fts3_tokenizer and the other FTS helpers, sqlite_* introspection,
// zeroblob and randomblob (memory on demand), the JSON table functions.
constexpr const char* kCoreFunctions[] = {
    "ABS",       "AVG",          "CEIL",       "CEILING",  "CHAR",        "COALESCE",
    "COUNT",     "DATE",         "DATETIME",   "EXP",      "FLOOR",       "FORMAT",
    "GLOB",      "GROUP_CONCAT", "HEX",        "IFNULL",   "IIF",         "INSTR",
    "JULIANDAY", "LENGTH",       "LIKE",       "LIKELY",   "LIKELIHOOD",  "LN",
    "LOG",       "LOG10",        "LOWER",      "LTRIM",    "MAX",         "MIN",
    "MOD",       "NULLIF",       "POW",        "POWER",    "PRINTF",      "ROUND",
    "RTRIM",     "SIGN",         "SQRT",       "STRFTIME", "SUBSTRING",   "SUM",
    "TIME",      "TOTAL",        "TRIM",       "TYPEOF",   "UNICODE",     "UNIXEPOCH",
    "UNLIKELY",  "UPPER",        "ROW_NUMBER", "RANK",     "DENSE_RANK",  "PERCENT_RANK",
    "CUME_DIST", "NTILE",        "LAG",        "LEAD",     "FIRST_VALUE", "LAST_VALUE",
    "NTH_VALUE", "RANDOM",
};

// How many virtual machine steps between two looks at the clock and the cancel flag.
constexpr int kProgressSteps = 10000;

void load_tables(sqlite3* db, std::unordered_set<std::string>& tables) {
  static constexpr const char* kSql =
      "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
      "UNION ALL SELECT name FROM sqlite_temp_master WHERE type IN ('table', 'view')";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kSql, -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      const auto upper = to_upper_ascii(name == nullptr ? "" : name);
      if (!upper.starts_with("SQLITE_")) {
        tables.insert(upper);
      }
    }
  }
  sqlite3_finalize(stmt);
}

}  // namespace

void QueryGuard::install(sqlite3* db, std::chrono::seconds statement_limit) {
  db_ = db;
  limit_ = statement_limit;
  for (const auto name : oracle_function_names()) {
    functions_.insert(to_upper_ascii(name));
  }
  for (const char* name : kCoreFunctions) {
    functions_.insert(name);
  }
  load_tables(db, tables_);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_set_authorizer(db, &QueryGuard::authorize, this);
  sqlite3_progress_handler(db, kProgressSteps, &QueryGuard::progress, this);
}

QueryGuard::Run::Run(QueryGuard& guard, Mode mode) noexcept : guard_(guard) {
  guard.mode_ = mode;
  guard.running_ = true;
  guard.reason_.clear();
  guard.deadline_ = std::chrono::steady_clock::now() + guard.limit_;
}

QueryGuard::Run::~Run() {
  guard_.running_ = false;
  guard_.mode_ = Mode::Writing;
}

int QueryGuard::deny(std::string what) {
  reason_ = "not authorized: " + std::move(what) + " is not available to the ERP's statements";
  return SQLITE_DENY;
}

int QueryGuard::authorize(void* self, int action, const char* a3, const char* a4,
                          const char* database, const char*) {
  auto& guard = *static_cast<QueryGuard*>(self);
  const auto text = [](const char* p) { return std::string(p == nullptr ? "" : p); };
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_READ: {
      if (database == nullptr) {
        return SQLITE_OK;  // a common table expression or another table of the statement's own
      }
      const auto table = to_upper_ascii(text(a3));
      // A change of the schema reads SQLite's own catalogue; a query never does.
      const bool catalogue = guard.mode_ == Mode::Writing && table.starts_with("SQLITE_");
      return guard.tables_.contains(table) || catalogue ? SQLITE_OK
                                                        : guard.deny("the table " + text(a3));
    }
    case SQLITE_FUNCTION:
      return guard.functions_.contains(to_upper_ascii(text(a4)))
                 ? SQLITE_OK
                 : guard.deny("the function " + text(a4));
    case SQLITE_PRAGMA:
      // The write checks read a table's columns before the connection's first write.
      if (guard.mode_ == Mode::Writing && to_upper_ascii(text(a3)) == "TABLE_INFO") {
        return SQLITE_OK;
      }
      return guard.deny("PRAGMA " + text(a3));
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return guard.deny("ATTACH and DETACH");
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_VIEW:
      if (guard.mode_ == Mode::Writing) {
        guard.tables_.insert(to_upper_ascii(text(a3)));
        return SQLITE_OK;
      }
      return guard.deny("a change of the schema");
    default:
      // Reading: SELECT and what it reads, nothing more. The server's own statements write.
      return guard.mode_ == Mode::Writing ? SQLITE_OK : guard.deny("a change of the data");
  }
}

int QueryGuard::progress(void* self) {
  auto& guard = *static_cast<QueryGuard*>(self);
  // Only queries are broken off. The server's own writes may run in one transaction with
  // other requests' writes (see write_queue.hpp), which an interrupt would roll back whole.
  if (!guard.running_ || guard.mode_ != Mode::Reading) {
    return 0;
  }
  if (cancel_requested()) {
    guard.reason_ = kCancelledByClientMessage;
    return 1;
  }
  if (guard.limit_.count() > 0 && std::chrono::steady_clock::now() > guard.deadline_) {
    guard.reason_ = "ORA-01013: the statement was cancelled after " +
                    std::to_string(guard.limit_.count()) +
                    " s, the time limit for statements (STATEMENT_TIMEOUT in merovan.ini)";
    return 1;
  }
  return 0;
}

}  // namespace merovan::db::sqlite
