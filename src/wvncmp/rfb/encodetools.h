#pragma once
// Helpers the RRE, Hextile and ZRLE encoders share: pixels of 1, 2 or 4
// bytes as typed arrays, and the search for a solid subrectangle.
#include <cstdint>

namespace rfb::encodetools {

// The subrectangle of p's colour that starts at p, in an area of w x h
// pixels (row stride `stride`): the larger of the horizontal-first one (the
// run along the row, then the rows below that repeat it) and the
// vertical-first one (the run down the column, then the columns beside it
// that repeat it).
template <typename T>
void findSubrect(const T* p, int w, int h, int stride, int* outW, int* outH) {
  const T c = *p;
  int sw = 1;
  while (sw < w && p[sw] == c) sw++;
  int sh = 1;
  for (; sh < h; sh++) {
    const T* row = p + sh * stride;
    int i = 0;
    while (i < sw && row[i] == c) i++;
    if (i < sw) break;
  }
  int vh = sh;
  while (vh < h && p[vh * stride] == c) vh++;
  if (vh != sh) {
    int vw = 1;
    for (; vw < w; vw++) {
      int j = 0;
      while (j < vh && p[j * stride + vw] == c) j++;
      if (j < vh) break;
    }
    if (static_cast<long>(vw) * vh > static_cast<long>(sw) * sh) {
      sw = vw;
      sh = vh;
    }
  }
  *outW = sw;
  *outH = sh;
}

// Paints rows 1 to h - 1 of a w-wide subrectangle at p with bg.
template <typename T>
void paintBelowFirstRow(T* p, int w, int h, int stride, T bg) {
  for (int j = 1; j < h; j++)
    for (int i = 0; i < w; i++) p[j * stride + i] = bg;
}

}  // namespace rfb::encodetools
