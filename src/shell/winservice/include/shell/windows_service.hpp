#pragma once
// The Windows service "MerovanSync" and what installs the program by hand: the service with
// its low-privilege account and restart-on-failure actions, or the desktop program's autostart
// entry, each with the permissions its account needs on the configuration and the log.
#include <iosfwd>

namespace merovan::shell::winservice {

inline constexpr const wchar_t* kServiceName = L"MerovanSync";
inline constexpr const wchar_t* kDisplayName = L"Servidor Merovan";
// The virtual account of the service; LocalService where the system has no virtual accounts.
inline constexpr const wchar_t* kServiceAccount = L"NT SERVICE\\MerovanSync";
inline constexpr const wchar_t* kFallbackAccount = L"NT AUTHORITY\\LocalService";

// Lets the loader search only the system folder (and paths given in full) for DLLs that
// are loaded from now on, so that nothing dropped beside the executable is loaded instead.
void restrict_dll_search() noexcept;

// --service: runs under the Service Control Manager until it asks the service to stop.
// Returns the process's exit status.
int run_service();

// --install-service / --uninstall-service / --install-desktop / --uninstall-desktop. Each
// says what it did on `out` and why it failed on `err`; 0 when done (removing what is not
// there is done), 1 otherwise. They need an elevated prompt; the server itself never does.
int install_service(std::ostream& out, std::ostream& err);
int uninstall_service(std::ostream& out, std::ostream& err);
int install_desktop(std::ostream& out, std::ostream& err);
int uninstall_desktop(std::ostream& out, std::ostream& err);

}  // namespace merovan::shell::winservice
