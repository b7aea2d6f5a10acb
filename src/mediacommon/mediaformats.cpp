#include "mediacommon/mediaformats.h"

#include "framework/lebytes.h"

namespace {

constexpr uint32_t kRates[4] = {8000, 16000, 44100, 48000};
constexpr uint32_t kDurations[4] = {10, 20, 40, 60};
constexpr uint32_t kTsMask = (1u << 27) - 1;
// Codes written for a rate or duration the header has no code for.
constexpr uint64_t kOtherRateCode = 1;
constexpr uint64_t kOtherDurationCode = 2;

uint64_t CodeOf(const uint32_t (&table)[4], uint32_t v, uint64_t other) {
  for (uint64_t i = 0; i < 4; ++i)
    if (table[i] == v) return i;
  return other;
}

struct CspFormat {
  uint32_t compression;
  uint16_t bitCount;
  uint16_t planes;
};

// Indexed by colour-space id; id 0 has no format.
constexpr CspFormat kCspFormats[] = {
    {0, 0, 0},
    {kFourCCI420, 12, 3},
    {kFourCCYV12, 12, 3},
    {kFourCCYUYV, 16, 1},
    {kFourCCUYVY, 16, 1},
    {kFourCCRGB5, 16, 1},
    {kFourCCRGB6, 16, 1},
    {kBiRGB, 24, 1},
    {kBiRGB, 32, 1},
    {kFourCCNV21, 12, 2},
    {kFourCCNV12, 12, 2},
    {kFourCCRGBA, 32, 1},
    {kFourCCBGRA, 32, 1},
};

}  // namespace

bool CspToBitmapInfo(uint32_t csp, int32_t width, int32_t height, BITMAPINFOHEADER* out) {
  if (out == nullptr || csp == 0 || csp >= sizeof kCspFormats / sizeof kCspFormats[0]) return false;
  if (width < 0 || height < 0) return false;
  const CspFormat& f = kCspFormats[csp];
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * f.bitCount / 8;
  if (bytes > UINT32_MAX) return false;
  *out = BITMAPINFOHEADER{};
  out->biWidth = width;
  out->biHeight = height;
  out->biPlanes = f.planes;
  out->biBitCount = f.bitCount;
  out->biCompression = f.compression;
  out->biSizeImage = static_cast<uint32_t>(bytes);
  return true;
}

size_t WriteVideoFrameHeader(const VideoFrameHeader& h, uint8_t* out, size_t cap) {
  if (out == nullptr || cap < kVideoFrameHeaderSize) return 0;
  if (h.codec > 15 || h.width / 8 > 4095 || h.height / 8 > 4095 || h.reserved > 3 || h.extBytes > 7) return 0;
  uint64_t w = static_cast<uint64_t>(h.codec) | (static_cast<uint64_t>(h.keyFrame) << 4) |
               (static_cast<uint64_t>(kFrameHeaderVersion) << 5) | (static_cast<uint64_t>(h.width / 8) << 8) |
               (static_cast<uint64_t>(h.height / 8) << 20) | (static_cast<uint64_t>(h.timestampMs & kTsMask) << 32) |
               (static_cast<uint64_t>(h.reserved) << 59) | (static_cast<uint64_t>(h.extBytes) << 61);
  static_assert(kVideoFrameHeaderSize == 8);
  WBASELIB::PutLe64(out, w);
  return kVideoFrameHeaderSize;
}

bool ReadVideoFrameHeader(const uint8_t* data, size_t len, VideoFrameHeader* out) {
  if (data == nullptr || out == nullptr || len < kVideoFrameHeaderSize) return false;
  const uint64_t w = WBASELIB::GetLe64(data);
  if (((w >> 5) & 7) != kFrameHeaderVersion) return false;
  const uint8_t ext = static_cast<uint8_t>(w >> 61);
  if (len - kVideoFrameHeaderSize < ext) return false;
  out->codec = static_cast<uint8_t>(w & 15);
  out->keyFrame = (w >> 4) & 1;
  out->width = static_cast<uint16_t>(((w >> 8) & 4095) * 8);
  out->height = static_cast<uint16_t>(((w >> 20) & 4095) * 8);
  out->timestampMs = static_cast<uint32_t>((w >> 32) & kTsMask);
  out->reserved = static_cast<uint8_t>((w >> 59) & 3);
  out->extBytes = ext;
  return true;
}

size_t WriteAudioFrameHeader(const AudioFrameHeader& h, uint8_t* out, size_t cap) {
  if (out == nullptr || cap < kAudioFrameHeaderSize) return 0;
  if (h.codec > 15 || h.level > 127 || h.extBytes > 7) return 0;
  const uint64_t rate = CodeOf(kRates, h.sampleRate, kOtherRateCode);
  const uint64_t dur = CodeOf(kDurations, h.durationMs, kOtherDurationCode);
  uint64_t w = static_cast<uint64_t>(h.codec) | (1ull << 4) | (rate << 6) | (static_cast<uint64_t>(h.stereo) << 8) |
               (static_cast<uint64_t>(h.level) << 9) | (static_cast<uint64_t>(h.timestampMs & kTsMask) << 16) |
               (dur << 43) | (static_cast<uint64_t>(h.extBytes) << 45);
  static_assert(kAudioFrameHeaderSize == 6);
  WBASELIB::PutLe48(out, w);
  return kAudioFrameHeaderSize;
}

bool IsAudioFrameHeader(const uint8_t* data, size_t len) {
  return data != nullptr && len >= 1 && (data[0] & 0x30) == 0x10;
}

bool ReadAudioFrameHeader(const uint8_t* data, size_t len, AudioFrameHeader* out) {
  if (out == nullptr || len < kAudioFrameHeaderSize || !IsAudioFrameHeader(data, len)) return false;
  const uint64_t w = WBASELIB::GetLe48(data);
  const uint8_t ext = static_cast<uint8_t>((w >> 45) & 7);
  if (len - kAudioFrameHeaderSize < ext) return false;
  out->codec = static_cast<uint8_t>(w & 15);
  out->sampleRate = kRates[(w >> 6) & 3];
  out->stereo = (w >> 8) & 1;
  out->level = static_cast<uint8_t>((w >> 9) & 127);
  out->timestampMs = static_cast<uint32_t>((w >> 16) & kTsMask);
  out->durationMs = kDurations[(w >> 43) & 3];
  out->extBytes = ext;
  return true;
}
