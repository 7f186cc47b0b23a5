// The server as an attacker on the shop's network meets it: idle connections, endless
// statements, SQL that reaches past the data, text that forges log entries, bodies sent
// whole before the answer is read. The real executable, over loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"
#include "demo_database.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::testing {
namespace {

using namespace std::chrono_literals;

// Creates the demo ERP database in the server's folder and returns its SERVER line, base64-encoded
// as the configuration expects. Callers append further settings after this line.
std::string demo_server_config(const ServerProcess& server) {
  erp::create_demo_database(server.dir() / "demo.db");
  return "SERVER=" + base64_encode("sqlite:demo.db") + "\r\n";
}

std::string select_request(std::string_view sql_json) {
  return make_request(
      "POST", "/v1/sql/select", {"Content-Type: application/json"},
      R"({"pagina":"1","registrosPorPagina":"10","sql":")" + std::string(sql_json) + R"("})");
}

// Collects every file at any depth under log/ whose name ends in _err.txt. When there is no log
// folder it returns an empty list instead of letting the directory iterator throw.
std::vector<std::filesystem::path> error_files(const ServerProcess& server) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(server.dir() / "log")) {
    return files;
  }
  for (const auto& item : std::filesystem::recursive_directory_iterator(server.dir() / "log")) {
    if (item.is_regular_file() && item.path().filename().string().ends_with("_err.txt")) {
      files.push_back(item.path());
    }
  }
  return files;
}

// Masks off the setuid, setgid and sticky bits, so the result compares directly with kOwnerOnly
// (0600).
std::filesystem::perms mode_of(const std::filesystem::path& file) {
  return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
}
constexpr auto kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Connections that send half a header and then nothing.
std::vector<std::unique_ptr<Connection>> idle_connections(std::uint16_t port, const char* from,
                                                          int count) {
  // Each connection sends a request line and an unterminated Host header. The server never sees
  // the blank line that ends the head and must keep the socket waiting. The returned owners keep
  // the sockets open for as long as the caller holds them.
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < count; ++i) {
    idle.push_back(std::make_unique<Connection>(port, from));
    idle.back()->send("GET /v1/accounts/validartoken HTTP/1.1\r\nHost: x");
  }
  return idle;
}

TEST(ServerSecurity, IdleHalfHeadersFromOneAddressDoNotKeepAnotherFromItsAnswer) {
  ServerProcess server;
  // Raises the child's descriptor limit so that 300 sockets from one address, or 9 × 60 = 540
  // across addresses, cannot run out of descriptors. That way any refusal comes from the server's
  // own limits on held connections.
  server.set_open_file_limit(4096);
  const auto port = start_serving(server);
  struct Case {
    const char* name;
    std::vector<const char*> attackers;
    int per_attacker;
  };
  // One address far beyond its few places; then enough addresses to fill every place.
  const std::vector<Case> cases{
      {"one address", {"127.0.0.2"}, 300},
      {"all places",
       {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5", "127.0.1.6", "127.0.1.7",
        "127.0.1.8", "127.0.1.9"},
       60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // idle is declared inside the loop, so its sockets close at the end of each case, before the
    // next case opens its own.
    std::vector<std::unique_ptr<Connection>> idle;
    for (const char* from : c.attackers) {
      auto more = idle_connections(port, from, c.per_attacker);
      std::move(more.begin(), more.end(), std::back_inserter(idle));
    }
    // Gives the server time to accept every idle connection before the measured client arrives.
    std::this_thread::sleep_for(200ms);
    Connection client(port, "127.0.0.3");
    client.send(make_request("GET", "/v1/accounts/validartoken"));
    EXPECT_EQ(client.receive(5s).status, 200);
  }
}

TEST(ServerSecurity, AnEndlessStatementStopsAtTheTimeLimitOrWhenItsClientLeaves) {
  ServerProcess server;
  // STATEMENT_TIMEOUT=2 allows the endless count two seconds. The reply must be a 400 naming the
  // setting, well within the 6 second bound checked below.
  const auto port = serve_on_free_port(
      server, demo_server_config(server) + "STATEMENT_TIMEOUT=2\r\n[CONFIG]\r\nLOG=1\r\n");
  // The recursive CTE has no stop condition, so count(*) never finishes on its own.
  constexpr std::string_view kEndless =
      "with c(x) as (select 1 from dual union all select x + 1 from c) select count(*) from c";
  const auto started = std::chrono::steady_clock::now();
  const auto reply = round_trip(port, select_request(kEndless));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("EUniError"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("STATEMENT_TIMEOUT"), std::string::npos) << reply.body;
  EXPECT_LT(took, 6s);

  // 32 clients start one each and leave: their statements stop, and their slots serve others.
  ServerProcess patient;
  // Here the limit is 600 seconds, so within the test only the clients leaving can stop the 32
  // statements.
  const auto patient_port = serve_on_free_port(
      patient, demo_server_config(patient) + "STATEMENT_TIMEOUT=600\r\n[CONFIG]\r\nLOG=1\r\n");
  {
    // Leaving the enclosing block destroys all 32 connections half a second after sending, so
    // their statements are already running when the clients go.
    std::vector<std::unique_ptr<Connection>> leaving;
    for (int i = 0; i < 32; ++i) {
      leaving.push_back(std::make_unique<Connection>(patient_port));
      leaving.back()->send(select_request(kEndless));
    }
    std::this_thread::sleep_for(500ms);
  }
  HttpReply after;
  // Polls for up to about 5 seconds (50 × 100 ms) until a plain select is answered. That answer
  // needs the slots the abandoned statements held.
  for (int attempt = 0; attempt < 50 && after.status != 200; ++attempt) {
    std::this_thread::sleep_for(100ms);
    after = round_trip(patient_port, select_request("select 1 x from dual"));
  }
  EXPECT_EQ(after.status, 200) << after.raw;
  bool cancelled_logged = false;
  // The log line may land after the replies, so the search retries every 100 ms for up to about 5
  // seconds.
  for (int attempt = 0; attempt < 50 && !cancelled_logged; ++attempt) {
    for (const auto& file : error_files(patient)) {
      cancelled_logged |=
          read_file(file).find("the client closed its connection") != std::string::npos;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(cancelled_logged);
}

TEST(ServerSecurity, ClientSqlReachesTheErpsDataAndNothingElse) {
  ServerProcess server;
  const auto port = serve_on_free_port(server, demo_server_config(server));
  const char* refused[] = {
      "select fts3_tokenizer('simple') x from dual",
      "select * from pragma_database_list",
      "select name from pragma_table_info('PRODUTO')",
      "select load_extension('/tmp/x') x from dual",
      "select sqlite_version() x from dual",
      "select name from sqlite_master",
      "select zeroblob(1000000000) x from dual",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    const auto reply = round_trip(port, select_request(sql));
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find("EUniError"), std::string::npos) << reply.body;
    // Refused by the guard, or earlier by the Oracle dialect as a function Oracle lacks.
    EXPECT_TRUE(reply.body.find("not authorized") != std::string::npos ||
                reply.body.find("ORA-00904") != std::string::npos)
        << reply.body;
  }
  // The same refusal must cover the listing route's filtroSql fragment, where the function sits
  // inside length() in a WHERE comparison. The j raw-string delimiter is needed because the
  // fragment contains )" which would end a plain raw string.
  const auto listing = round_trip(
      port, make_request("POST", "/v1/produtos/listarprodutos", {"Content-Type: application/json"},
                         R"({"pagina":"1","registrosPorPagina":"5",)"
                         R"j("filtroSql":"PRODUTO.PROD_ID = length(fts3_tokenizer('simple'))"})j"));
  EXPECT_EQ(listing.status, 400);
  EXPECT_NE(listing.body.find("not authorized"), std::string::npos) << listing.body;
  // What the dialect needs still runs.
  const auto allowed = round_trip(
      port,
      select_request("select nvl(max(prod_id), 0) m, decode(1, 1, 'a', 'b') d, "
                     "to_char(sysdate, 'YYYY') y, upper(substr('abc', 1, 2)) s from produto"));
  EXPECT_EQ(allowed.status, 200) << allowed.body;
}

TEST(ServerSecurity, LogsHoldNoForgedEntryNoControlCharactersAndOnlyTheirOwnerReadsThem) {
  ServerProcess server;
  const auto port =
      serve_on_free_port(server, demo_server_config(server) + "[CONFIG]\r\nLOG=1\r\n");
  // A receipt document that carries a line break and a line that looks like an entry.
  const auto planted = round_trip(
      port, make_request(
                "POST", "/v1/cuponsfiscais/inserircupomfiscal", {"Content-Type: application/json"},
                R"({"numeroChaveNf":"35\u001b[2J\u000b","numeroNf":"1","xmlNf":")" +
                    base64_encode("doc\r\n[23:59:59:999] - => AbrirCaixa\x1b[2J") + R"("})"));
  // The receipt must be accepted. numeroChaveNf carries escape and vertical-tab characters as JSON
  // escapes, while xmlNf carries CR LF, a timestamped line and an escape sequence inside base64.
  EXPECT_EQ(planted.status, 200) << planted.body;
  // The failing conversion's literal holds control characters too, so that text reaches an error
  // file.
  const auto failing =
      round_trip(port, select_request(R"(select to_number('1\u001b\u000b') x from dual)"));
  EXPECT_EQ(failing.status, 400);
  // Returns only once a later marker request appears in log.txt, so the entries of both requests
  // above have had their chance to be written.
  const auto log = settled_session_log(server, port);
  // No line may begin with the planted timestamp. The expected form keeps the CR LF but follows it
  // with a space, and writes the escape byte as \x1B before the closing quote.
  EXPECT_EQ(log.find("\r\n[23:59:59:999]"), std::string::npos);
  EXPECT_NE(log.find("\r\n [23:59:59:999] - => AbrirCaixa\\x1B[2J'"), std::string::npos) << log;
  // Control bytes in the key are logged as upper-case hex escapes inside quotes: ESC becomes \x1B
  // and the vertical tab becomes \x0B.
  EXPECT_NE(log.find("'35\\x1B[2J\\x0B'"), std::string::npos);
  // Matches any C0 control character or DEL, except tab, LF and CR, which the logs use for their
  // own layout.
  const auto control = [](const std::string& text) {
    return std::regex_search(text, std::regex("[\\x00-\\x08\\x0B\\x0C\\x0E-\\x1F\\x7F]"));
  };
  EXPECT_FALSE(control(log));
  const auto errors = error_files(server);
  ASSERT_FALSE(errors.empty());
  for (const auto& file : errors) {
    EXPECT_FALSE(control(read_file(file))) << file;
    // Every error file must be mode 0600; the loop below holds each log.txt to the same mode.
    EXPECT_EQ(mode_of(file), kOwnerOnly) << file;
  }
  for (const auto& item : std::filesystem::recursive_directory_iterator(server.dir() / "log")) {
    if (item.path().filename() == "log.txt") {
      EXPECT_EQ(mode_of(item.path()), kOwnerOnly);
    }
  }
}

TEST(ServerSecurity, TwentyFiveSimultaneousFailuresLeaveTwentyFiveErrorFiles) {
  ServerProcess server;
  const auto port =
      serve_on_free_port(server, demo_server_config(server) + "[CONFIG]\r\nLOG=1\r\n");
  // All 25 connections open before any request is sent, and every request goes out before any
  // reply is read, so the failures overlap in time.
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < 25; ++i) {
    connections.push_back(std::make_unique<Connection>(port));
  }
  const auto request = select_request("select * from no_such_table");
  for (auto& connection : connections) {
    connection->send(request);
  }
  for (auto& connection : connections) {
    EXPECT_EQ(connection->receive().status, 400);
  }
  // Exactly 25 files means no two of the simultaneous failures ended up in the same file name.
  EXPECT_EQ(error_files(server).size(), 25u);
}

TEST(ServerSecurity, AClientThatSendsAnOverLimitBodyWholeStillReadsIts413) {
  ServerProcess server;
  const auto port = start_serving(server);
  Connection client(port);
  // 5 << 20 gives 5 MiB of body, sent whole with a matching Content-Length. The reply must still
  // reach a client that starts reading only after its last byte has gone out.
  const std::string body(5 << 20, 'x');
  client.send(make_request("POST", "/v1/caixas/abrir", {"Content-Type: application/json"}, body));
  const auto reply = client.receive(10s);
  EXPECT_EQ(reply.status, 413);
}

// Sends one request and reads its answer as far as its Content-Length, without waiting for
// the server to close the connection (as wrk and most clients do); returns the status.
int answer_status(std::uint16_t port, const std::string& request) {
  // Uses a bare socket because Connection::receive reads until the peer closes, whereas here the
  // read must stop at the end of the body.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect or a short send returns -1. MSG_NOSIGNAL keeps a closed peer from raising
  // SIGPIPE in the test process.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  std::string raw;
  char buffer[4096];
  for (;;) {
    // Stops once the head is complete and the buffer holds head_end + 4 + Content-Length bytes.
    // For example, a head whose blank line starts at offset 100 with Content-Length: 20 needs 124
    // bytes. Without a Content-Length it reads until the server closes.
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const auto length_at = raw.find("Content-Length: ");
      if (length_at != std::string::npos &&
          raw.size() >= head_end + 4 + std::stoul(raw.substr(length_at + 16))) {
        break;
      }
    }
    // A close or an error ends the loop with whatever has arrived so far.
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      break;
    }
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The status is the three characters at offsets 9 to 11, right after "HTTP/1.1 ". At least 13
  // bytes are required, otherwise the result is -1.
  return raw.size() > 12 ? std::stoi(raw.substr(9, 3)) : -1;
}

TEST(ServerSecurity, ClientsThatWaitForTheirAnswersAreNeverRefused) {
  // A route that runs SQL: its answer is made on a worker, while the next request of the same
  // client may already be arriving on the I/O thread.
  ServerProcess server;
  const auto port = serve_on_free_port(server, demo_server_config(server));
  const auto request = select_request("select 1 x from dual");
  // Only a 500 counts as refused. Every other result, including -1 from a failed connection,
  // counts as answered.
  std::atomic<int> refused{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  // Each of the 32 threads opens new connections in a loop for 4 seconds. More than 500 answers in
  // total shows the server was kept busy.
  const auto until = std::chrono::steady_clock::now() + 4s;
  for (int i = 0; i < 32; ++i) {
    clients.emplace_back([&] {
      while (std::chrono::steady_clock::now() < until) {
        (answer_status(port, request) == 500 ? refused : answered).fetch_add(1);
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_EQ(refused.load(), 0) << "of " << answered.load();
  EXPECT_GT(answered.load(), 500);
}

TEST(ServerSecurity, AdminPortOffTheLoopbackAsksForTheTokenAndReadyIsCached) {
  ServerProcess server;
  const auto admin = free_port();
  // SHA-256 of "s3cret".
  const auto port = serve_on_free_port(
      server,
      demo_server_config(server) + "REUSE_SESSIONS=0\r\n" +
          "TOKEN_SHA256=1ec1c26b50d5d3c58d9583181af8076655fe00756bf7285940ba3670f99fcba0\r\n"
          "[ADMIN]\r\nADDRESS=0.0.0.0\r\nPORT=" +
          std::to_string(admin) + "\r\n");
  (void)port;
  // This first request has no token. It is the single one expected in
  // merovan_requests_unauthorized_total at the end.
  const auto refused = round_trip(admin, make_request("GET", "/metrics"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.header("WWW-Authenticate"), "Bearer realm=\"merovan\"");
  const auto get = [&](const char* path) {
    return round_trip(admin, make_request("GET", path, {"Authorization: Bearer s3cret"}));
  };
  // Parses the number after the counter's name at the start of a line, or returns -1 when the
  // metric is absent.
  const auto opened = [&] {
    const auto body = get("/metrics").body;
    const std::string name = "\nmerovan_db_sessions_opened_total ";
    const auto at = body.find(name);
    return at == std::string::npos ? -1 : std::stoi(body.substr(at + name.size()));
  };
  const int before = opened();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(get("/ready").status, 200);
  }
  // Twenty /ready calls may open at most two database sessions, so most of them must reuse an
  // earlier result.
  EXPECT_LE(opened() - before, 2) << "each /ready opened a session";
  EXPECT_NE(get("/metrics").body.find("\nmerovan_requests_unauthorized_total 1\n"),
            std::string::npos);
}

TEST(ServerSecurity, TheStartSaysWhetherATokenIsRequiredAndNewTokensWork) {
  ServerProcess open;
  start_serving(open, "[CONFIG]\r\nLOG=1\r\n");
  // With no TOKEN_SHA256 set, the start output must carry this exact wording.
  EXPECT_TRUE(open.wait_for_output("nenhum token exigido")) << open.out();

  ServerProcess maker;
  maker.write_config("");
  // --new-token prints a token and a config line holding its hash, then must exit 0 without
  // serving.
  maker.start({"--new-token"});
  ASSERT_EQ(maker.wait_exit(), 0);
  std::smatch found;
  const auto printed = maker.out();
  // Captures the 64-digit hex token on a line of its own and, later in the output, the
  // TOKEN_SHA256 line. In ECMAScript regex, [^]* matches across newlines.
  ASSERT_TRUE(std::regex_search(
      printed, found, std::regex("\n([0-9a-f]{64})\n[^]*\nTOKEN_SHA256=([0-9a-f]{64})\n")))
      << printed;
  const std::string token = found[1];
  const std::string line = "TOKEN_SHA256=" + std::string(found[2]) + "\r\n";

  ServerProcess guarded;
  // The printed line alone configures this server, so the token is accepted only if --new-token
  // hashes it the same way the server checks it.
  const auto port = start_serving(guarded, line);
  EXPECT_TRUE(guarded.wait_for_output("Token exigido")) << guarded.out();
  const auto refused = round_trip(port, make_request("GET", "/v1/accounts/validartoken"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.header("WWW-Authenticate"), "Bearer realm=\"merovan\"");
  const auto accepted = round_trip(
      port, make_request("GET", "/v1/accounts/validartoken", {"Authorization: Bearer " + token}));
  EXPECT_EQ(accepted.status, 200);
}

TEST(ServerSecurity, CheckConfigWarnsOfAnOpenPortAndAReadableFile) {
  ServerProcess server;
  // The file has no ADDRESS, a TOKEN_SHA key that is not a setting, and mode 0644 so others can
  // read it. Each of these must produce its own line of output.
  server.write_config("[SERVER]\r\nPORT=8080\r\nTOKEN_SHA=abc\r\n" + server.database_config());
  ::chmod((server.dir() / "merovan.ini").c_str(), 0644);
  server.start({"--check-config"});
  server.wait_exit();
  const auto out = server.out();
  EXPECT_NE(out.find("warning: no token is required"), std::string::npos) << out;
  EXPECT_NE(out.find("TOKEN_SHA is not a setting"), std::string::npos) << out;
  EXPECT_NE(out.find("readable by others"), std::string::npos) << out;
  EXPECT_NE(out.find("[SERVER] ADDRESS is absent"), std::string::npos) << out;

  ServerProcess careful;
  // This file sets ADDRESS, a 64-digit TOKEN_SHA256 and mode 0600, and must produce no warning at
  // all.
  careful.write_config("[SERVER]\r\nPORT=8080\r\nADDRESS=127.0.0.1\r\nTOKEN_SHA256=" +
                       std::string(64, 'a') + "\r\n" + careful.database_config());
  ::chmod((careful.dir() / "merovan.ini").c_str(), 0600);
  careful.start({"--check-config"});
  careful.wait_exit();
  EXPECT_EQ(careful.out().find("warning:"), std::string::npos) << careful.out();
}

TEST(ServerSecurity, AddressKeepsTheMainPortOnOneAddress) {
  ServerProcess server;
  const auto port = start_serving(server, "ADDRESS=127.0.0.2\r\n");
  EXPECT_THROW(Connection refused(port), std::runtime_error);
  Connection client(port, {}, "127.0.0.2");
  client.send(make_request("GET", "/v1/accounts/validartoken"));
  EXPECT_EQ(client.receive().status, 200);
}

}  // namespace
}  // namespace merovan::testing
