#pragma once
// The few socket calls that differ between POSIX and Winsock, for transport.cpp: the rest of
// the BSD socket interface (getaddrinfo, connect, send, recv, setsockopt) is common to both.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>
#include <mutex>
#include <string>

#include "base/platform.hpp"

namespace merovan::db::oracle::net {

#ifdef _WIN32

using Socket = SOCKET;
inline const Socket kNoSocket = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
constexpr int kSendFlags = 0;  // Winsock raises no signal for a closed peer

// Winsock serves nobody before WSAStartup; once per process is enough, and it is never undone.
inline void start_networking() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}
inline int last_error() noexcept {
  return ::WSAGetLastError();
}
inline bool is_interrupted(int error) noexcept {
  return error == WSAEINTR;
}
inline bool is_would_block(int error) noexcept {
  return error == WSAEWOULDBLOCK;
}
// A non-blocking connect that is under way.
inline bool is_connecting(int error) noexcept {
  return error == WSAEWOULDBLOCK;
}
inline int poll(PollEntry* entries, unsigned count, int timeout_ms) {
  return ::WSAPoll(entries, count, timeout_ms);
}
inline Socket open_stream(int family, int type, int protocol) {
  return ::WSASocketW(family, type, protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
inline void close(Socket socket) noexcept {
  ::closesocket(socket);
}
inline void set_non_blocking(Socket socket) noexcept {
  u_long on = 1;
  ::ioctlsocket(socket, FIONBIO, &on);
}
// Windows takes the idle time and the probe interval; it sends ten probes, a fixed number, and
// gives up unacknowledged data after its own retransmissions (about 21 s).
inline void set_keep_alive(Socket socket, std::chrono::seconds idle, std::chrono::seconds interval,
                           int /*probes*/, std::chrono::milliseconds /*unacknowledged*/) noexcept {
  tcp_keepalive values{1, static_cast<ULONG>(std::chrono::milliseconds(idle).count()),
                       static_cast<ULONG>(std::chrono::milliseconds(interval).count())};
  DWORD returned = 0;
  ::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
}
// getaddrinfo's failures are Winsock errors.
inline std::string resolve_error_text(int error) {
  return platform::system_error_text(error);
}

#else

using Socket = int;
constexpr Socket kNoSocket = -1;
using PollEntry = pollfd;
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed peer is an error, not SIGPIPE

inline void start_networking() {}
inline int last_error() noexcept {
  return errno;
}
inline bool is_interrupted(int error) noexcept {
  return error == EINTR;
}
inline bool is_would_block(int error) noexcept {
  return error == EAGAIN || error == EWOULDBLOCK;
}
inline bool is_connecting(int error) noexcept {
  return error == EINPROGRESS;
}
inline int poll(PollEntry* entries, unsigned count, int timeout_ms) {
  return ::poll(entries, count, timeout_ms);
}
inline Socket open_stream(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}
inline void close(Socket socket) noexcept {
  ::close(socket);
}
inline void set_non_blocking(Socket socket) noexcept {
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL, 0) | O_NONBLOCK);
}
inline void set_keep_alive(Socket socket, std::chrono::seconds idle, std::chrono::seconds interval,
                           int probes, std::chrono::milliseconds unacknowledged) noexcept {
  const int on = 1;
  const int idle_s = static_cast<int>(idle.count());
  const int interval_s = static_cast<int>(interval.count());
  const auto unacknowledged_ms = static_cast<unsigned>(unacknowledged.count());
  ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged_ms, sizeof unacknowledged_ms);
}
inline std::string resolve_error_text(int error) {
  return ::gai_strerror(error);
}

#endif

inline std::string error_text(int error) {
  return platform::system_error_text(error);
}

}  // namespace merovan::db::oracle::net
