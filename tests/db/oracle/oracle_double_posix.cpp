// Starting and stopping the Oracle double on Linux: a child process whose first line on
// standard output names its port.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "oracle/oracle_double.hpp"

namespace merovan::db::oracle::testing {

std::string host_path(const std::filesystem::path& path) {
  return path.string();
}

int OracleDouble::start(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test that dies without its destructor takes the double with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') {
    line.push_back(c);
  }
  ::close(out[0]);
  if (!line.starts_with("LISTENING ")) {
    stop();
    throw std::runtime_error("the Oracle double did not start: \"" + line + "\"");
  }
  return std::stoi(line.substr(10));
}

void OracleDouble::stop() noexcept {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

}  // namespace merovan::db::oracle::testing
