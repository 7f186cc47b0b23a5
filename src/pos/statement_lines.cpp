#include "statement_lines.hpp"

namespace merovan::pos {

std::string lines(std::initializer_list<std::string> parts) {
  std::string text;
  for (const auto& part : parts) {
    text += part;
    text += "\r\n";
  }
  return text;
}

}  // namespace merovan::pos
