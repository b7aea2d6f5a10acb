#include "wmultiavmp/mediainterfaces.h"

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "wavdevice/audiodevice.h"
#include "wavdevice/videodevice.h"

namespace {

uint64_t LoadLe(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}
void StoreLe(uint64_t v, uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t kRates[4] = {8000, 16000, 44100, 48000};
constexpr uint32_t kDurations[4] = {10, 20, 40, 60};
constexpr uint32_t kTsMask = (1u << 27) - 1;

int IndexOf(const uint32_t (&table)[4], uint32_t v) {
  for (int i = 0; i < 4; ++i)
    if (table[i] == v) return i;
  return -1;
}

// Queries iid from the component; on success both pointers refer to it.
template <typename T>
bool Take(IUnknown* from, REFIID iid, T** typed, IUnknown** unk) {
  void* p = nullptr;
  if (from == nullptr || FAILED(from->QueryInterface(iid, &p)) || p == nullptr) return false;
  *unk = static_cast<IUnknown*>(p);
  *typed = static_cast<T*>(p);
  return true;
}

template <typename T>
void Drop(T** typed, IUnknown** unk) {
  if (*unk) (*unk)->Release();
  *unk = nullptr;
  *typed = nullptr;
}
}  // namespace

namespace wmultiavmp {

ModuleLogHandle g_avNetLog;

size_t WriteVideoFrameHeader(const VideoFrameHeader& h, uint8_t* out, size_t cap) {
  if (out == nullptr || cap < kVideoFrameHeaderSize) return 0;
  if (h.codec > 15 || h.width % 8 || h.height % 8 || h.width / 8 > 4095 || h.height / 8 > 4095 ||
      h.reserved > 3 || h.extBytes > 7)
    return 0;
  uint64_t w = static_cast<uint64_t>(h.codec) | (static_cast<uint64_t>(h.keyFrame) << 4) |
               (static_cast<uint64_t>(kFrameHeaderVersion) << 5) | (static_cast<uint64_t>(h.width / 8) << 8) |
               (static_cast<uint64_t>(h.height / 8) << 20) | (static_cast<uint64_t>(h.timestampMs & kTsMask) << 32) |
               (static_cast<uint64_t>(h.reserved) << 59) | (static_cast<uint64_t>(h.extBytes) << 61);
  StoreLe(w, out, kVideoFrameHeaderSize);
  return kVideoFrameHeaderSize;
}

bool ReadVideoFrameHeader(const uint8_t* data, size_t len, VideoFrameHeader* out) {
  if (data == nullptr || out == nullptr || len < kVideoFrameHeaderSize) return false;
  const uint64_t w = LoadLe(data, kVideoFrameHeaderSize);
  if (((w >> 5) & 7) != kFrameHeaderVersion) return false;
  const uint8_t ext = static_cast<uint8_t>(w >> 61);
  if (len - kVideoFrameHeaderSize < ext) return false;
  out->codec = static_cast<uint8_t>(w & 15);
  out->keyFrame = (w >> 4) & 1;
  out->width = static_cast<uint16_t>(((w >> 8) & 4095) * 8);
  out->height = static_cast<uint16_t>(((w >> 20) & 4095) * 8);
  out->timestampMs = static_cast<uint32_t>((w >> 32) & kTsMask);
  out->reserved = static_cast<uint8_t>((w >> 59) & 3);
  out->extBytes = ext;
  return true;
}

size_t WriteAudioFrameHeader(const AudioFrameHeader& h, uint8_t* out, size_t cap) {
  if (out == nullptr || cap < kAudioFrameHeaderSize) return 0;
  const int rate = IndexOf(kRates, h.sampleRate);
  const int dur = IndexOf(kDurations, h.durationMs);
  if (h.codec > 15 || rate < 0 || dur < 0 || h.level > 127 || h.extBytes > 7) return 0;
  uint64_t w = static_cast<uint64_t>(h.codec) | (1ull << 4) | (static_cast<uint64_t>(rate) << 6) |
               (static_cast<uint64_t>(h.stereo) << 8) | (static_cast<uint64_t>(h.level) << 9) |
               (static_cast<uint64_t>(h.timestampMs & kTsMask) << 16) | (static_cast<uint64_t>(dur) << 43) |
               (static_cast<uint64_t>(h.extBytes) << 45);
  StoreLe(w, out, kAudioFrameHeaderSize);
  return kAudioFrameHeaderSize;
}

bool IsAudioFrameHeader(const uint8_t* data, size_t len) {
  return data != nullptr && len >= 1 && (data[0] & 0x30) == 0x10;
}

bool ReadAudioFrameHeader(const uint8_t* data, size_t len, AudioFrameHeader* out) {
  if (out == nullptr || len < kAudioFrameHeaderSize || !IsAudioFrameHeader(data, len)) return false;
  const uint64_t w = LoadLe(data, kAudioFrameHeaderSize);
  const uint8_t ext = static_cast<uint8_t>((w >> 45) & 7);
  if (len - kAudioFrameHeaderSize < ext) return false;
  out->codec = static_cast<uint8_t>(w & 15);
  out->sampleRate = kRates[(w >> 6) & 3];
  out->stereo = (w >> 8) & 1;
  out->level = static_cast<uint8_t>((w >> 9) & 127);
  out->timestampMs = static_cast<uint32_t>((w >> 16) & kTsMask);
  out->durationMs = kDurations[(w >> 43) & 3];
  out->extBytes = ext;
  return true;
}

CGlobalInterface::~CGlobalInterface() { Release(); }

int CGlobalInterface::Initialize(IComponentFactory* factory, IUnknown* audioDevice, IUnknown* videoRenderManager,
                                 IUnknown* screenRenderManager, IUnknown* sessionManager) {
  if (audioDevice && !Take(audioDevice, IID_IAudioDevice, &m_pAudioDevice, &unkAudioDevice_)) {
    AVNET_LOG(2, "ERR:CGlobalInterface::Initialize Create Audio Device Component failed.\n");
    return 1;
  }
  if (videoRenderManager &&
      !Take(videoRenderManager, IID_IVideoRenderManager, &m_pVideoRenderManager, &unkVideoRenderManager_)) {
    AVNET_LOG(2, "ERR:CGlobalInterface::Initialize Create Render Manager Component failed.\n");
    return 1;
  }
  if (screenRenderManager &&
      !Take(screenRenderManager, IID_IVideoRenderManager, &m_pScreenRenderManager, &unkScreenRenderManager_)) {
    AVNET_LOG(2, "ERR:CGlobalInterface::Initialize Create Render Manager Component failed.\n");
    return 1;
  }
  if (!Take(sessionManager, IID_ISessionManager2, &m_pSessionManager, &unkSessionManager_)) {
    AVNET_LOG(2, "ERR:CGlobalInterface::Initialize Create Session Manager Component failed.\n");
    return 1;
  }
  if (!Take(static_cast<IUnknown*>(factory), IID_ITimerAllocator, &m_pTimerAllocator, &unkTimerAllocator_)) {
    AVNET_LOG(2, "ERR:CGlobalInterface::Initialize Create Timer Allocator Component failed.\n");
    return 1;
  }
  if (!Take(static_cast<IUnknown*>(factory), IID_IConfigCenter, &m_pConfigCenter, &unkConfigCenter_)) {
    AVNET_LOG(2, "ERR:CGlobalInterface::Initialize Create Config Center Component failed.\n");
    return 1;
  }
  return 0;
}

void CGlobalInterface::Release() {
  Drop(&m_pTimerAllocator, &unkTimerAllocator_);
  Drop(&m_pSessionManager, &unkSessionManager_);
  Drop(&m_pVideoRenderManager, &unkVideoRenderManager_);
  Drop(&m_pScreenRenderManager, &unkScreenRenderManager_);
  Drop(&m_pAudioDevice, &unkAudioDevice_);
  Drop(&m_pConfigCenter, &unkConfigCenter_);
  WBASELIB::WAutoLock guard(&clockLock_);
  for (auto& [name, clock] : clocks_) delete clock;
  clocks_.clear();
}

CAVPlaySyncTime* CGlobalInterface::GetPlaySyncTime(const std::string& group) {
  WBASELIB::WAutoLock guard(&clockLock_);
  auto it = clocks_.find(group);
  if (it != clocks_.end()) return it->second;
  auto* clock = new CAVPlaySyncTime();
  clock->Reset();
  clocks_.emplace(group, clock);
  return clock;
}

size_t CGlobalInterface::PlayClockCount() {
  WBASELIB::WAutoLock guard(&clockLock_);
  return clocks_.size();
}

}  // namespace wmultiavmp
