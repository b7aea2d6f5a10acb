#pragma once
// The image buffer a message reader lends its decoders, and a message writer
// its encoders: it holds whole pixels and only grows.
#include <cstddef>
#include <cstdint>

namespace rfb {

class ImageBuffer {
 public:
  ImageBuffer() = default;
  ~ImageBuffer() { delete[] buf_; }
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;

  // At least required pixels of bytesPerPixel bytes; requested (what the
  // caller could use) grows it further, up to idealBytes. nPixels, when
  // given, receives how many pixels it holds. Throws rdr::Exception for a
  // pixel size of 0 or a size of 2 GiB or more.
  uint8_t* get(int bytesPerPixel, int required, int requested, int idealBytes, int* nPixels);

 private:
  uint8_t* buf_ = nullptr;
  size_t size_ = 0;
};

}  // namespace rfb
