// The zlib streams against bare zlib: inflating a server's persistent stream
// rectangle by rectangle, deflating for it, and refusing corrupt input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rdr/exception.h"
#include "rdr/memoutstream.h"
#include "rdr/zlibinstream.h"
#include "rdr/zliboutstream.h"
#include "vnchost/cvnchostinstream.h"
#include "vnchost/cvnchostoutstream.h"
#include "vnchost/vncdatasink.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like data that compresses well but not to nothing.
Bytes MakeData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>((i % 61 < 40) ? 'a' + (i % 7) : rng() & 0xff);
  return out;
}

// A server's persistent deflate stream: each piece ends with a sync flush,
// as an RFB server ends each rectangle.
class BareDeflater {
 public:
  BareDeflater() { EXPECT_EQ(deflateInit(&zs_, 6), Z_OK); }
  ~BareDeflater() { deflateEnd(&zs_); }
  Bytes Piece(const Bytes& in) {
    Bytes out(compressBound(in.size()) + 64);
    zs_.next_in = const_cast<Bytes::value_type*>(in.data());
    zs_.avail_in = static_cast<uInt>(in.size());
    zs_.next_out = out.data();
    zs_.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs_, Z_SYNC_FLUSH), Z_OK);
    EXPECT_EQ(zs_.avail_in, 0u);
    out.resize(out.size() - zs_.avail_out);
    return out;
  }

 private:
  z_stream zs_{};
};

Bytes Inflate(const Bytes& in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  Bytes out(1 << 20);
  zs.next_in = const_cast<Bytes::value_type*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_SYNC_FLUSH);
  EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END);
  out.resize(out.size() - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

TEST(RfbZlibInStream, InflatesAPersistentStreamRectangleByRectangle) {
  BareDeflater server;
  rdr::ZlibInStream zis;  // lives across rectangles, as the decoder's does
  for (uint32_t rect = 0; rect < 5; rect++) {
    SCOPED_TRACE(rect);
    const Bytes plain = MakeData(20000 + rect * 7001, rect);
    Bytes frame = {0xAA};  // the byte in front of the rectangle's data
    const Bytes z = server.Piece(plain);
    frame.insert(frame.end(), z.begin(), z.end());
    frame.push_back(0xBB);  // the next message's first byte
    vnchost::CVNCHostInStream is;
    is.SetData(frame.data(), frame.size());
    ASSERT_EQ(is.readU8(), 0xAA);
    zis.setUnderlying(&is, z.size());
    Bytes got(plain.size());
    // Mixed item sizes, as a decoder reads them.
    size_t i = 0;
    while (i + 4 <= got.size() && i < 1000) {
      const uint32_t v = zis.readU32();
      got[i] = v >> 24, got[i + 1] = v >> 16, got[i + 2] = v >> 8, got[i + 3] = v;
      i += 4;
    }
    zis.readBytes(got.data() + i, got.size() - i);
    EXPECT_EQ(got, plain);
    zis.reset();
    EXPECT_EQ(is.readU8(), 0xBB) << "the compressed bytes are all consumed";
  }
}

TEST(RfbZlibInStream, StreamFedInSmallPiecesKeepsItsState) {
  // One rectangle's compressed data split over many byte counts of 1 to 7
  // bytes, with a buffer of 8 bytes: every read crosses a piece.
  BareDeflater server;
  const Bytes plain = MakeData(5000, 9);
  const Bytes z = server.Piece(plain);
  rdr::ZlibInStream zis(8);
  Bytes got;
  size_t at = 0;
  std::mt19937 rng(3);
  while (at < z.size()) {
    const size_t n = std::min<size_t>(z.size() - at, 1 + rng() % 7);
    vnchost::CVNCHostInStream is;
    is.SetData(z.data() + at, n);
    zis.setUnderlying(&is, n);
    // Read what this piece yields, one byte at a time, until it is spent.
    while (true) {
      if (zis.getptr() == zis.getend() && zis.overrun(1, 1) == 0) break;
      got.push_back(zis.readU8());
    }
    EXPECT_EQ(zis.bytesLeft(), 0u);
    at += n;
  }
  EXPECT_EQ(got, plain);
}

TEST(RfbZlibInStream, ExhaustedByteCountGivesZeroFromOverrunAndEndOfStreamToReads) {
  BareDeflater server;
  const Bytes z = server.Piece(Bytes{1, 2, 3});
  vnchost::CVNCHostInStream is;
  is.SetData(z.data(), z.size());
  rdr::ZlibInStream zis;
  zis.setUnderlying(&is, z.size());
  uint8_t b[3];
  zis.readBytes(b, 3);
  EXPECT_EQ(zis.overrun(1, 1), 0u);
  EXPECT_THROW(zis.readU8(), rdr::EndOfStream);
}

TEST(RfbZlibInStream, ResetDropsUnreadDataAndKeepsTheStateInStep) {
  BareDeflater server;
  const Bytes first = MakeData(30000, 1);
  const Bytes second = MakeData(3000, 2);
  const Bytes z1 = server.Piece(first);
  const Bytes z2 = server.Piece(second);
  rdr::ZlibInStream zis(1024);
  vnchost::CVNCHostInStream is;
  is.SetData(z1.data(), z1.size());
  zis.setUnderlying(&is, z1.size());
  EXPECT_EQ(zis.readU8(), first[0]);  // most of the rectangle left unread
  zis.reset();
  EXPECT_FALSE(is.HasData());
  is.SetData(z2.data(), z2.size());
  zis.setUnderlying(&is, z2.size());
  Bytes got(second.size());
  zis.readBytes(got.data(), got.size());
  EXPECT_EQ(got, second);
}

TEST(RfbZlibInStream, CorruptInputThrowsAClearError) {
  BareDeflater server;
  const Bytes good = server.Piece(MakeData(4000, 5));
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes flipped = good;
  flipped[0] ^= 0xff;  // header
  Bytes garbage(200);
  for (size_t i = 0; i < garbage.size(); i++) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  // A finished stream followed by more bytes: nothing more can come out.
  Bytes ended(compressBound(10) + 16);
  uLongf endedLen = ended.size();
  const Bytes ten(10, 'z');
  ASSERT_EQ(compress(ended.data(), &endedLen, ten.data(), ten.size()), Z_OK);
  ended.resize(endedLen);
  ended.insert(ended.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  const Case cases[] = {{"bad header", flipped}, {"garbage", garbage}, {"ended stream", ended}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vnchost::CVNCHostInStream is;
    is.SetData(c.data.data(), c.data.size());
    rdr::ZlibInStream zis;
    zis.setUnderlying(&is, c.data.size());
    Bytes out(100000);
    try {
      zis.readBytes(out.data(), out.size());
      ADD_FAILURE() << "no exception";
    } catch (const rdr::EndOfStream&) {
      ADD_FAILURE() << "corrupt data taken for a short stream";
    } catch (const rdr::Exception& e) {
      EXPECT_STREQ(e.str(), "ZlibInStream: inflate failed");
    }
  }
}

TEST(RfbZlibInStream, ByteCountBeyondTheFrameThrowsEndOfStream) {
  BareDeflater server;
  const Bytes z = server.Piece(MakeData(10000, 4));
  vnchost::CVNCHostInStream is;
  is.SetData(z.data(), z.size() / 2);  // the frame ends inside the rectangle
  rdr::ZlibInStream zis;
  zis.setUnderlying(&is, z.size());
  Bytes out(10000);
  EXPECT_THROW(zis.readBytes(out.data(), out.size()), rdr::EndOfStream);
}

TEST(RfbZlibInStream, MisuseIsReportedByName) {
  rdr::ZlibInStream zis(4);
  try {
    zis.readU8();
    ADD_FAILURE();
  } catch (const rdr::Exception& e) {
    EXPECT_STREQ(e.str(), "ZlibInStream overrun: no underlying stream");
  }
  try {
    zis.overrun(5, 1);
    ADD_FAILURE();
  } catch (const rdr::Exception& e) {
    EXPECT_STREQ(e.str(), "ZlibInStream overrun: max itemSize exceeded");
  }
}

TEST(RfbZlibOutStream, EachFlushIsInflatableByBareZlib) {
  rdr::MemOutStream mem(16);
  rdr::ZlibOutStream zos(&mem, 64, 6);  // small buffer: writes overrun often
  z_stream client{};
  ASSERT_EQ(inflateInit(&client), Z_OK);
  size_t taken = 0;
  for (uint32_t rect = 0; rect < 4; rect++) {
    SCOPED_TRACE(rect);
    const Bytes plain = MakeData(3000 + 1000 * rect, 10 + rect);
    for (size_t i = 0; i + 4 <= 40; i += 4) zos.writeU32(plain[i] << 24 | plain[i + 1] << 16 | plain[i + 2] << 8 | plain[i + 3]);
    zos.writeBytes(plain.data() + 40, plain.size() - 40);
    zos.flush();
    // Everything written is out: bare zlib inflates it from this flush's
    // bytes alone, with the state carried over from the earlier ones.
    Bytes got(plain.size() + 16);
    client.next_in = const_cast<uint8_t*>(mem.data()) + taken;
    client.avail_in = static_cast<uInt>(mem.length() - taken);
    client.next_out = got.data();
    client.avail_out = static_cast<uInt>(got.size());
    ASSERT_EQ(inflate(&client, Z_SYNC_FLUSH), Z_OK);
    EXPECT_EQ(client.avail_in, 0u);
    got.resize(got.size() - client.avail_out);
    EXPECT_EQ(got, plain);
    taken = mem.length();
  }
  inflateEnd(&client);
}

TEST(RfbZlibStreams, RoundTripThroughBothStreams) {
  const Bytes plain = MakeData(200000, 77);
  rdr::MemOutStream mem;
  {
    rdr::ZlibOutStream zos(&mem, 0, 1);
    zos.writeBytes(plain.data(), plain.size());
    zos.flush();
    EXPECT_EQ(zos.length(), plain.size());
  }
  EXPECT_EQ(Inflate(Bytes(mem.data(), mem.data() + mem.length())), plain);
  vnchost::CVNCHostInStream is;
  is.SetData(mem.data(), mem.length());
  rdr::ZlibInStream zis;
  zis.setUnderlying(&is, mem.length());
  Bytes got(plain.size());
  zis.readBytes(got.data(), got.size());
  EXPECT_EQ(got, plain);
  EXPECT_EQ(zis.pos(), plain.size());
}

TEST(RfbZlibInStream, DamagedStreamsEndInDataOrAnExceptionNeverACrashOrHang) {
  // Seeded damage to a good stream (flipped, dropped and cut bytes) and
  // plain noise, read with several item sizes.
  BareDeflater server;
  const Bytes plain = MakeData(6000, 21);
  const Bytes good = server.Piece(plain);
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; round++) {
    Bytes z = good;
    switch (round % 4) {
      case 0:
        for (int k = 0; k < 1 + round % 5; k++) z[rng() % z.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        break;
      case 1:
        z.erase(z.begin() + static_cast<long>(rng() % z.size()));
        break;
      case 2:
        z.resize(rng() % z.size());
        break;
      default:
        z.resize(1 + rng() % 3000);
        for (uint8_t& b : z) b = static_cast<uint8_t>(rng());
        break;
    }
    vnchost::CVNCHostInStream is;
    is.SetData(z.data(), z.size());
    rdr::ZlibInStream zis(static_cast<size_t>(64 << (round % 3)));
    // The byte count may claim more than the frame holds.
    zis.setUnderlying(&is, z.size() + (round % 7 == 0 ? 100 : 0));
    size_t got = 0;
    try {
      while (got < (size_t{64} << 20)) {
        const size_t item = 1 + round % 4;
        uint8_t buf[4];
        zis.readBytes(buf, item);
        got += item;
      }
      ADD_FAILURE() << "the stream did not end, round " << round;
    } catch (const rdr::Exception&) {
    }
    EXPECT_LE(is.Position(), z.size());
    try {
      zis.reset();
    } catch (const rdr::Exception&) {
    }
  }
}

TEST(RfbZlibOutStream, IntoTheViewerOutputStreamGrowsInLargeSteps) {
  // The viewer's output stream grows by exactly what is asked for; deflating
  // into it must not ask a byte at a time.
  class Sink : public vnchost::IVncDataSink {
   public:
    void SendVncData(const uint8_t* data, uint32_t length) override { frame.assign(data, data + length); }
    Bytes frame;
  } sink;
  vnchost::CVNCHostOutStream host(&sink, 16);
  Bytes noise(50000);
  std::mt19937 rng(8);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  size_t grows = 0;
  size_t lastCapacity = host.capacity();
  {
    rdr::ZlibOutStream zos(&host, 4096, 6);
    for (size_t at = 0; at < noise.size(); at += 1000) {
      zos.writeBytes(noise.data() + at, 1000);
      if (host.capacity() != lastCapacity) grows++, lastCapacity = host.capacity();
    }
    zos.flush();
    if (host.capacity() != lastCapacity) grows++;
  }
  host.flush();
  EXPECT_LE(grows, 20u);
  EXPECT_EQ(Inflate(sink.frame), noise);
}

}  // namespace
