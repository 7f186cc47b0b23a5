#include "api/request_values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/failure.hpp"

namespace merovan::api {
namespace {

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

}  // namespace
}  // namespace merovan::api
