#include "service/log.hpp"

#include <cstdio>
#include <ctime>
#include <fstream>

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

void write_whole_file(const std::filesystem::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) {
    throw std::filesystem::filesystem_error("Cannot write file", file,
                                            std::make_error_code(std::errc::io_error));
  }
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
  std::string content(entry);
  content.append("\r\n");
  write_whole_file(folder / (error_file_stamp(now) + "err.txt"), content);
}

}  // namespace merovan::service
