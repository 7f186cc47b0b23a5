/*
 * Keeps the autostart entry as a quoted REG_SZ value under the machine-wide Run key, converting
 * between UTF-8 and UTF-16 at the edges. SetIniciarComWindows opens the key through a scoped
 * RunKey, then either writes run_value_data(executable) or deletes the value. It turns any false
 * result into one Failure, including a key that could not be opened. executable_path and
 * GetShortName query the system with buffers that grow until the answer fits.
 */
#include <windows.h>

#include <string>

#include "base/failure.hpp"
#include "shell/autostart.hpp"

namespace merovan::shell {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) {
    return {};
  }
  // Measuring pass: with no output buffer the call returns the UTF-16 length needed, which sizes
  // the string that the second call fills.
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) {
    return {};
  }
  // Same two-pass sizing as widen, in the other direction.
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                        nullptr, nullptr);
  return utf8;
}

class RunKey {
 public:
  // Opens the existing key with full access; never creates it.
  RunKey() {
    opened_ =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, &key_) == ERROR_SUCCESS;
  }
  ~RunKey() {
    if (opened_) {
      ::RegCloseKey(key_);
    }
  }
  RunKey(const RunKey&) = delete;
  RunKey& operator=(const RunKey&) = delete;

  bool set_string(const wchar_t* name, const std::wstring& data) const {
    // The byte count includes the terminating null, as REG_SZ data expects: 10 characters give (10
    // + 1) * 2 = 22 bytes.
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return opened_ &&
           ::RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            bytes) == ERROR_SUCCESS;
  }
  bool remove(const wchar_t* name) const {
    if (!opened_) {
      return false;
    }
    const LSTATUS status = ::RegDeleteValueW(key_, name);
    // An absent value counts as removed, so disabling twice succeeds.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
  }

 private:
  HKEY key_ = nullptr;
  bool opened_ = false;
};

}  // namespace

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A truncated result fills the whole buffer, so only a shorter length proves the path
    // complete; otherwise the buffer doubles, 260 to 520 and so on.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string GetShortName(const std::string& path) {
  const std::wstring wide = widen(path);
  std::wstring buffer(260, L'\0');
  DWORD length = ::GetShortPathNameW(wide.c_str(), buffer.data(), 260);
  // A longer short form would leave an empty autostart entry; ask again with the room it needs.
  if (length >= 260) {
    // When the buffer is too small the call returns the size needed including the terminator, so
    // this buffer has exactly that room; a success then returns one less.
    buffer.assign(length, L'\0');
    length = ::GetShortPathNameW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length >= buffer.size()) {
      return {};
    }
  }
  buffer.resize(length);  // 0: the system reported a failure
  return narrow(buffer);
}

std::wstring run_value_data(const std::filesystem::path& executable) {
  return L"\"" + executable.wstring() + L"\"";
}

void SetIniciarComWindows(bool enable, const std::filesystem::path& executable) {
  const RunKey key;
  const std::wstring name = widen(kAutostartName);
  const bool done =
      enable ? key.set_string(name.c_str(), run_value_data(executable)) : key.remove(name.c_str());
  // A key that failed to open makes both branches return false, so it reaches this throw too.
  if (!done) {
    throw Failure(kAutostartFailureKind, kAutostartFailureMessage);
  }
}

}  // namespace merovan::shell
