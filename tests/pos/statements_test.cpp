// The statement texts are the contract with the ERP: for well-formed values they must read
// exactly as the ERP side expects them, and no value may change what a statement does.
#include <gtest/gtest.h>

#include <string>

#include "erp_statements.hpp"
#include "pos/cash_register.hpp"
#include "pos/receipts.hpp"
#include "pos/sql_text.hpp"

namespace merovan::pos {
namespace {

namespace golden = db::sqlite::test;

// For well-formed values each text is the ERP's own, kept whole in tests/data/statements.
TEST(CashRegisterStatements, ReadAsTheErpExpectsThem) {
  EXPECT_EQ(register_count_query("7", 1), golden::register_count("7", 1));
  EXPECT_EQ(register_reopen_update("7", 1), golden::register_reopen("7", 1));
  EXPECT_EQ(register_insert("7", 1), golden::register_insert("7", 1));
  EXPECT_EQ(register_close_block("7", 1), golden::register_close("7", 1));
  EXPECT_EQ(register_status_query("7", 1), golden::register_status("7", 1));
}

TEST(ReceiptStatements, ReadAsTheErpExpectsThemForWellFormedValues) {
  EXPECT_EQ(receipt_duplicate_check(1, "3523"), golden::receipt_duplicate_check(1, "3523"));
  EXPECT_EQ(integration_block(1, 5), golden::integration_block(1, 5));
  EXPECT_EQ(cancellation_update(1, "3523"), golden::cancellation_update(1, "3523"));
  EXPECT_EQ(clob_write_block("CUPOM_FISCAL_XML", "CF_ARQUIVO_XML", "<nfe>it's</nfe>",
                             receipt_where(1, "3523")),
            golden::receipt_document_block("CF_ARQUIVO_XML", "<nfe>it's</nfe>", 1, "3523"));
}

TEST(ReceiptStatements, InsertTemplatesOfTheFourVersions) {
  const ReceiptValues values{
      .empId = 1, .userId = 5, .key = "3523", .numeroNf = "77", .rotaId = "3", .caixaId = "9"};
  EXPECT_EQ(receipt_insert(1, values), golden::receipt_insert_v1(1, "3523", "77", 5));
  EXPECT_EQ(receipt_insert(2, values), golden::receipt_insert_v2(1, "3523", "77", 5, "3"));
  const auto v3 = golden::receipt_insert_v3(1, "3523", "77", 5, "3", "9");
  EXPECT_EQ(receipt_insert(3, values), v3);
  EXPECT_EQ(receipt_insert(4, values), v3);
}

TEST(ReceiptStatements, ApostrophesInValuesAreDoubledEverywhere) {
  const ReceiptValues values{.empId = 1,
                             .userId = 5,
                             .key = "k', '0'); DELETE FROM X; --",
                             .numeroNf = "1'",
                             .rotaId = "'",
                             .caixaId = "9"};
  EXPECT_EQ(receipt_insert(2, values),
            "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF, CF_FLAG_SITUACAO , "
            "CF_DTA_CAD, CF_USR_ID, CF_ID_ROTA)VALUES ('1', 'k'', ''0''); DELETE FROM X; --', "
            "'1''', 'N', sysdate, '5', '''')");
  EXPECT_EQ(receipt_where(1, "a'b"), "CF_EMP_ID = 1 AND CF_CHAVE = 'a''b'");
  EXPECT_EQ(cancellation_update(1, "'"),
            "UPDATE CUPOM_FISCAL_XML SET CF_FLAG_SITUACAO = 'C' where "
            "CUPOM_FISCAL_XML.CF_EMP_ID = 1 and CUPOM_FISCAL_XML.CF_CHAVE =  '''' ");
}

TEST(ReceiptStatements, ALeadingStatementRunsInsideTheDocumentBlock) {
  EXPECT_EQ(clob_write_block("T", "F", "x", "W", "INSERT INTO T (A)VALUES ('1')"),
            "DECLARE texto CLOB := 'x';BEGIN INSERT INTO T (A)VALUES ('1');UPDATE T SET F = "
            "texto where W;END;");
}

TEST(ReceiptStatements, ALongDocumentIsAppendedInPiecesWithinTheLiteralLimit) {
  const std::string document(kMaxBlockLiteralBytes + 10, 'a');
  EXPECT_EQ(clob_write_block("T", "F", document, "W"),
            "DECLARE texto CLOB := '" + std::string(kMaxBlockLiteralBytes, 'a') +
                "';BEGIN texto := texto || 'aaaaaaaaaa';UPDATE T SET F = texto where W;END;");
}

// Reassembles pieces and checks each one's weight in the read-back literal.
std::size_t read_back_weight(std::string_view piece) {
  std::size_t weight = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '\r' && i + 1 < piece.size() && piece[i + 1] == '\n') {
      ++i;
      weight += 2;
    } else {
      weight += (piece[i] == '\'' || piece[i] == '\r' || piece[i] == '\n') ? 2 : 1;
    }
  }
  return weight;
}

struct PiecesCase {
  const char* name;
  std::string text;
  std::size_t max_bytes;
  std::vector<std::string> pieces;
};

TEST(LiteralPieces, CutOnlyBetweenWholeCharactersWithinTheLimit) {
  const PiecesCase cases[] = {
      {"empty text gives one empty piece", "", 8, {""}},
      {"fits exactly", "abcdefgh", 8, {"abcdefgh"}},
      {"one byte over", "abcdefghi", 8, {"abcdefgh", "i"}},
      {"doubled apostrophe never split", "abcdefg'h", 8, {"abcdefg", "'h"}},
      {"apostrophes weigh two", "''''''", 8, {"''''", "''"}},
      {"two-byte letter kept whole", "abcdefg\xC3\xA7", 8, {"abcdefg", "\xC3\xA7"}},
      {"three-byte character kept whole", "abcdef\xE2\x82\xAC", 8, {"abcdef", "\xE2\x82\xAC"}},
      {"four-byte character kept whole",
       "abcdef\xF0\x9F\x98\x80",
       8,
       {"abcdef", "\xF0\x9F\x98\x80"}},
      {"CR LF pair never split", "abcdefg\r\nx", 8, {"abcdefg", "\r\nx"}},
      {"lone line feed weighs two", "abcdefg\nx", 8, {"abcdefg", "\nx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces = literal_pieces(c.text, c.max_bytes);
    std::vector<std::string> got(pieces.begin(), pieces.end());
    EXPECT_EQ(got, c.pieces);
    std::string joined;
    for (const auto piece : pieces) {
      EXPECT_LE(read_back_weight(piece), c.max_bytes);
      joined += piece;
    }
    EXPECT_EQ(joined, c.text);
  }
}

}  // namespace
}  // namespace merovan::pos
