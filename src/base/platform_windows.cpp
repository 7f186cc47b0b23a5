#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <shellapi.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/platform.hpp"

namespace merovan::platform {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& file, DWORD error = ::GetLastError()) {
  throw fs::filesystem_error(what, file,
                             std::error_code(static_cast<int>(error), std::system_category()));
}

std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

// Every handle of ours lets others read, write, rename and delete the file meanwhile, as on
// Linux: the session log is replaced while its old version is still open for reading.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int fd_of(HANDLE handle, int flags, const fs::path& path) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    fail("Cannot open file", path, ERROR_TOO_MANY_OPEN_FILES);
  }
  return fd;
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

struct StopRequests {
  std::mutex mutex;
  std::condition_variable arrived;
  bool requested = false;
};

StopRequests& stop_requests() {
  static StopRequests requests;
  return requests;
}

BOOL WINAPI on_console_event(DWORD event) {
  auto& requests = stop_requests();
  {
    const std::lock_guard lock(requests.mutex);
    requests.requested = true;
  }
  requests.arrived.notify_all();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process as soon as this returns: wait here while main stops cleanly;
    // its exit ends this thread too.
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

char32_t upper_case(char32_t code) noexcept {
  if (code > 0xFFFF) {
    return code;  // beyond one UTF-16 unit: no letter of ours lives there
  }
  wchar_t letter = static_cast<wchar_t>(code);
  wchar_t upper = letter;
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &letter, 1, &upper, 1, nullptr,
                      nullptr, 0) != 1) {
    return code;
  }
  return upper;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return {argv, argv + argc};
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(utf8_from_wide(wide[i]));
  }
  ::LocalFree(wide);
  return arguments;
}

std::optional<fs::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::nullopt;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // cut short: a long path (\\?\...) needs more room
  }
}

void use_utf8_console() noexcept {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

void raise_open_file_limit() noexcept {}

void hold_stop_requests() {
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop_request() {
  auto& requests = stop_requests();
  std::unique_lock lock(requests.mutex);
  requests.arrived.wait(lock, [&] { return requests.requested; });
}

std::uint64_t resident_memory_bytes() noexcept {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
    return 0;
  }
  return counters.WorkingSetSize;
}

std::uint64_t open_descriptors() noexcept {
  DWORD handles = 0;
  return ::GetProcessHandleCount(::GetCurrentProcess(), &handles) ? handles : 0;
}

HiddenTerminalInput::HiddenTerminalInput() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  terminal_ = ::GetConsoleMode(input, &mode) != 0;
  if (terminal_) {
    saved_.assign(reinterpret_cast<const char*>(&mode), sizeof mode);
    ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
}

HiddenTerminalInput::~HiddenTerminalInput() {
  if (terminal_) {
    DWORD mode = 0;
    std::memcpy(&mode, saved_.data(), sizeof mode);
    ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), mode);
  }
}

std::string system_error_text(int error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) {
    return "error " + std::to_string(error);
  }
  std::wstring_view message(text, length);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
    message.remove_suffix(1);
  }
  std::string utf8 = utf8_from_wide(message);
  ::LocalFree(text);
  return utf8;
}

long utc_offset_seconds(std::time_t when) {
  std::tm local{};
  ::localtime_s(&local, &when);
  // The local wall-clock time read as if it were UTC, less the real instant.
  return static_cast<long>(::_mkgmtime(&local) - when);
}

std::uint32_t process_id() noexcept {
  return ::GetCurrentProcessId();
}

std::string host_name() {
  std::array<wchar_t, 256> name{};
  auto size = static_cast<DWORD>(name.size());
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) {
    return {};
  }
  return utf8_from_wide(std::wstring_view(name.data(), size));
}

std::string user_name() {
  const wchar_t* user = ::_wgetenv(L"USERNAME");
  return user != nullptr ? utf8_from_wide(user) : "";
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  // Backup semantics: folders open too, as stat() sees them.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  if (!known) {
    return std::nullopt;
  }
  const auto high_low = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  // FILETIME counts 100 ns steps from 1601-01-01.
  constexpr std::int64_t kSteps1601To1970 = 116'444'736'000'000'000;
  const auto modified = static_cast<std::int64_t>(
      high_low(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  return FileStamp{info.dwVolumeSerialNumber, high_low(info.nFileIndexHigh, info.nFileIndexLow),
                   high_low(info.nFileSizeHigh, info.nFileSizeLow),
                   (modified - kSteps1601To1970) * 100};
}

std::optional<File> File::open_for_reading(const fs::path& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::nullopt;
    }
    fail("Cannot open file for reading", path, error);
  }
  return File(fd_of(handle, _O_RDONLY, path), path);
}

File File::create(const fs::path& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    fail("Cannot write file", path);
  }
  return {fd_of(handle, _O_WRONLY, path), path};
}

// New files take the permissions of their folder, which is the program's own.
std::optional<File> File::create_new(const fs::path& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      return std::nullopt;
    }
    fail("Cannot write file", path, error);
  }
  return File(fd_of(handle, _O_WRONLY, path), path);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::_close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) {
    ::_close(fd_);
  }
}

std::uint64_t File::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(fd_), &size)) {
    fail("Cannot read file", path_);
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::string File::read_at(std::uint64_t offset, std::size_t count) const {
  std::string bytes(count, '\0');
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!::ReadFile(handle_of(fd_), bytes.data(), static_cast<DWORD>(count), &read, &at)) {
    read = 0;
  }
  bytes.resize(read);
  return bytes;
}

void File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle_of(fd_), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr)) {
      fail("Cannot write file", path_);
    }
    bytes.remove_prefix(written);
  }
}

void File::append_range(const File& from, std::uint64_t offset, std::uint64_t length) {
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  while (length > 0) {
    const std::string chunk =
        from.read_at(offset, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length)));
    if (chunk.empty()) {
      fail("Cannot read the old log", path_, ERROR_HANDLE_EOF);
    }
    write(chunk);
    offset += chunk.size();
    length -= chunk.size();
  }
}

void File::close() {
  // Written data reaches the file at WriteFile; only the handle is left to release.
  const int result = ::_close(fd_);
  fd_ = -1;
  if (result != 0) {
    fail("Cannot write file", path_, ERROR_WRITE_FAULT);
  }
}

void replace_file(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail("Cannot replace file", to);
  }
}

}  // namespace merovan::platform
