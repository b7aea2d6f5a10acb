/*
 * Builds and combines 4 x 4 matrices held row by row, element (row, col) at m[4 * row + col], for
 * column vectors.
 */
#include "wvideo/render/matrix4.h"

#include <cmath>

namespace wvideo {

// b must differ from a, f from e and d from c, or a division by zero follows. Depth c maps to -c
// and d to d: c = 1, d = 3 gives 2z - 3.
void mat4Projection(Matrix4* out, float a, float b, float c, float d, float e, float f) {
  for (float& v : out->m) v = 0;
  out->m[0] = 2 * c / (b - a);
  out->m[5] = 2 * c / (f - e);
  out->m[10] = (c + d) / (d - c);
  out->m[11] = (-2 * d * c) / (d - c);
  out->m[15] = 1;
}

void mat4RotationZ(Matrix4* out, float radians) {
  for (float& v : out->m) v = 0;
  float c = std::cos(radians), s = std::sin(radians);
  out->m[0] = c;
  out->m[1] = -s;
  out->m[4] = s;
  out->m[5] = c;
  out->m[10] = 1;
  out->m[15] = 1;
}

void mat4Multiply(Matrix4* out, const Matrix4* first, const Matrix4* second) {
  // Computed aside so that out may be one of the operands.
  Matrix4 r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += first->m[4 * row + k] * second->m[4 * k + col];
      r.m[4 * row + col] = sum;
    }
  *out = r;
}

}  // namespace wvideo
