/*
 * Keeps one reusable byte buffer that grows when a request exceeds it and does not shrink; growing
 * discards the contents and invalidates earlier pointers.
 */
#include "rfb/imagebuffer.h"

#include "rdr/exception.h"

namespace rfb {

uint8_t* ImageBuffer::get(int bytesPerPixel, int required, int requested, int idealBytes, int* nPixels) {
  const int b = bytesPerPixel;
  if (b <= 0) throw rdr::Exception("getImageBuf: no pixel size");
  const size_t requiredBytes = static_cast<size_t>(required > 0 ? required : 0) * b;
  size_t size = static_cast<size_t>(requested > 0 ? requested : 0) * b;
  const size_t ideal = static_cast<size_t>(idealBytes > 0 ? idealBytes : 0);
  if (size > ideal) size = ideal;
  // The minimum wins over the ideal: at 4 bytes per pixel, 600 required pixels raise an ideal of
  // 2000 bytes to 2400.
  if (size < requiredBytes) size = requiredBytes;
  if (size > 0x7fffffffu) throw rdr::Exception("getImageBuf: requested buffer size is too big");
  if (size_ < size) {
    delete[] buf_;
    // Cleared before new, so a failed allocation leaves the buffer empty.
    buf_ = nullptr;
    size_ = 0;
    buf_ = new uint8_t[size];
    size_ = size;
  }
  if (nPixels) *nPixels = static_cast<int>(size_ / b);
  return buf_;
}

}  // namespace rfb
