#pragma once
// The request and response as the middleware and the route handlers see them. The server
// fills a Request from the wire and writes a Response back; nothing here knows the socket.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace merovan::api::http {

struct Request {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // the raw request target, query string included
  std::string path;    // percent-decoded, without the query string
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // raw bytes
  // The JSON value the JSON body step parsed from `body`, or nothing.
  std::optional<json::Value> body_object;

  // The first header of that name (compared without regard to case), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
  // Until a route answers, a response stands at 404 "Not Found".
  int status = 404;
  // JSON content: when set, the JSON body step writes `body` from it on the way out.
  std::optional<json::Value> content;
  std::string body = "Not Found";
  std::string content_type = "text/plain; charset=utf-8";
  std::string content_encoding;  // empty: none
  std::string www_authenticate;  // the challenge of a 401; empty: none

  void set_text(int new_status, std::string text, std::string type = "text/plain; charset=utf-8");
  void set_content(int new_status, json::Value value);
};

// "%41" -> "A"; a '%' without two hexadecimal digits after it stays as it is.
std::string percent_decode(std::string_view text);
// The path part of a request target, percent-decoded.
std::string path_of_target(std::string_view target);
// &, <, >, " and ' as HTML entities.
std::string html_escape(std::string_view text);

}  // namespace merovan::api::http
