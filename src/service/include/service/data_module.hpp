#pragma once
// The data module: the unit of work. One instance serves one HTTP request (and one lives
// with the window); it carries the company and user ids, the log switch, the session log
// and one database connection that opens at the first statement and closes with the
// instance. An instance is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/query.hpp"
#include "service/log.hpp"

namespace merovan::service {

class TDmMerovan {
 public:
  // Runs DataModuleCreate: reads EMPR_ID, USR_ID and LOG; with LOG on, fixes and creates the
  // day folder.
  TDmMerovan();
  TDmMerovan(const TDmMerovan&) = delete;
  TDmMerovan& operator=(const TDmMerovan&) = delete;
  ~TDmMerovan();

  std::int32_t empId() const noexcept { return empId_; }
  std::int32_t userId() const noexcept { return userId_; }
  bool boolLog() const noexcept { return boolLog_; }

  // The screen sink (the window's log control); not owned; null for request instances.
  void setScreenSink(ScreenSink* sink) noexcept { Fmemo_ = sink; }

  // Shows the entry on the screen sink and, when [CONFIG] LOG is on now, queues it for the top
  // of the day's session log file (session_log.hpp): the caller never waits on the file. A
  // log that cannot be written is reported (session_log.hpp), never thrown.
  void HandleLog(std::string_view entry);
  // The session log file, creating the day folder when needed.
  std::filesystem::path GetSessionLogFileName();

  // A new query on this instance's connection; logs the statement text when LOG was on at
  // creation. Nothing reaches the database until the caller opens or executes it.
  std::unique_ptr<db::Query> PrepareCons(std::string_view strSQL);

  // Opens the connection; false with the failure's message when that fails. The connection
  // stays open after a good check.
  bool StatusDB(std::string& strError);

  // [SERVER] PORT, or kMissingPort.
  std::int32_t GetServerPort() const;

  db::LazyConnection& DbConexao() noexcept { return DbConexao_; }

 private:
  void DataModuleCreate();
  static db::ConnectParams DbConexaoBeforeConnect();

  db::LazyConnection DbConexao_;
  std::filesystem::path strSessionLogFile_;
  std::filesystem::path strDirLog_;
  bool boolLog_ = false;
  std::int32_t empId_ = 0;
  std::int32_t userId_ = 0;
  ScreenSink* Fmemo_ = nullptr;
};

}  // namespace merovan::service
