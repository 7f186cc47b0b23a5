// The start and stop that the headless program, the windows and the Windows service share:
// one table of start-up outcomes, on Linux and (cross-built) under Wine.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/http/http_client.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "service/data_module.hpp"
#include "shell/server_controller.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::testing {
namespace {

using shell::ServerController;
using shell::StartOutcome;
using Lines = std::vector<std::string>;

// Collects every line the data module shows, in order, so a test can compare the whole sequence.
class LinesSink final : public service::ScreenSink {
 public:
  void show(std::string_view entry) noexcept override { lines.emplace_back(entry); }
  Lines lines;
};

// These are the exact screen texts, with non-ASCII letters written as UTF-8 byte escapes.
constexpr const char* kCheckingPort = "Checando a porta do server...";
constexpr const char* kCheckingDatabase = "Checando conex\xC3\xA3o com o banco de dados...";
// The literal is split so the hex escape stops at \xB5; joined, the following 'e' would be read as
// one more hex digit of that escape.
constexpr const char* kConfigOk =
    "Parametros de configura\xC3\xA7\xC3\xB5"
    "es OK!";
constexpr const char* kCheckConfig =
    "Verifique o arquivo de configura\xC3\xA7\xC3\xB5"
    "es merovan.ini";
// Every start says whether a token is required; the test configurations set none.
constexpr const char* kOpenTokenLine =
    "ATEN\xC3\x87\xC3\x83O: nenhum token exigido ([SERVER] TOKEN_SHA256 ausente): qualquer um "
    "que alcance a porta pode chamar o servidor";
// A control byte no real line equals; expect_lines treats it as a wildcard that only has to be
// non-empty.
constexpr const char* kAnyText = "\x01";  // stands for "some non-empty line"

class ServerControllerTest : public ::testing::Test {
 protected:
  // Creates erp.db with one table in the program folder so the sqlite:erp.db configurations have a
  // database that opens; the return codes are not checked.
  ServerControllerTest() {
    // The database check only needs a database that opens.
    sqlite3* db = nullptr;
    sqlite3_open(platform::utf8_of(temp_.path() / "erp.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS probe(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  // The SERVER line for that erp.db, Base64-encoded as the program requires.
  static std::string database() { return "SERVER=" + base64_encode("sqlite:erp.db") + "\r\n"; }
  static std::string port_line(std::uint16_t port) {
    return "PORT=" + std::to_string(port) + "\r\n";
  }

  TempProgramDir temp_;
};

void expect_lines(const Lines& shown, const Lines& expected) {
  // ASSERT stops the helper on a size mismatch, so the loop below never indexes past the end of
  // expected.
  ASSERT_EQ(shown.size(), expected.size()) << ::testing::PrintToString(shown);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (expected[i] == kAnyText) {
      EXPECT_FALSE(shown[i].empty()) << "line " << i;
    } else {
      EXPECT_EQ(shown[i], expected[i]) << "line " << i;
    }
  }
}

// True only when the GET returns 200; a refused connection or any other exception counts as not
// answering.
bool answers(std::uint16_t port) {
  try {
    return round_trip(port, make_request("GET", "/v1/accounts/validartoken")).status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

TEST_F(ServerControllerTest, StartUpOutcomes) {
  // A port some other server holds.
  temp_.write_config("[SERVER]\r\n" + port_line(free_port()) + database());
  service::TDmMerovan holderDm;
  ServerController holder(holderDm);
  ASSERT_EQ(holder.start().outcome, StartOutcome::Started);
  const auto busy = holder.server()->port();

  // Every case shares this port; each started controller is stopped before the next case, so the
  // port is free again.
  const auto port = free_port();
  struct Case {
    const char* name;
    std::string ini;
    StartOutcome outcome;
    Lines lines;
  };
  // An unreachable database or a missing configuration ends with a non-empty message line. A
  // missing or non-numeric port ends with an empty line instead.
  const Case cases[] = {
      {"all good",
       "[SERVER]\r\n" + port_line(port) + database(),
       StartOutcome::Started,
       {kCheckingPort, kCheckingDatabase, kConfigOk,
        "Servidor iniciado na porta " + std::to_string(port), kOpenTokenLine}},
      {"no port: an empty line follows",
       "[SERVER]\r\n" + database(),
       StartOutcome::NotConfigured,
       {kCheckingPort, kCheckingDatabase, kCheckConfig, ""}},
      {"port not a number",
       "[SERVER]\r\nPORT=abc\r\n" + database(),
       StartOutcome::NotConfigured,
       {kCheckingPort, kCheckingDatabase, kCheckConfig, ""}},
      {"database unreachable: its message follows",
       "[SERVER]\r\n" + port_line(port) + "SERVER=" + base64_encode("sqlite:no-folder/erp.db") +
           "\r\n",
       StartOutcome::NotConfigured,
       {kCheckingPort, kCheckingDatabase, kCheckConfig, kAnyText}},
      {"no configuration at all",
       "",
       StartOutcome::NotConfigured,
       {kCheckingPort, kCheckingDatabase, kCheckConfig, kAnyText}},
      {"port in use: the reason is returned, not logged",
       "[SERVER]\r\n" + port_line(busy) + database(),
       StartOutcome::CannotListen,
       {kCheckingPort, kCheckingDatabase, kConfigOk}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // merovan.ini is rewritten before a new data module and controller read it, so no case sees
    // the settings of another.
    temp_.write_config(c.ini);
    LinesSink sink;
    service::TDmMerovan dm;
    dm.setScreenSink(&sink);
    ServerController controller(dm);

    const auto result = controller.start();
    EXPECT_EQ(result.outcome, c.outcome);
    expect_lines(sink.lines, c.lines);
    EXPECT_EQ(controller.running(), c.outcome == StartOutcome::Started);
    // Only CannotListen returns a reason; every other outcome leaves it empty.
    EXPECT_EQ(result.reason.empty(), c.outcome != StartOutcome::CannotListen) << result.reason;
    if (c.outcome == StartOutcome::Started) {
      EXPECT_TRUE(answers(port));
      // A second start while running reports AlreadyRunning and must show no further lines.
      EXPECT_EQ(controller.start().outcome, StartOutcome::AlreadyRunning);
      EXPECT_EQ(sink.lines.size(), c.lines.size()) << "a second start logged again";
      EXPECT_EQ(controller.stop(), 0);
      EXPECT_FALSE(controller.running());
      EXPECT_FALSE(answers(port));
    }
    // stop returns 0 even when nothing is running, as after a failed start or the stop just above.
    EXPECT_EQ(controller.stop(), 0) << "a stop with nothing running does nothing";
    EXPECT_FALSE(controller.requestsAbandoned());
  }
  // The failed listen on busy must leave the holder serving.
  EXPECT_TRUE(answers(busy)) << "the holder of the port was disturbed";
}

TEST_F(ServerControllerTest, AStopWritesTheSessionLogAndCanBeFollowedByAStart) {
  const auto port = free_port();
  // LOG=1 under [CONFIG] turns on the session log that each stop must flush to disk.
  temp_.write_config("[SERVER]\r\n" + port_line(port) + database() + "[CONFIG]\r\nLOG=1\r\n");
  service::TDmMerovan dm;
  ServerController controller(dm);
  // Two rounds show that the same controller can start again on the same port after a stop.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(controller.start().outcome, StartOutcome::Started);
    EXPECT_TRUE(answers(port));
    controller.stop();
    // No waiting: the stop has written what the session log held.
    std::string written;
    // Each entry under log is a day folder holding log.txt; all are concatenated, so the check
    // does not depend on which day folder was written.
    for (const auto& day : std::filesystem::directory_iterator(temp_.path() / "log")) {
      written += read_file(day.path() / "log.txt");
    }
    EXPECT_NE(written.find("Servidor iniciado na porta " + std::to_string(port)), std::string::npos)
        << written;
    EXPECT_FALSE(answers(port));
  }
}

}  // namespace
}  // namespace merovan::testing
