#include "service/data_module.hpp"

#include <exception>

#include "service/config.hpp"
#include "service/session_log.hpp"

namespace merovan::service {

TDmMerovan::TDmMerovan() : DbConexao_(&TDmMerovan::DbConexaoBeforeConnect) {
  DataModuleCreate();
}

TDmMerovan::~TDmMerovan() = default;

void TDmMerovan::DataModuleCreate() {
  const auto config = read_config();
  empId_ = config.read_integer("CONFIG", "EMPR_ID", 0);
  userId_ = config.read_integer("CONFIG", "USR_ID", 0);
  boolLog_ = config.read_switch("CONFIG", "LOG");
  if (boolLog_) {
    strDirLog_ = day_folder(std::chrono::system_clock::now());
    // A folder that cannot be made now fails later, when the log writes into it.
    std::error_code ignored;
    std::filesystem::create_directories(strDirLog_, ignored);
  }
  Fmemo_ = nullptr;
}

db::ConnectParams TDmMerovan::DbConexaoBeforeConnect() {
  const auto config = read_config();
  db::ConnectParams params;
  params.server = config.read_base64_text("SERVER", "SERVER");
  params.user = config.read_base64_text("SERVER", "SERVER1");
  params.password = config.read_base64_text("SERVER", "SERVER2");
  params.reuse = config.read_integer("SERVER", "REUSE_SESSIONS", 1) != 0;
  params.statement_timeout_seconds = config.read_integer("SERVER", "STATEMENT_TIMEOUT", 0);
  return params;
}

void TDmMerovan::HandleLog(std::string_view entry) {
  if (Fmemo_ != nullptr) {
    // Standard output is often a terminal or the journal: no client's escape reaches it.
    Fmemo_->show(neutralised_entry(entry));
  }
  if (!read_config().read_switch("CONFIG", "LOG")) {
    return;
  }
  // A log is for people: one that cannot be written is reported, and the work goes on.
  try {
    queue_session_entry(GetSessionLogFileName(), entry, std::chrono::system_clock::now());
  } catch (const std::exception& failure) {
    report_session_log_failure(failure.what());
  }
}

std::filesystem::path TDmMerovan::GetSessionLogFileName() {
  if (!strSessionLogFile_.empty() && std::filesystem::exists(strSessionLogFile_)) {
    return strSessionLogFile_;
  }
  if (strDirLog_.empty()) {
    strDirLog_ = day_folder(std::chrono::system_clock::now());
  }
  std::filesystem::create_directories(strDirLog_);
  strSessionLogFile_ = strDirLog_ / "log.txt";
  return strSessionLogFile_;
}

std::unique_ptr<db::Query> TDmMerovan::PrepareCons(std::string_view strSQL) {
  auto query = std::make_unique<db::Query>(DbConexao_, strSQL);
  if (boolLog_) {
    HandleLog(query->sql());
  }
  return query;
}

bool TDmMerovan::StatusDB(std::string& strError) {
  strError.clear();
  try {
    DbConexao_.get();
    return DbConexao_.is_open();
  } catch (const std::exception& failure) {
    strError = failure.what();
    return false;
  }
}

std::int32_t TDmMerovan::GetServerPort() const {
  return read_config().read_integer("SERVER", "PORT", kMissingPort);
}

}  // namespace merovan::service
