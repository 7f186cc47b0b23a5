#pragma once
// Response compression with zlib: level 9, memory level 8, default strategy.
#include <string>
#include <string_view>

namespace merovan::api::http {

enum class Coding { None, Gzip, Deflate };

// Gzip whenever "gzip" occurs in the trimmed, lower-cased Accept-Encoding (quality values and
// order ignored), else deflate when "deflate" occurs, else none.
Coding choose_coding(std::string_view accept_encoding);

// A gzip stream (RFC 1952) or a raw DEFLATE stream without zlib header (RFC 1951).
std::string compress(std::string_view data, Coding coding);

// The Content-Encoding name of a coding ("gzip", "deflate").
std::string_view coding_name(Coding coding);

}  // namespace merovan::api::http
