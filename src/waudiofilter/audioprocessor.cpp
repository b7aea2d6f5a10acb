#include "waudiofilter/audioprocessor.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/configcenter.h"
#include "framework/logjson.h"
#include "waudiofilter/audiocodecs.h"
#include "waudiofilter/audiofilterlog.h"
#include "waudiofilter/audioformat.h"
#include "waudiofilter/audiowaveformattrans.h"
#include "waudiofilter/levelmeter.h"
#include "waudiofilter/silencedetector.h"

namespace audio_filter {

namespace {

enum Need : uint8_t { kAlways = 0, kNever = 1, kOpus = 2, kStereo = 4, k48k = 8 };

struct AdaptiveRow {
  uint32_t key;
  uint32_t bitRate;
  uint8_t codec;
  uint16_t channels;
  uint32_t rate;
  uint8_t need;
};

constexpr AdaptiveRow kAdaptive[] = {
    {6000, 6600, kAudioCodecAMRWB, 1, 16000, kNever},
    {8000, 8000, kAudioCodecG7221, 1, 16000, kAlways},
    {12000, 12000, kAudioCodecOpus, 1, 16000, kOpus},
    {12000, 12650, kAudioCodecAMRWB, 1, 16000, kNever},
    {12000, 12000, kAudioCodecG7221, 1, 16000, kAlways},
    {16000, 16000, kAudioCodecOpus, 1, 48000, kOpus | k48k},
    {16000, 16000, kAudioCodecOpus, 1, 16000, kOpus},
    {16000, 18250, kAudioCodecAMRWB, 1, 16000, kNever},
    {24000, 24000, kAudioCodecOpus, 2, 48000, kOpus | kStereo | k48k},
    {24000, 24000, kAudioCodecOpus, 2, 16000, kOpus | kStereo},
    {24000, 24000, kAudioCodecOpus, 1, 48000, kOpus | k48k},
    {24000, 24000, kAudioCodecOpus, 1, 16000, kOpus},
    {24000, 23850, kAudioCodecAMRWB, 1, 16000, kNever},
    {24000, 24000, kAudioCodecG7221, 1, 16000, kAlways},
    {32000, 32000, kAudioCodecOpus, 2, 48000, kOpus | kStereo | k48k},
    {32000, 32000, kAudioCodecOpus, 2, 16000, kOpus | kStereo},
    {32000, 32000, kAudioCodecOpus, 1, 48000, kOpus | k48k},
    {32000, 32000, kAudioCodecOpus, 1, 16000, kOpus},
    {32000, 32000, kAudioCodecG7221, 1, 16000, kAlways},
    {48000, 48000, kAudioCodecOpus, 2, 48000, kOpus | kStereo | k48k},
    {64000, 64000, kAudioCodecOpus, 2, 48000, kOpus | kStereo | k48k},
    {128000, 128000, kAudioCodecOpus, 2, 48000, kOpus | kStereo | k48k},
};

struct FixedRow {
  uint8_t codec;
  uint16_t channels;
  uint32_t rate;
  uint32_t bitRate;
};

constexpr FixedRow kFixed[] = {
    {kAudioCodecAMRWB, 1, 16000, 6600},   {kAudioCodecAMRWB, 1, 16000, 12650},
    {kAudioCodecAMRWB, 1, 16000, 18250},  {kAudioCodecAMRWB, 1, 16000, 23850},
    {kAudioCodecG7221, 1, 16000, 8000},   {kAudioCodecG7221, 1, 16000, 12000},
    {kAudioCodecG7221, 1, 16000, 24000},  {kAudioCodecG7221, 1, 16000, 32000},
    {kAudioCodecOpus, 1, 16000, 8000},    {kAudioCodecOpus, 1, 16000, 12000},
    {kAudioCodecOpus, 1, 16000, 24000},   {kAudioCodecOpus, 1, 16000, 32000},
    {kAudioCodecOpus, 1, 48000, 8000},    {kAudioCodecOpus, 1, 48000, 12000},
    {kAudioCodecOpus, 1, 48000, 24000},   {kAudioCodecOpus, 1, 48000, 32000},
    {kAudioCodecOpus, 1, 48000, 48000},   {kAudioCodecOpus, 1, 48000, 64000},
    {kAudioCodecOpus, 2, 16000, 12000},   {kAudioCodecOpus, 2, 16000, 24000},
    {kAudioCodecOpus, 2, 16000, 32000},   {kAudioCodecOpus, 2, 16000, 48000},
    {kAudioCodecOpus, 2, 48000, 24000},   {kAudioCodecOpus, 2, 48000, 32000},
    {kAudioCodecOpus, 2, 48000, 48000},   {kAudioCodecOpus, 2, 48000, 64000},
    {kAudioCodecOpus, 2, 48000, 96000},   {kAudioCodecOpus, 2, 48000, 128000},
    {kAudioCodecOpus, 2, 48000, 256000},
};

bool ValidRate(uint32_t rate) { return rate == 8000 || rate == 16000 || rate == 44100 || rate == 48000; }
bool ValidChannels(uint32_t ch) { return ch == 1 || ch == 2; }

uint32_t Distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

bool ReadLocalBool(IConfigCenter* config, const char* key) {
  bool v = false;
  return config->LocalGetBool(key, &v) != 0 && v;
}

constexpr uint32_t kStatsWindowMs = 5000;
constexpr uint32_t kTimeMask = (1u << 27) - 1;

}  // namespace

CAudioProcesser::CAudioProcesser(IConfigCenter* config, uint32_t streamId, IUnknown* companion)
    : config_(config), companion_(companion), streamId_(streamId) {
  stamp_.fn = [](void*) { return WBASELIB::GetWallTickMs(); };
  InitWaveFormat(&inFormat_, 16000, 1);
  InitWaveFormat(&encFormat_, 16000, 1);
  if (config_ != nullptr) {
    config_->AddRef();
    useOpus_ = ReadLocalBool(config_, "nerova.trans.audioheader.v1");
    if (useOpus_) {
      useStereo_ = ReadLocalBool(config_, "nerova.audio.channel.stereo");
      use48k_ = ReadLocalBool(config_, "nerova.audio.sample.48k");
    }
  }
  if (companion_ != nullptr) companion_->AddRef();
  AUDIOFILTER_LOG("INF:Create CAudioProcesser UseOpus[%d] UseStereo[%d] Use48K[%d].\n", useOpus_ ? 1 : 0,
                  useStereo_ ? 1 : 0, use48k_ ? 1 : 0);
}

CAudioProcesser::~CAudioProcesser() {
  Stop();
  if (config_ != nullptr) config_->Release();
  if (companion_ != nullptr) companion_->Release();
}

void CAudioProcesser::Stop() {
  WBASELIB::WAutoLock l(&lock_);
  if (encoder_ != nullptr) {
    AudioEnc_Destroy(encoder_);
    encoder_ = nullptr;
  }
  EnableVad(false);
  energy_.reset();
  SetPitch(0);
}

bool CAudioProcesser::ChooseAdaptive(uint32_t wanted, Choice* out) const {
  const AdaptiveRow* best = nullptr;
  uint32_t bestDistance = 0;
  for (const AdaptiveRow& r : kAdaptive) {
    if (r.need & kNever) continue;
    if ((r.need & kOpus) && !useOpus_) continue;
    if ((r.need & kStereo) && !useStereo_) continue;
    if ((r.need & k48k) && !use48k_) continue;
    const uint32_t d = Distance(r.key, wanted);
    if (best == nullptr || d < bestDistance) {
      best = &r;
      bestDistance = d;
    }
  }
  if (best == nullptr) return false;
  *out = Choice{best->codec, best->bitRate, best->rate, best->channels};
  return true;
}

bool CAudioProcesser::ChooseFixed(uint32_t wanted, Choice* out) const {
  const FixedRow* best = nullptr;
  uint32_t bestDistance = 0;
  for (const FixedRow& r : kFixed) {
    if (r.codec != codecType_ || r.channels != encFormat_.nChannels || r.rate != encFormat_.nSamplesPerSec) continue;
    const uint32_t d = Distance(r.bitRate, wanted);
    if (best == nullptr || d < bestDistance) {
      best = &r;
      bestDistance = d;
    }
  }
  if (best == nullptr) return false;
  *out = Choice{best->codec, best->bitRate, best->rate, best->channels};
  return true;
}

void CAudioProcesser::ComputeFrameSizes() {
  inFrameBytes_ = WaveFormatBytesForMs(inFormat_, kFrameMs);
  encFrameBytes_ = WaveFormatBytesForMs(encFormat_, kFrameMs);
  frameBytes_ = FrameBytesFor(bitRate_);
}

uint32_t CAudioProcesser::FrameBytesFor(uint32_t bitRate) {
  const uint64_t bits = static_cast<uint64_t>(bitRate) * kFrameMs;
  return static_cast<uint32_t>(bits / 8000 + (bits % 8000 != 0 ? 2 : 0));
}

bool CAudioProcesser::SetupConverter() {
  if (!trans_) trans_ = std::make_unique<AudioWaveFormatTrans>();
  return trans_->Init(inFormat_, encFormat_);
}

bool CAudioProcesser::CreateEncoder() {
  if (codecType_ == kAudioCodecPCM) return true;
  encoder_ = AudioEnc_Create(codecType_, bitRate_, encFormat_.nSamplesPerSec, 16, encFormat_.nChannels);
  if (encoder_ == nullptr) {
    AUDIOFILTER_LOG("ERR:AudioEnc_Create failed,codecid = %d.\n", codecType_);
    return false;
  }
  return true;
}

bool CAudioProcesser::Init(bool adaptive, const AudioEncParam* param) {
  WBASELIB::WAutoLock l(&lock_);
  if (param == nullptr) return false;
  adaptive_ = adaptive;
  codecType_ = static_cast<uint8_t>(param->nCodecType & 0xFF);
  inFormat_ = param->wfInput;
  encFormat_ = param->wfEncode;
  UpdateWaveFormat(&inFormat_);
  UpdateWaveFormat(&encFormat_);
  if (!ValidChannels(inFormat_.nChannels) || !ValidRate(inFormat_.nSamplesPerSec)) return false;

  if (adaptive) {
    const uint32_t wanted = (useStereo_ && use48k_) ? 64000 : (useStereo_ || use48k_) ? 48000 : 24000;
    Choice c;
    if (!ChooseAdaptive(wanted, &c)) return false;
    codecType_ = c.codec;
    bitRate_ = c.bitRate;
    InitWaveFormat(&encFormat_, c.rate, c.channels);
    framesPerPacket_ = bitRate_ <= 64000 ? 2 : 1;
  } else {
    if (!ValidChannels(encFormat_.nChannels) || !ValidRate(encFormat_.nSamplesPerSec)) return false;
    const uint32_t rate = encFormat_.nSamplesPerSec;
    const bool stereo = encFormat_.nChannels == 2;
    switch (codecType_) {
      case kAudioCodecPCM:
        bitRate_ = 8 * encFormat_.nAvgBytesPerSec;
        framesPerPacket_ = bitRate_ <= 64000 ? 2 : 1;
        break;
      case kAudioCodecOpus:
        if (rate != 16000 && rate != 48000) return false;
        bitRate_ = stereo ? (rate == 48000 ? 64000 : 32000) : (rate == 48000 ? 32000 : 24000);
        framesPerPacket_ = 2;
        break;
      case kAudioCodecG7221:
      case kAudioCodecAMRWB:
        if (stereo || rate != 16000) return false;
        bitRate_ = codecType_ == kAudioCodecG7221 ? 32000 : 23850;
        framesPerPacket_ = 2;
        break;
      default:
        return false;
    }
  }
  ComputeFrameSizes();
  if (!SetupConverter()) return false;
  if (!CreateEncoder()) return false;
  energy_ = std::make_unique<CEnergyFilter>();
  energy_->Reset();
  return true;
}

void CAudioProcesser::EnableVad(bool on) {
  if (on == vadOn_) return;
  vadOn_ = on;
  if (on) {
    std::unique_ptr<CSilenceDetection> d =
        makeDetector_ ? makeDetector_() : std::make_unique<CSilenceDetectionWebRTC>();
    if (d && d->Init(static_cast<int32_t>(encFormat_.nSamplesPerSec))) vad_ = std::move(d);
    // One frame of the encode format, mixed down when it has two channels.
    vadMono_.assign(encFormat_.nChannels == 2 ? encFormat_.nSamplesPerSec * kFrameMs / 1000 : 0, 0);
  } else {
    if (vad_) vad_->Uninit();
    vad_.reset();
    vadMono_.clear();
    vadMono_.shrink_to_fit();
  }
  AUDIOFILTER_LOG("Enable VAD %d.\n", on ? 1 : 0);
}

void CAudioProcesser::SetPitch(int32_t semitones) {
  if (semitones == pitch_) return;
  pitch_ = semitones;
  if (semitones == 0) {
    stretch_.reset();
  } else {
    if (!stretch_) stretch_ = std::make_unique<soundtouch::SoundTouch>();
    stretch_->setChannels(encFormat_.nChannels);
    stretch_->setSampleRate(encFormat_.nSamplesPerSec);
    stretch_->setTempoChange(0);
    stretch_->setRateChange(0);
    stretch_->setPitchSemiTones(semitones);
    stretch_->setSetting(SETTING_USE_QUICKSEEK, 0);
    stretch_->setSetting(SETTING_USE_AA_FILTER, 1);
    stretch_->setSetting(SETTING_SEQUENCE_MS, static_cast<int>(kFrameMs));
    stretch_->setSetting(SETTING_SEEKWINDOW_MS, static_cast<int>(kFrameMs / 2));
    stretch_->setSetting(SETTING_OVERLAP_MS, static_cast<int>(kFrameMs / 2));
    const size_t samples = encFrameBytes_ / 2;
    pitchIn_.assign(samples, 0.0f);
    pitchOut_.assign(samples, 0.0f);
  }
  AUDIOFILTER_LOG("SetChangePitch %d.\n", static_cast<int>(semitones));
}

void CAudioProcesser::PitchFrame(uint8_t* pcm) {
  const uint32_t samples = encFrameBytes_ / 2;
  const uint32_t channels = encFormat_.nChannels;
  if (pitchIn_.size() < samples || channels == 0) return;
  for (uint32_t i = 0; i < samples; ++i) {
    int16_t s;
    std::memcpy(&s, pcm + 2 * i, 2);
    pitchIn_[i] = s / 32768.0f;
  }
  const uint32_t perChannel = samples / channels;
  stretch_->putSamples(pitchIn_.data(), perChannel);
  const uint32_t got = stretch_->receiveSamples(pitchOut_.data(), perChannel);
  // While the stretcher fills up it gives fewer samples: lead with silence
  // so the frame keeps its length.
  const uint32_t lead = (perChannel - got) * channels;
  for (uint32_t i = 0; i < samples; ++i) {
    const float f = i < lead ? 0.0f : pitchOut_[i - lead];
    const float scaled = std::clamp(f * 32768.0f, -32768.0f, 32767.0f);
    const int16_t s = static_cast<int16_t>(scaled);
    std::memcpy(pcm + 2 * i, &s, 2);
  }
}

bool CAudioProcesser::ChangeBitRate(uint32_t wanted) {
  if (codecType_ == kAudioCodecPCM || codecType_ == kAudioCodecNone) return false;
  Choice c;
  if (!(adaptive_ ? ChooseAdaptive(wanted, &c) : ChooseFixed(wanted, &c))) return true;
  if (c.codec == codecType_ && c.bitRate == bitRate_ && c.rate == encFormat_.nSamplesPerSec &&
      c.channels == encFormat_.nChannels)
    return true;
  const bool formatChanged = c.rate != encFormat_.nSamplesPerSec || c.channels != encFormat_.nChannels;
  codecType_ = c.codec;
  bitRate_ = c.bitRate;
  InitWaveFormat(&encFormat_, c.rate, c.channels);
  if (trans_) trans_->Reset();
  if (encoder_ != nullptr) {
    AudioEnc_Destroy(encoder_);
    encoder_ = nullptr;
  }
  ComputeFrameSizes();
  framesPerPacket_ = bitRate_ <= 64000 ? 2 : 1;
  SetupConverter();
  CreateEncoder();
  if (formatChanged) {
    // Detector and stretcher work at the encode format: set them up again.
    if (vadOn_) {
      EnableVad(false);
      EnableVad(true);
    }
    if (pitch_ != 0) {
      const int32_t p = pitch_;
      SetPitch(0);
      SetPitch(p);
    }
  }
  return true;
}

bool CAudioProcesser::SetParam(uint32_t id, const void* value, uint32_t size) {
  if (value == nullptr || size != 4) return false;
  int32_t v;
  std::memcpy(&v, value, 4);
  WBASELIB::WAutoLock l(&lock_);
  switch (id) {
    case AUDIO_PARAM_VAD:
      EnableVad(v != 0);
      return true;
    case AUDIO_PARAM_PITCH:
      SetPitch(v);
      return true;
    case AUDIO_PARAM_BITRATE:
      return ChangeBitRate(static_cast<uint32_t>(v));
    default:
      return false;
  }
}

bool CAudioProcesser::GetParam(uint32_t id, void* out, uint32_t size) {
  if (out == nullptr || size != 4) return false;
  WBASELIB::WAutoLock l(&lock_);
  uint32_t v = 0;
  switch (id) {
    case AUDIO_PARAM_VAD:
      v = vadOn_ ? 1 : 0;
      break;
    case AUDIO_PARAM_CODEC:
      v = codecType_;
      break;
    case AUDIO_PARAM_CAN_ENCODE:
      v = 1;
      break;
    case AUDIO_PARAM_SAMPLE_RATE:
      v = encFormat_.nSamplesPerSec;
      break;
    case AUDIO_PARAM_CHANNELS:
      v = encFormat_.nChannels;
      break;
    case AUDIO_PARAM_BITRATE:
      v = bitRate_;
      break;
    default:
      return false;
  }
  std::memcpy(out, &v, 4);
  return true;
}

uint32_t CAudioProcesser::GetEnergy() {
  WBASELIB::WAutoLock l(&lock_);
  return lastLevel_;
}

uint32_t CAudioProcesser::GetFrameBytes() {
  WBASELIB::WAutoLock l(&lock_);
  return inFrameBytes_;
}

void CAudioProcesser::UpdateStats(uint32_t level, uint32_t bytes) {
  const uint32_t now = tick_.Now();
  if (!statsStarted_) {
    statsStarted_ = true;
    statsStart_ = now;
  }
  ++statsPackets_;
  statsLevels_ += level;
  statsBytes_ += bytes;
  const uint32_t elapsed = now - statsStart_;
  if (elapsed < kStatsWindowMs) return;
  if (AudioFilterLogFunction() != nullptr) {
    Korvana::LogJson json;
    Korvana::LogJsonWriter& w = json.Writer();
    w.StartObject();
    json.AddString("title", "audioenc");
    w.Key("codid");
    w.Int(codecType_);
    w.Key("encbr");
    w.Uint(static_cast<uint32_t>(8 * statsBytes_ / elapsed));
    w.Key("aveng");
    w.Uint(static_cast<uint32_t>(statsLevels_ / statsPackets_));
    w.EndObject();
    AUDIOFILTER_LOG("%s", json.ToString());
  }
  statsStart_ = now;
  statsPackets_ = 0;
  statsLevels_ = 0;
  statsBytes_ = 0;
}

bool CAudioProcesser::Encode(AudioCodecFrame* frame) {
  if (frame == nullptr) return false;
  WBASELIB::WAutoLock l(&lock_);
  frame->nInUsed = frame->nInLen;
  frame->nOutLen = 0;
  if (!trans_ || !trans_->IsActive() || encFrameBytes_ == 0) return false;
  if (frame->pIn != nullptr && frame->nInLen > 0) {
    // A block the converter cannot take is lost; what is buffered stays.
    trans_->Convert(frame->pIn, frame->nInLen);
  }
  const uint32_t buffered = trans_->GetDataLen() / encFrameBytes_;
  uint32_t frames = 0;
  if (codecType_ != kAudioCodecPCM) {
    if (buffered < framesPerPacket_) return false;
    frames = framesPerPacket_;
  } else {
    frames = buffered;
  }
  const uint64_t need = static_cast<uint64_t>(frameBytes_) * frames + kAudioFrameHeaderSize;
  const uint32_t takenBytes = frames * encFrameBytes_;
  if (frames == 0 || frame->pOut == nullptr || frame->nOutSize < need) {
    trans_->Consume(takenBytes);
    return false;
  }

  if (work_.size() < takenBytes) work_.resize(takenBytes);
  std::memcpy(work_.data(), trans_->GetData(), takenBytes);
  trans_->Consume(takenBytes);

  bool allSilent = true;
  for (uint32_t i = 0; i < frames; ++i) {
    uint8_t* pcm = work_.data() + i * encFrameBytes_;
    if (stretch_) PitchFrame(pcm);
    if (vadOn_ && vad_) {
      const int32_t samples = static_cast<int32_t>(encFormat_.nSamplesPerSec * kFrameMs / 1000);
      const int16_t* voice = reinterpret_cast<const int16_t*>(pcm);
      if (encFormat_.nChannels == 2) {
        if (vadMono_.size() >= static_cast<size_t>(samples)) {
          // The mean of the two channels, so that sound in either one counts.
          for (int32_t i = 0; i < samples; ++i) {
            vadMono_[i] = static_cast<int16_t>((static_cast<int32_t>(voice[2 * i]) + voice[2 * i + 1]) / 2);
          }
          voice = vadMono_.data();
        } else {
          voice = nullptr;  // not set up for this format: judged as voice below
        }
      }
      if (voice == nullptr || !vad_->IsSilence(voice, samples)) allSilent = false;
    } else {
      allSilent = false;
    }
  }
  if (vadOn_ && allSilent) return false;

  uint32_t level = 0;
  if (energy_) {
    const uint32_t block = encFrameBytes_ / 2;
    for (uint32_t off = 0; off + block <= takenBytes; off += block) {
      const int32_t e = energy_->CalcEnergy(work_.data() + off, block);
      level = std::max(level, static_cast<uint32_t>(std::max(e, 0)));
    }
  }

  AudioFrameHeader h;
  h.codec = codecType_;
  h.sampleRate = encFormat_.nSamplesPerSec;
  h.stereo = encFormat_.nChannels == 2;
  h.level = static_cast<uint8_t>(std::min<uint32_t>(level, 127));
  h.timestampMs = (stamp_.Now() - kFrameMs * frames) & kTimeMask;
  h.durationMs = kFrameMs * frames;
  if (WriteAudioFrameHeader(h, frame->pOut, frame->nOutSize) != kAudioFrameHeaderSize) return false;
  lastLevel_ = level;

  uint8_t* out = frame->pOut + kAudioFrameHeaderSize;
  if (codecType_ == kAudioCodecPCM) {
    std::memcpy(out, work_.data(), takenBytes);
  } else {
    if (encoder_ == nullptr) return false;
    for (uint32_t i = 0; i < frames; ++i) {
      AudioCodecFrame f;
      f.pIn = work_.data() + i * encFrameBytes_;
      f.nInLen = encFrameBytes_;
      f.pOut = out + i * frameBytes_;
      f.nOutSize = frameBytes_;
      if (!AudioEnc_Encode(encoder_, &f)) {
        AUDIOFILTER_LOG("Encode audio failed,codecid = %d,inlen = %d,outsize = %d.\n", codecType_,
                        static_cast<int>(encFrameBytes_), static_cast<int>(frameBytes_));
        return false;
      }
      if (f.nOutLen != frameBytes_) return false;
    }
  }
  frame->nOutLen = static_cast<uint32_t>(need);
  UpdateStats(level, frame->nOutLen);
  return true;
}

}  // namespace audio_filter

using audio_filter::CAudioProcesser;

CAudioProcesser* AudioProcesser_Create(bool adaptive, const AudioEncParam* param, IConfigCenter* config,
                                       uint32_t streamId, IUnknown* companion) {
  auto* p = new (std::nothrow) CAudioProcesser(config, streamId, companion);
  if (p == nullptr) return nullptr;
  if (!p->Init(adaptive, param)) {
    delete p;
    return nullptr;
  }
  return p;
}

bool AudioProcesser_SetParam(CAudioProcesser* p, uint32_t id, const void* value, uint32_t size) {
  return p != nullptr && p->SetParam(id, value, size);
}

bool AudioProcesser_GetParam(CAudioProcesser* p, uint32_t id, void* out, uint32_t size) {
  return p != nullptr && p->GetParam(id, out, size);
}

uint32_t AudioProcesser_GetEnergy(CAudioProcesser* p) { return p != nullptr ? p->GetEnergy() : 0; }

bool AudioProcesser_Encode(CAudioProcesser* p, AudioCodecFrame* frame) {
  return p != nullptr && p->Encode(frame);
}

uint32_t AudioProcesser_GetFrameBytes(CAudioProcesser* p) { return p != nullptr ? p->GetFrameBytes() : 0; }

void AudioProcesser_Destroy(CAudioProcesser* p) {
  if (p == nullptr) return;
  p->Stop();
  delete p;
}

uint32_t AudioProcesser_GetEncoderCount() { return 0; }

uint32_t AudioProcesser_GetEncoderInfo(uint32_t, void*) { return 0; }
