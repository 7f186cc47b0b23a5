#pragma once
// Stopping the work of a request whose client has gone. The server raises a flag that the
// request's thread watches: a provider that can stop a statement on its own thread (SQLite's
// progress handler) looks at it while the statement runs.
#include <atomic>

namespace merovan::db {

// While alive, `flag` is the current thread's cancel flag. Not nested.
class CancelScope {
 public:
  explicit CancelScope(const std::atomic<bool>& flag) noexcept;
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;
};

// Whether the current thread's request was cancelled; false outside a CancelScope.
bool cancel_requested() noexcept;

inline constexpr const char* kCancelledByClientMessage =
    "ORA-01013: the statement was cancelled: the client closed its connection";

}  // namespace merovan::db
