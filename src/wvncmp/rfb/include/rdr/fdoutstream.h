#pragma once
// Output stream over a file descriptor, with its own buffer (16384 bytes by
// default) and a time-out in milliseconds (-1 waits without limit).
#include "rdr/outstream.h"

namespace rdr {

class FdOutStream : public OutStream {
 public:
  static constexpr size_t kDefaultBufSize = 16384;

  FdOutStream(int fd, int timeoutMs = -1, size_t bufSize = 0);
  ~FdOutStream() override;
  FdOutStream(const FdOutStream&) = delete;
  FdOutStream& operator=(const FdOutStream&) = delete;

  int getFd() const { return fd_; }
  void setTimeout(int timeoutMs) { timeoutMs_ = timeoutMs; }
  // Writes the buffered bytes to the descriptor.
  void flush() override;
  size_t length() override;
  // Flushes until an item fits. Throws "FdOutStream overrun: max itemSize
  // exceeded" for an item larger than the buffer.
  size_t overrun(size_t itemSize, size_t nItems) override;

 protected:
  // The buffer: start, its size; derived streams may replace it (new[]).
  U8* start;
  size_t bufSize;

 private:
  size_t writeSome(const U8* data, size_t len);

  int fd_;
  int timeoutMs_;
  size_t offset_ = 0;  // bytes flushed so far
};

}  // namespace rdr
