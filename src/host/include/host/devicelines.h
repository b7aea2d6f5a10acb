#pragma once
// What the user is told about the devices the room really uses when they are
// stand-ins: the virtual audio device (no sound server, or asked for) and
// the pattern camera (no camera found).
#include <string>

#include "platform/audio/virtualaudiodevice.h"

namespace host {

// The virtual microphone and speaker in words, e.g. "a silent virtual
// microphone", "no speaker".
std::string VirtualMicrophoneText(const platform::audio::VirtualAudioConfig& config);
std::string VirtualSpeakerText(const platform::audio::VirtualAudioConfig& config);

// The line said when the room's audio runs on the virtual device: forced
// when the environment asked for it, else no sound server answered.
std::string VirtualAudioLine(const platform::audio::VirtualAudioConfig& config, bool forced);

// Whether a microphone of that name is the virtual device's.
bool IsVirtualMicrophone(const std::string& name);

// The line said when the camera the room opens is the pattern camera
// because no camera was found.
inline constexpr const char* kNoCameraLine = "video: no camera found; sending a test pattern";

}  // namespace host
