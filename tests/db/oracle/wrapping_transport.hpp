#pragma once
// A transport in front of the real one, for tests that change what the server seems to send:
// bytes put in `pending_` are read before anything more from the server.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "db/oracle/transport.hpp"

namespace merovan::db::oracle::testing {

class WrappingTransport : public Transport {
 public:
  explicit WrappingTransport(std::unique_ptr<Transport> inner) : inner_(std::move(inner)) {}
  void write(std::string_view bytes) override { inner_->write(bytes); }
  std::size_t read(char* out, std::size_t capacity) override {
    if (pending_.empty()) {
      return inner_->read(out, capacity);
    }
    const std::size_t n = std::min(capacity, pending_.size());
    pending_.copy(out, n);
    pending_.erase(0, n);
    return n;
  }
  void set_read_timeout(std::chrono::milliseconds timeout) override {
    inner_->set_read_timeout(timeout);
  }
  void close() noexcept override { inner_->close(); }

 protected:
  std::unique_ptr<Transport> inner_;
  std::string pending_;
};

}  // namespace merovan::db::oracle::testing
