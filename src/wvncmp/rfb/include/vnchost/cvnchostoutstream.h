#pragma once
// The viewer's output stream: collects one RFB message and hands it to the
// screen-share framing on flush, so each message travels as one frame.
#include "rdr/fdoutstream.h"

namespace vnchost {

class IVncDataSink;

class CVNCHostOutStream : public rdr::FdOutStream {
 public:
  CVNCHostOutStream(IVncDataSink* sink, size_t initialSize);
  // Sends the bytes written since the last flush as one frame (an empty one
  // when nothing was written), then starts again at the buffer's beginning.
  void flush() override;
  // Bytes written since the last flush.
  size_t length() override;
  // Grows the buffer by itemSize x nItems bytes, keeping what was written;
  // it never shrinks.
  size_t overrun(size_t itemSize, size_t nItems) override;
  size_t capacity() const { return bufSize; }

 private:
  IVncDataSink* sink_;
};

}  // namespace vnchost
