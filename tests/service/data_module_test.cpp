#include "service/data_module.hpp"

#include <gtest/gtest.h>

#include "base/failure.hpp"
#include "base/text.hpp"
#include "demo_database.hpp"
#include "service/config.hpp"
#include "service/session_log.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::service {
namespace {

std::string server_section(std::string_view server) {
  return "[SERVER]\nSERVER=" + base64_encode(server) + "\nSERVER1=" + base64_encode("merovan") +
         "\nSERVER2=" + base64_encode("secret") + "\n";
}

TEST(DataModule, CreationReadsIdsAndLogSwitchOnce) {
  testing::TempProgramDir dir;
  dir.write_config("[CONFIG]\nEMPR_ID=7\nUSR_ID=0x10\nLOG=1\n");
  TDmMerovan dm;
  dir.write_config("[CONFIG]\nEMPR_ID=8\n");
  EXPECT_EQ(dm.empId(), 7);
  EXPECT_EQ(dm.userId(), 16);
  EXPECT_TRUE(dm.boolLog());
  EXPECT_TRUE(std::filesystem::is_directory(dm.GetSessionLogFileName().parent_path()));
  EXPECT_EQ(TDmMerovan().empId(), 8);  // the next instance sees the change
}

TEST(DataModule, MissingFileGivesDefaultsAndNoLogFolder) {
  testing::TempProgramDir dir;
  TDmMerovan dm;
  EXPECT_EQ(dm.empId(), 0);
  EXPECT_EQ(dm.userId(), 0);
  EXPECT_FALSE(dm.boolLog());
  EXPECT_EQ(dm.GetServerPort(), kMissingPort);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "log"));
}

TEST(DataModule, PrepareConsLogsTheReadBackTextAndDoesNotConnect) {
  testing::TempProgramDir dir;
  dir.write_config("[CONFIG]\nLOG=1\n" + server_section("sqlite:absent.db"));
  TDmMerovan dm;
  auto query = dm.PrepareCons("SELECT 1 FROM DUAL\nWHERE 1 = 1");
  EXPECT_FALSE(dm.DbConexao().is_open());
  EXPECT_EQ(query->sql(), "SELECT 1 FROM DUAL\r\nWHERE 1 = 1\r\n");
  flush_session_log();
  const auto text = testing::read_file(dm.GetSessionLogFileName());
  EXPECT_NE(text.find("] - SELECT 1 FROM DUAL\r\nWHERE 1 = 1\r\n"), std::string::npos);
  EXPECT_THROW(query->open(), Failure);  // the connect happens here, and fails
}

TEST(DataModule, PrepareConsLogsNothingWhenLoggingWasOffAtCreation) {
  testing::TempProgramDir dir;
  TDmMerovan dm;
  dir.write_config("[CONFIG]\nLOG=1\n");
  auto query = dm.PrepareCons("SELECT 1 FROM DUAL");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "log"));
}

TEST(DataModule, StatusDBReportsWhyTheConnectFailed) {
  struct Case {
    const char* name;
    std::string config;
    std::string message_part;
  };
  const Case cases[] = {
      {"no database file", server_section("sqlite:absent.db"), "absent.db"},
      {"credential not UTF-8", "[SERVER]\nSERVER=c3FsaXRlOmEuZGI=\nSERVER1=6Q==\n",
       kNoUnicodeMapping},
      {"oracle descriptor", server_section("127.0.0.1:1/NOWHERE"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempProgramDir dir;
    dir.write_config(c.config);
    TDmMerovan dm;
    std::string error = "stale";
    EXPECT_FALSE(dm.StatusDB(error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    EXPECT_FALSE(dm.DbConexao().is_open());
  }
}

// A program folder whose configuration points at a fresh demo database of the substitute ERP.
class DataModuleOnDemoErp : public ::testing::Test {
 protected:
  DataModuleOnDemoErp() {
    erp::create_demo_database(dir.path() / "erp.db");
    dir.write_config(server_section("sqlite:erp.db"));
  }
  testing::TempProgramDir dir;
};

TEST_F(DataModuleOnDemoErp, EachStatementCommitsEvenWhenALaterOneFails) {
  {
    TDmMerovan dm;
    std::string error;
    ASSERT_TRUE(dm.StatusDB(error)) << error;
    EXPECT_EQ(
        dm.PrepareCons("INSERT INTO CUPOM_FISCAL_CAIXA (CFC_ID, CFC_EMP_ID, CFC_DTA_ABERTURA) "
                       "VALUES (77, 1, sysdate)")
            ->execute(),
        1);
    EXPECT_THROW(dm.PrepareCons("INSERT INTO NO_SUCH_TABLE VALUES (1)")->execute(), Failure);
  }  // released without any commit of its own
  TDmMerovan later;
  auto query = later.PrepareCons(
      "SELECT COUNT(*) AS N FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = 77 AND CFC_EMP_ID = 1");
  EXPECT_EQ(std::get<double>(query->open().value("N")), 1);  // NUMBER, as Oracle reports COUNT
}

TEST_F(DataModuleOnDemoErp, ChangedServerAppliesToTheNextConnectNotToAnOpenOne) {
  TDmMerovan dm;
  std::string error;
  ASSERT_TRUE(dm.StatusDB(error)) << error;
  dir.write_config(server_section("sqlite:absent.db"));
  EXPECT_NO_THROW(dm.PrepareCons("SELECT 1 AS ONE FROM DUAL")->open());
  EXPECT_FALSE(TDmMerovan().StatusDB(error));
}

TEST(DataModule, PortIsReadAtEveryCall) {
  testing::TempProgramDir dir;
  TDmMerovan dm;
  dir.write_config("[SERVER]\nPORT=0x1F90\n");
  EXPECT_EQ(dm.GetServerPort(), 8080);
  dir.write_config("[SERVER]\nPORT=abc\n");
  EXPECT_EQ(dm.GetServerPort(), kMissingPort);
}

}  // namespace
}  // namespace merovan::service
