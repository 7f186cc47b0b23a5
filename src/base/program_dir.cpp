#include "base/program_dir.hpp"

#include <mutex>
#include <optional>

#include "base/platform.hpp"

namespace merovan {
namespace {

std::mutex g_override_mutex;
std::optional<std::filesystem::path> g_override;

std::filesystem::path executable_dir() {
  const auto exe = platform::executable_path();
  return exe ? exe->parent_path() : std::filesystem::current_path();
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
