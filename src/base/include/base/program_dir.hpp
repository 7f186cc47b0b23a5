#pragma once
// Where the running executable lives. The configuration file and the log folder sit
// beside it, whatever the working directory is.
#include <filesystem>

namespace merovan {

// The folder of the running executable. Tests may point it elsewhere.
std::filesystem::path program_dir();

// Replaces the folder program_dir() returns, for the life of the process (tests only).
void set_program_dir_for_testing(const std::filesystem::path& dir);

}  // namespace merovan
