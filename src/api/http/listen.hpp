#pragma once
// What the main server and the admin port share of their sockets: opening a listener, and
// turning a request Beast has read into the server's own Request.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include "api/http/message.hpp"

namespace merovan::api::http {

// Opens, binds (reusing the address) and listens with the system's largest queue, since POS
// fleets open one connection per request, in bursts. The error of the step that failed.
boost::system::error_code listen_on(boost::asio::ip::tcp::acceptor& acceptor,
                                    const boost::asio::ip::tcp::endpoint& endpoint);

// The method, target, path, headers and body of a request as Beast read it.
Request to_request(boost::beast::http::request<boost::beast::http::string_body>&& message);

}  // namespace merovan::api::http
