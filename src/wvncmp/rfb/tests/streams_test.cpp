// The byte streams: big-endian numbers, frame-bounded reading, the viewer's
// output stream, the descriptor streams and the exceptions' texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rdr/exception.h"
#include "rdr/fdinstream.h"
#include "rdr/fdoutstream.h"
#include "rdr/memoutstream.h"
#include "testing/capturinglog.h"
#include "vnchost/cvnchostinstream.h"
#include "vnchost/cvnchostoutstream.h"
#include "vnchost/cvnchostsocket.h"
#include "vnchost/vncdatasink.h"
#include "vnclog/wvnclog.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records every frame handed to the framing.
class RecordingSink : public vnchost::IVncDataSink {
 public:
  // Copies the bytes, because the stream reuses its buffer for the next message. A length of 0 is
  // still recorded, as an empty frame.
  void SendVncData(const uint8_t* data, uint32_t length) override { frames.emplace_back(data, data + length); }
  std::vector<Bytes> frames;
};

// Points the module log at a capturing log for the test's life.
class LogCapture {
 public:
  // The old handle is saved before the global is replaced, and the destructor puts it back while
  // the capturing log still exists.
  LogCapture() : saved_(g_vncmpLog) { g_vncmpLog = ModuleLogHandle(&log, 1); }
  ~LogCapture() { g_vncmpLog = saved_; }
  testing_support::CapturingLog log;

 private:
  ModuleLogHandle saved_;
};

// The reads take 1 + 2 + 4 + 1 + 2 + 4 = 14 bytes, so the final position shows that each consumed
// exactly its width.
TEST(RfbInStream, ReadsBigEndianNumbersOfEveryWidth) {
  const Bytes frame = {0x81, 0x12, 0x34, 0xde, 0xad, 0xbe, 0xef, 0xff, 0xff, 0xfe, 0x80, 0x00, 0x00, 0x00};
  vnchost::CVNCHostInStream is;
  is.SetData(frame.data(), frame.size());
  EXPECT_EQ(is.readU8(), 0x81);
  EXPECT_EQ(is.readU16(), 0x1234);
  EXPECT_EQ(is.readU32(), 0xdeadbeefu);
  EXPECT_EQ(is.readS8(), -1);
  EXPECT_EQ(is.readS16(), -2);
  EXPECT_EQ(is.readS32(), INT32_MIN);
  EXPECT_FALSE(is.HasData());
  EXPECT_EQ(is.Position(), frame.size());
}

TEST(RfbOutStream, WritesBigEndianNumbersOfEveryWidth) {
  // A capacity of 1 forces growth between the writes, so the comparison also shows that earlier
  // bytes survive it.
  rdr::MemOutStream os(1);
  os.writeU8(0x81);
  os.writeU16(0x1234);
  os.writeU32(0xdeadbeef);
  os.writeS8(-1);
  os.writeS16(-2);
  os.writeS32(INT32_MIN);
  os.pad(2);
  const Bytes want = {0x81, 0x12, 0x34, 0xde, 0xad, 0xbe, 0xef, 0xff, 0xff, 0xfe, 0x80, 0x00, 0x00, 0x00, 0, 0};
  ASSERT_EQ(os.length(), want.size());
  EXPECT_EQ(Bytes(os.data(), os.data() + os.length()), want);
}

// Each case needs more than the 3 bytes: the second U16 finds one byte left, and the string fails
// on its 4-byte length.
TEST(RfbInStream, ReadingPastTheFrameThrowsEndOfStreamAndStaysInside) {
  // A rectangle header cut after 3 of its 8 bytes, then every read kind.
  const Bytes frame = {0x00, 0x10, 0x00};
  struct Case {
    const char* name;
    void (*read)(rdr::InStream&);
  };
  const Case cases[] = {
      {"U32", [](rdr::InStream& s) { s.readU32(); }},
      {"U16 twice", [](rdr::InStream& s) { s.readU16(), s.readU16(); }},
      {"skip", [](rdr::InStream& s) { s.skip(4); }},
      {"bytes", [](rdr::InStream& s) {
         uint8_t b[8];
         s.readBytes(b, sizeof(b));
       }},
      {"string", [](rdr::InStream& s) { delete[] s.readString(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame sits in a larger block whose later bytes must never be read.
    Bytes block = frame;
    // The extra bytes are readable memory, so a read past the frame would return 0x55 values
    // instead of throwing, and the test would notice.
    block.resize(64, 0x55);
    vnchost::CVNCHostInStream is;
    is.SetData(block.data(), frame.size());
    EXPECT_THROW(c.read(is), rdr::EndOfStream);
    EXPECT_LE(is.Position(), frame.size());
  }
}

TEST(RfbInStream, NextFrameIsReadFromItsStart) {
  const Bytes first = {1, 2};
  const Bytes second = {0, 0, 0, 9};
  vnchost::CVNCHostInStream is;
  is.SetData(first.data(), first.size());
  EXPECT_EQ(is.readU8(), 1);
  EXPECT_TRUE(is.HasData());
  // One byte of the first frame is still unread; it must be dropped, or the next number would
  // begin with it.
  is.SetData(second.data(), second.size());
  EXPECT_EQ(is.Position(), 0u);
  EXPECT_EQ(is.readU32(), 9u);
  EXPECT_FALSE(is.HasData());
}

TEST(RfbInStream, CountedTextUpTo65535Bytes) {
  // Covers empty text, both sides of the limit, and the length at which adding one for the NUL
  // wraps to 0 in 32 bits.
  for (const uint32_t len : {0u, 1u, 65535u, 65536u, 0xffffffffu}) {
    SCOPED_TRACE(len);
    Bytes frame = {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 8),
                   static_cast<uint8_t>(len)};
    // The 65536 case carries its whole body, so its refusal comes from the limit and not from
    // missing data. The largest length gets only 16 bytes.
    const size_t body = len <= 65536 ? len : 16;
    frame.resize(4 + body, 'a');
    vnchost::CVNCHostInStream is;
    is.SetData(frame.data(), frame.size());
    if (len > 65535) {
      try {
        delete[] is.readString();
        ADD_FAILURE() << "no exception";
      } catch (const rdr::Exception& e) {
        EXPECT_STREQ(e.str(), "InStream max string length exceeded");
      }
      continue;
    }
    char* text = is.readString();
    EXPECT_EQ(std::strlen(text), len);
    EXPECT_EQ(std::string(text), std::string(len, 'a'));
    // The text comes from an array new and belongs to the caller.
    delete[] text;
  }
}

TEST(RfbHostOutStream, GrowsForALongMessageAndSendsItAsOneFrame) {
  // Declared before the socket, so the log is in place when the buffer grows.
  LogCapture capture;
  RecordingSink sink;
  vnchost::CVNCHostSocket sock(&sink, 2048);
  rdr::OutStream& os = sock.outStream();
  // A client cut text of 3000 bytes: type, 3 padding bytes, length, text.
  const std::string text(3000, 'x');
  os.writeU8(6);
  os.pad(3);
  os.writeU32(static_cast<uint32_t>(text.size()));
  os.writeBytes(text.data(), text.size());
  EXPECT_EQ(os.length(), 3008u);
  EXPECT_GE(sock.hostOutStream().capacity(), 3008u);
  // Growing must not send anything; only the flush hands over a frame.
  EXPECT_TRUE(sink.frames.empty());
  os.flush();
  ASSERT_EQ(sink.frames.size(), 1u);
  ASSERT_EQ(sink.frames[0].size(), 3008u);
  // The length 3000 is 0x0bb8.
  EXPECT_EQ(Bytes(sink.frames[0].begin(), sink.frames[0].begin() + 8), (Bytes{6, 0, 0, 0, 0, 0, 0x0b, 0xb8}));
  EXPECT_EQ(std::string(sink.frames[0].begin() + 8, sink.frames[0].end()), text);
  // The header and 2040 text bytes fill the first 2048 bytes; the remaining 960 bring the new size
  // to 3008.
  EXPECT_TRUE(capture.log.Contains("overrun success,old memory size = 2048,data length = 2048,new memory size = 3008.\n"));

  // The buffer keeps its size; the next message starts at its beginning.
  const size_t grown = sock.hostOutStream().capacity();
  EXPECT_EQ(os.length(), 0u);
  os.writeU8(3);
  os.flush();
  ASSERT_EQ(sink.frames.size(), 2u);
  EXPECT_EQ(sink.frames[1], Bytes{3});
  EXPECT_EQ(sock.hostOutStream().capacity(), grown);
}

// A flush is not skipped for an empty buffer: the sink is called with length 0.
TEST(RfbHostOutStream, FlushWithNothingWrittenSendsAnEmptyFrame) {
  RecordingSink sink;
  vnchost::CVNCHostOutStream os(&sink, 16);
  os.flush();
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_TRUE(sink.frames[0].empty());
}

TEST(RfbHostOutStream, ThrowingSinkDoesNotLeaveTheMessageInFrontOfTheNext) {
  class ThrowingOnce : public vnchost::IVncDataSink {
   public:
    void SendVncData(const uint8_t* data, uint32_t length) override {
      // The counter moves before the throw, so only the first call fails.
      if (calls++ == 0) throw rdr::BadDataException("BadData exception");
      last.assign(data, data + length);
    }
    int calls = 0;
    Bytes last;
  } sink;
  vnchost::CVNCHostOutStream os(&sink, 16);
  os.writeU8(1);
  EXPECT_THROW(os.flush(), rdr::BadDataException);
  os.writeU8(2);
  os.flush();
  // The failed flush must have emptied the buffer too; otherwise this frame would be 1, 2.
  EXPECT_EQ(sink.last, Bytes{2});
}

TEST(RfbHostSocket, BothEndsAreLoopbackPortZero) {
  RecordingSink sink;
  vnchost::CVNCHostSocket sock(&sink, 2048);
  EXPECT_EQ(sock.getPeerAddress(), "127.0.0.1");
  EXPECT_EQ(sock.getMyAddress(), "127.0.0.1");
  EXPECT_EQ(sock.getPeerPort(), 0);
  EXPECT_EQ(sock.getPeerEndpoint(), "127.0.0.1::0");
  EXPECT_EQ(sock.getMyEndpoint(), "127.0.0.1::0");
  EXPECT_TRUE(sock.sameMachine());
  // Both accessors give the same stream, so a frame set through one is read through the other.
  EXPECT_EQ(&sock.inStream(), static_cast<rdr::InStream*>(&sock.hostInStream()));
}

TEST(RfbMemOutStream, GrowsToTwiceItsCapacityOrWhatIsNeeded) {
  rdr::MemOutStream os(4);
  os.writeU32(1);
  EXPECT_EQ(os.capacity(), 4u);
  os.writeU8(2);  // twice 4
  EXPECT_EQ(os.capacity(), 8u);
  const Bytes big(100, 7);
  os.writeBytes(big.data(), big.size());  // length 5 + 100 beats 16
  EXPECT_EQ(os.capacity(), 105u);
  EXPECT_EQ(os.length(), 105u);
  // Clearing resets the length and keeps the memory for the next message.
  os.clear();
  EXPECT_EQ(os.length(), 0u);
  EXPECT_EQ(os.capacity(), 105u);
}

TEST(RfbFdStreams, ItemsStraddlingReadsArriveWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A small buffer makes every item cross a refill.
  rdr::FdInStream in(fds[0], 10000, 6, true);
  // Writing on its own thread lets refills and flushes interleave. The descriptor is captured by
  // value and closed at the end, which the reader sees as end of stream.
  std::thread writer([fd = fds[1]] {
    // Five bytes hold one number and a quarter, so the writing side has to flush between items as
    // well.
    rdr::FdOutStream out(fd, 10000, 5);
    // The product wraps modulo 2^32 and spreads over all four bytes, so a lost or swapped byte
    // shows up as a wrong number.
    for (uint32_t i = 0; i < 1000; i++) out.writeU32(i * 2654435761u);
    out.flush();
    EXPECT_EQ(out.length(), 4000u);
    ::close(fd);
  });
  for (uint32_t i = 0; i < 1000; i++) ASSERT_EQ(in.readU32(), i * 2654435761u);
  EXPECT_EQ(in.pos(), 4000u);
  // With the write end closed this is an end of stream, not a timeout.
  EXPECT_THROW(in.readU8(), rdr::EndOfStream);
  writer.join();
}

TEST(RfbFdStreams, ItemLargerThanTheBufferIsRefused) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    // The pipe is empty, so the exception must come from the size check: 4 bytes can never fit in
    // a buffer of 2.
    rdr::FdInStream in(fds[0], 1000, 2, true);
    try {
      in.readU32();
      ADD_FAILURE() << "no exception";
    } catch (const rdr::Exception& e) {
      EXPECT_STREQ(e.str(), "FdInStream overrun: max itemSize exceeded");
    }
  }
  {
    // The read end is closed by now, so the refusal has to come before any byte is written.
    rdr::FdOutStream out(fds[1], 1000, 2);
    try {
      out.writeU32(1);
      ADD_FAILURE() << "no exception";
    } catch (const rdr::Exception& e) {
      EXPECT_STREQ(e.str(), "FdOutStream overrun: max itemSize exceeded");
    }
  }
  ::close(fds[1]);
}

TEST(RfbFdStreams, SilentPeerTimesOut) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Waits 10 milliseconds. The write end stays open until after the check, since closing it
  // earlier would give an end of stream instead.
  rdr::FdInStream in(fds[0], 10, 0, true);
  EXPECT_THROW(in.readU8(), rdr::TimedOut);
  ::close(fds[1]);
}

TEST(RfbException, MessagesAreCutAt255Characters) {
  EXPECT_STREQ(rdr::Exception().str(), "Exception");
  EXPECT_STREQ(rdr::TimedOut().str(), "Timed out");
  const std::string longText(400, 'm');
  rdr::Exception e(longText.c_str());
  EXPECT_EQ(std::string(e.what()), std::string(255, 'm'));
  // A text of exactly 255 characters sits on the limit and must come through uncut.
  const std::string exact(255, 'n');
  EXPECT_EQ(std::string(rdr::Exception(exact.c_str()).what()), exact);
}

TEST(RfbException, SystemExceptionNamesTheErrorAndItsNumber) {
  rdr::SystemException e("write", EPIPE);
  // The expected text is built with strerror, because its wording differs between platforms.
  EXPECT_EQ(std::string(e.str()), std::string("write: ") + std::strerror(EPIPE) + " (" + std::to_string(EPIPE) + ")");
  EXPECT_EQ(e.err, EPIPE);
  // A long message keeps the limit.
  const std::string longText(300, 'k');
  // The limit covers the whole text: 300 characters of prefix leave no room for the error and its
  // number.
  EXPECT_EQ(std::strlen(rdr::SystemException(longText.c_str(), EPIPE).str()), 255u);
}

}  // namespace
