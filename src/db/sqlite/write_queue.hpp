#pragma once
// Writers on one database file take turns in the order they arrive. SQLite lets one writer at
// a time in and makes the others sleep in its busy handler, in growing steps and in no order:
// under a steady stream of writers one of them may sleep for hundreds of milliseconds while
// later arrivals go first. Queuing the writers of this process in front of BEGIN bounds each
// one's wait by the work queued ahead of it. Writers of other processes still meet the busy
// handler, which stays as it was.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace merovan::db::sqlite {

// A first-come, first-served lock. The holder hands it straight to the longest waiter, so a
// thread that arrives later never takes it first.
class WriteQueue {
 public:
  void enter();
  void leave() noexcept;
  // How many threads wait for their turn now.
  std::size_t waiting();

 private:
  struct Waiter {
    std::condition_variable wake;
    bool granted = false;
  };
  std::mutex mutex_;
  bool held_ = false;
  std::deque<Waiter*> waiters_;
};

// The queue of one database file, by the full name SQLite reports for it; the same one for
// every connection of this process on that name, for the life of the process.
WriteQueue& write_queue_of(const std::string& database_file);

// Holds the write turn on a database file from construction to destruction. An empty name (an
// in-memory or temporary database, private to its connection) needs no turn.
class WriteTurn {
 public:
  explicit WriteTurn(const char* database_file);
  ~WriteTurn();
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;

 private:
  WriteQueue* queue_ = nullptr;
};

}  // namespace merovan::db::sqlite
