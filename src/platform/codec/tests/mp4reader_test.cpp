// The reading side of the file-based encoder: boxes with every size form,
// and movies written by hand with 1-, 2- and 4-byte NAL length fields read
// back into frames, whole or while they grow, with key frames and picture
// order as the slices give them; and a movie of our own movie writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/codec/avencoder.h"
#include "platform/codec/moviewriter.h"
#include "platform/codec/mp4atom.h"
#include "platform/codec/nalunit.h"

namespace {

using namespace platform::codec;

class TempDir {
 public:
  TempDir() {
    std::string t = "/tmp/korvana_mp4_XXXXXX";
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

Bytes Box(const char* type, const Bytes& payload) {
  Bytes b;
  Put32(b, static_cast<uint32_t>(payload.size() + 8));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

void WriteFile(const std::string& path, const Bytes& b) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(b.size()), write(fd, b.data(), b.size()));
  close(fd);
}

void AppendFile(const std::string& path, const uint8_t* p, size_t n) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(n), write(fd, p, n));
  close(fd);
}

TEST(MP4AtomTest, ChildrenOfEverySizeForm) {
  TempDir dir;
  // Inside 'moov': a plain box, a 64-bit box, a 'uuid' box, a box of size 0.
  Bytes big;
  Put32(big, 1);
  big.insert(big.end(), {'b', 'i', 'g', ' '});
  Put32(big, 0);
  Put32(big, 16 + 3);
  big.insert(big.end(), {7, 8, 9});
  Bytes uuid = Box("uuid", Bytes(16 + 2, 0xEE));
  Bytes rest = {0, 0, 0, 0, 'r', 'e', 's', 't', 1, 2, 3, 4, 5};
  Bytes moov = Box("moov", Cat({Box("abcd", {1, 2}), big, uuid, rest}));
  WriteFile(dir.File("a.mp4"), Cat({Box("ftyp", {'i', 's', 'o', 'm'}), moov}));

  const int fd = open(dir.File("a.mp4").c_str(), O_RDONLY);
  auto root = MP4Atom::atomAt(0, 12 + static_cast<int64_t>(moov.size()), 0, fd);
  auto m = root->childOfType(FourCC("moov"), 0);
  ASSERT_NE(nullptr, m);
  struct Want {
    uint32_t type;
    int64_t length;
    uint8_t first;
  } want[] = {{FourCC("abcd"), 2, 1}, {FourCC("big "), 3, 7}, {FourCC("uuid"), 2, 0xEE}, {FourCC("rest"), 5, 1}};
  for (const Want& w : want) {
    auto c = m->nextChild();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(w.type, c->type());
    EXPECT_EQ(w.length, c->length());
    uint8_t b = 0;
    ASSERT_TRUE(c->readAt(0, 1, &b));
    EXPECT_EQ(w.first, b);
    EXPECT_FALSE(c->readAt(0, c->length() + 1, &b));
  }
  EXPECT_EQ(nullptr, m->nextChild());
  EXPECT_NE(nullptr, m->childOfType(FourCC("rest"), 0));
  close(fd);
}

TEST(MP4AtomTest, BoxesThatDoNotFitGiveNone) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes payload;
  } cases[] = {
      {"passes the end", Cat({{0, 0, 0, 40, 'a', 'b', 'c', 'd'}, Bytes(8, 0)})},
      {"64-bit top bit", Cat({{0, 0, 0, 1, 'a', 'b', 'c', 'd', 0x80, 0, 0, 0, 0, 0, 0, 20}, Bytes(4, 0)})},
      {"64-bit beyond", Cat({{0, 0, 0, 1, 'a', 'b', 'c', 'd', 0, 0, 0, 1, 0, 0, 0, 0}, Bytes(4, 0)})},
      {"smaller than its header", {0, 0, 0, 4, 'a', 'b', 'c', 'd'}},
      {"uuid without its id", Cat({{0, 0, 0, 12, 'u', 'u', 'i', 'd'}, Bytes(4, 0)})},
      {"7 bytes", {0, 0, 0, 7, 'a', 'b', 'c'}},
  };
  for (const Case& c : cases) {
    WriteFile(dir.File("b.mp4"), c.payload);
    const int fd = open(dir.File("b.mp4").c_str(), O_RDONLY);
    auto root = MP4Atom::atomAt(0, static_cast<int64_t>(c.payload.size()), 0, fd);
    EXPECT_EQ(nullptr, root->nextChild()) << c.name;
    close(fd);
  }
}

// Bits of hand-written NAL units.
class BitWriter {
 public:
  void Bit(uint32_t b) {
    cur_ = static_cast<uint8_t>(cur_ << 1 | (b & 1));
    if (++n_ == 8) Flush();
  }
  void Bits(uint32_t v, int count) {
    for (int i = count - 1; i >= 0; --i) Bit(v >> i);
  }
  void UE(uint32_t v) {
    const uint32_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    Bits(0, len);
    Bits(x, len + 1);
  }
  void AlignZero() {
    while (n_ != 0) Bit(0);
  }
  Bytes Finish() {
    Bit(1);  // rbsp stop bit
    while (n_ != 0) Bit(0);
    return out_;
  }

 private:
  void Flush() {
    out_.push_back(cur_);
    cur_ = 0;
    n_ = 0;
  }
  Bytes out_;
  uint8_t cur_ = 0;
  int n_ = 0;
};

Bytes Nal(uint8_t header, BitWriter& w) {
  Bytes b = {header};
  Bytes body = w.Finish();
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Baseline, 320 x 240, 4 frame_num bits, POC type 0 with 4 LSB bits.
Bytes HandSps() {
  BitWriter w;
  w.Bits(66, 8);
  w.Bits(0, 8);
  w.Bits(30, 8);
  w.UE(0);  // sps id
  w.UE(0);  // log2_max_frame_num - 4
  w.UE(0);  // poc type
  w.UE(0);  // log2_max_poc_lsb - 4
  w.UE(1);  // ref frames
  w.Bit(0);
  w.UE(19);  // 20 macroblocks wide
  w.UE(14);  // 15 high
  w.Bit(1);  // frame_mbs_only
  w.Bit(1);  // direct_8x8
  w.Bit(0);  // cropping
  w.Bit(0);  // vui
  return Nal(0x67, w);
}

Bytes HandPps() {
  BitWriter w;
  w.UE(0);
  w.UE(0);
  w.Bit(0);
  w.Bit(0);  // bottom_field_pic_order_in_frame_present
  return Nal(0x68, w);
}

// A slice: IDR (type 5), a reference P slice or a non-reference B slice,
// with a marker byte that names the frame.
Bytes Slice(int type, int refIdc, int frameNum, int pocLsb, uint8_t marker, int firstMb = 0) {
  BitWriter w;
  w.UE(static_cast<uint32_t>(firstMb));
  w.UE(type == 5 ? 7 : (refIdc == 0 ? 6 : 5));
  w.UE(0);
  w.Bits(static_cast<uint32_t>(frameNum), 4);
  if (type == 5) w.UE(0);
  w.Bits(static_cast<uint32_t>(pocLsb), 4);
  w.Bit(1);  // keeps the aligning zeros from forming a start code
  w.AlignZero();
  w.Bits(marker, 8);
  return Nal(static_cast<uint8_t>(refIdc << 5 | type), w);
}

Bytes AvcC(int lengthSize, const Bytes& sps, const Bytes& pps) {
  Bytes b = {1, sps[1], sps[2], sps[3], static_cast<uint8_t>(0xFC | (lengthSize - 1)), 0xE1};
  b.push_back(static_cast<uint8_t>(sps.size() >> 8));
  b.push_back(static_cast<uint8_t>(sps.size()));
  b.insert(b.end(), sps.begin(), sps.end());
  b.push_back(1);
  b.push_back(static_cast<uint8_t>(pps.size() >> 8));
  b.push_back(static_cast<uint8_t>(pps.size()));
  b.insert(b.end(), pps.begin(), pps.end());
  return b;
}

// A movie whose first (disabled) track is not the video and whose video
// track carries the avcC record, at the offsets the reader looks at.
Bytes ParamsMovie(const Bytes& avcC) {
  Bytes avc1(78, 0);  // the visual sample entry before its boxes
  avc1 = Cat({avc1, Box("avcC", avcC)});
  Bytes stsd = Cat({{0, 0, 0, 0, 0, 0, 0, 1}, Box("avc1", avc1)});
  Bytes stbl = Box("stbl", Box("stsd", stsd));
  Bytes trakOn = Box("trak", Cat({Box("tkhd", {0, 0, 0, 3, 0, 0}), Box("mdia", Box("minf", stbl))}));
  Bytes trakOff = Box("trak", Cat({Box("tkhd", {0, 0, 0, 2, 0, 0}), Box("mdia", Box("minf", Bytes{}))}));
  return Cat({Box("ftyp", {'i', 's', 'o', 'm'}), Box("moov", Cat({Box("mvhd", Bytes(8, 0)), trakOff, trakOn}))});
}

struct Got {
  uint8_t marker;
  bool key;
  size_t units;
};

// The marker byte of the frame's first slice (the byte before the stop bit's).
uint8_t MarkerOf(const EncodedFrame& f) {
  for (size_t i = 0; i < f.unitCount(); ++i) {
    const int type = f.unit(i)[0] & 0x1F;
    if (type == 1 || type == 5) return f.unit(i)[f.unitSize(i) - 2];
  }
  return 0;
}

// Frames I0 P4 B2 P8 B6 | I0 P4: frames go out in stored order once a higher
// POC or an IDR comes; the last frames wait.
TEST(MovieReaderTest, HandWrittenMoviesWithEachLengthFieldSize) {
  for (int lengthSize : {1, 2, 4}) {
    SCOPED_TRACE(lengthSize);
    TempDir dir;
    const Bytes sps = HandSps(), pps = HandPps();
    WriteFile(dir.File("params.mp4"), ParamsMovie(AvcC(lengthSize, sps, pps)));

    // The IDR frame has two slices; units of other kinds in front of frames.
    std::vector<Bytes> units = {sps,
                                pps,
                                Slice(5, 3, 0, 0, 0xA0),
                                Slice(5, 3, 0, 0, 0xA0, 150),
                                Slice(1, 2, 1, 4, 0xA1),
                                Slice(1, 0, 2, 2, 0xA2),
                                Slice(1, 2, 2, 8, 0xA3),
                                Bytes{0x06, 0x05, 0x01, 0x00, 0x80},  // SEI
                                Slice(1, 0, 3, 6, 0xA4),
                                sps,
                                pps,
                                Slice(5, 3, 0, 0, 0xA5),
                                Slice(1, 2, 1, 4, 0xA6)};
    Bytes media;
    for (const Bytes& u : units) {
      for (int s = (lengthSize - 1) * 8; s >= 0; s -= 8) media.push_back(static_cast<uint8_t>(u.size() >> s));
      media.insert(media.end(), u.begin(), u.end());
    }
    Bytes head = Cat({Box("ftyp", {'i', 's', 'o', 'm'}), Box("free", Bytes(5, 0)), Box("wide", {})});
    Bytes mdatHeader = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
    WriteFile(dir.File("capture1.mp4"), head);

    std::vector<Got> got;
    MovieReader reader([&](const EncodedFrame& f, bool key) { got.push_back({MarkerOf(f), key, f.unitCount()}); });
    ASSERT_TRUE(reader.parseParams(dir.File("params.mp4")));
    EXPECT_EQ(lengthSize, reader.lengthSize());
    ASSERT_TRUE(reader.openFile(dir.File("capture1.mp4")));
    reader.onFileUpdate();
    // The media data arrives in pieces of 3 bytes, cutting length fields and units.
    Bytes rest = Cat({mdatHeader, media});
    for (size_t i = 0; i < rest.size(); i += 3) {
      AppendFile(dir.File("capture1.mp4"), rest.data() + i, std::min<size_t>(3, rest.size() - i));
      reader.onFileUpdate();
    }
    const std::vector<Got> want = {{0xA0, true, 4}, {0xA1, false, 1}, {0xA2, false, 1},
                                   {0xA3, false, 1}, {0xA4, false, 2}, {0xA5, true, 3}};
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(want[i].marker, got[i].marker) << i;
      EXPECT_EQ(want[i].key, got[i].key) << i;
      EXPECT_EQ(want[i].units, got[i].units) << i;
    }
  }
}

// A finished file: the reader hands out what is left up to the end of the
// media data box its size names, and nothing after it.
TEST(MovieReaderTest, FinishedFileIsReadToTheEndOfItsMediaData) {
  TempDir dir;
  const Bytes sps = HandSps(), pps = HandPps();
  WriteFile(dir.File("params.mp4"), ParamsMovie(AvcC(2, sps, pps)));
  Bytes media;
  for (const Bytes& u : {Slice(5, 3, 0, 0, 0xB0), Slice(1, 2, 1, 2, 0xB1), Slice(1, 2, 2, 4, 0xB2)}) {
    media.push_back(static_cast<uint8_t>(u.size() >> 8));
    media.push_back(static_cast<uint8_t>(u.size()));
    media.insert(media.end(), u.begin(), u.end());
  }
  Bytes mdat = Box("mdat", media);
  WriteFile(dir.File("c.mp4"), Cat({Box("ftyp", {'m', 'p', '4', '2'}), mdat, Box("moov", Bytes(30, 0x11))}));
  std::vector<Got> got;
  MovieReader reader([&](const EncodedFrame& f, bool key) { got.push_back({MarkerOf(f), key, f.unitCount()}); });
  ASSERT_TRUE(reader.parseParams(dir.File("params.mp4")));
  ASSERT_TRUE(reader.openFile(dir.File("c.mp4")));
  reader.finishFile();
  // B2 still waits as the last, pending frame; B1 waits in the store.
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(0xB0, got[0].marker);
  EXPECT_TRUE(got[0].key);
}

TEST(MovieReaderTest, DamagedLengthFieldStopsReadingWithoutHarm) {
  TempDir dir;
  WriteFile(dir.File("params.mp4"), ParamsMovie(AvcC(4, HandSps(), HandPps())));
  Bytes media = {0x7F, 0xFF, 0xFF, 0xFF, 0x65, 0x88};
  WriteFile(dir.File("d.mp4"), Cat({Box("ftyp", {'m', 'p', '4', '2'}), Box("mdat", media)}));
  int frames = 0;
  MovieReader reader([&](const EncodedFrame&, bool) { ++frames; });
  ASSERT_TRUE(reader.parseParams(dir.File("params.mp4")));
  ASSERT_TRUE(reader.openFile(dir.File("d.mp4")));
  reader.onFileUpdate();
  reader.finishFile();
  EXPECT_EQ(0, frames);
}

TEST(MovieReaderTest, ParamsWithoutAnEnabledVideoTrackAreRefused) {
  TempDir dir;
  Bytes noTrack = Cat({Box("ftyp", {'i', 's', 'o', 'm'}), Box("moov", Box("mvhd", Bytes(8, 0)))});
  WriteFile(dir.File("p.mp4"), noTrack);
  MovieReader reader(nullptr);
  EXPECT_FALSE(reader.parseParams(dir.File("p.mp4")));
  Bytes badAvcC = AvcC(4, HandSps(), HandPps());
  badAvcC.resize(9);
  WriteFile(dir.File("q.mp4"), ParamsMovie(badAvcC));
  EXPECT_FALSE(reader.parseParams(dir.File("q.mp4")));
  EXPECT_FALSE(reader.parseParams(dir.File("missing.mp4")));
}

// Our movie writer's own file, read back whole: the avcC record names the
// picture size, every frame is there, the first is a key frame.
// Without a VAAPI device the writer encodes with x264: with no render node
// at all, and with a node that is no device (the device cannot be made, so
// the hardware path is given up and x264 takes over); either way the movie
// is written.
TEST(MovieWriterTest, WithoutAVaapiDeviceX264WritesTheMovie) {
  struct Case {
    const char* what;
    bool fakeNode;
  };
  for (const Case c : {Case{"no render node", false}, Case{"a render node that is no device", true}}) {
    TempDir dir;
    const std::string dri = dir.File("dri");
    ASSERT_EQ(0, mkdir(dri.c_str(), 0700));
    if (c.fakeNode) {
      const int fd = open((dri + "/renderD128").c_str(), O_CREAT | O_RDWR, 0600);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    setenv("KORVANA_DRI_DIR", dri.c_str(), 1);
    auto writer = VideoEncoder::encoderForPath(dir.File("w.mp4"), 120, 160, 15, 10, 200000);
    unsetenv("KORVANA_DRI_DIR");
    ASSERT_NE(nullptr, writer) << c.what;
    EXPECT_STREQ("libx264", writer->encoderName()) << c.what;
    PixelBuffer pic(PixelBuffer::Format::kBGRA, 160, 120);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(writer->encodePixerBufferFrame(pic)) << c.what;
    writer->finishWithCompletionHandler(nullptr);
    MovieReader reader([](const EncodedFrame&, bool) {});
    EXPECT_TRUE(reader.parseParams(dir.File("w.mp4"))) << c.what;
  }
}

TEST(MovieReaderTest, ReadsAMovieOfOurWriter) {
  TempDir dir;
  auto writer = VideoEncoder::encoderForPath(dir.File("w.mp4"), 240, 320, 15, 10, 400000);
  ASSERT_NE(nullptr, writer);
  PixelBuffer pic(PixelBuffer::Format::kI420, 320, 240);
  for (int i = 0; i < 25; ++i) {
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) pic.plane(0)[y * pic.stride(0) + x] = static_cast<uint8_t>(x + y + 4 * i);
    ASSERT_TRUE(writer->encodePixerBufferFrame(pic));
  }
  bool done = false;
  writer->finishWithCompletionHandler([&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_FALSE(writer->encodePixerBufferFrame(pic));

  std::vector<bool> keys;
  MovieReader reader([&](const EncodedFrame&, bool key) { keys.push_back(key); });
  ASSERT_TRUE(reader.parseParams(dir.File("w.mp4")));
  avcCHeader h;
  ASSERT_TRUE(h.Parse(reader.avcC().data(), reader.avcC().size()));
  NALUnit spsUnit(h.sps().data(), h.sps().size());
  SeqParamSet sps;
  ASSERT_TRUE(sps.Parse(&spsUnit));
  EXPECT_EQ(320, sps.EncodedWidth());
  EXPECT_EQ(240, sps.EncodedHeight());
  EXPECT_EQ(100, sps.Profile());
  ASSERT_TRUE(reader.openFile(dir.File("w.mp4")));
  reader.finishFile();
  // 25 frames, the last pending and the one before it stored.
  ASSERT_EQ(23u, keys.size());
  EXPECT_TRUE(keys[0]);
  EXPECT_TRUE(keys[10]);  // key-frame interval 10
  EXPECT_TRUE(keys[20]);
  EXPECT_FALSE(keys[1]);
}

}  // namespace
