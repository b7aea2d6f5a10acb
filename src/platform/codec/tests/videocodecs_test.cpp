// The file-based encoder end to end and the delegate classes over it:
// pictures go in, Annex-B frames come out (key frames with their parameter
// sets) that decode back to the pictures through VideoDecoderEx; capture
// files are used in turn; output never passes the caller's buffer; nothing
// is written in the working directory.
#include "platform/codec/videocodecs.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <libyuv.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera/testpattern.h"
#include "platform/codec/codeclog.h"
#include "servers/videopattern/videopattern.h"

namespace {

using namespace platform::codec;
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSeed = 11;
constexpr auto kBound = std::chrono::seconds(60);

PixelBuffer PatternBgra(int w, int h, uint64_t index) {
  PixelBuffer b(PixelBuffer::Format::kBGRA, w, h);
  platform::camera::RenderTestPattern(kSeed, index, b.plane(0), w, h, b.stride(0));
  return b;
}

// Collects encoded frames from the encoder's reading thread.
class Frames : public H264EncoderDelegate {
 public:
  void encoderOutput(MyH264VideoEncoder*, const uint8_t* data, size_t length, bool key) override {
    std::lock_guard<std::mutex> l(mu_);
    frames_.emplace_back(Bytes(data, data + length), key);
    cv_.notify_all();
  }
  // Waits (bounded) until at least n frames came.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, kBound, [&] { return frames_.size() >= n; });
  }
  std::vector<std::pair<Bytes, bool>> Take() {
    std::lock_guard<std::mutex> l(mu_);
    return frames_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<Bytes, bool>> frames_;
};

class Pictures : public VideoDecoderDelegate {
 public:
  void decoderOutput(VideoDecoderEx*, const uint8_t* data, size_t length) override {
    pictures.emplace_back(data, data + length);
  }
  std::vector<Bytes> pictures;
};

// Unit types of an Annex-B frame with the start code length of each.
std::vector<std::pair<int, int>> Units(const Bytes& s) {
  std::vector<std::pair<int, int>> out;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      const int code = (i > 0 && s[i - 1] == 0) ? 4 : 3;
      out.emplace_back(s[i + 3] & 0x1F, code);
      i += 2;
    }
  }
  return out;
}

TEST(MyH264VideoEncoderTest, FramesComeBackAsAnnexBAndDecodeToThePictures) {
  const int w = 320, h = 240;
  Frames frames;
  auto enc = VideoCodecFactory::CreateVideoEncoder();
  enc->delegate = &frames;
  enc->inPicWidth = w;
  enc->inPicHeight = h;
  enc->frameRate = 15;
  enc->keyFrameInterval = 10;
  enc->bitRate = 500000;
  enc->startEncoder();
  const int count = 24;
  for (int i = 0; i < count; ++i) enc->encodePixelBuffer(PatternBgra(w, h, static_cast<uint64_t>(i)));
  // The last picture waits as the pending frame, the one before in the
  // picture-order store.
  ASSERT_TRUE(frames.WaitFor(count - 2));
  enc->stopEncoder();
  auto got = frames.Take();
  ASSERT_EQ(static_cast<size_t>(count - 2), got.size());

  VideoDecoderEx dec;
  Pictures pictures;
  dec.delegate = &pictures;
  dec.inPicWidth = w;
  dec.inPicHeight = h;
  dec.outputFormat = 0;
  dec.startDecoder();
  ASSERT_TRUE(dec.started());
  for (size_t i = 0; i < got.size(); ++i) {
    const auto units = Units(got[i].first);
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(i % 10 == 0, got[i].second) << i;
    if (got[i].second) {
      ASSERT_GE(units.size(), 3u);
      EXPECT_EQ(std::make_pair(7, 4), units[0]);
      EXPECT_EQ(std::make_pair(8, 4), units[1]);
      bool idr = false;
      for (size_t k = 2; k < units.size(); ++k) {
        EXPECT_EQ(3, units[k].second);
        idr = idr || units[k].first == 5;
      }
      EXPECT_TRUE(idr);
    } else {
      for (auto u : units) EXPECT_EQ(4, u.second);
    }
    dec.decodeBuffer(got[i].first.data(), got[i].first.size());
    ASSERT_EQ(i + 1, pictures.pictures.size()) << i;
    ASSERT_EQ(static_cast<size_t>(w * h * 4), pictures.pictures.back().size());
    const auto r = servers::videopattern::CheckTestPattern(kSeed, pictures.pictures.back().data(), w, h, w * 4);
    EXPECT_TRUE(r.pass) << i << ": " << r.reason;
  }
}

class TempDir {
 public:
  TempDir() {
    std::string t = "/tmp/korvana_swap_XXXXXX";
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    DIR* d = opendir(path_.c_str());
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

std::mutex g_linesMu;
std::vector<std::string> g_lines;
void CollectLine(const char* line) {
  std::lock_guard<std::mutex> l(g_linesMu);
  g_lines.emplace_back(line);
}
std::vector<std::string> Lines() {
  std::lock_guard<std::mutex> l(g_linesMu);
  return g_lines;
}

// Small swap size: the files are used in turn, 1 to 5 and then 1 again,
// the finished ones are deleted, and no frame is lost on the way.
TEST(MyH264VideoEncoderTest, CaptureFilesAreUsedInTurn) {
  {
    std::lock_guard<std::mutex> l(g_linesMu);
    g_lines.clear();
  }
  SetCodecLog(CollectLine);
  TempDir dir;
  const int w = 160, h = 120;
  Frames frames;
  MyH264VideoEncoder enc(&frames);
  enc.inPicWidth = w;
  enc.inPicHeight = h;
  enc.bitRate = 3000000;
  enc.keyFrameInterval = 30;
  enc.encoderSettings.folder = dir.path();
  // Several noise pictures to a file (a key frame of noise is near 40 KB): the
  // small pictures sent after the last swap stay in that file however late
  // the read queue finishes the swap before them.
  enc.encoderSettings.swapBytes = 100000;
  enc.startEncoder();
  PixelBuffer pic(PixelBuffer::Format::kI420, w, h);
  uint32_t seed = 5;
  std::vector<std::string> swaps;
  int sent = 0;
  // Noise keeps every picture large; each swap needs a few of them. A swap
  // waits for the read queue to finish the one before, so how many pictures
  // six swaps take depends on how fast the machine encodes and reads: the
  // loop runs until it has seen them (the bound only ends a broken run), and
  // each picture waits for the reader to catch up (two frames stay behind
  // until the next file starts), so no swap is put off for long.
  bool catchUp = true;
  while (sent < 4000 && swaps.size() < 6) {
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < (p == 0 ? h : h / 2); ++y)
        for (int x = 0; x < (p == 0 ? w : w / 2); ++x) {
          seed = seed * 1103515245u + 12345u;
          pic.plane(p)[y * pic.stride(p) + x] = static_cast<uint8_t>(seed >> 24);
        }
    enc.encodePixelBuffer(pic);
    ++sent;
    if (catchUp && sent > 2) catchUp = frames.WaitFor(static_cast<size_t>(sent - 2));
    swaps.clear();
    for (const auto& line : Lines())
      if (line.rfind("Swap to file ", 0) == 0) swaps.push_back(line);
  }
  ASSERT_EQ(6u, swaps.size()) << "in " << sent << " pictures";
  // A few small pictures more: frames of the new file are read back, so the
  // swap before them has run.
  std::memset(pic.plane(0), 90, static_cast<size_t>(w * h));
  std::memset(pic.plane(1), 128, static_cast<size_t>(w * h / 2));
  for (int i = 0; i < 3; ++i, ++sent) enc.encodePixelBuffer(pic);
  const std::vector<std::string> want = {"Swap to file 2", "Swap to file 3", "Swap to file 4",
                                         "Swap to file 5", "Swap to file 1", "Swap to file 2"};
  EXPECT_EQ(want, swaps);
  ASSERT_TRUE(frames.WaitFor(static_cast<size_t>(sent - 2)));
  // The finished files are gone; the one being written is there.
  std::string last;
  for (const auto& line : Lines())
    if (line.rfind("Swap to file ", 0) == 0) last = line.substr(13);
  const std::vector<std::string> left = {"capture" + last + ".mp4", "params.mp4"};
  EXPECT_EQ(left, dir.Names());
  enc.stopEncoder();
  SetCodecLog(nullptr);
  auto got = frames.Take();
  EXPECT_EQ(static_cast<size_t>(sent - 2), got.size());
  EXPECT_TRUE(got.front().second);
}

TEST(H264EncoderIOSHDTest, BufferInBufferOutWithCapacityChecks) {
  static std::vector<std::string> lines;
  static std::mutex linesMu;
  SetCodecLog([](const char* line) {
    std::lock_guard<std::mutex> l(linesMu);
    lines.emplace_back(line);
  });
  const int w = 160, h = 120;
  H264EncoderIOSHD enc;
  ASSERT_TRUE(enc.startEncoderWithWidth(w, h, 3, 15, 300000, 30));
  EXPECT_FALSE(enc.startEncoderWithWidth(w, h, 3, 15, 300000, 30));

  Bytes pic(static_cast<size_t>(w * h * 3 / 2), 100);
  Bytes out(100000, 0xCD);
  size_t len = 8;
  bool key = false;
  // Too short for its format: refused.
  EXPECT_FALSE(enc.compressWithInBuffer(pic.data(), pic.size() - 1, out.data(), &len, &key));

  // A capacity of 8 bytes: frames are dropped, never written.
  int tries = 0;
  bool dropped = false;
  while (!dropped && tries++ < 300) {
    len = 8;
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(tries) * 13) & 0xFF);
    EXPECT_FALSE(enc.compressWithInBuffer(pic.data(), pic.size(), out.data(), &len, &key));
    EXPECT_EQ(0u, len);
    std::lock_guard<std::mutex> l(linesMu);
    for (const auto& s : lines)
      if (s.find("exceeds capacity") != std::string::npos) dropped = true;
  }
  EXPECT_TRUE(dropped);
  for (uint8_t b : out) ASSERT_EQ(0xCD, b);

  // With room, frames come out.
  int outputs = 0;
  for (int i = 0; i < 300 && outputs < 3; ++i) {
    len = out.size();
    if (enc.compressWithInBuffer(pic.data(), pic.size(), out.data(), &len, &key)) {
      ++outputs;
      EXPECT_GT(len, 4u);
      EXPECT_EQ(0, out[0]);
      EXPECT_EQ(0, out[1]);
    }
  }
  EXPECT_EQ(3, outputs);
  enc.stopEncoder();
  SetCodecLog(nullptr);
  len = out.size();
  EXPECT_FALSE(enc.compressWithInBuffer(pic.data(), pic.size(), out.data(), &len, &key));
}

// Encodes a few pictures of a size into Annex-B frames with the encoder above.
std::vector<Bytes> EncodeAnnexB(int w, int h, int count) {
  Frames frames;
  MyH264VideoEncoder enc(&frames);
  enc.inPicWidth = w;
  enc.inPicHeight = h;
  enc.bitRate = 400000;
  enc.startEncoder();
  for (int i = 0; i < count + 2; ++i) enc.encodePixelBuffer(PatternBgra(w, h, static_cast<uint64_t>(i)));
  EXPECT_TRUE(frames.WaitFor(static_cast<size_t>(count)));
  enc.stopEncoder();
  std::vector<Bytes> out;
  for (auto& f : frames.Take()) out.push_back(f.first);
  return out;
}

TEST(VideoDecoderExTest, OnlyKnownCodecsStartAndOtherSizesAreNotHandedOn) {
  VideoDecoderEx unknown;
  Pictures none;
  unknown.delegate = &none;
  unknown.inPicWidth = 160;
  unknown.inPicHeight = 120;
  unknown.startDecoder(9);
  EXPECT_FALSE(unknown.started());
  const uint8_t junk[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
  unknown.decodeBuffer(junk, sizeof junk);
  EXPECT_TRUE(none.pictures.empty());

  // A stream of 160 x 120 into a decoder started for 320 x 240: the scaler
  // would read a picture that is not there.
  auto stream = EncodeAnnexB(160, 120, 3);
  ASSERT_GE(stream.size(), 3u);
  VideoDecoderEx dec;
  Pictures pictures;
  dec.delegate = &pictures;
  dec.inPicWidth = 320;
  dec.inPicHeight = 240;
  dec.outputFormat = 3;
  dec.startDecoder(3);
  ASSERT_TRUE(dec.started());
  for (auto& f : stream) dec.decodeBuffer(f.data(), f.size());
  EXPECT_TRUE(dec.frameReady());
  EXPECT_TRUE(pictures.pictures.empty());

  // Each output format has its own picture size.
  struct Case {
    int format;
    size_t bytesPerPixelTimes2;
  } cases[] = {{0, 8}, {1, 6}, {2, 4}, {3, 3}, {7, 4}};
  for (const Case& c : cases) {
    VideoDecoderEx d;
    Pictures p;
    d.delegate = &p;
    d.inPicWidth = 160;
    d.inPicHeight = 120;
    d.outputFormat = c.format;
    d.startDecoder();
    for (auto& f : stream) d.decodeBuffer(f.data(), f.size());
    ASSERT_EQ(stream.size(), p.pictures.size()) << c.format;
    EXPECT_EQ(160u * 120u * c.bytesPerPixelTimes2 / 2, p.pictures[0].size()) << c.format;
  }
}

TEST(VideoDecoderExTest, Wmv9PrivateDataFraming) {
  static std::vector<std::string> lines;
  SetCodecLog([](const char* line) { lines.emplace_back(line); });
  lines.clear();
  VideoDecoderEx dec;
  dec.inPicWidth = 176;
  dec.inPicHeight = 144;
  dec.startDecoder(2);
  ASSERT_TRUE(dec.started());
  const Bytes body = {0x12, 0x34, 0x56, 0x78, 0x9A};
  auto frame = [&](const Bytes& priv, bool marker) {
    Bytes f;
    if (marker) {
      f = {'I', static_cast<uint8_t>(priv.size()), 0, 0, 0};
      f.insert(f.end(), priv.begin(), priv.end());
    } else {
      f = {0};
    }
    f.insert(f.end(), body.begin(), body.end());
    return f;
  };
  auto plain = frame({}, false);
  dec.decodeBuffer(plain.data(), plain.size());  // refused: the codec is not open yet
  EXPECT_FALSE(dec.frameReady());
  auto a = frame({0x40, 0x01, 0x80, 0x01}, true);
  dec.decodeBuffer(a.data(), a.size());
  EXPECT_TRUE(dec.frameReady());  // concealed into a picture: the codec is open
  auto b = frame({0x40, 0x01, 0x90, 0x01}, true);
  dec.decodeBuffer(b.data(), b.size());
  auto tooLong = frame(Bytes(17, 1), true);
  dec.decodeBuffer(tooLong.data(), tooLong.size());
  auto bad = frame({0x40, 0x01, 0x84, 0x01}, true);
  dec.decodeBuffer(bad.data(), bad.size());
  dec.decodeBuffer(plain.data(), plain.size());
  SetCodecLog(nullptr);
  int changed = 0, failed = 0;
  for (const auto& s : lines) {
    changed += s == "wmv9 codec private data changed.";
    failed += s == "Failed to open wmv9 codec.";
  }
  EXPECT_EQ(2, changed);
  EXPECT_EQ(1, failed);
}

// The whole road from a working directory of its own: afterwards it is
// still empty, and the encoder's private folder is gone.
TEST(VideoDecoderExTest, NothingIsWrittenInTheWorkingDirectory) {
  char tmpl[] = "/tmp/korvana_cwd_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  ASSERT_EQ(0, chdir(tmpl));
  std::string folder;
  {
    Frames frames;
    MyH264VideoEncoder enc(&frames);
    enc.inPicWidth = 160;
    enc.inPicHeight = 120;
    enc.bitRate = 300000;
    enc.startEncoder();
    for (int i = 0; i < 6; ++i) enc.encodePixelBuffer(PatternBgra(160, 120, static_cast<uint64_t>(i)));
    EXPECT_TRUE(frames.WaitFor(4));
    VideoDecoderEx dec;
    dec.inPicWidth = 160;
    dec.inPicHeight = 120;
    dec.startDecoder();
    for (auto& f : frames.Take()) dec.decodeBuffer(f.first.data(), f.first.size());
    EXPECT_TRUE(dec.frameReady());
  }
  std::vector<std::string> names;
  DIR* d = opendir(".");
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  ASSERT_EQ(0, chdir(old));
  rmdir(tmpl);
  EXPECT_TRUE(names.empty()) << names.front();
}

}  // namespace
