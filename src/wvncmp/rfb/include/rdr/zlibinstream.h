#pragma once
// Inflates bytes taken from an underlying input stream: the compressed
// input is the next byte count bytes of that stream. One inflate state
// lives as long as the stream, across all its uses.
#include "rdr/instream.h"

struct z_stream_s;

namespace rdr {

class ZlibInStream : public InStream {
 public:
  static constexpr size_t kDefaultBufSize = 16384;

  // bufSize 0: 16384. Throws "ZlibInStream: inflateInit failed".
  explicit ZlibInStream(size_t bufSize = 0);
  ~ZlibInStream() override;
  ZlibInStream(const ZlibInStream&) = delete;
  ZlibInStream& operator=(const ZlibInStream&) = delete;

  // The next bytesIn bytes of is are the compressed input; the
  // decompressed buffer is emptied.
  void setUnderlying(InStream* is, size_t bytesIn);
  // Inflates and drops what is left of the byte count, so the inflate state
  // stays in step for the next use, and detaches the underlying stream.
  void reset();
  // Compressed bytes of the byte count not yet taken.
  size_t bytesLeft() const { return bytesIn_; }

  size_t pos() override;
  size_t overrun(size_t itemSize, size_t nItems) override;

 private:
  // Inflates into the buffer's free space; false when no compressed byte was
  // left to take.
  bool decompress();

  InStream* underlying_ = nullptr;
  size_t bufSize_;
  size_t offset_ = 0;
  z_stream_s* zs_ = nullptr;
  size_t bytesIn_ = 0;
  U8* start_;
};

}  // namespace rdr
