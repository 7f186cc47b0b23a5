#include "service/log.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "service/config.hpp"
#include "service/data_module.hpp"
#include "service/session_log.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::service {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A local wall-clock time on a fixed day, built through the C library like the log does.
std::chrono::system_clock::time_point local(int year, int month, int day, int h, int m, int s,
                                            int ms) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + milliseconds(ms);
}

TEST(LogTimeTexts, MillisecondsHaveAtLeastTwoDigits) {
  struct Case {
    int ms;
    const char* time_text;
    const char* stamp;
  };
  const Case cases[] = {{5, "14:03:07:05", "14030705_"},
                        {42, "14:03:07:42", "14030742_"},
                        {250, "14:03:07:250", "140307250_"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    const auto when = local(2023, 4, 24, 14, 3, 7, c.ms);
    EXPECT_EQ(log_time_text(when), c.time_text);
    EXPECT_EQ(error_file_stamp(when), c.stamp);
  }
}

TEST(LogFolders, OneFolderPerLocalDay) {
  testing::TempProgramDir dir;
  EXPECT_EQ(day_folder(local(2023, 4, 24, 23, 59, 59, 999)), dir.path() / "log" / "20230424");
  EXPECT_EQ(day_folder(local(2023, 4, 25, 0, 0, 0, 0)), dir.path() / "log" / "20230425");
}

TEST(SessionLogFile, NewestEntryOnTopEachEntryTopDown) {
  testing::TempProgramDir dir;
  const auto file = dir.path() / "log.txt";
  prepend_session_entry(file, "first\r\nsecond\r\nthird", local(2023, 4, 24, 9, 5, 1, 7));
  prepend_session_entry(file, "=> later", local(2023, 4, 24, 9, 5, 2, 120));
  EXPECT_EQ(testing::read_file(file),
            "[09:05:02:120] - => later\r\n"
            "[09:05:01:07] - first\r\nsecond\r\nthird\r\n");
}

TEST(SessionLogFile, ConcurrentWritersLoseNothing) {
  testing::TempProgramDir dir;
  dir.write_config("[CONFIG]\nLOG=1\n");
  constexpr int kThreads = 8;
  constexpr int kEntries = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      TDmMerovan dm;
      for (int i = 0; i < kEntries; ++i) {
        dm.HandleLog("entry " + std::to_string(t) + "-" + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  flush_session_log();
  const auto text = testing::read_file(TDmMerovan().GetSessionLogFileName());
  for (int t = 0; t < kThreads; ++t) {
    std::size_t below = std::string::npos;  // each thread's later entry stands above its earlier
    for (int i = 0; i < kEntries; ++i) {
      const auto entry = "] - entry " + std::to_string(t) + "-" + std::to_string(i) + "\r\n";
      const auto at = text.find(entry);
      ASSERT_NE(at, std::string::npos) << entry;
      EXPECT_EQ(text.find(entry, at + 1), std::string::npos) << "twice: " << entry;
      EXPECT_LT(at, below) << entry;
      below = at;
    }
  }
}

TEST(SessionLogFile, ABatchGoesToTheFileOfEachEntrysDay) {
  testing::TempProgramDir dir;
  const auto before = dir.path() / "log" / "20230424" / "log.txt";
  const auto after = dir.path() / "log" / "20230425" / "log.txt";
  queue_session_entry(before, "23:59", local(2023, 4, 24, 23, 59, 59, 990));
  queue_session_entry(after, "00:00", local(2023, 4, 25, 0, 0, 0, 10));
  queue_session_entry(before, "late", local(2023, 4, 24, 23, 59, 59, 999));
  flush_session_log();
  EXPECT_EQ(testing::read_file(before), "[23:59:59:999] - late\r\n[23:59:59:990] - 23:59\r\n");
  EXPECT_EQ(testing::read_file(after), "[00:00:00:10] - 00:00\r\n");
}

TEST(SessionLogFile, OldContentStaysBelowByteForByteWithItsMarkAndLastLineBreak) {
  testing::TempProgramDir dir;
  const auto file = dir.path() / "log.txt";
  const std::string old = std::string("\xEF\xBB\xBF") + std::string(300000, 'x') + "\r\nlast";
  dir.write_file("log.txt", old);
  prepend_session_entries(file, {"one\r\n", "two\r\n"});
  EXPECT_EQ(testing::read_file(file), "\xEF\xBB\xBFtwo\r\none\r\n" + old.substr(3) + "\r\n");
}

struct RecordingSink : ScreenSink {
  void show(std::string_view entry) noexcept override { entries.emplace_back(entry); }
  std::vector<std::string> entries;
};

TEST(SessionLog, SwitchedOffWritesNoFileButStillShowsOnScreen) {
  testing::TempProgramDir dir;
  dir.write_config("[CONFIG]\nLOG=0\n");
  RecordingSink sink;
  TDmMerovan dm;
  dm.setScreenSink(&sink);
  dm.HandleLog("=> GetOnline");
  HandleErrorLog("{\"sucesso\":\"false\"}");
  EXPECT_EQ(sink.entries, std::vector<std::string>{"=> GetOnline"});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "log"));
}

TEST(SessionLog, SwitchIsReadAgainForEveryEntry) {
  testing::TempProgramDir dir;
  TDmMerovan dm;  // created with logging off: no day folder yet
  dm.HandleLog("not written");
  dir.write_config("[CONFIG]\nLOG=1\n");
  dm.HandleLog("written");
  flush_session_log();
  const auto text = testing::read_file(dm.GetSessionLogFileName());
  EXPECT_NE(text.find("] - written\r\n"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
}

TEST(SessionLog, DeletedFileIsCreatedAgainAtTheSamePath) {
  testing::TempProgramDir dir;
  dir.write_config("[CONFIG]\nLOG=1\n");
  TDmMerovan dm;
  dm.HandleLog("one");
  flush_session_log();
  const auto file = dm.GetSessionLogFileName();
  std::filesystem::remove(file);
  dm.HandleLog("two");
  flush_session_log();
  EXPECT_EQ(dm.GetSessionLogFileName(), file);
  const auto text = testing::read_file(file);
  EXPECT_NE(text.find("] - two\r\n"), std::string::npos);
  EXPECT_EQ(text.find("one"), std::string::npos);
}

TEST(ErrorLog, OneFilePerErrorHoldingTheEntryAndCrLf) {
  testing::TempProgramDir dir;
  dir.write_config("[CONFIG]\nLOG=1\n");
  HandleErrorLog("{\"erro\":\"ã\"}");
  std::this_thread::sleep_for(milliseconds(3));
  HandleErrorLog("second");
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path() / "log")) {
    if (item.is_regular_file()) {
      files.push_back(item.path());
    }
  }
  ASSERT_EQ(files.size(), 2u);
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    EXPECT_TRUE(file.filename().string().ends_with("_err.txt")) << file;
  }
  const auto first = testing::read_file(files[0]);
  const auto second = testing::read_file(files[1]);
  EXPECT_TRUE((first == "{\"erro\":\"ã\"}\r\n" && second == "second\r\n") ||
              (second == "{\"erro\":\"ã\"}\r\n" && first == "second\r\n"));
}

TEST(ErrorLog, ErrorsOfOneMillisecondEachGetTheirOwnPrivateFile) {
  testing::TempProgramDir dir;
  dir.write_config("[CONFIG]\nLOG=1\n");
  constexpr int kErrors = 25;
  std::vector<std::thread> threads;
  for (int i = 0; i < kErrors; ++i) {
    threads.emplace_back([i] { HandleErrorLog("error " + std::to_string(i)); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::set<std::string> contents;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path() / "log")) {
    if (item.is_regular_file()) {
      EXPECT_TRUE(item.path().filename().string().ends_with("_err.txt")) << item.path();
      contents.insert(testing::read_file(item.path()));
#ifndef _WIN32
      EXPECT_EQ(std::filesystem::status(item.path()).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    }
  }
  EXPECT_EQ(contents.size(), std::size_t{kErrors});
}

TEST(SessionLogCounts, AnEntryThatCannotBeWrittenIsCountedAsFailedNotWritten) {
  testing::TempProgramDir dir;
  dir.write_file("not-a-folder", "x");
  const auto before = session_log_counts();
  queue_session_entry(dir.path() / "not-a-folder" / "log.txt", "lost",
                      std::chrono::system_clock::now());
  queue_session_entry(dir.path() / "log.txt", "kept", std::chrono::system_clock::now());
  flush_session_log();
  const auto after = session_log_counts();
  EXPECT_EQ(after.failed - before.failed, 1u);
  EXPECT_EQ(after.written - before.written, 1u);
  EXPECT_EQ(after.waiting, 0u);
}

TEST(LogEntries, ClientTextCannotForgeAnEntryOrReachATerminal) {
  struct Case {
    std::string entry;
    std::string written;
  };
  const std::vector<Case> cases{
      {"plain\r\nsecond line\ttab", "plain\r\nsecond line\ttab"},
      {"doc\r\n[23:59:59:999] - => AbrirCaixa", "doc\r\n [23:59:59:999] - => AbrirCaixa"},
      {"doc\n[1] - x", "doc\n [1] - x"},
      {"[12] first line keeps its place", "[12] first line keeps its place"},
      {"json\r\n[{\"a\":1}]", "json\r\n[{\"a\":1}]"},
      {std::string("esc\x1b[2Jnul\0vt\x0b", 14), "esc\\x1B[2Jnul\\x00vt\\x0B"},
      {"lone\rcarriage return\x7f", "lone\\x0Dcarriage return\\x7F"},
      {"c1 \xC2\x9B"
       "31m and \xC2\xA0 stays",
       "c1 \\u009B31m and \xC2\xA0 stays"},
  };
  for (const auto& [entry, written] : cases) {
    EXPECT_EQ(neutralised_entry(entry), written) << entry;
  }
}

TEST(SessionLogFile, IsReadableByItsOwnerOnlyAndHoldsNeutralisedEntries) {
  testing::TempProgramDir dir;
  const auto file = dir.path() / "log" / "log.txt";
  prepend_session_entry(file, "doc\r\n[23:59:59:999] - forged\x1b",
                        std::chrono::system_clock::now());
  EXPECT_NE(testing::read_file(file).find("doc\r\n [23:59:59:999] - forged\\x1B\r\n"),
            std::string::npos);
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

}  // namespace
}  // namespace merovan::service
