#pragma once
// The API document for POS developers (OpenAPI 3.1, YAML): docs/openapi.yaml, compiled in.
#include <string_view>

namespace merovan::api {

std::string_view openapi_document() noexcept;

}  // namespace merovan::api
