// The screen-share test server: its payloads against libvncclient and bytes
// written by hand, and its session side driven by a bare client that writes
// the framing and RFB byte by byte.
#include "servers/screenshare/screenshareserver.h"

#include <gtest/gtest.h>
#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/screenshare/screensharepixels.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

using servers::screenshare::ScreenShareServer;
using testing_support::WaitUntil;
using namespace servers::screenshare;
using Bytes = std::vector<uint8_t>;

// Exercises the screen-share server at two levels. The payload tests encode rectangles of a
// generated desktop and compare the decoded bytes with the desktop's own pixels, using
// libvncclient or the ZRLE reader below as decoder. The session tests start a server, connect a
// viewer that has no RFB logic of its own, and compare raw bytes. There the order is fixed:
// script, open, login packet and reply, version exchange, security, ClientInit, ServerInit, and
// only then updates and other messages.
constexpr uint16_t kAppId = 47;
// An upper limit for each wait, not a delay: a wait ends as soon as its condition holds, so only a
// failing test takes this long.
constexpr auto kBound = std::chrono::seconds(20);

// Reads big-endian, as RFB sends its integers. The bytes are widened to uint32_t before the shift
// because a plain uint8_t becomes a signed int, and a top byte of 0x80 or more shifted by 24 would
// not fit in it.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

const Format kFormats[] = {Format::kBgr233, Format::kColourMap, Format::kRgb565,
                           Format::kRgb555, Format::kRgb888,    Format::kBgr888};

// ---- payloads ------------------------------------------------------------------

// Our translation of the desktop is what libvncserver's Raw encoder sends.
TEST(ScreenSharePixels, OwnTranslationMatchesLibvncserverRaw) {
  const Desktop desk(64, 48, 5);
  RectEncoder enc;
  for (Format f : kFormats) {
    const PixelFormat pf = FormatOf(f);
    Bytes out;
    // One call appends a 12-byte rectangle header, a 4-byte payload length and the payload, and
    // returns the number of rectangles written. At 16 bits per pixel the payload is 40 * 30 * 2 =
    // 2400 bytes, so the output is 2416 bytes.
    ASSERT_EQ(1, enc.Encode(desk, pf, 0, 3, 5, 40, 30, &out)) << FormatName(f);
    const size_t n = 40u * 30u * pf.bpp / 8;
    ASSERT_EQ(12u + 4u + n, out.size()) << FormatName(f);
    EXPECT_EQ((Bytes{0, 3, 0, 5, 0, 40, 0, 30, 0, 0, 0, 0}), Bytes(out.begin(), out.begin() + 12));
    EXPECT_EQ(n, Be32(out.data() + 12));
    EXPECT_TRUE(Bytes(out.begin() + 16, out.end()) == desk.Pixels(pf, 3, 5, 40, 30)) << FormatName(f);
  }
}

TEST(ScreenSharePixels, PayloadLengthsOfHandWrittenRectangles) {
  const PixelFormat p32 = FormatOf(Format::kRgb888);
  const PixelFormat p16 = FormatOf(Format::kRgb565);
  const PixelFormat p8 = FormatOf(Format::kBgr233);
  // Each case gives a payload without header or length field, and the length that PayloadLength
  // must find by parsing it. The answer is 0 when the data ends too early or cannot be parsed. For
  // the RRE case: 4 bytes of count, 2 of background and two subrectangles of 2 + 8 bytes make 26.
  struct Case {
    const char* name;
    int32_t enc;
    uint16_t w, h;
    PixelFormat pf;
    Bytes data;
    size_t want;
  } cases[] = {
      {"raw 2x2 at 32 bits", 0, 2, 2, p32, Bytes(16, 1), 16},
      {"raw cut short", 0, 2, 2, p32, Bytes(15, 1), 0},
      {"rre, 2 subrects at 16 bits", 2, 9, 9, p16, {0, 0, 0, 2, 1, 2, /*s1*/ 1, 2, 0, 0, 0, 0, 0, 1, 0, 1,
                                                   /*s2*/ 3, 4, 0, 1, 0, 1, 0, 2, 0, 2}, 26},
      // 20x17: four tiles (16x16, 4x16, 16x1, 4x1).
      {"hextile, raw / colours and coloured subrects / empty / bg only", 5, 20, 17, p8,
       {1, /*16x16 raw*/ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0},
       0},  // replaced below
      {"zrle", 16, 64, 64, p32, {0, 0, 0, 3, 9, 9, 9}, 7},
      {"tight fill, cut zeros", 7, 10, 10, p32, {0x80, 1, 2, 3}, 4},
      {"tight fill at 16 bits", 7, 10, 10, p16, {0x80, 1, 2}, 3},
      {"tight jpeg, 2-byte length", 7, 10, 10, p32, [] {
         // Tight lengths hold 7 bits per byte, lowest first, with the top bit meaning that another
         // byte follows. 0x81 0x01 is therefore 1 + (1 << 7) = 129, and with the control byte and
         // the two length bytes the payload is 132 bytes.
         Bytes b = {0x90, 0x81, 0x01};
         b.resize(3 + 129, 7);
         return b;
       }(), 132},
      {"tight copy under 12 bytes is raw", 7, 3, 1, p32, {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
      {"tight 2-colour palette, 3-byte length", 7, 100, 100, p16, [] {
         // 0x50 selects stream 1 with an explicit filter byte. The filter is 1 (palette), the next
         // 1 means two colours, and these take 2 bytes each. The length 0x80 0x80 0x01 is 1 << 14
         // = 16384, which gives 10 bytes in front of the data.
         Bytes b = {0x40 | 0x10, 1, 1, 0xAA, 0xBB, 0xCC, 0xDD, 0x80, 0x80, 0x01};
         b.resize(b.size() + 16384, 0);
         return b;
       }(), 10 + 16384},
      {"tight gradient stream 3, short", 7, 2, 1, p16, {0x78, 2, 1, 2, 3, 4}, 6},
      {"tight bad compression control", 7, 2, 2, p32, {0xA0, 0, 0, 0}, 0},
  };
  // 20x17 Hextile written out: tile 1 raw (16x16 bytes), tile 2 background
  // + foreground + 2 subrects, tile 3 subrects coloured (1), tile 4 nothing.
  Bytes hex = {1};
  // Tile 1 takes 1 + 256 bytes, tile 2 takes 8, tile 3 takes 5 and tile 4 only its flag byte, 271
  // in all. Tile 2 is the 4x16 one and tile 3 the 16x1 one, because tiles run left to right and
  // then down.
  hex.resize(1 + 256, 3);
  for (uint8_t b : Bytes{2 | 4 | 8, 0x11, 0x22, 2, 0x00, 0x11, 0x12, 0x21}) hex.push_back(b);
  for (uint8_t b : Bytes{8 | 16, 1, 0x55, 0x00, 0x30}) hex.push_back(b);
  hex.push_back(0);
  // The index is the position of the Hextile case in the table above, so a case inserted before it
  // means changing this number as well.
  cases[3].data = hex;
  cases[3].want = hex.size();
  for (const Case& c : cases)
    EXPECT_EQ(c.want, PayloadLength(c.enc, c.w, c.h, c.pf, c.data.data(), c.data.size())) << c.name;
}

// Builds the frame buffer update that libvncclient reads (no lengths).
Bytes UpdateForLibvncclient(const Bytes& ours, int rects) {
  // The message starts with type 0, a padding byte and the rectangle count in big-endian order.
  // The count comes from the caller and is not checked against the rectangles found in the data,
  // so the two must agree or the client will read too few or too many.
  Bytes m = {0, 0, static_cast<uint8_t>(rects >> 8), static_cast<uint8_t>(rects)};
  size_t pos = 0;
  while (pos < ours.size()) {
    // The length sits right behind the 12-byte header. It is used here to find the next rectangle
    // but left out of the copy, since standard RFB has no such field and libvncclient would take
    // it for pixel data.
    const uint32_t len = Be32(ours.data() + pos + 12);
    m.insert(m.end(), ours.begin() + static_cast<std::ptrdiff_t>(pos), ours.begin() + static_cast<std::ptrdiff_t>(pos + 12));
    m.insert(m.end(), ours.begin() + static_cast<std::ptrdiff_t>(pos + 16),
             ours.begin() + static_cast<std::ptrdiff_t>(pos + 16 + len));
    pos += 16 + len;
  }
  return m;
}

void Quiet(const char*, ...) {}

// libvncclient reading one update from a socket pair into its framebuffer.
struct VncClient {
  rfbClient* client = nullptr;
  int ours = -1;
  Bytes frame;
  VncClient(const PixelFormat& pf, int w, int h) {
    int sv[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    ours = sv[0];
    // Limits each receive on the client's end to five seconds, in case a message is shorter than
    // its headers promise.
    timeval tv{5, 0};
    setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // These are process-wide function pointers in libvncclient, so the silence applies to every
    // client made afterwards, not just to this one.
    rfbClientLog = Quiet;
    rfbClientErr = Quiet;
    client = rfbGetClient(8, 3, 4);
    // The socket is handed over already connected and no RFB handshake takes place. Size and pixel
    // format, which a handshake would have settled, must therefore be filled in by hand before the
    // first message is read.
    client->sock = sv[1];
    client->width = w;
    client->height = h;
    client->format.bitsPerPixel = pf.bpp;
    client->format.depth = pf.depth;
    client->format.bigEndian = pf.bigEndian;
    client->format.trueColour = pf.trueColour ? 1 : 0;
    // A colour-mapped format gets fixed 3-3-2 values here: 3 bits of red at bit 0, 3 of green at
    // bit 3 and 2 of blue at bit 6, which together fill the 8 bits.
    client->format.redMax = pf.trueColour ? pf.redMax : 7;
    client->format.greenMax = pf.trueColour ? pf.greenMax : 7;
    client->format.blueMax = pf.trueColour ? pf.blueMax : 3;
    client->format.redShift = pf.trueColour ? pf.redShift : 0;
    client->format.greenShift = pf.trueColour ? pf.greenShift : 3;
    client->format.blueShift = pf.trueColour ? pf.blueShift : 6;
    // The 0xEE fill makes pixels that the decoder leaves out show up in the comparison. The client
    // keeps a pointer into this vector, so it must not be resized while the client is in use.
    frame.assign(static_cast<size_t>(w) * h * pf.bpp / 8, 0xEE);
    client->frameBuffer = frame.data();
  }
  ~VncClient() {
    close(ours);
    // The pixels belong to the vector, so the pointer is taken away from the client before cleanup
    // and the vector stays their only owner.
    client->frameBuffer = nullptr;
    rfbClientCleanup(client);  // closes its end
  }
  bool Read(const Bytes& msg) {
    // The whole message is written before anything reads it, on the same thread. It has to fit in
    // the socket buffers, or write would block with nobody to drain them. The largest desktop used
    // here is 96 * 64 * 4 = 24576 bytes plus headers.
    if (write(ours, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) return false;
    return HandleRFBServerMessage(client);
  }
};

// A ZRLE reader written from RFC 6143 (one zlib stream for all rectangles).
// libvncclient 0.9.14 misreads ZRLE at 16 and 32 bits per pixel, so those
// payloads are checked with this instead.
struct ZrleReader {
  // The inflate state lives as long as the reader, because later payloads refer back to data of
  // earlier ones. Use one reader per encoder and feed it the payloads in the order they were
  // encoded; a skipped payload spoils those after it.
  z_stream zs{};
  ZrleReader() { inflateInit(&zs); }
  ~ZrleReader() { inflateEnd(&zs); }
  // Decodes one payload (U32 length + zlib data) into the frame.
  bool Read(const Bytes& payload, const PixelFormat& pf, int rx, int ry, int rw, int rh, int stride, Bytes* frame) {
    if (payload.size() < 4) return false;
    // Room for every pixel at 4 bytes plus 64 KiB for tile headers, palettes and run lengths.
    Bytes raw(static_cast<size_t>(rw) * rh * 4 + 65536);
    zs.next_in = const_cast<uint8_t*>(payload.data() + 4);
    zs.avail_in = static_cast<uInt>(payload.size() - 4);
    zs.next_out = raw.data();
    zs.avail_out = static_cast<uInt>(raw.size());
    // The encoder does not end the stream after a rectangle, so the expected result is Z_OK.
    // Z_STREAM_END would count as a failure here.
    if (inflate(&zs, Z_SYNC_FLUSH) != Z_OK) return false;
    const size_t n = raw.size() - zs.avail_out;
    const size_t bytes = pf.bpp / 8;
    // When the format lets the unused byte of a 32-bit pixel be dropped, a pixel takes 3 bytes in
    // the stream. Pixel() fills the first three bytes in memory and leaves the fourth at 0.
    const size_t cp = TightCutsZeros(pf) ? 3 : bytes;  // CPIXEL
    size_t p = 0;
    auto Pixel = [&](Bytes* px) {
      px->assign(bytes, 0);
      for (size_t i = 0; i < cp && p < n; ++i) (*px)[i] = raw[p++];
    };
    // A run is 1 plus the sum of its length bytes, and a byte of 255 means that another follows:
    // 255, 4 stands for 1 + 255 + 4 = 260 pixels. When the data runs out a 0 is taken, which ends
    // the loop.
    auto Run = [&]() {
      size_t len = 1;
      uint8_t b;
      do {
        b = p < n ? raw[p++] : 0;
        len += b;
      } while (b == 255);
      return len;
    };
    for (int ty = 0; ty < rh; ty += 64) {
      for (int tx = 0; tx < rw; tx += 64) {
        // Tiles at the right and bottom edge are cut to the rectangle, so a 96-pixel-wide one has
        // tiles of 64 and 32.
        const int tw = std::min(64, rw - tx), th = std::min(64, rh - ty);
        if (p >= n) return false;
        const int sub = raw[p++];
        std::vector<Bytes> tile;
        std::vector<Bytes> pal;
        // The subencoding byte picks the form: 0 raw pixels, 1 a single colour, 2 to 16 a packed
        // palette, 128 plain runs, and from 130 on runs over a palette of sub - 128 colours. The
        // values in between, 17 to 127 and 129, are rejected below.
        if (sub == 0) {
          for (int i = 0; i < tw * th; ++i) tile.emplace_back(), Pixel(&tile.back());
        } else if (sub == 1) {
          Bytes c;
          Pixel(&c);
          tile.assign(static_cast<size_t>(tw) * th, c);
        } else if (sub <= 16) {
          for (int i = 0; i < sub; ++i) pal.emplace_back(), Pixel(&pal.back());
          // Two colours need 1 bit per index, three or four need 2, and five to sixteen need 4.
          const int bits = sub == 2 ? 1 : (sub <= 4 ? 2 : 4);
          for (int y = 0; y < th; ++y) {
            // Starting at 8 forces a fresh byte for each row, because rows are padded to whole
            // bytes. A 4-colour tile 5 pixels wide uses 2 bytes per row and ignores the last 6
            // bits.
            int bit = 8;
            uint8_t cur = 0;
            for (int x = 0; x < tw; ++x) {
              if (bit == 8) cur = p < n ? raw[p++] : 0, bit = 0;
              // Indexes are packed from the high bits down. With 2 bits each, the byte 0x1B (00 01
              // 10 11) gives 0, 1, 2, 3.
              const int idx = (cur >> (8 - bits - bit)) & ((1 << bits) - 1);
              bit += bits;
              if (idx >= sub) return false;
              tile.push_back(pal[idx]);
            }
          }
        } else if (sub == 128) {
          while (static_cast<int>(tile.size()) < tw * th) {
            Bytes c;
            Pixel(&c);
            tile.insert(tile.end(), Run(), c);
          }
        } else if (sub >= 130) {
          for (int i = 0; i < sub - 128; ++i) pal.emplace_back(), Pixel(&pal.back());
          while (static_cast<int>(tile.size()) < tw * th) {
            // The low seven bits are the palette index. The top bit says that a run length
            // follows; without it the index stands for one pixel.
            const int idx = p < n ? raw[p++] : 0;
            if ((idx & 127) >= sub - 128) return false;
            tile.insert(tile.end(), (idx & 128) ? Run() : 1, pal[idx & 127]);
          }
        } else {
          return false;
        }
        // The run loops stop only once the tile is full, so a last run that is too long shows here
        // as a surplus, before the tile is copied.
        if (static_cast<int>(tile.size()) != tw * th) return false;
        for (int y = 0; y < th; ++y)
          for (int x = 0; x < tw; ++x)
            std::memcpy(frame->data() + (static_cast<size_t>(ry + ty + y) * stride + rx + tx + x) * bytes,
                        tile[static_cast<size_t>(y) * tw + x].data(), bytes);
      }
    }
    // Every inflated byte must have been used; leftovers mean that reader and encoder disagree
    // about the layout.
    return p == n;
  }
};

TEST(ScreenSharePixels, LibvncclientDecodesEveryEncodingInEveryFormat) {
  const Desktop desk(96, 64, 9);
  // 0 is Raw, 2 RRE, 5 Hextile, 16 ZRLE and 7 Tight. 1007 and 1009 are not RFB numbers: they
  // select Tight forms built by helper functions, the gradient filter and tiny uncompressed
  // rectangles, and both go out under encoding 7.
  const int32_t encodings[] = {0, 2, 5, 16, 7, 1007, 1009};
  for (Format f : kFormats) {
    const PixelFormat pf = FormatOf(f);
    for (int32_t enc : encodings) {
      if (enc == 1007 && (pf.bpp == 8)) continue;  // Tight gradient needs 16 or 32 bits
      SCOPED_TRACE(std::string(FormatName(f)) + " encoding " + std::to_string(enc));
      // A new encoder for each format and encoding, so that its compression streams start where
      // those of the new decoder do.
      RectEncoder encoder;
      Bytes ours;
      int rects = 0;
      // The whole desktop in bands (the streams run on from band to band).
      for (int y = 0; y < 64; y += 16) {
        Bytes payload;
        if (enc == 1007) {
          ASSERT_TRUE(TightGradientPayload(desk, pf, 0, y, 96, 16, &payload));
        } else if (enc == 1009) {
          // A 1-pixel-high strip of tiny rectangles, the rest by Raw.
          for (int x = 0; x < 96; x += 2) {
            Bytes p;
            // A rectangle of 2x1 pixels is at most 8 bytes, below the 12 from which Tight
            // compresses, so its pixels travel without a zlib length. Each band gets 48 of these
            // in its first row, and Raw covers the other 15 rows.
            ASSERT_TRUE(TightSmallRawPayload(desk, pf, x, y, 2, 1, &p));
            PutRectHeader(&ours, x, y, 2, 1, 7);
            PutU32(&ours, static_cast<uint32_t>(p.size()));
            ours.insert(ours.end(), p.begin(), p.end());
            ++rects;
          }
          const int n = encoder.Encode(desk, pf, 0, 0, y + 1, 96, 15, &ours);
          ASSERT_GT(n, 0);
          rects += n;
          continue;
        } else {
          const int n = encoder.Encode(desk, pf, enc, 0, y, 96, 16, &ours);
          ASSERT_GT(n, 0);
          rects += n;
          continue;
        }
        PutRectHeader(&ours, 0, y, 96, 16, 7);
        PutU32(&ours, static_cast<uint32_t>(payload.size()));
        ours.insert(ours.end(), payload.begin(), payload.end());
        ++rects;
      }
      if (enc == 16 && pf.bpp != 8) {
        ZrleReader zr;
        Bytes frame(96u * 64u * pf.bpp / 8, 0xEE);
        size_t pos = 0;
        while (pos < ours.size()) {
          const uint32_t len = Be32(ours.data() + pos + 12);
          const Bytes payload(ours.begin() + static_cast<std::ptrdiff_t>(pos + 16),
                              ours.begin() + static_cast<std::ptrdiff_t>(pos + 16 + len));
          ASSERT_TRUE(zr.Read(payload, pf, Be16(&ours[pos]), Be16(&ours[pos + 2]), Be16(&ours[pos + 4]),
                              Be16(&ours[pos + 6]), 96, &frame));
          pos += 16 + len;
        }
        EXPECT_TRUE(frame == desk.Pixels(pf, 0, 0, 96, 64));
        continue;
      }
      VncClient vc(pf, 96, 64);
      ASSERT_TRUE(vc.Read(UpdateForLibvncclient(ours, rects)));
      EXPECT_TRUE(vc.frame == desk.Pixels(pf, 0, 0, 96, 64));
    }
  }
}

// ---- the session side ------------------------------------------------------

// A bare viewer: one session, packets kept as they come, frames gathered
// from sub-packets in order.
class BareViewer {
 public:
  explicit BareViewer(IComponentFactory* factory) {
    mgr_ = new CWSessionManager(nullptr, nullptr);
    // This reference is given back in the destructor, after Stop has ended the manager's work.
    mgr_->NonDelegatingAddRef();
    ok_ = Mgr()->Start(factory, 0) == S_OK;
    notify_.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify_, &BareViewer::OnNotify);
    notify_.msgId = 200;
    notify_.user = this;
  }
  ~BareViewer() {
    Mgr()->Stop();
    mgr_->NonDelegatingRelease();
  }
  bool ok() const { return ok_; }
  ISessionManager2* Mgr() { return static_cast<ISessionManager2*>(mgr_); }

  bool Open(const std::string& link) {
    id_ = Mgr()->CreateSessionEx(link.c_str(), 0, kAppId, &notify_, 0, 0);
    // Id 0 means that no session was made. The comma expression first drains the events and then
    // reads the flag they may have set, so creation is noticed on the same pass.
    return id_ != 0 && WaitUntil([&] { return Pump(), created_; }, kBound);
  }
  bool Send(const Bytes& b) { return Mgr()->SendData(id_, b.data(), static_cast<uint32_t>(b.size())) == S_OK; }
  // Sends RFB bytes as one frame of one sub-packet.
  bool SendRfb(const Bytes& rfb) {
    // The 6-byte sub-packet header: the type 0x1304 and the frame's sequence number, both
    // little-endian, then the number of sub-packets and the index of this one. The RFB bytes
    // behind it keep their own big-endian order.
    Bytes p = {0x04, 0x13, static_cast<uint8_t>(seq_), static_cast<uint8_t>(seq_ >> 8), 1, 0};
    ++seq_;
    p.insert(p.end(), rfb.begin(), rfb.end());
    return Send(p);
  }
  Bytes NextPacket() {
    // When nothing arrives in time the result is an empty packet, which then fails the caller's
    // comparison.
    WaitUntil([&] { return Pump(), !packets_.empty(); }, kBound);
    if (packets_.empty()) return {};
    Bytes b = packets_.front();
    packets_.pop_front();
    return b;
  }
  // The next whole RFB frame (sub-packets gathered in order).
  Bytes NextFrame() {
    Bytes frame;
    int next = 0;
    for (;;) {
      const Bytes p = NextPacket();
      // Six header bytes and at least one data byte are required. Another packet type, or a
      // sub-packet that is lost, repeated or out of order, yields an empty frame; tests that
      // provoke these read with NextPacket instead.
      if (p.size() < 7 || p[0] != 0x04 || p[1] != 0x13) return {};
      const int count = p[4], index = p[5];
      if (index != next) return {};
      frame.insert(frame.end(), p.begin() + 6, p.end());
      if (++next == count) return frame;
    }
  }
  bool Closed() {
    Pump();
    return closed_;
  }
  void Pump() {
    while (SESSION_EVENT2* e = Mgr()->GetSessionEvent(id_)) {
      if (e->event == SESSION_EVENT_DATA && e->data != nullptr)
        packets_.emplace_back(e->data, e->data + e->length);
      else if (e->event == SESSION_EVENT_CREATED)
        created_ = true;
      else if (e->event == SESSION_EVENT_CLOSED)
        closed_ = true;
      Mgr()->ReleaseSessionEvent(id_, e);
    }
  }

 private:
  // Notifications are accepted and ignored. Events are fetched by Pump on the test's own thread,
  // so the members it fills need no lock.
  static bool OnNotify(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }
  CWSessionManager* mgr_ = nullptr;
  bool ok_ = false;
  WBASE_NOTIFY notify_{};
  uint16_t id_ = 0;
  uint16_t seq_ = 0;
  bool created_ = false;
  bool closed_ = false;
  std::deque<Bytes> packets_;
};

// Sixteen different bytes, so a shifted or reordered copy does not compare equal.
const Bytes kShareId = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};

Bytes LoginPacket(uint16_t version = 1) {
  // The login is 32 bytes: type 0x1302, version, the 16-byte share id, local user 0x10, remote
  // user 0x20 and the share value 0x3130 with two zero bytes behind it. The numbers are
  // little-endian.
  Bytes b = {0x02, 0x13, static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8)};
  b.insert(b.end(), kShareId.begin(), kShareId.end());
  for (uint8_t x : Bytes{0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30, 0x31, 0, 0}) b.push_back(x);
  return b;
}

Bytes LoginReply(uint16_t result) {
  // The reply has type 0x1312 and repeats the share id and both user ids in the order of the
  // login, with the result code in front of them.
  Bytes b = {0x12, 0x13, 0, 0, static_cast<uint8_t>(result), static_cast<uint8_t>(result >> 8)};
  b.insert(b.end(), kShareId.begin(), kShareId.end());
  for (uint8_t x : Bytes{0x10, 0, 0, 0, 0x20, 0, 0, 0}) b.push_back(x);
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ScreenShareServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(server_.Start(kAppId));
    ASSERT_TRUE(viewer_.ok());
  }
  // Logs in and checks the reply; true when it was as expected.
  void LogIn(uint16_t result = 0) {
    ASSERT_TRUE(viewer_.Open(server_.TcpLink()));
    ASSERT_TRUE(viewer_.Send(LoginPacket()));
    EXPECT_EQ(LoginReply(result), viewer_.NextPacket());
  }
  // The order of these members matters: they are destroyed from the last to the first, so viewer
  // and server are gone before the factory they point to, and the temporary home goes last.
  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  ScreenShareServer server_{&factory_};
  BareViewer viewer_{&factory_};
};

TEST_F(ScreenShareServerTest, LoginIsCheckedAndAnsweredAsScripted) {
  ScreenShareServer::Script s;
  s.loginResult = 3;
  server_.SetScript(s);
  ASSERT_TRUE(viewer_.Open(server_.TcpLink()));
  // A login of the wrong version or length is not answered.
  ASSERT_TRUE(viewer_.Send(LoginPacket(2)));
  Bytes shortLogin = LoginPacket();
  shortLogin.pop_back();
  ASSERT_TRUE(viewer_.Send(shortLogin));
  ASSERT_TRUE(viewer_.Send(LoginPacket()));
  // Three packets were sent but the first reply is already the one to the good login, which shows
  // that the two bad ones got none.
  EXPECT_EQ(LoginReply(3), viewer_.NextPacket());
  ASSERT_TRUE(server_.WaitForLogins(1));
  const auto logins = server_.Logins();
  ASSERT_EQ(1u, logins.size());
  EXPECT_EQ(0, std::memcmp(kShareId.data(), logins[0].shareId, 16));
  EXPECT_EQ(0x10u, logins[0].localUserId);
  EXPECT_EQ(0x20u, logins[0].remoteUserId);
  EXPECT_EQ(0x3130u, logins[0].shareValue);
  EXPECT_EQ(2u, server_.BadLogins());
  // A refused login gets no RFB.
  EXPECT_EQ(0u, server_.FramesSent());
}

TEST_F(ScreenShareServerTest, HandshakesOfEachVersion) {
  struct Case {
    const char* name;
    std::string version;   // the server's
    std::string answer;    // the viewer's
    std::vector<uint8_t> types;
    uint32_t type33;
    uint32_t result;
    std::vector<Bytes> expect;  // frames after the version, up to ServerInit
    bool init;
  } cases[] = {
      {"3.3 None", "RFB 003.003\n", "RFB 003.003\n", {1}, 1, 0, {{0, 0, 0, 1}}, true},
      {"3.3 refused", "RFB 003.003\n", "RFB 003.003\n", {1}, 0, 0, {{0, 0, 0, 0, 0, 0, 0, 4, 'n', 'o', 'p', 'e'}},
       false},
      {"3.7 None has no result", "RFB 003.007\n", "RFB 003.007\n", {2, 1}, 1, 0, {{2, 2, 1}}, true},
      {"3.8 None with result", "RFB 003.008\n", "RFB 003.008\n", {1}, 1, 0, {{1, 1}, {0, 0, 0, 0}}, true},
      {"3.8 result 1 with reason", "RFB 003.008\n", "RFB 003.008\n", {1}, 1, 1,
       {{1, 1}, {0, 0, 0, 1, 0, 0, 0, 4, 'n', 'o', 'p', 'e'}}, false},
      {"3.8 no types", "RFB 003.008\n", "RFB 003.008\n", {}, 1, 0, {{0, 0, 0, 0, 4, 'n', 'o', 'p', 'e'}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a viewer and session of its own against the same server. The script is set
    // before the session opens, so the whole handshake runs by it.
    BareViewer v(&factory_);
    ScreenShareServer::Script s;
    s.version = c.version;
    s.securityTypes = c.types;
    s.securityType33 = c.type33;
    s.securityResult = c.result;
    s.failureReason = "nope";
    s.format = Format::kRgb565;
    s.width = 40;
    s.height = 30;
    s.name = "desk";
    server_.SetScript(s);
    ASSERT_TRUE(v.Open(server_.TcpLink()));
    ASSERT_TRUE(v.Send(LoginPacket()));
    EXPECT_EQ(LoginReply(0), v.NextPacket());
    EXPECT_EQ(Text(c.version), v.NextFrame());
    ASSERT_TRUE(v.SendRfb(Text(c.answer)));
    // From 3.7 on the server lists its security types and the viewer answers with its choice, here
    // 1 for None. In 3.3 the server decides alone and an empty list ends the handshake with a
    // reason, so in those cases the viewer sends nothing in between.
    if (c.version != "RFB 003.003\n" && !c.types.empty()) {
      EXPECT_EQ(c.expect[0], v.NextFrame());
      ASSERT_TRUE(v.SendRfb({1}));
      for (size_t i = 1; i < c.expect.size(); ++i) EXPECT_EQ(c.expect[i], v.NextFrame());
    } else {
      for (const Bytes& e : c.expect) EXPECT_EQ(e, v.NextFrame());
    }
    if (!c.init) continue;
    ASSERT_TRUE(v.SendRfb({0}));  // ClientInit, not shared
    // Width 40, height 30, then the 16-byte pixel format: 16 bits, depth 16, little-endian, true
    // colour, maxima 31, 63, 31, shifts 11, 5, 0 and three padding bytes. The name follows with
    // its length.
    const Bytes init = {0, 40, 0, 30, 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0, 0, 0, 0, 4, 'd', 'e', 's', 'k'};
    EXPECT_EQ(init, v.NextFrame());
    EXPECT_EQ(c.answer, server_.ViewerVersion());
    EXPECT_EQ(0, server_.ViewerShared());
  }
}

// Logs the bare viewer in through a 3.8 handshake up to ServerInit.
void Handshake(BareViewer* v, ScreenShareServer* server) {
  // The server's script must offer version 3.8 and None as its only type. A failed assertion
  // leaves only this helper, and the calling test carries on.
  ASSERT_TRUE(v->Open(server->TcpLink()));
  ASSERT_TRUE(v->Send(LoginPacket()));
  ASSERT_EQ(LoginReply(0), v->NextPacket());
  ASSERT_EQ(Text("RFB 003.008\n"), v->NextFrame());
  ASSERT_TRUE(v->SendRfb(Text("RFB 003.008\n")));
  ASSERT_EQ((Bytes{1, 1}), v->NextFrame());
  ASSERT_TRUE(v->SendRfb({1}));
  ASSERT_EQ((Bytes{0, 0, 0, 0}), v->NextFrame());
  ASSERT_TRUE(v->SendRfb({0}));
  const Bytes init = v->NextFrame();
  // 24 bytes is a ServerInit with an empty name: 4 of size, 16 of pixel format and 4 of name
  // length.
  ASSERT_GE(init.size(), 24u);
}

Bytes UpdateRequest(bool incremental, uint16_t w, uint16_t h) {
  return {3, static_cast<uint8_t>(incremental ? 1 : 0), 0, 0, 0, 0, static_cast<uint8_t>(w >> 8),
          static_cast<uint8_t>(w), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
}

// Reads the rectangles of an update: (header, payload) pairs.
struct Rect {
  uint16_t x, y, w, h;
  int32_t enc;
  Bytes payload;
};
std::vector<Rect> ParseUpdate(const Bytes& m) {
  std::vector<Rect> out;
  if (m.size() < 4 || m[0] != 0) return out;
  const uint16_t n = Be16(m.data() + 2);
  size_t pos = 4;
  // The count may be 0xFFFF, meaning that the number is open and a LastRect entry (-224) ends the
  // list. The size check also stops the loop when the data runs out first.
  for (int i = 0; i < n && pos + 12 <= m.size(); ++i) {
    Rect r{Be16(&m[pos]), Be16(&m[pos + 2]), Be16(&m[pos + 4]), Be16(&m[pos + 6]),
           static_cast<int32_t>(Be32(&m[pos + 8])), {}};
    pos += 12;
    if (r.enc == -224) break;
    // Only encodings of 0 and up are read with a length field and payload; negative ones are kept
    // as a bare header.
    if (r.enc >= 0 && pos + 4 <= m.size()) {
      const uint32_t len = Be32(&m[pos]);
      pos += 4;
      // A rectangle whose payload is cut short is dropped along with all that follow, so callers
      // notice it by the number of rectangles.
      if (pos + len > m.size()) break;
      r.payload.assign(m.begin() + static_cast<std::ptrdiff_t>(pos), m.begin() + static_cast<std::ptrdiff_t>(pos + len));
      pos += len;
    }
    out.push_back(std::move(r));
  }
  return out;
}

TEST_F(ScreenShareServerTest, FullAndIncrementalUpdatesInRawDecodeToTheDesktop) {
  ScreenShareServer::Script s;
  s.format = Format::kBgr888;
  s.width = 100;
  s.height = 70;
  s.bandHeight = 32;
  server_.SetScript(s);
  Handshake(&viewer_, &server_);
  ASSERT_TRUE(viewer_.SendRfb(UpdateRequest(false, 100, 70)));
  const auto rects = ParseUpdate(viewer_.NextFrame());
  ASSERT_EQ(3u, rects.size());  // bands of 32, 32 and 6 rows
  const PixelFormat pf = FormatOf(Format::kBgr888);
  const Desktop desk = server_.CurrentDesktop();
  int y = 0;
  for (const Rect& r : rects) {
    EXPECT_EQ(0, r.enc);
    EXPECT_EQ(y, r.y);
    EXPECT_TRUE(r.payload == desk.Pixels(pf, r.x, r.y, r.w, r.h));
    y += r.h;
  }
  EXPECT_EQ(70, y);
  // An incremental request waits for a change.
  ASSERT_TRUE(viewer_.SendRfb(UpdateRequest(true, 100, 70)));
  // Waits until the server has taken in the second request, so the change below finds a request
  // pending and is sent at once.
  ASSERT_TRUE(server_.WaitForUpdateRequests(2));
  viewer_.Pump();
  ASSERT_TRUE(server_.Change(10, 20, 5, 4, 99));
  const auto changed = ParseUpdate(viewer_.NextFrame());
  ASSERT_EQ(1u, changed.size());
  EXPECT_EQ(10, changed[0].x);
  EXPECT_EQ(20, changed[0].y);
  EXPECT_EQ(5, changed[0].w);
  EXPECT_EQ(4, changed[0].h);
  EXPECT_TRUE(changed[0].payload == server_.CurrentDesktop().Pixels(pf, 10, 20, 5, 4));
  // What the viewer sent is recorded, parsed.
  const Bytes key = {4, 1, 0, 0, 0, 0, 0xFF, 0x0D};
  const Bytes pointer = {5, 3, 0, 7, 0, 9};
  Bytes cut = {6, 0, 0, 0, 0, 0, 0, 2, 'h', 'i'};
  ASSERT_TRUE(viewer_.SendRfb(key));
  ASSERT_TRUE(viewer_.SendRfb(pointer));
  ASSERT_TRUE(viewer_.SendRfb(cut));
  // Five messages: the two update requests from above, then key, pointer and cut text. The indexes
  // below follow that order.
  ASSERT_TRUE(server_.WaitForClientMessages(5));
  const auto msgs = server_.ClientMessages();
  EXPECT_EQ(0, msgs[0].flag);
  EXPECT_EQ(1, msgs[1].flag);
  EXPECT_EQ(4, msgs[2].type);
  EXPECT_EQ(0xFF0Du, msgs[2].key);
  EXPECT_EQ(5, msgs[3].type);
  EXPECT_EQ(7, msgs[3].x);
  EXPECT_EQ(9, msgs[3].y);
  EXPECT_EQ("hi", msgs[4].text);
  EXPECT_EQ(cut, msgs[4].bytes);

  // Changes made while no request waits leave together at the next one,
  // each as its own rectangle (overlapping ones joined), not as the
  // rectangle around them all.
  ASSERT_TRUE(server_.Change(0, 0, 4, 4, 100));
  ASSERT_TRUE(server_.Change(90, 60, 6, 5, 101));
  ASSERT_TRUE(server_.Change(92, 62, 6, 6, 102));
  ASSERT_TRUE(viewer_.SendRfb(UpdateRequest(true, 100, 70)));
  const auto scattered = ParseUpdate(viewer_.NextFrame());
  ASSERT_EQ(2u, scattered.size());
  // The second change covers columns 90 to 95 and rows 60 to 64, the third columns 92 to 97 and
  // rows 62 to 67. They overlap and are joined to columns 90 to 97 and rows 60 to 67, which is
  // 8x8. The first touches neither and stays separate.
  const int want[2][4] = {{0, 0, 4, 4}, {90, 60, 8, 8}};
  const Desktop now = server_.CurrentDesktop();
  for (int i = 0; i < 2; ++i) {
    const Rect& r = scattered[static_cast<size_t>(i)];
    EXPECT_EQ(want[i][0], r.x);
    EXPECT_EQ(want[i][1], r.y);
    EXPECT_EQ(want[i][2], r.w);
    EXPECT_EQ(want[i][3], r.h);
    EXPECT_TRUE(r.payload == now.Pixels(pf, r.x, r.y, r.w, r.h));
  }
}

TEST_F(ScreenShareServerTest, SubPacketsCanBeLostRepeatedReorderedAndHeld) {
  Handshake(&viewer_, &server_);
  server_.SetSubPacketData(4);
  // Frame numbers: 0 version, 1 types, 2 result, 3 ServerInit; then ours.
  server_.SetFramePlan([](uint32_t frameNo, int count) -> std::vector<int> {
    if (frameNo == 4) return {0, 2};        // sub-packet 1 lost
    if (frameNo == 5) return {0, 0, 1, 2};  // sub-packet 0 twice
    if (frameNo == 6) return {1, 0, 2};     // reordered
    std::vector<int> all;
    for (int i = 0; i < count; ++i) all.push_back(i);
    return all;
  });
  const Bytes text = Text("0123456789");  // 10 bytes: 3 sub-packets of 4, 4, 2
  // The script's handshake has used up frames 0 to 3, so these three texts become frames 4, 5 and
  // 6, the ones the plan singles out.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(server_.SendCutText("0123456789"));
  auto Sub = [](uint16_t seq, int index, const Bytes& data) {
    Bytes p = {0x04, 0x13, static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8), 5, static_cast<uint8_t>(index)};
    p.insert(p.end(), data.begin(), data.end());
    return p;
  };
  Bytes msg = {3, 0, 0, 0, 0, 0, 0, 10};
  msg.insert(msg.end(), text.begin(), text.end());  // 18 bytes: 5 sub-packets of 4, 4, 4, 4, 2
  auto Piece = [&](int i) { return Bytes(msg.begin() + i * 4, msg.begin() + std::min<int>(18, i * 4 + 4)); };
  // Lost: 0, 2, 3, 4 of frame 4 (sequence 4).
  EXPECT_EQ(Sub(4, 0, Piece(0)), viewer_.NextPacket());
  EXPECT_EQ(Sub(4, 2, Piece(2)), viewer_.NextPacket());
  // Plan indexes past the count are not sent; frame 4 ends here.
  // Repeated: 0, 0, 1, 2 of frame 5.
  EXPECT_EQ(Sub(5, 0, Piece(0)), viewer_.NextPacket());
  EXPECT_EQ(Sub(5, 0, Piece(0)), viewer_.NextPacket());
  EXPECT_EQ(Sub(5, 1, Piece(1)), viewer_.NextPacket());
  EXPECT_EQ(Sub(5, 2, Piece(2)), viewer_.NextPacket());
  EXPECT_EQ(Sub(6, 1, Piece(1)), viewer_.NextPacket());
  EXPECT_EQ(Sub(6, 0, Piece(0)), viewer_.NextPacket());
  EXPECT_EQ(Sub(6, 2, Piece(2)), viewer_.NextPacket());
  // Held frames wait, then go in order.
  server_.SetFramePlan(nullptr);
  server_.SetSubPacketData(64512);
  server_.HoldFrames(true);
  ASSERT_TRUE(server_.SendBell());
  ASSERT_TRUE(server_.SendCutText("x"));
  viewer_.Pump();
  // Frames 0 to 6 came before, and the bell and the short text are 7 and 8, which makes nine. Held
  // frames are thus counted before they reach the viewer, and the wait ensures both are queued
  // before the release.
  EXPECT_TRUE(WaitUntil([&] { return server_.FramesSent() == 9; }, kBound));
  server_.HoldFrames(false);
  server_.ReleaseHeld();
  EXPECT_EQ((Bytes{0x04, 0x13, 7, 0, 1, 0, 2}), viewer_.NextPacket());
  EXPECT_EQ((Bytes{0x04, 0x13, 8, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 1, 'x'}), viewer_.NextPacket());
  // The stop message carries the login's ids.
  ASSERT_TRUE(server_.SendStop());
  Bytes stop = {0x03, 0x13, 0, 0};
  stop.insert(stop.end(), kShareId.begin(), kShareId.end());
  for (uint8_t x : Bytes{0x10, 0, 0, 0, 0x20, 0, 0, 0}) stop.push_back(x);
  EXPECT_EQ(stop, viewer_.NextPacket());
}

TEST_F(ScreenShareServerTest, PeerBuiltMessagesFollowTheWireFormat) {
  ScreenShareServer::Script s;
  s.format = Format::kColourMap;
  s.width = 16;
  s.height = 8;
  s.lastRect = true;
  s.encodings = {0};
  server_.SetScript(s);
  Handshake(&viewer_, &server_);
  // The colour map follows ServerInit: 256 entries, entry 0xFF white.
  const Bytes map = viewer_.NextFrame();
  ASSERT_EQ(6u + 256u * 6u, map.size());
  EXPECT_EQ((Bytes{1, 0, 0, 0, 1, 0}), Bytes(map.begin(), map.begin() + 6));
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), Bytes(map.end() - 6, map.end()));
  // Index 1 is the lowest step of a 3-bit red: 65535 / 7 = 9362, or 0x2492, with no green or blue.
  EXPECT_EQ((Bytes{0x24, 0x92, 0, 0, 0, 0}), Bytes(map.begin() + 6 + 6, map.begin() + 6 + 12));  // entry 1
  // A full update announces 0xFFFF rectangles and ends with LastRect.
  ASSERT_TRUE(viewer_.SendRfb(UpdateRequest(false, 16, 8)));
  const Bytes update = viewer_.NextFrame();
  EXPECT_EQ((Bytes{0, 0, 0xFF, 0xFF}), Bytes(update.begin(), update.begin() + 4));
  EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x20}), Bytes(update.end() - 12, update.end()));
  // Everything after this message is in 16-bit pixels; the sizes expected for the cursor and the
  // bpp byte in the last rectangle depend on it.
  ASSERT_TRUE(server_.SendPixelFormat(Format::kRgb565));
  EXPECT_EQ((Bytes{10, 0, 0, 0, 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0}), viewer_.NextFrame());
  ASSERT_TRUE(server_.SendDesktopSize(20, 10));
  EXPECT_EQ((Bytes{0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 20, 0, 10, 0xFF, 0xFF, 0xFF, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF,
                   0xFF, 0xFF, 0x20}),
            viewer_.NextFrame());
  // The arguments are source 1,2, size 3x4 and destination 5,6. The destination goes into the
  // rectangle header and the source becomes the 4-byte payload. Row 6 plus 4 rows just fits the
  // height of 10 set above.
  ASSERT_TRUE(server_.SendCopyRect(1, 2, 3, 4, 5, 6));
  EXPECT_EQ((Bytes{0, 0, 0xFF, 0xFF, 0, 5, 0, 6, 0, 3, 0, 4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 1, 0, 2, 0, 0, 0, 0, 0,
                   0, 0, 0, 0xFF, 0xFF, 0xFF, 0x20}),
            viewer_.NextFrame());
  // A 3 x 2 cursor at 16 bits: 12 pixel bytes, then 2 mask rows of 1 byte.
  ASSERT_TRUE(server_.SendCursor(3, 2, 1, 0));
  const Bytes cursor = viewer_.NextFrame();
  // The update header takes 4 bytes, the rectangle header 12, the pixels 3 * 2 * 2 = 12, the mask
  // 2 and the closing LastRect 12. There is no length field, and the header's position holds the
  // hot spot 1,0.
  ASSERT_EQ(4u + 12u + 12u + 2u + 12u, cursor.size());
  EXPECT_EQ((Bytes{0, 1, 0, 0, 0, 3, 0, 2, 0xFF, 0xFF, 0xFF, 0x11}), Bytes(cursor.begin() + 4, cursor.begin() + 16));
  EXPECT_EQ((Bytes{0x80, 0xC0}), Bytes(cursor.begin() + 28, cursor.begin() + 30));
  // Encoding 8 goes through the hook with the rectangle's pixels.
  server_.SetVideoHook([](const uint8_t*, int w, int h, const PixelFormat& pf, Bytes* payload) {
    *payload = {0, 0, 0, 3, 0x31, static_cast<uint8_t>(w), static_cast<uint8_t>(pf.bpp)};
    // The hook fills the payload itself, and its result says whether it could. The server adds the
    // length 7 in front; the first four payload bytes are the hook's own count of the three that
    // follow.
    return h == 2;
  });
  ASSERT_TRUE(server_.SendRect(0, 0, 4, 2, 8));
  EXPECT_EQ((Bytes{0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 4, 0, 2, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 3, 0x31, 4, 16, 0, 0,
                   0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x20}),
            viewer_.NextFrame());
}

}  // namespace
