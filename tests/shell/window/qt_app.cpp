#include "qt_app.hpp"

#include <cstdlib>

namespace merovan::testing {

QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "shell_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* created = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return created;
  }();
  return *application;
}

}  // namespace merovan::testing

// Fontconfig keeps a cache for the life of the process; under the leak checker that is not ours
// to report.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libfontconfig.so\n";
}
