#include "api/envelope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/error_response.hpp"
#include "json/text.hpp"
#include "service/session_log.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::api {
namespace {

class RecordingSink : public service::ScreenSink {
 public:
  void show(std::string_view entry) noexcept override { entries.emplace_back(entry); }
  std::vector<std::string> entries;
};

struct ResultCase {
  const char* name;
  bool sucesso;
  std::string mensagem;
  std::string dados;
  std::string erro;
  std::string wire;
};

class ResultEnvelope : public ::testing::TestWithParam<ResultCase> {
 protected:
  testing::TempProgramDir dir_;
};

TEST_P(ResultEnvelope, MembersFollowTheTexts) {
  const ResultCase& c = GetParam();
  service::TDmMerovan dm;
  EXPECT_EQ(json::to_wire(_Result(dm, c.sucesso, c.mensagem, c.dados, c.erro)), c.wire);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultEnvelope,
    ::testing::Values(
        ResultCase{"EmptyTextsGiveTwoMembers", true, "Caixa aberto com sucesso!", "", "",
                   R"({"sucesso":"true","mensagem":"Caixa aberto com sucesso!"})"},
        ResultCase{"FalseIsAString", false, "Erro ao cadastrar o cupom.", "", "",
                   R"({"sucesso":"false","mensagem":"Erro ao cadastrar o cupom."})"},
        ResultCase{"EmptyMessageStays", true, "", "", "", R"({"sucesso":"true","mensagem":""})"},
        ResultCase{"DigitBecomesNumber", true, "Situa\xC3\xA7\xC3\xA3o do caixa", "2", "",
                   R"({"sucesso":"true","mensagem":"Situa\u00E7\u00E3o do caixa","dados":2})"},
        ResultCase{"NumberKeepsItsDigits", true, "m", "1.50", "",
                   R"({"sucesso":"true","mensagem":"m","dados":1.50})"},
        ResultCase{"ArrayWithSpaces", true, "m", " [1, \"a\"] \r\n", "",
                   R"({"sucesso":"true","mensagem":"m","dados":[1,"a"]})"},
        ResultCase{"BareWordLeftOut", true, "m", "abc", "", R"({"sucesso":"true","mensagem":"m"})"},
        ResultCase{"QuotedWordBecomesString", true, "m", "\"abc\"", "",
                   R"({"sucesso":"true","mensagem":"m","dados":"abc"})"},
        ResultCase{"ScalarWithTrailingSpaceLeftOut", true, "m", "2 ", "",
                   R"({"sucesso":"true","mensagem":"m"})"},
        ResultCase{"DatabaseMessageLeftOut", false, "Erro ao cadastrar o cupom.", "",
                   "ORA-00942: table or view does not exist",
                   R"({"sucesso":"false","mensagem":"Erro ao cadastrar o cupom."})"},
        ResultCase{"ErrorObjectKept", false, "m", "null", "{\"a\":[true]}",
                   R"({"sucesso":"false","mensagem":"m","dados":null,"erro":{"a":[true]}})"},
        ResultCase{"BrokenJsonLeftOut", true, "m", "{\"a\":", "[1,",
                   R"({"sucesso":"true","mensagem":"m"})"},
        ResultCase{"InvalidUtf8LeftOut", true, "m", "\"\xE7\"", "",
                   R"({"sucesso":"true","mensagem":"m"})"}),
    [](const ::testing::TestParamInfo<ResultCase>& param) {
      return std::string(param.param.name);
    });

struct BlockCase {
  const char* name;
  bool sucesso;
  std::string mensagem;
  std::string dados;
  std::string erro;
  std::string tail;  // the block after its three heading lines
};

class ResultLogBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ResultLogBlock, GoesToScreenAndFileAsOneTrimmedEntry) {
  const BlockCase& c = GetParam();
  testing::TempProgramDir dir;
  dir.write_config("[CONFIG]\nLOG=1\n");
  service::TDmMerovan dm;
  RecordingSink sink;
  dm.setScreenSink(&sink);
  (void)_Result(dm, c.sucesso, c.mensagem, c.dados, c.erro);

  const std::string rule(76, '-');
  const std::string block = rule + "\r\n_Result\r\n" + rule + "\r\n" + c.tail;
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_EQ(sink.entries[0], block);
  service::flush_session_log();
  const std::string file = testing::read_file(dm.GetSessionLogFileName());
  const auto start = file.find("] - ");
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(file.substr(start + 4), block + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultLogBlock,
    ::testing::Values(
        BlockCase{"EmptyTextsEndInErroWithoutSpace", true, "Caixa aberto com sucesso!", "", "",
                  "sucesso: true\r\nmensagem: Caixa aberto com sucesso!\r\ndados: \r\nerro:"},
        BlockCase{"TextsUnparsedAndErrorTrimmed", false, "Erro ao cadastrar o cupom.", "abc",
                  "ORA-01400: n\xC3\xA3o pode \"x\"\r\n \t",
                  "sucesso: false\r\nmensagem: Erro ao cadastrar o cupom.\r\ndados: abc\r\n"
                  "erro: ORA-01400: n\xC3\xA3o pode \"x\""},
        BlockCase{"DataWithLineBreaksKept", true, "m", "[1,\r\n2]", "",
                  "sucesso: true\r\nmensagem: m\r\ndados: [1,\r\n2]\r\nerro:"}),
    [](const ::testing::TestParamInfo<BlockCase>& param) { return std::string(param.param.name); });

TEST(Result, ALogThatCannotBeWrittenDoesNotStopTheEnvelope) {
  testing::TempProgramDir dir;
  service::TDmMerovan dm;  // logging off at creation: no day folder yet
  dir.write_config("[CONFIG]\nLOG=1\n");
  dir.write_file("log", "a file where the log folder should be");
  const auto envelope = _Result(dm, true, "m", "1", "");
  EXPECT_EQ(json::to_wire(envelope), R"({"sucesso":"true","mensagem":"m","dados":1})");
}

TEST(GetOnline, AlwaysTheSameFourMembers) {
  const std::string wire =
      R"({"sucesso":true,"mensagem":"Token v\u00E1lido","dados":null,"erro":null})";
  EXPECT_EQ(json::to_wire(GetOnline()), wire);
  EXPECT_EQ(json::to_wire(GetOnline()), wire);
  EXPECT_EQ(json::to_log(GetOnline()),
            "{\"sucesso\":true,\"mensagem\":\"Token v\xC3\xA1lido\",\"dados\":null,\"erro\":null}");
}

struct ValueCase {
  const char* name;
  const char* chave;
  std::string text;
};

class RequestValue : public ::testing::TestWithParam<ValueCase> {
 protected:
  static json::Value request() {
    auto value = json::parse(R"({
      "pagina": 3, "texto": "3", "nulo": null, "verdade": true, "vazio": "",
      "decimal": 10.0, "barra": "a/b", "aspas": "a\"b", "linha": "a\nb", "contra": "a\\b",
      "acento": "a\u00e7\u00e3o", "objeto": {"a": "b", "c": [1, "x"]},
      "dup": "primeiro", "dup": "segundo", "Dup": "maiusculo"
    })");
    return *value;
  }
};

TEST_P(RequestValue, IsTheLogFormWithoutQuotes) {
  const json::Value body = request();
  EXPECT_EQ(JsonGetStringValue(&body, GetParam().chave), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestValue,
    ::testing::Values(ValueCase{"Number", "pagina", "3"}, ValueCase{"StringOfDigits", "texto", "3"},
                      ValueCase{"Null", "nulo", "null"}, ValueCase{"True", "verdade", "true"},
                      ValueCase{"EmptyString", "vazio", ""},
                      ValueCase{"NumberKeepsTrailingZero", "decimal", "10.0"},
                      ValueCase{"SlashEscaped", "barra", "a\\/b"},
                      ValueCase{"QuoteLeavesBackslash", "aspas", "a\\b"},
                      ValueCase{"LineBreakAsBackslashN", "linha", "a\\nb"},
                      ValueCase{"BackslashDoubled", "contra", "a\\\\b"},
                      ValueCase{"AccentsUnescaped", "acento", "a\xC3\xA7\xC3\xA3o"},
                      ValueCase{"ObjectRunsTogether", "objeto", "{a:b,c:[1,x]}"},
                      ValueCase{"FirstDuplicateCounts", "dup", "primeiro"},
                      ValueCase{"CaseSensitive", "Dup", "maiusculo"},
                      ValueCase{"CapitalDoesNotMatch", "Pagina", ""},
                      ValueCase{"Missing", "ausente", ""}),
    [](const ::testing::TestParamInfo<ValueCase>& param) { return std::string(param.param.name); });

TEST(RequestValue, AbsentOrNonObjectRequestGivesEmptyText) {
  EXPECT_EQ(JsonGetStringValue(nullptr, "pagina"), "");
  const json::Value array = *json::parse("[1]");
  EXPECT_EQ(JsonGetStringValue(&array, "pagina"), "");
}

}  // namespace
}  // namespace merovan::api
