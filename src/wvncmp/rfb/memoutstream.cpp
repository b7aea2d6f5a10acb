/*
 * Output stream into one heap block that grows as needed. Growth moves the content, so pointers
 * into the old block end with it.
 */
#include "rdr/memoutstream.h"

#include <algorithm>

namespace rdr {

MemOutStream::MemOutStream(size_t initialCapacity) {
  if (initialCapacity == 0) initialCapacity = 1;
  start_ = new U8[initialCapacity];
  ptr = start_;
  end = start_ + initialCapacity;
}

MemOutStream::~MemOutStream() { delete[] start_; }

void MemOutStream::writeBytes(const void* data, size_t length) {
  // Asks for the whole length as one item, so a single copy suffices; 0 becomes 1 because overrun
  // divides by the item size.
  check(length ? length : 1);
  std::memcpy(ptr, data, length);
  ptr += length;
}

size_t MemOutStream::overrun(size_t itemSize, size_t nItems) {
  const size_t len = static_cast<size_t>(ptr - start_);
  const size_t cap = static_cast<size_t>(end - start_);
  // With 16 bytes of capacity, 10 used and one 40-byte item, this is max(32, 50) = 50.
  const size_t newCap = std::max(cap * 2, len + nItems * itemSize);
  U8* grown = new U8[newCap];
  std::memcpy(grown, start_, len);
  delete[] start_;
  start_ = grown;
  ptr = start_ + len;
  end = start_ + newCap;
  const size_t whole = static_cast<size_t>(end - ptr) / itemSize;
  return whole < nItems ? whole : nItems;
}

}  // namespace rdr
