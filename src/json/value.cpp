#include "json/value.hpp"

#include <stdexcept>

namespace merovan::json {

namespace {
[[noreturn]] void wrong_type(const char* wanted) {
  throw std::logic_error(std::string("JSON value is not ") + wanted);
}
}  // namespace

Value Value::boolean(bool b) {
  Value v;
  v.data_ = b;
  return v;
}

Value Value::number_text(std::string text) {
  Value v;
  v.data_ = Number{std::move(text)};
  return v;
}

Value Value::number(std::int64_t n) {
  return number_text(std::to_string(n));
}

Value Value::string(std::string utf8) {
  Value v;
  v.data_ = std::move(utf8);
  return v;
}

Value Value::array() {
  Value v;
  v.data_ = Array{};
  return v;
}

Value Value::object() {
  Value v;
  v.data_ = Object{};
  return v;
}

Value::Type Value::type() const noexcept {
  switch (data_.index()) {
    case 1:
      return Type::Boolean;
    case 2:
      return Type::Number;
    case 3:
      return Type::String;
    case 4:
      return Type::Array;
    case 5:
      return Type::Object;
    default:
      return Type::Null;
  }
}

bool Value::as_bool() const {
  if (const auto* b = std::get_if<bool>(&data_)) {
    return *b;
  }
  wrong_type("a boolean");
}

const std::string& Value::as_number_text() const {
  if (const auto* n = std::get_if<Number>(&data_)) {
    return n->text;
  }
  wrong_type("a number");
}

const std::string& Value::as_string() const {
  if (const auto* s = std::get_if<std::string>(&data_)) {
    return *s;
  }
  wrong_type("a string");
}

Value& Value::add(std::string name, Value value) {
  auto* object = std::get_if<Object>(&data_);
  if (object == nullptr) {
    wrong_type("an object");
  }
  return object->emplace_back(std::move(name), std::move(value)).second;
}

const Value* Value::find(std::string_view name) const noexcept {
  const auto* object = std::get_if<Object>(&data_);
  if (object == nullptr) {
    return nullptr;
  }
  for (const auto& member : *object) {
    if (member.first == name) {
      return &member.second;
    }
  }
  return nullptr;
}

const std::vector<Member>& Value::members() const {
  if (const auto* object = std::get_if<Object>(&data_)) {
    return *object;
  }
  wrong_type("an object");
}

Value& Value::push_back(Value value) {
  auto* array = std::get_if<Array>(&data_);
  if (array == nullptr) {
    wrong_type("an array");
  }
  return array->emplace_back(std::move(value));
}

const std::vector<Value>& Value::items() const {
  if (const auto* array = std::get_if<Array>(&data_)) {
    return *array;
  }
  wrong_type("an array");
}

void Value::shrink_to_fit() {
  if (auto* array = std::get_if<Array>(&data_)) {
    array->shrink_to_fit();
  } else if (auto* object = std::get_if<Object>(&data_)) {
    object->shrink_to_fit();
  }
}

}  // namespace merovan::json
