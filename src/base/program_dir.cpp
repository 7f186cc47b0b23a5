#include "base/program_dir.hpp"

#include <mutex>
#include <optional>

namespace merovan {
namespace {

std::mutex g_override_mutex;
std::optional<std::filesystem::path> g_override;

std::filesystem::path executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::filesystem::current_path();
  }
  return exe.parent_path();
}

}  // namespace

std::filesystem::path program_dir() {
  {
    std::lock_guard lock(g_override_mutex);
    if (g_override) {
      return *g_override;
    }
  }
  static const std::filesystem::path dir = executable_dir();
  return dir;
}

void set_program_dir_for_testing(const std::filesystem::path& dir) {
  std::lock_guard lock(g_override_mutex);
  g_override = dir;
}

}  // namespace merovan
