/*
 * Skips and copies in pieces: check(1, n) says how many bytes are available at ptr for this round,
 * up to n, so a length may exceed what is buffered.
 */
#include "rdr/instream.h"

namespace rdr {

void InStream::skip(size_t bytes) {
  while (bytes > 0) {
    const size_t n = check(1, bytes);
    ptr += n;
    bytes -= n;
  }
}

void InStream::readBytes(void* data, size_t length) {
  U8* out = static_cast<U8*>(data);
  while (length > 0) {
    const size_t n = check(1, length);
    std::memcpy(out, ptr, n);
    ptr += n;
    out += n;
    length -= n;
  }
}

char* InStream::readString() {
  const U32 len = readU32();
  // The length comes from the stream, so it is bounded before it sizes an allocation.
  if (len > kMaxStringLength) throw Exception("InStream max string length exceeded");
  char* str = new char[len + 1];
  try {
    readBytes(str, len);
  } catch (...) {
    delete[] str;
    throw;
  }
  str[len] = '\0';
  return str;
}

}  // namespace rdr
