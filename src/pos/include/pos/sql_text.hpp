#pragma once
// How request values enter statement texts. Every value spliced between apostrophes goes
// through sql_quoted, so no request value can end its literal and change what a statement
// does. Pure functions; safe on any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace merovan::pos {

// The most bytes one string literal may hold inside a PL/SQL block.
inline constexpr std::size_t kMaxBlockLiteralBytes = 32767;

// The value between apostrophes, each apostrophe inside doubled.
std::string sql_quoted(std::string_view value);

// Cuts `text` into consecutive pieces whose quoted form stays within `max_bytes` between its
// apostrophes once the statement text is read back as lines (every line break, CR LF or lone
// CR or LF, then takes two bytes). Cuts fall only between UTF-8 characters, never inside a
// CR LF pair, and an apostrophe always stays whole with its doubling. An empty text gives
// one empty piece. `max_bytes` must be at least 4.
std::vector<std::string_view> literal_pieces(std::string_view text,
                                             std::size_t max_bytes = kMaxBlockLiteralBytes);

}  // namespace merovan::pos
