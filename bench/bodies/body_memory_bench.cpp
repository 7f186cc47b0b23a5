// What a request body costs in memory once parsed. First the parser alone: for bodies of
// several shapes, the heap the parsed value takes against the text's size, and whether the
// server's budget (four times the text plus 64 KiB) lets it through. Then the real server:
// 32 clients send such a body at once, and the server's peak resident memory is read.
#include <malloc.h>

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
#include "demo_database.hpp"
#include "json/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodyBytes = std::size_t{4} << 20;  // the server's default body limit
constexpr int kClients = 32;

struct Shape {
  const char* name;
  std::string text;
};

// A body of about kBodyBytes: `head`, then `item` repeated, comma-separated, then `tail`.
std::string repeated(const std::string& head, const std::string& item, const std::string& tail) {
  std::string text = head;
  while (text.size() + item.size() + tail.size() + 1 < kBodyBytes) {
    text.append(item).append(",");
  }
  text.pop_back();
  return text.append(tail);
}

std::vector<Shape> shapes() {
  const std::string xml(kBodyBytes - 200, 'Q');
  // Built with append: GCC 12 sees a false overlap in chains of operator+ on long strings.
  std::string receipt = R"({"chave":"35261212345678000199650010000000011000000010","xml":")";
  receipt.append(kBodyBytes - 200, 'Q').append("\"}");
  const std::string long_member = std::string(R"("k":")").append(200, 'x').append("\"");
  return {
      {"receipt (one long Base64 member)", receipt},
      {"object of 200-character strings", repeated("{", long_member, "}")},
      {"object of tiny members", repeated("{", R"("k":0)", "}")},
      {"array of zeros", repeated(R"({"a":[)", "0", "]}")},
      {"array of empty arrays", repeated(R"({"a":[)", "[]", "]}")},
  };
}

std::size_t heap_in_use() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double mib(std::size_t bytes) {
  return static_cast<double>(bytes) / (1 << 20);
}

void parser_figures(const std::vector<Shape>& all) {
  std::printf("%-34s %10s %12s %7s  %s\n", "body", "text MiB", "parsed MiB", "ratio",
              "within 4x + 64 KiB");
  for (const auto& shape : all) {
    const std::size_t before = heap_in_use();
    std::size_t parsed = 0;
    {
      const auto value = merovan::json::parse(shape.text);
      parsed = heap_in_use() - before;
      if (!value) {
        std::fprintf(stderr, "%s did not parse\n", shape.name);
        std::exit(1);
      }
    }
    const bool accepted =
        merovan::json::parse(shape.text, 4 * shape.text.size() + (64 << 10)).has_value();
    std::printf("%-34s %10.2f %12.2f %6.1fx  %s\n", shape.name, mib(shape.text.size()), mib(parsed),
                static_cast<double>(parsed) / static_cast<double>(shape.text.size()),
                accepted ? "parsed" : "refused (answered as no JSON object)");
  }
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

void server_figures(const Shape& shape) {
  merovan::testing::ServerProcess server;
  merovan::erp::create_demo_database(server.dir() / "demo.db");
  const auto port = merovan::testing::serve_on_free_port(
      server,
      "SERVER=" + merovan::base64_encode("sqlite:demo.db") + "\r\n[CONFIG]\r\nEMPR_ID=1\r\n");
  const long idle_kib = peak_resident_kib(server.pid());
  const std::string request = merovan::testing::make_request(
      "POST", "/v1/vendedores/listarvendedores", {"Content-Type: application/json"}, shape.text);
  std::vector<int> statuses(kClients);
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      merovan::testing::Connection connection(port);
      connection.send(request);
      statuses[i] = connection.receive(std::chrono::minutes(2)).status;
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  int answered = 0;
  for (const int status : statuses) {
    answered += status != 0 ? 1 : 0;
  }
  std::printf(
      "%d clients x %.1f MiB, %s: %d answered (status %d) in %.2f s; server peak resident "
      "memory %.1f MiB (%.1f MiB before)\n",
      kClients, mib(shape.text.size()), shape.name, answered, statuses.front(), seconds,
      static_cast<double>(peak_resident_kib(server.pid())) / 1024.0,
      static_cast<double>(idle_kib) / 1024.0);
}

}  // namespace

int main() {
  const auto all = shapes();
  parser_figures(all);
  server_figures(all[0]);
  server_figures(all[2]);
  return 0;
}
