/*
 * Unit-tests the HTTP routing layer without starting a server. It checks match_route against a
 * small private table, the order and flags of the real table returned by routes(), and
 * token_accepted against a configured hash. Each test walks an array of named cases under
 * SCOPED_TRACE, so a failing expectation reports which case broke. The private table shares
 * prefixes and versions between entries, so the cases can show that matching splits on slashes and
 * compares whole segments.
 */
#include <gtest/gtest.h>

#include "api/http/routes.hpp"
#include "api/http/token.hpp"

namespace merovan::api::http {
namespace {

// This is the operation for every entry of the private table. Matching never calls it, so it
// ignores its arguments and returns an empty value.
json::Value Nothing(service::TDmMerovan&, const json::Value&) {
  return {};
}

// Cases refer to these entries by position: index 0 is the online check, index 1 opens a caixa and
// index 4 is the v3 cancellation. Only the first entry sets the fourth field to false; the others
// take its default.
const Route kTable[] = {
    {"GET", "/v1/accounts/validartoken", &Nothing, false},
    {"POST", "/v1/caixas/abrir", &Nothing},
    {"POST", "/v1/cuponsfiscais/inserircupomfiscal", &Nothing},
    {"POST", "/v1/cuponsfiscais/inserircupomfiscal/cancelado", &Nothing},
    {"POST", "/v3/cuponsfiscais/inserircupomfiscal/cancelado", &Nothing},
};

struct MatchCase {
  const char* name;
  const char* method;
  const char* path;
  RouteMatch::Kind kind;
  int route_index;  // -1 when no route is found
};

TEST(MatchRoute, SplitsPathsAndComparesSegmentsExactly) {
  using K = RouteMatch::Kind;
  // There is no v2 cancellation entry, so its path is NotFound rather than a match for a
  // neighbouring version. A path that exists under another method gives MethodNotAllowed,
  // including lower-case post, because methods are compared byte for byte.
  const MatchCase cases[] = {
      {"exact path", "POST", "/v1/caixas/abrir", K::Found, 1},
      {"trailing slash", "POST", "/v1/caixas/abrir/", K::Found, 1},
      {"doubled slashes", "POST", "//v1//caixas///abrir", K::Found, 1},
      {"upper-case segment", "POST", "/V1/caixas/abrir", K::NotFound, -1},
      {"other method", "GET", "/v1/caixas/abrir", K::MethodNotAllowed, -1},
      {"method compared exactly", "post", "/v1/caixas/abrir", K::MethodNotAllowed, -1},
      {"no version 2 cancellation", "POST", "/v2/cuponsfiscais/inserircupomfiscal/cancelado",
       K::NotFound, -1},
      {"longer route of a shared prefix", "POST", "/v3/cuponsfiscais/inserircupomfiscal/cancelado",
       K::Found, 4},
      {"prefix of a route", "POST", "/v1/caixas", K::NotFound, -1},
      {"extra segment", "POST", "/v1/caixas/abrir/x", K::NotFound, -1},
      {"root", "GET", "/", K::NotFound, -1},
      {"online check", "GET", "/v1/accounts/validartoken", K::Found, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto match = match_route(kTable, c.method, c.path);
    EXPECT_EQ(match.kind, c.kind);
    // A found route must be the very element of kTable, checked by address. Every other kind must
    // carry a null route.
    EXPECT_EQ(match.route, c.route_index < 0 ? nullptr : &kTable[c.route_index]);
  }
}

// Reads the real table rather than the private one. Its first entry must be the GET online check,
// which takes no JSON object body.
TEST(Routes, OnlineCheckIsTheFirstRouteAndNeedsNoBody) {
  const auto table = routes();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table[0].method, "GET");
  EXPECT_EQ(table[0].path, "/v1/accounts/validartoken");
  EXPECT_FALSE(table[0].needs_body_object);
}

// Clients list the routes in this order; the table holds every one of them in it.
TEST(Routes, AllFifteenRoutesInTheirPlace) {
  const std::pair<std::string_view, std::string_view> full_list[] = {
      {"GET", "/v1/accounts/validartoken"},
      {"POST", "/v1/produtos/listarprodutos"},
      {"POST", "/v1/sql/select"},
      {"POST", "/v1/clientes/listarclientes"},
      {"POST", "/v1/cuponsfiscais/inserircupomfiscal"},
      {"POST", "/v2/cuponsfiscais/inserircupomfiscal"},
      {"POST", "/v3/cuponsfiscais/inserircupomfiscal"},
      {"POST", "/v4/cuponsfiscais/inserircupomfiscal"},
      {"POST", "/v1/cuponsfiscais/inserircupomfiscal/cancelado"},
      {"POST", "/v3/cuponsfiscais/inserircupomfiscal/cancelado"},
      {"POST", "/v4/cuponsfiscais/inserircupomfiscal/cancelado"},
      {"POST", "/v1/vendedores/listarvendedores"},
      {"POST", "/v1/caixas/abrir"},
      {"POST", "/v1/caixas/fechar"},
      {"POST", "/v1/caixas/situacao"},
  };
  std::size_t next = 0;
  for (const auto& route : routes()) {
    SCOPED_TRACE(std::string(route.path));
    // Skips forward through full_list until this route's method and path appear. A route placed
    // before an earlier one in the table pushes next past the end. Since positions only increase,
    // the equal sizes checked after the loop mean every listed route appears once, in order.
    while (next < std::size(full_list) && full_list[next] != std::pair(route.method, route.path)) {
      ++next;
    }
    ASSERT_LT(next, std::size(full_list)) << "unknown route, or out of order";
    EXPECT_NE(route.operation, nullptr);
    // Only the first listed route, the GET online check, may go without a body object.
    EXPECT_EQ(route.needs_body_object, next != 0);
    ++next;
  }
  // For example, a table with 14 routes in the right order passes the loop but fails here.
  EXPECT_EQ(routes().size(), std::size(full_list));
}

// SHA-256 of "s3cret".
constexpr const char* kHash = "1ec1c26b50d5d3c58d9583181af8076655fe00756bf7285940ba3670f99fcba0";

// A nullopt authorization means the header is absent, which is a different case from an empty
// header value.
struct TokenCase {
  const char* name;
  const char* configured;
  std::optional<std::string_view> authorization;
  bool accepted;
};

TEST(TokenAccepted, ComparesTheBearerTokensHashWithTheConfiguredOne) {
  // An empty or blank configured value turns the check off for any header. Otherwise the header
  // must use the Bearer scheme, in any case and with blanks trimmed, and the token's SHA-256 in
  // hex of either case must equal the configured value. The token itself is case-sensitive.
  // Sending the configured hash as the token fails because it is hashed again. A configured value
  // that is not 64 hex digits rejects even the right token.
  const TokenCase cases[] = {
      {"nothing configured, no header", "", std::nullopt, true},
      {"nothing configured, any header", "", "Bearer whatever", true},
      {"blank configured value", "   ", std::nullopt, true},
      {"right token", kHash, "Bearer s3cret", true},
      {"scheme in other case", kHash, "bearer s3cret", true},
      {"blanks around", kHash, "  Bearer   s3cret  ", true},
      {"hash in upper case", "1EC1C26B50D5D3C58D9583181AF8076655FE00756BF7285940BA3670F99FCBA0",
       "Bearer s3cret", true},
      {"no header", kHash, std::nullopt, false},
      {"wrong token", kHash, "Bearer s3cret2", false},
      {"token in other case", kHash, "Bearer S3CRET", false},
      {"empty token", kHash, "Bearer ", false},
      {"other scheme", kHash, "Basic s3cret", false},
      {"token without scheme", kHash, "s3cret", false},
      {"the hash itself as token", kHash,
       "Bearer 1ec1c26b50d5d3c58d9583181af8076655fe00756bf7285940ba3670f99fcba0", false},
      {"malformed configured hash", "not-a-hash", "Bearer s3cret", false},
      {"configured hash one digit short",
       "1ec1c26b50d5d3c58d9583181af8076655fe00756bf7285940ba3670f99fcba", "Bearer s3cret", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(token_accepted(c.configured, c.authorization), c.accepted);
  }
}

}  // namespace
}  // namespace merovan::api::http
