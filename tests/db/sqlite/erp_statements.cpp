#include "erp_statements.hpp"

#include <stdexcept>
#include <string_view>

namespace merovan::db::sqlite::test {

// Generated from tests/data/statements at configure time.
extern const std::map<std::string, std::string_view, std::less<>> kStatementFiles;

namespace {

std::string doubled_apostrophes(const std::string& value) {
  std::string out;
  for (const char c : value) {
    out += c == '\'' ? std::string("''") : std::string(1, c);
  }
  return out;
}

// The extra where of a page: the client's filter and ordering, as the paging engine appends them.
std::string extra_where(const PageRequest& r) {
  std::string out;
  if (!r.filtro.empty()) {
    out += " and " + r.filtro;
  }
  if (!r.ordenar_por.empty()) {
    out += " order by " + r.ordenar_por;
    if (r.decrescente) {
      out += " desc";
    }
  }
  return out;
}

}  // namespace

std::string statement(const std::string& name, const Parameters& values) {
  const auto file = kStatementFiles.find(name);
  if (file == kStatementFiles.end()) {
    throw std::invalid_argument("no golden statement " + name);
  }
  const std::string_view text = file->second;
  std::string out;
  std::size_t at = 0;
  for (auto open = text.find('{'); open != std::string_view::npos; open = text.find('{', at)) {
    const auto close = text.find('}', open);
    const std::string marker(text.substr(open + 1, close - open - 1));
    const auto value = values.find(marker);
    if (close == std::string_view::npos || value == values.end()) {
      std::string problem = name;
      problem.append(": no value for {").append(marker).append("}");
      throw std::invalid_argument(problem);
    }
    const bool quoted =
        open > 0 && text[open - 1] == '\'' && close + 1 < text.size() && text[close + 1] == '\'';
    out.append(text.substr(at, open - at));
    out += quoted ? doubled_apostrophes(value->second) : value->second;
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

std::string read_back(const std::string& text) {
  std::string out;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      out += line + "\r\n";
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) {
    out += line + "\r\n";
  }
  return out;
}

std::string sql_quoted(const std::string& value) {
  return "'" + doubled_apostrophes(value) + "'";
}

Listing products(int company) {
  return {"products", company};
}

Listing customers(int company) {
  return {"customers", company};
}

Listing salespeople(int company) {
  return {"salespeople", company};
}

std::string count_statement(const Listing& listing, const std::string& filter_part) {
  return statement(listing.name + "_count",
                   {{"empId", std::to_string(listing.company)}, {"filter", filter_part}});
}

std::string page_statement(const Listing& listing, const PageRequest& r) {
  return statement(listing.name + "_page", {{"empId", std::to_string(listing.company)},
                                            {"extraWhere", extra_where(r)},
                                            {"pagina", r.pagina},
                                            {"registrosPorPagina", r.registros_por_pagina}});
}

std::string select_count_statement(const std::string& select) {
  return statement("select_count", {{"statement", select}});
}

std::string select_page_statement(const std::string& select, const std::string& pagina,
                                  const std::string& size) {
  return statement("select_page",
                   {{"statement", select}, {"pagina", pagina}, {"registrosPorPagina", size}});
}

namespace {

std::string register_statement(const std::string& name, const std::string& numero, int company) {
  return statement(name, {{"numero", numero}, {"empId", std::to_string(company)}});
}

}  // namespace

std::string register_count(const std::string& numero, int company) {
  return register_statement("register_count", numero, company);
}

std::string register_reopen(const std::string& numero, int company) {
  return register_statement("register_reopen", numero, company);
}

std::string register_insert(const std::string& numero, int company) {
  return register_statement("register_insert", numero, company);
}

std::string register_close(const std::string& numero, int company) {
  return register_statement("register_close", numero, company);
}

std::string register_status(const std::string& numero, int company) {
  return register_statement("register_status", numero, company);
}

std::string receipt_duplicate_check(int company, const std::string& key) {
  return statement("receipt_duplicate_check", {{"empId", std::to_string(company)}, {"chave", key}});
}

std::string receipt_insert_v1(int company, const std::string& key, const std::string& nf,
                              int user) {
  return statement("receipt_insert_v1", {{"empId", std::to_string(company)},
                                         {"chave", key},
                                         {"numeroNf", nf},
                                         {"userId", std::to_string(user)}});
}

std::string receipt_insert_v2(int company, const std::string& key, const std::string& nf, int user,
                              const std::string& rota) {
  return statement("receipt_insert_v2", {{"empId", std::to_string(company)},
                                         {"chave", key},
                                         {"numeroNf", nf},
                                         {"userId", std::to_string(user)},
                                         {"rotaId", rota}});
}

std::string receipt_insert_v3(int company, const std::string& key, const std::string& nf, int user,
                              const std::string& rota, const std::string& caixa) {
  return statement("receipt_insert_v3", {{"empId", std::to_string(company)},
                                         {"chave", key},
                                         {"numeroNf", nf},
                                         {"userId", std::to_string(user)},
                                         {"rotaId", rota},
                                         {"caixaId", caixa}});
}

std::string receipt_document_block(const std::string& column, const std::string& document,
                                   int company, const std::string& key) {
  return statement("receipt_document_block", {{"column", column},
                                              {"document", document},
                                              {"empId", std::to_string(company)},
                                              {"chave", key}});
}

std::string integration_block(int company, int user) {
  return statement("integration_block",
                   {{"empId", std::to_string(company)}, {"userId", std::to_string(user)}});
}

std::string cancellation_update(int company, const std::string& key) {
  return statement("cancellation_update", {{"empId", std::to_string(company)}, {"chave", key}});
}

}  // namespace merovan::db::sqlite::test
