// The media receiver: header conversion of repaired frames, the render
// window reports, stream size reports, connect bookkeeping, the screen-share
// path, and one stream end to end through the loopback media server.
#include "wmultiavmp/mediareceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avqostransfer/qosmanager.h"
#include "onlinemanager/kvpconnection.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/fakedevices.h"
#include "servers/media/mediaserver.h"
#include "servers/sessionhost/serverhost.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "wmultiavmp/mediainterfaces.h"
#include "wmultiavmp/sessionexecutor.h"
#include "wvncmp/vncviewmp.h"

namespace wmultiavmp {
namespace {

using testing_support::WaitUntil;

// ---- fakes ----

struct FakeClock {
  // Atomic, so a test can move the time while another thread reads it through Tick.
  std::atomic<uint32_t> now{10000};
  // ctx has to be the FakeClock that was given to SetTickSource. The receiver keeps reading
  // through it, so the clock must live until the receiver has stopped.
  static uint32_t Tick(void* ctx) { return static_cast<FakeClock*>(ctx)->now.load(); }
};

// What a player (audio device or render manager) was given: a copy of every
// frame written, and the play clocks and reverse-data callbacks set, with
// their stream ids.
struct PlaybackRecord {
  struct Write {
    uint32_t id;
    // Kept for address comparison, to tell a frame passed on in place from a rebuilt one. The
    // contents are compared through bytes, since the receiver may put the old header back or reuse
    // its buffer once the write returns.
    const uint8_t* ptr;
    std::vector<uint8_t> bytes;
  };
  // Copies length bytes before returning, because the caller's buffer holds the converted header
  // just for the duration of the call. In the loopback tests this runs on another thread than the
  // checks, hence the lock.
  HRESULT RecordWrite(uint32_t id, const uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> g(mu);
    writes.push_back({id, data, std::vector<uint8_t>(data, data + length)});
    return S_OK;
  }
  HRESULT RecordSyncTime(uint32_t id, IPlaySyncTime* clock) {
    std::lock_guard<std::mutex> g(mu);
    syncTimes.emplace_back(id, clock);
    return S_OK;
  }
  HRESULT RecordCallback(uint32_t id, IReversedDataCb* cb) {
    std::lock_guard<std::mutex> g(mu);
    callbacks.emplace_back(id, cb);
    return S_OK;
  }
  // Takes the lock so that a test can poll the count while frames are still arriving. Code that
  // reads writes directly must either hold mu or run in a test where the receiver is called on the
  // test's own thread.
  size_t WriteCount() {
    std::lock_guard<std::mutex> g(mu);
    return writes.size();
  }

  // Guards the vectors below and, in RecordingRender, also the rectangle, the call counter, the
  // sinks and the detaches. It is not recursive, so WriteCount must not be called with it held.
  std::mutex mu;
  std::vector<Write> writes;
  std::vector<std::pair<uint32_t, IPlaySyncTime*>> syncTimes;
  std::vector<std::pair<uint32_t, IReversedDataCb*>> callbacks;
};

// Routes the device calls into the shared record. What is not overridden here keeps the behaviour
// of FakeAudioDevice.
class RecordingAudioDevice : public testing_support::FakeAudioDevice, public PlaybackRecord {
 public:
  HRESULT WriteSourceData(uint32_t id, const uint8_t* data, uint32_t length) override {
    return RecordWrite(id, data, length);
  }
  HRESULT SetSyncTime(uint32_t id, IPlaySyncTime* clock) override { return RecordSyncTime(id, clock); }
  HRESULT SetReversedDataCallback(uint32_t id, IReversedDataCb* cb) override { return RecordCallback(id, cb); }
};

// Video render manager and screen-share render manager in one object.
class RecordingRender : public IVideoRenderManager, public IScreenRenderManager, public PlaybackRecord {
 public:
  // Follows the COM rules: a null out pointer gives E_POINTER, an unknown interface leaves *out
  // null, and a success adds a reference that the caller has to release. Clearing answerScreen
  // makes the object refuse the screen interface, as a manager without screen operations would.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // IUnknown is answered through the video interface, so that one object gives one identity
    // pointer although it has two interface bases.
    if (iid == IID_IUnknown || iid == IID_IVideoRenderManager) {
      *out = static_cast<IVideoRenderManager*>(this);
    } else if (iid == IID_IScreenRenderManager && answerScreen) {
      *out = static_cast<IScreenRenderManager*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  // Does not delete at zero, because the object is a member of the fixture. The count is there to
  // be checked: balanced use brings it back to its starting value of 1.
  uint32_t Release() override { return --refs; }

  uint32_t GetRenderStreamID(uint32_t) override { return 0; }
  HRESULT SetSyncTime(uint32_t id, IPlaySyncTime* clock) override { return RecordSyncTime(id, clock); }
  HRESULT SetReversedDataCallback(uint32_t id, IReversedDataCb* cb) override { return RecordCallback(id, cb); }
  // The receiver's frames arrive through this four-argument overload. The three-argument one
  // further down fails and records nothing, so an entry in writes also proves which overload was
  // called.
  HRESULT WriteRenderSample(uint32_t id, const uint8_t* frame, uint32_t length, uint32_t) override {
    return RecordWrite(id, frame, length);
  }
  // Hands out the rectangle the test has set and counts the call. The count shows whether the
  // receiver measured the window at all, which the reports alone cannot tell when the size is
  // unchanged.
  HRESULT GetRenderWinPos(uint32_t, RenderRect* rect) override {
    std::lock_guard<std::mutex> g(mu);
    ++winPosCalls;
    *rect = this->rect;
    return S_OK;
  }
  HRESULT SetRenderSink(uint32_t id, ICommonDataSink* sink) override {
    std::lock_guard<std::mutex> g(mu);
    sinks.emplace_back(id, sink);
    return S_OK;
  }
  // Kept apart from sinks, so a test can tell a real detach from a SetRenderSink call with a null
  // sink.
  HRESULT DetachRenderSink(uint32_t id) override {
    std::lock_guard<std::mutex> g(mu);
    detaches.push_back(id);
    return S_OK;
  }
  // The screen operations the receiver does not use.
  using IVideoRenderManager::AddRender2;
  using IVideoRenderManager::WriteRenderSample;
  HRESULT AddRender2(void*, const WBASE_NOTIFY*, uint32_t*, const VNCViewConfig*) override { return E_FAIL; }
  HRESULT DestroyRender(uint32_t) override { return E_FAIL; }
  HRESULT WriteRenderSample(uint32_t, const uint8_t*, uint32_t) override { return E_FAIL; }
  HRESULT GetRenderStatus(uint32_t, VncVideoStatus*) override { return E_FAIL; }
  HRESULT SetRenderWindow(uint32_t, void*) override { return E_FAIL; }
  HRESULT SetRenderConfig(uint32_t, const VNCViewConfig*) override { return E_FAIL; }
  HRESULT GetRenderConfig(uint32_t, VNCViewConfig*) override { return E_FAIL; }
  HRESULT SetRenderCallback(uint32_t, uint32_t, vncview::IVncViewDataSink*) override { return E_FAIL; }
  HRESULT RenderReserved() override { return E_NOTIMPL; }
  // Starts at 1 for the fixture's own hold on the object.
  std::atomic<uint32_t> refs{1};
  bool answerScreen = true;
  RenderRect rect;
  int winPosCalls = 0;
  std::vector<std::pair<uint32_t, ICommonDataSink*>> sinks;
  std::vector<uint32_t> detaches;
};

// Accepts every operation and stores the stream size reports. There is no lock, so use it just in
// tests that call the receiver from the test thread.
class RecordingKvpAv : public nerova::IKvpAv {
 public:
  struct Size {
    std::string streamId;
    uint32_t width, height, channelType, reportType;
  };
  void SetListener(nerova::IKvpAvListener*) override {}
  int32_t OnJsonMessage(const char*, int32_t, const rapidjson::Value&) override { return 0; }
  bool RecvOperate(int32_t, const char*, const char*, const char*, int32_t, const char*) override { return true; }
  bool PauseRecv(int32_t, const char*, const char*, const char*, const char*, int32_t) override { return true; }
  bool EnableSend(int32_t, const char*, const char*, const char*, int32_t) override { return true; }
  bool ReplyMediaSend(int32_t, const char*, int32_t) override { return true; }
  bool ReportStreamSize(const char* streamId, int32_t width, int32_t height, int32_t channelType,
                        int32_t reportType) override {
    sizes.push_back({streamId, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                     static_cast<uint32_t>(channelType), static_cast<uint32_t>(reportType)});
    return true;
  }
  std::vector<Size> sizes;
};

class RecordingSink : public IMediaDataSink {
 public:
  // The three vectors grow together under one lock, so the same index in frames, types and users
  // belongs to one call. The bytes are copied because an audio header is restored in the same
  // buffer afterwards.
  void OnMediaData(uint8_t mediaType, uint8_t, const uint8_t* data, uint32_t length, uint64_t srcUserId,
                   void*) override {
    std::lock_guard<std::mutex> g(mu);
    frames.emplace_back(data, data + length);
    types.push_back(mediaType);
    users.push_back(srcUserId);
  }
  std::mutex mu;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> types;
  std::vector<uint64_t> users;
};

// Picks the window-size messages out of the control packets the QoS client
// hands to the receiver.
class WndSizeCollector : public avqos_transfer::IAVQosMsgProcessor {
 public:
  int OnDataUnit(uint32_t, uint32_t, uint16_t, const uint8_t*, uint32_t, uint32_t, const char*,
                 const char*) override {
    return 0;
  }
  void OnQosReport(const QosReportRecord&, uint16_t, uint8_t, const char*, const char*) override {}
  // The pairs are stored in order of arrival, repeats included, since the window test counts
  // repeated reports of one size.
  void OnWndSizeMsg(uint16_t w, uint16_t h, const char*, const char*) override { sizes.emplace_back(w, h); }
  void OnNackRequest(const uint8_t*, uint32_t, const char*, const char*) override {}
  void OnRttMsg(const uint8_t*, const char*, const char*) override {}
  void OnCfgMsg(const uint8_t*, const char*, const char*) override {}
  void OnDelayMsg(const uint8_t*, uint32_t, const char*, const char*) override { ++delays; }
  void OnTransportFeedback(const uint8_t*, uint32_t, const char*, const char*) override {}
  std::vector<std::pair<uint16_t, uint16_t>> sizes;
  int delays = 0;
};

// A receiver whose control packets are parsed instead of sent, with a
// controllable clock and session id.
class TestReceiver : public CMediaReceiver {
 public:
  // Sets the media type directly, and installs the clock and the parser's target before a test can
  // trigger a tick read or a control packet.
  explicit TestReceiver(uint8_t mediaType, uint32_t sessionType = 0) : CMediaReceiver(sessionType, nullptr) {
    m_mediaType = mediaType;
    SetTickSource(&FakeClock::Tick, &clock);
    parser.SetProcessor(&collector);
  }
  // Stop has to run here and not just in the base destructor: by then clock, collector and parser
  // would be gone, and SendCtrlMsg would no longer resolve to this class. The session id is
  // cleared first because a forced id names no real session.
  ~TestReceiver() override {
    m_sessionId = 0;
    Stop();
  }
  // Control packets end here and are decoded into the collector within the call, so a test can
  // check the collector right after the receiver call that caused them.
  void SendCtrlMsg(const uint8_t* data, uint32_t length, const char*, const char*) override {
    parser.Parse(data, length, "c", "s");
  }
  // Pretends that a session is held, without a session manager. Stop does not know the id is made
  // up, so set it back to 0 before stopping the receiver.
  void ForceSessionId(uint16_t id) { m_sessionId = id; }

  FakeClock clock;
  WndSizeCollector collector;
  avqos_transfer::CAVQosMsgParser parser;
};

class ReceiverTest : public ::testing::Test {
 protected:
  // Fills in the device pointers by hand instead of calling Initialize, so these tests run without
  // a service factory, session manager or network. Video and screen get separate recorders, which
  // shows where a frame went.
  void SetUp() override {
    global_.m_pAudioDevice = &audio_;
    global_.m_pVideoRenderManager = &render_;
    global_.m_pScreenRenderManager = &screen_;
  }
  // The fakes belong to the fixture, so the shared interfaces must not keep pointers to them when
  // they are destroyed.
  void TearDown() override {
    global_.m_pAudioDevice = nullptr;
    global_.m_pVideoRenderManager = nullptr;
    global_.m_pScreenRenderManager = nullptr;
  }
  // The render id comes back as the stream id of each device call, which is why many tests expect
  // 7. The user id must be numeric text, as the data sink receives it as a number, and it also
  // selects the play clock.
  std::unique_ptr<TestReceiver> Make(uint8_t mediaType, uint32_t renderId = 7) {
    auto r = std::make_unique<TestReceiver>(mediaType);
    r->Initialize(&global_);
    r->SetRenderId(renderId);
    r->m_srcUserId = "1234";
    return r;
  }

  RecordingAudioDevice audio_;
  RecordingRender render_;
  RecordingRender screen_;
  CGlobalInterface global_;
};

// Builds the 6-byte version-0 audio header: class, duration, then the time stamp with its low byte
// first. A time stamp of 1000 (0x3E8) becomes E8 03 00 00. The payload counts up from 0xA0, so a
// shifted payload would show.
std::vector<uint8_t> AudioV0(uint8_t cls, uint8_t duration, uint32_t ts, size_t payload) {
  std::vector<uint8_t> f = {cls, duration, static_cast<uint8_t>(ts), static_cast<uint8_t>(ts >> 8),
                            static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 24)};
  for (size_t i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(0xA0 + i));
  return f;
}

// Builds the 7-byte version-0 video header. Width and height are given in units of 8 pixels, so 80
// and 45 stand for 640 x 360. total includes the header, and the filler depends on its position so
// that a shift by one byte shows.
std::vector<uint8_t> VideoV0(uint8_t codecKey, uint8_t w8, uint8_t h8, uint32_t ts, size_t total) {
  std::vector<uint8_t> f = {codecKey, w8, h8, static_cast<uint8_t>(ts), static_cast<uint8_t>(ts >> 8),
                            static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 24)};
  while (f.size() < total) f.push_back(static_cast<uint8_t>(f.size() * 7));
  return f;
}

// Uses the product's own header writer, so the layout is not repeated here. total includes the
// header; a total of just the header size gives a bare header. The seed gives frames different
// payloads. EXPECT is used because ASSERT cannot return from a function with a result.
std::vector<uint8_t> VideoV1(uint16_t width, uint16_t height, uint32_t ts, size_t total, uint8_t seed = 0) {
  VideoFrameHeader h;
  h.codec = 2;
  h.width = width;
  h.height = height;
  h.timestampMs = ts;
  std::vector<uint8_t> f(kVideoFrameHeaderSize);
  EXPECT_EQ(WriteVideoFrameHeader(h, f.data(), f.size()), kVideoFrameHeaderSize);
  while (f.size() < total) f.push_back(static_cast<uint8_t>(f.size() * 13 + seed));
  return f;
}

// ---- header conversion ----

TEST_F(ReceiverTest, AudioVersion0HeadersReachTheDeviceAsVersion1AndAreRestored) {
  // The first three fields go into the version-0 header, the last two are what must come out.
  // Classes 0, 2, 12 and 15 end up as codec 15. Durations of 10, 20, 40 and 60 ms are kept, while
  // 30 and 99 come out as 40.
  struct Case {
    uint8_t cls, duration;
    uint32_t ts;
    uint8_t codec;
    uint32_t durationMs;
  } cases[] = {
      {5, 40, 1000, 2, 40},   {1, 20, 77, 1, 20},          {4, 10, 5, 2, 10},         {7, 60, 9, 2, 60},
      {8, 20, 1, 3, 20},      {11, 30, 2, 3, 40},          {0, 20, 3, 15, 20},        {2, 20, 4, 15, 20},
      {12, 20, 6, 15, 20},    {15, 99, 0x0FFFFFFF, 15, 40},
  };
  auto r = Make(1);
  RecordingSink sink;
  r->SetDataSink(&sink, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cls));
    std::vector<uint8_t> frame = AudioV0(c.cls, c.duration, c.ts, 20);
    // Taken before the call, because the receiver rewrites the header inside frame itself.
    const std::vector<uint8_t> original = frame;
    r->OnAudioSample(frame.data(), static_cast<uint32_t>(frame.size()), "c", "s");
    ASSERT_FALSE(audio_.writes.empty());
    const auto& w = audio_.writes.back();
    EXPECT_EQ(w.id, 7u);
    EXPECT_EQ(w.ptr, frame.data());  // in place, no copy
    AudioFrameHeader h;
    // Reads the recorded copy, not frame: by now the version-0 header is back in frame.
    ASSERT_TRUE(ReadAudioFrameHeader(w.bytes.data(), w.bytes.size(), &h));
    EXPECT_EQ(h.codec, c.codec);
    EXPECT_EQ(h.sampleRate, 16000u);  // bit 6
    EXPECT_FALSE(h.stereo);
    EXPECT_EQ(h.level, 0);
    // Version 1 has 27 bits for the time stamp. The last case, 0x0FFFFFFF, therefore arrives as
    // 0x07FFFFFF, while the small values pass unchanged.
    EXPECT_EQ(h.timestampMs, c.ts & ((1u << 27) - 1));
    EXPECT_EQ(h.durationMs, c.durationMs);
    EXPECT_EQ(h.extBytes, 0);
    EXPECT_EQ(w.bytes[0] & 0x20, 0);  // bit 5 stays clear
    // The payload starts at byte 6 in both versions. That equal length is what allows audio to be
    // converted in place, unlike video.
    EXPECT_TRUE(std::equal(frame.begin() + 6, frame.end(), w.bytes.begin() + 6));
    EXPECT_EQ(frame, original);  // header put back
    EXPECT_EQ(sink.frames.back(), w.bytes);  // the sink sees what the device saw
  }
}

TEST_F(ReceiverTest, AudioVersion1FramesPassUnchangedAndShortOnesAreIgnored) {
  auto r = Make(1);
  AudioFrameHeader h;
  h.codec = 3;
  h.sampleRate = 48000;
  h.timestampMs = 555;
  std::vector<uint8_t> frame(40, 0x5A);
  ASSERT_EQ(WriteAudioFrameHeader(h, frame.data(), frame.size()), kAudioFrameHeaderSize);
  const std::vector<uint8_t> original = frame;
  r->OnAudioSample(frame.data(), static_cast<uint32_t>(frame.size()), "c", "s");
  ASSERT_EQ(audio_.writes.size(), 1u);
  EXPECT_EQ(audio_.writes[0].bytes, original);

  // Six bytes are a header with no payload, so the frame is ignored with result 1 and nothing
  // reaches the device. Seven bytes, one of them payload, are the shortest frame that is accepted.
  EXPECT_EQ(r->HandleAudioSample(frame.data(), 6), 1);
  EXPECT_EQ(r->HandleAudioSample(nullptr, 60), 1);
  EXPECT_EQ(audio_.writes.size(), 1u);
  EXPECT_EQ(r->HandleAudioSample(frame.data(), 7), 0);
  EXPECT_EQ(audio_.writes.size(), 2u);
}

TEST_F(ReceiverTest, SamplesWithoutADeviceStillReachTheDataSink) {
  // Without either device the handlers must still convert the frame, call the data sink and return
  // 0.
  global_.m_pAudioDevice = nullptr;
  global_.m_pVideoRenderManager = nullptr;
  auto a = Make(1);
  a->m_srcUserId = "42";
  RecordingSink sink;
  a->SetDataSink(&sink, nullptr);
  std::vector<uint8_t> frame = AudioV0(5, 40, 1000, 10);
  EXPECT_EQ(a->HandleAudioSample(frame.data(), static_cast<uint32_t>(frame.size())), 0);
  auto v = Make(2);
  v->SetDataSink(&sink, nullptr);
  std::vector<uint8_t> video = VideoV0(1, 10, 10, 5, 50);
  EXPECT_EQ(v->HandleVideoSample(video.data(), static_cast<uint32_t>(video.size())), 0);
  ASSERT_EQ(sink.frames.size(), 2u);
  EXPECT_EQ(sink.types[0], 1);
  EXPECT_EQ(sink.users[0], 42u);
  // 50 bytes went in and 51 came out: the sink gets the rebuilt version-1 frame even when there is
  // no render manager.
  EXPECT_EQ(sink.frames[1].size(), 51u);
}

TEST_F(ReceiverTest, VideoVersion0FrameIsRebuiltOneByteLonger) {
  auto r = Make(2);
  // codec 3, key frame, 640 x 360, time stamp beyond 27 bits (cut).
  std::vector<uint8_t> frame = VideoV0(0x13, 80, 45, 0x08000000u + 123456, 100);
  const std::vector<uint8_t> original = frame;
  EXPECT_EQ(r->HandleVideoSample(frame.data(), 100), 0);
  ASSERT_EQ(render_.writes.size(), 1u);
  // This reference is good until the next recorded write, which may move the vector's elements.
  // The checks after the second and third frame therefore index writes afresh.
  const auto& w = render_.writes[0];
  EXPECT_EQ(w.id, 7u);
  // The 7-byte header is replaced by one of 8 bytes, so 100 bytes become 7 fewer plus 8 more.
  ASSERT_EQ(w.bytes.size(), 101u);
  VideoFrameHeader h;
  ASSERT_TRUE(ReadVideoFrameHeader(w.bytes.data(), w.bytes.size(), &h));
  EXPECT_EQ(h.codec, 3);
  EXPECT_TRUE(h.keyFrame);
  EXPECT_EQ(h.width, 640);
  EXPECT_EQ(h.height, 360);
  // 0x08000000 is bit 27, the first bit that does not fit, so cutting it leaves just the 123456
  // that was added to it.
  EXPECT_EQ(h.timestampMs, 123456u);
  EXPECT_EQ(h.extBytes, 0);
  EXPECT_EQ(h.reserved, 0);
  // The payload moves from offset 7 to offset 8. The shift needs a buffer of the receiver's own,
  // which is why the source frame stays untouched without any restoring.
  EXPECT_TRUE(std::equal(original.begin() + 7, original.end(), w.bytes.begin() + 8));
  EXPECT_EQ(frame, original);

  // A second, shorter frame reuses the buffer; a longer one grows it.
  std::vector<uint8_t> small = VideoV0(0x01, 2, 3, 9, 30);
  EXPECT_EQ(r->HandleVideoSample(small.data(), 30), 0);
  std::vector<uint8_t> big = VideoV0(0x01, 2, 3, 9, 3000);
  EXPECT_EQ(r->HandleVideoSample(big.data(), 3000), 0);
  ASSERT_EQ(render_.writes.size(), 3u);
  EXPECT_EQ(render_.writes[1].bytes.size(), 31u);
  EXPECT_EQ(render_.writes[2].bytes.size(), 3001u);
  EXPECT_TRUE(std::equal(big.begin() + 7, big.end(), render_.writes[2].bytes.begin() + 8));
}

TEST_F(ReceiverTest, VideoVersion1FrameGoesOnInPlaceAndShortFramesAreRefused) {
  auto r = Make(2);
  std::vector<uint8_t> frame = VideoV1(320, 240, 99, 64);
  EXPECT_EQ(r->HandleVideoSample(frame.data(), 64), 0);
  ASSERT_EQ(render_.writes.size(), 1u);
  EXPECT_EQ(render_.writes[0].ptr, frame.data());
  EXPECT_EQ(render_.writes[0].bytes, frame);
  // Seven bytes cannot hold the 8-byte header. Video refuses with E_FAIL here, whereas audio
  // answers a short or null frame with 1.
  EXPECT_EQ(r->HandleVideoSample(frame.data(), 7), static_cast<HRESULT>(0x80004005));
  EXPECT_EQ(r->HandleVideoSample(nullptr, 64), static_cast<HRESULT>(0x80004005));
  EXPECT_EQ(render_.writes.size(), 1u);
}

// ---- render window ----

TEST_F(ReceiverTest, WindowSizeIsMeasuredEvery500MsAndRepeatedEvery5000Ms) {
  auto r = Make(2);
  r->OnLoginResult(true);  // creates the QoS client
  ASSERT_TRUE(r->HasQosClient());
  std::vector<uint8_t> frame = VideoV1(320, 240, 1, 32);
  // Each step sets the time and the window, then sends one frame, since it is a video sample that
  // triggers the measurement. The rectangle is left, top, right, bottom: {100, 50, 740, 410} gives
  // 740 - 100 = 640 by 410 - 50 = 360.
  struct Step {
    uint32_t now;
    RenderRect rect;
    size_t sentAfter;
  } steps[] = {
      {10000, {0, 0, 4096, 2160}, 1},     // sent as 4095 x 2159
      {10400, {0, 0, 640, 480}, 1},       // within 500 ms: not measured
      {10500, {0, 0, 4096, 2160}, 1},     // same size, within 5000 ms
      {15000, {0, 0, 4096, 2160}, 2},     // same size after 5000 ms: repeated
      {15600, {10, 10, 50, 310}, 2},      // 40 x 300: out of range
      {16200, {100, 50, 740, 410}, 3},    // 640 x 360
      {16800, {0, 0, 7681, 600}, 3},      // too wide
      {17400, {0, 0, -2000000000, 2000000000}, 3},  // wild rectangle
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now);
    r->clock.now = s.now;
    render_.rect = s.rect;
    EXPECT_EQ(r->HandleVideoSample(frame.data(), 32), 0);
    // Checked after each step, so that a report too many and one too few cannot cancel out by the
    // end.
    EXPECT_EQ(r->collector.sizes.size(), s.sentAfter);
  }
  ASSERT_EQ(r->collector.sizes.size(), 3u);
  EXPECT_EQ(r->collector.sizes[0], std::make_pair(uint16_t{4095}, uint16_t{2159}));
  EXPECT_EQ(r->collector.sizes[1], std::make_pair(uint16_t{4095}, uint16_t{2159}));
  EXPECT_EQ(r->collector.sizes[2], std::make_pair(uint16_t{640}, uint16_t{360}));
  // Eight frames but seven measurements: the one at 10400 came 400 ms after the first. Sizes that
  // were out of range or not sent still count as measured.
  EXPECT_EQ(render_.winPosCalls, 7);
}

TEST_F(ReceiverTest, NoQosClientNoWindowReportAndNoDelay) {
  auto r = Make(2);
  render_.rect = {0, 0, 640, 480};
  std::vector<uint8_t> frame = VideoV1(320, 240, 1, 32);
  EXPECT_EQ(r->HandleVideoSample(frame.data(), 32), 0);
  // There is no QoS client yet, so this call has to be harmless. The delay count of 1 further down
  // proves that it left nothing behind to be sent later.
  r->OnReversedData(100, 20);
  QosReportRecord rec;
  rec.br = 5;
  EXPECT_FALSE(r->GetQosReport(&rec));
  // The record is cleared even when the answer is false, so a caller does not see the stale value
  // 5.
  EXPECT_EQ(rec.br, 0u);
  EXPECT_TRUE(r->collector.sizes.empty());
  r->OnLoginResult(true);
  EXPECT_TRUE(r->GetQosReport(&rec));
  r->OnReversedData(100, 20);
  EXPECT_EQ(r->collector.delays, 1);
  r->Stop();
  EXPECT_FALSE(r->HasQosClient());
  EXPECT_FALSE(r->GetQosReport(&rec));
}

// ---- stream size reports (platform login) ----

TEST_F(ReceiverTest, StreamSizeReportsFirstChangedAndStopped) {
  auto r = Make(2);
  RecordingKvpAv av;
  r->SetKvpAv(&av);
  r->SetPlatformLogin(true);
  ASSERT_TRUE(r->SetLoginInfo("stream-9", "token", "conn", "srv", 0));
  std::vector<uint8_t> a = VideoV1(640, 360, 1, 40);
  std::vector<uint8_t> b = VideoV1(1280, 720, 2, 40);
  // The first frame reports 640 x 360 as type 0, and the same size again reports nothing. The
  // changes to 1280 x 720 and then 320 x 240 are type 1. Stop repeats the last size as type 2, and
  // the second Stop finds nothing left to report.
  r->HandleVideoSample(a.data(), 40);
  r->HandleVideoSample(a.data(), 40);
  r->HandleVideoSample(b.data(), 40);
  std::vector<uint8_t> v0 = VideoV0(0x01, 40, 30, 3, 40);  // 320 x 240
  r->HandleVideoSample(v0.data(), 40);
  r->Stop();
  r->Stop();  // nothing reported twice
  ASSERT_EQ(av.sizes.size(), 4u);
  // Columns are width, height and report type. The third row also shows that the size of a
  // version-0 frame is read after its conversion: 40 x 8 by 30 x 8.
  const uint32_t expect[4][3] = {{640, 360, 0}, {1280, 720, 1}, {320, 240, 1}, {320, 240, 2}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(av.sizes[i].streamId, "stream-9");
    EXPECT_EQ(av.sizes[i].width, expect[i][0]);
    EXPECT_EQ(av.sizes[i].height, expect[i][1]);
    EXPECT_EQ(av.sizes[i].channelType, 1u);
    EXPECT_EQ(av.sizes[i].reportType, expect[i][2]);
  }
}

TEST_F(ReceiverTest, PauseReportsTheStopOnce) {
  // Declared before the receiver and so destroyed after it, because the receiver's destructor
  // calls Stop, and stopping is one of the things that can report.
  RecordingKvpAv av;
  auto r = Make(2);
  r->SetKvpAv(&av);
  r->SetPlatformLogin(true);
  ASSERT_TRUE(r->SetLoginInfo("s1", "t", "c", "srv", 0));
  std::vector<uint8_t> a = VideoV1(640, 360, 1, 40);
  r->HandleVideoSample(a.data(), 40);
  r->SetPause(true);
  // Already paused, and the size was given up by the first pause, so no second report follows.
  r->SetPause(true);
  EXPECT_TRUE(r->IsPaused());
  // Frames keep flowing while paused: the size counts as new again.
  r->HandleVideoSample(a.data(), 40);
  // Resuming reports nothing by itself. The four reports come from the first frame, the first
  // pause, the frame sent while paused, and the last pause.
  r->SetPause(false);
  r->SetPause(true);
  ASSERT_EQ(av.sizes.size(), 4u);
  EXPECT_EQ(av.sizes[0].reportType, 0u);
  EXPECT_EQ(av.sizes[1].reportType, 2u);
  EXPECT_EQ(av.sizes[1].width, 640u);
  EXPECT_EQ(av.sizes[2].reportType, 0u);
  EXPECT_EQ(av.sizes[3].reportType, 2u);

  // Not for audio, not outside platform login.
  RecordingKvpAv av2;
  auto audio = Make(1);
  audio->SetKvpAv(&av2);
  audio->SetPlatformLogin(true);
  audio->SetPause(true);
  // Has video, a frame and a size, but no SetPlatformLogin call, so neither the frame, the pause
  // nor the stop may report.
  auto gateway = Make(2);
  gateway->SetKvpAv(&av2);
  gateway->HandleVideoSample(a.data(), 40);
  gateway->SetPause(true);
  gateway->Stop();
  EXPECT_TRUE(av2.sizes.empty());
}

// ---- connect bookkeeping ----

TEST_F(ReceiverTest, ConnectBookkeeping) {
  struct Case {
    const char* name;
    // With a session id held, the time-out check leaves the attempt alone however long it has
    // taken.
    bool holdSession;
    uint32_t checkAfter;  // ms after MarkConnectStart; 0: no check
    bool markFailed;
    bool expectFailed;
  } cases[] = {
      {"start then fail", false, 0, true, true},
      {"just started", false, 0, false, false},
      {"30000 ms is not yet a time-out", false, 30000, false, false},
      {"30001 ms counts a failure", false, 30001, false, true},
      {"a session id held: no time-out", true, 30001, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Make(2);
    // The tick is 4096 ms short of its wrap here, so 30001 ms later it reads 25905. The elapsed
    // time has to come from an unsigned 32-bit subtraction; comparing the tick with a precomputed
    // deadline would go wrong.
    r->clock.now = 0xFFFFF000u;  // across the wrap of the tick
    r->MarkConnectStart();
    EXPECT_TRUE(r->IsConnecting());
    if (c.holdSession) r->ForceSessionId(5);
    if (c.markFailed) r->MarkConnectFailed();
    if (c.checkAfter != 0) {
      r->clock.now = 0xFFFFF000u + c.checkAfter;
      r->CheckConnectTimeout();
    }
    EXPECT_EQ(r->IsReconnectFailed(), c.expectFailed);
    r->ForceSessionId(0);
  }

  auto r = Make(2);
  // A failure before any connect start does not count.
  r->MarkConnectFailed();
  EXPECT_FALSE(r->IsReconnectFailed());
  // Closed or failed sessions count at once, before any connection.
  r->MarkConnectStart();
  // Unlike the time-out, a failed creation counts with no time having passed.
  r->OnSessionCreatFailed(0);
  EXPECT_TRUE(r->IsReconnectFailed());
  r->ResetConnect();
  EXPECT_FALSE(r->IsReconnectFailed());
  EXPECT_FALSE(r->IsConnecting());
  r->MarkConnectStart();
  r->OnLoginResult(true);
  // The accepted login leaves the attempt unfailed. A session that closes afterwards still counts
  // as a failure, as the next two lines check.
  EXPECT_FALSE(r->IsReconnectFailed());
  r->OnSessionClosed(0);
  EXPECT_TRUE(r->IsReconnectFailed());
  // Not connecting any more: no time-out check.
  r->ResetConnect();
  // 40000 ms is well past the 30000 ms limit, so what keeps the check quiet is that ResetConnect
  // ended the connecting state.
  r->clock.now = r->clock.now + 40000;
  r->CheckConnectTimeout();
  EXPECT_FALSE(r->IsReconnectFailed());
  r->Stop();
  EXPECT_FALSE(r->IsConnecting());
}

// ---- devices bound by StartRecv and unbound by Stop ----

TEST_F(ReceiverTest, StartRecvBindsAndStopUnbindsTheRender) {
  // Different render ids for audio and video show that each receiver binds its own stream. Both
  // have user id 1234 and must end up with the same play clock, which is what keeps the two
  // streams in step.
  auto a = Make(1, 11);
  ASSERT_TRUE(a->StartRecv(66, 77));
  EXPECT_EQ(a->m_channelId, 66u);
  EXPECT_EQ(a->m_checkCode, 77u);
  auto v = Make(2, 12);
  ASSERT_TRUE(v->StartRecv(1, 2));
  CAVPlaySyncTime* clock = global_.GetPlaySyncTime("1234");
  ASSERT_EQ(audio_.syncTimes.size(), 1u);
  EXPECT_EQ(audio_.syncTimes[0], std::make_pair(11u, static_cast<IPlaySyncTime*>(clock)));
  EXPECT_EQ(audio_.callbacks[0], std::make_pair(11u, static_cast<IReversedDataCb*>(a.get())));
  ASSERT_EQ(render_.syncTimes.size(), 1u);
  EXPECT_EQ(render_.syncTimes[0], std::make_pair(12u, static_cast<IPlaySyncTime*>(clock)));
  EXPECT_EQ(render_.callbacks[0], std::make_pair(12u, static_cast<IReversedDataCb*>(v.get())));
  a->Stop();
  v->Stop();
  ASSERT_EQ(audio_.syncTimes.size(), 2u);
  // The device holds plain pointers to the clock and the receiver. Stop must overwrite both with
  // null, or the device could call into a receiver that has been destroyed.
  EXPECT_EQ(audio_.syncTimes[1], std::make_pair(11u, static_cast<IPlaySyncTime*>(nullptr)));
  EXPECT_EQ(audio_.callbacks[1], std::make_pair(11u, static_cast<IReversedDataCb*>(nullptr)));
  ASSERT_EQ(render_.syncTimes.size(), 2u);
  EXPECT_EQ(render_.callbacks[1], std::make_pair(12u, static_cast<IReversedDataCb*>(nullptr)));

  // Platform login keeps the raw login values untouched.
  auto p = Make(2);
  p->SetPlatformLogin(true);
  ASSERT_TRUE(p->StartRecv(5, 6));
  // The values 5 and 6 passed to StartRecv are not stored under platform login, so the channel id
  // keeps its initial 0.
  EXPECT_EQ(p->m_channelId, 0u);

  // Without the shared interfaces nothing starts.
  TestReceiver bare(2);
  // Initialize was not called on this receiver, so it has no shared interfaces and no device to
  // bind.
  EXPECT_FALSE(bare.StartRecv(1, 2));
  bare.OnLoginResult(true);
  EXPECT_TRUE(bare.HasQosClient());
  bare.Stop();
  EXPECT_FALSE(bare.HasQosClient());  // the QoS client goes regardless
}

// ---- screen share ----

TEST_F(ReceiverTest, ScreenShareGoesToTheScreenRenderManager) {
  auto s = Make(0, 21);
  // For media type 0 the accepted login also registers the receiver as the sink of the screen
  // render manager, which is how upstream data would find its way back.
  s->OnLoginResult(true);
  EXPECT_TRUE(s->HasQosClient());
  ASSERT_EQ(screen_.sinks.size(), 1u);
  EXPECT_EQ(screen_.sinks[0], std::make_pair(21u, static_cast<ICommonDataSink*>(s.get())));
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  // Screen data takes the audio packet path but goes to the render manager byte for byte, without
  // header conversion or a wait for whole frames.
  s->OnAudioPacket(data, 5);
  ASSERT_EQ(screen_.writes.size(), 1u);
  EXPECT_EQ(screen_.writes[0].id, 21u);
  EXPECT_EQ(screen_.writes[0].bytes, std::vector<uint8_t>(data, data + 5));
  EXPECT_TRUE(render_.writes.empty());
  // Screen share sends no control packets.
  s->ForceSessionId(0);
  s->Stop();
  // The viewer lets go of the receiver, which is about to go.
  ASSERT_EQ(screen_.detaches.size(), 1u);
  EXPECT_EQ(screen_.detaches[0], 21u);
  EXPECT_EQ(screen_.sinks.size(), 1u);
  // The receiver has to query for the screen interface, and each such query adds a reference. A
  // count of 1 after Stop shows that they were all released.
  EXPECT_EQ(screen_.refs.load(), 1u);

  // Upstream data of other media types is not sent.
  auto v = Make(2);
  // The call answers 0 for a video receiver although nothing is sent, so the caller sees no error.
  EXPECT_EQ(v->OnCommonData(nullptr, data, 5), 0);
  // A screen render manager without the screen operations is tolerated.
  screen_.answerScreen = false;
  auto s2 = Make(0, 22);
  s2->OnLoginResult(true);
  s2->Stop();
  EXPECT_EQ(screen_.sinks.size(), 1u);
  EXPECT_EQ(screen_.detaches.size(), 1u);
}

// ---- end to end over loopback ----

constexpr uint16_t kMediaAppId = 93;
// In decimal text this is also the server's key for the stream and the first id string given to
// the publisher's QoS client.
constexpr uint32_t kChannel = 4242;

// A publisher written for the test: a raw-form send login, then data units
// and control packets of a real sending QoS client.
class Publisher : public CMediaSession, public IAVQosMsgCallback {
 public:
  Publisher() : CMediaSession(kMediaSessionModeSender, 0, nullptr) { m_mediaType = 2; }
  // Stop comes first because session callbacks use the client. It must also happen here, while the
  // overrides of this class are still in place.
  ~Publisher() override {
    Stop();
    avqos_transfer::DestroyAVQosClientS(client_.exchange(nullptr));
  }
  void Login() override { SendLogin(true); }
  // Creates the client at the first accepted login and keeps it at later ones. The callback is set
  // before the pointer is stored, so a thread that sees the client sees it ready for use.
  void OnLoginResult(bool accepted) override {
    if (accepted && client_.load() == nullptr) {
      auto* c = avqos_transfer::CreateAVQosClientS(2, "4242", "1", nullptr);
      c->SetCallback(this, nullptr);
      client_.store(c);
    }
  }
  // Control packets travel as video packets and data units as audio packets, in both directions.
  // What arrives before the client exists is dropped.
  void OnVideoPacket(const uint8_t* data, uint32_t len) override {
    if (auto* c = client_.load()) c->OnRecvData(data, len, "4242", "1");
  }
  void SendCtrlMsg(const uint8_t* data, uint32_t length, const char*, const char*) override {
    m_writer.WriteVideo(data, length, GetSessionId());
  }
  // Data units go out in audio packets although the stream is video; the packet type separates
  // media data from control traffic, not sound from picture.
  void SendDataUnit(uint8_t, const uint8_t* data, uint32_t length, const char*, const char*) override {
    m_writer.WriteAudio(data, length, GetSessionId());
  }
  avqos_transfer::CAVQosClientS* Client() { return client_.load(); }

 private:
  // Set when the login is answered and polled by the test thread in StartPublisher, hence atomic.
  std::atomic<avqos_transfer::CAVQosClientS*> client_{nullptr};
};

class ReceiverLoopback : public ::testing::Test {
 protected:
  // The order matters: the shared interfaces need the session manager, and the executor centre
  // takes the manager from the shared interfaces. The server comes last, and TearDown goes through
  // the same chain backwards.
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    clientMgr_ = servers::sessionhost::StartSessionManager(&factory_);
    ASSERT_NE(clientMgr_, nullptr);
    ASSERT_EQ(global_.Initialize(&factory_, nullptr, static_cast<IVideoRenderManager*>(&render_), nullptr, static_cast<ISessionManager2*>(clientMgr_)),
              0);
    ASSERT_TRUE(CSessionExecutorCenter::GetInstance().Initialize(global_.m_pSessionManager));
    avqos_transfer::InitAVQos(&factory_, nullptr, 0);
    server_ = std::make_unique<servers::media::MediaServer>(&factory_);
    servers::media::MediaServer::Options o;
    o.appId = kMediaAppId;
    ASSERT_TRUE(server_->Start(o));
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp has failed, so the server may not exist yet.
    if (server_) server_->Stop();
    server_.reset();
    avqos_transfer::ReleaseAVQos();
    CSessionExecutorCenter::GetInstance().Uninitialize();
    global_.Release();
    servers::sessionhost::StopSessionManager(clientMgr_);
  }
  ISessionManager2* ClientMgr() { return static_cast<ISessionManager2*>(clientMgr_); }

  // Publishes on kChannel over TCP and waits until the server has the
  // publisher and its sending QoS client is up.
  void StartPublisher(Publisher* publisher) {
    publisher->Initialize(&global_);
    // Set before the session starts, because the login is sent as soon as the session is up and
    // the server files the publisher under this channel.
    publisher->m_channelId = kChannel;
    ASSERT_TRUE(publisher->StartSession(kMediaAppId, server_->TcpLink().c_str(), 0));
    ASSERT_TRUE(server_->WaitForPublishers(std::to_string(kChannel), 1));
    // The server can know the publisher before its answer has been handled on this side, so
    // waiting for the server alone would leave Client() null.
    ASSERT_TRUE(WaitUntil([&] { return publisher->Client() != nullptr; }));
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  CWSessionManager* clientMgr_ = nullptr;
  RecordingRender render_;
  CGlobalInterface global_;
  std::unique_ptr<servers::media::MediaServer> server_;
};

TEST_F(ReceiverLoopback, FramesReachTheRenderWholeAndInOrder) {
  const std::string key = std::to_string(kChannel);
  auto receiver = std::make_unique<CMediaReceiver>(0, nullptr);
  receiver->Initialize(&global_);
  receiver->m_mediaType = 2;
  receiver->m_srcUserId = "77";
  receiver->m_channelId = kChannel;
  receiver->SetRenderId(3);
  receiver->MarkConnectStart();
  ASSERT_TRUE(receiver->StartSession(kMediaAppId, server_->TcpLink().c_str(), 0));
  ASSERT_TRUE(receiver->StartRecv(kChannel, 0));
  // The subscription stands before the first frame is written. Otherwise early frames could be
  // missed and the comparison from index 0 would fail.
  ASSERT_TRUE(server_->WaitForSubscribers(key, 1));
  ASSERT_TRUE(WaitUntil([&] { return receiver->HasQosClient(); }));
  EXPECT_FALSE(receiver->IsReconnectFailed());

  Publisher publisher;
  // An ASSERT inside StartPublisher returns just from that helper. This wrapper ends the test too,
  // before Client() is used as a null pointer.
  ASSERT_NO_FATAL_FAILURE(StartPublisher(&publisher));

  // Version-1 frames and every third one in the version-0 form.
  constexpr int kFrames = 30;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<std::vector<uint8_t>> expected;
  for (int i = 0; i < kFrames; ++i) {
    // Sizes run from 200 to 200 + 29 x 97 = 3013 bytes, each one different, so a frame cut short
    // or joined to its neighbour shows.
    const size_t size = 200 + static_cast<size_t>(i) * 97;
    std::vector<uint8_t> f;
    // True for frames 2, 5 and so on up to 29, ten of the thirty.
    if (i % 3 == 2) {
      f = VideoV0(0x01, 40, 30, static_cast<uint32_t>(i * 40), size);
      std::vector<uint8_t> e = VideoV1(320, 240, static_cast<uint32_t>(i * 40), 8);
      // VideoV1 with a total of 8 yields a bare header with codec 2. The low five bits are
      // replaced by the first byte of the version-0 frame, codec 1 and no key flag, and the upper
      // three stay. With the payload from byte 7 on, frame 2 grows from 394 to 395 bytes.
      e[0] = static_cast<uint8_t>((e[0] & ~0x1F) | 0x01);
      e.insert(e.end(), f.begin() + 7, f.end());
      expected.push_back(e);
    } else {
      f = VideoV1(320, 240, static_cast<uint32_t>(i * 40), size, static_cast<uint8_t>(i));
      expected.push_back(f);
    }
    sent.push_back(f);
    ASSERT_EQ(publisher.Client()->WriteVideoSample(f.data(), static_cast<uint32_t>(f.size()), i == 0), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return render_.WriteCount() >= kFrames; }, std::chrono::milliseconds(20000)))
      << render_.WriteCount();
  {
    std::lock_guard<std::mutex> g(render_.mu);
    // The wait ends at 30 or more, so this exact count also catches a frame delivered twice by
    // then.
    ASSERT_EQ(render_.writes.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(render_.writes[static_cast<size_t>(i)].id, 3u);
      EXPECT_EQ(render_.writes[static_cast<size_t>(i)].bytes, expected[static_cast<size_t>(i)]);
    }
  }
  QosReportRecord rec;
  EXPECT_TRUE(receiver->GetQosReport(&rec));

  receiver->Stop();
  EXPECT_FALSE(receiver->HasQosClient());
  // The receiver's session has to disappear at the server while the publisher is still there, so
  // the stop is seen to be its own doing.
  EXPECT_TRUE(server_->WaitForSubscribers(key, 0));
  receiver.reset();
  publisher.Stop();
  EXPECT_TRUE(server_->WaitForPublishers(key, 0));
}

// Over UDP the receiver asks for lost data units again: its control packets
// reach the publisher, and a burst of lost units is repaired.
TEST_F(ReceiverLoopback, LostUnitsAreRepairedOverUdp) {
  const std::string key = std::to_string(kChannel);
  // Session type 1 goes with the UDP link, where the TCP tests pass 0. The publisher stays on TCP,
  // so its own link to the server loses nothing.
  CMediaReceiver receiver(1, nullptr);
  receiver.Initialize(&global_);
  receiver.m_mediaType = 2;
  receiver.m_srcUserId = "78";
  receiver.m_channelId = kChannel;
  receiver.SetRenderId(5);
  ASSERT_TRUE(receiver.StartSession(kMediaAppId, server_->UdpLink().c_str(), 0));
  ASSERT_TRUE(receiver.StartRecv(kChannel, 0));
  ASSERT_TRUE(server_->WaitForSubscribers(key, 1));
  ASSERT_TRUE(WaitUntil([&] { return receiver.HasQosClient(); }));

  Publisher publisher;
  ASSERT_NO_FATAL_FAILURE(StartPublisher(&publisher));

  constexpr int kFrames = 40;
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < kFrames; ++i) {
    // The loss comes after ten frames, when the stream is running, and many frames follow it, so
    // the receiver can notice the gap.
    if (i == 10) server_->DropNextUnits(key, 2);
    sent.push_back(VideoV1(320, 240, static_cast<uint32_t>(i * 40), 900 + static_cast<size_t>(i) * 31,
                           static_cast<uint8_t>(i)));
    ASSERT_EQ(publisher.Client()->WriteVideoSample(sent.back().data(), static_cast<uint32_t>(sent.back().size()),
                                                   i == 0),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a frame rate, not a wait for an outcome
  }
  ASSERT_TRUE(WaitUntil([&] { return render_.WriteCount() >= kFrames; }, std::chrono::milliseconds(20000)))
      << render_.WriteCount() << " of " << kFrames;
  // Without this check the test would also pass if nothing had been lost. The next line shows that
  // control packets really went back to the publisher.
  EXPECT_GT(server_->Stats(key).unitsDropped, 0u);
  EXPECT_GT(server_->Stats(key).toPublisher, 0u);
  {
    std::lock_guard<std::mutex> g(render_.mu);
    for (int i = 0; i < kFrames; ++i) {
      SCOPED_TRACE(i);
      // Compared by position: a repaired frame has to appear in its old place, not after the
      // frames that overtook it.
      EXPECT_EQ(render_.writes[static_cast<size_t>(i)].bytes, sent[static_cast<size_t>(i)]);
    }
  }
  receiver.Stop();
  publisher.Stop();
  EXPECT_TRUE(server_->WaitForOpenSessions(0));
}

TEST_F(ReceiverLoopback, RefusedLoginClosesTheSession) {
  const std::string key = std::to_string(kChannel);
  // Set up before the session starts, so that the very first login is refused.
  server_->RefuseStream(key, 3);
  CMediaReceiver receiver(0, nullptr);
  receiver.Initialize(&global_);
  receiver.m_mediaType = 1;
  receiver.m_channelId = kChannel;
  receiver.SetRenderId(4);
  receiver.MarkConnectStart();
  ASSERT_TRUE(receiver.StartSession(kMediaAppId, server_->TcpLink().c_str(), 0));
  ASSERT_TRUE(receiver.StartRecv(kChannel, 0));
  // Wait for the login first: a session id of 0 also fits a session that has not been created yet,
  // so the next wait alone could succeed too early.
  ASSERT_TRUE(server_->WaitForLogins(1));
  ASSERT_TRUE(WaitUntil([&] { return receiver.GetSessionId() == 0; }));
  // The QoS client is created by an accepted login, so a refused one must leave none behind.
  EXPECT_FALSE(receiver.HasQosClient());
  EXPECT_FALSE(receiver.IsLogined());
  receiver.Stop();
}

// The session may be created, and would log in, before the media processor
// calls StartRecv with the channel id and check code: the login waits for
// them and carries them, whichever comes first.
class CreatedFirstReceiver : public CMediaReceiver {
 public:
  CreatedFirstReceiver() : CMediaReceiver(0, nullptr) { SetTickSource(&FakeClock::Tick, &clock); }
  // Stops while clock and this class's OnSessionCreated still exist; in the base destructor both
  // would be gone.
  ~CreatedFirstReceiver() override { Stop(); }
  // The base handler runs first and the flag is set after it, so a test that sees created knows
  // that the receiver has finished handling the creation.
  void OnSessionCreated(uint16_t sessionId) override {
    CMediaReceiver::OnSessionCreated(sessionId);
    created.store(true);
  }
  FakeClock clock;  // never moves: no retry can make up for a wrong first login
  std::atomic<bool> created{false};
};

TEST_F(ReceiverLoopback, LoginCarriesTheChannelIdGivenAfterTheSessionWasCreated) {
  const std::string key = std::to_string(kChannel);
  CreatedFirstReceiver receiver;
  receiver.Initialize(&global_);
  receiver.m_mediaType = 2;
  receiver.m_srcUserId = "79";
  receiver.SetRenderId(6);
  // Other than in the tests above, m_channelId is left unset here. A login sent at this point
  // could not carry the right channel.
  ASSERT_TRUE(receiver.StartSession(kMediaAppId, server_->TcpLink().c_str(), 0));
  ASSERT_TRUE(WaitUntil([&] { return receiver.created.load(); }));
  ASSERT_TRUE(receiver.StartRecv(kChannel, 99));
  ASSERT_TRUE(server_->WaitForSubscribers(key, 1));
  const auto logins = server_->Logins();
  // Exactly one login: had the receiver logged in on creation, an earlier entry without the
  // channel id would be here as well.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].channelId, kChannel);
  EXPECT_EQ(logins[0].checkCode, 99u);
  ASSERT_TRUE(WaitUntil([&] { return receiver.HasQosClient(); }));
  receiver.Stop();
  EXPECT_TRUE(server_->WaitForSubscribers(key, 0));
}

}  // namespace
}  // namespace wmultiavmp
