// Receipt intake through HTTP on the substitute ERP: concurrent clients, each sending its
// own receipts with a 10 KB XML document through version 4 for a fixed time. Prints receipts
// per second, the latency median and 99th percentile and the failures, then checks that
// every receipt answered as stored is in the table with its document byte for byte.
//
// With "oracle" as fourth argument the server runs on the Oracle provider against the protocol
// double instead (ORACLE_DOUBLE_DIR names it), which keeps no table: there the bench prints
// the sessions, round trips and statements the intake cost, per receipt, in place of the check.
//
// Usage: pos_intake_bench [clients=32] [seconds=20] [document_bytes=10240] [sqlite|oracle]
#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"
#include "base/text.hpp"
#include "oracle/oracle_double.hpp"
#include "pos/pos_server.hpp"

namespace {

using merovan::pos::testing::envelope;
using merovan::pos::testing::PosServer;
using merovan::pos::testing::receipt_body;
using Clock = std::chrono::steady_clock;

// An NFC-e shaped document of at least `bytes` bytes, different for every key.
std::string document_of(const std::string& key, std::size_t bytes) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\"><NFe>"
      "<infNFe Id=\"NFe" +
      key + "\"><emit><xNome>Padaria S\xC3\xA3o Jo\xC3\xA3o d'Oeste</xNome></emit>";
  for (int item = 1; xml.size() + 40 < bytes; ++item) {
    xml += "<det nItem=\"" + std::to_string(item) + "\"><prod><cProd>" +
           std::to_string(1000 + item) +
           "</cProd><xProd>CAF\xC3\x89 TORRADO 500G</xProd><vProd>18.90</vProd></prod></det>";
  }
  return xml + "</infNFe></NFe></nfeProc>";
}

using Post = std::function<merovan::testing::HttpReply(std::string_view, std::string_view)>;

// The server on the Oracle provider, in front of the double with the POS tables' scenario.
class OracleTarget {
 public:
  OracleTarget() : database_({}, MEROVAN_POS_SCENARIO) {
    port_ = merovan::testing::serve_on_free_port(
        server_, "SERVER=" + merovan::base64_encode(database_.easy_connect()) +
                     "\r\nSERVER1=" + merovan::base64_encode("scott") +
                     "\r\nSERVER2=" + merovan::base64_encode("tiger") +
                     "\r\n[CONFIG]\r\nEMPR_ID=1\r\nUSR_ID=5\r\nLOG=0\r\n");
  }
  merovan::testing::HttpReply post(std::string_view path, std::string_view body) const {
    return merovan::testing::round_trip(
        port_,
        merovan::testing::make_request("POST", path, {"Content-Type: application/json"}, body));
  }
  // Stops the server, so that its sessions log off and the double counts their round trips.
  void report(std::size_t receipts) {
    server_.send_signal(SIGTERM);
    server_.wait_exit();
    using merovan::db::oracle::testing::of_kind;
    using merovan::db::oracle::testing::text_of;
    const auto events = database_.stop_and_read_events();
    const auto closes = of_kind(events, "close");
    long round_trips = 0;
    for (const auto& close : closes) {
      round_trips += std::atol(text_of(close, "round_trips").c_str());
    }
    const auto executes = of_kind(events, "execute").size();
    const auto per_receipt = [&](double total) {
      return receipts == 0 ? 0.0 : total / static_cast<double>(receipts);
    };
    std::printf("sessions           %zu\n", closes.size());
    std::printf("round trips        %ld, %.2f per receipt\n", round_trips,
                per_receipt(static_cast<double>(round_trips)));
    std::printf("statements         %zu, %.2f per receipt\n", executes,
                per_receipt(static_cast<double>(executes)));
    std::printf("double's warnings  %zu, violations %zu\n", of_kind(events, "warning").size(),
                of_kind(events, "violation").size());
  }

 private:
  merovan::db::oracle::testing::OracleDouble database_;
  merovan::testing::ServerProcess server_;
  std::uint16_t port_ = 0;
};

struct ClientResult {
  std::vector<double> latencies_ms;
  std::vector<std::string> stored_keys;
  long failures = 0;
  std::string first_failure;
};

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 32;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::size_t document_bytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10240;
  const bool on_oracle = argc > 4 && std::string_view(argv[4]) == "oracle";
  const std::string stored = envelope(true, "Cupom cadastrado com sucesso!");

  std::unique_ptr<PosServer> server;
  std::unique_ptr<OracleTarget> oracle;
  Post post;
  if (on_oracle) {
    oracle = std::make_unique<OracleTarget>();
    post = [&](std::string_view path, std::string_view body) { return oracle->post(path, body); };
  } else {
    server = std::make_unique<PosServer>(std::string_view{}, /*log=*/false);
    post = [&](std::string_view path, std::string_view body) { return server->post(path, body); };
  }
  std::vector<ClientResult> results(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  threads.reserve(results.size());
  const auto start = Clock::now();
  const auto stop = start + std::chrono::seconds(seconds);
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& result = results[static_cast<std::size_t>(c)];
      for (long n = 0; Clock::now() < stop; ++n) {
        const std::string key = "bench-" + std::to_string(c) + "-" + std::to_string(n);
        const auto body = receipt_body(key, document_of(key, document_bytes), std::to_string(n),
                                       "1", std::to_string(c + 1));
        const auto sent = Clock::now();
        std::string answer;
        try {
          const auto reply = post("/v4/cuponsfiscais/inserircupomfiscal", body);
          answer = std::to_string(reply.status) + " " + reply.body;
        } catch (const std::exception& e) {
          answer = e.what();
        }
        result.latencies_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        if (answer == "200 " + stored) {
          result.stored_keys.push_back(key);
        } else if (result.failures++ == 0) {
          result.first_failure = answer;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> latencies;
  std::vector<std::string> keys;
  long failures = 0;
  std::string first_failure;
  for (auto& r : results) {
    latencies.insert(latencies.end(), r.latencies_ms.begin(), r.latencies_ms.end());
    keys.insert(keys.end(), r.stored_keys.begin(), r.stored_keys.end());
    failures += r.failures;
    if (first_failure.empty()) {
      first_failure = r.first_failure;
    }
  }
  std::sort(latencies.begin(), latencies.end());
  const auto percentile = [&](double p) {
    return latencies.empty()
               ? 0.0
               : latencies[std::min(
                     latencies.size() - 1,
                     static_cast<std::size_t>(p * static_cast<double>(latencies.size())))];
  };
  std::printf("clients %d, %d s, documents of %zu bytes, version 4, %s\n", clients, seconds,
              document_bytes, on_oracle ? "Oracle client against the protocol double" : "SQLite");
  std::printf("receipts sent      %zu\n", latencies.size());
  std::printf("receipts stored    %zu\n", keys.size());
  std::printf("receipts/s         %.1f\n", static_cast<double>(keys.size()) / elapsed);
  std::printf("latency median     %.1f ms\n", percentile(0.5));
  std::printf("latency p99        %.1f ms (goal: at most 50 ms, %s)\n", percentile(0.99),
              percentile(0.99) <= 50.0 ? "met" : "not met");
  std::printf("failures           %ld%s%s\n", failures, failures ? ", first: " : "",
              first_failure.substr(0, 200).c_str());
  if (on_oracle) {
    oracle->report(keys.size());
    return failures == 0 ? 0 : 1;
  }

  std::map<std::string, std::string> table;
  for (auto& row : server->rows(
           "SELECT CF_CHAVE, CF_ARQUIVO_XML FROM CUPOM_FISCAL_XML WHERE CF_CHAVE LIKE 'bench-%'")) {
    table[row[0].value_or("")] = row[1].value_or("<null>");
  }
  long missing = 0;
  long different = 0;
  for (const auto& key : keys) {
    const auto found = table.find(key);
    if (found == table.end()) {
      ++missing;
    } else if (found->second != document_of(key, document_bytes)) {
      ++different;
    }
  }
  std::printf(
      "check              %zu rows in the table; %ld stored receipts missing, %ld with "
      "another document\n",
      table.size(), missing, different);
  return failures == 0 && missing == 0 && different == 0 ? 0 : 1;
}
