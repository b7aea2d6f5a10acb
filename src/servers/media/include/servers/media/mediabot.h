#pragma once
// A remote participant's media: it publishes the audio and video streams of
// one user at a media server the way a real client would (our own media
// senders): either as a participant of the meeting at the service platform,
// which grants each stream its id, token and stream server (the bot logs in
// there through a service-platform connection of its own, at the gateway or
// as a platform user who joins the meeting's group), or, without a platform,
// straight at the media server under a channel id of its own. Its audio is a tone
// encoded through our audio capture processor (G.722.1 by default) on a
// thread of its own, its video the pattern camera's pictures encoded (H.264)
// by a video device of the engine's own (or, as an option, synthetic frames
// that no decoder reads). Told whose audio to hear, it also receives that
// user's audio "0" the way a client receives (our media receiver, with the
// platform's subscribe grant or the channel id), decodes it through our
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
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "avqostransfer/qosmanager.h"
#include "framework/componentmodule.h"
#include "framework/wtime.h"
#include "framework/componentids.h"
#include "onlinemanager/kvpconnection.h"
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

#include "servers/media/botvideo.h"
#include "servers/media/fakeencoders.h"
#include "servers/media/fakemedia.h"

namespace servers::media {

// What a listener heard of one stream of 16-bit mono PCM, fed block by block
// on its play clock: how long, and at what level (0 to 100, the engine's
// level scale), sound was heard, and the dominant tone of that sound (up to
// its last kWindowMs). Blocks of digital silence (nothing decoded yet, a
// stall) are left out, so gaps in the stream neither lower the level nor cut
// the tone; nor does a short stretch of other sound (a decoder's start, the
// concealment of a late packet) hide a tone that holds most of what was
// heard. Add takes no allocation; any thread may ask for the results.
class HeardAudio {
 public:
  static constexpr uint32_t kWindowMs = 4000;

  explicit HeardAudio(uint32_t rate)
      : rate_(rate),
        ring_(static_cast<size_t>(rate) * kWindowMs / 1000, 0),
        starts_(ring_.size(), 0) {}

  void Add(const int16_t* pcm, size_t samples) {
    if (pcm == nullptr || samples == 0) return;
    uint64_t magnitude = 0;
    for (size_t i = 0; i < samples; ++i) magnitude += static_cast<uint64_t>(std::abs(static_cast<int32_t>(pcm[i])));
    std::lock_guard<std::mutex> g(mu_);
    if (magnitude == 0) {
      gap_ = true;
      return;
    }
    magnitude_ += magnitude;
    samples_ += samples;
    for (size_t i = 0; i < samples; ++i) {
      ring_[next_] = pcm[i];
      starts_[next_] = i == 0 && gap_ ? 1 : 0;
      next_ = (next_ + 1) % ring_.size();
    }
    gap_ = false;
    filled_ = std::min(ring_.size(), filled_ + samples);
  }

  int32_t Level() const {
    std::lock_guard<std::mutex> g(mu_);
    return audio_filter::EnergyLevel(magnitude_, samples_);
  }

  // How long sound (anything but digital silence) was heard (ms).
  uint64_t Ms() const {
    std::lock_guard<std::mutex> g(mu_);
    return samples_ * 1000 / rate_;
  }

  // The frequency (Hz) that holds most of the energy of the sound heard (its
  // last kWindowMs), or 0 when no single tone does (noise, speech), the sound
  // is below the level scale (a decoder's faint residue is no tone) or less
  // than 50 ms was heard. The sound is weighed in pieces of half a second
  // whose powers add up, so a phase jump between pieces costs nothing and a
  // frequency between two looks of 1 Hz loses little.
  uint32_t ToneHz() const {
    std::vector<double> x;
    std::vector<size_t> stretches;  // where sound starts again after a gap
    {
      std::lock_guard<std::mutex> g(mu_);
      x.reserve(filled_);
      const size_t start = (next_ + ring_.size() - filled_) % ring_.size();
      for (size_t i = 0; i < filled_; ++i) {
        const size_t at = (start + i) % ring_.size();
        if (i > 0 && starts_[at] != 0) stretches.push_back(i);
        x.push_back(ring_[at]);
      }
    }
    stretches.push_back(x.size());
    if (x.size() < rate_ / 20) return 0;
    uint64_t magnitude = 0;
    for (double v : x) magnitude += static_cast<uint64_t>(std::fabs(v));
    if (audio_filter::EnergyLevel(magnitude, x.size()) == 0) return 0;
    // Pieces: each stretch of sound between gaps (the phase of what follows
    // a stall or a lost packet need not go on from what came before), cut
    // into half seconds; a short last cut joins the one before it.
    const size_t pieceLen = rate_ / 2;
    std::vector<std::pair<size_t, size_t>> pieces;  // start, length
    size_t from = 0;
    for (size_t end : stretches) {
      const size_t first = pieces.size();
      for (size_t at = from; at < end; at += pieceLen) pieces.emplace_back(at, std::min(pieceLen, end - at));
      if (pieces.size() > first + 1 && pieces.back().second < pieceLen / 2) {
        pieces[pieces.size() - 2].second += pieces.back().second;
        pieces.pop_back();
      }
      from = end;
    }
    auto power = [&](double f, size_t within) {
      double sum = 0;
      for (const auto& [at, len] : pieces) sum += Power(x.data() + at, std::min(len, within), f);
      return sum;
    };
    // A coarse search over the first 40 ms of each piece finds the
    // neighbourhood (half-bin steps, so no tone falls between two looks);
    // the whole pieces then pin it to 1 Hz.
    const size_t shortLen = rate_ / 25;
    const double step = static_cast<double>(rate_) / static_cast<double>(shortLen) / 2.0;
    double best = 0;
    double bestPower = -1;
    for (double f = step; f < rate_ / 2.0 - step; f += step) {
      const double p = power(f, shortLen);
      if (p > bestPower) {
        bestPower = p;
        best = f;
      }
    }
    double fine = best;
    double finePower = -1;
    for (double f = std::max(1.0, std::floor(best - 2 * step)); f <= best + 2 * step; f += 1.0) {
      const double p = power(f, x.size());
      if (p > finePower) {
        finePower = p;
        fine = f;
      }
    }
    // The share of the energy at that frequency: 1 for a pure sine.
    double whole = 0;
    for (const auto& [at, len] : pieces) {
      double e = 0;
      for (size_t i = at; i < at + len; ++i) e += x[i] * x[i];
      whole += static_cast<double>(len) / 2.0 * e;
    }
    const double share = whole > 0 ? finePower / whole : 0;
    return share >= 0.5 ? static_cast<uint32_t>(std::lround(fine)) : 0;
  }

  void Reset() {
    std::lock_guard<std::mutex> g(mu_);
    magnitude_ = 0;
    samples_ = 0;
    gap_ = true;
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
  std::vector<uint8_t> starts_;  // 1 where sound starts again after a gap
  bool gap_ = true;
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
    clockMs_ = 0;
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
    // The play clock counts from the first packet: before it nothing can be
    // played.
    const bool anything = packets_.load() > 0;
    group_->ReadMixData(0, pcm_.data(), static_cast<uint32_t>(pcm_.size()));
    heard_.Add(reinterpret_cast<const int16_t*>(pcm_.data()), pcm_.size() / 2);
    if (anything) clockMs_.fetch_add(kBlockMs);
  }

  // Packets received, and the audio time their headers say they carry (ms).
  uint64_t Packets() const { return packets_.load(); }
  uint64_t Ms() const { return ms_.load(); }
  // The audio time of the stream played (ms): the sound decoded, or, while
  // no sound at all came out of the decoder (a sender that sends silence),
  // the time the play clock ran since the first packet came, as far as the
  // packets received carry. Packets received but still in the jitter buffer,
  // or lost to a stall of the play clock, are not played.
  uint64_t PlayedMs() const {
    const uint64_t sound = heard_.Ms();
    if (sound > 0) return sound;
    return std::min(clockMs_.load(), ms_.load());
  }
  // Level (0 to 100) of the audio played, digital silence left out.
  int32_t Level() const { return heard_.Level(); }
  // Dominant tone of the sound played (Hz), 0 when none.
  uint32_t ToneHz() const { return heard_.ToneHz(); }

 private:
  HeardAudio heard_;
  std::vector<uint8_t> pcm_;
  std::unique_ptr<audio_filter::CAudioGroup> group_;
  uint32_t sourceId_ = 0;
  std::atomic<uint64_t> packets_{0};
  std::atomic<uint64_t> ms_{0};
  std::atomic<uint64_t> clockMs_{0};
};

class MediaBot : private nerova::IKvpConnectionListener, private nerova::IKvpAvListener {
 public:
  struct Options {
    // Without a platform: the media server's address link and application
    // id, where the streams are published under the bot's channel ids.
    std::string addrLink;
    uint16_t appId = 0;
    // With a platform (platformAddr set): the bot joins the meeting there
    // and publishes and receives with the platform's grants.
    std::string platformAddr;  // the platform's (or gateway's) address link
    GUID meeting{};            // the meeting
    // true: gateway login with the meeting (gatewayAppId is its destination
    // application id); false: platform login with platformAppId and
    // platformToken, then the join of the meeting's group.
    bool gatewayLogin = true;
    uint16_t gatewayAppId = 1;
    std::string platformAppId;
    std::string platformToken;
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

  // The channel id a stream is published under without a platform: a mix of
  // (user id, media type, media id), never 0, so that a bot that hears
  // another finds its stream without asking anyone.
  static uint32_t ChannelOf(const std::string& userId, uint8_t mediaType, const std::string& mediaId) {
    uint32_t h = 2166136261u;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
    for (char c : userId) mix(static_cast<uint8_t>(c));
    mix(0);
    mix(mediaType);
    for (char c : mediaId) mix(static_cast<uint8_t>(c));
    h &= 0x7FFFFFFF;
    return h == 0 ? 1 : h;
  }

  // The group id of a meeting at the platform: its GUID in lower-case hex
  // without braces.
  static std::string GroupIdOf(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
  }

  explicit MediaBot(IComponentFactory* factory) : factory_(factory), sink_(this) {}
  ~MediaBot() override { Stop(); }
  MediaBot(const MediaBot&) = delete;
  MediaBot& operator=(const MediaBot&) = delete;

  // Starts the session manager, the senders and the receiver (their
  // sessions connect and log in on their own threads) and the frame thread,
  // which also runs the play clock of what the bot hears. False (nothing
  // left running) when a part cannot start. A running bot is stopped first.
  bool Start(const Options& options) {
    Stop();
    if (factory_ == nullptr || options.userId.empty()) return false;
    if (options.addrLink.empty() && options.platformAddr.empty()) return false;
    options_ = options;
    platform_ = !options.platformAddr.empty();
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
    // The platform's grants may come as soon as the login is answered: the
    // senders and receivers they name exist by now.
    if (platform_ && !StartPlatform()) {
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
    // No grant reaches a session after this.
    StopPlatform();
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
  // With a platform: the bot's connection is logged in (and, after a
  // platform login, in the meeting's group).
  bool InMeeting() const {
    return connection_ != nullptr && connection_->GetStatus() >= (options_.gatewayLogin ? nerova::kKvpStatusLoggedIn
                                                                                      : nerova::kKvpStatusGroupJoined);
  }

  // -- what the bot heard of hearUserId's audio (since Start) --
  // The receiving session logged in at the media server.
  bool Hearing() const { return receiver_ != nullptr && receiver_->IsLogined(); }
  // Audio packets received, and the audio time they carry (ms).
  uint64_t PacketsHeard() const { return heard_.Packets(); }
  uint64_t MsHeard() const { return heard_.Ms(); }
  // The audio time of it played (ms; see HeardStream::PlayedMs).
  uint64_t MsPlayed() const { return heard_.PlayedMs(); }
  // Level (0 to 100) of the decoded audio, digital silence left out.
  int32_t HeardLevel() const { return heard_.Level(); }
  // Dominant tone of the sound decoded (Hz), 0 when none.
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
    // With a platform the stream's login values come with its grant.
    const uint32_t channel = platform_ ? 0 : ChannelOf(options_.hearUserId, 1, "0");
    const uint32_t stream = platform_ ? kPlatformHearStream : channel;
    if (!heard_.Start(static_cast<int32_t>(stream), global_.GetPlaySyncTime(options_.hearUserId))) return false;
    receiver_ = std::make_unique<wmultiavmp::CMediaReceiver>(options_.sessionType, nullptr,
                                                               wmultiavmp::kSessionModeOwnThread);
    receiver_->Initialize(&global_);
    receiver_->m_mediaType = 1;
    receiver_->m_mediaId = "0";
    receiver_->m_srcUserId = options_.hearUserId;
    receiver_->m_channelId = channel;
    receiver_->stmid = stream;
    receiver_->SetDataSink(&sink_, nullptr);
    // The play delay goes back to the receiver's quality control, as from
    // the audio device.
    heard_.SetReversedDataCallback(receiver_.get());
    return platform_ || ConnectHearing();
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
    if (platform_) return TendGranted(receiver_.get(), &hearGranted_, 1, options_.hearUserId);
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
    const uint32_t channel = platform_ ? 0 : ChannelOf(options_.seeUserId, 2, "0");
    seer_ = std::make_unique<wmultiavmp::CMediaReceiver>(options_.sessionType, nullptr,
                                                           wmultiavmp::kSessionModeOwnThread);
    seer_->Initialize(&global_);
    seer_->m_mediaType = 2;
    seer_->m_mediaId = "0";
    seer_->m_srcUserId = options_.seeUserId;
    seer_->m_channelId = channel;
    seer_->stmid = platform_ ? kPlatformSeeStream : channel;
    seer_->SetRenderId(renderId_);
    seer_->SetDataSink(&sink_, nullptr);
    return platform_ || ConnectSeeing();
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
    if (platform_) return TendGranted(seer_.get(), &seeGranted_, 2, options_.seeUserId);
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
    const uint32_t channel = platform_ ? 0 : ChannelOf(options_.userId, mediaType, mediaId);
    s.sender->m_mediaType = mediaType;
    s.sender->m_mediaId = mediaId;
    s.sender->m_srcUserId = options_.userId;
    s.sender->m_channelId = channel;
    s.sender->m_checkCode = 0;
    s.sender->stmid = platform_ ? kPlatformSendStream + static_cast<uint32_t>(senders_.size()) : channel;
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
    // With a platform the session starts when the platform grants the
    // stream.
    if (!platform_ && !s.sender->StartSession(options_.appId, options_.addrLink.c_str(), 0)) {
      s.sender->StopSend();
      return false;
    }
    senders_.push_back(std::move(s));
    return true;
  }

  // ---- the meeting at the service platform

  bool StartPlatform() {
    void* out = nullptr;
    if (FAILED(factory_->CreateComponent(CLSID_KvpConnection, nerova::IID_IKvpConnection, nullptr, &out)) ||
        out == nullptr) {
      return false;
    }
    connection_ = static_cast<nerova::IKvpConnection*>(out);
    void* av = nullptr;
    if (FAILED(connection_->QueryBusiness(nerova::IID_IKvpAv, &av)) || av == nullptr) return false;
    av_ = static_cast<nerova::IKvpAv*>(av);
    {
      std::lock_guard<std::mutex> g(linkMu_);
      linkOpen_ = true;
    }
    av_->SetListener(this);
    connection_->AddListener(this);
    const std::string& user = options_.userId;
    if (options_.gatewayLogin) {
      return SUCCEEDED(connection_->LoginOldGw(options_.meeting, user.c_str(), 0, options_.gatewayAppId,
                                               options_.platformAddr.c_str()));
    }
    const std::string device = "bot-" + user;
    return SUCCEEDED(connection_->Login(options_.platformAddr.c_str(), nullptr, options_.platformAppId.c_str(),
                                        options_.platformToken.c_str(), device.c_str(), "0", user.c_str(), "bot",
                                        "{\"tt\":1}", false, true));
  }

  // Logs out and lets the connection go; no grant is handled after it.
  void StopPlatform() {
    {
      std::lock_guard<std::mutex> g(linkMu_);
      linkOpen_ = false;
    }
    if (av_ != nullptr) av_->SetListener(nullptr);
    av_ = nullptr;
    if (connection_ != nullptr) {
      connection_->RemoveListener(this);
      connection_->Logout();
      connection_->Release();
    }
    connection_ = nullptr;
    hearGranted_ = false;
    seeGranted_ = false;
    joinAsked_ = false;
  }

  // The media application id and login text the platform's sessions log in
  // with, as the media processor forms them.
  uint16_t PlatformAppId() const { return connection_->GetDestAppId(); }
  std::string LoginText() const {
    const std::string guid = connection_->GetGroupId();
    const std::string user = connection_->GetUserId();
    if (connection_->GetServerType() == nerova::KVP_SERVER_CP) return "{" + connection_->GetAppId() + ";" + guid + "};" + user;
    return guid + ";" + user;
  }

  // Frame thread, once a second: a platform user joins the meeting's group
  // once logged in; the senders retry a lost login.
  void TendPlatform() {
    if (connection_ == nullptr) return;
    if (!options_.gatewayLogin && !joinAsked_ && connection_->GetStatus() == nerova::kKvpStatusLoggedIn) {
      joinAsked_ = true;
      connection_->JoinGroup(GroupIdOf(options_.meeting).c_str());
    }
    std::lock_guard<std::mutex> g(linkMu_);
    for (auto& s : senders_)
      if (s.sender->GetSessionId() != 0) s.sender->TryLogin();
  }

  // A receiver without its grant asks the platform again; one whose session
  // failed starts over from the request.
  void TendGranted(wmultiavmp::CMediaReceiver* receiver, std::atomic<bool>* granted, uint8_t mediaType,
                   const std::string& source) {
    {
      std::lock_guard<std::mutex> g(linkMu_);
      if (granted->load()) {
        receiver->TryLogin();
        receiver->CheckConnectTimeout();
        if (!receiver->IsReconnectFailed()) return;
        receiver->Stop();
        granted->store(false);
      }
    }
    if (!InMeeting()) return;
    const std::string group = connection_->GetGroupId();
    av_->RecvOperate(mediaType, "0", group.c_str(), options_.userId.c_str(), 1, source.c_str());
  }

  // nerova::IKvpConnectionListener (executor thread)
  void OnLoginResult(int32_t, const char*, const char*, const char*) override {}
  void OnJoinGroupResult(int32_t code) override {
    if (code != 0) joinAsked_ = false;  // asked again on the next tend
  }
  void OnLeaveGroupResult(int32_t) override {}
  void OnLogouted(int32_t) override {}
  int32_t OnReconnectStart() override { return nerova::kKvpReconnectGo; }
  void OnReconnectSucess() override {}
  void OnReconnectFailed(int32_t, const char*) override {}
  void OnGroupUserJoined(const char*) override {}
  void OnGroupUserLeaved(const char*) override {}
  void OnGroupMediaList(const std::vector<std::string>&, const std::vector<nerova::KvpMediaItem>&, bool) override {}

  // nerova::IKvpAvListener (executor thread): the grants.
  void OnRecvRep(uint32_t, const char*, uint8_t, const char*, uint32_t, uint32_t, bool) override {}
  void OnRecvOperateRep(uint32_t result, const char* srcUserId, uint8_t mediaType, const char* mediaId, bool recv,
                        const char* streamServer, const char* streamId, const char* subscribeToken) override {
    std::lock_guard<std::mutex> g(linkMu_);
    if (!linkOpen_ || result != 0 || !recv || streamServer == nullptr || streamId == nullptr) return;
    const std::string source = srcUserId != nullptr ? srcUserId : "";
    if (mediaId == nullptr || std::string(mediaId) != "0") return;
    wmultiavmp::CMediaReceiver* receiver = nullptr;
    std::atomic<bool>* granted = nullptr;
    if (mediaType == 1 && receiver_ && source == options_.hearUserId) {
      receiver = receiver_.get();
      granted = &hearGranted_;
    } else if (mediaType == 2 && seer_ && source == options_.seeUserId) {
      receiver = seer_.get();
      granted = &seeGranted_;
    }
    if (receiver == nullptr || granted->load()) return;
    receiver->SetPlatformLogin(true);
    receiver->SetLoginInfo(streamId, subscribeToken != nullptr ? subscribeToken : "", LoginText().c_str(),
                           streamServer, 0);
    receiver->MarkConnectStart();
    if (receiver->StartSession(PlatformAppId(), streamServer, 0) && receiver->StartRecv(0, 0)) granted->store(true);
  }
  void OnSendEnable(uint8_t, const char*, uint32_t, uint32_t, bool) override {}
  void OnMediaSendReq(uint8_t mediaType, const char* mediaId, bool send, const char* streamServer,
                      const char* streamId, const char* publishToken) override {
    std::lock_guard<std::mutex> g(linkMu_);
    if (!linkOpen_ || !send || mediaId == nullptr || streamServer == nullptr || streamId == nullptr) return;
    for (auto& s : senders_) {
      if (s.mediaType != mediaType || s.mediaId != mediaId) continue;
      s.sender->SetPlatformLogin(true);
      s.sender->SetLoginInfo(streamId, publishToken != nullptr ? publishToken : "", LoginText().c_str(),
                             streamServer, 0);
      if (s.sender->GetSessionId() == 0) s.sender->StartSession(PlatformAppId(), streamServer, 0);
    }
  }
  void OnPauseRecvRep(uint8_t, const char*, uint8_t, const char*, bool) override {}
  void OnTick() override {}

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
      if ((receiver_ || seer_ || platform_) && static_cast<int32_t>(now - nextTend) >= 0) {
        nextTend = now + kTendMs;
        if (platform_) TendPlatform();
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
  bool platform_ = false;
  // The bot's own service-platform connection and its stream business.
  nerova::IKvpConnection* connection_ = nullptr;
  nerova::IKvpAv* av_ = nullptr;
  // Guards the sessions against grants arriving while they are tended or
  // torn down.
  std::mutex linkMu_;
  bool linkOpen_ = false;
  std::atomic<bool> hearGranted_{false};
  std::atomic<bool> seeGranted_{false};
  std::atomic<bool> joinAsked_{false};
  // Device stream ids of the platform-granted sessions (the monitor's keys).
  static constexpr uint32_t kPlatformHearStream = 0x7F000001;
  static constexpr uint32_t kPlatformSeeStream = 0x7F000002;
  static constexpr uint32_t kPlatformSendStream = 0x7F000010;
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

}  // namespace servers::media
