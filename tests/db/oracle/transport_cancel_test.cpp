// The wait for an Oracle answer ends when the request's client has gone, as it ends at the
// time limit: the caller then breaks the statement off. A listener that never answers stands
// in for a server busy with a long statement.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "db/cancel.hpp"
#include "db/oracle/errors.hpp"
#include "db/oracle/transport.hpp"

namespace merovan::db::oracle {
namespace {

using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

struct SilentServer {
  boost::asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  int port() const { return acceptor.local_endpoint().port(); }
};

// How a read on a silent connection ends, and after how long.
std::pair<std::string, std::chrono::steady_clock::duration> silent_read(
    std::chrono::milliseconds limit, std::optional<std::chrono::milliseconds> cancel_after) {
  SilentServer server;
  auto transport = connect_tcp("127.0.0.1", server.port(), Timeouts{});
  tcp::socket accepted = server.acceptor.accept();
  transport->set_read_timeout(limit);
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    if (cancel_after) {
      std::this_thread::sleep_for(*cancel_after);
      cancelled = true;
    }
  });
  const auto started = std::chrono::steady_clock::now();
  std::string message;
  {
    CancelScope scope(cancelled);
    char byte = 0;
    try {
      transport->read(&byte, 1);
    } catch (const ReadTimeout& timeout) {
      message = timeout.what();
    }
  }
  const auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  return {message, took};
}

TEST(OracleTransportWait, EndsWhenTheClientLeavesAndStillAtTheTimeLimit) {
  const auto [left, left_took] = silent_read(60s, 300ms);
  EXPECT_NE(left.find("the client closed its connection"), std::string::npos) << left;
  EXPECT_LT(left_took, 2s);

  const auto [limited, limited_took] = silent_read(700ms, std::nullopt);
  EXPECT_NE(limited.find("did not answer within"), std::string::npos) << limited;
  EXPECT_GE(limited_took, 700ms);
  EXPECT_LT(limited_took, 2s);
}

}  // namespace
}  // namespace merovan::db::oracle
