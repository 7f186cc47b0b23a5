#pragma once
// The operations of the query routes. Each takes the request's data module and body object and
// returns the paged result (see paged_listing.hpp); failures propagate.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "queries/paged_listing.hpp"
#include "service/data_module.hpp"

namespace merovan::queries {

// The product catalogue of the company with its current NFC-e price and fiscal data.
json::Value ListarProdutos(service::TDmMerovan& dm, const json::Value& request);
// Active customers of the company with their main address.
json::Value ListarClientes(service::TDmMerovan& dm, const json::Value& request);
// The company's salespeople (generic codes of type 920).
json::Value ListarVendedores(service::TDmMerovan& dm, const json::Value& request);

// The clients' own SELECT ("sql"), upper-cased and with the [VARS] names replaced, paged.
json::Value SelectSQL(service::TDmMerovan& dm, const json::Value& request);
// Upper-cases the whole statement, then replaces each [VARS] name of the configuration file,
// in file order, by its value: case-sensitively, anywhere, left to right without rescanning
// what a value brought in. Reads the configuration file on every call.
std::string SubstituirVariaveisSql(std::string_view strSQL);

// The clauses of each listing for company `empId`: the statement texts the ERP expects.
ListingClauses product_clauses(std::int32_t empId);
ListingClauses customer_clauses(std::int32_t empId);
ListingClauses salesperson_clauses(std::int32_t empId);

}  // namespace merovan::queries
