#pragma once
// Every video encoder and decoder is reached through this layer: the codec
// loader sorts the codec library's rows into fixed slots and lists the usable
// implementations with their priorities; the selection functions pick one
// for a codec id, preferring hardware while the configured number of
// hardware slots allows, and fall back to software.
#include <cstdint>
#include <set>

#include "mediacommon/mediaformats.h"
#include "vcodecwrapper/vcodec.h"

struct IConfigCenter;

namespace WVideo {

// The codec library as the loader reads it.
struct VCodecLibrary {
  int (*GetCodecCount)(int* count) = nullptr;
  int (*GetCodecInfo)(int index, VCodecEntry* out) = nullptr;
  int (*SetLogCallback)(VCodecLogCallback callback) = nullptr;
};
// The library compiled into the program.
VCodecLibrary BuiltInCodecLibrary();

struct VCodecListEntry {
  uint32_t nCodecID = 0;
  uint32_t nPriority = 0;
  const VCodecEntry* pEntry = nullptr;
  char szName[96] = {};
  uint8_t bHWAccel = 0;
  uint8_t bEncoder = 0;
  uint8_t bNative = 0;
  uint8_t bSVC = 0;
};

class CVideoCodecLoader {
 public:
  static constexpr int kSlotCount = 31;
  static constexpr int kMaxListEntries = 48;

  // Reads the built-in library once; later calls do nothing. Answers 1.
  int Load(void* module);
  // Reads the given library in place of whatever was loaded before (tests
  // give a library with rows of their own). Answers 1.
  int LoadFrom(void* module, const VCodecLibrary& library);
  bool IsLoaded() const { return loaded_; }
  const VCodecEntry* FindCodec(uint32_t codecId, bool isEncoder, bool isHWAccel, bool isSVC) const;
  const char* GetCodecName(const VCodecEntry* entry) const;
  void Unload();

  int ListCount() const { return listCount_; }
  const VCodecListEntry& ListEntry(int i) const { return list_[i]; }

 private:
  void Reset();

  VCodecEntry slots_[kSlotCount]{};
  bool filled_[kSlotCount]{};
  VCodecListEntry list_[kMaxListEntries]{};
  int listCount_ = 0;
  bool loaded_ = false;
};

// The process-wide loader.
CVideoCodecLoader& VideoCodecLoader();

// Counts hardware encoders and decoders in use against the limits
// "nerova.video.gpu.enc.num" and "nerova.video.gpu.dec.num" of the
// configuration centre, and remembers codecs whose hardware encoder failed.
class CHWAccController {
 public:
  static CHWAccController& Instance();

  void SetConfigCenter(IConfigCenter* config);
  IConfigCenter* ConfigCenter();
  bool IncreaseCurHWAccEncoder();
  void DecreaseCurHWAccEncoder();
  bool IncreaseCurHWAccDecoder();
  void DecreaseCurHWAccDecoder();
  void SetUnSupportedEncCodecID(uint32_t codecId);
  bool IsUnSupportedEncCodecID(uint32_t codecId);
  void SetUnSupportedDecCodecID(uint32_t codecId);
  bool IsUnSupportedDecCodecID(uint32_t codecId);
  // Tests only: forgets the unsupported marks.
  void ResetForTesting();

 private:
  bool Increase(const char* key, bool encoder);
  void Decrease(const char* key, bool encoder);
};

}  // namespace WVideo

struct VideoCodecHandle {
  const VCodecEntry* entry = nullptr;
  VCodecHandle handle = nullptr;
  uint8_t bRendersItself = 0;
};
using VideoEncoderHandle = VideoCodecHandle;
using VideoDecoderHandle = VideoCodecHandle;

VideoEncoderHandle VIDEO_Encode_StartCompress(const EncParam* param, const BITMAPINFOHEADER* format,
                                              bool softwareOnly = false);
bool VIDEO_Encode_Compress(const VideoEncoderHandle& handle, VideoCodecFrame* frame);
void VIDEO_Encode_StopCompress(VideoEncoderHandle& handle);
// Hands new parameters to the open implementation (its re-configure); false
// when it is not open, has none or refuses them.
bool VIDEO_Encode_Reconfigure(const VideoEncoderHandle& handle, const EncParam* param);
// The codec id of the open implementation, 255 when not open.
uint32_t VIDEO_Encode_GetCodecID(const VideoEncoderHandle& handle);
bool VIDEO_IsCodecOpen(const VideoCodecHandle& handle);

VideoDecoderHandle VIDEO_Decode_StartDecompress(int codecId, void* renderContext, const BITMAPINFOHEADER* outFormat);
VideoDecoderHandle VIDEO_Decode_StartDecompress(int codecId, const BITMAPINFOHEADER* outFormat);
bool VIDEO_Decode_Decompress(const VideoDecoderHandle& handle, VideoCodecFrame* frame);
bool VIDEO_Decode_DecompressEx(const VideoDecoderHandle& handle, VideoCodecFrame* frame, bool copyOut);
void VIDEO_Decode_StopDecompress(VideoDecoderHandle& handle);
