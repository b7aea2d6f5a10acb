#include "waudiofilter/audioformat.h"

#include <cstring>

#include "framework/lebytes.h"

namespace audio_filter {

void InitWaveFormat(WAVEFORMATEX* format, uint32_t sampleRate, uint16_t channels) {
  if (!format) return;
  format->nChannels = channels;
  format->nSamplesPerSec = sampleRate;
  UpdateWaveFormat(format);
}

void UpdateWaveFormat(WAVEFORMATEX* format) {
  if (!format) return;
  format->wFormatTag = 1;
  format->wBitsPerSample = 16;
  format->cbSize = 0;
  format->nBlockAlign = static_cast<uint16_t>(format->nChannels * 2);
  format->nAvgBytesPerSec = static_cast<uint32_t>(uint64_t{format->nChannels} * 2 * format->nSamplesPerSec);
}

uint32_t WaveFormatBytesForMs(const WAVEFORMATEX& format, uint32_t ms) {
  return static_cast<uint32_t>(uint64_t{ms} * format.nAvgBytesPerSec / 1000);
}

bool IsValidWavHeader(const uint8_t* header, size_t len) {
  if (!header || len < 44) return false;
  if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0 ||
      std::memcmp(header + 12, "fmt ", 4) != 0 || std::memcmp(header + 36, "data", 4) != 0) {
    return false;
  }
  if (WBASELIB::GetLe16(header + 34) != 16) return false;
  const uint16_t channels = WBASELIB::GetLe16(header + 22);
  if (channels != 1 && channels != 2) return false;
  switch (WBASELIB::GetLe32(header + 24)) {
    case 8000:
    case 16000:
    case 32000:
    case 44100:
    case 48000:
      break;
    default:
      return false;
  }
  return WBASELIB::GetLe16(header + 20) == 1;
}

}  // namespace audio_filter
