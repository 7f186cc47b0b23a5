#include "db/cancel.hpp"

namespace merovan::db {
namespace {

thread_local const std::atomic<bool>* t_cancel = nullptr;

}  // namespace

CancelScope::CancelScope(const std::atomic<bool>& flag) noexcept {
  t_cancel = &flag;
}

CancelScope::~CancelScope() {
  t_cancel = nullptr;
}

bool cancel_requested() noexcept {
  return t_cancel != nullptr && t_cancel->load(std::memory_order_relaxed);
}

}  // namespace merovan::db
