#pragma once
// How the Oracle client fails. Every failure is a Failure of kind "EUniError"; the cause
// (db/failure.hpp) says what happened, the subtype what it does to the connection:
//  - ServerError: the server refused one call ("ORA-nnnnn: ..."); the session stays usable.
//  - LinkError: transport or protocol failure, or an exchange cut half-way; the connection
//    is broken and must never be reused.
#include <cstdint>
#include <string>

#include "db/failure.hpp"

namespace merovan::db::oracle {

class ServerError : public DatabaseFailure {
 public:
  ServerError(std::uint32_t code, const std::string& message)
      : DatabaseFailure(cause_of_oracle_code(code), message), code_(code) {}
  std::uint32_t code() const noexcept { return code_; }

 private:
  std::uint32_t code_;
};

class LinkError : public DatabaseFailure {
 public:
  explicit LinkError(const std::string& message) : LinkError(Cause::Connection, message) {}

 protected:
  LinkError(Cause cause, const std::string& message) : DatabaseFailure(cause, message) {}
};

// A response that does not parse: the stream is out of step, so the link is lost with it.
class ProtocolError : public LinkError {
 public:
  explicit ProtocolError(const std::string& what) : LinkError("Oracle protocol error: " + what) {}
};

// Nothing arrived within the read timeout. The link itself may be sound (a long statement):
// the session decides whether to break off the call or to give the link up.
class ReadTimeout : public LinkError {
 public:
  explicit ReadTimeout(const std::string& message) : LinkError(Cause::Timeout, message) {}
};

// A server this client cannot serve (encryption required, too old): trying another address
// of the same connect string does not help.
class UnsupportedServer : public LinkError {
 public:
  using LinkError::LinkError;
};

}  // namespace merovan::db::oracle
