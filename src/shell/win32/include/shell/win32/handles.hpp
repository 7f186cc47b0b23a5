#pragma once
// Owners of the Win32 handles the window makes: each frees its handle when destroyed.
#include <windows.h>

#include <memory>
#include <type_traits>

namespace merovan::shell::win32 {

struct GdiObjectDeleter {
  void operator()(void* object) const noexcept { ::DeleteObject(static_cast<HGDIOBJ>(object)); }
};
struct IconDeleter {
  void operator()(HICON icon) const noexcept { ::DestroyIcon(icon); }
};
struct WindowDeleter {
  void operator()(HWND window) const noexcept { ::DestroyWindow(window); }
};

using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter>;
using UniqueBrush = std::unique_ptr<std::remove_pointer_t<HBRUSH>, GdiObjectDeleter>;
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
// A top-level window; a child window is destroyed with its parent and needs no owner.
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter>;

// A timer of a window, from SetTimer to KillTimer; its ticks arrive as WM_TIMER with `id`.
class WindowTimer {
 public:
  // Throws merovan::Failure when the system has no timer left.
  WindowTimer(HWND window, UINT_PTR id, UINT interval_ms);
  ~WindowTimer() { stop(); }
  WindowTimer(const WindowTimer&) = delete;
  WindowTimer& operator=(const WindowTimer&) = delete;

  void stop() noexcept;
  bool running() const noexcept { return running_; }
  UINT interval() const noexcept { return interval_; }

 private:
  HWND window_;
  UINT_PTR id_;
  UINT interval_;
  bool running_ = true;
};

}  // namespace merovan::shell::win32
