#include "shell/desktop.hpp"

#include <windows.h>

#include <commctrl.h>

#include <cstdlib>
#include <exception>

#include "db/session_pool.hpp"
#include "service/session_log.hpp"
#include "shell/win32/main_window.hpp"
#include "shell/win32/wide_text.hpp"

namespace merovan::shell {

namespace {

// Started from Explorer or the Run key, the program gets a console window of its own that
// only stands in the way of the log window; started from a command prompt, it shares that
// prompt's console, which stays.
void release_own_console() {
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) {
    ::FreeConsole();
  }
}

int run_message_loop() {
  MSG message{};
  BOOL got = FALSE;
  while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return got == -1 ? 1 : static_cast<int>(message.wParam);
}

}  // namespace

bool display_available() {
  // A service's window station is not visible: nobody would ever see the window.
  HWINSTA station = ::GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  if (station != nullptr &&
      ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr)) {
    return (flags.dwFlags & WSF_VISIBLE) != 0;
  }
  return true;
}

int run_desktop(int /*argc*/, char** /*argv*/) {
  release_own_console();
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);

  int status = 0;
  bool requestsLeftRunning = false;
  try {
    win32::TForm1 Form1;
    Form1.show();
    status = run_message_loop();
    requestsLeftRunning = Form1.requestsLeftRunning();
  } catch (const std::exception& failure) {
    ::MessageBoxW(nullptr, win32::widen(failure.what()).c_str(), L"Servidor Merovan",
                  MB_OK | MB_ICONERROR);
    status = 1;
  }
  service::flush_session_log();
  db::SessionPool::shared().close_idle();
  if (requestsLeftRunning) {
    // Their threads would keep the process alive; the log and the sessions are closed.
    std::_Exit(status);
  }
  return status;
}

}  // namespace merovan::shell
