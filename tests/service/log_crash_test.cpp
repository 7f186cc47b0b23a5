// The session log under a writer killed part-way: a forked child, so Linux only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "service/session_log.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::service {
namespace {

using std::chrono::milliseconds;

// A writer killed at any moment leaves the old log or the new one, whole: never a cut file.
TEST(SessionLogFile, AKilledWriterLeavesAWholeFile) {
  testing::TempProgramDir dir;
  const auto file = dir.path() / "log.txt";
  std::string old;
  for (int i = 0; i < 20000; ++i) {
    old += "[00:00:00:00] - old " + std::to_string(i) + "\r\n";
  }
  dir.write_file("log.txt", old);
  for (const int delay_ms : {5, 23, 61}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int batch = 0;; ++batch) {
        prepend_session_entries(file, {"[00:00:00:00] - new " + std::to_string(batch) + "\r\n"});
      }
    }
    std::this_thread::sleep_for(milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto text = testing::read_file(file);
    ASSERT_TRUE(text.ends_with(old)) << "the old log was cut after " << delay_ms << " ms";
    const std::string_view top(text.data(), text.size() - old.size());
    for (std::size_t at = 0; at < top.size();) {
      const auto end = top.find("\r\n", at);
      ASSERT_NE(end, std::string_view::npos);
      ASSERT_TRUE(top.substr(at, end - at).starts_with("[00:00:00:00] - new "));
      at = end + 2;
    }
    old = text;
  }
}

}  // namespace
}  // namespace merovan::service
