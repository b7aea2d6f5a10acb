#pragma once
// The audio module's flat interface: one audio manager per audio engine over
// the platform's audio device. Every function that takes a handle tolerates
// a null one (it does nothing and answers the value given in its comment).
#include <cstdint>

#include "mediacommon/mediaformats.h"
#include "waudio/aecprocessor.h"
#include "waudio/waudiolog.h"

struct IComponentFactory;

// Parameters of WAudio_SetParam / WAudio_GetParam (values are 4 bytes, except
// 4128, 8 bytes).
enum : uint32_t {
  AUDIO_PARAM_AEC = 4097,
  AUDIO_PARAM_NS = 4098,
  AUDIO_PARAM_VAD = 4099,
  AUDIO_PARAM_AGC = 4100,
  AUDIO_PARAM_AEC_STATUS = 4103,
  AUDIO_PARAM_MIC_VOLUME = 4106,
  AUDIO_PARAM_SPEAKER_VOLUME = 4107,
  AUDIO_PARAM_MIC_MUTE = 4108,
  AUDIO_PARAM_SPEAKER_MUTE = 4109,
  AUDIO_PARAM_LOOPBACK_REF = 4120,
  AUDIO_PARAM_PREPROCESS = 4129,
};

using WAudioHandle = void*;
// kind 1: raw device audio in the capture device format, before any
// processing; kind 0: processed audio in the application format.
using WAudioCaptureCallback = void (*)(void* user, int kind, const void* data, uint32_t bytes);
// Must fill `bytes` bytes of application-format audio into buffer.
using WAudioPlayCallback = void (*)(void* user, WAudioHandle manager, void* buffer, uint32_t bytes);
// code 1: delay found (value in ms); 0: detection failed (0) or could not
// start (-1); 2: the test file ended (0).
using WAudioDelayCallback = waudio::DelayDetectCallback;
// The platform device stopped on its own (its sound server went away, a
// stream failed): no audio flows until the side is started again. Called on
// the device's audio thread; it must return at once and must not call back
// into the manager.
using WAudioDeviceErrorCallback = void (*)(void* user, const char* reason);

void WAudio_Initialize(void* module, waudio::WAudioLogFunc log, IComponentFactory* factory);
void WAudio_InitializeEnv();
void WAudio_Release();
WAudioHandle WAudio_Create();
void WAudio_Destroy(WAudioHandle h);
int WAudio_InitBeforeRun(WAudioHandle h, const WAVEFORMATEX* appFormat);  // [0]
int WAudio_StartCapture(WAudioHandle h, int deviceId, void* user, WAudioCaptureCallback cb);  // [0]
void WAudio_StopCapture(WAudioHandle h);
int WAudio_StartPlay(WAudioHandle h, int deviceId, void* user, WAudioPlayCallback cb);  // [0]
void WAudio_StopPlay(WAudioHandle h);
bool WAudio_SetParam(WAudioHandle h, uint32_t id, void* value, uint32_t size);  // [false]
bool WAudio_GetParam(WAudioHandle h, uint32_t id, void* value, uint32_t size);  // [false]
int WAudio_GetCapDeviceCount(WAudioHandle h);   // [0]
int WAudio_GetPlayDeviceCount(WAudioHandle h);  // [0]
int WAudio_GetCapDefaultDevice(WAudioHandle h);   // [-1]
int WAudio_GetPlayDefaultDevice(WAudioHandle h);  // [-1]
// The name's length in characters, -1 for a null or too small (< 32) buffer
// or an unknown index.
int WAudio_GetCapDeviceName(WAudioHandle h, int index, wchar_t* name, int size);   // [-1]
int WAudio_GetPlayDeviceName(WAudioHandle h, int index, wchar_t* name, int size);  // [-1]
// Re-reads the device lists; true when they changed.
bool WAudio_NotifyAudioDeviceChange(WAudioHandle h);  // [false]
void WAudio_StartDelayDetect(WAudioHandle h, const char* fileName, int nameLength, void* user,
                             WAudioDelayCallback cb);
void WAudio_StopDelayDetect(WAudioHandle h);
void WAudio_SetEchoDelayTime(WAudioHandle h, int ms);
// Registers (null: removes) the receiver of device failures.
void WAudio_SetDeviceErrorCallback(WAudioHandle h, void* user, WAudioDeviceErrorCallback cb);
int WAudio_GetAudioFormat(WAudioHandle h, WAVEFORMATEX* format);  // [0]
int WAudio_GetCapEnergy(WAudioHandle h);   // [0]
int WAudio_GetPlayEnergy(WAudioHandle h);  // [0]
