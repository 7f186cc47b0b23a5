#include "service/session_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "service/log.hpp"

namespace merovan::service {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Beyond this much text waiting, a caller waits for the writer instead of growing the queue.
constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;
// At most about four rewrites a second; an entry still reaches the file well within a second.
constexpr std::chrono::milliseconds kMinRewriteInterval{250};

[[noreturn]] void fail(const char* what, const fs::path& file, int error) {
  throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Closes now, reporting a failed close (which can lose written data).
  int close() noexcept {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

void write_all(int fd, std::string_view bytes, const fs::path& file) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("Cannot write file", file, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Copies `length` bytes of `from` starting at `offset` to the end of `to`: in the kernel where
// it can, else through a small buffer, so the program's memory never holds the old log.
void copy_range(int from, off_t offset, off_t length, int to, const fs::path& file) {
  bool in_kernel = true;
  std::array<char, 1 << 16> buffer{};
  while (length > 0) {
    if (in_kernel) {
      const ssize_t n =
          ::copy_file_range(from, &offset, to, nullptr, static_cast<std::size_t>(length), 0);
      if (n > 0) {
        length -= n;
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        fail("Cannot copy the old log", file, errno);
      }
      in_kernel = false;  // not here: fall back to reading and writing
      continue;
    }
    const ssize_t n =
        ::pread(from, buffer.data(),
                std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(length)), offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      fail("Cannot read the old log", file, n < 0 ? errno : EIO);
    }
    write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)), file);
    offset += n;
    length -= n;
  }
}

std::string read_at(int fd, off_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  const ssize_t n = ::pread(fd, bytes.data(), size, offset);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

// A new file beside the log, unique to this process, renamed over the log when complete.
fs::path temporary_beside(const fs::path& file) {
  static std::atomic<unsigned> counter{0};
  return file.parent_path() / (file.filename().string() + "." + std::to_string(::getpid()) + "." +
                               std::to_string(counter++) + ".tmp");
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
    return {written_, queued_ - written_};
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
      write_batch(batch);
      lock.lock();
      for (const auto& pending : batch) {
        queued_bytes_ -= pending.stamped.size();
      }
      written_ += batch.size();
      done_.notify_all();
    }
  }

  // Entries for one file stay together in arrival order; the day may change inside a batch.
  void write_batch(const std::deque<Pending>& batch) {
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
      }
      begin = end;
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Pending> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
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
  stamped.append("[").append(log_time_text(when)).append("] - ").append(entry).append("\r\n");
  return stamped;
}

void prepend_session_entries(const fs::path& file, const std::vector<std::string>& stamped) {
  if (!file.parent_path().empty()) {
    fs::create_directories(file.parent_path());
  }
  Fd old(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!old.valid() && errno != ENOENT) {
    fail("Cannot open file for reading", file, errno);
  }
  off_t body_start = 0;
  off_t body_end = 0;
  bool had_bom = false;
  bool body_ends_in_line_break = true;
  if (old.valid()) {
    struct stat status {};
    if (::fstat(old.get(), &status) != 0) {
      fail("Cannot read file", file, errno);
    }
    body_end = status.st_size;
    had_bom = read_at(old.get(), 0, kUtf8Bom.size()) == kUtf8Bom;
    body_start = had_bom ? static_cast<off_t>(kUtf8Bom.size()) : 0;
    body_ends_in_line_break = body_end == body_start || read_at(old.get(), body_end - 1, 1) == "\n";
  }

  const fs::path temporary = temporary_beside(file);
  Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.valid()) {
    fail("Cannot write file", temporary, errno);
  }
  try {
    std::string top(had_bom ? kUtf8Bom : std::string_view());
    for (std::size_t i = stamped.size(); i-- > 0;) {  // the newest on top
      top += stamped[i];
    }
    write_all(out.get(), top, temporary);
    if (old.valid()) {
      copy_range(old.get(), body_start, body_end - body_start, out.get(), temporary);
      if (!body_ends_in_line_break) {
        write_all(out.get(), "\r\n", temporary);  // every line ends in CR LF, the last one too
      }
    }
    if (out.close() != 0) {
      fail("Cannot write file", temporary, errno);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
      fail("Cannot replace file", file, errno);
    }
  } catch (...) {
    ::unlink(temporary.c_str());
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
