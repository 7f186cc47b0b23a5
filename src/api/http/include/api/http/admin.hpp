#pragma once
// The admin port, for the people and tools that run the server: GET /live (the process
// serves), GET /ready (a database session can be had within 2 s) and GET /metrics (the
// Prometheus text of ServerMetrics). It listens on an address of its own, 127.0.0.1 unless
// [ADMIN] ADDRESS says otherwise, with threads of its own, so it never touches the main port,
// its limit of 32 requests or its answers.
#include <cstdint>
#include <memory>
#include <string>

namespace merovan::api::http {

class AdminServer {
 public:
  // Listens before returning; throws merovan::Failure when it cannot.
  AdminServer(const std::string& address, std::int32_t port);
  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  std::string endpoint() const;  // "address:port"

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The admin server that [ADMIN] PORT and ADDRESS ask for, or nothing when PORT is not set.
std::unique_ptr<AdminServer> StartAdminServer();

}  // namespace merovan::api::http
