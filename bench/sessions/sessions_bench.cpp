// Database sessions kept between requests against one session per request: 32 clients on the
// salesperson listing through the Oracle client (against the protocol test double) and on the
// substitute ERP, each with reuse on and off. Prints requests per second, the network round
// trips per request as the double counted them, and the latency median and 99th percentile.
//
// Usage: sessions_bench [seconds=10]
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"
#include "base/text.hpp"
#include "demo_database.hpp"
#include "oracle/oracle_double.hpp"

namespace {

using merovan::db::oracle::testing::of_kind;
using merovan::db::oracle::testing::OracleDouble;
using merovan::db::oracle::testing::text_of;
using merovan::testing::ServerProcess;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 32;
// Built on first use: a throwing initialiser at static scope would end the program before main.
const std::string& request() {
  static const std::string text = merovan::testing::make_request(
      "POST", "/v1/vendedores/listarvendedores", {"Content-Type: application/json"},
      R"({"pagina":"1","registrosPorPagina":"2"})");
  return text;
}

struct Load {
  std::vector<double> latencies_ms;
  long failed = 0;
  double seconds = 0;
};

Load run_load(std::uint16_t port, int seconds) {
  Load load;
  std::mutex mutex;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      std::vector<double> mine;
      long failed = 0;
      while (Clock::now() < end) {
        const auto sent = Clock::now();
        const auto reply = merovan::testing::round_trip(port, request());
        if (reply.status == 200) {
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        } else {
          ++failed;
        }
      }
      std::lock_guard lock(mutex);
      load.latencies_ms.insert(load.latencies_ms.end(), mine.begin(), mine.end());
      load.failed += failed;
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  load.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(load.latencies_ms.begin(), load.latencies_ms.end());
  return load;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) {
    return 0;
  }
  return sorted[std::min(sorted.size() - 1,
                         static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

std::uint16_t start(ServerProcess& server, const std::string& server_lines, bool reuse) {
  return merovan::testing::serve_on_free_port(
      server,
      server_lines + "REUSE_SESSIONS=" + (reuse ? "1" : "0") + "\r\n[CONFIG]\r\nEMPR_ID=1\r\n");
}

void stop(ServerProcess& server) {
  server.send_signal(SIGTERM);
  server.wait_exit(std::chrono::minutes(1));
}

void print(const char* provider, bool reuse, const Load& load, double round_trips) {
  const auto answered = static_cast<double>(load.latencies_ms.size());
  std::printf("%-7s reuse %-3s: %6.0f requests/s, median %6.2f ms, p99 %7.2f ms, %ld failed",
              provider, reuse ? "on" : "off", answered / load.seconds,
              percentile(load.latencies_ms, 0.5), percentile(load.latencies_ms, 0.99), load.failed);
  if (round_trips >= 0) {
    std::printf(", %.2f round trips/request", round_trips / answered);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  for (const bool reuse : {false, true}) {
    OracleDouble database({}, MEROVAN_QUERIES_SCENARIO);
    ServerProcess server;
    const auto port = start(server,
                            "SERVER=" + merovan::base64_encode(database.easy_connect()) +
                                "\r\nSERVER1=" + merovan::base64_encode("scott") +
                                "\r\nSERVER2=" + merovan::base64_encode("tiger") + "\r\n",
                            reuse);
    const Load load = run_load(port, seconds);
    stop(server);
    // Every connection's round trips, less the start-up check's own session (the first one).
    long round_trips = 0;
    for (const auto& close : of_kind(database.stop_and_read_events(), "close")) {
      if (text_of(close, "conn") != "1") {
        round_trips += std::atol(text_of(close, "round_trips").c_str());
      }
    }
    print("oracle", reuse, load, static_cast<double>(round_trips));
  }
  for (const bool reuse : {false, true}) {
    ServerProcess server;
    merovan::erp::create_demo_database(server.dir() / "demo.db");
    const auto port =
        start(server, "SERVER=" + merovan::base64_encode("sqlite:demo.db") + "\r\n", reuse);
    const Load load = run_load(port, seconds);
    stop(server);
    print("sqlite", reuse, load, -1);
  }
  return 0;
}
