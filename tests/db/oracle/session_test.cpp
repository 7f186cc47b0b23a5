// The Oracle client against the protocol test double: what the client shows, and what the
// double parsed from what it sent (its events file).
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "db/cancel.hpp"
#include "db/oracle/codec.hpp"
#include "db/oracle/errors.hpp"
#include "db/oracle/packet.hpp"
#include "db/oracle/session.hpp"
#include "oracle/oracle_double.hpp"
#include "oracle/wrapping_transport.hpp"

namespace merovan::db::oracle {
namespace {

using testing::of_kind;
using testing::OracleDouble;
using testing::text_of;

ConnectParams params_for(const std::string& server, const std::string& password = "tiger") {
  return ConnectParams{server, "scott", password};
}

// A clean session: no complaint from the double, logged off, ended with EOF.
void expect_clean(const std::vector<json::Value>& events) {
  for (const char* bad : {"warning", "violation", "internal_error"}) {
    for (const auto& e : of_kind(events, bad)) {
      ADD_FAILURE() << bad << ": " << text_of(e, "message") << " during " << text_of(e, "during");
    }
  }
  ASSERT_FALSE(of_kind(events, "close").empty());
  for (const auto& e : of_kind(events, "close")) {
    EXPECT_EQ(text_of(e, "reason"), "eof");
    EXPECT_EQ(text_of(e, "logged_off"), "true");
  }
}

std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), "EUniError");
    return f.what();
  }
  return "<no failure>";
}

// --- connecting: every supported way in, each ending in a clean session -----------------

struct ConnectCase {
  const char* name;
  std::vector<std::string> options;
  enum Form { kEasy, kEasySlashes, kDescriptor } form;
};

class ConnectTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectTest, LogsOnQueriesAndLogsOffCleanly) {
  const ConnectCase& c = GetParam();
  OracleDouble server(c.options, "client.json");
  const std::string text = c.form == ConnectCase::kDescriptor ? server.descriptor()
                           : c.form == ConnectCase::kEasy     ? server.easy_connect()
                                                              : "//" + server.easy_connect();
  {
    Session session(params_for(text));
    EXPECT_TRUE(session.is_open());
    const ResultSet rs = session.query("SELECT COUNT(*) FROM produtos\r\n");
    ASSERT_EQ(rs.row_count(), 1u);
    EXPECT_EQ(std::get<double>(rs.rows()[0][0]), 3.0);
    session.close();
    EXPECT_FALSE(session.is_open());
    EXPECT_EQ(failure_of([&] { session.query("SELECT COUNT(*) FROM t"); }),
              "The Oracle connection is closed");
  }
  const auto events = server.stop_and_read_events();
  expect_clean(events);
  ASSERT_EQ(of_kind(events, "execute").size(), 1u);
  EXPECT_EQ(text_of(of_kind(events, "execute")[0], "sql"), "SELECT COUNT(*) FROM produtos");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ConnectTest,
    ::testing::Values(
        ConnectCase{"easy_connect", {}, ConnectCase::kEasy},
        ConnectCase{"easy_connect_slashes", {}, ConnectCase::kEasySlashes},
        ConnectCase{"descriptor_dedicated", {}, ConnectCase::kDescriptor},
        ConnectCase{"resend", {"--resend-first"}, ConnectCase::kDescriptor},
        ConnectCase{"verifier_11g", {"--verifier", "11g"}, ConnectCase::kEasy},
        ConnectCase{"field_version_7", {"--field-version", "7"}, ConnectCase::kEasy},
        ConnectCase{"field_version_8", {"--field-version", "8"}, ConnectCase::kEasy},
        ConnectCase{"field_version_16", {"--field-version", "16"}, ConnectCase::kEasy},
        ConnectCase{"field_version_24", {"--field-version", "24"}, ConnectCase::kEasy},
        ConnectCase{"sdu_512", {"--sdu", "512"}, ConnectCase::kEasy},
        ConnectCase{"oracle_11_2", {"--server-version", "11.2"}, ConnectCase::kDescriptor}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// DRCP hands a pooled session out by connection class and purity, sent with the logon as
// python-oracledb sends them; a dedicated server is told neither.
TEST(OracleConnect, APooledServerIsToldTheConnectionClassAndPurity) {
  struct Case {
    const char* connect_data;
    std::vector<std::string> pool_keys;  // the keys after AUTH_ALTER_SESSION
  };
  const Case cases[] = {
      {"(SERVER=DEDICATED)", {}},
      {"(SERVER=POOLED)", {"AUTH_KPPL_PURITY"}},
      {"(SERVER=pooled)(POOL_CONNECTION_CLASS=MEROVAN)(POOL_PURITY=SELF)",
       {"AUTH_KPPL_CONN_CLASS", "AUTH_KPPL_PURITY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect_data);
    OracleDouble server({}, "client.json");
    {
      Session session(params_for("(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" +
                                 std::to_string(server.port()) + "))(CONNECT_DATA=" +
                                 c.connect_data + "(SERVICE_NAME=FREEPDB1)))"));
    }
    const auto events = server.stop_and_read_events();
    expect_clean(events);
    const auto auth2 = of_kind(events, "auth2");
    ASSERT_EQ(auth2.size(), 1u);
    std::vector<std::string> keys;
    for (const json::Value& k : auth2[0].find("keys")->items()) {
      keys.push_back(k.as_string());
    }
    const auto alter = std::find(keys.begin(), keys.end(), "AUTH_ALTER_SESSION");
    ASSERT_NE(alter, keys.end());
    EXPECT_EQ(std::vector<std::string>(alter + 1, keys.end()), c.pool_keys);
  }
}

namespace asio = boost::asio;
using asio::ip::tcp;

const tcp::endpoint kAnyLoopbackPort(asio::ip::address_v4::loopback(), 0);

// A port on loopback that refuses connections: bound for a moment, never listening.
int dead_port() {
  asio::io_context io;
  tcp::socket socket(io, tcp::v4());
  socket.bind(kAnyLoopbackPort);
  return socket.local_endpoint().port();
}

TEST(OracleConnect, TriesAddressesInOrderPastDeadAndRefusingOnes) {
  OracleDouble refusing({"--refuse-all"}, "client.json");
  OracleDouble good({}, "client.json");
  const std::string descriptor =
      "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" +
      std::to_string(dead_port()) +
      "))(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" + std::to_string(refusing.port()) +
      "))(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" + std::to_string(good.port()) +
      ")))(CONNECT_DATA=(SERVICE_NAME=FREEPDB1)))";
  {
    Session session(params_for(descriptor));
    EXPECT_EQ(session.query("SELECT COUNT(*) FROM t").row_count(), 1u);
  }
  EXPECT_EQ(of_kind(refusing.stop_and_read_events(), "refuse").size(), 1u);
  const auto events = good.stop_and_read_events();
  expect_clean(events);
  // The whole description travels, with our CID added.
  const std::string sent = text_of(of_kind(events, "connect")[0], "descriptor");
  EXPECT_NE(sent.find("(PORT=" + std::to_string(refusing.port()) + ")"), std::string::npos);
  EXPECT_NE(sent.find("(CID=(PROGRAM=merovan-server)"), std::string::npos);
}

// A TNS packet with a 16-bit length, as a listener sends before ACCEPT.
std::string tns_packet(std::uint8_t type, const std::string& payload) {
  const std::size_t n = payload.size() + 8;
  const std::string header = {
      static_cast<char>(n >> 8), static_cast<char>(n), 0, 0, static_cast<char>(type), 0, 0, 0};
  return header + payload;
}

// A listener that answers the first CONNECT with fixed bytes, then drains the connection.
class ScriptedListener {
 public:
  explicit ScriptedListener(std::string reply) : acceptor_(io_, kAnyLoopbackPort) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, reply = std::move(reply)] {
      boost::system::error_code ec;
      tcp::socket client(io_);
      acceptor_.accept(client, ec);
      char header[8] = {};
      asio::read(client, asio::buffer(header), ec);
      if (ec) {
        return;
      }
      std::string rest(static_cast<std::size_t>(static_cast<std::uint8_t>(header[0]) << 8 |
                                                static_cast<std::uint8_t>(header[1])) -
                           8,
                       '\0');
      asio::read(client, asio::buffer(rest), ec);
      asio::write(client, asio::buffer(reply), ec);
      char drain[256];
      while (!ec) {
        client.read_some(asio::buffer(drain), ec);
      }
    });
  }
  ~ScriptedListener() { thread_.join(); }
  int port() const noexcept { return port_; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
};

// A REDIRECT to `target_port` carrying the connect data to send there: inline after the
// length, or in a DATA packet of its own.
std::string redirect_reply(int target_port, const std::string& connect_data, bool next_packet) {
  const std::string data =
      "(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" + std::to_string(target_port) + "))" +
      std::string(1, '\0') + connect_data;
  const std::string length = {static_cast<char>(data.size() >> 8), static_cast<char>(data.size())};
  if (next_packet) {
    return tns_packet(5, length) + tns_packet(6, std::string(2, '\0') + data);
  }
  return tns_packet(5, length + data);
}

TEST(OracleConnect, FollowsARedirectWithTheConnectDataItCarries) {
  for (const bool next_packet : {false, true}) {
    SCOPED_TRACE(next_packet ? "data in a DATA packet" : "data inline");
    OracleDouble server({}, "client.json");
    const std::string forwarded = server.descriptor();
    {
      ScriptedListener listener(redirect_reply(server.port(), forwarded, next_packet));
      Session session(params_for("127.0.0.1:" + std::to_string(listener.port()) + "/FREEPDB1"));
      EXPECT_EQ(session.query("SELECT COUNT(*) FROM t").row_count(), 1u);
    }
    const auto events = server.stop_and_read_events();
    expect_clean(events);
    const auto connects = of_kind(events, "connect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(text_of(connects[0], "packet_flags"), "4");
    EXPECT_EQ(text_of(connects[0], "descriptor"), forwarded);
  }
}

TEST(OracleConnect, AServerOlderThan11_2IsRefusedByName) {
  // ACCEPT of TNS version 313 (11.1): 16-bit lengths, no 32-bit SDU.
  std::string accept(24, '\0');
  accept[0] = 0x01;
  accept[1] = 0x39;
  accept[5] = 0x20;
  ScriptedListener listener(tns_packet(2, accept));
  const std::string message = failure_of(
      [&] { Session session(params_for("127.0.0.1:" + std::to_string(listener.port()) + "/X")); });
  EXPECT_NE(message.find("older than 11.2"), std::string::npos) << message;
}

TEST(OracleConnect, AMarkerDuringNegotiationIsAnOrdinaryFailure) {
  // ACCEPT of TNS version 315 with an 8 KB SDU, then a BREAK marker (32-bit length from now
  // on) where the answer to PROTOCOL belongs.
  std::string accept(32, '\0');
  accept[0] = 0x01;
  accept[1] = 0x3B;
  accept[26] = 0x20;
  const std::string marker("\x00\x00\x00\x0b\x0c\x00\x00\x00\x01\x00\x01", 11);
  ScriptedListener listener(tns_packet(2, accept) + marker);
  const std::string message = failure_of(
      [&] { Session session(params_for("127.0.0.1:" + std::to_string(listener.port()) + "/X")); });
  EXPECT_NE(message.find("a break where an answer was expected"), std::string::npos) << message;
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> options;
  std::string service;
  std::string password;
  std::string expected;  // part of the message
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, FailsWithAMessageNamingTheReason) {
  const RefusalCase& c = GetParam();
  OracleDouble server(c.options, "client.json");
  const std::string message =
      failure_of([&] { Session session(params_for(server.easy_connect(c.service), c.password)); });
  EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  const auto events = server.stop_and_read_events();
  EXPECT_TRUE(of_kind(events, "violation").empty());
  EXPECT_TRUE(of_kind(events, "internal_error").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusalTest,
    ::testing::Values(
        RefusalCase{"unknown_service", {}, "NOPE", "tiger", "ORA-12514"},
        RefusalCase{"listener_refuses", {"--refuse-all"}, "FREEPDB1", "tiger", "ORA-12516"},
        RefusalCase{"wrong_password", {}, "FREEPDB1", "Tiger", "ORA-01017"},
        RefusalCase{"wrong_password_11g", {"--verifier", "11g"}, "FREEPDB1", "x", "ORA-01017"},
        RefusalCase{"encryption_required",
                    {"--require-nne"},
                    "FREEPDB1",
                    "tiger",
                    "requires native network encryption"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(OracleConnect, ASilentServerTimesOutInsteadOfHanging) {
  // Connections complete in the listen queue; nobody accepts or answers them.
  asio::io_context io;
  tcp::acceptor silent(io, kAnyLoopbackPort);
  SessionOptions options;
  options.timeouts.connect = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  const std::string message = failure_of([&] {
    Session session(
        params_for("127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/X"), options);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(message.find("did not answer"), std::string::npos) << message;
}

// --- statements, on one session per suite -----------------------------------------------

// The server version the statements run against: the double's default (19c), or the one
// MEROVAN_ORACLE_SERVER_VERSION names ("11.2"); the build runs the suite against both.
std::vector<std::string> server_version_options() {
  const char* version = std::getenv("MEROVAN_ORACLE_SERVER_VERSION");
  if (version == nullptr || *version == '\0') {
    return {};
  }
  return {"--server-version", version};
}

class OracleStatements : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new OracleDouble(server_version_options(), "client.json");
    session_ = new Session(params_for(server_->easy_connect()));
  }
  static void TearDownTestSuite() {
    delete session_;
    if (server_ == nullptr) {
      return;  // the double did not start: SetUpTestSuite said why
    }
    const auto events = server_->stop_and_read_events();
    delete server_;
    expect_clean(events);
  }
  // The execute events the double logged for statements whose text contains `needle`.
  static std::vector<json::Value> executes_of(const std::string& needle) {
    std::vector<json::Value> out;
    for (const auto& e : of_kind(server_->events(), "execute")) {
      if (text_of(e, "sql").find(needle) != std::string::npos) {
        out.push_back(e);
      }
    }
    return out;
  }
  static OracleDouble* server_;
  static Session* session_;
};

OracleDouble* OracleStatements::server_ = nullptr;
Session* OracleStatements::session_ = nullptr;

TEST_F(OracleStatements, EveryColumnTypeWithNullsAndRepeatedValues) {
  const ResultSet rs = session_->query("SELECT * FROM all_types\r\n");
  const std::vector<std::pair<std::string, ColumnKind>> expected_columns = {
      {"C_VARCHAR", ColumnKind::Text},   {"C_CHAR", ColumnKind::Text},
      {"C_NVARCHAR", ColumnKind::Text},  {"C_NUM9", ColumnKind::Int32},
      {"C_NUM18", ColumnKind::Int64},    {"C_NUM12_2", ColumnKind::Double},
      {"C_NUMBER", ColumnKind::Double},  {"C_FLOAT", ColumnKind::Double},
      {"C_BDOUBLE", ColumnKind::Double}, {"C_BFLOAT", ColumnKind::Double},
      {"C_DATE", ColumnKind::DateTime},  {"C_TS", ColumnKind::DateTime},
      {"C_TSTZ", ColumnKind::DateTime},  {"C_RAW", ColumnKind::Binary},
      {"C_LONG", ColumnKind::LongText},  {"C_CLOB", ColumnKind::LongText},
      {"C_NCLOB", ColumnKind::LongText}, {"C_BLOB", ColumnKind::Binary}};
  ASSERT_EQ(rs.columns().size(), expected_columns.size());
  for (std::size_t i = 0; i < expected_columns.size(); ++i) {
    EXPECT_EQ(rs.columns()[i].name, expected_columns[i].first);
    EXPECT_EQ(rs.columns()[i].kind, expected_columns[i].second) << expected_columns[i].first;
  }
  ASSERT_EQ(rs.row_count(), 3u);
  const Row& r = rs.rows()[0];
  EXPECT_EQ(std::get<std::string>(r[0]), "Olá, ação – ü€");
  EXPECT_EQ(std::get<std::string>(r[1]), "A ");
  EXPECT_EQ(std::get<std::string>(r[2]), "ナショナル ß");
  EXPECT_EQ(std::get<std::int64_t>(r[3]), -123456789);
  EXPECT_EQ(std::get<std::int64_t>(r[4]), 123456789012345678);
  EXPECT_EQ(std::get<double>(r[5]), -9876543210.05);
  EXPECT_EQ(std::get<double>(r[6]), -12345678901234567890.1234567);
  EXPECT_EQ(std::get<double>(r[7]), 0.000123);
  EXPECT_EQ(std::get<double>(r[8]), 3.141592653589793);
  EXPECT_EQ(std::get<double>(r[9]), 1.5);
  EXPECT_EQ(std::get<DateTime>(r[10]), (DateTime{2024, 2, 29, 13, 5, 9, 0}));
  EXPECT_EQ(std::get<DateTime>(r[11]), (DateTime{2001, 1, 2, 3, 4, 5, 123456000}));
  EXPECT_EQ(std::get<DateTime>(r[12]), (DateTime{2024, 6, 30, 23, 59, 58, 500000000}));
  EXPECT_EQ(std::get<std::string>(r[13]), std::string("\x00\xFF\x10\xA5", 4));
  EXPECT_TRUE(std::get<std::string>(r[14]).starts_with("LONG column, longer"));
  EXPECT_TRUE(std::get<std::string>(r[15]).starts_with("CLOB ação ü€ – [0000]"));
  EXPECT_TRUE(std::get<std::string>(r[15]).ends_with("[0119]"));
  EXPECT_TRUE(std::get<std::string>(r[16]).starts_with("NCLOB 日本語 ñ Ω – <000>"));
  EXPECT_EQ(std::get<std::string>(r[17]).size(), 260u);
  for (const Value& v : rs.rows()[1]) {
    EXPECT_TRUE(is_null(v));
  }
  const Row& third = rs.rows()[2];
  EXPECT_EQ(std::get<std::string>(third[0]), "third row");
  EXPECT_EQ(std::get<std::string>(third[2]), "ナショナル ß");
  EXPECT_EQ(std::get<std::int64_t>(third[3]), 7);
  EXPECT_EQ(std::get<DateTime>(third[11]), (DateTime{2001, 1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(std::get<std::string>(third[15]), "short CLOB");
  EXPECT_EQ(third[17], r[17]);
  // The LOB columns were defined to come inline, and nothing was left for locators.
  const auto executes = executes_of("all_types");
  ASSERT_FALSE(executes.empty());
  EXPECT_TRUE(of_kind(server_->events(), "lob_op").empty());
  // Text is defined 4 bytes a character, as the server converts it to UTF-8 (a size from the
  // description, in bytes of a single-byte database character set, would cut accents short).
  const auto all_executes = of_kind(server_->events(), "execute");
  const json::Value* defines = nullptr;
  for (const auto& e : all_executes) {
    if (e.find("defines") != nullptr) {
      defines = e.find("defines");
    }
  }
  ASSERT_NE(defines, nullptr);
  const std::pair<std::size_t, std::string> sizes[] = {
      {0, "160"}, {1, "8"}, {2, "80"}, {14, std::to_string(kMaxValueBytes)}};
  for (const auto& [column, size] : sizes) {
    EXPECT_EQ(text_of(defines->items().at(column), "buffer_size"), size) << column;
  }
}

TEST_F(OracleStatements, TheServerSpeaksTheVersionAsked) {
  const auto accepts = of_kind(server_->events(), "accept");
  ASSERT_EQ(accepts.size(), 1u);
  const bool old = !server_version_options().empty();
  EXPECT_EQ(text_of(accepts[0], "version"), old ? "314" : "318");
  const auto auth = of_kind(server_->events(), "auth1");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(text_of(auth[0], "verifier"), old ? "0x1b25" : "0x4815");
}

TEST_F(OracleStatements, NumbersExactToTheLastDigitAndDatesAcrossCenturies) {
  const ResultSet numbers = session_->query("SELECT * FROM numbers");
  ASSERT_EQ(numbers.row_count(), 4u);
  EXPECT_EQ(std::get<double>(numbers.rows()[0][0]), 1234567890123456789012345678901234567890.0);
  EXPECT_EQ(std::get<std::int64_t>(numbers.rows()[0][1]), 999999999);
  EXPECT_EQ(std::get<std::int64_t>(numbers.rows()[0][2]), 999999999999999999);
  EXPECT_EQ(std::get<std::int64_t>(numbers.rows()[1][2]), -999999999999999999);
  EXPECT_EQ(std::get<double>(numbers.rows()[0][3]), -0.05);
  EXPECT_EQ(std::get<double>(numbers.rows()[1][3]), 12.34);
  EXPECT_EQ(std::get<double>(numbers.rows()[2][3]), 100.0);
  EXPECT_EQ(std::get<std::int64_t>(numbers.rows()[2][1]), 0);
  EXPECT_TRUE(is_null(numbers.rows()[3][0]));

  const ResultSet dates = session_->query("SELECT * FROM dates");
  ASSERT_EQ(dates.row_count(), 3u);
  const auto at = [&](std::size_t row, std::size_t col) {
    return std::get<DateTime>(dates.rows()[row][col]);
  };
  EXPECT_EQ(at(0, 0), (DateTime{1900, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(at(0, 1), (DateTime{1969, 12, 31, 23, 59, 59, 999999999}));
  EXPECT_EQ(at(0, 2), (DateTime{1969, 12, 31, 23, 30, 0, 0}));
  EXPECT_EQ(at(1, 0), (DateTime{2100, 12, 31, 23, 59, 59, 0}));
  EXPECT_EQ(at(1, 1), (DateTime{2040, 2, 29, 12, 0, 0, 1}));
  EXPECT_EQ(at(1, 2), (DateTime{2040, 1, 1, 0, 15, 0, 0}));
  EXPECT_EQ(at(2, 0), (DateTime{1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(at(2, 1), (DateTime{9999, 12, 31, 23, 59, 59, 0}));
}

TEST_F(OracleStatements, ThousandRowsOverSeveralFetches) {
  const ResultSet rs = session_->query("select n, label from big_table");
  ASSERT_EQ(rs.row_count(), 1000u);
  for (std::size_t i = 0; i < rs.row_count(); ++i) {
    ASSERT_EQ(std::get<std::int64_t>(rs.rows()[i][0]), static_cast<std::int64_t>(i + 1));
    ASSERT_EQ(std::get<std::string>(rs.rows()[i][1]), "row " + std::to_string(i + 1));
  }
  // Rows come 200 per round trip: 200 with the execute, then 4 fetches of 200, then the
  // empty fetch that says the result ended on an array boundary.
  const auto fetches = of_kind(server_->events(), "fetch");
  std::size_t rows_fetched = 0;
  for (const auto& f : fetches) {
    EXPECT_EQ(text_of(f, "array_size"), "200");
    rows_fetched += std::stoul(text_of(f, "rows_sent"));
  }
  EXPECT_GE(rows_fetched, 800u);
}

TEST_F(OracleStatements, EmptyResultAndResultEndingOnAnArrayBoundary) {
  const ResultSet empty = session_->query("SELECT x FROM empty_table");
  EXPECT_EQ(empty.columns().size(), 1u);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(session_->query("SELECT n FROM two_hundred").row_count(), 200u);
}

struct DmlCase {
  const char* name;
  const char* sql;
  std::int64_t rows;
  const char* kind;     // as the double classified it
  const char* options;  // EXECUTE options it parsed
};

class OracleDml : public OracleStatements, public ::testing::WithParamInterface<DmlCase> {};

TEST_P(OracleDml, ReturnsTheRowCountAndCommits) {
  const DmlCase& c = GetParam();
  EXPECT_EQ(session_->execute(c.sql), c.rows);
  const auto executes = executes_of(std::string(c.sql).substr(0, 12));
  ASSERT_FALSE(executes.empty());
  EXPECT_EQ(text_of(executes.back(), "kind"), c.kind);
  EXPECT_EQ(text_of(executes.back(), "options"), c.options);
  // No execute flags: implicit result sets, which we would not read, are not asked for.
  EXPECT_EQ(executes.back().find("al8i4")->items().at(9).as_number_text(), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OracleDml,
    ::testing::Values(DmlCase{"update", "UPDATE produtos SET preco = 1 WHERE codigo = 7\r\n", 1,
                              "dml", "0x8121"},
                      DmlCase{"delete", "DELETE FROM carrinho\r\n", 5, "dml", "0x8121"},
                      DmlCase{"plsql_block", "BEGIN\r\n  NULL;\r\nEND;\r\n", 0, "plsql", "0x121"},
                      DmlCase{"ddl", "CREATE TABLE t (x NUMBER)\r\n", 0, "ddl", "0x8121"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(OracleStatements, AQueryRunForItsEffectReturnsNoRowsAndKeepsTheSessionInStep) {
  EXPECT_EQ(session_->execute("SELECT * FROM all_types"), 0);
  const auto executes = executes_of("all_types");
  ASSERT_FALSE(executes.empty());
  EXPECT_EQ(text_of(executes.back(), "kind"), "query");
  EXPECT_EQ(session_->query("select n from big_table").row_count(), 1000u);
}

TEST_F(OracleStatements, StatementTextOfAHundredKilobytes) {
  std::string sql = "SELECT COUNT(*) FROM produtos WHERE descricao IN (";
  while (sql.size() < 100 * 1024) {
    sql += "'PRODUTO " + std::to_string(sql.size()) + "', ";
  }
  sql += "'X')";
  EXPECT_EQ(session_->query(sql).row_count(), 1u);
  const auto executes = executes_of("PRODUTO 5");
  ASSERT_EQ(executes.size(), 1u);
  EXPECT_EQ(text_of(executes[0], "sql_length"), std::to_string(sql.size()));
}

// Each server error also arrives classified by its ORA number, which callers act on.
TEST_F(OracleStatements, ServerErrorAndBreakLeaveTheSessionUsable) {
  struct Case {
    const char* sql;
    const char* message;
    Cause cause;
  };
  for (const Case& c :
       {Case{"SELECT * FROM no_such_table", "ORA-00942: table or view does not exist",
             Cause::Other},
        Case{"SELECT * FROM duplicate_key", "ORA-00001: unique constraint", Cause::UniqueViolation},
        Case{"SELECT * FROM too_large", "ORA-12899: value too large", Cause::ValueTooLarge},
        Case{"SELECT * FROM cancel_me", "ORA-01013", Cause::Timeout}}) {
    SCOPED_TRACE(c.sql);
    Cause cause = Cause::Other;
    const std::string message = failure_of([&] {
      try {
        session_->query(c.sql);
      } catch (const DatabaseFailure& failure) {
        cause = failure.cause();
        throw;
      }
    });
    EXPECT_TRUE(message.starts_with(c.message)) << message;
    EXPECT_EQ(cause, c.cause);
    EXPECT_TRUE(session_->is_open());
    EXPECT_EQ(session_->query("SELECT COUNT(*) FROM produtos").row_count(), 1u);
  }
  EXPECT_EQ(of_kind(server_->events(), "server_break").size(), 1u);
}

TEST_F(OracleStatements, TextBindsUpToAHundredKilobytesGoLastInTheRow) {
  const std::string big(100 * 1024, 'x');
  const std::string medium(40 * 1024, 'y');
  const TextBind binds[] = {{"doc", big}, {"id", "42"}, {"note", medium}, {"empty", ""}};
  EXPECT_EQ(
      session_->execute(
          "INSERT INTO recibos (id, doc, nota, vazio) VALUES (:id, :DOC, :note, :empty)", binds),
      1);
  const auto executes = executes_of("INSERT INTO recibos");
  ASSERT_EQ(executes.size(), 1u);
  EXPECT_EQ(text_of(executes[0], "options"), "0x8129");
  const json::Value* sent = executes[0].find("binds");
  ASSERT_NE(sent, nullptr);
  ASSERT_EQ(sent->items().size(), 4u);
  // Positions follow the text; the double reassembles values from the row it parsed.
  EXPECT_EQ(text_of(sent->items()[0], "value"), "42");
  const auto bytes_of = [&](std::size_t i) {
    return sent->items()[i].find("value_bytes")->items().at(0).as_number_text();
  };
  EXPECT_EQ(bytes_of(1), std::to_string(big.size()));
  EXPECT_EQ(bytes_of(2), std::to_string(medium.size()));
  EXPECT_EQ(text_of(sent->items()[3], "value"), "");
  EXPECT_EQ(session_->execute("UPDATE recibos SET doc = :doc WHERE id = 1",
                              std::span<const TextBind>(binds, 1)),
            1);
  const std::string extra = failure_of([&] { session_->execute("UPDATE t SET a = 1", binds); });
  EXPECT_NE(extra.find("no placeholder :doc"), std::string::npos) << extra;

  const std::string missing = failure_of([&] { session_->execute("UPDATE t SET a = :nope"); });
  EXPECT_NE(missing.find(":NOPE"), std::string::npos) << missing;
  EXPECT_TRUE(session_->is_open());
}

TEST_F(OracleStatements, ForUpdateKeepsItsTransactionUntilTheLastRowThenCommits) {
  const std::size_t commits_before = of_kind(server_->events(), "commit").size();
  EXPECT_EQ(session_->query("select n from big_table where n > 0 FOR UPDATE").row_count(), 1000u);
  const auto executes = executes_of("FOR UPDATE");
  ASSERT_EQ(executes.size(), 1u);
  EXPECT_EQ(std::stoul(text_of(executes[0], "options"), nullptr, 16) & 0x100, 0u);
  const auto events = server_->events();
  ASSERT_EQ(of_kind(events, "commit").size(), commits_before + 1);
  // The commit comes after the last fetch, never between fetches.
  EXPECT_EQ(text_of(events.back(), "event"), "commit");
  EXPECT_GT(of_kind(events, "fetch").size(), 3u);
  // DML ... RETURNING INTO would bring OUT values of a layout we do not read: refused first.
  const TextBind bind[] = {{"x", ""}};
  const std::string message =
      failure_of([&] { session_->execute("UPDATE t SET x = 1 RETURNING x INTO :x", bind); });
  EXPECT_NE(message.find("RETURNING ... INTO is not supported"), std::string::npos) << message;
  EXPECT_TRUE(session_->is_open());
}

using testing::WrappingTransport;

// A TNS packet as the server sends it after a 12.1+ ACCEPT (32-bit length).
std::string server_packet(std::uint8_t type, const std::string& payload) {
  const std::size_t n = payload.size() + 8;
  return std::string{
             0, 0, static_cast<char>(n >> 8), static_cast<char>(n), static_cast<char>(type), 0,
             0, 0} +
         payload;
}

bool is_client_marker(std::string_view bytes, std::uint8_t type) {
  return bytes.size() == 11 && bytes[4] == packet_type::kMarker && bytes[10] == type;
}

// Holds back the answer to a statement marked "/* slow */", as a server still working would:
// silent (each read waits as long as it is allowed, then times out) or trickling (a WARNING
// message without end, each in a DATA packet of its own). The client's INTERRUPT is answered
// with a BREAK marker, as a server answers it, and passed on to the double, which then waits
// for the RESET; the held answer arrives after the break, as a server's late answer would.
class LateAnswerTransport final : public WrappingTransport {
 public:
  enum class Mode { kSilent, kTrickle };
  LateAnswerTransport(std::unique_ptr<Transport> inner, Mode mode, std::vector<long long>* limits)
      : WrappingTransport(std::move(inner)), mode_(mode), limits_(limits) {}
  void write(std::string_view bytes) override {
    if (bytes.find("/* slow */") != std::string_view::npos) {
      holding_ = true;
    }
    if (holding_ && is_client_marker(bytes, kMarkerInterrupt)) {
      holding_ = false;
      pending_ = server_packet(packet_type::kMarker, std::string("\x01\x00\x01", 3));
    }
    inner_->write(bytes);
  }
  std::size_t read(char* out, std::size_t capacity) override {
    if (holding_ && mode_ == Mode::kSilent) {
      std::this_thread::sleep_for(timeout_);
      throw ReadTimeout("held back by the test");
    }
    if (holding_ && pending_.empty()) {
      pending_ = server_packet(packet_type::kData, std::string("\x00\x00\x0f\x00\x00\x00", 6));
    }
    return WrappingTransport::read(out, capacity);
  }
  void set_read_timeout(std::chrono::milliseconds timeout) override {
    timeout_ = timeout;
    limits_->push_back(timeout.count());
    WrappingTransport::set_read_timeout(timeout);
  }

 private:
  Mode mode_;
  std::vector<long long>* limits_;
  bool holding_ = false;
  std::chrono::milliseconds timeout_{0};
};

// Session options whose connections hold back "/* slow */" answers as `mode` says; every read
// wait the session asks for is added to `limits`.
SessionOptions late_answer_options(LateAnswerTransport::Mode mode, std::vector<long long>& limits) {
  SessionOptions options;
  options.transport = [mode, &limits](const std::string& host, int port, const Timeouts& t) {
    return std::make_unique<LateAnswerTransport>(connect_tcp(host, port, t), mode, &limits);
  };
  return options;
}

// The time limit is one deadline for the whole call, whether the server is silent or keeps
// sending packets that bring nothing; the call is then interrupted (INTERRUPT, the server's
// marker, RESET) and the session goes on. The limit is bounded: no wait wraps.
TEST(OracleStatementLimit, ALateAnswerIsBrokenOffReportedAndTheSessionGoesOn) {
  for (const auto mode :
       {LateAnswerTransport::Mode::kSilent, LateAnswerTransport::Mode::kTrickle}) {
    SCOPED_TRACE(mode == LateAnswerTransport::Mode::kSilent ? "silent" : "trickling");
    OracleDouble server({}, "client.json");
    std::vector<long long> limits;
    const SessionOptions options = late_answer_options(mode, limits);
    ConnectParams params = params_for(server.easy_connect());
    params.statement_timeout_seconds = 1;  // as merovan.ini's STATEMENT_TIMEOUT gives it
    {
      Session session(params, options);
      for (const char* sql :
           {"UPDATE t SET x = 1 /* slow */", "SELECT COUNT(*) /* slow */ FROM t"}) {
        SCOPED_TRACE(sql);
        const auto start = std::chrono::steady_clock::now();
        const std::string message = failure_of([&] { session.query(sql); });
        const auto spent = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(message.starts_with("ORA-01013: the statement was cancelled after 1 s"))
            << message;
        EXPECT_GE(spent, std::chrono::milliseconds(950));
        EXPECT_LT(spent, std::chrono::seconds(5));
        EXPECT_TRUE(session.is_open());
        EXPECT_EQ(session.execute("UPDATE t SET x = 2"), 1);
      }
    }
    const auto events = server.stop_and_read_events();
    expect_clean(events);
    const auto breaks = of_kind(events, "client_break");
    ASSERT_EQ(breaks.size(), 2u);
    for (const auto& b : breaks) {
      const auto& markers = b.find("markers")->items();
      ASSERT_EQ(markers.size(), 2u);
      EXPECT_EQ(markers[0].as_string(), "interrupt");
      EXPECT_EQ(markers[1].as_string(), "reset");
    }
  }
  // A limit too long for a wait in milliseconds is cut to the longest taken, not wrapped.
  OracleDouble server({}, "client.json");
  std::vector<long long> limits;
  const SessionOptions options = late_answer_options(LateAnswerTransport::Mode::kSilent, limits);
  ConnectParams params = params_for(server.easy_connect());
  params.statement_timeout_seconds = 2'147'484;
  Session session(params, options);
  limits.clear();
  EXPECT_EQ(session.execute("UPDATE t SET x = 2"), 1);
  ASSERT_FALSE(limits.empty());
  for (const long long limit : limits) {
    EXPECT_GT(limit, 0);
    EXPECT_LE(limit, 1000LL * kMaxStatementTimeoutSeconds);
  }
}

// A request abandoned by its client is broken off, whether another thread cancels the session
// or the server raises the request thread's cancel flag: the statement fails at once with
// ORA-01013 and the session stays in use.
TEST(OracleStatementLimit, AnAbandonedRequestBreaksOffTheRunningStatement) {
  struct Case {
    bool through_flag;
    std::string message;
  };
  for (const auto& c :
       {Case{false, "ORA-01013: the statement was cancelled: its request was abandoned"},
        Case{true, kCancelledByClientMessage}}) {
    SCOPED_TRACE(c.message);
    OracleDouble server({}, "client.json");
    std::vector<long long> limits;
    const SessionOptions options = late_answer_options(LateAnswerTransport::Mode::kSilent, limits);
    {
      Session session(params_for(server.easy_connect()), options);
      session.cancel();  // no statement runs: dropped
      EXPECT_EQ(session.execute("UPDATE t SET x = 2"), 1);
      std::atomic<bool> client_gone{false};
      const auto start = std::chrono::steady_clock::now();
      std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (c.through_flag) {
          client_gone = true;
        } else {
          session.cancel();
        }
      });
      std::string message;
      {
        CancelScope scope(client_gone);
        message = failure_of([&] { session.query("UPDATE t SET x = 1 /* slow */"); });
      }
      canceller.join();
      EXPECT_EQ(message, c.message);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
      EXPECT_EQ(session.query("SELECT COUNT(*) FROM t").row_count(), 1u);
    }
    expect_clean(server.stop_and_read_events());
  }
}

// Moves the double's RESET marker in front: the BREAK marker after a statement marked
// "cancel_me" becomes a RESET, and the RESET that answers ours is dropped.
class ResetFirstTransport final : public WrappingTransport {
 public:
  using WrappingTransport::WrappingTransport;
  void write(std::string_view bytes) override {
    if (bytes.find("cancel_me") != std::string_view::npos) {
      step_ = Step::kRewriteBreak;
    }
    inner_->write(bytes);
  }
  std::size_t read(char* out, std::size_t capacity) override {
    static const std::string kBreak("\x00\x00\x00\x0b\x0c\x00\x00\x00\x01\x00\x01", 11);
    static const std::string kReset("\x00\x00\x00\x0b\x0c\x00\x00\x00\x01\x00\x02", 11);
    while (step_ != Step::kPass && pending_.size() < kBreak.size()) {
      char chunk[11];
      pending_.append(chunk, inner_->read(chunk, kBreak.size() - pending_.size()));
    }
    if (step_ == Step::kRewriteBreak) {
      EXPECT_EQ(pending_, kBreak);
      pending_ = kReset;
      step_ = Step::kDropReset;
    } else if (step_ == Step::kDropReset) {
      EXPECT_EQ(pending_, kReset);
      pending_.clear();
      step_ = Step::kPass;
    }
    return WrappingTransport::read(out, capacity);
  }

 private:
  enum class Step { kPass, kRewriteBreak, kDropReset };
  Step step_ = Step::kPass;
};

TEST(OracleBreaks, RecoveredWhetherTheServerSendsResetFirstOrLast) {
  for (const bool reset_first : {false, true}) {
    SCOPED_TRACE(reset_first ? "RESET first" : "BREAK, then RESET last");
    OracleDouble server({}, "client.json");
    SessionOptions options;
    options.timeouts.read = std::chrono::milliseconds(3000);  // a wait for a second RESET fails
    if (reset_first) {
      options.transport = [](const std::string& host, int port, const Timeouts& t) {
        return std::make_unique<ResetFirstTransport>(connect_tcp(host, port, t));
      };
    }
    {
      Session session(params_for(server.easy_connect()), options);
      const std::string message = failure_of([&] { session.query("SELECT * FROM cancel_me"); });
      EXPECT_TRUE(message.starts_with("ORA-01013")) << message;
      EXPECT_EQ(session.query("SELECT COUNT(*) FROM t").row_count(), 1u);
    }
    expect_clean(server.stop_and_read_events());
  }
}

// Puts an in-band CONTROL notification with `error` in front of the answer to the first
// statement marked "notify_me".
class NotifyingTransport final : public WrappingTransport {
 public:
  NotifyingTransport(std::unique_ptr<Transport> inner, std::uint32_t error)
      : WrappingTransport(std::move(inner)), error_(error) {}
  void write(std::string_view bytes) override {
    if (bytes.find("notify_me") != std::string_view::npos && !sent_) {
      sent_ = true;
      pending_ = std::string("\x00\x00\x00\x12\x0e\x00\x00\x00\x00\x08\x00\x00\x00\x00", 14);
      for (const int shift : {24, 16, 8, 0}) {
        pending_.push_back(static_cast<char>(error_ >> shift));
      }
    }
    inner_->write(bytes);
  }

 private:
  std::uint32_t error_;
  bool sent_ = false;
};

// A connection-manager notice (12572: the session is shutting down, 12573: a message for it)
// lets the call under way finish, but the session is not used again: the pool drops it, and
// it is closed without a logoff. Any other notice ends the session at once.
TEST(OracleBreaks, InBandNotificationsEndTheSessionNowOrAfterTheCall) {
  struct Case {
    std::uint32_t error;
    const char* failure;  // empty: the statement goes through
  };
  for (const Case& c : {Case{12572, ""}, Case{12573, ""},
                        Case{3113, "The Oracle server ended the session (ORA-03113)"}}) {
    SCOPED_TRACE(c.error);
    OracleDouble server({}, "client.json");
    SessionOptions options;
    options.transport = [&](const std::string& host, int port, const Timeouts& t) {
      return std::make_unique<NotifyingTransport>(connect_tcp(host, port, t), c.error);
    };
    {
      Session session(params_for(server.easy_connect()), options);
      if (std::string(c.failure).empty()) {
        EXPECT_EQ(session.query("SELECT COUNT(*) FROM t /* notify_me */").row_count(), 1u);
        EXPECT_FALSE(session.is_open());
        EXPECT_FALSE(session.is_broken());
      } else {
        EXPECT_EQ(failure_of([&] { session.query("SELECT COUNT(*) FROM t /* notify_me */"); }),
                  c.failure);
        EXPECT_TRUE(session.is_broken());
      }
    }
    const auto events = server.stop_and_read_events();
    EXPECT_TRUE(of_kind(events, "logoff").empty());
  }
}

// A server that makes no progress: it answers every FETCH with "more rows" and none, or,
// after a break, sends packets without end and never its RESET. The requests it answers itself
// never reach the double.
class StallingTransport final : public WrappingTransport {
 public:
  enum class Stall { kFetch, kReset };
  StallingTransport(std::unique_ptr<Transport> inner, Stall stall)
      : WrappingTransport(std::move(inner)), stall_(stall) {}
  void write(std::string_view bytes) override {
    const auto at = [&](std::size_t i) {
      return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
    };
    if (stall_ == Stall::kFetch && at(4) == packet_type::kData && at(10) == 3 && at(11) == 5) {
      Writer w;
      w.u8(0).u8(0).u8(ttc::kError).ub(0).ub(0).ub(0).ub(0).ub(0).ub(0).ub(1).ub(0);
      for (int i = 0; i < 6; ++i) {
        w.u8(0);
      }
      w.ub(0).ub(0).u8(0).ub(0).ub(0).ub(0).u8(0).u8(0).ub(0).ub(0).two_lengths("");
      w.ub(0).ub(0).ub(0).ub(0).ub(0);  // no error: more rows to come
      pending_ += packet(packet_type::kData, w.bytes());
      return;
    }
    if (stall_ == Stall::kReset && at(4) == packet_type::kMarker) {
      endless_ = true;
      return;
    }
    inner_->write(bytes);
  }
  std::size_t read(char* out, std::size_t capacity) override {
    if (endless_ && pending_.empty()) {
      for (int i = 0; i < 256; ++i) {
        pending_ += packet(packet_type::kData, std::string(3, '\0'));
      }
    }
    return WrappingTransport::read(out, capacity);
  }

 private:
  static std::string packet(std::uint8_t type, const std::string& payload) {
    const std::size_t n = payload.size() + 8;
    return std::string{
               0, 0, static_cast<char>(n >> 8), static_cast<char>(n), static_cast<char>(type), 0,
               0, 0} +
           payload;
  }
  Stall stall_;
  bool endless_ = false;
};

TEST(OracleLimits, AServerThatMakesNoProgressBreaksTheConnectionInsteadOfHoldingIt) {
  struct Case {
    StallingTransport::Stall stall;
    const char* sql;
    const char* message;
  };
  for (const Case& c : {Case{StallingTransport::Stall::kFetch, "select n from big_table",
                             "the server keeps announcing rows and sends none"},
                        Case{StallingTransport::Stall::kReset, "SELECT * FROM cancel_me",
                             "no reset after a break"}}) {
    SCOPED_TRACE(c.sql);
    OracleDouble server({}, "client.json");
    SessionOptions options;
    options.transport = [&](const std::string& host, int port, const Timeouts& t) {
      return std::make_unique<StallingTransport>(connect_tcp(host, port, t), c.stall);
    };
    Session session(params_for(server.easy_connect()), options);
    const std::string message = failure_of([&] { session.query(c.sql); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_TRUE(session.is_broken());
  }
}

TEST(OracleSessions, SeveralAtOnceAndLogoffOnClose) {
  OracleDouble server({}, "client.json");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      Session session(params_for(server.easy_connect()));
      if (session.query("select n from big_table").row_count() == 1000 &&
          session.execute("UPDATE t SET x = 1") == 1) {
        ++good;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(good.load(), 4);
  const auto events = server.stop_and_read_events();
  expect_clean(events);
  EXPECT_EQ(of_kind(events, "logoff").size(), 4u);
  EXPECT_EQ(of_kind(events, "eof").size(), 4u);
}

}  // namespace
}  // namespace merovan::db::oracle
