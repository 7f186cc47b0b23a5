#include "api/error_response.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <new>

#include "base/failure.hpp"

namespace merovan::api {

FailureReport describe_failure(const std::exception& failure) {
  if (const auto* own = dynamic_cast<const Failure*>(&failure)) {
    return {own->kind(), own->message()};
  }
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&failure) != nullptr) {
    return {"EInOutError", failure.what()};
  }
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
    return {"EOutOfMemory", "Out of memory"};
  }
  return {"Exception", failure.what()};
}

json::Value general_error_object(const FailureReport& report) {
  json::Value object = json::Value::object();
  object.add("sucesso", json::Value::string("false"));
  object.add("mensagem", json::Value::string(report.kind));
  object.add("dados", json::Value::string(""));
  object.add("erro", json::Value::string(report.message));
  return object;
}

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

std::int64_t page_count(std::int64_t rows, std::int32_t rows_per_page) {
  if (rows_per_page == 0) {
    if (rows == 0) {
      throw Failure("EInvalidOp", "Invalid floating point operation");
    }
    throw Failure("EZeroDivide", "Floating point division by zero");
  }
  return static_cast<std::int64_t>(
      std::ceil(static_cast<double>(rows) / static_cast<double>(rows_per_page)));
}

}  // namespace merovan::api
