// The capture-and-encode channel: camera pictures in, encoded frames out;
// parameter changes that keep or restart the capture; the watchdog that
// restarts a silent camera and reports it; the capture-rate watch and the
// "vidcapencds" record. Timing is driven by a clock and a timer the test
// controls.
#include <gtest/gtest.h>

#include <libyuv.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "capencfakes.h"
#include "platform/camera/videocapture.h"
#include "testing/proxyservers.h"
#include "servers/videopattern/videopattern.h"
#include "wvideo/capdevices.h"
#include "wvideo/videocapenc.h"
#include "wvideo/wvideo.h"

namespace {

using WVideo::CVideoCapEnc;
using wvideo_testing::FakeClock;
using wvideo_testing::FakeMonitor;
using wvideo_testing::FakeTimerManager;
using wvideo_testing::VideoLogCapture;
using wvideo_testing::WaitUntil;

// The one rate goes into both the capture and the encoder half, so a rate of 0 spoils the two
// together; the refused-start test relies on that.
Video_CapEnc_Param Param(uint32_t csp, uint32_t w, uint32_t h, uint32_t fps = 15, uint32_t bps = 250000,
                         uint32_t profile = 0) {
  Video_CapEnc_Param p;
  p.nProfile = profile;
  p.CapParam.nWidth = w;
  p.CapParam.nHeight = h;
  p.CapParam.nFrameRate = fps;
  p.CapParam.nVideoCsp = csp;
  p.EncParam.nEncoderID = kVideoCodecH264;
  p.EncParam.nEncoderMode = 1;
  p.EncParam.nFrameRate = fps;
  p.EncParam.nVBRQuality = 80;
  p.EncParam.nQuality = 100;
  p.EncParam.nBitRate = bps;
  p.EncParam.nKeyFrameInterval = 30;
  return p;
}

// Keeps every encoded frame the channel hands out.
struct FrameSink {
  // The channel hands back the sink as an untyped user pointer. The bytes are copied, so a test
  // can still read them after the call has returned and after the channel is destroyed.
  static void OnFrame(void* user, const uint8_t* data, uint32_t length, int keyFrame) {
    auto* self = static_cast<FrameSink*>(user);
    std::lock_guard<std::mutex> g(self->mu);
    self->frames.emplace_back(data, data + length);
    // Both vectors grow under the same lock, so keys[i] always belongs to frames[i].
    self->keys.push_back(keyFrame);
  }
  // Takes the lock because tests poll it while the channel may still be delivering frames.
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return frames.size();
  }
  std::mutex mu;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int> keys;
};

// The camera list names the pattern camera of seed 1 while a test lives.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::camera::CameraConfig config;
    config.mode = platform::camera::CameraConfig::Mode::kPattern;
    WVideo::SetCapDeviceConfig(&config);
  }
  // The camera setting is made through a free function and is not tied to the fixture object, so
  // it has to be taken back here.
  void TearDown() override { WVideo::SetCapDeviceConfig(nullptr); }

  // A channel on the test's clock, timer and monitor.
  std::unique_ptr<CVideoCapEnc> MakeChannel(uint32_t streamId, FrameSink* sink = nullptr) {
    // These channels get the fixture's clock, timers and monitor instead of the module's services,
    // so tests using them need no WVideo_Initialize. Without a sink the callback is null as well.
    CVideoCapEnc::Services s;
    s.nowMs = clock.Fn();
    s.timerManager = &timers;
    s.monitor = &monitor;
    s.useModuleServices = false;
    return std::make_unique<CVideoCapEnc>(streamId, sink, sink != nullptr ? &FrameSink::OnFrame : nullptr, s);
  }

  // Fires the channel's timer once and waits until the watchdog handled it.
  void Tick(CVideoCapEnc& channel) {
    // Read before the timer fires: the watchdog may handle the message at once, and a count taken
    // afterwards would already include it, leaving the wait below without an end but its timeout.
    const uint64_t before = channel.HandledWatchdogMessages();
    // A failed ASSERT here leaves only Tick, not the test that called it; that test goes on and
    // fails at its own checks.
    ASSERT_TRUE(timers.timer != nullptr && timers.timer->Fire());
    ASSERT_TRUE(WaitUntil([&] { return channel.HandledWatchdogMessages() > before; }));
  }

  // The channel holds on to these three. It is a local of the test body and so is destroyed before
  // the fixture's members, which keeps them valid for its whole life.
  FakeClock clock;
  FakeTimerManager timers;
  FakeMonitor monitor;
};

// libavcodec's H.264 decoder; keeps the last picture as B,G,R,A.
class H264Decoder {
 public:
  H264Decoder() {
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(c);
    EXPECT_EQ(0, avcodec_open2(ctx_, c, nullptr));
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~H264Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  void Decode(const uint8_t* data, size_t len) {
    // libavcodec may read past the end of a packet, so the data must be followed by
    // AV_INPUT_BUFFER_PADDING_SIZE zero bytes. The packet size stays at len, without the padding.
    std::vector<uint8_t> unit(data, data + len);
    unit.resize(len + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt_->data = unit.data();
    pkt_->size = static_cast<int>(len);
    // The packet has no reference-counted buffer, so the decoder copies what it needs and the
    // local vector may go when this returns.
    EXPECT_EQ(0, avcodec_send_packet(ctx_, pkt_));
    Drain();
  }
  // A null packet puts the decoder into draining, which brings out pictures it still holds back.
  // It takes no further packets after that, so this comes last.
  void Flush() {
    avcodec_send_packet(ctx_, nullptr);
    Drain();
  }
  int pictures = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;

 private:
  // One packet can yield no picture or several, so this reads until the decoder returns non-zero:
  // it wants more input, or it is fully drained. Each picture overwrites bgra, which leaves the
  // last one for the pattern check.
  void Drain() {
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      ++pictures;
      width = frame_->width;
      height = frame_->height;
      bgra.assign(static_cast<size_t>(width) * height * 4, 0);
      // libyuv names ARGB after the little-endian word, so the bytes in memory are B,G,R,A. The
      // plane strides come from the frame because the decoder may pad its rows.
      libyuv::I420ToARGB(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1], frame_->data[2],
                         frame_->linesize[2], bgra.data(), width * 4, width, height);
      av_frame_unref(frame_);
    }
  }
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// Writes every camera picture into the channel, as the video device does.
class CameraFeed : public platform::camera::VideoCaptureDelegate {
 public:
  explicit CameraFeed(WVideoCapEncHandle channel) : channel_(channel) {}
  void captureOutput(platform::camera::VideoCapture*, const platform::camera::PixelBuffer& p) override {
    // Rows are copied one at a time because bytesPerRow may be larger than width * 4, while the
    // channel is given a buffer without gaps: 640 x 480 gives 640 * 480 * 4 = 1228800 bytes.
    packed_.resize(static_cast<size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y) {
      std::memcpy(packed_.data() + static_cast<size_t>(y) * p.width * 4, p.data + static_cast<size_t>(y) * p.bytesPerRow,
                  static_cast<size_t>(p.width) * 4);
    }
    width = p.width;
    height = p.height;
    WVideo_CapEnc_WriteVideoSample(channel_, packed_.data(), static_cast<uint32_t>(packed_.size()), 0);
    ++written;
  }
  // Atomic because the capture side writes them while the test thread reads them.
  std::atomic<int> width{0}, height{0};
  std::atomic<int> written{0};

 private:
  WVideoCapEncHandle channel_;
  std::vector<uint8_t> packed_;
};

TEST_F(ChannelTest, PatternCameraPicturesComeOutAsH264FramesThatDecodeToThePattern) {
  constexpr uint32_t kSeed = 5;
  // The module's set-up loads the codecs.
  ASSERT_EQ(1, WVideo_Initialize(nullptr, nullptr, nullptr));
  FrameSink sink;
  WVideoCapEncHandle channel = nullptr;
  const Video_CapEnc_Param param = Param(kCspBGRA, 640, 480, 15, 800000);
  ASSERT_EQ(0, WVideo_CapEnc_Create(31, &param, &sink, &FrameSink::OnFrame, &channel));
  ASSERT_NE(nullptr, channel);
  WVideo_CapEnc_SetEncodeFlag(channel, 1);

  platform::camera::CameraConfig camera;
  camera.mode = platform::camera::CameraConfig::Mode::kPattern;
  camera.patternSeed = kSeed;
  CameraFeed feed(channel);
  {
    platform::camera::VideoCapture capture(camera);
    capture.setDelegate(&feed);
    // The session is made by start; the capture that prepare begins runs
    // on the camera's queue and finds no session when start comes after.
    capture.start(true);
    capture.prepareWithWidth(640, 480, 15);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 8; })) << "frames: " << sink.Count() << " written " << feed.written.load();
    // The delegate goes first, then the capture stops and leaves its scope, all before the channel
    // is destroyed below. In another order a late picture could be written to a destroyed channel.
    capture.setDelegate(nullptr);
    capture.stop();
  }
  EXPECT_EQ(640, feed.width.load());
  EXPECT_EQ(480, feed.height.load());
  // Takes the address of the handle, so that it can also set the caller's copy to null.
  WVideo_CapEnc_Destroy(&channel);
  EXPECT_EQ(nullptr, channel);
  WVideo_Release();

  std::lock_guard<std::mutex> g(sink.mu);
  ASSERT_FALSE(sink.frames.empty());
  EXPECT_EQ(1, sink.keys[0]) << "the stream starts with a key frame";
  H264Decoder decoder;
  for (size_t i = 0; i < sink.frames.size(); ++i) {
    const auto& f = sink.frames[i];
    // The 8-byte frame header, read field by field from its bit layout:
    // codec in the low 4 bits, bit 4 the key flag, bit 5 the version-1 mark,
    // then width / 8 and height / 8.
    ASSERT_GT(f.size(), kVideoFrameHeaderSize);
    uint64_t word = 0;
    // Builds a little-endian word: going from byte 7 down to byte 0 leaves f[0] in bits 0 to 7 and
    // f[1] in bits 8 to 15, whatever the byte order of the machine.
    for (int b = 7; b >= 0; --b) word = (word << 8) | f[static_cast<size_t>(b)];
    EXPECT_EQ(kVideoCodecH264, word & 0xF);
    // The callback's flag is an int, so it is reduced to 0 or 1 before it is compared with the
    // single header bit.
    EXPECT_EQ(static_cast<uint64_t>(sink.keys[i] != 0), (word >> 4) & 1);
    EXPECT_EQ(1u, (word >> 5) & 1);
    VideoFrameHeader h;
    ASSERT_TRUE(ReadVideoFrameHeader(f.data(), f.size(), &h));
    EXPECT_EQ(640, h.width);
    EXPECT_EQ(480, h.height);
    // The H.264 data begins after the fixed header and its extension bytes; both are taken off the
    // length too.
    decoder.Decode(f.data() + kVideoFrameHeaderSize + h.extBytes, f.size() - kVideoFrameHeaderSize - h.extBytes);
  }
  decoder.Flush();
  // These stop the test before the pattern check, which reads 640 * 480 * 4 bytes from bgra; with
  // no decoded picture that vector would be empty.
  ASSERT_GT(decoder.pictures, 0);
  ASSERT_EQ(640, decoder.width);
  ASSERT_EQ(480, decoder.height);
  const auto r = servers::videopattern::CheckTestPattern(kSeed, decoder.bgra.data(), 640, 480, 640 * 4);
  EXPECT_TRUE(r.pass) << r.reason << " psnr " << r.psnr;
  // Another seed's pattern does not pass: the check sees the picture.
  EXPECT_FALSE(servers::videopattern::CheckTestPattern(kSeed + 7, decoder.bgra.data(), 640, 480, 640 * 4).pass);
}

TEST_F(ChannelTest, AFormatTheProcessorCannotTakeFailsTheStartAndLeavesNoChannel) {
  // Starts as a non-null value, so the null check below proves that the failed call itself cleared
  // the handle.
  WVideoCapEncHandle channel = reinterpret_cast<WVideoCapEncHandle>(0x1);
  // No frame rate: the processor refuses the parameters.
  const Video_CapEnc_Param param = Param(kCspI420, 640, 480, 0);
  EXPECT_EQ(static_cast<HRESULT>(0x80004005), WVideo_CapEnc_Create(32, &param, nullptr, nullptr, &channel));
  EXPECT_EQ(nullptr, channel);
}

TEST_F(ChannelTest, SetParamKeepsTheCameraForEncoderChangesAndRestartsItForANewPicture) {
  auto channel = MakeChannel(33);
  Video_CapEnc_Param p = Param(kCspI420, 176, 144, 15, 300000);
  ASSERT_EQ(0, channel->StartCapture(&p));
  ASSERT_EQ(1u, channel->DriverStartCount());

  // Only the bit rate: same driver, the processor takes the new rate.
  p.EncParam.nBitRate = 200000;
  EXPECT_EQ(0, channel->SetParam(&p));
  // The count is still that of the first start, which shows that the running driver was kept.
  EXPECT_EQ(1u, channel->DriverStartCount());
  Video_CapEnc_Param got;
  EXPECT_EQ(1, channel->GetParam(&got));
  EXPECT_EQ(200000u, got.EncParam.nBitRate);

  // The changes add up, since each is applied to the same p: the device and colour space rows
  // still expect the 352 x 288 set by the first row.
  struct Change {
    const char* what;
    void (*apply)(Video_CapEnc_Param*);
    int32_t width, height;
  };
  const Change changes[] = {
      {"width", [](Video_CapEnc_Param* q) { q->CapParam.nWidth = 352, q->CapParam.nHeight = 288; }, 352, 288},
      {"device", [](Video_CapEnc_Param* q) { q->CapParam.nCapDevIndex = 1; }, 352, 288},
      {"colour space", [](Video_CapEnc_Param* q) { q->CapParam.nVideoCsp = kCspNV12; }, 352, 288},
  };
  uint32_t starts = 1;
  for (const Change& c : changes) {
    c.apply(&p);
    EXPECT_EQ(0, channel->SetParam(&p)) << c.what;
    // Each change must cost exactly one more start, so the count goes 2, 3, 4.
    EXPECT_EQ(++starts, channel->DriverStartCount()) << c.what;
    BITMAPINFOHEADER f{};
    channel->GetCaptureFormat(&f);
    EXPECT_EQ(c.width, f.biWidth) << c.what;
    EXPECT_EQ(c.height, f.biHeight) << c.what;
  }
  BITMAPINFOHEADER f{};
  channel->GetCaptureFormat(&f);
  EXPECT_EQ(kFourCCNV12, f.biCompression);
  // The driver now takes pictures of the new format only.
  std::vector<uint8_t> picture(352 * 288 * 3 / 2, 0x80);
  // In NV12 a picture takes 352 * 288 * 3 / 2 = 152064 bytes. The next call passes the old
  // picture's 38016 bytes from the same buffer, so only the length can be the reason for the 0.
  EXPECT_EQ(1, channel->WriteVideoSample(picture.data(), static_cast<uint32_t>(picture.size()), 0));
  EXPECT_EQ(0, channel->WriteVideoSample(picture.data(), 176 * 144 * 3 / 2, 0));
}

TEST_F(ChannelTest, GetParamAfterABitRateChangeGivesTheScaledRates) {
  auto channel = MakeChannel(34);
  Video_CapEnc_Param p = Param(kCspI420, 640, 480, 15, 2000000, 1);
  ASSERT_EQ(0, channel->StartCapture(&p));
  Video_CapEnc_Param before;
  channel->GetParam(&before);
  // Success is 1 here and for GetParam, but 0 for StartCapture and SetParam.
  EXPECT_EQ(1, channel->SetVideoBitRate(150000));
  Video_CapEnc_Param after;
  EXPECT_EQ(1, channel->GetParam(&after));
  EXPECT_EQ(150000u, after.EncParam.nBitRate);
  // Guards against a test that proves nothing: the rate must not have been 150000 before the call.
  EXPECT_NE(before.EncParam.nBitRate, after.EncParam.nBitRate);
  EXPECT_GT(after.EncParam.nFrameRate, 0u);
  // The capture half is what the stream asked for.
  EXPECT_EQ(640u, after.CapParam.nWidth);
  EXPECT_EQ(15u, after.CapParam.nFrameRate);
}

TEST_F(ChannelTest, ASilentCameraIsRestartedThreeTimesThenReportedAndGivenUpAfterThreeReports) {
  auto channel = MakeChannel(35);
  // The timer is there from construction on, before any capture has started.
  ASSERT_TRUE(channel->HasTimer());
  {
    std::lock_guard<std::mutex> g(timers.timer->mu);
    EXPECT_EQ(KV_TIMER_PERIODIC, timers.timer->type);
    EXPECT_EQ(2000u, timers.timer->period);
  }
  Video_CapEnc_Param p = Param(kCspI420, 176, 144);
  ASSERT_EQ(0, channel->StartCapture(&p));
  ASSERT_EQ(1u, channel->DriverStartCount());

  // The first tick only notes the time.
  Tick(*channel);
  EXPECT_EQ(1u, channel->DriverStartCount());
  // starts includes the first StartCapture, so {4, 0} means three restarts. A round is three
  // restarts and one report, four ticks; three rounds end at 1 + 9 = 10 starts and 3 reports on
  // tick 11. The last three rows show that nothing happens after that.
  struct Step {
    uint32_t starts;
    size_t reports;
  };
  // Every further tick without pictures: three restarts, then a report.
  const Step expected[] = {{2, 0}, {3, 0}, {4, 0}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {7, 2},
                           {8, 2}, {9, 2}, {10, 2}, {10, 3}, {10, 3}, {10, 3}, {10, 3}};
  int i = 0;
  for (const Step& s : expected) {
    // The clock moves by one timer period before each tick, since the fake timer passes no time of
    // its own.
    clock.now += 2000;
    Tick(*channel);
    EXPECT_EQ(s.starts, channel->DriverStartCount()) << "tick " << i;
    EXPECT_EQ(s.reports, monitor.ResetCount()) << "tick " << i;
    ++i;
  }
  std::lock_guard<std::mutex> g(monitor.mu);
  for (uint32_t id : monitor.resets) EXPECT_EQ(35u, id);
}

TEST_F(ChannelTest, PicturesKeepTheWatchdogQuietAndASecondOfPicturesClearsTheRestarts) {
  auto channel = MakeChannel(36);
  Video_CapEnc_Param p = Param(kCspI420, 176, 144);
  ASSERT_EQ(0, channel->StartCapture(&p));
  std::vector<uint8_t> picture(176 * 144 * 3 / 2, 0x80);
  Tick(*channel);
  // Two silent periods: two restarts.
  for (int k = 0; k < 2; ++k) {
    clock.now += 2000;
    Tick(*channel);
  }
  EXPECT_EQ(2u, channel->RestartCount());
  // A second of pictures at 15 a second.
  for (int k = 0; k <= 15; ++k) {
    // Sixteen pictures 67 ms apart span 15 * 67 = 1005 ms from first to last. Fifteen would span
    // only 938 ms, short of the second that clears the restart count.
    channel->WriteVideoSample(picture.data(), static_cast<uint32_t>(picture.size()), 0);
    clock.now += 67;
  }
  EXPECT_EQ(0u, channel->RestartCount());
  const uint32_t starts = channel->DriverStartCount();
  // A tick soon after a picture restarts nothing.
  clock.now += 500;
  // The last picture is now 67 + 500 = 567 ms old, well within the 2000 ms period.
  Tick(*channel);
  EXPECT_EQ(starts, channel->DriverStartCount());
  // Silence again: three restarts before any report.
  for (int k = 0; k < 3; ++k) {
    clock.now += 2000;
    Tick(*channel);
  }
  // Had the two earlier restarts still counted, only one more would come before a report, and both
  // checks here would fail.
  EXPECT_EQ(starts + 3, channel->DriverStartCount());
  EXPECT_EQ(0u, monitor.ResetCount());
}

TEST_F(ChannelTest, ALowCaptureRateIsReportedOnceWhenItRecovers) {
  auto channel = MakeChannel(37);
  Video_CapEnc_Param p = Param(kCspI420, 176, 144, 15);
  ASSERT_EQ(0, channel->StartCapture(&p));
  std::vector<uint8_t> picture(176 * 144 * 3 / 2, 0x80);
  const uint32_t start = clock.now;
  // 9 pictures a second for five seconds, then 15 a second for two.
  for (int k = 0; k < 45; ++k) {
    // Computed from start instead of added up, so the integer rounding (0, 111, 222, ...) does not
    // build up into a drift.
    clock.now = start + static_cast<uint32_t>(k * 1000 / 9);
    channel->WriteVideoSample(picture.data(), static_cast<uint32_t>(picture.size()), 0);
  }
  // Nothing is reported while the rate is still low; the report comes with the recovery and
  // carries the length of the whole period.
  EXPECT_TRUE(monitor.Deviations().empty());
  const uint32_t fast = start + 5000;
  for (int k = 0; k < 30; ++k) {
    clock.now = fast + static_cast<uint32_t>(k * 1000 / 15);
    channel->WriteVideoSample(picture.data(), static_cast<uint32_t>(picture.size()), 0);
  }
  const auto d = monitor.Deviations();
  ASSERT_EQ(1u, d.size());
  EXPECT_EQ(37u, d[0].id);
  EXPECT_NEAR(5000, d[0].durationMs, 1200);
  // The deviation is relative to the requested rate: (15 - 9) / 15 = 0.4.
  EXPECT_NEAR(0.4, d[0].mean, 0.05);
}

TEST_F(ChannelTest, TheStatisticsRecordNamesTheCaptureEveryFiveSeconds) {
  VideoLogCapture log;
  auto channel = MakeChannel(21);
  Video_CapEnc_Param p = Param(kCspI420, 176, 144, 15);
  ASSERT_EQ(0, channel->StartCapture(&p));
  std::vector<uint8_t> picture(176 * 144 * 3 / 2, 0x80);
  const uint32_t start = clock.now;
  for (int k = 0; k < 75; ++k) {
    // The last of the 75 pictures falls at 74 * 1000 / 15 = 4933 ms, just short of the five
    // seconds.
    clock.now = start + static_cast<uint32_t>(k * 1000 / 15);
    channel->WriteVideoSample(picture.data(), static_cast<uint32_t>(picture.size()), 0);
  }
  EXPECT_TRUE(log.Matching("vidcapencds").empty()) << "not before five seconds";
  clock.now = start + 5000;
  // No timer tick is fired in this test: writing the picture at 5000 ms is what brings out the
  // record.
  channel->WriteVideoSample(picture.data(), static_cast<uint32_t>(picture.size()), 0);
  const auto lines = log.Matching("\"title\":\"vidcapencds\"");
  ASSERT_EQ(1u, lines.size());
  // The whole line is compared, so the order of the keys and the number formats are fixed as well.
  EXPECT_EQ(
      "{\"title\":\"vidcapencds\",\"stmid\":21,\"devid\":0,\"devname\":\"pattern camera 1\",\"capw\":176,"
      "\"caph\":144,\"capcsp\":808596553,\"capfr\":15}",
      lines[0]);
}

TEST_F(ChannelTest, DestroyingAChannelJoinsItsThreadsAndGivesTheTimerBack) {
  const int before = testing_support::CountThreads();
  {
    auto channel = MakeChannel(38);
    // Gives the fake timer its channel, which the ownerRunningAtKill check at the end depends on.
    timers.timer->owner = channel.get();
    Video_CapEnc_Param p = Param(kCspI420, 176, 144);
    ASSERT_EQ(0, channel->StartCapture(&p));
    EXPECT_GE(testing_support::CountThreads(), before + 3) << "watchdog, processor and encoder threads";
  }
  // The channel was destroyed at the end of the scope above, so an exact match with the first
  // count means that none of its threads is left.
  EXPECT_EQ(before, testing_support::CountThreads());
  EXPECT_EQ(1, timers.released.load());
  // The fake timer belongs to the fixture and outlives the channel, so it can still be asked here.
  EXPECT_FALSE(timers.timer->active) << "a tick after destruction would reach a freed thread";
  // The timer is stopped while the thread its ticks go to still runs, so
  // no tick is posted to a thread that is going away.
  EXPECT_TRUE(timers.timer->ownerRunningAtKill);
}

TEST_F(ChannelTest, PicturesWrittenDuringRestartsNeverReachADeletedDriver) {
  auto channel = MakeChannel(39);
  Video_CapEnc_Param p = Param(kCspI420, 176, 144);
  ASSERT_EQ(0, channel->StartCapture(&p));
  std::vector<uint8_t> picture(176 * 144 * 3 / 2, 0x80);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  // Writes without a pause while the test thread stops and starts the capture. The result is not
  // checked, as a picture may arrive while no capture is running.
  std::thread camera([&] {
    while (!stop.load()) {
      channel->WriteVideoSample(picture.data(), static_cast<uint32_t>(picture.size()), 0);
      ++written;
    }
  });
  for (int k = 0; k < 500; ++k) {
    channel->StopCapture();
    ASSERT_EQ(0, channel->StartCapture(&p));
  }
  // Makes sure that the other thread did write; otherwise the test could pass without a single
  // picture.
  ASSERT_TRUE(WaitUntil([&] { return written.load() > 10; }));
  stop = true;
  // Must come before the end of the test: the thread uses the channel, the picture and both
  // atomics by reference.
  camera.join();
}

}  // namespace
