// The client-message writer against bytes written by hand from RFC 6143:
// each message is flushed as one frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rfb/cmsgwriter.h"
#include "rfb/connparams.h"
#include "rfb/encodings.h"
#include "rfbtestutil.h"
#include "vncview/cvncclientmsgwriter.h"
#include "vnchost/cvnchostoutstream.h"
#include "vnchost/vncdatasink.h"

using rfbtest::Bytes;

namespace {

// Copies the bytes of each call into an entry of its own, so a test sees both what was sent and
// where one send ended and the next began. The data has to be copied because the pointer refers to
// the caller's memory.
class FrameSink : public vnchost::IVncDataSink {
 public:
  void SendVncData(const uint8_t* data, uint32_t length) override { frames.emplace_back(data, data + length); }
  std::vector<std::vector<uint8_t>> frames;
};

// Members are built in the order they are declared, and that order matters: os is given the
// address of sink, and writer the addresses of cp and os.
class Writer : public ::testing::Test {
 protected:
  Writer() : os(&sink, 2048), writer(&cp, &os) {
    cp.width = 1280;
    cp.height = 720;
  }
  // The one frame the last call sent.
  std::vector<uint8_t> sent() {
    // The check does not stop the test, so an empty list is answered with an empty vector instead
    // of calling back() on it. Clearing afterwards makes the next call count only the frames sent
    // since this one.
    EXPECT_EQ(sink.frames.size(), 1u);
    auto f = sink.frames.empty() ? std::vector<uint8_t>() : sink.frames.back();
    sink.frames.clear();
    return f;
  }

  FrameSink sink;
  rfb::ConnectionParams cp;
  vnchost::CVNCHostOutStream os;
  vncview::CVNCClientMsgWriter writer;
};

TEST_F(Writer, UpdateRequest) {
  writer.writeUpdateRequestMsg(rfb::Rect(0, 0, 1280, 720), false);
  EXPECT_EQ(sent(), Bytes().u8(3).u8(0).u16(0).u16(0).u16(1280).u16(720).v);
  // The rectangle is given by its corners but travels as position and size: 110 - 10 = 100 wide
  // and 70 - 20 = 50 high.
  writer.writeUpdateRequestMsg(rfb::Rect(10, 20, 110, 70), true);
  EXPECT_EQ(sent(), Bytes().u8(3).u8(1).u16(10).u16(20).u16(100).u16(50).v);
}

TEST_F(Writer, KeyEvent) {
  writer.writeKeyEventMsg(0xFF0D, true);
  EXPECT_EQ(sent(), Bytes().u8(4).u8(1).pad(2).u32(0xFF0D).v);
  writer.keyEvent(0x61, false);
  EXPECT_EQ(sent(), Bytes().u8(4).u8(0).pad(2).u32(0x61).v);
}

struct PointerCase {
  int x, y, mask;
  int wantX, wantY;
};

TEST_F(Writer, PointerEventIsClampedToTheFramebuffer) {
  // The last valid position in 1280 x 720 is (1279, 719), so even (1280, 720) is pulled back by
  // one. Values such as 70000 or -3 would not fit the 16-bit fields at all.
  for (const PointerCase& c : {PointerCase{-3, 5000, 1, 0, 719}, PointerCase{640, 360, 0x84, 640, 360},
                               PointerCase{1280, 720, 0, 1279, 719}, PointerCase{70000, -70000, 2, 1279, 0}}) {
    writer.writePointerEventMsg(rfb::Point(c.x, c.y), c.mask);
    EXPECT_EQ(sent(), Bytes().u8(5).u8(c.mask).u16(c.wantX).u16(c.wantY).v) << c.x << "," << c.y;
  }
}

TEST_F(Writer, CutText) {
  writer.writeCutTextMsg("abc", 3);
  EXPECT_EQ(sent(), Bytes().u8(6).pad(3).u32(3).text("abc").v);
}

TEST_F(Writer, LongCutTextGrowsTheBufferAndTravelsAsOneFrame) {
  const std::string text(3000, 'x');
  // Eight bytes of header and 3000 of text make 3008, more than the 2048 the stream was made with.
  // Flushing when full would give two frames, which sent() reports.
  writer.clientCutText(text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(sent(), Bytes().u8(6).pad(3).u32(3000).text(text).v);
}

TEST_F(Writer, ClientInit) {
  writer.writeClientInitMsg(false);
  EXPECT_EQ(sent(), Bytes().u8(0).v);
  writer.writeClientInitMsg(true);
  EXPECT_EQ(sent(), Bytes().u8(1).v);
}

TEST_F(Writer, SetPixelFormat) {
  writer.writePixelFormatMsg(rfbtest::rgb565());
  EXPECT_EQ(sent(), Bytes().u8(0).pad(3).u8(16).u8(16).u8(0).u8(1).u16(31).u16(63).u16(31).u8(11).u8(5).u8(0).pad(3).v);
}

TEST_F(Writer, SetEncodings) {
  const int32_t encodings[] = {rfb::encodingZRLE, rfb::encodingRaw, rfb::pseudoEncodingCursor};
  writer.writeEncodingsMsg(3, encodings);
  EXPECT_EQ(sent(), Bytes().u8(2).pad(1).u16(3).s32(16).s32(0).s32(-239).v);
  // The count of 2 leaves out the third array entry, the cursor. The list message takes no
  // arguments: it sends what was stored in cp.
  cp.setEncodings(2, encodings);
  writer.writeEncodingListMsg();
  EXPECT_EQ(sent(), Bytes().u8(2).pad(1).u16(2).s32(16).s32(0).v);
}

TEST_F(Writer, VersionText) {
  cp.majorVersion = 3;
  cp.minorVersion = 8;
  // This goes to the stream directly, not through the writer, and no flush follows here, so the
  // frame shows that writeVersionText flushes by itself.
  cp.writeVersionText(&os);
  EXPECT_EQ(sent(), Bytes().text("RFB 003.008\n").v);
}

TEST_F(Writer, ImageBufferGrowsToWhatIsRequired) {
  cp.setPF(rfbtest::rgb888());
  int n = 0;
  uint8_t* a = writer.getImageBuf(100, 100000, &n);
  EXPECT_EQ(n, 100);  // the ideal size (0) caps the request
  // The ideal size is in bytes and n counts pixels: 4000 bytes at 4 bytes a pixel are 1000 pixels,
  // between the 100 required and the 100000 requested.
  writer.imageBufIdealSize = 4000;
  uint8_t* b = writer.getImageBuf(100, 100000, &n);
  EXPECT_EQ(n, 1000);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  writer.getImageBuf(10, 0, &n);
  EXPECT_EQ(n, 1000);  // never shrinks
}

}  // namespace
