#include "rdr/zlibinstream.h"

#include <zlib.h>

namespace rdr {

ZlibInStream::ZlibInStream(size_t bufSize) : bufSize_(bufSize ? bufSize : kDefaultBufSize) {
  zs_ = new z_stream{};
  zs_->zalloc = Z_NULL;
  zs_->zfree = Z_NULL;
  zs_->opaque = Z_NULL;
  zs_->next_in = Z_NULL;
  zs_->avail_in = 0;
  if (inflateInit(zs_) != Z_OK) {
    delete zs_;
    throw Exception("ZlibInStream: inflateInit failed");
  }
  start_ = new U8[bufSize_];
  ptr = end = start_;
}

ZlibInStream::~ZlibInStream() {
  inflateEnd(zs_);
  delete zs_;
  delete[] start_;
}

void ZlibInStream::setUnderlying(InStream* is, size_t bytesIn) {
  underlying_ = is;
  bytesIn_ = bytesIn;
  ptr = end = start_;
}

size_t ZlibInStream::pos() { return offset_ + static_cast<size_t>(ptr - start_); }

void ZlibInStream::reset() {
  ptr = end = start_;
  if (!underlying_) return;
  // Drop everything the rest of the byte count gives, including output
  // zlib still holds, so none of it leaks into the next use.
  while (decompress()) end = start_;
  underlying_ = nullptr;
}

size_t ZlibInStream::overrun(size_t itemSize, size_t nItems) {
  if (itemSize > bufSize_) throw Exception("ZlibInStream overrun: max itemSize exceeded");
  if (!underlying_) throw Exception("ZlibInStream overrun: no underlying stream");

  const size_t unread = static_cast<size_t>(end - ptr);
  if (ptr != start_) {
    offset_ += static_cast<size_t>(ptr - start_);
    std::memmove(start_, ptr, unread);
    ptr = start_;
    end = start_ + unread;
  }
  while (static_cast<size_t>(end - ptr) < itemSize) {
    if (!decompress()) return 0;
  }
  const size_t whole = static_cast<size_t>(end - ptr) / itemSize;
  return whole < nItems ? whole : nItems;
}

bool ZlibInStream::decompress() {
  U8* outStart = const_cast<U8*>(end);
  zs_->next_out = outStart;
  zs_->avail_out = static_cast<uInt>(start_ + bufSize_ - outStart);

  // Hand zlib the compressed bytes that are in the underlying stream's
  // buffer now, never more than the byte count. With the count spent, zlib
  // may still hold output of input it has taken.
  static U8 none = 0;
  size_t n = 0;
  if (bytesIn_ > 0) {
    underlying_->check(1);
    n = static_cast<size_t>(underlying_->getend() - underlying_->getptr());
    if (n > bytesIn_) n = bytesIn_;
    zs_->next_in = const_cast<U8*>(underlying_->getptr());
  } else {
    zs_->next_in = &none;
  }
  zs_->avail_in = static_cast<uInt>(n);

  const int rc = inflate(zs_, Z_SYNC_FLUSH);
  const size_t used = n - zs_->avail_in;
  const size_t made = static_cast<size_t>(zs_->next_out - outStart);
  if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) throw Exception("ZlibInStream: inflate failed");
  if (used == 0 && made == 0) {
    if (bytesIn_ == 0) return false;
    // A stream that has ended, or input that makes no progress, cannot give
    // the bytes still owed: asking again would never end.
    throw Exception("ZlibInStream: inflate failed");
  }
  if (n > 0) {
    bytesIn_ -= used;
    underlying_->setptr(zs_->next_in);
  }
  end = zs_->next_out;
  return true;
}

}  // namespace rdr
