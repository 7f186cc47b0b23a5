// The real merovan-server executable on a loopback port, talked to over raw sockets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"
#include "base/text.hpp"
#include "demo_database.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::testing {
namespace {

constexpr const char* kOnlineBody =
    R"({"sucesso":true,"mensagem":"Token v\u00E1lido","dados":null,"erro":null})";

class ServerProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    port_ = start_serving(*server_);
  }
  static void TearDownTestSuite() { delete server_; }

  static ServerProcess* server_;
  static std::uint16_t port_;
};
ServerProcess* ServerProcessTest::server_ = nullptr;
std::uint16_t ServerProcessTest::port_ = 0;

TEST_F(ServerProcessTest, OnlineCheckAnswersByteForByte) {
  const auto reply = round_trip(port_, "GET /v1/accounts/validartoken HTTP/1.1\r\n\r\n");
  const std::string body = kOnlineBody;
  EXPECT_EQ(reply.raw,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: "
            "close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST_F(ServerProcessTest, AnswersTheWireCasesOfTheRouteTable) {
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;
  };
  const std::string json = "Content-Type: application/json";
  const Case cases[] = {
      {"authorization header accepted and ignored",
       make_request("GET", "/v1/accounts/validartoken", {"Authorization: Bearer anything"}), 200,
       kOnlineBody},
      {"trailing slash", make_request("GET", "/v1/accounts/validartoken/"), 200, kOnlineBody},
      {"upper-case segment", make_request("GET", "/V1/accounts/validartoken"), 404, "Not Found"},
      {"unknown route",
       make_request("POST", "/v2/cuponsfiscais/inserircupomfiscal/cancelado", {json}, "{}"), 404,
       "Not Found"},
      {"wrong method", make_request("POST", "/v1/accounts/validartoken", {json}, "{}"), 405,
       "Method Not Allowed"},
      {"invalid UTF-8 body", make_request("POST", "/v1/caixas/abrir", {json}, "{\"a\":\"\xE7\"}"),
       500,
       "<html><body><h1>Internal Application Error</h1>\r\n<p>No mapping for the Unicode "
       "character exists in the target multi-byte code page\r\n<p><hr "
       "width=\"100%\"><i>/v1/caixas/abrir</i></body></html>"},
      {"malformed HTTP", "NOT HTTP AT ALL\r\n\r\n", 400, "Bad Request"},
      {"oversized body",
       "POST /v1/caixas/abrir HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
       "100000000\r\n\r\n",
       413, "Request body larger than 4096 KiB refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = round_trip(port_, c.request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("Connection"), "close");
  }
}

TEST_F(ServerProcessTest, ClientsStillSendingTheirRequestsTakeNoRequestSlot) {
  // More slow clients than there are slots, each with its headers in and its body on the way.
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<Connection>(port_));
    slow.back()->send("GET /v1/accounts/validartoken HTTP/1.1\r\nContent-Length: 2\r\n\r\n{");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto prompt = round_trip(port_, make_request("GET", "/v1/accounts/validartoken"));
  EXPECT_EQ(prompt.status, 200) << "slow clients locked a prompt one out";
  for (auto& connection : slow) {
    connection->send("}");
    EXPECT_EQ(connection->receive().status, 200);
  }
}

TEST_F(ServerProcessTest, AClientThatStallsIsAnsweredWith408) {
  Connection headers_cut(port_);
  headers_cut.send("GET /v1/accounts/validartoken HTTP/1.1\r\nHost: x");
  Connection body_cut(port_);
  body_cut.send("POST /v1/caixas/abrir HTTP/1.1\r\nContent-Length: 10\r\n\r\n{");
  for (auto* connection : {&headers_cut, &body_cut}) {
    const auto reply = connection->receive(std::chrono::seconds(30));
    EXPECT_EQ(reply.status, 408);
    EXPECT_EQ(reply.body, "Request Timeout");
  }
}

TEST(ServerProcessLimit, ThirtyTwoCompleteRequestsAreInProgressAndTheNextIsRefused) {
  ServerProcess server;
  erp::create_demo_database(server.dir() / "demo.db");
  const auto port = serve_on_free_port(
      server, "SERVER=" + base64_encode("sqlite:demo.db") + "\r\n[CONFIG]\r\nEMPR_ID=1\r\n");
  // The test holds the database's write lock: every opening of a register waits on it.
  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open((server.dir() / "demo.db").c_str(), &lock), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(std::make_unique<Connection>(port));
    held.back()->send(make_request("POST", "/v1/caixas/abrir", {"Content-Type: application/json"},
                                   R"({"numeroCaixa":")" + std::to_string(i + 1) + R"("})"));
  }
  HttpReply refused;
  for (int attempt = 0; attempt < 200 && refused.status != 500; ++attempt) {
    refused = round_trip(port, make_request("GET", "/v1/accounts/validartoken"));
    if (refused.status != 500) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(refused.body,
            "Maximum number of concurrent connections exceeded.  Please try again later");
  sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(lock);
  for (auto& connection : held) {
    EXPECT_EQ(connection->receive().status, 200);
  }
  EXPECT_EQ(round_trip(port, make_request("GET", "/v1/accounts/validartoken")).status, 200);
}

TEST(ServerProcessOutage, RequestsFailClearlyWhileTheDatabaseIsGoneAndServiceReturnsWithIt) {
  ServerProcess server;
  erp::create_demo_database(server.dir() / "demo.db");
  const auto port = serve_on_free_port(
      server, "SERVER=" + base64_encode("sqlite:demo.db") + "\r\n[CONFIG]\r\nEMPR_ID=1\r\n");
  const auto statuses = [&] {
    std::string seen;
    for (int i = 0; i < 5; ++i) {
      Connection connection(port);
      connection.send(make_request("POST", "/v1/vendedores/listarvendedores",
                                   {"Content-Type: application/json"},
                                   R"({"pagina":"1","registrosPorPagina":"2"})"));
      const auto reply = connection.receive(std::chrono::seconds(5));
      seen +=
          std::to_string(reply.status) +
          (reply.status == 400 && reply.body.find("EUniError") == std::string::npos ? "?" : "") +
          " ";
    }
    return seen;
  };
  EXPECT_EQ(statuses(), "200 200 200 200 200 ");
  std::filesystem::rename(server.dir() / "demo.db", server.dir() / "demo.aside");
  EXPECT_EQ(statuses(), "400 400 400 400 400 ") << "answers from a database that is gone";
  std::filesystem::rename(server.dir() / "demo.aside", server.dir() / "demo.db");
  EXPECT_EQ(statuses(), "200 200 200 200 200 ");
}

TEST(ServerProcessToken, ConfiguredTokenIsRequiredAndNeverLogged) {
  ServerProcess server;
  // SHA-256 of "s3cret".
  const auto port = start_serving(
      server,
      "TOKEN_SHA256=1ec1c26b50d5d3c58d9583181af8076655fe00756bf7285940ba3670f99fcba0\r\n"
      "[CONFIG]\r\nLOG=1\r\n");
  const auto refused = round_trip(
      port, make_request("GET", "/v1/accounts/validartoken", {"Authorization: Bearer wrong"}));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(
      refused.body,
      R"({"sucesso":"false","mensagem":"EAuthError","dados":"","erro":"Token ausente ou inv\u00E1lido"})");
  const auto accepted = round_trip(
      port, make_request("GET", "/v1/accounts/validartoken", {"Authorization: Bearer s3cret"}));
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body, kOnlineBody);

  // Refused when the headers arrive: the body it announces is never waited for.
  Connection big_body(port);
  big_body.send(
      "POST /v1/caixas/abrir HTTP/1.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 3000000\r\n\r\n{");
  const auto early = big_body.receive(std::chrono::seconds(5));
  EXPECT_EQ(early.status, 401);
  EXPECT_EQ(early.body, refused.body);

  EXPECT_EQ(server.out().find("s3cret"), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server.dir())) {
    if (entry.is_regular_file() && entry.path().filename() != "merovan-server") {
      EXPECT_EQ(read_file(entry.path()).find("s3cret"), std::string::npos) << entry.path();
    }
  }
}

TEST(ServerProcessToken, AConfigurationThatCannotBeReadKeepsTheTokenRequired) {
  ServerProcess server;
  // SHA-256 of "s3cret".
  const auto port = start_serving(
      server, "TOKEN_SHA256=1ec1c26b50d5d3c58d9583181af8076655fe00756bf7285940ba3670f99fcba0\r\n");
  const auto without_token = [&] {
    return round_trip(port, make_request("GET", "/v1/accounts/validartoken")).status;
  };
  EXPECT_EQ(without_token(), 401);
  const auto ini = server.dir() / "merovan.ini";
  std::filesystem::remove(ini);
  EXPECT_EQ(without_token(), 401) << "a removed file opened the server";
  server.write_config("\x01\x02 garbage, no sections at all");
  EXPECT_EQ(without_token(), 401) << "a damaged file opened the server";
  EXPECT_NE(server.err().find("the token setting read last stays in force"), std::string::npos);
}

// CPU seconds the process has used so far.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) {  // user and system time
      ticks += std::stol(field);
    }
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST(ServerProcessDescriptors, OutOfDescriptorsItWaitsInsteadOfSpinningAndRecovers) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime needs descriptors of its own (the vptr check probes memory through
  // a pipe) and reports a false error once the server has none left.
  GTEST_SKIP() << "not meaningful in a sanitizer build";
#endif
  ServerProcess server;
  server.set_open_file_limit(64);
  const auto port = start_serving(server);
  // More idle connections than the process may have descriptors.
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 80; ++i) {
    idle.push_back(std::make_unique<Connection>(port));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double before = cpu_seconds(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(cpu_seconds(server.pid()) - before, 0.3) << "the accept loop spins";
  idle.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(round_trip(port, make_request("GET", "/v1/accounts/validartoken")).status, 200);
}

TEST(ServerProcessBurst, TwoThousandConnectionsFromSixtyFourClientsAreAllAnswered) {
  ServerProcess server;
  const auto port = start_serving(server);
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 64; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 32; ++i) {
        Connection connection(port);
        connection.send(make_request("GET", "/v1/accounts/validartoken"));
        const auto reply = connection.receive(std::chrono::seconds(10));
        answered += reply.status == 200 || reply.status == 500 ? 1 : 0;
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_EQ(answered.load(), 64 * 32);
}

TEST(ServerProcessLog, AStopWritesEveryEntryStillQueued) {
  ServerProcess server;
  const auto port = start_serving(server, "[CONFIG]\r\nLOG=1\r\n");
  constexpr int kRequests = 20;
  for (int i = 0; i < kRequests; ++i) {
    round_trip(port, make_request("POST", "/v1/sql/select", {"Content-Type: application/json"},
                                  R"({"pagina":"1","registrosPorPagina":"1","sql":"select )" +
                                      std::to_string(i) + R"( from nada"})"));
  }
  server.send_signal(SIGTERM);
  ASSERT_EQ(server.wait_exit(), 0);
  std::string log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server.dir() / "log")) {
    if (entry.path().filename() == "log.txt") {
      log = read_file(entry.path());
    }
  }
  for (int i = 0; i < kRequests; ++i) {
    const auto statement =
        "SELECT COUNT(*) as QTDE FROM (SELECT " + std::to_string(i) + " FROM NADA)";
    EXPECT_NE(log.find(statement), std::string::npos) << statement;
  }
}

}  // namespace
}  // namespace merovan::testing
