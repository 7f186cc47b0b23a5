#include "api/http/http_client.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "base/text.hpp"

namespace merovan::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

bool iequals_ascii(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// With MEROVAN_ANSWER_CAPTURE naming a file, every round trip appends one line to it: the
// request line's method and target, the status, Content-Type, Content-Encoding and the body
// in hex, separated by tabs. The API document's check reads them (tests/docs).
void capture_answer(std::string_view request_bytes, const HttpReply& reply) {
  const char* file = std::getenv("MEROVAN_ANSWER_CAPTURE");
  if (file == nullptr || *file == '\0') {
    return;
  }
  const auto line_end = request_bytes.find("\r\n");
  std::string line(request_bytes.substr(0, line_end));
  std::replace(line.begin(), line.end(), ' ', '\t');
  line = line.substr(0, line.rfind('\t'));  // without the HTTP version
  line += '\t' + std::to_string(reply.status) + '\t' + reply.header("Content-Type").value_or("") +
          '\t' + reply.header("Content-Encoding").value_or("") + '\t';
  line += hex_encode(reply.body);
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::ofstream(file, std::ios::app | std::ios::binary) << line << '\n';
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals_ascii(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

struct Connection::Socket {
  asio::io_context io;
  tcp::socket socket{io};
};

Connection::Connection(std::uint16_t port, std::string_view from, std::string_view to)
    : socket_(std::make_unique<Socket>()) {
  boost::system::error_code ec;
  if (!from.empty()) {
    socket_->socket.open(tcp::v4(), ec);
    if (!ec) {
      socket_->socket.bind(tcp::endpoint(asio::ip::make_address(std::string(from)), 0), ec);
    }
    if (ec) {
      throw std::runtime_error("cannot bind to " + std::string(from) + ": " + ec.message());
    }
  }
  const auto address = to.empty() ? asio::ip::address(asio::ip::address_v4::loopback())
                                  : asio::ip::make_address(std::string(to));
  socket_->socket.connect(tcp::endpoint(address, port), ec);
  if (ec) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port) + ": " +
                             ec.message());
  }
}

Connection::~Connection() = default;

void Connection::send(std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(socket_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec) {
    throw std::runtime_error("send failed");
  }
}

HttpReply Connection::receive(std::chrono::milliseconds timeout) {
  std::string raw;
  std::array<char, 16384> buffer{};
  std::function<void()> read_more = [&] {
    socket_->socket.async_read_some(asio::buffer(buffer),
                                    [&](boost::system::error_code ec, std::size_t got) {
                                      raw.append(buffer.data(), got);
                                      if (!ec) {
                                        read_more();
                                      }
                                    });
  };
  read_more();
  // Runs until the peer closes; a read still waiting at the deadline is cancelled.
  socket_->io.restart();
  socket_->io.run_for(timeout);
  if (!socket_->io.stopped()) {
    boost::system::error_code ignored;
    socket_->socket.cancel(ignored);
    socket_->io.run();
  }
  return parse_reply(std::move(raw));
}

HttpReply parse_reply(std::string raw) {
  HttpReply reply;
  reply.raw = std::move(raw);
  const auto head_end = reply.raw.find("\r\n\r\n");
  const std::string_view head =
      std::string_view(reply.raw).substr(0, head_end == std::string::npos ? 0 : head_end);
  if (head_end == std::string::npos) {
    return reply;
  }
  reply.body = reply.raw.substr(head_end + 4);
  std::size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    auto end = head.find("\r\n", start);
    if (end == std::string_view::npos) {
      end = head.size();
    }
    const auto line = head.substr(start, end - start);
    if (first) {
      reply.status_line = std::string(line);
      if (line.size() >= 12) {
        reply.status = std::stoi(std::string(line.substr(9, 3)));
      }
      first = false;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
      }
      reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    start = end + 2;
  }
  return reply;
}

HttpReply round_trip(std::uint16_t port, std::string_view request_bytes) {
  Connection connection(port);
  connection.send(request_bytes);
  auto reply = connection.receive();
  capture_answer(request_bytes, reply);
  return reply;
}

std::string make_request(std::string_view method, std::string_view target,
                         const std::vector<std::string>& header_lines, std::string_view body) {
  std::string text;
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (const auto& line : header_lines) {
    text.append(line).append("\r\n");
  }
  if (!body.empty() || method == "POST" || method == "PUT") {
    text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  text.append("\r\n").append(body);
  return text;
}

std::uint16_t free_port() {
  asio::io_context io;
  tcp::socket socket(io, tcp::v4());
  socket.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return socket.local_endpoint().port();
}

std::optional<std::string> inflate(std::string_view data, int window_bits) {
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) {
    return std::nullopt;
  }
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int result = Z_OK;
  char buffer[16384];
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = ::inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) {
    return std::nullopt;
  }
  return out;
}

}  // namespace merovan::testing
