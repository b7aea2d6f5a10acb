// The video device component, made by class id through the framework: the
// capture runs while a data sink or a preview render needs it, camera
// pictures come back as encoded frames to the sinks, the sender's bit-rate
// and window-size changes reach the channel, and its events reach the owner.
#include "wavdevice/cvideodevice.h"

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/componentids.h"
#include "framework/wnotify.h"
#include "engine/frameworkobject.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "servers/videopattern/videopattern.h"
#include "videotestsupport.h"
#include "wavdevice/avdevmanager.h"
#include "wvideo/wvideo.h"

namespace {

using testing_support::WaitUntil;
using video_test::FrameCollector;
using video_test::PatternCameraFeed;

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr uint32_t kSeed = 9;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

template <typename T>
T* Query(IUnknown* object, REFIID iid) {
  void* p = nullptr;
  if (object->QueryInterface(iid, &p) != S_OK) return nullptr;
  return static_cast<T*>(p);
}

// The owner's event queue: events are read after the call that sent them
// returned, as a receiver on another thread would.
struct EventLog {
  static bool Notify(uint32_t msgId, uint32_t event, uint64_t param, uint64_t, void* user) {
    auto* self = static_cast<EventLog*>(user);
    std::lock_guard<std::mutex> lock(self->mu);
    self->events.push_back({msgId, event, param});
    return true;
  }
  struct Event {
    uint32_t msgId;
    uint32_t event;
    uint64_t param;
  };
  std::vector<Event> Of(uint32_t event) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.event == event) out.push_back(e);
    return out;
  }
  WBASE_NOTIFY Record() {
    WBASE_NOTIFY n{};
    n.kind = 5;
    n.msgId = 77;
    n.user = this;
    WBASELIB::SetNotifyFunction(&n, &EventLog::Notify);
    return n;
  }
  std::mutex mu;
  std::vector<Event> events;
};

// Runs its function when the scope ends: a failed check ends a test early,
// and the device must not go on writing into a sink after it is gone.
struct SinkGuard {
  std::function<void()> release;
  ~SinkGuard() { release(); }
};

struct RangeListener : IBandwidthAdaptationRangeChange {
  void OnBandwidthRangeChange(uint32_t minBitrateBps) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(minBitrateBps);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return calls.size();
  }
  std::mutex mu;
  std::vector<uint32_t> calls;
};

class VideoDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    threadsBefore_ = testing_support::CountThreads();
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, Wide(home_.path()).c_str(), &factory_));
  }
  void TearDown() override {
    feed_.reset();
    if (factory_) EXPECT_EQ(S_OK, ReleaseFrameWork());
    // Leaving leaves no thread: no channel, camera or render thread lives on.
    EXPECT_EQ(threadsBefore_, testing_support::CountThreads());
  }
  IVideoDevice* CreateDevice() {
    void* out = nullptr;
    EXPECT_EQ(S_OK, factory_->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &out));
    return static_cast<IVideoDevice*>(out);
  }
  static av_device::CVideoDevice* Impl(IVideoDevice* device) { return dynamic_cast<av_device::CVideoDevice*>(device); }
  // Adds the sink; the guard stops the feed and takes the sink off again.
  SinkGuard Attach(IVideoEncSource* source, FrameCollector* sink, void* context) {
    EXPECT_EQ(S_OK, source->AddDataSink(sink, context));
    return SinkGuard{[this, source, sink] {
      feed_.reset();
      source->RemoveDataSink(sink);
    }};
  }
  void StartFeed(IVideoDevice* device) {
    feed_ = std::make_unique<PatternCameraFeed>(kSeed, [device](const uint8_t* data, uint32_t size) {
      device->WriteVideoSample(data, size, 0.0);
    });
    feed_->Start();
  }

  testing_support::TempHome home_;
  int threadsBefore_ = 0;
  IComponentFactory* factory_ = nullptr;
  std::unique_ptr<PatternCameraFeed> feed_;
};

TEST_F(VideoDeviceTest, ASinkGetsEncodedCameraPicturesAndTheSenderSteersBitRateAndWindowSize) {
  IVideoDevice* device = CreateDevice();
  ASSERT_NE(nullptr, device);
  auto* source = Query<IVideoEncSource>(device, IID_IVideoEncSource);
  ASSERT_NE(nullptr, source);
  EXPECT_NE(0u, device->GetStmID());
  // The camera list is the video module's.
  EXPECT_EQ(static_cast<uint32_t>(WVideo_GetCapDeviceCount()), device->GetCapDevicesCount());

  // A stopped device only stores the record, always in bit-rate mode.
  Video_CapEnc_Param param = video_test::PatternParam();
  param.nProfile = 1;  // the encoded size and rate follow the bit rate
  param.EncParam.nEncoderMode = 0;
  ASSERT_EQ(S_OK, device->SetParam(&param));
  EXPECT_FALSE(Impl(device)->IsCapturing());
  Video_CapEnc_Param stored;
  ASSERT_EQ(S_OK, device->GetParam(&stored));
  EXPECT_EQ(1u, stored.EncParam.nEncoderMode);
  EXPECT_EQ(param.CapParam.nWidth, stored.CapParam.nWidth);
  EXPECT_EQ(kFail, source->SetEncodeBitrate(300000));  // nothing runs yet

  // The first sink starts the capture with encoding on.
  FrameCollector sink;
  int context = 0;
  SinkGuard guard = Attach(source, &sink, &context);
  ASSERT_TRUE(Impl(device)->IsCapturing());
  uint32_t caps = 0;
  EXPECT_EQ(S_OK, source->GetCapabilities(&caps));
  EXPECT_EQ(1u, caps);
  RangeListener range;
  EXPECT_EQ(S_OK, source->SetRangeChangeCallback(&range));
  EXPECT_GE(range.Count(), 1u);  // the channel reports its range at once

  StartFeed(device);
  ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 10 && sink.KeyCount() >= 1; }, std::chrono::seconds(30)))
      << sink.Count() << " frames";
  EXPECT_EQ(&context, sink.LastContext());
  video_test::H264Decoder decoder;
  for (const auto& f : sink.Frames()) decoder.Decode(video_test::Bitstream(f));
  EXPECT_EQ(0, decoder.errors);
  ASSERT_EQ(PatternCameraFeed::kWidth, decoder.width);
  const auto r = servers::videopattern::CheckTestPattern(kSeed, decoder.lastBgra.data(), decoder.width, decoder.height,
                                                   decoder.width * 4);
  EXPECT_TRUE(r.pass) << r.reason << " psnr " << r.psnr;

  // A small remote window makes the channel send smaller pictures.
  // The device answers a busy moment with a failure rather than waiting.
  ASSERT_TRUE(WaitUntil([&] { return source->AdjustVideoParamByWndSize(176, 144) == S_OK; }));
  const size_t before = sink.Count();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto frames = sink.Frames();
        for (size_t i = before; i < frames.size(); ++i) {
          VideoFrameHeader h;
          if (ReadVideoFrameHeader(frames[i].data(), frames[i].size(), &h) && h.width < PatternCameraFeed::kWidth)
            return true;
        }
        return false;
      },
      std::chrono::seconds(30)));

  // The sender's share of the bandwidth reaches the encoder.
  ASSERT_TRUE(WaitUntil([&] { return source->SetEncodeBitrate(150000) == S_OK; }));
  Video_CapEnc_Param now;
  ASSERT_TRUE(WaitUntil([&] {
    source->GetParam(&now);
    return now.EncParam.nBitRate <= 150000;
  })) << now.EncParam.nBitRate << " bps " << now.CapParam.nWidth << "x" << now.CapParam.nHeight;

  // Without its sink the device stops (no preview render either).
  feed_.reset();
  EXPECT_EQ(S_OK, source->SetRangeChangeCallback(nullptr));
  guard.release = [] {};
  ASSERT_EQ(S_OK, source->RemoveDataSink(&sink));
  EXPECT_FALSE(Impl(device)->IsCapturing());
  const size_t stopped = sink.Count();
  EXPECT_EQ(stopped, sink.Count());
  source->Release();
  device->Release();
}

// The conference sets every camera up in profile 0 (the user's size and frame
// rate). The sender's share of its congestion target still reaches the
// encoder, which takes each new rate without starting a new key frame.
TEST_F(VideoDeviceTest, AProfileZeroCameraTakesTheSendersBitRateWithoutNewKeyFrames) {
  IVideoDevice* device = CreateDevice();
  ASSERT_NE(nullptr, device);
  auto* source = Query<IVideoEncSource>(device, IID_IVideoEncSource);
  ASSERT_NE(nullptr, source);
  Video_CapEnc_Param param = video_test::PatternParam();
  param.nProfile = 0;
  param.EncParam.nKeyFrameInterval = 300;
  ASSERT_EQ(S_OK, device->SetParam(&param));
  SinkGuard release{[&] {
    source->Release();
    device->Release();
  }};
  FrameCollector sink;
  SinkGuard guard = Attach(source, &sink, nullptr);
  StartFeed(device);
  ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 5 && sink.KeyCount() >= 1; }, std::chrono::seconds(30)));
  const size_t keysBefore = sink.KeyCount();

  // A loss-based target at its floor moves between two values every second.
  const uint32_t rates[] = {55800, 61194, 55800, 61194, 55800};
  for (const uint32_t rate : rates) {
    ASSERT_TRUE(WaitUntil([&] { return source->SetEncodeBitrate(rate) == S_OK; }));
    const size_t at = sink.Count();
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= at + 3; }, std::chrono::seconds(30)));
  }
  Video_CapEnc_Param now;
  ASSERT_EQ(S_OK, source->GetParam(&now));
  EXPECT_EQ(55800u, now.EncParam.nBitRate);
  EXPECT_EQ(15u, now.EncParam.nFrameRate) << "the user's frame rate stays";
  EXPECT_LE(sink.KeyCount(), keysBefore + 1) << "no key frame for each of the " << std::size(rates) << " rates";
  video_test::H264Decoder decoder;
  for (const auto& f : sink.Frames()) decoder.Decode(video_test::Bitstream(f));
  EXPECT_EQ(0, decoder.errors);
  EXPECT_EQ(PatternCameraFeed::kWidth, decoder.width) << "the user's size stays";
}

TEST_F(VideoDeviceTest, TheWindowSizeBlockStaysReadableAfterTheCall) {
  IVideoDevice* device = CreateDevice();
  ASSERT_NE(nullptr, device);
  EventLog log;
  const WBASE_NOTIFY record = log.Record();
  ASSERT_EQ(S_OK, device->SetEventNotify(&record));
  EXPECT_EQ(kFail, device->SetEventNotify(nullptr));

  // Without a capture the call fails, and the owner still hears of the size.
  EXPECT_EQ(kFail, device->AdjustVideoParamByWndSize(640, 360));
  EXPECT_EQ(kFail, device->AdjustVideoParamByWndSize(1280, 720));
  const auto events = log.Of(av_device::kVideoDeviceEventSizeChanged);
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(77u, events[0].msgId);
  // Read after the calls returned: each block still holds its own values.
  const auto* first = reinterpret_cast<const av_device::VideoWindowSize*>(static_cast<uintptr_t>(events[0].param));
  const auto* second = reinterpret_cast<const av_device::VideoWindowSize*>(static_cast<uintptr_t>(events[1].param));
  EXPECT_EQ(640, first->width);
  EXPECT_EQ(360, first->height);
  EXPECT_EQ(1280, second->width);
  EXPECT_EQ(720, second->height);
  device->Release();
}

TEST_F(VideoDeviceTest, StartStopAndStreamEventsReachTheOwner) {
  IVideoDevice* device = CreateDevice();
  ASSERT_NE(nullptr, device);
  auto* source = Query<IVideoEncSource>(device, IID_IVideoEncSource);
  EventLog log;
  const WBASE_NOTIFY record = log.Record();
  device->SetEventNotify(&record);
  Video_CapEnc_Param param = video_test::PatternParam();
  param.CapParam.nCapDevIndex = 0;
  ASSERT_EQ(S_OK, device->StartCapture(&param));
  ASSERT_TRUE(Impl(device)->IsCapturing());
  // A start on a running device is a parameter change.
  param.EncParam.nBitRate = 400000;
  ASSERT_EQ(S_OK, device->StartCapture(&param));
  EXPECT_EQ(S_OK, device->StopCapture());
  EXPECT_FALSE(Impl(device)->IsCapturing());
  EXPECT_EQ(S_OK, device->StopCapture());  // nothing runs: no second stop event
  EXPECT_EQ(S_OK, source->PostStreamEvent());
  EXPECT_EQ(2u, log.Of(av_device::kVideoDeviceEventStarted).size());
  ASSERT_EQ(1u, log.Of(av_device::kVideoDeviceEventStopped).size());
  ASSERT_EQ(1u, log.Of(av_device::kVideoDeviceEventStream).size());
  EXPECT_EQ(device->GetStmID(), log.Of(av_device::kVideoDeviceEventStream)[0].param);
  source->Release();
  device->Release();
}

struct PictureCounter {
  static void OnPicture(void* user, const BITMAPINFOHEADER* format, const uint8_t* picture, uint32_t length) {
    auto* self = static_cast<PictureCounter*>(user);
    if (format && picture && length) self->pictures.fetch_add(1);
  }
  std::atomic<int> pictures{0};
};

TEST_F(VideoDeviceTest, APreviewRenderKeepsTheCaptureRunningWithoutASink) {
  IVideoDevice* device = CreateDevice();
  ASSERT_NE(nullptr, device);
  auto* source = Query<IVideoEncSource>(device, IID_IVideoEncSource);
  auto* renders = Query<IVideoRenderManager>(device, IID_IVideoRenderManager);
  ASSERT_NE(nullptr, renders);
  Video_CapEnc_Param param = video_test::PatternParam();
  ASSERT_EQ(S_OK, device->SetParam(&param));
  PictureCounter app;
  ASSERT_EQ(S_OK, device->SetCaptureVideoFrameCallback(&app, &PictureCounter::OnPicture));

  // The first render starts the capture: pictures reach the preview and the app.
  EventLog log;
  const WBASE_NOTIFY record = log.Record();
  uint32_t renderId = 0;
  EXPECT_EQ(kFail, renders->AddRender(nullptr, nullptr, &renderId));
  ASSERT_EQ(S_OK, renders->AddRender(nullptr, &record, &renderId));
  ASSERT_NE(0u, renderId);
  ASSERT_TRUE(Impl(device)->IsCapturing());
  PictureCounter preview;
  ASSERT_EQ(S_OK, renders->SetRawDataCallback(renderId, &preview, &PictureCounter::OnPicture, nullptr));
  StartFeed(device);
  ASSERT_TRUE(WaitUntil([&] { return app.pictures > 3 && preview.pictures > 3; }, std::chrono::seconds(30)))
      << app.pictures << " to the app, " << preview.pictures << " to the preview";

  // A sink added now gets encoded frames; without it the capture goes on for
  // the render; without the render too it stops.
  FrameCollector sink;
  ASSERT_EQ(S_OK, source->AddDataSink(&sink, nullptr));
  ASSERT_TRUE(WaitUntil([&] { return sink.Count() > 3; }, std::chrono::seconds(30)));
  ASSERT_EQ(S_OK, source->RemoveDataSink(&sink));
  EXPECT_TRUE(Impl(device)->IsCapturing());
  const int shown = preview.pictures.load();
  ASSERT_TRUE(WaitUntil([&] { return preview.pictures > shown + 3; }, std::chrono::seconds(30)));
  feed_.reset();
  ASSERT_EQ(S_OK, renders->RemoveRender(renderId));
  EXPECT_FALSE(Impl(device)->IsCapturing());
  renders->Release();
  source->Release();
  device->Release();
}

TEST_F(VideoDeviceTest, StreamIdsFollowTheProcessCounter) {
  void* env = nullptr;
  ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_AVEnv, IID_IAVEnv, nullptr, &env));
  auto* manager = Query<IAVDevManager>(static_cast<IUnknown*>(env), IID_IAVDevManager);
  ASSERT_NE(nullptr, manager);
  const uint32_t last = manager->GetNextLocalStmID();
  IVideoDevice* a = CreateDevice();
  IVideoDevice* b = CreateDevice();
  EXPECT_EQ(last + 1, a->GetStmID());
  EXPECT_EQ(last + 2, b->GetStmID());
  a->Release();
  b->Release();
  manager->Release();
  static_cast<IUnknown*>(env)->Release();
}

}  // namespace
