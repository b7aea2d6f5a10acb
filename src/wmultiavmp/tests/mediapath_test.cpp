// The media path end to end over loopback: a sender publishes an audio and a
// video stream through the test media server, two receivers play each, and
// the frames the fake encoders produced must reach the fake audio device and
// render manager whole and in order, in both packet forms and both header
// versions, and through seeded loss repaired by FEC and NACK. The receivers'
// QoS reports and transport feedback must reach the sender, and its
// congestion controller must bring the encoder to what the link carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "avqostransfer/qosmanager.h"
#include "servers/media/fakemedia.h"
#include "testing/lossyrelay.h"
#include "testing/mediapathfixture.h"
#include "testing/temphome.h"
#include "wmultiavmp/mediainterfaces.h"

namespace {

using servers::media::FakeMediaFrameSource;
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

servers::media::FakeMediaFrameSource MakeCamera() {
  servers::media::FakeMediaFrameSource s = servers::media::FakeMediaFrameSource::Video(kWidth, kHeight, kVideoFrameMs, 10, kVideoPayload);
  s.SetCodec(kVideoCodec);
  s.SetExtBytes(2);
  s.SetStartTime(1000);
  return s;
}
servers::media::FakeMediaFrameSource MakeMicrophone() {
  servers::media::FakeMediaFrameSource s = servers::media::FakeMediaFrameSource::Audio(48000, kAudioFrameMs, kAudioPayload);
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
  VideoFrameHeader h;
  EXPECT_TRUE(ReadVideoFrameHeader(src.data(), src.size(), &h));
  VideoFrameHeader out;
  out.codec = h.codec;
  out.keyFrame = h.keyFrame;
  out.width = static_cast<uint16_t>(((h.width / 8) & 0xFF) * 8);
  out.height = static_cast<uint16_t>(((h.height / 8) & 0xFF) * 8);
  out.timestampMs = h.timestampMs;
  Frame f(kVideoFrameHeaderSize);
  EXPECT_EQ(WriteVideoFrameHeader(out, f.data(), f.size()), kVideoFrameHeaderSize);
  f.insert(f.end(), src.begin() + static_cast<std::ptrdiff_t>(kVideoFrameHeaderSize + h.extBytes),
           src.end());
  return f;
}
Frame ExpectedAudio(const Frame& src, bool v1) {
  if (v1) return src;
  AudioFrameHeader h;
  EXPECT_TRUE(ReadAudioFrameHeader(src.data(), src.size(), &h));
  AudioFrameHeader out;
  out.codec = (h.codec >= 1 && h.codec <= 3) ? h.codec : 15;
  out.sampleRate = 16000;
  out.timestampMs = h.timestampMs;
  out.durationMs = h.durationMs;
  Frame f(kAudioFrameHeaderSize);
  EXPECT_EQ(WriteAudioFrameHeader(out, f.data(), f.size()), kAudioFrameHeaderSize);
  f.insert(f.end(), src.begin() + static_cast<std::ptrdiff_t>(kAudioFrameHeaderSize + h.extBytes),
           src.end());
  return f;
}

uint32_t VideoTs(const Frame& f) {
  VideoFrameHeader h;
  return ReadVideoFrameHeader(f.data(), f.size(), &h) ? h.timestampMs : 0xFFFFFFFFu;
}
uint32_t AudioTs(const Frame& f) {
  AudioFrameHeader h;
  return ReadAudioFrameHeader(f.data(), f.size(), &h) ? h.timestampMs : 0xFFFFFFFFu;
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

  // Receivers first (they wait for the stream), then the senders; success
  // when every session is logged in and both encoders have their sink, else
  // the step that did not come within the bound, with the server's counts.
  ::testing::AssertionResult Open() {
    const auto counts = [&] {
      return " (video " + std::to_string(rig_.server->Publishers(video.Key())) + " out, " +
             std::to_string(rig_.server->Subscribers(video.Key())) + " in; audio " +
             std::to_string(rig_.server->Publishers(audio.Key())) + " out, " +
             std::to_string(rig_.server->Subscribers(audio.Key())) + " in; " +
             std::to_string(rig_.server->LoginCount()) + " logins)";
    };
    const auto bound = static_cast<uint32_t>(kBound.count());
    for (int i = 0; i < 2; ++i) {
      videoReceivers.push_back(testing_support::StartReceiver(rig_, video, kVideoRender[i]));
      audioReceivers.push_back(testing_support::StartReceiver(rig_, audio, kAudioSource[i]));
      if (!videoReceivers.back() || !audioReceivers.back())
        return ::testing::AssertionFailure() << "receiver " << i << " did not start";
    }
    if (!rig_.server->WaitForSubscribers(video.Key(), 2, bound) ||
        !rig_.server->WaitForSubscribers(audio.Key(), 2, bound))
      return ::testing::AssertionFailure() << "the receivers did not all log in" << counts();
    for (auto* list : {&videoReceivers, &audioReceivers})
      for (auto& r : *list)
        if (!WaitUntil([&] { return r->HasQosClient(); }, kBound))
          return ::testing::AssertionFailure() << "a receiver got no quality client" << counts();
    videoSender = testing_support::StartSender(rig_, video, &camera, nullptr);
    audioSender = testing_support::StartSender(rig_, audio, nullptr, &mic);
    if (!videoSender || !audioSender) return ::testing::AssertionFailure() << "a sender did not start";
    if (!rig_.server->WaitForPublishers(video.Key(), 1, bound) ||
        !rig_.server->WaitForPublishers(audio.Key(), 1, bound))
      return ::testing::AssertionFailure() << "the senders did not both log in" << counts();
    if (!WaitUntil([&] { return videoSender->HasQosClient() && audioSender->HasQosClient(); }, kBound))
      return ::testing::AssertionFailure() << "a sender got no quality client" << counts();
    if (!WaitUntil([&] { return camera.Attached() && mic.Attached(); }, kBound))
      return ::testing::AssertionFailure() << "an encoder got no sink" << counts();
    return ::testing::AssertionSuccess();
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
  servers::media::FakeVideoEncSource camera;
  servers::media::FakeAudioEncSource mic;
  std::unique_ptr<CMediaSender> videoSender, audioSender;
  std::vector<std::unique_ptr<CMediaReceiver>> videoReceivers, audioReceivers;
  std::vector<Frame> madeVideo, madeAudio;

 private:
  MediaPathRig& rig_;
  servers::media::FakeMediaFrameSource cameraFrames_ = MakeCamera();
  servers::media::FakeMediaFrameSource micFrames_ = MakeMicrophone();
};

// How one receiver's played frames compare with what the encoder made.
struct PlayCheck {
  size_t played = 0;
  size_t matched = 0;     // equal to the expected frame of its time stamp
  bool inOrder = true;    // time stamps strictly rising
  bool unknown = false;   // a frame whose time stamp the encoder never made
  std::string mismatch;   // the first played frame unlike its made one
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
    if (it->second == played[i]) {
      ++c.matched;
    } else if (c.mismatch.empty()) {
      const Frame& want = it->second;
      size_t at = 0;
      while (at < want.size() && at < played[i].size() && want[at] == played[i][at]) ++at;
      c.mismatch = "frame " + std::to_string(i) + " (time stamp " + std::to_string(ts) + "): " +
                   std::to_string(played[i].size()) + " bytes for " + std::to_string(want.size()) +
                   ", first difference at byte " + std::to_string(at);
    }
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
    EXPECT_EQ(login.form, fc.tlv ? servers::media::MediaServer::Form::kTlv
                                 : servers::media::MediaServer::Form::kRaw);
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
  servers::media::FakeMediaFrameSink videoSink(false, kVideoPayload), audioSink(true, kAudioPayload);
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
  // The counted frames, then the stream goes on without loss, uncounted,
  // until every receiver has played a frame past the counted ones: frames
  // play in order, so the repair of every counted frame has then finished or
  // given up, however long a loaded machine took for it. The stream goes on
  // as a live one does: a receiver gives up a group that stays incomplete
  // when later data comes, so a stream that stopped could hold its last
  // frames.
  constexpr int kFrames = 100;
  constexpr int kTailFrames = 10;
  constexpr int kMaxTailFrames = 3000;  // a minute of the camera's frame clock
  m.Stream(kFrames, 20, lc.burstAt, lc.burstUnits);
  rig_.server->SetUnitLoss(0, 0, m.video.Key());
  rig_.server->SetUnitLoss(0, 0, m.audio.Key());
  const uint32_t lastVideoTs = VideoTs(m.madeVideo[kFrames - 1]);
  const uint32_t lastAudioTs = AudioTs(m.madeAudio[2 * kFrames - 1]);
  auto pastCounted = [](const std::vector<Frame>& played, uint32_t lastTs, uint32_t (*ts)(const Frame&)) {
    return !played.empty() && ts(played.back()) > lastTs;
  };
  auto settled = [&] {
    for (int i = 0; i < 2; ++i) {
      if (!pastCounted(rig_.render.log.Frames(kVideoRender[i]), lastVideoTs, &VideoTs) ||
          !pastCounted(rig_.audio.log.Frames(kAudioSource[i]), lastAudioTs, &AudioTs))
        return false;
    }
    return true;
  };
  // A receiver without repair (TCP) may wait for the lost units for good:
  // nothing is required of its share, and what it played is checked as it is.
  const bool repaired = lc.minVideoShare > 0 || lc.minAudioShare > 0;
  if (repaired) {
    for (int t = 0; t < kMaxTailFrames && !settled(); ++t) m.Stream(1, 20);
  } else {
    m.Stream(kTailFrames, 20);
    AllPlayed(kFrames + kTailFrames, 2 * (kFrames + kTailFrames), std::chrono::milliseconds(5000));
  }
  EXPECT_TRUE(!repaired || settled()) << "a frame past the counted ones reaches every receiver: " << [&] {
    std::string where;
    for (int i = 0; i < 2; ++i) {
      const auto v = rig_.render.log.Frames(kVideoRender[i]);
      const auto a = rig_.audio.log.Frames(kAudioSource[i]);
      where += "receiver " + std::to_string(i) + " video " + std::to_string(v.size()) + " last " +
               std::to_string(v.empty() ? 0 : VideoTs(v.back())) + " of " + std::to_string(lastVideoTs) + ", audio " +
               std::to_string(a.size()) + " last " + std::to_string(a.empty() ? 0 : AudioTs(a.back())) + " of " +
               std::to_string(lastAudioTs) + "; ";
    }
    return where;
  }();
  // How many of the counted frames a receiver played.
  auto counted = [](const std::vector<Frame>& played, uint32_t lastTs, uint32_t (*ts)(const Frame&)) {
    return static_cast<size_t>(
        std::count_if(played.begin(), played.end(), [&](const Frame& f) { return ts(f) <= lastTs; }));
  };

  const auto stats = rig_.server->Stats(m.video.Key());
  if (lc.rate > 0 || lc.burstUnits > 0) {
    EXPECT_GT(stats.unitsDropped, 0u);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::vector<Frame> videoPlayed = rig_.render.log.Frames(kVideoRender[i]);
    const std::vector<Frame> audioPlayed = rig_.audio.log.Frames(kAudioSource[i]);
    PlayCheck v = Check(videoPlayed, m.madeVideo, false, true);
    PlayCheck a = Check(audioPlayed, m.madeAudio, true, true);
    // Whatever is played is a whole frame of the encoder, once, in order.
    EXPECT_TRUE(v.inOrder);
    EXPECT_TRUE(a.inOrder);
    EXPECT_FALSE(v.unknown);
    EXPECT_FALSE(a.unknown);
    EXPECT_EQ(v.matched, v.played) << v.mismatch;
    EXPECT_EQ(a.matched, a.played) << a.mismatch;
    v.played = counted(videoPlayed, lastVideoTs, &VideoTs);
    a.played = counted(audioPlayed, lastAudioTs, &AudioTs);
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
  rig_.server->SetRelayFigures(false);  // a plain relay: the receivers' own reports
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

// ---- bandwidth adaptation end to end ----
//
// The video sender publishes through an in-process relay that shapes its
// uplink (a rate-limited bottleneck with a queue, or random loss); its
// receiver plays straight from the server and sends the transport feedback
// and QoS reports back through it. The encoder follows the target the
// sender sets, as a real one does, so that the link sees what the
// congestion controller asks for.

constexpr uint32_t kMaxTargetBps = 10000000;    // the sender's configured maximum
constexpr uint32_t kPacingAtMaxKbps = 10032;     // the pacer's rate at that target (pacing off)
constexpr uint32_t kEncoderMinBps = 100000;      // the range the encoder gives
constexpr uint32_t kFollowFrameMs = 100;

// Encodes a frame every 40 ms sized to the encoder's current target (at
// most capBps, so that a test does not push much more than the link needs to
// show its limit), and samples the target once per frame.
class FollowingEncoder {
 public:
  struct Sample {
    uint32_t atMs;         // since Start
    uint32_t targetBps;    // the encoder's target at that time
    uint32_t controlKbps;  // the congestion controller's target then
    uint64_t sentBytes;    // data-unit bytes the sender had sent by then
  };

  // controlKbps: reads the congestion controller's target.
  FollowingEncoder(servers::media::FakeVideoEncSource& camera, uint32_t capBps, std::function<uint32_t()> controlKbps,
                   std::function<uint64_t()> sentBytes)
      : camera_(camera), cap_(capBps), controlKbps_(std::move(controlKbps)), sentBytes_(std::move(sentBytes)) {}
  ~FollowingEncoder() { Stop(); }

  void Start() {
    start_ = std::chrono::steady_clock::now();
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  uint32_t NowMs() const {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
  }
  // The most the encoder produces from the next frame on.
  void SetCap(uint32_t capBps) { cap_.store(capBps); }
  std::vector<Sample> Samples() {
    std::lock_guard<std::mutex> g(mu_);
    return samples_;
  }
  // Encoder targets (bit/s) sampled from fromMs on.
  std::vector<uint32_t> TargetsSince(uint32_t fromMs) {
    std::vector<uint32_t> out;
    for (const Sample& s : Samples())
      if (s.atMs >= fromMs) out.push_back(s.targetBps);
    return out;
  }
  // Controller targets (kbit/s) sampled from fromMs on.
  std::vector<uint32_t> ControlSince(uint32_t fromMs) {
    std::vector<uint32_t> out;
    for (const Sample& s : Samples())
      if (s.atMs >= fromMs) out.push_back(s.controlKbps);
    return out;
  }

 private:
  void Run() {
    std::vector<uint8_t> frame;
    uint32_t n = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      const uint32_t target = camera_.encodeBitrate.load();
      const size_t payload = std::max<size_t>(std::min(target, cap_.load()) / 8 * kFollowFrameMs / 1000, 200);
      frame.assign(kVideoFrameHeaderSize + payload, static_cast<uint8_t>(n));
      VideoFrameHeader h;
      h.codec = kVideoCodec;
      h.keyFrame = n % 50 == 0;
      h.width = 640;
      h.height = 360;
      h.timestampMs = 1000 + n * kFollowFrameMs;
      WriteVideoFrameHeader(h, frame.data(), frame.size());
      camera_.Deliver(frame.data(), static_cast<uint32_t>(frame.size()), h.keyFrame);
      {
        std::lock_guard<std::mutex> g(mu_);
        samples_.push_back({NowMs(), target, controlKbps_(), sentBytes_()});
      }
      ++n;
      // The frame clock of a camera, not a wait for an outcome.
      next += std::chrono::milliseconds(kFollowFrameMs);
      std::this_thread::sleep_until(next);
    }
  }

  servers::media::FakeVideoEncSource& camera_;
  std::atomic<uint32_t> cap_;
  const std::function<uint32_t()> controlKbps_;
  const std::function<uint64_t()> sentBytes_;
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::time_point start_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Sample> samples_;
};

uint64_t Mean(const std::vector<uint32_t>& v) {
  if (v.empty()) return 0;
  uint64_t sum = 0;
  for (uint32_t x : v) sum += x;
  return sum / v.size();
}

// The uplink through a drop-tail bottleneck of linkBps with a 100 ms queue;
// feedback and reports come back freely.
testing_support::LossyRelayOptions UplinkBottleneck(uint32_t seed, uint32_t linkBps) {
  testing_support::LossyRelayOptions o;
  o.seed = seed;
  o.rateBytesPerSecond = linkBps / 8;
  o.queueMs = 100;
  o.toClient = false;
  return o;
}

// One video stream whose sender goes through a relay (when options are
// given) and whose encoder follows the sender's target.
class BandwidthPath : public MediaPath {
 protected:
  void SetUp() override {
    MediaPath::SetUp();
    SetHeaderKeys(true);
    rig_.SetKey("nerova.trans.qos.bwadp", "true");
    rig_.SetKey("nerova.trans.qos.bwest", "true");
  }
  void TearDown() override {
    if (encoder_) encoder_->Stop();
    if (receiver_) receiver_->Stop();
    if (sender_) sender_->StopSend();
    receiver_.reset();
    sender_.reset();
    relay_.reset();
    MediaPath::TearDown();
  }

  // Opens the stream, gives the encoder's range and starts encoding; true
  // when the controller has set the encoder's first target.
  bool Open(uint32_t channel, const testing_support::LossyRelayOptions* relay, uint32_t capBps) {
    video_.mediaType = 2;
    video_.sessionType = 1;  // UDP: the media path congestion control is for
    video_.tlv = false;
    video_.channelId = channel;
    receiver_ = testing_support::StartReceiver(rig_, video_, kVideoRender[0]);
    if (!receiver_ || !rig_.server->WaitForSubscribers(video_.Key(), 1)) return false;
    if (!WaitUntil([&] { return receiver_->HasQosClient(); }, kBound)) return false;
    std::string link;
    if (relay != nullptr) {
      relay_ = std::make_unique<testing_support::LossyRelay>(testing_support::RelayKind::Udp, rig_.server->UdpPort(),
                                                             *relay);
      if (!relay_->ok()) return false;
      link = "UDP:127.0.0.1:" + std::to_string(relay_->port()) + ";";
    }
    sender_ = testing_support::StartSender(rig_, video_, &camera_, nullptr, link);
    if (!sender_ || !rig_.server->WaitForPublishers(video_.Key(), 1)) return false;
    if (!WaitUntil([&] { return sender_->HasQosClient() && camera_.Attached(); }, kBound)) return false;
    if (!sender_->BandwidthAdaptation() || !sender_->BandwidthEstimation()) return false;
    IBandwidthAdaptationRangeChange* range = camera_.rangeCallback.load();
    if (range == nullptr) return false;
    range->OnBandwidthRangeChange(kEncoderMinBps);
    if (!WaitUntil([&] { return camera_.bitrateCalls.load() > 0; }, kBound)) return false;
    firstTarget_ = camera_.encodeBitrate.load();
    encoder_ = std::make_unique<FollowingEncoder>(
        camera_, capBps, [this] { return TargetKbps(); }, [this] { return sender_->SentUnitBytes(); });
    encoder_->Start();
    return true;
  }

  // The controller's target in kbit/s, as the pacer follows it.
  uint32_t TargetKbps() { return sender_->PacingBitrate() - 32; }

  StreamSetup video_;
  servers::media::FakeVideoEncSource camera_;
  std::unique_ptr<testing_support::LossyRelay> relay_;
  std::unique_ptr<CMediaSender> sender_;
  std::unique_ptr<CMediaReceiver> receiver_;
  std::unique_ptr<FollowingEncoder> encoder_;
  uint32_t firstTarget_ = 0;
};

// A 500 kbit/s bottleneck with a 100 ms queue in front of a relaying media
// server that reports its receivers' loss as the downstream figures. The
// target starts at the maximum; the loss the overload causes brings it down
// within seconds (halving on heavy loss), then it climbs back and settles
// around the link's rate. The encoder gets 93 % of the controller's target
// less the FEC share (k / (k + r)), so its target settles correspondingly
// lower.
TEST_F(BandwidthPath, BottleneckSettlesTheTargetNearTheLinkRate) {
  constexpr uint32_t kLinkBps = 500000;
  const testing_support::LossyRelayOptions o = UplinkBottleneck(11, kLinkBps);
  ASSERT_TRUE(Open(10000, &o, 2000000));
  EXPECT_GT(firstTarget_, 5000000u);  // the start: the maximum, less the FEC share

  // The overload is found and the target leaves the maximum.
  EXPECT_TRUE(WaitUntil([&] { return TargetKbps() < kLinkBps / 1000 * 2; }, kBound)) << TargetKbps();

  constexpr uint32_t kSettleFromMs = 24000;
  constexpr uint32_t kEndMs = 32000;
  ASSERT_TRUE(WaitUntil([&] { return encoder_->NowMs() >= kSettleFromMs; }, std::chrono::milliseconds(40000)));
  const testing_support::LossyRelayCounters atSettle = relay_->counters();
  relay_->ResetQueueDelayMax();
  const size_t playedAtSettle = rig_.render.log.Count(kVideoRender[0]);
  ASSERT_TRUE(WaitUntil([&] { return encoder_->NowMs() >= kEndMs; }, kBound));
  const testing_support::LossyRelayCounters atEnd = relay_->counters();
  encoder_->Stop();

  const std::vector<uint32_t> control = encoder_->ControlSince(kSettleFromMs);
  const std::vector<uint32_t> encoder = encoder_->TargetsSince(kSettleFromMs);
  ASSERT_FALSE(control.empty());
  const uint32_t lowKbps = *std::min_element(control.begin(), control.end());
  const uint32_t highKbps = *std::max_element(control.begin(), control.end());
  const uint32_t encLow = *std::min_element(encoder.begin(), encoder.end());
  const uint32_t encHigh = *std::max_element(encoder.begin(), encoder.end());
  const uint64_t encMean = Mean(encoder);
  const uint64_t through = atEnd.queuedThrough - atSettle.queuedThrough;
  ASSERT_GT(through, 0u);
  const uint64_t meanQueueMs = (atEnd.queueDelayUsSum - atSettle.queueDelayUsSum) / through / 1000;
  const uint64_t linkUse = (atEnd.bytesForwarded - atSettle.bytesForwarded) * 8 * 1000 / (kEndMs - kSettleFromMs);
  std::printf("[ bw ] bottleneck %u bit/s: controller target settled %u..%u kbit/s; encoder target first %u, "
              "settled %u..%u mean %llu; queue mean %llu ms max %llu ms (limit %u); link use %llu bit/s; queue "
              "drops %llu; feedback %u\n",
              kLinkBps, lowKbps, highKbps, firstTarget_, encLow, encHigh, static_cast<unsigned long long>(encMean),
              static_cast<unsigned long long>(meanQueueMs),
              static_cast<unsigned long long>(atEnd.queueDelayMaxUs / 1000), o.queueMs,
              static_cast<unsigned long long>(linkUse), static_cast<unsigned long long>(atEnd.queueDropped),
              sender_->FeedbackCount());
  // The controller's target stays around the link's rate: loss the repair
  // cannot hide brings it below the rate the feedback confirms, and the
  // delay trend of the draining and filling queue holds it there. Bounds are
  // generous for a loaded machine, whose scheduling delays read as queueing
  // delay.
  EXPECT_GE(lowKbps, kLinkBps / 1000 * 4 / 10);
  EXPECT_LT(highKbps, kLinkBps / 1000 * 12 / 10);
  // The encoder's share of it stays below the link and well above the floor.
  EXPECT_LE(encHigh, kLinkBps * 11 / 10);
  EXPECT_GE(encMean, kLinkBps * 35 / 100);
  // The queue drains: a queue kept full holds the delay flat, which the
  // delay-based estimator cannot see, and costs every packet its full wait.
  EXPECT_LT(meanQueueMs, o.queueMs / 2);
  EXPECT_LE(atEnd.queueDelayMaxUs / 1000, o.queueMs);
  // The link is used, and the stream keeps playing.
  EXPECT_GT(linkUse, kLinkBps / 2);
  EXPECT_GT(rig_.render.log.Count(kVideoRender[0]), playedAtSettle);
}

// Lines of the congestion controller's log that say a fed-back packet was
// not found among the sent ones, counted while a test holds the callback.
std::atomic<uint32_t> g_feedbackLookupFailures{0};
void CountLookupFailures(const char* /*file*/, int /*line*/, const char* format, va_list /*args*/) {
  const std::string f = format != nullptr ? format : "";
  if (f.find("GetFeedback failed") != std::string::npos || f.find("Failed to lookup") != std::string::npos)
    g_feedbackLookupFailures.fetch_add(1);
}

// A drop-tail bottleneck that also reorders: the server relays the reports
// as they come (no downstream figures). A straggler that arrives after the
// receiver's feedback has passed its number must not make it report again
// what the sender has already matched: every arrival the feedback tells of
// is matched with its send time, none is a failed lookup.
TEST_F(BandwidthPath, ReorderedArrivalsAreEachMatchedWithTheirSendTime) {
  testing_support::LossyRelayOptions o = UplinkBottleneck(17, 500000);
  // Held back longer than the receiver's feedback period, so that a
  // feedback has passed the number of each straggler before it arrives.
  o.reorderRate = 0.05;
  o.reorderDelayMs = 250;
  rig_.server->SetRelayFigures(false);
  const avqos_transfer::QosLogFunc before = avqos_transfer::CAVQosManager::LogCallback();
  g_feedbackLookupFailures.store(0);
  avqos_transfer::SetQosLogCallback(&CountLookupFailures);
  struct Restore {
    avqos_transfer::QosLogFunc f;
    ~Restore() { avqos_transfer::SetQosLogCallback(f); }
  } restore{before};
  ASSERT_TRUE(Open(10300, &o, 600000));
  ASSERT_TRUE(WaitUntil([&] { return sender_->FeedbackCount() >= 80 && relay_->counters().reordered >= 20; },
                        std::chrono::milliseconds(40000)))
      << sender_->FeedbackCount() << " " << relay_->counters().reordered;
  encoder_->Stop();
  QosReportRecord rec;
  ASSERT_TRUE(sender_->GetQosReport(&rec));
  std::printf("[ bw ] reordering queue: feedback %u, reordered %llu, queue drops %llu, lookup failures %u\n",
              sender_->FeedbackCount(), static_cast<unsigned long long>(relay_->counters().reordered),
              static_cast<unsigned long long>(relay_->counters().queueDropped), g_feedbackLookupFailures.load());
  EXPECT_EQ(rec.bovr, 0u);  // a plain relay: no figures
  EXPECT_EQ(g_feedbackLookupFailures.load(), 0u);
}

// Two receivers of the stream behind the server each send transport feedback
// on the same units, on their own clocks. The server passes on one
// receiver's only, so every arrival the sender is told of is matched with its
// send time once.
TEST_F(BandwidthPath, FeedbackOfTwoReceiversIsMatchedOnce) {
  const avqos_transfer::QosLogFunc before = avqos_transfer::CAVQosManager::LogCallback();
  avqos_transfer::SetQosLogCallback(&CountLookupFailures);
  struct Restore {
    avqos_transfer::QosLogFunc f;
    ~Restore() { avqos_transfer::SetQosLogCallback(f); }
  } restore{before};
  ASSERT_TRUE(Open(10350, nullptr, 600000));
  std::unique_ptr<CMediaReceiver> second = testing_support::StartReceiver(rig_, video_, kVideoRender[1]);
  ASSERT_TRUE(second && rig_.server->WaitForSubscribers(video_.Key(), 2));
  ASSERT_TRUE(WaitUntil([&] { return second->HasQosClient() && rig_.render.log.Count(kVideoRender[1]) > 0; }, kBound));
  g_feedbackLookupFailures.store(0);
  const uint32_t fromCount = sender_->FeedbackCount();
  ASSERT_TRUE(WaitUntil([&] { return sender_->FeedbackCount() >= fromCount + 40; }, kBound))
      << sender_->FeedbackCount() - fromCount;
  std::printf("[ bw ] two receivers: feedback %u, left out at the server %llu, lookup failures %u\n",
              sender_->FeedbackCount() - fromCount,
              static_cast<unsigned long long>(rig_.server->Stats(video_.Key()).feedbackLeftOut),
              g_feedbackLookupFailures.load());
  EXPECT_EQ(g_feedbackLookupFailures.load(), 0u);
  EXPECT_GT(rig_.server->Stats(video_.Key()).feedbackLeftOut, 0u);  // the second did send its own
  second->Stop();
}

// Each receiver behind the server reports once a second on its own clock.
// The server, filling in the downstream figures of both, passes on one
// receiver's reports only: the sender reads its rates per report, and two
// reports moments apart would stand for two periods.
TEST_F(BandwidthPath, ReportsOfTwoReceiversComeOnceAPeriodWithBothCounted) {
  ASSERT_TRUE(Open(10360, nullptr, 600000));
  std::unique_ptr<CMediaReceiver> second = testing_support::StartReceiver(rig_, video_, kVideoRender[1]);
  ASSERT_TRUE(second && rig_.server->WaitForSubscribers(video_.Key(), 2));
  QosReportRecord rec;
  ASSERT_TRUE(WaitUntil([&] { return sender_->GetQosReport(&rec) && rec.bc == 2; }, kBound)) << rec.bc;
  const uint64_t filledBefore = rig_.server->ReportsFilled(video_.Key());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t passed = rig_.server->ReportsFilled(video_.Key()) - filledBefore;
  const uint64_t leftOut = rig_.server->Stats(video_.Key()).reportsLeftOut;
  std::printf("[ bw ] two receivers: %llu reports passed in %.1f s, %llu left out\n",
              static_cast<unsigned long long>(passed), seconds, static_cast<unsigned long long>(leftOut));
  EXPECT_LE(static_cast<double>(passed), seconds + 2);
  EXPECT_GE(static_cast<double>(passed), seconds / 2);
  EXPECT_GE(leftOut, 3u);
  ASSERT_TRUE(sender_->GetQosReport(&rec));
  EXPECT_EQ(rec.bc, 2u) << "the figures still count both receivers";
  second->Stop();
}

// By default the test media server fills the downstream figures as a
// relaying server does, so a sender behind it and an overloaded link learns
// of the loss its receiver sees, even after repair, and lowers its target.
TEST_F(BandwidthPath, DefaultServerReportsDownstreamLossAndTheTargetFalls) {
  constexpr uint32_t kLinkBps = 500000;
  const testing_support::LossyRelayOptions o = UplinkBottleneck(23, kLinkBps);
  ASSERT_TRUE(Open(10400, &o, 2000000));
  QosReportRecord rec;
  ASSERT_TRUE(WaitUntil([&] { return sender_->GetQosReport(&rec) && rec.bc > 0 && rec.bplr >= 10; }, kBound))
      << rec.bc << " " << rec.bplr;
  EXPECT_EQ(rec.bc, 1u);
  EXPECT_GT(rec.bovr, 25u);
  EXPECT_GT(rig_.server->ReportsFilled(video_.Key()), 0u);
  EXPECT_TRUE(WaitUntil([&] { return TargetKbps() < kLinkBps / 1000 * 2; }, kBound)) << TargetKbps();
  std::printf(
      "[ bw ] overloaded link behind the default server: report plr %u bovr %u bplr %u bfplr %u; target %u "
      "kbit/s\n",
      rec.plr, rec.bovr, rec.bplr, rec.bfplr, TargetKbps());
}

// Through a 500 kbit/s bottleneck the stream's sent rate, repair units and
// resends included, stays within one and a half times the congestion
// controller's target over every 3-second window: repair units and resends
// are budgeted inside the target, and the repair level does not climb on the
// loss the overload itself causes while the target falls.
TEST_F(BandwidthPath, SentRateStaysWithinTheTargetThroughABottleneck) {
  constexpr uint32_t kLinkBps = 500000;
  const testing_support::LossyRelayOptions o = UplinkBottleneck(29, kLinkBps);
  ASSERT_TRUE(Open(10500, &o, 2000000));
  constexpr uint32_t kEndMs = 30000;
  ASSERT_TRUE(WaitUntil([&] { return encoder_->NowMs() >= kEndMs; }, std::chrono::milliseconds(45000)));
  encoder_->Stop();
  const auto samples = encoder_->Samples();
  ASSERT_GT(samples.size(), 100u);
  constexpr uint32_t kWindowMs = 3000;
  double worst = 0;
  uint32_t worstAt = 0;
  size_t windows = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    size_t j = i;
    double targetSum = 0;
    size_t n = 0;
    while (j < samples.size() && samples[j].atMs - samples[i].atMs < kWindowMs) {
      targetSum += samples[j].controlKbps;
      ++n;
      ++j;
    }
    if (j >= samples.size()) break;
    const double spanMs = samples[j].atMs - samples[i].atMs;
    const double sentKbps = static_cast<double>(samples[j].sentBytes - samples[i].sentBytes) * 8 / spanMs;
    const double ratio = sentKbps / (targetSum / static_cast<double>(n));
    ++windows;
    if (ratio > worst) {
      worst = ratio;
      worstAt = samples[i].atMs;
    }
  }
  std::printf(
      "[ bw ] bottleneck %u bit/s: %zu windows of 3 s, worst sent / target %.2f at %u ms; target now %u "
      "kbit/s\n",
      kLinkBps, windows, worst, worstAt, TargetKbps());
  ASSERT_GT(windows, 50u);
  EXPECT_LT(worst, 1.5);
}

// A clean fast link: with transport feedback flowing the target holds at
// the configured maximum. When a relaying server reports 10 % loss after
// repair among its downstream receivers (over the bad-condition share), the
// loss-based estimate lowers the target; once the figures are gone it
// climbs back to the maximum.
TEST_F(BandwidthPath, CleanLinkHoldsTheMaximumAndComesBackToIt) {
  ASSERT_TRUE(Open(10100, nullptr, 1500000));
  ASSERT_TRUE(WaitUntil([&] { return sender_->FeedbackCount() >= 30; }, kBound)) << sender_->FeedbackCount();
  EXPECT_FALSE(sender_->CongestionCtrl());
  EXPECT_EQ(sender_->PacingBitrate(), kPacingAtMaxKbps);
  EXPECT_GT(camera_.encodeBitrate.load(), kMaxTargetBps / 2);

  servers::media::MediaServer::DownstreamFigures fig;
  fig.bovr = 30;
  fig.bplr = 12;
  fig.bpld = 2;
  fig.bfplr = 10;
  fig.bc = 1;
  rig_.server->SetDownstreamFigures(video_.Key(), fig);
  EXPECT_TRUE(WaitUntil([&] { return TargetKbps() <= kMaxTargetBps / 1000 * 7 / 10; }, kBound)) << TargetKbps();
  EXPECT_GT(rig_.server->ReportsFilled(video_.Key()), 0u);
  const uint32_t lowered = camera_.encodeBitrate.load();
  EXPECT_LT(lowered, kMaxTargetBps * 93 / 100 * 7 / 10);
  EXPECT_TRUE(sender_->CongestionCtrl());  // below 10 Mbit/s the pacer runs

  rig_.server->ClearDownstreamFigures(video_.Key());
  // From here the encoder makes what it is given, as a camera's does. Held
  // below its target, the stream could not show the rate the climb needs:
  // once the delay-based estimate has seen a rising delay (a queue on the
  // link, or on a busy machine packets that a starved thread handles late),
  // it keeps the target within 1.5 times the rate acknowledged, about
  // 2.4 Mbit/s for a stream held at 1.5 Mbit/s, and the target would never
  // come back.
  encoder_->SetCap(kMaxTargetBps);
  const uint32_t feedbackBefore = sender_->FeedbackCount();
  // The loss decrease went below the rate the stream actually sent (about
  // 1.5 Mbit/s here), and the climb back is 8 % a second: about 30 s to
  // 10 Mbit/s. A user's session gets a minute for it.
  EXPECT_TRUE(WaitUntil([&] { return sender_->PacingBitrate() == kPacingAtMaxKbps; }, std::chrono::seconds(60)))
      << TargetKbps();
  EXPECT_GT(camera_.encodeBitrate.load(), lowered);
  EXPECT_FALSE(sender_->CongestionCtrl());
  EXPECT_GT(sender_->FeedbackCount(), feedbackBefore);
  std::printf("[ bw ] clean link: encoder target first %u, lowered %u, back %u; feedback %u\n", firstTarget_,
              lowered, camera_.encodeBitrate.load(), sender_->FeedbackCount());
}

// 10 % random loss on the uplink, in front of a relaying media server that
// fills in the downstream figures from its receiver's reports. The receiver
// sees the loss (plr, and bplr in the relayed report) and FEC and NACK repair
// it, so little is left after repair (fplr, bfplr). The loss-based estimate
// reads only the loss after repair among the downstream receivers, and
// lowers the target only above 5 %; random loss builds no queue for the
// delay-based estimate. So the target holds at the maximum.
TEST_F(BandwidthPath, RepairedRandomLossLeavesTheTargetAtTheMaximum) {
  testing_support::LossyRelayOptions o;
  o.seed = 1234;
  o.toClient = false;
  ASSERT_TRUE(Open(10200, &o, 1500000));
  ASSERT_TRUE(WaitUntil([&] { return sender_->FeedbackCount() >= 20; }, kBound));
  EXPECT_EQ(sender_->PacingBitrate(), kPacingAtMaxKbps);

  o.lossRate = 0.10;
  relay_->SetOptions(o);
  QosReportRecord rec;
  ASSERT_TRUE(WaitUntil([&] { return sender_->GetQosReport(&rec) && rec.plr >= 5; }, kBound)) << rec.plr;
  const uint32_t feedbackAtLoss = sender_->FeedbackCount();
  const size_t playedAtLoss = rig_.render.log.Count(kVideoRender[0]);
  const uint32_t lossFrom = encoder_->NowMs();
  // Several reports, a second apart, under loss.
  ASSERT_TRUE(WaitUntil([&] { return encoder_->NowMs() >= lossFrom + 6000; }, kBound));
  ASSERT_TRUE(sender_->GetQosReport(&rec));
  const auto counters = relay_->counters();
  std::printf("[ bw ] 10%% loss: report plr %u fplr %u; relayed bovr %u bplr %u bfplr %u bc %u; relay lost %llu of "
              "%llu; encoder target %u; pacer %u kbit/s; played %zu -> %zu\n",
              rec.plr, rec.fplr, rec.bovr, rec.bplr, rec.bfplr, rec.bc,
              static_cast<unsigned long long>(counters.lost), static_cast<unsigned long long>(counters.received),
              camera_.encodeBitrate.load(), sender_->PacingBitrate(), playedAtLoss,
              rig_.render.log.Count(kVideoRender[0]));
  EXPECT_GE(rec.plr, 4u);
  EXPECT_LE(rec.plr, 20u);
  // The relaying server's figures describe its one receiver.
  EXPECT_EQ(rec.bc, 1u);
  EXPECT_EQ(rec.bplr, rec.plr);
  EXPECT_EQ(rec.bfplr, rec.fplr);
  EXPECT_LE(rec.bfplr, 5u);
  // Feedback kept flowing and the controller's target stayed at the maximum.
  EXPECT_GT(sender_->FeedbackCount(), feedbackAtLoss + 20);
  EXPECT_EQ(sender_->PacingBitrate(), kPacingAtMaxKbps);
  EXPECT_FALSE(sender_->CongestionCtrl());
  const std::vector<uint32_t> control = encoder_->ControlSince(lossFrom);
  ASSERT_FALSE(control.empty());
  EXPECT_EQ(*std::min_element(control.begin(), control.end()), kMaxTargetBps / 1000);
  // The stream kept playing, most frames repaired.
  EXPECT_GT(rig_.render.log.Count(kVideoRender[0]), playedAtLoss + 6000 / kFollowFrameMs * 8 / 10);
}

}  // namespace
