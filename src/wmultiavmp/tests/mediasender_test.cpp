#include "wmultiavmp/mediasender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avqostransfer/qosmanager.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/media/fakeencoders.h"
#include "servers/media/mediaserver.h"
#include "servers/sessionhost/serverhost.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "onlinemanager/kvpconnection.h"
#include "wmultiavmp/mediainterfaces.h"

namespace {

using wmultiavmp::CMediaSender;

// ---- Fakes ----

class FakeQosClient : public avqos_transfer::IAVQosClientS {
 public:
  struct Sample {
    std::vector<uint8_t> data;
    bool keyFrame = false;
    uint32_t durationMs = 0;
  };
  std::vector<Sample> video, audio;
  int fecK = 4, fecR = 0;
  uint32_t stmid = 0;
  std::string name;
  int nackCalls = 0;
  bool nack = true;
  bool cfgSent = false;
  IAVQosMsgCallback* sink = nullptr;
  avqos_transfer::IAVQosStateCallback* notify = nullptr;
  std::string channelId, sessionId;
  struct Fec {
    bool automatic;
    int k, r;
  };
  std::vector<Fec> fec;
  QosReportRecord report;

  int SetCallback(IAVQosMsgCallback* s, avqos_transfer::IAVQosStateCallback* n) override {
    sink = s;
    notify = n;
    return 0;
  }
  int WriteAudioSample(const uint8_t* d, uint32_t len, uint32_t dur) override {
    audio.push_back({std::vector<uint8_t>(d, d + len), false, dur});
    return 0;
  }
  int WriteVideoSample(const uint8_t* d, uint32_t len, bool key) override {
    video.push_back({std::vector<uint8_t>(d, d + len), key, 0});
    if (onVideo) onVideo();
    return 0;
  }
  // Runs inside WriteVideoSample (a test's stand-in for the data units a
  // real client sends while it takes the frame).
  std::function<void()> onVideo;
  int OnRecvData(const uint8_t*, uint32_t, const char*, const char*) override { return 0; }
  int GetQosReport(QosReportRecord* out) override {
    *out = report;
    return 0;
  }
  int SetFEC(bool automatic, int k, int r) override {
    fec.push_back({automatic, k, r});
    return 0;
  }
  uint32_t GetStmid() override { return stmid; }
  void SetStmid(uint32_t id) override { stmid = id; }
  void SetNackParam(bool enable) override {
    ++nackCalls;
    nack = enable;
  }
  int GetMediaType() override { return 0; }
  uint32_t GetMediaBitrate() override { return 0; }
  bool SendCfgMsg(const uint8_t*) override {
    cfgSent = true;
    return true;
  }
  void SetName(const char* n) override { name = n; }
  void GetFECParam(int* k, int* r) override {
    *k = fecK;
    *r = fecR;
  }
};

// Hands out one prepared fake and counts destruction.
struct FakeClientFactory {
  FakeQosClient client;
  int created = 0;
  int destroyed = 0;
  std::string channelId, sessionId;
  int mediaType = -1;

  wmultiavmp::QosClientFactory Make() {
    wmultiavmp::QosClientFactory f;
    f.ctx = this;
    f.create = [](void* ctx, int type, const char* ch, const char* sid,
                  avqos_transfer::IMonitor*) -> avqos_transfer::IAVQosClientS* {
      auto* self = static_cast<FakeClientFactory*>(ctx);
      ++self->created;
      self->mediaType = type;
      self->channelId = ch;
      self->sessionId = sid;
      return &self->client;
    };
    f.destroy = [](void* ctx, avqos_transfer::IAVQosClientS*) {
      ++static_cast<FakeClientFactory*>(ctx)->destroyed;
    };
    return f;
  }
};

using FakeVideoSource = servers::media::FakeVideoEncSource;
using FakeAudioSource = servers::media::FakeAudioEncSource;

class FakeKvpAv : public nerova::IKvpAv {
 public:
  struct Size {
    std::string streamId;
    uint32_t width, height, channelType, reportType;
  };
  std::vector<Size> sizes;
  void SetListener(nerova::IKvpAvListener*) override {}
  int32_t OnJsonMessage(const char*, int32_t, const rapidjson::Value&) override { return 0; }
  bool RecvOperate(int32_t, const char*, const char*, const char*, int32_t, const char*) override { return true; }
  bool PauseRecv(int32_t, const char*, const char*, const char*, const char*, int32_t) override { return true; }
  bool EnableSend(int32_t, const char*, const char*, const char*, int32_t) override { return true; }
  bool ReplyMediaSend(int32_t, const char*, int32_t) override { return true; }
  bool ReportStreamSize(const char* id, int32_t w, int32_t h, int32_t ch, int32_t type) override {
    sizes.push_back({id, static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(ch),
                     static_cast<uint32_t>(type)});
    return true;
  }
};

class FakeDataSink : public IMediaDataSink {
 public:
  std::vector<std::vector<uint8_t>> frames;
  void OnMediaData(uint8_t, uint8_t, const uint8_t* data, uint32_t length, uint64_t, void*) override {
    frames.emplace_back(data, data + length);
  }
};

// The sender with its protected state within a test's reach.
class TestSender : public CMediaSender {
 public:
  explicit TestSender(uint8_t mediaType, uint32_t sessionType = 1) : CMediaSender(sessionType, nullptr) {
    m_mediaType = mediaType;
    m_mediaId = "7";
    m_channelId = 4242;
    stmid = 11;
  }
  ~TestSender() override = default;
  void FakeLogin(uint16_t sessionId) {
    m_sessionId.store(sessionId);
    m_bLogined.store(true);
  }
  void SetSessionIdOnly(uint16_t id) { m_sessionId.store(id); }
  void SetAdaptation(bool adp, bool est) {
    m_bBwAdaptation.store(adp);
    m_bBwEstimation.store(est);
  }
  void Pace(uint32_t now) { RunPacer(now); }
  void SetWindowStart(uint32_t t) { m_dwWindowStart.store(t); }
  uint32_t Wait() const { return m_waitMs; }
  uint32_t IdleDue() { return IdleIntervalMs(); }
};

std::vector<uint8_t> VideoFrame(uint8_t ext, size_t total, uint16_t w = 640, uint16_t h = 360,
                                uint32_t ts = 0x1234567, uint8_t codec = 5, bool key = true) {
  std::vector<uint8_t> f(total, 0);
  VideoFrameHeader hdr;
  hdr.codec = codec;
  hdr.keyFrame = key;
  hdr.width = w;
  hdr.height = h;
  hdr.timestampMs = ts;
  hdr.extBytes = ext;
  if (total >= 8) {
    EXPECT_EQ(8u, WriteVideoFrameHeader(hdr, f.data(), f.size()));
  }
  for (size_t i = 8; i < total; ++i) f[i] = static_cast<uint8_t>(i * 3 + 1);
  return f;
}

std::vector<uint8_t> AudioFrame(uint8_t codec, uint32_t durationMs, uint8_t ext, size_t payload,
                                uint32_t ts = 0x2345678) {
  std::vector<uint8_t> f(6 + ext + payload, 0);
  AudioFrameHeader hdr;
  hdr.codec = codec;
  hdr.sampleRate = 48000;
  hdr.durationMs = durationMs;
  hdr.timestampMs = ts;
  hdr.extBytes = ext;
  EXPECT_EQ(6u, WriteAudioFrameHeader(hdr, f.data(), f.size()));
  for (size_t i = 6; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 5 + 2);
  return f;
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A logged-in sender with a fake QoS client (created by an accepted login).
struct LoggedInSender {
  explicit LoggedInSender(uint8_t mediaType, uint32_t sessionType = 1) : sender(mediaType, sessionType) {
    sender.SetQosClientFactory(factory.Make());
    if (mediaType == 1) {
      sender.InitAudio(&audio);
    } else {
      sender.InitVideo(&video);
    }
    sender.FakeLogin(9);
    sender.OnLoginResult(true);
  }
  FakeClientFactory factory;
  FakeVideoSource video;
  FakeAudioSource audio;
  TestSender sender;
};

// ---- Header conversion ----

TEST(MediaSenderVideo, V1FrameReachesClientInShortFormAndIsRestored) {
  struct Case {
    uint8_t ext;
    size_t total;
  } cases[] = {{0, 100}, {3, 100}, {7, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    LoggedInSender s(2);
    FakeDataSink sink;
    s.sender.SetDataSink(&sink, nullptr);
    std::vector<uint8_t> frame = VideoFrame(c.ext, c.total, 648, 368, 0x5ABCDEF, 6, true);
    const std::vector<uint8_t> original = frame;
    s.sender.OnVideoData(nullptr, frame.data(), static_cast<uint32_t>(frame.size()), true);
    EXPECT_EQ(original, frame);
    ASSERT_EQ(1u, s.factory.client.video.size());
    const auto& got = s.factory.client.video[0];
    ASSERT_EQ(c.total - c.ext - 1, got.data.size());  // 7-byte header + payload
    EXPECT_TRUE(got.keyFrame);
    EXPECT_EQ(6 | 0x10, got.data[0]);
    EXPECT_EQ((648 / 8) & 0xFF, got.data[1]);
    EXPECT_EQ((368 / 8) & 0xFF, got.data[2]);
    EXPECT_EQ(0x5ABCDEFu, Le32(&got.data[3]));
    EXPECT_TRUE(std::equal(got.data.begin() + 7, got.data.end(), original.begin() + 8 + c.ext));
    ASSERT_EQ(1u, sink.frames.size());
    EXPECT_EQ(original, sink.frames[0]);
  }
}

TEST(MediaSenderVideo, WidthAboveLowByteIsCutInShortHeader) {
  LoggedInSender s(2);
  std::vector<uint8_t> frame = VideoFrame(0, 40, 1920, 1080);
  s.sender.OnVideoData(nullptr, frame.data(), 40, false);
  ASSERT_EQ(1u, s.factory.client.video.size());
  EXPECT_EQ((1920 / 8) & 0xFF, s.factory.client.video[0].data[1]);
  EXPECT_EQ((1080 / 8) & 0xFF, s.factory.client.video[0].data[2]);
  EXPECT_FALSE(s.factory.client.video[0].keyFrame);
}

TEST(MediaSenderVideo, VersionOneKeySendsFrameUnchanged) {
  LoggedInSender s(2);
  s.sender.m_nVideoHeaderVer = 1;
  std::vector<uint8_t> frame = VideoFrame(2, 60);
  s.sender.OnVideoData(nullptr, frame.data(), 60, true);
  ASSERT_EQ(1u, s.factory.client.video.size());
  EXPECT_EQ(frame, s.factory.client.video[0].data);
}

TEST(MediaSenderVideo, FramesTooShortForTheirHeaderAreDropped) {
  struct Case {
    uint8_t ext;
    size_t total;
  } cases[] = {{0, 8}, {0, 1}, {7, 15}, {3, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    LoggedInSender s(2);
    FakeDataSink sink;
    s.sender.SetDataSink(&sink, nullptr);
    std::vector<uint8_t> frame = VideoFrame(c.ext, std::max<size_t>(c.total, 8));
    s.sender.OnVideoData(nullptr, frame.data(), static_cast<uint32_t>(c.total), true);
    EXPECT_TRUE(s.factory.client.video.empty());
    EXPECT_TRUE(sink.frames.empty());
  }
}

TEST(MediaSenderAudio, CodecClassTable) {
  struct Case {
    uint8_t codec;
    uint32_t payload, duration;
    uint8_t cls;
  } cases[] = {
      {1, 500, 20, 1},  {2, 20, 20, 4},  {2, 21, 20, 5},   {2, 30, 20, 5},  {2, 31, 20, 6},
      {2, 60, 20, 6},   {2, 61, 20, 7},  {2, 80, 20, 7},   {2, 81, 20, 6},  {3, 18, 20, 8},
      {3, 19, 20, 9},   {3, 33, 20, 9},  {3, 34, 20, 10},  {3, 47, 20, 10}, {3, 48, 20, 11},
      {0, 10, 20, 15},  {9, 10, 20, 15}, {2, 120, 40, 6},  {2, 121, 40, 7}, {2, 15, 10, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.codec) << "/" << c.payload << "/" << c.duration);
    EXPECT_EQ(c.cls, wmultiavmp::AudioCodecClass(c.codec, c.payload, c.duration));
  }
}

TEST(MediaSenderAudio, V1FrameReachesClientInShortFormAndIsRestored) {
  struct Case {
    uint8_t ext;
    size_t payload;
    uint8_t cls;
  } cases[] = {{0, 60, 6}, {0, 61, 7}, {4, 60, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    LoggedInSender s(1);
    FakeDataSink sink;
    s.sender.SetDataSink(&sink, nullptr);
    std::vector<uint8_t> frame = AudioFrame(2, 20, c.ext, c.payload);
    const std::vector<uint8_t> original = frame;
    s.sender.OnAudioData(frame.data(), static_cast<uint32_t>(frame.size()), nullptr);
    EXPECT_EQ(original, frame);
    ASSERT_EQ(1u, s.factory.client.audio.size());
    const auto& got = s.factory.client.audio[0];
    ASSERT_EQ(6 + c.payload, got.data.size());
    EXPECT_EQ(c.cls, got.data[0]);
    EXPECT_EQ(20, got.data[1]);
    EXPECT_EQ(0x2345678u, Le32(&got.data[2]));
    EXPECT_EQ(20u, got.durationMs);
    ASSERT_EQ(1u, sink.frames.size());
    EXPECT_EQ(original, sink.frames[0]);
  }
}

TEST(MediaSenderAudio, VersionOneKeySendsFrameWithItsDuration) {
  LoggedInSender s(1);
  s.sender.m_bAudioHeaderV1 = true;
  std::vector<uint8_t> frame = AudioFrame(3, 60, 1, 30);
  s.sender.OnAudioData(frame.data(), static_cast<uint32_t>(frame.size()), nullptr);
  ASSERT_EQ(1u, s.factory.client.audio.size());
  EXPECT_EQ(frame, s.factory.client.audio[0].data);
  EXPECT_EQ(60u, s.factory.client.audio[0].durationMs);
}

TEST(MediaSenderAudio, FramesTooShortForTheirHeaderAreDropped) {
  for (bool v1 : {false, true}) {
    LoggedInSender s(1);
    s.sender.m_bAudioHeaderV1 = v1;
    FakeDataSink sink;
    s.sender.SetDataSink(&sink, nullptr);
    std::vector<uint8_t> frame = AudioFrame(2, 20, 0, 10);
    s.sender.OnAudioData(frame.data(), v1 ? 5 : 6, nullptr);
    EXPECT_TRUE(s.factory.client.audio.empty());
    EXPECT_TRUE(sink.frames.empty());
  }
  LoggedInSender s(1);
  std::vector<uint8_t> frame = AudioFrame(2, 20, 5, 0);  // 11 bytes, header 11
  s.sender.OnAudioData(frame.data(), static_cast<uint32_t>(frame.size()), nullptr);
  EXPECT_TRUE(s.factory.client.audio.empty());
}

TEST(MediaSenderFrames, SendingConditionGatesClientButNotDataSink) {
  enum What { kNone, kSendOff, kNotLoggedIn, kNoSession };
  for (What w : {kNone, kSendOff, kNotLoggedIn, kNoSession}) {
    SCOPED_TRACE(w);
    LoggedInSender s(2);
    FakeDataSink sink;
    s.sender.SetDataSink(&sink, nullptr);
    if (w == kSendOff) s.sender.EnableSend(false);
    if (w == kNotLoggedIn) s.sender.OnSessionClosed(0);  // other id: only clears login
    if (w == kNoSession) s.sender.SetSessionIdOnly(0);
    std::vector<uint8_t> frame = VideoFrame(0, 50);
    s.sender.OnVideoData(nullptr, frame.data(), 50, true);
    EXPECT_EQ(w == kNone ? 1u : 0u, s.factory.client.video.size());
    EXPECT_EQ(1u, sink.frames.size());
  }
}

// ---- Login and attachment ----

TEST(MediaSenderLogin, AcceptedLoginCreatesClientAndAttaches) {
  for (uint32_t sessionType : {1u, 2u}) {
    LoggedInSender s(2, sessionType);
    EXPECT_EQ(1, s.factory.created);
    EXPECT_EQ(2, s.factory.mediaType);
    EXPECT_EQ("4242", s.factory.channelId);
    EXPECT_EQ("9", s.factory.sessionId);
    EXPECT_EQ(11u, s.factory.client.stmid);
    EXPECT_EQ("7", s.factory.client.name);
    EXPECT_TRUE(s.factory.client.cfgSent);
    EXPECT_EQ(static_cast<IAVQosMsgCallback*>(&s.sender), s.factory.client.sink);
    EXPECT_EQ(sessionType == 1 ? 0 : 1, s.factory.client.nackCalls);
    EXPECT_TRUE(s.sender.IsAttached());
    ASSERT_EQ(1u, s.video.SinkCount());
    // A second accepted reply keeps the client.
    s.sender.OnLoginResult(true);
    EXPECT_EQ(1, s.factory.created);
  }
}

TEST(MediaSenderLogin, RefusedLoginClosesAudioVideoButNotScreenShare) {
  for (uint8_t type : {0, 1, 2}) {
    SCOPED_TRACE(int(type));
    FakeClientFactory factory;
    FakeVideoSource video;
    FakeAudioSource audio;
    TestSender sender(type);
    sender.SetQosClientFactory(factory.Make());
    if (type == 1) {
      sender.InitAudio(&audio);
    } else {
      sender.InitVideo(&video);
    }
    sender.SetSessionIdOnly(5);
    sender.OnLoginResult(false);
    EXPECT_EQ(type == 0 ? 5 : 0, sender.GetSessionId());
    EXPECT_EQ(0, factory.created);
    EXPECT_TRUE(video.Events().empty());
    EXPECT_FALSE(sender.IsAttached());
  }
}

TEST(MediaSenderLogin, ScreenShareAcceptedTellsSourceWithoutClient) {
  FakeClientFactory factory;
  FakeVideoSource video;
  TestSender sender(0);
  sender.SetQosClientFactory(factory.Make());
  sender.InitVideo(&video);
  sender.FakeLogin(3);
  sender.OnLoginResult(true);
  EXPECT_EQ(0, factory.created);
  EXPECT_EQ(std::vector<uint32_t>{4097}, video.Events());
  EXPECT_TRUE(sender.IsAttached());
  sender.OnSessionSendComplete();
  const uint8_t data[3] = {1, 2, 3};
  sender.OnAudioPacket(data, 3);
  EXPECT_EQ((std::vector<uint32_t>{4097, 4103, 4100}), video.Events());
  sender.StopSend();
  EXPECT_EQ((std::vector<uint32_t>{4097, 4103, 4100, 4099}), video.Events());
  EXPECT_EQ(0u, video.SinkCount());
}

TEST(MediaSenderLogin, DataSinkAttachesWithoutLoginAndStopSendDetaches) {
  FakeClientFactory factory;
  FakeVideoSource video;
  FakeDataSink sink;
  {
    TestSender sender(2);
    sender.SetQosClientFactory(factory.Make());
    sender.InitVideo(&video);
    EXPECT_EQ(static_cast<IBandwidthAdaptationRangeChange*>(&sender), video.rangeCallback.load());
    sender.SetDataSink(&sink, nullptr);
    EXPECT_TRUE(sender.IsAttached());
    sender.SetDataSink(nullptr, nullptr);
    EXPECT_FALSE(sender.IsAttached());
    EXPECT_EQ(nullptr, video.rangeCallback.load());  // a detaching video stream drops the callback
    sender.FakeLogin(4);
    sender.OnLoginResult(true);
    EXPECT_TRUE(sender.IsAttached());
    EXPECT_TRUE(sender.HasQosClient());
    sender.StopSend();
    EXPECT_FALSE(sender.IsAttached());
    EXPECT_FALSE(sender.HasQosClient());
    EXPECT_EQ(1, factory.destroyed);
    EXPECT_EQ(0u, video.SinkCount());
    EXPECT_EQ(2u, video.Refs());
  }
  EXPECT_EQ(1u, video.Refs());  // released by the destructor
  EXPECT_EQ(1, factory.destroyed);
}

TEST(MediaSenderLogin, QosReportOnlyWithClient) {
  TestSender sender(2);
  QosReportRecord out;
  out.br = 77;
  EXPECT_FALSE(sender.GetQosReport(&out));
  EXPECT_EQ(0u, out.br);
  LoggedInSender s(2);
  s.factory.client.report.plr = 12;
  EXPECT_TRUE(s.sender.GetQosReport(&out));
  EXPECT_EQ(12u, out.plr);
}

// ---- Congestion control and pacing ----

TEST(MediaSenderCongestion, NetworkChangeSetsEncoderShareOfFecStream) {
  struct Case {
    int k, r;
    uint32_t expect;
  } cases[] = {{8, 2, 744000}, {0, 0, 930000}, {4, 0, 930000}, {0, 4, 465000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    LoggedInSender s(2);
    s.factory.client.fecK = c.k;
    s.factory.client.fecR = c.r;
    s.sender.SetAdaptation(true, false);
    s.sender.OnNetworkChanged(1000000, 1000000, 0, 0);
    EXPECT_EQ(std::vector<uint32_t>{c.expect}, s.video.Bitrates());
  }
}

TEST(MediaSenderCongestion, NetworkChangeNeedsAdaptationAndSetsAudioParam) {
  LoggedInSender off(2);
  off.sender.OnNetworkChanged(1000000, 1000000, 0, 0);
  EXPECT_TRUE(off.video.Bitrates().empty());

  LoggedInSender audio(1);
  audio.sender.SetAdaptation(true, true);
  audio.sender.OnNetworkChanged(500099, 500099, 0, 0);
  const auto params = audio.audio.Params();
  ASSERT_EQ(1u, params.size());
  EXPECT_EQ(4117u, params[0].first);
  EXPECT_EQ(5000u * 93u, params[0].second);
  EXPECT_FALSE(audio.sender.CongestionCtrl());  // only a video stream paces

  LoggedInSender video(2);
  video.sender.SetAdaptation(true, true);
  video.sender.OnNetworkChanged(500000, 500000, 0, 0);
  EXPECT_TRUE(video.sender.CongestionCtrl());
  EXPECT_EQ(532u, video.sender.PacingBitrate());
}

// A video source that behaves like the capture channel: it reads its
// parameters under the channel's lock, and at capture start it reports its
// bitrate range while holding that lock. Its parameter read gives up after
// kChannelStall, so that a lock-order inversion shows as a counted stall
// instead of a test that never ends.
class ChannelLockedSource : public FakeVideoSource {
 public:
  static constexpr std::chrono::milliseconds kChannelStall{10000};
  HRESULT GetParam(Video_CapEnc_Param* param) override {
    if (!testing_support::WaitUntil([&] { return channel_.try_lock(); }, kChannelStall)) {
      stalls.fetch_add(1);
      return FakeVideoSource::GetParam(param);
    }
    const HRESULT hr = FakeVideoSource::GetParam(param);
    channel_.unlock();
    return hr;
  }
  // Capture start: `whileHeld` runs once the channel's lock is taken, then
  // the range goes to the sender with the lock still held.
  void StartCaptureReportingRange(uint32_t minBps, const std::function<void()>& whileHeld) {
    std::lock_guard<std::mutex> g(channel_);
    whileHeld();
    if (IBandwidthAdaptationRangeChange* range = rangeCallback.load()) range->OnBandwidthRangeChange(minBps);
  }
  std::atomic<int> stalls{0};

 private:
  std::mutex channel_;
};

// The two paths that meet the sender's locks from opposite ends, at once:
// the capture start reports its range under the channel's lock (which the
// congestion controller turns into a new target for the sender to split),
// while the encoder thread hands a frame to the QoS client, which asks for
// the encoding parameters (as its FEC adjustment does) and so takes the
// channel's lock from inside the sender. Each round waits until both sides
// hold their first lock, the order in which opposite lock orders deadlock.
TEST(MediaSenderCongestion, RangeChangeUnderTheChannelLockMeetsAFrameAskingForTheEncodeParam) {
  constexpr int kRounds = 40;
  const auto bound = std::chrono::milliseconds(10000);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    FakeClientFactory factory;
    ChannelLockedSource video;
    TestSender sender(2);
    sender.SetQosClientFactory(factory.Make());
    sender.InitVideo(&video);
    sender.FakeLogin(9);
    sender.OnLoginResult(true);
    sender.SetAdaptation(true, false);
    ASSERT_NE(nullptr, factory.client.notify);
    ASSERT_NE(nullptr, video.rangeCallback.load());

    std::atomic<bool> channelHeld{false};
    std::atomic<bool> clientCalled{false};
    std::atomic<int> encodeParamAnswers{0};
    factory.client.onVideo = [&] {
      clientCalled = true;
      testing_support::WaitUntil([&] { return channelHeld.load(); }, bound);
      uint32_t bitrate = 0;
      if (factory.client.notify->GetEncodeParam(&bitrate, nullptr) == 0) encodeParamAnswers.fetch_add(1);
    };
    const auto frame = VideoFrame(0, 100);
    std::thread encoder([&] {
      sender.OnVideoData(nullptr, frame.data(), static_cast<uint32_t>(frame.size()), true);
    });
    video.StartCaptureReportingRange(150000u + static_cast<uint32_t>(round), [&] {
      channelHeld = true;
      testing_support::WaitUntil([&] { return clientCalled.load(); }, bound);
    });
    encoder.join();

    EXPECT_EQ(0, video.stalls.load()) << "the frame waited for the channel's lock held by the range report";
    EXPECT_EQ(1, encodeParamAnswers.load());
    EXPECT_EQ(1u, factory.client.video.size());
    // The range reached the controller, and its new target the encoder.
    EXPECT_EQ(1u, video.Bitrates().size());
    if (HasFailure()) break;
  }
}

TEST(MediaSenderCongestion, EstimatedBitrateWindows) {
  struct Case {
    uint32_t kbps;
    bool pacing;
    uint32_t rate, interval, wait;
  } cases[] = {
      {9968, false, 10000, 20, 50}, {500, true, 532, 93, 3}, {200, true, 232, 200, 3},
      {216, true, 248, 200, 3},     {217, true, 249, 200, 3}, {100000, false, 100032, 20, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kbps);
    TestSender sender(2);
    sender.OnRecvEstimatedBitrate(c.kbps);
    EXPECT_EQ(c.pacing, sender.CongestionCtrl());
    EXPECT_EQ(c.rate, sender.PacingBitrate());
    EXPECT_EQ(c.interval, sender.CheckInterval());
    EXPECT_EQ(c.wait, sender.Wait());
  }
}

// Records what the sender tells the congestion controller about each sent
// data unit.
class RecordingFeedbackObserver : public bitrate_controller::KvTransportFeedbackObserver {
 public:
  struct Sent {
    uint32_t streamId;
    uint16_t seq;
    size_t length;
  };
  void OnPacketSent(uint32_t streamId, uint16_t seq, size_t length, const bitrate_controller::PacingInfo&) override {
    sent.push_back({streamId, seq, length});
  }
  void OnFeedback(const bitrate_controller::FeedbackPacket&) override { ++feedbacks; }
  std::vector<Sent> sent;
  int feedbacks = 0;
};

class ObservedSender : public TestSender {
 public:
  explicit ObservedSender(uint8_t mediaType) : TestSender(mediaType) {}
  void Observe(bitrate_controller::KvTransportFeedbackObserver* o) { m_pFeedbackObserver = o; }
};

// The sequence number reported for a sent data unit is the one its bytes
// carry: a little-endian 16-bit field at bytes 2-3. Units written by hand:
// k 8, r 2, two units of 490 bytes, sequence 513 begin 21 17 01 02; the
// others cross the byte boundary where the two byte orders part.
TEST(MediaSenderCongestion, SentUnitsReportTheirWireSequenceNumber) {
  RecordingFeedbackObserver observer;
  ObservedSender sender(2);
  sender.Observe(&observer);
  sender.SetAdaptation(true, true);
  sender.FakeLogin(9);
  struct Case {
    uint8_t b2, b3;
    uint16_t seq;
  } cases[] = {{0x01, 0x02, 513}, {0xFF, 0x00, 255}, {0x00, 0x01, 256}, {0xFF, 0xFF, 65535}, {0x00, 0x00, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> unit(984, 0x5A);
    unit[0] = 0x21;
    unit[1] = 0x17;
    unit[2] = c.b2;
    unit[3] = c.b3;
    sender.SendDataUnit(2, unit.data(), static_cast<uint32_t>(unit.size()), "4242", "9");
  }
  ASSERT_EQ(std::size(cases), observer.sent.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].seq, observer.sent[i].seq);
    EXPECT_EQ(984u, observer.sent[i].length);
  }

  // Without bandwidth estimation nothing is recorded.
  observer.sent.clear();
  ObservedSender off(2);
  off.Observe(&observer);
  off.SetAdaptation(true, false);
  off.FakeLogin(9);
  std::vector<uint8_t> unit(20, 0);
  unit[0] = 0x11;
  off.SendDataUnit(2, unit.data(), static_cast<uint32_t>(unit.size()), "4242", "9");
  EXPECT_TRUE(observer.sent.empty());
}

TEST(MediaSenderCongestion, SameEstimateTwiceKeepsWindow) {
  TestSender sender(2);
  sender.OnRecvEstimatedBitrate(500);
  sender.SetWindowStart(12345);
  sender.OnRecvEstimatedBitrate(500);
  EXPECT_EQ(12345u, sender.WindowStart());
  sender.OnRecvEstimatedBitrate(501);
  EXPECT_NE(12345u, sender.WindowStart());
}

constexpr auto kPacerBound = std::chrono::seconds(20);

TEST(MediaSenderPacer, BudgetFormula) {
  EXPECT_EQ(6650u, wmultiavmp::PacerBudgetBytes(1, 532, 100));
  EXPECT_EQ(0u, wmultiavmp::PacerBudgetBytes(0, 532, 100));
  // Queued units at a low rate widen the window (burst factor > 1), but a
  // long queue, which congestion builds, never takes the pacer more than a
  // little above its rate.
  EXPECT_EQ(static_cast<uint32_t>(15.0 * 16 / 232 * 100 * 232 / 8), wmultiavmp::PacerBudgetBytes(15, 232, 100));
  EXPECT_EQ(static_cast<uint32_t>(wmultiavmp::kMaxPacerBurst * 100 * 232 / 8),
            wmultiavmp::PacerBudgetBytes(100, 232, 100));
  EXPECT_EQ(static_cast<uint32_t>(wmultiavmp::kMaxPacerBurst * 100 * 532 / 8),
            wmultiavmp::PacerBudgetBytes(512, 532, 100));
}

// A window that ends above what its length allows at the rate carries the
// excess into the next one; one that kept within starts the next from zero.
TEST(MediaSenderPacer, OverrunCountsAgainstTheNextWindow) {
  EXPECT_EQ(7000u - 6250u, wmultiavmp::PacerCarryBytes(7000, 500, 100));
  EXPECT_EQ(0u, wmultiavmp::PacerCarryBytes(6250, 500, 100));
  EXPECT_EQ(0u, wmultiavmp::PacerCarryBytes(1000, 500, 100));
}

TEST(MediaSenderPacer, QueuedUnitsLeaveWithinWindowBudget) {
  LoggedInSender s(2);
  s.sender.OnRecvEstimatedBitrate(500);  // 532 kbit/s, pacing on
  ASSERT_TRUE(s.sender.CongestionCtrl());
  std::vector<uint8_t> unit(1000, 0xAB);
  for (int i = 0; i < 10; ++i) s.sender.SendDataUnit(2, unit.data(), 1000, "", "");
  EXPECT_EQ(10u, s.sender.QueuedUnits());
  const uint32_t start = s.sender.WindowStart();
  s.sender.Pace(start + 100);  // budget 6650 bytes: seven units
  EXPECT_EQ(3u, s.sender.QueuedUnits());
  // The window ended: the next window starts from zero bytes.
  s.sender.Pace(start + 200);
  EXPECT_EQ(0u, s.sender.QueuedUnits());
}

// The sender's clock in the next test: it advances one millisecond for each
// thread message taken, so a stream of events is also the passing of time.
struct MessageClock {
  CMediaSender* sender;
  uint32_t base;
  uint32_t events;
  static uint32_t Now(void* ctx) {
    auto* c = static_cast<MessageClock*>(ctx);
    const uint32_t pending = c->sender->PendingMsgCount();
    return c->base + c->events - std::min(pending, c->events);
  }
};

// Notes how many messages were still waiting when a data unit left. The
// count is stored before `sent` grows: a test that has seen `sent` reads the
// count of the first unit, not the initial zero.
class PendingAtSendObserver : public bitrate_controller::KvTransportFeedbackObserver {
 public:
  explicit PendingAtSendObserver(CMediaSender* s) : sender(s) {}
  void OnPacketSent(uint32_t, uint16_t, size_t, const bitrate_controller::PacingInfo&) override {
    if (!noted.exchange(true)) pendingAtFirst = sender->PendingMsgCount();
    sent.fetch_add(1);
  }
  void OnFeedback(const bitrate_controller::FeedbackPacket&) override {}
  CMediaSender* sender;
  std::atomic<bool> noted{false};
  std::atomic<int> sent{0};
  std::atomic<uint32_t> pendingAtFirst{0};
};

TEST(MediaSenderPacer, SteadySessionEventsDoNotHoldPacedUnitsBack) {
  constexpr uint32_t kEvents = 3000;
  ObservedSender sender(2);
  PendingAtSendObserver observer(&sender);
  sender.Observe(&observer);
  sender.SetAdaptation(true, true);
  sender.FakeLogin(9);
  MessageClock clock{&sender, 500000, kEvents};
  sender.SetTickSource(&MessageClock::Now, &clock);
  // Session events keep coming: whenever the thread looks, the next is there.
  for (uint32_t i = 0; i < kEvents; ++i) ASSERT_TRUE(sender.PostMsg(wmultiavmp::kSessionMsgEvent, 0, 9));
  sender.OnRecvEstimatedBitrate(500);  // 532 kbit/s, pacing on; the window starts now
  ASSERT_TRUE(sender.CongestionCtrl());
  std::vector<uint8_t> unit(100, 0x5A);
  unit[0] = 0x21;
  sender.SendDataUnit(2, unit.data(), static_cast<uint32_t>(unit.size()), "4242", "9");
  ASSERT_EQ(1u, sender.QueuedUnits());
  ASSERT_TRUE(sender.StartThread());
  ASSERT_TRUE(testing_support::WaitUntil([&] { return observer.sent.load() == 1; }, kPacerBound));
  // Budget for the unit exists 2 ms into the window and the pacer runs every
  // 3 ms: the unit leaves a few events in, not after the stream ends.
  EXPECT_GE(observer.pendingAtFirst.load(), kEvents - 20) << "the unit waited for the events to stop";
  sender.StopThread();
}

// A sender whose idle schedule puts the next pacer run a minute away: only
// a wake-up by the queued unit itself can let it out.
class FarScheduleSender : public ObservedSender {
 public:
  FarScheduleSender() : ObservedSender(2) {}
  uint32_t IdleIntervalMs() override { return 60000; }
};

// A unit queued while the pacer has budget leaves at once: the pacer does not
// wait for its next scheduled run (the clock stands still throughout).
TEST(MediaSenderPacer, QueuedUnitWakesThePacerAtOnce) {
  FarScheduleSender sender;
  PendingAtSendObserver observer(&sender);
  sender.Observe(&observer);
  sender.SetAdaptation(true, true);
  sender.FakeLogin(9);
  MessageClock clock{&sender, 500000, 0};
  sender.SetTickSource(&MessageClock::Now, &clock);
  sender.OnRecvEstimatedBitrate(500);  // 532 kbit/s, pacing on
  ASSERT_TRUE(sender.CongestionCtrl());
  sender.SetWindowStart(500000 - 50);  // 50 ms into the window: budget for 3325 bytes
  ASSERT_TRUE(sender.StartThread());
  std::vector<uint8_t> unit(100, 0x5A);
  unit[0] = 0x21;
  sender.SendDataUnit(2, unit.data(), static_cast<uint32_t>(unit.size()), "4242", "9");
  EXPECT_TRUE(testing_support::WaitUntil([&] { return observer.sent.load() == 1; }, kPacerBound))
      << "the unit waited for the pacer's schedule";
  sender.StopThread();
}

// Notes how many units were queued at each pacer run.
class RunRecordingSender : public TestSender {
 public:
  RunRecordingSender() : TestSender(2) {}
  uint32_t IdleIntervalMs() override { return 60000; }  // only a wake-up runs the pacer
  void OnIdle() override {
    {
      std::lock_guard<std::mutex> g(mu);
      queuedAtRun.push_back(QueuedUnits());
    }
    ran.store(true);
    TestSender::OnIdle();
  }
  std::mutex mu;
  std::vector<uint32_t> queuedAtRun;
  std::atomic<bool> ran{false};
};

// The data units of one frame reach the pacer together: it is woken once the
// frame is queued, not by the frame's first unit, so that the window's budget
// goes to the whole frame. The clock stands still throughout.
TEST(MediaSenderPacer, AFrameReachesThePacerWhole) {
  FakeClientFactory factory;
  FakeVideoSource video;
  RunRecordingSender sender;
  sender.SetQosClientFactory(factory.Make());
  sender.InitVideo(&video);
  sender.FakeLogin(9);
  sender.OnLoginResult(true);
  ASSERT_NE(nullptr, factory.client.sink);
  MessageClock clock{&sender, 500000, 0};
  sender.SetTickSource(&MessageClock::Now, &clock);
  sender.OnRecvEstimatedBitrate(500);  // 532 kbit/s, pacing on
  ASSERT_TRUE(sender.CongestionCtrl());
  sender.SetWindowStart(500000 - 50);  // budget for 3325 bytes: the whole frame
  ASSERT_TRUE(sender.StartThread());
  std::vector<uint8_t> unit(1000, 0x5A);
  unit[0] = 0x21;
  factory.client.onVideo = [&] {
    for (int i = 0; i < 3; ++i) {
      factory.client.sink->SendDataUnit(2, unit.data(), static_cast<uint32_t>(unit.size()), "4242", "9");
      // A pacer woken by the first unit would run here, before the others.
      if (i == 0) testing_support::WaitUntil([&] { return sender.ran.load(); }, std::chrono::milliseconds(300));
    }
  };
  const auto frame = VideoFrame(0, 100);
  sender.OnVideoData(nullptr, frame.data(), static_cast<uint32_t>(frame.size()), true);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return sender.ran.load() && sender.QueuedUnits() == 0; }, kPacerBound));
  sender.StopThread();
  std::lock_guard<std::mutex> g(sender.mu);
  ASSERT_FALSE(sender.queuedAtRun.empty());
  EXPECT_EQ(3u, sender.queuedAtRun.front()) << "the pacer ran before the frame was queued";
}

// While units wait, the next pacer run is due when the window's budget
// first exceeds the bytes sent in it, never later than the pacing wait;
// with nothing waiting the thread keeps its idle wait.
TEST(MediaSenderPacer, NextRunIsDueWhenTheBudgetAllows) {
  struct Case {
    uint32_t kbps;   // estimate (rate = kbps + 32)
    uint32_t at;     // run time after the window start
    uint32_t units;  // of 1000 bytes
    uint32_t left;   // still queued after the run
    uint32_t due;    // ms to the next run
  } cases[] = {
      {7968, 1, 10, 9, 1},  // 8000 kbit/s: 1000 bytes a ms; the next unit may go 1 ms on
      {500, 10, 10, 9, 3},  // 532 kbit/s: the budget needs 6 ms more; the wait is 3
      // The window ended having sent 7000 bytes where its 93 ms allow 6184:
      // the fresh one starts 816 bytes down, so its budget allows bytes only
      // after 13 ms; the wait is 3.
      {500, 100, 10, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kbps * 1000 + c.at);
    LoggedInSender s(2);
    EXPECT_EQ(CMediaSender::kIdleWaitMs, s.sender.IdleDue());
    s.sender.OnRecvEstimatedBitrate(c.kbps);
    std::vector<uint8_t> unit(1000, 0xAB);
    for (uint32_t i = 0; i < c.units; ++i) s.sender.SendDataUnit(2, unit.data(), 1000, "", "");
    const uint32_t start = s.sender.WindowStart();
    s.sender.Pace(start + c.at);
    EXPECT_EQ(c.left, s.sender.QueuedUnits());
    EXPECT_EQ(c.due, s.sender.IdleDue());
  }
}

class IdleCountingSender : public TestSender {
 public:
  IdleCountingSender() : TestSender(2) {}
  void OnIdle() override {
    idles.fetch_add(1);
    TestSender::OnIdle();
  }
  std::atomic<int> idles{0};
};

// Pacing on with nothing queued: the thread keeps its idle wait instead of
// running the pacer every 3 ms; a queued unit wakes it and leaves.
TEST(MediaSenderPacer, ThreadSleepsWhileNoUnitWaits) {
  IdleCountingSender sender;
  sender.FakeLogin(9);
  sender.OnRecvEstimatedBitrate(500);
  ASSERT_TRUE(sender.CongestionCtrl());
  ASSERT_TRUE(sender.StartThread());
  const int before = sender.idles.load();
  timespec idle{0, 300 * 1000 * 1000};
  nanosleep(&idle, nullptr);
  // Every 3 ms would be about 100 runs; every 50 ms about 6.
  EXPECT_LE(sender.idles.load() - before, 20) << "the pacer runs with nothing queued";
  std::vector<uint8_t> unit(100, 0x5A);
  sender.SendDataUnit(2, unit.data(), static_cast<uint32_t>(unit.size()), "4242", "9");
  EXPECT_TRUE(testing_support::WaitUntil([&] { return sender.QueuedUnits() == 0; }, kPacerBound));
  sender.StopThread();
}

TEST(MediaSenderPacer, FullPoolDropsAndStopSendEmptiesQueue) {
  LoggedInSender s(2);
  s.sender.OnRecvEstimatedBitrate(100);
  std::vector<uint8_t> unit(1300, 1);  // longer than a pool buffer: it grows
  for (uint32_t i = 0; i < CMediaSender::kPoolBuffers + 5; ++i) {
    s.sender.SendDataUnit(2, unit.data(), static_cast<uint32_t>(unit.size()), "", "");
  }
  EXPECT_EQ(CMediaSender::kPoolBuffers, s.sender.QueuedUnits());
  s.sender.StopSend();
  EXPECT_EQ(0u, s.sender.QueuedUnits());
  EXPECT_FALSE(s.sender.CongestionCtrl());
  EXPECT_EQ(65280u, s.sender.PacingBitrate());
  EXPECT_EQ(100u, s.sender.CheckInterval());
  EXPECT_EQ(50u, s.sender.Wait());
}

TEST(MediaSenderPacer, QueueKeepsOrderAndBytes) {
  wmultiavmp::CPacerQueue q;
  q.Init(3, 4);
  const uint8_t a[2] = {1, 2}, b[6] = {3, 4, 5, 6, 7, 8}, c[1] = {9}, d[1] = {10};
  EXPECT_TRUE(q.Push(a, 2));
  EXPECT_TRUE(q.Push(b, 6));
  EXPECT_TRUE(q.Push(c, 1));
  EXPECT_FALSE(q.Push(d, 1));
  int i = q.Pop();
  ASSERT_GE(i, 0);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 2), std::vector<uint8_t>(q.Data(i), q.Data(i) + q.Length(i)));
  q.Release(i);
  EXPECT_TRUE(q.Push(d, 1));
  i = q.Pop();
  EXPECT_EQ(std::vector<uint8_t>(b, b + 6), std::vector<uint8_t>(q.Data(i), q.Data(i) + q.Length(i)));
  q.Release(i);
  q.Clear();
  EXPECT_EQ(0u, q.Count());
  EXPECT_EQ(-1, q.Pop());
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(q.Push(a, 2));
}

TEST(MediaSenderQos, FecKForMediaId) {
  struct Case {
    const char* id;
    int k;
  } cases[] = {{"240", 16}, {"496", 16}, {"241", 0}, {"", 0}, {"0", 0}, {"abc", 0}};
  for (const Case& c : cases) EXPECT_EQ(c.k, CMediaSender::FecKForMediaId(c.id)) << c.id;
}

TEST(MediaSenderQos, EncodeParamAndWindowSize) {
  TestSender none(2);
  uint32_t br = 0, fr = 0;
  EXPECT_EQ(static_cast<int>(0x80004005), none.GetEncodeParam(&br, &fr));

  LoggedInSender s(2);
  s.video.encodeBitrate = 800000;
  s.video.frameRate = 25;
  EXPECT_EQ(0, s.sender.GetEncodeParam(&br, &fr));
  EXPECT_EQ(800000u, br);
  EXPECT_EQ(25u, fr);

  s.sender.OnWndSizeMsg(320, 180, "", "");
  EXPECT_TRUE(s.video.WndSizes().empty());
  s.sender.EnableWinSizeAdaptive(true);
  s.sender.OnWndSizeMsg(320, 180, "", "");
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{320, 180}}), s.video.WndSizes());
}

TEST(MediaSenderKeys, AdaptationKeysAreReadAndOnlyEverSet) {
  struct Case {
    const char* bwadp;
    const char* bwest;
    bool adp, est;
  } cases[] = {{"true", "true", true, true}, {"false", "true", false, false},
               {"true", nullptr, true, false}, {nullptr, nullptr, false, false}};
  for (const Case& c : cases) {
    CConfigCenter* config = new CConfigCenter(nullptr, nullptr);
    config->NonDelegatingAddRef();
    if (c.bwadp) config->Set("nerova.trans.qos.bwadp", c.bwadp);
    if (c.bwest) config->Set("nerova.trans.qos.bwest", c.bwest);
    {
      FakeVideoSource video;
      TestSender sender(2);
      sender.Initialize(nullptr, config);
      sender.InitVideo(&video);
      EXPECT_EQ(c.adp, sender.BandwidthAdaptation());
      EXPECT_EQ(c.est, sender.BandwidthEstimation());
      config->Set("nerova.trans.qos.bwadp", "false");
      config->Set("nerova.trans.qos.bwest", "false");
      sender.InitVideo(&video);
      EXPECT_EQ(c.adp, sender.BandwidthAdaptation());
      EXPECT_EQ(c.est, sender.BandwidthEstimation());
    }
    config->NonDelegatingRelease();
  }
}

// ---- Picture size reports (platform login) ----

TEST(MediaSenderSize, ReportsFirstChangedAndStopped) {
  LoggedInSender s(2);
  FakeKvpAv av;
  s.sender.SetKvpAv(&av);
  s.sender.SetPlatformLogin(true);
  ASSERT_TRUE(s.sender.SetLoginInfo("5005", "tok", "conn", "srv", 1));
  auto send = [&](uint16_t w, uint16_t h) {
    std::vector<uint8_t> f = VideoFrame(0, 30, w, h);
    s.sender.OnVideoData(nullptr, f.data(), 30, false);
  };
  send(640, 360);
  send(640, 360);
  send(320, 184);
  s.sender.StopSend();
  ASSERT_EQ(3u, av.sizes.size());
  EXPECT_EQ("5005", av.sizes[0].streamId);
  EXPECT_EQ(640u, av.sizes[0].width);
  EXPECT_EQ(360u, av.sizes[0].height);
  EXPECT_EQ(0u, av.sizes[0].channelType);
  EXPECT_EQ(0u, av.sizes[0].reportType);
  EXPECT_EQ(320u, av.sizes[1].width);
  EXPECT_EQ(184u, av.sizes[1].height);
  EXPECT_EQ(1u, av.sizes[1].reportType);
  EXPECT_EQ(320u, av.sizes[2].width);
  EXPECT_EQ(2u, av.sizes[2].reportType);
}

TEST(MediaSenderSize, NoReportOutsidePlatformLogin) {
  LoggedInSender s(2);
  FakeKvpAv av;
  s.sender.SetKvpAv(&av);
  std::vector<uint8_t> f = VideoFrame(0, 30);
  s.sender.OnVideoData(nullptr, f.data(), 30, false);
  s.sender.StopSend();
  EXPECT_TRUE(av.sizes.empty());
}

// ---- End to end over loopback, through the test media server ----

constexpr uint16_t kAppId = 41;
constexpr auto kBound = std::chrono::seconds(20);

// A subscriber written from the wire format: a raw recv login, then it
// keeps every packet the server relays.
class RawSubscriber {
 public:
  explicit RawSubscriber(ISessionManager2* mgr) : mgr_(mgr) {
    notify_.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify_, &RawSubscriber::OnNotify);
    notify_.msgId = 200;
    notify_.user = this;
  }
  ~RawSubscriber() {
    if (id_ != 0) mgr_->CloseSession(id_);
  }
  bool Login(const std::string& link, uint32_t channel) {
    id_ = mgr_->CreateSessionEx(link.c_str(), 0, kAppId, &notify_, 0, 0);
    if (id_ == 0) return false;
    if (!testing_support::WaitUntil([&] { return Pump(), created_; }, kBound)) return false;
    const uint8_t login[10] = {2,
                               0,
                               static_cast<uint8_t>(channel >> 24),
                               static_cast<uint8_t>(channel >> 16),
                               static_cast<uint8_t>(channel >> 8),
                               static_cast<uint8_t>(channel),
                               0,
                               0,
                               0,
                               1};
    if (mgr_->SendData(id_, login, 10) != S_OK) return false;
    return testing_support::WaitUntil(
        [&] {
          Pump();
          std::lock_guard<std::mutex> g(m_);
          return !packets_.empty() && packets_.front().size() == 6 && packets_.front()[0] == 18;
        },
        kBound);
  }
  void Dump() {
    Pump();
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (const auto& p : packets_) {
      if (++n > 6) break;
      std::string line;
      char b[4];
      for (uint8_t x : p) {
        std::snprintf(b, sizeof(b), "%02x ", x);
        line += b;
      }
      std::printf("pkt %zu: %s\n", p.size(), line.c_str());
    }
  }
  // Whether an audio packet holds the byte sequence.
  bool SawAudioWith(const std::vector<uint8_t>& needle) {
    Pump();
    std::lock_guard<std::mutex> g(m_);
    for (const auto& p : packets_) {
      if (p.empty() || p[0] != 5) continue;
      if (std::search(p.begin(), p.end(), needle.begin(), needle.end()) != p.end()) return true;
    }
    return false;
  }

 private:
  static bool OnNotify(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }
  void Pump() {
    if (id_ == 0) return;
    while (SESSION_EVENT2* e = mgr_->GetSessionEvent(id_)) {
      {
        std::lock_guard<std::mutex> g(m_);
        if (e->event == SESSION_EVENT_DATA && e->data != nullptr) {
          packets_.emplace_back(e->data, e->data + e->length);
        } else if (e->event == SESSION_EVENT_CREATED) {
          created_ = true;
        }
      }
      mgr_->ReleaseSessionEvent(id_, e);
    }
  }

  ISessionManager2* mgr_;
  WBASE_NOTIFY notify_{};
  uint16_t id_ = 0;
  bool created_ = false;
  std::mutex m_;
  std::deque<std::vector<uint8_t>> packets_;
};

TEST(MediaSenderEndToEnd, PublishedAudioReachesSubscriberInConfiguredHeaderForm) {
  struct Case {
    uint8_t mediaType;
    bool headerV1;
    bool platformLogin;
    bool bandwidthKeys = false;  // adaptation and estimation on
    bool pace = false;           // data units leave through the pacer
  } cases[] = {{1, false, false},        {1, true, false}, {1, false, true},
               {2, false, false},        {2, true, true},  {2, false, false, true, false},
               {2, true, false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type=" << int(c.mediaType) << " v1=" << c.headerV1
                                    << " tlv=" << c.platformLogin);
    testing_support::TempHome home;
    testing_support::ServiceFactory factory;
    ASSERT_TRUE(factory.ok());
    avqos_transfer::InitAVQos(&factory, nullptr, 0);
    servers::media::MediaServer server(&factory);
    servers::media::MediaServer::Options options;
    options.appId = kAppId;
    ASSERT_TRUE(server.Start(options));

    CWSessionManager* mgr = servers::sessionhost::StartSessionManager(&factory);
    ASSERT_NE(nullptr, mgr);
    {
      wmultiavmp::CGlobalInterface global;
      ASSERT_EQ(0, global.Initialize(&factory, nullptr, nullptr, nullptr, static_cast<ISessionManager2*>(mgr)));
      ASSERT_NE(nullptr, global.m_pConfigCenter);
      global.m_pConfigCenter->Set(c.mediaType == 1 ? "nerova.trans.audioheader.v1" : "nerova.trans.videoheader.v1",
                                  c.headerV1 ? "true" : "false");
      if (c.bandwidthKeys) {
        global.m_pConfigCenter->Set("nerova.trans.qos.bwadp", "true");
        global.m_pConfigCenter->Set("nerova.trans.qos.bwest", "true");
      }

      FakeAudioSource audio;
      FakeVideoSource video;
      auto attached = [&] { return c.mediaType == 1 ? audio.Sink() != nullptr : video.Sink() != nullptr; };
      {
        CMediaSender sender(0, nullptr);
        sender.m_mediaType = c.mediaType;
        sender.m_mediaId = "1";
        sender.m_channelId = 888;
        sender.m_checkCode = 1;
        sender.stmid = 3;
        sender.Initialize(&global);
        sender.SetPlatformLogin(c.platformLogin);
        ASSERT_TRUE(sender.SetLoginInfo("888", "publish-token", "conn", "srv", 1));
        ASSERT_TRUE(c.mediaType == 1 ? sender.InitAudio(&audio) : sender.InitVideo(&video));
        ASSERT_TRUE(sender.StartSession(kAppId, server.TcpLink().c_str(), 0));
        ASSERT_TRUE(server.WaitForPublishers("888", 1));
        ASSERT_TRUE(testing_support::WaitUntil(attached, kBound));
        ASSERT_TRUE(sender.HasQosClient());
        if (c.mediaType == 1) {
          EXPECT_EQ(c.headerV1, sender.m_bAudioHeaderV1);
        } else {
          EXPECT_EQ(c.headerV1 ? 1u : 0u, sender.m_nVideoHeaderVer);
        }

        EXPECT_EQ(c.bandwidthKeys, sender.BandwidthEstimation());
        if (c.pace) {
          sender.OnRecvEstimatedBitrate(500);
          ASSERT_TRUE(sender.CongestionCtrl());
        }

        RawSubscriber subscriber(static_cast<ISessionManager2*>(mgr));
        ASSERT_TRUE(subscriber.Login(server.TcpLink(), 888));
        ASSERT_TRUE(server.WaitForSubscribers("888", 1));

        // Frames keep coming until the subscriber saw the marked one; each
        // frame is restored after the sender read it.
        std::vector<uint8_t> frame = c.mediaType == 1 ? AudioFrame(2, 20, 0, 60, 0x1ABCDE)
                                                      : VideoFrame(0, 48, 320, 240, 0x1ABCDE, 3, true);
        const std::vector<uint8_t> original = frame;
        std::vector<uint8_t> needle;
        if (c.headerV1) {
          needle = original;
        } else if (c.mediaType == 1) {
          needle = {6, 20, 0xDE, 0xBC, 0x1A, 0x00};
          needle.insert(needle.end(), original.begin() + 6, original.end());
        } else {
          needle = {3 | 0x10, 320 / 8, 240 / 8, 0xDE, 0xBC, 0x1A, 0x00};
          needle.insert(needle.end(), original.begin() + 8, original.end());
        }
        // The packer carries a video frame's last byte in a continuation
        // segment of the next packet: look for the frame's start.
        if (c.mediaType == 2) needle.resize(needle.size() - 12);
        bool seen = testing_support::WaitUntil(
            [&] {
              if (c.mediaType == 1) {
                if (IAudioDataSink* sink = audio.Sink()) {
                  sink->OnAudioData(frame.data(), static_cast<uint32_t>(frame.size()), nullptr);
                }
              } else if (IVideoDataSink* sink = video.Sink()) {
                sink->OnVideoData(nullptr, frame.data(), static_cast<uint32_t>(frame.size()), true);
              }
              return subscriber.SawAudioWith(needle);
            },
            kBound);
        EXPECT_TRUE(seen);
        if (!seen) subscriber.Dump();
        if (c.pace) {
          EXPECT_TRUE(testing_support::WaitUntil([&] { return sender.QueuedUnits() == 0; }, kBound));
        }
        EXPECT_EQ(original, frame);
        EXPECT_GT(server.Stats("888").unitsIn, 0u);

        sender.StopSend();
        EXPECT_FALSE(sender.HasQosClient());
        EXPECT_FALSE(attached());
        EXPECT_TRUE(server.WaitForPublishers("888", 0));
      }
    }
    servers::sessionhost::StopSessionManager(mgr);
    server.Stop();
    avqos_transfer::ReleaseAVQos();
  }
}

}  // namespace
