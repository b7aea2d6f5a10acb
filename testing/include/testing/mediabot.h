#pragma once
// A remote participant's media: it publishes the audio and video streams of
// one user at a media server the way a real client would (our own media
// senders, gateway login with the stream's channel id): its audio is a tone
// encoded through our audio capture processor (G.722.1 by default) on a
// thread of its own, its video the pattern camera's pictures encoded (H.264)
// by a video device of the engine's own (or, as an option, synthetic frames
// that no decoder reads). Told whose audio to hear, it also receives that
// user's audio "0" the way a client receives (our media receiver, the channel
// id the stand-in service-platform connection names), decodes it through our
// audio sources (mix group, jitter buffer, decoder) on the same thread's 20 ms
// play clock, and measures what it heard: packets, level and dominant tone.
// Told whose video to see, it receives that user's video "0" into a render of
// a render manager of the engine's own, which decodes it, and measures what
// it saw: frames, pictures and whether the last one is a test pattern. One
// framework per process means a second client cannot join the loopback
// meeting, so tests and the demo meeting use this bot as "the other side".
//
// The bot runs a session manager of its own on the process's component
// factory (sharing the socket layer), so it can be stopped independently of
// the client's media. Stop it before the framework that made the factory is
// released. Header-only: the main program's demo uses it as well as tests,
// so it depends on no test library; it links the pattern check
// (korvana_videopattern), which builds without tests too. Video needs a
// factory that creates the device module's components (the framework's).
#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avqostransfer/qosmanager.h"
#include "framework/componentmodule.h"
#include "framework/wtime.h"
#include "onlinemanager/standinkvpconnection.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/mediaformats.h"
#include "mediacommon/videodevice.h"
#include "waudiofilter/audiomixgroup.h"
#include "waudiofilter/audioprocessor.h"
#include "waudiofilter/audiosourcebuffer.h"
#include "waudiofilter/levelmeter.h"
#include "wmultiavmp/mediainterfaces.h"
#include "wmultiavmp/mediareceiver.h"
#include "wmultiavmp/mediasender.h"
#include "wmultiavmp/mediasession.h"

#include "botvideo.h"
#include "fakeencoders.h"
#include "fakemedia.h"

namespace testing_support {

// What a listener heard of one stream of 16-bit mono PCM, fed block by block
// on its play clock: the level (0 to 100, the engine's level scale) of
// everything that was not digital silence, and the dominant tone of the
// last half second of it. Blocks of digital silence (nothing decoded yet, a
// stall) are left out, so gaps in the stream neither lower the level nor cut
// the tone. Add takes no allocation; any thread may ask for the results.
class HeardAudio {
 public:
  static constexpr uint32_t kWindowMs = 500;

  explicit HeardAudio(uint32_t rate) : rate_(rate), ring_(static_cast<size_t>(rate) * kWindowMs / 1000, 0) {}

  void Add(const int16_t* pcm, size_t samples) {
    if (pcm == nullptr || samples == 0) return;
    uint64_t magnitude = 0;
    for (size_t i = 0; i < samples; ++i) magnitude += static_cast<uint64_t>(std::abs(static_cast<int32_t>(pcm[i])));
    if (magnitude == 0) return;
    std::lock_guard<std::mutex> g(mu_);
    magnitude_ += magnitude;
    samples_ += samples;
    for (size_t i = 0; i < samples; ++i) {
      ring_[next_] = pcm[i];
      next_ = (next_ + 1) % ring_.size();
    }
    filled_ = std::min(ring_.size(), filled_ + samples);
  }

  int32_t Level() const {
    std::lock_guard<std::mutex> g(mu_);
    return audio_filter::EnergyLevel(magnitude_, samples_);
  }

  // The frequency (Hz) that holds most of the window's energy, or 0 when no
  // single tone does (noise, speech), the window is below the level scale
  // (a decoder's faint residue is no tone) or less than 50 ms was heard.
  uint32_t ToneHz() const {
    std::vector<double> x;
    {
      std::lock_guard<std::mutex> g(mu_);
      x.reserve(filled_);
      const size_t start = (next_ + ring_.size() - filled_) % ring_.size();
      for (size_t i = 0; i < filled_; ++i) x.push_back(ring_[(start + i) % ring_.size()]);
    }
    if (x.size() < rate_ / 20) return 0;
    double energy = 0;
    uint64_t magnitude = 0;
    for (double v : x) {
      energy += v * v;
      magnitude += static_cast<uint64_t>(std::fabs(v));
    }
    if (audio_filter::EnergyLevel(magnitude, x.size()) == 0) return 0;
    // A coarse search over 40 ms finds the neighbourhood (half-bin steps, so
    // no tone falls between two looks); the whole window then pins it to 1 Hz.
    const size_t shortLen = std::min<size_t>(x.size(), rate_ / 25);
    const double step = static_cast<double>(rate_) / static_cast<double>(shortLen) / 2.0;
    double best = 0;
    double bestPower = -1;
    for (double f = step; f < rate_ / 2.0 - step; f += step) {
      const double p = Power(x.data(), shortLen, f);
      if (p > bestPower) {
        bestPower = p;
        best = f;
      }
    }
    double fine = best;
    double finePower = -1;
    for (double f = std::max(1.0, std::floor(best - 2 * step)); f <= best + 2 * step; f += 1.0) {
      const double p = Power(x.data(), x.size(), f);
      if (p > finePower) {
        finePower = p;
        fine = f;
      }
    }
    // The share of the energy at that frequency: 1 for a pure sine.
    const double share = finePower / (static_cast<double>(x.size()) / 2.0 * energy);
    return share >= 0.5 ? static_cast<uint32_t>(std::lround(fine)) : 0;
  }

  void Reset() {
    std::lock_guard<std::mutex> g(mu_);
    magnitude_ = 0;
    samples_ = 0;
    next_ = 0;
    filled_ = 0;
  }

 private:
  // Goertzel: the squared magnitude of the signal's component at f.
  double Power(const double* x, size_t n, double f) const {
    const double coeff = 2.0 * std::cos(2.0 * 3.14159265358979323846 * f / rate_);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
      const double s0 = x[i] + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
  }

  const uint32_t rate_;
  mutable std::mutex mu_;
  uint64_t magnitude_ = 0;
  uint64_t samples_ = 0;
  std::vector<int16_t> ring_;
  size_t next_ = 0;
  size_t filled_ = 0;
};

// The play side of one received audio stream, as the audio device plays it:
// a mix group with one encoded source (jitter buffer and decoder), written
// packet by packet from the network and read block by block on a play clock,
// with what was heard measured. Start before the first packet and stop after
// the last; in between, packets may come on one thread while another plays.
// Neither step allocates once the group's packet pool has grown.
class HeardStream {
 public:
  static constexpr uint32_t kRate = 16000;
  static constexpr uint32_t kBlockMs = 20;

  HeardStream() : heard_(kRate), pcm_(kRate * 2 * kBlockMs / 1000, 0) {}
  ~HeardStream() { Stop(); }
  HeardStream(const HeardStream&) = delete;
  HeardStream& operator=(const HeardStream&) = delete;

  // streamId names the stream in the source's statistics; clock is the
  // sender's play clock (may be null). Counters and measures start again.
  bool Start(int32_t streamId, IPlaySyncTime* clock) {
    Stop();
    auto group = std::make_unique<audio_filter::CAudioGroup>(false, nullptr);
    WAVEFORMATEX format{};
    format.wFormatTag = 1;
    format.nChannels = 1;
    format.nSamplesPerSec = kRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = kRate * 2;
    if (!group->Create(format)) return false;
    const uint32_t id = group->AddSource(audio_filter::CAudioGroup::kSourceEncoded, nullptr, streamId);
    if (id == 0) return false;
    if (clock != nullptr) group->SetSyncTime(id, clock);
    heard_.Reset();
    packets_ = 0;
    ms_ = 0;
    sourceId_ = id;
    group_ = std::move(group);
    return true;
  }
  void Stop() {
    if (group_) group_->Destroy();
    group_.reset();
    sourceId_ = 0;
  }
  // Where the source reports its play delay (the receiver's quality
  // control); null stops the reports.
  void SetReversedDataCallback(IReversedDataCb* callback) {
    if (group_) group_->SetReversedDataCallback(sourceId_, callback);
  }

  // One packet as received: the engine's audio header, then the codec's frames.
  void OnPacket(const uint8_t* data, uint32_t length) {
    if (!group_ || data == nullptr) return;
    audio_filter::AudioPacketInfo info;
    if (audio_filter::ParseAudioPacketHeader(data, length, &info)) ms_.fetch_add(info.durationMs);
    packets_.fetch_add(1);
    group_->WriteSourceData(sourceId_, data, length);
  }
  // One block of the play clock: what a speaker would play now.
  void PlayBlock() {
    if (!group_) return;
    group_->ReadMixData(0, pcm_.data(), static_cast<uint32_t>(pcm_.size()));
    heard_.Add(reinterpret_cast<const int16_t*>(pcm_.data()), pcm_.size() / 2);
  }

  // Packets received, and the audio time their headers say they carry (ms).
  uint64_t Packets() const { return packets_.load(); }
  uint64_t Ms() const { return ms_.load(); }
  // Level (0 to 100) of the audio played, digital silence left out.
  int32_t Level() const { return heard_.Level(); }
  // Dominant tone of the last half second played (Hz), 0 when none.
  uint32_t ToneHz() const { return heard_.ToneHz(); }

 private:
  HeardAudio heard_;
  std::vector<uint8_t> pcm_;
  std::unique_ptr<audio_filter::CAudioGroup> group_;
  uint32_t sourceId_ = 0;
  std::atomic<uint64_t> packets_{0};
  std::atomic<uint64_t> ms_{0};
};

class MediaBot {
 public:
  struct Options {
    std::string addrLink;  // the media server's address link
    uint16_t appId = 0;    // the media server's application id
    std::string userId;    // whose streams are published (decimal text)
    bool audio = true;     // publishes audio "0"
    std::vector<std::string> videoMediaIds{"0"};  // video streams published
    // What the video streams carry: the pattern camera through a video
    // device (stream i shows the pattern of videoPatternSeed + i, at
    // 1000 / videoFrameMs pictures a second), or synthetic frames of
    // videoPayloadBytes.
    enum class VideoSource { kPatternCamera, kSynthetic };
    VideoSource videoSource = VideoSource::kPatternCamera;
    uint32_t videoPatternSeed = 1;
    uint32_t videoWidth = 352;
    uint32_t videoHeight = 288;
    uint32_t videoBitRate = 300000;
    uint32_t sessionType = 1;  // 0 TCP, 1 UDP, 2 KCP (as the session base takes it)
    uint32_t audioFrameMs = 20;
    uint32_t videoFrameMs = 66;
    uint32_t videoPayloadBytes = 900;
    uint32_t audioPayloadBytes = 60;
    // The tone the bot "speaks" (Hz; 0 sends synthetic frames of
    // audioPayloadBytes instead), its peak level and its codec.
    uint32_t audioToneHz = 440;
    int16_t audioTonePeak = 8000;
    uint8_t audioCodec = kAudioCodecG7221;
    // Whose audio "0" the bot hears (user id, decimal text); empty: none.
    std::string hearUserId;
    // Whose video "0" the bot sees (user id, decimal text); empty: none.
    std::string seeUserId;
  };

  // The channel id a stream is published under: the one the stand-in
  // service-platform connection names to the client that asks to receive it.
  static uint32_t ChannelOf(const std::string& userId, uint8_t mediaType, const std::string& mediaId) {
    return onlinemanager::StandinChannelId(userId.c_str(), mediaType, mediaId.c_str());
  }

  explicit MediaBot(IComponentFactory* factory) : factory_(factory), sink_(this) {}
  ~MediaBot() { Stop(); }
  MediaBot(const MediaBot&) = delete;
  MediaBot& operator=(const MediaBot&) = delete;

  // Starts the session manager, the senders and the receiver (their
  // sessions connect and log in on their own threads) and the frame thread,
  // which also runs the play clock of what the bot hears. False (nothing
  // left running) when a part cannot start. A running bot is stopped first.
  bool Start(const Options& options) {
    Stop();
    if (factory_ == nullptr || options.addrLink.empty() || options.userId.empty()) return false;
    options_ = options;
    mgr_ = new CWSessionManager(nullptr, nullptr);
    mgr_->NonDelegatingAddRef();
    if (Manager()->Start(factory_, 0) != S_OK) {
      Stop();
      return false;
    }
    // A render manager of the engine's own decodes what the bot sees; the
    // video receiver writes into it as the media processor's receivers do.
    if (!options.seeUserId.empty() && !MakeRenders()) {
      Stop();
      return false;
    }
    if (global_.Initialize(factory_, nullptr, renders_, nullptr, Manager()) != 0) {
      Stop();
      return false;
    }
    avqos_transfer::InitAVQos(factory_, nullptr, 0);
    qos_ = true;
    if (!options.seeUserId.empty() && !StartSeeing()) {
      Stop();
      return false;
    }
    if (options.audio && options.audioToneHz != 0 && !StartAudioEncoder()) {
      Stop();
      return false;
    }
    if (options.audio && !AddSender(1, "0")) {
      Stop();
      return false;
    }
    for (size_t i = 0; i < options.videoMediaIds.size(); ++i) {
      if (!AddSender(2, options.videoMediaIds[i], static_cast<uint32_t>(i))) {
        Stop();
        return false;
      }
    }
    if (!options.hearUserId.empty() && !StartHearing()) {
      Stop();
      return false;
    }
    stop_ = false;
    pump_ = std::thread([this] { Pump(); });
    return true;
  }

  // Stops the frame thread, the receiver and the senders (they log out),
  // then the session manager. Idempotent; what was heard stays readable.
  void Stop() {
    {
      std::lock_guard<std::mutex> g(pumpMu_);
      stop_ = true;
    }
    pumpCv_.notify_all();
    if (pump_.joinable()) pump_.join();
    StopHearing();
    StopSeeing();
    // Each sender lets go of its camera before the camera stops.
    for (auto& s : senders_) s.sender->StopSend();
    senders_.clear();
    if (qos_) avqos_transfer::ReleaseAVQos();
    qos_ = false;
    global_.Release();
    DropRenders();
    AudioProcesser_Destroy(encoder_);
    encoder_ = nullptr;
    if (mgr_ != nullptr) {
      Manager()->Stop();
      mgr_->NonDelegatingRelease();
      mgr_ = nullptr;
    }
  }

  bool Running() const { return mgr_ != nullptr; }

  // Every sender logged in at the media server and taking frames.
  bool Publishing() const {
    if (senders_.empty()) return false;
    for (const auto& s : senders_)
      if (!s.sender->IsLogined() || !s.sender->IsAttached()) return false;
    return true;
  }
  // Waits (bounded) until Publishing.
  bool WaitPublishing(uint32_t timeoutMs = 20000) const {
    const uint32_t start = WBASELIB::GetTickMs();
    while (!Publishing()) {
      if (WBASELIB::GetTickMs() - start > timeoutMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Frames handed to the senders so far, per media type (1 audio, 2 video).
  uint64_t FramesSent(uint8_t mediaType) const {
    if (mediaType == 1) return audioFrames_.load();
    if (mediaType != 2) return 0;
    uint64_t n = videoFrames_.load();
    for (const auto& s : senders_)
      if (s.camera) n += s.camera->FramesHandedOver();
    return n;
  }
  // The channel id of one of the bot's streams.
  uint32_t ChannelOfStream(uint8_t mediaType, const std::string& mediaId) const {
    return ChannelOf(options_.userId, mediaType, mediaId);
  }
  const Options& GetOptions() const { return options_; }

  // -- what the bot heard of hearUserId's audio (since Start) --
  // The receiving session logged in at the media server.
  bool Hearing() const { return receiver_ != nullptr && receiver_->IsLogined(); }
  // Audio packets received, and the audio time they carry (ms).
  uint64_t PacketsHeard() const { return heard_.Packets(); }
  uint64_t MsHeard() const { return heard_.Ms(); }
  // Level (0 to 100) of the decoded audio, digital silence left out.
  int32_t HeardLevel() const { return heard_.Level(); }
  // Dominant tone of the last half second decoded (Hz), 0 when none.
  uint32_t HeardToneHz() const { return heard_.ToneHz(); }

  // -- what the bot saw of seeUserId's video (since Start) --
  // The receiving session logged in at the media server.
  bool Seeing() const { return seer_ != nullptr && seer_->IsLogined(); }
  // Video frames received, and pictures decoded from them.
  uint64_t FramesSeen() const { return seen_.Frames(); }
  uint64_t PicturesSeen() const { return seen_.Pictures(); }
  // The last picture decoded, as B,G,R,A rows top-down; false before the first.
  bool LastPictureSeen(std::vector<uint8_t>* bgra, int* width, int* height) const {
    return seen_.LastPicture(bgra, width, height);
  }
  // Whether the last picture decoded is the pattern camera's test pattern,
  // and of which seed (0 to 719: seeds 720 apart draw the same pattern).
  bool PatternSeen(uint32_t* seed) const { return seen_.LastPattern(seed); }

 private:
  struct Stream {
    uint8_t mediaType = 0;
    std::string mediaId;
    // The encoders go after the sender that references them.
    std::unique_ptr<FakeVideoEncSource> video;
    std::unique_ptr<BotCamera> camera;
    std::unique_ptr<FakeAudioEncSource> audio;
    std::unique_ptr<wmultiavmp::CMediaSender> sender;
  };

  ISessionManager2* Manager() const { return static_cast<ISessionManager2*>(mgr_); }

  // Takes the received packets from the receiver: what the audio device's
  // source write does for a client.
  class HearSink final : public IMediaDataSink {
   public:
    explicit HearSink(MediaBot* bot) : bot_(bot) {}
    void OnMediaData(uint8_t mediaType, uint8_t, const uint8_t* data, uint32_t length, uint64_t, void*) override {
      if (mediaType == 1) bot_->heard_.OnPacket(data, length);
      if (mediaType == 2) bot_->seen_.OnFrame();
    }

   private:
    MediaBot* bot_;
  };

  // The play side and the receiver that feeds it. The receiver runs on a
  // thread of its own, since the process's executor threads serve the
  // client's session manager, not the bot's.
  bool StartHearing() {
    const uint32_t channel = ChannelOf(options_.hearUserId, 1, "0");
    if (!heard_.Start(static_cast<int32_t>(channel), global_.GetPlaySyncTime(options_.hearUserId))) return false;
    receiver_ = std::make_unique<wmultiavmp::CMediaReceiver>(options_.sessionType, nullptr,
                                                               wmultiavmp::kSessionModeOwnThread);
    receiver_->Initialize(&global_);
    receiver_->m_mediaType = 1;
    receiver_->m_mediaId = "0";
    receiver_->m_srcUserId = options_.hearUserId;
    receiver_->m_channelId = channel;
    receiver_->stmid = channel;
    receiver_->SetDataSink(&sink_, nullptr);
    // The play delay goes back to the receiver's quality control, as from
    // the audio device.
    heard_.SetReversedDataCallback(receiver_.get());
    return ConnectHearing();
  }

  bool ConnectHearing() {
    const uint32_t channel = ChannelOf(options_.hearUserId, 1, "0");
    receiver_->MarkConnectStart();
    return receiver_->StartSession(options_.appId, options_.addrLink.c_str(), 0) && receiver_->StartRecv(channel, 0);
  }

  void StopHearing() {
    if (receiver_) {
      receiver_->Stop();
      receiver_->SetDataSink(nullptr, nullptr);
      heard_.SetReversedDataCallback(nullptr);
      receiver_.reset();
    }
    heard_.Stop();
  }

  // What the media processor's tick does for its receivers: retries a lost
  // login and reconnects a receiver whose session failed.
  void TendHearing() {
    receiver_->TryLogin();
    receiver_->CheckConnectTimeout();
    if (receiver_->IsReconnectFailed()) {
      receiver_->Stop();
      ConnectHearing();
    }
  }

  // The render manager and its one render, added as the app adds a video
  // tile, without a view: the render is hidden and hands every decoded
  // picture to the bot's measure.
  bool MakeRenders() {
    void* out = nullptr;
    if (FAILED(factory_->CreateComponent(CLSID_VideoRenderManager, IID_IVideoRenderManager, nullptr, &out)) ||
        out == nullptr) {
      return false;
    }
    renders_ = static_cast<IVideoRenderManager*>(out);
    WBASE_NOTIFY notify{};
    if (renders_->AddRender(nullptr, &notify, &renderId_) != S_OK || renderId_ == 0) return false;
    renders_->Show(renderId_, false);
    return renders_->SetRawDataCallback(renderId_, this, &MediaBot::OnPictureSeen, nullptr) == S_OK;
  }
  void DropRenders() {
    if (renders_ == nullptr) return;
    // Removing the render ends its thread: no picture comes after it.
    if (renderId_ != 0) renders_->RemoveRender(renderId_);
    renderId_ = 0;
    renders_->Release();
    renders_ = nullptr;
  }
  static void OnPictureSeen(void* user, const BITMAPINFOHEADER* format, const uint8_t* picture, uint32_t length) {
    static_cast<MediaBot*>(user)->seen_.OnPicture(format, picture, length);
  }

  // The video receiver, writing into the render as the media processor's do
  // (with the sender's play clock and the render's delay reports).
  bool StartSeeing() {
    seen_.Reset();
    const uint32_t channel = ChannelOf(options_.seeUserId, 2, "0");
    seer_ = std::make_unique<wmultiavmp::CMediaReceiver>(options_.sessionType, nullptr,
                                                           wmultiavmp::kSessionModeOwnThread);
    seer_->Initialize(&global_);
    seer_->m_mediaType = 2;
    seer_->m_mediaId = "0";
    seer_->m_srcUserId = options_.seeUserId;
    seer_->m_channelId = channel;
    seer_->stmid = channel;
    seer_->SetRenderId(renderId_);
    seer_->SetDataSink(&sink_, nullptr);
    return ConnectSeeing();
  }
  bool ConnectSeeing() {
    const uint32_t channel = ChannelOf(options_.seeUserId, 2, "0");
    seer_->MarkConnectStart();
    return seer_->StartSession(options_.appId, options_.addrLink.c_str(), 0) && seer_->StartRecv(channel, 0);
  }
  void StopSeeing() {
    if (!seer_) return;
    seer_->Stop();
    seer_->SetDataSink(nullptr, nullptr);
    seer_.reset();
  }
  void TendSeeing() {
    seer_->TryLogin();
    seer_->CheckConnectTimeout();
    if (seer_->IsReconnectFailed()) {
      seer_->Stop();
      ConnectSeeing();
    }
  }

  // The capture processor the tone is encoded with, in the fixed way: 16 kHz
  // mono in, the chosen codec out.
  bool StartAudioEncoder() {
    AudioEncParam param;
    param.nCodecType = options_.audioCodec;
    param.wfInput.wFormatTag = 1;
    param.wfInput.nChannels = 1;
    param.wfInput.nSamplesPerSec = kToneRate;
    param.wfInput.wBitsPerSample = 16;
    param.wfInput.nBlockAlign = 2;
    param.wfInput.nAvgBytesPerSec = kToneRate * 2;
    param.wfEncode = param.wfInput;
    encoder_ = AudioProcesser_Create(false, &param, nullptr, 0, nullptr);
    if (encoder_ == nullptr) return false;
    tonePcm_.assign(kToneRate * 2 * 20 / 1000, 0);
    packet_.assign(512, 0);
    tonePhase_ = 0;
    return true;
  }

  // Encodes the next 20 ms of the tone; answers the packet's length (0 while
  // the processor gathers frames for a packet).
  uint32_t NextTonePacket() {
    const double step = 2.0 * 3.14159265358979323846 * options_.audioToneHz / kToneRate;
    const size_t samples = tonePcm_.size() / 2;
    for (size_t i = 0; i < samples; ++i) {
      const auto v = static_cast<int16_t>(options_.audioTonePeak * std::sin(tonePhase_));
      tonePcm_[2 * i] = static_cast<uint8_t>(v & 0xFF);
      tonePcm_[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
      tonePhase_ += step;
      if (tonePhase_ > 2.0 * 3.14159265358979323846) tonePhase_ -= 2.0 * 3.14159265358979323846;
    }
    AudioCodecFrame frame;
    frame.pIn = tonePcm_.data();
    frame.nInLen = static_cast<uint32_t>(tonePcm_.size());
    frame.pOut = packet_.data();
    frame.nOutSize = static_cast<uint32_t>(packet_.size());
    if (!AudioProcesser_Encode(encoder_, &frame)) return 0;
    return frame.nOutLen;
  }

  bool AddSender(uint8_t mediaType, const std::string& mediaId, uint32_t index = 0) {
    Stream s;
    s.mediaType = mediaType;
    s.mediaId = mediaId;
    s.sender = std::make_unique<wmultiavmp::CMediaSender>(options_.sessionType, nullptr);
    s.sender->Initialize(&global_);
    const uint32_t channel = ChannelOf(options_.userId, mediaType, mediaId);
    s.sender->m_mediaType = mediaType;
    s.sender->m_mediaId = mediaId;
    s.sender->m_srcUserId = options_.userId;
    s.sender->m_channelId = channel;
    s.sender->m_checkCode = 0;
    s.sender->stmid = channel;
    if (mediaType == 1) {
      s.audio = std::make_unique<FakeAudioEncSource>();
      s.sender->InitAudio(s.audio.get());
    } else if (options_.videoSource == Options::VideoSource::kPatternCamera) {
      BotCamera::Settings camera;
      camera.patternSeed = options_.videoPatternSeed + index;
      camera.width = options_.videoWidth;
      camera.height = options_.videoHeight;
      camera.frameRate = VideoFrameRate();
      camera.bitRate = options_.videoBitRate;
      s.camera = std::make_unique<BotCamera>();
      if (!s.camera->Start(factory_, camera)) return false;
      s.sender->InitVideo(s.camera.get());
    } else {
      s.video = std::make_unique<FakeVideoEncSource>(256000, VideoFrameRate());
      s.sender->InitVideo(s.video.get());
    }
    if (!s.sender->StartSession(options_.appId, options_.addrLink.c_str(), 0)) {
      s.sender->StopSend();
      return false;
    }
    senders_.push_back(std::move(s));
    return true;
  }

  uint32_t VideoFrameRate() const {
    return options_.videoFrameMs == 0 ? 15 : std::clamp<uint32_t>(1000 / options_.videoFrameMs, 1, 60);
  }

  // Produces frames at the configured rates until Stop; frames go only to
  // attached senders, so nothing is counted before a login.
  void Pump() {
    auto audio = FakeMediaFrameSource::Audio(48000, options_.audioFrameMs, options_.audioPayloadBytes);
    auto video = FakeMediaFrameSource::Video(320, 240, options_.videoFrameMs, 15, options_.videoPayloadBytes);
    const uint32_t audioMs = options_.audioFrameMs == 0 ? 20 : options_.audioFrameMs;
    const uint32_t videoMs = options_.videoFrameMs == 0 ? 66 : options_.videoFrameMs;
    uint32_t nextAudio = WBASELIB::GetTickMs();
    uint32_t nextVideo = nextAudio;
    uint32_t nextHear = nextAudio;
    uint32_t nextTend = nextAudio + kTendMs;
    std::unique_lock<std::mutex> lock(pumpMu_);
    while (!stop_) {
      const uint32_t now = WBASELIB::GetTickMs();
      lock.unlock();
      if (receiver_) {
        // The play clock reads whole blocks at real time; after a long stall
        // of this thread it starts again from now rather than racing.
        if (static_cast<int32_t>(now - nextHear) > static_cast<int32_t>(kHearCatchUpMs)) nextHear = now;
        while (static_cast<int32_t>(now - nextHear) >= 0) {
          heard_.PlayBlock();
          nextHear += HeardStream::kBlockMs;
        }
      }
      if ((receiver_ || seer_) && static_cast<int32_t>(now - nextTend) >= 0) {
        nextTend = now + kTendMs;
        if (receiver_) TendHearing();
        if (seer_) TendSeeing();
      }
      if (static_cast<int32_t>(now - nextAudio) >= 0) {
        nextAudio = now + audioMs;
        if (encoder_ != nullptr) {
          const uint32_t n = NextTonePacket();
          for (auto& s : senders_)
            if (n > 0 && s.audio && s.audio->Deliver(packet_.data(), n)) audioFrames_.fetch_add(1);
        } else {
          const auto& f = audio.Next();
          for (auto& s : senders_)
            if (s.audio && s.audio->Deliver(f.data(), static_cast<uint32_t>(f.size()))) audioFrames_.fetch_add(1);
        }
      }
      if (static_cast<int32_t>(now - nextVideo) >= 0) {
        nextVideo = now + videoMs;
        const auto& f = video.Next();
        const bool key = video.LastWasKeyFrame();
        for (auto& s : senders_)
          if (s.video && s.video->Deliver(f.data(), static_cast<uint32_t>(f.size()), key)) videoFrames_.fetch_add(1);
      }
      lock.lock();
      const uint32_t after = WBASELIB::GetTickMs();
      const int32_t toAudio = static_cast<int32_t>(nextAudio - after);
      const int32_t toVideo = static_cast<int32_t>(nextVideo - after);
      int32_t wait = std::min(toAudio, toVideo);
      if (receiver_) wait = std::min(wait, static_cast<int32_t>(nextHear - after));
      wait = std::max<int32_t>(1, wait);
      pumpCv_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return stop_; });
    }
  }

  IComponentFactory* factory_;
  Options options_;
  CWSessionManager* mgr_ = nullptr;
  wmultiavmp::CGlobalInterface global_;
  bool qos_ = false;
  std::vector<Stream> senders_;  // fixed while the frame thread runs
  std::thread pump_;
  std::mutex pumpMu_;
  std::condition_variable pumpCv_;
  bool stop_ = true;
  std::atomic<uint64_t> audioFrames_{0};
  std::atomic<uint64_t> videoFrames_{0};
  static constexpr uint32_t kToneRate = 16000;
  // The receiver is tended once a second.
  static constexpr uint32_t kHearCatchUpMs = 200;
  static constexpr uint32_t kTendMs = 1000;
  HearSink sink_;
  HeardStream heard_;
  std::unique_ptr<wmultiavmp::CMediaReceiver> receiver_;
  IVideoRenderManager* renders_ = nullptr;
  uint32_t renderId_ = 0;
  SeenVideo seen_;
  std::unique_ptr<wmultiavmp::CMediaReceiver> seer_;
  audio_filter::CAudioProcesser* encoder_ = nullptr;
  std::vector<uint8_t> tonePcm_;
  std::vector<uint8_t> packet_;
  double tonePhase_ = 0;
};

}  // namespace testing_support
