#pragma once
// Framebuffer updates as a server of ours sends them: one encoder makes a
// full update of each desktop in turn on one connection, so its streams and
// state carry from one update to the next.
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "rdr/memoutstream.h"
#include "rfb/cmsghandler.h"
#include "rfb/encoder.h"
#include "rfb/encodings.h"
#include "rfb/pixelbuffer.h"
#include "rfb/smsgwriter.h"
#include "vncview/cmsghandlerex.h"

namespace rfbbench {

// The viewer's side of the benchmarks: draws into a framebuffer of the
// connection's size and format, as the viewer connection does.
class Drawing : public rfb::CMsgHandler, public vncview::CMsgHandlerEx {
 public:
  Drawing(const rfb::PixelFormat& pf, int width, int height) : fb(pf, width, height) {
    cp.setPF(pf);
    cp.width = width;
    cp.height = height;
  }
  void fillSolid(const rfb::Rect& r, uint32_t pixel) override { fb.fillSolid(r, pixel); }
  void putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo&) override { fb.putImage(r, pixels); }
  void onServerPixelFormat(const rfb::PixelFormat&) override {}
  rfb::ManagedPixelBuffer fb;
};

inline std::vector<std::vector<uint8_t>> EncodeUpdates(int encoding, const rfb::PixelFormat& pf, int width,
                                                        int height, const std::vector<rfb::ImageGetter*>& desktops) {
  rfb::registerEncodings();
  rfb::ConnectionParams cp;
  cp.setPF(pf);
  cp.width = width;
  cp.height = height;
  rdr::MemOutStream out(1 << 20);
  rfb::SMsgWriter writer(&cp, &out);
  std::unique_ptr<rfb::Encoder> e(rfb::Encoder::createEncoder(encoding, &writer));
  const rfb::Rect all(0, 0, width, height);
  std::vector<std::vector<uint8_t>> updates;
  for (rfb::ImageGetter* desktop : desktops) {
    out.clear();
    writer.writeFramebufferUpdateStart(e->countRects(all));
    rfb::Rect done;
    e->encodeRect(all, desktop, &done);
    writer.writeFramebufferUpdateEnd();
    updates.emplace_back(out.data(), out.data() + out.length());
  }
  return updates;
}

// A rectangle of an update as a decoder draws it into the framebuffer:
// filled with one colour, or copied from the decoder's own pixels.
struct DrawnRect {
  int x, y, w, h;
  bool solid;
  uint32_t pixel;  // the fill colour of a solid one
};

// The compressed parts of a Tight update in a format whose colours travel as
// three bytes: zlib data per stream and JPEG images, as a client without the
// filters would have to take them; and the rectangles the update draws.
struct TightParts {
  std::vector<uint8_t> zlib[4];
  std::vector<std::vector<uint8_t>> jpegs;
  std::vector<DrawnRect> rects;
};

inline uint32_t CompactLength(const uint8_t*& p) {
  uint32_t b = *p++;
  uint32_t len = b & 0x7f;
  if (b & 0x80) {
    b = *p++;
    len |= (b & 0x7f) << 7;
    if (b & 0x80) len |= static_cast<uint32_t>(*p++) << 14;
  }
  return len;
}

inline TightParts SplitTight(const std::vector<uint8_t>& u) {
  TightParts parts;
  const uint8_t* p = u.data() + 4;
  const uint8_t* end = u.data() + u.size();
  while (p + 12 <= end) {
    const int x = (p[0] << 8) | p[1];
    const int y = (p[2] << 8) | p[3];
    const int w = (p[4] << 8) | p[5];
    const int h = (p[6] << 8) | p[7];
    const int32_t enc = static_cast<int32_t>((uint32_t(p[8]) << 24) | (p[9] << 16) | (p[10] << 8) | p[11]);
    p += 12;
    if (enc == rfb::pseudoEncodingLastRect) break;
    const uint32_t len = (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    p += 4;
    const uint8_t* payload = p;
    p += len;
    const int control = *payload++;
    const int s = control >> 4;
    if (s == 8) {
      // The fill colour's three bytes, least significant first (a little-endian format).
      parts.rects.push_back({x, y, w, h, true, payload[0] | uint32_t(payload[1]) << 8 | uint32_t(payload[2]) << 16});
      continue;
    }
    parts.rects.push_back({x, y, w, h, false, 0});
    if (s == 9) {
      const uint32_t n = CompactLength(payload);
      parts.jpegs.emplace_back(payload, payload + n);
      continue;
    }
    int bits = 24;
    if (control & 0x40) {
      const int filter = *payload++;
      if (filter == 1) {
        const int colours = *payload++ + 1;
        payload += colours * 3;
        bits = colours == 2 ? 1 : 8;
      }
    }
    const size_t size = (static_cast<size_t>(bits) * w + 7) / 8 * h;
    if (size < 12) continue;
    const uint32_t n = CompactLength(payload);
    parts.zlib[s & 3].insert(parts.zlib[s & 3].end(), payload, payload + n);
  }
  return parts;
}

// Inflates one stream's data with a fresh state, into out portion by
// portion; gives the bytes made.
inline size_t InflateAll(const std::vector<uint8_t>& z, std::vector<uint8_t>& out) {
  if (z.empty()) return 0;
  z_stream zs{};
  inflateInit(&zs);
  zs.next_in = const_cast<uint8_t*>(z.data());
  zs.avail_in = static_cast<uInt>(z.size());
  size_t total = 0;
  while (zs.avail_in > 0) {
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    total += out.size() - zs.avail_out;
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  return total;
}

}  // namespace rfbbench
