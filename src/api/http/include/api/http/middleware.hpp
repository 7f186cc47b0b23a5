#pragma once
// The middleware chain in front of the route table, and the one function the server calls per
// request. Each step gets the request, the response and the rest of the chain; it runs the
// rest itself and regains control when it returns or fails.
#include <functional>
#include <span>

#include "api/http/message.hpp"
#include "api/http/routes.hpp"

namespace merovan::api::http {

using Next = std::function<void()>;
using Step = void (*)(Request& request, Response& response, const Next& next);

// Gzip or raw DEFLATE for JSON answers longer than 1024 bytes; only after a normal return.
void Compression(Request& request, Response& response, const Next& next);
// Parses JSON bodies on the way in, serialises JSON content on the way out.
void JsonBody(Request& request, Response& response, const Next& next);
// Turns any failure behind it into the general error object, status 400.
void HandleException(Request& request, Response& response, const Next& next);
// Requires "Authorization: Bearer <token>" when [SERVER] TOKEN_SHA256 is configured.
void RequireToken(Request& request, Response& response, const Next& next);

// The steps in the order they wrap each other, outermost first.
std::span<const Step> middleware();

// Runs one request through the chain and the route table. Never throws: a failure that escapes
// the chain (a body that is not UTF-8) becomes the 500 "Internal Application Error" page.
Response handle_request(Request& request, std::span<const Route> table);

// The kind and message of the failure a route raises when it needs a JSON object as its body
// and the request has none.
inline constexpr const char* kNoBodyObjectKind = "EJsonBodyError";
inline constexpr const char* kNoBodyObjectMessage =
    "The request body must be a JSON object sent with Content-Type application/json";

}  // namespace merovan::api::http
