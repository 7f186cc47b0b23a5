#pragma once
// Builds a demo database file of the substitute ERP: the schema and demo data of this
// folder (embedded in the program at build time), plus an optional generated catalogue of
// `products` products and `customers` customers of company 1 for benchmarks.
//
// The file is built beside the target under a temporary name and renamed into place when
// complete, so a failed build leaves nothing behind. An existing file is replaced only with
// `overwrite`; otherwise the call fails. Failures throw merovan::Failure("EUniError").
#include <filesystem>
#include <string_view>

namespace merovan::erp {

struct DemoOptions {
  int products = 0;   // generated products beyond the hand-written ones
  int customers = 0;  // generated customers beyond the hand-written ones
  bool overwrite = false;
};

void create_demo_database(const std::filesystem::path& path, const DemoOptions& options = {});

// The SQL texts of this folder, as embedded.
std::string_view schema_sql() noexcept;
std::string_view demo_sql() noexcept;

}  // namespace merovan::erp
