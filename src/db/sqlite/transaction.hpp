#pragma once
// A transaction or savepoint that is rolled back unless committed, in place of hand-written
// BEGIN ... COMMIT and ROLLBACK in a catch: whatever leaves the scope early (a failed
// statement, a failed COMMIT itself) undoes the work. A failure that already ended SQLite's
// transaction (a full disk, an I/O error) leaves nothing to roll back.
#include <sqlite3.h>

#include "oracle_errors.hpp"

namespace merovan::db::sqlite {

inline void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error == nullptr ? sqlite3_errmsg(db) : error;
    sqlite3_free(error);
    fail_with_error_of(db, message);
  }
}

inline bool in_transaction(sqlite3* db) noexcept {
  return sqlite3_get_autocommit(db) == 0;
}

class Transaction {
 public:
  struct Statements {
    const char* begin;
    const char* commit;
    const char* rollback;
  };
  // The write queue's round: taken for writing at once, so that it never waits half-way.
  static constexpr Statements kImmediate{"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"};
  // A block inside the round's transaction: Oracle runs a block all or nothing.
  static constexpr Statements kBlock{"SAVEPOINT block", "RELEASE block",
                                     "ROLLBACK TO block; RELEASE block"};

  Transaction(sqlite3* db, Statements statements) : db_(db), statements_(statements) {
    exec(db_, statements_.begin);
  }
  ~Transaction() {
    if (!committed_ && in_transaction(db_)) {
      sqlite3_exec(db_, statements_.rollback, nullptr, nullptr, nullptr);
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit() {
    exec(db_, statements_.commit);
    committed_ = true;
  }

 private:
  sqlite3* db_;
  Statements statements_;
  bool committed_ = false;
};

}  // namespace merovan::db::sqlite
