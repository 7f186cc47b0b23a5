// The statement texts the operations send, run unchanged on the demo database.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/failure.hpp"
#include "demo_fixture.hpp"
#include "erp_statements.hpp"
#include "oracle_dialect.hpp"

namespace merovan::db::sqlite::test {
namespace {

std::int64_t count_of(Connection& db, const std::string& sql) {
  const auto result = db.query(read_back(sql));
  return integer(result.rows().at(0).at(0));
}

ResultSet page(Connection& db, const Listing& clauses, const PageRequest& request) {
  return db.query(read_back(page_statement(clauses, request)));
}

// The rows of a result keyed by one column, each row as column name -> value.
std::multimap<std::string, std::map<std::string, Value>> by(const ResultSet& result,
                                                            const std::string& key) {
  std::multimap<std::string, std::map<std::string, Value>> out;
  for (const auto& row : result.rows()) {
    std::map<std::string, Value> named;
    for (std::size_t c = 0; c < result.columns().size(); ++c) {
      named[result.columns()[c].name] = row[c];
    }
    out.emplace(text(named.at(key)), std::move(named));
  }
  return out;
}

class ProductListingTest : public DemoDatabaseTest {};

TEST_F(ProductListingTest, CountsTheListedProductsOfTheCompany) {
  EXPECT_EQ(count_of(db(), count_statement(products(1), "")), 8);
  EXPECT_EQ(count_of(db(), count_statement(products(2), "")), 1);
  EXPECT_EQ(count_of(db(), count_statement(products(9), "")), 0) << "no PARAM_NFCE row";
  EXPECT_EQ(count_of(db(), count_statement(products(1), " and PRODUTO.PROD_ID < 5")), 4);
}

TEST_F(ProductListingTest, PageHoldsTheColumnsInOrderWithTheirKinds) {
  const auto result = page(db(), products(1), {"1", "50", "", "", false});
  const std::vector<std::pair<std::string, ColumnKind>> expected = {
      {"CODIGO", ColumnKind::Int32},
      {"DESCRICAO", ColumnKind::Text},
      {"ABREVIATURA", ColumnKind::Text},
      {"GTIN", ColumnKind::Text},
      {"UND_VDA", ColumnKind::Text},
      {"FLG_DECIMAL", ColumnKind::Text},
      {"CEST", ColumnKind::Text},
      {"ORIGEM_MERCADORIA", ColumnKind::Double},
      {"REFERENCIA", ColumnKind::Text},
      {"NCM", ColumnKind::Text},
      {"ALIQ_ICM", ColumnKind::Double},
      {"RED_ALIQ_ICM", ColumnKind::Double},
      {"CFOP", ColumnKind::Int32},
      {"CST_ICMS", ColumnKind::Text},
      {"CST_PIS", ColumnKind::Text},
      {"CST_COFINS", ColumnKind::Text},
      {"ALIQ_COFINS", ColumnKind::Double},
      {"ALIQ_PIS", ColumnKind::Double},
      {"PAUTA_MIN_PIS", ColumnKind::Double},
      {"PAUTA_MIN_COFINS", ColumnKind::Double},
      {"GRUPO", ColumnKind::Text},
      {"PRECO_FINAL", ColumnKind::Double},
      {"COD_EX_TIPI", ColumnKind::Text},
      {"LITRAGEM", ColumnKind::Double},
      {"FATOR_CAIXA", ColumnKind::Int32},
      {"LEI13097", ColumnKind::Text},
      {"ID_", ColumnKind::Int64}};
  ASSERT_EQ(result.columns().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result.columns()[i].name, expected[i].first);
    EXPECT_EQ(result.columns()[i].kind, expected[i].second) << expected[i].first;
  }
  ASSERT_EQ(result.row_count(), 8u);
  for (std::size_t i = 0; i < result.row_count(); ++i) {
    EXPECT_EQ(integer(result.rows()[i].back()), static_cast<std::int64_t>(i + 1));
  }
}

// A NULL renders by its column's kind, so a column's kind must not depend on the rows that
// share its page: product 3 has no regime minimum (NULL), the others have values.
TEST_F(ProductListingTest, KindsDoNotDependOnTheRowsOfThePage) {
  const auto all = page(db(), products(1), {"1", "50", "", "CODIGO", false});
  const auto alone = page(db(), products(1), {"1", "50", "PRODUTO.PROD_ID = 3", "", false});
  ASSERT_EQ(alone.row_count(), 1u);
  ASSERT_EQ(all.columns().size(), alone.columns().size());
  for (std::size_t c = 0; c < all.columns().size(); ++c) {
    EXPECT_EQ(alone.columns()[c].kind, all.columns()[c].kind) << all.columns()[c].name;
  }
  const auto& columns = alone.columns();
  const auto pauta = std::find_if(columns.begin(), columns.end(),
                                  [](const Column& c) { return c.name == "PAUTA_MIN_PIS"; });
  ASSERT_NE(pauta, columns.end());
  EXPECT_EQ(pauta->kind, ColumnKind::Double);
}

TEST_F(ProductListingTest, AppliesEveryRuleOfTheCatalogue) {
  const auto rows = by(page(db(), products(1), {"1", "50", "", "", false}), "CODIGO");
  for (const char* absent : {"6", "7", "8", "9", "11", "12", "13"}) {
    EXPECT_EQ(rows.count(absent), 0u) << "product " << absent;
  }
  ASSERT_EQ(rows.count("10"), 2u) << "two valid rows with the same latest start";

  const auto& p1 = rows.find("1")->second;
  EXPECT_EQ(text(p1.at("GTIN")), "7891000100103");
  EXPECT_EQ(text(p1.at("REFERENCIA")), text(p1.at("GTIN")));
  EXPECT_EQ(text(p1.at("ABREVIATURA")), text(p1.at("DESCRICAO")));
  EXPECT_EQ(integer(p1.at("ORIGEM_MERCADORIA")), 0);
  EXPECT_TRUE(is_null(p1.at("COD_EX_TIPI")));
  EXPECT_DOUBLE_EQ(real(p1.at("PRECO_FINAL")), 4.99) << "latest start on or before today";
  EXPECT_EQ(integer(p1.at("CFOP")), 5405);
  EXPECT_EQ(text(p1.at("CST_ICMS")), "060");
  EXPECT_EQ(text(p1.at("CST_PIS")), "04");
  EXPECT_EQ(text(p1.at("CST_COFINS")), "04");
  EXPECT_DOUBLE_EQ(real(p1.at("ALIQ_COFINS")), 7.6);
  EXPECT_DOUBLE_EQ(real(p1.at("ALIQ_PIS")), 1.65);
  EXPECT_DOUBLE_EQ(real(p1.at("PAUTA_MIN_PIS")), 0);
  EXPECT_EQ(text(p1.at("GRUPO")), "CERVEJAS");
  EXPECT_DOUBLE_EQ(real(p1.at("LITRAGEM")), 0.35);
  EXPECT_EQ(integer(p1.at("FATOR_CAIXA")), 12);

  const auto& p2 = rows.find("2")->second;  // company 'S', product 'S': the newest law item
  EXPECT_DOUBLE_EQ(real(p2.at("ALIQ_COFINS")), 9.65);
  EXPECT_DOUBLE_EQ(real(p2.at("ALIQ_PIS")), 2.1);
  EXPECT_DOUBLE_EQ(real(p2.at("PAUTA_MIN_PIS")), 0.2);
  EXPECT_DOUBLE_EQ(real(p2.at("PAUTA_MIN_COFINS")), 0.9);
  EXPECT_EQ(text(p2.at("LEI13097")), "S");

  const auto& p3 = rows.find("3")->second;  // law flag without a law item
  EXPECT_DOUBLE_EQ(real(p3.at("ALIQ_COFINS")), 0);
  EXPECT_DOUBLE_EQ(real(p3.at("ALIQ_PIS")), 0);
  EXPECT_TRUE(is_null(p3.at("PAUTA_MIN_PIS")));
  EXPECT_TRUE(is_null(p3.at("PAUTA_MIN_COFINS")));

  const auto& p4 = rows.find("4")->second;  // NULL flags, no operation row of the product
  EXPECT_EQ(text(p4.at("FLG_DECIMAL")), "N");
  EXPECT_EQ(text(p4.at("LEI13097")), "N");
  EXPECT_DOUBLE_EQ(real(p4.at("ALIQ_ICM")), 0);
  EXPECT_EQ(integer(p4.at("CFOP")), 5102);
  EXPECT_EQ(text(p4.at("CST_ICMS")), "00");
  EXPECT_EQ(text(p4.at("CST_PIS")), "01");

  const auto& p5 = rows.find("5")->second;  // operation row of the product with NULLs
  EXPECT_EQ(integer(p5.at("CFOP")), 5102);
  EXPECT_EQ(text(p5.at("CST_ICMS")), "00");
  EXPECT_EQ(text(p5.at("CST_COFINS")), "01");
  EXPECT_EQ(text(p5.at("FLG_DECIMAL")), "S");
  EXPECT_DOUBLE_EQ(real(p5.at("RED_ALIQ_ICM")), 33.33);
}

TEST_F(ProductListingTest, RateRulesFollowTheCompanyFlag) {
  struct Case {
    int company;
    double cofins, pis, min_pis, min_cofins;
  };
  for (const auto c : {Case{2, 3.0, 0.65, 0.05, 0.25}, Case{3, 5.0, 0.65, 0, 0}}) {
    SCOPED_TRACE(c.company);
    const auto result = page(db(), products(c.company), {"1", "10", "", "", false});
    ASSERT_EQ(result.row_count(), 1u);
    const auto row = by(result, "CODIGO").begin()->second;
    EXPECT_DOUBLE_EQ(real(row.at("ALIQ_COFINS")), c.cofins);
    EXPECT_DOUBLE_EQ(real(row.at("ALIQ_PIS")), c.pis) << "company 2's PIS row";
    EXPECT_DOUBLE_EQ(real(row.at("PAUTA_MIN_PIS")), c.min_pis);
    EXPECT_DOUBLE_EQ(real(row.at("PAUTA_MIN_COFINS")), c.min_cofins);
  }
}

TEST_F(ProductListingTest, PageWindowNumbersRowsInTheInnerOrder) {
  const auto all = page(db(), products(1), {"1", "50", "", "DESCRICAO", true});
  ASSERT_EQ(all.row_count(), 8u);
  for (std::size_t i = 1; i < all.row_count(); ++i) {
    EXPECT_GE(text(all.rows()[i - 1][1]), text(all.rows()[i][1]));
  }
  struct Case {
    const char* pagina;
    const char* size;
    std::size_t first;  // index into `all` of the page's first row
    std::size_t rows;
  };
  for (const auto c : {Case{"2", "3", 3, 3}, Case{"3", "3", 6, 2}, Case{"4", "3", 0, 0},
                       Case{"0", "3", 0, 0}, Case{"-1", "3", 0, 0}, Case{"1", "8", 0, 8}}) {
    SCOPED_TRACE(std::string(c.pagina) + "x" + c.size);
    const auto result = page(db(), products(1), {c.pagina, c.size, "", "DESCRICAO", true});
    EXPECT_EQ(result.columns().size(), 27u) << "columns also without rows";
    ASSERT_EQ(result.row_count(), c.rows);
    for (std::size_t i = 0; i < c.rows; ++i) {
      EXPECT_EQ(integer(result.rows()[i].back()), static_cast<std::int64_t>(c.first + i + 1));
      EXPECT_EQ(text(result.rows()[i][1]), text(all.rows()[c.first + i][1]));
    }
  }
}

TEST_F(ProductListingTest, FilterAndOrderFromTheClient) {
  const auto result =
      page(db(), products(1),
           {"1", "50", "PRODUTO.PROD_ID < 5 OR PRODUTO.PROD_ID = 14", "CODIGO", false});
  std::vector<std::string> codes;
  for (const auto& row : result.rows()) {
    codes.push_back(text(row[0]));
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"1", "2", "3", "4", "14"}));
}

TEST_F(ProductListingTest, MalformedPageValuesFail) {
  for (const auto& request : {PageRequest{"", "50", "", ""}, PageRequest{"1", "", "", ""},
                              PageRequest{"x", "50", "", ""}}) {
    EXPECT_THROW(page(db(), products(1), request), Failure);
  }
  const auto decimal = page(db(), products(1), {"1", "10.0", "", ""});
  EXPECT_EQ(decimal.row_count(), 8u) << "a size the database reads as a number";
}

class CustomerListingTest : public DemoDatabaseTest {};

TEST_F(CustomerListingTest, ListsActiveCustomersWithTheirMainAddress) {
  EXPECT_EQ(count_of(db(), count_statement(customers(1), "")), 5);
  const auto result = page(db(), customers(1), {"1", "50", "", "CODIGO", false});
  ASSERT_EQ(result.columns().size(), 21u);
  EXPECT_EQ(result.columns()[14].name, "DDD1");
  EXPECT_EQ(result.columns()[20].name, "ID_");
  const auto rows = by(result, "CODIGO");
  EXPECT_EQ(rows.count("2"), 2u) << "two main addresses";
  for (const char* absent : {"4", "5", "6", "7"}) {
    EXPECT_EQ(rows.count(absent), 0u) << "customer " << absent;
  }
  const auto& c1 = rows.find("1")->second;
  EXPECT_EQ(text(c1.at("TIPO_PESSOA")), "J");
  EXPECT_EQ(text(c1.at("DDD1")), "11");
  EXPECT_EQ(text(c1.at("TELEFONE1")), " 12345678");
  EXPECT_EQ(text(c1.at("DDD2")), "11");
  EXPECT_EQ(text(c1.at("TELEFONE2")), "987654321");
  EXPECT_TRUE(is_null(c1.at("DDD3")));
  EXPECT_EQ(text(c1.at("DATA_CADASTRO")), "24/04/2023");
  EXPECT_EQ(text(c1.at("CIDADE")), "SÃO PAULO");
  EXPECT_EQ(text(c1.at("UF")), "SP");
  EXPECT_EQ(text(c1.at("BAIRRO")), "CENTRO");
  const auto& c2 = rows.find("2")->second;
  EXPECT_EQ(text(c2.at("TIPO_PESSOA")), "F");
  EXPECT_EQ(text(c2.at("RAZAO_SOCIAL")), "JOSÉ DA SILVA");
  EXPECT_EQ(text(c2.at("NOME_FANTASIA")), "ZE");
  EXPECT_EQ(text(c2.at("TELEFONE3")), " 9 88887777");
  EXPECT_TRUE(is_null(rows.find("3")->second.at("TIPO_PESSOA"))) << "neither 1 nor 2";
  EXPECT_EQ(text(rows.find("8")->second.at("DATA_CADASTRO")), "10/03/2024");
}

TEST_F(CustomerListingTest, FilterAppliesToThePageNotToTheCount) {
  const PageRequest request{"1", "10", "CLIENTE.CLI_ID = 2", "", false};
  EXPECT_EQ(count_of(db(), count_statement(customers(1), "")), 5);
  EXPECT_EQ(page(db(), customers(1), request).row_count(), 2u);
}

TEST_F(DemoDatabaseTest, SalespeopleOfTheCompany) {
  EXPECT_EQ(count_of(db(), count_statement(salespeople(1), "")), 3);
  const auto result = page(db(), salespeople(1), {"1", "2", "", "VEND_NOME", true});
  ASSERT_EQ(result.row_count(), 2u);
  EXPECT_EQ(result.columns()[0].name, "VEND_ID");
  EXPECT_EQ(result.columns()[1].name, "VEND_NOME");
  EXPECT_EQ(text(result.rows()[0][1]), "CARLA DIAS");
  EXPECT_EQ(text(result.rows()[1][1]), "BRUNO LIMA");
}

TEST_F(DemoDatabaseTest, AdHocSelectPagesInItsOwnOrder) {
  const std::string statement =
      "SELECT GEN_ID, GEN_DESCRICAO FROM GENER WHERE GEN_TGEN_ID = 920 ORDER BY GEN_DESCRICAO DESC";
  EXPECT_EQ(count_of(db(), select_count_statement(statement)), 4);
  const auto second = db().query(read_back(select_page_statement(statement, "2", "2")));
  ASSERT_EQ(second.row_count(), 2u);
  EXPECT_EQ(second.columns()[0].name, "GEN_ID");
  EXPECT_EQ(second.columns()[2].name, "ID_");
  EXPECT_EQ(text(second.rows()[0][1]), "BRUNO LIMA");
  EXPECT_EQ(integer(second.rows()[0][2]), 3);
  EXPECT_EQ(text(second.rows()[1][1]), "ANA SOUZA");
  EXPECT_EQ(integer(second.rows()[1][2]), 4);

  const std::string literal = "SELECT GEN_ID FROM GENER WHERE GEN_DESCRICAO = 'ANA SOUZA'";
  EXPECT_EQ(count_of(db(), select_count_statement(literal)), 1);
  const std::string expression = "SELECT COUNT(*), MAX(GEN_ID) FROM GENER WHERE GEN_TGEN_ID = 920";
  const auto counted = db().query(read_back(select_page_statement(expression, "1", "10")));
  EXPECT_EQ(counted.columns()[0].name, "COUNT(*)");
  EXPECT_EQ(counted.columns()[1].name, "MAX(GEN_ID)");
  EXPECT_EQ(integer(counted.rows()[0][0]), 4);
}

class CashRegisterTest : public DemoDatabaseTest {
 protected:
  // The status digit as the operation derives it from the status query.
  int status(const std::string& numero, int company) {
    const auto result = db().query(read_back(register_status(numero, company)));
    if (result.empty()) {
      return 0;
    }
    return is_null(result.rows()[0][2]) ? 1 : 2;
  }
  void open_register(const std::string& numero, int company) {
    if (count_of(db(), register_count(numero, company)) != 0) {
      db().execute(read_back(register_reopen(numero, company)));
    } else {
      EXPECT_EQ(db().execute(read_back(register_insert(numero, company))), 1);
    }
  }
};

TEST_F(CashRegisterTest, OpenCloseAndReopen) {
  EXPECT_EQ(status("7", 1), 0);
  open_register("7", 1);
  EXPECT_EQ(status("7", 1), 1);
  const auto opened = db().query(read_back(register_status("7", 1)));
  EXPECT_EQ(opened.columns()[1].kind, ColumnKind::DateTime);
  const auto first_opening = std::get<DateTime>(opened.rows()[0][1]);

  open_register("7", 1);
  EXPECT_EQ(status("7", 1), 1);
  EXPECT_EQ(db().execute(register_close("7", 1)), 1);
  EXPECT_EQ(status("7", 1), 2);
  EXPECT_EQ(status("7", 2), 0) << "another company's register";

  open_register("7", 1);
  EXPECT_EQ(status("7", 1), 1);
  const auto reopened = db().query(read_back(register_status("7", 1)));
  EXPECT_EQ(std::get<DateTime>(reopened.rows()[0][1]), first_opening);

  EXPECT_NO_THROW(db().execute(register_close("99", 1))) << "closing a register that has no row";
  EXPECT_THROW(db().execute(read_back(register_insert("7", 1))), Failure) << "primary key";
}

class ReceiptTest : public DemoDatabaseTest {
 protected:
  std::map<std::string, Value> stored(int company, const std::string& key) {
    const auto result =
        db().query("SELECT * FROM CUPOM_FISCAL_XML WHERE CF_EMP_ID = " + std::to_string(company) +
                   " AND CF_CHAVE = " + sql_quoted(key));
    EXPECT_EQ(result.row_count(), 1u);
    return by(result, "CF_CHAVE").begin()->second;
  }
};

TEST_F(ReceiptTest, IntakeOfAllVersionsStoresRowAndDocument) {
  const std::string document = "<?xml version=\"1.0\"?>\r\n<NFe>Pão d'água & café</NFe>";
  struct Case {
    const char* key;
    std::string insert;
  };
  const std::vector<Case> cases = {
      {"35240100000000000000650010000000011000000011",
       receipt_insert_v1(1, "35240100000000000000650010000000011000000011", "11", 5)},
      {"35240100000000000000650010000000021000000021",
       receipt_insert_v2(1, "35240100000000000000650010000000021000000021", "21", 5, "3")},
      {"35240100000000000000650010000000031000000031",
       receipt_insert_v3(1, "35240100000000000000650010000000031000000031", "31", 5, "3", "7")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(count_of(db(), receipt_duplicate_check(1, c.key)), 0);
    EXPECT_EQ(db().execute(read_back(c.insert)), 1);
    EXPECT_EQ(db().execute(receipt_document_block("CF_ARQUIVO_XML", document, 1, c.key)), 1);
    EXPECT_EQ(db().execute(integration_block(1, 5)), 1);
    EXPECT_EQ(count_of(db(), receipt_duplicate_check(1, c.key)), 1);
    EXPECT_EQ(count_of(db(), receipt_duplicate_check(2, c.key)), 0) << "another company";
    const auto row = stored(1, c.key);
    EXPECT_EQ(text(row.at("CF_ARQUIVO_XML")), document);
    EXPECT_EQ(text(row.at("CF_FLAG_SITUACAO")), "N");
    EXPECT_EQ(integer(row.at("CF_EMP_ID")), 1) << "the quoted '1' is stored as a number";
    EXPECT_EQ(integer(row.at("CF_USR_ID")), 5);
    EXPECT_TRUE(std::holds_alternative<DateTime>(row.at("CF_DTA_CAD")));
  }
  const auto v3 = stored(1, cases[2].key);
  EXPECT_EQ(integer(v3.at("CF_CFC_ID")), 7);
  EXPECT_EQ(integer(v3.at("CF_CFC_EMP_ID")), 1);
  const auto calls =
      db().query("SELECT CFI_EMP_ID, CFI_USR_ID, CFI_DTA FROM CUPOM_FISCAL_INTEGRACAO");
  EXPECT_EQ(calls.row_count(), 3u);
  EXPECT_EQ(calls.columns()[2].kind, ColumnKind::DateTime);

  EXPECT_THROW(db().execute(read_back(cases[0].insert)), Failure) << "UNIQUE (CF_EMP_ID, CF_CHAVE)";
}

TEST_F(ReceiptTest, EmptyKeyAndEmptyDocumentAreNull) {
  EXPECT_EQ(count_of(db(), receipt_duplicate_check(1, "")), 0);
  db().execute(read_back(receipt_insert_v1(1, "", "1", 5)));
  EXPECT_EQ(count_of(db(), receipt_duplicate_check(1, "")), 0) << "'' never matches";
  EXPECT_EQ(count_of(db(), "SELECT COUNT(*) FROM CUPOM_FISCAL_XML WHERE CF_CHAVE IS NULL"), 1);

  db().execute(read_back(receipt_insert_v1(1, "K1", "1", 5)));
  db().execute(receipt_document_block("CF_ARQUIVO_XML", "", 1, "K1"));
  EXPECT_TRUE(is_null(stored(1, "K1").at("CF_ARQUIVO_XML")));
}

TEST_F(ReceiptTest, DocumentLiteralLimit) {
  db().execute(read_back(receipt_insert_v1(1, "K1", "1", 5)));
  const std::string largest(kMaxBlockLiteralBytes, 'x');
  EXPECT_EQ(db().execute(receipt_document_block("CF_ARQUIVO_XML", largest, 1, "K1")), 1);
  EXPECT_EQ(text(stored(1, "K1").at("CF_ARQUIVO_XML")).size(), kMaxBlockLiteralBytes);

  db().execute(read_back(receipt_insert_v1(1, "K2", "2", 5)));
  try {
    db().execute(receipt_document_block("CF_ARQUIVO_XML", largest + "x", 1, "K2"));
    FAIL() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), "EUniError");
    EXPECT_NE(failure.message().find("32767"), std::string::npos) << failure.message();
  }
  EXPECT_TRUE(is_null(stored(1, "K2").at("CF_ARQUIVO_XML"))) << "the row stays without a document";
}

TEST_F(ReceiptTest, CancellationMarksTheRowAndStoresItsDocument) {
  db().execute(read_back(receipt_insert_v1(1, "K1", "1", 5)));
  db().execute(receipt_document_block("CF_ARQUIVO_XML", "<NFe/>", 1, "K1"));
  for (const char* document : {"<cancel>1</cancel>", "<cancel>2</cancel>"}) {
    EXPECT_EQ(db().execute(read_back(cancellation_update(1, "K1"))), 1);
    db().execute(receipt_document_block("CF_ARQUIVO_XML_CANC", document, 1, "K1"));
    db().execute(integration_block(1, 5));
    const auto row = stored(1, "K1");
    EXPECT_EQ(text(row.at("CF_FLAG_SITUACAO")), "C");
    EXPECT_EQ(text(row.at("CF_ARQUIVO_XML_CANC")), document);
    EXPECT_EQ(text(row.at("CF_ARQUIVO_XML")), "<NFe/>");
  }
  EXPECT_EQ(db().execute(read_back(cancellation_update(1, "UNKNOWN"))), 0);
  EXPECT_EQ(db().execute(receipt_document_block("CF_ARQUIVO_XML_CANC", "x", 1, "UNKNOWN")), 0);
}

TEST_F(DemoDatabaseTest, IntegrationTableIsCreatedWhenMissing) {
  db().execute("DROP TABLE CUPOM_FISCAL_INTEGRACAO");
  EXPECT_EQ(db().execute(integration_block(1, 5)), 1);
  EXPECT_EQ(
      count_of(
          db(),
          "SELECT COUNT(*) FROM CUPOM_FISCAL_INTEGRACAO WHERE CFI_EMP_ID = 1 AND CFI_USR_ID = 5"),
      1);
}

}  // namespace
}  // namespace merovan::db::sqlite::test
