#include "service/config.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/failure.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::service {
namespace {

TEST(IniIntegers, FollowTheProfileReaderRules) {
  struct Case {
    const char* value;
    std::int32_t expected;  // -9999 is the default
  };
  const Case cases[] = {
      {"8080", 8080},
      {"0x1F90", 8080},
      {"0X1f90", 8080},
      {"$1F90", 8080},
      {"x1F90", 8080},
      {"-12", -12},
      {"+12", 12},
      {"  9000  ", 9000},
      {"abc", -9999},
      {"1.0", -9999},
      {"1e3", -9999},
      {"true", -9999},
      {"90 00", -9999},
      {"0x", -9999},
      {"", -9999},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", -9999},
      {"$FFFFFFFF", -1},
      {"$100000000", -9999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto ini = IniFile::parse(std::string("[SERVER]\nPORT=") + c.value + "\n");
    EXPECT_EQ(ini.read_integer("SERVER", "PORT", kMissingPort), c.expected);
  }
}

TEST(IniSwitch, AnyNonZeroIntegerIsOn) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{"1", true},     {"-1", true},   {"0x10", true}, {"0", false},
                        {"true", false}, {"yes", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto ini = IniFile::parse(std::string("[CONFIG]\nLOG=") + c.value + "\n");
    EXPECT_EQ(ini.read_switch("CONFIG", "LOG"), c.on);
  }
  EXPECT_FALSE(IniFile::parse("[CONFIG]\n").read_switch("CONFIG", "LOG"));
}

TEST(IniText, LayoutRules) {
  const auto ini = IniFile::parse(
      "Orphan=before any section\r\n"
      "; a comment line\r\n"
      "[server]\r\n"
      "  Port = 9000 \r\n"
      "port=1234\r\n"
      "# not a comment=kept\r\n"
      "Quoted=\"a b\"\r\n"
      "Single='x'\r\n"
      "Half=\"open\r\n"
      "Inline=v ; x\r\n"
      "no equals sign\r\n"
      "[SERVER]\r\n"
      "Late=from the duplicate section\r\n");
  EXPECT_EQ(ini.read_string("SERVER", "PORT"), "9000");  // first key wins, names fold case
  EXPECT_EQ(ini.read_string("SERVER", "# not a comment"), "kept");
  EXPECT_EQ(ini.read_string("SERVER", "Quoted"), "a b");
  EXPECT_EQ(ini.read_string("SERVER", "Single"), "x");
  EXPECT_EQ(ini.read_string("SERVER", "Half"), "\"open");
  EXPECT_EQ(ini.read_string("SERVER", "Inline"), "v ; x");
  EXPECT_FALSE(ini.read_string("SERVER", "Late"));  // only the first section is read
  EXPECT_FALSE(ini.read_string("", "Orphan"));
}

TEST(IniText, ValuesAreCutAt2047Characters) {
  const auto ini = IniFile::parse("[VARS]\nLONG=" + std::string(3000, 'a') + "\n");
  EXPECT_EQ(ini.read_string("VARS", "LONG")->size(), 2047u);
}

TEST(IniText, SectionKeysComeInFileOrder) {
  const auto entries =
      IniFile::parse("[VARS]\nzeta=1\nAlpha=2\nmid=3\nalpha=4\n").read_section("vars");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, "zeta");
  EXPECT_EQ(entries[1].first, "Alpha");
  EXPECT_EQ(entries[2].first, "mid");
}

TEST(IniBase64, DecodesCredentialsAndRejectsInvalidUtf8) {
  const auto ini = IniFile::parse(
      "[SERVER]\n"
      "SERVER1=bWVy\n"
      "SERVER2=bWVyb3Zhbg==\n"
      "BAD=6Q==\n");  // decodes to the lone byte 0xE9
  EXPECT_EQ(ini.read_base64_text("SERVER", "SERVER1"), "mer");
  EXPECT_EQ(ini.read_base64_text("SERVER", "SERVER2"), "merovan");
  EXPECT_EQ(ini.read_base64_text("SERVER", "ABSENT"), "");
  try {
    (void)ini.read_base64_text("SERVER", "BAD");
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), "EEncodingError");
  }
}

TEST(ConfigFile, IsReadBesideTheProgramAtEveryUse) {
  testing::TempProgramDir dir;
  EXPECT_EQ(read_config().read_integer("SERVER", "PORT", kMissingPort), kMissingPort);
  dir.write_config("[SERVER]\nPORT=9000\n");
  EXPECT_EQ(read_config().read_integer("SERVER", "PORT", kMissingPort), 9000);
  dir.write_config("[SERVER]\nPORT=9001\n");
  EXPECT_EQ(read_config().read_integer("SERVER", "PORT", kMissingPort), 9001);
}

// Content read again unless identity, size and modification time all match the last read.
TEST(ConfigFile, AParsedFileIsReusedOnlyWhileItsStampHolds) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  namespace fs = std::filesystem;
  testing::TempProgramDir dir;
  const auto path = config_path();
  const auto port = [] { return read_config().read_integer("SERVER", "PORT", kMissingPort); };
  // Written in place: the same file, the same size.
  const auto rewrite = [&](const char* value, fs::file_time_type modified) {
    dir.write_config(std::string("[SERVER]\nPORT=") + value + "\n");
    fs::last_write_time(path, modified);
  };
  const auto settled = fs::last_write_time(path.parent_path()) - hours(1);

  rewrite("9000", settled);
  EXPECT_EQ(port(), 9000);
  // Nothing in the stamp changed: the content parsed before stands (so the file was not read).
  rewrite("9001", settled);
  EXPECT_EQ(port(), 9000);
  // Half a second later, within the same second. (The MinGW runtime sets file times in whole
  // seconds, so there the test moves a whole second; the file system keeps 100 ns steps.)
#ifdef _WIN32
  rewrite("9002", settled + std::chrono::seconds(1));
#else
  rewrite("9002", settled + milliseconds(500));
#endif
  EXPECT_EQ(port(), 9002);
  // Another file of the same size and time put in its place.
  const auto replacement = dir.path() / "replacement.ini";
  { std::ofstream(replacement, std::ios::binary) << "[SERVER]\nPORT=9003\n"; }
  fs::last_write_time(replacement, settled + milliseconds(500));
  fs::rename(replacement, path);
  EXPECT_EQ(port(), 9003);
  // A file edited just now is not trusted yet: an edit within the same clock tick, equal in
  // size, is still seen.
  dir.write_config("[SERVER]\nPORT=9004\n");
  EXPECT_EQ(port(), 9004);
  dir.write_config("[SERVER]\nPORT=9005\n");
  EXPECT_EQ(port(), 9005);
  // Gone: empty again.
  fs::remove(path);
  EXPECT_EQ(port(), kMissingPort);
}

}  // namespace
}  // namespace merovan::service
