// Codec video (encoding 8): x264 frames of the test pattern, sent as
// encoding-8 rectangles written by hand, decode to the pattern and equal
// libavcodec's decoding of the same bytes converted alike; our own encoder's
// rectangles come back through our decoder.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rdr/memoutstream.h"
#include "rfb/decoder.h"
#include "rfb/encoder.h"
#include "rfb/encodings.h"
#include "rfb/pixelbuffer.h"
#include "rfb/smsgwriter.h"
#include "rfb/videodecoder.h"
#include "rfb/videoencoder.h"
#include "countingnew.h"
#include "rfbtestutil.h"
#include "servers/videopattern/videopattern.h"
#include "vncview/cvncclientmsgreader.h"
#include "wvideo/imageconverter.h"
#include "wvideo/videocodec.h"

using rfbtest::g_news;

using rfbtest::Bytes;

namespace {

// The pattern generator and the checker must be given the same seed, or the check compares against
// another picture.
constexpr uint32_t kSeed = 11;

// A handler that draws, with the per-connection codec-video setting.
class VideoHandler : public rfbtest::DrawingHandler, public rfb::VideoViewSettings {
 public:
  VideoHandler(const rfb::PixelFormat& pf, int w, int h) : DrawingHandler(pf, w, h) {}
  bool netImageUpright() const override { return upright; }
  // Read through netImageUpright. Tests that want the flipped orientation set it to false before
  // feeding.
  bool upright = true;
};

// A viewer connection without a socket: bytes given to feed go through the real message reader
// into a drawing handler. The reader is declared last and so destroyed first, while the stream and
// handler it points to still exist.
struct Session {
  Session(const rfb::PixelFormat& pf, int w, int h) : handler(pf, w, h) {
    rfb::registerEncodings();
    reader = std::make_unique<vncview::CVNCClientMsgReader>(&handler, &handler, &is);
  }
  void feed(const Bytes& b) {
    // The stream gets a pointer to these bytes, so a copy is kept for the life of the session.
    // When kept grows, the inner vectors are moved and their buffers stay where they are, so
    // earlier pointers remain valid.
    kept.push_back(b.v);
    is.SetData(kept.back().data(), kept.back().size());
    while (is.HasData()) reader->readMsg();
  }
  // The framebuffer as B, G, R, A rows.
  std::vector<uint8_t> bgra() {
    const rfb::PixelFormat& pf = handler.cp.pf();
    std::vector<uint8_t> out(static_cast<size_t>(handler.cp.width) * handler.cp.height * 4);
    for (int y = 0; y < handler.cp.height; y++)
      for (int x = 0; x < handler.cp.width; x++) {
        const uint32_t p = handler.at(x, y);
        uint8_t* o = &out[(static_cast<size_t>(y) * handler.cp.width + x) * 4];
        // Scales a channel from its own maximum to 255, rounding down: a 5-bit value of 16 gives
        // 16 * 255 / 31 = 131, and 31 gives 255.
        o[0] = static_cast<uint8_t>(((p >> pf.blueShift) & pf.blueMax) * 255 / pf.blueMax);
        o[1] = static_cast<uint8_t>(((p >> pf.greenShift) & pf.greenMax) * 255 / pf.greenMax);
        o[2] = static_cast<uint8_t>(((p >> pf.redShift) & pf.redMax) * 255 / pf.redMax);
        o[3] = 255;
      }
    return out;
  }
  VideoHandler handler;
  std::vector<std::vector<uint8_t>> kept;
  vnchost::CVNCHostInStream is;
  std::unique_ptr<vncview::CVNCClientMsgReader> reader;
};

// Frames of the pattern, coded by the system's x264 encoder.
struct CodedFrame {
  std::vector<uint8_t> bytes;
  bool key = false;
};

// Runs pictures 0 to n-1 through one encoder, so a later frame can depend on the ones before it
// and must be decoded in order. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value.
std::vector<CodedFrame> patternFrames(int w, int h, int n) {
  WVideo::VideoCodecLoader().Load(nullptr);
  EncParam p;
  p.nEncoderID = kVideoCodecH264;
  p.nFrameRate = 15;
  p.nVBRQuality = 70;
  p.nQuality = 70;
  p.nBitRate = 2000000;
  p.nKeyFrameInterval = 300;
  BITMAPINFOHEADER f;
  f.biWidth = w;
  f.biHeight = h;
  f.biPlanes = 1;
  f.biBitCount = 12;
  f.biCompression = kFourCCI420;
  // I420 holds a full-size Y plane and two quarter-size colour planes, 12 bits per pixel: 160x96
  // gives 15360 + 3840 + 3840 = 23040 bytes.
  f.biSizeImage = static_cast<uint32_t>(w * h * 3 / 2);
  VideoEncoderHandle enc = VIDEO_Encode_StartCompress(&p, &f, true);
  EXPECT_TRUE(VIDEO_IsCodecOpen(enc));
  std::vector<CodedFrame> out;
  std::vector<uint8_t> buf(4 << 20);
  for (int i = 0; i < n; i++) {
    std::vector<uint8_t> pic = servers::videopattern::PatternI420(kSeed, w, h, static_cast<uint64_t>(i));
    VideoCodecFrame fr;
    fr.pIn = pic.data();
    fr.nInLen = static_cast<uint32_t>(pic.size());
    fr.pOut = buf.data();
    // Goes in as the capacity of buf and comes back as the size of the coded frame, so it has to
    // be set again for each picture.
    fr.nOutLen = static_cast<uint32_t>(buf.size());
    // Before the call this asks for a key frame; after it, the same field tells whether the frame
    // is one, and that answer is what CodedFrame keeps.
    fr.bKeyFrame = i == 0 ? 1 : 0;
    EXPECT_TRUE(VIDEO_Encode_Compress(enc, &fr));
    out.push_back({std::vector<uint8_t>(buf.begin(), buf.begin() + fr.nOutLen), fr.bKeyFrame != 0});
  }
  VIDEO_Encode_StopCompress(enc);
  return out;
}

// An update of one encoding-8 rectangle: payload length, L, codec byte, data.
Bytes videoUpdate(const rfb::Rect& r, const CodedFrame& f, int codec = kVideoCodecH264) {
  Bytes b;
  b.u8(0).pad(1).u16(1).rect(r.tl.x, r.tl.y, r.width(), r.height(), rfb::encodingVideo);
  // The outer length counts L's own four bytes, the codec byte and the data; L counts the last
  // two. A frame of 1000 bytes gives 1005 and 1001.
  b.u32(static_cast<uint32_t>(4 + 1 + f.bytes.size())).u32(static_cast<uint32_t>(1 + f.bytes.size()));
  // The codec number sits in the high four bits and the key flag in the lowest one, so an H.264
  // key frame starts with 0x31 and a dependent frame with 0x30.
  b.u8((codec << 4) | (f.key ? 1 : 0)).raw(f.bytes);
  return b;
}

// libavcodec's decoding of a stream of frames; the last picture as I420.
std::vector<uint8_t> avcodecDecode(const std::vector<CodedFrame>& frames, int w, int h) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> out;
  for (const CodedFrame& f : frames) {
    std::vector<uint8_t> data(f.bytes);
    // libavcodec may read past the end of the data and requires zeroed padding there. The packet
    // size below still counts the frame alone.
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = data.data();
    pkt->size = static_cast<int>(f.bytes.size());
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    // One packet may yield no picture or several. Each picture overwrites out, which leaves the
    // last one for the caller.
    while (avcodec_receive_frame(ctx, frame) == 0) {
      EXPECT_EQ(frame->width, w);
      EXPECT_EQ(frame->height, h);
      out.assign(static_cast<size_t>(w) * h * 3 / 2, 0);
      // Decoder rows can be wider than the picture, so planes are copied row by row, using
      // linesize as the source step and the bare width as the target step.
      for (int y = 0; y < h; y++) std::memcpy(&out[static_cast<size_t>(y) * w], frame->data[0] + y * frame->linesize[0], w);
      uint8_t* u = &out[static_cast<size_t>(w) * h];
      // V follows U directly. At 160x96, U starts at byte 15360 and V at 19200.
      uint8_t* v = u + w * h / 4;
      for (int y = 0; y < h / 2; y++) {
        std::memcpy(u + y * w / 2, frame->data[1] + y * frame->linesize[1], w / 2);
        std::memcpy(v + y * w / 2, frame->data[2] + y * frame->linesize[2], w / 2);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// An I420 picture converted to a pixel format as the decoder converts it.
std::vector<uint8_t> convertAlike(const std::vector<uint8_t>& i420, const rfb::PixelFormat& pf, int w, int h,
                                  bool upright) {
  BITMAPINFOHEADER in;
  in.biWidth = w;
  in.biHeight = h;
  in.biPlanes = 1;
  in.biBitCount = 12;
  in.biCompression = kFourCCI420;
  in.biSizeImage = static_cast<uint32_t>(w * h * 3 / 2);
  BITMAPINFOHEADER out;
  out.biWidth = w;
  out.biHeight = h;
  out.biPlanes = 1;
  out.biBitCount = static_cast<uint16_t>(pf.bitsPerPixel);
  // R, G, B, X in memory is a top-down layout; the others are bottom-up.
  const bool rgbx = pf.bitsPerPixel == 32 && pf.redShift == 0 && pf.blueShift == 16;
  // Both 16-bit layouts have the same depth, so the green maximum tells them apart: 63 means six
  // green bits, otherwise five.
  out.biCompression = pf.bitsPerPixel == 16 ? (pf.greenMax == 63 ? kFourCCRGB6 : kFourCCRGB5)
                                            : rgbx ? kFourCCRGBA : kBiRGB;
  out.biSizeImage = static_cast<uint32_t>(w * h * pf.bitsPerPixel / 8);
  auto* c = TImage_Convert_Create();
  // The flag is set when exactly one of upright and rgbx holds. An upright picture in a bottom-up
  // layout passes 1, while in the top-down R, G, B, X layout it passes 0.
  EXPECT_EQ(TImage_Convert_SetFormat(c, &in, &out, (upright != rgbx) ? 1 : 0), 1);
  std::vector<uint8_t> rgb(out.biSizeImage);
  EXPECT_EQ(TImage_Convert_Convert(c, i420.data(), in.biSizeImage, w, rgb.data(), w * pf.bitsPerPixel / 8), 0);
  TImage_Convert_Destroy(&c);
  return rgb;
}

// Lays the pixels out lowest byte first and without gaps between rows, the form convertAlike
// returns, so the two vectors can be compared whole. A 16-bit pixel 0xF800 becomes 00 F8.
std::vector<uint8_t> framebufferBytes(Session& s) {
  const int b = s.handler.cp.pf().bitsPerPixel / 8;
  std::vector<uint8_t> out;
  for (int y = 0; y < s.handler.cp.height; y++)
    for (int x = 0; x < s.handler.cp.width; x++) {
      const uint32_t p = s.handler.at(x, y);
      for (int i = 0; i < b; i++) out.push_back(static_cast<uint8_t>(p >> (8 * i)));
    }
  return out;
}

// The name becomes the suffix of the generated test, so it must be unique and made of letters and
// digits.
struct FormatCase {
  const char* name;
  rfb::PixelFormat pf;
};

class CodecVideoByFormat : public ::testing::TestWithParam<FormatCase> {};

// Upright frames (the setting on) show the pattern; the pixels equal
// libavcodec's decoding of the same frames converted the same way.
TEST_P(CodecVideoByFormat, PatternFramesDecodeToThePatternAndMatchLibavcodec) {
  const rfb::PixelFormat& pf = GetParam().pf;
  constexpr int W = 160;
  constexpr int H = 96;
  const std::vector<CodedFrame> frames = patternFrames(W, H, 4);
  Session s(pf, W, H);
  for (const CodedFrame& f : frames) s.feed(videoUpdate(rfb::Rect(0, 0, W, H), f));
  ASSERT_EQ(s.handler.only("putImage").size(), frames.size());
  const std::vector<uint8_t> bgra = s.bgra();
  const auto check = servers::videopattern::CheckTestPattern(kSeed, bgra.data(), W, H, W * 4, 25.0);
  EXPECT_TRUE(check.pass) << check.reason << " psnr " << check.psnr;
  // This comparison is exact. The pattern check above tolerates coding loss, but two decoders
  // given the same bytes and the same conversion must agree in each byte.
  EXPECT_EQ(framebufferBytes(s), convertAlike(avcodecDecode(frames, W, H), pf, W, H, true));
  const auto images = s.handler.only("putImage");
  EXPECT_EQ(images.back().info.encoding, 8u);
  // The reported size covers the codec byte and the coded data, without the four bytes of L.
  EXPECT_EQ(images.back().info.bytes, 1 + frames.back().bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, CodecVideoByFormat,
                         ::testing::Values(FormatCase{"rgb565", rfbtest::rgb565()}, FormatCase{"rgb555", rfbtest::rgb555()},
                                           FormatCase{"rgb888", rfbtest::rgb888()}, FormatCase{"bgr888", rfbtest::bgr888()}),
                         [](const auto& info) { return std::string(info.param.name); });

// Draws and records nothing, so that only the decoder's allocations count.
class PlainVideoHandler : public rfb::CMsgHandler, public vncview::CMsgHandlerEx, public rfb::VideoViewSettings {
 public:
  PlainVideoHandler(const rfb::PixelFormat& pf, int w, int h) : fb(pf, w, h) {
    // No server greeting is fed to the reader, so the connection's format and size are set by
    // hand.
    cp.setPF(pf);
    cp.width = w;
    cp.height = h;
  }
  void putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo&) override {
    fb.putImage(r, pixels);
    images++;
  }
  void onServerPixelFormat(const rfb::PixelFormat&) override {}
  bool netImageUpright() const override { return false; }
  rfb::ManagedPixelBuffer fb;
  int images = 0;
};

TEST(CodecVideo, SteadyStateDecodingAllocatesNothing) {
  constexpr int W = 160;
  constexpr int H = 96;
  const std::vector<CodedFrame> frames = patternFrames(W, H, 4);
  std::vector<Bytes> updates;
  // The updates are built ahead of the measured stretch, so that their own allocations are not
  // counted.
  for (const CodedFrame& f : frames) updates.push_back(videoUpdate(rfb::Rect(0, 0, W, H), f));
  rfb::registerEncodings();
  PlainVideoHandler handler(rfbtest::rgb565(), W, H);
  vnchost::CVNCHostInStream is;
  vncview::CVNCClientMsgReader reader(&handler, &handler, &is);
  auto feed = [&](const Bytes& b) {
    // Unlike Session::feed this keeps no copy, since a copy would allocate. The bytes live in
    // updates, which outlasts the feeding.
    is.SetData(b.v.data(), b.v.size());
    while (is.HasData()) reader.readMsg();
  };
  for (const Bytes& b : updates) feed(b);  // opens the decoder
  // The first round may allocate while the decoder opens and its buffers reach their size. The
  // second round repeats the same frames and must leave the counter unchanged, giving 2 * 4 = 8
  // images in all.
  const long before = g_news.load();
  for (const Bytes& b : updates) feed(b);  // the key frame first again
  EXPECT_EQ(g_news.load(), before);
  EXPECT_EQ(handler.images, 2 * static_cast<int>(frames.size()));
}

TEST(CodecVideo, SettingIsPerConnectionAndFlipsByDefault) {
  constexpr int W = 64;
  constexpr int H = 48;
  const std::vector<CodedFrame> frames = patternFrames(W, H, 1);
  // Two connections live side by side in one process, so a setting shared between them would make
  // both pictures alike.
  Session upright(rfbtest::rgb888(), W, H);
  Session flipped(rfbtest::rgb888(), W, H);
  flipped.handler.upright = false;
  upright.feed(videoUpdate(rfb::Rect(0, 0, W, H), frames[0]));
  flipped.feed(videoUpdate(rfb::Rect(0, 0, W, H), frames[0]));
  // Row 0 of the flipped picture must equal row 47 of the upright one, and so on; columns stay in
  // place, so this is a vertical mirror and not a rotation.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) ASSERT_EQ(flipped.handler.at(x, y), upright.handler.at(x, H - 1 - y)) << x << "," << y;
}

TEST(CodecVideo, FramesBeforeTheFirstKeyFrameAreSkipped) {
  constexpr int W = 64;
  constexpr int H = 48;
  std::vector<CodedFrame> frames = patternFrames(W, H, 3);
  Session s(rfbtest::rgb888(), W, H);
  CodedFrame notKey = frames[1];
  // Guards the premise: if the encoder had made this a key frame too, decoding it would be right
  // and the test would prove nothing.
  ASSERT_FALSE(notKey.key);
  Bytes b = videoUpdate(rfb::Rect(0, 0, W, H), notKey);
  b.u8(2);  // a bell behind it is read in its place
  s.feed(b);
  EXPECT_TRUE(s.handler.only("putImage").empty());
  EXPECT_EQ(s.handler.only("ringBell").size(), 1u);
  // The same session now gets the key frame first, and all three frames draw. The skipped frame
  // has left nothing behind that blocks a later start.
  for (const CodedFrame& f : frames) s.feed(videoUpdate(rfb::Rect(0, 0, W, H), f));
  EXPECT_EQ(s.handler.only("putImage").size(), 3u);
  // A new size reopens the decoder, which waits for a key frame again.
  const std::vector<CodedFrame> small = patternFrames(32, 32, 2);
  // Drops the recorded calls so that the counts below start from zero.
  s.handler.calls.clear();
  s.feed(videoUpdate(rfb::Rect(0, 0, 32, 32), small[1]));
  EXPECT_TRUE(s.handler.only("putImage").empty());
  s.feed(videoUpdate(rfb::Rect(0, 0, 32, 32), small[0]));
  EXPECT_EQ(s.handler.only("putImage").size(), 1u);
}

TEST(CodecVideo, LengthBeyondTheRectangleIsRefused) {
  constexpr int W = 64;
  constexpr int H = 48;
  const std::vector<CodedFrame> frames = patternFrames(W, H, 1);
  Session s(rfbtest::rgb888(), W, H);
  // L claims 100000 bytes; the rectangle's payload holds 12. Nothing is
  // decoded, nothing is raised, and the bell after it is read.
  Bytes b;
  b.u8(0).pad(1).u16(1).rect(0, 0, W, H, rfb::encodingVideo);
  // The 12 payload bytes are L with 4, the codec byte and 7 bytes of the frame. The outer length
  // is honest and only L is wrong, so the reader can still find the next message.
  b.u32(12).u32(100000).u8(0x31).raw(std::vector<uint8_t>(frames[0].bytes.begin(), frames[0].bytes.begin() + 7));
  b.u8(2);
  EXPECT_NO_THROW(s.feed(b));
  EXPECT_TRUE(s.handler.only("putImage").empty());
  EXPECT_EQ(s.handler.only("ringBell").size(), 1u);
  // A short L draws nothing and leaves the stream behind the payload.
  Bytes c;
  // The payload of 5 bytes is L and the codec byte, with no coded data after it.
  c.u8(0).pad(1).u16(1).rect(0, 0, W, H, rfb::encodingVideo).u32(5).u32(1).u8(0x31);
  c.u8(2);
  s.feed(c);
  // Two, because the calls were not cleared after the first bell.
  EXPECT_EQ(s.handler.only("ringBell").size(), 2u);
  // The decoder is still good for a whole frame.
  s.feed(videoUpdate(rfb::Rect(0, 0, W, H), frames[0]));
  EXPECT_EQ(s.handler.only("putImage").size(), 1u);
}

TEST(CodecVideo, EightBitConnectionsNeverDecode) {
  const std::vector<CodedFrame> frames = patternFrames(32, 32, 1);
  Session s(rfbtest::bgr233(), 32, 32);
  s.feed(videoUpdate(rfb::Rect(0, 0, 32, 32), frames[0]));
  EXPECT_TRUE(s.handler.only("putImage").empty());
}

// ---- Our encoder ----

struct Sender {
  // The writer keeps pointers to cp and out, which are declared before it and so outlive it. The
  // encoder is declared last and is destroyed before the writer it was made with.
  Sender(const rfb::PixelFormat& pf, int w, int h) : writer(&cp, &out) {
    WVideo::VideoCodecLoader().Load(nullptr);
    rfb::registerEncodings();
    cp.setPF(pf);
    cp.width = w;
    cp.height = h;
    // Asks the registry directly instead of going through writeRect, so the test holds the encoder
    // itself and can call forceKeyFrame. The cast relies on registerEncoders having put
    // VideoEncoder in this slot.
    encoder.reset(static_cast<rfb::VideoEncoder*>(rfb::Encoder::createEncoder(rfb::encodingVideo, &writer)));
  }
  // Returns the bytes of one complete update, ready for Session::feed. out is emptied first; the
  // encoder is not reset, so successive updates form one video stream.
  Bytes update(const rfb::Rect& r, rfb::ImageGetter* ig, rfb::Rect* sent = nullptr) {
    out.clear();
    writer.writeFramebufferUpdateStart(1);
    rfb::Rect done;
    EXPECT_TRUE(encoder->encodeRect(r, ig, &done));
    if (sent) *sent = done;
    writer.writeFramebufferUpdateEnd();
    Bytes b;
    b.v.assign(out.data(), out.data() + out.length());
    return b;
  }
  rfb::ConnectionParams cp;
  rdr::MemOutStream out;
  rfb::SMsgWriter writer;
  std::unique_ptr<rfb::VideoEncoder> encoder;
};

// The pattern as pixels of a 32-bit format.
std::unique_ptr<rfb::ManagedPixelBuffer> patternPicture(const rfb::PixelFormat& pf, int w, int h, uint64_t index) {
  const std::vector<uint8_t> i420 = servers::videopattern::PatternI420(kSeed, w, h, index);
  const std::vector<uint8_t> rgb = convertAlike(i420, pf, w, h, true);
  auto pb = std::make_unique<rfb::ManagedPixelBuffer>(pf, w, h);
  pb->putImage(pb->getRect(), rgb.data());
  return pb;
}

// Skips the update header (4), the rectangle header (12), the payload length (4) and L (4), which
// puts the codec byte at offset 24.
uint8_t codecByte(const Bytes& b) { return b.v[4 + 12 + 4 + 4]; }

TEST(VideoEncoding, FramesComeBackThroughOurDecoder) {
  for (const rfb::PixelFormat& pf : {rfbtest::rgb888(), rfbtest::rgb565()}) {
    constexpr int W = 160;
    constexpr int H = 96;
    Sender sender(pf, W, H);
    Session s(pf, W, H);
    // With this setting the viewer turns the picture over, so the encoder's own orientation has to
    // cancel that for the pattern check to pass.
    s.handler.upright = false;  // both sides at their defaults
    for (uint64_t i = 0; i < 3; i++) {
      auto pic = patternPicture(pf, W, H, i);
      s.feed(sender.update(rfb::Rect(0, 0, W, H), pic.get()));
    }
    const std::vector<uint8_t> bgra = s.bgra();
    const auto check = servers::videopattern::CheckTestPattern(kSeed, bgra.data(), W, H, W * 4, 25.0);
    EXPECT_TRUE(check.pass) << pf.bitsPerPixel << ": " << check.reason << " psnr " << check.psnr;
  }
}

TEST(VideoEncoding, OddSizesAreRoundedDownAndKeyFramesAreAskedPerEncoder) {
  const rfb::PixelFormat pf = rfbtest::rgb888();
  Sender a(pf, 1366, 767);
  Sender b(pf, 1366, 767);
  // I420 needs an even height, so the pattern is made with 766 rows and copied into the taller
  // buffer, whose last row is not part of what is sent.
  auto pic = patternPicture(pf, 1366, 766, 0);
  rfb::ManagedPixelBuffer full(pf, 1366, 767);
  int stride = 0;
  full.putImage(rfb::Rect(0, 0, 1366, 766), pic->pixelsForRead(pic->getRect(), &stride));
  rfb::Rect sent;
  Bytes first = a.update(rfb::Rect(0, 0, 1366, 767), &full, &sent);
  EXPECT_EQ(sent, rfb::Rect(0, 0, 1366, 766));
  // The rectangle header starts at byte 4 with x and y, so the width is at bytes 8 and 9 and the
  // height at 10 and 11, high byte first.
  EXPECT_EQ((first.v[8] << 8) | first.v[9], 1366);
  EXPECT_EQ((first.v[10] << 8) | first.v[11], 766);
  EXPECT_EQ(codecByte(first), 0x31);  // H.264, key frame
  // Uses up b's opening key frame, so that a key frame from b further down could only come from
  // the request made to a.
  b.update(rfb::Rect(0, 0, 1366, 767), &full);
  EXPECT_EQ(codecByte(a.update(rfb::Rect(0, 0, 1366, 767), &full)), 0x30);
  a.encoder->forceKeyFrame();
  EXPECT_EQ(codecByte(a.update(rfb::Rect(0, 0, 1366, 767), &full)), 0x31);
  EXPECT_EQ(codecByte(b.update(rfb::Rect(0, 0, 1366, 767), &full)), 0x30);  // not b's request
  // The request is spent by one frame; the next is a dependent frame again.
  EXPECT_EQ(codecByte(a.update(rfb::Rect(0, 0, 1366, 767), &full)), 0x30);
}

TEST(VideoEncoding, BitRateFollowsSizeQualityAndFrameRate) {
  EXPECT_EQ(rfb::VideoEncoder::bitRateFor(320, 240, 35, 16), 185600u);
  // The last two arguments match those above, so only the size differs: 27 times the pixels give 8
  // times the rate, which shows that the rate grows more slowly than the area.
  EXPECT_EQ(rfb::VideoEncoder::bitRateFor(1920, 1080, 35, 16), 1484800u);
}

TEST(VideoEncoding, EightBitFormatsWriteNothing) {
  Sender s(rfbtest::bgr233(), 32, 32);
  rfb::ManagedPixelBuffer pb(rfbtest::bgr233(), 32, 32);
  rfb::Rect done;
  // Called directly because Sender::update expects success and writes an update header. Here the
  // output must stay empty, without even a rectangle header.
  EXPECT_FALSE(s.encoder->encodeRect(rfb::Rect(0, 0, 32, 32), &pb, &done));
  EXPECT_EQ(s.out.length(), 0u);
}

}  // namespace
