// The server, its middleware and its limits over real sockets, with a route table of test
// operations whose answers the tests control.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "api/envelope.hpp"
#include "api/http/http_client.hpp"
#include "api/http/server.hpp"
#include "base/failure.hpp"
#include "service/session_log.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::api::http {
namespace {

using testing::Connection;
using testing::HttpReply;
using testing::make_request;
using testing::round_trip;

// Operations held inside the server until the test lets them go.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool open = false;
};
Gate g_gate;

json::Value Online(service::TDmMerovan&, const json::Value&) {
  return GetOnline();
}
json::Value Echo(service::TDmMerovan&, const json::Value& request) {
  return request;
}
json::Value Fail(service::TDmMerovan&, const json::Value& request) {
  throw Failure("ETest", request.find("erro")->as_string());
}
json::Value Hold(service::TDmMerovan&, const json::Value&) {
  std::unique_lock lock(g_gate.mutex);
  ++g_gate.entered;
  g_gate.changed.notify_all();
  g_gate.changed.wait(lock, [] { return g_gate.open; });
  return GetOnline();
}

const Route kTestRoutes[] = {
    {"GET", "/v1/accounts/validartoken", &Online, false},
    {"POST", "/test/echo", &Echo},
    {"POST", "/test/fail", &Fail},
    {"GET", "/test/hold", &Hold, false},
};

constexpr const char* kOnlineBody =
    R"({"sucesso":true,"mensagem":"Token v\u00E1lido","dados":null,"erro":null})";
constexpr const char* kNoBodyObjectBody =
    R"({"sucesso":"false","mensagem":"EJsonBodyError","dados":"","erro":"The request body must be a JSON object sent with Content-Type application\/json"})";

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempProgramDir();
    dir_->write_config("[SERVER]\r\nPORT=9000\r\n[CONFIG]\r\nLOG=0\r\n");
    server_ = new HttpServer(testing::free_port(), kTestRoutes);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override { dir_->write_config("[SERVER]\r\nPORT=9000\r\n[CONFIG]\r\nLOG=0\r\n"); }

  static std::uint16_t port() { return server_->port(); }
  static HttpReply send(const std::string& request) { return round_trip(port(), request); }

  static testing::TempProgramDir* dir_;
  static HttpServer* server_;
};
testing::TempProgramDir* ServerTest::dir_ = nullptr;
HttpServer* ServerTest::server_ = nullptr;

TEST_F(ServerTest, OnlineAnswerCarriesTheWireHeadersAndClosesTheConnection) {
  const auto reply = send("GET /v1/accounts/validartoken HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.header("Connection"), "close");
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
  EXPECT_FALSE(reply.header("Content-Encoding"));
  EXPECT_EQ(reply.body, kOnlineBody);
}

struct ExchangeCase {
  const char* name;
  std::string request;
  int status;
  std::string content_type;
  std::string body;
};

void expect_reply(const ExchangeCase& c, const HttpReply& reply) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.header("Content-Type").value_or("(none)"), c.content_type);
  EXPECT_EQ(reply.body, c.body);
}

TEST_F(ServerTest, JsonBodyIsParsedOnlyForExactJsonContentTypeAndValidUtf8) {
  const std::string json = "Content-Type: application/json";
  const std::string page_head =
      "<html><body><h1>Internal Application Error</h1>\r\n<p>"
      "No mapping for the Unicode character exists in the target "
      "multi-byte code page\r\n<p><hr width=\"100%\"><i>";
  std::string tiny_members = "{";
  for (int i = 0; i < 200000; ++i) {
    tiny_members += "\"k\":0,";
  }
  tiny_members.back() = '}';
  const ExchangeCase cases[] = {
      {"object echoed in the wire form, members and number text kept",
       make_request("POST", "/test/echo", {json},
                    "{\"b\":1.50,\"a\":\"\xC3\xA7/\\\"\\u0001\",\"b\":null, \"c\":[true,{}]}"),
       200, "application/json", R"({"b":1.50,"a":"\u00E7\/\"\u0001","b":null,"c":[true,{}]})"},
      {"charset parameter: the body is never parsed",
       make_request("POST", "/test/echo", {"Content-Type: application/json; charset=utf-8"}, "{}"),
       400, "application/json", kNoBodyObjectBody},
      {"content type in other case",
       make_request("POST", "/test/echo", {"Content-Type: Application/JSON"}, "{}"), 400,
       "application/json", kNoBodyObjectBody},
      {"no content type", make_request("POST", "/test/echo", {}, "{}"), 400, "application/json",
       kNoBodyObjectBody},
      {"array body", make_request("POST", "/test/echo", {json}, "[1,2]"), 400, "application/json",
       kNoBodyObjectBody},
      {"text that is not JSON", make_request("POST", "/test/echo", {json}, "{\"a\":"), 400,
       "application/json", kNoBodyObjectBody},
      {"empty body", make_request("POST", "/test/echo", {json}, ""), 400, "application/json",
       kNoBodyObjectBody},
      {"an object of tiny members whose parsed form would take many times its size",
       make_request("POST", "/test/echo", {json}, tiny_members), 400, "application/json",
       kNoBodyObjectBody},
      {"invalid UTF-8", make_request("POST", "/test/echo", {json}, "{\"a\":\"\xE7\"}"), 500,
       "text/html; charset=utf-8", page_head + "/test/echo</i></body></html>"},
      {"invalid UTF-8: path decoded, query dropped, markup escaped",
       make_request("POST", "/x%3Cb%20a='1'%3E&amp;?q=%3C", {json}, "\xE7"), 500,
       "text/html; charset=utf-8",
       page_head + "/x&lt;b a=&#39;1&#39;&gt;&amp;amp;</i></body></html>"},
      {"invalid UTF-8 on PUT fails before routing",
       make_request("PUT", "/test/echo", {json}, "\xE7"), 500, "text/html; charset=utf-8",
       page_head + "/test/echo</i></body></html>"},
      {"invalid UTF-8 under another content type is never read",
       make_request("POST", "/test/echo", {"Content-Type: text/plain"}, "\xE7"), 400,
       "application/json", kNoBodyObjectBody},
      {"a GET body is never read", make_request("GET", "/v1/accounts/validartoken", {json}, "\xE7"),
       200, "application/json", kOnlineBody},
  };
  for (const auto& c : cases) {
    expect_reply(c, send(c.request));
  }
}

TEST_F(ServerTest, RoutingAnswersNotFoundAndMethodNotAllowedAsText) {
  const std::string json = "Content-Type: application/json";
  const ExchangeCase cases[] = {
      {"unknown path", make_request("GET", "/v1/nothing"), 404, "text/plain; charset=utf-8",
       "Not Found"},
      {"segment in other case", make_request("GET", "/V1/accounts/validartoken"), 404,
       "text/plain; charset=utf-8", "Not Found"},
      {"known path, other method", make_request("POST", "/v1/accounts/validartoken", {json}, "{}"),
       405, "text/plain; charset=utf-8", "Method Not Allowed"},
      {"trailing and doubled slashes reach the route",
       make_request("POST", "//test//echo/", {json}, R"({"x":1})"), 200, "application/json",
       R"({"x":1})"},
      {"query string is not part of the path", make_request("GET", "/v1/accounts/validartoken?a=1"),
       200, "application/json", kOnlineBody},
  };
  for (const auto& c : cases) {
    expect_reply(c, send(c.request));
  }
}

std::string fail_request(const std::string& message,
                         const std::vector<std::string>& extra_headers = {}) {
  std::vector<std::string> headers{"Content-Type: application/json"};
  headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
  return make_request("POST", "/test/fail", headers, R"({"erro":")" + message + R"("})");
}

TEST_F(ServerTest, FailureBecomesTheGeneralErrorObjectAndIsLoggedInTheLogForm) {
  dir_->write_config("[CONFIG]\r\nLOG=1\r\n");
  const auto reply = send(fail_request("falha \xC3\xA3 /"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.body,
            R"({"sucesso":"false","mensagem":"ETest","dados":"","erro":"falha \u00E3 \/"})");

  service::flush_session_log();
  std::vector<std::string> logged;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_->path() / "log")) {
    if (entry.path().filename().string().ends_with("err.txt")) {
      logged.push_back(testing::read_file(entry.path()));
    }
  }
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0],
            "{\"sucesso\":\"false\",\"mensagem\":\"ETest\",\"dados\":\"\",\"erro\":\"falha "
            "\xC3\xA3 \\/\"}\r\n");
  std::filesystem::remove_all(dir_->path() / "log");
}

TEST_F(ServerTest, ErrorLogThatCannotBeWrittenStillLeavesTheClientTheErrorObject) {
  dir_->write_config("[CONFIG]\r\nLOG=1\r\n");
  // A file where the log folder should be: the error log cannot create its day folder.
  dir_->write_file("log", "not a folder");
  const auto reply = send(fail_request("falha"));
  std::filesystem::remove(dir_->path() / "log");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"sucesso":"false","mensagem":"ETest","dados":"","erro":"falha"})");
}

// An error answer whose wire form is exactly `size` bytes long.
std::string error_message_for_size(std::size_t size) {
  const std::string frame = R"({"sucesso":"false","mensagem":"ETest","dados":"","erro":""})";
  return std::string(size - frame.size(), 'x');
}

struct CompressionCase {
  const char* name;
  const char* accept_encoding;  // nullptr: no header
  std::size_t size;
  const char* encoding;  // nullptr: sent as it is
};

TEST_F(ServerTest, CompressesJsonLongerThan1024BytesWithTheCodingTheClientNames) {
  const CompressionCase cases[] = {
      {"gzip", "gzip", 1025, "gzip"},
      {"gzip wins over an earlier deflate", "deflate, gzip", 1025, "gzip"},
      {"quality values are ignored", "gzip;q=0", 1025, "gzip"},
      {"upper case", "GZIP", 1025, "gzip"},
      {"blanks around", "   gzip  ", 1025, "gzip"},
      {"deflate alone", "deflate", 1025, "deflate"},
      {"x-gzip contains gzip", "x-gzip", 1025, "gzip"},
      {"unknown coding", "br", 1025, nullptr},
      {"identity", "identity", 1025, nullptr},
      {"blank header", "  ", 1025, nullptr},
      {"no header", nullptr, 1025, nullptr},
      {"exactly 1024 bytes", "gzip", 1024, nullptr},
      {"1024 bytes, deflate", "deflate", 1024, nullptr},
      {"large", "gzip", 200000, "gzip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = error_message_for_size(c.size);
    std::vector<std::string> headers;
    if (c.accept_encoding != nullptr) {
      headers.push_back(std::string("Accept-Encoding: ") + c.accept_encoding);
    }
    const auto reply = send(fail_request(message, headers));
    const std::string plain =
        R"({"sucesso":"false","mensagem":"ETest","dados":"","erro":")" + message + R"("})";
    ASSERT_EQ(plain.size(), c.size);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    if (c.encoding == nullptr) {
      EXPECT_FALSE(reply.header("Content-Encoding"));
      EXPECT_EQ(reply.body, plain);
      continue;
    }
    EXPECT_EQ(reply.header("Content-Encoding"), c.encoding);
    EXPECT_LT(reply.body.size(), plain.size());
    if (std::string_view(c.encoding) == "gzip") {
      EXPECT_EQ(testing::inflate(reply.body, 31), plain);
    } else {
      EXPECT_EQ(testing::inflate(reply.body, -15), plain);
      EXPECT_FALSE(testing::inflate(reply.body, 15)) << "a zlib header was sent";
      EXPECT_FALSE(testing::inflate(reply.body, 31)) << "a gzip header was sent";
    }
  }
}

TEST_F(ServerTest, ErrorPagesAndTextAnswersAreNeverCompressed) {
  const std::string long_path = std::string("/").append(2000, 'a');
  const auto not_found = send(make_request("GET", long_path, {"Accept-Encoding: gzip"}));
  EXPECT_EQ(not_found.status, 404);
  EXPECT_FALSE(not_found.header("Content-Encoding"));
  const auto page = send(make_request(
      "POST", long_path, {"Accept-Encoding: gzip", "Content-Type: application/json"}, "\xE7"));
  EXPECT_EQ(page.status, 500);
  EXPECT_FALSE(page.header("Content-Encoding"));
  EXPECT_NE(page.body.find(std::string(2000, 'a')), std::string::npos);
}

constexpr const char* kHashOfS3cret =
    "1ec1c26b50d5d3c58d9583181af8076655fe00756bf7285940ba3670f99fcba0";

// SHA-256 of "0th3r", as long as kHashOfS3cret.
constexpr const char* kHashOfOther =
    "9d6f435301db851df8255716ae065d91b468a65baf2d5c780c76d1e8097d9683";

TEST_F(ServerTest, ConfiguredTokenGuardsEveryRequestAndAnEditAppliesAtOnce) {
  const std::string refused =
      R"({"sucesso":"false","mensagem":"EAuthError","dados":"","erro":"Token ausente ou inv\u00E1lido"})";
  struct Case {
    const char* name;
    const char* configured_hash;  // nullptr: no token configured
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"not configured, no header", nullptr, {}, 200},
      {"not configured, a header is ignored", nullptr, {"Authorization: Bearer x"}, 200},
      {"configured, no header", kHashOfS3cret, {}, 401},
      {"configured, wrong token", kHashOfS3cret, {"Authorization: Bearer s3cre"}, 401},
      {"configured, right token", kHashOfS3cret, {"Authorization: Bearer s3cret"}, 200},
      {"replaced by a hash of the same length",
       kHashOfOther,
       {"Authorization: Bearer s3cret"},
       401},
      {"set back", kHashOfS3cret, {"Authorization: Bearer s3cret"}, 200},
      {"removed again", nullptr, {}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_->write_config(c.configured_hash != nullptr
                           ? std::string("[SERVER]\r\nTOKEN_SHA256=") + c.configured_hash
                           : std::string("[SERVER]\r\nPORT=9000\r\n"));
    const auto reply = send(make_request("GET", "/v1/accounts/validartoken", c.headers));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, c.status == 200 ? std::string(kOnlineBody) : refused);
  }
}

TEST_F(ServerTest, ATokenRotatedInAFileLeftAloneForLongAppliesAtOnce) {
  dir_->write_config(std::string("[SERVER]\r\nTOKEN_SHA256=") + kHashOfS3cret);
  // Long enough for the server to trust the file's time stamp and stop parsing it.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  const std::vector<std::string> s3cret{"Authorization: Bearer s3cret"};
  EXPECT_EQ(send(make_request("GET", "/v1/accounts/validartoken", s3cret)).status, 200);
  EXPECT_EQ(send(make_request("GET", "/v1/accounts/validartoken", s3cret)).status, 200);
  dir_->write_config(std::string("[SERVER]\r\nTOKEN_SHA256=") + kHashOfOther);
  EXPECT_EQ(send(make_request("GET", "/v1/accounts/validartoken", s3cret)).status, 401);
  EXPECT_EQ(send(make_request("GET", "/v1/accounts/validartoken", {"Authorization: Bearer 0th3r"}))
                .status,
            200);
}

TEST_F(ServerTest, The33rdRequestInProgressIsRefusedAndTheOthersAreServed) {
  {
    std::lock_guard lock(g_gate.mutex);
    g_gate.entered = 0;
    g_gate.open = false;
  }
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < kMaxRequestsInProgress; ++i) {
    held.push_back(std::make_unique<Connection>(port()));
    held.back()->send(make_request("GET", "/test/hold"));
  }
  {
    std::unique_lock lock(g_gate.mutex);
    ASSERT_TRUE(g_gate.changed.wait_for(lock, std::chrono::seconds(20),
                                        [] { return g_gate.entered == kMaxRequestsInProgress; }));
  }
  const auto refused = send(make_request("GET", "/v1/accounts/validartoken"));
  EXPECT_EQ(refused.status_line, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(refused.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(refused.body,
            "Maximum number of concurrent connections exceeded.  Please try again later");
  EXPECT_EQ(refused.body.size(), 74u);
  {
    std::lock_guard lock(g_gate.mutex);
    g_gate.open = true;
  }
  g_gate.changed.notify_all();
  for (auto& connection : held) {
    const auto reply = connection->receive();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kOnlineBody);
  }
  EXPECT_EQ(send(make_request("GET", "/v1/accounts/validartoken")).status, 200);
}

// Each I/O thread runs its own connections, while one address's places are shared by all: a
// newcomer evicts the oldest idle connection of its address wherever that one lives.
TEST_F(ServerTest, EvictionsAcrossIoThreadsKeepOtherClientsServedAndLeakNoPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "one I/O thread on Windows";
#else
  constexpr int kIdlers = 4;
  constexpr int kIdlePerThread = 60;  // 240 in all, far beyond the 64 places of an address
  constexpr int kClients = 4;
  constexpr int kRequestsPerClient = 40;
  std::vector<std::unique_ptr<Connection>> idle[kIdlers];
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kIdlers; ++t) {
    threads.emplace_back([&held = idle[t]] {
      for (int i = 0; i < kIdlePerThread; ++i) {
        held.push_back(std::make_unique<Connection>(port(), "127.0.0.2"));
        held.back()->send("GET /v1/accounts/validartoken HTTP/1.1\r\nHost: x");
      }
    });
  }
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&answered] {
      for (int i = 0; i < kRequestsPerClient; ++i) {
        if (send(make_request("GET", "/v1/accounts/validartoken")).status == 200) {
          ++answered;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(answered.load(), kClients * kRequestsPerClient);
  for (auto& held : idle) {
    held.clear();
  }
  // Places left counted after their connections closed would refuse the address for good.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Connection again(port(), "127.0.0.2");
  again.send(make_request("GET", "/v1/accounts/validartoken"));
  EXPECT_EQ(again.receive(std::chrono::seconds(5)).status, 200);
#endif
}

TEST_F(ServerTest, ParallelRequestsFailingAndSucceedingKeepTheirOwnAnswers) {
  struct Expected {
    std::string request;
    int status;
    std::string body;
  };
  std::vector<Expected> kinds;
  for (int i = 0; i < 4; ++i) {
    const auto n = std::to_string(i);
    kinds.push_back({make_request("POST", "/test/echo", {"Content-Type: application/json"},
                                  R"({"n":)" + n + "}"),
                     200, R"({"n":)" + n + "}"});
    kinds.push_back(
        {fail_request("falha " + n), 400,
         R"({"sucesso":"false","mensagem":"ETest","dados":"","erro":"falha )" + n + R"("})"});
  }
  kinds.push_back({make_request("POST", "/test/echo", {"Content-Type: application/json"}, "\xE7"),
                   500,
                   "<html><body><h1>Internal Application Error</h1>\r\n<p>No mapping for the "
                   "Unicode character exists in the target multi-byte code page\r\n<p><hr "
                   "width=\"100%\"><i>/test/echo</i></body></html>"});
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const auto& expected = kinds[(t + i) % kinds.size()];
        const auto reply = send(expected.request);
        if (reply.status != expected.status || reply.body != expected.body) {
          ++wrong;
        }
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ServerTest, TheBodyLimitIsASetting) {
  dir_->write_config("[SERVER]\r\nPORT=9000\r\nMAX_BODY_KB=1\r\n");
  const std::string body = R"({"x":")" + std::string(1100, 'a') + R"("})";
  const auto reply =
      send(make_request("POST", "/test/echo", {"Content-Type: application/json"}, body));
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body, "Request body larger than 1 KiB refused");
  dir_->write_config("[SERVER]\r\nPORT=9000\r\nMAX_BODY_KB=2\r\n");
  EXPECT_NE(
      send(make_request("POST", "/test/echo", {"Content-Type: application/json"}, body)).status,
      413);
}

TEST_F(ServerTest, BadWireInputIsAnsweredWithoutHarmingLaterRequests) {
  const ExchangeCase cases[] = {
      {"body over the default 4096 KiB refused from its Content-Length alone",
       "POST /test/echo HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
       "4194305\r\n\r\n{",
       413, "text/plain; charset=utf-8", "Request body larger than 4096 KiB refused"},
      {"chunked body over 4096 KiB",
       "POST /test/echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n400001\r\n", 413,
       "text/plain; charset=utf-8", "Request body larger than 4096 KiB refused"},
      {"garbage request line", "GARBAGE\r\n\r\n", 400, "text/plain; charset=utf-8", "Bad Request"},
      {"bad header line", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400,
       "text/plain; charset=utf-8", "Bad Request"},
      {"bad Content-Length", "POST /test/echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400,
       "text/plain; charset=utf-8", "Bad Request"},
      {"headers too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431,
       "text/plain; charset=utf-8", "Request headers too large"},
  };
  for (const auto& c : cases) {
    expect_reply(c, send(c.request));
  }
  // Clients that give up half-way must not keep their request slots.
  for (int i = 0; i < 2 * kMaxRequestsInProgress; ++i) {
    Connection connection(port());
    connection.send("POST /test/echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a");
  }
  for (int i = 0; i < 25; ++i) {
    const auto reply = send(make_request("GET", "/v1/accounts/validartoken"));
    if (reply.status == 200) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(send(make_request("GET", "/v1/accounts/validartoken")).status, 200);
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimAnswerBeforeTheBody) {
  Connection connection(port());
  connection.send(
      "POST /test/echo HTTP/1.1\r\nContent-Type: application/json\r\nExpect: "
      "100-continue\r\nContent-Length: 7\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  connection.send(R"({"a":1})");
  const auto reply = connection.receive();
  EXPECT_TRUE(reply.raw.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"))
      << reply.raw;
  EXPECT_TRUE(reply.raw.ends_with("\r\n\r\n{\"a\":1}")) << reply.raw;
}

}  // namespace
}  // namespace merovan::api::http
