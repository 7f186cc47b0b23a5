/*
 * Picks a response coding from an Accept-Encoding header and compresses a whole body in one zlib
 * pass, either gzip-wrapped or as raw DEFLATE depending on the window bits.
 */
#include "api/http/compression.hpp"

#include <zlib.h>

#include <stdexcept>

#include "base/text.hpp"

namespace merovan::api::http {

Coding choose_coding(std::string_view accept_encoding) {
  // Matching is by substring after lowering, so "GZIP" and "x-gzip" both choose gzip.
  const auto wanted = to_lower_ascii(trim(accept_encoding));
  if (wanted.empty()) {
    return Coding::None;
  }
  if (wanted.find("gzip") != std::string::npos) {
    return Coding::Gzip;
  }
  if (wanted.find("deflate") != std::string::npos) {
    return Coding::Deflate;
  }
  return Coding::None;
}

std::string_view coding_name(Coding coding) {
  switch (coding) {
    case Coding::Gzip:
      return "gzip";
    case Coding::Deflate:
      return "deflate";
    case Coding::None:
      break;
  }
  // Coding::None has no name and yields an empty view.
  return {};
}

std::string compress(std::string_view data, Coding coding) {
  if (coding == Coding::None) {
    return std::string(data);
  }
  z_stream stream{};
  // 31: a gzip wrapper around a 32 KiB window; -15: the same window with no wrapper at all.
  const int window_bits = coding == Coding::Gzip ? 31 : -15;
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("zlib: deflateInit2 failed");
  }
  // deflateBound gives the most bytes the whole input can compress to, so a single deflate call
  // with Z_FINISH fits all the output. The string is then shrunk to total_out.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // The stream is freed before the result check, so a failed deflate does not leak zlib state.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    throw std::runtime_error("zlib: deflate did not finish");
  }
  return out;
}

}  // namespace merovan::api::http
