#include "service/log.hpp"

#include <cstdio>
#include <ctime>

#include "base/platform.hpp"
#include "base/program_dir.hpp"
#include "service/config.hpp"

namespace merovan::service {
namespace {

using Clock = std::chrono::system_clock;

struct LocalTime {
  std::tm tm{};
  int millisecond = 0;
};

LocalTime local_time(Clock::time_point when) {
  LocalTime out;
  const auto seconds = Clock::to_time_t(when);
  localtime_r(&seconds, &out.tm);
  const auto since_epoch = when.time_since_epoch();
  out.millisecond = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000);
  if (out.millisecond < 0) {
    out.millisecond += 1000;
  }
  return out;
}

// Two errors in one millisecond must not share a file: the later one takes the next free
// sequence number instead of replacing the earlier.
void write_new_error_file(const std::filesystem::path& folder, const std::string& stamp,
                          std::string_view content) {
  constexpr int kMaxClashes = 10000;
  for (int sequence = 0; sequence < kMaxClashes; ++sequence) {
    const auto name =
        stamp + (sequence == 0 ? std::string() : std::to_string(sequence) + "_") + "err.txt";
    if (auto file = platform::File::create_new(folder / name)) {
      file->write(content);
      file->close();
      return;
    }
  }
  throw std::filesystem::filesystem_error("No free error file name", folder / (stamp + "err.txt"),
                                          std::make_error_code(std::errc::file_exists));
}

void append_escaped(std::string& out, std::string_view prefix, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.append(prefix);
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

// Line breaks (LF, CR LF) and tabs keep an entry readable; every other control is escaped.
bool is_kept_control(std::string_view entry, std::size_t i) {
  const char c = entry[i];
  return c == '\n' || c == '\t' || (c == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::filesystem::path log_root() {
  return program_dir() / "log";
}

std::filesystem::path day_folder(Clock::time_point when) {
  const auto local = local_time(when);
  char name[40];
  std::snprintf(name, sizeof name, "%04d%02d%02d", local.tm.tm_year + 1900, local.tm.tm_mon + 1,
                local.tm.tm_mday);
  return log_root() / name;
}

std::string log_time_text(Clock::time_point when) {
  const auto local = local_time(when);
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", local.tm.tm_hour, local.tm.tm_min,
                local.tm.tm_sec, local.millisecond);
  return text;
}

std::string error_file_stamp(Clock::time_point when) {
  const auto local = local_time(when);
  char text[48];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d_", local.tm.tm_hour, local.tm.tm_min,
                local.tm.tm_sec, local.millisecond);
  return text;
}

void HandleErrorLog(std::string_view entry) {
  if (!read_config().read_switch("CONFIG", "LOG")) {
    return;
  }
  const auto now = Clock::now();
  const auto folder = day_folder(now);
  std::filesystem::create_directories(folder);
  std::string content = neutralised_entry(entry);
  content.append("\r\n");
  write_new_error_file(folder, error_file_stamp(now), content);
}

std::string neutralised_entry(std::string_view entry) {
  std::string out;
  out.reserve(entry.size() + 16);
  for (std::size_t i = 0; i < entry.size(); ++i) {
    const auto byte = static_cast<unsigned char>(entry[i]);
    if (byte == '[' && i > 0 && entry[i - 1] == '\n' && i + 1 < entry.size() &&
        is_digit(entry[i + 1])) {
      out.push_back(' ');
      out.push_back('[');
    } else if ((byte < 0x20 && !is_kept_control(entry, i)) || byte == 0x7F) {
      append_escaped(out, "\\x", byte);
    } else if (byte == 0xC2 && i + 1 < entry.size() &&
               static_cast<unsigned char>(entry[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(entry[i + 1]) <= 0x9F) {
      // A C1 control in UTF-8: some terminals take U+009B as the start of an escape sequence.
      append_escaped(out, "\\u00", static_cast<unsigned char>(entry[++i]));
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

}  // namespace merovan::service
