// The admin port of the real executable: liveness, readiness as the database comes and goes,
// and metrics that count what the main port answered.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"

namespace merovan::testing {
namespace {

class AdminPort : public ::testing::Test {
 protected:
  void SetUp() override {
    admin_ = free_port();
    port_ = start_serving(server_, "[ADMIN]\r\nPORT=" + std::to_string(admin_) + "\r\n");
    ASSERT_TRUE(server_.wait_for_output("Administração em 127.0.0.1:" + std::to_string(admin_)))
        << server_.out();
  }
  HttpReply admin(const std::string& path) const {
    return round_trip(admin_, make_request("GET", path));
  }

  ServerProcess server_;
  std::uint16_t port_ = 0;
  std::uint16_t admin_ = 0;
};

TEST_F(AdminPort, ReadyFollowsTheDatabaseAwayAndBack) {
  EXPECT_EQ(admin("/live").status, 200);
  auto ready = admin("/ready");
  EXPECT_EQ(ready.status, 200);
  EXPECT_TRUE(ready.body.starts_with("ready: database session in ")) << ready.body;

  const auto database = server_.dir() / "erp.db";
  const auto aside = server_.dir() / "erp.db.aside";
  std::filesystem::rename(database, aside);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past the idle check
  ready = admin("/ready");
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(ready.header("Retry-After"), "5");
  EXPECT_NE(ready.body.find("erp.db"), std::string::npos) << ready.body;

  std::filesystem::rename(aside, database);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the cached answer
  EXPECT_EQ(admin("/ready").status, 200);
  EXPECT_EQ(admin("/nothing").status, 404);
  EXPECT_EQ(round_trip(admin_, make_request("POST", "/live", {}, "{}")).status, 405);
}

TEST_F(AdminPort, MetricsAreWellFormedAndCountWhatTheMainPortAnswered) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(round_trip(port_, make_request("GET", "/v1/accounts/validartoken")).status, 200);
  }
  EXPECT_EQ(round_trip(port_, make_request("GET", "/v1/nada")).status, 404);
  const auto metrics = admin("/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");

  // Every line is a comment or one sample: a name, optional labels, a number.
  const std::regex sample_line(
      R"(^[a-zA-Z_:][a-zA-Z0-9_:]*(\{[^}]*\})? -?[0-9.eE+-]+(\.[0-9]+)?$)");
  std::istringstream lines(metrics.body);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("# HELP ") && !line.starts_with("# TYPE ")) {
      EXPECT_TRUE(std::regex_match(line, sample_line)) << line;
    }
  }
  for (const std::string expected :
       {R"(merovan_requests_total{route="/v1/accounts/validartoken",status="200"} 3)",
        R"(merovan_requests_total{route="unmatched",status="404"} 1)",
        R"(merovan_request_duration_seconds_count{route="/v1/accounts/validartoken"} 3)",
        "merovan_requests_in_progress 0", "merovan_requests_refused_total 0",
        "merovan_db_sessions_opened_total 1", "merovan_db_sessions_busy 1",
        R"(merovan_build_info{version=")"}) {
    EXPECT_NE(metrics.body.find(expected), std::string::npos) << expected << "\n" << metrics.body;
  }
}

}  // namespace
}  // namespace merovan::testing
