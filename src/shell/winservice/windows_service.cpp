#include "shell/windows_service.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>

#include "base/platform.hpp"
#include "base/program_dir.hpp"
#include "service/data_module.hpp"
#include "service/session_log.hpp"
#include "shell/autostart.hpp"
#include "shell/server_controller.hpp"

namespace merovan::shell::winservice {

namespace {

constexpr const wchar_t* kDescription =
    L"Sincroniza os pontos de venda com o ERP (HTTP). Configura\u00E7\u00E3o: merovan.ini na "
    L"pasta do programa.";

// The SCM gives a start or a stop this long before it calls the service hung. The database
// check of a start may take a while; a stop waits ServerController::kStopGrace at most.
constexpr DWORD kStartWaitHint = 60'000;
constexpr DWORD kStopWaitHint =
    static_cast<DWORD>(std::chrono::milliseconds(ServerController::kStopGrace).count()) + 5'000;

// The exit code the SCM records when the server could not start: "service-specific 1".
constexpr DWORD kStartFailedCode = 1;

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) {
    return {};
  }
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                        nullptr, nullptr);
  return text;
}

std::string error_text(DWORD error) {
  return platform::system_error_text(static_cast<int>(error)) + " (" + std::to_string(error) + ")";
}

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle = nullptr) noexcept : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) {
      ::CloseServiceHandle(handle_);
    }
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const noexcept { return handle_; }
  void reset(SC_HANDLE handle) noexcept {
    if (handle_ != nullptr) {
      ::CloseServiceHandle(handle_);
    }
    handle_ = handle;
  }
  explicit operator bool() const noexcept { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// --- the service under the SCM -------------------------------------------------------------

struct RunningService {
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  SERVICE_STATUS status{};
  HANDLE stopRequested = nullptr;
  DWORD checkPoint = 0;

  void report(DWORD state, DWORD exitCode = NO_ERROR, DWORD specificCode = 0, DWORD waitHint = 0) {
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exitCode;
    status.dwServiceSpecificExitCode = specificCode;
    status.dwWaitHint = waitHint;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? ++checkPoint : 0;
    ::SetServiceStatus(statusHandle, &status);
  }
};

RunningService* running_service = nullptr;
bool requests_abandoned = false;

DWORD WINAPI control_handler(DWORD control, DWORD /*type*/, void* /*data*/, void* context) {
  auto* service = static_cast<RunningService*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      service->report(SERVICE_STOP_PENDING, NO_ERROR, 0, kStopWaitHint);
      ::SetEvent(service->stopRequested);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD /*argc*/, LPWSTR* /*argv*/) {
  RunningService service;
  service.statusHandle = ::RegisterServiceCtrlHandlerExW(kServiceName, control_handler, &service);
  if (service.statusHandle == nullptr) {
    return;
  }
  running_service = &service;
  service.stopRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  service.report(SERVICE_START_PENDING, NO_ERROR, 0, kStartWaitHint);

  // The log lines go where the window's go, to the session log (when [CONFIG] LOG is on);
  // nobody sees a screen here.
  DWORD exitCode = NO_ERROR;
  DWORD specificCode = 0;
  try {
    service::TDmMerovan dm;
    ServerController controller(dm);
    const auto started = controller.start();
    if (started.outcome == StartOutcome::CannotListen) {
      dm.HandleLog(started.reason);
    }
    if (controller.running()) {
      service.report(SERVICE_RUNNING);
      ::WaitForSingleObject(service.stopRequested, INFINITE);
      controller.stop();
      requests_abandoned = controller.requestsAbandoned();
    } else {
      exitCode = ERROR_SERVICE_SPECIFIC_ERROR;
      specificCode = kStartFailedCode;
    }
  } catch (const std::exception& failure) {
    try {
      service::TDmMerovan dm;
      dm.HandleLog(failure.what());
    } catch (...) {
      // Nothing left to say it with: the SCM's exit code says it.
    }
    exitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    specificCode = kStartFailedCode;
  }
  service::flush_session_log();
  ::CloseHandle(service.stopRequested);
  running_service = nullptr;
  service.report(SERVICE_STOPPED, exitCode, specificCode);
}

// --- installing ----------------------------------------------------------------------------

std::filesystem::path this_executable() {
  return shell::executable_path();
}

std::wstring service_command_line() {
  return L"\"" + this_executable().wstring() + L"\" --service";
}

// The SID of an account in SDDL form, or nothing when the system does not know the account.
std::wstring account_sid(const wchar_t* account) {
  DWORD sidSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use{};
  ::LookupAccountNameW(nullptr, account, nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) {
    return {};
  }
  std::string sid(sidSize, '\0');
  std::wstring domain(domainSize, L'\0');
  if (!::LookupAccountNameW(nullptr, account, sid.data(), &sidSize, domain.data(), &domainSize,
                            &use)) {
    return {};
  }
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid.data(), &text)) {
    return {};
  }
  std::wstring result(text);
  ::LocalFree(text);
  return result;
}

// Replaces the permissions of a file or folder (inherited ones included) with `sddl`.
bool set_permissions(const std::filesystem::path& target, const std::wstring& sddl,
                     std::ostream& err) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    const DWORD failure = ::GetLastError();
    err << "merovan-server: bad permissions for " << narrow(target.wstring()) << ": "
        << error_text(failure) << '\n';
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring name = target.wstring();
  const DWORD status = ::SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  if (status != ERROR_SUCCESS) {
    err << "merovan-server: cannot set the permissions of " << narrow(target.wstring()) << ": "
        << error_text(status) << '\n';
    return false;
  }
  return true;
}

// Creates merovan.ini from merovan.ini.sample when there is none, and gives `account` (an SDDL
// SID or alias) what the server needs: reading the configuration, writing the log folder and
// the demo database's folder. SYSTEM and the administrators keep full control; nobody else
// gets in.
bool prepare_data(const std::wstring& account, std::ostream& out, std::ostream& err) {
  const auto folder = program_dir();
  const auto ini = folder / "merovan.ini";
  const auto sample = folder / "merovan.ini.sample";
  std::error_code error;
  if (!std::filesystem::exists(ini, error) && std::filesystem::exists(sample, error)) {
    std::filesystem::copy_file(sample, ini, error);
    if (error) {
      err << "merovan-server: cannot create " << narrow(ini.wstring()) << ": " << error.message()
          << '\n';
      return false;
    }
    out << "Created " << narrow(ini.wstring()) << " from the sample\n";
  }
  std::filesystem::create_directories(folder / "log", error);
  const std::wstring admins = L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  bool done = true;
  if (std::filesystem::exists(ini, error)) {
    done &= set_permissions(ini, L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;" + account + L")", err);
  }
  // Modify: create, write and delete files, not change permissions.
  const std::wstring modify = L"(A;OICI;0x1301bf;;;" + account + L")";
  done &= set_permissions(folder / "log", L"D:P" + admins + modify, err);
  if (std::filesystem::is_directory(folder / "demo", error)) {
    // SQLite writes its journal beside the database.
    done &= set_permissions(folder / "demo", L"D:P" + admins + modify, err);
  }
  return done;
}

bool wait_for_state(SC_HANDLE service, DWORD wanted, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  SERVICE_STATUS status{};
  while (::QueryServiceStatus(service, &status)) {
    if (status.dwCurrentState == wanted) {
      return true;
    }
    if (status.dwCurrentState == SERVICE_STOPPED || std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// The SCM refuses a start while another service is starting (the installer's own, for one),
// and a start can time out while the machine is busy starting others: both pass, so the start
// is asked again for a while.
bool start_service(SC_HANDLE service) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!::StartServiceW(service, 0, nullptr)) {
    const DWORD error = ::GetLastError();
    const bool passing =
        error == ERROR_SERVICE_DATABASE_LOCKED || error == ERROR_SERVICE_REQUEST_TIMEOUT;
    if (!passing || std::chrono::steady_clock::now() > until) {
      ::SetLastError(error);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return true;
}

void configure_service(SC_HANDLE service, std::ostream& err) {
  std::wstring description = kDescription;
  SERVICE_DESCRIPTIONW describe{description.data()};
  ::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &describe);

  // Restarted after 5 s, 10 s and then every minute; the count starts again after a day
  // without failures. An exit with an error status counts as a failure too.
  SC_ACTION actions[] = {
      {SC_ACTION_RESTART, 5'000}, {SC_ACTION_RESTART, 10'000}, {SC_ACTION_RESTART, 60'000}};
  SERVICE_FAILURE_ACTIONSW recovery{};
  recovery.dwResetPeriod = 24 * 60 * 60;
  recovery.cActions = 3;
  recovery.lpsaActions = actions;
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &recovery)) {
    const DWORD failure = ::GetLastError();
    err << "merovan-server: the restart-on-failure actions were not set: " << error_text(failure)
        << '\n';
  }
  SERVICE_FAILURE_ACTIONS_FLAG onErrorExit{TRUE};
  ::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrorExit);
}

}  // namespace

void restrict_dll_search() noexcept {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  constexpr DWORD kSystem32Only = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
  const auto set = reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (set != nullptr) {
    set(kSystem32Only);
  }
  // Also where SetDefaultDllDirectories is missing: the current folder is never searched.
  ::SetDllDirectoryW(L"");
}

namespace {
// Before any static initialiser of the program or its libraries can load a DLL; main asks
// again, which costs nothing.
__attribute__((constructor(101))) void restrict_dll_search_first() {
  restrict_dll_search();
}
}  // namespace

int run_service() {
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), service_main},
                                  {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD error = ::GetLastError();
    std::fputs(error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                   ? "merovan-server: --service is started by the Service Control Manager; "
                     "install the service with --install-service\n"
                   : "merovan-server: the Service Control Manager did not answer\n",
               stderr);
    return 1;
  }
  if (requests_abandoned) {
    std::_Exit(0);
  }
  return 0;
}

int install_service(std::ostream& out, std::ostream& err) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager) {
    const DWORD failure = ::GetLastError();
    err << "merovan-server: the Service Control Manager refused (an elevated prompt is needed): "
        << error_text(failure) << '\n';
    return 1;
  }
  const std::wstring command = service_command_line();
  const wchar_t* account = kServiceAccount;
  ServiceHandle service(::CreateServiceW(manager.get(), kServiceName, kDisplayName,
                                         SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                         nullptr, nullptr, nullptr, account, nullptr));
  DWORD error = service ? NO_ERROR : ::GetLastError();
  if (error == ERROR_INVALID_SERVICE_ACCOUNT) {
    // A system without virtual service accounts.
    account = kFallbackAccount;
    service.reset(::CreateServiceW(manager.get(), kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                   SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                   account, nullptr));
    error = service ? NO_ERROR : ::GetLastError();
  }
  if (error == ERROR_SERVICE_EXISTS) {
    // A reinstall or an upgrade: the same service, pointed at this executable.
    service.reset(::OpenServiceW(manager.get(), kServiceName, SERVICE_ALL_ACCESS));
    if (service &&
        ::ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                               SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                               nullptr, nullptr, kDisplayName)) {
      error = NO_ERROR;
    } else {
      error = ::GetLastError();
    }
  }
  if (error != NO_ERROR) {
    err << "merovan-server: the service was not installed: " << error_text(error) << '\n';
    return 1;
  }
  configure_service(service.get(), err);
  out << "Service " << narrow(kServiceName) << " installed, account " << narrow(account) << '\n';

  // The service's own SID where the system has one; else the account's.
  std::wstring sid = account_sid(kServiceAccount);
  if (sid.empty()) {
    sid = account_sid(account);
  }
  if (sid.empty()) {
    sid = L"LS";
  }
  if (!prepare_data(sid, out, err)) {
    return 1;
  }
  if (!start_service(service.get())) {
    const DWORD startError = ::GetLastError();
    if (startError != ERROR_SERVICE_ALREADY_RUNNING) {
      err << "merovan-server: the service did not start: " << error_text(startError) << '\n';
      return 1;
    }
  }
  if (!wait_for_state(service.get(), SERVICE_RUNNING, std::chrono::seconds(60))) {
    err << "merovan-server: the service stopped while starting; see the session log in "
        << narrow((program_dir() / "log").wstring()) << '\n';
    return 1;
  }
  out << "Service " << narrow(kServiceName) << " running\n";
  return 0;
}

int uninstall_service(std::ostream& out, std::ostream& err) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    const DWORD failure = ::GetLastError();
    err << "merovan-server: the Service Control Manager refused (an elevated prompt is needed): "
        << error_text(failure) << '\n';
    return 1;
  }
  ServiceHandle service(
      ::OpenServiceW(manager.get(), kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
      out << "No service " << narrow(kServiceName) << " to remove\n";
      return 0;
    }
    err << "merovan-server: cannot open the service: " << error_text(error) << '\n';
    return 1;
  }
  SERVICE_STATUS status{};
  if (::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    if (!wait_for_state(service.get(), SERVICE_STOPPED,
                        ServerController::kStopGrace + std::chrono::seconds(10))) {
      err << "merovan-server: the service did not stop in time\n";
    }
  }
  if (!::DeleteService(service.get()) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    const DWORD failure = ::GetLastError();
    err << "merovan-server: the service was not removed: " << error_text(failure) << '\n';
    return 1;
  }
  out << "Service " << narrow(kServiceName) << " removed\n";
  return 0;
}

int install_desktop(std::ostream& out, std::ostream& err) {
  // The program runs as whoever logs on: the users of this machine read the configuration
  // and write the log.
  if (!prepare_data(L"BU", out, err)) {
    return 1;
  }
  try {
    SetIniciarComWindows(true, this_executable());
  } catch (const std::exception& failure) {
    err << "merovan-server: " << failure.what() << " (an elevated prompt is needed)\n";
    return 1;
  }
  out << "Autostart entry " << kAutostartName << " written for all users\n";
  return 0;
}

int uninstall_desktop(std::ostream& out, std::ostream& err) {
  try {
    SetIniciarComWindows(false, this_executable());
  } catch (const std::exception& failure) {
    err << "merovan-server: " << failure.what() << " (an elevated prompt is needed)\n";
    return 1;
  }
  out << "Autostart entry " << kAutostartName << " removed\n";
  return 0;
}

}  // namespace merovan::shell::winservice
