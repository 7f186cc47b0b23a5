// The POS routes through the real executable on the Oracle provider, pointed at the protocol
// double: the HTTP answers byte for byte, and the statement texts that reached the wire.
#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <vector>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"
#include "base/text.hpp"
#include "oracle/oracle_double.hpp"
#include "pos_server.hpp"

namespace merovan::pos::testing {
namespace {

using db::oracle::testing::of_kind;
using db::oracle::testing::OracleDouble;
using db::oracle::testing::text_of;
using merovan::testing::HttpReply;

constexpr const char* kStored = R"({"sucesso":"true","mensagem":"Cupom cadastrado com sucesso!"})";
constexpr const char* kStoreFailed =
    R"({"sucesso":"false","mensagem":"Erro ao cadastrar o cupom."})";
constexpr const char* kLobError =
    "ORA-01691: unable to extend lob segment ERP.CF_ARQUIVO_XML_LOB by 1024 in tablespace USERS";

class PosOnOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    database_ = new OracleDouble({}, MEROVAN_POS_SCENARIO);
    server_ = new merovan::testing::ServerProcess();
    port_ = merovan::testing::serve_on_free_port(
        *server_, "SERVER=" + base64_encode(database_->easy_connect()) + "\r\nSERVER1=" +
                      base64_encode("scott") + "\r\nSERVER2=" + base64_encode("tiger") +
                      "\r\n[CONFIG]\r\nEMPR_ID=1\r\nUSR_ID=5\r\n");
  }
  static void TearDownTestSuite() {
    server_->send_signal(SIGTERM);
    server_->wait_exit();
    const auto events = database_->stop_and_read_events();
    EXPECT_TRUE(of_kind(events, "violation").empty());
    EXPECT_TRUE(of_kind(events, "warning").empty());
    EXPECT_TRUE(of_kind(events, "internal_error").empty());
    delete server_;
    delete database_;
  }

  static HttpReply post(std::string_view path, std::string_view body) {
    return merovan::testing::round_trip(
        port_,
        merovan::testing::make_request("POST", path, {"Content-Type: application/json"}, body));
  }

  // Posts and returns the answer with the statements the request sent, in order; none of
  // them may carry a bind.
  static std::pair<HttpReply, std::vector<std::string>> post_and_trace(std::string_view path,
                                                                       std::string_view body) {
    const auto before = of_kind(database_->events(), "execute").size();
    auto reply = post(path, body);
    const auto executes = of_kind(database_->events(), "execute");
    std::vector<std::string> statements;
    for (auto i = before; i < executes.size(); ++i) {
      const auto* binds = executes[i].find("binds");
      EXPECT_TRUE(binds == nullptr || binds->is_null() || binds->items().empty())
          << text_of(executes[i], "sql");
      statements.push_back(text_of(executes[i], "sql"));
    }
    return {std::move(reply), std::move(statements)};
  }

  static OracleDouble* database_;
  static merovan::testing::ServerProcess* server_;
  static std::uint16_t port_;
};
OracleDouble* PosOnOracle::database_ = nullptr;
merovan::testing::ServerProcess* PosOnOracle::server_ = nullptr;
std::uint16_t PosOnOracle::port_ = 0;

using Statements = std::vector<std::string>;

TEST_F(PosOnOracle, CashRegisterRoutes) {
  struct Case {
    const char* route;
    const char* body;
    std::string answer;
    Statements statements;
  };
  const Case cases[] = {
      {"/v1/caixas/abrir",
       R"({"numeroCaixa":7})",
       R"({"sucesso":"true","mensagem":"Caixa aberto com sucesso!"})",
       {"SELECT COUNT(*) FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = 7AND CFC_EMP_ID=1",
        "INSERT INTO cupom_fiscal_caixa\r\n"
        "  (cfc_id, cfc_emp_id, cfc_dta_abertura, cfc_dta_fechamento)\r\n"
        "VALUES\r\n"
        "  (7, 1, sysdate, null)"}},
      {"/v1/caixas/abrir",
       R"({"numeroCaixa":"8"})",
       R"({"sucesso":"true","mensagem":"Caixa aberto com sucesso!"})",
       {"SELECT COUNT(*) FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = 8AND CFC_EMP_ID=1",
        "UPDATE cupom_fiscal_caixa SET cfc_dta_fechamento = null\r\n"
        "WHERE CFC_ID = 8AND CFC_EMP_ID=1"}},
      {"/v1/caixas/fechar",
       R"({"numeroCaixa":"8"})",
       R"({"sucesso":"true","mensagem":"Caixa fechado com sucesso!"})",
       {"begin PKGCUPOMFISCAL_XML.FECHAR_CAIXA(1, 8); end;"}},
      {"/v1/caixas/situacao",
       R"({"numeroCaixa":7})",
       R"({"sucesso":"true","mensagem":"Situa\u00E7\u00E3o do caixa","dados":0})",
       {"SELECT\r\n   CFC_ID\r\n  ,CFC_DTA_ABERTURA\r\n  ,CFC_DTA_FECHAMENTO\r\n"
        "FROM CUPOM_FISCAL_CAIXA\r\nWHERE CFC_ID = 7AND CFC_EMP_ID=1"}},
      {"/v1/caixas/situacao",
       R"({"numeroCaixa":8})",
       R"({"sucesso":"true","mensagem":"Situa\u00E7\u00E3o do caixa","dados":1})",
       {"SELECT\r\n   CFC_ID\r\n  ,CFC_DTA_ABERTURA\r\n  ,CFC_DTA_FECHAMENTO\r\n"
        "FROM CUPOM_FISCAL_CAIXA\r\nWHERE CFC_ID = 8AND CFC_EMP_ID=1"}},
      {"/v1/caixas/situacao",
       R"({"numeroCaixa":9})",
       R"({"sucesso":"true","mensagem":"Situa\u00E7\u00E3o do caixa","dados":2})",
       {"SELECT\r\n   CFC_ID\r\n  ,CFC_DTA_ABERTURA\r\n  ,CFC_DTA_FECHAMENTO\r\n"
        "FROM CUPOM_FISCAL_CAIXA\r\nWHERE CFC_ID = 9AND CFC_EMP_ID=1"}},
      {"/v1/caixas/abrir",
       R"({"numeroCaixa":"7;"})",
       R"({"sucesso":"false","mensagem":"EConvertError","dados":"","erro":"'7;' is not a valid integer value for Integer type"})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    const auto [reply, statements] = post_and_trace(c.route, c.body);
    EXPECT_EQ(reply.status, c.statements.empty() ? 400 : 200);
    EXPECT_EQ(reply.body, c.answer);
    EXPECT_EQ(statements, c.statements);
  }
}

const char* const kIntakeRoutes[] = {
    "/v1/cuponsfiscais/inserircupomfiscal", "/v2/cuponsfiscais/inserircupomfiscal",
    "/v3/cuponsfiscais/inserircupomfiscal", "/v4/cuponsfiscais/inserircupomfiscal"};

std::string duplicate_check(const std::string& key) {
  // The blank that ends the check is dropped with the line end before it is sent.
  return "select count(*) CONT from CUPOM_FISCAL_XML where CUPOM_FISCAL_XML.CF_EMP_ID = 1 and "
         "CUPOM_FISCAL_XML.CF_CHAVE =  '" +
         key + "'";
}

std::string insert_of_version(int version, const std::string& key) {
  switch (version) {
    case 1:
      return "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF, CF_FLAG_SITUACAO , "
             "CF_DTA_CAD, CF_USR_ID)VALUES ('1', '" +
             key + "', '77', 'N', sysdate, '5')";
    case 2:
      return "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF, CF_FLAG_SITUACAO , "
             "CF_DTA_CAD, CF_USR_ID, CF_ID_ROTA)VALUES ('1', '" +
             key + "', '77', 'N', sysdate, '5', '3')";
    default:
      return "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF, CF_FLAG_SITUACAO , "
             "CF_DTA_CAD, CF_USR_ID, CF_ID_ROTA, CF_CFC_ID, CF_CFC_EMP_ID)VALUES ('1', '" +
             key + "', '77', 'N', sysdate, '5', '3', '9', '1')";
  }
}

constexpr const char* kIntegration = "begin PKGCUPOMFISCAL_XML.integracaoXml(1, 5); end;";

TEST_F(PosOnOracle, EveryIntakeVersionSendsRowAndDocumentAsOneBlock) {
  for (int version = 1; version <= 4; ++version) {
    SCOPED_TRACE(version);
    const std::string key = "3523-new-" + std::to_string(version);
    const auto [reply, statements] =
        post_and_trace(kIntakeRoutes[version - 1], receipt_body(key, "<nfe>d'água</nfe>"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kStored);
    EXPECT_EQ(statements,
              (Statements{duplicate_check(key),
                          "DECLARE texto CLOB := '<nfe>d''água</nfe>';BEGIN " +
                              insert_of_version(version, key) +
                              ";UPDATE CUPOM_FISCAL_XML SET CF_ARQUIVO_XML = texto where "
                              "CF_EMP_ID = 1 AND CF_CHAVE = '" +
                              key + "';END;",
                          kIntegration}));
  }
}

TEST_F(PosOnOracle, AStoredKeyOrAUniqueViolationAnswersAsAResend) {
  const std::string resend_write =
      "DECLARE texto CLOB := '<nfe/>';BEGIN UPDATE CUPOM_FISCAL_XML SET CF_ARQUIVO_XML = texto "
      "where CF_EMP_ID = 1 AND CF_CHAVE = '";
  for (int version = 1; version <= 4; ++version) {
    SCOPED_TRACE(version);
    const auto known =
        post_and_trace(kIntakeRoutes[version - 1], receipt_body("3523-known", "<nfe/>"));
    EXPECT_EQ(known.first.body, kStored);
    EXPECT_EQ(
        known.second,
        (Statements{duplicate_check("3523-known"),
                    resend_write + "3523-known' AND CF_ARQUIVO_XML IS NULL;END;", kIntegration}));

    const auto raced =
        post_and_trace(kIntakeRoutes[version - 1], receipt_body("3523-race", "<nfe/>"));
    EXPECT_EQ(raced.first.status, 200);
    EXPECT_EQ(raced.first.body, kStored);
    EXPECT_EQ(
        raced.second,
        (Statements{duplicate_check("3523-race"),
                    "DECLARE texto CLOB := '<nfe/>';BEGIN " +
                        insert_of_version(version, "3523-race") +
                        ";UPDATE CUPOM_FISCAL_XML SET CF_ARQUIVO_XML = texto where "
                        "CF_EMP_ID = 1 AND CF_CHAVE = '3523-race';END;",
                    resend_write + "3523-race' AND CF_ARQUIVO_XML IS NULL;END;", kIntegration}));
  }
}

TEST_F(PosOnOracle, AFailingDocumentWriteTakesTheRowWithItAndIsReported) {
  for (int version = 1; version <= 4; ++version) {
    SCOPED_TRACE(version);
    const auto [reply, statements] =
        post_and_trace(kIntakeRoutes[version - 1], receipt_body("3523-lob", "<nfe/>"));
    if (version == 4) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, kStoreFailed);
    } else {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.body, error_object("EUniError", kLobError));
    }
    // The insert travels only inside the block that writes the document, and nothing runs
    // after the failure.
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0], duplicate_check("3523-lob"));
    EXPECT_TRUE(statements[1].starts_with("DECLARE texto CLOB := '<nfe/>';BEGIN INSERT INTO"));
    EXPECT_TRUE(statements[1].ends_with(
        ";UPDATE CUPOM_FISCAL_XML SET CF_ARQUIVO_XML = texto where CF_EMP_ID = 1 AND CF_CHAVE = "
        "'3523-lob';END;"));
  }
}

TEST_F(PosOnOracle, ADocumentBeyondOneLiteralTravelsInPieces) {
  const std::string document = std::string(32767, 'a') + "b'c";
  const auto [reply, statements] =
      post_and_trace(kIntakeRoutes[3], receipt_body("3523-big", document));
  EXPECT_EQ(reply.body, kStored);
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[1], "DECLARE texto CLOB := '" + std::string(32767, 'a') +
                               "';BEGIN texto := texto || 'b''c';" +
                               insert_of_version(4, "3523-big") +
                               ";UPDATE CUPOM_FISCAL_XML SET CF_ARQUIVO_XML = texto where "
                               "CF_EMP_ID = 1 AND CF_CHAVE = '3523-big';END;");
}

TEST_F(PosOnOracle, CancellationOnItsThreeRoutes) {
  for (const char* route : {"/v1/cuponsfiscais/inserircupomfiscal/cancelado",
                            "/v3/cuponsfiscais/inserircupomfiscal/cancelado",
                            "/v4/cuponsfiscais/inserircupomfiscal/cancelado"}) {
    SCOPED_TRACE(route);
    const auto [reply, statements] = post_and_trace(route, receipt_body("3523-c'1", "<canc/>"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, envelope(true, "Cupom cancelado com sucesso!"));
    EXPECT_EQ(statements,
              (Statements{"UPDATE CUPOM_FISCAL_XML SET CF_FLAG_SITUACAO = 'C' where "
                          "CUPOM_FISCAL_XML.CF_EMP_ID = 1 and CUPOM_FISCAL_XML.CF_CHAVE =  "
                          "'3523-c''1'",
                          "DECLARE texto CLOB := '<canc/>';BEGIN UPDATE CUPOM_FISCAL_XML SET "
                          "CF_ARQUIVO_XML_CANC = texto where CF_EMP_ID = 1 AND CF_CHAVE = "
                          "'3523-c''1';END;",
                          kIntegration}));
  }
}

}  // namespace
}  // namespace merovan::pos::testing
