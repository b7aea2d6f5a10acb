#pragma once
// What the two-client audio tests send and how they read what was heard:
// tone bursts that start at whole periods of the monotonic clock, and a
// speaker recording whose first sample's monotonic time is known, so that a
// burst's onset in the recording gives the mouth-to-ear delay.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/audiosignals.h"

namespace hosttest::twoclient {

// Bursts of 300 ms every 1.5 s at -20 dBFS (peak; a tone level of -20 dBFS).
inline constexpr double kBurstDbfs = -20.0;
inline constexpr int kBurstOnMs = 300;
inline constexpr int kBurstOffMs = 1200;
inline constexpr int64_t kPeriodNs = int64_t{kBurstOnMs + kBurstOffMs} * 1000000;
inline constexpr int kRate = 16000;
// Bursts each speaker must have played before the clients leave.
inline constexpr size_t kBurstsWanted = 4;

struct Party {
  std::string name;
  double hz = 0;
  std::string home;  // documents folder, ends with '/'
  std::string speaker = home + "speaker.wav";
};

// The microphone's burst setting (as the virtual device and the tone
// generator of the sound-server tests take it).
inline std::string BurstSpec(double hz) {
  char text[96];
  std::snprintf(text, sizeof(text), "bursts:%g,%g,%d,%d", hz, kBurstDbfs, kBurstOnMs, kBurstOffMs);
  return text;
}

inline std::vector<std::string> VirtualAudioEnv(const Party& p) {
  // Cameras stay closed: these tests measure sound, and video's work would
  // only add to the delay they bound.
  return {"KORVANA_CAMERA=off", "KORVANA_AUDIO=virtual", "KORVANA_AUDIO_MIC=" + BurstSpec(p.hz),
          "KORVANA_AUDIO_SPEAKER=wav:" + p.speaker, "KORVANA_AUDIO_ECHO=off"};
}

// The samples of a mono 16-bit WAV file that may still be being written:
// the header's sizes are not filled in yet, the samples follow its 44 bytes.
inline testing_support::Pcm ReadGrowingWav(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  testing_support::Pcm out;
  if (bytes.size() <= 44) return out;
  out.resize((bytes.size() - 44) / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<uint8_t>(bytes[44 + 2 * i]);
    const auto hi = static_cast<uint8_t>(bytes[45 + 2 * i]);
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  }
  return out;
}

// Onsets of bursts of hz: sample indexes where the tone starts after at
// least 300 ms without it. The level is measured over 10 ms windows every
// 1 ms; a window at -10 dB of the burst level is about a third full, so the
// onset lies two thirds of a window past the window's start.
inline std::vector<size_t> Onsets(const testing_support::Pcm& x, double hz) {
  constexpr size_t kWindow = kRate / 100;
  constexpr size_t kHop = kRate / 1000;
  constexpr size_t kQuiet = kRate * 300 / 1000;
  std::vector<size_t> onsets;
  bool on = false;
  size_t quietSince = 0;  // the recording's start counts as unknown
  for (size_t i = 0; i + kWindow <= x.size(); i += kHop) {
    const double level = testing_support::ToneLevelDbfs(x.data() + i, kWindow, hz, kRate);
    if (!on && level > kBurstDbfs - 10.0) {
      on = true;
      if (i >= quietSince + kQuiet) onsets.push_back(i + kWindow * 2 / 3);
    } else if (on && level < kBurstDbfs - 16.0) {
      on = false;
      quietSince = i + kWindow;
    }
  }
  return onsets;
}

struct Heard {
  size_t bursts = 0;
  double toneDbfs = -200;  // median over the bursts of the talker's tone
  double loudestDbfs = -200;  // the loudest burst's
  double peakDbfs = -200;     // the loudest 50 ms of any burst's steady middle
  double ownDbfs = -200;   // the loudest of the listener's own tone there
  double delayMs = 0;      // median mouth-to-ear delay
  double minDelayMs = 0, maxDelayMs = 0;
};

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The sample of a burst microphone at clock time ns (the same bursts as the
// virtual device's "bursts:" microphone: on at whole periods, 2 ms ramps).
inline int16_t BurstSample(int64_t ns, double hz) {
  constexpr int64_t kOnNs = int64_t{kBurstOnMs} * 1000000;
  constexpr double kRampNs = 2e6;
  const int64_t in = ((ns % kPeriodNs) + kPeriodNs) % kPeriodNs;
  if (in >= kOnNs) return 0;
  const double ramp = std::min({1.0, static_cast<double>(in) / kRampNs, static_cast<double>(kOnNs - in) / kRampNs});
  const double amp = 32767.0 * std::pow(10.0, kBurstDbfs / 20.0);
  return static_cast<int16_t>(std::lrint(ramp * amp * std::sin(6.283185307179586 * hz * (static_cast<double>(in) * 1e-9))));
}

// Measures the talker's bursts in what the listener's speaker played, whose
// sample 0 was heard at firstNs of the monotonic clock.
inline bool AnalyseSpeaker(const testing_support::Pcm& samples, int64_t firstNs, const Party& listener,
                           const Party& talker, Heard* heard, std::string* error) {
  std::vector<double> tone, delay;
  double own = -200;
  for (const size_t onset : Onsets(samples, talker.hz)) {
    // The burst's steady middle.
    const size_t from = onset + kRate * 50 / 1000;
    const size_t length = kRate * 200 / 1000;
    if (from + length > samples.size()) continue;
    tone.push_back(testing_support::ToneLevelDbfs(samples.data() + from, length, talker.hz, kRate));
    // Whole cycles of both tones fit 50 ms.
    for (size_t at = from; at + kRate / 20 <= from + length; at += kRate / 100)
      heard->peakDbfs = std::max(heard->peakDbfs, testing_support::ToneLevelDbfs(samples.data() + at, kRate / 20, talker.hz, kRate));
    own = std::max(own, testing_support::ToneLevelDbfs(samples.data() + from, length, listener.hz, kRate));
    // Bursts leave the microphone at whole periods of the clock.
    const int64_t heardNs = firstNs + static_cast<int64_t>(onset) * 1000000000 / kRate;
    delay.push_back(static_cast<double>(heardNs % kPeriodNs) / 1e6);
  }
  heard->bursts = tone.size();
  if (tone.empty()) {
    *error = "no burst of " + std::to_string(talker.hz) + " Hz heard by " + listener.name;
    return false;
  }
  heard->toneDbfs = Median(tone);
  heard->loudestDbfs = *std::max_element(tone.begin(), tone.end());
  heard->ownDbfs = own;
  heard->delayMs = Median(delay);
  heard->minDelayMs = *std::min_element(delay.begin(), delay.end());
  heard->maxDelayMs = *std::max_element(delay.begin(), delay.end());
  return true;
}

// Reads the listener's finished speaker recording of the virtual device
// and its clock and measures the talker's bursts in it.
inline bool Analyse(const Party& listener, const Party& talker, Heard* heard, std::string* error) {
  testing_support::Wav wav;
  if (!testing_support::ReadWav(listener.speaker, &wav, error)) return false;
  if (wav.rate != kRate || wav.channels != 1) {
    *error = "speaker recording is " + std::to_string(wav.rate) + " Hz, " + std::to_string(wav.channels) + " channels";
    return false;
  }
  long long firstNs = -1;
  if (FILE* f = std::fopen((listener.speaker + ".clock").c_str(), "r")) {
    if (std::fscanf(f, "%lld", &firstNs) != 1) firstNs = -1;
    std::fclose(f);
  }
  if (firstNs < 0) {
    *error = "no clock beside the speaker recording";
    return false;
  }
  return AnalyseSpeaker(wav.samples, firstNs, listener, talker, heard, error);
}

}  // namespace hosttest::twoclient
