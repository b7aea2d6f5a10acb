/*
 * Refills a read buffer from a descriptor on demand. overrun() moves unread bytes to the front,
 * then calls readSome() until one item is whole. readSome() waits in poll() before each read() and
 * turns time-outs, errors and end of file into exceptions.
 */
#include "rdr/fdinstream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace rdr {

FdInStream::FdInStream(int fd, int timeoutMs, size_t bufSize, bool closeWhenDone)
    : fd_(fd), timeoutMs_(timeoutMs), closeWhenDone_(closeWhenDone), bufSize_(bufSize ? bufSize : kDefaultBufSize) {
  start_ = new U8[bufSize_];
  ptr = end = start_;
}

FdInStream::~FdInStream() {
  delete[] start_;
  if (closeWhenDone_ && fd_ >= 0) ::close(fd_);
}

// Counts consumed bytes: those dropped from the front plus those already read in the current
// buffer.
size_t FdInStream::pos() { return offset_ + static_cast<size_t>(ptr - start_); }

size_t FdInStream::overrun(size_t itemSize, size_t nItems) {
  if (itemSize > bufSize_) throw Exception("FdInStream overrun: max itemSize exceeded");
  // Keep the unread bytes at the buffer's start.
  const size_t unread = static_cast<size_t>(end - ptr);
  if (ptr != start_) {
    offset_ += static_cast<size_t>(ptr - start_);
    std::memmove(start_, ptr, unread);
    ptr = start_;
    end = start_ + unread;
  }
  // Compaction and itemSize <= bufSize_ leave free space here, so read() is never asked for zero
  // bytes, whose result of 0 would look like end of file.
  while (static_cast<size_t>(end - ptr) < itemSize) {
    U8* bufEnd = start_ + bufSize_;
    const size_t n = readSome(const_cast<U8*>(end), static_cast<size_t>(bufEnd - end));
    end += n;
  }
  const size_t whole = static_cast<size_t>(end - ptr) / itemSize;
  return whole < nItems ? whole : nItems;
}

size_t FdInStream::readSome(U8* buf, size_t len) {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs_);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw SystemException("select", errno);
    }
    if (r == 0) throw TimedOut();
    const ssize_t n = ::read(fd_, buf, len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw SystemException("read", errno);
    }
    if (n == 0) throw EndOfStream();
    return static_cast<size_t>(n);
  }
}

}  // namespace rdr
