#pragma once
// The session log (screen sink plus the day's file, newest entry on top) and the error log
// (one file per error). Both are switched by [CONFIG] LOG, read anew for every entry.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace merovan::service {

// Where session log entries are shown: the window's log control, or standard output when
// running headless. Implementations must not throw.
class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  virtual void show(std::string_view entry) noexcept = 0;
};

// The log root beside the executable and the day folder of a local date ("log/20230424/").
std::filesystem::path log_root();
std::filesystem::path day_folder(std::chrono::system_clock::time_point when);

// "hh:mm:ss:zz" and "hhmmsszz_" of a local time: milliseconds with at least two digits.
std::string log_time_text(std::chrono::system_clock::time_point when);
std::string error_file_stamp(std::chrono::system_clock::time_point when);

// Inserts an entry at the top of the session log file under one process-wide lock, so that
// concurrent writers neither lose entries nor fail on each other's file. Throws
// std::filesystem::filesystem_error when the file cannot be read or written.
void prepend_session_entry(const std::filesystem::path& file, std::string_view entry,
                           std::chrono::system_clock::time_point when);

// The error log: when [CONFIG] LOG is on, writes `entry` + CR LF as the whole content of the
// day folder's "hhmmsszz_err.txt". Failures propagate.
void HandleErrorLog(std::string_view entry);

}  // namespace merovan::service
