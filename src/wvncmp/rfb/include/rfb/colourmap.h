#pragma once
// The palette of a colour-map pixel format.
namespace rfb {

class ColourMap {
 public:
  virtual ~ColourMap() = default;
  // The 16-bit red, green and blue values of entry index.
  virtual void lookup(int index, int* r, int* g, int* b) = 0;
};

}  // namespace rfb
