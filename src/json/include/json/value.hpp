#pragma once
// The JSON value type of the system: objects keep their members in insertion order with
// duplicates kept (a lookup takes the first), numbers keep the exact characters they were
// written or parsed with, and copying a Value copies it deeply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace merovan::json {

class Value;
using Member = std::pair<std::string, Value>;

class Value {
 public:
  enum class Type { Null, Boolean, Number, String, Array, Object };

  Value() = default;  // null
  static Value null() { return {}; }
  static Value boolean(bool b);
  // A number from its JSON text, kept as written (the caller guarantees the grammar).
  static Value number_text(std::string text);
  static Value number(std::int64_t n);
  static Value string(std::string utf8);
  static Value array();
  static Value object();

  Type type() const noexcept;
  bool is_null() const noexcept { return type() == Type::Null; }
  bool is_object() const noexcept { return type() == Type::Object; }
  bool is_array() const noexcept { return type() == Type::Array; }
  bool is_string() const noexcept { return type() == Type::String; }

  // Scalars; each throws std::logic_error when the value has another type.
  bool as_bool() const;
  const std::string& as_number_text() const;
  const std::string& as_string() const;

  // Objects: `add` appends (a duplicate name is kept after the first); `find` returns the
  // first member of that name, compared case-sensitively, or nullptr.
  Value& add(std::string name, Value value);
  const Value* find(std::string_view name) const noexcept;
  const std::vector<Member>& members() const;

  // Arrays.
  Value& push_back(Value value);
  const std::vector<Value>& items() const;

  // Releases the room an array or object keeps for growth; nothing for other values.
  void shrink_to_fit();

  friend bool operator==(const Value&, const Value&) = default;

 private:
  struct Number {
    std::string text;
    friend bool operator==(const Number&, const Number&) = default;
  };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

}  // namespace merovan::json
