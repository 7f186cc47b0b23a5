#pragma once
// Writers on one database file take turns in the order they arrive, and commit together. SQLite
// lets one writer at a time in and makes the others sleep in its busy handler, in growing steps
// and in no order: under a steady stream of writers one of them may sleep for hundreds of
// milliseconds while later arrivals go first. And each commit waits for the disk (the log is
// synced), which is most of a short write's time.
//
// So the writers of this process queue here instead. The first to find the file free leads:
// it takes every write queued so far, runs them one after another on its own connection inside
// one transaction and commits once; meanwhile new arrivals queue for the next round. Each
// writer returns only once the transaction holding its write has committed, with its own
// result or its own failure. The leader copies a grown log back into the database after its
// round, beside the next one, not inside its commit as SQLite would. Writers of other
// processes still meet the busy handler.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/platform.hpp"

struct sqlite3;

namespace merovan::db::sqlite {

// One write: runs on the given connection (the leader's, on the same file) and must leave the
// database as it found it when it throws (a statement does so by itself; a block rolls back to
// its savepoint).
using Write = std::function<std::int64_t(sqlite3*)>;

class WriteQueue {
 public:
  // Runs `write` in the next round, on `own` if this caller leads it; throws what the write
  // threw, or what failed the round's transaction.
  std::int64_t run(sqlite3* own, const Write& write);
  // How many writes wait for a round now.
  std::size_t waiting();

 private:
  struct Pending {
    const Write* write = nullptr;
    std::int64_t result = 0;
    std::exception_ptr failure;
    bool done = false;
    std::condition_variable wake;
  };
  void run_round(sqlite3* db, std::deque<Pending*>& round);

  std::mutex mutex_;
  bool leading_ = false;
  std::deque<Pending*> pending_;
};

// The queue of one database file; the same one for every connection of this process on that
// file, for the life of the process.
WriteQueue& write_queue_of(const std::string& database_file);

// Runs `write` through the queue of the file the connection opened: by the full name SQLite
// reports and, when known, the identity the file had at opening, so that connections still on a
// file since replaced at that name never write for those on the new one. An in-memory or
// temporary database, private to its connection, needs no queue: `write` runs in a transaction
// of its own.
std::int64_t run_queued(sqlite3* db, const std::optional<platform::FileStamp>& opened,
                        const Write& write);

}  // namespace merovan::db::sqlite
