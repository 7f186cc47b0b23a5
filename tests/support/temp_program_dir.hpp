#pragma once
// A fresh temporary folder that stands in for the program's folder for the life of the
// fixture: the configuration file and the log folder are looked up there.
#include <filesystem>
#include <string_view>

namespace merovan::testing {

class TempProgramDir {
 public:
  TempProgramDir();
  ~TempProgramDir();
  TempProgramDir(const TempProgramDir&) = delete;
  TempProgramDir& operator=(const TempProgramDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  // Writes merovan.ini with this content.
  void write_config(std::string_view ini) const;
  void write_file(const std::filesystem::path& relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file);

}  // namespace merovan::testing
