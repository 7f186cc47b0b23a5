/*
 * Puts one icon for an owner window into the Win32 notification area, using a NOTIFYICONDATAW
 * record filled once with a fixed id and reused by each later call. shown_ records whether the
 * last add succeeded, and deletes and icon changes are only sent when it did.
 */
#include "shell/win32/tray_icon.hpp"

#include <algorithm>
#include <iterator>

namespace merovan::shell::win32 {

namespace {

constexpr UINT kIconId = 1;

}  // namespace

TrayIcon::TrayIcon(HWND owner, UINT callback_message, HICON icon, std::wstring_view tip) {
  data_.cbSize = sizeof(data_);
  data_.hWnd = owner;
  data_.uID = kIconId;
  data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data_.uCallbackMessage = callback_message;
  data_.hIcon = icon;
  // A long tip is cut so that the last element of szTip is never copied into.
  const std::size_t kept = std::min(tip.size(), std::size(data_.szTip) - 1);
  std::copy_n(tip.begin(), kept, data_.szTip);
  shown_ = ::Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
}

TrayIcon::~TrayIcon() {
  if (shown_) {
    ::Shell_NotifyIconW(NIM_DELETE, &data_);
  }
}

void TrayIcon::setIcon(HICON icon) {
  data_.hIcon = icon;
  if (shown_) {
    ::Shell_NotifyIconW(NIM_MODIFY, &data_);
  }
}

void TrayIcon::addAgain() {
  // An icon that is still there from before would make NIM_ADD fail.
  ::Shell_NotifyIconW(NIM_DELETE, &data_);
  shown_ = ::Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
}

}  // namespace merovan::shell::win32
