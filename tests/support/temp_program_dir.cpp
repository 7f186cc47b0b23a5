/*
 * Makes a uniquely named folder under the system temp directory and makes it the program's folder
 * until destruction, when it is removed with everything in it. Files are written into it relative
 * to that root, and read_file returns a whole file's bytes unchanged.
 */
#include "support/temp_program_dir.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "base/program_dir.hpp"

namespace merovan::testing {

TempProgramDir::TempProgramDir() {
  std::random_device seed;
  path_ = std::filesystem::temp_directory_path() /
          ("merovan-test-" + std::to_string(seed()) + std::to_string(seed()));
  std::filesystem::create_directories(path_);
  set_program_dir_for_testing(path_);
}

TempProgramDir::~TempProgramDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void TempProgramDir::write_config(std::string_view ini) const {
  write_file("merovan.ini", ini);
}

void TempProgramDir::write_file(const std::filesystem::path& relative,
                                std::string_view content) const {
  // Creates any parent folders first, so nested relative paths can be written.
  std::filesystem::create_directories((path_ / relative).parent_path());
  std::ofstream out(path_ / relative, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace merovan::testing
