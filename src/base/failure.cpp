#include "base/failure.hpp"

#include <utility>

namespace merovan {

Failure::Failure(std::string kind, const std::string& message)
    : std::runtime_error(message), kind_(std::move(kind)) {}

}  // namespace merovan
