#pragma once
// What a SQLite connection of the substitute ERP lets statements do, and for how long.
//
// Clients send SQL of their own (the ad-hoc SELECT, listing filters), so a connection is
// opened in defensive mode with no extension loading and an authorizer: a query may read the
// ERP's own tables and views and call the Oracle functions of functions.hpp plus SQLite's own
// harmless ones, nothing else (no pragmas, table-valued or not, no ATTACH, no
// fts3_tokenizer or load_extension). The server's own statements (execute) also write.
//
// Every query runs under a time limit ([SERVER] STATEMENT_TIMEOUT, as on Oracle) and stops
// when the request it serves is cancelled (db/cancel.hpp): a progress handler interrupts it.
// The server's own writes run to their end: they are short, and they may share a transaction
// with other requests' writes.
#include <chrono>
#include <string>
#include <unordered_set>

struct sqlite3;

namespace merovan::db::sqlite {

class QueryGuard {
 public:
  enum class Mode { Reading, Writing };

  // Installs the authorizer and the progress handler on `db`; the tables and views that exist
  // now are the readable ones. `db` must outlive the guard's use; the guard must not move.
  void install(sqlite3* db, std::chrono::seconds statement_limit);

  // One statement or block, from its preparation to its last row.
  class Run {
   public:
    Run(QueryGuard& guard, Mode mode) noexcept;
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

   private:
    QueryGuard& guard_;
  };

  // Why the last statement was refused or stopped, in words for the client; empty when the
  // guard had no part in its failure.
  const std::string& reason() const noexcept { return reason_; }

 private:
  static int authorize(void* self, int action, const char* a3, const char* a4, const char* db,
                       const char* trigger);
  static int progress(void* self);
  int deny(std::string what);

  sqlite3* db_ = nullptr;
  std::chrono::seconds limit_{0};
  std::chrono::steady_clock::time_point deadline_;
  Mode mode_ = Mode::Writing;
  bool running_ = false;
  std::string reason_;
  std::unordered_set<std::string> tables_;     // upper-cased
  std::unordered_set<std::string> functions_;  // upper-cased
};

}  // namespace merovan::db::sqlite
