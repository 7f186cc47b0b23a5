#pragma once
// The general error object that every failure escaping an operation becomes.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace merovan::api {

struct FailureReport {
  std::string kind;     // "mensagem": the failure's kind name
  std::string message;  // "erro": the failure's message
};

// Kind name and message of a caught exception (a merovan::Failure reports its own).
FailureReport describe_failure(const std::exception& failure);

// {"sucesso":"false","mensagem":kind,"dados":"","erro":message}
json::Value general_error_object(const FailureReport& report);

// A request value as a 32-bit integer: an optional sign and decimal digits, nothing else (no
// blanks, no fraction). Throws Failure("EConvertError", "'<text>' is not a valid integer value
// for Integer type") otherwise, also when the value does not fit.
std::int32_t parse_integer_strict(std::string_view text);

// The number of pages for `rows` rows at `rows_per_page` a page, rounded up. A page size of 0
// throws Failure("EZeroDivide") for a non-zero row count and Failure("EInvalidOp") for none,
// as the floating division the count is defined by does.
std::int64_t page_count(std::int64_t rows, std::int32_t rows_per_page);

}  // namespace merovan::api
