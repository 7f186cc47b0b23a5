// The whole path from HTTP to the wire: the real merovan-server executable configured with
// [SERVER] SERVER pointing at the protocol double.
#include <gtest/gtest.h>
#include <signal.h>

#include "api/http/http_client.hpp"
#include "api/http/server_process.hpp"
#include "base/text.hpp"
#include "oracle/oracle_double.hpp"

namespace merovan::db::oracle {
namespace {

using merovan::testing::ServerProcess;
using testing::of_kind;
using testing::OracleDouble;
using testing::text_of;

std::string oracle_config(std::uint16_t port, const std::string& server,
                          const std::string& password) {
  return "[SERVER]\r\nPORT=" + std::to_string(port) + "\r\nSERVER=" + base64_encode(server) +
         "\r\nSERVER1=" + base64_encode("scott") + "\r\nSERVER2=" + base64_encode(password) +
         "\r\n";
}

struct ServerCase {
  const char* name;
  bool descriptor;
};

class ServerOnOracle : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerOnOracle, ChecksTheDatabaseAnswersAndLogsOffWhenStopped) {
  OracleDouble database({}, "client.json");
  ServerProcess server;
  const std::uint16_t port = merovan::testing::free_port();
  server.write_config(oracle_config(
      port, GetParam().descriptor ? database.descriptor() : database.easy_connect(), "tiger"));
  server.start();
  ASSERT_TRUE(server.wait_for_output("Servidor iniciado na porta " + std::to_string(port)))
      << server.out() << server.err();
  EXPECT_NE(server.out().find("Parametros de configurações OK!"), std::string::npos);
  const auto reply = merovan::testing::round_trip(
      port, merovan::testing::make_request("GET", "/v1/accounts/validartoken"));
  EXPECT_EQ(reply.status, 200);
  server.send_signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  const auto events = database.stop_and_read_events();
  ASSERT_EQ(of_kind(events, "auth2").size(), 1u);
  EXPECT_EQ(text_of(of_kind(events, "auth2")[0], "ok"), "true");
  EXPECT_EQ(of_kind(events, "logoff").size(), 1u);
  ASSERT_EQ(of_kind(events, "close").size(), 1u);
  EXPECT_EQ(text_of(of_kind(events, "close")[0], "reason"), "eof");
  EXPECT_TRUE(of_kind(events, "violation").empty());
  EXPECT_TRUE(of_kind(events, "warning").empty());
}

INSTANTIATE_TEST_SUITE_P(ConnectStrings, ServerOnOracle,
                         ::testing::Values(ServerCase{"descriptor", true},
                                           ServerCase{"easy_connect", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ServerOnOracleFailures, AWrongPasswordStopsTheStartWithTheServerMessage) {
  OracleDouble database({}, "client.json");
  ServerProcess server;
  server.write_config(
      oracle_config(merovan::testing::free_port(), database.easy_connect(), "wrong"));
  server.start();
  const auto status = server.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(server.out().find("ORA-01017"), std::string::npos) << server.out() << server.err();
  EXPECT_EQ(server.out().find("wrong"), std::string::npos) << "the password reached the log";
}

}  // namespace
}  // namespace merovan::db::oracle
