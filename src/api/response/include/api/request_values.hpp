#pragma once
// Request values as numbers, by the rule every operation answers a malformed one with.
#include <cstdint>
#include <string_view>

namespace merovan::api {

// A request value as a 32-bit integer: an optional sign and decimal digits, nothing else (no
// blanks, no fraction). Throws Failure("EConvertError", "'<text>' is not a valid integer value
// for Integer type") otherwise, also when the value does not fit.
std::int32_t parse_integer_strict(std::string_view text);

}  // namespace merovan::api
