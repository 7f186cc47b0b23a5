#pragma once
// What differs between Linux and Windows, one small function each, so that the rest of the
// code has no #ifdef. platform_posix.cpp and platform_windows.cpp implement them; the build
// picks one.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merovan::platform {

// Text of ours is UTF-8. A path made from it, or read back as text, never goes through the
// ANSI code page that narrow strings mean to Windows' runtime ("C:\Usuários" would not survive).
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return {std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size())};
}
inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// The upper-case form of one Unicode letter, as the system's Unicode tables say; any other
// code point as it is.
char32_t upper_case(char32_t code) noexcept;

// The program's arguments as UTF-8, the program's name first. Windows hands main() its
// arguments in the ANSI code page; these come from the wide command line instead.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The running executable's full path, or nothing when the system does not say.
std::optional<std::filesystem::path> executable_path();

// Our text is UTF-8 and goes to the console as it is: Windows' console is told so (it reads
// and shows its own code page otherwise). Nothing to do on Linux.
void use_utf8_console() noexcept;

// Every connection is a descriptor on Linux: take all the system allows this process. Windows
// has no such limit on sockets.
void raise_open_file_limit() noexcept;

// The program's stop requests: SIGINT and SIGTERM on Linux (a hang-up is ignored, so that a
// server started from a terminal outlives it); Ctrl+C, Ctrl+Break and closing the console
// window on Windows, and the session's log-off or shut-down. hold_stop_requests() runs first in
// main, before any thread starts; wait_for_stop_request() then blocks until one arrives.
void hold_stop_requests();
void wait_for_stop_request();

// What the metrics report of this process; 0 where the system does not say.
std::uint64_t resident_memory_bytes() noexcept;
std::uint64_t open_descriptors() noexcept;

// While one exists, what is typed at the terminal on standard input is not shown (a secret
// being entered). Does nothing when standard input is no terminal.
class HiddenTerminalInput {
 public:
  HiddenTerminalInput();
  ~HiddenTerminalInput();
  HiddenTerminalInput(const HiddenTerminalInput&) = delete;
  HiddenTerminalInput& operator=(const HiddenTerminalInput&) = delete;
  bool is_terminal() const noexcept { return terminal_; }

 private:
  bool terminal_ = false;
  std::string saved_;  // the terminal's mode to restore, in the system's own form
};

// The system's words for an error number (errno on Linux, a Win32 or Winsock error on
// Windows), as UTF-8.
std::string system_error_text(int error);

// How far local time at `when` is ahead of UTC, in seconds (negative west of Greenwich).
long utc_offset_seconds(std::time_t when);

// Names a client sends along with its logon.
std::uint32_t process_id() noexcept;
std::string host_name();
std::string user_name();

// Which file a path names now, and how it stood when last written: equal stamps mean the same,
// unchanged file. Nothing when there is no file.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970-01-01 UTC, as std::chrono::system_clock counts
  bool same_file(const FileStamp& other) const noexcept {
    return device == other.device && file == other.file;
  }
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// A file read at offsets or written at its end, closed by its destructor. Every failure throws
// std::filesystem::filesystem_error naming the file.
class File {
 public:
  // Nothing when the file does not exist.
  static std::optional<File> open_for_reading(const std::filesystem::path& path);
  // Created empty, or emptied; a new file is readable and writable by its owner only
  // (on Windows it takes its folder's permissions).
  static File create(const std::filesystem::path& path);
  // Created empty like create(); nothing when a file of that name exists already.
  static std::optional<File> create_new(const std::filesystem::path& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  std::uint64_t size() const;
  // Up to `count` bytes from `offset`; fewer at the end of the file.
  std::string read_at(std::uint64_t offset, std::size_t count) const;
  void write(std::string_view bytes);
  // Appends `length` bytes of `from` starting at `offset`, without holding them all in memory.
  void append_range(const File& from, std::uint64_t offset, std::uint64_t length);
  // Closes now, reporting a failed close (which can lose written data).
  void close();

 private:
  File(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Puts `from` in the place of `to` in one step: a reader sees the old file or the new one.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace merovan::platform
