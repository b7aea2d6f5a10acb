#include "wavdevice/audioengine.h"

#include "waudio/waudio.h"

namespace av_device {

namespace {

// The audio module's functions as the engine's table. The callback types are
// the module's own, so the engine's functions are handed over unchanged.
const AudioManagerApi kPlatformApi = {
    /*Create*/ []() -> void* { return WAudio_Create(); },
    /*Destroy*/ [](void* m) { WAudio_Destroy(m); },
    /*InitBeforeRun*/ [](void* m, const WAVEFORMATEX* f) { return WAudio_InitBeforeRun(m, f) != 0; },
    /*StartCapture*/
    [](void* m, int32_t device, void* user, AudioManagerApi::CaptureFn fn) {
      return WAudio_StartCapture(m, device, user, fn) != 0;
    },
    /*StopCapture*/ [](void* m) { WAudio_StopCapture(m); },
    /*StartPlay*/
    [](void* m, int32_t device, void* user, AudioManagerApi::PlayFn fn) {
      return WAudio_StartPlay(m, device, user, fn) != 0;
    },
    /*StopPlay*/ [](void* m) { WAudio_StopPlay(m); },
    // The module only reads the value.
    /*SetParam*/
    [](void* m, uint32_t id, const void* value, uint32_t size) {
      return WAudio_SetParam(m, id, const_cast<void*>(value), size);
    },
    /*GetParam*/ [](void* m, uint32_t id, void* value, uint32_t size) { return WAudio_GetParam(m, id, value, size); },
    /*GetCapDeviceCount*/ [](void* m) -> int32_t { return WAudio_GetCapDeviceCount(m); },
    /*GetPlayDeviceCount*/ [](void* m) -> int32_t { return WAudio_GetPlayDeviceCount(m); },
    /*GetCapDefaultDevice*/ [](void* m) -> int32_t { return WAudio_GetCapDefaultDevice(m); },
    /*GetPlayDefaultDevice*/ [](void* m) -> int32_t { return WAudio_GetPlayDefaultDevice(m); },
    /*GetCapDeviceName*/
    [](void* m, int32_t index, wchar_t* name, int32_t chars) -> int32_t {
      return WAudio_GetCapDeviceName(m, index, name, chars);
    },
    /*GetPlayDeviceName*/
    [](void* m, int32_t index, wchar_t* name, int32_t chars) -> int32_t {
      return WAudio_GetPlayDeviceName(m, index, name, chars);
    },
    /*StartDelayDetect*/
    [](void* m, const char* file, uint32_t length, void* user, AudioManagerApi::DelayFn fn) {
      WAudio_StartDelayDetect(m, file, static_cast<int>(length), user, fn);
    },
    /*StopDelayDetect*/ [](void* m) { WAudio_StopDelayDetect(m); },
    /*SetEchoDelayTime*/ [](void* m, int32_t ms) { WAudio_SetEchoDelayTime(m, ms); },
    /*GetAudioFormat*/ [](void* m, WAVEFORMATEX* f) { return WAudio_GetAudioFormat(m, f) != 0; },
    /*GetCapEnergy*/ [](void* m) -> int32_t { return WAudio_GetCapEnergy(m); },
    /*GetPlayEnergy*/ [](void* m) -> int32_t { return WAudio_GetPlayEnergy(m); },
    /*NotifyDeviceChange*/ [](void* m) { return WAudio_NotifyAudioDeviceChange(m); },
    /*SetDeviceErrorCallback*/
    [](void* m, void* user, AudioManagerApi::DeviceErrorFn fn) { WAudio_SetDeviceErrorCallback(m, user, fn); },
};

}  // namespace

const AudioManagerApi* PlatformAudioManagerApi() { return &kPlatformApi; }

}  // namespace av_device
