// The pixel format record against PIXEL_FORMAT bytes laid out by hand:
// bits per pixel, depth, big-endian flag, true-colour flag, red, green and
// blue maxima (U16 big-endian), red, green and blue shifts, 3 padding bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rdr/exception.h"
#include "rdr/memoutstream.h"
#include "rfb/pixelformat.h"
#include "vnchost/cvnchostinstream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One format in three forms: the bytes on the wire, the record in memory and the printed text. The
// wire form serves as input for reading and as expected output for writing.
struct FormatCase {
  const char* name;
  Bytes wire;
  rfb::PixelFormat pf;
  const char* text;
};

// Maxima take two bytes, high byte first, so 0, 31 is 31. The 8-bit entries print no byte order,
// as a single byte has none. The last entry has the maxima of rgb888 but shifts that fit neither
// rgb nor bgr, so its text lists the numbers.
std::vector<FormatCase> Formats() {
  return {
      {"bgr233", {8, 8, 0, 1, 0, 7, 0, 7, 0, 3, 0, 3, 6, 0, 0, 0}, rfb::PixelFormat(), "depth 8 (8bpp) bgr233"},
      {"colour map 8-bit",
       {8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       rfb::PixelFormat(8, 8, false, false),
       "depth 8 (8bpp) colour-map"},
      {"rgb565",
       {16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0},
       rfb::PixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0),
       "depth 16 (16bpp) little-endian rgb565"},
      {"rgb565 big-endian",
       {16, 16, 1, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0},
       rfb::PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0),
       "depth 16 (16bpp) big-endian rgb565"},
      {"rgb555",
       {16, 15, 0, 1, 0, 31, 0, 31, 0, 31, 10, 5, 0, 0, 0, 0},
       rfb::PixelFormat(16, 15, false, true, 31, 31, 31, 10, 5, 0),
       "depth 15 (16bpp) little-endian rgb555"},
      {"rgb888",
       {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0},
       rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0),
       "depth 24 (32bpp) little-endian rgb888"},
      {"rgb888 big-endian",
       {32, 24, 1, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0},
       rfb::PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0),
       "depth 24 (32bpp) big-endian rgb888"},
      {"bgr888",
       {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0},
       rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 0, 8, 16),
       "depth 24 (32bpp) little-endian bgr888"},
      {"shifted 888",
       {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 24, 16, 8, 0, 0, 0},
       rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 24, 16, 8),
       "depth 24 (32bpp) little-endian rgb max 255,255,255 shift 24,16,8"},
  };
}

TEST(RfbPixelFormat, ReadsWritesAndPrintsEveryServerFormat) {
  for (const FormatCase& c : Formats()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.wire.size(), 16u);
    // Read: a frame with one more byte behind the record, which stays unread.
    Bytes frame = c.wire;
    frame.push_back(0x77);
    vnchost::CVNCHostInStream is;
    is.SetData(frame.data(), frame.size());
    // The bits, depth, maxima and shifts start at 1, a value no entry in the table has for them,
    // so one that read leaves unset is noticed.
    rfb::PixelFormat pf(1, 1, true, false, 1, 1, 1, 1, 1, 1);
    pf.read(&is);
    EXPECT_EQ(is.Position(), 16u);
    EXPECT_TRUE(pf == c.pf);
    // Equality ignores some fields, such as the byte order at 8 bits and the maxima of a colour
    // map, so it could pass with a wrong value in them. That is why each field is compared by
    // itself too.
    EXPECT_EQ(pf.bitsPerPixel, c.pf.bitsPerPixel);
    EXPECT_EQ(pf.depth, c.pf.depth);
    EXPECT_EQ(pf.bigEndian, c.pf.bigEndian);
    EXPECT_EQ(pf.trueColour, c.pf.trueColour);
    EXPECT_EQ(pf.redMax, c.pf.redMax);
    EXPECT_EQ(pf.greenMax, c.pf.greenMax);
    EXPECT_EQ(pf.blueMax, c.pf.blueMax);
    EXPECT_EQ(pf.redShift, c.pf.redShift);
    EXPECT_EQ(pf.greenShift, c.pf.greenShift);
    EXPECT_EQ(pf.blueShift, c.pf.blueShift);

    rdr::MemOutStream os;
    c.pf.write(&os);
    // Comparing all 16 bytes also checks that the three padding bytes are written, and written as
    // zeros.
    EXPECT_EQ(Bytes(os.data(), os.data() + os.length()), c.wire);

    char text[128];
    c.pf.print(text, sizeof(text));
    EXPECT_STREQ(text, c.text);
  }
}

TEST(RfbPixelFormat, DefaultIsBgr233) {
  const rfb::PixelFormat pf;
  EXPECT_EQ(pf.bitsPerPixel, 8);
  EXPECT_EQ(pf.depth, 8);
  EXPECT_FALSE(pf.bigEndian);
  EXPECT_TRUE(pf.trueColour);
  // The maxima and shifts fill the byte without gap or overlap: 7 + (7 << 3) + (3 << 6) = 7 + 56 +
  // 192 = 255.
  EXPECT_EQ(pf.redMax, 7);
  EXPECT_EQ(pf.greenMax, 7);
  EXPECT_EQ(pf.blueMax, 3);
  EXPECT_EQ(pf.redShift, 0);
  EXPECT_EQ(pf.greenShift, 3);
  EXPECT_EQ(pf.blueShift, 6);
}

TEST(RfbPixelFormat, AnyNonZeroFlagReadsTrueAndIsWrittenAsOne) {
  // The flags are 2 and 0x80, so a test against 1 or for the lowest bit alone would read them as
  // false. The padding holds 9s to show whether it is carried over.
  const Bytes wire = {16, 16, 2, 0x80, 0, 31, 0, 63, 0, 31, 11, 5, 0, 9, 9, 9};
  vnchost::CVNCHostInStream is;
  is.SetData(wire.data(), wire.size());
  rfb::PixelFormat pf;
  pf.read(&is);
  EXPECT_TRUE(pf.bigEndian);
  EXPECT_TRUE(pf.trueColour);
  rdr::MemOutStream os;
  pf.write(&os);
  // The padding comes out as zeros: the 9s are skipped on reading and not stored.
  const Bytes want = {16, 16, 1, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(os.data(), os.data() + os.length()), want);
}

TEST(RfbPixelFormat, ShortRecordThrowsEndOfStream) {
  // Only the last padding byte is absent and every field is complete. It must still throw, since
  // read consumes the full 16 bytes and the next message starts after them.
  const Bytes wire = {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0};  // 15 bytes
  vnchost::CVNCHostInStream is;
  is.SetData(wire.data(), wire.size());
  rfb::PixelFormat pf;
  EXPECT_THROW(pf.read(&is), rdr::EndOfStream);
}

TEST(RfbPixelFormat, Equality) {
  // The cases show which fields count: bits per pixel, depth and the true-colour flag do, byte
  // order does at 16 bits but not at 8, and maxima and shifts matter only for true colour, because
  // a colour map does not use them.
  struct Case {
    const char* name;
    rfb::PixelFormat a, b;
    bool equal;
  };
  const rfb::PixelFormat rgb565(16, 16, false, true, 31, 63, 31, 11, 5, 0);
  const Case cases[] = {
      {"8-bit differing in byte order", rfb::PixelFormat(8, 8, false, true, 7, 7, 3, 0, 3, 6),
       rfb::PixelFormat(8, 8, true, true, 7, 7, 3, 0, 3, 6), true},
      {"16-bit differing in byte order", rgb565, rfb::PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0), false},
      {"colour maps differing in maxima", rfb::PixelFormat(8, 8, false, false, 1, 2, 3, 4, 5, 6),
       rfb::PixelFormat(8, 8, false, false, 7, 7, 7, 0, 0, 0), true},
      {"true colour differing in a maximum", rgb565, rfb::PixelFormat(16, 16, false, true, 31, 31, 31, 11, 5, 0),
       false},
      {"true colour differing in a shift", rgb565, rfb::PixelFormat(16, 16, false, true, 31, 63, 31, 0, 5, 11),
       false},
      {"depth", rgb565, rfb::PixelFormat(16, 15, false, true, 31, 63, 31, 11, 5, 0), false},
      {"bits per pixel", rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0),
       rfb::PixelFormat(16, 24, false, true, 255, 255, 255, 16, 8, 0), false},
      {"true colour against colour map", rfb::PixelFormat(8, 8, false, true, 7, 7, 3, 0, 3, 6),
       rfb::PixelFormat(8, 8, false, false, 7, 7, 3, 0, 3, 6), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both orders are tried because equality has to be symmetric, and != must give the opposite
    // answer.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

TEST(RfbPixelFormat, TextIsCutToTheBuffer) {
  const rfb::PixelFormat pf(16, 16, false, true, 31, 63, 31, 11, 5, 0);
  const std::string full = "depth 16 (16bpp) little-endian rgb565";
  // The size includes the terminator, so 10 leaves room for 9 characters, "depth 16 ". Size 1
  // gives an empty text, the full length loses its last character, and one more holds it all.
  for (int size : {1, 2, 10, static_cast<int>(full.size()), static_cast<int>(full.size()) + 1}) {
    SCOPED_TRACE(size);
    // The 8 extra bytes lie behind the size passed to print and must still be '#' afterwards,
    // which shows a write past the end.
    std::vector<char> buf(static_cast<size_t>(size) + 8, '#');
    pf.print(buf.data(), size);
    const size_t want = std::min(full.size(), static_cast<size_t>(size - 1));
    // Building the string from the pointer stops at the terminator, so a missing one would add '#'
    // characters and fail the comparison.
    EXPECT_EQ(std::string(buf.data()), full.substr(0, want));
    for (size_t i = static_cast<size_t>(size); i < buf.size(); i++) EXPECT_EQ(buf[i], '#');
  }
  char untouched[4] = {'#', '#', '#', '#'};
  // With a size of zero or less there is no room even for the terminator, so nothing may be
  // written.
  pf.print(untouched, 0);
  pf.print(untouched, -3);
  EXPECT_EQ(untouched[0], '#');
}

TEST(RfbPixelFormat, OddMaximaAndShiftsFromTheWirePrintSafely) {
  // Shifts of 255 and maxima that match no layout still print in the
  // maxima-and-shifts form.
  const Bytes wire = {32, 32, 0, 1, 0xff, 0xff, 0, 1, 0, 0, 255, 200, 0, 0, 0, 0};
  vnchost::CVNCHostInStream is;
  is.SetData(wire.data(), wire.size());
  rfb::PixelFormat pf;
  // The values are taken over as they stand: 0xff, 0xff becomes a red maximum of 65535, and the
  // shift of 255 is kept although a 32-bit pixel has no such bit.
  pf.read(&is);
  char text[128];
  pf.print(text, sizeof(text));
  // A blue maximum of 0 and a red shift of 255 belong to no named layout, so the text must list
  // the numbers as they were read.
  EXPECT_STREQ(text, "depth 32 (32bpp) little-endian rgb max 65535,1,0 shift 255,200,0");
}

}  // namespace
