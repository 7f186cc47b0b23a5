// The writers' queue: rounds in arrival order, one transaction and one commit per round, each
// writer answered with its own result or failure.
#include "write_queue.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.hpp"
#include "base/platform.hpp"
#include "demo_fixture.hpp"

namespace merovan::db::sqlite::test {
namespace {

class Handle {
 public:
  explicit Handle(const std::filesystem::path& path) {
    if (sqlite3_open(platform::utf8_of(path).c_str(), &db_) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3_busy_timeout(db_, 30000);
  }
  ~Handle() { sqlite3_close(db_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  sqlite3* get() const noexcept { return db_; }

  void exec(const std::string& sql) const {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
  }
  std::string column(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    std::string out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      out += ' ';
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

void wait_until_waiting(WriteQueue& queue, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (queue.waiting() < count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(queue.waiting(), count);
}

TEST(WriteQueue, QueuedWritesRunInArrivalOrderInOneTransaction) {
  TempFolder folder;
  const auto path = folder.path() / "queue.db";
  const Handle setup(path);
  setup.exec("PRAGMA journal_mode=WAL");
  setup.exec("CREATE TABLE t (seq INTEGER PRIMARY KEY, n INTEGER UNIQUE)");
  WriteQueue queue;

  // The first writer leads a round of its own and holds it until the others have queued.
  std::promise<void> leading;
  std::promise<void> release;
  auto first = std::async(std::launch::async, [&] {
    const Handle own(path);
    return queue.run(own.get(), [&](sqlite3*) -> std::int64_t {
      leading.set_value();
      release.get_future().wait();
      return 100;
    });
  });
  leading.get_future().wait();
  constexpr int kWriters = 6;
  // Filled by the writes, which run one after another.
  std::vector<sqlite3*> connections;
  std::vector<bool> in_transaction;
  std::vector<std::future<std::int64_t>> writers;
  for (int i = 1; i <= kWriters; ++i) {
    writers.push_back(std::async(std::launch::async, [&, i] {
      const Handle own(path);
      return queue.run(own.get(), [&, i](sqlite3* db) -> std::int64_t {
        connections.push_back(db);
        in_transaction.push_back(sqlite3_get_autocommit(db) == 0);
        // Writer 3 breaks a constraint: its statement alone is undone.
        const auto sql = "INSERT INTO t (n) VALUES (" + std::to_string(i == 3 ? 1 : i) + ")";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
          throw std::runtime_error(sqlite3_errmsg(db));
        }
        return i;
      });
    }));
    // Each writer is queued before the next one arrives.
    wait_until_waiting(queue, static_cast<std::size_t>(i));
  }
  release.set_value();
  EXPECT_EQ(first.get(), 100);
  for (int i = 1; i <= kWriters; ++i) {
    auto& writer = writers[static_cast<std::size_t>(i - 1)];
    if (i == 3) {
      EXPECT_THROW(writer.get(), std::runtime_error);
    } else {
      EXPECT_EQ(writer.get(), i);
    }
  }
  EXPECT_EQ(setup.column("SELECT n FROM t ORDER BY seq"), "1 2 4 5 6 ");
  // One round: all on the connection of the writer that led it, inside its transaction.
  ASSERT_EQ(connections.size(), static_cast<std::size_t>(kWriters));
  for (std::size_t i = 0; i < connections.size(); ++i) {
    EXPECT_EQ(connections[i], connections[0]);
    EXPECT_TRUE(in_transaction[i]);
  }
  EXPECT_EQ(queue.waiting(), 0u);
}

TEST(WriteQueue, AFailedCommitFailsEveryWriteOfItsRound) {
  TempFolder folder;
  const auto path = folder.path() / "queue.db";
  const Handle db(path);
  db.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
  db.exec("CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  db.exec("PRAGMA foreign_keys=ON");
  WriteQueue queue;
  // A deferred constraint is checked at COMMIT: the round fails as a whole.
  EXPECT_THROW(queue.run(db.get(),
                         [](sqlite3* target) -> std::int64_t {
                           sqlite3_exec(target, "INSERT INTO child VALUES (7)", nullptr, nullptr,
                                        nullptr);
                           return 1;
                         }),
               Failure);
  EXPECT_EQ(db.column("SELECT count(*) FROM child"), "0 ");
  // The queue goes on.
  EXPECT_EQ(queue.run(db.get(),
                      [](sqlite3* target) -> std::int64_t {
                        sqlite3_exec(target, "INSERT INTO parent VALUES (7)", nullptr, nullptr,
                                     nullptr);
                        return sqlite3_changes64(target);
                      }),
            1);
  EXPECT_EQ(db.column("SELECT id FROM parent"), "7 ");
}

TEST(WriteQueue, OneQueuePerDatabaseFile) {
  EXPECT_EQ(&write_queue_of("/data/a.db"), &write_queue_of("/data/a.db"));
  EXPECT_NE(&write_queue_of("/data/a.db"), &write_queue_of("/data/b.db"));
}

}  // namespace
}  // namespace merovan::db::sqlite::test
