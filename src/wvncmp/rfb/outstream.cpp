/*
 * Pads, copies and writes in pieces: check(1, n) gives the room at ptr for this round, so a length
 * may exceed the buffer.
 */
#include "rdr/outstream.h"

#include "rdr/instream.h"

namespace rdr {

void OutStream::pad(size_t bytes) {
  while (bytes > 0) {
    const size_t n = check(1, bytes);
    std::memset(ptr, 0, n);
    ptr += n;
    bytes -= n;
  }
}

void OutStream::copyBytes(InStream* is, size_t length) {
  while (length > 0) {
    const size_t n = check(1, length);
    // Reads straight into the output buffer, without an intermediate copy.
    is->readBytes(ptr, n);
    ptr += n;
    length -= n;
  }
}

void OutStream::writeBytes(const void* data, size_t length) {
  const U8* in = static_cast<const U8*>(data);
  while (length > 0) {
    const size_t n = check(1, length);
    std::memcpy(ptr, in, n);
    ptr += n;
    in += n;
    length -= n;
  }
}

}  // namespace rdr
