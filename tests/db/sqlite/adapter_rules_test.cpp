// The adapter's own rules through the real engine: column kinds, Oracle's NULLs, the
// functions, and what it rejects.
#include <gtest/gtest.h>

#include "base/failure.hpp"
#include "db/failure.hpp"
#include "demo_fixture.hpp"

namespace merovan::db::sqlite::test {
namespace {

Value single(Connection& db, const std::string& sql) {
  const auto result = db.query(sql);
  EXPECT_EQ(result.row_count(), 1u) << sql;
  return result.rows().at(0).at(0);
}

class KindsTest : public DemoDatabaseTest {
 protected:
  void SetUp() override {
    DemoDatabaseTest::SetUp();
    db().execute(
        "CREATE TABLE KINDS (C_INTEGER INTEGER, C_INT INT, C_SMALLINT SMALLINT, C_N9 NUMBER(9), "
        "C_N9_0 NUMBER(9,0), C_N10 NUMBER(10), C_N18 NUMBER(18, 0), C_N19 NUMBER(19), C_N NUMBER, "
        "C_N15_4 NUMBER(15,4), C_FLOAT FLOAT, C_REAL REAL, C_BD BINARY_DOUBLE, C_V2 VARCHAR2(10), "
        "C_NV2 NVARCHAR2(10), C_V VARCHAR(10), C_CHAR CHAR(1), C_NCHAR NCHAR(1), C_TEXT TEXT, "
        "C_CLOB CLOB, "
        "C_NCLOB NCLOB, C_LONG LONG, C_DATE DATE, C_DATETIME DATETIME, C_TS TIMESTAMP(6), C_BLOB "
        "BLOB, "
        "C_RAW RAW(16))");
    db().execute(
        "INSERT INTO KINDS VALUES (1, 2, 3, 4, 5, 6, 7, 8, 9, 1.5, 2.5, 3.5, 4.5, 'a', 'b', 'c', "
        "'d', 'e', 'f', "
        "'g', 'h', 'i', '2024-04-24', '2024-04-24 14:03:07', '2024-04-24 14:03:07.250', "
        "HEXTORAW('0001'), HEXTORAW('02'))");
  }
};

TEST_F(KindsTest, DeclaredTypesDecide) {
  const auto result = db().query("SELECT * FROM KINDS");
  const std::vector<ColumnKind> expected = {
      ColumnKind::Int32,    ColumnKind::Int32,    ColumnKind::Int32,    ColumnKind::Int32,
      ColumnKind::Int32,    ColumnKind::Int64,    ColumnKind::Int64,    ColumnKind::Double,
      ColumnKind::Double,   ColumnKind::Double,   ColumnKind::Double,   ColumnKind::Double,
      ColumnKind::Double,   ColumnKind::Text,     ColumnKind::Text,     ColumnKind::Text,
      ColumnKind::Text,     ColumnKind::Text,     ColumnKind::Text,     ColumnKind::LongText,
      ColumnKind::LongText, ColumnKind::LongText, ColumnKind::DateTime, ColumnKind::DateTime,
      ColumnKind::DateTime, ColumnKind::Binary,   ColumnKind::Binary};
  ASSERT_EQ(result.columns().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result.columns()[i].kind, expected[i]) << result.columns()[i].name;
  }
  const auto& row = result.rows()[0];
  EXPECT_EQ(integer(row[3]), 4);
  EXPECT_DOUBLE_EQ(real(row[8]), 9.0) << "an integer stored in NUMBER reads as a double";
  EXPECT_EQ(std::get<DateTime>(row[22]), (DateTime{2024, 4, 24, 0, 0, 0, 0}));
  EXPECT_EQ(std::get<DateTime>(row[23]), (DateTime{2024, 4, 24, 14, 3, 7, 0}));
  EXPECT_EQ(std::get<DateTime>(row[24]).nanosecond, 250000000);
  EXPECT_EQ(std::get<std::string>(row[25]), std::string("\0\1", 2));
}

TEST_F(KindsTest, ExpressionColumnsTakeTheKindOfTheirType) {
  struct Case {
    const char* name;
    const char* sql;
    ColumnKind kind;
  };
  // GENER type 13 holds ids 10, 11, 20, 30, 40 (GEN_ID is NUMBER(9)); no row has id 99.
  const Case cases[] = {
      {"DecodeTakesItsFirstResult",
       "SELECT DECODE(GEN_ID, 40, 2.5, GEN_ID) X FROM GENER WHERE GEN_TGEN_ID = 13 ORDER BY GEN_ID",
       ColumnKind::Double},
      {"Arithmetic", "SELECT GEN_ID * 2 X FROM GENER WHERE GEN_TGEN_ID = 13", ColumnKind::Double},
      {"ArithmeticWithoutRows", "SELECT GEN_ID + 1 X FROM GENER WHERE 1 = 0", ColumnKind::Double},
      {"NullThenText",
       "SELECT DECODE(GEN_ID, 40, 'x') X FROM GENER WHERE GEN_TGEN_ID = 13 ORDER BY GEN_ID",
       ColumnKind::Text},
      {"CaseOverAColumn", "SELECT CASE WHEN GEN_ID = 99 THEN GEN_ID END X FROM GENER",
       ColumnKind::Int32},
      {"NvlOfAColumn", "SELECT NVL(GEN_NUMBER1, 0) X FROM GENER WHERE GEN_ID = 99",
       ColumnKind::Double},
      {"CastOfNull", "SELECT CAST(NULL AS NUMBER(9)) X FROM DUAL", ColumnKind::Int32},
      {"Count", "SELECT COUNT(*) X FROM GENER", ColumnKind::Double},
      {"MaxOfNothing", "SELECT MAX(GEN_ID) X FROM GENER WHERE GEN_ID = 99", ColumnKind::Int32},
      {"ScalarSubquery", "SELECT (SELECT GEN_ID FROM GENER WHERE GEN_ID = 99) X FROM DUAL",
       ColumnKind::Int32},
      {"Concatenation", "SELECT 'a' || GEN_ID X FROM GENER", ColumnKind::Text},
      {"DateArithmetic", "SELECT SYSDATE + 1 X FROM DUAL", ColumnKind::DateTime},
      {"TruncOfADate", "SELECT TRUNC(SYSDATE) X FROM DUAL", ColumnKind::DateTime},
      {"AllNull", "SELECT NULL X FROM GENER WHERE GEN_TGEN_ID = 13", ColumnKind::Text},
      {"Blob", "SELECT HEXTORAW('00') X FROM DUAL", ColumnKind::Binary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = db().query(c.sql);
    EXPECT_EQ(result.columns()[0].kind, c.kind);
  }
  const auto mixed = db().query(cases[0].sql);
  EXPECT_DOUBLE_EQ(real(mixed.rows()[0][0]), 10.0) << "every value converted to the kind";
}

TEST_F(DemoDatabaseTest, ColumnNamesAreUpperCasedUnlessQuoted) {
  const auto result = db().query(
      "select gen_id, gen_id + 1, nvl(gen_descricao, 'x') desc_, 1 \"Mixed\", sysdate "
      "from gener where gen_tgen_id = 920 and gen_emp_id = 1 and gen_id = 1");
  std::vector<std::string> names;
  for (const auto& c : result.columns()) {
    names.push_back(c.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"GEN_ID", "GEN_ID+1", "DESC_", "Mixed", "SYSDATE"}));
}

struct ValueCase {
  const char* name;
  const char* sql;       // one row, one column
  const char* expected;  // text() of the value; "<null>" for NULL
};

class OracleValuesTest : public DemoDatabaseTest,
                         public ::testing::WithParamInterface<ValueCase> {};

TEST_P(OracleValuesTest, Evaluates) {
  EXPECT_EQ(text(single(db(), GetParam().sql)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Nulls, OracleValuesTest,
    ::testing::Values(
        ValueCase{"EmptyLiteralIsNull", "SELECT '' X FROM DUAL", "<null>"},
        ValueCase{"EmptyLiteralNeverEquals", "SELECT COUNT(*) FROM DUAL WHERE '' = ''", "0"},
        ValueCase{"NvlOfEmpty", "SELECT NVL('', 'x') FROM DUAL", "x"},
        ValueCase{"NvlKeepsValue", "SELECT NVL('a', 'x') FROM DUAL", "a"},
        ValueCase{"ReplaceWithNullDeletes", "SELECT REPLACE('(11) 1234-5678', '(', '') FROM DUAL",
                  "11) 1234-5678"},
        ValueCase{"ReplaceWithoutThirdArgument", "SELECT REPLACE('a-b-c', '-') FROM DUAL", "abc"},
        ValueCase{"ReplaceOfNull", "SELECT REPLACE(NULL, 'a', 'b') FROM DUAL", "<null>"},
        ValueCase{"ConcatWithNull", "SELECT 'a' || NULL || 'b' FROM DUAL", "ab"},
        ValueCase{"ConcatOfNulls", "SELECT '' || NULL FROM DUAL", "<null>"},
        ValueCase{"ConcatOfNumbers",
                  "SELECT 1 || 2.5 || GEN_DESCRICAO FROM GENER WHERE GEN_TGEN_ID = 920 AND "
                  "GEN_EMP_ID = 2",
                  "12.5DIEGO ALVES"},
        ValueCase{"ConcatOfCalls", "SELECT NVL(NULL, 'a') || SUBSTR('xyz', 2) || (1 + 1) FROM DUAL",
                  "ayz2"},
        ValueCase{"SubstrPastEnd", "SELECT SUBSTR('ab', 3, 500) FROM DUAL", "<null>"},
        ValueCase{"SubstrFromZero", "SELECT SUBSTR('abc', 0, 2) FROM DUAL", "ab"},
        ValueCase{"SubstrCountsCharacters", "SELECT SUBSTR('ÁÉÍ', 2, 1) FROM DUAL", "É"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Functions, OracleValuesTest,
    ::testing::Values(
        ValueCase{"DecodeMatch", "SELECT DECODE(2, 1, 'F', 2, 'J') FROM DUAL", "J"},
        ValueCase{"DecodeNoMatch", "SELECT DECODE(3, 1, 'F', 2, 'J') FROM DUAL", "<null>"},
        ValueCase{"DecodeDefault", "SELECT DECODE(3, 1, 'F', 'X') FROM DUAL", "X"},
        ValueCase{"DecodeNullMatchesNull", "SELECT DECODE(NULL, NULL, 'n', 'x') FROM DUAL", "n"},
        ValueCase{"DecodeNumberAndText", "SELECT DECODE('2', 2, 'yes', 'no') FROM DUAL", "yes"},
        ValueCase{"ToCharDate",
                  "SELECT TO_CHAR(CLI_DTA_CAD, 'DD/MM/RRRR') FROM CLIENTE WHERE CLI_EMP_ID = 1 AND "
                  "CLI_ID = 1",
                  "24/04/2023"},
        ValueCase{"ToCharDateTime",
                  "SELECT TO_CHAR(CLI_DTA_CAD, 'YYYY-MM-DD HH24:MI:SS') FROM CLIENTE WHERE "
                  "CLI_EMP_ID = 1 AND CLI_ID = 8",
                  "2024-03-10 09:30:00"},
        ValueCase{"ToCharNumber", "SELECT TO_CHAR(1234.5) FROM DUAL", "1234.5"},
        ValueCase{"ToCharNumberFormat", "SELECT TO_CHAR(1234.5, 'FM9G990D00') FROM DUAL",
                  "1,234.50"},
        ValueCase{"ToCharFraction", "SELECT TO_CHAR(0.5) FROM DUAL", ".5"},
        ValueCase{"TruncDate",
                  "SELECT TRUNC(CLI_DTA_CAD) FROM CLIENTE WHERE CLI_EMP_ID = 1 AND CLI_ID = 8",
                  "2024-03-10"},
        ValueCase{"TruncNumber", "SELECT TRUNC(12.78, 1) FROM DUAL", "12.7"},
        ValueCase{
            "ToDate",
            "SELECT COUNT(*) FROM CLIENTE WHERE CLI_DTA_CAD = TO_DATE('24/04/2023', 'DD/MM/RRRR')",
            "1"},
        ValueCase{"SysdateToday",
                  "SELECT COUNT(*) FROM DUAL WHERE TRUNC(SYSDATE) = TO_DATE(TO_CHAR(SYSDATE, "
                  "'DD/MM/YYYY'), 'DD/MM/YYYY')",
                  "1"},
        ValueCase{"SysdateArithmetic",
                  "SELECT COUNT(*) FROM DUAL WHERE SYSDATE - 1 < SYSDATE AND SYSDATE + 1 > SYSDATE",
                  "1"},
        ValueCase{"NumberThenWord",
                  "SELECT COUNT(*) FROM GENER WHERE GEN_TGEN_ID = 920AND GEN_EMP_ID=1", "3"},
        ValueCase{"RownumLimit",
                  "SELECT COUNT(*) FROM (SELECT GEN_ID FROM GENER WHERE ROWNUM <= 2)", "2"},
        ValueCase{"RownumLess",
                  "SELECT COUNT(*) FROM (SELECT GEN_ID FROM GENER WHERE GEN_TGEN_ID = 920 AND "
                  "ROWNUM < 3)",
                  "2"},
        ValueCase{"RownumFirst",
                  "SELECT (SELECT GEN_DESCRICAO FROM GENER WHERE ROWNUM = 1 AND GEN_TGEN_ID = 920 "
                  "AND GEN_EMP_ID = 2) FROM DUAL",
                  "DIEGO ALVES"},
        ValueCase{"Minus",
                  "SELECT COUNT(*) FROM (SELECT GEN_ID FROM GENER WHERE GEN_TGEN_ID = 920 MINUS "
                  "SELECT 1 FROM DUAL)",
                  "2"},
        ValueCase{"CommentsAndLiteralsUntouched",
                  "SELECT 'a '' -- b' /* ; */ FROM DUAL -- ; trailing", "a ' -- b"},
        ValueCase{"LpadRpad", "SELECT LPAD('7', 3, '0') || RPAD('x', 3, '.') FROM DUAL", "007x.."}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(DemoDatabaseTest, TextBindsByName) {
  const TextBind binds[] = {{"chave", "K9"}, {"nf", "9"}};
  EXPECT_EQ(db().execute(
                "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF) VALUES (1, :chave, :nf)",
                binds),
            1);
  EXPECT_EQ(text(single(db(), "SELECT CF_NF FROM CUPOM_FISCAL_XML WHERE CF_CHAVE = 'K9'")), "9");
  const TextBind empty[] = {{"chave", ""}};
  db().execute("UPDATE CUPOM_FISCAL_XML SET CF_CHAVE = :chave WHERE CF_NF = 9", empty);
  EXPECT_EQ(text(single(db(), "SELECT COUNT(*) FROM CUPOM_FISCAL_XML WHERE CF_CHAVE IS NULL")),
            "1");
  EXPECT_THROW(db().execute("UPDATE CUPOM_FISCAL_XML SET CF_NF = :missing"), Failure);
}

TEST_F(DemoDatabaseTest, BlockRunsAllOrNothing) {
  const std::string block =
      "DECLARE v VARCHAR2(10) := 'x'; BEGIN UPDATE GENER SET GEN_DESCRICAO = v WHERE GEN_TGEN_ID = "
      "920; "
      "INSERT INTO GENER VALUES (920, 1, 1, 'duplicate', NULL); END;";
  EXPECT_THROW(db().execute(block), Failure);
  EXPECT_EQ(text(single(db(), "SELECT COUNT(*) FROM GENER WHERE GEN_DESCRICAO = 'x'")), "0");
}

TEST_F(DemoDatabaseTest, BlockGrowsAVariableBeyondOneLiteral) {
  const std::string piece(32767, 'a');
  db().execute("INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE) VALUES (1, 'K1')");
  db().execute("DECLARE t CLOB := '" + piece + "';BEGIN t := t || 'b''c' || NULL; t := t || '" +
               piece +
               "';UPDATE CUPOM_FISCAL_XML SET CF_ARQUIVO_XML = t WHERE CF_CHAVE = 'K1';END;");
  EXPECT_EQ(text(single(db(), "SELECT CF_ARQUIVO_XML FROM CUPOM_FISCAL_XML WHERE CF_CHAVE = 'K1'")),
            piece + "b'c" + piece);
  EXPECT_THROW(db().execute("DECLARE t CLOB := 'x';BEGIN UPDATE GENER SET GEN_DESCRICAO = t WHERE "
                            "GEN_TGEN_ID = 920; t := t || 'y';END;"),
               Failure);
  EXPECT_THROW(db().execute("DECLARE t CLOB := 'x';BEGIN u := 'y';END;"), Failure);
}

struct RejectCase {
  const char* name;
  const char* sql;
  const char* message_part;
};

class RejectionTest : public DemoDatabaseTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectionTest, FailsWithAClearDatabaseError) {
  const auto& c = GetParam();
  const bool block = std::string_view(c.sql).starts_with("begin");
  for (const bool as_query : {true, false}) {
    if (as_query && block) {
      continue;  // a block is run, not queried
    }
    try {
      if (as_query) {
        db().query(c.sql);
      } else {
        db().execute(c.sql);
      }
      ADD_FAILURE() << "accepted: " << c.sql;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), "EUniError");
      EXPECT_NE(failure.message().find(c.message_part), std::string::npos) << failure.message();
    }
  }
  EXPECT_EQ(text(single(db(), "SELECT COUNT(*) FROM GENER WHERE GEN_TGEN_ID = 920")), "4")
      << "nothing ran";
}

INSTANTIATE_TEST_SUITE_P(
    Bad, RejectionTest,
    ::testing::Values(
        RejectCase{"SecondStatement", "SELECT 1 FROM DUAL; DELETE FROM GENER",
                   "more than one statement"},
        RejectCase{"TrailingSemicolon", "SELECT 1 FROM DUAL;", "semicolon"},
        RejectCase{"TextAfterBlock",
                   "begin PKGCUPOMFISCAL_XML.integracaoXml(1, 1); end; DELETE FROM GENER",
                   "after the end"},
        RejectCase{"BlockWithoutEnd", "begin PKGCUPOMFISCAL_XML.integracaoXml(1, 1);", "END"},
        RejectCase{"UnknownProcedure", "begin PKGCUPOMFISCAL_XML.NADA(1); end;", "NADA"},
        RejectCase{"WrongArgumentCount", "begin PKGCUPOMFISCAL_XML.FECHAR_CAIXA(1); end;",
                   "arguments"},
        RejectCase{"RownumInSelectList", "SELECT ROWNUM FROM GENER", "ROWNUM"},
        RejectCase{"RownumWithOr", "SELECT GEN_ID FROM GENER WHERE GEN_ID = 1 OR ROWNUM = 1",
                   "ROWNUM"},
        RejectCase{"OuterJoinMark",
                   "SELECT 1 FROM GENER G, GENER_A A WHERE A.GENA_GEN_ID(+) = G.GEN_ID", "(+)"},
        RejectCase{"Unterminated", "SELECT 'abc FROM DUAL", "not properly terminated"},
        RejectCase{"Unbalanced", "SELECT (1 FROM DUAL", "parenthesis"},
        RejectCase{"UnknownTable", "SELECT * FROM NO_SUCH_TABLE", "ORA-00942"},
        RejectCase{"Empty", "  \r\n", "empty"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A refused write arrives classified, from SQLite's own codes or from the ORA code of the
// adapter's checks, so that callers never read the message to tell a duplicate key.
struct CauseCase {
  const char* name;
  const char* sql;
  Cause cause;
};

class CauseTest : public DemoDatabaseTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(CauseTest, FailureCarriesItsCause) {
  db().execute("INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE) VALUES (1, 'K1')");
  try {
    db().execute(GetParam().sql);
    ADD_FAILURE() << "accepted";
  } catch (const DatabaseFailure& failure) {
    EXPECT_EQ(failure.kind(), "EUniError");
    EXPECT_EQ(failure.cause(), GetParam().cause) << failure.message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refused, CauseTest,
    ::testing::Values(
        CauseCase{"UniqueConstraint",
                  "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE) VALUES (1, 'K1')",
                  Cause::UniqueViolation},
        CauseCase{"PrimaryKey", "INSERT INTO GENER VALUES (920, 1, 1, 'duplicate', NULL)",
                  Cause::UniqueViolation},
        CauseCase{"DuplicateInsideABlock",
                  "DECLARE t CLOB := 'x';BEGIN INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE) "
                  "VALUES (1, 'K1');END;",
                  Cause::UniqueViolation},
        CauseCase{"TextTooLong",
                  "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE) VALUES (1, "
                  "'123456789012345678901234567890123456789012345')",
                  Cause::ValueTooLarge},
        CauseCase{"NotANumber", "UPDATE GENER SET GEN_NUMBER1 = 'abc' WHERE GEN_TGEN_ID = 920",
                  Cause::InvalidNumber},
        CauseCase{"UnknownTable", "DELETE FROM NO_SUCH_TABLE", Cause::Other}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(SqliteCause, AFileThatCannotBeOpenedIsAConnectionFailure) {
  const TempFolder folder;
  try {
    open(folder.path() / "missing.db");
    ADD_FAILURE() << "opened";
  } catch (const DatabaseFailure& failure) {
    EXPECT_EQ(failure.cause(), Cause::Connection) << failure.message();
  }
}

}  // namespace
}  // namespace merovan::db::sqlite::test
