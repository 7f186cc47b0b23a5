#include "api/http/metrics.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "base/platform.hpp"
#include "db/session_pool.hpp"
#include "pos/receipts.hpp"
#include "service/session_log.hpp"

#ifndef MEROVAN_VERSION
#define MEROVAN_VERSION "unknown"
#endif

namespace merovan::api::http {
namespace {

// Seconds; from what a cached answer takes to what a large catalogue page may take.
constexpr std::array<double, 12> kBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                          0.5,   1,    2.5,   5,    10,  30};

struct Histogram {
  std::array<std::uint64_t, kBuckets.size()> buckets{};  // each bucket counts itself only
  std::uint64_t count = 0;
  double sum = 0;
};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Label values are route paths and numbers; escape what the format reserves all the same.
std::string label(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
    }
    out.push_back(c == '\n' ? 'n' : c);
  }
  return out;
}

void header(std::string& out, const char* name, const char* type, const char* help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void sample(std::string& out, const std::string& name, double value) {
  out.append(name).append(" ").append(number(value)).append("\n");
}

}  // namespace

struct ServerMetrics::State {
  std::atomic<std::int64_t> in_progress{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> unauthorized{0};
  std::atomic<std::uint64_t> evicted{0};
  double start_time = 0;
  mutable std::mutex mutex;
  std::map<std::pair<std::string, int>, std::uint64_t> answered;
  std::map<std::string, Histogram> latency;
};

ServerMetrics& ServerMetrics::instance() {
  static ServerMetrics metrics;
  return metrics;
}

ServerMetrics::ServerMetrics() : state_(std::make_unique<State>()) {
  state_->start_time =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

ServerMetrics::~ServerMetrics() = default;

void ServerMetrics::request_started() noexcept {
  state_->in_progress.fetch_add(1);
}

void ServerMetrics::request_finished(std::string_view route, int status,
                                     std::chrono::duration<double> took) {
  state_->in_progress.fetch_sub(1);
  std::lock_guard lock(state_->mutex);
  ++state_->answered[{std::string(route), status}];
  auto& histogram = state_->latency[std::string(route)];
  std::size_t bucket = 0;
  while (bucket < kBuckets.size() && took.count() > kBuckets[bucket]) {
    ++bucket;
  }
  if (bucket < kBuckets.size()) {
    ++histogram.buckets[bucket];
  }
  ++histogram.count;
  histogram.sum += took.count();
}

void ServerMetrics::request_abandoned() noexcept {
  state_->in_progress.fetch_sub(1);
}

void ServerMetrics::request_refused() noexcept {
  state_->refused.fetch_add(1);
}

void ServerMetrics::request_unauthorized() noexcept {
  state_->unauthorized.fetch_add(1);
}

void ServerMetrics::connection_evicted() noexcept {
  state_->evicted.fetch_add(1);
}

std::string ServerMetrics::prometheus_text() const {
  std::string out;
  {
    std::lock_guard lock(state_->mutex);
    header(out, "merovan_requests_total", "counter", "Requests answered, by route and status.");
    for (const auto& [key, count] : state_->answered) {
      sample(out,
             "merovan_requests_total{route=\"" + label(key.first) + "\",status=\"" +
                 std::to_string(key.second) + "\"}",
             static_cast<double>(count));
    }
    header(out, "merovan_request_duration_seconds", "histogram",
           "Time from a request's arrival to the end of its answer, by route.");
    for (const auto& [route, histogram] : state_->latency) {
      const std::string route_label = "route=\"" + label(route) + "\"";
      const auto series = [&](const char* suffix, std::string_view extra_label) {
        std::string name = "merovan_request_duration_seconds";
        name.append(suffix).append("{").append(route_label).append(extra_label).append("}");
        return name;
      };
      std::uint64_t cumulative = 0;
      for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        cumulative += histogram.buckets[i];
        sample(out, series("_bucket", ",le=\"" + number(kBuckets[i]) + "\""),
               static_cast<double>(cumulative));
      }
      sample(out, series("_bucket", ",le=\"+Inf\""), static_cast<double>(histogram.count));
      sample(out, series("_sum", ""), histogram.sum);
      sample(out, series("_count", ""), static_cast<double>(histogram.count));
    }
  }
  header(out, "merovan_requests_in_progress", "gauge", "Requests being read or answered.");
  sample(out, "merovan_requests_in_progress", static_cast<double>(state_->in_progress.load()));
  header(out, "merovan_requests_refused_total", "counter",
         "Requests refused because 32 were in progress.");
  sample(out, "merovan_requests_refused_total", static_cast<double>(state_->refused.load()));
  header(out, "merovan_requests_unauthorized_total", "counter",
         "Requests refused with 401 for a missing or wrong token.");
  sample(out, "merovan_requests_unauthorized_total",
         static_cast<double>(state_->unauthorized.load()));
  header(out, "merovan_connections_evicted_total", "counter",
         "Connections still waiting for their headers, closed to make room for a newcomer.");
  sample(out, "merovan_connections_evicted_total", static_cast<double>(state_->evicted.load()));

  const auto sessions = db::SessionPool::shared().stats();
  header(out, "merovan_db_sessions_opened_total", "counter", "Database sessions opened.");
  sample(out, "merovan_db_sessions_opened_total", static_cast<double>(sessions.opened));
  header(out, "merovan_db_sessions_failed_total", "counter", "Database connects that failed.");
  sample(out, "merovan_db_sessions_failed_total", static_cast<double>(sessions.failed));
  header(out, "merovan_db_sessions_idle", "gauge", "Open database sessions kept for reuse.");
  sample(out, "merovan_db_sessions_idle", static_cast<double>(sessions.idle));
  header(out, "merovan_db_sessions_busy", "gauge", "Database sessions in use.");
  sample(out, "merovan_db_sessions_busy", static_cast<double>(sessions.busy));

  const auto log = service::session_log_counts();
  header(out, "merovan_session_log_entries_written_total", "counter",
         "Session log entries written to the day's file.");
  sample(out, "merovan_session_log_entries_written_total", static_cast<double>(log.written));
  header(out, "merovan_session_log_entries_failed_total", "counter",
         "Session log entries lost because the day's file could not be written.");
  sample(out, "merovan_session_log_entries_failed_total", static_cast<double>(log.failed));
  header(out, "merovan_session_log_entries_waiting", "gauge",
         "Session log entries queued for the file.");
  sample(out, "merovan_session_log_entries_waiting", static_cast<double>(log.waiting));

  header(out, "merovan_receipt_resends_differing_total", "counter",
         "Resends of a stored receipt key that brought another document (the stored one stays).");
  sample(out, "merovan_receipt_resends_differing_total",
         static_cast<double>(pos::differing_resends()));

  header(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  sample(out, "process_resident_memory_bytes",
         static_cast<double>(platform::resident_memory_bytes()));
  header(out, "process_open_fds", "gauge", "Number of open file descriptors.");
  sample(out, "process_open_fds", static_cast<double>(platform::open_descriptors()));
  header(out, "process_start_time_seconds", "gauge",
         "Start time of the process since the Unix epoch in seconds.");
  sample(out, "process_start_time_seconds", state_->start_time);
  header(out, "merovan_build_info", "gauge", "The program's version.");
  sample(out, std::string("merovan_build_info{version=\"") + MEROVAN_VERSION + "\"}", 1);
  return out;
}

}  // namespace merovan::api::http
