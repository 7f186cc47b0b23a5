#include "shell/desktop.hpp"

#include <QApplication>
#include <cstdlib>

#include "service/session_log.hpp"
#include "shell/main_window.hpp"

namespace merovan::shell {

namespace {

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool display_available() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  return true;
#else
  return is_set("QT_QPA_PLATFORM") || is_set("DISPLAY") || is_set("WAYLAND_DISPLAY");
#endif
}

int run_desktop(int argc, char** argv) {
  QApplication application(argc, argv);
  // The window hides into the tray and message boxes come and go; only closing the window
  // ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  TForm1 Form1;
  QObject::connect(&Form1, &TForm1::closed, &application, &QApplication::quit);
  Form1.show();
  const int status = QApplication::exec();
  service::flush_session_log();
  if (Form1.requestsLeftRunning()) {
    // Their threads would keep the process alive; the log and the sessions are closed.
    std::_Exit(status);
  }
  return status;
}

}  // namespace merovan::shell
