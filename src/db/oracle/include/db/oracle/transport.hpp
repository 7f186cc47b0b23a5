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

// A vanished host is found by TCP keep-alive probes, not by waiting: a statement may rightly
// run for minutes. The statement limit ends the wait for an answer with a break instead.
struct Timeouts {
  // Per address: name resolution, the TCP connect and the wait for the listener's answer.
  std::chrono::milliseconds connect{10000};
  // Per call outside statements (negotiation, logon, break recovery, LOB reads, logoff).
  std::chrono::milliseconds read{60000};
  // The time one statement call (an execute, a fetch) may take, all its reads together; then
  // the call is broken off and reported.
  std::chrono::milliseconds statement{300000};
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual void write(std::string_view bytes) = 0;
  // Reads at least one byte into `out` (at most `capacity`); throws LinkError at end of stream
  // and ReadTimeout when nothing arrives within the read timeout.
  virtual std::size_t read(char* out, std::size_t capacity) = 0;
  // Bounds the reads that follow.
  virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
  virtual void close() noexcept = 0;
};

using TransportFactory =
    std::function<std::unique_ptr<Transport>(const std::string& host, int port, const Timeouts&)>;

// Connects to host:port over TCP, trying each address the name resolves to; the name
// resolution and the connects share the connect timeout. Keep-alive probes run on the socket.
std::unique_ptr<Transport> connect_tcp(const std::string& host, int port, const Timeouts& timeouts);

}  // namespace merovan::db::oracle
