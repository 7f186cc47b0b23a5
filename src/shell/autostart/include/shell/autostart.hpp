#pragma once
// The autostart entry "MerovanSync", written at every launch so that the program starts with
// the desktop session. On Windows: a string value under
// HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run holding the long path of
// the executable in quotes (8.3 names are off on many volumes, and an unquoted path with blanks
// is split by the shell). Elsewhere: an XDG autostart file "MerovanSync.desktop", machine-wide
// in /etc/xdg/autostart when running as root, else in the user's autostart folder.
#include <filesystem>
#include <string>

namespace merovan::shell {

inline constexpr const char* kAutostartName = "MerovanSync";
// The kind and message of the failure raised when the entry cannot be written.
inline constexpr const char* kAutostartFailureKind = "ERegistryException";
inline constexpr const char* kAutostartFailureMessage = "Failed to set data for 'MerovanSync'";

// The full path of the running executable.
std::filesystem::path executable_path();

// The short (8.3) form of a path on Windows (room for 259 characters; the empty text when the
// system reports a failure); elsewhere the path unchanged.
std::string GetShortName(const std::string& path);

#ifdef _WIN32
// The Run value's data for an executable: its long path in double quotes.
std::wstring run_value_data(const std::filesystem::path& executable);
#endif

// true: writes the entry for `executable`, replacing any earlier one; false: removes it.
// Throws merovan::Failure(kAutostartFailureKind, kAutostartFailureMessage) when that fails.
void SetIniciarComWindows(bool enable, const std::filesystem::path& executable);

#ifndef _WIN32
// The folder of the XDG entry: /etc/xdg/autostart for root; else $XDG_CONFIG_HOME/autostart,
// or ~/.config/autostart when XDG_CONFIG_HOME is unset or not absolute; empty without a home.
std::filesystem::path autostart_folder();
// The rule of autostart_folder(), given who runs and the two environment variables (null when
// unset).
std::filesystem::path default_autostart_folder(bool is_root, const char* xdg_config_home,
                                               const char* home);
// Points autostart_folder() elsewhere for the life of the process (tests only).
void set_autostart_folder_for_testing(const std::filesystem::path& folder);

// The whole text of MerovanSync.desktop for an executable.
std::string desktop_entry_text(const std::filesystem::path& executable);
// An argument of an Exec line, quoted so that no character of it is read as a field code,
// a quote or a shell metacharacter, then escaped as a desktop-file string.
std::string desktop_exec_argument(const std::string& argument);
#endif

}  // namespace merovan::shell
