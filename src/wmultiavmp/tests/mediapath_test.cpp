// The media path end to end over loopback: a sender publishes an audio and a
// video stream through the test media server, two receivers play each, and
// the frames the fake encoders produced must reach the fake audio device and
// render manager whole and in order, in both packet forms and both header
// versions, and through seeded loss repaired by FEC and NACK. The receivers'
// QoS reports must reach the sender and drive its congestion controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/fakemedia.h"
#include "testing/mediapathfixture.h"
#include "testing/temphome.h"
#include "wmultiavmp/mediainterfaces.h"

namespace {

using testing_support::FakeMediaFrameSource;
using testing_support::MediaPathRig;
using testing_support::StreamSetup;
using testing_support::WaitUntil;
using wmultiavmp::CMediaReceiver;
using wmultiavmp::CMediaSender;
using Frame = std::vector<uint8_t>;

constexpr uint16_t kAppId = 71;
constexpr auto kBound = std::chrono::milliseconds(20000);
// Render ids of the two video receivers and source ids of the two audio ones.
constexpr uint32_t kVideoRender[2] = {11, 12};
constexpr uint32_t kAudioSource[2] = {21, 22};

// The camera: 2560 x 1440 so that the width / 8 (320) does not fit the
// 8 bits of a version-0 header; two extension bytes; a key frame every 10.
constexpr uint16_t kWidth = 2560;
constexpr uint16_t kHeight = 1440;
constexpr uint32_t kVideoFrameMs = 40;
constexpr size_t kVideoPayload = 2600;  // two to three packets per frame
constexpr uint8_t kVideoCodec = 1;
// The microphone: 48 kHz, 20 ms frames of 60 bytes (24 kbit/s), codec 2,
// one extension byte, a level that changes per frame.
constexpr uint32_t kAudioFrameMs = 20;
constexpr size_t kAudioPayload = 60;
constexpr uint8_t kAudioCodec = 2;

FakeMediaFrameSource MakeCamera() {
  FakeMediaFrameSource s = FakeMediaFrameSource::Video(kWidth, kHeight, kVideoFrameMs, 10, kVideoPayload);
  s.SetCodec(kVideoCodec);
  s.SetExtBytes(2);
  s.SetStartTime(1000);
  return s;
}
FakeMediaFrameSource MakeMicrophone() {
  FakeMediaFrameSource s = FakeMediaFrameSource::Audio(48000, kAudioFrameMs, kAudioPayload);
  s.SetCodec(kAudioCodec);
  s.SetExtBytes(1);
  s.SetStartTime(1000);
  return s;
}

// What a receiver plays for a source frame. With the version-1 keys on the
// frame travels as it was made. With them off it travels with a version-0
// header, and the receiver rebuilds a version-1 header from what that form
// carries, so these fields are lost:
//   video: the extension bytes; the bits of width / 8 and height / 8 above
//          the low 8 (width 2560 arrives as 512); the two spare bits 59-60;
//   audio: the extension bytes; the sample rate (always 16000 Hz); stereo;
//          the audio level (0); the codec, reduced to its family through the
//          codec class (1, 2, 3, else 15).
// Codec, key frame, time stamp (27 bits) and duration survive.
Frame ExpectedVideo(const Frame& src, bool v1) {
  if (v1) return src;
  wmultiavmp::VideoFrameHeader h;
  EXPECT_TRUE(wmultiavmp::ReadVideoFrameHeader(src.data(), src.size(), &h));
  wmultiavmp::VideoFrameHeader out;
  out.codec = h.codec;
  out.keyFrame = h.keyFrame;
  out.width = static_cast<uint16_t>(((h.width / 8) & 0xFF) * 8);
  out.height = static_cast<uint16_t>(((h.height / 8) & 0xFF) * 8);
  out.timestampMs = h.timestampMs;
  Frame f(wmultiavmp::kVideoFrameHeaderSize);
  EXPECT_EQ(wmultiavmp::WriteVideoFrameHeader(out, f.data(), f.size()), wmultiavmp::kVideoFrameHeaderSize);
  f.insert(f.end(), src.begin() + static_cast<std::ptrdiff_t>(wmultiavmp::kVideoFrameHeaderSize + h.extBytes),
           src.end());
  return f;
}
Frame ExpectedAudio(const Frame& src, bool v1) {
  if (v1) return src;
  wmultiavmp::AudioFrameHeader h;
  EXPECT_TRUE(wmultiavmp::ReadAudioFrameHeader(src.data(), src.size(), &h));
  wmultiavmp::AudioFrameHeader out;
  out.codec = (h.codec >= 1 && h.codec <= 3) ? h.codec : 15;
  out.sampleRate = 16000;
  out.timestampMs = h.timestampMs;
  out.durationMs = h.durationMs;
  Frame f(wmultiavmp::kAudioFrameHeaderSize);
  EXPECT_EQ(wmultiavmp::WriteAudioFrameHeader(out, f.data(), f.size()), wmultiavmp::kAudioFrameHeaderSize);
  f.insert(f.end(), src.begin() + static_cast<std::ptrdiff_t>(wmultiavmp::kAudioFrameHeaderSize + h.extBytes),
           src.end());
  return f;
}

uint32_t VideoTs(const Frame& f) {
  wmultiavmp::VideoFrameHeader h;
  return wmultiavmp::ReadVideoFrameHeader(f.data(), f.size(), &h) ? h.timestampMs : 0xFFFFFFFFu;
}
uint32_t AudioTs(const Frame& f) {
  wmultiavmp::AudioFrameHeader h;
  return wmultiavmp::ReadAudioFrameHeader(f.data(), f.size(), &h) ? h.timestampMs : 0xFFFFFFFFu;
}

// One published audio and video stream with two receivers each.
class Meeting {
 public:
  Meeting(MediaPathRig& rig, bool tlv, uint32_t sessionType, uint32_t channelBase) : rig_(rig) {
    video.mediaType = 2;
    video.sessionType = sessionType;
    video.tlv = tlv;
    video.channelId = channelBase + 2;
    video.streamId = "video-" + std::to_string(channelBase);
    video.mediaId = "1";
    audio = video;
    audio.mediaType = 1;
    audio.channelId = channelBase + 1;
    audio.streamId = "audio-" + std::to_string(channelBase);
  }
  ~Meeting() { Close(); }

  // Receivers first (they wait for the stream), then the senders; true when
  // every session is logged in and both encoders have their sink.
  bool Open() {
    for (int i = 0; i < 2; ++i) {
      videoReceivers.push_back(testing_support::StartReceiver(rig_, video, kVideoRender[i]));
      audioReceivers.push_back(testing_support::StartReceiver(rig_, audio, kAudioSource[i]));
      if (!videoReceivers.back() || !audioReceivers.back()) return false;
    }
    if (!rig_.server->WaitForSubscribers(video.Key(), 2) || !rig_.server->WaitForSubscribers(audio.Key(), 2))
      return false;
    for (auto* list : {&videoReceivers, &audioReceivers})
      for (auto& r : *list)
        if (!WaitUntil([&] { return r->HasQosClient(); }, kBound)) return false;
    videoSender = testing_support::StartSender(rig_, video, &camera, nullptr);
    audioSender = testing_support::StartSender(rig_, audio, nullptr, &mic);
    if (!videoSender || !audioSender) return false;
    if (!rig_.server->WaitForPublishers(video.Key(), 1) || !rig_.server->WaitForPublishers(audio.Key(), 1))
      return false;
    return WaitUntil([&] { return videoSender->HasQosClient() && audioSender->HasQosClient(); }, kBound) &&
           WaitUntil([&] { return camera.Attached() && mic.Attached(); }, kBound);
  }

  // Encodes `videoFrames` video frames and twice as many audio frames, one
  // video frame every `paceMs` (faster than real time, as a burst of
  // encoder output would come); keeps what the encoders made.
  void Stream(int videoFrames, uint32_t paceMs, int burstAt = -1, uint32_t burstUnits = 0) {
    for (int i = 0; i < videoFrames; ++i) {
      if (i == burstAt) rig_.server->DropNextUnits(video.Key(), burstUnits);
      const Frame& v = cameraFrames_.Next();
      madeVideo.push_back(v);
      camera.Deliver(v.data(), static_cast<uint32_t>(v.size()), cameraFrames_.LastWasKeyFrame());
      for (int a = 0; a < 2; ++a) {
        const Frame& f = micFrames_.Next();
        madeAudio.push_back(f);
        mic.Deliver(f.data(), static_cast<uint32_t>(f.size()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
    }
  }

  void Close() {
    for (auto* list : {&videoReceivers, &audioReceivers}) {
      for (auto& r : *list)
        if (r) r->Stop();
      list->clear();
    }
    for (auto* s : {&videoSender, &audioSender}) {
      if (*s) (*s)->StopSend();
      s->reset();
    }
  }

  StreamSetup video, audio;
  testing_support::FakeVideoEncSource camera;
  testing_support::FakeAudioEncSource mic;
  std::unique_ptr<CMediaSender> videoSender, audioSender;
  std::vector<std::unique_ptr<CMediaReceiver>> videoReceivers, audioReceivers;
  std::vector<Frame> madeVideo, madeAudio;

 private:
  MediaPathRig& rig_;
  FakeMediaFrameSource cameraFrames_ = MakeCamera();
  FakeMediaFrameSource micFrames_ = MakeMicrophone();
};

// How one receiver's played frames compare with what the encoder made.
struct PlayCheck {
  size_t played = 0;
  size_t matched = 0;     // equal to the expected frame of its time stamp
  bool inOrder = true;    // time stamps strictly rising
  bool unknown = false;   // a frame whose time stamp the encoder never made
};

PlayCheck Check(const std::vector<Frame>& played, const std::vector<Frame>& made, bool audio, bool v1) {
  std::map<uint32_t, Frame> expected;
  for (const Frame& f : made) {
    Frame e = audio ? ExpectedAudio(f, v1) : ExpectedVideo(f, v1);
    expected[audio ? AudioTs(f) : VideoTs(f)] = e;
  }
  PlayCheck c;
  c.played = played.size();
  uint32_t last = 0;
  for (size_t i = 0; i < played.size(); ++i) {
    const uint32_t ts = audio ? AudioTs(played[i]) : VideoTs(played[i]);
    if (i > 0 && ts <= last) c.inOrder = false;
    last = ts;
    auto it = expected.find(ts);
    if (it == expected.end()) {
      c.unknown = true;
      continue;
    }
    if (it->second == played[i]) ++c.matched;
  }
  return c;
}

class MediaPath : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.Start(kAppId)); }
  void TearDown() override { rig_.Stop(); }

  void SetHeaderKeys(bool v1) {
    rig_.SetKey("nerova.trans.videoheader.v1", v1 ? "true" : "false");
    rig_.SetKey("nerova.trans.audioheader.v1", v1 ? "true" : "false");
  }
  size_t VideoPlayed(int i) { return rig_.render.log.Count(kVideoRender[i]); }
  size_t AudioPlayed(int i) { return rig_.audio.log.Count(kAudioSource[i]); }
  bool AllPlayed(size_t video, size_t audio, std::chrono::milliseconds bound) {
    return WaitUntil(
        [&] {
          return VideoPlayed(0) >= video && VideoPlayed(1) >= video && AudioPlayed(0) >= audio &&
                 AudioPlayed(1) >= audio;
        },
        bound);
  }

  testing_support::TempHome home_;
  MediaPathRig rig_;
};

// ---- whole frames, both forms, both header versions ----

struct FormCase {
  const char* name;
  bool tlv;
  bool v1;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class MediaPathForms : public MediaPath, public ::testing::WithParamInterface<FormCase> {};

TEST_P(MediaPathForms, EveryFrameReachesBothReceiversWholeAndInOrder) {
  const FormCase& fc = GetParam();
  SetHeaderKeys(fc.v1);
  Meeting m(rig_, fc.tlv, 1, 6000);
  ASSERT_TRUE(m.Open());
  EXPECT_EQ(m.videoSender->m_nVideoHeaderVer, fc.v1 ? 1u : 0u);
  EXPECT_EQ(m.audioSender->m_bAudioHeaderV1, fc.v1);

  constexpr int kFrames = 60;
  m.Stream(kFrames, 10);
  ASSERT_TRUE(AllPlayed(kFrames, 2 * kFrames, kBound))
      << VideoPlayed(0) << " " << VideoPlayed(1) << " " << AudioPlayed(0) << " " << AudioPlayed(1);

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto video = rig_.render.log.Frames(kVideoRender[i]);
    const auto audio = rig_.audio.log.Frames(kAudioSource[i]);
    ASSERT_EQ(video.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(audio.size(), static_cast<size_t>(2 * kFrames));
    // Exactly the made frames, in order, byte for byte (after the header
    // conversion the version-0 form implies).
    for (int f = 0; f < kFrames; ++f)
      ASSERT_EQ(video[static_cast<size_t>(f)], ExpectedVideo(m.madeVideo[static_cast<size_t>(f)], fc.v1)) << f;
    for (int f = 0; f < 2 * kFrames; ++f)
      ASSERT_EQ(audio[static_cast<size_t>(f)], ExpectedAudio(m.madeAudio[static_cast<size_t>(f)], fc.v1)) << f;
  }
  // The server saw the form the sessions were asked to use.
  for (const auto& login : rig_.server->Logins()) {
    EXPECT_EQ(login.form, fc.tlv ? testing_support::TestMediaServer::Form::kTlv
                                 : testing_support::TestMediaServer::Form::kRaw);
  }
  EXPECT_EQ(rig_.server->DroppedMalformed(), 0u);
  m.Close();
  EXPECT_TRUE(rig_.server->WaitForOpenSessions(0, 20000));
}

INSTANTIATE_TEST_SUITE_P(All, MediaPathForms,
                         ::testing::Values(FormCase{"RawV1", false, true}, FormCase{"RawV0", false, false},
                                           FormCase{"TlvV1", true, true}, FormCase{"TlvV0", true, false}),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; });

// A version-0 frame that the conversion cuts is still a valid version-1
// frame at the receiver: the fake sink reads its header and its payload.
TEST_F(MediaPath, ConvertedFramesParseAsVersionOneWithIntactPayload) {
  SetHeaderKeys(false);
  Meeting m(rig_, false, 0, 6100);  // TCP this time
  ASSERT_TRUE(m.Open());
  m.Stream(20, 10);
  ASSERT_TRUE(AllPlayed(20, 40, kBound));
  testing_support::FakeMediaFrameSink videoSink(false, kVideoPayload), audioSink(true, kAudioPayload);
  for (const Frame& f : rig_.render.log.Frames(kVideoRender[0])) videoSink.OnFrame(f.data(), f.size());
  for (const Frame& f : rig_.audio.log.Frames(kAudioSource[0])) audioSink.OnFrame(f.data(), f.size());
  const auto video = videoSink.Frames();
  const auto audio = audioSink.Frames();
  ASSERT_EQ(video.size(), 20u);
  ASSERT_EQ(audio.size(), 40u);
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_TRUE(video[i].intact) << i;
    EXPECT_EQ(video[i].seq, i);
    EXPECT_EQ(video[i].keyFrame, i % 10 == 0);
    EXPECT_EQ(video[i].timestampMs, 1000 + i * kVideoFrameMs);
  }
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_TRUE(audio[i].intact) << i;
    EXPECT_EQ(audio[i].seq, i);
    EXPECT_EQ(audio[i].timestampMs, 1000 + i * kAudioFrameMs);
  }
}

// ---- loss repaired by FEC and NACK (UDP) ----

struct LossCase {
  const char* name;
  double rate;
  int burstAt;           // video frame before which a burst starts (-1: none)
  uint32_t burstUnits;   // data units the burst drops for every receiver
  double minVideoShare;  // of the made frames each receiver must play
  double minAudioShare;
  uint32_t sessionType = 1;  // UDP: FEC and NACK; TCP: neither
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class MediaPathLoss : public MediaPath, public ::testing::WithParamInterface<LossCase> {};

TEST_P(MediaPathLoss, RepairedFramesArriveWholeAndInOrder) {
  const LossCase& lc = GetParam();
  SetHeaderKeys(true);
  Meeting m(rig_, false, lc.sessionType, 7000);
  ASSERT_TRUE(m.Open());
  if (lc.rate > 0) {
    rig_.server->SetUnitLoss(lc.rate, 1234, m.video.Key());
    rig_.server->SetUnitLoss(lc.rate, 5678, m.audio.Key());
  }
  constexpr int kFrames = 100;
  m.Stream(kFrames, 20, lc.burstAt, lc.burstUnits);
  // Let the repair finish; frames it gives up on stay missing.
  AllPlayed(kFrames, 2 * kFrames, std::chrono::milliseconds(5000));

  const auto stats = rig_.server->Stats(m.video.Key());
  if (lc.rate > 0 || lc.burstUnits > 0) {
    EXPECT_GT(stats.unitsDropped, 0u);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const PlayCheck v = Check(rig_.render.log.Frames(kVideoRender[i]), m.madeVideo, false, true);
    const PlayCheck a = Check(rig_.audio.log.Frames(kAudioSource[i]), m.madeAudio, true, true);
    // Whatever is played is a whole frame of the encoder, once, in order.
    EXPECT_TRUE(v.inOrder);
    EXPECT_TRUE(a.inOrder);
    EXPECT_FALSE(v.unknown);
    EXPECT_FALSE(a.unknown);
    EXPECT_EQ(v.matched, v.played);
    EXPECT_EQ(a.matched, a.played);
    EXPECT_GE(static_cast<double>(v.played), lc.minVideoShare * kFrames) << v.played;
    EXPECT_GE(static_cast<double>(a.played), lc.minAudioShare * 2 * kFrames) << a.played;
    std::printf("[ loss ] %s receiver %d: video %zu/%d audio %zu/%d\n", lc.name, i, v.played, kFrames, a.played,
                2 * kFrames);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, MediaPathLoss,
    ::testing::Values(LossCase{"NoLoss", 0.0, -1, 0, 1.0, 1.0}, LossCase{"Random5", 0.05, -1, 0, 0.90, 0.90},
                      LossCase{"Random20", 0.20, -1, 0, 0.70, 0.70}, LossCase{"Burst", 0.0, 40, 6, 0.97, 0.97},
                      // On TCP the sender turns automatic FEC off (k 0 for this
                      // media id: no repair packets) and NACK is off: what
                      // is lost stays lost, but nothing played is corrupt.
                      LossCase{"TcpNoRepair5", 0.05, -1, 0, 0.0, 0.0, 0}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

// ---- QoS reports and congestion control ----

TEST_F(MediaPath, ReceiverReportsReachTheSenderAndShowTheLoss) {
  SetHeaderKeys(true);
  Meeting m(rig_, false, 1, 8000);
  ASSERT_TRUE(m.Open());
  QosReportRecord rec;
  // Reports flow without loss too, and say so.
  m.Stream(60, 20);
  ASSERT_TRUE(WaitUntil([&] { return m.videoSender->GetQosReport(&rec) && rec.br > 0; }, kBound));
  EXPECT_EQ(rec.plr, 0u);
  EXPECT_GT(rig_.server->Stats(m.video.Key()).toPublisher, 0u);

  rig_.server->SetUnitLoss(0.20, 99, m.video.Key());
  m.Stream(100, 20);
  // The receivers report, about once a second, the loss before repair.
  EXPECT_TRUE(WaitUntil([&] { return m.videoSender->GetQosReport(&rec) && rec.plr >= 8; }, kBound)) << rec.plr;
  // A receiving client fills no downstream statistics: those come from a
  // relaying peer only. So its report carries no loss for the congestion
  // controller, which reads bfplr alone (and the sender clears it unless
  // bovr is above the bad-condition bovr).
  EXPECT_EQ(rec.bovr, 0u);
  EXPECT_EQ(rec.bfplr, 0u);
}

// The congestion controller speaks once the encoder gives its range: the
// encoder gets 93 % of the start target (10 Mbit/s), less the FEC share,
// and the pacer follows the estimate. Under loss the target never
// rises. A plain receiving client's report carries no loss the controller
// reads (see above), and on an unloaded loopback link the delay-based
// estimate does not move, so nothing lowers the target in this set-up.
TEST_F(MediaPath, CongestionControllerSetsTheEncoderTargetAndHoldsItUnderLoss) {
  SetHeaderKeys(true);
  rig_.SetKey("nerova.trans.qos.bwadp", "true");
  rig_.SetKey("nerova.trans.qos.bwest", "true");
  Meeting m(rig_, false, 1, 9000);
  ASSERT_TRUE(m.Open());
  ASSERT_TRUE(m.videoSender->BandwidthAdaptation());
  ASSERT_TRUE(m.videoSender->BandwidthEstimation());
  EXPECT_EQ(m.camera.bitrateCalls.load(), 0u);
  IBandwidthAdaptationRangeChange* range = m.camera.rangeCallback.load();
  ASSERT_NE(range, nullptr);
  range->OnBandwidthRangeChange(100000);
  ASSERT_TRUE(WaitUntil([&] { return m.camera.bitrateCalls.load() > 0; }, kBound));
  const uint32_t first = m.camera.encodeBitrate.load();
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, 9300000u);
  // Pacing follows the estimate (10000 kbit/s + 32: pacing off).
  EXPECT_FALSE(m.videoSender->CongestionCtrl());
  EXPECT_EQ(m.videoSender->PacingBitrate(), 10032u);

  rig_.server->SetUnitLoss(0.20, 7, m.video.Key());
  QosReportRecord relayed;
  relayed.plr = 20;
  relayed.bovr = 30;
  relayed.bfplr = 20;
  relayed.rtt = 20;
  relayed.remb = 0xFF00;
  relayed.wremb = 0xFF00;
  for (int round = 0; round < 10; ++round) {
    m.videoSender->OnQosReport(relayed, "", "");
    m.Stream(10, 20);
  }
  QosReportRecord rec;
  EXPECT_TRUE(WaitUntil([&] { return m.videoSender->GetQosReport(&rec) && rec.plr >= 8; }, kBound)) << rec.plr;
  EXPECT_LE(m.camera.encodeBitrate.load(), first);
  std::printf("[ cc ] encoder target %u -> %u bit/s after %u calls\n", first, m.camera.encodeBitrate.load(),
              m.camera.bitrateCalls.load());
}

}  // namespace
