#pragma once
// The protocol test double (a fake Oracle server in Python) as a test fixture: started on a
// free loopback port, stopped with SIGTERM, its events file read back as JSON lines. The
// Windows build of the tests runs under Wine and starts the double as a Linux program.
#include <filesystem>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace merovan::db::oracle::testing {

class OracleDouble {
 public:
  // Extra command-line options, e.g. {"--verifier", "11g"}. MEROVAN_ORACLE_SERVER_VERSION in
  // the environment ("11.2") adds --server-version unless the options choose a version.
  explicit OracleDouble(const std::vector<std::string>& options = {},
                        const std::string& scenario = "erp.json");
  ~OracleDouble();
  OracleDouble(const OracleDouble&) = delete;
  OracleDouble& operator=(const OracleDouble&) = delete;

  int port() const noexcept { return port_; }
  std::string easy_connect(const std::string& service = "FREEPDB1") const;
  std::string descriptor(const std::string& service = "FREEPDB1") const;

  // Stops the double (all events written then) and returns every event, in order.
  std::vector<json::Value> stop_and_read_events();
  // Events so far (the double flushes each line as it writes it).
  std::vector<json::Value> events() const;

 private:
  void make_folder();
  std::vector<std::string> arguments(const std::vector<std::string>& options,
                                     const std::string& scenario) const;
  // Starts the double (argument 0 is its interpreter) and returns the port it listens on.
  int start(const std::vector<std::string>& args);
  void stop() noexcept;

  int pid_ = -1;  // the double's process id on the host
  int port_ = 0;
  std::filesystem::path dir_;
  std::filesystem::path events_;
};

// Helpers over events.
std::string text_of(const json::Value& event, const std::string& field);
std::vector<json::Value> of_kind(const std::vector<json::Value>& events, const std::string& kind);
// A path as the double's own system (Linux) names it.
std::string host_path(const std::filesystem::path& path);
// The scenario folder of the double and our own scenarios.
std::filesystem::path double_dir();
std::filesystem::path scenario_dir();

}  // namespace merovan::db::oracle::testing
