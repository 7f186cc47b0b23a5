// Round trips and wall time of one short session against the protocol test double on
// loopback: open, one COUNT, one page statement, log off. Our client and python-oracledb
// (thin mode) do the same work in the same run; the double counts round trips for both.
//
// Usage: oracle_bench [iterations]   (needs /usr/bin/python3 with python3-oracledb and
// python3-cryptography)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "db/oracle/session.hpp"
#include "oracle/oracle_double.hpp"

namespace {

namespace fs = std::filesystem;
using merovan::db::oracle::Session;
using merovan::db::oracle::testing::of_kind;
using merovan::db::oracle::testing::OracleDouble;
using merovan::db::oracle::testing::text_of;

constexpr const char* kCount = "SELECT COUNT(*) FROM produtos";
constexpr const char* kPage =
    "SELECT * FROM (SELECT CODIGO, DESCRICAO, PRECO, ALTERADO_EM FROM produtos ORDER BY CODIGO) "
    "WHERE ROWNUM <= 50";

// Round trips per connection as the double counted them ("close" events).
std::vector<long> round_trips_of(OracleDouble& server) {
  std::vector<long> out;
  for (const auto& close : of_kind(server.stop_and_read_events(), "close")) {
    out.push_back(std::atol(text_of(close, "round_trips").c_str()));
  }
  return out;
}

struct Figures {
  double median_ms = 0;
  double mean_ms = 0;
  double round_trips = 0;
};

Figures summarise(std::vector<double> ms, const std::vector<long>& trips) {
  Figures f;
  std::sort(ms.begin(), ms.end());
  f.median_ms = ms.empty() ? 0 : ms[ms.size() / 2];
  f.mean_ms =
      ms.empty() ? 0 : std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  f.round_trips = trips.empty()
                      ? 0
                      : static_cast<double>(std::accumulate(trips.begin(), trips.end(), 0L)) /
                            static_cast<double>(trips.size());
  return f;
}

void run_ours(const OracleDouble& server, int iterations, std::vector<double>& ms) {
  for (int i = 0; i < iterations; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Session session({server.easy_connect(), "scott", "tiger"});
    session.query(kCount);
    session.query(kPage);
    session.close();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
}

void run_python(const OracleDouble& server, int iterations, const fs::path& dir,
                std::vector<double>& ms) {
  const fs::path script = dir / "python_client.py";
  std::ofstream(script) << "import sys, time, oracledb\n"
                           "assert oracledb.is_thin_mode()\n"
                           "dsn, n = sys.argv[1], int(sys.argv[2])\n"
                           "for _ in range(n):\n"
                           "    t = time.perf_counter()\n"
                           "    c = oracledb.connect(user='scott', password='tiger', dsn=dsn)\n"
                           "    cur = c.cursor()\n"
                           "    cur.execute(\""
                        << kCount
                        << "\").fetchall()\n"
                           "    cur.execute(\""
                        << kPage
                        << "\").fetchall()\n"
                           "    cur.close()\n"
                           "    c.close()\n"
                           "    print((time.perf_counter() - t) * 1000.0)\n";
  const std::string command = "/usr/bin/python3 " + script.string() + " " + server.easy_connect() +
                              " " + std::to_string(iterations);
  FILE* pipe = ::popen(command.c_str(), "r");
  const std::size_t before = ms.size();
  char line[128];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
    ms.push_back(std::atof(line));
  }
  if (pipe == nullptr || ::pclose(pipe) != 0 ||
      ms.size() - before != static_cast<std::size_t>(iterations)) {
    std::fprintf(stderr, "python-oracledb run failed (is python3-oracledb installed?)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const fs::path dir = fs::temp_directory_path() / ("oracle-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<double> ours_ms;
  std::vector<double> python_ms;
  OracleDouble ours_server;
  OracleDouble python_server;
  // Alternate batches, so that a change in machine load touches both clients alike.
  constexpr int kBatches = 5;
  for (int b = 0; b < kBatches; ++b) {
    const int n = iterations / kBatches + (b < iterations % kBatches ? 1 : 0);
    if (n > 0) {
      run_ours(ours_server, n, ours_ms);
      run_python(python_server, n, dir, python_ms);
    }
  }
  const Figures ours = summarise(ours_ms, round_trips_of(ours_server));
  const Figures python = summarise(python_ms, round_trips_of(python_server));
  std::printf("session = connect + logon, COUNT, page of rows, logoff; %d sessions each\n",
              iterations);
  std::printf("%-22s %12s %14s %12s\n", "client", "round trips", "median ms", "mean ms");
  std::printf("%-22s %12.1f %14.2f %12.2f\n", "merovan (C++)", ours.round_trips, ours.median_ms,
              ours.mean_ms);
  std::printf("%-22s %12.1f %14.2f %12.2f\n", "python-oracledb thin", python.round_trips,
              python.median_ms, python.mean_ms);
  fs::remove_all(dir);
  return 0;
}
