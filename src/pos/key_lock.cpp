#include "key_lock.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>

#include "db/failure.hpp"

namespace merovan::pos {
namespace {

struct HeldKeys {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string, std::less<>> keys;
};

HeldKeys& held_keys() {
  static HeldKeys held;
  return held;
}

}  // namespace

KeyLock::KeyLock(std::string_view kind, std::int32_t company, std::string_view key)
    : id_(std::string(kind) + '\n' + std::to_string(company) + '\n' + std::string(key)) {
  auto& held = held_keys();
  std::unique_lock lock(held.mutex);
  held.released.wait(lock, [&] { return !held.keys.contains(id_); });
  held.keys.insert(id_);
}

KeyLock::~KeyLock() {
  auto& held = held_keys();
  {
    const std::lock_guard lock(held.mutex);
    held.keys.erase(id_);
  }
  held.released.notify_all();
}

bool is_unique_violation(const std::exception& failure) {
  return db::cause_of(failure) == db::Cause::UniqueViolation;
}

}  // namespace merovan::pos
