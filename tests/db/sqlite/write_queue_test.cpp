// The writers' queue: turns in arrival order, one holder at a time.
#include "write_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace merovan::db::sqlite::test {
namespace {

void wait_until_waiting(WriteQueue& queue, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (queue.waiting() < count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(queue.waiting(), count);
}

TEST(WriteQueue, TurnsGoInArrivalOrderAndNeverOverlap) {
  WriteQueue queue;
  queue.enter();
  constexpr int kWriters = 8;
  std::vector<int> order;
  std::atomic<int> inside{0};
  bool overlapped = false;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      queue.enter();
      overlapped = overlapped || inside.fetch_add(1) != 0;
      order.push_back(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      inside.fetch_sub(1);
      queue.leave();
    });
    // Each writer is queued before the next one arrives.
    wait_until_waiting(queue, static_cast<std::size_t>(i) + 1);
  }
  queue.leave();
  for (auto& w : writers) {
    w.join();
  }
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kWriters));
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  }
  // Free again: the next writer goes straight in.
  queue.enter();
  EXPECT_EQ(queue.waiting(), 0u);
  queue.leave();
}

TEST(WriteQueue, OneQueuePerDatabaseFileAndNoneForPrivateDatabases) {
  EXPECT_EQ(&write_queue_of("/data/a.db"), &write_queue_of("/data/a.db"));
  EXPECT_NE(&write_queue_of("/data/a.db"), &write_queue_of("/data/b.db"));
  // A turn on the held queue of one file does not wait for another file's writer, nor for an
  // in-memory database.
  auto& a = write_queue_of("/data/a.db");
  a.enter();
  {
    const WriteTurn other("/data/b.db");
    const WriteTurn in_memory("");
    const WriteTurn unnamed(nullptr);
  }
  a.leave();
}

}  // namespace
}  // namespace merovan::db::sqlite::test
