#include "json/text.hpp"

#include <rapidjson/encodings.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace merovan::json {

namespace {

// Deeper texts are refused: the value type and its writers recurse, and a request body of
// nothing but brackets must not exhaust a worker thread's stack.
constexpr std::size_t kMaxDepth = 512;

// What a string of this length takes beyond its own object: short ones live inside it.
std::size_t heap_bytes(std::size_t length) {
  return length < sizeof(std::string) / 2 ? 0 : length + 1;
}

// Builds a Value from the reader's events. Containers under construction wait on a stack
// with the member name they will be added under. Every part of the value is counted as it is
// made; once the count passes the budget the reader is stopped.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  explicit Builder(std::size_t budget) : budget_(budget) {}
  // Numbers are taken from `original` instead of the parsed text, at the place where the
  // reader's stream stands when it reports them: for a text whose numbers were masked.
  void take_numbers_from(std::string_view original, const std::size_t* stream_at) {
    original_ = original;
    stream_at_ = stream_at;
  }

  bool Null() { return put(Value::null()); }
  bool Bool(bool b) { return put(Value::boolean(b)); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    std::string_view number(text, length);
    if (stream_at_ != nullptr) {
      number = original_.substr(*stream_at_ - length, length);
    }
    return spend(heap_bytes(length)) && put(Value::number_text(std::string(number)));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return spend(heap_bytes(length)) && put(Value::string(std::string(text, length)));
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    open_.back().key.assign(text, length);
    return spend(heap_bytes(length));
  }
  bool StartObject() { return open(Value::object()); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Value::array()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  std::optional<Value> take_root() { return std::move(root_); }

 private:
  struct Open {
    Value container;
    std::string key;  // for an object: the name of the member being read
  };

  bool open(Value container) {
    if (open_.size() >= kMaxDepth) {
      return false;
    }
    open_.push_back({std::move(container), {}});
    return true;
  }
  bool close() {
    Value done = std::move(open_.back().container);
    open_.pop_back();
    // What was counted is what stays: the room a growing container kept in reserve goes.
    done.shrink_to_fit();
    return put(std::move(done));
  }
  bool spend(std::size_t bytes) {
    used_ += bytes;
    return used_ <= budget_;
  }
  bool put(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return spend(sizeof(Value));
    }
    Open& top = open_.back();
    if (!spend(top.container.is_array() ? sizeof(Value) : sizeof(Member))) {
      return false;
    }
    if (top.container.is_array()) {
      top.container.push_back(std::move(value));
    } else {
      top.container.add(std::move(top.key), std::move(value));
      top.key.clear();
    }
    return true;
  }

  std::vector<Open> open_;
  std::optional<Value> root_;
  std::size_t budget_;
  std::size_t used_ = 0;
  std::string_view original_;
  const std::size_t* stream_at_ = nullptr;
};

// A read-only stream over the caller's text, so that a large body is not copied. The reader
// takes '\0' for the end of its input.
class ViewStream {
 public:
  using Ch = char;
  explicit ViewStream(std::string_view text) : text_(text) {}
  Ch Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  Ch Take() { return at_ < text_.size() ? text_[at_++] : '\0'; }
  std::size_t Tell() const { return at_; }
  const std::size_t* position() const { return &at_; }
  // Writing is only for in-place parsing, which is not used.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Length of the JSON number (RFC 8259 grammar) at the start of `text`; 0 when none is there.
std::size_t json_number_length(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
    }
    return i - from;
  };
  if (i < text.size() && text[i] == '-') {
    ++i;
  }
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return 0;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) {
      return 0;
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    if (digits() == 0) {
      return 0;
    }
  }
  return i;
}

// The text with every number outside strings replaced by a small number of the same length
// ("0", "-0", "0.0", "0.00", ...), for a reader that refuses numbers beyond a double's range.
// Offsets stay as they were, so the numbers can be taken back from the original text; what is
// not a number is left for the reader to refuse as before.
std::string mask_numbers(std::string_view text) {
  std::string masked(text);
  bool in_string = false;
  for (std::size_t i = 0; i < masked.size(); ++i) {
    const char c = masked[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t length = json_number_length(text.substr(i));
      if (length == 0) {
        continue;
      }
      if (length == 1) {
        masked[i] = '0';
      } else if (length == 2) {
        masked.replace(i, 2, "-0");
      } else {
        masked.replace(i, length, "0." + std::string(length - 2, '0'));
      }
      i += length - 1;
    }
  }
  return masked;
}

// Next code point of UTF-8 text. Surrogates encoded on their own (the parser writes a lone
// \uDC00 that way) are given back as they are; a byte that starts no sequence gives U+FFFD.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t cp = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + length > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return cp;
}

void append_u_escape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(unit >> shift) & 0xF];
  }
}

// The escapes both forms share; false for a character that has none of them.
bool append_short_escape(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '/':
      out += "\\/";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\f':
      out += "\\f";
      return true;
    case '\r':
      out += "\\r";
      return true;
    default:
      return false;
  }
}

enum class Form { Wire, Log };

void write_string(std::string& out, std::string_view s, Form form) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (append_short_escape(out, c)) {
      ++i;
    } else if (form == Form::Log ||
               (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7F)) {
      out += c;
      ++i;
    } else {
      const std::uint32_t cp = next_code_point(s, i);
      if (cp >= 0x10000) {
        append_u_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
        append_u_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        append_u_escape(out, cp);
      }
    }
  }
  out += '"';
}

void write_value(std::string& out, const Value& value, Form form) {
  switch (value.type()) {
    case Value::Type::Null:
      out += "null";
      break;
    case Value::Type::Boolean:
      out += value.as_bool() ? "true" : "false";
      break;
    case Value::Type::Number:
      out += value.as_number_text();
      break;
    case Value::Type::String:
      write_string(out, value.as_string(), form);
      break;
    case Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : value.items()) {
        if (!first) {
          out += ',';
        }
        first = false;
        write_value(out, item, form);
      }
      out += ']';
      break;
    }
    case Value::Type::Object: {
      out += '{';
      bool first = true;
      for (const Member& member : value.members()) {
        if (!first) {
          out += ',';
        }
        first = false;
        write_string(out, member.first, form);
        out += ':';
        write_value(out, member.second, form);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::optional<Value> parse(std::string_view text) {
  return parse(text, std::numeric_limits<std::size_t>::max());
}

std::optional<Value> parse(std::string_view text, std::size_t memory_budget) {
  constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
  ViewStream stream(text);
  Builder builder(memory_budget);
  rapidjson::Reader reader;
  auto outcome = reader.Parse<kFlags>(stream, builder);
  // The reader refuses a number beyond a double's range (1e400) although the grammar allows
  // it and numbers are kept as text here; read such a text again with its numbers masked.
  std::string masked;
  if (outcome.Code() == rapidjson::kParseErrorNumberTooBig) {
    masked = mask_numbers(text);
    stream = ViewStream(masked);
    builder = Builder(memory_budget);
    builder.take_numbers_from(text, stream.position());
    outcome = reader.Parse<kFlags>(stream, builder);
  }
  if (outcome.IsError()) {
    return std::nullopt;
  }
  std::optional<Value> root = builder.take_root();
  if (!root) {
    return std::nullopt;
  }
  std::size_t end = stream.Tell();
  if (root->is_object() || root->is_array()) {
    while (end < text.size() && is_json_space(text[end])) {
      ++end;
    }
  }
  // A NUL byte looks like the end to the reader; it is caught here as text left over.
  if (end != text.size()) {
    return std::nullopt;
  }
  return root;
}

std::string to_wire(const Value& value) {
  std::string out;
  write_value(out, value, Form::Wire);
  return out;
}

std::string to_log(const Value& value) {
  std::string out;
  write_value(out, value, Form::Log);
  return out;
}

}  // namespace merovan::json
