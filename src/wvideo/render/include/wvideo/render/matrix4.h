#pragma once
// 4 x 4 matrices handed to GL as column-major (element index = 4 x column +
// row), and the three functions that build the view-projection matrix.
namespace wvideo {

struct Matrix4 {
  float m[16];
};

void mat4Projection(Matrix4* out, float a, float b, float c, float d, float e, float f);
void mat4RotationZ(Matrix4* out, float radians);
void mat4Multiply(Matrix4* out, const Matrix4* first, const Matrix4* second);

}  // namespace wvideo
