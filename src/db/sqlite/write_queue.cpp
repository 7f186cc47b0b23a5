#include "write_queue.hpp"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <vector>

#include "transaction.hpp"

namespace merovan::db::sqlite {
namespace {

// SQLite's own threshold for copying the log back into the database.
constexpr int kCheckpointPages = 1000;

// In place of SQLite's automatic checkpoint, which would run inside the commit and so hold up
// every writer queued for the next round: only the log's size is noted.
int note_log_pages(void* pages, sqlite3*, const char*, int count) {
  *static_cast<int*>(pages) = count;
  return SQLITE_OK;
}

}  // namespace

std::int64_t WriteQueue::run(sqlite3* own, const Write& write) {
  Pending self;
  self.write = &write;
  std::unique_lock lock(mutex_);
  pending_.push_back(&self);
  while (!self.done) {
    if (leading_) {
      self.wake.wait(lock);
      continue;
    }
    // Free: lead a round with every write queued so far, in arrival order.
    leading_ = true;
    std::deque<Pending*> round;
    round.swap(pending_);
    lock.unlock();
    int log_pages = 0;
    sqlite3_wal_hook(own, note_log_pages, &log_pages);
    run_round(own, round);
    sqlite3_wal_autocheckpoint(own, kCheckpointPages);  // SQLite's own again, outside the queue
    lock.lock();
    for (auto* p : round) {
      p->done = true;
      if (p != &self) {
        p->wake.notify_one();
      }
    }
    leading_ = false;
    // The first of those queued meanwhile leads the next round.
    if (!pending_.empty()) {
      pending_.front()->wake.notify_one();
    }
    if (log_pages >= kCheckpointPages) {
      // Beside the next round, which goes on writing to the log meanwhile.
      lock.unlock();
      sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
  }
  if (self.failure) {
    std::rethrow_exception(self.failure);
  }
  return self.result;
}

void WriteQueue::run_round(sqlite3* db, std::deque<Pending*>& round) {
  std::vector<Pending*> written;  // run without failing since the transaction began
  const auto fail_written = [&](const std::exception_ptr& failure) {
    for (auto* p : written) {
      p->failure = failure;
    }
    written.clear();
  };
  std::optional<Transaction> transaction;
  for (auto* p : round) {
    try {
      if (!transaction || !in_transaction(db)) {
        transaction.emplace(db, Transaction::kImmediate);
      }
      p->result = (*p->write)(db);
      written.push_back(p);
    } catch (...) {
      p->failure = std::current_exception();
      // Most failures leave the transaction open; a few (a full disk, an I/O error) end it,
      // taking the writes before with them.
      if (!in_transaction(db)) {
        fail_written(p->failure);
      }
    }
  }
  if (!transaction || !in_transaction(db)) {
    return;
  }
  try {
    transaction->commit();
  } catch (...) {
    // The guard rolls the round back as it goes out of scope.
    fail_written(std::current_exception());
  }
}

std::size_t WriteQueue::waiting() {
  const std::lock_guard lock(mutex_);
  return pending_.size();
}

WriteQueue& write_queue_of(const std::string& database_file) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<WriteQueue>, std::less<>> queues;
  const std::lock_guard lock(mutex);
  auto& queue = queues[database_file];
  if (!queue) {
    queue = std::make_unique<WriteQueue>();
  }
  return *queue;
}

std::int64_t run_queued(sqlite3* db, const std::optional<platform::FileStamp>& opened,
                        const Write& write) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0') {
    WriteQueue private_queue;
    return private_queue.run(db, write);
  }
  std::string key = file;
  if (opened) {
    key += '\n' + std::to_string(opened->device) + ':' + std::to_string(opened->file);
  }
  return write_queue_of(key).run(db, write);
}

}  // namespace merovan::db::sqlite
