#pragma once
// The codec library: a fixed table of video codec implementations compiled
// into the program, each described by plain functions and an information
// record, and the small function interface that lists it.
#include <cstdint>

#include "mediacommon/mediaformats.h"

// Implementation kinds (VCodecInfo::nImplType).
inline constexpr uint32_t kVCodecImplWMV9Dmo = 1;
inline constexpr uint32_t kVCodecImplXvid = 2;
inline constexpr uint32_t kVCodecImplIntelHw = 3;
inline constexpr uint32_t kVCodecImplFFmpegDecoder = 4;
inline constexpr uint32_t kVCodecImplFFmpegVideoToolbox = 8;
inline constexpr uint32_t kVCodecImplFFmpegVaapi = 9;
inline constexpr uint32_t kVCodecImplNativeDecoder = 32;
inline constexpr uint32_t kVCodecImplX264 = 35;
inline constexpr uint32_t kVCodecImplX265 = 36;
inline constexpr uint32_t kVCodecImplVPCodecPlus = 37;
inline constexpr uint32_t kVCodecImplOpenH264 = 38;

struct VCodecInfo {
  uint32_t nVersion = 0;
  uint32_t nCodecID = 0;
  uint32_t nImplType = 0;
  uint8_t bHWAccel = 0;
  uint8_t bRendersItself = 0;
  uint8_t bEncoder = 0;
  uint8_t bDecoder = 0;
  uint8_t bSVC = 0;
  char szName[67] = {};
};

using VCodecHandle = void*;

// One row of the codec library; a missing function is null.
struct VCodecEntry {
  void (*GetInfo)(VCodecInfo* out) = nullptr;
  VCodecHandle (*EncOpen)(const EncParam* param, const BITMAPINFOHEADER* format) = nullptr;
  bool (*EncCompress)(VCodecHandle handle, VideoCodecFrame* frame) = nullptr;
  // type 0: a new EncParam (value points to it); type 1: an opaque pointer.
  bool (*EncSetParam)(VCodecHandle handle, int type, const void* value) = nullptr;
  void (*EncClose)(VCodecHandle handle) = nullptr;
  VCodecHandle (*DecOpen)(void* renderContext, const BITMAPINFOHEADER* outFormat) = nullptr;
  bool (*DecDecompress)(VCodecHandle handle, VideoCodecFrame* frame, bool copyOut) = nullptr;
  void (*DecClose)(VCodecHandle handle) = nullptr;
};

// The wrappers' log function: source path, line, 0, text.
using VCodecLogCallback = void (*)(const char* file, int line, int zero, const char* text);

// Writes the number of rows (9). Answers 0.
int VCodec_GetCodecCount(int* count);
// Copies row index into out; a hardware encoder row whose trial open fails is
// handed out without EncOpen, so that it counts as absent. Answers 0, or
// 0x80070057 for a bad index or a null out.
int VCodec_GetCodecInfo(int index, VCodecEntry* out);
// Sets (null: clears) the function every wrapper logs through. Answers 0.
int VCodecWrapper_SetLogCallback(VCodecLogCallback callback);

// The trial record a hardware encoder is probed with.
EncParam VCodecTrialEncParam();
BITMAPINFOHEADER VCodecTrialFormat();
