#pragma once
// The identifiers and records every media stage exchanges: codec ids, picture
// and wave formats, the parameter and frame records given to the codecs, and
// the headers in front of every encoded video frame and audio packet. The two
// headers travel over the network unchanged, so their bit layouts are wire
// formats; every multi-byte value is little-endian.
#include <cstddef>
#include <cstdint>

// Video codec ids (4 bits in the video frame header).
inline constexpr uint32_t kVideoCodecWMV9 = 2;
inline constexpr uint32_t kVideoCodecH264 = 3;
inline constexpr uint32_t kVideoCodecMPEG4 = 5;
inline constexpr uint32_t kVideoCodecVP8 = 6;
inline constexpr uint32_t kVideoCodecVP9 = 7;
inline constexpr uint32_t kVideoCodecH265 = 9;

// Colour-space ids of the capture parameters.
enum VideoCsp : uint32_t {
  kCspI420 = 1,
  kCspYV12 = 2,
  kCspYUYV = 3,
  kCspUYVY = 4,
  kCspRGB555 = 5,
  kCspRGB565 = 6,
  kCspRGB24 = 7,
  kCspRGB32 = 8,
  kCspNV21 = 9,
  kCspNV12 = 10,
  kCspRGBA = 11,
  kCspBGRA = 12,
};

// A four-character code: the little-endian number whose first byte is the
// first letter ("I420" is 0x30323449).
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
inline constexpr uint32_t kFourCCI420 = MakeFourCC('I', '4', '2', '0');
inline constexpr uint32_t kFourCCIYUV = MakeFourCC('I', 'Y', 'U', 'V');
inline constexpr uint32_t kFourCCYV12 = MakeFourCC('Y', 'V', '1', '2');
inline constexpr uint32_t kFourCCYUYV = MakeFourCC('Y', 'U', 'Y', 'V');
inline constexpr uint32_t kFourCCUYVY = MakeFourCC('U', 'Y', 'V', 'Y');
inline constexpr uint32_t kFourCCRGB5 = MakeFourCC('R', 'G', 'B', '5');
inline constexpr uint32_t kFourCCRGB6 = MakeFourCC('R', 'G', 'B', '6');
inline constexpr uint32_t kFourCCNV21 = MakeFourCC('N', 'V', '2', '1');
inline constexpr uint32_t kFourCCNV12 = MakeFourCC('N', 'V', '1', '2');
inline constexpr uint32_t kFourCCRGBA = MakeFourCC('R', 'G', 'B', 'A');
inline constexpr uint32_t kFourCCBGRA = MakeFourCC('B', 'G', 'R', 'A');
// biCompression values that are not FOURCCs.
inline constexpr uint32_t kBiRGB = 0;
inline constexpr uint32_t kBiBitFields = 3;

// Describes every raw picture handed to a codec (the DIB header layout).
struct BITMAPINFOHEADER {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: a bottom-up RGB picture
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;  // a FOURCC, or 0 for RGB
  uint32_t biSizeImage = 0;    // bytes of one picture
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

// Fills the bitmap format a colour-space id stands for at the given size
// (biSizeImage = width x height x bit count / 8). False for an id without a
// bitmap format or a size that is negative or too large to describe.
bool CspToBitmapInfo(uint32_t csp, int32_t width, int32_t height, BITMAPINFOHEADER* out);

// The encoder parameter record given to every video encoder and the codec loader.
struct EncParam {
  uint32_t nEncoderID = 0;
  uint32_t nEncoderMode = 0;  // 0 quality (VBR), 1 bit rate (CBR), 2 adaptive quality
  uint32_t nFrameRate = 0;
  uint32_t nVBRQuality = 0;
  uint32_t nQuality = 0;
  uint32_t nBitRate = 0;  // bit/s
  uint32_t nKeyFrameInterval = 0;
  uint32_t nSliceMaxSize = 0;
  uint32_t nEncoderProfile = 0;
  uint8_t cSvc = 0;
  uint8_t cTemporalLayerNum = 0;
  uint8_t cSpatialLayerNum = 0;
  uint8_t cQualityLayerNum = 0;
  uint32_t nRotation = 0;
  uint32_t nEncoderFlags = 0;  // bit 0: synchronous Intel hardware encoder
};

inline bool SameBitmapFormat(const BITMAPINFOHEADER& a, const BITMAPINFOHEADER& b) {
  return a.biSize == b.biSize && a.biWidth == b.biWidth && a.biHeight == b.biHeight && a.biPlanes == b.biPlanes &&
         a.biBitCount == b.biBitCount && a.biCompression == b.biCompression && a.biSizeImage == b.biSizeImage &&
         a.biXPelsPerMeter == b.biXPelsPerMeter && a.biYPelsPerMeter == b.biYPelsPerMeter &&
         a.biClrUsed == b.biClrUsed && a.biClrImportant == b.biClrImportant;
}

inline bool SameEncParam(const EncParam& a, const EncParam& b) {
  return a.nEncoderID == b.nEncoderID && a.nEncoderMode == b.nEncoderMode && a.nFrameRate == b.nFrameRate &&
         a.nVBRQuality == b.nVBRQuality && a.nQuality == b.nQuality && a.nBitRate == b.nBitRate &&
         a.nKeyFrameInterval == b.nKeyFrameInterval && a.nSliceMaxSize == b.nSliceMaxSize &&
         a.nEncoderProfile == b.nEncoderProfile && a.cSvc == b.cSvc && a.cTemporalLayerNum == b.cTemporalLayerNum &&
         a.cSpatialLayerNum == b.cSpatialLayerNum && a.cQualityLayerNum == b.cQualityLayerNum &&
         a.nRotation == b.nRotation && a.nEncoderFlags == b.nEncoderFlags;
}

// The two ask for different bit rates and agree on everything else.
inline bool OnlyBitRateDiffers(const EncParam& a, const EncParam& b) {
  if (a.nBitRate == b.nBitRate) return false;
  EncParam same = a;
  same.nBitRate = b.nBitRate;
  return SameEncParam(same, b);
}

// One video encode or decode call.
struct VideoCodecFrame {
  uint8_t* pIn = nullptr;
  uint32_t nInLen = 0;
  uint8_t* pOut = nullptr;
  uint32_t nOutLen = 0;  // in: capacity of pOut; out: bytes written
  uint8_t bKeyFrame = 0;
};

// Audio codec types (one byte wherever an audio codec is named; 4 bits in the
// audio header).
inline constexpr uint8_t kAudioCodecPCM = 0;
inline constexpr uint8_t kAudioCodecOpus = 1;
inline constexpr uint8_t kAudioCodecG7221 = 2;
inline constexpr uint8_t kAudioCodecAMRWB = 3;  // decoding only
inline constexpr uint8_t kAudioCodecNone = 255;

// The wave format of a RIFF file's format chunk. Every format here is 16-bit PCM.
struct WAVEFORMATEX {
  uint16_t wFormatTag = 1;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

// A tightly packed 12-bit 4:2:0 picture of w x h: I420 and YV12 keep three
// planes, NV12 and NV21 are counted as one.
inline BITMAPINFOHEADER Yuv420Format(int32_t w, int32_t h, uint32_t fourcc = kFourCCI420) {
  BITMAPINFOHEADER f;
  f.biWidth = w;
  f.biHeight = h;
  f.biPlanes = fourcc == kFourCCI420 || fourcc == kFourCCYV12 ? 3 : 1;
  f.biBitCount = 12;
  f.biCompression = fourcc;
  f.biSizeImage = static_cast<uint32_t>(static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3 / 2);
  return f;
}

// A PCM format: the block alignment and byte rate follow from the rate,
// channels and sample width.
inline WAVEFORMATEX PcmWaveFormat(uint32_t rate, uint16_t channels, uint16_t bits = 16) {
  WAVEFORMATEX f{};
  f.wFormatTag = 1;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// The audio processor's creation record.
struct AudioEncParam {
  uint32_t nCodecType = kAudioCodecNone;  // only the low byte is read
  WAVEFORMATEX wfInput;                    // the PCM the device delivers
  WAVEFORMATEX wfEncode;                   // the PCM the codec encodes
};

// The creation record of every audio encoder and decoder.
struct AudioCodecParam {
  uint8_t nCodecType = 0;
  uint32_t nBitRate = 0;  // bit/s
  uint32_t nSampleRate = 0;
  uint32_t nBitsPerSample = 0;
  uint32_t nChannels = 0;
};

// One audio encode or decode call (and the audio processor's encode call).
struct AudioCodecFrame {
  uint8_t* pIn = nullptr;
  uint32_t nInLen = 0;
  uint32_t nInUsed = 0;  // out: bytes consumed
  uint8_t* pOut = nullptr;
  uint32_t nOutSize = 0;  // capacity of pOut
  uint32_t nOutLen = 0;   // out: bytes written
};

// Video frame header: one little-endian 64-bit word, then `extBytes` bytes.
inline constexpr size_t kVideoFrameHeaderSize = 8;
// Audio frame header: a little-endian u32 then u16, then `extBytes` bytes.
inline constexpr size_t kAudioFrameHeaderSize = 6;
inline constexpr uint8_t kFrameHeaderVersion = 1;
// The older version-0 headers: 7 bytes for video, 6 for audio.
inline constexpr uint32_t kVideoHeaderV0Size = 7;
inline constexpr uint32_t kAudioHeaderV0Size = 6;

// The fields of the video frame header.
struct VideoFrameHeader {
  uint8_t codec = 0;  // 4 bits
  bool keyFrame = false;
  uint16_t width = 0;        // pixels; written as width / 8, so at most 32767
  uint16_t height = 0;       // pixels; written as height / 8
  uint32_t timestampMs = 0;  // kept modulo 2^27
  uint8_t reserved = 0;      // 2 bits the sessions carry through untouched
  uint8_t extBytes = 0;      // 0..7 extension bytes after the word
};

// The fields of the audio packet header.
struct AudioFrameHeader {
  uint8_t codec = 0;           // 4 bits
  uint32_t sampleRate = 8000;  // 8000, 16000, 44100 or 48000 (others are written as 16000)
  bool stereo = false;
  uint8_t level = 0;           // 0..127
  uint32_t timestampMs = 0;    // kept modulo 2^27
  uint32_t durationMs = 20;    // 10, 20, 40 or 60 (others are written as 40)
  uint8_t extBytes = 0;        // 0..7
};

// Writes the header into out (capacity cap). Answers the bytes written (the
// header alone; the extension bytes are the caller's), or 0 when a field
// cannot be represented or out is too small. A picture size that is not a
// multiple of 8 is written rounded down.
size_t WriteVideoFrameHeader(const VideoFrameHeader& h, uint8_t* out, size_t cap);
size_t WriteAudioFrameHeader(const AudioFrameHeader& h, uint8_t* out, size_t cap);

// Parses the header of a frame of len bytes. False when the frame is shorter
// than the header plus its extension bytes, or is not a version-1 header of
// that kind.
bool ReadVideoFrameHeader(const uint8_t* data, size_t len, VideoFrameHeader* out);
bool ReadAudioFrameHeader(const uint8_t* data, size_t len, AudioFrameHeader* out);
// True when the first byte marks a version-1 audio header (bit 4 set, bit 5 clear).
bool IsAudioFrameHeader(const uint8_t* data, size_t len);
