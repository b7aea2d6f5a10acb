#pragma once
// The viewer's input stream: reads the bytes of the current reassembled
// frame where they lie. Reading past the frame raises rdr::EndOfStream.
#include "rdr/fdinstream.h"

namespace vnchost {

class CVNCHostInStream : public rdr::FdInStream {
 public:
  CVNCHostInStream();
  // Points the stream at a frame; nothing is copied, so the caller keeps the
  // bytes alive while they are read.
  void SetData(const uint8_t* data, size_t length);
  bool HasData() const { return ptr < end; }
  // Bytes read from the current frame.
  size_t Position() const { return static_cast<size_t>(ptr - frameStart_); }

  size_t pos() override { return Position(); }
  // A frame has no more bytes than it holds: throws rdr::EndOfStream.
  size_t overrun(size_t itemSize, size_t nItems) override;

 private:
  const rdr::U8* frameStart_ = nullptr;
};

}  // namespace vnchost
