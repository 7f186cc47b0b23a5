#pragma once
// The one place that starts and stops the HTTP server, whichever face the program shows: the
// headless program, the desktop window (Qt or Win32) and the Windows service all hold one
// controller, so a start logs the same lines and a stop drains, abandons, flushes and logs
// off the same way everywhere.
#include <chrono>
#include <memory>
#include <string>

#include "api/http/server.hpp"
#include "service/data_module.hpp"
#include "shell/startup.hpp"

namespace merovan::shell {

enum class StartOutcome {
  Started,         // the server listens
  AlreadyRunning,  // nothing done: a server was running
  NotConfigured,   // no port, or the database did not answer: the reason is logged
  CannotListen,    // the port is taken or invalid: the reason is returned, not logged
};

struct StartResult {
  StartOutcome outcome;
  // The failure's message for CannotListen; empty otherwise.
  std::string reason;
};

class ServerController {
 public:
  // Requests in progress get this long to be answered when the server stops.
  static constexpr std::chrono::seconds kStopGrace{10};

  // `dm` is the caller's long-lived data module (its screen sink shows the log); it must
  // outlive the controller.
  explicit ServerController(service::TDmMerovan& dm) : dm_(dm), startup_(dm) {}
  // Stops a server still running, as stop() does.
  ~ServerController();
  ServerController(const ServerController&) = delete;
  ServerController& operator=(const ServerController&) = delete;

  // Reads the port, checks the database and listens, logging each step (Startup).
  StartResult start();

  // Stops listening, gives the requests in progress kStopGrace, writes what the session log
  // holds and logs off the idle database sessions. Requests still running then are abandoned:
  // their server is never destroyed (that would wait for them), one line says how many, and
  // the process must end with endProcess(). Returns how many were abandoned; 0 when nothing ran.
  int stop();

  bool running() const noexcept { return server_ != nullptr; }
  // The running server, or null.
  const api::http::HttpServer* server() const noexcept { return server_.get(); }
  // Whether any stop so far abandoned requests.
  bool requestsAbandoned() const noexcept { return abandoned_ > 0; }

  // Ends the process with `status` after a stop: returns it when nothing was abandoned, so
  // the caller returns it from main; otherwise ends at once (the abandoned requests' threads
  // must not meet the static destructors).
  int endProcess(int status) const;

  Startup& startup() noexcept { return startup_; }

 private:
  service::TDmMerovan& dm_;
  Startup startup_;
  std::unique_ptr<api::http::HttpServer> server_;
  int abandoned_ = 0;
};

}  // namespace merovan::shell
