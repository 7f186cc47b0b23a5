#include "api/error_response.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>

#include "base/failure.hpp"
#include "json/text.hpp"

namespace merovan::api {
namespace {

TEST(DescribeFailure, KindAndMessageByExceptionType) {
  const Failure database(kinds::kDatabase, "ORA-00942: table or view does not exist");
  const Failure convert(kinds::kConvert, "'x' is not a valid integer value for Integer type");
  const std::runtime_error plain("boom");
  const std::logic_error logic("JSON value is not a string");
  const std::filesystem::filesystem_error file("cannot write", "/nowhere/log.txt",
                                               std::make_error_code(std::errc::permission_denied));
  const std::bad_alloc memory;

  struct Case {
    const std::exception& failure;
    const char* kind;
    std::string message;
  } cases[] = {
      {database, "EUniError", "ORA-00942: table or view does not exist"},
      {convert, "EConvertError", "'x' is not a valid integer value for Integer type"},
      {plain, "Exception", "boom"},
      {logic, "Exception", "JSON value is not a string"},
      {file, "EInOutError", file.what()},
      {memory, "EOutOfMemory", "Out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const FailureReport report = describe_failure(c.failure);
    EXPECT_EQ(report.kind, c.kind);
    EXPECT_EQ(report.message, c.message);
  }
  EXPECT_NE(describe_failure(file).message.find("/nowhere/log.txt"), std::string::npos);
}

TEST(GeneralErrorObject, FourStringMembersInOrder) {
  const json::Value object = general_error_object({"EUniError", "falha na conex\xC3\xA3o /x"});
  EXPECT_EQ(
      json::to_wire(object),
      R"({"sucesso":"false","mensagem":"EUniError","dados":"","erro":"falha na conex\u00E3o \/x"})");
  EXPECT_EQ(json::to_log(object),
            "{\"sucesso\":\"false\",\"mensagem\":\"EUniError\",\"dados\":\"\",\"erro\":\"falha na "
            "conex\xC3\xA3o \\/x\"}");
  // A message that happens to be JSON stays a string.
  EXPECT_EQ(json::to_wire(general_error_object({"Exception", "{\"a\":1}"})),
            R"({"sucesso":"false","mensagem":"Exception","dados":"","erro":"{\"a\":1}"})");
}

}  // namespace
}  // namespace merovan::api
