/*
 * Turns a virtual audio configuration into English phrases for the user. The microphone and
 * speaker texts are built separately and joined into one status line, which also says why virtual
 * audio is in use. A separate check tells whether a device name belongs to the virtual device.
 */
#include "host/devicelines.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace host {

namespace {

// Rounds to a tenth, and %g then drops trailing zeros: 440.04 gives "440" and 440.06 gives
// "440.1". %g keeps six significant digits, so 1000000 reads "1e+06".
std::string Hz(double hz) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", std::round(hz * 10.0) / 10.0);
  return text;
}

}  // namespace

std::string VirtualMicrophoneText(const platform::audio::VirtualAudioConfig& config) {
  using Mic = platform::audio::VirtualAudioConfig::Mic;
  switch (config.mic) {
    case Mic::kSilence:
      return "a silent virtual microphone";
    case Mic::kTone:
      return "a virtual microphone playing a " + Hz(config.toneHz) + " Hz tone";
    case Mic::kBursts:
      return "a virtual microphone playing " + Hz(config.toneHz) + " Hz bursts";
    case Mic::kWav:
      return "a virtual microphone playing " + config.micWavPath + (config.micWavLoop ? " in a loop" : " once");
  }
  // Reached only when the value matches no case above.
  return "a virtual microphone";
}

std::string VirtualSpeakerText(const platform::audio::VirtualAudioConfig& config) {
  using Speaker = platform::audio::VirtualAudioConfig::Speaker;
  switch (config.speaker) {
    case Speaker::kNone:
      return "no speaker";
    case Speaker::kMemory:
      return "a virtual speaker kept in memory";
    case Speaker::kWav:
      return "a virtual speaker writing to " + config.speakerWavPath;
  }
  return "a virtual speaker";
}

std::string VirtualAudioLine(const platform::audio::VirtualAudioConfig& config, bool forced) {
  // The std::string starts the chain because two character pointers cannot be joined with +.
  return std::string("audio: ") + (forced ? "virtual audio (KORVANA_AUDIO=virtual)" : "no sound server") + "; " +
         VirtualMicrophoneText(config) + " and " + VirtualSpeakerText(config) + " are used";
}

bool IsVirtualMicrophone(const std::string& name) {
  // The names the virtual device gives its microphone.
  platform::audio::VirtualAudioDevice device;
  for (const platform::audio::AudioDeviceInfo& info : device.captureDevices()) {
    // Either field may match, but only exactly, including case.
    if (info.name == name || info.description == name) return true;
  }
  return false;
}

}  // namespace host
