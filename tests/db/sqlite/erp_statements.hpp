#pragma once
// The statement texts the ERP expects, each kept whole in a golden file of tests/data/statements
// (<name>.sql) exactly as the server builds it: layout blanks and CR LF line breaks included,
// the query then ending every line with CR LF as it reads its text back (`read_back`).
//
// Parameters are marked in the files as {name} (for example {empId}, {pagina}, {extraWhere}) and
// replaced here by the values given, as they are; a marker between apostrophes, inside a quoted
// literal, receives its value with each apostrophe doubled, as the server writes literals. A
// marker left without a value fails the test, so a file and its callers cannot drift apart.
#include <map>
#include <string>

namespace merovan::db::sqlite::test {

using Parameters = std::map<std::string, std::string>;

// The golden file `name` with its markers replaced.
std::string statement(const std::string& name, const Parameters& values);

// Every line followed by CR LF, as a query reads its text back.
std::string read_back(const std::string& text);
std::string sql_quoted(const std::string& value);

// A paged listing of one company: "products", "customers" or "salespeople".
struct Listing {
  std::string name;
  int company = 0;
};

Listing products(int company);
Listing customers(int company);
Listing salespeople(int company);

struct PageRequest {
  std::string pagina = {};
  std::string registros_por_pagina = {};
  std::string filtro = {};
  std::string ordenar_por = {};
  bool decrescente = false;
};

// Only the product count carries the filter part (" and " + filter); the others ignore it.
std::string count_statement(const Listing& listing, const std::string& filter_part);
std::string page_statement(const Listing& listing, const PageRequest& request);
std::string select_count_statement(const std::string& statement);
std::string select_page_statement(const std::string& statement, const std::string& pagina,
                                  const std::string& size);

std::string register_count(const std::string& numero, int company);
std::string register_reopen(const std::string& numero, int company);
std::string register_insert(const std::string& numero, int company);
std::string register_close(const std::string& numero, int company);
std::string register_status(const std::string& numero, int company);

std::string receipt_duplicate_check(int company, const std::string& key);
std::string receipt_insert_v1(int company, const std::string& key, const std::string& nf, int user);
std::string receipt_insert_v2(int company, const std::string& key, const std::string& nf, int user,
                              const std::string& rota);
std::string receipt_insert_v3(int company, const std::string& key, const std::string& nf, int user,
                              const std::string& rota, const std::string& caixa);
// The block that writes a receipt's document (CF_ARQUIVO_XML) or cancellation
// (CF_ARQUIVO_XML_CANC) into the row of the company's key.
std::string receipt_document_block(const std::string& column, const std::string& document,
                                   int company, const std::string& key);
std::string integration_block(int company, int user);
std::string cancellation_update(int company, const std::string& key);

}  // namespace merovan::db::sqlite::test
