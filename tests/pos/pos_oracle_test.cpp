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

// Expected body whenever a receipt is accepted, including resends of a key already stored; every
// intake test compares the whole body byte for byte.
constexpr const char* kStored = R"({"sucesso":"true","mensagem":"Cupom cadastrado com sucesso!"})";
// Body that version 4 intake answers, with status 200, when a receipt is refused or its write
// fails; the other versions send an error object with 400 instead.
constexpr const char* kStoreFailed =
    R"({"sucesso":"false","mensagem":"Erro ao cadastrar o cupom."})";
// Error the scenario makes the double return for the document write of key 3523-lob; versions 1 to
// 3 are expected to pass this text on verbatim inside an EUniError object.
constexpr const char* kLobError =
    "ORA-01691: unable to extend lob segment ERP.CF_ARQUIVO_XML_LOB by 1024 in tablespace USERS";

// One double and one server process serve every test in the suite, so rows inserted and registers
// opened by one test stay visible to the tests after it.
class PosOnOracle : public ::testing::Test {
 protected:
  // Starts the double with the scenario given by MEROVAN_POS_SCENARIO, then the server with
  // base64-encoded connection settings pointing at the double; EMPR_ID=1 and USR_ID=5 are the
  // company 1 and user 5 that appear in the expected statements.
  static void SetUpTestSuite() {
    database_ = new OracleDouble({}, MEROVAN_POS_SCENARIO);
    server_ = new merovan::testing::ServerProcess();
    // The server can only start after the double exists, because its configuration embeds the
    // double's easy-connect string.
    port_ = merovan::testing::serve_on_free_port(
        *server_, "SERVER=" + base64_encode(database_->easy_connect()) + "\r\nSERVER1=" +
                      base64_encode("scott") + "\r\nSERVER2=" + base64_encode("tiger") +
                      "\r\n[CONFIG]\r\nEMPR_ID=1\r\nUSR_ID=5\r\nLOG=1\r\n");
  }
  static void TearDownTestSuite() {
    // A set-up that failed half-way leaves nothing, or only the double, to stop.
    if (server_ != nullptr) {
      // The server is stopped and awaited first, so no session is still using the double when its
      // events are read.
      server_->send_signal(SIGTERM);
      server_->wait_exit();
    }
    if (database_ != nullptr) {
      // These events cover the whole suite, so a violation, warning or internal error recorded by
      // the double fails the suite even if every test passed.
      const auto events = database_->stop_and_read_events();
      EXPECT_TRUE(of_kind(events, "violation").empty());
      EXPECT_TRUE(of_kind(events, "warning").empty());
      EXPECT_TRUE(of_kind(events, "internal_error").empty());
    }
    // Deleting a null pointer does nothing, so these lines hold for whatever part of set-up
    // succeeded.
    delete server_;
    delete database_;
    server_ = nullptr;
    database_ = nullptr;
  }

  // Sends one JSON POST on the shared port and returns the parsed reply.
  static HttpReply post(std::string_view path, std::string_view body) {
    return merovan::testing::round_trip(
        port_,
        merovan::testing::make_request("POST", path, {"Content-Type: application/json"}, body));
  }

  // Posts and returns the answer with the statements the request sent, in order; none of
  // them may carry a bind.
  static std::pair<HttpReply, std::vector<std::string>> post_and_trace(std::string_view path,
                                                                       std::string_view body) {
    // Only execute events added after this count belong to the request; the slice assumes events
    // are only appended and nothing else reaches the double meanwhile.
    const auto before = of_kind(database_->events(), "execute").size();
    auto reply = post(path, body);
    const auto executes = of_kind(database_->events(), "execute");
    std::vector<std::string> statements;
    for (auto i = before; i < executes.size(); ++i) {
      // A query with a CLOB column is executed again with defines that bring the text inline:
      // that is the same statement, not another one.
      const auto* defines = executes[i].find("defines");
      // A non-empty defines array marks the inline re-execution of a CLOB query, which is skipped
      // so each statement is listed once.
      if (defines != nullptr && defines->is_array() && !defines->items().empty()) {
        continue;
      }
      const auto* binds = executes[i].find("binds");
      // Checked per statement, so a bound value fails the test with the offending text shown;
      // values travel as literals, which is why quotes appear doubled in the expected texts.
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

// Each case posts to a register route and checks status, body and the exact statement list.
TEST_F(PosOnOracle, CashRegisterRoutes) {
  struct Case {
    const char* route;
    const char* body;
    std::string answer;
    Statements statements;
  };
  // Cases depend on the ones before them: 8 is found by the count and only reopened, then closed.
  // Asking the situation afterwards gives 0 for 7, just opened, 1 for 8, just closed, and 2 for 9,
  // which this test never touched.
  const Case cases[] = {
      {"/v1/caixas/abrir",
       R"({"numeroCaixa":7})",
       R"({"sucesso":"true","mensagem":"Caixa aberto com sucesso!"})",
       {"SELECT COUNT(*) FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = 7AND CFC_EMP_ID=1",
        "INSERT INTO cupom_fiscal_caixa\r\n"
        "  (cfc_id, cfc_emp_id, cfc_dta_abertura, cfc_dta_fechamento)\r\n"
        "VALUES\r\n"
        "  (7, 1, sysdate, null)"}},
      // Another session inserted register 10 between our count and our insert: the open is
      // then a reopening of that row.
      {"/v1/caixas/abrir",
       R"({"numeroCaixa":10})",
       R"({"sucesso":"true","mensagem":"Caixa aberto com sucesso!"})",
       {"SELECT COUNT(*) FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = 10AND CFC_EMP_ID=1",
        "INSERT INTO cupom_fiscal_caixa\r\n"
        "  (cfc_id, cfc_emp_id, cfc_dta_abertura, cfc_dta_fechamento)\r\n"
        "VALUES\r\n"
        "  (10, 1, sysdate, null)",
        "UPDATE cupom_fiscal_caixa SET cfc_dta_fechamento = null\r\n"
        "WHERE CFC_ID = 10AND CFC_EMP_ID=1"}},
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
  // The trace names the route and body of a failing case.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    const auto [reply, statements] = post_and_trace(c.route, c.body);
    // A case that expects no statements is the refused one and must answer 400; every other case
    // must answer 200.
    EXPECT_EQ(reply.status, c.statements.empty() ? 400 : 200);
    EXPECT_EQ(reply.body, c.answer);
    EXPECT_EQ(statements, c.statements);
  }
}

// Indexed by intake version minus one.
const char* const kIntakeRoutes[] = {
    "/v1/cuponsfiscais/inserircupomfiscal", "/v2/cuponsfiscais/inserircupomfiscal",
    "/v3/cuponsfiscais/inserircupomfiscal", "/v4/cuponsfiscais/inserircupomfiscal"};

// Builds the duplicate check the intake sends first; the key goes in quoted, and the two blanks
// before the quote are part of the expected text.
std::string duplicate_check(const std::string& key) {
  // The blank that ends the check is dropped with the line end before it is sent.
  return "select count(*) CONT from CUPOM_FISCAL_XML where CUPOM_FISCAL_XML.CF_EMP_ID = 1 and "
         "CUPOM_FISCAL_XML.CF_CHAVE =  '" +
         key + "'";
}

// Builds the insert each intake version sends, every value a quoted literal. Version 1 writes the
// base columns; version 2 adds route 3; versions 3 and 4 also add register 9 with company 1. For
// example, version 2 with key k ends in 'k', '77', 'N', sysdate, '5', '3').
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

// Call with company 1 and user 5 that ends every successful intake and cancellation below.
constexpr const char* kIntegration = "begin PKGCUPOMFISCAL_XML.integracaoXml(1, 5); end;";

// A fresh key per version passes the duplicate check. One anonymous block then declares the
// document as a CLOB literal, inserts the row and fills its document column, so row and document
// travel together; the apostrophe in d'água arrives doubled.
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

// Read the intake sends when the key is already held, to compare the stored document with the sent
// one.
std::string stored_document_query(const std::string& key) {
  return "select CF_ARQUIVO_XML from CUPOM_FISCAL_XML where CF_EMP_ID = 1 AND CF_CHAVE = '" + key +
         "'";
}

// Two paths end as a resend. 3523-known is found by the duplicate check, so only the stored
// document is read. 3523-race passes the check, but its block's insert meets a unique violation;
// the document is then read and written only where the column is still null, and the answer is
// still kStored.
TEST_F(PosOnOracle, AStoredKeyOrAUniqueViolationAnswersAsAResend) {
  // Start of the guarded resend write; the key and the IS NULL condition are appended below.
  const std::string resend_write =
      "DECLARE texto CLOB := '<nfe/>';BEGIN UPDATE CUPOM_FISCAL_XML SET CF_ARQUIVO_XML = texto "
      "where CF_EMP_ID = 1 AND CF_CHAVE = '";
  for (int version = 1; version <= 4; ++version) {
    SCOPED_TRACE(version);
    // The stored document is the one sent: nothing is written.
    const auto known =
        post_and_trace(kIntakeRoutes[version - 1], receipt_body("3523-known", "<nfe/>"));
    EXPECT_EQ(known.first.body, kStored);
    EXPECT_EQ(known.second, (Statements{duplicate_check("3523-known"),
                                        stored_document_query("3523-known"), kIntegration}));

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
                    stored_document_query("3523-race"),
                    resend_write + "3523-race' AND CF_ARQUIVO_XML IS NULL;END;", kIntegration}));
  }
}

// The stored document for 3523-other differs from the sent one: every version answers kStored and
// writes nothing, and each post must leave one log entry naming both SHA-256 digests.
TEST_F(PosOnOracle, AResendWithAnotherDocumentKeepsTheStoredOneAndSaysSo) {
  const std::string entry =
      "Chave 3523-other: o XML reenviado difere do XML armazenado, que foi mantido (SHA-256 "
      "enviado dfb0e1fedcd81a78d6559a8a750aecbe5842f6974782dccae0790c4619ad42c7, armazenado "
      "9819193e8d3e841230c78ab9dd3d5023a857342914ae9b1addb9a856b2a8d7b5)";
  for (int version = 1; version <= 4; ++version) {
    SCOPED_TRACE(version);
    const auto [reply, statements] =
        post_and_trace(kIntakeRoutes[version - 1], receipt_body("3523-other", "<nfe/>"));
    EXPECT_EQ(reply.body, kStored);
    EXPECT_EQ(statements, (Statements{duplicate_check("3523-other"),
                                      stored_document_query("3523-other"), kIntegration}));
  }
  // The session log is read once, after all four posts.
  const auto log = merovan::testing::settled_session_log(*server_, port_);
  std::size_t entries = 0;
  // Each search restarts one character past the last hit, so every occurrence is counted; exactly
  // 4 means one entry per version.
  for (auto at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1)) {
    ++entries;
  }
  // On failure, the last 4000 characters of the log are printed, or the whole log if it is
  // shorter.
  EXPECT_EQ(entries, 4u) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  // A resend whose document matches, as with 3523-known, must log no difference.
  EXPECT_EQ(log.find("Chave 3523-known: o XML reenviado"), std::string::npos);
}

// A key that could never be found again is refused before any statement, on every route that
// takes one.
TEST_F(PosOnOracle, AMissingBlankOrOverlongKeyIsRefusedBeforeAnyStatement) {
  // Forty-four nines is the longest key accepted; appending "0" gives the 45-character case.
  const std::string longest(44, '9');
  const struct {
    const char* name;
    std::string body;
    std::string message;
  } cases[] = {
      {"absent", R"({"xmlNf":"PG5mZS8+","numeroNf":"1"})",
       "numeroChaveNf is missing or blank: every receipt needs its access key"},
      {"empty", R"({"numeroChaveNf":"","xmlNf":"PG5mZS8+"})",
       "numeroChaveNf is missing or blank: every receipt needs its access key"},
      {"blanks", R"({"numeroChaveNf":"   ","xmlNf":"PG5mZS8+"})",
       "numeroChaveNf is missing or blank: every receipt needs its access key"},
      {"null", R"({"numeroChaveNf":null,"xmlNf":"PG5mZS8+"})",
       "numeroChaveNf is missing or blank: every receipt needs its access key"},
      {"45 characters", receipt_body(longest + "0", "<nfe/>"),
       "numeroChaveNf '" + longest + "0' has 45 characters: an access key has at most 44"},
  };
  // The key rule is checked on all four intake versions and on the three cancellation routes.
  std::vector<std::string> routes(std::begin(kIntakeRoutes), std::end(kIntakeRoutes));
  routes.insert(routes.end(), {"/v1/cuponsfiscais/inserircupomfiscal/cancelado",
                               "/v3/cuponsfiscais/inserircupomfiscal/cancelado",
                               "/v4/cuponsfiscais/inserircupomfiscal/cancelado"});
  for (const auto& c : cases) {
    for (const auto& route : routes) {
      SCOPED_TRACE(route + " " + c.name);
      const auto [reply, statements] = post_and_trace(route, c.body);
      EXPECT_TRUE(statements.empty());
      // Only version 4 intake reports the refusal as 200 with kStoreFailed; its cancellation route
      // and every other route answer 400 with the key error object.
      if (route.starts_with("/v4/cuponsfiscais/inserircupomfiscal") &&
          !route.ends_with("/cancelado")) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, kStoreFailed);
      } else {
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, error_object("EReceiptKeyError", c.message));
      }
    }
  }
  // 44 characters is an access key's length.
  const auto [reply, statements] =
      post_and_trace(kIntakeRoutes[0], receipt_body(longest, "<nfe/>"));
  EXPECT_EQ(reply.body, kStored);
  // Duplicate check, write block and integration call, as for any fresh key.
  EXPECT_EQ(statements.size(), 3u);
}

// The scenario fails the document write of 3523-lob. Because the insert sits in the same block,
// the row goes with it, and no integration call follows.
TEST_F(PosOnOracle, AFailingDocumentWriteTakesTheRowWithItAndIsReported) {
  for (int version = 1; version <= 4; ++version) {
    SCOPED_TRACE(version);
    const auto [reply, statements] =
        post_and_trace(kIntakeRoutes[version - 1], receipt_body("3523-lob", "<nfe/>"));
    // As with a refused key, version 4 reports the failure as 200 with kStoreFailed.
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
    // The ASSERT above ends the test if the count differs, so this indexing never reads past the
    // end.
    EXPECT_EQ(statements[0], duplicate_check("3523-lob"));
    EXPECT_TRUE(statements[1].starts_with("DECLARE texto CLOB := '<nfe/>';BEGIN INSERT INTO"));
    EXPECT_TRUE(statements[1].ends_with(
        ";UPDATE CUPOM_FISCAL_XML SET CF_ARQUIVO_XML = texto where CF_EMP_ID = 1 AND CF_CHAVE = "
        "'3523-lob';END;"));
  }
}

TEST_F(PosOnOracle, ADocumentBeyondOneLiteralTravelsInPieces) {
  // The document is three characters longer than 32767. The expected block declares the first
  // 32767 characters, then appends the tail with texto := texto || 'b''c', its apostrophe doubled,
  // before the insert and update.
  const std::string document = std::string(32767, 'a') + "b'c";
  const auto [reply, statements] =
      post_and_trace(kIntakeRoutes[3], receipt_body("3523-big", document));
  EXPECT_EQ(reply.body, kStored);
  // Guards the index into statements below.
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[1], "DECLARE texto CLOB := '" + std::string(32767, 'a') +
                               "';BEGIN texto := texto || 'b''c';" +
                               insert_of_version(4, "3523-big") +
                               ";UPDATE CUPOM_FISCAL_XML SET CF_ARQUIVO_XML = texto where "
                               "CF_EMP_ID = 1 AND CF_CHAVE = '3523-big';END;");
}

// On each route, cancelling marks the row with flag C, then writes the cancellation document into
// CF_ARQUIVO_XML_CANC and calls the integration; the apostrophe in key 3523-c'1 is doubled in both
// statements.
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
    // No receipt holds the key: the mark changed nothing, and nothing else runs.
    const auto unknown = post_and_trace(route, receipt_body("3523-unknown", "<canc/>"));
    // For an unknown key only the marking update runs and the answer is 400 EReceiptNotFound, so
    // the document write and the integration call need the update to have found a row.
    EXPECT_EQ(unknown.first.status, 400);
    EXPECT_EQ(unknown.first.body,
              error_object("EReceiptNotFound",
                           "No receipt of company 1 has the key '3523-unknown': the cancellation "
                           "was not applied"));
    EXPECT_EQ(unknown.second,
              (Statements{"UPDATE CUPOM_FISCAL_XML SET CF_FLAG_SITUACAO = 'C' where "
                          "CUPOM_FISCAL_XML.CF_EMP_ID = 1 and CUPOM_FISCAL_XML.CF_CHAVE =  "
                          "'3523-unknown'"}));
  }
}

}  // namespace
}  // namespace merovan::pos::testing
