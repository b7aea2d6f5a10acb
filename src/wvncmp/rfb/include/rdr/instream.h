#pragma once
// Input byte stream: a read pointer and an end into a buffer the stream
// controls; overrun() makes more bytes available. Numbers are big-endian.
// A read never goes past the bytes the stream holds: when overrun() cannot
// supply them, rdr::EndOfStream is thrown.
#include <cstddef>
#include <cstring>

#include "rdr/exception.h"
#include "rdr/types.h"

namespace rdr {

class InStream {
 public:
  // The longest counted text readString() accepts.
  static constexpr U32 kMaxStringLength = 65535;

  virtual ~InStream() = default;

  // Makes at least one item of itemSize bytes readable; gives how many of
  // nItems are readable whole (at least 1). Throws EndOfStream when none is.
  size_t check(size_t itemSize, size_t nItems = 1) {
    const size_t avail = static_cast<size_t>(end - ptr);
    if (avail >= itemSize) {
      const size_t whole = avail / itemSize;
      return whole < nItems ? whole : nItems;
    }
    const size_t n = overrun(itemSize, nItems);
    if (n == 0 || static_cast<size_t>(end - ptr) < itemSize) throw EndOfStream();
    return n;
  }

  U8 readU8() {
    check(1);
    return *ptr++;
  }
  U16 readU16() {
    check(2);
    const U16 v = static_cast<U16>((ptr[0] << 8) | ptr[1]);
    ptr += 2;
    return v;
  }
  U32 readU32() {
    check(4);
    const U32 v = (U32(ptr[0]) << 24) | (U32(ptr[1]) << 16) | (U32(ptr[2]) << 8) | U32(ptr[3]);
    ptr += 4;
    return v;
  }
  S8 readS8() { return static_cast<S8>(readU8()); }
  S16 readS16() { return static_cast<S16>(readU16()); }
  S32 readS32() { return static_cast<S32>(readU32()); }

  // Pixels in the byte order they arrive (machine order after the copy).
  U8 readOpaque8() { return readU8(); }
  U16 readOpaque16() {
    check(2);
    U16 v;
    std::memcpy(&v, ptr, 2);
    ptr += 2;
    return v;
  }
  U32 readOpaque32() {
    check(4);
    U32 v;
    std::memcpy(&v, ptr, 4);
    ptr += 4;
    return v;
  }

  void skip(size_t bytes);
  void readBytes(void* data, size_t length);

  // U32 length, then that many bytes; gives a NUL-terminated copy the caller
  // frees with delete[]. Throws "InStream max string length exceeded" above
  // 65535 bytes.
  char* readString();

  // Bytes read so far (what "so far" counts from is the stream's own).
  virtual size_t pos() = 0;

  // Makes room or data for at least one item of itemSize bytes; gives the
  // number of items (at most nItems) now readable, 0 when the stream has no
  // more data.
  virtual size_t overrun(size_t itemSize, size_t nItems) = 0;

  // Direct access for readers that take bytes in place.
  const U8* getptr() const { return ptr; }
  const U8* getend() const { return end; }
  void setptr(const U8* p) { ptr = p; }

 protected:
  InStream() = default;
  const U8* ptr = nullptr;
  const U8* end = nullptr;
};

}  // namespace rdr
