#include "pos_server.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "base/text.hpp"
#include "demo_database.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::pos::testing {
namespace {

class Database {
 public:
  explicit Database(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + path.string());
    }
    sqlite3_busy_timeout(db_, 30000);
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* get() const noexcept { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

PosServer::PosServer(std::string_view prepare_sql, bool log)
    : database_(process_.dir() / "erp.db") {
  erp::create_demo_database(database_, {.overwrite = true});
  if (!prepare_sql.empty()) {
    execute(std::string(prepare_sql));
  }
  start(log);
}

PosServer::PosServer(std::filesystem::path database, bool log) : database_(std::move(database)) {
  start(log);
}

std::unique_ptr<PosServer> PosServer::sharing_database_of(const PosServer& other) {
  return std::unique_ptr<PosServer>(new PosServer(other.database_, true));
}

void PosServer::start(bool log) {
  admin_port_ = merovan::testing::free_port();
  port_ = merovan::testing::serve_on_free_port(
      process_, "SERVER=" + base64_encode("sqlite:" + database_.string()) +
                    "\r\n[CONFIG]\r\nEMPR_ID=1\r\nUSR_ID=5\r\nLOG=" + (log ? "1" : "0") +
                    "\r\n[ADMIN]\r\nPORT=" + std::to_string(admin_port_) + "\r\n");
}

merovan::testing::HttpReply PosServer::admin_get(std::string_view path) {
  // The admin port starts just after the main port's start line.
  if (!process_.wait_for_output("Administração em")) {
    throw std::runtime_error("no admin port:\n" + process_.out());
  }
  return merovan::testing::round_trip(admin_port_, merovan::testing::make_request("GET", path));
}

merovan::testing::HttpReply PosServer::post(std::string_view path, std::string_view body) const {
  return merovan::testing::round_trip(
      port_,
      merovan::testing::make_request("POST", path, {"Content-Type: application/json"}, body));
}

Rows PosServer::rows(const std::string& sql) const {
  const Database db(database_);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db.get()));
  }
  Rows out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    auto& row = out.emplace_back();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back();
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, i));
        row.emplace_back(
            std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
      }
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

void PosServer::execute(const std::string& sql) const {
  const Database db(database_);
  char* error = nullptr;
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error == nullptr ? "?" : error;
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

std::string PosServer::session_log() const {
  return merovan::testing::settled_session_log(process_, port_);
}

std::string receipt_body(std::string_view key, std::string_view document, std::string_view numeroNf,
                         std::string_view rotaId, std::string_view caixaId) {
  return R"({"numeroChaveNf":")" + std::string(key) + R"(","xmlNf":")" + base64_encode(document) +
         R"(","numeroNf":")" + std::string(numeroNf) + R"(","rotaId":")" + std::string(rotaId) +
         R"(","caixaId":")" + std::string(caixaId) + R"("})";
}

std::string envelope(bool sucesso, std::string_view mensagem) {
  return R"({"sucesso":")" + std::string(sucesso ? "true" : "false") + R"(","mensagem":")" +
         std::string(mensagem) + R"("})";
}

std::string error_object(std::string_view kind, std::string_view message) {
  return R"({"sucesso":"false","mensagem":")" + std::string(kind) + R"(","dados":"","erro":")" +
         std::string(message) + R"("})";
}

}  // namespace merovan::pos::testing
