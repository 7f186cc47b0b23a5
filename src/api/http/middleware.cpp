#include "api/http/middleware.hpp"

#include <array>
#include <iostream>

#include "api/error_response.hpp"
#include "api/http/compression.hpp"
#include "api/http/metrics.hpp"
#include "api/http/token.hpp"
#include "base/failure.hpp"
#include "base/text.hpp"
#include "json/text.hpp"
#include "service/log.hpp"

namespace merovan::api::http {
namespace {

constexpr std::size_t kCompressionThreshold = 1024;

// A request body's parsed form may take four times its text, plus room for the small ones.
// Real requests are a few members with long strings and stay near their text's size; a body
// of millions of tiny values is read as no JSON at all rather than taking gigabytes.
constexpr std::size_t kParsedBodyFactor = 4;
constexpr std::size_t kParsedBodyAllowance = std::size_t{64} * 1024;

std::size_t parsed_body_budget(std::size_t text_size) {
  return kParsedBodyFactor * text_size + kParsedBodyAllowance;
}

// The chain, outermost first.
constexpr std::array<Step, 4> kMiddleware{
    // Outermost, so that it sees the final body, and only when nothing failed inside.
    &Compression,
    // Before the error step: a body that is not UTF-8 fails here and never reaches a route;
    // on the way out it serialises whatever content came back, error objects included.
    &JsonBody,
    // Catches everything behind it, so a failing route still answers in JSON.
    &HandleException,
    // Behind the error step, so that its refusal goes out like any other JSON answer.
    &RequireToken,
};

bool is_json_method(std::string_view method) {
  return method == "POST" || method == "PUT";
}

void run_route(Request& request, Response& response, const Route& route) {
  service::TDmMerovan dm;
  json::Value copy;
  if (route.needs_body_object) {
    if (!request.body_object || !request.body_object->is_object()) {
      throw Failure(kNoBodyObjectKind, kNoBodyObjectMessage);
    }
    // The route owns its object, as it always has; the request needs its own no more.
    copy = std::move(*request.body_object);
  }
  response.set_content(200, route.operation(dm, copy));
}

void dispatch(Request& request, Response& response, std::span<const Route> table) {
  const auto match = match_route(table, request.method, request.path);
  switch (match.kind) {
    case RouteMatch::Kind::Found:
      run_route(request, response, *match.route);
      return;
    case RouteMatch::Kind::MethodNotAllowed:
      response.set_text(405, "Method Not Allowed");
      return;
    case RouteMatch::Kind::NotFound:
      return;
  }
}

void run_chain(Request& request, Response& response, std::span<const Route> table,
               std::size_t step) {
  if (step == kMiddleware.size()) {
    dispatch(request, response, table);
    return;
  }
  kMiddleware[step](request, response, [&] { run_chain(request, response, table, step + 1); });
}

std::string internal_error_page(std::string_view message, std::string_view path) {
  std::string page = "<html><body><h1>Internal Application Error</h1>\r\n<p>";
  page += html_escape(message);
  page += "\r\n<p><hr width=\"100%\"><i>";
  page += html_escape(path);
  page += "</i></body></html>";
  return page;
}

}  // namespace

void Compression(Request& request, Response& response, const Next& next) {
  next();
  if (!response.content) {
    return;
  }
  const auto coding = choose_coding(request.header("Accept-Encoding").value_or(""));
  if (coding == Coding::None || response.body.size() <= kCompressionThreshold) {
    return;
  }
  response.body = compress(response.body, coding);
  response.content_encoding = coding_name(coding);
}

void JsonBody(Request& request, Response& response, const Next& next) {
  if (is_json_method(request.method) && request.header("Content-Type") == "application/json") {
    if (!is_valid_utf8(request.body)) {
      throw Failure(kinds::kEncoding, kNoUnicodeMapping);
    }
    request.body_object = json::parse(request.body, parsed_body_budget(request.body.size()));
  }
  auto serialise = [&] {
    if (response.content) {
      response.body = json::to_wire(*response.content);
      response.content_type = "application/json";
    }
  };
  try {
    next();
  } catch (...) {
    serialise();
    throw;
  }
  serialise();
}

void HandleException(Request&, Response& response, const Next& next) {
  try {
    next();
    return;
  } catch (const std::exception& failure) {
    response.set_content(400, general_error_object(describe_failure(failure)));
  } catch (...) {
    response.set_content(400, general_error_object({"Exception", "Unknown failure"}));
  }
  try {
    service::HandleErrorLog(json::to_log(*response.content));
  } catch (const std::exception& log_failure) {
    // The client still learns what went wrong; only the log entry is lost.
    std::cerr << "The error log could not be written: " << log_failure.what() << '\n';
  }
}

void RequireToken(Request& request, Response& response, const Next& next) {
  const auto configured = configured_token_sha256();
  if (!configured || token_accepted(*configured, request.header("Authorization"))) {
    next();
    return;
  }
  response.set_content(401, general_error_object({kAuthKind, kAuthMessage}));
  response.www_authenticate = kBearerChallenge;
  ServerMetrics::instance().request_unauthorized();
}

std::span<const Step> middleware() {
  return kMiddleware;
}

Response handle_request(Request& request, std::span<const Route> table) {
  Response response;
  try {
    run_chain(request, response, table, 0);
  } catch (const std::exception& failure) {
    response.set_text(500, internal_error_page(failure.what(), request.path),
                      "text/html; charset=utf-8");
  } catch (...) {
    response.set_text(500, internal_error_page("Unknown failure", request.path),
                      "text/html; charset=utf-8");
  }
  return response;
}

}  // namespace merovan::api::http
