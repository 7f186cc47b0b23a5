// Fuzz target for the response parser: any bytes, split anywhere, in any negotiated layout,
// must parse or fail with ProtocolError/Failure; never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "db/oracle/errors.hpp"
#include "db/oracle/negotiate.hpp"
#include "db/oracle/response.hpp"

using namespace merovan::db::oracle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) {
    return 0;
  }
  static constexpr std::uint8_t kVersions[] = {7, 8, 9, 13, 14, 17, 18, 20, 24};
  const std::uint8_t fv = kVersions[data[0] % sizeof kVersions];
  const CallKind kind = data[1] % 3 == 0 ? CallKind::kLogon : CallKind::kStatement;
  const std::string body(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::size_t split = body.empty() ? 0 : data[2] % (body.size() + 1);
  int chunk = 0;
  Reader reader([&](std::string& buffer) {
    if (chunk == 0) {
      buffer += body.substr(0, split);
    } else if (chunk == 1) {
      buffer += body.substr(split);
    } else {
      return false;
    }
    ++chunk;
    return true;
  });
  RowSink sink;
  try {
    if (data[1] % 5 == 4) {
      read_protocol_response(reader);
    } else {
      // A response is read message by message until the end of the call; several in a row
      // exercise the state a query keeps between calls.
      for (int i = 0; i < 4 && !reader.at_end(); ++i) {
        read_response(reader, ResponseContext{fv, kind, &sink});
      }
    }
  } catch (const merovan::Failure&) {
    // Refusing malformed input is the expected outcome.
  }
  return 0;
}
