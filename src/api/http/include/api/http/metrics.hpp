#pragma once
// What the server counts about itself, for the admin port's /metrics: requests answered by
// route and status with their latency, requests in progress and refused by the limit, plus
// the database sessions, the session log and the process, written in the Prometheus text
// format. Safe on any thread.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace merovan::api::http {

class ServerMetrics {
 public:
  static ServerMetrics& instance();

  void request_started() noexcept;
  // `route` is the route table's path, or "unmatched".
  void request_finished(std::string_view route, int status, std::chrono::duration<double> took);
  // A request that ended without an answer (the client went away or was too slow).
  void request_abandoned() noexcept;
  void request_refused() noexcept;
  // A 401 for a missing or wrong token, on the main port or the admin port.
  void request_unauthorized() noexcept;
  // A connection still waiting for its headers, closed to make room for another.
  void connection_evicted() noexcept;

  // Everything above and the other sources, as one Prometheus text exposition.
  std::string prometheus_text() const;

 private:
  ServerMetrics();
  ~ServerMetrics();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace merovan::api::http
