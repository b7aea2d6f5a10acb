#pragma once
// Software decoding of every received video stream through libavcodec: the
// codec library's FFmpeg decoder rows (H.264, H.265, WMV9, VP8, VP9). Each
// call hands over one encoded frame; a libavcodec parser splits it into the
// packets the decoder takes. Pictures come out as planar 4:2:0 ("I420" or
// "YV12") of the size the decoder was opened for.
#include <cstdint>
#include <mutex>

#include "mediacommon/mediaformats.h"
#include "vcodecwrapper/vcodec.h"

struct AVCodec;

namespace FFMPEG_DEC {

// The process-wide lock around every libavcodec decoder open and close
// (several render threads may open and close decoders at once).
std::recursive_mutex& FFLock();

class FFAutoLock {
 public:
  FFAutoLock() { FFLock().lock(); }
  ~FFAutoLock() { FFLock().unlock(); }
  FFAutoLock(const FFAutoLock&) = delete;
  FFAutoLock& operator=(const FFAutoLock&) = delete;
};

// The one-time libavcodec set-up: the decoders of the codec ids below are
// looked up once per process and kept. Safe from any thread.
void FFInitOnce();
// The decoder kept for a video codec id (2, 3, 6, 7, 9), or null.
const AVCodec* FFDecoderForCodec(uint32_t codecId);

// Largest codec private data a WMV9 frame may carry (the WMV3 sequence header).
inline constexpr uint32_t kWmv9MaxPrivateData = 16;
// The marker byte in front of a WMV9 frame that carries private data.
inline constexpr uint8_t kWmv9PrivateMarker = 'I';

// How a WMV9 frame starts: one marker byte; after an "I" marker a u32
// little-endian length (at most 16) and that many bytes of private data.
struct Wmv9Prefix {
  bool hasPrivate = false;
  const uint8_t* privateData = nullptr;
  uint32_t privateLen = 0;
  uint32_t headerLen = 0;  // bytes before the compressed frame
};
// False for a frame too short for its prefix or a length above 16.
bool ParseWmv9Prefix(const uint8_t* data, uint32_t len, Wmv9Prefix* out);

// The decoder functions of one row (codec id fixed by the row).
VCodecHandle DecOpen(uint32_t codecId, const BITMAPINFOHEADER* outFormat);
bool DecDecompress(VCodecHandle handle, VideoCodecFrame* frame, bool copyOut);
void DecClose(VCodecHandle handle);

}  // namespace FFMPEG_DEC

// The codec-library rows of the five decoders.
VCodecEntry FFH264DecoderCodecEntry();
VCodecEntry FFH265DecoderCodecEntry();
VCodecEntry FFWmv9DecoderCodecEntry();
VCodecEntry FFVp8DecoderCodecEntry();
VCodecEntry FFVp9DecoderCodecEntry();
