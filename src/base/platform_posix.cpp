#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <system_error>
#include <utility>

#include "base/platform.hpp"

namespace merovan::platform {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& file, int error) {
  throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The C library's UTF-8 locale; built once, read-only after.
const std::ctype<wchar_t>& unicode_ctype() {
  static const std::locale locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      try {
        return std::locale(name);
      } catch (const std::runtime_error&) {
      }
    }
    return std::locale::classic();
  }();
  return std::use_facet<std::ctype<wchar_t>>(locale);
}

}  // namespace

char32_t upper_case(char32_t code) noexcept {
  return static_cast<char32_t>(unicode_ctype().toupper(static_cast<wchar_t>(code)));
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

std::optional<fs::path> executable_path() {
  std::error_code error;
  auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::nullopt;
  }
  return exe;
}

void use_utf8_console() noexcept {}

void raise_open_file_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void hold_stop_requests() {
  std::signal(SIGHUP, SIG_IGN);
  // Blocked before any thread starts, so every thread inherits the mask and sigwait gets them.
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop_request() {
  const sigset_t set = stop_signals();
  int received = 0;
  sigwait(&set, &received);
}

std::uint64_t resident_memory_bytes() noexcept {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
  }
  return 0;
}

std::uint64_t open_descriptors() noexcept {
  std::error_code ec;
  std::uint64_t n = 0;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n > 0 ? n - 1 : 0;  // less the descriptor that reads the folder
}

HiddenTerminalInput::HiddenTerminalInput() {
  termios saved{};
  terminal_ = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal_) {
    saved_.assign(reinterpret_cast<const char*>(&saved), sizeof saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
}

HiddenTerminalInput::~HiddenTerminalInput() {
  if (terminal_) {
    termios saved{};
    std::memcpy(&saved, saved_.data(), sizeof saved);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
}

std::string system_error_text(int error) {
  return std::strerror(error);
}

long utc_offset_seconds(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return local.tm_gmtoff;
}

std::uint32_t process_id() noexcept {
  return static_cast<std::uint32_t>(::getpid());
}

std::string host_name() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) {
    return {};
  }
  return host;
}

std::string user_name() {
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return FileStamp{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::optional<File> File::open_for_reading(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    return std::nullopt;
  }
  if (fd < 0) {
    fail("Cannot open file for reading", path, errno);
  }
  return File(fd, path);
}

// Logs hold what clients sent: only the server's own account reads them.
constexpr mode_t kPrivateFileMode = 0600;

File File::create(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    fail("Cannot write file", path, errno);
  }
  return {fd, path};
}

std::optional<File> File::create_new(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0 && errno == EEXIST) {
    return std::nullopt;
  }
  if (fd < 0) {
    fail("Cannot write file", path, errno);
  }
  return File(fd, path);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::uint64_t File::size() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    fail("Cannot read file", path_, errno);
  }
  return static_cast<std::uint64_t>(status.st_size);
}

std::string File::read_at(std::uint64_t offset, std::size_t count) const {
  std::string bytes(count, '\0');
  const ssize_t n = ::pread(fd_, bytes.data(), count, static_cast<off_t>(offset));
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

void File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("Cannot write file", path_, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// In the kernel where it can, else through a small buffer.
void File::append_range(const File& from, std::uint64_t offset, std::uint64_t length) {
  bool in_kernel = true;
  auto at = static_cast<off_t>(offset);
  auto left = static_cast<off_t>(length);
  std::array<char, 1 << 16> buffer{};
  while (left > 0) {
    if (in_kernel) {
      const ssize_t n =
          ::copy_file_range(from.fd_, &at, fd_, nullptr, static_cast<std::size_t>(left), 0);
      if (n > 0) {
        left -= n;
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        fail("Cannot copy the old log", path_, errno);
      }
      in_kernel = false;  // not here: fall back to reading and writing
      continue;
    }
    const ssize_t n =
        ::pread(from.fd_, buffer.data(),
                std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(left)), at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      fail("Cannot read the old log", path_, n < 0 ? errno : EIO);
    }
    write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    at += n;
    left -= n;
  }
}

void File::close() {
  const int result = ::close(fd_);
  fd_ = -1;
  if (result != 0) {
    fail("Cannot write file", path_, errno);
  }
}

void replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    fail("Cannot replace file", to, errno);
  }
}

}  // namespace merovan::platform
