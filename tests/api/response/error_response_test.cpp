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

TEST(ParseIntegerStrict, AcceptsSignedDecimalWithin32Bits) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {{"10", 10},
               {"0", 0},
               {"-5", -5},
               {"+7", 7},
               {"007", 7},
               {"2147483647", 2147483647},
               {"-2147483648", INT32_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_integer_strict(c.text), c.value);
  }
}

TEST(ParseIntegerStrict, RejectsEverythingElseWithTheConvertMessage) {
  for (const char* text : {"", "10.0", " 1", "1 ", "abc", "1e3", "0x10", "$10", "-", "+", "+-1",
                           "--1", "1-", "2147483648", "-2147483649", "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    try {
      (void)parse_integer_strict(text);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), "EConvertError");
      EXPECT_EQ(failure.message(),
                "'" + std::string(text) + "' is not a valid integer value for Integer type");
    }
  }
}

TEST(PageCount, RoundsUpAndFailsOnZeroPageSize) {
  const struct {
    std::int64_t rows;
    std::int32_t per_page;
    std::int64_t pages;
  } cases[] = {{120, 50, 3}, {100, 50, 2}, {0, 50, 0}, {1, 1, 1}, {1, 1000, 1}, {300, 10, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "/" + std::to_string(c.per_page));
    EXPECT_EQ(page_count(c.rows, c.per_page), c.pages);
  }

  const struct {
    std::int64_t rows;
    const char* kind;
    const char* message;
  } failures[] = {{5, "EZeroDivide", "Floating point division by zero"},
                  {0, "EInvalidOp", "Invalid floating point operation"}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.kind);
    try {
      (void)page_count(f.rows, 0);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), f.kind);
      EXPECT_EQ(failure.message(), f.message);
    }
  }
}

}  // namespace
}  // namespace merovan::api
