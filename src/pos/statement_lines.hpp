#pragma once
// Small helpers shared by the statement builders and the operations of this folder.
#include <initializer_list>
#include <string>

namespace merovan::pos {

// A statement written as lines: each line followed by CR LF, as a query reads its text back.
std::string lines(std::initializer_list<std::string> parts);

}  // namespace merovan::pos
