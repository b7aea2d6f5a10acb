#pragma once
// Types shared by the audio and video device interfaces.
#include <cstdint>

#include "framework/wtypes.h"

// The shared play clock of a sync group; owned by the media processor, only
// passed through the device interfaces.
class IPlaySyncTime;

// Receives the play delay of a render or play source; implemented by the
// media receivers, only passed through the device interfaces.
class IReversedDataCb;

// Receives the minimum bit rate a video source can live with; implemented by
// the media senders, only passed through the device interfaces.
class IBandwidthAdaptationRangeChange;

// Longest device name (wide characters, including the terminating NUL) that
// the device components hand out.
inline constexpr uint32_t kAvDeviceNameMaxChars = 512;

// The media environment component ("AVEnv"); its query hands out the media
// telemetry monitor.
struct IAVEnv : public IUnknown {};
inline constexpr GUID IID_IAVEnv = {0x140c4e0c, 0xdc72, 0x4ae2, {0xb5, 0x97, 0xd3, 0x63, 0xf3, 0x65, 0x9d, 0x30}};
