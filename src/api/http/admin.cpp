/*
 * Serves the admin HTTP endpoints on a socket and io_context of their own, run by two threads. The
 * acceptor loop in Impl creates one AdminSession per connection. Each session reads a single
 * request with a 1024-byte body limit and 10 s timeouts, checks the bearer token when the
 * listening address is not loopback, takes its answer from answer_for and writes it with wire_form
 * before closing. All sessions share one ReadinessCheck, which never starts a database check while
 * another is still running and reuses a result for a second.
 */
#include "api/http/admin.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/http/metrics.hpp"
#include "api/http/token.hpp"
#include "api/openapi_document.hpp"
#include "base/failure.hpp"
#include "listen.hpp"
#include "service/config.hpp"
#include "service/data_module.hpp"

namespace merovan::api::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kReadyWait{2};
// A readiness answer serves the calls of the next moments: without session reuse every check
// opens a session, and a monitor (or anyone who reaches the port) must not drive that rate.
constexpr std::chrono::seconds kReadyCacheFor{1};
constexpr std::chrono::seconds kIoTimeout{10};
// Two threads: a readiness check that waits on the database never holds up /live.
constexpr int kAdminThreads = 2;

struct Answer {
  Answer(int status_code, std::string text, std::string type = "text/plain; charset=utf-8",
         std::string headers = {})
      : status(status_code),
        body(std::move(text)),
        content_type(std::move(type)),
        extra_headers(std::move(headers)) {}

  int status;
  std::string body;
  std::string content_type;
  std::string extra_headers;
};

struct ReadyResult {
  bool ready = false;
  std::string reason;
  std::chrono::milliseconds took{0};
};

// One check at a time: a request that comes while a slow check runs waits on that same check
// instead of opening yet another session.
class ReadinessCheck {
 public:
  // A new check starts only when none exists yet, or when the last one has finished and is at
  // least a second old; otherwise callers share the existing future. For example, a check started
  // at 0 s serves a call at 0.5 s. At 1.5 s it is replaced if it is done, but still shared if it
  // is still running.
  ReadyResult run() {
    std::shared_future<ReadyResult> check;
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      const bool fresh = running_.valid() && now - started_ < kReadyCacheFor;
      if (!running_.valid() ||
          (!fresh && running_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
        running_ = std::async(std::launch::async, &ReadinessCheck::check_database).share();
        started_ = now;
      }
      check = running_;
    }
    // Waiting stops after 2 s, and this caller reports not ready with took set to the full wait. A
    // check that runs longer keeps going in the background, and later callers can still receive
    // its result.
    if (check.wait_for(kReadyWait) != std::future_status::ready) {
      return {false, "no database session within 2 s", kReadyWait};
    }
    return check.get();
  }

 private:
  // Runs on its own async thread. StatusDB fills error when no session can be had, and took
  // measures the whole attempt.
  static ReadyResult check_database() {
    const auto start = std::chrono::steady_clock::now();
    service::TDmMerovan dm;
    std::string error;
    const bool ready = dm.StatusDB(error);
    return {ready, error,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)};
  }

  std::mutex mutex_;
  std::shared_future<ReadyResult> running_;
  std::chrono::steady_clock::time_point started_;
};

Answer answer_for(std::string_view method, std::string_view target, ReadinessCheck& readiness) {
  // The query string is cut off before routing, so "/ready?x=1" is served as /ready.
  const std::string_view path = target.substr(0, target.find('?'));
  // Unknown paths get 404 before the method is checked, so only the four known paths can answer
  // 405.
  if (path != "/live" && path != "/ready" && path != "/metrics" && path != "/openapi.yaml") {
    return {404, "Not Found\n"};
  }
  if (method != "GET") {
    return {405, "Method Not Allowed\n"};
  }
  if (path == "/live") {
    return {200, "live\n"};
  }
  if (path == "/openapi.yaml") {
    return {200, std::string(api::openapi_document()), "application/yaml; charset=utf-8"};
  }
  if (path == "/metrics") {
    return {200, ServerMetrics::instance().prometheus_text(),
            "text/plain; version=0.0.4; charset=utf-8"};
  }
  const ReadyResult result = readiness.run();
  if (result.ready) {
    return {200, "ready: database session in " + std::to_string(result.took.count()) + " ms\n"};
  }
  // The 503 carries Retry-After. Each extra header line ends in CRLF because wire_form appends
  // extra_headers verbatim.
  return {503, "not ready: " + result.reason + "\n", "text/plain; charset=utf-8",
          "Retry-After: 5\r\n"};
}

// Builds the whole HTTP/1.1 response text by hand. It holds the status line with Beast's reason
// phrase, Content-Type, any extra headers, Connection: close and a Content-Length equal to the
// body's byte count.
std::string wire_form(const Answer& answer) {
  const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(answer.status));
  std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " ";
  text.append(reason.data(), reason.size());
  text.append("\r\nContent-Type: ").append(answer.content_type).append("\r\n");
  text.append(answer.extra_headers);
  text.append("Connection: close\r\nContent-Length: ")
      .append(std::to_string(answer.body.size()))
      .append("\r\n\r\n")
      .append(answer.body);
  return text;
}

// Off the loopback, the admin port asks for the main port's token (when one is configured).
bool admin_token_accepted(const bhttp::request<bhttp::string_body>& request) {
  // With no configured token every request passes. An empty Authorization header is passed on as
  // an empty optional, not an empty string.
  const auto configured = configured_token_sha256();
  if (!configured) {
    return true;
  }
  const auto authorization = request[bhttp::field::authorization];
  return token_accepted(*configured,
                        authorization.empty()
                            ? std::optional<std::string_view>()
                            : std::string_view(authorization.data(), authorization.size()));
}

class AdminSession : public std::enable_shared_from_this<AdminSession> {
 public:
  AdminSession(tcp::socket&& socket, ReadinessCheck& readiness, bool needs_token)
      : stream_(std::move(socket)), readiness_(readiness), needs_token_(needs_token) {}

  void run() {
    // A body over 1024 bytes makes the read fail, and on_read answers that with 400.
    parser_.body_limit(1024);
    stream_.expires_after(kIoTimeout);
    // The lambda holds a shared_ptr to the session, keeping it alive until the read completes. A
    // session must therefore already be owned by a shared_ptr when run is called.
    bhttp::async_read(
        stream_, buffer_, parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

 private:
  void on_read(beast::error_code ec) {
    if (ec) {
      // A client that closes the connection or stays silent for 10 s just loses the connection.
      // Any other read error, such as a malformed request, gets a 400.
      if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout) {
        return stream_.close();
      }
      return send({400, "Bad Request\n"});
    }
    const auto& request = parser_.get();
    // The token check runs before routing, so off the loopback even /live needs the token when one
    // is configured.
    if (needs_token_ && !admin_token_accepted(request)) {
      ServerMetrics::instance().request_unauthorized();
      return send({401, std::string(kAuthMessage) + "\n", "text/plain; charset=utf-8",
                   std::string("WWW-Authenticate: ") + kBearerChallenge + "\r\n"});
    }
    const auto method = request.method_string();
    const auto target = request.target();
    send(answer_for(std::string_view(method.data(), method.size()),
                    std::string_view(target.data(), target.size()), readiness_));
  }

  void send(const Answer& answer) {
    // The bytes are held by a shared_ptr captured in the completion handler, because async_write
    // needs the buffer alive until it finishes. The connection is closed whether or not the write
    // succeeded.
    auto bytes = std::make_shared<std::string>(wire_form(answer));
    stream_.expires_after(kIoTimeout);
    asio::async_write(stream_, asio::buffer(*bytes),
                      [self = shared_from_this(), bytes](beast::error_code, std::size_t) {
                        self->stream_.close();
                      });
  }

  beast::tcp_stream stream_;
  ReadinessCheck& readiness_;
  bool needs_token_;
  beast::flat_buffer buffer_;
  bhttp::request_parser<bhttp::string_body> parser_;
};

}  // namespace

struct AdminServer::Impl {
  // The io_context's concurrency hint matches the two threads that run it.
  asio::io_context ioc{kAdminThreads};
  tcp::acceptor acceptor{ioc};
  ReadinessCheck readiness;
  bool needs_token = false;
  std::vector<std::thread> threads;

  void accept() {
    acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
      // An aborted accept or a closed acceptor ends the loop. Any other error skips that
      // connection and accepts again.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
        return;
      }
      if (!ec) {
        std::make_shared<AdminSession>(std::move(socket), readiness, needs_token)->run();
      }
      accept();
    });
  }
};

AdminServer::AdminServer(const std::string& address, std::int32_t port)
    : impl_(std::make_unique<Impl>()) {
  // The port is checked here, before anything binds. The address must be a literal IP, so host
  // names are rejected.
  if (port < 1 || port > 65535) {
    throw Failure("ESocketError", "Admin port " + std::to_string(port) + " is outside 1-65535");
  }
  beast::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) {
    throw Failure("ESocketError", "Admin address " + address + " is not an IP address");
  }
  // Only a loopback address goes without the token check.
  impl_->needs_token = !ip.is_loopback();
  const tcp::endpoint endpoint{ip, static_cast<std::uint16_t>(port)};
  if (const auto listen_ec = listen_on(impl_->acceptor, endpoint)) {
    throw Failure("ESocketError", "Could not bind the admin port " + address + ":" +
                                      std::to_string(port) + ": " + listen_ec.message());
  }
  // The first accept is queued before the threads start, so ioc.run has work and does not return
  // at once.
  impl_->accept();
  for (int i = 0; i < kAdminThreads; ++i) {
    impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  }
}

AdminServer::~AdminServer() {
  // Stopping the io_context makes both run calls return so the joins end; connections still open
  // are left unfinished.
  impl_->ioc.stop();
  for (auto& thread : impl_->threads) {
    thread.join();
  }
}

std::string AdminServer::endpoint() const {
  beast::error_code ec;
  // Reports the address and port the acceptor is actually bound to.
  const auto local = impl_->acceptor.local_endpoint(ec);
  return local.address().to_string() + ":" + std::to_string(local.port());
}

std::unique_ptr<AdminServer> StartAdminServer() {
  const auto config = service::read_config();
  const auto port = config.read_integer("ADMIN", "PORT", 0);
  if (port == 0) {
    return nullptr;
  }
  const auto address = config.read_string("ADMIN", "ADDRESS").value_or("127.0.0.1");
  return std::make_unique<AdminServer>(address.empty() ? "127.0.0.1" : address, port);
}

}  // namespace merovan::api::http
