#pragma once
// What the main server and the admin port share of their sockets: opening a listener, and
// turning a request Beast has read into the server's own Request.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <span>

#include "api/http/message.hpp"

namespace merovan::api::http {

// Opens, binds (reusing the address) and listens with the system's largest queue, since POS
// fleets open one connection per request, in bursts. The error of the step that failed.
boost::system::error_code listen_on(boost::asio::ip::tcp::acceptor& acceptor,
                                    const boost::asio::ip::tcp::endpoint& endpoint);

// Whether several listeners of this process can share one port, the system spreading new
// connections among them (SO_REUSEPORT on Linux). Elsewhere a server has one listener.
bool can_share_port() noexcept;

// Opens, binds and listens with every one of `acceptors` on the same endpoint, sharing its
// port (can_share_port() must hold when there is more than one). A port another program is
// listening on is refused as with listen_on, shared or not. An endpoint with port 0 gets the
// port the system picks for the first. The error of the step that failed; then none listens.
boost::system::error_code listen_shared(std::span<boost::asio::ip::tcp::acceptor* const> acceptors,
                                        const boost::asio::ip::tcp::endpoint& endpoint);

// The method, target, path, headers and body of a request as Beast read it.
Request to_request(boost::beast::http::request<boost::beast::http::string_body>&& message);

}  // namespace merovan::api::http
