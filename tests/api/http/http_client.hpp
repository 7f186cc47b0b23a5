#pragma once
// A raw HTTP/1.1 client for tests: sends exactly the bytes given, reads until the server
// closes the connection, and splits what came back.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace merovan::testing {

struct HttpReply {
  std::string raw;  // every byte received
  std::string status_line;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

// A connected socket to 127.0.0.1:port (or `to`:port), from `from` (another loopback address
// such as 127.0.0.2) when given; closed when destroyed.
class Connection {
 public:
  explicit Connection(std::uint16_t port, std::string_view from = {}, std::string_view to = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void send(std::string_view bytes);
  // Reads until the peer closes (or the timeout passes) and parses the reply.
  HttpReply receive(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
};

// One request on a new connection.
HttpReply round_trip(std::uint16_t port, std::string_view request_bytes);

// Builds a request with Host, the given extra header lines ("Name: value") and, when the body
// is not empty or the method is POST/PUT, a Content-Length.
std::string make_request(std::string_view method, std::string_view target,
                         const std::vector<std::string>& header_lines = {},
                         std::string_view body = {});

// A port on 127.0.0.1 nobody listens on right now.
std::uint16_t free_port();

// Inflates a gzip stream (window bits 31), a raw DEFLATE stream (-15) or a zlib stream (15);
// nothing when the data is not such a stream.
std::optional<std::string> inflate(std::string_view data, int window_bits);

HttpReply parse_reply(std::string raw);

}  // namespace merovan::testing
