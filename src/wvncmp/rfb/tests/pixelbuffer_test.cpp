// Pixel buffers and the cursor on small fixtures. Buffers are allocated to
// their exact size, so a write outside them is caught by AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rdr/exception.h"
#include "rfb/colourmap.h"
#include "rfb/cursor.h"
#include "rfb/desktoplimits.h"
#include "rfb/logchannel.h"
#include "rfb/pixelbuffer.h"

namespace {

// The default constructor gives an 8-bit format. Sizes other than 8 and 16 fall through to 32
// bits.
rfb::PixelFormat FormatOfBpp(int bpp) {
  switch (bpp) {
    case 8:
      return rfb::PixelFormat();
    case 16:
      return rfb::PixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0);
    default:
      return rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0);
  }
}

// Reads pixel (x, y) of a buffer as an unsigned value.
uint32_t PixelAt(rfb::FullFramePixelBuffer& pb, int x, int y) {
  int stride = 0;
  // The rectangle is one pixel in size, so the pointer already stands on the wanted pixel and the
  // stride is not needed.
  const uint8_t* p = pb.pixelsForRead(rfb::Rect(x, y, x + 1, y + 1), &stride);
  EXPECT_NE(p, nullptr);
  // ASSERT macros cannot be used in a function that returns a value, so after the failed check a
  // conspicuous value is returned instead of reading through null.
  if (!p) return 0xdeadbeef;
  uint32_t v = 0;
  // Only the pixel's own bytes are copied into a zeroed value, so the upper bytes are 0 for 8 and
  // 16 bits, as in the values from Mark on a little-endian machine.
  std::memcpy(&v, p, static_cast<size_t>(pb.bytesPerPixel()));
  return v;
}

// A distinct value for every pixel, fitting the pixel size.
uint32_t Mark(int x, int y, int bpp) {
  // Pixel (2, 1) gives 37 + 6 + 1 = 44. Eight-bit marks keep the low byte, so 260 becomes 4. At 32
  // bits the top byte is set as well, so losing it in a copy would show.
  const uint32_t v = static_cast<uint32_t>(y * 37 + x * 3 + 1);
  return bpp == 8 ? v & 0xff : bpp == 16 ? v & 0xffff : v | 0x01000000u;
}

// Painting goes through fillSolid one pixel at a time, so the tests that use it depend on
// fillSolid being right for 1 x 1 rectangles.
void Paint(rfb::FullFramePixelBuffer& pb, int bpp) {
  for (int y = 0; y < pb.getHeight(); y++)
    for (int x = 0; x < pb.getWidth(); x++) pb.fillSolid(rfb::Rect(x, y, x + 1, y + 1), Mark(x, y, bpp));
}

// The result is in row order: pixel (x, y) is at index y * width + x. The copyArea test computes
// its expected values with that formula.
std::vector<uint32_t> Snapshot(rfb::FullFramePixelBuffer& pb) {
  std::vector<uint32_t> out;
  for (int y = 0; y < pb.getHeight(); y++)
    for (int x = 0; x < pb.getWidth(); x++) out.push_back(PixelAt(pb, x, y));
  return out;
}

TEST(RfbPixelBuffer, FillSolidAtEveryPixelSizeStaysInsideTheBuffer) {
  for (int bpp : {8, 16, 32}) {
    SCOPED_TRACE(bpp);
    rfb::ManagedPixelBuffer pb(FormatOfBpp(bpp), 7, 5);
    // The size is in bytes: 7 x 5 pixels at 32 bits are 140, with no padding at the end of the
    // rows.
    EXPECT_EQ(pb.getDataSize(), static_cast<uint64_t>(7 * 5 * bpp / 8));
    pb.fillSolid(pb.getRect(), 0);
    const uint32_t value = bpp == 8 ? 0xA5 : bpp == 16 ? 0xBEEF : 0x12345678;
    // The member inside is the part of r that lies in the 7 x 5 buffer, worked out by hand. An
    // empty rectangle contains no point, so for those cases every pixel must stay 0.
    struct Case {
      const char* name;
      rfb::Rect r;
      rfb::Rect inside;
    };
    const Case cases[] = {
        {"inside", rfb::Rect(1, 1, 3, 2), rfb::Rect(1, 1, 3, 2)},
        {"over the top left", rfb::Rect(-3, -2, 2, 1), rfb::Rect(0, 0, 2, 1)},
        {"over the bottom right", rfb::Rect(5, 3, 40, 30), rfb::Rect(5, 3, 7, 5)},
        {"wholly outside", rfb::Rect(8, 0, 12, 5), rfb::Rect()},
        {"inverted", rfb::Rect(4, 4, 2, 2), rfb::Rect()},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Clearing between cases keeps the pixels of one case from being taken for a stray write of
      // the next.
      pb.fillSolid(pb.getRect(), 0);
      pb.fillSolid(c.r, value);
      for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++)
          EXPECT_EQ(PixelAt(pb, x, y), c.inside.contains(rfb::Point(x, y)) ? value : 0u) << x << "," << y;
    }
  }
}

TEST(RfbPixelBuffer, PutImageHonoursTheSourceStrideAndClips) {
  for (int bpp : {8, 16, 32}) {
    SCOPED_TRACE(bpp);
    const int bytes = bpp / 8;
    rfb::ManagedPixelBuffer pb(FormatOfBpp(bpp), 6, 4);
    // A 5 x 4 source with rows 8 pixels apart, placed at (3, 2): only its
    // top-left 3 x 2 lands in the buffer.
    const int srcStride = 8;
    std::vector<uint8_t> src(static_cast<size_t>(srcStride * 4 * bytes));
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < srcStride; x++) {
        // All 8 columns are marked, including the 3 that lie beyond the 5-wide rectangle. If rows
        // were stepped by 5 instead of 8, marks from the wrong place would appear from the second
        // row on.
        const uint32_t v = Mark(x + 100, y + 100, bpp);
        std::memcpy(&src[static_cast<size_t>((y * srcStride + x) * bytes)], &v, static_cast<size_t>(bytes));
      }
    pb.fillSolid(pb.getRect(), 0);
    pb.putImage(rfb::Rect(3, 2, 8, 6), src.data(), srcStride);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 6; x++) {
        // The buffer ends at column 6 and row 4, so only columns 3 to 5 and rows 2 to 3 are hit.
        // Pixel (3, 2) shows the source's (0, 0).
        const bool in = x >= 3 && y >= 2;
        EXPECT_EQ(PixelAt(pb, x, y), in ? Mark(x - 3 + 100, y - 2 + 100, bpp) : 0u) << x << "," << y;
      }
    // Starting above and left of the buffer: the source is entered at the
    // offset of the first visible pixel.
    pb.fillSolid(pb.getRect(), 0);
    // Buffer pixel (0, 0) is column 2, row 1 of the rectangle, so reading starts at source pixel 1
    // * 8 + 2 = 10. The skipped rows are counted with the stride, not with the rectangle's width.
    pb.putImage(rfb::Rect(-2, -1, 3, 3), src.data(), srcStride);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 6; x++) {
        const bool in = x < 3 && y < 3;
        EXPECT_EQ(PixelAt(pb, x, y), in ? Mark(x + 2 + 100, y + 1 + 100, bpp) : 0u) << x << "," << y;
      }
  }
}

TEST(RfbPixelBuffer, PutImageWithStrideZeroUsesTheRectangleWidth) {
  rfb::ManagedPixelBuffer pb(FormatOfBpp(8), 4, 2);
  const uint8_t src[] = {1, 2, 3, 4, 5, 6};
  pb.fillSolid(pb.getRect(), 0);
  // The stride is left out and the rectangle is 3 wide, so the rows are 1, 2, 3 and 4, 5, 6.
  // Column 0 lies outside it and keeps its 0.
  pb.putImage(rfb::Rect(1, 0, 4, 2), src);
  EXPECT_EQ(Snapshot(pb), (std::vector<uint32_t>{0, 1, 2, 3, 0, 4, 5, 6}));
  pb.putImage(rfb::Rect(0, 0, 4, 2), nullptr);  // no source: nothing happens
  EXPECT_EQ(Snapshot(pb), (std::vector<uint32_t>{0, 1, 2, 3, 0, 4, 5, 6}));
}

// copyArea against a copy of the pixels as they were before the move.
TEST(RfbPixelBuffer, CopyAreaOverItselfMovesEveryRowIntact) {
  // The rectangle r is the destination and d is the distance the pixels travel, so their source is
  // r moved back by d.
  struct Case {
    rfb::Rect r;
    rfb::Point d;
  };
  const Case cases[] = {
      {rfb::Rect(0, 1, 10, 11), rfb::Point(0, 1)},    // the 10 x 10 area one row down
      {rfb::Rect(0, 0, 10, 10), rfb::Point(0, -1)},   // one row up
      {rfb::Rect(1, 0, 11, 10), rfb::Point(1, 0)},    // right
      {rfb::Rect(0, 0, 10, 10), rfb::Point(-1, 0)},   // left
      {rfb::Rect(3, 3, 12, 12), rfb::Point(2, 3)},    // diagonal down-right
      {rfb::Rect(0, 0, 8, 8), rfb::Point(-3, -2)},    // diagonal up-left
      {rfb::Rect(-5, -5, 20, 20), rfb::Point(4, 4)},  // reaching outside: clipped
      {rfb::Rect(0, 0, 12, 12), rfb::Point(-20, 0)},  // source wholly outside
  };
  for (int bpp : {8, 16, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << bpp << " bpp, delta " << c.d.x << "," << c.d.y);
      // A new buffer for each case means that each move starts from the freshly painted picture.
      rfb::ManagedPixelBuffer pb(FormatOfBpp(bpp), 12, 12);
      Paint(pb, bpp);
      const std::vector<uint32_t> before = Snapshot(pb);
      // Source and destination overlap when the area moves by a single row or column. Moving down
      // in place has to start at the bottom row, since going from the top would overwrite rows
      // before they are read. The snapshot shows such smearing.
      pb.copyArea(c.r, c.d);
      for (int y = 0; y < 12; y++)
        for (int x = 0; x < 12; x++) {
          // Pixel (5, 6) under delta (4, 4) comes from (1, 2). Pixel (3, 3) would come from (-1,
          // -1), outside the buffer, so it must keep its old value although it lies in the
          // destination.
          const int sx = x - c.d.x, sy = y - c.d.y;
          const bool moved = c.r.contains(rfb::Point(x, y)) && sx >= 0 && sy >= 0 && sx < 12 && sy < 12;
          const uint32_t want = moved ? before[static_cast<size_t>(sy * 12 + sx)] : before[static_cast<size_t>(y * 12 + x)];
          // Stopping at the first wrong pixel avoids up to 144 failure lines for one bad move.
          ASSERT_EQ(PixelAt(pb, x, y), want) << x << "," << y;
        }
    }
  }
}

TEST(RfbPixelBuffer, ReadImageCopiesRowsAndLeavesOutsidePartsAlone) {
  rfb::ManagedPixelBuffer pb(FormatOfBpp(16), 5, 4);
  Paint(pb, 16);
  // The output has 6 x 3 places for a 3 x 2 rectangle, so three columns and one row must keep the
  // 0xAAAA they were filled with.
  std::vector<uint16_t> out(6 * 3, 0xAAAA);
  pb.readImage(out.data(), rfb::Rect(1, 1, 4, 3), 6);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 6; x++) {
      const bool in = x < 3 && y < 2;
      EXPECT_EQ(out[static_cast<size_t>(y * 6 + x)], in ? Mark(x + 1, y + 1, 16) : 0xAAAAu) << x << "," << y;
    }
  // A rectangle hanging over the right edge: the part inside lands where it
  // lies in the rectangle.
  std::vector<uint16_t> edge(4, 0xAAAA);
  // Columns 3 and 4 exist in the 5-wide buffer, columns 5 and 6 do not. The last two places are
  // therefore skipped, not zeroed.
  pb.readImage(edge.data(), rfb::Rect(3, 0, 7, 1));
  EXPECT_EQ(edge, (std::vector<uint16_t>{static_cast<uint16_t>(Mark(3, 0, 16)), static_cast<uint16_t>(Mark(4, 0, 16)),
                                         0xAAAA, 0xAAAA}));
}

TEST(RfbPixelBuffer, PixelPointersOnlyForRectanglesInside) {
  rfb::ManagedPixelBuffer pb(FormatOfBpp(32), 4, 3);
  int stride = -1;
  uint8_t* base = pb.pixelsForWrite(rfb::Rect(0, 0, 4, 3), &stride);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(stride, 4);
  // The stride counts pixels while the pointer moves in bytes: row 1, column 2 is pixel 1 * 4 + 2
  // = 6, which is 24 bytes at 4 bytes each.
  EXPECT_EQ(pb.pixelsForWrite(rfb::Rect(2, 1, 3, 3), &stride), base + (1 * 4 + 2) * 4);
  // Unlike the drawing calls, this does not clip. A caller writes the full rectangle through the
  // pointer, so one column too many has to give null.
  EXPECT_EQ(pb.pixelsForWrite(rfb::Rect(2, 1, 5, 3), &stride), nullptr);
  EXPECT_EQ(pb.pixelsForWrite(rfb::Rect(-1, 0, 2, 2), &stride), nullptr);
  // A default-made buffer gives null even for an empty rectangle. The calls that follow must
  // neither write to the one-byte destination nor draw anything.
  rfb::ManagedPixelBuffer empty;
  EXPECT_EQ(empty.pixelsForWrite(rfb::Rect(0, 0, 0, 0), &stride), nullptr);
  uint8_t untouched = 7;
  empty.readImage(&untouched, rfb::Rect(0, 0, 1, 1));
  empty.putImage(rfb::Rect(0, 0, 1, 1), &untouched);
  empty.fillSolid(rfb::Rect(0, 0, 1, 1), 1);
  EXPECT_EQ(untouched, 7);
}

TEST(RfbPixelBuffer, MaskImageFromAboveLeftTakesBitsRelativeToTheRectangle) {
  for (int bpp : {8, 16, 32}) {
    SCOPED_TRACE(bpp);
    const int bytes = bpp / 8;
    rfb::ManagedPixelBuffer pb(FormatOfBpp(bpp), 6, 6);
    // A 10 x 10 rectangle at (-4, -4); the mask's rows are 2 bytes. Visible:
    // every pixel whose column and row within the rectangle are both even.
    const int w = 10;
    std::vector<uint8_t> mask(2 * 10, 0);
    std::vector<uint8_t> pixels(static_cast<size_t>(w * 10 * bytes));
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < w; x++) {
        // A row of 10 bits is rounded up to 2 bytes, with the leftmost pixel in the highest bit.
        // Column 8 is therefore the 0x80 bit of the row's second byte.
        if (x % 2 == 0 && y % 2 == 0) mask[static_cast<size_t>(y * 2 + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        const uint32_t v = Mark(x + 50, y + 50, bpp);
        std::memcpy(&pixels[static_cast<size_t>((y * w + x) * bytes)], &v, static_cast<size_t>(bytes));
      }
    pb.fillSolid(pb.getRect(), 0);
    pb.maskImage(rfb::Rect(-4, -4, 6, 6), pixels.data(), mask.data());
    for (int y = 0; y < 6; y++)
      for (int x = 0; x < 6; x++) {
        // Buffer pixel (0, 0) is (4, 4) within the rectangle, so reading the mask starts in the
        // middle of a byte, at bit 4. Counting bits from the clipped edge would use the wrong
        // ones.
        const int rx = x + 4, ry = y + 4;
        const bool visible = rx % 2 == 0 && ry % 2 == 0;
        EXPECT_EQ(PixelAt(pb, x, y), visible ? Mark(rx + 50, ry + 50, bpp) : 0u) << x << "," << y;
      }
    const uint32_t solid = bpp == 8 ? 0x3c : bpp == 16 ? 0x7777 : 0x00ff00ff;
    pb.fillSolid(pb.getRect(), 0);
    // The same mask is used with one colour in place of source pixels, so the visible pattern must
    // not change.
    pb.maskSolid(rfb::Rect(-4, -4, 6, 6), solid, mask.data());
    for (int y = 0; y < 6; y++)
      for (int x = 0; x < 6; x++) {
        const bool visible = (x + 4) % 2 == 0 && (y + 4) % 2 == 0;
        EXPECT_EQ(PixelAt(pb, x, y), visible ? solid : 0u) << x << "," << y;
      }
  }
}

TEST(RfbManagedPixelBuffer, KeepsItsBlockWhileItIsLargeEnough) {
  rfb::ManagedPixelBuffer pb(FormatOfBpp(32), 100, 100);
  int stride = 0;
  const uint8_t* first = pb.pixelsForWrite(pb.getRect(), &stride);
  // 50 x 50 needs a quarter of the block. The block is kept whole, which is why going back to 100
  // x 100 below still finds the same address.
  pb.setSize(50, 50);
  EXPECT_EQ(pb.getWidth(), 50);
  EXPECT_EQ(pb.rowStride(), 50);
  EXPECT_EQ(pb.pixelsForWrite(pb.getRect(), &stride), first);
  pb.setSize(100, 100);
  EXPECT_EQ(pb.pixelsForWrite(pb.getRect(), &stride), first);
  EXPECT_EQ(pb.getDataSize(), 40000u);
  pb.setPF(FormatOfBpp(8));  // smaller pixels: same block
  EXPECT_EQ(pb.pixelsForWrite(pb.getRect(), &stride), first);
  // At 8 bits 101 x 100 pixels are 10100 bytes and still fit in the 40000 byte block. Only the
  // change to 32 bits needs 40400, so setPF has to be able to grow the block as well as setSize.
  pb.setSize(101, 100);
  pb.setPF(FormatOfBpp(32));
  EXPECT_EQ(pb.getDataSize(), 40400u);
  pb.fillSolid(pb.getRect(), 0x01020304);  // the whole new size is writable
  EXPECT_EQ(PixelAt(pb, 100, 99), 0x01020304u);
}

TEST(RfbManagedPixelBuffer, SizeBeyondTheDesktopLimitIsRefusedBeforeAllocating) {
  rfb::ManagedPixelBuffer pb(FormatOfBpp(32), 10, 10);
  struct Case {
    int w, h;
  };
  // A size is refused when either side is out of range, however small the product: 8193 x 1 fails
  // although it needs little memory. Negative sides are refused too.
  for (const Case& c : {Case{65535, 65535}, Case{8193, 1}, Case{1, 8193}, Case{-1, 10}, Case{10, -5}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_THROW(pb.setSize(c.w, c.h), rdr::BadDataException);
    // A refused size must leave the old one in place, so that width and height still describe the
    // block: 10 x 10 x 4 = 400 bytes.
    EXPECT_EQ(pb.getWidth(), 10);
    EXPECT_EQ(pb.getHeight(), 10);
    EXPECT_EQ(pb.getDataSize(), 400u);
  }
  EXPECT_THROW(rfb::ManagedPixelBuffer(FormatOfBpp(32), 60000, 60000), rdr::BadDataException);
  // Pixel sizes from the wire above 32 bits would multiply the block.
  rfb::PixelFormat huge = FormatOfBpp(32);
  huge.bitsPerPixel = 255;
  EXPECT_THROW(pb.setPF(huge), rdr::BadDataException);
  // The format is unchanged after the throw, so the pixel size still agrees with the 400 byte
  // block.
  EXPECT_EQ(pb.getPF().bitsPerPixel, 32);
  EXPECT_EQ(pb.getDataSize(), 400u);
  // The setting moves the limit.
  ASSERT_TRUE(rfb::maxDesktopHeight.setParam(20));
  // The limit itself is allowed: with 20 set, a height of 21 throws and 20 is accepted.
  EXPECT_THROW(pb.setSize(10, 21), rdr::BadDataException);
  pb.setSize(10, 20);
  // The setting is shared by the whole program, so it is put back for the tests that run later.
  EXPECT_TRUE(rfb::maxDesktopHeight.setParam(8192));
}

// Each destruction adds one to a counter held by the test, which must outlive the maps that point
// to it.
class CountingColourMap : public rfb::ColourMap {
 public:
  explicit CountingColourMap(int* deaths) : deaths_(deaths) {}
  ~CountingColourMap() override { ++*deaths_; }
  void lookup(int, int* r, int* g, int* b) override { *r = *g = *b = 0; }

 private:
  int* deaths_;
};

TEST(RfbManagedPixelBuffer, OwnedColourMapsAreFreedWhenReplacedOrWithTheBuffer) {
  int deaths = 0;
  // This map lives on the stack, so it must be passed with false: a buffer that owned it would
  // delete it. It dies after the last check and is not counted there.
  CountingColourMap shared(&deaths);
  {
    rfb::ManagedPixelBuffer pb;
    pb.setColourMap(new CountingColourMap(&deaths), true);
    pb.setColourMap(new CountingColourMap(&deaths), true);
    // Setting the second map frees the first. Setting the shared map then frees the second, which
    // makes 2.
    EXPECT_EQ(deaths, 1);
    pb.setColourMap(&shared, false);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(pb.getColourMap(), &shared);
    pb.setColourMap(new CountingColourMap(&deaths), true);
  }
  // Replacing the shared map freed nothing, and the end of the buffer freed the last owned map, so
  // the count goes from 2 to 3.
  EXPECT_EQ(deaths, 3);
}

// A logger that keeps the cursor's lines.
class KeepingLogger : public rfb::Logger {
 public:
  // Registering makes the logger known by its name, which the log specification in the test below
  // uses to pick it.
  KeepingLogger() : rfb::Logger("testCursorLog") { registerLogger(); }
  void write(int, const char* logname, const char* text) override {
    lines.push_back(std::string(logname) + ": " + text);
  }
  std::vector<std::string> lines;
};

// A 16 x 16 cursor of 32-bit pixels, each pixel its own mark.
void MakeCursor(rfb::Cursor& c, int w, int h) {
  c.setPF(FormatOfBpp(32));
  c.setSize(w, h);
  Paint(c, 32);
  // The mask is cleared after setSize because a change of size can replace its block. With no bit
  // set, nothing is visible until SetMaskBit is called.
  std::memset(c.mask, 0, static_cast<size_t>(c.maskLen()));
}

void SetMaskBit(rfb::Cursor& c, int x, int y) {
  // Mask rows are whole bytes with the leftmost pixel in the highest bit. At width 16, pixel (10,
  // 6) is byte 6 * 2 + 1 = 13, bit 0x20.
  c.mask[y * ((c.getWidth() + 7) / 8) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

// The row length is taken from w, so callers pass the width after cropping: a 7-wide row is 1
// byte, a 9-wide row is 2.
bool MaskBit(const rfb::Cursor& c, int w, int x, int y) {
  return (c.mask[y * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
}

TEST(RfbCursor, CropKeepsTheVisiblePixelsAndTheHotspot) {
  rfb::Cursor c;
  MakeCursor(c, 16, 16);
  // Visible: rows 2 to 5, columns 3 to 9, as a frame with a hole.
  for (int y = 2; y <= 5; y++)
    for (int x = 3; x <= 9; x++)
      if (y == 2 || y == 5 || x == 3 || x == 9) SetMaskBit(c, x, y);
  // The hotspot lies within the visible area, which starts at (3, 2), so it does not widen the
  // crop and moves to (4 - 3, 3 - 2) = (1, 1).
  c.hotspot = rfb::Point(4, 3);
  c.crop();
  ASSERT_EQ(c.getWidth(), 7);
  ASSERT_EQ(c.getHeight(), 4);
  EXPECT_EQ(c.hotspot, rfb::Point(1, 1));
  EXPECT_EQ(c.getDataSize(), 7u * 4 * 4);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 7; x++) {
      EXPECT_EQ(PixelAt(c, x, y), Mark(x + 3, y + 2, 32)) << x << "," << y;
      // The hole in the frame must remain invisible, so the mask bits have to be moved one by one:
      // three columns to the left is not a whole byte.
      EXPECT_EQ(MaskBit(c, 7, x, y), y == 0 || y == 3 || x == 0 || x == 6) << x << "," << y;
    }
}

TEST(RfbCursor, CropWidensToTheHotspot) {
  rfb::Cursor c;
  MakeCursor(c, 16, 8);
  SetMaskBit(c, 10, 6);
  // The area has to hold both the hotspot (2, 1) and the visible pixel (10, 6). It runs from (2,
  // 1) up to but not including (11, 7), which is 9 x 6, and puts the visible pixel at (8, 5).
  c.hotspot = rfb::Point(2, 1);
  c.crop();
  ASSERT_EQ(c.getWidth(), 9);
  ASSERT_EQ(c.getHeight(), 6);
  EXPECT_EQ(c.hotspot, rfb::Point(0, 0));
  EXPECT_EQ(PixelAt(c, 8, 5), Mark(10, 6, 32));
  EXPECT_TRUE(MaskBit(c, 9, 8, 5));
  // The hotspot's pixel is kept in the picture but does not become visible through that.
  EXPECT_FALSE(MaskBit(c, 9, 0, 0));
}

TEST(RfbCursor, HotspotOutsideTheCursorLeavesItUnchangedAndSaysWhy) {
  KeepingLogger logger;
  // Sends the lines of the Cursor channel to the logger just created, which is why the logger
  // comes first.
  ASSERT_TRUE(rfb::LogChannel::applyLogSpec("Cursor:testCursorLog:0"));
  rfb::Cursor c;
  MakeCursor(c, 16, 16);
  SetMaskBit(c, 5, 5);
  c.hotspot = rfb::Point(20, 0);
  c.crop();
  EXPECT_EQ(c.getWidth(), 16);
  EXPECT_EQ(c.getHeight(), 16);
  EXPECT_EQ(c.hotspot, rfb::Point(20, 0));
  EXPECT_EQ(PixelAt(c, 15, 15), Mark(15, 15, 32));
  ASSERT_EQ(logger.lines.size(), 1u);
  // The area runs from x = 5 to 5 + 15 = 20, beyond the 16 columns of the cursor, while its height
  // of 6 just includes the visible pixel in row 5.
  EXPECT_EQ(logger.lines[0],
            "Cursor: Cursor not cropped: its hotspot lies outside it (area x = 5, y = 0, width = 15, height = 6)");
  // The logger is local to this test, so the channel is directed away from it before it is
  // destroyed.
  rfb::LogChannel::applyLogSpec("Cursor::0");
}

TEST(RfbCursor, NothingVisibleBesideTheHotspotCropsToOnePixel) {
  rfb::Cursor c;
  MakeCursor(c, 9, 3);
  // No mask bit is set, so the hotspot alone decides the area. It is the last pixel of the 9 x 3
  // cursor, and its colour must survive as pixel (0, 0).
  c.hotspot = rfb::Point(8, 2);
  c.crop();
  EXPECT_EQ(c.getWidth(), 1);
  EXPECT_EQ(c.getHeight(), 1);
  EXPECT_EQ(c.hotspot, rfb::Point(0, 0));
  EXPECT_EQ(PixelAt(c, 0, 0), Mark(8, 2, 32));
  // Growing again replaces the mask with a large enough block.
  c.setSize(20, 20);
  // A row of 20 bits takes 3 bytes, and 20 rows make 60. Filling them all lets AddressSanitizer
  // notice a mask block left at its smaller size.
  EXPECT_EQ(c.maskLen(), 60);
  std::memset(c.mask, 0xff, static_cast<size_t>(c.maskLen()));
}

TEST(RfbCursor, AlreadyTightCursorIsLeftAsItIs) {
  rfb::Cursor c;
  MakeCursor(c, 4, 4);
  SetMaskBit(c, 0, 0);
  // Two opposite corners are enough to make the visible area the full 4 x 4, so there is nothing
  // to cut off.
  SetMaskBit(c, 3, 3);
  c.hotspot = rfb::Point(1, 1);
  int stride = 0;
  const uint8_t* before = c.pixelsForRead(c.getRect(), &stride);
  c.crop();
  EXPECT_EQ(c.getWidth(), 4);
  // The same address shows that the pixels were not moved to another block.
  EXPECT_EQ(c.pixelsForRead(c.getRect(), &stride), before);
}

}  // namespace
