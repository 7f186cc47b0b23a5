/*
 * Opens a TCP connection to an Oracle server within one connect deadline. Name resolution runs on
 * a detached thread, and then a non-blocking connect is tried on each resolved address in turn,
 * each attempt getting whatever time is left. The connected socket is wrapped in TcpTransport,
 * whose write and read wait with poll before every send or recv and turn timeouts, peer closes and
 * socket errors into LinkError or ReadTimeout. The read wait can be changed through
 * set_read_timeout, while writes keep the configured read timeout. close can be called any number
 * of times and also runs on destruction.
 */
#include "db/oracle/transport.hpp"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "db/oracle/errors.hpp"
#include "socket.hpp"

namespace merovan::db::oracle {
namespace {

// A peer that stops acknowledging is given up after about 25 s of silence (10 s idle, then
// three probes 5 s apart), or after 30 s with data unacknowledged.
constexpr std::chrono::seconds kKeepAliveIdle{10};
constexpr std::chrono::seconds kKeepAliveInterval{5};
constexpr int kKeepAliveProbes = 3;
constexpr std::chrono::milliseconds kUnacknowledged{30000};

using Clock = std::chrono::steady_clock;

// Clamps at zero, so once the deadline has passed, later connect attempts get a zero wait rather
// than a negative one.
std::chrono::milliseconds remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

std::string endpoint(const std::string& host, int port) {
  return host + ":" + std::to_string(port);
}

// Waits for `events` on `fd`; false on timeout.
bool wait_for(net::Socket fd, short events, std::chrono::milliseconds timeout) {
  // revents starts at 0 and is filled in by poll.
  net::PollEntry p{fd, events, 0};
  // poll() takes an int of milliseconds: a longer wait must not wrap to a short or endless one.
  const auto ms = std::clamp<long long>(timeout.count(), 0, std::numeric_limits<int>::max());
  for (;;) {
    // An interrupted poll restarts with the full timeout rather than the time left, so repeated
    // signals can stretch the total wait.
    const int n = net::poll(&p, 1, static_cast<int>(ms));
    const int error = n < 0 ? net::last_error() : 0;
    if (n < 0 && net::is_interrupted(error)) {
      continue;
    }
    if (n < 0) {
      throw LinkError("Oracle connection failed: poll: " + net::error_text(error));
    }
    // A positive count also covers error or hangup conditions reported in revents; the send or
    // recv that follows then surfaces the actual error.
    return n > 0;
  }
}

class TcpTransport final : public Transport {
 public:
  TcpTransport(net::Socket fd, std::string peer, Timeouts timeouts)
      : fd_(fd), peer_(std::move(peer)), timeouts_(timeouts) {}
  ~TcpTransport() override { close(); }

  // Loops until every byte is sent. A partial send drops only the sent prefix, and the rest goes
  // out on the next pass. Each pass waits for writability for up to timeouts_.read, not
  // read_timeout_.
  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (fd_ == net::kNoSocket) {
        throw LinkError("Oracle connection to " + peer_ + " is closed");
      }
      if (!wait_for(fd_, POLLOUT, timeouts_.read)) {
        throw LinkError("Oracle server " + peer_ + " did not accept data in time");
      }
      const auto n = ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), net::kSendFlags);
      const int error = n < 0 ? net::last_error() : 0;
      // A send can still report would-block after POLLOUT; the loop then polls again instead of
      // failing.
      if (n < 0 && (net::is_interrupted(error) || net::is_would_block(error))) {
        continue;
      }
      // A send that returns 0 is treated the same as a lost connection.
      if (n <= 0) {
        throw LinkError("Oracle connection to " + peer_ +
                        " lost while sending: " + net::error_text(error));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Returns as soon as any bytes arrive, up to capacity. It never returns 0, because end of stream
  // throws LinkError.
  std::size_t read(char* out, std::size_t capacity) override {
    for (;;) {
      if (fd_ == net::kNoSocket) {
        throw LinkError("Oracle connection to " + peer_ + " is closed");
      }
      if (!wait_for(fd_, POLLIN, read_timeout_)) {
        // The message shows whole seconds, truncated: a 1500 ms timeout reads as "1 s".
        throw ReadTimeout("Oracle server " + peer_ + " did not answer within " +
                          std::to_string(read_timeout_.count() / 1000) + " s");
      }
      const auto n = ::recv(fd_, out, static_cast<int>(capacity), 0);
      const int error = n < 0 ? net::last_error() : 0;
      if (n < 0 && (net::is_interrupted(error) || net::is_would_block(error))) {
        continue;
      }
      if (n == 0) {
        throw LinkError("Oracle server " + peer_ + " closed the connection");
      }
      if (n < 0) {
        throw LinkError("Oracle connection to " + peer_ + " lost: " + net::error_text(error));
      }
      return static_cast<std::size_t>(n);
    }
  }

  // Affects only later reads; writes keep waiting with timeouts_.read.
  void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }

  void close() noexcept override {
    if (fd_ != net::kNoSocket) {
      net::close(fd_);
      // Resetting fd_ makes a second close a no-op and makes later reads and writes report the
      // connection as closed.
      fd_ = net::kNoSocket;
    }
  }

 private:
  net::Socket fd_;
  std::string peer_;
  Timeouts timeouts_;
  // Initialised from timeouts_, which works only because timeouts_ is declared before this member.
  std::chrono::milliseconds read_timeout_ = timeouts_.read;
};

// getaddrinfo() has no timeout of its own: it runs on a thread of its own, which frees its
// answer itself when nobody waits for it any more.
struct Resolution {
  // Held through a shared_ptr by both the caller and the resolver thread, so the state outlives
  // whichever of them finishes last.
  std::mutex mutex;
  std::condition_variable done_cv;
  // Set by the resolver under the mutex; this is the predicate the waiter checks.
  bool done = false;
  // Set by the waiter when the deadline passes, telling the resolver to free its own answer.
  bool abandoned = false;
  int rc = 0;
  // Ownership passes to the caller only when done is seen; the caller must then free the list with
  // freeaddrinfo.
  addrinfo* found = nullptr;
};

addrinfo* resolve(const std::string& host, int port, Clock::time_point deadline) {
  auto state = std::make_shared<Resolution>();
  // host and service are captured by value because the thread may outlive this call.
  std::thread([state, host, service = std::to_string(port)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    const std::lock_guard lock(state->mutex);
    // Checked under the same lock the waiter uses to set abandoned, so exactly one side ends up
    // freeing the list.
    if (state->abandoned) {
      if (rc == 0) {
        ::freeaddrinfo(found);
      }
      return;
    }
    state->rc = rc;
    state->found = found;
    state->done = true;
    state->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(state->mutex);
  // The predicate guards against spurious wakeups. If the deadline has already passed and no
  // answer is in, this times out at once.
  if (!state->done_cv.wait_until(lock, deadline, [&] { return state->done; })) {
    state->abandoned = true;
    throw LinkError("Oracle host " + host + " not found: name resolution timed out");
  }
  if (state->rc != 0) {
    throw LinkError("Oracle host " + host + " not found: " + net::resolve_error_text(state->rc));
  }
  return state->found;
}

// One non-blocking connect bounded by the timeout; returns the connected socket or none.
net::Socket connect_one(const addrinfo& ai, std::chrono::milliseconds timeout, std::string& error) {
  // Every failure path below closes fd before returning, so the caller only ever owns a connected
  // socket.
  const net::Socket fd = net::open_stream(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
  if (fd == net::kNoSocket) {
    error = net::error_text(net::last_error());
    return net::kNoSocket;
  }
  // Non-blocking, so connect returns at once. The socket stays non-blocking afterwards, which the
  // transport's poll-then-send/recv loops expect.
  net::set_non_blocking(fd);
  int rc = ::connect(fd, ai.ai_addr, static_cast<int>(ai.ai_addrlen));
  int failure = rc != 0 ? net::last_error() : 0;
  // A connect still in progress is finished by waiting for writability and then reading SO_ERROR
  // to learn whether it succeeded.
  if (rc != 0 && net::is_connecting(failure)) {
    if (!wait_for(fd, POLLOUT, timeout)) {
      error = "timed out after " + std::to_string(timeout.count()) + " ms";
      net::close(fd);
      return net::kNoSocket;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
    // A zero SO_ERROR means the connect succeeded; any other value becomes the failure code for
    // the error text.
    rc = so_error == 0 ? 0 : -1;
    failure = so_error;
  }
  if (rc != 0) {
    error = net::error_text(failure);
    net::close(fd);
    return net::kNoSocket;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  // TCP_NODELAY above sends small protocol packets at once instead of coalescing them; keep-alive
  // here detects a silent peer, as the constants describe.
  net::set_keep_alive(fd, kKeepAliveIdle, kKeepAliveInterval, kKeepAliveProbes, kUnacknowledged);
  return fd;
}

}  // namespace

std::unique_ptr<Transport> connect_tcp(const std::string& host, int port,
                                       const Timeouts& timeouts) {
  // Networking is started before any resolver or socket call.
  net::start_networking();
  // This one deadline covers name resolution and all connect attempts together.
  const Clock::time_point deadline = Clock::now() + timeouts.connect;
  addrinfo* found = resolve(host, port, deadline);
  // The guard frees the address list on both the return and the throw paths.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);
  // Holds the most recent attempt's failure text; "no address" remains only if the list is empty.
  std::string error = "no address";
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    // Each attempt gets only the time left. Once the deadline has passed, an in-progress connect
    // gets a zero wait and fails as timed out.
    const net::Socket fd = connect_one(*ai, remaining(deadline), error);
    if (fd != net::kNoSocket) {
      return std::make_unique<TcpTransport>(fd, endpoint(host, port), timeouts);
    }
  }
  throw LinkError("Oracle server " + endpoint(host, port) + " unreachable: " + error);
}

}  // namespace merovan::db::oracle
