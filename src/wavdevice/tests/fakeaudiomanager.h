/*
 * Stands in for the platform's audio manager, so an engine can be driven without sound hardware. A
 * test fills a FakeManager, points g_fake at it and hands FakeApi() to the engine; Create returns
 * that same object, and the table's functions get it back as their void pointer to read the script
 * or write the record. The start functions keep the engine's callback and user pointer, which the
 * Fire methods call later on the test's own thread. g_fake must be set before Create runs, and the
 * object must outlive the engine, because Destroy still writes to it.
 */
#pragma once
// A scripted audio manager behind the engine's function table: device lists,
// parameters and starts are recorded, and the test fires the callbacks the
// engine registered as the manager's audio threads would.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wavdevice/audioengine.h"

namespace engine_testing {

// One SetParam call as it arrived, logged whether it was accepted or refused. Given fewer than 4
// bytes, the rest of value stays zero.
struct ParamCall {
  uint32_t id;
  uint32_t value;  // the first bytes given, up to 4
  uint32_t size;
};

struct FakeManager {
  // Script.
  std::vector<std::wstring> capNames = {L"Mic A", L"Mic B"};
  std::vector<std::wstring> playNames = {L"Speaker A"};
  int32_t capDefault = 1;
  int32_t playDefault = 0;
  // Also fails the 4-byte reads in GetParam, while the 8-byte read of 4128 still answers.
  bool refuseSet = false;        // every SetParam answered false
  bool refuseStart = false;      // StartCapture / StartPlay answered false
  bool createFails = false;
  uint32_t volumes[4] = {40, 60, 41, 61};  // 4106, 4107, 4110, 4111
  uint64_t statistic = 0x1122334455667788ull;
  WAVEFORMATEX captureFormat{};

  // Record.
  int created = 0;
  int destroyed = 0;
  // Creates minus destroys: 0 at the end of a test means each manager made was given back.
  int live = 0;
  WAVEFORMATEX initFormat{};
  int initCalls = 0;
  std::vector<ParamCall> sets;
  std::vector<int32_t> captureStarts;
  std::vector<int32_t> playStarts;
  int captureStops = 0;
  int notifies = 0;
  int playStops = 0;
  bool capturing = false;
  bool playing = false;
  uint32_t mute[2] = {};  // 4108, 4109 as set

  void* captureUser = nullptr;
  av_device::AudioManagerApi::CaptureFn captureFn = nullptr;
  void* playUser = nullptr;
  av_device::AudioManagerApi::PlayFn playFn = nullptr;
  void* delayUser = nullptr;
  av_device::AudioManagerApi::DelayFn delayFn = nullptr;
  std::string delayFile;
  int32_t echoDelay = -1;
  void* errorUser = nullptr;
  av_device::AudioManagerApi::DeviceErrorFn errorFn = nullptr;

  // The platform device stops on its own, as a dead sound server makes it.
  bool FireDeviceError(const char* reason) {
    // False means no receiver is registered, which is also the state after Destroy.
    if (!errorFn) return false;
    errorFn(errorUser, reason);
    return true;
  }

  // Does nothing while capture is stopped. The kind is passed on unchanged; the engine tests
  // expect 1 to arrive as raw audio and 0 as processed audio.
  void FireCapture(int32_t kind, const uint8_t* data, uint32_t bytes) {
    if (captureFn && capturing) captureFn(captureUser, kind, data, bytes);
  }
  // True says only that the callback ran, not how much of the buffer it filled.
  bool FirePlay(uint8_t* buffer, uint32_t bytes) {
    if (!playFn || !playing) return false;
    playFn(playUser, this, buffer, bytes);
    return true;
  }
  int SetsOf(uint32_t id) const {
    int n = 0;
    for (const ParamCall& c : sets) n += c.id == id;
    return n;
  }
  // Searches from the newest call back. The pointer goes into sets, so another SetParam or a clear
  // can leave it dangling.
  const ParamCall* LastSet(uint32_t id) const {
    for (auto it = sets.rbegin(); it != sets.rend(); ++it)
      if (it->id == id) return &*it;
    return nullptr;
  }
};

// The manager the table's functions work on; one per test.
inline FakeManager* g_fake = nullptr;

inline FakeManager* M(void* m) { return static_cast<FakeManager*>(m); }

inline const av_device::AudioManagerApi* FakeApi() {
  // The table is filled by position, so the entries must stay in the order of the struct's
  // members. Being static, it stays valid for engines that keep the pointer.
  static const av_device::AudioManagerApi api = {
      /*Create*/ []() -> void* {
        if (!g_fake || g_fake->createFails) return nullptr;
        // Each Create hands out the same object, so script and record carry over. After a second
        // Initialize, created is 2, destroyed 1 and live 1.
        ++g_fake->created;
        ++g_fake->live;
        return g_fake;
      },
      /*Destroy*/ [](void* m) {
        // The object belongs to the test and is not freed. Clearing the flags and functions keeps
        // a later Fire call from reaching an engine that let go of it.
        M(m)->capturing = M(m)->playing = false;
        M(m)->captureFn = nullptr;
        M(m)->playFn = nullptr;
        M(m)->errorFn = nullptr;
        ++M(m)->destroyed;
        --M(m)->live;
      },
      /*InitBeforeRun*/ [](void* m, const WAVEFORMATEX* f) {
        M(m)->initFormat = *f;
        ++M(m)->initCalls;
        return true;
      },
      /*StartCapture*/ [](void* m, int32_t dev, void* user, av_device::AudioManagerApi::CaptureFn fn) {
        // Logged before the refusal, so a failed attempt shows in captureStarts too.
        M(m)->captureStarts.push_back(dev);
        if (M(m)->refuseStart) return false;
        M(m)->captureUser = user;
        M(m)->captureFn = fn;
        M(m)->capturing = true;
        return true;
      },
      /*StopCapture*/ [](void* m) {
        ++M(m)->captureStops;
        // The callback stays stored; the flag alone silences FireCapture.
        M(m)->capturing = false;
      },
      /*StartPlay*/ [](void* m, int32_t dev, void* user, av_device::AudioManagerApi::PlayFn fn) {
        M(m)->playStarts.push_back(dev);
        if (M(m)->refuseStart) return false;
        M(m)->playUser = user;
        M(m)->playFn = fn;
        M(m)->playing = true;
        return true;
      },
      /*StopPlay*/ [](void* m) {
        ++M(m)->playStops;
        M(m)->playing = false;
      },
      /*SetParam*/ [](void* m, uint32_t id, const void* value, uint32_t size) {
        uint32_t v = 0;
        std::memcpy(&v, value, size < 4 ? size : 4);
        M(m)->sets.push_back({id, v, size});
        // The call is already in sets here. A 4103 given as one byte is therefore logged with size
        // 1 and still answered false.
        if (M(m)->refuseSet || size != 4) return false;
        if (id == 4108 || id == 4109) {
          M(m)->mute[id - 4108] = v;
          return true;
        }
        // Other ids are logged but refused: 4103 and the volume 4106 both answer false.
        return id >= 4097 && id <= 4100;
      },
      /*GetParam*/ [](void* m, uint32_t id, void* value, uint32_t size) {
        if (id == 4128) {
          if (size != 8) return false;
          std::memcpy(value, &M(m)->statistic, 8);
          return true;
        }
        if (size != 4) return false;
        uint32_t v = 0;
        switch (id) {
          case 4106: v = M(m)->volumes[0]; break;
          case 4107: v = M(m)->volumes[1]; break;
          case 4110: v = M(m)->volumes[2]; break;
          case 4111: v = M(m)->volumes[3]; break;
          case 4108: case 4112: v = M(m)->mute[0]; break;
          case 4109: case 4113: v = M(m)->mute[1]; break;
          case 4097: v = 7; break;
          default: return false;
        }
        // Tested before the copy, so a refused read leaves the caller's value untouched.
        if (M(m)->refuseSet) return false;
        std::memcpy(value, &v, 4);
        return true;
      },
      /*GetCapDeviceCount*/ [](void* m) { return static_cast<int32_t>(M(m)->capNames.size()); },
      /*GetPlayDeviceCount*/ [](void* m) { return static_cast<int32_t>(M(m)->playNames.size()); },
      /*GetCapDefaultDevice*/ [](void* m) { return M(m)->capDefault; },
      /*GetPlayDefaultDevice*/ [](void* m) { return M(m)->playDefault; },
      /*GetCapDeviceName*/ [](void* m, int32_t i, wchar_t* out, int32_t chars) {
        const std::wstring& n = M(m)->capNames.at(static_cast<size_t>(i));
        // The terminator needs room too: "Mic A" has 5 characters, so 5 gives -1 and 6 is enough.
        if (static_cast<int32_t>(n.size()) >= chars) return -1;
        std::wmemcpy(out, n.c_str(), n.size() + 1);
        return static_cast<int32_t>(n.size());
      },
      /*GetPlayDeviceName*/ [](void* m, int32_t i, wchar_t* out, int32_t chars) {
        const std::wstring& n = M(m)->playNames.at(static_cast<size_t>(i));
        if (static_cast<int32_t>(n.size()) >= chars) return -1;
        std::wmemcpy(out, n.c_str(), n.size() + 1);
        return static_cast<int32_t>(n.size());
      },
      /*StartDelayDetect*/ [](void* m, const char* file, uint32_t length, void* user,
                              av_device::AudioManagerApi::DelayFn fn) {
        M(m)->delayFile.assign(file, length);
        M(m)->delayUser = user;
        M(m)->delayFn = fn;
      },
      /*StopDelayDetect*/ [](void* m) { M(m)->delayFn = nullptr; },
      /*SetEchoDelayTime*/ [](void* m, int32_t ms) { M(m)->echoDelay = ms; },
      /*GetAudioFormat*/ [](void* m, WAVEFORMATEX* f) {
        *f = M(m)->captureFormat;
        return true;
      },
      /*GetCapEnergy*/ [](void*) { return 33; },
      /*GetPlayEnergy*/ [](void*) { return 44; },
      /*NotifyDeviceChange*/ [](void* m) {
        // Only counted: the list functions read capNames and playNames afresh, so a test's edit
        // shows without this call.
        ++M(m)->notifies;
        return true;
      },
      /*SetDeviceErrorCallback*/ [](void* m, void* user, av_device::AudioManagerApi::DeviceErrorFn fn) {
        M(m)->errorUser = user;
        M(m)->errorFn = fn;
      },
  };
  return &api;
}

}  // namespace engine_testing
