/*
 * Lets a test write protocol messages byte by byte, feed them to a reader as one frame and inspect
 * what comes out. A Bytes value is built by chained calls and copied into a Frame, whose stream is
 * pointed at that copy. At the receiving end the recording handler appends a Call for each
 * callback it overrides; the drawing handler does the same and then applies fills, images and
 * copies to its own framebuffer, so both calls and pixels can be checked. Byte counts and bounds
 * come from the connection parameters in cp, so the format there must match the pixel data passed
 * in.
 */
#pragma once
// Helpers of the reader, writer and decoder tests: bytes written by hand,
// a handler that records every call, and one that draws into a pixel buffer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rfb/cmsghandler.h"
#include "rfb/pixelbuffer.h"
#include "rfb/pixelformat.h"
#include "vncview/cmsghandlerex.h"
#include "vnchost/cvnchostinstream.h"

namespace rfbtest {

// Big-endian numbers and little-endian pixels, appended to a byte vector.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes& u8(uint32_t x) {
    // The cast keeps the low 8 bits, so the wider writers can pass shifted values without masking:
    // u16(0x1234) appends 0x12, then 0x34.
    v.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  Bytes& u16(uint32_t x) { return u8(x >> 8).u8(x); }
  Bytes& u32(uint32_t x) { return u16(x >> 16).u16(x); }
  // The conversion is modulo 2^32, so a negative encoding keeps its two's complement bytes: -2
  // becomes ff ff ff fe.
  Bytes& s32(int32_t x) { return u32(static_cast<uint32_t>(x)); }
  Bytes& pad(size_t n) {
    v.insert(v.end(), n, 0);
    return *this;
  }
  // A pixel as it travels: its bytes lowest first.
  Bytes& pixel(int bytesPerPixel, uint32_t p) {
    // pixel(2, 0xF800) appends 00, then F8. At most 4 bytes may be asked for, since shifting a
    // 32-bit value by 32 is undefined.
    for (int i = 0; i < bytesPerPixel; i++) u8(p >> (8 * i));
    return *this;
  }
  Bytes& raw(const std::vector<uint8_t>& b) {
    v.insert(v.end(), b.begin(), b.end());
    return *this;
  }
  // Adds neither a length nor a NUL; a counted string needs its length written first.
  Bytes& text(const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  // A rectangle header: x, y, width, height, encoding.
  Bytes& rect(int x, int y, int w, int h, int32_t encoding) { return u16(x).u16(y).u16(w).u16(h).s32(encoding); }
  size_t size() const { return v.size(); }
};

// The pixel formats the screen share meets.
inline rfb::PixelFormat bgr233() { return rfb::PixelFormat(8, 8, false, true, 7, 7, 3, 0, 3, 6); }
inline rfb::PixelFormat colourMap8() { return rfb::PixelFormat(8, 8, false, false); }
inline rfb::PixelFormat rgb565() { return rfb::PixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0); }
// Five bits per component leave the top bit of the 16 unused, so white is 0x7FFF.
inline rfb::PixelFormat rgb555() { return rfb::PixelFormat(16, 15, false, true, 31, 31, 31, 10, 5, 0); }
inline rfb::PixelFormat rgb888() { return rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0); }
inline rfb::PixelFormat bgr888() { return rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 0, 8, 16); }

// One recorded callback; which fields are filled depends on op. The handler builds it with
// positional initialisers, so the field order must not change.
struct Call {
  std::string op;
  rfb::Rect r;
  uint32_t pixel = 0;
  rfb::RectDataInfo info;
  std::vector<uint8_t> data;
  std::vector<uint8_t> mask;
  // Integer arguments in call order: width and height, first and count, source x and y, or a lone
  // encoding or text length in a.
  int a = 0;
  int b = 0;
};

// Records every call in order; drawing calls that reach outside the
// framebuffer are recorded as "outside".
class RecordingHandler : public rfb::CMsgHandler, public vncview::CMsgHandlerEx {
 public:
  explicit RecordingHandler(const rfb::PixelFormat& pf = rgb888(), int width = 64, int height = 64) {
    cp.setPF(pf);
    cp.width = width;
    cp.height = height;
  }
  void setDesktopSize(int w, int h) override {
    calls.push_back({"setDesktopSize", {}, 0, {}, {}, {}, w, h});
    CMsgHandler::setDesktopSize(w, h);
  }
  void setCursorShape(int w, int h, const rfb::Point& hot, const void* data, const void* mask) override {
    // The rectangle starts at the hotspot and has the cursor's size, so one field carries both.
    Call c{"setCursorShape", rfb::Rect(hot.x, hot.y, hot.x + w, hot.y + h)};
    const auto* d = static_cast<const uint8_t*>(data);
    const auto* m = static_cast<const uint8_t*>(mask);
    c.data.assign(d, d + w * h * (cp.pf().bitsPerPixel / 8));
    // The mask has one bit per pixel and each row is rounded up to whole bytes before multiplying:
    // a width of 10 gives 2 bytes a row.
    c.mask.assign(m, m + (w + 7) / 8 * h);
    calls.push_back(c);
  }
  void setServerPixelFormat(const rfb::PixelFormat& pf) override {
    calls.push_back({"setServerPixelFormat"});
    CMsgHandler::setServerPixelFormat(pf);
  }
  void setServerName(const char* name) override {
    calls.push_back({"setServerName"});
    serverName = name;
    CMsgHandler::setServerName(name);
  }
  void serverInit() override { calls.push_back({"serverInit"}); }
  void updateStart() override { calls.push_back({"updateStart"}); }
  void updateEnd() override { calls.push_back({"updateEnd"}); }
  bool beginRectangle(const rfb::Rect& r, int encoding) override {
    calls.push_back({"beginRectangle", r, 0, {}, {}, {}, encoding});
    return beginAnswer;
  }
  void endRectangle(const rfb::Rect& r, int encoding) override {
    calls.push_back({"endRectangle", r, 0, {}, {}, {}, encoding});
  }
  void setColourMapEntries(int first, int count, const uint16_t* rgbs) override {
    Call c{"setColourMapEntries", {}, 0, {}, {}, {}, first, count};
    const auto* p = reinterpret_cast<const uint8_t*>(rgbs);
    // Three 16-bit components make 6 bytes an entry, kept in the host's byte order.
    c.data.assign(p, p + count * 6);
    calls.push_back(c);
  }
  void ringBell() override { calls.push_back({"ringBell"}); }
  void showServerCutText(const char* text, int length) override {
    Call c{"showServerCutText", {}, 0, {}, {}, {}, length};
    c.data.assign(text, text + length + 1);  // with the NUL
    calls.push_back(c);
  }
  void fillSolid(const rfb::Rect& r, uint32_t pixel) override {
    calls.push_back({outside(r) ? "outside" : "fillSolid", r, pixel});
  }
  void putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo& info) override {
    Call c{outside(r) ? "outside" : "putImage", r, 0, info};
    const auto* p = static_cast<const uint8_t*>(pixels);
    // Takes the rows as packed, with no gap between them, in the format cp holds at this moment.
    c.data.assign(p, p + static_cast<size_t>(r.area()) * (cp.pf().bitsPerPixel / 8));
    calls.push_back(c);
  }
  void copyArea(const rfb::Rect& r, int srcX, int srcY) override {
    calls.push_back({"copyArea", r, 0, {}, {}, {}, srcX, srcY});
  }
  void onServerPixelFormat(const rfb::PixelFormat& pf) override {
    calls.push_back({"onServerPixelFormat"});
    newPF = pf;
    // Later images and cursors are measured in the new format from here on.
    cp.setPF(pf);
  }

  // Touching the right or bottom edge still counts as inside.
  bool outside(const rfb::Rect& r) const { return !r.enclosed_by(rfb::Rect(0, 0, cp.width, cp.height)); }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.op);
    return out;
  }
  std::vector<Call> only(const std::string& op) const {
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.op == op) out.push_back(c);
    return out;
  }

  std::vector<Call> calls;
  bool beginAnswer = true;
  std::string serverName;
  rfb::PixelFormat newPF;
};

// Draws into a managed pixel buffer of the connection's size and format.
class DrawingHandler : public RecordingHandler {
 public:
  DrawingHandler(const rfb::PixelFormat& pf, int width, int height) : RecordingHandler(pf, width, height) {
    fb.setPF(pf);
    fb.setSize(width, height);
    // Format and size must be set before the memory is requested. The 0xAB pattern marks pixels
    // nothing has drawn: 0xABAB in a 16-bit format.
    std::memset(fb.pixelsForWrite(fb.getRect(), &stride), 0xAB, static_cast<size_t>(width) * height * (pf.bitsPerPixel / 8));
  }
  void fillSolid(const rfb::Rect& r, uint32_t pixel) override {
    RecordingHandler::fillSolid(r, pixel);
    fb.fillSolid(r, pixel);
  }
  void putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo& info) override {
    RecordingHandler::putImage(r, pixels, info);
    fb.putImage(r, pixels);
  }
  void copyArea(const rfb::Rect& r, int srcX, int srcY) override {
    RecordingHandler::copyArea(r, srcX, srcY);
    // The buffer takes the displacement, destination less source: copying from (4, 5) to (10, 5)
    // gives (6, 0).
    fb.copyArea(r, rfb::Point(r.tl.x - srcX, r.tl.y - srcY));
  }
  uint32_t at(int x, int y) {
    int s = 0;
    const uint8_t* p = fb.pixelsForRead(rfb::Rect(x, y, x + 1, y + 1), &s);
    uint32_t v = 0;
    // Copies the pixel's bytes in memory order into a zeroed value, so a big-endian format's pixel
    // comes back byte-swapped on a little-endian machine.
    std::memcpy(&v, p, static_cast<size_t>(cp.pf().bitsPerPixel / 8));
    return v;
  }

  rfb::ManagedPixelBuffer fb;
  int stride = 0;
};

// A frame input stream over bytes the test keeps.
struct Frame {
  // Copying first allows a temporary Bytes as argument. The stream points into this object's
  // vector, so the Frame must outlive the reading.
  explicit Frame(const Bytes& b) : bytes(b.v) { is.SetData(bytes.data(), bytes.size()); }
  size_t pos() const { return is.Position(); }
  bool atEnd() const { return !is.HasData(); }
  std::vector<uint8_t> bytes;
  vnchost::CVNCHostInStream is;
};

}  // namespace rfbtest
