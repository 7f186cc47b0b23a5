#pragma once
// The general error object that every failure escaping an operation becomes.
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

}  // namespace merovan::api
