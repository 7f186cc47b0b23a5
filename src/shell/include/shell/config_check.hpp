#pragma once
// The command-line helpers of the program, for the people who set it up:
//   --check-config  reads merovan.ini as the server would, says what it found (never the
//                   password), names every problem on a line of its own, then opens a database
//                   session and says how long the logon took or why it failed;
//   --encode        reads one value from standard input (without echo on a terminal) and
//                   prints its Base64, ready for merovan.ini.
#include <iosfwd>

namespace merovan::shell {

// Exit status 0 when everything holds, 1 otherwise.
int check_config(std::ostream& out);

// Exit status 0 after printing the Base64 line; 1 when nothing could be read.
int encode_value(std::istream& in, std::ostream& out);

}  // namespace merovan::shell
