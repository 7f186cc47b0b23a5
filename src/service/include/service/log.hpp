#pragma once
// The session log's screen sink and folders (its file is written by session_log.hpp) and the
// error log (one file per error). Both are switched by [CONFIG] LOG, read anew for every entry.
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

// The error log: when [CONFIG] LOG is on, writes `entry` + CR LF as the whole content of a new
// file in the day folder, "hhmmsszz_err.txt", or "hhmmsszz_N_err.txt" (N = 1, 2, ...) when an
// earlier error of the same millisecond has that name already. Readable by the server's
// account only. Failures propagate.
void HandleErrorLog(std::string_view entry);

// An entry as the log files hold it. The entry's own line breaks (CR LF, or a lone LF) and
// tabs stay; every other control character (C0, DEL, C1) becomes "\xHH", so that nothing a
// client sent can move a terminal's cursor or end a line; a line after the first that begins
// with "[" and a digit, as an entry's time prefix does, gets a blank in front, so that a
// client's text can never pass for an entry of its own.
std::string neutralised_entry(std::string_view entry);

}  // namespace merovan::service
