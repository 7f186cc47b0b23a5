/*
 * Runs a copy of the server executable as a child process inside a temporary folder of its own.
 * The constructor makes the folder and copies the binary into it. write_config writes merovan.ini
 * there, and start forks and execs with stdout and stderr sent to files that out, err and
 * wait_for_output read back. reaped polls waitpid without blocking and records the exit status
 * that wait_exit and wait_for_output depend on. serve_on_free_port and start_serving chain these
 * steps into a started server on a known port.
 */
#include "api/http/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

#include "api/http/http_client.hpp"
#include "base/text.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::testing {

ServerProcess::ServerProcess() {
  std::random_device seed;
  // Two random_device draws form the folder name, so concurrent test processes are unlikely to
  // share a folder.
  dir_ = std::filesystem::temp_directory_path() /
         ("merovan-server-" + std::to_string(seed()) + std::to_string(seed()));
  std::filesystem::create_directories(dir_);
  // A copy, not a link: the program finds its folder through /proc/self/exe, which resolves
  // links to the original.
  std::filesystem::copy_file(MEROVAN_SERVER_EXE, dir_ / "merovan-server");
}

ServerProcess::~ServerProcess() {
  // SIGKILL followed by waitpid ensures no child is left running or lingers as a zombie after the
  // test.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Removal errors are ignored, so the destructor does not throw.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void ServerProcess::write_config(std::string_view ini) const {
  // Replaces merovan.ini on every call; serve_on_free_port relies on this when it retries with a
  // new port.
  std::FILE* file = std::fopen((dir_ / "merovan.ini").c_str(), "wb");
  std::fwrite(ini.data(), 1, ini.size(), file);
  std::fclose(file);
}

std::string ServerProcess::database_config() const {
  // The database check only needs a database that opens: one table is enough.
  sqlite3* db = nullptr;
  sqlite3_open((dir_ / "erp.db").c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS probe(x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return "SERVER=" + base64_encode("sqlite:erp.db") + "\r\n";
}

void ServerProcess::start(const std::vector<std::string>& args) {
  const auto exe = (dir_ / "merovan-server").string();
  const auto out_path = (dir_ / "stdout.txt").string();
  const auto err_path = (dir_ / "stderr.txt").string();
  // argv borrows c_str pointers from exe and args, which stay alive until execv runs in the child.
  // It ends with the null entry that execv requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  // Clears any status left by an earlier run, so reaped and wait_exit describe only this child.
  exit_status_.reset();
  pid_ = ::fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // Runs in the child only. Truncating the files keeps out() from showing an earlier run's
    // output.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The test runner may block signals; the server must see SIGTERM as a shell would send it.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Sets both the soft and the hard descriptor limit in the child alone, leaving the test
    // process's own limit unchanged.
    if (open_file_limit_ > 0) {
      const rlimit limit{static_cast<rlim_t>(open_file_limit_),
                         static_cast<rlim_t>(open_file_limit_)};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
}

// Polls stdout every 10 ms. Once the child has exited it checks one last time instead of waiting
// out the timeout.
bool ServerProcess::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (out().find(text) != std::string::npos) {
      return true;
    }
    if (reaped()) {
      return out().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Returns nothing if the child is still running at the deadline. Otherwise it returns the exit
// code, or 128 plus the signal number.
std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_status_;
}

// Sets pid_ to -1 after reaping, so send_signal and the destructor no longer touch that id. For
// example, a child killed by SIGTERM (15) records 143.
bool ServerProcess::reaped() {
  int status = 0;
  if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return exit_status_.has_value();
}

void ServerProcess::send_signal(int signal) const {
  if (pid_ > 0) {
    ::kill(pid_, signal);
  }
}

std::string ServerProcess::out() const {
  return read_file(dir_ / "stdout.txt");
}
std::string ServerProcess::err() const {
  return read_file(dir_ / "stderr.txt");
}

namespace {

std::string session_log_text(const std::filesystem::path& dir) {
  std::string text;
  if (std::filesystem::exists(dir / "log")) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "log")) {
      if (entry.path().filename() == "log.txt") {
        text += read_file(entry.path());
      }
    }
  }
  return text;
}

}  // namespace

std::string settled_session_log(const ServerProcess& server, std::uint16_t port) {
  // The process id plus this counter make each marker unique across calls and across concurrent
  // test processes.
  static std::atomic<int> markers{0};
  const std::string marker = "MARCA" + std::to_string(::getpid()) + "X" + std::to_string(++markers);
  // The select puts the marker into the session log. The loop below waits up to 10 seconds,
  // rereading every 20 ms, for it to appear.
  round_trip(port, make_request("POST", "/v1/sql/select", {"Content-Type: application/json"},
                                R"({"pagina":"1","registrosPorPagina":"1","sql":"select ')" +
                                    marker + R"(' m from dual"})"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text = session_log_text(server.dir());
  while (text.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = session_log_text(server.dir());
  }
  return text;
}

std::uint16_t serve_on_free_port(ServerProcess& server, std::string_view ini_after_port) {
  // Another test may take the free port between the probe and the server's bind: then the
  // server stops at once, and a new port is tried.
  for (int attempt = 1;; ++attempt) {
    const auto port = free_port();
    server.write_config("[SERVER]\r\nPORT=" + std::to_string(port) + "\r\n" +
                        std::string(ini_after_port));
    server.start();
    // The server counts as started only when this line, with this port, appears on stdout.
    const auto line = "Servidor iniciado na porta " + std::to_string(port);
    if (server.wait_for_output(line)) {
      return port;
    }
    // Only an address-in-use message leads to another try, up to five in all. Any other failure,
    // or a fifth failed try, throws with both outputs attached.
    const bool port_taken =
        (server.out() + server.err()).find("Address already in use") != std::string::npos;
    if (!port_taken || attempt == 5) {
      throw std::runtime_error("the server did not start:\n" + server.out() + server.err());
    }
    // Reaps the stopped server before start forks a new one.
    server.wait_exit();
  }
}

// Puts the probe database's SERVER line first, so extra_ini adds its settings after it.
std::uint16_t start_serving(ServerProcess& server, std::string_view extra_ini) {
  return serve_on_free_port(server, server.database_config() + std::string(extra_ini));
}

}  // namespace merovan::testing
