// The encoders: a desktop-like picture (text, solid blocks, few-colour
// areas, a photo-like area and noise) encoded through the server writer,
// then decoded twice: by our own client reader, and by libvncclient (which
// reads the standard wire: the length this system puts before every
// rectangle payload is taken out for it). Both must give back the source,
// pixel for pixel; only JPEG rectangles are compared within a tolerance.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <rfb/rfbclient.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rdr/memoutstream.h"
#include "rfb/encoder.h"
#include "rfb/encodings.h"
#include "rfb/pixelbuffer.h"
#include "rfb/smsgwriter.h"
#include "rfbtestutil.h"
#include "vncview/cvncclientmsgreader.h"

using rfbtest::Bytes;
using rfbtest::DrawingHandler;

namespace {

// ---- Pictures ----

struct Image {
  int w = 0;
  int h = 0;
  std::vector<uint32_t> px;
  // Row-major index, widened to size_t before the multiplication. There is no bounds check, so
  // callers stay inside w by h.
  uint32_t& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// A pixel of the format from 8-bit components (a colour-map index from r).
uint32_t rgb(const rfb::PixelFormat& pf, int r, int g, int b) {
  if (!pf.trueColour) return static_cast<uint32_t>(r & 255);
  // Components are cut to 8 bits, so callers may pass larger products: 19 * 53 = 1007 becomes 239.
  // They are then scaled down to the format's maximum, rounding towards zero: 250 with a maximum
  // of 31 gives 250 * 31 / 255 = 30, and 255 gives the full 31.
  return (static_cast<uint32_t>((r & 255) * pf.redMax / 255) << pf.redShift) |
         (static_cast<uint32_t>((g & 255) * pf.greenMax / 255) << pf.greenShift) |
         (static_cast<uint32_t>((b & 255) * pf.blueMax / 255) << pf.blueShift);
}

// The bits of a pixel that carry colour.
uint32_t colourMask(const rfb::PixelFormat& pf) {
  // An indexed pixel counts in full. In a 32-bit format with 8-bit colours the mask leaves one
  // byte out, and the tests apply it to both sides of a comparison because that byte carries no
  // colour and may differ.
  if (!pf.trueColour) return 0xff;
  return (static_cast<uint32_t>(pf.redMax) << pf.redShift) | (static_cast<uint32_t>(pf.greenMax) << pf.greenShift) |
         (static_cast<uint32_t>(pf.blueMax) << pf.blueShift);
}

// A fixed mixing of the bits instead of a random generator: the same input gives the same value in
// every run, so pictures can be rebuilt exactly. The arithmetic is unsigned because the products
// are meant to wrap.
uint32_t noise(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

// Text-like strokes at the left, a large solid block, blocks of 20 colours,
// a photo-like area (smooth shading) and noise. seed changes it.
Image desktop(const rfb::PixelFormat& pf, int w, int h, int seed) {
  // The areas are told apart by position alone, so a picture with another seed keeps the same
  // layout and changes only inside the areas.
  Image im{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint32_t p;
      if (x < w / 4) {
        const bool ink = ((x * 3 + y * 5 + seed) % 11 < 2) || (x % 7 == 3 && y % 12 < 8);
        p = ink ? rgb(pf, 20, 30 + seed, 40) : rgb(pf, 250, 250, 245);
      } else if (x < w / 2 && y < h / 2) {
        p = rgb(pf, 40 + seed * 10, 90, 200);  // solid block
      } else if (x < w / 2) {
        // Blocks 5 wide and 4 high, numbered 0 to 19. At (52, 70) with seed 0 this is (10 * 7 + 17
        // * 3) % 20 = 1. Formats with few bits may map several of the 20 numbers to one pixel
        // value.
        const int i = ((x / 5) * 7 + (y / 4) * 3 + seed) % 20;
        p = rgb(pf, i * 53, i * 97, i * 31 + 40);
      } else if (y < h * 2 / 3) {
        // Photo-like: smooth shading with grain, as a camera picture has.
        const uint32_t n = noise(static_cast<uint32_t>(x * 131 + y * 7 + seed));
        const int r = static_cast<int>(n % 20), g = static_cast<int>((n >> 8) % 20), bl = static_cast<int>((n >> 16) % 20);
        // The upper clamp keeps the shading smooth, since rgb would otherwise wrap. At x 199, y
        // 86, seed 5 and grain 19 red reaches 199 + 43 + 15 + 19 = 276, which would come out as a
        // dark 20 instead of 255.
        p = rgb(pf, std::min(255, x + y / 2 + seed * 3 + r), std::min(255, 60 + y + g), std::max(0, 160 + x / 3 - y + bl));
      } else {
        // The unclamped position y * w + x gives every pixel of the picture its own input, so
        // neighbours have nothing in common that an encoder could use.
        const uint32_t n = noise(static_cast<uint32_t>(x + y * w + seed * 977));
        p = rgb(pf, n & 255, (n >> 8) & 255, (n >> 16) & 255);
      }
      im.at(x, y) = p;
    }
  }
  return im;
}

// The picture as the encoders read it.
std::unique_ptr<rfb::ManagedPixelBuffer> bufferOf(const rfb::PixelFormat& pf, const Image& im) {
  auto pb = std::make_unique<rfb::ManagedPixelBuffer>(pf, im.w, im.h);
  // The stride counts pixels, not bytes: below, x is added to it before the multiplication by the
  // pixel size.
  int stride = 0;
  uint8_t* p = pb->pixelsForWrite(pb->getRect(), &stride);
  const int b = pf.bitsPerPixel / 8;
  for (int y = 0; y < im.h; y++)
    for (int x = 0; x < im.w; x++) {
      const uint32_t v = im.at(x, y);
      // Copies the first b bytes of the value, which on a little-endian host are its low ones:
      // 0x1234 in a 16-bit format is stored as 34 12.
      std::memcpy(p + (static_cast<size_t>(y) * stride + x) * b, &v, static_cast<size_t>(b));
    }
  return pb;
}

// ---- The server side ----

struct Server {
  Server(const rfb::PixelFormat& pf, int w, int h) : writer(&cp, &out) {
    // Must come before createEncoder in update. Each test case builds its own Server, so
    // registering has to stand being repeated.
    rfb::registerEncodings();
    cp.setPF(pf);
    cp.width = w;
    cp.height = h;
  }
  // One framebuffer update of the rectangles, all in one encoding.
  Bytes update(int encoding, const std::vector<rfb::Rect>& rects, rfb::ImageGetter* ig) {
    // The stream holds one message at a time, which lets the result be taken from its start.
    out.clear();
    int n = 0;
    bool known = true;
    for (const rfb::Rect& r : rects) {
      // Made on the first call and kept, because compressed encodings continue their streams from
      // one update to the next just as the clients do. The encoding argument therefore counts only
      // on the first call: use one Server per encoding.
      if (!encoder) encoder.reset(rfb::Encoder::createEncoder(encoding, &writer));
      const int k = encoder->countRects(r);
      // Zero means the encoder can't tell the number beforehand. One such rectangle makes the
      // total unknown, so the update is started with 0 and the sum in n is not used.
      if (k == 0) known = false;
      n += k;
    }
    writer.writeFramebufferUpdateStart(known ? n : 0);
    for (const rfb::Rect& r : rects) {
      rfb::Rect done;
      // An encoder has to finish the whole rectangle in one call here; done reports the part it
      // dealt with.
      EXPECT_TRUE(encoder->encodeRect(r, ig, &done));
      EXPECT_EQ(done, r);
    }
    writer.writeFramebufferUpdateEnd();
    if (known) {
      // The number announced in the header must be the number written, or a client would stop
      // early or wait for more.
      EXPECT_EQ(writer.rectsWritten(), n);
    }
    Bytes b;
    b.v.assign(out.data(), out.data() + out.length());
    return b;
  }
  // The order matters: the writer holds pointers to cp and out, and the encoder one to the writer.
  // Members are destroyed in reverse, so the encoder goes first.
  rfb::ConnectionParams cp;
  rdr::MemOutStream out;
  rfb::SMsgWriter writer;
  std::unique_ptr<rfb::Encoder> encoder;
};

// Where one rectangle lies in the message. payloadAt is the offset just past the 4-byte length, so
// the 12-byte rectangle header starts at payloadAt - 16.
struct WireRect {
  rfb::Rect r;
  int encoding;
  size_t payloadAt;
  size_t payloadLength;
};

// The rectangles of one framebuffer update on our wire.
std::vector<WireRect> parseUpdate(const Bytes& b) {
  const auto& v = b.v;
  // Network byte order, high byte first. These readers don't check the end of the message.
  auto u16 = [&](size_t i) { return (v[i] << 8) | v[i + 1]; };
  auto u32 = [&](size_t i) { return (static_cast<uint32_t>(u16(i)) << 16) | u16(i + 2); };
  std::vector<WireRect> out;
  EXPECT_EQ(v.at(0), 0);
  const int count = u16(2);
  size_t i = 4;
  for (int k = 0; k < count && i < v.size(); k++) {
    WireRect w;
    w.r.setXYWH(u16(i), u16(i + 2), u16(i + 4), u16(i + 6));
    // Read as signed, since pseudo-encodings such as LastRect are negative numbers.
    w.encoding = static_cast<int32_t>(u32(i + 8));
    i += 12;
    // The marker is a bare 12-byte header without a length. It is left out of the result, but i
    // has already moved past it, so the size check at the end still holds.
    if (w.encoding == rfb::pseudoEncodingLastRect) break;
    w.payloadLength = u32(i);
    w.payloadAt = i + 4;
    i += 4 + w.payloadLength;
    out.push_back(w);
  }
  // Lengths that don't add up to the message, or bytes left over at its end, show up here.
  EXPECT_EQ(i, v.size());
  return out;
}

// The same update without the byte lengths: the standard RFB wire.
std::vector<uint8_t> standardWire(const Bytes& b) {
  // Type, padding and rectangle count go over unchanged.
  std::vector<uint8_t> out(b.v.begin(), b.v.begin() + 4);
  for (const WireRect& w : parseUpdate(b)) {
    // The header, then the payload, skipping the four bytes between them. For the first rectangle
    // the header is at 4 to 15, the length at 16 to 19 and the payload from 20.
    out.insert(out.end(), b.v.begin() + static_cast<long>(w.payloadAt - 16), b.v.begin() + static_cast<long>(w.payloadAt - 4));
    out.insert(out.end(), b.v.begin() + static_cast<long>(w.payloadAt),
               b.v.begin() + static_cast<long>(w.payloadAt + w.payloadLength));
  }
  // parseUpdate drops the LastRect marker, so it is put back here. Without it a client reading an
  // update of unknown count would wait for another rectangle.
  const size_t n = b.v.size();
  if (n >= 12 && (b.v[n - 4] << 24 | b.v[n - 3] << 16 | b.v[n - 2] << 8 | b.v[n - 1]) ==
                     static_cast<int>(static_cast<uint32_t>(rfb::pseudoEncodingLastRect)))
    out.insert(out.end(), b.v.end() - 12, b.v.end());
  return out;
}

// ---- The two clients ----

struct OurClient {
  OurClient(const rfb::PixelFormat& pf, int w, int h) : handler(pf, w, h) {
    reader = std::make_unique<vncview::CVNCClientMsgReader>(&handler, &handler, &is);
  }
  void feed(const Bytes& b) {
    // The stream is given a pointer into kept, not into the caller's temporary. When kept grows
    // its vectors are moved, and their storage stays where it is, so earlier pointers remain
    // valid.
    kept.push_back(b.v);
    is.SetData(kept.back().data(), kept.back().size());
    while (is.HasData()) reader->readMsg();
  }
  uint32_t at(int x, int y) { return handler.at(x, y); }
  // The reader is declared last and so destroyed first, while the handler and the stream it points
  // to still exist.
  DrawingHandler handler;
  std::vector<std::vector<uint8_t>> kept;
  vnchost::CVNCHostInStream is;
  std::unique_ptr<vncview::CVNCClientMsgReader> reader;
};

void quiet(const char*, ...) {}

}  // namespace

// libvncclient's own JPEG decompressor, which its cleanup leaves behind.
extern "C" int tjDestroy(void* handle);

namespace {

// libvncclient over a socket pair: the test writes server bytes into one
// end, the client reads its messages from the other.
class VncClient {
 public:
  VncClient(const rfb::PixelFormat& pf, int w, int h) {
    rfbClientLog = quiet;
    rfbClientErr = quiet;
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    // No handshake takes place, so everything the client would have learned from it is filled in
    // by hand below. The format implied by these arguments is replaced too.
    client_ = rfbGetClient(8, 3, 4);
    client_->sock = fds_[0];
    client_->width = w;
    client_->height = h;
    client_->format.bitsPerPixel = static_cast<uint8_t>(pf.bitsPerPixel);
    client_->format.depth = static_cast<uint8_t>(pf.depth);
    client_->format.bigEndian = pf.bigEndian;
    client_->format.trueColour = pf.trueColour;
    client_->format.redMax = static_cast<uint16_t>(pf.redMax);
    client_->format.greenMax = static_cast<uint16_t>(pf.greenMax);
    client_->format.blueMax = static_cast<uint16_t>(pf.blueMax);
    client_->format.redShift = static_cast<uint8_t>(pf.redShift);
    client_->format.greenShift = static_cast<uint8_t>(pf.greenShift);
    client_->format.blueShift = static_cast<uint8_t>(pf.blueShift);
    // The server's own format, as its ServerInit gave it: a 32-bit desktop.
    client_->si.format = client_->format;
    client_->si.format.bitsPerPixel = 32;
    client_->si.format.depth = 24;
    client_->si.format.trueColour = 1;
    client_->si.format.redMax = client_->si.format.greenMax = client_->si.format.blueMax = 255;
    client_->si.format.redShift = 16;
    client_->si.format.greenShift = 8;
    client_->si.format.blueShift = 0;
    client_->si.framebufferWidth = static_cast<uint16_t>(w);
    client_->si.framebufferHeight = static_cast<uint16_t>(h);
    bytesPerPixel_ = pf.bitsPerPixel / 8;
    // A fill other than zero, so that an area the client never painted is not mistaken for black.
    fb_.assign(static_cast<size_t>(w) * h * bytesPerPixel_, 0xAB);
    client_->frameBuffer = fb_.data();
    // The client answers an update with a request for the next one. Reading and dropping those
    // requests keeps the socket from filling up. The thread ends when the client's end is closed.
    drain_ = std::thread([fd = fds_[1]] {
      char buf[4096];
      while (read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  ~VncClient() {
    // The pixels belong to fb_, so the client lets go of them before it is cleaned up.
    client_->frameBuffer = nullptr;
    if (client_->tjhnd) tjDestroy(client_->tjhnd);
    client_->tjhnd = nullptr;
    rfbClientCleanup(client_);  // closes its end of the pair
    // Only after the cleanup: closing the client's end is what makes the thread's read return. The
    // other end is closed after the join because the thread reads from it until then.
    drain_.join();
    close(fds_[1]);
  }
  // Feeds one framebuffer update (standard wire) and lets the client read it.
  bool feed(const std::vector<uint8_t>& bytes) {
    // Writing needs its own thread: a raw 200 x 131 update at 32 bits is over 100,000 bytes, and a
    // write that fills the socket blocks until the client reads.
    std::thread writer([&] {
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = write(fds_[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        // A write may take only part of the data, so the loop goes on from where it stopped.
        done += static_cast<size_t>(n);
      }
    });
    const bool ok = HandleRFBServerMessage(client_);
    // The thread uses bytes by reference, so it has to finish before this call returns.
    writer.join();
    return ok;
  }
  uint32_t at(int x, int y) const {
    // Starts at zero because 8- and 16-bit formats fill only some of its bytes.
    uint32_t v = 0;
    std::memcpy(&v, &fb_[(static_cast<size_t>(y) * client_->width + x) * bytesPerPixel_], static_cast<size_t>(bytesPerPixel_));
    return v;
  }

 private:
  int fds_[2] = {-1, -1};
  rfbClient* client_ = nullptr;
  std::vector<uint8_t> fb_;
  int bytesPerPixel_ = 0;
  std::thread drain_;
};

// ---- The table ----

struct FormatCase {
  const char* name;
  rfb::PixelFormat pf;
};

const FormatCase kFormats[] = {
    {"bgr233", rfbtest::bgr233()}, {"colourMap", rfbtest::colourMap8()}, {"rgb565", rfbtest::rgb565()},
    {"rgb555", rfbtest::rgb555()}, {"rgb888", rfbtest::rgb888()},         {"bgr888", rfbtest::bgr888()},
};

struct EncodingCase {
  const char* name;
  int encoding;
};

const EncodingCase kEncodings[] = {
    {"Raw", rfb::encodingRaw},     {"RRE", rfb::encodingRRE},   {"Hextile", rfb::encodingHextile},
    {"ZRLE", rfb::encodingZRLE}, {"Tight", rfb::encodingTight},
};

struct TableCase {
  EncodingCase enc;
  FormatCase format;
};

// Per component, how far two pixels lie apart.
int componentDistance(const rfb::PixelFormat& pf, uint32_t a, uint32_t b) {
  // Both values are scaled to 0..255 first, so one tolerance fits every format: 30 and 28 of 31
  // become 246 and 230, a distance of 16. It divides by the maximum, so the format must be true
  // colour.
  auto d = [](uint32_t x, uint32_t y, int max, int shift) {
    const int cx = static_cast<int>((x >> shift) & static_cast<uint32_t>(max)) * 255 / max;
    const int cy = static_cast<int>((y >> shift) & static_cast<uint32_t>(max)) * 255 / max;
    return std::abs(cx - cy);
  };
  return std::max({d(a, b, pf.redMax, pf.redShift), d(a, b, pf.greenMax, pf.greenShift),
                   d(a, b, pf.blueMax, pf.blueShift)});
}

class EncoderByFormat : public ::testing::TestWithParam<TableCase> {};

// The server and both clients live through both updates, so the second one also tests what is
// carried over: compression streams on each side and pixels outside the changed areas.
TEST_P(EncoderByFormat, OurDecodersAndLibvncclientGiveBackTheSource) {
  const rfb::PixelFormat& pf = GetParam().format.pf;
  const int encoding = GetParam().enc.encoding;
  constexpr int W = 200;
  constexpr int H = 131;
  Server server(pf, W, H);
  OurClient ours(pf, W, H);
  VncClient theirs(pf, W, H);
  const uint32_t mask = colourMask(pf);

  Image im = desktop(pf, W, H, 0);
  // The second update has two rectangles in one message. The latter is 110 x 71 and touches the
  // right and bottom edges, so it ends in partial tiles for both 16- and 64-pixel tiling.
  std::vector<std::vector<rfb::Rect>> updates = {{rfb::Rect(0, 0, W, H)},
                                                 {rfb::Rect(10, 5, 10 + 70, 5 + 40), rfb::Rect(90, 60, W, H)}};
  std::vector<rfb::Rect> jpegAreas;
  for (size_t u = 0; u < updates.size(); u++) {
    if (u > 0) {
      const Image next = desktop(pf, W, H, 5);
      // Only the changed areas are taken over from the new picture. im thus stays what a client
      // should show, with the old pixels everywhere else.
      for (const rfb::Rect& r : updates[u])
        for (int y = r.tl.y; y < r.br.y; y++)
          for (int x = r.tl.x; x < r.br.x; x++) im.at(x, y) = next.at(x, y);
    }
    auto pb = bufferOf(pf, im);
    const Bytes b = server.update(encoding, updates[u], pb.get());
    for (const WireRect& w : parseUpdate(b)) {
      // In Tight the upper four bits of the first payload byte give the kind of compression, and 9
      // is JPEG. Such areas are remembered because their pixels can't be compared exactly. An area
      // only partly covered later stays on the list and keeps the looser check.
      if (w.encoding == rfb::encodingTight && (b.v[w.payloadAt] >> 4) == 9) {
        jpegAreas.push_back(w.r);
      } else {
        // A later exact rectangle covers earlier JPEG pixels again.
        for (rfb::Rect& j : jpegAreas)
          if (j.enclosed_by(w.r)) j = rfb::Rect();
      }
    }
    ours.feed(b);
    ASSERT_TRUE(theirs.feed(standardWire(b)));
  }
  if (encoding != rfb::encodingTight || pf.bitsPerPixel == 8) EXPECT_TRUE(jpegAreas.empty());

  int jpegPixels = 0;
  long jpegError = 0;
  for (int y = 0; y < H; y++) {
    for (int x = 0; x < W; x++) {
      bool inJpeg = false;
      for (const rfb::Rect& j : jpegAreas) inJpeg = inJpeg || j.contains(rfb::Point(x, y));
      // Bits outside the colours are masked off here and in both exact comparisons below.
      const uint32_t src = im.at(x, y) & mask;
      if (!inJpeg) {
        ASSERT_EQ(ours.at(x, y) & mask, src) << "ours at (" << x << ", " << y << ")";
        ASSERT_EQ(theirs.at(x, y) & mask, src) << "libvncclient at (" << x << ", " << y << ")";
      } else {
        jpegPixels++;
        const int e = componentDistance(pf, ours.at(x, y), im.at(x, y));
        // Single pixels may be far off, since JPEG smooths the grain of the photo-like area. The
        // mean checked after the loop is what keeps the whole area close to the source.
        ASSERT_LE(e, 96) << "ours at (" << x << ", " << y << ")";
        jpegError += e;
        // Much tighter than against the source: both clients decode the same JPEG bytes, so only
        // rounding should separate them.
        ASSERT_LE(componentDistance(pf, ours.at(x, y), theirs.at(x, y)), 12) << "at (" << x << ", " << y << ")";
      }
    }
  }
  if (jpegPixels > 0) EXPECT_LE(jpegError / jpegPixels, 12);
  EXPECT_TRUE(ours.handler.only("outside").empty());
  // The photo-like area goes as JPEG where colours travel as three bytes.
  if (encoding == rfb::encodingTight && pf.bitsPerPixel == 32) EXPECT_GT(jpegPixels, 0);
}

// Every encoding with every format, 5 x 6 = 30 cases.
std::vector<TableCase> allCases() {
  std::vector<TableCase> out;
  for (const EncodingCase& e : kEncodings)
    for (const FormatCase& f : kFormats) out.push_back({e, f});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, EncoderByFormat, ::testing::ValuesIn(allCases()), [](const auto& info) {
  // Names such as Tight_rgb565: they must be unique, and letters, digits and underscores are all
  // that may appear in them.
  return std::string(info.param.enc.name) + "_" + info.param.format.name;
});

// ---- The encoders' own decisions ----

TEST(RreEncoding, CheckerboardGoesAsRaw) {
  const rfb::PixelFormat pf = rfbtest::rgb888();
  Server server(pf, 4, 4);
  Image im{4, 4, std::vector<uint32_t>(16)};
  // Half the pixels differ from any background and none can be joined. As RRE that is 4 + 4 + 8 *
  // (4 + 8) = 104 bytes, against 16 * 4 = 64 raw.
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) im.at(x, y) = (x + y) % 2 ? 0x00FF0000u : 0x000000FFu;
  auto pb = bufferOf(pf, im);
  const Bytes b = server.update(rfb::encodingRRE, {rfb::Rect(0, 0, 4, 4)}, pb.get());
  const auto rects = parseUpdate(b);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].encoding, rfb::encodingRaw);
  EXPECT_EQ(rects[0].payloadLength, 64u);
}

TEST(RreEncoding, LiteralBytes) {
  const rfb::PixelFormat pf = rfbtest::bgr233();
  Server server(pf, 6, 4);
  // Background 1; a 2 x 3 block of 7 at (1, 0); a 1 x 1 of 9 at (5, 3).
  Image im{6, 4, std::vector<uint32_t>(24, 1)};
  for (int y = 0; y < 3; y++)
    for (int x = 1; x < 3; x++) im.at(x, y) = 7;
  im.at(5, 3) = 9;
  auto pb = bufferOf(pf, im);
  const Bytes b = server.update(rfb::encodingRRE, {rfb::Rect(0, 0, 6, 4)}, pb.get());
  Bytes want;
  // The length is the count (4), the background (1) and two subrectangles of one pixel byte and
  // four 16-bit numbers (9 each), 23 in all.
  want.u8(0).u8(0).u16(1).rect(0, 0, 6, 4, rfb::encodingRRE).u32(4 + 1 + 2 * 9);
  want.u32(2).u8(1);
  // The three rows of the block have to arrive joined as one subrectangle; one per row would
  // change the count and the length.
  want.u8(7).u16(1).u16(0).u16(2).u16(3);
  want.u8(9).u16(5).u16(3).u16(1).u16(1);
  EXPECT_EQ(b.v, want.v);
}

TEST(HextileEncoding, RepeatedTileSendsNeitherBackgroundNorForeground) {
  const rfb::PixelFormat pf = rfbtest::bgr233();
  Server server(pf, 32, 16);
  Image im{32, 16, std::vector<uint32_t>(512, 3)};
  for (int t = 0; t < 2; t++) im.at(t * 16 + 4, 5) = 8;  // two identical tiles
  auto pb = bufferOf(pf, im);
  const Bytes b = server.update(rfb::encodingHextile, {rfb::Rect(0, 0, 32, 16)}, pb.get());
  const auto rects = parseUpdate(b);
  ASSERT_EQ(rects.size(), 1u);
  Bytes want;
  // The flags announce background, foreground and subrectangles. Then come the two colours, a
  // count of 1, the position (x 4, y 5 in one byte) and the size, stored less one, so 0x00 is 1 x
  // 1.
  want.u8(2 | 4 | 8).u8(3).u8(8).u8(1).u8(0x45).u8(0x00);  // tile 1
  want.u8(8).u8(1).u8(0x45).u8(0x00);                      // tile 2: subrectangles only
  EXPECT_EQ(std::vector<uint8_t>(b.v.begin() + static_cast<long>(rects[0].payloadAt), b.v.end()), want.v);
}

// Starts a new inflate state, so it can read only the first compressed data of a connection. The
// output is limited to 1 MiB.
std::vector<uint8_t> inflateAll(const uint8_t* p, size_t n) {
  z_stream zs{};
  inflateInit(&zs);
  std::vector<uint8_t> out(1 << 20);
  zs.next_in = const_cast<Bytef*>(p);
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  // The server flushes its stream without ending it, so there is no end-of-stream result to
  // expect. What came out is judged by the caller.
  inflate(&zs, Z_SYNC_FLUSH);
  out.resize(out.size() - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

TEST(ZrleEncoding, SingleColourTileIsSubencodingOneAndOnePixel) {
  const rfb::PixelFormat pf = rfbtest::rgb888();
  Server server(pf, 64, 64);
  Image im{64, 64, std::vector<uint32_t>(64 * 64, 0x00123456u)};
  auto pb = bufferOf(pf, im);
  const Bytes b = server.update(rfb::encodingZRLE, {rfb::Rect(0, 0, 64, 64)}, pb.get());
  const auto rects = parseUpdate(b);
  ASSERT_EQ(rects.size(), 1u);
  const uint8_t* p = &b.v[rects[0].payloadAt];
  // ZRLE has a length of its own in front of the compressed data. It lies inside the payload,
  // hence the 4 bytes more in the outer length.
  const size_t zlen = (static_cast<size_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  ASSERT_EQ(zlen + 4, rects[0].payloadLength);
  // Three bytes per pixel, low byte first: 0x00123456 goes as 56 34 12.
  EXPECT_EQ(inflateAll(p + 4, zlen), (std::vector<uint8_t>{1, 0x56, 0x34, 0x12}));
}

TEST(TightEncoding, CountRects) {
  rfb::ConnectionParams cp;
  rdr::MemOutStream out;
  rfb::SMsgWriter writer(&cp, &out);
  rfb::registerEncodings();
  std::unique_ptr<rfb::Encoder> e(rfb::Encoder::createEncoder(rfb::encodingTight, &writer));
  ASSERT_TRUE(e);
  // Zero stands for a number not known beforehand, which Server::update handles as an open count.
  // The small rectangle is known to stay whole.
  EXPECT_EQ(e->countRects(rfb::Rect(0, 0, 3000, 10)), 0);
  EXPECT_EQ(e->countRects(rfb::Rect(0, 0, 60, 60)), 1);
}

TEST(TightEncoding, SolidAreaIsSentAsOneFill) {
  const rfb::PixelFormat pf = rfbtest::rgb565();
  Server server(pf, 128, 64);
  Image im{128, 64, std::vector<uint32_t>(128 * 64, 0x1234)};
  // Neighbouring pixels differ all along this row, so the solid area can only begin at row 1 and
  // the encoder has to split the rectangle there.
  for (int x = 0; x < 128; x++) im.at(x, 0) = static_cast<uint32_t>(x * 3);  // a busy first row
  auto pb = bufferOf(pf, im);
  const Bytes b = server.update(rfb::encodingTight, {rfb::Rect(0, 0, 128, 64)}, pb.get());
  const auto rects = parseUpdate(b);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].r, rfb::Rect(0, 0, 128, 1));
  EXPECT_EQ(rects[1].r, rfb::Rect(0, 1, 128, 64));
  // The control byte 0x80 is a fill, followed by one pixel in the format's own two bytes: 3 bytes
  // for 128 x 63 pixels.
  EXPECT_EQ(std::vector<uint8_t>(b.v.begin() + static_cast<long>(rects[1].payloadAt),
                                 b.v.begin() + static_cast<long>(rects[1].payloadAt + rects[1].payloadLength)),
            (std::vector<uint8_t>{0x80, 0x34, 0x12}));
}

TEST(TightEncoding, NarrowTallPictureIsNeverSmooth) {
  // An 8-pixel-wide column of 600 rows has no run of 8 to sample: the
  // smoothness test must not divide by its zero sample count.
  const rfb::PixelFormat pf = rfbtest::rgb888();
  Server server(pf, 8, 600);
  Image im{8, 600, std::vector<uint32_t>(8 * 600)};
  // Noise, so that neither a solid fill nor a small palette applies and the encoder has to get as
  // far as the smoothness test.
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 8; x++) im.at(x, y) = noise(static_cast<uint32_t>(x + y * 8)) & 0xFFFFFF;
  auto pb = bufferOf(pf, im);
  const Bytes b = server.update(rfb::encodingTight, {rfb::Rect(0, 0, 8, 600)}, pb.get());
  OurClient ours(pf, 8, 600);
  ours.feed(b);
  // The comparison is exact, so it would also fail if the noise were sent as JPEG.
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(ours.at(x, y) & 0xFFFFFF, im.at(x, y));
}

}  // namespace
