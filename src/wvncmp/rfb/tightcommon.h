#pragma once
// What the Tight decoder and encoder share: the colour layout of the wire,
// the compact length, pixel fields and byte order, and the libjpeg error
// handling that jumps back instead of ending the process.
// jpeglib.h needs the stdio types first.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "rdr/exception.h"
#include "rdr/instream.h"
#include "rfb/logchannel.h"
#include "rfb/pixelformat.h"

namespace rfb::tight {

// Colours travel as three bytes R, G, B only in 32-bit formats of depth 24
// with 8-bit components.
inline bool threeByteColours(const PixelFormat& pf) {
  return pf.bitsPerPixel == 32 && pf.depth == 24 && pf.redMax == 255 && pf.greenMax == 255 && pf.blueMax == 255;
}

inline uint32_t swapBytes(uint32_t v, int bytesPerPixel) {
  if (bytesPerPixel == 2) return ((v & 0xff) << 8) | ((v >> 8) & 0xff);
  if (bytesPerPixel == 4) return __builtin_bswap32(v);
  return v;
}

// A component at its place; a shift beyond the pixel drops it.
inline uint32_t place(uint32_t c, int shift) { return shift >= 0 && shift < 32 ? c << shift : 0; }
inline int field(uint32_t v, int shift, int max) {
  return shift >= 0 && shift < 32 ? static_cast<int>((v >> shift) & static_cast<uint32_t>(max)) : 0;
}

// The compact length: seven bits from each of the first two bytes, low bits
// first, bit 7 meaning another byte follows; all eight of a third.
inline uint32_t readCompactLength(rdr::InStream* is) {
  uint32_t b = is->readU8();
  uint32_t len = b & 0x7f;
  if (b & 0x80) {
    b = is->readU8();
    len |= (b & 0x7f) << 7;
    if (b & 0x80) len |= static_cast<uint32_t>(is->readU8()) << 14;
  }
  return len;
}

// Writes len in compact form into out (room for 3 bytes); gives the bytes
// written.
inline size_t writeCompactLength(uint8_t* out, size_t len) {
  size_t n = 0;
  out[n++] = static_cast<uint8_t>((len & 0x7f) | (len > 0x7f ? 0x80 : 0));
  if (len > 0x7f) {
    out[n++] = static_cast<uint8_t>(((len >> 7) & 0x7f) | (len > 0x3fff ? 0x80 : 0));
    if (len > 0x3fff) out[n++] = static_cast<uint8_t>(len >> 14);
  }
  return n;
}

// Makes room for n bytes in buf: kept when it holds them, otherwise replaced
// by one of n + slack bytes. Above 2147483647 bytes tooBig is thrown, when
// given.
inline void growBuffer(uint8_t*& buf, size_t& size, size_t n, size_t slack, const char* tooBig) {
  if (tooBig && n > 0x7fffffffu) throw rdr::Exception(tooBig);
  if (n <= size) return;
  delete[] buf;
  buf = nullptr;
  size = 0;
  buf = new uint8_t[n + slack];
  size = n + slack;
}

// libjpeg's error manager with a jump target: a fatal error jumps back to the
// last setjmp on `jump`; messages go to the debug log. The manager is the
// first member, so the record is found from the library's pointer to it.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  LogChannel* log = nullptr;

  // Clears a compress or decompress record and sets it up with these
  // errors and the client's pointer.
  template <typename Record>
  void attach(Record* cinfo, void* client, LogChannel* channel) {
    std::memset(cinfo, 0, sizeof *cinfo);
    log = channel;
    cinfo->err = jpeg_std_error(&mgr);
    mgr.error_exit = errorExit;
    mgr.output_message = outputMessage;
    cinfo->client_data = client;
  }
  static JpegErrors* of(j_common_ptr c) { return reinterpret_cast<JpegErrors*>(c->err); }
  static void errorExit(j_common_ptr c) { std::longjmp(of(c)->jump, 1); }
  static void outputMessage(j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    c->err->format_message(c, text);
    of(c)->log->debug("JPEG: %s", text);
  }
};

}  // namespace rfb::tight
