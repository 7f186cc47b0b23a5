#pragma once
// The statement texts the server sends to the ERP, written out as the operations build them
// (listing clauses, page and count statements, cash register, receipt and cancellation
// statements), so the adapter's tests run exactly those texts.
#include <string>
#include <vector>

namespace merovan::db::sqlite::test {

// Every line followed by CR LF, as a query reads its text back.
std::string read_back(const std::string& text);
std::string lines(const std::vector<std::string>& parts);
std::string sql_quoted(const std::string& value);

struct ListingClauses {
  std::string fields;
  std::string from_and_joins;
  std::string where_basic;
};

ListingClauses product_clauses(int company);
ListingClauses customer_clauses(int company);
ListingClauses salesperson_clauses(int company);

struct PageRequest {
  std::string pagina = {};
  std::string registros_por_pagina = {};
  std::string filtro = {};
  std::string ordenar_por = {};
  bool decrescente = false;
};

std::string count_statement(const ListingClauses& c, const std::string& filter_part);
std::string extra_where(const PageRequest& request);
std::string page_statement(const ListingClauses& c, const PageRequest& request);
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
std::string clob_block(const std::string& table, const std::string& column,
                       const std::string& value, const std::string& where);
std::string receipt_where(int company, const std::string& key);
std::string integration_block(int company, int user);
std::string cancellation_update(int company, const std::string& key);

}  // namespace merovan::db::sqlite::test
