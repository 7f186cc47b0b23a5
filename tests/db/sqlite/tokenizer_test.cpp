#include "tokenizer.hpp"

#include <gtest/gtest.h>

#include "base/failure.hpp"

namespace merovan::db::sqlite {
namespace {

// Each token written as kind letter + text: W word, Q quoted identifier, N number,
// S string, B bind, Y symbol.
std::string describe(const std::vector<Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    const char* kind = "Y";
    switch (t.kind) {
      case TokenKind::Word:
        kind = "W";
        break;
      case TokenKind::QuotedIdentifier:
        kind = "Q";
        break;
      case TokenKind::Number:
        kind = "N";
        break;
      case TokenKind::String:
        kind = "S";
        break;
      case TokenKind::Bind:
        kind = "B";
        break;
      case TokenKind::Symbol:
        kind = "Y";
        break;
    }
    out += std::string(out.empty() ? "" : " ") + kind + "[" + t.text + "]";
  }
  return out;
}

struct Case {
  const char* name;
  const char* sql;
  const char* tokens;
};

class TokenizerTest : public ::testing::TestWithParam<Case> {};

TEST_P(TokenizerTest, SplitsAsOracleReads) {
  EXPECT_EQ(describe(tokenize(GetParam().sql)), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(Literals, TokenizerTest,
                         ::testing::Values(Case{"Plain", "'abc'", "S[abc]"},
                                           Case{"DoubledApostrophe", "'it''s'", "S[it's]"},
                                           Case{"Empty", "''", "S[]"},
                                           Case{"CommentMarksInside", "'-- not /* a */ comment'",
                                                "S[-- not /* a */ comment]"},
                                           Case{"SemicolonInside", "'a;b'", "S[a;b]"},
                                           Case{"NationalPrefix", "N'x'", "S[x]"},
                                           Case{"QQuoteBrackets", "q'[it's]'", "S[it's]"},
                                           Case{"QQuoteSameChar", "q'!a'b!'", "S[a'b]"},
                                           Case{"CrLfInside", "'a\r\nb'", "S[a\r\nb]"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Identifiers, TokenizerTest,
    ::testing::Values(Case{"QuotedKeepsCase", "\"Mixed Case\"", "Q[Mixed Case]"},
                      Case{"QuotedDoubledQuote", "\"a\"\"b\"", "Q[a\"b]"},
                      Case{"QuotedHoldsApostrophe", "\"it's\"", "Q[it's]"},
                      Case{"DollarAndHash", "GENER$V A#B", "W[GENER$V] W[A#B]"},
                      Case{"Qualified", "CIDADE.GEN_ID", "W[CIDADE] Y[.] W[GEN_ID]"},
                      Case{"Bind", "x = :chave", "W[x] Y[=] B[chave]"},
                      Case{"Assignment", "v CLOB := 'a';", "W[v] W[CLOB] Y[:=] S[a] Y[;]"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Numbers, TokenizerTest,
    ::testing::Values(Case{"NumberThenWord", "7AND CFC_EMP_ID=1",
                           "N[7] W[AND] W[CFC_EMP_ID] Y[=] N[1]"},
                      Case{"NumberThenEnd", "7END", "N[7] W[END]"},
                      Case{"Exponent", "1e5 1.5E-3", "N[1e5] N[1.5E-3]"},
                      Case{"LeadingPoint", ".5", "N[.5]"},
                      Case{"Arithmetic", "(((1-1) * 50) + 1)",
                           "Y[(] Y[(] Y[(] N[1] Y[-] N[1] Y[)] Y[*] N[50] Y[)] Y[+] N[1] Y[)]"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

INSTANTIATE_TEST_SUITE_P(Comments, TokenizerTest,
                         ::testing::Values(Case{"LineComment", "a -- b 'c\r\nd", "W[a] W[d]"},
                                           Case{"BlockComment", "a /* b ' c */ d", "W[a] W[d]"},
                                           Case{"LineCommentAtEnd", "a --", "W[a]"},
                                           Case{
                                               "Operators", "a||b<>c!=d<=e",
                                               "W[a] Y[||] W[b] Y[<>] W[c] Y[!=] W[d] Y[<=] W[e]"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(TokenizerFailures, UnterminatedPiecesAreDatabaseErrors) {
  for (const char* sql :
       {"SELECT 'abc", "SELECT \"abc", "SELECT 1 /* open", "q'[abc'", "SELECT \"\" FROM X"}) {
    SCOPED_TRACE(sql);
    try {
      tokenize(sql);
      FAIL() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), "EUniError");
    }
  }
}

TEST(TokenizerRender, RoundTripsLiteralsAndQuotedNames) {
  const auto tokens = tokenize("SELECT 'it''s', \"A\"\"b\", x#y FROM t");
  EXPECT_EQ(render(tokens), "SELECT 'it''s' , \"A\"\"b\" , \"X#Y\" FROM t");
}

}  // namespace
}  // namespace merovan::db::sqlite
