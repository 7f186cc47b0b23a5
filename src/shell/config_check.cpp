/*
 * Implements the two setup commands. check_config reads merovan.ini the way the server does and
 * prints, through a Report, one line per finding and one per problem, counting the problems to
 * choose the exit status. It checks the port, the token, the security warnings, the three Base64
 * connection values, ids and switches, and only then opens a database session with the gathered
 * parameters, so an unreachable database never hides configuration problems. encode_value turns
 * one line of input into Base64.
 */
#include "shell/config_check.hpp"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "api/http/security.hpp"
#include "base/platform.hpp"
#include "base/program_dir.hpp"
#include "base/text.hpp"
#include "db/connection.hpp"
#include "service/config.hpp"

namespace merovan::shell {
namespace {

// The 64 Base64 digits plus the '=' padding; base64_value also lets blanks and tabs through.
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}
  void found(const std::string& what, const std::string& value) {
    out_ << what << ": " << value << '\n';
  }
  void problem(const std::string& text) {
    out_ << "problem: " << text << '\n';
    ++problems_;
  }
  // check_config compares this count before and after a group of checks to learn whether that
  // group reported anything.
  int problems() const { return problems_; }

 private:
  std::ostream& out_;
  int problems_ = 0;
};

// A [SERVER] value as text: Base64 of UTF-8. The server itself skips stray characters, but a
// value that holds any is almost always plain text pasted where its Base64 belongs.
std::optional<std::string> base64_value(const service::IniFile& config, const char* key,
                                        Report& report) {
  const auto raw = config.read_string("SERVER", key);
  // A missing or empty value returns nothing without a problem, leaving the caller to decide
  // whether absence matters.
  if (!raw || raw->empty()) {
    return std::nullopt;
  }
  for (const char c : *raw) {
    // Any other character rejects the whole value: a user name such as scott@db fails on '@'
    // before decoding is tried.
    if (kBase64Alphabet.find(c) == std::string_view::npos && c != ' ' && c != '\t') {
      report.problem(std::string(key) + " is not Base64 (it holds '" + std::string(1, c) +
                     "'); encode it with merovan-server --encode");
      return std::nullopt;
    }
  }
  auto text = base64_decode_lenient(*raw);
  // Decoded bytes that are not valid UTF-8 are rejected with their own message.
  if (!is_valid_utf8(text)) {
    report.problem(std::string(key) + " is Base64, but not of UTF-8 text");
    return std::nullopt;
  }
  return text;
}

void check_port(const service::IniFile& config, Report& report) {
  // The raw text is read first so that a missing port and an unparseable one get different
  // messages; read_integer returns kMissingPort for a missing one.
  const auto raw = config.read_string("SERVER", "PORT");
  if (!raw || raw->empty()) {
    report.problem("[SERVER] PORT is missing: the server will not start");
    return;
  }
  const auto port = config.read_integer("SERVER", "PORT", service::kMissingPort);
  if (port == service::kMissingPort) {
    report.problem("[SERVER] PORT '" + *raw + "' is not a number");
  } else if (port < 1 || port > 65535) {
    report.problem("[SERVER] PORT " + std::to_string(port) + " is outside 1-65535");
  } else {
    report.found("port", std::to_string(port));
  }
}

void check_id(const service::IniFile& config, const char* key, const char* meaning,
              Report& report) {
  const auto raw = config.read_string("CONFIG", key);
  if (!raw || raw->empty()) {
    report.problem(std::string("[CONFIG] ") + key + " is missing: the " + meaning + " is 0");
    return;
  }
  // INT32_MIN written as an expression because the literal 2147483648 does not fit an int; it is
  // the default that marks an unparseable value.
  constexpr std::int32_t kNotANumber = -2147483647 - 1;
  const auto value = config.read_integer("CONFIG", key, kNotANumber);
  if (value == kNotANumber) {
    report.problem(std::string("[CONFIG] ") + key + " '" + *raw + "' is not a number");
    return;
  }
  report.found(meaning, std::to_string(value));
}

// Opens a session with the values read, outside the pool the server uses.
void check_session(const db::ConnectParams& params, Report& report) {
  // Only the connect is timed; the session is closed after the measurement.
  const auto start = std::chrono::steady_clock::now();
  try {
    auto session = db::connect(params);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    session->close();
    report.found("database session", "opened in " + std::to_string(took.count()) + " ms");
  } catch (const std::exception& failure) {
    report.problem(std::string("the database session failed: ") + failure.what());
  }
}

}  // namespace

int check_config(std::ostream& out) {
  Report report(out);
  const auto path = service::config_path();
  report.found("configuration", platform::utf8_of(path));
  // Without the file, the later checks would only see defaults, so the check stops here with
  // status 1 and no summary line.
  if (!std::filesystem::is_regular_file(path)) {
    report.problem("there is no merovan.ini beside the program");
    return 1;
  }
  const auto config = service::read_config();
  check_port(config, report);
  if (const auto problem = api::http::token_problem(config)) {
    report.problem(*problem);
  }
  for (const auto& warning : api::http::config_security_warnings(config, path)) {
    // Warnings are printed but not counted, so they never change the exit status.
    out << "warning: " << warning << '\n';
  }

  const int problems_before = report.problems();
  const auto server = base64_value(config, "SERVER", report);
  const auto user = base64_value(config, "SERVER1", report);
  const auto password = base64_value(config, "SERVER2", report);
  // True when none of the three values was malformed. The missing-value problems below are added
  // only then, so a value that failed to decode is not also reported as missing.
  const bool values_readable = report.problems() == problems_before;
  db::ConnectParams params;
  if (!server) {
    if (values_readable) {
      report.problem("[SERVER] SERVER is missing: no database to connect to");
    }
  } else if (server->starts_with("sqlite:")) {
    // 7 is the length of "sqlite:". A relative file such as sqlite:data/erp.db is shown resolved
    // against the program folder, while params.server keeps the text as written.
    auto file = platform::path_from_utf8(server->substr(7));
    if (file.is_relative()) {
      file = program_dir() / file;
    }
    report.found("database", "substitute ERP in the SQLite file " + platform::utf8_of(file));
    params.server = *server;
  } else {
    report.found("database", "Oracle at " + *server);
    report.found("database user", user.value_or("(none)"));
    // The password is reported only as present or absent.
    report.found("password", password ? "set" : "(none)");
    if (!user && values_readable) {
      report.problem("[SERVER] SERVER1 (the database user) is missing");
    }
    if (!password && values_readable) {
      report.problem("[SERVER] SERVER2 (the password) is missing");
    }
    params = {.server = *server, .user = user.value_or(""), .password = password.value_or("")};
  }

  check_id(config, "EMPR_ID", "company id", report);
  check_id(config, "USR_ID", "user id", report);
  report.found("log", config.read_switch("CONFIG", "LOG") ? "on" : "off");
  report.found("[VARS] names", std::to_string(config.read_section("VARS").size()));
  // STATEMENT_TIMEOUT defaults to 0 here, so only a configured value above
  // db::kMaxStatementTimeoutSeconds adds a line.
  if (const auto limit = config.read_integer("SERVER", "STATEMENT_TIMEOUT", 0);
      limit > db::kMaxStatementTimeoutSeconds) {
    report.found("statement time limit", std::to_string(db::kMaxStatementTimeoutSeconds) +
                                             " s (STATEMENT_TIMEOUT " + std::to_string(limit) +
                                             " is above the longest limit taken)");
  }
  // REUSE_SESSIONS defaults to 1; only an explicit 0 is reported.
  if (config.read_integer("SERVER", "REUSE_SESSIONS", 1) == 0) {
    report.found("database sessions", "one per request");
  }

  // params.server stays empty when SERVER was missing or unreadable, and then no session is tried.
  if (!params.server.empty()) {
    check_session(params, report);
  }
  out << (report.problems() == 0 ? "OK" : std::to_string(report.problems()) + " problem(s)")
      << '\n';
  return report.problems() == 0 ? 0 : 1;
}

int encode_value(std::istream& in, std::ostream& out) {
  std::string value;
  bool read = false;
  // Terminal handling applies only when the stream is std::cin itself, compared by address; any
  // other stream is read plainly.
  if (&in == &std::cin) {
    // A secret typed at a terminal is not shown on it.
    const platform::HiddenTerminalInput hidden;
    if (hidden.is_terminal()) {
      // The prompt goes to standard error so that standard output carries only the Base64 line.
      std::cerr << "Value: " << std::flush;
    }
    read = static_cast<bool>(std::getline(in, value));
    if (hidden.is_terminal()) {
      std::cerr << '\n';
    }
  } else {
    read = static_cast<bool>(std::getline(in, value));
  }
  // Only end of input with nothing read fails; an empty line is encoded.
  if (!read) {
    std::cerr << "merovan-server: nothing to encode on standard input\n";
    return 1;
  }
  // getline keeps the carriage return of a CRLF line, which would otherwise be encoded into the
  // value.
  if (!value.empty() && value.back() == '\r') {
    value.pop_back();
  }
  out << base64_encode(value) << '\n';
  return 0;
}

}  // namespace merovan::shell
