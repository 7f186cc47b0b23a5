#pragma once
// A database failure that says what happened, so that a caller can act on a duplicate key or
// a broken-off statement without reading the message. Kind ("EUniError") and message stay
// those the error response reports; the cause is for the code alone. Both providers fill it
// from their own codes: the ORA-nnnnn number the Oracle server returns, SQLite's extended
// result code or the ORA-nnnnn its Oracle checks raise.
//
// Not named db::Failure: inside namespace merovan::db that name would hide merovan::Failure
// and quietly narrow every `catch (const Failure&)` of the layer.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "base/failure.hpp"

namespace merovan::db {

enum class Cause {
  Other,
  UniqueViolation,  // ORA-00001; SQLite's UNIQUE or PRIMARY KEY constraint
  ForeignKey,       // ORA-02291 (no parent row), ORA-02292 (child rows); SQLite's FOREIGN KEY
  Timeout,          // ORA-01013: broken off by the time limit or a client gone; SQLite interrupt
  ValueTooLarge,    // ORA-12899 (text), ORA-01438 (number precision)
  InvalidNumber,    // ORA-01722
  Connection,       // the link to the database is refused, lost or no longer usable
};

class DatabaseFailure : public Failure {
 public:
  DatabaseFailure(Cause cause, const std::string& message)
      : Failure(kinds::kDatabase, message), cause_(cause) {}
  Cause cause() const noexcept { return cause_; }

 private:
  Cause cause_;
};

constexpr Cause cause_of_oracle_code(std::uint32_t code) noexcept {
  switch (code) {
    case 1:
      return Cause::UniqueViolation;
    case 2291:
    case 2292:
      return Cause::ForeignKey;
    case 1013:
      return Cause::Timeout;
    case 12899:
    case 1438:
      return Cause::ValueTooLarge;
    case 1722:
      return Cause::InvalidNumber;
    default:
      return Cause::Other;
  }
}

// The cause of a message that starts with an Oracle code ("ORA-00001: ..."); Other otherwise.
constexpr Cause cause_of_oracle_message(std::string_view message) noexcept {
  constexpr std::string_view kPrefix = "ORA-";
  constexpr std::size_t kDigits = 5;
  if (!message.starts_with(kPrefix) || message.size() < kPrefix.size() + kDigits) {
    return Cause::Other;
  }
  std::uint32_t code = 0;
  for (const char c : message.substr(kPrefix.size(), kDigits)) {
    if (c < '0' || c > '9') {
      return Cause::Other;
    }
    code = code * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return cause_of_oracle_code(code);
}

// The cause a failure carries; Other for any exception that carries none.
inline Cause cause_of(const std::exception& failure) noexcept {
  const auto* own = dynamic_cast<const DatabaseFailure*>(&failure);
  return own == nullptr ? Cause::Other : own->cause();
}

}  // namespace merovan::db
