// The camera capture object: it drives a capture-and-encode channel with the
// pattern camera's pictures and hands out H.264 that libavcodec decodes back
// to the pattern; it records the bare bitstream into the log folder.
#include "wavdevice/videocapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "servers/videopattern/videopattern.h"
#include "videotestsupport.h"
#include "wvideo/wvideo.h"

namespace {

using av_device::CVideoCapture;
using testing_support::WaitUntil;
using video_test::FrameCollector;
using video_test::PatternCameraFeed;

// The literal is unsigned with its top bit set; the cast turns it into the negative value that
// marks a failed HRESULT.
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
// The feed draws with this seed and CheckTestPattern compares with it; with two different seeds a
// correct picture would fail.
constexpr uint32_t kSeed = 5;

// The copy goes by iterators, not as a C string, so the zero bytes of an H.264 start code do not
// cut the file short.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = testing_support::ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

class VideoCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the video module starts, so a thread the module leaves behind shows up in
    // TearDown as well as one of the channel's.
    threadsBefore_ = testing_support::CountThreads();
    WVideo_Initialize(nullptr, nullptr, nullptr);
    capture_ = new CVideoCapture(41);
  }
  void TearDown() override {
    // The feed's callback writes through the raw capture_ pointer, so the feed must end before the
    // object is released, and the object before its module. The feed and the object are still
    // there when a failed check has ended the test early.
    feed_.reset();
    if (capture_) capture_->Release();
    WVideo_Release();
    // The channel's threads and the camera's are gone (a thread of the
    // program's own that ends meanwhile is no leak).
    EXPECT_TRUE(WaitUntil([this] { return testing_support::CountThreads() <= threadsBefore_; }))
        << testing_support::CountThreads() << " threads, " << threadsBefore_ << " before";
  }
  void StartFeed() {
    // The result of WriteVideoSample is dropped: a picture the channel refuses is no error here,
    // since the tests wait for frames that come out, not for pictures that went in.
    feed_ = std::make_unique<PatternCameraFeed>(kSeed, [this](const uint8_t* data, uint32_t size) {
      capture_->WriteVideoSample(data, size, 0);
    });
    feed_->Start();
  }
  void StopFeed() { feed_.reset(); }

  testing_support::TempHome home_;
  int threadsBefore_ = 0;
  CVideoCapture* capture_ = nullptr;
  FrameCollector sink_;
  std::unique_ptr<PatternCameraFeed> feed_;
};

TEST_F(VideoCaptureTest, CameraPicturesLeaveAsH264ThatDecodesToThePattern) {
  const Video_CapEnc_Param param = video_test::PatternParam();
  // StartCapture must come first, because it makes the channel that SetEncodeFlag and
  // GetCapabilities work on; without one SetEncodeFlag returns kFail.
  ASSERT_EQ(S_OK, capture_->StartCapture(&param, &sink_));
  uint32_t caps = 0;
  EXPECT_EQ(S_OK, capture_->GetCapabilities(&caps));
  EXPECT_EQ(1u, caps);
  EXPECT_EQ(S_OK, capture_->SetEncodeFlag(true));
  StartFeed();
  // Twelve frames are awaited but ten decoded pictures suffice below, so up to two frames may
  // yield no picture. The key frame is needed because a decoder cannot begin without one.
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() >= 12 && sink_.KeyCount() >= 1; }, std::chrono::seconds(30)))
      << sink_.Count() << " frames";
  StopFeed();
  ASSERT_EQ(S_OK, capture_->StopCapture());
  // Taken once StopCapture has returned and compared with the copy made next: a frame delivered in
  // between would make the two numbers differ.
  const size_t after = sink_.Count();

  const auto frames = sink_.Frames();
  EXPECT_EQ(after, frames.size());  // nothing comes after the stop
  video_test::H264Decoder decoder;
  for (const auto& f : frames) {
    VideoFrameHeader h;
    ASSERT_TRUE(ReadVideoFrameHeader(f.data(), f.size(), &h));
    EXPECT_EQ(kVideoCodecH264, h.codec);
    decoder.Decode(video_test::Bitstream(f));
  }
  EXPECT_EQ(0, decoder.errors);
  EXPECT_GE(decoder.pictures, 10);
  // The size is asserted, not just expected, because the pattern check reads lastBgra by it, at
  // four bytes a pixel: a row of 352 pixels takes 1408 bytes.
  ASSERT_EQ(PatternCameraFeed::kWidth, decoder.width);
  ASSERT_EQ(PatternCameraFeed::kHeight, decoder.height);
  const auto r = servers::videopattern::CheckTestPattern(kSeed, decoder.lastBgra.data(), decoder.width, decoder.height,
                                                   decoder.width * 4);
  EXPECT_TRUE(r.pass) << r.reason << " psnr " << r.psnr;
  // After the stop the object has no channel.
  Video_CapEnc_Param out;
  EXPECT_EQ(kFail, capture_->GetParam(&out));
}

TEST_F(VideoCaptureTest, RecordingGoesToTheLogFolderAndHoldsTheBareBitstream) {
  const Video_CapEnc_Param param = video_test::PatternParam();
  ASSERT_EQ(S_OK, capture_->StartCapture(&param, &sink_));
  capture_->SetEncodeFlag(true);
  StartFeed();
  // Frames flow before the recording starts, so the file need not begin with the sink's first
  // frame; the search further down finds where it does begin.
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() >= 2; }, std::chrono::seconds(30)));
  ASSERT_EQ(S_OK, capture_->StartRecordCapEnc());
  // Read after the recording has started, so the next 25 frames fall inside it. If 3 frames are
  // there now, the wait ends at 28 or more.
  const size_t atStart = sink_.Count();
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() >= atStart + 25; }, std::chrono::seconds(30)));
  ASSERT_EQ(S_OK, capture_->StopRecordCapEnc());
  StopFeed();
  capture_->StopCapture();

  // <log folder>/YYYY-MM-DD_HH-MM-SS-352x288.264, the owner's alone.
  const std::string path = capture_->RecordPath();
  const std::string folder = home_.path() + "log/";
  // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
  ASSERT_EQ(0u, path.rfind(folder, 0)) << path;
  const std::string name = path.substr(folder.size());
  // regex_match has to cover the whole name, so a subfolder or an extra suffix fails too.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-352x288\.264)"))) << name;
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The mask drops the file type bits that st_mode also holds and leaves only the permissions.
  EXPECT_EQ(0600u, st.st_mode & 0777u);

  // The file is the bitstreams of a run of consecutive frames, one after the
  // other, with nothing between them.
  const std::vector<uint8_t> file = ReadBytes(path);
  ASSERT_FALSE(file.empty());
  const auto frames = sink_.Frames();
  // frames.size() stands for "not found" until a match lowers it, which is what the ASSERT_LT
  // after the loop tests.
  size_t first = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto bits = video_test::Bitstream(frames[i]);
    // An empty bitstream would match any file at once, and one longer than the file would make
    // std::equal read past its end; both are ruled out before the comparison.
    if (!bits.empty() && bits.size() <= file.size() && std::equal(bits.begin(), bits.end(), file.begin())) {
      first = i;
      break;
    }
  }
  ASSERT_LT(first, frames.size()) << "the file does not begin with a frame's bitstream";
  size_t at = 0;
  size_t recorded = 0;
  // Walks file and frames together, with "at" as the offset of the next frame's bytes. Bitstreams
  // of 900, 100 and 120 bytes move it to 900, 1000 and 1120; a file of 1120 bytes then ends the
  // loop with three frames recorded.
  for (size_t i = first; i < frames.size() && at < file.size(); ++i, ++recorded) {
    const auto bits = video_test::Bitstream(frames[i]);
    // Stops before std::equal could run past the file's end, and so also catches a last frame that
    // was written only in part.
    ASSERT_LE(at + bits.size(), file.size()) << "frame " << i;
    ASSERT_TRUE(std::equal(bits.begin(), bits.end(), file.begin() + static_cast<long>(at))) << "frame " << i;
    at += bits.size();
  }
  // A smaller "at" means the frames ran out first: the file holds bytes that the sink never got.
  EXPECT_EQ(file.size(), at);
  EXPECT_GE(recorded, 25u);

  // And libavcodec reads it as an H.264 stream.
  video_test::H264Decoder decoder;
  // The file goes in whole, with no frame sizes given, so the frame borders must be found from the
  // bitstream itself.
  decoder.DecodeStream(file);
  EXPECT_GE(decoder.pictures, 10);
  ASSERT_EQ(PatternCameraFeed::kWidth, decoder.width);
  const auto r = servers::videopattern::CheckTestPattern(kSeed, decoder.lastBgra.data(), decoder.width, decoder.height,
                                                   decoder.width * 4);
  EXPECT_TRUE(r.pass) << r.reason << " psnr " << r.psnr;
}

// SetUp only constructs the object, so no StartCapture has made a channel yet.
TEST_F(VideoCaptureTest, WithoutAChannelEveryOperationFails) {
  Video_CapEnc_Param param;
  EXPECT_EQ(kFail, capture_->SetParam(&param));
  EXPECT_EQ(kFail, capture_->GetParam(&param));
  EXPECT_EQ(kFail, capture_->SetVideoBitRate(100000));
  EXPECT_EQ(kFail, capture_->SetEncodeFlag(true));
  EXPECT_EQ(kFail, capture_->WriteVideoSample(nullptr, 0, 0));
  EXPECT_EQ(kFail, capture_->AdjustVideoParamByWndSize(640, 480));
  EXPECT_EQ(kFail, capture_->StartRecordCapEnc());
  // This call returns a count, not a result code, so having no channel shows as zero.
  EXPECT_EQ(0u, capture_->GetVideoInputCount());
  // Both stops succeed with nothing to stop, so a caller may stop without first asking whether
  // anything runs.
  EXPECT_EQ(S_OK, capture_->StopRecordCapEnc());
  EXPECT_EQ(S_OK, capture_->StopCapture());
}

}  // namespace
