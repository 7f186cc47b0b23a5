#include "pos/sql_text.hpp"

namespace merovan::pos {
namespace {

// Bytes of the unit that starts at `i`: a whole UTF-8 character, or a line break (CR LF
// counts as one unit). Sets `quoted` to what the unit weighs inside the read-back literal.
std::size_t unit_at(std::string_view text, std::size_t i, std::size_t& quoted) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
    quoted = 2;
    return 2;
  }
  if (c == '\r' || c == '\n' || c == '\'') {
    quoted = 2;
    return 1;
  }
  std::size_t length = 1;
  if (c >= 0xF0) {
    length = 4;
  } else if (c >= 0xE0) {
    length = 3;
  } else if (c >= 0xC0) {
    length = 2;
  }
  // A malformed tail never makes a unit run past the end.
  if (i + length > text.size()) {
    length = text.size() - i;
  }
  quoted = length;
  return length;
}

}  // namespace

std::string sql_quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  for (const char c : value) {
    if (c == '\'') {
      out.push_back('\'');
    }
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::vector<std::string_view> literal_pieces(std::string_view text, std::size_t max_bytes) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t weight = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t quoted = 0;
    const std::size_t length = unit_at(text, i, quoted);
    if (weight + quoted > max_bytes) {
      pieces.push_back(text.substr(start, i - start));
      start = i;
      weight = 0;
    }
    weight += quoted;
    i += length;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace merovan::pos
