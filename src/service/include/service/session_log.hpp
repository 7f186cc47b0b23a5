#pragma once
// The day's session log file: newest entry on top, each entry "[hh:mm:ss:zz] - " + its text +
// CR LF, its own lines top-down. Requests hand their entries to one writer thread and go on;
// the writer prepends everything queued in one rewrite: the new entries, then the old content
// copied file to file (not through memory), into a new file that replaces the old one by a
// rename, so a crash leaves either the old log or the new one, whole.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "service/log.hpp"

namespace merovan::service {

// The entry as it stands in the file.
std::string stamped_session_entry(std::string_view entry,
                                  std::chrono::system_clock::time_point when);

// Puts `stamped` entries (oldest first) on top of `file` in one rewrite: the newest ends on
// top. Creates the file and its folder when missing. Throws std::filesystem::filesystem_error
// when the file cannot be read or written; the old file is then left as it was.
void prepend_session_entries(const std::filesystem::path& file,
                             const std::vector<std::string>& stamped);

// One entry, written before the call returns.
void prepend_session_entry(const std::filesystem::path& file, std::string_view entry,
                           std::chrono::system_clock::time_point when);

// Queues an entry for `file`; the writer thread puts it there within about a second. Returns
// at once, unless far more than the writer can keep up with is waiting (tens of MiB), which
// it then waits for. A write that fails is reported on standard error, once per distinct
// failure; nothing is thrown to the caller. Safe on any thread.
void queue_session_entry(std::filesystem::path file, std::string_view entry,
                         std::chrono::system_clock::time_point when);

// Says on standard error, and on the sink set below, that the session log cannot be written:
// once per distinct failure, not once per entry. Safe on any thread.
void report_session_log_failure(const std::string& failure);
// Where failures are shown besides standard error (the window's log); nullptr for none. Not
// owned; must outlive its use.
void set_session_log_failure_sink(ScreenSink* sink);

// Returns once every entry queued before the call is in its file (or its write failed). The
// program calls it before it exits; the queue is also written when the process ends normally.
void flush_session_log();

// Entries written since the start, entries queued but not written yet, and entries whose
// write failed (counted apart from the written ones).
struct SessionLogCounts {
  std::uint64_t written = 0;
  std::uint64_t waiting = 0;
  std::uint64_t failed = 0;
};
SessionLogCounts session_log_counts();

}  // namespace merovan::service
