#include "api/http/routes.hpp"

#include <array>
#include <vector>

#include "api/envelope.hpp"
#include "pos/cash_register.hpp"
#include "pos/receipts.hpp"
#include "queries/listings.hpp"

namespace merovan::api::http {
namespace {

json::Value GetOnlineRoute(service::TDmMerovan&, const json::Value&) {
  return GetOnline();
}

// One line per route, in the order clients have always seen them listed.
// clang-format off
const std::array kRoutes{
    Route{.method = "GET",
          .path = "/v1/accounts/validartoken",
          .operation = &GetOnlineRoute,
          .needs_body_object = false,
          .touches_database = false},
    Route{.method = "POST", .path = "/v1/produtos/listarprodutos", .operation = &queries::ListarProdutos},
    Route{.method = "POST", .path = "/v1/sql/select", .operation = &queries::SelectSQL},
    Route{.method = "POST", .path = "/v1/clientes/listarclientes", .operation = &queries::ListarClientes},
    Route{.method = "POST", .path = "/v1/cuponsfiscais/inserircupomfiscal", .operation = &pos::InserirCupomFiscal},
    Route{.method = "POST", .path = "/v2/cuponsfiscais/inserircupomfiscal", .operation = &pos::InserirCupomFiscal2},
    Route{.method = "POST", .path = "/v3/cuponsfiscais/inserircupomfiscal", .operation = &pos::InserirCupomFiscal3},
    Route{.method = "POST", .path = "/v4/cuponsfiscais/inserircupomfiscal", .operation = &pos::InserirCupomFiscal4},
    Route{.method = "POST", .path = "/v1/cuponsfiscais/inserircupomfiscal/cancelado", .operation = &pos::InserirCupomFiscalCancelado},
    Route{.method = "POST", .path = "/v3/cuponsfiscais/inserircupomfiscal/cancelado", .operation = &pos::InserirCupomFiscalCancelado},
    Route{.method = "POST", .path = "/v4/cuponsfiscais/inserircupomfiscal/cancelado", .operation = &pos::InserirCupomFiscalCancelado},
    Route{.method = "POST", .path = "/v1/vendedores/listarvendedores", .operation = &queries::ListarVendedores},
    Route{.method = "POST", .path = "/v1/caixas/abrir", .operation = &pos::AbrirCaixa},
    Route{.method = "POST", .path = "/v1/caixas/fechar", .operation = &pos::FecharCaixa},
    Route{.method = "POST", .path = "/v1/caixas/situacao", .operation = &pos::SituacaoCaixa},
};
// clang-format on

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const auto slash = path.find('/', start);
    const auto piece = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (first || !piece.empty()) {
      out.push_back(piece);
    }
    first = false;
    if (slash == std::string_view::npos) {
      return out;
    }
    start = slash + 1;
  }
}

}  // namespace

std::span<const Route> routes() {
  return kRoutes;
}

RouteMatch match_route(std::span<const Route> table, std::string_view method,
                       std::string_view path) {
  const auto wanted = segments(path);
  RouteMatch match;
  for (const auto& route : table) {
    if (segments(route.path) != wanted) {
      continue;
    }
    if (route.method == method) {
      return {RouteMatch::Kind::Found, &route};
    }
    match.kind = RouteMatch::Kind::MethodNotAllowed;
  }
  return match;
}

bool may_wait_on_database(std::span<const Route> table, std::string_view method,
                          std::string_view path) {
  const auto match = match_route(table, method, path);
  return match.kind == RouteMatch::Kind::Found && match.route->touches_database;
}

}  // namespace merovan::api::http
