#pragma once
// What every media session shares: the encoded frame headers the encoders put
// in front of each frame, and the services held once by the media processor.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "framework/modulelog.h"
#include "framework/wlock.h"
#include "framework/wtypes.h"
#include "wmultiavmp/playsync.h"

struct IComponentFactory;
struct IAudioDevice;
struct IVideoRenderManager;
struct ISessionManager2;
struct ITimerAllocator;
struct IConfigCenter;

// Log handle of the media network module (logger "QvAVNet").
namespace wmultiavmp {
extern ModuleLogHandle g_avNetLog;
}  // namespace wmultiavmp
#define AVNET_LOG(level, ...) KV_MODULE_LOG(wmultiavmp::g_avNetLog, level, __VA_ARGS__)

namespace wmultiavmp {

// Video frame header: one little-endian 64-bit word, then `extBytes` bytes.
inline constexpr size_t kVideoFrameHeaderSize = 8;
// Audio frame header: a little-endian u32 then u16, then `extBytes` bytes.
inline constexpr size_t kAudioFrameHeaderSize = 6;
inline constexpr uint8_t kFrameHeaderVersion = 1;
// The older version-0 headers: 7 bytes for video, 6 for audio.
inline constexpr uint32_t kVideoHeaderV0Size = 7;
inline constexpr uint32_t kAudioHeaderV0Size = 6;

struct VideoFrameHeader {
  uint8_t codec = 0;         // 4 bits
  bool keyFrame = false;
  uint16_t width = 0;        // pixels, a multiple of 8, at most 32760
  uint16_t height = 0;       // pixels, a multiple of 8, at most 32760
  uint32_t timestampMs = 0;  // kept modulo 2^27
  uint8_t reserved = 0;      // 2 bits the sessions carry through untouched
  uint8_t extBytes = 0;      // 0..7 extension bytes after the word
};

struct AudioFrameHeader {
  uint8_t codec = 0;           // 4 bits
  uint32_t sampleRate = 8000;  // 8000, 16000, 44100 or 48000
  bool stereo = false;
  uint8_t level = 0;           // 0..127
  uint32_t timestampMs = 0;    // kept modulo 2^27
  uint32_t durationMs = 20;    // 10, 20, 40 or 60
  uint8_t extBytes = 0;        // 0..7
};

// Write the header into out (capacity cap). Answers the bytes written (the
// header alone; the extension bytes are the caller's), or 0 when a field
// cannot be represented or out is too small.
size_t WriteVideoFrameHeader(const VideoFrameHeader& h, uint8_t* out, size_t cap);
size_t WriteAudioFrameHeader(const AudioFrameHeader& h, uint8_t* out, size_t cap);

// Parse the header of a frame of len bytes. False when the frame is shorter
// than the header plus its extension bytes, or is not a version-1 header of
// that kind.
bool ReadVideoFrameHeader(const uint8_t* data, size_t len, VideoFrameHeader* out);
bool ReadAudioFrameHeader(const uint8_t* data, size_t len, AudioFrameHeader* out);
// True when the first byte marks a version-1 audio header (bit 4 set, bit 5 clear).
bool IsAudioFrameHeader(const uint8_t* data, size_t len);

// The services the media sessions share; the processor owns one instance.
// Fields are set by Initialize, cleared by Release, read without a lock.
class CGlobalInterface {
 public:
  CGlobalInterface() = default;
  virtual ~CGlobalInterface();
  CGlobalInterface(const CGlobalInterface&) = delete;
  CGlobalInterface& operator=(const CGlobalInterface&) = delete;

  // 0 on success, 1 on the first service that cannot be had (what was taken
  // so far is kept until Release).
  int Initialize(IComponentFactory* factory, IUnknown* audioDevice, IUnknown* videoRenderManager,
                 IUnknown* screenRenderManager, IUnknown* sessionManager);
  void Release();
  // The clock of a sync group, created on first use; lives until Release.
  CAVPlaySyncTime* GetPlaySyncTime(const std::string& group);
  size_t PlayClockCount();

  ISessionManager2* m_pSessionManager = nullptr;
  IAudioDevice* m_pAudioDevice = nullptr;
  IVideoRenderManager* m_pVideoRenderManager = nullptr;
  IVideoRenderManager* m_pScreenRenderManager = nullptr;
  ITimerAllocator* m_pTimerAllocator = nullptr;
  IConfigCenter* m_pConfigCenter = nullptr;

 private:
  // The same objects as the typed fields, as the unknowns they were queried
  // as; each interface derives from IUnknown alone, so the pointers agree.
  IUnknown* unkSessionManager_ = nullptr;
  IUnknown* unkAudioDevice_ = nullptr;
  IUnknown* unkVideoRenderManager_ = nullptr;
  IUnknown* unkScreenRenderManager_ = nullptr;
  IUnknown* unkTimerAllocator_ = nullptr;
  IUnknown* unkConfigCenter_ = nullptr;
  std::map<std::string, CAVPlaySyncTime*> clocks_;
  WBASELIB::WLock clockLock_;
};

}  // namespace wmultiavmp
