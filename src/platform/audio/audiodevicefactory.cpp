/*
 * Chooses the audio backend and turns text settings into the configuration of the virtual one. The
 * factory tries PulseAudio first unless the environment forces the virtual device, whose settings
 * are then read from three environment variables. Each parser edits a copy of the configuration
 * and stores it only on success, so a rejected text changes nothing.
 */
#include "platform/audio/audiodevicefactory.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/audio/pulseaudiodevice.h"

namespace platform::audio {

namespace {

// Returns false so that a parser can report and leave in one statement; a null error pointer
// discards the text.
bool Fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

// A whole text as a finite decimal number.
bool ParseNumber(std::string_view text, double* out) {
  if (text.empty() || text.size() > 32) return false;
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale value would
  // reject a good number.
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  // strtod also takes hexadecimal and "inf"/"nan" forms; plain decimals only.
  for (char ch : s) {
    if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '+')) return false;
  }
  *out = v;
  return true;
}

// Empty fields are kept: "a,,b" gives three parts and an empty text gives one empty part, so
// callers may read parts[0] unchecked.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (true) {
    const size_t next = text.find(sep, pos);
    parts.push_back(text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return parts;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool ParseMicSetting(std::string_view text, VirtualAudioConfig* config, std::string* error) {
  VirtualAudioConfig c = *config;
  if (text == "silence") {
    c.mic = VirtualAudioConfig::Mic::kSilence;
  } else if (StartsWith(text, "tone:")) {
    const auto parts = Split(text.substr(5), ',');
    // The level stays at -20 when the text leaves it out, so "tone:440" means 440 Hz at -20 dBFS.
    double hz = 0, db = -20.0;
    if (parts.size() > 2 || !ParseNumber(parts[0], &hz) || (parts.size() == 2 && !ParseNumber(parts[1], &db))) {
      return Fail(error, "expected tone:HZ or tone:HZ,DBFS");
    }
    c.mic = VirtualAudioConfig::Mic::kTone;
    c.toneHz = hz;
    c.toneDbfs = db;
  } else if (StartsWith(text, "bursts:")) {
    const auto parts = Split(text.substr(7), ',');
    double v[4] = {0, 0, 0, 0};
    if (parts.size() != 4) return Fail(error, "expected bursts:HZ,DBFS,ON_MS,OFF_MS");
    for (size_t i = 0; i < 4; ++i) {
      if (!ParseNumber(parts[i], &v[i])) return Fail(error, "expected bursts:HZ,DBFS,ON_MS,OFF_MS");
    }
    c.mic = VirtualAudioConfig::Mic::kBursts;
    c.toneHz = v[0];
    c.toneDbfs = v[1];
    c.burstOnMs = v[2];
    c.burstOffMs = v[3];
  } else if (StartsWith(text, "wav:") || StartsWith(text, "wav-once:")) {
    // The two prefixes cannot be confused, as "wav-once:" has a dash where "wav:" has its colon.
    // The offsets 9 and 4 are their lengths.
    const bool once = StartsWith(text, "wav-once:");
    const std::string_view path = text.substr(once ? 9 : 4);
    if (path.empty()) return Fail(error, "no WAV file path");
    c.mic = VirtualAudioConfig::Mic::kWav;
    c.micWavPath = std::string(path);
    c.micWavLoop = !once;
  } else {
    return Fail(error, "expected silence, tone:HZ[,DBFS], bursts:HZ,DBFS,ON_MS,OFF_MS, wav:PATH or wav-once:PATH");
  }
  std::string why;
  // The check covers the whole configuration, including values set by earlier calls, not just the
  // fields changed here.
  if (!ValidateVirtualConfig(c, &why)) return Fail(error, why);
  *config = std::move(c);
  return true;
}

bool ParseSpeakerSetting(std::string_view text, VirtualAudioConfig* config, std::string* error) {
  VirtualAudioConfig c = *config;
  if (text == "none") {
    c.speaker = VirtualAudioConfig::Speaker::kNone;
  } else if (text == "memory") {
    c.speaker = VirtualAudioConfig::Speaker::kMemory;
  } else if (StartsWith(text, "wav:") && text.size() > 4) {
    c.speaker = VirtualAudioConfig::Speaker::kWav;
    c.speakerWavPath = std::string(text.substr(4));
  } else {
    return Fail(error, "expected none, memory or wav:PATH");
  }
  *config = std::move(c);
  return true;
}

bool ParseEchoSetting(std::string_view text, VirtualAudioConfig* config, std::string* error) {
  VirtualAudioConfig c = *config;
  if (text == "off") {
    // Only the flag changes; the delay, gain and tail keep their former values.
    c.echo = false;
  } else {
    const auto parts = Split(text, ',');
    double delay = 0, gain = 0, tail = 0;
    // All three numbers are required: "120,-12,200" sets a delay of 120 ms, a gain of -12 dB and a
    // tail of 200 ms.
    if (parts.size() != 3 || !ParseNumber(parts[0], &delay) || !ParseNumber(parts[1], &gain) ||
        !ParseNumber(parts[2], &tail)) {
      return Fail(error, "expected DELAY_MS,GAIN_DB,TAIL_MS or off");
    }
    c.echo = true;
    c.echoDelayMs = delay;
    c.echoGainDb = gain;
    c.echoTailMs = tail;
  }
  std::string why;
  if (!ValidateVirtualConfig(c, &why)) return Fail(error, why);
  *config = std::move(c);
  return true;
}

VirtualAudioConfig VirtualConfigFromEnvironment() {
  VirtualAudioConfig config;
  struct Var {
    const char* name;
    bool (*parse)(std::string_view, VirtualAudioConfig*, std::string*);
  };
  const Var vars[] = {{"KORVANA_AUDIO_MIC", &ParseMicSetting},
                      {"KORVANA_AUDIO_SPEAKER", &ParseSpeakerSetting},
                      {"KORVANA_AUDIO_ECHO", &ParseEchoSetting}};
  // The variables are applied in order to one configuration, so a later value builds on those
  // accepted before it. An empty variable counts as unset, and a bad one is logged without
  // stopping the rest.
  for (const Var& v : vars) {
    const char* value = std::getenv(v.name);
    if (value == nullptr || *value == '\0') continue;
    std::string why;
    if (!v.parse(value, &config, &why)) {
      AudioLog("ERR:%s: bad value \"%.200s\" (%s); the default is kept", v.name, value, why.c_str());
    }
  }
  return config;
}

// True only for "virtual". Unset, empty, "auto" and unknown values all leave the choice to the
// factory, the unknown ones with a log line.
bool VirtualAudioForced() {
  const char* value = std::getenv("KORVANA_AUDIO");
  if (value == nullptr || *value == '\0') return false;
  const std::string_view v(value);
  if (v == "virtual") return true;
  if (v != "auto") {
    AudioLog("ERR:KORVANA_AUDIO: bad value \"%.200s\" (expected virtual or auto); choosing automatically", value);
  }
  return false;
}

std::unique_ptr<AudioCoreDevice> CreateAudioCoreDevice(AudioDataCallback* delegate) {
  std::unique_ptr<AudioCoreDevice> device;
  if (!VirtualAudioForced()) {
    auto pulse = std::make_unique<PulseAudioDevice>();
    // If connecting fails, the PulseAudio object is destroyed at the end of this block and device
    // stays null, which selects the fallback below.
    if (pulse->Connect()) {
      device = std::move(pulse);
    } else {
      AudioLog("INF:no PulseAudio server answers; using the virtual audio device");
    }
  }
  if (!device) device = std::make_unique<VirtualAudioDevice>(VirtualConfigFromEnvironment());
  // Both kinds of device get the delegate here, before the caller takes ownership.
  device->setDelegate(delegate);
  return device;
}

}  // namespace platform::audio
