#include "queries/paged_listing.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "api/envelope.hpp"
#include "api/request_values.hpp"
#include "api/row_json.hpp"
#include "base/failure.hpp"
#include "db/query.hpp"
#include "json/text.hpp"

namespace merovan::queries {
namespace {

std::string result_log_entry(const ListingKind& kind, std::int64_t totalDePaginas,
                             std::size_t registrosEncontrados, std::int32_t totalRegistros,
                             const json::Value& rows) {
  std::string strResult = "\r\nResult\r\n";
  strResult += "totalDePaginas:" + std::to_string(totalDePaginas) + "\r\n";
  strResult += "registros:" + std::to_string(registrosEncontrados) + "\r\n";
  strResult += "totalDeRegistros:" + std::to_string(totalRegistros) + "\r\n";
  strResult += std::string(kind.log_label) + json::to_log(rows) + "\r\n";
  return strResult;
}

}  // namespace

PageRequest read_page_request(const json::Value& request) {
  PageRequest page;
  page.pagina = api::JsonGetStringValue(&request, "pagina");
  page.filtroSql = api::JsonGetStringValue(&request, "filtroSql");
  page.ordenarPor = api::JsonGetStringValue(&request, "ordenarPor");
  page.ordemDecrescente = api::JsonGetStringValue(&request, "ordemDecrescente");
  page.registrosPorPagina = api::JsonGetStringValue(&request, "registrosPorPagina");
  return page;
}

void check_page_numbers(std::string_view pagina, std::string_view registrosPorPagina) {
  api::parse_integer_strict(pagina);
  // A size of 0 keeps the failure of the division the page count is defined by, after the
  // statements, as clients have always seen it.
  if (api::parse_integer_strict(registrosPorPagina) < 0) {
    throw Failure(kinds::kConvert,
                  std::string("'")
                      .append(registrosPorPagina)
                      .append("' is not a valid page size: registrosPorPagina must be "
                              "at least 1"));
  }
}

std::int64_t page_count(std::int64_t rows, std::int32_t rows_per_page) {
  if (rows_per_page == 0) {
    if (rows == 0) {
      throw Failure("EInvalidOp", "Invalid floating point operation");
    }
    throw Failure("EZeroDivide", "Floating point division by zero");
  }
  return static_cast<std::int64_t>(
      std::ceil(static_cast<double>(rows) / static_cast<double>(rows_per_page)));
}

std::string filter_part(const PageRequest& request) {
  return request.filtroSql.empty() ? std::string() : " and " + request.filtroSql;
}

std::string _sqlWhere(const PageRequest& request) {  // NOLINT(bugprone-reserved-identifier)
  std::string where = filter_part(request);
  if (!request.ordenarPor.empty()) {
    where += " order by " + request.ordenarPor;
    if (request.ordemDecrescente == "true") {
      where += " desc";
    }
  }
  return where;
}

std::string listing_count_statement(const ListingClauses& clauses, std::string_view filter) {
  std::string sql = "SELECT COUNT(*) as QTDE ";
  sql += clauses._sqlFromAndJoins;
  sql += " ";
  sql += clauses._sqlWhereBasic;
  sql += filter;
  return sql;
}

std::string listing_page_statement(const ListingClauses& clauses, const PageRequest& request) {
  std::string inner = " SELECT ";
  inner += clauses._sqlFields;
  inner += " ";
  inner += clauses._sqlFromAndJoins;
  inner += " ";
  inner += clauses._sqlWhereBasic;
  inner += " ";
  inner += _sqlWhere(request);
  return page_window(inner, request.pagina, request.registrosPorPagina);
}

std::string page_window(std::string_view inner, std::string_view pagina,
                        std::string_view registrosPorPagina) {
  std::string sql = "SELECT * FROM ( SELECT a.*, rownum id_ FROM (";
  sql += inner;
  sql += " ) a WHERE rownum < ((";
  sql += pagina;
  sql += " * ";
  sql += registrosPorPagina;
  sql += ") + 1 ) ) WHERE id_ >= (((";
  sql += pagina;
  sql += "-1) * ";
  sql += registrosPorPagina;
  sql += ") + 1)";
  return sql;
}

std::int32_t run_count(service::TDmMerovan& dm, std::string_view count_sql) {
  const auto query = dm.PrepareCons(count_sql);
  return static_cast<std::int32_t>(db::first_field_as_integer(query->open()));
}

json::Value fetch_page(service::TDmMerovan& dm, std::string_view page_sql) {
  const auto query = dm.PrepareCons(page_sql);
  auto rows = api::DataSetToJsonArray(query->open());
  return rows ? std::move(*rows) : json::Value::array();
}

json::Value paged_result(service::TDmMerovan& dm, const ListingKind& kind, std::string_view pagina,
                         std::string_view registrosPorPagina, std::int32_t totalRegistros,
                         json::Value rows) {
  const std::size_t registrosEncontrados = rows.items().size();
  json::Value result = json::Value::object();
  result.add("pagina", json::Value::string(std::string(pagina)));
  const std::int64_t totalDePaginas =
      page_count(totalRegistros, api::parse_integer_strict(registrosPorPagina));
  result.add("totalDePaginas", json::Value::string(std::to_string(totalDePaginas)));
  result.add("registros", json::Value::string(std::to_string(registrosEncontrados)));
  result.add("totalDeRegistros", json::Value::string(std::to_string(totalRegistros)));
  const std::string strResult =
      result_log_entry(kind, totalDePaginas, registrosEncontrados, totalRegistros, rows);
  result.add(std::string(kind.list_key), std::move(rows));
  dm.HandleLog(strResult);
  return result;
}

json::Value run_listing(service::TDmMerovan& dm, const json::Value& request,
                        const ListingKind& kind, const ListingClauses& clauses) {
  dm.HandleLog("=> " + std::string(kind.operation));
  const PageRequest page = read_page_request(request);
  check_page_numbers(page.pagina, page.registrosPorPagina);

  const std::string count_filter = kind.count_honours_filter ? filter_part(page) : std::string();
  const std::int32_t totalRegistros = run_count(dm, listing_count_statement(clauses, count_filter));

  json::Value rows = json::Value::array();
  if (totalRegistros != 0 || !kind.skip_page_when_nothing_counted) {
    rows = fetch_page(dm, listing_page_statement(clauses, page));
  }
  return paged_result(dm, kind, page.pagina, page.registrosPorPagina, totalRegistros,
                      std::move(rows));
}

}  // namespace merovan::queries
