#pragma once
// The byte transport under the Oracle client, and its TCP form.
//
// A Transport moves bytes and nothing else; every failure (refused, timed out, reset, closed
// by the peer) is a LinkError. Tests substitute their own transports (split reads, injected
// failures) through TransportFactory.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace merovan::db::oracle {

struct Timeouts {
  std::chrono::milliseconds connect{10000};  // per TCP address
  std::chrono::milliseconds read{60000};     // per read: a vanished host fails, never hangs
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual void write(std::string_view bytes) = 0;
  // Reads at least one byte into `out` (at most `capacity`); throws LinkError at end of stream.
  virtual std::size_t read(char* out, std::size_t capacity) = 0;
  virtual void close() noexcept = 0;
};

using TransportFactory =
    std::function<std::unique_ptr<Transport>(const std::string& host, int port, const Timeouts&)>;

// Connects to host:port over TCP, trying each address the name resolves to, within the
// connect timeout each.
std::unique_ptr<Transport> connect_tcp(const std::string& host, int port, const Timeouts& timeouts);

}  // namespace merovan::db::oracle
