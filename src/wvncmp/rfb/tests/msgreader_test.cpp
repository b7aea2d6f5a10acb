// The server-message readers against bytes written by hand from RFC 6143
// and this system's framing (a byte length before every rectangle payload,
// message type 10).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <functional>
#include <memory>
#include <string>

#include "rdr/exception.h"
#include "rfb/cmsgreaderv3.h"
#include "rfb/connparams.h"
#include "rfb/decoder.h"
#include "rfb/encoder.h"
#include "rfb/encodings.h"
#include "countingnew.h"
#include "rfbtestutil.h"
#include "vncview/cvncclientmsgreader.h"

using rfbtest::g_largestNew;

using rfbtest::Bytes;
using rfbtest::Frame;
using rfbtest::RecordingHandler;
using Ops = std::vector<std::string>;

namespace {

// Feeds hand-built server bytes to the client's message reader and checks the calls that reach a
// recording handler. The handler is passed for both handler parameters, so protocol calls and this
// system's own ones land in one ordered list. readAll drains a whole frame. start leaves each
// readMsg to the test, for checks between messages or on an exception.
class ClientReader : public ::testing::Test {
 protected:
  // The registry of decoders is shared by the whole program, and registering twice changes
  // nothing, so this can run before each test.
  void SetUp() override { rfb::registerEncodings(); }

  // Reads messages until the frame is used up.
  void readAll(const Bytes& b) {
    // The reader works on the stream inside the frame, so frame and reader are replaced together,
    // frame first. An older reader must not be used after this line, because its stream is gone.
    frame = std::make_unique<Frame>(b);
    reader = std::make_unique<vncview::CVNCClientMsgReader>(&handler, &handler, &frame->is);
    while (!frame->atEnd()) reader->readMsg();
  }
  // Reads one message (or rectangle) from a fresh frame.
  void start(const Bytes& b) {
    frame = std::make_unique<Frame>(b);
    reader = std::make_unique<vncview::CVNCClientMsgReader>(&handler, &handler, &frame->is);
  }

  // The 64 x 48 size is the limit the rectangle tests run into. Members are destroyed in reverse
  // order, so the reader goes before the frame and the handler it points to.
  RecordingHandler handler{rfbtest::rgb888(), 64, 48};
  std::unique_ptr<Frame> frame;
  std::unique_ptr<vncview::CVNCClientMsgReader> reader;
};

// Folds exception type and text into one string, so a single comparison checks both. E is caught
// first; another rdr exception comes back with a prefix and fails the comparison while still
// showing its text. Exceptions outside rdr::Exception pass through to gtest.
template <typename E>
std::string messageOf(std::function<void()> f) {
  try {
    f();
  } catch (const E& e) {
    return e.str();
  } catch (const rdr::Exception& e) {
    return std::string("other exception: ") + e.str();
  }
  // A call that returns normally must fail the comparison too, so it yields a text that differs
  // from the expected messages.
  return "no exception";
}

TEST_F(ClientReader, ServerInitialisationCallsTheHandlerInOrder) {
  Bytes b;
  b.u16(1280).u16(720);
  // The 16-byte pixel format: 16 bits per pixel, depth 16, little-endian, true colour, maxima 31,
  // 63 and 31, shifts 11, 5 and 0, then three padding bytes.
  b.u8(16).u8(16).u8(0).u8(1).u16(31).u16(63).u16(31).u8(11).u8(5).u8(0).pad(3);
  b.u32(7).text("desktop");
  start(b);
  reader->readServerInitialisation();
  // The order matters: serverInit comes last, when size, format and name are already in place.
  EXPECT_EQ(handler.ops(), (Ops{"setDesktopSize", "setServerPixelFormat", "setServerName", "serverInit"}));
  EXPECT_EQ(handler.cp.width, 1280);
  EXPECT_EQ(handler.cp.height, 720);
  EXPECT_EQ(handler.cp.pf(), rfbtest::rgb565());
  EXPECT_STREQ(handler.cp.name(), "desktop");
  EXPECT_TRUE(frame->atEnd());
}

TEST_F(ClientReader, ServerInitialisationWith24BitsPerPixelIsRefused) {
  Bytes b;
  // The message is complete, down to a name of length 0, so the refusal comes from the 24 bits per
  // pixel and not from a stream that ended early.
  b.u16(64).u16(48).u8(24).u8(24).u8(0).u8(1).u16(255).u16(255).u16(255).u8(16).u8(8).u8(0).pad(3).u32(0);
  start(b);
  EXPECT_EQ(messageOf<rdr::Exception>([&] { reader->readServerInitialisation(); }), "setPF: not 8, 16 or 32 bpp?");
}

TEST_F(ClientReader, UpdateOfNoRectanglesStartsButDoesNotEnd) {
  Bytes b;
  // The update header is a message of its own, and updateEnd follows a rectangle. With a count of
  // 0 there is no rectangle to trigger it.
  b.u8(0).pad(1).u16(0);  // update, 0 rectangles
  b.u8(2);                // bell: read as a new message
  readAll(b);
  EXPECT_EQ(handler.ops(), (Ops{"updateStart", "ringBell"}));
}

TEST_F(ClientReader, LastRectEndsAnUpdateOfManyRectangles) {
  Bytes b;
  // The count is a placeholder of 65535. Without the closing pseudo-rectangle the bell byte would
  // be taken as the start of another rectangle header.
  b.u8(0).pad(1).u16(0xFFFF);
  b.rect(0, 0, 2, 1, rfb::encodingRaw).u32(8).pixel(4, 0x112233).pixel(4, 0x445566);
  // This pseudo-rectangle has no byte length after its header, and it drops the count of remaining
  // rectangles to 0.
  b.rect(0, 0, 0, 0, rfb::pseudoEncodingLastRect);
  b.u8(2);
  readAll(b);
  EXPECT_EQ(handler.ops(), (Ops{"updateStart", "beginRectangle", "putImage", "endRectangle", "updateEnd", "ringBell"}));
  EXPECT_EQ(reader->rectsLeft(), 0);
}

TEST_F(ClientReader, UpdateEndsAfterItsLastRectangle) {
  Bytes b;
  b.u8(0).pad(1).u16(2);
  // The 4-byte payload is the source position, x 10 and y 20. The rectangle is sent as position
  // and size but compared as corners: 1 + 3 = 4 and 2 + 4 = 6.
  b.rect(1, 2, 3, 4, rfb::encodingCopyRect).u32(4).u16(10).u16(20);
  b.rect(0, 0, 1, 1, rfb::encodingRaw).u32(4).pixel(4, 0xABCDEF);
  start(b);
  // One call takes the update header and each further call one rectangle, so after two calls the
  // update is still open.
  reader->readMsg();
  reader->readMsg();
  EXPECT_EQ(handler.ops(), (Ops{"updateStart", "beginRectangle", "copyArea", "endRectangle"}));
  reader->readMsg();
  EXPECT_EQ(handler.calls.back().op, "updateEnd");
  const auto copies = handler.only("copyArea");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].r, rfb::Rect(1, 2, 4, 6));
  EXPECT_EQ(copies[0].a, 10);
  EXPECT_EQ(copies[0].b, 20);
  // Pixels are little-endian in this format: 0xABCDEF is stored as EF CD AB 00.
  EXPECT_EQ(handler.only("putImage")[0].data, (std::vector<uint8_t>{0xEF, 0xCD, 0xAB, 0x00}));
  EXPECT_TRUE(frame->atEnd());
}

// Malformed updates: the exception each raises.
struct BadRect {
  // The name becomes part of the gtest test name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  int x, y, w, h;
  int32_t encoding;
  const char* message;
};

class ClientReaderBadRect : public ClientReader, public ::testing::WithParamInterface<BadRect> {};

TEST_P(ClientReaderBadRect, IsRefusedAsBadData) {
  const BadRect& c = GetParam();
  Bytes b;
  // Length and payload are present, so a failure comes from the header's values and not from
  // missing bytes.
  b.u8(0).pad(1).u16(1).rect(c.x, c.y, c.w, c.h, c.encoding).u32(4).pad(4);
  start(b);
  reader->readMsg();
  EXPECT_EQ(messageOf<rdr::BadDataException>([&] { reader->readMsg(); }), c.message);
}

// Encodings 300 and -5 lie outside the registry's range, while 9 lies inside it but has no
// decoder, hence the different text. On the 64 x 48 desktop the right edge is 60 + 5 = 65 and the
// bottom edge 40 + 9 = 49, each one too far.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientReaderBadRect,
    ::testing::Values(BadRect{"Encoding300", 0, 0, 4, 4, 300, "Invalid encoding"},
                      BadRect{"EncodingMinus5", 0, 0, 4, 4, -5, "Invalid encoding"},
                      BadRect{"Encoding9NoDecoder", 0, 0, 4, 4, 9, "Unknown rect encoding"},
                      BadRect{"RightEdgePastWidth", 60, 0, 5, 4, rfb::encodingRaw, "Rect too big"},
                      BadRect{"BottomEdgePastHeight", 0, 40, 4, 9, rfb::encodingRaw, "Rect too big"},
                      BadRect{"HugeRect", 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, rfb::encodingRaw, "Rect too big"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientReader, UnknownMessageTypeIsBadData) {
  // Type 10 is absent from the list because this reader handles it. The padding keeps the end of
  // the frame from being the cause of the exception.
  for (int type : {4, 5, 9, 11, 255}) {
    start(Bytes().u8(type).pad(8));
    EXPECT_EQ(messageOf<rdr::BadDataException>([&] { reader->readMsg(); }), "unknown message type") << type;
  }
}

TEST_F(ClientReader, PayloadLongerThanTheDecoderReadsIsSkipped) {
  Bytes b;
  b.u8(0).pad(1).u16(2);
  // The length says 13 but one pixel takes 4 bytes. The 9 left over must be skipped, or they would
  // be read as the next header.
  b.rect(0, 0, 1, 1, rfb::encodingRaw).u32(4 + 9).pixel(4, 0x010203).pad(9);
  b.rect(2, 0, 1, 1, rfb::encodingRaw).u32(4).pixel(4, 0x0A0B0C);
  readAll(b);
  const auto images = handler.only("putImage");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[1].r, rfb::Rect(2, 0, 3, 1));
  EXPECT_EQ(images[1].data, (std::vector<uint8_t>{0x0C, 0x0B, 0x0A, 0}));
  EXPECT_EQ(handler.calls.back().op, "updateEnd");
}

TEST_F(ClientReader, PayloadShorterThanTheDecoderReadsDoesNotShiftTheNextRectangle) {
  // A raw 2 x 1 rectangle needs 8 bytes but claims 4: the decoder reads into
  // the next header, yet the next rectangle is still read from its start.
  Bytes b;
  b.u8(0).pad(1).u16(2);
  // The second pixel is taken from the next header's first bytes, 00 05 00 06. The next
  // rectangle's position therefore has to come from the announced length, not from where the
  // decoder stopped.
  b.rect(0, 0, 2, 1, rfb::encodingRaw).u32(4).pixel(4, 0x010203);
  b.rect(5, 6, 1, 1, rfb::encodingRaw).u32(4).pixel(4, 0x0A0B0C);
  readAll(b);
  const auto images = handler.only("putImage");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[1].r, rfb::Rect(5, 6, 6, 7));
  EXPECT_EQ(images[1].data, (std::vector<uint8_t>{0x0C, 0x0B, 0x0A, 0}));
}

TEST_F(ClientReader, ZeroSizeRectangleSkipsItsPayload) {
  Bytes b;
  b.u8(0).pad(1).u16(2);
  // The width is 0, so the handler hears nothing of this rectangle. Its 20 bytes must still be
  // passed over to reach the next header.
  b.rect(3, 3, 0, 5, rfb::encodingRaw).u32(20).pad(20);
  b.rect(0, 0, 1, 1, rfb::encodingRaw).u32(4).pixel(4, 7);
  readAll(b);
  EXPECT_EQ(handler.ops(), (Ops{"updateStart", "beginRectangle", "putImage", "endRectangle", "updateEnd"}));
}

TEST_F(ClientReader, PayloadLengthPastTheFrameEndsTheStream) {
  Bytes b;
  // The length is close to the top of 32 bits, where adding it to a position could wrap in 32-bit
  // arithmetic. The frame has 4 bytes left.
  b.u8(0).pad(1).u16(1).rect(0, 0, 1, 1, rfb::encodingRaw).u32(0xFFFFFFF0u).pixel(4, 7);
  start(b);
  reader->readMsg();
  EXPECT_THROW(reader->readMsg(), rdr::EndOfStream);
  // The length is checked before beginRectangle, so the handler is not told of a rectangle whose
  // payload cannot be there.
  EXPECT_EQ(handler.only("beginRectangle").size(), 0u);
}

TEST_F(ClientReader, FrameEndingInsideARectangleEndsTheStream) {
  Bytes b;
  // The frame stops right after the rectangle header, where the byte length should follow.
  b.u8(0).pad(1).u16(1).rect(0, 0, 1, 1, rfb::encodingRaw);
  start(b);
  reader->readMsg();
  EXPECT_THROW(reader->readMsg(), rdr::EndOfStream);
}

TEST_F(ClientReader, RefusedRectangleIsSkippedWithoutDecoding) {
  // When beginRectangle answers false, the byte length alone carries the reader past the payload.
  // No decoder is looked up, so encoding 9 does not raise the error it raises in the table above,
  // and endRectangle is still called.
  handler.beginAnswer = false;
  Bytes b;
  b.u8(0).pad(1).u16(2);
  b.rect(0, 0, 1, 1, 9).u32(3).pad(3);  // no decoder, but never asked for one
  b.rect(0, 0, 1, 1, rfb::encodingRaw).u32(4).pixel(4, 7);
  readAll(b);
  EXPECT_EQ(handler.ops(), (Ops{"updateStart", "beginRectangle", "endRectangle", "beginRectangle", "endRectangle",
                                "updateEnd"}));
}

TEST_F(ClientReader, DesktopSizeAndCursorCarryNoLength) {
  Bytes b;
  b.u8(0).pad(1).u16(3);
  b.rect(0, 0, 800, 600, rfb::pseudoEncodingDesktopSize);
  // A 9 x 2 cursor at 32 bits, hotspot (4, 1): 72 bytes of pixels, then two
  // mask rows of 2 bytes.
  b.rect(4, 1, 9, 2, rfb::pseudoEncodingCursor);
  // Pixels run from 0x100 to 0x111. The last one, index 17, starts at byte 68, and its low byte is
  // the 0x11 checked below.
  for (int i = 0; i < 18; i++) b.pixel(4, 0x100 + i);
  // A mask row is rounded up to whole bytes: 9 bits need 2.
  b.u8(0xFF).u8(0x80).u8(0x01).u8(0x00);
  // An ordinary rectangle comes last: it decodes properly if the two before it consumed exactly
  // their own bytes.
  b.rect(0, 0, 1, 1, rfb::encodingRaw).u32(4).pixel(4, 7);
  readAll(b);
  EXPECT_EQ(handler.ops(), (Ops{"updateStart", "setDesktopSize", "setCursorShape", "beginRectangle", "putImage",
                                "endRectangle", "updateEnd"}));
  EXPECT_EQ(handler.cp.width, 800);
  const auto cursor = handler.only("setCursorShape")[0];
  EXPECT_EQ(cursor.r, rfb::Rect(4, 1, 13, 3));  // hotspot and size
  EXPECT_EQ(cursor.data[4 * 17], 0x11);
  EXPECT_EQ(cursor.mask, (std::vector<uint8_t>{0xFF, 0x80, 0x01, 0x00}));
}

TEST_F(ClientReader, HugeCursorOutsideTheFrameIsRefusedBeforeAllocating) {
  // 65535 x 65535 at 32 bits would be 16 GiB: the frame holds 8 bytes.
  Bytes b;
  b.u8(0).pad(1).u16(1).rect(0, 0, 0xFFFF, 0xFFFF, rfb::pseudoEncodingCursor).pad(8);
  start(b);
  reader->readMsg();
  // Reset after the set-up and the header, so that what is measured is the refused cursor alone.
  g_largestNew = 0;
  EXPECT_THROW(reader->readMsg(), rdr::EndOfStream);
  EXPECT_LT(g_largestNew.load(), 1u << 20);
}

TEST_F(ClientReader, ColourMapEntries) {
  Bytes b;
  // First index 3, count 2, then three 16-bit values for each entry.
  b.u8(1).pad(1).u16(3).u16(2).u16(0x1111).u16(0x2222).u16(0x3333).u16(0xAAAA).u16(0xBBBB).u16(0xCCCC);
  readAll(b);
  const auto c = handler.only("setColourMapEntries");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].a, 3);
  EXPECT_EQ(c[0].b, 2);
  // Two entries of three values make six. The recorder keeps bytes, so they are copied out and not
  // read through a cast pointer.
  uint16_t v[6];
  std::memcpy(v, c[0].data.data(), sizeof(v));
  EXPECT_EQ(v[0], 0x1111);
  EXPECT_EQ(v[5], 0xCCCC);
}

TEST_F(ClientReader, ColourMapIndexesFrom256AreDropped) {
  Bytes b;
  // Entries 250 to 259 are sent, and 250 to 255 fit the map, so the handler gets a count of 6. The
  // other four must still be read from the stream.
  b.u8(1).pad(1).u16(250).u16(10);
  for (int i = 0; i < 10; i++) b.u16(i).u16(i).u16(i);
  b.u8(1).pad(1).u16(256).u16(2).pad(12);  // nothing left inside the map
  b.u8(2);
  readAll(b);
  const auto c = handler.only("setColourMapEntries");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].a, 250);
  EXPECT_EQ(c[0].b, 6);
  EXPECT_EQ(handler.calls.back().op, "ringBell");  // the dropped entries were read
}

TEST_F(ClientReader, ColourMapWithAHugeCountPastTheFrameEndsTheStream) {
  // 65535 entries would need 393210 bytes and the frame has 30, so the handler gets no partial
  // map.
  start(Bytes().u8(1).pad(1).u16(0).u16(0xFFFF).pad(30));
  EXPECT_THROW(reader->readMsg(), rdr::EndOfStream);
  EXPECT_TRUE(handler.only("setColourMapEntries").empty());
}

TEST_F(ClientReader, CutTextUpToTheLimitIsPassedOn) {
  Bytes b;
  // A text of exactly the limit is accepted; one byte more is the next test's case.
  b.u8(3).pad(3).u32(rfb::kMaxCutText).pad(rfb::kMaxCutText);
  b.u8(3).pad(3).u32(5).text("hello");
  readAll(b);
  const auto c = handler.only("showServerCutText");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].a, static_cast<int>(rfb::kMaxCutText));
  EXPECT_EQ(c[1].a, 5);
  // The string comparison needs a zero byte after the text, which the reported length of 5 does
  // not count.
  EXPECT_STREQ(reinterpret_cast<const char*>(c[1].data.data()), "hello");
}

TEST_F(ClientReader, CutTextOverTheLimitIsSkippedWithAMessage) {
  Bytes b;
  // The refused text is still consumed in full, otherwise the bell after it would not be found.
  b.u8(3).pad(3).u32(rfb::kMaxCutText + 1).pad(rfb::kMaxCutText + 1);
  b.u8(2);
  ::testing::internal::CaptureStderr();
  readAll(b);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(handler.ops(), (Ops{"ringBell"}));
  // The number is the limit plus one, 262144 + 1, so this text changes whenever kMaxCutText does.
  EXPECT_EQ(err, "cut text too long (262145 bytes) - ignoring\n");
}

TEST_F(ClientReader, CutTextLongerThanTheFrameEndsTheStream) {
  start(Bytes().u8(3).pad(3).u32(100).text("short"));
  EXPECT_THROW(reader->readMsg(), rdr::EndOfStream);
}

TEST_F(ClientReader, ServerPixelFormatWithAZeroMaximumChangesNothing) {
  Bytes b;
  // The blue maximum is 0. The message is read to its end, as the bell shows, but neither the
  // handler nor the stored format hears of it.
  b.u8(10).pad(3).u8(16).u8(16).u8(0).u8(1).u16(31).u16(63).u16(0).u8(11).u8(5).u8(0).pad(3);
  b.u8(2);
  readAll(b);
  EXPECT_EQ(handler.ops(), (Ops{"ringBell"}));
  EXPECT_EQ(handler.cp.pf(), rfbtest::rgb888());
}

TEST_F(ClientReader, ServerPixelFormatReachesTheConnection) {
  Bytes b;
  b.u8(10).pad(3).u8(16).u8(16).u8(0).u8(1).u16(31).u16(63).u16(31).u8(11).u8(5).u8(0).pad(3);
  readAll(b);
  // A format change in mid-session arrives through a different call from the one made during
  // initialisation.
  EXPECT_EQ(handler.ops(), (Ops{"onServerPixelFormat"}));
  EXPECT_EQ(handler.newPF, rfbtest::rgb565());
}

TEST_F(ClientReader, KbpsCountsRectanglePayloadBytes) {
  Bytes b;
  b.u8(0).pad(1).u16(2);
  b.rect(0, 0, 1, 1, rfb::encodingRaw).u32(4).pixel(4, 7);
  b.rect(0, 0, 1, 1, rfb::encodingRaw).u32(100).pixel(4, 7).pad(96);
  readAll(b);
  // Announced lengths are counted, not decoded bytes: 4 + 100 = 104, although the second rectangle
  // decodes only 4 of its 100.
  EXPECT_EQ(reader->payloadBytes(), 104u);
}

// The protocol-3 reader alone: no byte lengths, no message type 10.
TEST(ProtocolReader, RectanglesWithoutLengthsAndUnknownTypes) {
  rfb::registerEncodings();
  RecordingHandler handler(rfbtest::rgb888(), 16, 16);
  Bytes b;
  b.u8(0).pad(1).u16(1).rect(1, 1, 1, 1, rfb::encodingRaw).pixel(4, 0x00FF00);
  b.u8(10);
  Frame frame(b);
  rfb::CMsgReaderV3 reader(&handler, &frame.is);
  reader.readMsg();
  reader.readMsg();
  EXPECT_EQ(handler.ops(), (Ops{"updateStart", "beginRectangle", "putImage", "endRectangle", "updateEnd"}));
  ::testing::internal::CaptureStderr();
  // Written out because messageOf<rdr::Exception> would also accept the derived BadDataException,
  // and the difference is the point here.
  try {
    reader.readMsg();
    ADD_FAILURE() << "no exception";
  } catch (const rdr::BadDataException&) {
    ADD_FAILURE() << "the protocol-3 reader throws a plain exception";
  } catch (const rdr::Exception& e) {
    EXPECT_STREQ(e.str(), "unknown message type");
  }
  // The type number goes to stderr; the exception text leaves it out.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "unknown message type 10\n");
}

TEST(ProtocolReader, RectangleTooBigOrWithoutDecoder) {
  rfb::registerEncodings();
  RecordingHandler handler(rfbtest::rgb888(), 16, 16);
  Bytes b;
  // No pixels follow the header, so the size must be checked before any are read, or the stream
  // would end first. The desktop is 16 wide and the rectangle 17.
  b.u8(0).pad(1).u16(2).rect(0, 0, 17, 1, rfb::encodingRaw);
  Frame frame(b);
  rfb::CMsgReaderV3 reader(&handler, &frame.is);
  reader.readMsg();
  EXPECT_EQ(messageOf<rdr::BadDataException>([&] { reader.readMsg(); }), "Rect too big");
  Bytes c;
  // This reader reports 300 as an unknown encoding, where the client's reader calls it invalid.
  c.u8(0).pad(1).u16(1).rect(0, 0, 1, 1, 300);
  // The first reader stopped in the middle of an update, so the second case gets its own frame and
  // reader.
  Frame frame2(c);
  rfb::CMsgReaderV3 reader2(&handler, &frame2.is);
  reader2.readMsg();
  EXPECT_EQ(messageOf<rdr::BadDataException>([&] { reader2.readMsg(); }), "Unknown rect encoding");
}

TEST(HandlerBase, RefusesWhatTheConnectionMustProvide) {
  // The base class mixes two kinds of methods: some throw their own name because a connection has
  // to override them, others have a working default, such as accepting a rectangle or storing the
  // size.
  rfb::CMsgHandler h;
  EXPECT_EQ(messageOf<rdr::Exception>([&] { h.serverInit(); }), "CMsgHandler::serverInit called");
  const uint16_t rgb[3] = {1, 2, 3};
  EXPECT_EQ(messageOf<rdr::Exception>([&] { h.setColourMapEntries(0, 1, rgb); }),
            "CMsgHandler::setColourMapEntries called");
  EXPECT_TRUE(h.beginRectangle(rfb::Rect(0, 0, 1, 1), 0));
  EXPECT_TRUE(h.cp.supportsDesktopResize);
  EXPECT_STREQ(h.cp.name(), "");
  h.setDesktopSize(10, 20);
  EXPECT_EQ(h.cp.width, 10);
  EXPECT_EQ(h.cp.height, 20);
}

TEST(ConnectionParams, PixelSizesOtherThan8_16_32AreRefused) {
  rfb::ConnectionParams cp;
  for (int bpp : {0, 1, 4, 15, 24, 64}) {
    rfb::PixelFormat pf = rfbtest::rgb888();
    pf.bitsPerPixel = bpp;
    EXPECT_EQ(messageOf<rdr::Exception>([&] { cp.setPF(pf); }), "setPF: not 8, 16 or 32 bpp?") << bpp;
  }
  // After six refusals the format is still the default one, so setPF checks before it stores.
  EXPECT_EQ(cp.pf(), rfb::PixelFormat());
  cp.setPF(rfbtest::rgb565());
  EXPECT_EQ(cp.pf(), rfbtest::rgb565());
}

// The text must be 12 characters, the length of an RFB version message; the HTTP line is cut to
// that too. The numbers are compared only when parsed is true.
struct VersionCase {
  std::string text;
  bool parsed;
  int major, minor;
};

TEST(ConnectionParams, VersionTextIsCollectedAcrossFrames) {
  for (const VersionCase& c : {VersionCase{"RFB 003.008\n", true, 3, 8}, VersionCase{"RFB 003.889\n", true, 3, 889},
                               VersionCase{"RFB 004.001\n", true, 4, 1}, VersionCase{"HTTP/1.1 200", false, 0, 0}}) {
    // Each case needs new parameters, because the characters collected so far are kept in them
    // between calls.
    rfb::ConnectionParams cp;
    // Starts as true to prove that the first call clears it.
    bool done = true;
    // First frame: 5 characters; the second the rest.
    Frame first(Bytes().text(c.text.substr(0, 5)));
    // True with done false means more characters are needed. Once done is true, the result says
    // whether the text is a version: the HTTP line gives false with done true.
    EXPECT_TRUE(cp.readVersionText(&first.is, &done));
    EXPECT_FALSE(done);
    Frame second(Bytes().text(c.text.substr(5)));
    EXPECT_EQ(cp.readVersionText(&second.is, &done), c.parsed) << c.text;
    EXPECT_TRUE(done);
    if (c.parsed) {
      EXPECT_EQ(cp.majorVersion, c.major);
      EXPECT_EQ(cp.minorVersion, c.minor);
    }
  }
}

TEST(Registry, RangeAndLookups) {
  rfb::registerEncodings();
  rfb::registerEncodings();  // a second call changes nothing
  for (int e : {rfb::encodingRaw, rfb::encodingRRE, rfb::encodingHextile, rfb::encodingZRLE})
    EXPECT_TRUE(rfb::Decoder::isRegistered(e)) << e;
  // Encoding 1 has no decoder although CopyRect rectangles work: the reader turns them into
  // copyArea itself. The values -1, 256 and 1000 show that a lookup out of range answers false and
  // does not throw.
  for (int e : {-1, 1, 3, 9, 256, 1000}) EXPECT_FALSE(rfb::Decoder::isRegistered(e)) << e;
  RecordingHandler handler;
  // Braces, because with parentheses this line would declare a function.
  Frame frame{Bytes()};
  vncview::CVNCClientMsgReader reader(&handler, &handler, &frame.is);
  // A missing decoder gives null, also for a number out of range. Registering out of range throws
  // instead.
  EXPECT_EQ(rfb::Decoder::makeDecoder(9, &reader), nullptr);
  EXPECT_EQ(rfb::Decoder::makeDecoder(-224, &reader), nullptr);
  // The caller owns the decoder it gets.
  std::unique_ptr<rfb::Decoder> raw(rfb::Decoder::makeDecoder(0, &reader));
  EXPECT_NE(raw, nullptr);
  EXPECT_EQ(messageOf<rdr::Exception>([] { rfb::Decoder::registerDecoder(256, nullptr); }),
            "Decoder::registerDecoder: encoding out of range");
  EXPECT_EQ(messageOf<rdr::Exception>([] { rfb::Decoder::registerDecoder(-1, nullptr); }),
            "Decoder::registerDecoder: encoding out of range");
  EXPECT_EQ(messageOf<rdr::Exception>([] { rfb::Encoder::registerEncoder(256, nullptr); }),
            "Encoder::registerEncoder: encoding out of range");
}

// These factories stay in the program-wide registry after the test below, so anything that later
// asks for decoder 200 or encoder 7 gets null.
rfb::Decoder* makeNothing(rfb::CMsgReader*) { return nullptr; }
rfb::Encoder* makeNoEncoder(rfb::SMsgWriter*) { return nullptr; }

TEST(Registry, ReplacingAFactoryIsReported) {
  ::testing::internal::CaptureStderr();
  // Nothing may have registered 200 earlier in the process, since this first registration is
  // expected to be silent.
  rfb::Decoder::registerDecoder(200, makeNothing);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The other tests of this program may have registered the encoders
  // already: encoding 7 is surely registered before the capture.
  rfb::Encoder::registerEncoder(7, makeNoEncoder);
  ::testing::internal::CaptureStderr();
  // The same function is registered again and still reported: what counts is that the slot is
  // taken, not that the factory differs.
  rfb::Decoder::registerDecoder(200, makeNothing);
  rfb::Encoder::registerEncoder(7, makeNoEncoder);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Replacing existing decoder for encoding [unknown encoding] (200)\n"
            "Replacing existing encoder for encoding Tight (7)\n");
  EXPECT_TRUE(rfb::Decoder::isRegistered(200));
  EXPECT_TRUE(rfb::Encoder::isRegistered(7));
}

// Names do not depend on the registry: copyRect has one without a decoder. The unnamed numbers
// cover gaps between known encodings and a negative value.
TEST(EncodingNames, Table) {
  const std::pair<int, const char*> names[] = {
      {0, "raw"},  {1, "copyRect"}, {2, "RRE"},   {3, "[unknown encoding]"}, {4, "CoRRE"},
      {5, "hextile"}, {6, "[unknown encoding]"}, {7, "Tight"}, {8, "Video"}, {9, "[unknown encoding]"},
      {15, "[unknown encoding]"}, {16, "ZRLE"}, {17, "[unknown encoding]"}, {-239, "[unknown encoding]"}};
  for (const auto& [n, name] : names) EXPECT_STREQ(rfb::encodingName(n), name) << n;
}

}  // namespace
