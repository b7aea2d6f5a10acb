/*
 * Compresses what is written to it into another stream. Writers fill the buffer between start_ and
 * end; overrun() or flush() passes it through deflateBuffer(), which empties it for reuse. The
 * zlib state lives as long as the object, so later data can refer to earlier data until a flush
 * resets that history.
 */
#include "rdr/zliboutstream.h"

#include <zlib.h>

#include <cstdio>

#include "rdr/exception.h"

namespace rdr {

ZlibOutStream::ZlibOutStream(OutStream* os, size_t bufSize, int compressionLevel)
    : underlying_(os), bufSize_(bufSize ? bufSize : kDefaultBufSize) {
  zs_ = new z_stream{};
  zs_->zalloc = Z_NULL;
  zs_->zfree = Z_NULL;
  zs_->opaque = Z_NULL;
  if (deflateInit(zs_, compressionLevel) != Z_OK) {
    delete zs_;
    throw Exception("ZlibOutStream: deflateInit failed");
  }
  start_ = new U8[bufSize_];
  ptr = start_;
  end = start_ + bufSize_;
}

ZlibOutStream::~ZlibOutStream() {
  // flush() can throw, and an exception leaving a destructor would end the program.
  try {
    flush();
  } catch (const Exception&) {
  }
  deflateEnd(zs_);
  delete zs_;
  delete[] start_;
}

// Counts bytes before compression: those already deflated plus those waiting in the buffer.
size_t ZlibOutStream::length() { return offset_ + static_cast<size_t>(ptr - start_); }

void ZlibOutStream::flush() {
  if (!underlying_) return;
  // A full flush ends on a byte boundary, so the reader can inflate everything written so far.
  deflateBuffer(Z_FULL_FLUSH);
}

size_t ZlibOutStream::overrun(size_t itemSize, size_t nItems) {
  if (itemSize > bufSize_) throw Exception("ZlibOutStream overrun: max itemSize exceeded");
  if (!underlying_) throw Exception("ZlibOutStream overrun: no underlying stream");
  while (static_cast<size_t>(end - ptr) < itemSize) {
    deflateBuffer(Z_NO_FLUSH);
  }
  const size_t whole = static_cast<size_t>(end - ptr) / itemSize;
  return whole < nItems ? whole : nItems;
}

void ZlibOutStream::deflateBuffer(int flushMode) {
  zs_->next_in = start_;
  zs_->avail_in = static_cast<uInt>(ptr - start_);
  // Deflate until all input is taken and deflate leaves output room (no
  // more output pending).
  for (;;) {
    // Ask for room in large steps: a stream that grows by what is asked
    // would otherwise grow a byte at a time.
    underlying_->check(1, bufSize_);
    U8* outStart = underlying_->getptr();
    zs_->next_out = outStart;
    zs_->avail_out = static_cast<uInt>(underlying_->getend() - outStart);
    const int rc = deflate(zs_, flushMode);
    // Z_BUF_ERROR just means no progress was possible, as when the previous round filled the
    // output exactly and nothing was left.
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw Exception("ZlibOutStream: deflate failed");
    underlying_->setptr(zs_->next_out);
    if (zs_->avail_out != 0) break;
  }
  const size_t consumed = static_cast<size_t>(zs_->next_in - start_);
  offset_ += consumed;
  if (zs_->avail_in != 0) {
    std::fprintf(stderr, "z out buf not full, but in data not consumed\n");
    std::memmove(start_, zs_->next_in, zs_->avail_in);
  }
  // Input that was not taken now sits at the start, and new bytes must follow it.
  ptr = start_ + zs_->avail_in;
}

}  // namespace rdr
