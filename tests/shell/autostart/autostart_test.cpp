/*
 * Checks the autostart helpers, both as pure functions and against a temporary folder. The pure
 * functions are the quoted Exec value built from a program path and the choice of autostart folder
 * for root or a user. GetShortName must return paths unchanged here. SetIniciarComWindows must
 * write, replace and remove the MerovanSync.desktop entry. The AutostartEntry fixture aims the
 * autostart folder at a folder under a temporary program directory through
 * set_autostart_folder_for_testing before each test. Every failure to write must come out as a
 * Failure of kind ERegistryException with one fixed message.
 */
#include "shell/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "base/failure.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::shell {
namespace {

using merovan::testing::read_file;
using merovan::testing::TempProgramDir;

// One row of the parameterised Exec table; name labels the generated test, and exec_value is
// compared byte for byte with desktop_exec_argument.
struct ExecCase {
  const char* name;
  std::string path;
  std::string exec_value;  // as it stands after "Exec=" in the file
};

// gtest picks up this overload to print a parameter, so a failing case is reported by its name
// rather than as raw struct bytes.
void PrintTo(const ExecCase& c, std::ostream* out) {
  *out << c.name;
}

class ExecArgument : public ::testing::TestWithParam<ExecCase> {};

// The Exec line is read by launchers with the file's string escapes first, then the quoting
// rules of the desktop entry format; a path must come back as the one program, not as a command.
TEST_P(ExecArgument, QuotesAndEscapesThePath) {
  EXPECT_EQ(desktop_exec_argument(GetParam().path), GetParam().exec_value);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExecArgument,
    ::testing::Values(
        ExecCase{"Plain", "/opt/merovan/merovan-server", R"("/opt/merovan/merovan-server")"},
        ExecCase{"Blanks", "/home/ana/Área de Trabalho/merovan-server",
                 R"("/home/ana/Área de Trabalho/merovan-server")"},
        ExecCase{"DoubleQuote", R"(/srv/a"b/merovan-server)", R"("/srv/a\\"b/merovan-server")"},
        ExecCase{"ShellExpansions", "/srv/$(id)/`id`/merovan-server",
                 R"("/srv/\\$(id)/\\`id\\`/merovan-server")"},
        ExecCase{"Backslash", R"(/srv/a\b/merovan-server)", R"("/srv/a\\\\b/merovan-server")"},
        ExecCase{"FieldCode", "/srv/100%f/merovan-server", R"("/srv/100%%f/merovan-server")"},
        ExecCase{"LineBreakAndTab", "/srv/a\nb\tc/merovan-server",
                 R"("/srv/a\nb\tc/merovan-server")"},
        ExecCase{"Semicolon", "/srv/a;rm -rf ~/merovan-server",
                 R"("/srv/a;rm -rf ~/merovan-server")"}),
    [](const ::testing::TestParamInfo<ExecCase>& case_info) {
      // gtest accepts only letters, digits and underscores in these suffixes, which is why the
      // case names carry no blanks.
      return std::string(case_info.param.name);
    });

TEST(AutostartFolder, FollowsWhoRunsAndTheEnvironment) {
  struct Case {
    const char* name;
    bool is_root;
    const char* xdg_config_home;
    const char* home;
    std::filesystem::path expected;
  };
  // Root gets /etc/xdg/autostart whatever the environment says. A user gets
  // XDG_CONFIG_HOME/autostart only when that value is absolute, and HOME/.config/autostart
  // otherwise. A missing or relative home gives an empty path.
  const Case cases[] = {
      {"root writes machine-wide", true, "/home/ana/.cfg", "/root", "/etc/xdg/autostart"},
      {"user with XDG_CONFIG_HOME", false, "/home/ana/.cfg", "/home/ana",
       "/home/ana/.cfg/autostart"},
      {"user without XDG_CONFIG_HOME", false, nullptr, "/home/ana", "/home/ana/.config/autostart"},
      {"relative XDG_CONFIG_HOME is ignored", false, "cfg", "/home/ana",
       "/home/ana/.config/autostart"},
      {"no home at all", false, nullptr, nullptr, ""},
      {"relative home", false, nullptr, "ana", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_autostart_folder(c.is_root, c.xdg_config_home, c.home), c.expected);
  }
}

TEST(GetShortName, LeavesPathsUnchangedOutsideWindows) {
  // The empty path must also come back empty rather than fail.
  for (const std::string path : {"/opt/merovan/merovan-server", "/a b/Área/x", ""}) {
    EXPECT_EQ(GetShortName(path), path);
  }
}

class AutostartEntry : public ::testing::Test {
 protected:
  AutostartEntry() { set_autostart_folder_for_testing(folder_); }
  // On teardown the override is left aimed at a path under temp_ that is never created, not at
  // folder_; no earlier setting is restored.
  ~AutostartEntry() override { set_autostart_folder_for_testing(temp_.path() / "unused"); }

  std::filesystem::path entry() const { return folder_ / "MerovanSync.desktop"; }

  TempProgramDir temp_;
  // Depends on temp_ being declared above it, since members are initialised in declaration order.
  std::filesystem::path folder_ = temp_.path() / "xdg" / "autostart";
};

TEST_F(AutostartEntry, IsWrittenAtEveryLaunchWithTheWholeEntry) {
  const std::filesystem::path exe = "/opt/merovan sync/bin/merovan-server";
  const std::string expected =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=MerovanSync\n"
      "Comment=Servidor Merovan\n"
      "Exec=\"/opt/merovan sync/bin/merovan-server\"\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";

  // The folder does not exist yet: the first launch makes it.
  SetIniciarComWindows(true, exe);
  EXPECT_EQ(read_file(entry()), expected);

  // A later launch replaces whatever stands there, a stale or edited entry included.
  temp_.write_file(std::filesystem::relative(entry(), temp_.path()), "[Desktop Entry]\nExec=old\n");
  SetIniciarComWindows(true, exe);
  EXPECT_EQ(read_file(entry()), expected);
  // After the replace, no sibling file ending in .tmp may remain in the folder.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "MerovanSync.desktop.tmp"));

  // Disabling deletes the entry, and disabling again with nothing there must not throw.
  SetIniciarComWindows(false, exe);
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_NO_THROW(SetIniciarComWindows(false, exe));
}

TEST_F(AutostartEntry, EntryForTheRunningExecutableNamesIt) {
  // The entry must quote exactly the path executable_path gives, so that path has to be absolute
  // and exist.
  const auto exe = executable_path();
  ASSERT_TRUE(exe.is_absolute());
  ASSERT_TRUE(std::filesystem::exists(exe));
  SetIniciarComWindows(true, exe);
  EXPECT_NE(read_file(entry()).find("Exec=\"" + exe.string() + "\"\n"), std::string::npos);
}

TEST_F(AutostartEntry, UnwritableLocationFailsWithTheRegistryMessage) {
  struct Case {
    const char* name;
    std::filesystem::path folder;
  };
  // A regular file where a folder must be stops the write even for root.
  temp_.write_file("blocker", "not a folder");
  const Case cases[] = {
      {"folder is a file", temp_.path() / "blocker"},
      {"parent is a file", temp_.path() / "blocker" / "autostart"},
      {"entry is a folder", folder_},
      {"no location", ""},
  };
  // Turning the entry path itself into a directory is what makes the "entry is a folder" case
  // fail, while "parent is a file" fails because no folder can be made under the regular file
  // blocker.
  std::filesystem::create_directories(entry());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_autostart_folder_for_testing(c.folder);
    try {
      SetIniciarComWindows(true, "/opt/merovan/merovan-server");
      // Reaching this line means the call returned normally, which the test counts as a failure.
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), "ERegistryException");
      EXPECT_EQ(failure.message(), "Failed to set data for 'MerovanSync'");
    }
  }
}

}  // namespace
}  // namespace merovan::shell
