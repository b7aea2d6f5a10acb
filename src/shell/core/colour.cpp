#include "shell/colour.h"

#include <string>

namespace shell {

namespace {

bool ColourIsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A pair read as strtoul reads base 16: digits up to the first that is not.
int ColourPair(std::string_view pair) {
  int value = 0;
  // strtoul skips leading white space and takes a sign; a minus would wrap
  // the value out of the colour's range, so it reads as 0 here.
  while (!pair.empty() && ColourIsTrimmed(pair.front())) pair.remove_prefix(1);
  if (!pair.empty() && pair.front() == '+') pair.remove_prefix(1);
  else if (!pair.empty() && pair.front() == '-') return 0;
  for (char c : pair) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace

RgbaColour RgbByHexString(std::string_view text, double alpha) {
  const RgbaColour black{0, 0, 0, 1};
  while (!text.empty() && ColourIsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && ColourIsTrimmed(text.back())) text.remove_suffix(1);
  std::string s(text);
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  if (s.size() < 6) return black;
  std::string_view v(s);
  if (v.substr(0, 2) == "0X") v.remove_prefix(2);
  if (v.substr(0, 1) == "#") v.remove_prefix(1);
  if (v.size() != 6) return black;
  return RgbaColour{ColourPair(v.substr(0, 2)) / 255.0, ColourPair(v.substr(2, 2)) / 255.0,
                    ColourPair(v.substr(4, 2)) / 255.0, alpha};
}

}  // namespace shell
