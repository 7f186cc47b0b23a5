#pragma once
// The paging scheme that every listing and the clients' own SELECT share: one statement counts
// the rows, a second cuts one page out of the listing's SELECT with a ROWNUM window, and the
// answer is the paged result
//   {"pagina", "totalDePaginas", "registros", "totalDeRegistros", <list key>: [rows]}
// with the three counters as decimal strings. Everything runs on the request's own data module;
// failures propagate to the caller (the error step of the HTTP layer).
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "service/data_module.hpp"

namespace merovan::queries {

// The paging keys of a listing request, as JsonGetStringValue reads them.
struct PageRequest {
  std::string pagina;
  std::string filtroSql;
  std::string ordenarPor;
  std::string ordemDecrescente;
  std::string registrosPorPagina;
};

// Reads "pagina", "filtroSql", "ordenarPor", "ordemDecrescente", "registrosPorPagina".
PageRequest read_page_request(const json::Value& request);

// "pagina" and "registrosPorPagina" go into the SQL bare: both must be whole decimal integers,
// else Failure("EConvertError", "'<text>' is not a valid integer value for Integer type").
// A negative page size fails the same way ("... must be at least 1"): it would count negative
// pages. A size of 0 passes here and fails in the page count (EZeroDivide, EInvalidOp).
void check_page_numbers(std::string_view pagina, std::string_view registrosPorPagina);

// The number of pages for `rows` rows at `rows_per_page` a page, rounded up. A page size of 0
// throws Failure("EZeroDivide") for a non-zero row count and Failure("EInvalidOp") for none,
// as the floating division the count is defined by does.
std::int64_t page_count(std::int64_t rows, std::int32_t rows_per_page);

// The three clauses a listing supplies: the SELECT list without SELECT, the FROM clause with
// its joins, and the WHERE that restricts the rows to the company.
struct ListingClauses {
  std::string _sqlFields;
  std::string _sqlFromAndJoins;
  std::string _sqlWhereBasic;
};

// " and <filtroSql>" when a filter is given; the part of the extra where a count may honour.
std::string filter_part(const PageRequest& request);
// The extra where: the filter part, then " order by <ordenarPor>" and " desc" when
// "ordemDecrescente" is exactly "true".
std::string _sqlWhere(const PageRequest& request);  // NOLINT(bugprone-reserved-identifier)

// "SELECT COUNT(*) as QTDE " + from-and-joins + " " + basic where + `filter`.
std::string listing_count_statement(const ListingClauses& clauses, std::string_view filter);
// The listing's SELECT with the extra where, inside the page window.
std::string listing_page_statement(const ListingClauses& clauses, const PageRequest& request);
// `inner` (everything after "rownum id_ FROM (") inside the page window: rows numbered from 1
// in the inner order as ID_, keeping (pagina-1)*size+1 .. pagina*size.
std::string page_window(std::string_view inner, std::string_view pagina,
                        std::string_view registrosPorPagina);

// How one listing differs from the others.
struct ListingKind {
  std::string_view operation;  // logged as "=> <operation>"
  std::string_view list_key;   // member of the paged result that holds the rows
  std::string_view log_label;  // names the rows in the result log entry
  bool count_honours_filter = false;
  bool skip_page_when_nothing_counted = false;
};

// The whole listing: start line, keys, count, page, paged result and its log entry.
json::Value run_listing(service::TDmMerovan& dm, const json::Value& request,
                        const ListingKind& kind, const ListingClauses& clauses);

// The steps the clients' own SELECT shares with the listings.
std::int32_t run_count(service::TDmMerovan& dm, std::string_view count_sql);
// The page's rows as row JSON (column names as the database reports them); [] when none.
json::Value fetch_page(service::TDmMerovan& dm, std::string_view page_sql);
// Builds the paged result and logs its result entry. A page size of 0 fails here, as the
// division it is defined by does.
json::Value paged_result(service::TDmMerovan& dm, const ListingKind& kind, std::string_view pagina,
                         std::string_view registrosPorPagina, std::int32_t totalRegistros,
                         json::Value rows);

}  // namespace merovan::queries
