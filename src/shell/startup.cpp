/*
 * Runs the start-up steps on the caller's data module, logging each one through logTela.
 * PrepareServer checks the port and the database, StartServer listens and attaches the optional
 * admin server, and PrepareAndStart chains the two.
 */
#include "shell/startup.hpp"

#include <exception>

#include "api/http/security.hpp"

namespace merovan::shell {

bool Startup::PrepareServer(std::int32_t& intPorta, std::string& strStatusDB) {
  strStatusDB.clear();
  logTela("Checando a porta do server...");
  intPorta = dm_.GetServerPort();
  logTela("Checando conexão com o banco de dados...");
  const bool boolStatusDB = dm_.StatusDB(strStatusDB);
  // The database is checked and logged even when the port is missing, and both results decide
  // readiness together.
  const bool ready = intPorta != service::kMissingPort && boolStatusDB;
  logTela(ready ? "Parametros de configurações OK!"
                : "Verifique o arquivo de configurações merovan.ini");
  return ready;
}

std::unique_ptr<api::http::HttpServer> Startup::StartServer(std::int32_t intPorta) {
  // A listen failure throws here, before any line is logged.
  auto server = api::http::StartServer(intPorta);
  logTela("Servidor iniciado na porta " + std::to_string(intPorta));
  logTela(api::http::token_start_line());
  // The admin port is a help for the people who run the server: when it cannot listen, the
  // server goes on without it.
  try {
    // A null result means no admin server, and nothing is logged for it.
    if (auto admin = api::http::StartAdminServer()) {
      logTela("Administração em " + admin->endpoint());
      server->attach(std::move(admin));
    }
  } catch (const std::exception& failure) {
    logTela(std::string("Administração não iniciada: ") + failure.what());
  }
  return server;
}

std::unique_ptr<api::http::HttpServer> Startup::PrepareAndStart() {
  std::int32_t intPorta = 0;
  std::string strStatusDB;
  if (!PrepareServer(intPorta, strStatusDB)) {
    logTela(strStatusDB);
    return nullptr;
  }
  return StartServer(intPorta);
}

}  // namespace merovan::shell
