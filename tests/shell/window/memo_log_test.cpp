/*
 * Tests MemoLog, which puts each shown entry on top, splits it into lines at CR LF or LF, and
 * first trims what it already holds to the newest thousand lines. The helpers build the expected
 * top-down line list for each case. Each test starts the shared offscreen QApplication before it
 * creates a MemoLog.
 */
#include "shell/memo_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qt_app.hpp"

namespace merovan::shell {
namespace {

// Fills the control the way the log does: "line 1" first, so the newest stands on top.
void fill(MemoLog& memo, int count) {
  for (int i = 1; i <= count; ++i) {
    memo.show("line " + std::to_string(i));
  }
}

QStringList expected_lines(const std::vector<QString>& top, int newest, int oldest) {
  QStringList lines(top.begin(), top.end());
  for (int i = newest; i >= oldest; --i) {
    lines << QString("line %1").arg(i);
  }
  return lines;
}

TEST(MemoLog, KeepsTheNewestThousandLinesBeforeEachEntry) {
  merovan::testing::qt_app();
  struct Case {
    const char* name;
    int held;
    std::string entry;
    std::vector<QString> entry_lines;
    int oldest_kept;  // of "line 1".."line held"
  };
  const Case cases[] = {
      {"1003 lines and a 7-line entry",
       1003,
       "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng",
       {"a", "b", "c", "d", "e", "f", "g"},
       4},
      {"exactly 1000 lines drop none", 1000, "new", {"new"}, 1},
      {"1001 lines drop one", 1001, "new", {"new"}, 2},
      {"999 lines", 999, "x\r\ny", {"x", "y"}, 1},
      {"an empty entry is an empty line", 5, "", {""}, 1},
      {"LF alone also breaks lines", 2, "p\nq", {"p", "q"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoLog memo;
    fill(memo, c.held);
    // The entry goes in only after fill, so the trim applies to the lines held at that moment and
    // never to the entry itself.
    memo.show(c.entry);
    const auto expected = expected_lines(c.entry_lines, c.held, c.oldest_kept);
    EXPECT_EQ(memo.lineCount(), expected.size());
    EXPECT_EQ(memo.lines(), expected);
  }
}

TEST(MemoLog, HoldsAtMostAThousandLinesPlusTheNewestEntry) {
  merovan::testing::qt_app();
  MemoLog memo;
  EXPECT_TRUE(memo.lines().isEmpty());
  // Every third entry is a statement text of three lines, so a third of the way through the count
  // jumps by 3. That is why the ceiling is 1000 plus 3. At the end, 2500 is not a multiple of 3
  // and stands first, 2499 is and gives sql, from dual and an empty line, and 2498 follows.
  for (int i = 1; i <= 2500; ++i) {
    memo.show(i % 3 == 0 ? "sql\r\nfrom dual\r\n" : "entry " + std::to_string(i));
    ASSERT_LE(memo.lineCount(), 1000 + 3);
  }
  // A statement text ends with CR LF, which leaves an empty line under it.
  EXPECT_EQ(memo.lines().mid(0, 5),
            (QStringList{"entry 2500", "sql", "from dual", "", "entry 2498"}));
  // Checks that the count MemoLog reports agrees with the list it returns.
  EXPECT_EQ(memo.lines().size(), memo.lineCount());
}

TEST(MemoLog, ShowsUtf8TextAsWritten) {
  merovan::testing::qt_app();
  MemoLog memo;
  // The literals are UTF-8 bytes. The comparison with fromUtf8 only holds if show reads its
  // std::string as UTF-8. The second entry comes out first.
  memo.show("Checando conexão com o banco de dados...");
  memo.show("Parametros de configurações OK!");
  EXPECT_EQ(memo.lines(),
            (QStringList{QString::fromUtf8("Parametros de configurações OK!"),
                         QString::fromUtf8("Checando conexão com o banco de dados...")}));
}

}  // namespace
}  // namespace merovan::shell
