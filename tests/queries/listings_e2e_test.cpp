// The listing routes and the clients' own SELECT, end to end: the real executable on a demo
// database of the substitute ERP, with the session log on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"
#include "base/text.hpp"
#include "demo_database.hpp"
#include "erp_statements.hpp"
#include "json/text.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::testing {
namespace {

namespace sql = db::sqlite::test;

// 120 generated products (ids from 100001) beside the hand-written demo data.
constexpr int kGeneratedProducts = 120;

class ListingsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    erp::create_demo_database(server_->dir() / "demo.db", {.products = kGeneratedProducts});
    port_ = serve_on_free_port(*server_, "SERVER=" + base64_encode("sqlite:demo.db") +
                                             "\r\n[CONFIG]\r\nEMPR_ID=1\r\nUSR_ID=7\r\nLOG=1\r\n"
                                             "[VARS]\r\nTIPO_VENDEDOR=920\r\n");
  }
  static void TearDownTestSuite() { delete server_; }

  static HttpReply post(const std::string& path, const std::string& body) {
    return round_trip(port_, make_request("POST", path, {"Content-Type: application/json"}, body));
  }
  // The answer of a request that must succeed, parsed.
  static json::Value listing(const std::string& path, const std::string& body) {
    const auto reply = post(path, body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto value = json::parse(reply.body);
    EXPECT_TRUE(value.has_value()) << reply.body;
    return value ? *value : json::Value::object();
  }
  static std::string session_log() { return settled_session_log(*server_, port_); }

  static ServerProcess* server_;
  static std::uint16_t port_;
};
ServerProcess* ListingsTest::server_ = nullptr;
std::uint16_t ListingsTest::port_ = 0;

std::string text(const json::Value& object, const char* key) {
  const auto* member = object.find(key);
  return member == nullptr ? "<absent>" : json::to_log(*member);
}

// The values of one column over the rows of a list, as JSON text.
std::string column(const json::Value& rows, const char* key) {
  std::string out;
  for (const auto& row : rows.items()) {
    out += (out.empty() ? "" : ",") + text(row, key);
  }
  return out;
}

TEST_F(ListingsTest, AnswersTheSalespeoplePageByteForByte) {
  const auto reply =
      post("/v1/vendedores/listarvendedores", R"({"pagina":1,"registrosPorPagina":"2"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.body,
            R"({"pagina":"1","totalDePaginas":"2","registros":"2","totalDeRegistros":"3",)"
            R"("vendedores":[{"VEND_ID":1,"VEND_NOME":"ANA SOUZA","ID_":1},)"
            R"({"VEND_ID":2,"VEND_NOME":"BRUNO LIMA","ID_":2}]})");
  EXPECT_NE(session_log().find("\r\nResult\r\ntotalDePaginas:2\r\nregistros:2\r\ntotalDeRegistros:3"
                               "\r\ndados:[{\"VEND_ID\":1,\"VEND_NOME\":\"ANA SOUZA\",\"ID_\":1},"
                               "{\"VEND_ID\":2,\"VEND_NOME\":\"BRUNO LIMA\",\"ID_\":2}]\r\n"),
            std::string::npos);
}

TEST_F(ListingsTest, PagesFollowTheInnerOrderAndNumberRowsAcrossPages) {
  // The 120 generated products, 50 a page, ordered by code.
  const std::string generated = R"("filtroSql":"PRODUTO.PROD_ID > 100000","ordenarPor":"CODIGO")";
  struct Case {
    const char* name;
    std::string body;
    std::string pagina, registros, codes, ids;
  };
  const Case cases[] = {
      {"first page", R"({"pagina":"1","registrosPorPagina":"50",)" + generated + "}", "\"1\"",
       "\"50\"", "", ""},
      {"last page is partial", R"({"pagina":"3","registrosPorPagina":"50",)" + generated + "}",
       "\"3\"", "\"20\"", "", ""},
      {"past the end", R"({"pagina":"4","registrosPorPagina":"50",)" + generated + "}", "\"4\"",
       "\"0\"", "", ""},
      {"page zero", R"({"pagina":"0","registrosPorPagina":"50",)" + generated + "}", "\"0\"",
       "\"0\"", "", ""},
      {"negative page", R"({"pagina":"-2","registrosPorPagina":"50",)" + generated + "}", "\"-2\"",
       "\"0\"", "", ""},
      {"page as a JSON number is echoed as a string",
       R"({"pagina":2,"registrosPorPagina":50,)" + generated + "}", "\"2\"", "\"50\"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = listing("/v1/produtos/listarprodutos", c.body);
    EXPECT_EQ(text(result, "pagina"), c.pagina);
    EXPECT_EQ(text(result, "registros"), c.registros);
    EXPECT_EQ(text(result, "totalDeRegistros"), "\"120\"");
    EXPECT_EQ(text(result, "totalDePaginas"), "\"3\"");
    const auto& rows = result.find("produtos")->items();
    ASSERT_EQ(std::to_string(rows.size()), c.registros.substr(1, c.registros.size() - 2));
    const int page = std::stoi(c.pagina.substr(1));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto position = static_cast<long>((page - 1) * 50 + static_cast<int>(i) + 1);
      EXPECT_EQ(text(rows[i], "ID_"), std::to_string(position));
      EXPECT_EQ(text(rows[i], "CODIGO"), std::to_string(100000 + position));
    }
  }
  // An exact multiple of the page size gives no extra page.
  const auto exact = listing("/v1/produtos/listarprodutos",
                             R"({"pagina":"1","registrosPorPagina":"40",)" + generated + "}");
  EXPECT_EQ(text(exact, "totalDePaginas"), "\"3\"");
}

TEST_F(ListingsTest, OnlyTheProductCountHonoursTheFilter) {
  struct Case {
    const char* name;
    const char* path;
    const char* body;
    const char* list_key;
    const char* total;
    const char* pages;
    const char* rows;
  };
  const Case cases[] = {
      {"products", "/v1/produtos/listarprodutos",
       R"j({"pagina":"1","registrosPorPagina":"10","filtroSql":"PRODUTO.PROD_ID IN (1, 2)"})j",
       "produtos", "\"2\"", "\"1\"", "2"},
      {"products matching nothing", "/v1/produtos/listarprodutos",
       R"({"pagina":"1","registrosPorPagina":"10","filtroSql":"PRODUTO.PROD_ID = -1"})", "produtos",
       "\"0\"", "\"0\"", "0"},
      {"customers count the whole company", "/v1/clientes/listarclientes",
       R"({"pagina":"1","registrosPorPagina":"2","filtroSql":"CLI_ID = 8"})", "clientes", "\"5\"",
       "\"3\"", "1"},
      {"salespeople count the whole company", "/v1/vendedores/listarvendedores",
       R"({"pagina":"1","registrosPorPagina":"1","filtroSql":"GEN_ID = 2"})", "vendedores", "\"3\"",
       "\"3\"", "1"},
      {"customers without a filter", "/v1/clientes/listarclientes",
       R"({"pagina":"1","registrosPorPagina":"10"})", "clientes", "\"5\"", "\"1\"", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = listing(c.path, c.body);
    EXPECT_EQ(text(result, "totalDeRegistros"), c.total);
    EXPECT_EQ(text(result, "totalDePaginas"), c.pages);
    ASSERT_NE(result.find(c.list_key), nullptr);
    EXPECT_EQ(std::to_string(result.find(c.list_key)->items().size()), c.rows);
  }
}

TEST_F(ListingsTest, DescendingOnlyForExactlyTrueAndOnlyWithAnOrder) {
  struct Case {
    const char* name;
    const char* order;
    const char* names;
  };
  const Case cases[] = {
      {"string true", R"("ordenarPor":"VEND_NOME","ordemDecrescente":"true")",
       R"("CARLA DIAS","BRUNO LIMA","ANA SOUZA")"},
      {"JSON true", R"("ordenarPor":"VEND_NOME","ordemDecrescente":true)",
       R"("CARLA DIAS","BRUNO LIMA","ANA SOUZA")"},
      {"True", R"("ordenarPor":"VEND_NOME","ordemDecrescente":"True")",
       R"("ANA SOUZA","BRUNO LIMA","CARLA DIAS")"},
      {"1", R"("ordenarPor":"VEND_NOME","ordemDecrescente":"1")",
       R"("ANA SOUZA","BRUNO LIMA","CARLA DIAS")"},
      {"client's own desc", R"("ordenarPor":"VEND_ID desc")",
       R"("CARLA DIAS","BRUNO LIMA","ANA SOUZA")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result =
        listing("/v1/vendedores/listarvendedores",
                std::string(R"({"pagina":"1","registrosPorPagina":"5",)") + c.order + "}");
    EXPECT_EQ(column(*result.find("vendedores"), "VEND_NOME"), c.names);
    EXPECT_EQ(column(*result.find("vendedores"), "ID_"), "1,2,3");
  }
}

TEST_F(ListingsTest, SendsTheStatementTextsTheErpExpects) {
  const sql::PageRequest page{.pagina = "2",
                              .registros_por_pagina = "3",
                              .filtro = "PRODUTO.PROD_ID < 100",
                              .ordenar_por = "CODIGO",
                              .decrescente = true};
  listing("/v1/produtos/listarprodutos",
          R"({"pagina":"2","registrosPorPagina":"3","filtroSql":"PRODUTO.PROD_ID < 100",)"
          R"("ordenarPor":"CODIGO","ordemDecrescente":"true"})");
  // The customer listing's page fails on the product filter, after its count ran.
  EXPECT_EQ(post("/v1/clientes/listarclientes",
                 R"({"pagina":"2","registrosPorPagina":"3","filtroSql":"PRODUTO.PROD_ID < 100"})")
                .status,
            400);
  const auto log = session_log();
  const auto products = sql::products(1);
  const auto customers = sql::customers(1);
  for (const auto& statement : {
           sql::count_statement(products, " and PRODUTO.PROD_ID < 100"),
           sql::page_statement(products, page),
           sql::count_statement(customers, ""),
       }) {
    EXPECT_NE(log.find(sql::read_back(statement)), std::string::npos) << statement;
  }

  listing(
      "/v1/sql/select",
      R"({"pagina":"1","registrosPorPagina":"2","sql":"select gen_descricao from gener where gen_tgen_id = tipo_vendedor"})");
  const std::string rewritten = "SELECT GEN_DESCRICAO FROM GENER WHERE GEN_TGEN_ID = 920";
  const auto after = session_log();
  EXPECT_NE(after.find(sql::read_back(sql::select_count_statement(rewritten))), std::string::npos);
  EXPECT_NE(after.find(sql::read_back(sql::select_page_statement(rewritten, "1", "2"))),
            std::string::npos);
}

TEST_F(ListingsTest, NoPageStatementRunsForProductsWhenNothingIsCounted) {
  listing("/v1/produtos/listarprodutos",
          R"({"pagina":"7","registrosPorPagina":"9","filtroSql":"PRODUTO.PROD_ID = -7"})");
  EXPECT_EQ(session_log().find("WHERE rownum < ((7 * 9) + 1 )"), std::string::npos);
}

TEST_F(ListingsTest, ProductRowsCarryTheFiscalDataAsTheErpHoldsIt) {
  const auto result = listing(
      "/v1/produtos/listarprodutos",
      R"j({"pagina":"1","registrosPorPagina":"20","filtroSql":"PRODUTO.PROD_ID IN (1, 2, 4)",)j"
      R"("ordenarPor":"CODIGO"})");
  EXPECT_EQ(column(*result.find("produtos"), "CODIGO"), "1,2,4");
  const auto& beer = result.find("produtos")->items()[0];
  EXPECT_EQ(json::to_log(beer),
            R"({"CODIGO":1,"DESCRICAO":"CERVEJA PILSEN LATA 350ML",)"
            R"("ABREVIATURA":"CERVEJA PILSEN LATA 350ML","GTIN":"7891000100103","UND_VDA":"UN",)"
            R"("FLG_DECIMAL":"N","CEST":"0302100","ORIGEM_MERCADORIA":0,)"
            R"("REFERENCIA":"7891000100103","NCM":"22030000","ALIQ_ICM":18,"RED_ALIQ_ICM":0,)"
            R"("CFOP":5405,"CST_ICMS":"060","CST_PIS":"04","CST_COFINS":"04","ALIQ_COFINS":7.6,)"
            R"("ALIQ_PIS":1.65,"PAUTA_MIN_PIS":0,"PAUTA_MIN_COFINS":0,"GRUPO":"CERVEJAS",)"
            R"("PRECO_FINAL":4.99,"COD_EX_TIPI":"","LITRAGEM":0.35,"FATOR_CAIXA":12,)"
            R"("LEI13097":"N","ID_":1})");
  // One column holding whole and fractional values on one page, and the defaults of NULLs.
  EXPECT_EQ(column(*result.find("produtos"), "LITRAGEM"), "0.35,2,0");
  EXPECT_EQ(column(*result.find("produtos"), "FLG_DECIMAL"), R"("N","N","N")");
  EXPECT_EQ(column(*result.find("produtos"), "CST_ICMS"), R"("060","060","00")");
}

TEST_F(ListingsTest, TheClientsSelectIsUpperCasedAndPaged) {
  struct Case {
    const char* name;
    const char* sql;
    const char* names;
    const char* total;
  };
  const Case cases[] = {
      {"literals are upper-cased too",
       "select gen_descricao nome from gener where gen_descricao = 'ana souza'", R"("ANA SOUZA")",
       "\"1\""},
      {"vars replaced",
       "select gen_descricao nome from gener where gen_tgen_id = tipo_vendedor order by 1 desc",
       R"("DIEGO ALVES","CARLA DIAS")", "\"4\""},
      {"nothing found", "select gen_descricao nome from gener where gen_descricao = 'Ninguém'", "",
       "\"0\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result =
        listing("/v1/sql/select",
                std::string(R"({"pagina":"1","registrosPorPagina":"2","sql":")") + c.sql + "\"}");
    EXPECT_EQ(column(*result.find("dados"), "NOME"), c.names);
    EXPECT_EQ(text(result, "totalDeRegistros"), c.total);
  }
}

TEST_F(ListingsTest, TheClientsSelectRunsTheOracleSqlPosClientsSend) {
  const auto result = listing(
      "/v1/sql/select",
      R"({"pagina":"1","registrosPorPagina":"5","sql":"select nvl(null, 'a') n, )"
      R"(decode(2, 1, 'um', 2, 'dois') d, to_char(trunc(sysdate), 'YYYY') y, )"
      R"(substr('merovan', 2, 3) s, gen_id from gener where gen_tgen_id = 920 and rownum <= 2"})");
  ASSERT_EQ(result.find("dados")->items().size(), 2u);
  const auto& row = result.find("dados")->items()[0];
  EXPECT_EQ(text(row, "N"), R"("A")");
  EXPECT_EQ(text(row, "D"), R"("DOIS")");
  EXPECT_EQ(text(row, "Y").size(), 6u);
  EXPECT_EQ(text(row, "S"), R"("ERO")");
  EXPECT_EQ(text(result, "totalDeRegistros"), "\"2\"");
}

TEST_F(ListingsTest, RefusesBadPageNumbersBeforeAnySqlAndReportsDatabaseRejections) {
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    const char* kind;
    const char* message;  // nothing: the database's own message
  };
  const Case cases[] = {
      {"SQL in the page number", "/v1/vendedores/listarvendedores",
       R"({"pagina":"1) + (select 1 from dual","registrosPorPagina":"2"})", "EConvertError",
       "'1) + (select 1 from dual' is not a valid integer value for Integer type"},
      {"a fraction", "/v1/produtos/listarprodutos", R"({"pagina":"1","registrosPorPagina":"10.0"})",
       "EConvertError", "'10.0' is not a valid integer value for Integer type"},
      {"absent page", "/v1/sql/select", R"({"registrosPorPagina":"10","sql":"select 1 from dual"})",
       "EConvertError", "'' is not a valid integer value for Integer type"},
      {"null page size", "/v1/clientes/listarclientes",
       R"({"pagina":"1","registrosPorPagina":null})", "EConvertError",
       "'null' is not a valid integer value for Integer type"},
      // A negative size would count negative pages; 0 keeps its division failures below.
      {"negative page size", "/v1/vendedores/listarvendedores",
       R"({"pagina":"1","registrosPorPagina":"-1"})", "EConvertError",
       "'-1' is not a valid page size: registrosPorPagina must be at least 1"},
      {"negative page size for products", "/v1/produtos/listarprodutos",
       R"({"pagina":"1","registrosPorPagina":-50,"filtroSql":"1 = 0"})", "EConvertError",
       "'-50' is not a valid page size: registrosPorPagina must be at least 1"},
      {"negative page size for customers", "/v1/clientes/listarclientes",
       R"({"pagina":"1","registrosPorPagina":"-2147483648"})", "EConvertError",
       "'-2147483648' is not a valid page size: registrosPorPagina must be at least 1"},
      {"negative page size for a select", "/v1/sql/select",
       R"({"pagina":"1","registrosPorPagina":"-3","sql":"select 1 from dual"})", "EConvertError",
       "'-3' is not a valid page size: registrosPorPagina must be at least 1"},
      {"a page size beyond a double", "/v1/sql/select",
       R"({"pagina":"1","registrosPorPagina":1e400,"sql":"select 1 from dual"})", "EConvertError",
       "'1e400' is not a valid integer value for Integer type"},
      {"page size zero", "/v1/vendedores/listarvendedores",
       R"({"pagina":"1","registrosPorPagina":"0"})", "EZeroDivide",
       "Floating point division by zero"},
      {"page size zero on nothing", "/v1/produtos/listarprodutos",
       R"({"pagina":"1","registrosPorPagina":"0","filtroSql":"1 = 0"})", "EInvalidOp",
       "Invalid floating point operation"},
      {"a slash arrives escaped", "/v1/sql/select",
       R"({"pagina":"1","registrosPorPagina":"10","sql":"select 4/2 from dual"})", "EUniError",
       nullptr},
      {"a filter that is not SQL", "/v1/produtos/listarprodutos",
       R"({"pagina":"1","registrosPorPagina":"10","filtroSql":"no such column"})", "EUniError",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = post(c.path, c.body);
    EXPECT_EQ(reply.status, 400);
    const auto error = json::parse(reply.body);
    ASSERT_TRUE(error.has_value()) << reply.body;
    EXPECT_EQ(text(*error, "sucesso"), "\"false\"");
    EXPECT_EQ(text(*error, "mensagem"), std::string("\"") + c.kind + "\"");
    if (c.message != nullptr) {
      EXPECT_EQ(text(*error, "erro"), std::string("\"") + c.message + "\"");
    }
  }
}

TEST_F(ListingsTest, ANumberBeyondADoubleInAMemberNoListingReadsIsNoReasonToFail) {
  const auto result = listing("/v1/vendedores/listarvendedores",
                              R"({"pagina":1,"registrosPorPagina":"2","versao":1e400})");
  EXPECT_EQ(text(result, "totalDeRegistros"), "\"3\"");
}

TEST_F(ListingsTest, GzipAnswersForClientsThatAcceptIt) {
  const auto reply =
      round_trip(port_, make_request("POST", "/v1/produtos/listarprodutos",
                                     {"Content-Type: application/json", "Accept-Encoding: gzip"},
                                     R"({"pagina":"1","registrosPorPagina":"50"})"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Encoding"), "gzip");
  const auto body = inflate(reply.body, 31);
  ASSERT_TRUE(body.has_value());
  const auto result = json::parse(*body);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->find("produtos")->items().size(), 50u);
}

}  // namespace
}  // namespace merovan::testing
