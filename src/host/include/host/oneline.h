#pragma once
// Text from the server is printed on one line: control characters (line
// ends, terminal escapes) become spaces.
#include <string>

namespace host {

inline std::string OneLine(const std::string& text) {
  std::string s = text;
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return s;
}

}  // namespace host
