// merovan-erp-demo PATH [--products N] [--customers N] [--force]
// Creates a demo database of the substitute ERP at PATH.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.hpp"
#include "base/platform.hpp"
#include "demo_database.hpp"

namespace {

// Prints the usage text to stderr and returns 2, the exit code main uses for every command-line
// error.
int usage() {
  std::cerr << "usage: merovan-erp-demo PATH [--products N] [--customers N] [--force]\n"
               "  Creates a demo database of the substitute ERP at PATH (refuses to replace an\n"
               "  existing file unless --force). --products and --customers add a generated\n"
               "  catalogue of that many products and customers, for benchmarks.\n";
  return 2;
}

// Accepts only a base-10 number from 0 to 10,000,000 that fills the whole text. "" and "12x" fail
// because end stops at the start or early, "-3" fails the range, and a value strtol clamps on
// overflow falls outside the range too. Leading spaces or a '+' still pass, since strtol allows
// them.
bool read_count(const std::string& text, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || value < 0 || value > 10'000'000) {
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  merovan::platform::use_utf8_console();
  const std::vector<std::string> args = merovan::platform::utf8_arguments(argc, argv);
  std::string path;
  merovan::erp::DemoOptions options;
  // Options may come in any order. A --products or --customers with no following argument, a
  // second path, or any other argument starting with '-' ends in the usage text and exit code 2.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--force") {
      options.overwrite = true;
    } else if ((arg == "--products" || arg == "--customers") && i + 1 < args.size()) {
      // The value is always consumed by ++i, so "--products -5" gets the range message instead of
      // being read as an option.
      if (!read_count(args[++i], arg == "--products" ? options.products : options.customers)) {
        std::cerr << "merovan-erp-demo: " << arg << " takes a whole number from 0 to 10000000\n";
        return 2;
      }
    } else if (arg == "-h" || arg == "--help") {
      // Help prints the same text as a usage error but exits with 0.
      usage();
      return 0;
    } else if (!arg.starts_with("-") && path.empty()) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty()) {
    return usage();
  }
  // Only Failure is caught, and it maps to exit code 1.
  try {
    merovan::erp::create_demo_database(merovan::platform::path_from_utf8(path), options);
  } catch (const merovan::Failure& failure) {
    std::cerr << "merovan-erp-demo: " << failure.message() << "\n";
    return 1;
  }
  std::cout << "Created the demo database " << path << " (generated: " << options.products
            << " products, " << options.customers << " customers)\n";
  return 0;
}
