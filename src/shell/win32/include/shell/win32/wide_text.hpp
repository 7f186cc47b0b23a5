#pragma once
// The program's text is UTF-8; Win32 takes and gives UTF-16. Invalid UTF-8 becomes U+FFFD.
#include <string>
#include <string_view>

namespace merovan::shell::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace merovan::shell::win32
