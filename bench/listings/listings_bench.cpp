// The catalogue download of a POS at the start of its day, against the real server on a large
// demo catalogue: every page of 500 products through HTTP with gzip, one after the other. The
// same count and page statements are then run straight on the SQLite file, which is the
// database's own share of the time; last, 32 clients fetch pages at once while the server's
// peak resident memory is read.
//
// Usage: listings_bench [products] [page size]   (defaults: 20000 and 500)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"
#include "base/text.hpp"
#include "db/connection.hpp"
#include "db/query.hpp"
#include "demo_database.hpp"
#include "json/text.hpp"
#include "queries/listings.hpp"

namespace {

using merovan::testing::ServerProcess;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string page_body(int page, int size) {
  return R"({"pagina":")" + std::to_string(page) + R"(","registrosPorPagina":")" +
         std::to_string(size) + R"(","ordenarPor":"CODIGO"})";
}

struct Page {
  int rows = 0;
  int pages = 0;
  double seconds = 0;  // request sent to last byte received; decoding is the client's own time
};

// One page as a POS asks for it: gzip accepted, body inflated and parsed. The wait is long:
// with 32 clients at once on a small machine a page may queue behind many others.
Page fetch(std::uint16_t port, int page, int size) {
  const auto start = Clock::now();
  merovan::testing::Connection connection(port);
  connection.send(merovan::testing::make_request(
      "POST", "/v1/produtos/listarprodutos",
      {"Content-Type: application/json", "Accept-Encoding: gzip"}, page_body(page, size)));
  const auto reply = connection.receive(std::chrono::minutes(5));
  const double seconds = seconds_since(start);
  const auto body = reply.header("Content-Encoding") == "gzip"
                        ? merovan::testing::inflate(reply.body, 31).value_or("")
                        : reply.body;
  const auto result = merovan::json::parse(body);
  if (reply.status != 200 || !result) {
    std::fprintf(stderr, "page %d failed: %d %s\n", page, reply.status, body.c_str());
    std::exit(1);
  }
  return {std::stoi(result->find("registros")->as_string()),
          std::stoi(result->find("totalDePaginas")->as_string()), seconds};
}

long peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int products = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int size = argc > 2 ? std::atoi(argv[2]) : 500;

  ServerProcess server;
  const auto database = server.dir() / "big.db";
  std::printf("building a demo catalogue of %d generated products...\n", products);
  merovan::erp::create_demo_database(database, {.products = products});
  const std::uint16_t port = merovan::testing::serve_on_free_port(
      server,
      "SERVER=" + merovan::base64_encode("sqlite:big.db") + "\r\n[CONFIG]\r\nEMPR_ID=1\r\n");

  // 1. The whole catalogue through HTTP, page after page.
  auto start = Clock::now();
  long rows = 0;
  int pages = 1;
  double server_seconds = 0;
  for (int page = 1; page <= pages; ++page) {
    const Page got = fetch(port, page, size);
    rows += got.rows;
    pages = got.pages;
    server_seconds += got.seconds;
  }
  std::printf("wall time with the client's own inflating and parsing: %.3f s\n",
              seconds_since(start));
  std::printf("HTTP download: %d pages, %ld products in %.3f s of round trips (%.0f products/s)\n",
              pages, rows, server_seconds, static_cast<double>(rows) / server_seconds);

  // 2. The same statements straight on the file: each page request counts, then pages.
  merovan::db::ConnectParams params;
  params.server = "sqlite:" + database.string();
  const auto connection = merovan::db::connect(params);
  const auto clauses = merovan::queries::product_clauses(1);
  const auto count_sql =
      merovan::db::as_read_back_lines(merovan::queries::listing_count_statement(clauses, ""));
  double count_seconds = 0;
  double page_seconds = 0;
  long database_rows = 0;
  for (int page = 1; page <= pages; ++page) {
    start = Clock::now();
    connection->query(count_sql);
    count_seconds += seconds_since(start);
    merovan::queries::PageRequest request;
    request.pagina = std::to_string(page);
    request.ordenarPor = "CODIGO";
    request.registrosPorPagina = std::to_string(size);
    const auto page_sql =
        merovan::db::as_read_back_lines(merovan::queries::listing_page_statement(clauses, request));
    start = Clock::now();
    database_rows += static_cast<long>(connection->query(page_sql).row_count());
    page_seconds += seconds_since(start);
  }
  const double database_seconds = count_seconds + page_seconds;
  std::printf("database alone: %ld products in %.3f s (counts %.3f s, pages %.3f s)\n",
              database_rows, database_seconds, count_seconds, page_seconds);
  std::printf("server/database: %.3f (the server adds %.1f %%; goal: at most 25 %%)\n",
              server_seconds / database_seconds, 100.0 * (server_seconds / database_seconds - 1.0));

  // 3. 32 clients at once, each fetching a few pages of its own.
  constexpr int kClients = 32;
  constexpr int kPagesEach = 1;
  start = Clock::now();
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kPagesEach; ++i) {
        fetch(port, (c * kPagesEach + i) % pages + 1, size);
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  std::printf(
      "%d clients x %d pages of %d in %.3f s; server peak resident memory: %.1f MiB "
      "(goal: under 150 MiB)\n",
      kClients, kPagesEach, size, seconds_since(start),
      static_cast<double>(peak_resident_kib(server.pid())) / 1024.0);
  return 0;
}
