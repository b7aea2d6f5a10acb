/*
 * Converts pictures between planar 4:2:0 and packed, semi-planar or other planar layouts; at least
 * one side has to be planar. Setting the formats fixes direction, chroma order and flip and stores
 * libyuv's format codes. Each conversion then checks sizes, strides and buffer lengths against
 * that state before libyuv writes anything. In-place conversion reads from an aligned copy that
 * the converter keeps for the next call. Formats must be set first, and calls on one converter
 * must not overlap, since its state is unlocked.
 */
#include "wvideo/imageconverter.h"

#include <cstdlib>
#include <utility>
#include <cstring>
#include <limits>

#include "libyuv/convert.h"
#include "libyuv/convert_from.h"
#include "libyuv/video_common.h"
#include "wvideo/videolog.h"

namespace WImageFilter {

void* AlignedMalloc(size_t size, size_t alignment) {
  // The distance back to the block must fit the byte before the result.
  if (alignment == 0 || alignment > 255 || size > std::numeric_limits<size_t>::max() - alignment) return nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(size + alignment));
  if (block == nullptr) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(block);
  // Never 0, which leaves room for the stored byte: with alignment 64 and start % 64 == 16 the
  // offset is 48, and a block that is already aligned still moves by 64.
  const size_t offset = alignment - (start % alignment);  // 1..alignment
  uint8_t* p = block + offset;
  p[-1] = static_cast<uint8_t>(offset);
  return p;
}

void AlignedFree(void* p) {
  if (p == nullptr) return;
  auto* q = static_cast<uint8_t*>(p);
  // The stored distance leads back to the address malloc gave, so p must come from AlignedMalloc
  // and the byte before it must be unchanged.
  std::free(q - q[-1]);
}

namespace {

bool IsPlanar(uint32_t c) { return c == kFourCCI420 || c == kFourCCYV12 || c == kFourCCIYUV; }

// The libyuv FOURCC of a picture format and whether its rows run bottom-up.
bool MapFourCC(const BITMAPINFOHEADER& f, uint32_t* fourcc, bool* bottomUp) {
  const uint32_t c = f.biCompression;
  *bottomUp = true;
  // The bit count alone picks the format here; no colour masks are read. These pictures keep the
  // bottom-up row order of a Windows bitmap.
  if (c == kBiRGB || c == kBiBitFields) {
    switch (f.biBitCount) {
      case 15: *fourcc = libyuv::FOURCC_RGBO; return true;
      case 16: *fourcc = libyuv::FOURCC_RGBP; return true;
      case 24: *fourcc = libyuv::FOURCC_24BG; return true;
      case 32: *fourcc = libyuv::FOURCC_ARGB; return true;
      default: return false;
    }
  }
  if (c == kFourCCRGB5) { *fourcc = libyuv::FOURCC_RGBO; return true; }
  if (c == kFourCCRGB6) { *fourcc = libyuv::FOURCC_RGBP; return true; }
  // Camera and view pictures: top-down, bytes B,G,R,A and R,G,B,A in memory
  // (libyuv's ARGB and ABGR).
  if (c == kFourCCBGRA) { *fourcc = libyuv::FOURCC_ARGB; *bottomUp = false; return true; }
  if (c == kFourCCRGBA) { *fourcc = libyuv::FOURCC_ABGR; *bottomUp = false; return true; }
  if (c == libyuv::FOURCC_BGR3 || c == libyuv::FOURCC_24BG || c == libyuv::FOURCC_RAW) {
    *fourcc = c;
    return true;
  }
  *bottomUp = false;
  if (c == libyuv::FOURCC_HDYC || c == kFourCCIYUV || c == kFourCCYUYV || c == kFourCCUYVY || c == kFourCCI420 ||
      c == kFourCCNV12 || c == kFourCCNV21 || c == kFourCCYV12 || c == libyuv::FOURCC_YUY2) {
    *fourcc = c;
    return true;
  }
  if (c == MakeFourCC('V', '4', '2', '2')) { *fourcc = libyuv::FOURCC_YUY2; return true; }
  return false;
}

// Bytes of one row of a packed picture, 0 for a semi-planar or unknown one.
size_t PackedRowBytes(uint32_t canonical, int width) {
  const size_t w = static_cast<size_t>(width);
  switch (canonical) {
    case libyuv::FOURCC_ARGB:
    case libyuv::FOURCC_ABGR:
      return w * 4;
    case libyuv::FOURCC_24BG:
    case libyuv::FOURCC_RAW:
      return w * 3;
    case libyuv::FOURCC_RGBO:
    case libyuv::FOURCC_RGBP:
      return w * 2;
    case libyuv::FOURCC_YUY2:
    case libyuv::FOURCC_UYVY:
      // Two pixels share four bytes, so an odd width rounds up: width 5 takes 12 bytes.
      return ((w + 1) / 2) * 4;
    default:
      return 0;
  }
}

bool IsSemiPlanar(uint32_t canonical) { return canonical == libyuv::FOURCC_NV12 || canonical == libyuv::FOURCC_NV21; }

// Bounds the byte counts: 16384 x 16384 pixels of 4 bytes are 2^30, which still fits a 32-bit int.
constexpr int kMaxSide = 16384;

}  // namespace

TlibyuvConverter::~TlibyuvConverter() { AlignedFree(work_); }

int TlibyuvConverter::SetBmpInfo(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output, int vflip) {
  if (input == nullptr || output == nullptr) return 0;
  WVIDEO_LOG("TlibyuvConverter::SetBmpInfo,set converter format,input compression = %u,bitcount = %d,output "
             "compression = %u,bitcount = %d,vflip = %d.\n",
             input->biCompression, input->biBitCount, output->biCompression, output->biBitCount, vflip);
  uint8_t toPlanar = 0;
  const BITMAPINFOHEADER* planar = nullptr;
  const BITMAPINFOHEADER* other = nullptr;
  // The input is tested first, so planar to planar runs as a conversion from planar.
  if (IsPlanar(input->biCompression)) {
    planar = input;
    other = output;
  } else if (IsPlanar(output->biCompression)) {
    toPlanar = 1;
    planar = output;
    other = input;
  } else {
    WVIDEO_LOG("TlibyuvConverter::SetBmpInfo,failed to set converter format,invalid input or output compression.");
    return 0;
  }
  toPlanar_ = toPlanar;
  swap_ = planar->biCompression == kFourCCYV12 ? 1 : 0;
  in_ = *input;
  out_ = *output;
  // Stays false when either format cannot be mapped, and Convert then refuses. The returns further
  // up leave an earlier format in force.
  valid_ = false;
  uint32_t inFourCC = 0;
  uint32_t outFourCC = 0;
  bool inBottomUp = false;
  bool outBottomUp = false;
  if (!MapFourCC(*input, &inFourCC, &inBottomUp) || !MapFourCC(*output, &outFourCC, &outBottomUp)) return 0;
  in_.biCompression = inFourCC;
  out_.biCompression = outFourCC;
  const bool otherBottomUp = other == input ? inBottomUp : outBottomUp;
  // Planar pictures are top-down, so rows are reversed when the other side is bottom-up or a flip
  // is asked for, but not when both hold: 24-bit RGB gives 1 with vflip 0 and 0 with vflip 1.
  flip_ = static_cast<uint8_t>((vflip != 0) ^ otherBottomUp);
  valid_ = true;
  return 1;
}

int TlibyuvConverter::Convert(const uint8_t* src, uint32_t srcLen, int srcStride, uint8_t* dst, int dstStride) {
  // The output header's biSizeImage serves as the capacity of dst. When it is 0 the length check
  // cannot fail, and the caller must provide room for the whole result.
  return ConvertChecked(src, srcLen, srcStride, dst, out_.biSizeImage != 0 ? out_.biSizeImage : SIZE_MAX,
                        dstStride);
}

int TlibyuvConverter::ConvertChecked(const uint8_t* src, size_t srcLen, int srcStride, uint8_t* dst, size_t dstCap,
                                     int dstStride) {
  const int inW = in_.biWidth;
  const int inH = in_.biHeight;
  const int outW = out_.biWidth;
  const int outH = out_.biHeight;
  auto refuse = [](const char* why) {
    WVIDEO_LOG("TlibyuvConverter::Convert,failed to convert data,invalid param. (%s)", why);
    return -1;
  };
  if (inW == 0 || inH == 0 || outW == 0 || outH == 0 || src == nullptr || dst == nullptr) return refuse("empty");
  if (!valid_) return refuse("no format");
  if (inW < 0 || inH < 0 || outW < 0 || outH < 0 || inW > kMaxSide || inH > kMaxSide || outW > kMaxSide ||
      outH > kMaxSide)
    return refuse("size");

  if (toPlanar_) {
    // Planar 4:2:0 planes of stride / 2 each hold a quarter of the Y plane:
    // only even sizes and strides fit.
    if ((outW & 1) || (outH & 1) || dstStride < outW || (dstStride & 1)) return refuse("planar size");
    // A smaller output cuts a part out of the picture; nothing is scaled.
    if (outW > inW || outH > inH) return refuse("crop larger than picture");
    const uint32_t fourcc = libyuv::CanonicalFourCC(in_.biCompression);
    size_t need = 0;
    if (IsSemiPlanar(fourcc)) {
      const size_t aw = (static_cast<size_t>(inW) + 1) & ~size_t{1};
      // Odd sides round up to whole chroma pairs: 5 x 3 needs 6 * 3 + 6 * 2 = 30 bytes. Source
      // rows count as tightly packed in this direction, and srcStride is not used.
      need = aw * inH + aw * ((static_cast<size_t>(inH) + 1) / 2);
    } else {
      const size_t row = PackedRowBytes(fourcc, inW);
      if (row == 0) return refuse("format");
      need = row * inH;
    }
    if (srcLen < need) return refuse("short source");
    // With stride 640 and height 480 the Y plane takes 307200 bytes and each chroma plane 76800,
    // 460800 in all.
    const size_t ySize = static_cast<size_t>(dstStride) * outH;
    if (dstCap < ySize + ySize / 2) return refuse("short destination");
    uint8_t* y = dst;
    uint8_t* u = dst + ySize;
    uint8_t* v = u + ySize / 4;
    // YV12 stores V before U, so the two pointers trade places while libyuv still writes I420.
    if (swap_) std::swap(u, v);
    // A negative source height is how libyuv is told to flip.
    return libyuv::ConvertToI420(src, srcLen, y, dstStride, u, dstStride / 2, v, dstStride / 2, 0, 0, inW,
                                 flip_ ? -inH : inH, outW, outH, libyuv::kRotate0, in_.biCompression);
  }

  // From planar: the source holds an inW x inH picture with the given stride.
  if ((inW & 1) || (inH & 1) || (outW & 1) || (outH & 1) || srcStride < inW || (srcStride & 1))
    return refuse("planar size");
  if (outW > inW || outH > inH) return refuse("crop larger than picture");
  const size_t ySize = static_cast<size_t>(srcStride) * inH;
  if (srcLen < ySize + ySize / 2) return refuse("short source");
  const uint32_t fourcc = libyuv::CanonicalFourCC(out_.biCompression);
  size_t need = 0;
  int stride = dstStride;
  if (fourcc == libyuv::FOURCC_I420 || fourcc == libyuv::FOURCC_YV12) {
    // A stride of 0 or less asks for tightly packed rows, here and in the branches below.
    if (stride <= 0) stride = outW;
    if (stride < outW || (stride & 1)) return refuse("destination stride");
    need = static_cast<size_t>(stride) * outH * 3 / 2;
  } else if (IsSemiPlanar(fourcc)) {
    if (stride <= 0) stride = outW;
    if (stride < outW) return refuse("destination stride");
    need = static_cast<size_t>(stride) * outH * 3 / 2;
  } else {
    const size_t row = PackedRowBytes(fourcc, outW);
    if (row == 0) return refuse("format");
    if (stride <= 0) stride = static_cast<int>(row);
    if (static_cast<size_t>(stride) < row) return refuse("destination stride");
    need = static_cast<size_t>(stride) * outH;
  }
  if (dstCap < need) return refuse("short destination");
  const uint8_t* y = src;
  const uint8_t* u = src + ySize;
  const uint8_t* v = u + ySize / 4;
  if (swap_) std::swap(u, v);
  int yStride = srcStride;
  int cStride = srcStride / 2;
  if (flip_) {
    // Flip through the source rows: libyuv then writes every destination
    // layout, semi-planar ones included, in its ordinary order.
    y += static_cast<size_t>(outH - 1) * srcStride;
    // Starts at the last row that will be used and walks up. The row comes from outH, so a crop
    // keeps the top of the source: with outH 240, Y starts at row 239 and chroma at row 119.
    u += static_cast<size_t>(outH / 2 - 1) * cStride;
    v += static_cast<size_t>(outH / 2 - 1) * cStride;
    yStride = -yStride;
    cStride = -cStride;
  }
  return libyuv::ConvertFromI420(y, yStride, u, cStride, v, cStride, dst, stride, outW, outH, out_.biCompression);
}

int TlibyuvConverter::ConvertInPlace(uint8_t* picture, uint32_t length, int srcStride) {
  if (in_.biCompression == out_.biCompression && in_.biBitCount == out_.biBitCount && !flip_) return 0;
  if (picture == nullptr || length == 0) return -1;
  // The copy only ever grows and is reused for smaller pictures; the destructor frees it.
  if (workSize_ < length) {
    AlignedFree(work_);
    work_ = static_cast<uint8_t*>(AlignedMalloc(length, 64));
    // A size of 0 after a failed allocation makes the next call try again instead of copying to
    // null.
    workSize_ = work_ != nullptr ? length : 0;
    if (work_ == nullptr) return -1;
  }
  std::memcpy(work_, picture, length);
  // A planar result has rows of one byte per pixel; packed rows hold the bit count.
  const int dstStride = IsPlanar(libyuv::CanonicalFourCC(out_.biCompression)) || toPlanar_
                            ? out_.biWidth
                            : out_.biWidth * out_.biBitCount / 8;
  // length is also the capacity, so a result larger than the source is refused: a 4 x 2 I420
  // picture has 12 bytes, while its ARGB form needs 32.
  return ConvertChecked(work_, length, srcStride, picture, length, dstStride);
}

}  // namespace WImageFilter

WImageFilter::CImgConverterBase* TImage_Convert_Create() { return new WImageFilter::TlibyuvConverter(); }

// Success is 1 here but 0 in TImage_Convert_Convert. A null converter gives the failure value of
// each call, and the headers may be null too while it is logged.
int TImage_Convert_SetFormat(WImageFilter::CImgConverterBase* converter, const BITMAPINFOHEADER* input,
                             const BITMAPINFOHEADER* output, int vflip) {
  if (converter == nullptr) {
    WVIDEO_LOG("Failed to set converter format,input compression = %u,bitcount = %d,output compression = "
               "%u,bitcount = %d.\n",
               input ? input->biCompression : 0u, input ? input->biBitCount : 0, output ? output->biCompression : 0u,
               output ? output->biBitCount : 0);
    return 0;
  }
  return converter->SetBmpInfo(input, output, vflip);
}

int TImage_Convert_Convert(WImageFilter::CImgConverterBase* converter, const uint8_t* src, uint32_t srcLen,
                           int srcStride, uint8_t* dst, int dstStride) {
  if (converter == nullptr) return -1;
  return converter->Convert(src, srcLen, srcStride, dst, dstStride);
}

// Clears the caller's pointer after the delete, so a second call does nothing.
void TImage_Convert_Destroy(WImageFilter::CImgConverterBase** converter) {
  if (converter == nullptr || *converter == nullptr) return;
  delete *converter;
  *converter = nullptr;
}
