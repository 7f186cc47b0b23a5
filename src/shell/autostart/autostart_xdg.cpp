/*
 * Keeps the autostart entry as an XDG desktop file. SetIniciarComWindows asks autostart_folder for
 * the folder, which returns a test override when one was set and otherwise applies
 * default_autostart_folder to the effective user and the environment. To enable, it renders
 * desktop_entry_text, whose Exec line goes through desktop_exec_argument, into a temporary file
 * and renames that over the entry. Each failure ends in the same Failure through fail_to_write.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/failure.hpp"
#include "shell/autostart.hpp"

namespace merovan::shell {

namespace {

// Guards folder_override against a test setting it while another thread resolves the folder.
std::mutex folder_override_mutex;
std::optional<std::filesystem::path> folder_override;

[[noreturn]] void fail_to_write() {
  throw Failure(kAutostartFailureKind, kAutostartFailureMessage);
}

}  // namespace

std::filesystem::path executable_path() {
  // Follows the link the kernel keeps to the running image; this overload of read_symlink throws
  // on failure.
  return std::filesystem::read_symlink("/proc/self/exe");
}

std::string GetShortName(const std::string& path) {
  return path;
}

std::filesystem::path default_autostart_folder(bool is_root, const char* xdg_config_home,
                                               const char* home) {
  // Root writes the machine-wide entry, as the Windows entry lives under HKEY_LOCAL_MACHINE.
  if (is_root) {
    return "/etc/xdg/autostart";
  }
  // A relative XDG_CONFIG_HOME is ignored, not resolved: with it set to conf and HOME set to
  // /home/a, the result is /home/a/.config/autostart.
  if (xdg_config_home != nullptr && std::filesystem::path(xdg_config_home).is_absolute()) {
    return std::filesystem::path(xdg_config_home) / "autostart";
  }
  if (home == nullptr || !std::filesystem::path(home).is_absolute()) {
    return {};  // nowhere sensible: writing the entry fails
  }
  return std::filesystem::path(home) / ".config" / "autostart";
}

std::filesystem::path autostart_folder() {
  {
    // The lock covers only the override; the environment is read without it.
    std::lock_guard lock(folder_override_mutex);
    if (folder_override) {
      return *folder_override;
    }
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    // Without HOME, the home folder comes from the password database entry of the effective user.
    const passwd* account = ::getpwuid(::geteuid());
    home = account != nullptr ? account->pw_dir : nullptr;
  }
  return default_autostart_folder(::geteuid() == 0, std::getenv("XDG_CONFIG_HOME"), home);
}

void set_autostart_folder_for_testing(const std::filesystem::path& folder) {
  std::lock_guard lock(folder_override_mutex);
  folder_override = folder;
}

// Example: the argument a$b is first quoted to "a\$b", then its backslash is doubled by the string
// escapes to "a\\$b"; the argument 50% becomes "50%%".
std::string desktop_exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
    if (c == '%') {
      quoted += '%';
    }
  }
  quoted += '"';
  // The string escapes of the file format apply before the quoting is read back.
  std::string escaped;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string desktop_entry_text(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(kAutostartName) +
         "\n"
         "Comment=Servidor Merovan\n"
         "Exec=" +
         desktop_exec_argument(GetShortName(executable.string())) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void SetIniciarComWindows(bool enable, const std::filesystem::path& executable) {
  const auto folder = autostart_folder();
  if (folder.empty()) {
    fail_to_write();
  }
  const auto entry = folder / (std::string(kAutostartName) + ".desktop");
  std::error_code error;
  if (!enable) {
    // Removing an absent entry sets no error, so disabling when nothing is installed succeeds.
    std::filesystem::remove(entry, error);
    if (error) {
      fail_to_write();
    }
    return;
  }
  std::filesystem::create_directories(folder, error);
  if (error) {
    fail_to_write();
  }
  // Written beside and renamed over, so a session never starts from half an entry.
  const auto temporary = folder / (std::string(kAutostartName) + ".desktop.tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    const auto text = desktop_entry_text(executable);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      // The partial temporary file is removed before failing, so it does not stay in the autostart
      // folder.
      std::filesystem::remove(temporary, error);
      fail_to_write();
    }
  }
  // rename replaces an existing entry in one step.
  std::filesystem::rename(temporary, entry, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    fail_to_write();
  }
}

}  // namespace merovan::shell
