#include "listen.hpp"

#include <string>
#include <utility>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace merovan::api::http {

boost::system::error_code listen_on(boost::asio::ip::tcp::acceptor& acceptor,
                                    const boost::asio::ip::tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  }
  return ec;
}

#ifdef SO_REUSEPORT
bool can_share_port() noexcept {
  return true;
}

boost::system::error_code listen_shared(std::span<boost::asio::ip::tcp::acceptor* const> acceptors,
                                        const boost::asio::ip::tcp::endpoint& endpoint) {
  using reuse_port = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
  if (acceptors.size() == 1) {
    return listen_on(*acceptors.front(), endpoint);
  }
  boost::system::error_code ec;
  auto shared = endpoint;
  // Sockets that all ask for a shared port may bind it together, and that includes a second
  // copy of this server: a plain bind first proves nobody listens on the port (a listener,
  // sharing or not, refuses it), the way a single listener would. Nothing keeps another
  // program of the same user from joining the port later, but the system allows that only to
  // the same user, who could take this process over anyway.
  if (endpoint.port() != 0) {
    boost::asio::ip::tcp::acceptor probe(acceptors.front()->get_executor());
    probe.open(endpoint.protocol(), ec);
    if (!ec) {
      probe.set_option(boost::asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
      probe.bind(endpoint, ec);
    }
    if (ec) {
      return ec;
    }
  }
  for (auto* acceptor : acceptors) {
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) {
      acceptor->set_option(boost::asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
      acceptor->set_option(reuse_port(true), ec);
    }
    if (!ec) {
      acceptor->bind(shared, ec);
    }
    if (!ec) {
      acceptor->listen(boost::asio::socket_base::max_listen_connections, ec);
    }
    if (!ec && shared.port() == 0) {
      shared.port(acceptor->local_endpoint(ec).port());
    }
    if (ec) {
      for (auto* opened : acceptors) {
        boost::system::error_code ignored;
        opened->close(ignored);
      }
      return ec;
    }
  }
  return ec;
}
#else
bool can_share_port() noexcept {
  return false;
}

boost::system::error_code listen_shared(std::span<boost::asio::ip::tcp::acceptor* const> acceptors,
                                        const boost::asio::ip::tcp::endpoint& endpoint) {
  if (acceptors.size() != 1) {
    return boost::asio::error::operation_not_supported;
  }
  return listen_on(*acceptors.front(), endpoint);
}
#endif

Request to_request(boost::beast::http::request<boost::beast::http::string_body>&& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.path = path_of_target(request.target);
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  return request;
}

}  // namespace merovan::api::http
