/*
 * Collects output in a buffer and sends it to a descriptor when flush() is called or overrun()
 * needs room. writeSome() waits in poll() and may send only part of the data, so flush() repeats
 * until nothing is left.
 */
#include "rdr/fdoutstream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "rdr/exception.h"

namespace rdr {

FdOutStream::FdOutStream(int fd, int timeoutMs, size_t bufSize)
    : bufSize(bufSize ? bufSize : kDefaultBufSize), fd_(fd), timeoutMs_(timeoutMs) {
  start = new U8[this->bufSize];
  ptr = start;
  end = start + this->bufSize;
}

// Bytes still buffered are dropped, so flush() has to come first to send them; the descriptor
// stays open.
FdOutStream::~FdOutStream() {
  delete[] start;
}

// Flushed bytes plus those still waiting in the buffer.
size_t FdOutStream::length() { return offset_ + static_cast<size_t>(ptr - start); }

void FdOutStream::flush() {
  const U8* p = start;
  while (p < ptr) {
    const size_t n = writeSome(p, static_cast<size_t>(ptr - p));
    p += n;
    offset_ += n;
  }
  ptr = start;
}

size_t FdOutStream::overrun(size_t itemSize, size_t nItems) {
  if (itemSize > bufSize) throw Exception("FdOutStream overrun: max itemSize exceeded");
  flush();
  // With the buffer emptied, 16384 bytes and 4-byte items give at most 4096 per call.
  const size_t whole = static_cast<size_t>(end - ptr) / itemSize;
  return whole < nItems ? whole : nItems;
}

size_t FdOutStream::writeSome(const U8* data, size_t len) {
  for (;;) {
    pollfd p{fd_, POLLOUT, 0};
    const int r = ::poll(&p, 1, timeoutMs_);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw SystemException("select", errno);
    }
    if (r == 0) throw TimedOut();
    // send() keeps a closed peer from raising SIGPIPE; plain files and pipes
    // take write().
    ssize_t n = ::send(fd_, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, data, len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw SystemException("write", errno);
    }
    return static_cast<size_t>(n);
  }
}

}  // namespace rdr
