#include "db/oracle/transport.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "db/oracle/errors.hpp"

namespace merovan::db::oracle {
namespace {

// A peer that stops acknowledging is given up after about 25 s of silence (10 s idle, then
// three probes 5 s apart), or after 30 s with data unacknowledged.
constexpr int kKeepAliveIdleSeconds = 10;
constexpr int kKeepAliveIntervalSeconds = 5;
constexpr int kKeepAliveProbes = 3;
constexpr unsigned kUnacknowledgedMilliseconds = 30000;

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

std::string endpoint(const std::string& host, int port) {
  return host + ":" + std::to_string(port);
}

// Waits for `events` on `fd`; false on timeout.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      throw LinkError(std::string("Oracle connection failed: poll: ") + std::strerror(errno));
    }
    return n > 0;
  }
}

class TcpTransport final : public Transport {
 public:
  TcpTransport(int fd, std::string peer, Timeouts timeouts)
      : fd_(fd), peer_(std::move(peer)), timeouts_(timeouts) {}
  ~TcpTransport() override { close(); }

  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (fd_ < 0) {
        throw LinkError("Oracle connection to " + peer_ + " is closed");
      }
      if (!wait_for(fd_, POLLOUT, timeouts_.read)) {
        throw LinkError("Oracle server " + peer_ + " did not accept data in time");
      }
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (n <= 0) {
        throw LinkError("Oracle connection to " + peer_ +
                        " lost while sending: " + std::strerror(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::size_t read(char* out, std::size_t capacity) override {
    for (;;) {
      if (fd_ < 0) {
        throw LinkError("Oracle connection to " + peer_ + " is closed");
      }
      if (!wait_for(fd_, POLLIN, read_timeout_)) {
        throw ReadTimeout("Oracle server " + peer_ + " did not answer within " +
                          std::to_string(read_timeout_.count() / 1000) + " s");
      }
      const ssize_t n = ::recv(fd_, out, capacity, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (n == 0) {
        throw LinkError("Oracle server " + peer_ + " closed the connection");
      }
      if (n < 0) {
        throw LinkError("Oracle connection to " + peer_ + " lost: " + std::strerror(errno));
      }
      return static_cast<std::size_t>(n);
    }
  }

  void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }

  void close() noexcept override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
  std::string peer_;
  Timeouts timeouts_;
  std::chrono::milliseconds read_timeout_ = timeouts_.read;
};

// getaddrinfo() has no timeout of its own: it runs on a thread of its own, which frees its
// answer itself when nobody waits for it any more.
struct Resolution {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  addrinfo* found = nullptr;
};

addrinfo* resolve(const std::string& host, int port, Clock::time_point deadline) {
  auto state = std::make_shared<Resolution>();
  std::thread([state, host, service = std::to_string(port)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    const std::lock_guard lock(state->mutex);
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
  if (!state->done_cv.wait_until(lock, deadline, [&] { return state->done; })) {
    state->abandoned = true;
    throw LinkError("Oracle host " + host + " not found: name resolution timed out");
  }
  if (state->rc != 0) {
    throw LinkError("Oracle host " + host + " not found: " + ::gai_strerror(state->rc));
  }
  return state->found;
}

// One non-blocking connect bounded by the timeout; returns the connected socket or -1.
int connect_one(const addrinfo& ai, std::chrono::milliseconds timeout, std::string& error) {
  const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    if (!wait_for(fd, POLLOUT, timeout)) {
      error = "timed out after " + std::to_string(timeout.count()) + " ms";
      ::close(fd);
      return -1;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    rc = so_error == 0 ? 0 : -1;
    errno = so_error;
  }
  if (rc != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
               sizeof kKeepAliveIntervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedMilliseconds,
               sizeof kUnacknowledgedMilliseconds);
  return fd;
}

}  // namespace

std::unique_ptr<Transport> connect_tcp(const std::string& host, int port,
                                       const Timeouts& timeouts) {
  const Clock::time_point deadline = Clock::now() + timeouts.connect;
  addrinfo* found = resolve(host, port, deadline);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);
  std::string error = "no address";
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd = connect_one(*ai, remaining(deadline), error);
    if (fd >= 0) {
      return std::make_unique<TcpTransport>(fd, endpoint(host, port), timeouts);
    }
  }
  throw LinkError("Oracle server " + endpoint(host, port) + " unreachable: " + error);
}

}  // namespace merovan::db::oracle
