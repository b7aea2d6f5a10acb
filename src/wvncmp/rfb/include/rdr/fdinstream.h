#pragma once
// Input stream over a file descriptor, with its own buffer (8192 bytes by
// default) and a time-out in milliseconds (-1 waits without limit).
#include "rdr/instream.h"

namespace rdr {

class FdInStream : public InStream {
 public:
  static constexpr size_t kDefaultBufSize = 8192;

  FdInStream(int fd, int timeoutMs = -1, size_t bufSize = 0, bool closeWhenDone = false);
  ~FdInStream() override;
  FdInStream(const FdInStream&) = delete;
  FdInStream& operator=(const FdInStream&) = delete;

  int getFd() const { return fd_; }
  void setTimeout(int timeoutMs) { timeoutMs_ = timeoutMs; }
  size_t pos() override;
  // Reads from the descriptor until an item fits. Throws "FdInStream
  // overrun: max itemSize exceeded" for an item larger than the buffer,
  // EndOfStream at end of file, TimedOut and SystemException on failures.
  size_t overrun(size_t itemSize, size_t nItems) override;

 protected:
  size_t bufSize() const { return bufSize_; }

 private:
  size_t readSome(U8* buf, size_t len);

  int fd_;
  int timeoutMs_;
  bool closeWhenDone_;
  size_t bufSize_;
  size_t offset_ = 0;  // bytes dropped from the buffer's front so far
  U8* start_;
};

}  // namespace rdr
