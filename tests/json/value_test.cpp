/*
 * Exercises json::Value on its own, without text. Objects keep insertion order and duplicate
 * names, and find returns the first match or nullptr. Numbers keep the text they were given.
 * Copies are deep. Accessors and mutators of the wrong kind throw std::logic_error.
 */
#include "json/value.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace merovan::json {
namespace {

TEST(JsonValue, ObjectKeepsInsertionOrderAndDuplicatesAndFindsTheFirst) {
  Value object = Value::object();
  object.add("b", Value::number(1));
  object.add("a", Value::string("first"));
  object.add("a", Value::string("second"));
  object.add("A", Value::string("upper"));

  ASSERT_EQ(object.members().size(), 4u);
  EXPECT_EQ(object.members()[0].first, "b");
  EXPECT_EQ(object.members()[1].first, "a");
  EXPECT_EQ(object.members()[2].second.as_string(), "second");
  ASSERT_NE(object.find("a"), nullptr);
  EXPECT_EQ(object.find("a")->as_string(), "first");
  EXPECT_EQ(object.find("A")->as_string(), "upper");
  EXPECT_EQ(object.find("c"), nullptr);
  // find on a value that is not an object gives nullptr rather than throwing.
  EXPECT_EQ(Value::string("x").find("a"), nullptr);  // not an object: no member, no throw
}

TEST(JsonValue, NumbersKeepTheirText) {
  EXPECT_EQ(Value::number_text("10.0").as_number_text(), "10.0");
  EXPECT_EQ(Value::number_text("1E5").as_number_text(), "1E5");
  EXPECT_EQ(Value::number(-42).as_number_text(), "-42");
  // INT64_MIN is the one int64 whose magnitude has no positive int64 counterpart, and it must
  // still print in full.
  EXPECT_EQ(Value::number(INT64_MIN).as_number_text(), "-9223372036854775808");
  // Equality compares number text, so "1.0" and "1" are different values.
  EXPECT_NE(Value::number_text("1.0"), Value::number_text("1"));
}

TEST(JsonValue, CopyIsDeep) {
  Value inner = Value::array();
  inner.push_back(Value::number(1));
  Value original = Value::object();
  original.add("list", inner);

  Value copy = original;
  Value replacement = Value::array();
  replacement.push_back(Value::number(2));
  // The copy now holds two "list" members, while the original still holds one. find on the copy
  // returns the first, copied member, whose item is still 1.
  copy.add("list", replacement);
  EXPECT_EQ(original.members().size(), 1u);
  EXPECT_EQ(copy.members().size(), 2u);
  EXPECT_EQ(original.find("list")->items().size(), 1u);
  EXPECT_EQ(copy.find("list")->items()[0].as_number_text(), "1");
}

TEST(JsonValue, AccessOfTheWrongTypeThrows) {
  // A default-constructed Value is null.
  const Value null;
  EXPECT_TRUE(null.is_null());
  EXPECT_THROW((void)null.as_bool(), std::logic_error);
  EXPECT_THROW((void)Value::string("1").as_number_text(), std::logic_error);
  EXPECT_THROW((void)Value::number(1).as_string(), std::logic_error);
  EXPECT_THROW((void)Value::array().members(), std::logic_error);
  EXPECT_THROW((void)Value::object().items(), std::logic_error);
  Value array = Value::array();
  EXPECT_THROW(array.add("a", Value()), std::logic_error);
  Value object = Value::object();
  EXPECT_THROW(object.push_back(Value()), std::logic_error);
}

}  // namespace
}  // namespace merovan::json
