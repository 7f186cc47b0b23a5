#pragma once
// The HTTP server: listens on all local IPv4 addresses of a port, reads one request per
// connection, answers it through handle_request and closes the connection.
//
// At most 32 requests are in progress, from the moment a request is complete (headers and
// body) to the sending of its answer; one more is answered at once with status 500. Requests
// still arriving do not count against that limit but have bounds of their own: at most
// kMaxConnectionsReading of them (when all are taken, the connection that has waited longest
// for its headers makes room), a few per client address, 10 s for the headers, a minimum rate
// for the body (408 when missed), and the body limit of [SERVER] MAX_BODY_KB (413 beyond it).
// A request without the bearer token that [SERVER] TOKEN_SHA256 asks for is refused when its
// headers arrive, before its body is read. An answer given before the request was read whole
// is followed by a lingering close. A client that closes its connection while its request
// runs cancels the request's statements where the database allows (db/cancel.hpp).
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "api/http/admin.hpp"
#include "api/http/routes.hpp"

namespace merovan::api::http {

inline constexpr int kMaxRequestsInProgress = 32;
inline constexpr int kMaxConnectionsReading = 512;
// Of those, how many one client address may hold ([SERVER] MAX_CONNECTIONS_PER_ADDRESS).
inline constexpr int kDefaultMaxConnectionsPerAddress = 64;
// A receipt is a few hundred KiB of Base64; requests far beyond that are refused.
inline constexpr std::int32_t kDefaultMaxBodyKiB = 4096;
inline constexpr const char* kBusyText =
    "Maximum number of concurrent connections exceeded.  Please try again later";

class HttpServer {
 public:
  // Binds and listens before returning, on `address` (an IPv4 or IPv6 address; every IPv4
  // address when empty); throws merovan::Failure when the port is outside 1-65535, the address
  // is not one, or the port cannot be listened on. The route table must outlive the server.
  HttpServer(std::int32_t port, std::span<const Route> table, const std::string& address = {});
  // Stops listening and gives the requests in progress up to `grace` to be answered; returns
  // how many were still running then (their threads are left to finish on their own).
  int stop(std::chrono::milliseconds grace);
  // Stops at once (connections still reading are dropped) and waits for the operations that
  // are running to send their answers.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const noexcept;

  // The admin server lives and stops with this one.
  void attach(std::unique_ptr<AdminServer> admin);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The server with the middleware chain and the route table of this system, on the port and
// [SERVER] ADDRESS.
std::unique_ptr<HttpServer> StartServer(std::int32_t port);

}  // namespace merovan::api::http
