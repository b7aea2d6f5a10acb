#pragma once
// Converts one picture at a time between the engine's packed and semi-planar
// formats and planar 4:2:0 ("I420", "YV12", "IYUV"), in either direction,
// with an optional vertical flip, on libyuv.
#include <cstddef>
#include <cstdint>

#include "mediacommon/mediaformats.h"

namespace WImageFilter {

// size bytes whose address is a multiple of alignment (1..255); the distance
// back to the block's start sits in the byte before it. Null on failure.
void* AlignedMalloc(size_t size, size_t alignment);
void AlignedFree(void* p);

class CImgConverterBase {
 public:
  virtual ~CImgConverterBase() = default;
  // 1 when the pair of formats can be converted, else 0.
  virtual int SetBmpInfo(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output, int vflip) = 0;
  // 0 on success; any other value is a failure and the picture must be
  // dropped (the destination may hold nothing useful).
  virtual int Convert(const uint8_t* src, uint32_t srcLen, int srcStride, uint8_t* dst, int dstStride) = 0;
  // Converts the picture of length bytes into itself; 0 on success.
  virtual int ConvertInPlace(uint8_t* picture, uint32_t length, int srcStride) = 0;
};

class TlibyuvConverter : public CImgConverterBase {
 public:
  TlibyuvConverter() = default;
  ~TlibyuvConverter() override;
  TlibyuvConverter(const TlibyuvConverter&) = delete;
  TlibyuvConverter& operator=(const TlibyuvConverter&) = delete;

  int SetBmpInfo(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output, int vflip) override;
  int Convert(const uint8_t* src, uint32_t srcLen, int srcStride, uint8_t* dst, int dstStride) override;
  int ConvertInPlace(uint8_t* picture, uint32_t length, int srcStride) override;

  bool Flip() const { return flip_ != 0; }
  bool ToPlanar() const { return toPlanar_ != 0; }
  bool ChromaSwap() const { return swap_ != 0; }
  // The libyuv FOURCCs chosen for the two sides.
  uint32_t InputFourCC() const { return in_.biCompression; }
  uint32_t OutputFourCC() const { return out_.biCompression; }

 private:
  int ConvertChecked(const uint8_t* src, size_t srcLen, int srcStride, uint8_t* dst, size_t dstCap, int dstStride);

  BITMAPINFOHEADER in_{};
  BITMAPINFOHEADER out_{};
  uint8_t flip_ = 0;
  uint8_t toPlanar_ = 0;
  uint8_t swap_ = 0;
  bool valid_ = false;
  uint8_t* work_ = nullptr;
  size_t workSize_ = 0;
};

}  // namespace WImageFilter

WImageFilter::CImgConverterBase* TImage_Convert_Create();
int TImage_Convert_SetFormat(WImageFilter::CImgConverterBase* converter, const BITMAPINFOHEADER* input,
                             const BITMAPINFOHEADER* output, int vflip);
// 0 on success; non-zero (also for a null converter) means the picture was not converted.
int TImage_Convert_Convert(WImageFilter::CImgConverterBase* converter, const uint8_t* src, uint32_t srcLen,
                           int srcStride, uint8_t* dst, int dstStride);
void TImage_Convert_Destroy(WImageFilter::CImgConverterBase** converter);
