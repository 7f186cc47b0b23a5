#include "base/platform.hpp"
#include "base/program_dir.hpp"
#include "db/connection.hpp"
#include "db/oracle/provider.hpp"
#include "db/sqlite/provider.hpp"

namespace merovan::db {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";

}  // namespace

std::unique_ptr<Connection> connect(const ConnectParams& params) {
  const std::string_view server = params.server;
  if (server.starts_with(kSqlitePrefix)) {
    auto path = platform::path_from_utf8(server.substr(kSqlitePrefix.size()));
    if (path.is_relative()) {
      path = program_dir() / path;
    }
    return sqlite::open(path, params.statement_timeout_seconds);
  }
  return oracle::open(params);
}

}  // namespace merovan::db
