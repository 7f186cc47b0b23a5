// Opening files, the demo tool's refusal to overwrite, and concurrent writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "base/failure.hpp"
#include "base/platform.hpp"
#include "demo_fixture.hpp"
#include "erp_statements.hpp"

namespace merovan::db::sqlite::test {
namespace {

void expect_open_fails(const std::filesystem::path& path, const char* message_part) {
  try {
    open(path);
    ADD_FAILURE() << "opened " << path;
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), "EUniError");
    EXPECT_NE(failure.message().find(message_part), std::string::npos) << failure.message();
  }
}

TEST(SqliteProvider, NeverCreatesADatabase) {
  TempFolder folder;
  const auto missing = folder.path() / "missing.db";
  expect_open_fails(missing, "does not exist");
  EXPECT_FALSE(std::filesystem::exists(missing));
  expect_open_fails(folder.path() / "no-folder" / "x.db", "does not exist");
  expect_open_fails(folder.path(), "not a regular file");

  const auto empty = folder.path() / "empty.db";
  std::ofstream(empty).close();
  expect_open_fails(empty, "empty");
  EXPECT_EQ(std::filesystem::file_size(empty), 0u) << "left as it was";

  const auto text = folder.path() / "text.db";
  std::ofstream(text) << std::string(4096, 'x');
  expect_open_fails(text, "not a database");
}

// The configuration names the file in UTF-8; Windows reads narrow paths in its ANSI code page,
// so an accented name must reach the file system and SQLite as it was written.
TEST(SqliteProvider, AccentedFolderAndFileNamesArriveIntact) {
  TempFolder folder;
  const std::string text = platform::utf8_of(folder.path()) + "/Usuários/Loja ção/demo ção.db";
  const auto path = platform::path_from_utf8(text);
  std::filesystem::create_directories(path.parent_path());
  erp::create_demo_database(path);
  EXPECT_EQ(platform::utf8_of(path), text);
  auto db = open(path);
  EXPECT_EQ(db->query("SELECT DUMMY FROM DUAL").row_count(), 1u);
  EXPECT_TRUE(db->looks_usable()) << "the file is known again by the same name";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    names.push_back(platform::utf8_of(entry.path().filename()));
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "demo ção.db"), names.end());
}

TEST(SqliteProvider, WorksOnAnyFileHoldingTheTables) {
  TempFolder folder;
  const auto path = folder.path() / "schema-only.db";
  erp::create_demo_database(path);
  auto db = open(path);
  db->execute("DROP TABLE DUAL");
  db->close();
  EXPECT_FALSE(db->is_open());
  EXPECT_THROW(db->query("SELECT 1 FROM DUAL"), Failure);
  db = open(path);
  EXPECT_EQ(db->query("SELECT DUMMY FROM DUAL").row_count(), 1u) << "a DUAL of the session";
}

TEST(DemoDatabase, RefusesToReplaceAFileWithoutOverwrite) {
  TempFolder folder;
  const auto path = folder.path() / "demo.db";
  std::ofstream(path) << "keep me";
  EXPECT_THROW(erp::create_demo_database(path), Failure);
  {
    // Closed before the file is replaced, which Windows refuses for an open file.
    std::ifstream in(path);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me");
  }
  erp::create_demo_database(path, {.products = 30, .customers = 20, .overwrite = true});
  auto db = open(path);
  const auto product_count = db->query(read_back(count_statement(products(1), "")));
  EXPECT_EQ(integer(product_count.rows()[0][0]), 8 + 30);
  const auto customer_count = db->query(read_back(count_statement(customers(1), "")));
  EXPECT_EQ(integer(customer_count.rows()[0][0]), 5 + 20);
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".building"), std::string::npos)
        << "no leftovers";
  }
}

TEST(SqliteProvider, ConcurrentWritersAllSucceed) {
  TempFolder folder;
  const auto path = folder.path() / "demo.db";
  erp::create_demo_database(path);
  constexpr int kThreads = 32;
  constexpr int kRounds = 10;
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        auto db = open(path);
        const std::string numero = std::to_string(100 + t);
        for (int r = 0; r < kRounds; ++r) {
          const std::string key =
              std::string("K").append(std::to_string(t)).append("-").append(std::to_string(r));
          if (r == 0) {
            db->execute(read_back(register_insert(numero, 1)));
          } else {
            db->execute(read_back(register_reopen(numero, 1)));
          }
          db->execute(read_back(receipt_insert_v3(1, key, std::to_string(r), 5, "1", numero)));
          db->execute(receipt_document_block("CF_ARQUIVO_XML", std::string(2000, 'x'), 1, key));
          db->execute(integration_block(1, 5));
          db->execute(register_close(numero, 1));
        }
      } catch (const std::exception& error) {
        errors[static_cast<std::size_t>(t)] = error.what();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(errors[static_cast<std::size_t>(t)], "") << "thread " << t;
  }
  auto db = open(path);
  const auto count = [&](const std::string& sql) { return integer(db->query(sql).rows()[0][0]); };
  EXPECT_EQ(count("SELECT COUNT(*) FROM CUPOM_FISCAL_XML WHERE CF_ARQUIVO_XML IS NOT NULL"),
            kThreads * kRounds);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CUPOM_FISCAL_INTEGRACAO"), kThreads * kRounds);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CUPOM_FISCAL_CAIXA WHERE CFC_DTA_FECHAMENTO IS NOT NULL"),
            kThreads);
}

}  // namespace
}  // namespace merovan::db::sqlite::test
