// The cost of the session log at a busy day's size: 32 clients on the salesperson listing,
// first with the log off, then with the log on and a large log.txt already in today's folder.
// Afterwards the file must hold every request's entries once, newest on top, with the old
// content intact below them.
//
// Usage: log_bench [seconds=20] [old log MiB=100]
#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"
#include "base/text.hpp"
#include "demo_database.hpp"

namespace {

using merovan::testing::ServerProcess;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kClients = 32;
// Built on first use: a throwing initialiser at static scope would end the program before main.
const std::string& request() {
  static const std::string text = merovan::testing::make_request(
      "POST", "/v1/vendedores/listarvendedores", {"Content-Type: application/json"},
      R"({"pagina":"1","registrosPorPagina":"10"})");
  return text;
}

struct Load {
  long answered = 0;
  long failed = 0;
  double seconds = 0;
};

Load run_load(std::uint16_t port, int seconds) {
  std::atomic<long> answered{0};
  std::atomic<long> failed{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      while (Clock::now() < end) {
        const auto reply = merovan::testing::round_trip(port, request());
        (reply.status == 200 ? answered : failed)++;
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  return {answered, failed, std::chrono::duration<double>(Clock::now() - start).count()};
}

std::uint16_t start(ServerProcess& server, bool log) {
  return merovan::testing::serve_on_free_port(
      server, "SERVER=" + merovan::base64_encode("sqlite:demo.db") +
                  "\r\n[CONFIG]\r\nEMPR_ID=1\r\nLOG=" + (log ? "1" : "0") + "\r\n");
}

void stop(ServerProcess& server) {
  server.send_signal(SIGTERM);
  if (server.wait_exit(std::chrono::minutes(2)) != 0) {
    std::fprintf(stderr, "the server did not stop cleanly\n");
    std::exit(1);
  }
}

fs::path today_log(const fs::path& dir) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &local);
  return dir / "log" / day / "log.txt";
}

// Old entries of a busy day, `mib` MiB of them.
std::string write_old_log(const fs::path& file, long mib) {
  fs::create_directories(file.parent_path());
  std::string chunk;
  for (int i = 0; chunk.size() < (1u << 20); ++i) {
    chunk +=
        "[08:00:00:00] - SELECT * FROM ( SELECT a.*, rownum id_ FROM ( SELECT GEN_ID VEND_ID "
        "old entry " +
        std::to_string(i) + "\r\n";
  }
  std::ofstream out(file, std::ios::binary);
  for (long i = 0; i < mib; ++i) {
    out << chunk;
  }
  return chunk;
}

long count_of(const std::string& text, const std::string& what) {
  long n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const long old_mib = argc > 2 ? std::atol(argv[2]) : 100;

  ServerProcess quiet;
  merovan::erp::create_demo_database(quiet.dir() / "demo.db");
  auto port = start(quiet, false);
  const Load off = run_load(port, seconds);
  stop(quiet);
  std::printf("log off: %ld requests in %.1f s, %.0f requests/s, %ld failed\n", off.answered,
              off.seconds, static_cast<double>(off.answered) / off.seconds, off.failed);

  ServerProcess server;
  merovan::erp::create_demo_database(server.dir() / "demo.db");
  const auto file = today_log(server.dir());
  const std::string chunk = write_old_log(file, old_mib);
  port = start(server, true);
  const Load on = run_load(port, seconds);
  stop(server);
  const double ratio = (static_cast<double>(on.answered) / on.seconds) /
                       (static_cast<double>(off.answered) / off.seconds);
  std::printf("log on over %ld MiB: %ld requests in %.1f s, %.0f requests/s, %ld failed\n", old_mib,
              on.answered, on.seconds, static_cast<double>(on.answered) / on.seconds, on.failed);
  std::printf("with/without the log: %.2f (goal: at least 0.5)\n", ratio);

  // Every answered request logged its start line once; the old content is intact below.
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t old_size = chunk.size() * static_cast<std::size_t>(old_mib);
  bool old_intact = text.size() >= old_size;
  for (long i = 0; old_intact && i < old_mib; ++i) {
    old_intact = text.compare(text.size() - old_size + i * chunk.size(), chunk.size(), chunk) == 0;
  }
  const long starts =
      count_of(text.substr(0, text.size() - old_size), "] - => ListarVendedores\r\n");
  std::printf("log.txt: %.1f MiB; start lines %ld for %ld answered requests; old content %s\n",
              static_cast<double>(text.size()) / (1 << 20), starts, on.answered,
              old_intact ? "intact" : "DAMAGED");
  return starts == on.answered && old_intact ? 0 : 1;
}
