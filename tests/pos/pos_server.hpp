#pragma once
// The real server on the substitute ERP: a demo database in the server's folder, company 1,
// user 5, session log on, an admin port; rows read back straight from the SQLite file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"

namespace merovan::pos::testing {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

class PosServer {
 public:
  // `prepare_sql` runs on the fresh demo database before the server starts; `log` is the
  // [CONFIG] LOG switch.
  explicit PosServer(std::string_view prepare_sql = {}, bool log = true);
  // A second server process on the database file of `other`.
  static std::unique_ptr<PosServer> sharing_database_of(const PosServer& other);

  const std::filesystem::path& database() const noexcept { return database_; }

  std::uint16_t port() const noexcept { return port_; }
  // A GET on the admin port, and its /metrics text.
  merovan::testing::HttpReply admin_get(std::string_view path);
  std::string metrics() { return admin_get("/metrics").body; }
  merovan::testing::HttpReply post(std::string_view path, std::string_view body) const;
  // Every row of a query on the database file; NULL as nothing, everything else as text.
  Rows rows(const std::string& sql) const;
  void execute(const std::string& sql) const;
  // The session log once it holds the entries of every request answered so far.
  std::string session_log() const;

 private:
  PosServer(std::filesystem::path database, bool log);
  void start(bool log);

  merovan::testing::ServerProcess process_;
  std::filesystem::path database_;
  std::uint16_t port_ = 0;
  std::uint16_t admin_port_ = 0;
};

// A receipt body: the document as Base64, the other members as JSON strings.
std::string receipt_body(std::string_view key, std::string_view document,
                         std::string_view numeroNf = "77", std::string_view rotaId = "3",
                         std::string_view caixaId = "9");

// The exact bytes of the envelopes and error objects the POS routes answer with.
std::string envelope(bool sucesso, std::string_view mensagem);
std::string error_object(std::string_view kind, std::string_view message);

}  // namespace merovan::pos::testing
