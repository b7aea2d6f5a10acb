#pragma once
// Deflates what is written into an underlying output stream.
#include "rdr/outstream.h"

struct z_stream_s;

namespace rdr {

class ZlibOutStream : public OutStream {
 public:
  static constexpr size_t kDefaultBufSize = 16384;

  // bufSize 0: 16384; compressionLevel as zlib's (-1 its default). Throws
  // "ZlibOutStream: deflateInit failed".
  explicit ZlibOutStream(OutStream* os = nullptr, size_t bufSize = 0, int compressionLevel = -1);
  // Flushes (errors ignored) and ends the deflate state.
  ~ZlibOutStream() override;
  ZlibOutStream(const ZlibOutStream&) = delete;
  ZlibOutStream& operator=(const ZlibOutStream&) = delete;

  void setUnderlying(OutStream* os) { underlying_ = os; }
  // Deflates everything written with a full flush into the underlying stream.
  void flush() override;
  size_t length() override;
  size_t overrun(size_t itemSize, size_t nItems) override;

 private:
  // Deflates the buffered bytes with the given zlib flush mode.
  void deflateBuffer(int flushMode);

  OutStream* underlying_;
  size_t bufSize_;
  size_t offset_ = 0;
  z_stream_s* zs_ = nullptr;
  U8* start_;
};

}  // namespace rdr
