// The media path: the send path and the receive path in one process
// (encoded frame in -> data units -> repaired frame out at the render) at
// 512 kbit/s video plus 24 kbit/s audio; and the end-to-end frame latency
// through the loopback test media server at 15 and 30 frames a second, next
// to the plain session round trip through the same server in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avqostransfer/framepacker.h"
#include "avqostransfer/qosclient.h"
#include "avqostransfer/qosmanager.h"
#include "processcpu.h"
#include "servers/media/fakemedia.h"
#include "testing/mediapathfixture.h"
#include "wmultiavmp/mediasession.h"

namespace {

using Clock = std::chrono::steady_clock;
using servers::media::FakeMediaFrameSource;
using testing_support::MediaPathRig;
using testing_support::StreamSetup;

constexpr uint16_t kAppId = 81;
constexpr uint32_t kVideoFps = 25;
constexpr uint32_t kVideoBitrate = 512000;
constexpr size_t kVideoPayload = kVideoBitrate / 8 / kVideoFps - 8;  // 2552 bytes a frame
constexpr size_t kAudioPayload = 60;                                 // 20 ms at 24 kbit/s
constexpr double kMediaSecondsPerRound = 1.0 / kVideoFps;            // one video + two audio frames

// Logs of the media modules go to a throw-away documents folder.
void UseTempHome() {
  static bool done = false;
  if (done) return;
  done = true;
  char dir[] = "/tmp/korvana-bench-mediapath-XXXXXX";
  if (mkdtemp(dir) != nullptr) setenv("KORVANA_HOME", dir, 1);
}

template <typename Pred>
bool Await(Pred pred, uint32_t ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// ---- in process: sending client -> receiving client -> receiver -> render ----

// Control packets of the receiving client wait here until the sending
// client is out of its own locks (a NACK answer takes the encoder lock).
class CtrlQueue {
 public:
  CtrlQueue() {
    for (auto& b : bufs_) b.resize(2048);
  }
  void Push(const uint8_t* d, uint32_t n) {
    std::lock_guard<std::mutex> g(mu_);
    if (count_ == kSlots || n > 2048) return;
    std::memcpy(bufs_[count_].data(), d, n);
    lens_[count_++] = n;
  }
  template <typename Fn>
  void Drain(Fn fn) {
    std::lock_guard<std::mutex> g(mu_);
    for (size_t i = 0; i < count_; ++i) fn(bufs_[i].data(), lens_[i]);
    count_ = 0;
  }

 private:
  static constexpr size_t kSlots = 64;
  std::mutex mu_;
  std::vector<uint8_t> bufs_[kSlots];
  uint32_t lens_[kSlots] = {};
  size_t count_ = 0;
};

// One stream's two clients wired back to back, and the media receiver that
// turns repaired frames into render / device writes.
class InProcessStream : public IAVQosMsgCallback, public avqos_transfer::IAVQosSampleCallback {
 public:
  InProcessStream(MediaPathRig& rig, int mediaType, uint32_t renderId, bool receive)
      : mediaType_(mediaType), receive_(receive) {
    sender_ = avqos_transfer::CreateAVQosClientS(mediaType, "9001", "1", nullptr);
    if (receive_) {
      recvSink_.owner = this;
      client_ = avqos_transfer::CreateAVQosClientR(mediaType, "9001", "2", nullptr, &recvSink_);
      client_->SetSampleCallback(this);
      receiver_ = std::make_unique<wmultiavmp::CMediaReceiver>(1, nullptr);
      receiver_->Initialize(&rig.global);
      receiver_->m_mediaType = static_cast<uint8_t>(mediaType);
      receiver_->SetRenderId(renderId);
    }
    sender_->SetCallback(this, nullptr);
    sender_->SetFEC(true, 0, 0);
  }
  ~InProcessStream() override {
    avqos_transfer::DestroyAVQosClientS(sender_);
    if (client_ != nullptr) avqos_transfer::DestroyAVQosClientR(client_);
  }

  void WriteVideo(const uint8_t* f, uint32_t n, bool key) {
    sender_->WriteVideoSample(f, n, key);
    DrainCtrl();
  }
  void WriteAudio(const uint8_t* f, uint32_t n) {
    sender_->WriteAudioSample(f, n, 20);
    DrainCtrl();
  }

  // Sending client's output.
  void SendDataUnit(uint8_t, const uint8_t* data, uint32_t length, const char*, const char*) override {
    ++units;
    unitBytes += length;
    if (client_ != nullptr) client_->OnRecvData(data, length);
  }
  void SendCtrlMsg(const uint8_t* data, uint32_t length, const char*, const char*) override {
    if (client_ != nullptr) client_->OnRecvCtrlData(data, length);
  }
  // Receiving client's output.
  void OnAudioSample(const uint8_t* data, uint32_t length, const char*, const char*) override {
    ++frames;
    receiver_->HandleAudioSample(data, length);
  }
  void OnVideoSample(const uint8_t* data, uint32_t length, const char*, const char*) override {
    ++frames;
    receiver_->HandleVideoSample(data, length);
  }

  uint64_t units = 0;
  uint64_t unitBytes = 0;
  std::atomic<uint64_t> frames{0};

 private:
  struct RecvSink : IAVQosMsgCallback {
    InProcessStream* owner = nullptr;
    void SendCtrlMsg(const uint8_t* data, uint32_t length, const char*, const char*) override {
      owner->ctrl_.Push(data, length);
    }
    void SendDataUnit(uint8_t, const uint8_t*, uint32_t, const char*, const char*) override {}
  };
  void DrainCtrl() {
    ctrl_.Drain([&](const uint8_t* d, uint32_t n) { sender_->OnRecvData(d, n, "9001", "1"); });
  }

  int mediaType_;
  bool receive_;
  avqos_transfer::CAVQosClientS* sender_ = nullptr;
  avqos_transfer::CAVQosClientR* client_ = nullptr;
  RecvSink recvSink_;
  CtrlQueue ctrl_;
  std::unique_ptr<wmultiavmp::CMediaReceiver> receiver_;
};

// One round = 40 ms of media: a 512 kbit/s video frame and two audio frames.
void RunInProcess(benchmark::State& state, bool receive) {
  UseTempHome();
  MediaPathRig rig(false);
  if (!rig.Start(kAppId, false)) {
    state.SkipWithError("rig did not start");
    return;
  }
  {
    InProcessStream video(rig, 2, 11, receive);
    InProcessStream audio(rig, 1, 21, receive);
    servers::media::FakeMediaFrameSource camera = servers::media::FakeMediaFrameSource::Video(640, 360, 1000 / kVideoFps, 50, kVideoPayload);
    camera.SetCodec(1);
    servers::media::FakeMediaFrameSource mic = servers::media::FakeMediaFrameSource::Audio(48000, 20, kAudioPayload);
    mic.SetCodec(2);
    // Warm up: FEC parameters chosen, buffers grown.
    for (int i = 0; i < 50; ++i) {
      const auto& v = camera.Next();
      video.WriteVideo(v.data(), static_cast<uint32_t>(v.size()), camera.LastWasKeyFrame());
      for (int a = 0; a < 2; ++a) {
        const auto& f = mic.Next();
        audio.WriteAudio(f.data(), static_cast<uint32_t>(f.size()));
      }
    }
    const uint64_t units0 = video.units + audio.units;
    const uint64_t frames0 = video.frames + audio.frames;
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
      const auto& v = camera.Next();
      video.WriteVideo(v.data(), static_cast<uint32_t>(v.size()), camera.LastWasKeyFrame());
      for (int a = 0; a < 2; ++a) {
        const auto& f = mic.Next();
        audio.WriteAudio(f.data(), static_cast<uint32_t>(f.size()));
      }
    }
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double rounds = static_cast<double>(state.iterations());
    // Share of one core that one audio+video stream of real time takes.
    state.counters["cpu_pct_per_stream"] = rounds > 0 ? 100.0 * cpu / (rounds * kMediaSecondsPerRound) : 0.0;
    // Data units per CPU second, media seconds per CPU second (the number of
    // such audio+video streams one core carries), frames played per round.
    state.counters["units_per_s"] =
        benchmark::Counter(static_cast<double>(video.units + audio.units - units0), benchmark::Counter::kIsRate);
    state.counters["streams_per_core"] =
        benchmark::Counter(rounds * kMediaSecondsPerRound, benchmark::Counter::kIsRate);
    state.counters["units_per_round"] = static_cast<double>(video.units + audio.units - units0) / rounds;
    if (receive) state.counters["frames_per_round"] = static_cast<double>(video.frames + audio.frames - frames0) / rounds;
    state.SetBytesProcessed(static_cast<int64_t>(rounds * (kVideoPayload + 2 * kAudioPayload)));
  }
  rig.Stop();
}

void BM_SendPath(benchmark::State& state) { RunInProcess(state, false); }
void BM_SendAndReceivePath(benchmark::State& state) { RunInProcess(state, true); }
BENCHMARK(BM_SendPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendAndReceivePath)->Unit(benchmark::kMicrosecond);

// ---- through the test media server ----

// Median of a set of samples (ms); 0 when empty.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

// Median session round trip of the last BM_SessionRoundTrip (ms), the
// yardstick of the frame latencies measured after it in the same run.
double g_roundTripMs = 0;

// The plain session round trip through the same server: the publisher's
// audio packet goes to the subscriber, which answers with a video packet
// that the server relays back to the publisher.
class EchoPublisher : public wmultiavmp::CMediaSession {
 public:
  EchoPublisher() : CMediaSession(wmultiavmp::kMediaSessionModeSender, 1, nullptr) { m_mediaType = 2; }
  ~EchoPublisher() override { Stop(); }
  void Login() override { SendLogin(true); }
  void OnVideoPacket(const uint8_t*, uint32_t) override { echoes.fetch_add(1); }
  std::atomic<uint64_t> echoes{0};
};
class EchoSubscriber : public wmultiavmp::CMediaSession {
 public:
  EchoSubscriber() : CMediaSession(wmultiavmp::kMediaSessionModeReceiver, 1, nullptr) { m_mediaType = 2; }
  ~EchoSubscriber() override { Stop(); }
  void Login() override { SendLogin(false); }
  void OnAudioPacket(const uint8_t* data, uint32_t len) override { m_writer.WriteVideo(data, len, GetSessionId()); }
};

void BM_SessionRoundTrip(benchmark::State& state) {
  UseTempHome();
  MediaPathRig rig(false);
  if (!rig.Start(kAppId)) {
    state.SkipWithError("rig did not start");
    return;
  }
  std::vector<double> samples;
  {
    EchoSubscriber sub;
    EchoPublisher pub;
    sub.Initialize(&rig.global);
    pub.Initialize(&rig.global);
    sub.m_channelId = pub.m_channelId = 9300;
    const std::string link = rig.server->AddrLink();
    if (!sub.StartSession(kAppId, link.c_str(), 0) || !rig.server->WaitForSubscribers("9300", 1) ||
        !pub.StartSession(kAppId, link.c_str(), 0) || !rig.server->WaitForPublishers("9300", 1) ||
        !Await([&] { return pub.IsLogined() && sub.IsLogined(); }, 10000)) {
      state.SkipWithError("sessions did not log in");
    } else {
      std::vector<uint8_t> payload(1000, 0x42);
      for (auto _ : state) {
        const uint64_t before = pub.echoes.load();
        const auto t0 = Clock::now();
        pub.GetWriter().WriteAudio(payload.data(), static_cast<uint32_t>(payload.size()), pub.GetSessionId());
        if (!Await([&] { return pub.echoes.load() > before; }, 2000)) {
          state.SkipWithError("echo lost");
          break;
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        samples.push_back(s * 1000);
        state.SetIterationTime(s);
      }
    }
    pub.Stop();
    sub.Stop();
  }
  g_roundTripMs = Percentile(samples, 0.5);
  state.counters["p50_ms"] = g_roundTripMs;
  state.counters["p90_ms"] = Percentile(samples, 0.9);
  rig.Stop();
}
// Runs first: the frame latencies below are measured against it.
BENCHMARK(BM_SessionRoundTrip)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

// Frame latency: the camera hands a frame to the sender; the time until the
// receiver has written it to the render. Frames come at the frame rate, each
// of kVideoBitrate / 8 / fps bytes (4266 at 15 fps, 2133 at 30). The second
// argument, when not 0, switches the sender's pacer on at that rate (kbit/s),
// as a bandwidth estimate below 10 Mbit/s does.
//
// Reference (ref_ms, printed beside p50_ms): twice the median session round
// trip measured just before (rtt_ms). A paced frame cannot beat its pacing
// floor: N bytes at R kbit/s take N * 8 / R ms. N is what the pacer passes
// for a frame: its data units (units_per_frame, counted by the server, repair
// units included) of at most kMaxFrameLen + 6 bytes each. At 2000 kbit/s a
// 15 fps frame (4266 bytes) goes as 6 units, about 24 ms (floor_ms); a 30 fps
// frame (2133 bytes) as 3, about 12 ms; the payload alone would take 17.1 and
// 8.5 ms. Where the floor is above one round trip, the reference is the round
// trip plus the floor. The pacer lets a frame out at once when its window has
// grown enough budget, so paced frames often beat the floor: the floor bounds
// the wait the pacer may add, not the typical one.
void BM_FrameLatency(benchmark::State& state) {
  UseTempHome();
  const uint32_t fps = static_cast<uint32_t>(state.range(0));
  const uint32_t pacedKbps = static_cast<uint32_t>(state.range(1));
  const size_t frameBytes = kVideoBitrate / 8 / fps;  // header included
  MediaPathRig rig(false);
  if (!rig.Start(kAppId)) {
    state.SkipWithError("rig did not start");
    return;
  }
  rig.SetKey("nerova.trans.videoheader.v1", "true");
  StreamSetup video;
  video.mediaType = 2;
  video.sessionType = 1;
  video.channelId = 9200 + fps;
  servers::media::FakeVideoEncSource camera;
  std::vector<double> samples;
  // How long the sender's input call takes (unpaced: until every unit of the
  // frame has been handed to the socket).
  std::vector<double> deliverMs;
  const std::string key = std::to_string(video.channelId);
  uint64_t unitsBefore = 0;
  uint64_t unitsAfter = 0;
  {
    auto receiver = testing_support::StartReceiver(rig, video, 11);
    auto sender = testing_support::StartSender(rig, video, &camera, nullptr);
    if (!receiver || !sender || !Await([&] { return receiver->HasQosClient() && camera.Attached(); }, 10000)) {
      state.SkipWithError("streams did not log in");
    } else {
      if (pacedKbps != 0) sender->OnRecvEstimatedBitrate(pacedKbps - 32);
      if (pacedKbps != 0 && !sender->CongestionCtrl()) state.SkipWithError("pacing did not switch on");
      servers::media::FakeMediaFrameSource frames = servers::media::FakeMediaFrameSource::Video(640, 360, 1000 / fps, 100, frameBytes - 8);
      const auto interval = std::chrono::microseconds(1000000 / fps);
      auto next = Clock::now();
      unitsBefore = rig.server->Stats(key).unitsIn;
      for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next += interval;
        const size_t before = rig.render.log.Count(11);
        const auto& f = frames.Next();
        const auto t0 = Clock::now();
        camera.Deliver(f.data(), static_cast<uint32_t>(f.size()), frames.LastWasKeyFrame());
        deliverMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!Await([&] { return rig.render.log.Count(11) > before; }, 2000)) {
          state.SkipWithError("frame lost");
          break;
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        samples.push_back(s * 1000);
        state.SetIterationTime(s);
      }
      unitsAfter = rig.server->Stats(key).unitsIn;
    }
    if (receiver) receiver->Stop();
    if (sender) sender->StopSend();
  }
  const double unitsPerFrame =
      samples.empty() ? 0 : static_cast<double>(unitsAfter - unitsBefore) / static_cast<double>(samples.size());
  constexpr double kUnitBytes = avqos_transfer::kMaxFrameLen + 6;  // FEC sub-head 2, QoS data head 4
  const double floorMs = pacedKbps != 0 ? unitsPerFrame * kUnitBytes * 8 / pacedKbps : 0;
  state.counters["units_per_frame"] = unitsPerFrame;
  state.counters["input_p50_ms"] = Percentile(deliverMs, 0.5);
  state.counters["p50_ms"] = Percentile(samples, 0.5);
  state.counters["p90_ms"] = Percentile(samples, 0.9);
  state.counters["max_ms"] = Percentile(samples, 1.0);
  state.counters["rtt_ms"] = g_roundTripMs;
  state.counters["floor_ms"] = floorMs;
  state.counters["ref_ms"] = std::max(2 * g_roundTripMs, g_roundTripMs + floorMs);
  rig.Stop();
}
BENCHMARK(BM_FrameLatency)
    ->Args({15, 0})
    ->Args({30, 0})
    ->Args({15, 2000})
    ->Args({30, 2000})
    ->Iterations(150)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
