#include "api/error_response.hpp"

#include <filesystem>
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

}  // namespace merovan::api
