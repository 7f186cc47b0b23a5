#pragma once
// Text rules shared by the configuration, the HTTP layer and the row JSON.
#include <cstdint>
#include <string>
#include <string_view>

namespace merovan {

// The message every strict UTF-8 decode fails with (kind "EEncodingError").
inline constexpr const char* kNoUnicodeMapping =
    "No mapping for the Unicode character exists in the target multi-byte code page";

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Returns `bytes` unchanged when it is valid UTF-8; otherwise throws
// Failure("EEncodingError", kNoUnicodeMapping).
std::string require_utf8(std::string bytes);

// Decodes standard Base64, skipping every character outside the alphabet ("=", blanks,
// line breaks and any other stray character); a trailing incomplete group of one
// character is dropped.
std::string base64_decode_lenient(std::string_view text);

// Encodes standard Base64 with "=" padding, as one line.
std::string base64_encode(std::string_view bytes);

// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c) noexcept;

// Two hexadecimal digits a byte, in the letter case the reader expects: digests shown to
// people and logs are lower case, the Oracle logon's values upper case.
enum class HexDigits { Lower, Upper };
std::string hex_encode(std::string_view bytes, HexDigits digits = HexDigits::Lower);

// Trims blanks (space, tab, CR, LF, vertical tab, form feed) from both ends.
std::string_view trim(std::string_view text) noexcept;

// ASCII upper and lower case.
std::string to_upper_ascii(std::string_view text);
std::string to_lower_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b) noexcept;

// Upper case of every letter of a UTF-8 text, accented and non-Latin letters included, one
// character for one (as the system's locale maps them); bytes that are not valid UTF-8 stay.
std::string to_upper_utf8(std::string_view text);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code);

}  // namespace merovan
