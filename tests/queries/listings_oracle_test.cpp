// The query routes through our Oracle client: the real executable pointed at the protocol
// double, whose scenario answers each count and page with Oracle-typed columns.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"
#include "base/text.hpp"
#include "erp_statements.hpp"
#include "oracle/oracle_double.hpp"

namespace merovan::testing {
namespace {

namespace sql = db::sqlite::test;
using db::oracle::testing::of_kind;
using db::oracle::testing::OracleDouble;
using db::oracle::testing::text_of;

// The server on the double, with `server_extra` appended to its [SERVER] section.
std::uint16_t serve_on(ServerProcess& server, const OracleDouble& database,
                       const std::string& server_extra = {}) {
  return serve_on_free_port(server, "SERVER=" + base64_encode(database.easy_connect()) +
                                        "\r\nSERVER1=" + base64_encode("scott") +
                                        "\r\nSERVER2=" + base64_encode("tiger") + "\r\n" +
                                        server_extra + "[CONFIG]\r\nEMPR_ID=1\r\n");
}

HttpReply salespeople(std::uint16_t port) {
  return round_trip(port, make_request("POST", "/v1/vendedores/listarvendedores",
                                       {"Content-Type: application/json"},
                                       R"({"pagina":"1","registrosPorPagina":"2"})"));
}

TEST(ListingsOnOracle, AnswerByteForByteAndSendTheErpStatements) {
  OracleDouble database({}, MEROVAN_QUERIES_SCENARIO);
  ServerProcess server;
  const std::uint16_t port = serve_on(server, database);

  struct Case {
    const char* name;
    const char* path;
    const char* body;
    int status;
    const char* answer;
  };
  const Case cases[] = {
      {"products", "/v1/produtos/listarprodutos",
       R"({"pagina":"1","registrosPorPagina":"10","filtroSql":"PFIS.PROF_GEN_ID = 'X'"})", 200,
       R"({"pagina":"1","totalDePaginas":"1","registros":"2","totalDeRegistros":"2","produtos":[)"
       R"({"CODIGO":1,"DESCRICAO":"CERVEJA PILSEN LATA 350ML","CEST":"0302100",)"
       R"("ORIGEM_MERCADORIA":0,"ALIQ_ICM":18,"ALIQ_PIS":1.65,"PAUTA_MIN_PIS":0,)"
       R"("PRECO_FINAL":4.99,"COD_EX_TIPI":"","ID_":1},)"
       R"({"CODIGO":100001,"DESCRICAO":"FEIJ\u00C3O CARIOCA 1KG","CEST":"",)"
       R"("ORIGEM_MERCADORIA":0,"ALIQ_ICM":7.5,"ALIQ_PIS":0,"PAUTA_MIN_PIS":0.1,)"
       R"("PRECO_FINAL":10,"COD_EX_TIPI":"","ID_":2}]})"},
      {"customers: the page runs even when nothing is counted", "/v1/clientes/listarclientes",
       R"({"pagina":"1","registrosPorPagina":"10"})", 200,
       R"({"pagina":"1","totalDePaginas":"0","registros":"0","totalDeRegistros":"0","clientes":[]})"},
      {"salespeople", "/v1/vendedores/listarvendedores",
       R"({"pagina":"2","registrosPorPagina":"2","ordenarPor":"VEND_ID"})", 200,
       R"({"pagina":"2","totalDePaginas":"3","registros":"2","totalDeRegistros":"5","vendedores":[)"
       R"({"VEND_ID":3,"VEND_NOME":"CARLA DIAS","ID_":3},)"
       R"({"VEND_ID":4,"VEND_NOME":"D\u00C9BORA \u00C1VILA","ID_":4}]})"},
      {"the client's select", "/v1/sql/select",
       R"({"pagina":"1","registrosPorPagina":"2","sql":"select cf_chave, cf_dta_cad, total, cf_nf from cupons"})",
       200,
       R"({"pagina":"1","totalDePaginas":"2","registros":"2","totalDeRegistros":"3","dados":[)"
       R"({"CF_CHAVE":"3523","CF_DTA_CAD":"2024-05-02 08:15:00","TOTAL":-12.5,)"
       R"("CF_NF":9876543210,"ID_":1},)"
       R"({"CF_CHAVE":"3524","CF_DTA_CAD":null,"TOTAL":0,"CF_NF":0,"ID_":2}]})"},
      {"a negative page size, refused before any statement", "/v1/produtos/listarprodutos",
       R"({"pagina":"1","registrosPorPagina":"-1"})", 400,
       R"({"sucesso":"false","mensagem":"EConvertError","dados":"",)"
       R"("erro":"'-1' is not a valid page size: registrosPorPagina must be at least 1"})"},
      {"a negative page size for a select", "/v1/sql/select",
       R"({"pagina":"1","registrosPorPagina":-10,"sql":"select cf_chave from cupons"})", 400,
       R"({"sucesso":"false","mensagem":"EConvertError","dados":"",)"
       R"("erro":"'-10' is not a valid page size: registrosPorPagina must be at least 1"})"},
      {"a statement the database refuses", "/v1/sql/select",
       R"({"pagina":"1","registrosPorPagina":"2","sql":"delete from cupons"})", 400,
       R"({"sucesso":"false","mensagem":"EUniError","dados":"",)"
       R"("erro":"ORA-00942: table or view does not exist"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply =
        round_trip(port, make_request("POST", c.path, {"Content-Type: application/json"}, c.body));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.answer);
  }
  server.send_signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);

  // Each request has its own session: the statements reach the wire in request order.
  std::vector<std::string> sent;
  const auto events = database.stop_and_read_events();
  for (const auto& event : of_kind(events, "execute")) {
    sent.push_back(text_of(event, "sql"));
  }
  const auto products = sql::products(1);
  const auto customers = sql::customers(1);
  const auto salespeople = sql::salespeople(1);
  const std::string select = "SELECT CF_CHAVE, CF_DTA_CAD, TOTAL, CF_NF FROM CUPONS";
  // The client sends the text as read back, without its closing blanks and line break.
  const auto wire = [](const std::string& statement) {
    const auto text = sql::read_back(statement);
    return text.substr(0, text.find_last_not_of(" \r\n") + 1);
  };
  const std::vector<std::string> expected = {
      wire(sql::count_statement(products, " and PFIS.PROF_GEN_ID = 'X'")),
      wire(sql::page_statement(
          products,
          {.pagina = "1", .registros_por_pagina = "10", .filtro = "PFIS.PROF_GEN_ID = 'X'"})),
      wire(sql::count_statement(customers, "")),
      wire(sql::page_statement(customers, {.pagina = "1", .registros_por_pagina = "10"})),
      wire(sql::count_statement(salespeople, "")),
      wire(sql::page_statement(
          salespeople, {.pagina = "2", .registros_por_pagina = "2", .ordenar_por = "VEND_ID"})),
      wire(sql::select_count_statement(select)),
      wire(sql::select_page_statement(select, "1", "2")),
      wire(sql::select_count_statement("DELETE FROM CUPONS")),
  };
  EXPECT_EQ(sent, expected);
  EXPECT_TRUE(of_kind(events, "violation").empty());
}

struct ReuseCase {
  const char* name;
  const char* setting;
  std::size_t logons;  // the start-up check's session, then the requests'
};

class SessionsOnOracle : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(SessionsOnOracle, RequestsReuseOneSessionUnlessToldNotToAndAllLogOffAtStop) {
  OracleDouble database({}, MEROVAN_QUERIES_SCENARIO);
  ServerProcess server;
  const auto port = serve_on(server, database, GetParam().setting);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(salespeople(port).status, 200);
  }
  server.send_signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  const auto events = database.stop_and_read_events();
  EXPECT_EQ(of_kind(events, "auth2").size(), GetParam().logons);
  EXPECT_EQ(of_kind(events, "logoff").size(), GetParam().logons);
  EXPECT_EQ(of_kind(events, "execute").size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Reuse, SessionsOnOracle,
                         ::testing::Values(ReuseCase{"reused", "", 2},
                                           ReuseCase{"one_per_request", "REUSE_SESSIONS=0\r\n", 6}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SessionsOnOracleIdle, ASessionTheServerClosedWhileIdleIsReplacedWithoutFailing) {
  OracleDouble database({"--timeout", "1"}, MEROVAN_QUERIES_SCENARIO);
  ServerProcess server;
  const auto port = serve_on(server, database);
  EXPECT_EQ(salespeople(port).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the double drops it at 1 s
  const auto reply = salespeople(port);
  EXPECT_EQ(reply.status, 200) << reply.body;
  server.send_signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  const auto events = database.stop_and_read_events();
  EXPECT_EQ(of_kind(events, "auth2").size(), 3u);
  EXPECT_TRUE(of_kind(events, "violation").empty());
}

TEST(OracleOutage, RequestsFailClearlyWhileTheDatabaseIsDownAndServiceReturnsWithIt) {
  std::optional<OracleDouble> database(std::in_place, std::vector<std::string>{},
                                       MEROVAN_QUERIES_SCENARIO);
  const int database_port = database->port();
  ServerProcess server;
  const auto port = serve_on(server, *database);
  std::string last_error;
  const auto statuses = [&] {
    std::string seen;
    for (int i = 0; i < 3; ++i) {
      const auto started = std::chrono::steady_clock::now();
      const auto reply = salespeople(port);
      const bool prompt = std::chrono::steady_clock::now() - started < std::chrono::seconds(5);
      const bool clear = reply.status == 200 || reply.body.find("EUniError") != std::string::npos;
      seen += std::to_string(reply.status) + (prompt && clear ? " " : "? ");
      if (reply.status != 200) {
        last_error = reply.body;
      }
    }
    return seen;
  };
  EXPECT_EQ(statuses(), "200 200 200 ");
  // The pool's idle session now leads to a closed socket, and nothing listens.
  database.reset();
  EXPECT_EQ(statuses(), "400 400 400 ") << last_error;
  database.emplace(std::vector<std::string>{"--port", std::to_string(database_port)},
                   MEROVAN_QUERIES_SCENARIO);
  EXPECT_EQ(statuses(), "200 200 200 ") << last_error;
}

}  // namespace
}  // namespace merovan::testing
