// The POS routes through the real executable on the substitute ERP, checked by the HTTP
// answers and by the rows read back from the database file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pos_server.hpp"

namespace merovan::pos::testing {
namespace {

using merovan::testing::HttpReply;

// The answer to every successful intake, including resends of a stored key.
constexpr const char* kStored = R"({"sucesso":"true","mensagem":"Cupom cadastrado com sucesso!"})";
constexpr const char* kCancelled =
    R"({"sucesso":"true","mensagem":"Cupom cancelado com sucesso!"})";
// The answer of the versions that do not answer their own failures when a document is not UTF-8.
// The mensagem field carries an exception class name.
constexpr const char* kNotUtf8 =
    R"({"sucesso":"false","mensagem":"EEncodingError","dados":"","erro":"No mapping for the )"
    R"(Unicode character exists in the target multi-byte code page"})";

// One PosServer is shared by every test of a suite. It is created before the suite's first test
// and deleted after its last, so database state carries over between tests. Each test therefore
// uses its own register numbers and keys.
class PosOnSubstituteErp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PosServer(); }
  static void TearDownTestSuite() { delete server_; }
  static PosServer& server() { return *server_; }

  // Tests compare this count before and after a request, so each accepted intake or cancellation
  // shows up as one extra row.
  static std::int64_t integration_calls() {
    return std::stoll(*server().rows("SELECT COUNT(*) FROM CUPOM_FISCAL_INTEGRACAO")[0][0]);
  }
  // The leading newline anchors the match at a line start, so a metric whose name ends the same
  // way cannot match. stoll reads the digits after the name and stops at the line break. The
  // result is -1 when the metric is absent.
  static std::int64_t differing_resends() {
    const std::string name = "\nmerovan_receipt_resends_differing_total ";
    const auto metrics = server().metrics();
    const auto at = metrics.find(name);
    return at == std::string::npos ? -1 : std::stoll(metrics.substr(at + name.size()));
  }
  // Columns by index: 2 flag, 7 document, 8 cancellation document, 9 registration date. The key is
  // placed in a quoted literal, so the test with an apostrophe in its key queries with LIKE
  // instead.
  static Rows receipt(const std::string& key) {
    return server().rows(
        "SELECT CF_EMP_ID, CF_NF, CF_FLAG_SITUACAO, CF_USR_ID, CF_ID_ROTA, CF_CFC_ID, "
        "CF_CFC_EMP_ID, CF_ARQUIVO_XML, CF_ARQUIVO_XML_CANC, CF_DTA_CAD FROM CUPOM_FISCAL_XML "
        "WHERE CF_EMP_ID = 1 AND CF_CHAVE = '" +
        key + "'");
  }

 private:
  static PosServer* server_;
};
PosServer* PosOnSubstituteErp::server_ = nullptr;

// The tests see 0 for a register never opened, 1 for an open one and 2 for a closed one.
std::string status_envelope(int status) {
  return R"({"sucesso":"true","mensagem":"Situa\u00E7\u00E3o do caixa","dados":)" +
         std::to_string(status) + "}";
}

TEST_F(PosOnSubstituteErp, RegisterLifeCycleKeepsTheFirstOpeningDate) {
  const std::string body = R"({"numeroCaixa":41})";
  // A register never opened reports 0.
  EXPECT_EQ(server().post("/v1/caixas/situacao", body).body, status_envelope(0));
  EXPECT_EQ(server().post("/v1/caixas/abrir", body).body,
            envelope(true, "Caixa aberto com sucesso!"));
  EXPECT_EQ(server().post("/v1/caixas/situacao", body).body, status_envelope(1));
  const auto opened = server().rows(
      "SELECT CFC_DTA_ABERTURA FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = 41 AND CFC_EMP_ID = 1");
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_TRUE(opened[0][0].has_value());
  // The clock moves on before the reopening, so a rewritten date would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // A register number sent as a JSON string works the same as a number.
  const auto closed = server().post("/v1/caixas/fechar", R"({"numeroCaixa":"41"})");
  EXPECT_EQ(closed.status, 200);
  EXPECT_EQ(closed.body, envelope(true, "Caixa fechado com sucesso!"));
  EXPECT_EQ(server().post("/v1/caixas/situacao", body).body, status_envelope(2));
  EXPECT_EQ(server().post("/v1/caixas/abrir", R"({"numeroCaixa":"41"})").body,
            envelope(true, "Caixa aberto com sucesso!"));
  EXPECT_EQ(server().post("/v1/caixas/situacao", body).body, status_envelope(1));
  // This query has no company filter, so equality with `opened` shows one row for register 41
  // across all companies, still with the first opening date.
  EXPECT_EQ(server().rows("SELECT CFC_DTA_ABERTURA FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = 41"),
            opened);
  // The same number under another company is another register.
  EXPECT_TRUE(server()
                  .rows("SELECT 1 FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = 41 AND "
                        "CFC_EMP_ID <> 1")
                  .empty());
}

// Every register route must refuse a non-integer number with 400 and EConvertError. The
// SQL-looking bodies also show that nothing is run: register 43 stays open and no row for 42
// appears.
TEST_F(PosOnSubstituteErp, ARegisterNumberThatIsNotAWholeNumberFailsBeforeAnyStatement) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"numeroCaixa":"42 OR 1=1"})",
       "'42 OR 1=1' is not a valid integer value for Integer type"},
      {R"({"numeroCaixa":"42.0"})", "'42.0' is not a valid integer value for Integer type"},
      {R"({"numeroCaixa":"42); DELETE FROM CUPOM_FISCAL_CAIXA; --"})",
       "'42); DELETE FROM CUPOM_FISCAL_CAIXA; --' is not a valid integer value for Integer type"},
      {R"({})", "'' is not a valid integer value for Integer type"},
  };
  server().post("/v1/caixas/abrir", R"({"numeroCaixa":"43"})");
  for (const auto& [body, message] : cases) {
    for (const char* route : {"/v1/caixas/abrir", "/v1/caixas/fechar", "/v1/caixas/situacao"}) {
      SCOPED_TRACE(std::string(route) + " " + body);
      const auto reply = server().post(route, body);
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.body, error_object("EConvertError", message));
    }
  }
  // Only 43's row exists, so the count of 1 means no statement touched the table.
  EXPECT_EQ(server().rows("SELECT COUNT(*) FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID IN (42, 43)"),
            (Rows{{"1"}}));
  EXPECT_EQ(server().post("/v1/caixas/situacao", R"({"numeroCaixa":43})").body, status_envelope(1));
}

// The four intake versions run one algorithm; only these data tell them apart.
struct VersionCase {
  const char* name;
  const char* route;
  const char* operation;
  // CF_ID_ROTA, CF_CFC_ID and CF_CFC_EMP_ID as stored; null for a column left empty.
  const char* rota;
  const char* caixa;
  const char* caixa_company;
  // Set only for the version that writes step lines and its INSERT as a separate log line.
  bool logs_steps;
  // Set only for the version that answers its own failures with HTTP 200 and a false envelope
  // instead of HTTP 400 with an error object.
  bool answers_own_failures;
};

// Version 1 stores none of the three optional columns, version 2 stores only the route, and
// versions 3 and 4 store all three.
constexpr VersionCase kVersions[] = {
    {"v1", "/v1/cuponsfiscais/inserircupomfiscal", "InserirCupomFiscal", nullptr, nullptr, nullptr,
     false, false},
    {"v2", "/v2/cuponsfiscais/inserircupomfiscal", "InserirCupomFiscal2", "3", nullptr, nullptr,
     false, false},
    {"v3", "/v3/cuponsfiscais/inserircupomfiscal", "InserirCupomFiscal3", "3", "9", "1", false,
     false},
    {"v4", "/v4/cuponsfiscais/inserircupomfiscal", "InserirCupomFiscal4", "3", "9", "1", true,
     true},
};

// Turns the null marker into nullopt so it compares directly with a Rows cell.
std::optional<std::string> stored(const char* column) {
  return column == nullptr ? std::nullopt : std::optional<std::string>(column);
}

// Each test runs once per entry of kVersions on the shared server. Keys carry v.name so that runs
// do not collide.
class IntakeVersions : public PosOnSubstituteErp,
                       public ::testing::WithParamInterface<VersionCase> {};

TEST_P(IntakeVersions, StoresANewKeyAndAnswersAResendWithoutRewritingIt) {
  const auto& v = GetParam();
  const std::string key = std::string("3523-new-") + v.name;
  const auto calls = integration_calls();
  const auto first = server().post(v.route, receipt_body(key, "<nfe>primeira</nfe>"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, kStored);
  auto rows = receipt(key);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[0][1], "77");
  EXPECT_EQ(rows[0][2], "N");
  EXPECT_EQ(rows[0][3], "5");
  EXPECT_EQ(rows[0][4], stored(v.rota));
  EXPECT_EQ(rows[0][5], stored(v.caixa));
  EXPECT_EQ(rows[0][6], stored(v.caixa_company));
  EXPECT_EQ(rows[0][7], "<nfe>primeira</nfe>");
  // The registration date is set.
  EXPECT_TRUE(rows[0][9].has_value());
  EXPECT_EQ(integration_calls(), calls + 1);

  // A resend with another document keeps the stored one, logs that they differ and counts it;
  // a resend of the same document does neither.
  const auto differing = differing_resends();
  // Each resend counts as an integration call, so one intake plus two resends gives calls + 3.
  // Only the resend with a different document raises the metric.
  const auto resend = server().post(v.route, receipt_body(key, "<nfe>segunda</nfe>"));
  EXPECT_EQ(resend.body, kStored);
  EXPECT_EQ(server().post(v.route, receipt_body(key, "<nfe>primeira</nfe>")).body, kStored);
  rows = receipt(key);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][7], "<nfe>primeira</nfe>");
  EXPECT_EQ(integration_calls(), calls + 3);
  EXPECT_EQ(differing_resends(), differing + 1);

  const auto log = server().session_log();
  const auto differs =
      "Chave " + key +
      ": o XML reenviado difere do XML armazenado, que foi mantido (SHA-256 "
      "enviado fe75d68545b47eefa8e4e0f5b6b668e245519ec103c446b5baf9723e32e78658, "
      "armazenado c5542993a53da37441e1913415fbed0a4d300dd9ddf0758bf69888c546a201ae)";
  EXPECT_NE(log.find(differs), std::string::npos);
  // Found once only: the identical resend logs no difference line.
  EXPECT_EQ(log.find(differs), log.rfind(differs));
  EXPECT_NE(log.find(std::string("=> ") + v.operation + "\r\n"), std::string::npos);
  const auto adding = "Adicionando o XML da chave: " + key;
  const auto known = "Chave " + key + " já existente, reprocessando...";
  EXPECT_EQ(log.find(adding) != std::string::npos, v.logs_steps);
  EXPECT_EQ(log.find(known) != std::string::npos, v.logs_steps);
  // Every version's block carries its INSERT; version 4 logs the INSERT on its own as well.
  const auto values = "'" + key + "', '77', 'N', sysdate, '5'";
  std::size_t inserts = 0;
  // Each search restarts one byte past the previous match, counting every occurrence in the
  // session log.
  for (auto at = log.find(values); at != std::string::npos; at = log.find(values, at + 1)) {
    ++inserts;
  }
  EXPECT_EQ(inserts, v.logs_steps ? 2u : 1u);
  if (v.logs_steps) {
    EXPECT_NE(log.find("] - INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF, "
                       "CF_FLAG_SITUACAO , CF_DTA_CAD, CF_USR_ID, CF_ID_ROTA, CF_CFC_ID, "
                       "CF_CFC_EMP_ID)VALUES ('1', '" +
                       key + "', '77', 'N', sysdate, '5', '3', '9', '1')\r\n"),
              std::string::npos);
  }
}

// A row inserted without a document stands for an earlier intake that stored none. The resend must
// fill it instead of answering as a plain resend.
TEST_P(IntakeVersions, AResendStoresTheDocumentARowStillLacks) {
  const auto& v = GetParam();
  const std::string key = std::string("3523-lacking-") + v.name;
  server().execute(
      "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF, CF_FLAG_SITUACAO) VALUES (1, '" +
      key + "', 77, 'N')");
  EXPECT_EQ(server().post(v.route, receipt_body(key, "<nfe>tardio</nfe>")).body, kStored);
  const auto rows = receipt(key);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][7], "<nfe>tardio</nfe>");
}

// A key that could never be found again is refused before any statement: no orphan row.
TEST_P(IntakeVersions, AMissingBlankOrOverlongKeyIsRefusedAndStoresNothing) {
  const auto& v = GetParam();
  const std::string missing =
      "numeroChaveNf is missing or blank: every receipt needs its access key";
  // One character over the limit of 44.
  const std::string overlong(45, '7');
  const struct {
    const char* name;
    std::string body;
    std::string message;
  } cases[] = {
      {"absent", R"({"xmlNf":"PG5mZS8+","numeroNf":"4242"})", missing},
      {"empty", receipt_body("", "<nfe/>", "4242"), missing},
      {"blanks", receipt_body("  \\t ", "<nfe/>", "4242"), missing},
      {"null", R"({"numeroChaveNf":null,"xmlNf":"PG5mZS8+","numeroNf":"4242"})", missing},
      {"45 characters", receipt_body(overlong, "<nfe/>", "4242"),
       "numeroChaveNf '" + overlong + "' has 45 characters: an access key has at most 44"},
  };
  const auto calls = integration_calls();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sending twice shows that a refusal leaves nothing behind for a resend to find.
    for (int resend = 0; resend < 2; ++resend) {
      const auto reply = server().post(v.route, c.body);
      EXPECT_EQ(reply.status, v.answers_own_failures ? 200 : 400);
      EXPECT_EQ(reply.body, v.answers_own_failures ? envelope(false, "Erro ao cadastrar o cupom.")
                                                   : error_object("EReceiptKeyError", c.message));
    }
  }
  // CF_NF 4242 marks only these bodies, so a count of 0 means no orphan row.
  EXPECT_EQ(server().rows("SELECT COUNT(*) FROM CUPOM_FISCAL_XML WHERE CF_NF = 4242"),
            (Rows{{"0"}}));
  EXPECT_EQ(integration_calls(), calls);
  // An access key has 44 characters.
  const std::string longest = std::string(43, '7') + v.name[1];
  EXPECT_EQ(server().post(v.route, receipt_body(longest, "<nfe/>")).body, kStored);
  EXPECT_EQ(receipt(longest).size(), 1u);
}

// Document bytes that are not valid UTF-8 must be refused before any row or integration call is
// made.
TEST_P(IntakeVersions, ADocumentThatIsNotUtf8FailsBeforeAnyStatement) {
  const auto& v = GetParam();
  const std::string key = std::string("3523-latin1-") + v.name;
  const auto calls = integration_calls();
  const auto reply = server().post(v.route, receipt_body(key, "<nfe>a\xE7\xE3o</nfe>"));
  EXPECT_EQ(reply.status, v.answers_own_failures ? 200 : 400);
  EXPECT_EQ(reply.body,
            v.answers_own_failures ? envelope(false, "Erro ao cadastrar o cupom.") : kNotUtf8);
  EXPECT_TRUE(receipt(key).empty());
  EXPECT_EQ(integration_calls(), calls);
}

// A company 2 row with the same key exists first. The company 1 intake must store its own row
// rather than answer as a resend.
TEST_P(IntakeVersions, TheSameKeyUnderAnotherCompanyIsAnotherReceipt) {
  const auto& v = GetParam();
  const std::string key = std::string("3523-company-") + v.name;
  server().execute(
      "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_ARQUIVO_XML) VALUES (2, '" + key +
      "', '<outra/>')");
  EXPECT_EQ(server().post(v.route, receipt_body(key, "<nossa/>")).body, kStored);
  EXPECT_EQ(server().rows("SELECT CF_EMP_ID, CF_ARQUIVO_XML FROM CUPOM_FISCAL_XML WHERE "
                          "CF_CHAVE = '" +
                          key + "' ORDER BY CF_EMP_ID"),
            (Rows{{"1", "<nossa/>"}, {"2", "<outra/>"}}));
}

INSTANTIATE_TEST_SUITE_P(Versions, IntakeVersions, ::testing::ValuesIn(kVersions),
                         [](const auto& info) { return std::string(info.param.name); });

// The key looks like SQL, and the document holds apostrophes and a doubled one; both must be
// stored byte for byte. The unrelated "3523-kept" row, checked at the end, shows that the text ran
// no statement.
TEST_F(PosOnSubstituteErp, ApostrophesInKeysAndDocumentsAreStoredAsSent) {
  const std::string key = "35'); DELETE FROM CUPOM_FISCAL_XML; --";
  const std::string document = "<nfe obs='it''s'>d'água</nfe>";
  server().execute("INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE) VALUES (1, '3523-kept')");
  EXPECT_EQ(
      server()
          .post("/v4/cuponsfiscais/inserircupomfiscal", receipt_body(key, document, "78", "4", "9"))
          .body,
      kStored);
  // '35''%' is SQL for keys starting with 35 followed by an apostrophe.
  const auto rows = server().rows(
      "SELECT CF_CHAVE, CF_ARQUIVO_XML FROM CUPOM_FISCAL_XML WHERE CF_CHAVE LIKE '35''%'");
  EXPECT_EQ(rows, (Rows{{key, document}}));
  // The key finds its own row again: the resend changes nothing, the cancellation marks it.
  EXPECT_EQ(server().post("/v1/cuponsfiscais/inserircupomfiscal", receipt_body(key, "<x/>")).body,
            kStored);
  EXPECT_EQ(server()
                .post("/v3/cuponsfiscais/inserircupomfiscal/cancelado",
                      receipt_body(key, "<canc motivo='erro'/>"))
                .body,
            kCancelled);
  EXPECT_EQ(server().rows("SELECT CF_FLAG_SITUACAO, CF_ARQUIVO_XML, CF_ARQUIVO_XML_CANC FROM "
                          "CUPOM_FISCAL_XML WHERE CF_CHAVE LIKE '35''%'"),
            (Rows{{"C", document, "<canc motivo='erro'/>"}}));
  EXPECT_EQ(receipt("3523-kept").size(), 1u);
}

// A cancellation that finds no receipt fails, names the key and changes nothing, so the POS
// keeps it and its retry lands after the intake; a cancellation of a stored receipt marks it.
TEST_F(PosOnSubstituteErp, CancellationBeforeAndAfterIntake) {
  const std::string key = "3523-cancel";
  const std::string not_found =
      error_object("EReceiptNotFound", "No receipt of company 1 has the key '" + key +
                                           "': the cancellation was not applied");
  // The company 2 row with this key must be neither cancelled nor taken for company 1's receipt.
  server().execute(
      "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_FLAG_SITUACAO, CF_ARQUIVO_XML) "
      "VALUES (2, '" +
      key + "', 'N', '<outra/>')");
  const auto calls = integration_calls();
  for (const char* route : {"/v1/cuponsfiscais/inserircupomfiscal/cancelado",
                            "/v3/cuponsfiscais/inserircupomfiscal/cancelado",
                            "/v4/cuponsfiscais/inserircupomfiscal/cancelado"}) {
    SCOPED_TRACE(route);
    const auto reply = server().post(route, receipt_body(key, "<canc/>"));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, not_found);
  }
  EXPECT_TRUE(receipt(key).empty());
  EXPECT_EQ(integration_calls(), calls);
  // The other company's receipt of that key stays as it was.
  EXPECT_EQ(server().rows("SELECT CF_FLAG_SITUACAO, CF_ARQUIVO_XML_CANC FROM CUPOM_FISCAL_XML "
                          "WHERE CF_EMP_ID = 2 AND CF_CHAVE = '" +
                          key + "'"),
            (Rows{{"N", std::nullopt}}));

  // One intake and two cancellations make calls + 3. The three refused cancellations above made
  // none.
  EXPECT_EQ(server().post("/v2/cuponsfiscais/inserircupomfiscal", receipt_body(key, "<nfe/>")).body,
            kStored);
  ASSERT_EQ(receipt(key).size(), 1u);
  EXPECT_EQ(receipt(key)[0][2], "N");
  for (const char* document : {"<canc n='1'/>", "<canc n='2'/>"}) {
    EXPECT_EQ(
        server()
            .post("/v3/cuponsfiscais/inserircupomfiscal/cancelado", receipt_body(key, document))
            .body,
        kCancelled);
  }
  const auto rows = receipt(key);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "C");
  EXPECT_EQ(rows[0][7], "<nfe/>");
  // A second cancellation replaces the cancellation document, so the last one sent is kept.
  EXPECT_EQ(rows[0][8], "<canc n='2'/>");
  EXPECT_EQ(integration_calls(), calls + 3);

  // A cancellation document that is not UTF-8 is refused with 400 and leaves the stored one as it
  // was.
  const auto reply = server().post("/v1/cuponsfiscais/inserircupomfiscal/cancelado",
                                   receipt_body(key, "\xFF\xFE"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, kNotUtf8);
  EXPECT_EQ(receipt(key)[0][8], "<canc n='2'/>");
}

// A document far beyond one PL/SQL literal, with accented letters, apostrophes and CR LF
// line breaks at every distance from the cut.
std::string large_document(std::size_t size) {
  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<nfeProc>";
  const std::string_view parts[] = {"<xProd>CAF\xC3\x89 TORRADO</xProd>",
                                    "<obs>d'\xC3\xA1gua</obs>", "\r\n",
                                    "<sym>\xE2\x82\xAC\xF0\x9F\x98\x80</sym>", "''"};
  std::size_t i = 0;
  // Stops at the first length of at least `size`. The appended index shifts where each part falls,
  // so the result is slightly over the target before the closing tag.
  while (document.size() < size) {
    document += parts[i % std::size(parts)];
    document += std::to_string(i);
    ++i;
  }
  return document + "</nfeProc>";
}

// 100 KiB through version 3's intake and version 4's cancellation, compared byte for byte with
// what was sent.
TEST_F(PosOnSubstituteErp, A100KbDocumentIsStoredWhole) {
  const auto document = large_document(std::size_t{100} * 1024);
  EXPECT_EQ(server()
                .post("/v3/cuponsfiscais/inserircupomfiscal", receipt_body("3523-large", document))
                .body,
            kStored);
  EXPECT_EQ(receipt("3523-large")[0][7], document);
  EXPECT_EQ(server()
                .post("/v4/cuponsfiscais/inserircupomfiscal/cancelado",
                      receipt_body("3523-large", document + "<canc/>"))
                .body,
            kCancelled);
  EXPECT_EQ(receipt("3523-large")[0][8], document + "<canc/>");
}

// POS developers read the API document where the server runs: the repository's own text.
TEST_F(PosOnSubstituteErp, TheAdminPortServesTheApiDocument) {
  const auto reply = server().admin_get("/openapi.yaml");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/yaml; charset=utf-8");
  // MEROVAN_OPENAPI_DOCUMENT is the path the build passes in. The ASSERT keeps an unreadable file
  // from comparing as empty text.
  std::ifstream file(MEROVAN_OPENAPI_DOCUMENT, std::ios::binary);
  const std::string document{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(document.empty());
  EXPECT_EQ(reply.body, document);
}

// Numbers the JSON grammar allows but a double cannot hold keep their text: a member no
// operation reads is no reason to fail, and an operation that needs the value says which.
TEST_F(PosOnSubstituteErp, ANumberBeyondADoublesRangeFailsOnlyWhereItIsRead) {
  // The first body carries out-of-range numbers only in members the register opening never reads,
  // and it opens register 45. The second puts one where the integer is read, and the error quotes
  // the number text.
  const struct {
    const char* body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"numeroCaixa":45,"desconto":1e400,"itens":[-1E+999,2]})", 200,
       envelope(true, "Caixa aberto com sucesso!")},
      {R"({"numeroCaixa":1e400})", 400,
       error_object("EConvertError", "'1e400' is not a valid integer value for Integer type")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = server().post("/v1/caixas/abrir", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.answer);
  }
  // The failed second request leaves register 45 as the first opened it.
  EXPECT_EQ(server().post("/v1/caixas/situacao", R"({"numeroCaixa":45})").body, status_envelope(1));
}

// Simultaneous first openings of one register: one row, and every request answers as the open
// it asked for. Two server processes share no lock; there the table's key decides.
class RegisterRace : public ::testing::TestWithParam<bool> {};

// With the parameter true, odd-indexed clients post to a second server on the same database file.
// Each of the three rounds uses a new register (60, 61, 62). All twenty opens must succeed, and
// the table must hold one row with an opening date and no closing date.
TEST_P(RegisterRace, TwentyFirstOpensLeaveOneOpenRowAndAllSucceed) {
  PosServer first;
  const auto second = GetParam() ? PosServer::sharing_database_of(first) : nullptr;
  for (int round = 0; round < 3; ++round) {
    const std::string body = R"({"numeroCaixa":)" + std::to_string(60 + round) + "}";
    std::vector<HttpReply> replies(20);
    std::vector<std::thread> clients;
    clients.reserve(replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
      clients.emplace_back([&, i] {
        // i % 2 == 1 sends half the clients to the second server when there is one.
        const auto& server = second != nullptr && i % 2 == 1 ? *second : first;
        replies[i] = server.post("/v1/caixas/abrir", body);
      });
    }
    for (auto& client : clients) {
      client.join();
    }
    for (const auto& reply : replies) {
      EXPECT_EQ(reply.body, envelope(true, "Caixa aberto com sucesso!"));
    }
    EXPECT_EQ(first.rows("SELECT COUNT(*), COUNT(CFC_DTA_ABERTURA), COUNT(CFC_DTA_FECHAMENTO) "
                         "FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = " +
                         std::to_string(60 + round)),
              (Rows{{"1", "1", "0"}}));
  }
}

// Names the two runs after the parameter.
INSTANTIATE_TEST_SUITE_P(Servers, RegisterRace, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "two_servers" : "one_server");
});

// Without a unique constraint on (company, key) nothing but the server keeps a second row out.
constexpr const char* kTableWithoutUniqueKey = R"(
DROP TABLE CUPOM_FISCAL_XML;
CREATE TABLE CUPOM_FISCAL_XML (
  CF_EMP_ID NUMBER(9) NOT NULL, CF_CHAVE VARCHAR2(44), CF_NF NUMBER(9), CF_FLAG_SITUACAO CHAR(1),
  CF_DTA_CAD DATE, CF_USR_ID NUMBER(9), CF_ID_ROTA NUMBER(9), CF_CFC_ID NUMBER(9),
  CF_CFC_EMP_ID NUMBER(9), CF_ARQUIVO_XML CLOB, CF_ARQUIVO_XML_CANC CLOB);
)";

// The schema has no unique key, so only the server's own serialisation keeps a second row out.
// Sixteen clients per round spread over the four versions through i % 4. Every answer must be
// kStored, and exactly one row must hold the document.
TEST(PosConcurrency, SimultaneousIntakesOfOneKeyStoreOneRowAndNoneFails) {
  const PosServer server(kTableWithoutUniqueKey);
  const char* routes[] = {
      "/v1/cuponsfiscais/inserircupomfiscal", "/v2/cuponsfiscais/inserircupomfiscal",
      "/v3/cuponsfiscais/inserircupomfiscal", "/v4/cuponsfiscais/inserircupomfiscal"};
  for (int round = 0; round < 3; ++round) {
    const std::string key = "3523-race-" + std::to_string(round);
    std::vector<HttpReply> replies(16);
    std::vector<std::thread> clients;
    clients.reserve(replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
      clients.emplace_back([&, i] {
        replies[i] = server.post(routes[i % 4], receipt_body(key, "<nfe>" + key + "</nfe>"));
      });
    }
    for (auto& client : clients) {
      client.join();
    }
    for (const auto& reply : replies) {
      EXPECT_EQ(reply.body, kStored);
    }
    EXPECT_EQ(
        server.rows("SELECT CF_ARQUIVO_XML FROM CUPOM_FISCAL_XML WHERE CF_CHAVE = '" + key + "'"),
        (Rows{{"<nfe>" + key + "</nfe>"}}));
  }
}

// Two server processes share no lock: there the table's unique constraint decides, and the
// intake that meets it answers as a resend.
TEST(PosConcurrency, TwoServersOnOneDatabaseReadAUniqueViolationAsAResend) {
  // Even-indexed clients go to the first server and odd-indexed ones to the second. i % 4 < 2
  // picks version 4 for 0, 1, 4, 5 and so on, and version 1 for the rest, so each server gets both
  // versions. A losing insert must answer as a resend.
  const PosServer first;
  const auto second = PosServer::sharing_database_of(first);
  for (int round = 0; round < 5; ++round) {
    const std::string key = "3523-two-servers-" + std::to_string(round);
    std::vector<HttpReply> replies(16);
    std::vector<std::thread> clients;
    clients.reserve(replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
      clients.emplace_back([&, i] {
        const auto& server = i % 2 == 0 ? first : *second;
        replies[i] = server.post(i % 4 < 2 ? "/v4/cuponsfiscais/inserircupomfiscal"
                                           : "/v1/cuponsfiscais/inserircupomfiscal",
                                 receipt_body(key, "<nfe/>"));
      });
    }
    for (auto& client : clients) {
      client.join();
    }
    for (const auto& reply : replies) {
      EXPECT_EQ(reply.body, kStored);
    }
    EXPECT_EQ(
        first.rows("SELECT CF_ARQUIVO_XML FROM CUPOM_FISCAL_XML WHERE CF_CHAVE = '" + key + "'"),
        (Rows{{"<nfe/>"}}));
  }
}

}  // namespace
}  // namespace merovan::pos::testing
