#pragma once
// An icon in the notification area, from NIM_ADD to NIM_DELETE. Mouse events on it arrive at
// the owner window as `callback_message` with the mouse message (WM_LBUTTONDBLCLK, ...) in
// lParam. Used on the owner window's thread only.
#include <windows.h>

#include <shellapi.h>

#include <string_view>

namespace merovan::shell::win32 {

class TrayIcon {
 public:
  // Adds the icon; shown() tells whether the shell took it (a desktop without a notification
  // area does not). `tip` is the hover text, cut to what the system keeps.
  TrayIcon(HWND owner, UINT callback_message, HICON icon, std::wstring_view tip);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  bool shown() const noexcept { return shown_; }
  HICON icon() const noexcept { return data_.hIcon; }
  void setIcon(HICON icon);
  // Adds the icon again: the shell forgets every icon when it restarts (and says so with the
  // registered message "TaskbarCreated"), and may not be running yet at logon.
  void addAgain();

 private:
  NOTIFYICONDATAW data_{};
  bool shown_ = false;
};

}  // namespace merovan::shell::win32
