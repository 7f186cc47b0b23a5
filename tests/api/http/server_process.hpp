#pragma once
// The real merovan-server executable, copied into a fresh folder beside its own merovan.ini
// (the program reads its configuration beside the executable) and run as a child process with
// standard output and error captured in files.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merovan::testing {

class ServerProcess {
 public:
  ServerProcess();
  ~ServerProcess();  // kills a child still running and removes the folder
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::filesystem::path& dir() const noexcept { return dir_; }
  // The running child's process id, or -1.
  pid_t pid() const noexcept { return pid_; }
  void write_config(std::string_view ini) const;
  // Writes a small SQLite database "erp.db" and returns the [SERVER] lines that point at it.
  std::string database_config() const;

  // The open-file limit (soft and hard) the program starts with; the system's when not set.
  void set_open_file_limit(int limit) noexcept { open_file_limit_ = limit; }
  void start(const std::vector<std::string>& args = {"--headless"});
  // True once standard output holds `text`; false when the process ends or time runs out.
  bool wait_for_output(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The exit status, or nothing when the process is still running after `timeout`. A process
  // killed by a signal reports 128 + the signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void send_signal(int signal) const;

  std::string out() const;
  std::string err() const;

 private:
  bool reaped();

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int open_file_limit_ = 0;
  std::optional<int> exit_status_;
};

// Today's session log once it holds every entry of the requests answered so far. The server
// writes its log in the background in arrival order, so this sends a marker SELECT and waits
// (at most 10 s) until the marker's entry shows. Needs LOG=1 and a database with DUAL.
std::string settled_session_log(const ServerProcess& server, std::uint16_t port);

// Starts the server on a free port, its configuration "[SERVER]", "PORT=<port>" and then
// `ini_after_port` (the rest of the [SERVER] section and any other); returns the port once the
// server has logged its start line, and throws when it does not.
std::uint16_t serve_on_free_port(ServerProcess& server, std::string_view ini_after_port);

// As serve_on_free_port, with a reachable database and `extra_ini` appended.
std::uint16_t start_serving(ServerProcess& server, std::string_view extra_ini = {});

}  // namespace merovan::testing
