#pragma once
// A failure that reaches a client: every exception the system raises on purpose is a
// Failure, carrying the kind name and the message that the error response reports as
// they stand ("EUniError", "EConvertError", ...).
#include <stdexcept>
#include <string>

namespace merovan {

class Failure : public std::runtime_error {
 public:
  Failure(std::string kind, const std::string& message);

  // The kind name the error response reports under "mensagem".
  const std::string& kind() const noexcept { return kind_; }
  // The message the error response reports under "erro".
  std::string message() const { return what(); }

 private:
  std::string kind_;
};

// Kind names that several layers raise.
namespace kinds {
inline constexpr const char* kDatabase = "EUniError";
inline constexpr const char* kEncoding = "EEncodingError";
inline constexpr const char* kConvert = "EConvertError";
}  // namespace kinds

}  // namespace merovan
