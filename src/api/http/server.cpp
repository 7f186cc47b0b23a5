#include "api/http/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include "api/http/metrics.hpp"
#include "api/http/middleware.hpp"
#include "api/http/token.hpp"
#include "base/failure.hpp"
#include "db/cancel.hpp"
#include "listen.hpp"
#include "service/config.hpp"

namespace merovan::api::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// A client gets this long to send its headers, and to take the whole answer.
constexpr std::chrono::seconds kIoTimeout{10};
// What is read at once from a new connection, before any deadline is armed: room for the
// headers of any ordinary request.
constexpr std::size_t kFirstReadSize = 8192;
// The body may take this long plus a second for every kMinBodyRate bytes it announces.
constexpr std::chrono::seconds kBodyBaseTimeout{10};
constexpr std::uint64_t kMinBodyRate = std::uint64_t{16} * 1024;
// After an answer given before the request was read whole (401, 408, 413, ...), what the
// client still sends is read and dropped for a while, up to the body it announced, so that
// closing with unread data does not reset the answer away before the client reads it.
constexpr std::chrono::seconds kDrainTimeout{5};
constexpr std::uint64_t kDrainLimit = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxDrain = std::uint64_t{32} << 20;
// Each I/O thread has its own listener on the shared port and runs the connections the system
// hands that listener from accept to close, so a connection's handlers never run concurrently.
// Operations that block on the database run on a pool with a thread per request slot and hand
// their answers back to the connection's I/O thread (which meanwhile watches whether the client
// leaves). Everything else is answered at once on the I/O thread. A thread per core, as a
// connection per request leaves little to wait for; a few at most.
constexpr unsigned kMaxIoThreads = 4;
constexpr const char* kServerFailureKind = "ESocketError";

// Counts the requests in progress; a slot is held from the arrival of the headers to the end
// of the answer.
class RequestSlots {
 public:
  bool try_acquire() noexcept {
    int current = in_progress_.load();
    while (current < kMaxRequestsInProgress) {
      if (in_progress_.compare_exchange_weak(current, current + 1)) {
        return true;
      }
    }
    return false;
  }
  void release() noexcept { in_progress_.fetch_sub(1); }
  int in_progress() const noexcept { return in_progress_.load(); }

 private:
  std::atomic<int> in_progress_{0};
};

class SlotGuard {
 public:
  SlotGuard() = default;
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
  ~SlotGuard() { reset(); }
  bool acquire(RequestSlots& slots) noexcept {
    if (!slots.try_acquire()) {
      return false;
    }
    slots_ = &slots;
    return true;
  }
  bool held() const noexcept { return slots_ != nullptr; }
  void reset() noexcept {
    if (slots_ != nullptr) {
      slots_->release();
      slots_ = nullptr;
    }
  }

 private:
  RequestSlots* slots_ = nullptr;
};

// Counts this connection in a tally while it is in a state (its request arriving, its body
// arriving), up to a cap.
class TallyGuard {
 public:
  TallyGuard(std::atomic<int>& tally, int cap) : tally_(tally), cap_(cap) {}
  TallyGuard(const TallyGuard&) = delete;
  TallyGuard& operator=(const TallyGuard&) = delete;
  ~TallyGuard() { leave(); }
  bool enter() noexcept {
    if (tally_.fetch_add(1) >= cap_) {
      tally_.fetch_sub(1);
      return false;
    }
    entered_ = true;
    return true;
  }
  void leave() noexcept {
    if (entered_) {
      tally_.fetch_sub(1);
      entered_ = false;
    }
  }

 private:
  std::atomic<int>& tally_;
  int cap_;
  bool entered_ = false;
};

// The settings a connection is read with, from the request's reading of the configuration:
// [SERVER] MAX_BODY_KB and MAX_CONNECTIONS_PER_ADDRESS.
struct ConnectionLimits {
  std::uint64_t body_bytes = 0;
  int per_address = 0;
};
ConnectionLimits connection_limits(const service::IniFile& config) {
  const auto kib = config.read_integer("SERVER", "MAX_BODY_KB", kDefaultMaxBodyKiB);
  const auto per_address = config.read_integer("SERVER", "MAX_CONNECTIONS_PER_ADDRESS",
                                               kDefaultMaxConnectionsPerAddress);
  return {static_cast<std::uint64_t>(kib > 0 ? kib : kDefaultMaxBodyKiB) * 1024,
          per_address > 0 ? per_address : kDefaultMaxConnectionsPerAddress};
}

class Session;

struct Shared {
  std::span<const Route> table;
  std::atomic<int> reading{0};  // connections whose request is still arriving
  std::atomic<int> bodies{0};   // of those, the ones whose headers are in: a stop waits for them
  RequestSlots slots;
  asio::thread_pool handlers{kMaxRequestsInProgress};
  // Guards the two below and every session's own share in them (its places), since a newcomer
  // on one I/O thread may take the places of a connection that lives on another.
  std::mutex places;
  // The connections whose request is still arriving, by client address, and those still
  // waiting for their headers, oldest first.
  std::map<asio::ip::address, int> reading_by_address;
  std::list<Session*> waiting_for_headers;
};

// The status line, the headers and the body. Every answer closes its connection.
std::string wire_form(Response& response) {
  const auto status = static_cast<bhttp::status>(response.status);
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " ";
  const auto reason = bhttp::obsolete_reason(status);
  text.append(reason.data(), reason.size());
  text.append("\r\nContent-Type: ").append(response.content_type);
  if (!response.content_encoding.empty()) {
    text.append("\r\nContent-Encoding: ").append(response.content_encoding);
  }
  if (!response.www_authenticate.empty()) {
    text.append("\r\nWWW-Authenticate: ").append(response.www_authenticate);
  }
  text.append("\r\nConnection: close\r\nContent-Length: ");
  text.append(std::to_string(response.body.size())).append("\r\n\r\n");
  text.append(response.body);
  return text;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, const asio::ip::address& address, Shared& shared)
      : stream_(std::move(socket)),
        shared_(shared),
        reading_(shared.reading, kMaxConnectionsReading),
        body_arriving_(shared.bodies, kMaxConnectionsReading),
        address_(address) {}
  ~Session() {
    const std::lock_guard lock(shared_.places);
    leave_waiting();
    leave_reading();
  }

  // On the session's I/O thread. One client address gets a few places for requests still arriving,
  // and when the places of all are taken a newcomer takes the place of the connection that has
  // waited longest for its headers: idle connections cannot lock the others out.
  void run() {
    // Every connection carries one request: the configuration is read once, here, and that
    // reading serves everything the request asks of it (a change applies to the next one).
    config_ = service::ConfigReading::take();
    const auto limits = connection_limits(config_.file);
    body_limit_ = limits.body_bytes;
    if (!take_places(limits.per_address)) {
      return stream_.close();
    }
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::read_header, shared_from_this()));
  }

 private:
  bool take_places(int per_address) {
    const std::lock_guard lock(shared_.places);
    const auto same = shared_.reading_by_address.find(address_);
    if (same != shared_.reading_by_address.end() && same->second >= per_address &&
        !evict_oldest_waiting(&address_)) {
      return false;
    }
    if (!reading_.enter() && (!evict_oldest_waiting(nullptr) || !reading_.enter())) {
      return false;  // every place holds a request whose headers are in
    }
    ++shared_.reading_by_address[address_];
    counted_by_address_ = true;
    waiting_position_ = shared_.waiting_for_headers.insert(shared_.waiting_for_headers.end(), this);
    return true;
  }

  // Under the places lock. The victim's places are taken here, its socket only on its own
  // thread; one already being destroyed is about to give its places back by itself.
  bool evict_oldest_waiting(const asio::ip::address* from) {
    for (Session* candidate : shared_.waiting_for_headers) {
      if (from != nullptr && candidate->address_ != *from) {
        continue;
      }
      auto victim = candidate->weak_from_this().lock();
      if (!victim) {
        continue;
      }
      victim->leave_waiting();
      victim->leave_reading();
      victim->evicted_ = true;
      ServerMetrics::instance().connection_evicted();
      // The last owner may be this lambda: it must not be dropped here, under the lock.
      auto executor = victim->stream_.get_executor();
      asio::post(executor, [victim = std::move(victim)] { victim->end_evicted(); });
      return true;
    }
    return false;
  }

  // The pending read ends and closes the connection.
  void end_evicted() {
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
    read_deadline_.cancel();
  }

  // Under the places lock, like leave_reading.
  void leave_waiting() noexcept {
    if (waiting_position_) {
      shared_.waiting_for_headers.erase(*waiting_position_);
      waiting_position_.reset();
    }
  }

  void leave_reading() noexcept {
    reading_.leave();
    if (counted_by_address_) {
      const auto it = shared_.reading_by_address.find(address_);
      if (it != shared_.reading_by_address.end() && --it->second <= 0) {
        shared_.reading_by_address.erase(it);
      }
      counted_by_address_ = false;
    }
  }

  void read_header() {
    parser_.emplace();
    parser_->body_limit(body_limit_);
    // Most requests are whole by the time their connection is accepted: what has arrived is
    // parsed at once, and the header deadline is armed only when the headers are not all in.
    if (const auto arrived = parse_arrived()) {
      return on_header(*arrived, 0);
    }
    arm_read_deadline(kIoTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }

  // The outcome of parsing the headers from what has already arrived, or nothing when more is
  // needed (the asynchronous read then goes on from where this stopped).
  std::optional<beast::error_code> parse_arrived() {
#ifdef _WIN32
    return std::nullopt;
#else
    auto space = buffer_.prepare(kFirstReadSize);
    const auto received =
        ::recv(stream_.socket().native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    if (received <= 0) {
      return std::nullopt;  // nothing yet, or an end or failure the asynchronous read meets too
    }
    buffer_.commit(static_cast<std::size_t>(received));
    beast::error_code ec;
    const auto used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::need_more || (!ec && !parser_->is_header_done())) {
      return std::nullopt;
    }
    return ec;
#endif
  }

  void on_header(beast::error_code ec, std::size_t) {
    const service::UseConfigReading use_config(config_);
    bool evicted = false;
    {
      const std::lock_guard lock(shared_.places);
      leave_waiting();
      evicted = evicted_;
    }
    // Evicted from another thread just as its headers came in: it has no place left.
    if (evicted) {
      return close();
    }
    if (ec) {
      return answer_read_failure(ec);
    }
    // Without the token the body is not worth reading.
    const auto configured = configured_token_sha256();
    if (configured) {
      const auto authorization = parser_->get()[bhttp::field::authorization];
      const auto header = authorization.empty()
                              ? std::optional<std::string_view>()
                              : std::string_view(authorization.data(), authorization.size());
      if (!token_accepted(*configured, header)) {
        return refuse_before_body();
      }
    }
    body_arriving_.enter();
    const auto announced = parser_->content_length().value_or(0);
    if (!parser_->is_done()) {
      arm_read_deadline(kBodyBaseTimeout + std::chrono::seconds(announced / kMinBodyRate));
    }
    if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue") &&
        !parser_->is_done()) {
      auto proceed =
          std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
      return bhttp::async_write(
          stream_, *proceed,
          [self = shared_from_this(), proceed](beast::error_code write_ec, std::size_t) {
            if (write_ec) {
              return self->close();
            }
            self->read_body();
          });
    }
    read_body();
  }

  void read_body() {
    bhttp::async_read(stream_, buffer_, *parser_,
                      beast::bind_front_handler(&Session::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    const service::UseConfigReading use_config(config_);
    if (ec) {
      return answer_read_failure(ec);
    }
    {
      const std::lock_guard lock(shared_.places);
      leave_reading();
    }
    body_arriving_.leave();
    read_deadline_.cancel();
    if (!slot_.acquire(shared_.slots)) {
      ServerMetrics::instance().request_refused();
      return answer_text(bhttp::status::internal_server_error, kBusyText,
                         "text/html; charset=utf-8");
    }
    ServerMetrics::instance().request_started();
    started_ = std::chrono::steady_clock::now();
    stream_.expires_never();
    auto request = to_request(parser_->release());
    if (const auto match = match_route(shared_.table, request.method, request.path);
        match.kind == RouteMatch::Kind::Found) {
      route_ = match.route->path;
    }
    // Only a quick answer is made on the I/O thread: parsing a body is work for a worker.
    if (request.body.empty() &&
        !may_wait_on_database(shared_.table, request.method, request.path)) {
      auto response = handle_request(request, shared_.table);
      return write(response);
    }
    asio::post(shared_.handlers,
               [self = shared_from_this(), request = std::move(request)]() mutable {
                 auto response = std::make_shared<Response>();
                 {
                   // A client that leaves stops the statements its request runs.
                   db::CancelScope scope(self->cancelled_);
                   const service::UseConfigReading on_worker(self->config_);
                   *response = handle_request(request, self->shared_.table);
                 }
                 asio::post(self->stream_.get_executor(), [self, response] {
                   self->answered_ = true;
                   beast::error_code ignored;
                   self->stream_.socket().cancel(ignored);  // ends the watch below
                   self->write(*response);
                 });
               });
    watch_for_departure();
  }

  // While a worker runs the request, a client that closes its connection (or resets it) has
  // no use for the answer: its work is cancelled. Whatever else it sends is dropped.
  void watch_for_departure() {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](
                                                            beast::error_code ec) {
      if (ec || self->answered_) {
        return;
      }
      beast::error_code available_ec;
      const auto available = self->stream_.socket().available(available_ec);
      if (available_ec || available == 0) {
        self->cancelled_.store(true);
        return;
      }
      beast::error_code read_ec;
      self->stream_.socket().read_some(
          asio::buffer(self->drain_buffer_.data(), std::min(available, self->drain_buffer_.size())),
          read_ec);
      if (read_ec) {
        self->cancelled_.store(true);
        return;
      }
      self->watch_for_departure();
    });
  }

  // The read deadline is a timer of our own, not the stream's: a stream that times out closes
  // its socket, and a client that was sending something deserves its 408.
  void arm_read_deadline(std::chrono::steady_clock::duration limit) {
    read_deadline_.expires_after(limit);
    read_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) {
        self->read_timed_out_ = true;
        beast::error_code ignored;
        self->stream_.socket().cancel(ignored);
      }
    });
  }

  void answer_read_failure(beast::error_code ec) {
    read_deadline_.cancel();
    if (read_timed_out_) {
      if (parser_->got_some() || buffer_.size() > 0) {
        return answer_early(bhttp::status::request_timeout, "Request Timeout");
      }
      return close();  // a connection that never said anything
    }
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      return close();
    }
    if (ec == bhttp::error::body_limit) {
      return answer_early(
          bhttp::status::payload_too_large,
          "Request body larger than " + std::to_string(body_limit_ / 1024) + " KiB refused");
    }
    if (ec == bhttp::error::header_limit) {
      return answer_early(bhttp::status::request_header_fields_too_large,
                          "Request headers too large");
    }
    answer_early(bhttp::status::bad_request, "Bad Request");
  }

  // The answer the whole chain gives a request without its token, sent before the body is read.
  void refuse_before_body() {
    read_deadline_.cancel();
    bhttp::request<bhttp::string_body> headers_only = parser_->get();
    headers_only.body().clear();
    auto request = to_request(std::move(headers_only));
    auto response = handle_request(request, shared_.table);
    status_ = response.status;
    send(std::make_shared<std::string>(wire_form(response)), true);
  }

  // An answer to a request that was not read whole: what the client still sends is read and
  // dropped before the connection closes (a lingering close).
  void answer_early(bhttp::status status, std::string_view text) {
    Response response;
    response.set_text(static_cast<int>(status), std::string(text), "text/plain; charset=utf-8");
    status_ = response.status;
    send(std::make_shared<std::string>(wire_form(response)), true);
  }

  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    const auto announced = parser_ ? parser_->content_length().value_or(0) : 0;
    drain_limit_ = std::clamp<std::uint64_t>(announced + kDrainLimit, kDrainLimit, kMaxDrain);
    stream_.expires_after(kDrainTimeout);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(drain_buffer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ >= self->drain_limit_) {
                                return self->close();
                              }
                              self->drain();
                            });
  }

  void answer_text(bhttp::status status, std::string_view text,
                   std::string_view type = "text/plain; charset=utf-8") {
    Response response;
    response.set_text(static_cast<int>(status), std::string(text), std::string(type));
    write(response);
  }

  // On the I/O thread.
  void write(Response& response) {
    status_ = response.status;
    send(std::make_shared<std::string>(wire_form(response)), false);
  }

  // The request's slot is given back after all but the last byte of its answer went out, so
  // that a client that sends its next request as soon as it has read the answer never finds
  // its previous request still counted. What the socket takes at once goes out without a
  // deadline; only the rest is written asynchronously under one.
  void send(const std::shared_ptr<std::string>& bytes, bool then_linger) {
    send_from(bytes, 0, then_linger);
  }

  void send_from(const std::shared_ptr<std::string>& bytes, std::size_t offset, bool then_linger) {
    const std::size_t head = bytes->size() - 1;  // a status line is never empty
    if (offset < head) {
      // Held back for the last byte, so that the answer leaves in one segment: one wake-up of
      // the client, not two.
      offset += send_now(bytes->data() + offset, head - offset, true);
    }
    if (offset < head) {
      stream_.expires_after(kIoTimeout);
      return asio::async_write(
          stream_, asio::buffer(bytes->data() + offset, head - offset),
          [self = shared_from_this(), bytes, head, then_linger](beast::error_code ec, std::size_t) {
            if (ec) {
              return self->close();
            }
            self->send_from(bytes, head, then_linger);
          });
    }
    finish_request();
    if (send_now(bytes->data() + head, 1, false) == 1) {
      return then_linger ? linger() : close();
    }
    stream_.expires_after(kIoTimeout);
    asio::async_write(
        stream_, asio::buffer(bytes->data() + head, 1),
        [self = shared_from_this(), bytes, then_linger](beast::error_code ec, std::size_t) {
          if (ec || !then_linger) {
            return self->close();
          }
          self->linger();
        });
  }

  // What the socket takes now without waiting; a failure is left for the asynchronous write.
  std::size_t send_now([[maybe_unused]] const char* data, [[maybe_unused]] std::size_t size,
                       [[maybe_unused]] bool more_follows) {
#ifdef _WIN32
    return 0;
#else
    const auto sent = ::send(stream_.socket().native_handle(), data, size,
                             MSG_DONTWAIT | MSG_NOSIGNAL | (more_follows ? MSG_MORE : 0));
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
#endif
  }

  void finish_request() noexcept {
    if (slot_.held()) {
      auto& metrics = ServerMetrics::instance();
      if (status_ != 0) {
        metrics.request_finished(route_, status_, std::chrono::steady_clock::now() - started_);
      } else {
        metrics.request_abandoned();
      }
    }
    slot_.reset();
  }

  void close() {
    finish_request();
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  SlotGuard slot_;
  TallyGuard reading_;
  TallyGuard body_arriving_;
  const asio::ip::address address_;
  service::ConfigReading config_;
  // Its places: under the places lock.
  bool counted_by_address_ = false;
  std::optional<std::list<Session*>::iterator> waiting_position_;
  bool evicted_ = false;
  asio::steady_timer read_deadline_{stream_.get_executor()};
  bool read_timed_out_ = false;
  std::uint64_t body_limit_ = 0;
  std::array<char, 4096> drain_buffer_{};
  std::uint64_t drained_ = 0;
  std::uint64_t drain_limit_ = kDrainLimit;
  // Set on the I/O thread when the client leaves while a worker runs its request.
  std::atomic<bool> cancelled_{false};
  bool answered_ = false;
  // What the metrics say of this request.
  std::chrono::steady_clock::time_point started_;
  std::string route_ = "unmatched";
  int status_ = 0;
};

// One I/O thread with its own context and listener.
struct IoLane {
  explicit IoLane(Shared& state) : shared(state) {}

  void accept() {
    // The peer's address comes with the accept: no separate look-up.
    acceptor.async_accept(ioc, peer, [this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
        return;
      }
      if (ec == asio::error::no_descriptors ||
          ec == boost::system::errc::too_many_files_open_in_system) {
        // Out of descriptors: retrying at once would spin; give closing connections a moment.
        pause.expires_after(std::chrono::milliseconds(100));
        pause.async_wait([this](beast::error_code) { accept(); });
        return;
      }
      if (!ec) {
        std::make_shared<Session>(std::move(socket), peer.address(), shared)->run();
      }
      accept();
    });
  }

  Shared& shared;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  tcp::endpoint peer;
  asio::steady_timer pause{ioc};
  std::thread thread;
};

unsigned io_thread_count() {
  if (!can_share_port()) {
    return 1;
  }
  return std::clamp(std::thread::hardware_concurrency(), 1U, kMaxIoThreads);
}

}  // namespace

struct HttpServer::Impl {
  std::unique_ptr<AdminServer> admin;
  bool stopped = false;
  // Before the I/O contexts: connections they still hold when they go touch the shared state.
  Shared shared;
  std::vector<std::unique_ptr<IoLane>> lanes;
};

HttpServer::HttpServer(std::int32_t port, std::span<const Route> table, const std::string& address)
    : impl_(std::make_unique<Impl>()) {
  if (port < 1 || port > 65535) {
    throw Failure(kServerFailureKind, "Port " + std::to_string(port) + " is outside 1-65535");
  }
  asio::ip::address ip = asio::ip::address_v4::any();
  if (!address.empty()) {
    beast::error_code ec;
    ip = asio::ip::make_address(address, ec);
    if (ec) {
      throw Failure(kServerFailureKind, "[SERVER] ADDRESS " + address + " is not an IP address");
    }
  }
  impl_->shared.table = table;
  ServerMetrics::instance();  // its start time is the server's
  const tcp::endpoint endpoint{ip, static_cast<std::uint16_t>(port)};
  std::vector<tcp::acceptor*> acceptors;
  for (unsigned i = 0; i < io_thread_count(); ++i) {
    impl_->lanes.push_back(std::make_unique<IoLane>(impl_->shared));
    acceptors.push_back(&impl_->lanes.back()->acceptor);
  }
  if (const auto ec = listen_shared(acceptors, endpoint)) {
    throw Failure(kServerFailureKind, "Could not bind socket on port " + std::to_string(port) +
                                          (address.empty() ? "" : " of " + address) + ": " +
                                          ec.message());
  }
  for (auto& lane : impl_->lanes) {
    lane->accept();
    lane->thread = std::thread([&ioc = lane->ioc] { ioc.run(); });
  }
}

int HttpServer::stop(std::chrono::milliseconds grace) {
  if (impl_->stopped) {
    return 0;
  }
  impl_->stopped = true;
  impl_->admin.reset();
  // Each acceptor belongs to its I/O thread: closed there, it takes nobody new.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::vector<std::promise<void>> closed(impl_->lanes.size());
  for (std::size_t i = 0; i < impl_->lanes.size(); ++i) {
    asio::post(impl_->lanes[i]->ioc, [&lane = *impl_->lanes[i], &done = closed[i]] {
      beast::error_code ignored;
      lane.acceptor.close(ignored);
      done.set_value();
    });
  }
  for (auto& done : closed) {
    done.get_future().wait_until(deadline);
  }
  const auto in_flight = [this] {
    return impl_->shared.slots.in_progress() + impl_->shared.bodies.load();
  };
  while (in_flight() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int left = in_flight();
  for (auto& lane : impl_->lanes) {
    lane->ioc.stop();
  }
  for (auto& lane : impl_->lanes) {
    lane->thread.join();
  }
  if (left == 0) {
    impl_->shared.handlers.join();
  }
  return left;
}

HttpServer::~HttpServer() {
  if (!impl_->stopped) {
    stop(std::chrono::milliseconds(0));
  }
  impl_->shared.handlers.join();
}

void HttpServer::attach(std::unique_ptr<AdminServer> admin) {
  impl_->admin = std::move(admin);
}

std::uint16_t HttpServer::port() const noexcept {
  beast::error_code ec;
  return impl_->lanes.front()->acceptor.local_endpoint(ec).port();
}

std::unique_ptr<HttpServer> StartServer(std::int32_t port) {
  const auto address = service::read_config().read_string("SERVER", "ADDRESS").value_or("");
  return std::make_unique<HttpServer>(port, routes(), address);
}

}  // namespace merovan::api::http
