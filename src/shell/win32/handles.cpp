/*
 * WindowTimer starts its timer on construction; running_ lets stop() and the destructor call
 * KillTimer at most once.
 */
#include "shell/win32/handles.hpp"

#include "base/failure.hpp"

namespace merovan::shell::win32 {

WindowTimer::WindowTimer(HWND window, UINT_PTR id, UINT interval_ms)
    : window_(window), id_(id), interval_(interval_ms) {
  if (::SetTimer(window, id, interval_ms, nullptr) == 0) {
    throw Failure("EOutOfResources", "Not enough timers available");
  }
}

void WindowTimer::stop() noexcept {
  if (running_) {
    ::KillTimer(window_, id_);
    running_ = false;
  }
}

}  // namespace merovan::shell::win32
