#pragma once
// The start-up sequence: read the port, check the database, start the HTTP server. The window
// and the headless program both run it on their own data module, whose screen sink shows the
// log lines (the window's log control, or standard output).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/http/server.hpp"
#include "service/config.hpp"
#include "service/data_module.hpp"

namespace merovan::shell {

class Startup {
 public:
  // `dm` is the caller's long-lived data module; it must outlive this object.
  explicit Startup(service::TDmMerovan& dm) : dm_(dm) {}

  // Reads the port and checks the database, logging each step. True exactly when a port is
  // configured and the database answered; `strStatusDB` holds the database's message when it
  // did not.
  bool PrepareServer(std::int32_t& intPorta, std::string& strStatusDB);

  // Starts listening and logs "Servidor iniciado na porta N". A port that cannot be listened
  // on throws (merovan::Failure) before anything is logged.
  std::unique_ptr<api::http::HttpServer> StartServer(std::int32_t intPorta);

  // The whole sequence: on success the running server; otherwise the reason is logged (the
  // database's message, or an empty line when only the port was missing) and nothing is
  // returned.
  std::unique_ptr<api::http::HttpServer> PrepareAndStart();

  void logTela(std::string_view text) { dm_.HandleLog(text); }

 private:
  service::TDmMerovan& dm_;
};

}  // namespace merovan::shell
