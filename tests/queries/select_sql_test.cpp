#include <gtest/gtest.h>

#include "queries/listings.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::queries {
namespace {

TEST(SubstituirVariaveisSql, UpperCasesThenReplacesTheVarsInFileOrder) {
  struct Case {
    const char* name;
    const char* vars;  // the [VARS] section's lines, or nothing for no section
    const char* sql;
    const char* rewritten;
  };
  const Case cases[] = {
      {"no section: only upper case", nullptr, "select 'ação' from dual",
       "SELECT 'AÇÃO' FROM DUAL"},
      {"value inserted as written", "TABELA=gener\r\n", "select * from tabela",
       "SELECT * FROM gener"},
      {"a lower-case name never matches", "empresa=1\r\n", "select * from empresa",
       "SELECT * FROM EMPRESA"},
      {"names match inside words and literals", "EMP=1\r\n", "select emp_id from empresa",
       "SELECT 1_ID FROM 1RESA"},
      {"a shorter name first spoils the longer one", "EMP=1\r\nEMPRESA=2\r\n", "where x = empresa",
       "WHERE X = 1RESA"},
      {"the longer name first keeps it", "EMPRESA=2\r\nEMP=1\r\n", "where x = empresa",
       "WHERE X = 2"},
      {"a value is not searched again", "A=AA\r\n", "select a", "SELECT AA"},
      {"a later name matches what an earlier value brought", "X=Y\r\nY=Z\r\n", "x", "Z"},
      {"no value replaces by nothing", "CORTE=\r\n", "select corte1", "SELECT 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempProgramDir dir;
    dir.write_config(c.vars == nullptr ? std::string("[CONFIG]\r\nLOG=0\r\n")
                                       : std::string("[VARS]\r\n") + c.vars);
    EXPECT_EQ(SubstituirVariaveisSql(c.sql), c.rewritten);
  }
}

}  // namespace
}  // namespace merovan::queries
