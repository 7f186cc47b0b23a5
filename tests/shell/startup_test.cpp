// The headless start of the real executable: its log lines, its exit statuses and its stop.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"

namespace merovan::testing {
namespace {

// The first two lines of every headless start, the prefix of both a successful start and a
// refusal.
constexpr const char* kCheckingLines =
    "Checando a porta do server...\n"
    "Checando conex\xC3\xA3o com o banco de dados...\n";
// Every start says whether a token is required; the test configurations set none.
constexpr const char* kOpenTokenLine =
    "ATEN\xC3\x87\xC3\x83O: nenhum token exigido ([SERVER] TOKEN_SHA256 ausente): qualquer um "
    "que alcance a porta pode chamar o servidor";

std::string port_line(std::uint16_t port) {
  return "PORT=" + std::to_string(port) + "\r\n";
}

TEST(HeadlessStart, LogsTheStartUpLinesServesAndStopsCleanlyOnSignal) {
  // Both signals must give a clean stop: exit status 0 and nothing on standard error.
  for (const int stop_signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop_signal);
    ServerProcess server;
    const auto port = start_serving(server);
    // Waiting for the token line, the last start-up line, makes the exact comparison below see the
    // complete output rather than part of it.
    ASSERT_TRUE(server.wait_for_output(kOpenTokenLine));
    EXPECT_EQ(server.out(), std::string(kCheckingLines) +
                                "Parametros de configura\xC3\xA7\xC3\xB5"
                                "es OK!\nServidor iniciado na porta " +
                                std::to_string(port) + "\n" + kOpenTokenLine + "\n");
    EXPECT_EQ(round_trip(port, make_request("GET", "/v1/accounts/validartoken")).status, 200);
    server.send_signal(stop_signal);
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_EQ(server.err(), "");
  }
}

TEST(HeadlessStart, AStopLetsTheRequestsInProgressFinish) {
  ServerProcess server;
  const auto port = start_serving(server, "[CONFIG]\r\nLOG=1\r\n");
  // The body selects from probe, a table that start_serving's database is expected to hold.
  const std::string body = R"({"pagina":"1","registrosPorPagina":"5","sql":"select x from probe"})";
  Connection in_flight(port);
  const auto request =
      make_request("POST", "/v1/sql/select", {"Content-Type: application/json"}, body);
  // The split point falls in the middle of the body: a 70-byte body, for example, leaves its last
  // 35 bytes unsent.
  const auto half = request.size() - body.size() / 2;
  in_flight.send(request.substr(0, half));  // headers in, body on its way
  // The first pause lets the server read the headers before the signal arrives. The second leaves
  // the signal pending while the body is still incomplete. The request must still get 200, and the
  // process must still exit 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.send_signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  in_flight.send(request.substr(half));
  const auto reply = in_flight.receive();
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_EQ(server.err(), "");
}

TEST(HeadlessStart, AHangUpDoesNotStopIt) {
  ServerProcess server;
  const auto port = start_serving(server);
  // SIGHUP must leave the process serving; 200 ms gives it time to act on the signal before the
  // request.
  server.send_signal(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(round_trip(port, make_request("GET", "/v1/accounts/validartoken")).status, 200);
  server.send_signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(HeadlessStart, ALogThatCannotBeWrittenIsReportedOnceAndStopsNothing) {
  ServerProcess server;
  // A file where the log folder should be: no day folder can be made.
  std::ofstream(server.dir() / "log") << "not a folder";
  const auto port = start_serving(server, "[CONFIG]\r\nLOG=1\r\n");
  // Three logged requests each fail to reach the log, yet every one must still be answered with
  // 200.
  for (int i = 0; i < 3; ++i) {
    const auto reply = round_trip(
        port,
        make_request("POST", "/v1/sql/select", {"Content-Type: application/json"},
                     R"({"pagina":"1","registrosPorPagina":"5","sql":"select x from probe"})"));
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  server.send_signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  const auto err = server.err();
  const auto first = err.find("The session log cannot be written");
  ASSERT_NE(first, std::string::npos) << err;
  // Searching again from just past the first match finds any repeat; one report is allowed,
  // however many writes fail.
  EXPECT_EQ(err.find("The session log cannot be written", first + 1), std::string::npos)
      << "reported more than once:\n"
      << err;
}

TEST(HeadlessStart, RefusesToServeWithoutPortOrDatabase) {
  struct Case {
    const char* name;
    bool with_port;
    bool with_database;
    std::string reason_line;  // empty: check only that some reason follows
  };
  const Case cases[] = {
      {"no port, database answers: an empty line follows", false, true, "\n"},
      {"database unreachable", true, false, ""},
      {"neither", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    const auto port = free_port();
    std::string ini = "[SERVER]\r\n";
    if (c.with_port) {
      ini += port_line(port);
    }
    // Without a database, SERVER holds a fixed Base64 value that these cases treat as a database
    // that cannot be reached.
    ini += c.with_database ? server.database_config()
                           : "SERVER=" + std::string("c3FsaXRlOm5vLWZvbGRlci9lcnAuZGI=") + "\r\n";
    server.write_config(ini);
    server.start();
    // Every refusal exits with status 1 and never prints the start line.
    EXPECT_EQ(server.wait_exit(), 1);
    const auto out = server.out();
    const std::string head = std::string(kCheckingLines) +
                             "Verifique o arquivo de configura\xC3\xA7\xC3\xB5"
                             "es merovan.ini\n";
    ASSERT_TRUE(out.starts_with(head)) << out;
    // Everything after the fixed head is the reason: a bare newline for a missing port, or the
    // database's message otherwise.
    const auto reason = out.substr(head.size());
    if (!c.reason_line.empty()) {
      EXPECT_EQ(reason, c.reason_line);
    } else {
      // More than one character means more than a bare newline.
      EXPECT_GT(reason.size(), 1u) << "the database's message is missing";
    }
    EXPECT_EQ(out.find("Servidor iniciado"), std::string::npos);
  }
}

TEST(HeadlessStart, PortInUseIsReportedWithoutTheStartLine) {
  ServerProcess first;
  const auto port = start_serving(first);
  ServerProcess second;
  second.write_config("[SERVER]\r\n" + port_line(port) + second.database_config());
  second.start();
  // The second process must exit 1, name the port on standard error and leave the first process
  // answering.
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_EQ(second.out().find("Servidor iniciado"), std::string::npos);
  EXPECT_NE(second.err().find(std::to_string(port)), std::string::npos) << second.err();
  EXPECT_EQ(round_trip(port, make_request("GET", "/v1/accounts/validartoken")).status, 200);
}

TEST(HeadlessStart, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* text_in_output;
  };
  // --help wins even after --headless and exits 0; an unknown argument exits 2 and is named in the
  // message.
  const Case cases[] = {
      {{"--help"}, 0, "--headless"},
      {{"--headless", "--help"}, 0, "--headless"},
      {{"--bogus"}, 2, "unknown argument --bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    ServerProcess server;
    server.start(c.args);
    EXPECT_EQ(server.wait_exit(), c.status);
    // Both streams are searched, since the test does not fix where each text is printed.
    EXPECT_NE((server.out() + server.err()).find(c.text_in_output), std::string::npos);
  }
}

}  // namespace
}  // namespace merovan::testing
