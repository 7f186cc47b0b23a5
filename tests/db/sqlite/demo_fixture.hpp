#pragma once
// A demo database of the substitute ERP in a temporary folder, removed afterwards, and
// small readers of result values.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "db/connection.hpp"
#include "db/sqlite/provider.hpp"
#include "demo_database.hpp"

namespace merovan::db::sqlite::test {

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("merovan-sqlite-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class DemoDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    erp::create_demo_database(path());
    connection_ = open(path());
  }
  std::filesystem::path path() const { return folder_.path() / "demo.db"; }
  Connection& db() { return *connection_; }

  TempFolder folder_;
  std::unique_ptr<Connection> connection_;
};

inline std::string text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    return *s;
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    return std::to_string(*i);
  }
  if (const auto* d = std::get_if<double>(&v)) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", *d);
    return buffer;
  }
  if (const auto* d = std::get_if<DateTime>(&v)) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d->year, d->month, d->day);
    std::string out = buffer;
    if (d->hour != 0 || d->minute != 0 || d->second != 0) {
      std::snprintf(buffer, sizeof buffer, " %02d:%02d:%02d", d->hour, d->minute, d->second);
      out += buffer;
    }
    return out;
  }
  return "<null>";
}

// A whole number: Oracle's NUMBER without precision (COUNT(*), arithmetic) reads as a double.
inline std::int64_t integer(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) {
    EXPECT_EQ(*d, static_cast<double>(static_cast<std::int64_t>(*d))) << "not a whole number";
    return static_cast<std::int64_t>(*d);
  }
  return std::get<std::int64_t>(v);
}
// A number of either kind: an expression column of whole values reads as Int64.
inline double real(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    return static_cast<double>(*i);
  }
  return std::get<double>(v);
}

}  // namespace merovan::db::sqlite::test
