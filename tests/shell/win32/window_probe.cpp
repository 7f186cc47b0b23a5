// merovan-window-probe: drives a running merovan-server window from outside, as the shell and
// a user would, for window_wine_test.sh. Exit status 0 when the command held, else 1.
//
//   wait-window SECONDS   wait until the window exists
//   wait-hidden SECONDS   wait until it exists and is hidden (gone to the tray)
//   restore               double-click the tray icon; then the window must be visible
//   log                   print the log control's text, UTF-8, newest line first
//   close                 close the window and wait (10 s) until it is gone
#include <windows.h>

#include <string>
#include <string_view>

#include "shell/win32/window_messages.hpp"

namespace {

using merovan::shell::win32::kLogControlId;
using merovan::shell::win32::kTrayMessage;
using merovan::shell::win32::kWindowCaption;
using merovan::shell::win32::kWindowClassName;

HWND find_window() {
  return ::FindWindowW(kWindowClassName, kWindowCaption);
}

template <typename Condition>
bool wait_for(double seconds, Condition condition) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  while (!condition()) {
    if (::GetTickCount64() >= deadline) {
      return false;
    }
    ::Sleep(100);
  }
  return true;
}

void write_out(std::string_view text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

std::string utf8(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

// WM_GETTEXT crosses processes; GetWindowText of another process's control would not ask it.
bool print_log(HWND window) {
  HWND log = ::GetDlgItem(window, kLogControlId);
  if (log == nullptr) {
    return false;
  }
  const auto length = static_cast<std::size_t>(::SendMessageW(log, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(length + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::SendMessageW(log, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  std::string lines;
  for (const char c : utf8(text)) {
    if (c != '\r') {
      lines += c;
    }
  }
  write_out(lines + "\n");
  return true;
}

bool run(std::string_view command, double seconds) {
  if (command == "wait-window") {
    return wait_for(seconds, [] { return find_window() != nullptr; });
  }
  if (command == "wait-hidden") {
    return wait_for(seconds, [] {
      HWND window = find_window();
      return window != nullptr && !::IsWindowVisible(window);
    });
  }
  HWND window = find_window();
  if (window == nullptr) {
    return false;
  }
  if (command == "restore") {
    ::SendMessageW(window, kTrayMessage, 0, WM_LBUTTONDBLCLK);
    return wait_for(5, [window] { return ::IsWindowVisible(window) && !::IsIconic(window); });
  }
  if (command == "log") {
    return print_log(window);
  }
  if (command == "close") {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    return wait_for(10, [] { return find_window() == nullptr; });
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    write_out(
        "usage: merovan-window-probe wait-window|wait-hidden SECONDS | restore | log | close\n");
    return 1;
  }
  const double seconds = argc > 2 ? std::stod(argv[2]) : 10;
  return run(argv[1], seconds) ? 0 : 1;
}
