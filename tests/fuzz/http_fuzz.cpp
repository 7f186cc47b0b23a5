// The HTTP request as the server reads it: Beast's parser with the server's limits, then the
// middleware chain (JSON body, UTF-8, token, compression) on a route table without database.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/http/middleware.hpp"
#include "fuzz_target.hpp"
#include "json/value.hpp"
#include "listen.hpp"

namespace {

namespace bhttp = boost::beast::http;
using namespace merovan::api::http;

merovan::json::Value Echo(merovan::service::TDmMerovan&, const merovan::json::Value& request) {
  return request;
}

const Route kRoutes[] = {
    {"POST", "/echo", &Echo},
    {"GET", "/v1/accounts/validartoken", &Echo, false, false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bhttp::request_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024);
  parser.header_limit(8 * 1024);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!ec && parser.need_eof()) {
    parser.put_eof(ec);
  }
  if (ec || !parser.is_done()) {
    return 0;
  }
  auto request = to_request(parser.release());
  (void)handle_request(request, kRoutes);
  return 0;
}

std::vector<std::string> fuzz_seeds() {
  return {
      "POST /echo HTTP/1.1\r\nContent-Type: application/json\r\nAccept-Encoding: gzip\r\n"
      "Content-Length: 15\r\n\r\n{\"a\":\"\xC3\xA1\" } ",
      "POST /echo HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked"
      "\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
      "GET /v1/accounts/validartoken?x=1 HTTP/1.1\r\nAuthorization: Bearer x\r\n\r\n",
      "GET //v1/%41ccounts HTTP/1.0\r\n\r\n"};
}
