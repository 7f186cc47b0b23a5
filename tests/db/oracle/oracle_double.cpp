#include "oracle/oracle_double.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "json/text.hpp"

namespace merovan::db::oracle::testing {

std::filesystem::path double_dir() {
  // CI lays shared/ beside its clone; the variable points elsewhere when it is not there.
  if (const char* dir = std::getenv("ORACLE_DOUBLE_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return MEROVAN_ORACLE_DOUBLE_DIR;
}

std::filesystem::path scenario_dir() {
  return MEROVAN_ORACLE_SCENARIOS;
}

OracleDouble::OracleDouble(std::vector<std::string> options, const std::string& scenario) {
  if (!std::filesystem::exists(double_dir() / "oracle_double.py")) {
    throw std::runtime_error("the Oracle test double is not at " + double_dir().string() +
                             " (set ORACLE_DOUBLE_DIR)");
  }
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() /
         ("oracle-double-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
  events_ = dir_ / "events.jsonl";
  std::filesystem::path scenario_path = scenario_dir() / scenario;
  if (!std::filesystem::exists(scenario_path)) {
    scenario_path = double_dir() / "examples" / scenario;
  }
  std::vector<std::string> args = {"/usr/bin/python3", (double_dir() / "oracle_double.py").string(),
                                   "--port",           "0",
                                   "--scenario",       scenario_path.string(),
                                   "--events",         events_.string()};
  args.insert(args.end(), options.begin(), options.end());
  int out[2];
  if (::pipe(out) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test that dies without its destructor takes the double with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') {
    line.push_back(c);
  }
  ::close(out[0]);
  if (!line.starts_with("LISTENING ")) {
    stop();
    throw std::runtime_error("the Oracle double did not start: \"" + line + "\"");
  }
  port_ = std::stoi(line.substr(10));
}

OracleDouble::~OracleDouble() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void OracleDouble::stop() noexcept {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

std::string OracleDouble::easy_connect(const std::string& service) const {
  return "127.0.0.1:" + std::to_string(port_) + "/" + service;
}

std::string OracleDouble::descriptor(const std::string& service) const {
  return "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" + std::to_string(port_) +
         "))(CONNECT_DATA=(SERVER=DEDICATED)(SERVICE_NAME=" + service + ")))";
}

std::vector<json::Value> OracleDouble::events() const {
  std::vector<json::Value> out;
  std::ifstream in(events_);
  std::string line;
  while (std::getline(in, line)) {
    if (auto v = json::parse(line)) {
      out.push_back(std::move(*v));
    }
  }
  return out;
}

std::vector<json::Value> OracleDouble::stop_and_read_events() {
  stop();
  return events();
}

std::string text_of(const json::Value& event, const std::string& field) {
  const json::Value* v = event.find(field);
  if (v == nullptr || v->is_null()) {
    return {};
  }
  if (v->is_string()) {
    return v->as_string();
  }
  if (v->type() == json::Value::Type::Number) {
    return v->as_number_text();
  }
  if (v->type() == json::Value::Type::Boolean) {
    return v->as_bool() ? "true" : "false";
  }
  return "<composite>";
}

std::vector<json::Value> of_kind(const std::vector<json::Value>& events, const std::string& kind) {
  std::vector<json::Value> out;
  for (const auto& e : events) {
    if (text_of(e, "event") == kind) {
      out.push_back(e);
    }
  }
  return out;
}

}  // namespace merovan::db::oracle::testing
