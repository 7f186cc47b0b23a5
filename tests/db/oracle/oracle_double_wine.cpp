// Starting and stopping the Oracle double from the Windows build of the tests, which runs
// under Wine. Wine starts Linux programs too, but hands them none of our pipes: the double
// runs under a small shell script that leaves its process id and its first line in files.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/platform.hpp"
#include "oracle/oracle_double.hpp"

namespace merovan::db::oracle::testing {
namespace {

namespace fs = std::filesystem;

// Wine's own exports, which a real Windows does not have.
template <typename Function>
Function wine_export(const char* name) {
  const auto function = reinterpret_cast<Function>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), name)));
  if (function == nullptr) {
    throw std::runtime_error("the Oracle double runs only under Wine, which is not here");
  }
  return function;
}

std::wstring windows_name(const std::string& unix_path) {
  static const auto convert = wine_export<wchar_t*(CDECL*)(const char*)>("wine_get_dos_file_name");
  wchar_t* name = convert(unix_path.c_str());
  if (name == nullptr) {
    throw std::runtime_error("Wine gives no Windows name for " + unix_path);
  }
  std::wstring out(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// Starts a Linux program and lets it run on its own.
void launch(const std::string& program, const std::string& argument) {
  std::wstring command =
      L"\"" + windows_name(program) + L"\" " + platform::path_from_utf8(argument).wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    throw std::runtime_error("cannot start " + program + ": error " +
                             std::to_string(::GetLastError()));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

std::string text_of_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

template <typename Condition>
bool wait_until(Condition condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

std::string host_path(const fs::path& path) {
  static const auto convert = wine_export<char*(CDECL*)(const wchar_t*)>("wine_get_unix_file_name");
  char* name = convert(fs::absolute(path).c_str());
  if (name == nullptr) {
    throw std::runtime_error("Wine gives no Linux name for a path of the test");
  }
  std::string out(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

int OracleDouble::start(const std::vector<std::string>& args) {
  const auto file = [&](const char* name) { return shell_quoted(host_path(dir_ / name)); };
  std::string command = "timeout 900";  // a test that dies leaves no double behind for long
  for (const auto& arg : args) {
    command += " " + shell_quoted(arg);
  }
  {
    std::ofstream script(dir_ / "run.sh", std::ios::binary);
    script << command << " >" << file("listening") << " 2>" << file("stderr") << " &\n"
           << "echo $! >" << file("pid.tmp") << " && mv " << file("pid.tmp") << " " << file("pid")
           << "\n"
           << "wait $!\n"
           << ": >" << file("exited") << "\n";
  }
  launch("/bin/sh", host_path(dir_ / "run.sh"));
  const auto listening = [&] {
    return text_of_file(dir_ / "listening").find('\n') != std::string::npos;
  };
  const auto ended = [&] { return fs::exists(dir_ / "exited"); };
  wait_until([&] { return fs::exists(dir_ / "pid") && (listening() || ended()); },
             std::chrono::seconds(30));
  if (fs::exists(dir_ / "pid")) {
    pid_ = std::stoi(text_of_file(dir_ / "pid"));
  }
  const std::string line = text_of_file(dir_ / "listening");
  if (!line.starts_with("LISTENING ")) {
    stop();
    throw std::runtime_error("the Oracle double did not start: \"" + line + "\" " +
                             text_of_file(dir_ / "stderr"));
  }
  return std::stoi(line.substr(10));
}

void OracleDouble::stop() noexcept {
  if (pid_ > 0) {
    try {
      launch("/bin/kill", "-TERM " + std::to_string(pid_));
      wait_until([&] { return fs::exists(dir_ / "exited"); }, std::chrono::seconds(15));
    } catch (const std::exception&) {
      // The double ends by itself within its time limit.
    }
    pid_ = -1;
  }
}

}  // namespace merovan::db::oracle::testing
