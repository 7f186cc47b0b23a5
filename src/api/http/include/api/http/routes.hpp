#pragma once
// The route table: method, path and operation. Every operation takes the request's data module
// and the request's body object (moved out of the request, which needs it no more; an empty
// value for a route that reads no body) and returns the new JSON object that becomes the answer.
#include <span>
#include <string_view>

#include "json/value.hpp"
#include "service/data_module.hpp"

namespace merovan::api::http {

using Operation = json::Value (*)(service::TDmMerovan& dm, const json::Value& request);

struct Route {
  std::string_view method;
  std::string_view path;
  Operation operation;
  // False only for the online check, which answers without looking at any body.
  bool needs_body_object = true;
  // False for operations that never wait on the database: the server runs those at once on
  // the thread that read the request instead of handing them to a worker.
  bool touches_database = true;
};

// The server's routes, in the order clients have always seen them listed.
std::span<const Route> routes();

struct RouteMatch {
  enum class Kind { NotFound, MethodNotAllowed, Found };
  Kind kind = Kind::NotFound;
  const Route* route = nullptr;
};

// Paths are split at '/', empty segments after the first are ignored (so doubled and trailing
// slashes do not matter) and segments compare case-sensitively. A path that matches with
// another method gives MethodNotAllowed.
RouteMatch match_route(std::span<const Route> table, std::string_view method,
                       std::string_view path);

// Whether answering this request may wait on the database: true when it reaches a route whose
// operation touches it. Unknown paths, wrong methods and the online check do not.
bool may_wait_on_database(std::span<const Route> table, std::string_view method,
                          std::string_view path);

}  // namespace merovan::api::http
