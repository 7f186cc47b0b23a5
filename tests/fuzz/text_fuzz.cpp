// Base64 and the UTF-8 rules: decoding takes anything, encoding reads back, and upper-casing
// keeps valid text valid.
#include <cstdlib>

#include "base/text.hpp"
#include "fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)merovan::base64_decode_lenient(bytes);
  if (merovan::base64_decode_lenient(merovan::base64_encode(bytes)) != bytes) {
    std::abort();
  }
  const bool valid = merovan::is_valid_utf8(bytes);
  if (valid && !merovan::is_valid_utf8(merovan::to_upper_utf8(bytes))) {
    std::abort();
  }
  return 0;
}

std::vector<std::string> fuzz_seeds() {
  return {"PG5mZT5Dw6M8L25mZT4=", "a\\/b==\r\nc", "ação ÿ ß \xF0\x9F\x98\x80", "\xC3\x28\xFF"};
}
