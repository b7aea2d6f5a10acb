#pragma once
// Output byte stream: a write pointer and an end into a buffer the stream
// controls; overrun() makes room. Numbers are written big-endian.
#include <cstddef>
#include <cstring>

#include "rdr/types.h"

namespace rdr {

class InStream;

class OutStream {
 public:
  virtual ~OutStream() = default;

  // Makes room for at least one item of itemSize bytes; gives how many of
  // nItems fit whole.
  size_t check(size_t itemSize, size_t nItems = 1) {
    const size_t room = static_cast<size_t>(end - ptr);
    if (room >= itemSize) {
      const size_t whole = room / itemSize;
      return whole < nItems ? whole : nItems;
    }
    return overrun(itemSize, nItems);
  }

  void writeU8(U8 v) {
    check(1);
    *ptr++ = v;
  }
  void writeU16(U16 v) {
    check(2);
    ptr[0] = static_cast<U8>(v >> 8);
    ptr[1] = static_cast<U8>(v);
    ptr += 2;
  }
  void writeU32(U32 v) {
    check(4);
    ptr[0] = static_cast<U8>(v >> 24);
    ptr[1] = static_cast<U8>(v >> 16);
    ptr[2] = static_cast<U8>(v >> 8);
    ptr[3] = static_cast<U8>(v);
    ptr += 4;
  }
  void writeS8(S8 v) { writeU8(static_cast<U8>(v)); }
  void writeS16(S16 v) { writeU16(static_cast<U16>(v)); }
  void writeS32(S32 v) { writeU32(static_cast<U32>(v)); }

  // Pixels in machine byte order.
  void writeOpaque8(U8 v) { writeU8(v); }
  void writeOpaque16(U16 v) {
    check(2);
    std::memcpy(ptr, &v, 2);
    ptr += 2;
  }
  void writeOpaque32(U32 v) {
    check(4);
    std::memcpy(ptr, &v, 4);
    ptr += 4;
  }

  // n zero bytes.
  void pad(size_t bytes);
  // Copies length bytes from an input stream.
  void copyBytes(InStream* is, size_t length);

  // Copies length bytes in pieces as room allows.
  virtual void writeBytes(const void* data, size_t length);
  // Bytes written (what "written" counts from is the stream's own).
  virtual size_t length() = 0;
  virtual void flush() {}
  // Makes room for at least one item of itemSize bytes; gives the number of
  // items (at most nItems) that now fit.
  virtual size_t overrun(size_t itemSize, size_t nItems) = 0;

  U8* getptr() { return ptr; }
  U8* getend() { return end; }
  void setptr(U8* p) { ptr = p; }

 protected:
  OutStream() = default;
  U8* ptr = nullptr;
  U8* end = nullptr;
};

}  // namespace rdr
