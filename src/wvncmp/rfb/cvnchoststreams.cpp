#include <cstring>

#include "vnchost/cvnchostinstream.h"
#include "vnchost/cvnchostoutstream.h"
#include "vnchost/vncdatasink.h"
#include "vnclog/wvnclog.h"

namespace vnchost {

// The descriptor base is never read: its own buffer is one byte.
CVNCHostInStream::CVNCHostInStream() : rdr::FdInStream(-1, -1, 1, false) {
  ptr = end = frameStart_ = nullptr;
}

void CVNCHostInStream::SetData(const uint8_t* data, size_t length) {
  frameStart_ = ptr = data;
  end = data ? data + length : data;
}

size_t CVNCHostInStream::overrun(size_t, size_t) { throw rdr::EndOfStream(); }

CVNCHostOutStream::CVNCHostOutStream(IVncDataSink* sink, size_t initialSize)
    : rdr::FdOutStream(-1, -1, initialSize ? initialSize : 1), sink_(sink) {}

size_t CVNCHostOutStream::length() { return static_cast<size_t>(ptr - start); }

void CVNCHostOutStream::flush() {
  const size_t len = static_cast<size_t>(ptr - start);
  // Start over first: a sink that throws must not leave the message queued
  // in front of the next one.
  ptr = start;
  if (sink_) sink_->SendVncData(start, static_cast<uint32_t>(len));
}

size_t CVNCHostOutStream::overrun(size_t itemSize, size_t nItems) {
  const size_t used = static_cast<size_t>(ptr - start);
  const size_t oldSize = bufSize;
  const size_t newSize = oldSize + itemSize * nItems;
  rdr::U8* grown = new rdr::U8[newSize];
  std::memcpy(grown, start, used);
  delete[] start;
  start = grown;
  bufSize = newSize;
  ptr = start + used;
  end = start + newSize;
  VNCMP_LOG(2, "overrun success,old memory size = %d,data length = %d,new memory size = %d.\n",
            static_cast<int>(oldSize), static_cast<int>(used), static_cast<int>(newSize));
  return nItems;
}

}  // namespace vnchost
