#include "write_queue.hpp"

#include <map>
#include <memory>

namespace merovan::db::sqlite {

void WriteQueue::enter() {
  std::unique_lock lock(mutex_);
  if (!held_ && waiters_.empty()) {
    held_ = true;
    return;
  }
  Waiter self;
  waiters_.push_back(&self);
  self.wake.wait(lock, [&] { return self.granted; });
}

void WriteQueue::leave() noexcept {
  const std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  // Handed over while still held: nobody can slip in between.
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  next->granted = true;
  next->wake.notify_one();
}

std::size_t WriteQueue::waiting() {
  const std::lock_guard lock(mutex_);
  return waiters_.size();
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

WriteTurn::WriteTurn(const char* database_file) {
  if (database_file != nullptr && *database_file != '\0') {
    queue_ = &write_queue_of(database_file);
    queue_->enter();
  }
}

WriteTurn::~WriteTurn() {
  if (queue_ != nullptr) {
    queue_->leave();
  }
}

}  // namespace merovan::db::sqlite
