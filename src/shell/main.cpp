// merovan-server: reads merovan.ini beside the executable, checks the database and serves the
// POS clients until SIGINT or SIGTERM.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string_view>

#include "api/http/security.hpp"
#include "base/platform.hpp"
#include "db/session_pool.hpp"
#include "service/data_module.hpp"
#include "service/session_log.hpp"
#include "shell/config_check.hpp"
#include "shell/startup.hpp"
#ifdef MEROVAN_HAVE_WINDOW
#include "shell/desktop.hpp"
#endif

namespace {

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
    "  --help          show this text\n"
    "\n"
    "Exit status: 0 after a clean stop; 1 when the port is missing, the database does not\n"
    "answer or the port cannot be listened on, or when no display is available\n"
    "without --headless; 2 for unknown arguments.\n";

class StdoutSink : public merovan::service::ScreenSink {
 public:
  void show(std::string_view entry) noexcept override {
    std::fwrite(entry.data(), 1, entry.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

// Lets the requests in progress finish (10 s at most), writes what the logs hold and logs
// off the database sessions. A request still running after that is left behind: the process
// ends without waiting for it.
int stop_cleanly(std::unique_ptr<merovan::api::http::HttpServer> server) {
  const int left = server->stop(std::chrono::seconds(10));
  if (left > 0) {
    std::cerr << "merovan-server: " << left << " request(s) still running after 10 s; stopping\n";
    merovan::service::flush_session_log();
    merovan::db::SessionPool::shared().close_idle();
    std::_Exit(0);
  }
  server.reset();
  merovan::service::flush_session_log();
  merovan::db::SessionPool::shared().close_idle();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  merovan::platform::use_utf8_console();
  bool headless = false;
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
    return merovan::shell::run_desktop(argc, argv);
  }
#else
  (void)headless;  // a build without the window always runs headless
#endif

  // The configuration is read at every use: a hang-up has nothing to reload. Held before any
  // thread starts.
  merovan::platform::hold_stop_requests();
  merovan::platform::raise_open_file_limit();

  StdoutSink sink;
  merovan::service::TDmMerovan dm;
  dm.setScreenSink(&sink);
  merovan::shell::Startup startup(dm);
  try {
    auto server = startup.PrepareAndStart();
    if (!server) {
      return 1;
    }
    merovan::platform::wait_for_stop_request();
    return stop_cleanly(std::move(server));
  } catch (const std::exception& failure) {
    std::cerr << "merovan-server: " << failure.what() << '\n';
    return 1;
  }
}
