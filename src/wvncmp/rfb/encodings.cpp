/*
 * Maps an encoding number from 0 to 16 to a static name; gaps in the table and numbers outside it
 * give "[unknown encoding]".
 */
#include "rfb/encodings.h"

namespace rfb {

const char* encodingName(int num) {
  static const char* const names[17] = {"raw",  "copyRect", "RRE",   nullptr, "CoRRE",  "hextile",
                                        nullptr, "Tight",   "Video", nullptr, nullptr,  nullptr,
                                        nullptr, nullptr,   nullptr, nullptr, "ZRLE"};
  if (num < 0 || num > 16 || names[num] == nullptr) return "[unknown encoding]";
  return names[num];
}

}  // namespace rfb
