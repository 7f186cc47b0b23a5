// merovan-server: reads merovan.ini beside the executable, checks the database and serves the
// POS clients until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string_view>

#include "api/http/security.hpp"
#include "base/platform.hpp"
#include "service/data_module.hpp"
#include "shell/config_check.hpp"
#include "shell/server_controller.hpp"
#ifdef MEROVAN_HAVE_WINDOW
#include "shell/desktop.hpp"
#endif
#ifdef _WIN32
#include "shell/windows_service.hpp"
#endif

namespace {

// Parses the command line of merovan-server. It either runs one command and returns its status,
// opens the desktop window, or runs the server headless. On the headless path a StdoutSink shows
// the data module's log, and a ServerController starts the server. The main thread then blocks
// until a stop request, stops the controller and leaves through endProcess, so that abandoned
// requests cannot meet the static destructors.
constexpr const char* kUsage =
    "Usage: merovan-server [--headless | --check-config | --encode | --new-token | --help]\n"
    "\n"
    "Reads merovan.ini from the executable's folder ([SERVER] PORT, SERVER, SERVER1, SERVER2),\n"
    "checks the database, then serves HTTP on all local addresses of that port until SIGINT or\n"
    "SIGTERM ([SERVER] ADDRESS keeps it to one address). The log lines go to standard output.\n"
    "\n"
    "Without --headless it opens the window \"Servidor Merovan\" with the log, which hides\n"
    "behind a tray icon once the server listens; closing the window stops the server.\n"
    "\n"
    "  --headless      run without a window, the log on standard output\n"
    "  --check-config  say what merovan.ini holds (never the password), name every problem,\n"
    "                  and try a database session; exit status 0 when all holds, else 1\n"
    "  --encode        read one value from standard input and print its Base64, for the\n"
    "                  SERVER, SERVER1 and SERVER2 entries of merovan.ini\n"
    "  --new-token     print a new random bearer token once, and the TOKEN_SHA256 line\n"
    "                  that makes the server require it\n"
#ifdef _WIN32
    "  --service            run as the Windows service MerovanSync (started by the Service\n"
    "                       Control Manager, never by hand)\n"
    "  --install-service    register the service MerovanSync (\"Servidor Merovan\") for this\n"
    "                       executable under its own low-privilege account, with restarts on\n"
    "                       failure, and start it; --uninstall-service stops and removes it\n"
    "  --install-desktop    write the autostart entry for all users; --uninstall-desktop\n"
    "                       removes it (the install options need an elevated prompt)\n"
#endif
    "  --help          show this text\n"
    "\n"
    "Exit status: 0 after a clean stop; 1 when the port is missing, the database does not\n"
    "answer or the port cannot be listened on, or when no display is available\n"
    "without --headless; 2 for unknown arguments.\n";

class StdoutSink : public merovan::service::ScreenSink {
 public:
  // Each entry is flushed at once, so the log reads live even when standard output is a pipe or a
  // file.
  void show(std::string_view entry) noexcept override {
    std::fwrite(entry.data(), 1, entry.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  merovan::shell::winservice::restrict_dll_search();
#endif
  merovan::platform::use_utf8_console();
  bool headless = false;
  // The first command option ends parsing and decides the run: with --check-config --bogus the
  // check runs and --bogus is never looked at, while --bogus --check-config exits with 2.
  // --headless may appear anywhere and any number of times.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--check-config") {
      return merovan::shell::check_config(std::cout);
    }
    if (arg == "--new-token") {
      return merovan::api::http::print_new_token(std::cout);
    }
    if (arg == "--encode") {
      return merovan::shell::encode_value(std::cin, std::cout);
    }
#ifdef _WIN32
    if (arg == "--service") {
      return merovan::shell::winservice::run_service();
    }
    if (arg == "--install-service") {
      return merovan::shell::winservice::install_service(std::cout, std::cerr);
    }
    if (arg == "--uninstall-service") {
      return merovan::shell::winservice::uninstall_service(std::cout, std::cerr);
    }
    if (arg == "--install-desktop") {
      return merovan::shell::winservice::install_desktop(std::cout, std::cerr);
    }
    if (arg == "--uninstall-desktop") {
      return merovan::shell::winservice::uninstall_desktop(std::cout, std::cerr);
    }
#endif
    if (arg != "--headless") {
      std::cerr << "merovan-server: unknown argument " << arg << "\n\n" << kUsage;
      return 2;
    }
    headless = true;
  }
#ifdef MEROVAN_HAVE_WINDOW
  if (!headless) {
    if (!merovan::shell::display_available()) {
      std::cerr << merovan::shell::kNoDisplayMessage << '\n';
      return 1;
    }
    // The window owns the rest of the run, and its status is returned as is.
    return merovan::shell::run_desktop(argc, argv);
  }
#else
  (void)headless;  // a build without the window always runs headless
#endif

  // The configuration is read at every use: a hang-up has nothing to reload. Held before any
  // thread starts.
  merovan::platform::hold_stop_requests();
  merovan::platform::raise_open_file_limit();

  // The sink is declared before dm so that it is destroyed after it; dm is given only its address.
  StdoutSink sink;
  merovan::service::TDmMerovan dm;
  dm.setScreenSink(&sink);
  try {
    // Inside the try so that its destructor, which stops a running server, also runs when an
    // exception leaves this block.
    merovan::shell::ServerController controller(dm);
    const auto started = controller.start();
    // start() does not log a listen failure, so its reason is printed here; a NotConfigured
    // outcome was already logged by the controller.
    if (started.outcome == merovan::shell::StartOutcome::CannotListen) {
      std::cerr << "merovan-server: " << started.reason << '\n';
      return 1;
    }
    // Covers NotConfigured; AlreadyRunning cannot occur on a controller just made.
    if (!controller.running()) {
      return 1;
    }
    merovan::platform::wait_for_stop_request();
    controller.stop();
    // Returns 0 to main, or ends the process at once with 0 if the stop abandoned requests.
    return controller.endProcess(0);
  } catch (const std::exception& failure) {
    // Any exception thrown while starting, waiting or stopping ends the run with status 1.
    std::cerr << "merovan-server: " << failure.what() << '\n';
    return 1;
  }
}
