#include "api/request_values.hpp"

#include <charconv>
#include <string>

#include "base/failure.hpp"

namespace merovan::api {

std::int32_t parse_integer_strict(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  const char* end = digits.data() + digits.size();
  const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == digits.npos;
  const auto [stop, error] = std::from_chars(digits.data(), end, magnitude);
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (!all_digits || error != std::errc() || stop != end || magnitude > limit) {
    throw Failure(kinds::kConvert, std::string("'").append(text).append(
                                       "' is not a valid integer value for Integer type"));
  }
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

}  // namespace merovan::api
