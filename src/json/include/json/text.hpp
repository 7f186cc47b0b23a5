#pragma once
// The text forms of JSON: parsing, and the two ways the system writes JSON.
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace merovan::json {

// Parses a whole JSON text (UTF-8). Leading white space (space, tab, LF, CR) is skipped; after
// an object or an array trailing white space is accepted, after a scalar nothing may follow.
// Returns nothing when the text is not such a JSON value: malformed or non-strict JSON,
// invalid UTF-8, a NUL byte outside a string, or nesting deeper than 512 arrays and objects.
// Numbers keep their text whatever their size (1e400 and 400-digit integers included): only
// a reader of the value decides whether it fits what it needs.
// The request body and the envelope's data and error texts are both read with this rule.
// Thread-safe; the text is not copied.
std::optional<Value> parse(std::string_view text);

// As parse(text), but also nothing when the parsed value would take more than `memory_budget`
// bytes (its values, members and the text of its strings, names and numbers, counted as they
// are built): a text of millions of tiny values takes many times its own size, and a server
// reading outside input wants that bounded.
std::optional<Value> parse(std::string_view text, std::size_t memory_budget);

// The wire form: compact, members in insertion order, pure ASCII; '"', '\\' and '/' escaped,
// \b \t \n \f \r, every other character below U+0020 or above U+007F as \uXXXX (upper-case
// hex, UTF-16 code units, so a character beyond U+FFFF becomes a surrogate pair); U+007F
// itself stays as it is. A byte that starts no valid UTF-8 sequence is written as \uFFFD.
std::string to_wire(const Value& value);

// The log form: as the wire form, but every character without a two-character escape
// (accented letters and other control characters included) is written as it is.
std::string to_log(const Value& value);

}  // namespace merovan::json
