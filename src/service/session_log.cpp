#include "service/session_log.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/platform.hpp"
#include "service/log.hpp"

namespace merovan::service {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Beyond this much text waiting, a caller waits for the writer instead of growing the queue.
constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;
// At most about four rewrites a second; an entry still reaches the file well within a second.
constexpr std::chrono::milliseconds kMinRewriteInterval{250};

// A new file beside the log, unique to this process, renamed over the log when complete.
fs::path temporary_beside(const fs::path& file) {
  static std::atomic<unsigned> counter{0};
  fs::path temporary = file;
  temporary +=
      "." + std::to_string(platform::process_id()) + "." + std::to_string(counter++) + ".tmp";
  return temporary;
}

struct FailureReports {
  std::mutex mutex;
  std::string last;
  ScreenSink* sink = nullptr;
};

FailureReports& failure_reports() {
  static FailureReports reports;
  return reports;
}

// A write that works again: the next failure, even the same as before, is said again.
void session_log_recovered() {
  auto& reports = failure_reports();
  std::lock_guard lock(reports.mutex);
  reports.last.clear();
}

struct Pending {
  fs::path file;
  std::string stamped;
};

class SessionLogWriter {
 public:
  static SessionLogWriter& instance() {
    static SessionLogWriter writer;
    return writer;
  }

  ~SessionLogWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  SessionLogWriter(const SessionLogWriter&) = delete;
  SessionLogWriter& operator=(const SessionLogWriter&) = delete;

  void queue(fs::path file, std::string stamped) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return queued_bytes_ < kMaxQueuedBytes || stopping_; });
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { run(); });
    }
    queued_bytes_ += stamped.size();
    queue_.push_back({std::move(file), std::move(stamped)});
    ++queued_;
    work_.notify_one();
  }

  SessionLogCounts counts() {
    std::lock_guard lock(mutex_);
    return {written_ - failed_, queued_ - written_, failed_};
  }

  void flush() {
    std::unique_lock lock(mutex_);
    const auto target = queued_;
    ++flushers_;
    work_.notify_one();
    done_.wait(lock, [&] { return written_ >= target || !thread_.joinable(); });
    --flushers_;
  }

 private:
  SessionLogWriter() = default;

  void run() {
    std::unique_lock lock(mutex_);
    auto last_write = std::chrono::steady_clock::now() - kMinRewriteInterval;
    while (true) {
      work_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) {
        return;  // stopping with nothing left
      }
      // Every rewrite copies the whole day's log: entries that come close together share one.
      work_.wait_until(lock, last_write + kMinRewriteInterval,
                       [&] { return stopping_ || flushers_ > 0; });
      last_write = std::chrono::steady_clock::now();
      std::deque<Pending> batch;
      batch.swap(queue_);
      lock.unlock();
      const auto failed = write_batch(batch);
      lock.lock();
      failed_ += failed;
      for (const auto& pending : batch) {
        queued_bytes_ -= pending.stamped.size();
      }
      written_ += batch.size();
      done_.notify_all();
    }
  }

  // Entries for one file stay together in arrival order; the day may change inside a batch.
  // Returns how many entries could not be written.
  std::uint64_t write_batch(const std::deque<Pending>& batch) {
    std::uint64_t failed = 0;
    std::size_t begin = 0;
    while (begin < batch.size()) {
      std::size_t end = begin;
      std::vector<std::string> stamped;
      while (end < batch.size() && batch[end].file == batch[begin].file) {
        stamped.push_back(batch[end].stamped);
        ++end;
      }
      try {
        prepend_session_entries(batch[begin].file, stamped);
        session_log_recovered();
      } catch (const std::exception& failure) {
        report_session_log_failure(failure.what());
        failed += end - begin;
      }
      begin = end;
    }
    return failed;
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Pending> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;  // handled by the writer, failed or not
  std::uint64_t failed_ = 0;
  int flushers_ = 0;  // callers waiting for everything to be written: no gathering then
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void report_session_log_failure(const std::string& failure) {
  auto& reports = failure_reports();
  std::lock_guard lock(reports.mutex);
  if (failure == reports.last) {
    return;
  }
  reports.last = failure;
  const std::string text = "The session log cannot be written: " + failure;
  std::fprintf(stderr, "merovan-server: %s\n", text.c_str());
  if (reports.sink != nullptr) {
    reports.sink->show(text);
  }
}

void set_session_log_failure_sink(ScreenSink* sink) {
  auto& reports = failure_reports();
  std::lock_guard lock(reports.mutex);
  reports.sink = sink;
}

std::string stamped_session_entry(std::string_view entry,
                                  std::chrono::system_clock::time_point when) {
  std::string stamped;
  stamped.reserve(entry.size() + 24);
  stamped.append("[")
      .append(log_time_text(when))
      .append("] - ")
      .append(neutralised_entry(entry))
      .append("\r\n");
  return stamped;
}

void prepend_session_entries(const fs::path& file, const std::vector<std::string>& stamped) {
  if (!file.parent_path().empty()) {
    fs::create_directories(file.parent_path());
  }
  auto old = platform::File::open_for_reading(file);
  std::uint64_t body_start = 0;
  std::uint64_t body_end = 0;
  bool had_bom = false;
  bool body_ends_in_line_break = true;
  if (old) {
    body_end = old->size();
    had_bom = old->read_at(0, kUtf8Bom.size()) == kUtf8Bom;
    body_start = had_bom ? kUtf8Bom.size() : 0;
    body_ends_in_line_break = body_end == body_start || old->read_at(body_end - 1, 1) == "\n";
  }

  const fs::path temporary = temporary_beside(file);
  auto out = platform::File::create(temporary);
  try {
    std::string top(had_bom ? kUtf8Bom : std::string_view());
    for (std::size_t i = stamped.size(); i-- > 0;) {  // the newest on top
      top += stamped[i];
    }
    out.write(top);
    if (old) {
      // The old log goes across in pieces: the program's memory never holds all of it.
      out.append_range(*old, body_start, body_end - body_start);
      if (!body_ends_in_line_break) {
        out.write("\r\n");  // every line ends in CR LF, the last one too
      }
    }
    // Windows replaces no file that is still open.
    old.reset();
    out.close();
    platform::replace_file(temporary, file);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

void prepend_session_entry(const fs::path& file, std::string_view entry,
                           std::chrono::system_clock::time_point when) {
  prepend_session_entries(file, {stamped_session_entry(entry, when)});
}

void queue_session_entry(fs::path file, std::string_view entry,
                         std::chrono::system_clock::time_point when) {
  SessionLogWriter::instance().queue(std::move(file), stamped_session_entry(entry, when));
}

void flush_session_log() {
  SessionLogWriter::instance().flush();
}

SessionLogCounts session_log_counts() {
  return SessionLogWriter::instance().counts();
}

}  // namespace merovan::service
