#pragma once
// A growing byte array to write into (the encoders collect rectangles in it).
#include "rdr/outstream.h"

namespace rdr {

class MemOutStream : public OutStream {
 public:
  explicit MemOutStream(size_t initialCapacity = 1024);
  ~MemOutStream() override;
  MemOutStream(const MemOutStream&) = delete;
  MemOutStream& operator=(const MemOutStream&) = delete;

  void writeBytes(const void* data, size_t length) override;
  size_t length() override { return static_cast<size_t>(ptr - start_); }
  void flush() override {}
  // Grows to the larger of twice the capacity and length + items x size.
  size_t overrun(size_t itemSize, size_t nItems) override;

  const U8* data() const { return start_; }
  size_t capacity() const { return static_cast<size_t>(end - start_); }
  // Length back to 0; the capacity is kept.
  void clear() { ptr = start_; }

 private:
  U8* start_;
};

}  // namespace rdr
