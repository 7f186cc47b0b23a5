/*
 * Implements the platform-neutral half of the OracleDouble fixture: finding the double and the
 * scenarios, building its command line, making a private temporary folder for the events file, and
 * forming connect strings from the port. The constructor makes the folder first, because
 * arguments() passes events_ as --events, and only then calls the platform's start(), which sets
 * port_. The destructor stops the process before deleting the folder. The events helpers read the
 * JSON lines back and filter them by their "event" field.
 */
#include "oracle/oracle_double.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/platform.hpp"
#include "json/text.hpp"

namespace merovan::db::oracle::testing {

std::filesystem::path double_dir() {
  // CI lays shared/ beside its clone; the variable points elsewhere when it is not there.
  if (const char* dir = std::getenv("ORACLE_DOUBLE_DIR"); dir != nullptr && *dir != '\0') {
    // An empty ORACLE_DOUBLE_DIR counts as unset and falls back to the path fixed at build time.
    return dir;
  }
  return MEROVAN_ORACLE_DOUBLE_DIR;
}

std::filesystem::path scenario_dir() {
  return MEROVAN_ORACLE_SCENARIOS;
}

OracleDouble::OracleDouble(const std::vector<std::string>& options, const std::string& scenario) {
  make_folder();
  port_ = start(arguments(options, scenario));
}

OracleDouble::~OracleDouble() {
  stop();
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if the folder cannot be removed.
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> OracleDouble::arguments(const std::vector<std::string>& options,
                                                 const std::string& scenario) const {
  // Our own scenarios win over the double's examples; if neither exists, the examples path is
  // passed anyway and the double reports it.
  std::filesystem::path scenario_path = scenario_dir() / scenario;
  if (!std::filesystem::exists(scenario_path)) {
    scenario_path = double_dir() / "examples" / scenario;
  }
  // Each path goes through host_path so that the Linux double can open it when the tests run under
  // Wine.
  std::vector<std::string> args = {"/usr/bin/python3", host_path(double_dir() / "oracle_double.py"),
                                   "--port",           "0",
                                   "--scenario",       host_path(scenario_path),
                                   "--events",         host_path(events_)};
  args.insert(args.end(), options.begin(), options.end());
  // A suite can be run once more against another server version (the build does it for 11.2)
  // without a change of its own: the version comes from the environment unless the test chose
  // a version, field version or verifier itself (which 11.2 cannot be combined with).
  const char* version = std::getenv("MEROVAN_ORACLE_SERVER_VERSION");
  // Only exact option strings count, so a form such as "--server-version=11.2" would still get the
  // environment's version added.
  const bool chosen = std::any_of(options.begin(), options.end(), [](const std::string& o) {
    return o == "--server-version" || o == "--field-version" || o == "--verifier";
  });
  if (version != nullptr && *version != '\0' && !chosen) {
    args.insert(args.end(), {"--server-version", version});
  }
  return args;
}

void OracleDouble::make_folder() {
  if (!std::filesystem::exists(double_dir() / "oracle_double.py")) {
    throw std::runtime_error("the Oracle test double is not at " + double_dir().string() +
                             " (set ORACLE_DOUBLE_DIR)");
  }
  // The process id and a random number keep fixtures running in parallel from sharing one folder.
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() /
         ("oracle-double-" + std::to_string(platform::process_id()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
  events_ = dir_ / "events.jsonl";
}

std::string OracleDouble::easy_connect(const std::string& service) const {
  return "127.0.0.1:" + std::to_string(port_) + "/" + service;
}

std::string OracleDouble::descriptor(const std::string& service) const {
  return "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" + std::to_string(port_) +
         "))(CONNECT_DATA=(SERVER=DEDICATED)(SERVICE_NAME=" + service + ")))";
}

// Lines that do not parse are skipped; a missing events file gives an empty vector.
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

// Missing or null fields give an empty string and arrays or objects give "<composite>", so a
// number such as 1403 compares as its text "1403".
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
