// merovan-server --check-config and --encode.
#include <gtest/gtest.h>

#include <sstream>

#include "api/http/server_process.hpp"
#include "base/text.hpp"
#include "oracle/oracle_double.hpp"
#include "shell/config_check.hpp"

namespace merovan::testing {
namespace {

// One --check-config run: the merovan.ini text, the expected exit status, and lines that must each
// appear whole in the output.
struct CheckCase {
  const char* name;
  std::string ini;  // nothing: no merovan.ini at all
  int status;
  std::vector<std::string> lines;  // each must stand in the output on a line of its own
};

// Runs the program with --check-config in a fresh ServerProcess, waits for it to exit and returns
// its standard output. status is -1 when wait_exit yields no value. An empty ini writes no config
// file at all, which is how the "no file" case is built.
std::string run_check(const std::string& ini, bool with_database, int& status) {
  ServerProcess server;
  if (with_database) {
    (void)server.database_config();  // leaves erp.db beside the program
  }
  if (!ini.empty()) {
    server.write_config(ini);
  }
  server.start({"--check-config"});
  status = server.wait_exit().value_or(-1);
  return server.out();
}

TEST(CheckConfig, SaysWhatItFoundAndNamesEveryProblem) {
  // SERVER must hold Base64; the second case writes it in plain text to provoke the problem about
  // ':'.
  const std::string sqlite = "SERVER=" + base64_encode("sqlite:erp.db") + "\r\n";
  // The second case expects four problems: the port is out of range, SERVER is plain, EMPR_ID is
  // not a number and USR_ID is missing. The count line gives their total. The third case counts
  // two problems: the missing port and a database file that is not there.
  const CheckCase cases[] = {
      {"all good",
       "[SERVER]\r\nPORT=9000\r\n" + sqlite +
           "[CONFIG]\r\nEMPR_ID=1\r\nUSR_ID=7\r\nLOG=1\r\n"
           "[VARS]\r\nA=1\r\nB=2\r\n",
       0,
       {"port: 9000", "company id: 1", "user id: 7", "log: on", "[VARS] names: 2", "OK"}},
      {"every problem on its own line",
       "[SERVER]\r\nPORT=70000\r\nSERVER=sqlite:erp.db\r\n[CONFIG]\r\nEMPR_ID=um\r\n",
       1,
       {"problem: [SERVER] PORT 70000 is outside 1-65535",
        "problem: SERVER is not Base64 (it holds ':'); encode it with merovan-server --encode",
        "problem: [CONFIG] EMPR_ID 'um' is not a number",
        "problem: [CONFIG] USR_ID is missing: the user id is 0", "4 problem(s)"}},
      {"no port and a file that is not there",
       "[SERVER]\r\n" + std::string("SERVER=") + base64_encode("sqlite:nada.db") +
           "\r\n[CONFIG]\r\nEMPR_ID=1\r\nUSR_ID=1\r\n",
       1,
       {"problem: [SERVER] PORT is missing: the server will not start", "2 problem(s)"}},
      {"no file", "", 1, {"problem: there is no merovan.ini beside the program"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    const auto out = run_check(c.ini, true, status);
    EXPECT_EQ(status, c.status) << out;
    for (const auto& line : c.lines) {
      // Surrounding each line with newlines forces a whole-line match, so "1 problem(s)" cannot be
      // found inside "11 problem(s)".
      EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << out;
    }
  }
}

TEST(CheckConfig, ReportsTheLogonAndNeverThePassword) {
  db::oracle::testing::OracleDouble database;
  for (const std::string password : {"tiger", "s3gredo-errado"}) {
    SCOPED_TRACE(password);
    int status = -1;
    // The double supplies the easy-connect string for SERVER; SERVER1 carries the user and SERVER2
    // the password, both Base64 as well.
    const auto out = run_check(
        "[SERVER]\r\nPORT=9000\r\nSERVER=" + base64_encode(database.easy_connect()) +
            "\r\nSERVER1=" + base64_encode("scott") + "\r\nSERVER2=" + base64_encode(password) +
            "\r\n[CONFIG]\r\nEMPR_ID=1\r\nUSR_ID=1\r\n",
        false, status);
    EXPECT_NE(out.find("\ndatabase user: scott\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\npassword: set\n"), std::string::npos) << out;
    // The password may not appear anywhere in the output; only the word "set" reports it.
    EXPECT_EQ(out.find(password), std::string::npos) << "the password was printed";
    // Only "tiger" opens a session; the other password must give ORA-01017, status 1 and no
    // "opened" line.
    if (password == "tiger") {
      EXPECT_EQ(status, 0) << out;
      EXPECT_NE(out.find("\ndatabase session: opened in "), std::string::npos) << out;
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_NE(out.find("problem: the database session failed: ORA-01017"), std::string::npos)
          << out;
    }
  }
}

TEST(Encode, PrintsTheBase64OfTheLineRead) {
  // The empty value must still print the Base64 of an empty string followed by a newline and
  // return 0.
  for (const std::string value : {"sqlite:merovan-demo.db", "senha com acentuação", ""}) {
    std::istringstream in(value + "\n");
    std::ostringstream out;
    EXPECT_EQ(shell::encode_value(in, out), 0);
    EXPECT_EQ(out.str(), base64_encode(value) + "\n");
  }
  std::istringstream nothing;
  std::ostringstream out;
  // A stream with no line at all makes encode_value return 1.
  EXPECT_EQ(shell::encode_value(nothing, out), 1);
}

}  // namespace
}  // namespace merovan::testing
