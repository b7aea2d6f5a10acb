/*
 * Holds a framebuffer in the output's pixel format and draws into it pixels that arrive in another
 * format. Setting either format or the colour map feeds setupTranslation, which picks a table
 * layout and a matching row function; the drawing calls then only look values up. Three states
 * matter to them: formats equal, so the base class draws directly; formats different with a row
 * function, so pixels are translated; formats different without one, so those calls draw nothing.
 * I420 pictures bypass the tables and go through a separate converter straight into the storage
 * format.
 */
#include "pixerbuffer.h"

#include <algorithm>
#include <cstring>

#include "mediacommon/mediaformats.h"
#include "rdr/exception.h"
#include "rfb/desktoplimits.h"
#include "wvideo/imageconverter.h"

namespace vncview {

namespace {

// Bits above this in a pixel field come from a damaged format: such a field
// reads as 0 rather than shifting past the pixel's width.
constexpr int kMaxShift = 31;

// Works on the low 16 bits only: 0x1234 becomes 0x3412, and anything above them is dropped.
inline uint32_t swap16(uint32_t v) { return ((v & 0xff) << 8) | ((v >> 8) & 0xff); }
inline uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// Copies through memcpy because pixel data may start at any byte address, where a direct typed
// read would be undefined behaviour.
template <typename T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Narrows to the storage width, so a 16-bit pixel keeps just the low half of its table entry.
template <typename T>
inline void store(uint8_t* p, uint32_t v) {
  const T t = static_cast<T>(v);
  std::memcpy(p, &t, sizeof(T));
}

// The field of pixel at shift with maximum max (0 for a shift no pixel has).
inline uint32_t field(uint32_t pixel, int shift, int max) {
  if (shift < 0 || shift > kMaxShift || max <= 0) return 0;
  // The maximum doubles as the bit mask, which works for maxima of the form 2^n - 1 such as 31 or
  // 63.
  return (pixel >> shift) & static_cast<uint32_t>(max);
}

}  // namespace

// Derives shifts and maxima from the channel masks. For 16 bits, red 0xF800 gives shift 11 and
// maximum 31, green shift 5 and maximum 63, blue shift 0 and maximum 31, with depth 16. Another
// compression or bit count above 8 leaves the masks 0, and the result then has no usable channel.
rfb::PixelFormat PixelFormatFromBitmap(int bitCount, uint32_t compression) {
  uint32_t masks[3] = {0, 0, 0};
  if (compression == kBiRGB || compression == kBiBitFields) {
    if (bitCount == 15) {
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bitCount == 16) {
      masks[0] = 0xF800, masks[1] = 0x07E0, masks[2] = 0x001F;
    } else if (bitCount == 24 || bitCount == 32) {
      masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    }
  }
  if (bitCount <= 8) {
    // An 8-bit palette format.
    return rfb::PixelFormat(8, 8, false, false);
  }
  int shifts[3] = {0, 0, 0};
  int maxima[3] = {0, 0, 0};
  for (int i = 0; i < 3; i++) {
    // The count-trailing-zeros builtin is undefined for 0, so an absent channel keeps shift 0 and
    // maximum 0. The depth below guards its own builtin the same way.
    if (masks[i] == 0) continue;
    shifts[i] = __builtin_ctz(masks[i]);
    maxima[i] = static_cast<int>(masks[i] >> shifts[i]);
  }
  const uint32_t all = masks[0] | masks[1] | masks[2];
  const int depth = all ? 32 - __builtin_clz(all) : 0;
  // Rounds up to a storable pixel size: 15 bits become 16 with depth 15, and 24 bits become 32
  // with depth 24.
  int bpp = std::max(bitCount, depth);
  bpp = bpp <= 16 ? 16 : 32;
  return rfb::PixelFormat(bpp, depth, false, true, maxima[0], maxima[1], maxima[2], shifts[0], shifts[1], shifts[2]);
}

rfb::PixelFormat NativeRgb565() { return PixelFormatFromBitmap(16, kBiRGB); }

// With both formats equal no translation is set up, and with 0 bits per pixel reallocate makes no
// storage, so sizes can be recorded before an output format is known. The object also serves as
// its own colour map.
PixerBuffer::PixerBuffer(rfb::LogChannel& log, bool keepSizeOnEmpty)
    : vlog_(log), keepSizeOnEmpty_(keepSizeOnEmpty) {
  // Both formats start with every field 0, and there are no pixels yet.
  const rfb::PixelFormat zero(0, 0, false, false);
  format = zero;
  inPF_ = zero;
  colourmap = this;
}

// The converter is made on demand by putImageI420 and kept for reuse until here.
PixerBuffer::~PixerBuffer() { TImage_Convert_Destroy(&i420_); }

// Components are on a 0 to 65535 scale; an index outside the map reads as black instead of
// touching memory past it.
void PixerBuffer::getColourMapEntry(int index, int* r, int* g, int* b) const {
  if (index < 0 || index >= kColourMapSize) {
    *r = *g = *b = 0;
    return;
  }
  *r = colourMap_[index][0];
  *g = colourMap_[index][1];
  *b = colourMap_[index][2];
}

// Stores the entry and, when the current table was built from the map, recomputes that one table
// entry instead of the whole table. Pixels already in the framebuffer keep their old colour, and
// an index outside the map is ignored.
void PixerBuffer::setColourMapEntry(int index, int r, int g, int b) {
  if (index < 0 || index >= kColourMapSize) return;
  colourMap_[index][0] = r;
  colourMap_[index][1] = g;
  colourMap_[index][2] = b;
  // A colour-map in format translates through the map: keep its table
  // entry in step.
  if (translate_ && !inPF_.trueColour && (kind_ == Kind::Full || kind_ == Kind::Indexed32) &&
      static_cast<size_t>(index) < table_.size()) {
    // Must give the same value as mapEntry in buildTable, byte order included, or an entry changed
    // later would differ from one present when the table was built.
    table_[static_cast<size_t>(index)] = outComponent(static_cast<uint32_t>(r) & 0xffff, 65535, format.redMax,
                                                      format.redShift) |
                                         outComponent(static_cast<uint32_t>(g) & 0xffff, 65535, format.greenMax,
                                                      format.greenShift) |
                                         outComponent(static_cast<uint32_t>(b) & 0xffff, 65535, format.blueMax,
                                                      format.blueShift);
    if (format.bigEndian) {
      uint32_t& e = table_[static_cast<size_t>(index)];
      e = format.bitsPerPixel == 16 ? swap16(e) : swap32(e);
    }
  }
}

// Formats

void PixerBuffer::storeInPF(const rfb::PixelFormat& in) {
  inPF_ = in;
  if (in.bitsPerPixel <= 8 && in.trueColour) {
    vlog_.info("creating %d-bit TrueColour palette", in.depth);
    // Depth 6 fills 64 entries; the bounds keep the shift valid and the index inside the map for
    // any depth.
    const int entries = in.depth >= 8 ? kColourMapSize : (in.depth <= 0 ? 1 : 1 << in.depth);
    for (int i = 0; i < entries; i++) {
      const int shifts[3] = {in.redShift, in.greenShift, in.blueShift};
      const int maxima[3] = {in.redMax, in.greenMax, in.blueMax};
      for (int c = 0; c < 3; c++) {
        const int max = maxima[c];
        // Scales the field to 16 bits, rounding to nearest: 3 of 7 gives (3 * 65535 + 3) / 7 =
        // 28086. The product is taken in 64 bits so that a large maximum cannot overflow it.
        colourMap_[i][c] =
            max > 0 ? static_cast<int>((static_cast<int64_t>(field(static_cast<uint32_t>(i), shifts[c], max)) * 65535 +
                                        max / 2) /
                                       max)
                    : 0;
      }
    }
    if (format.bitsPerPixel <= 8) {
      vlog_.debug("refreshing palette");
    } else {
      vlog_.error("refresh palette called for truecolour DIB");
    }
  }
}

// Changes the source side alone: storage and its pixels stay, and only the translation is rebuilt.
// It may be called before there is an output format; the table is then built by the later setPF.
void PixerBuffer::setInPF(const rfb::PixelFormat& in) {
  if (in == inPF_) return;
  storeInPF(in);
  setupTranslation();
  vlog_.debug("setPF,in format bpp = %d,depth = %d", in.bitsPerPixel, in.depth);
}

// Sets both formats and rebuilds the translation once, after both are in place. An output format
// of another pixel size is refused before anything changes, so the source format is not taken
// either.
void PixerBuffer::setPF(const rfb::PixelFormat& in, const rfb::PixelFormat& out) {
  if (in == inPF_ && out == format) {
    vlog_.debug("pixel format unchanged by setPF()");
    return;
  }
  // Storage is 16 or 32 bits a pixel: the translators write nothing else.
  if (out.bitsPerPixel != 16 && out.bitsPerPixel != 32) {
    vlog_.debug("Invalid out pixel format,bpp = %d.", out.bitsPerPixel);
    return;
  }
  if (in != inPF_) storeInPF(in);
  if (out != format) {
    format = out;
    // The old pixels are in the old output format and cannot be carried over, so the same size
    // starts again zeroed.
    reallocate(width_, height_, false);
  }
  setupTranslation();
  vlog_.debug("setPF,in format bpp = %d,depth = %d,out format bpp = %d,depth = %d", in.bitsPerPixel, in.depth,
              out.bitsPerPixel, out.depth);
}

// Resizing keeps the overlapping top-left part and zeroes the rest. With keepSizeOnEmpty_ a zero
// width or height clears the picture but leaves the dimensions and storage as they were.
void PixerBuffer::setSize(int width, int height) {
  if (width == width_ && height == height_) {
    vlog_.debug("size unchanged by setSize()");
    return;
  }
  if (keepSizeOnEmpty_ && (width == 0 || height == 0)) {
    if (data) std::memset(data, 0, pixelBytes());
    return;
  }
  // Comes before reallocate so that the size is checked before memory is requested for it.
  rfb::checkDesktopSize(width, height);
  reallocate(width, height, true);
}

// Replaces the storage with rows packed at the new width. keep is only valid while the pixel
// format is unchanged, since the rows are copied as raw bytes. The size is recorded even when no
// storage results.
void PixerBuffer::reallocate(int width, int height, bool keep) {
  // Without a storage format this is 0, so no bytes are allocated and data stays null; 640 by 480
  // at 16 bits takes 614400 bytes.
  const size_t bpp = format.bitsPerPixel == 16 || format.bitsPerPixel == 32 ? format.bitsPerPixel / 8 : 0;
  const size_t bytes = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * bpp;
  // Allocated before the old block is freed, both because rows are copied from it and because a
  // throwing allocation then leaves the old pixels in place.
  uint8_t* fresh = bytes ? new uint8_t[bytes]() : nullptr;
  if (keep && fresh && data) {
    const int w = std::min(width, width_);
    const int h = std::min(height, height_);
    for (int y = 0; y < h; y++) {
      std::memcpy(fresh + static_cast<size_t>(y) * width * bpp, data + static_cast<size_t>(y) * stride_ * bpp,
                  static_cast<size_t>(w) * bpp);
    }
  }
  if (ownsData) delete[] data;
  data = fresh;
  ownsData = fresh != nullptr;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  stride_ = width_;
}

// Translation

uint32_t PixerBuffer::outComponent(uint32_t value, uint32_t inMax, int outMax, int outShift) const {
  if (inMax == 0 || outMax <= 0 || outShift < 0 || outShift > kMaxShift) return 0;
  const uint64_t scaled = (static_cast<uint64_t>(value) * static_cast<uint64_t>(outMax) + inMax / 2) / inMax;
  return static_cast<uint32_t>(scaled << outShift);
}

// Must run after every change of either format. The old table and row function are cleared first,
// so both the early return and the exception leave row_ null, which the table-based drawing calls
// take as nothing to draw.
void PixerBuffer::setupTranslation() {
  translate_ = inPF_ != format;
  kind_ = Kind::None;
  row_ = nullptr;
  table_.clear();
  if (!translate_) return;
  if ((format.bitsPerPixel != 16 && format.bitsPerPixel != 32) ||
      (inPF_.bitsPerPixel != 8 && inPF_.bitsPerPixel != 16 && inPF_.bitsPerPixel != 32)) {
    // Nothing to translate into (no storage format yet) or from.
    return;
  }
  // The row functions read source pixels in host order and never swap them. One-byte pixels have
  // no byte order, so they are exempt.
  if (inPF_.bitsPerPixel > 8 && inPF_.bigEndian) throw rdr::Exception("Internal error: inPF is not native endian");
  buildTable();
}

// Chooses the layout by source format: one entry per value for 8 and 16 bits, three small channel
// tables for 32-bit true colour, where a full table would need 2^32 entries, and the map itself
// for 32-bit colour-map pixels.
void PixerBuffer::buildTable() {
  const bool out16 = format.bitsPerPixel == 16;
  // Entries are stored already swapped for a big-endian output, so the per-pixel loops need no
  // byte-order test.
  auto order = [&](uint32_t v) { return format.bigEndian ? (out16 ? swap16(v) : swap32(v)) : v; };
  auto mapEntry = [&](int i) {
    return order(outComponent(static_cast<uint32_t>(colourMap_[i][0]) & 0xffff, 65535, format.redMax,
                              format.redShift) |
                 outComponent(static_cast<uint32_t>(colourMap_[i][1]) & 0xffff, 65535, format.greenMax,
                              format.greenShift) |
                 outComponent(static_cast<uint32_t>(colourMap_[i][2]) & 0xffff, 65535, format.blueMax,
                              format.blueShift));
  };

  if (inPF_.bitsPerPixel == 32) {
    if (!inPF_.trueColour) {
      // Colour-map pixels of 32 bits: the first 256 values index the map.
      table_.resize(kColourMapSize);
      for (int i = 0; i < kColourMapSize; i++) table_[static_cast<size_t>(i)] = mapEntry(i);
      kind_ = Kind::Indexed32;
      row_ = out16 ? &RowIndexed32<uint16_t> : &RowIndexed32<uint32_t>;
      return;
    }
    const int maxima[3] = {inPF_.redMax, inPF_.greenMax, inPF_.blueMax};
    const int shifts[3] = {inPF_.redShift, inPF_.greenShift, inPF_.blueShift};
    const int outMax[3] = {format.redMax, format.greenMax, format.blueMax};
    const int outShift[3] = {format.redShift, format.greenShift, format.blueShift};
    uint32_t masks[3];
    int effShift[3];
    size_t sizes[3];
    for (int c = 0; c < 3; c++) {
      // An unusable channel gets mask 0, shift 0 and a single zero entry, so the row loop can
      // treat it like the others without a branch or an invalid shift.
      const bool usable = maxima[c] > 0 && shifts[c] >= 0 && shifts[c] <= kMaxShift;
      masks[c] = usable ? static_cast<uint32_t>(maxima[c]) : 0;
      effShift[c] = usable ? shifts[c] : 0;
      sizes[c] = static_cast<size_t>(masks[c]) + 1;
    }
    // One vector holds red, then green, then blue. With maxima of 255 that is 768 entries, with
    // green starting at 256 and blue at 512.
    table_.assign(sizes[0] + sizes[1] + sizes[2], 0);
    greenOffset_ = sizes[0];
    blueOffset_ = sizes[0] + sizes[1];
    const size_t offsets[3] = {0, greenOffset_, blueOffset_};
    for (int c = 0; c < 3; c++) {
      for (size_t k = 0; k < sizes[c]; k++) {
        table_[offsets[c] + k] = order(outComponent(static_cast<uint32_t>(k), masks[c], outMax[c], outShift[c]));
      }
    }
    redMask_ = masks[0], greenMask_ = masks[1], blueMask_ = masks[2];
    redShift_ = effShift[0], greenShift_ = effShift[1], blueShift_ = effShift[2];
    kind_ = Kind::Components;
    row_ = out16 ? &RowComponents<uint16_t> : &RowComponents<uint32_t>;
    return;
  }

  // 8 or 16 bits: one entry per pixel value.
  const size_t entries = size_t{1} << inPF_.bitsPerPixel;
  table_.assign(entries, 0);
  if (inPF_.trueColour) {
    for (size_t i = 0; i < entries; i++) {
      const uint32_t v = static_cast<uint32_t>(i);
      table_[i] = order(
          outComponent(field(v, inPF_.redShift, inPF_.redMax), static_cast<uint32_t>(std::max(inPF_.redMax, 0)),
                       format.redMax, format.redShift) |
          outComponent(field(v, inPF_.greenShift, inPF_.greenMax),
                       static_cast<uint32_t>(std::max(inPF_.greenMax, 0)), format.greenMax, format.greenShift) |
          outComponent(field(v, inPF_.blueShift, inPF_.blueMax), static_cast<uint32_t>(std::max(inPF_.blueMax, 0)),
                       format.blueMax, format.blueShift));
    }
  } else {
    // Through the colour map; values past its 256 entries stay black.
    for (size_t i = 0; i < entries && i < static_cast<size_t>(kColourMapSize); i++) {
      table_[i] = mapEntry(static_cast<int>(i));
    }
  }
  kind_ = Kind::Full;
  if (inPF_.bitsPerPixel == 8) {
    row_ = out16 ? &RowFull<uint8_t, uint16_t> : &RowFull<uint8_t, uint32_t>;
  } else {
    row_ = out16 ? &RowFull<uint16_t, uint16_t> : &RowFull<uint16_t, uint32_t>;
  }
}

// InT must have the source pixel size the table was built for, as it alone bounds the index.
template <typename InT, typename OutT>
void PixerBuffer::RowFull(const PixerBuffer& self, const uint8_t* src, uint8_t* dst, int width) {
  const uint32_t* table = self.table_.data();
  for (int x = 0; x < width; x++) {
    store<OutT>(dst + x * sizeof(OutT), table[load<InT>(src + x * sizeof(InT))]);
  }
}

// Adds the three channel entries, which equals OR as long as the output fields do not overlap.
// With 8-bit channels at shifts 16, 8 and 0, 0xFF8040 becomes 0xF800 + 0x0400 + 0x0008 = 0xFC08 in
// RGB 5-6-5.
template <typename OutT>
void PixerBuffer::RowComponents(const PixerBuffer& self, const uint8_t* src, uint8_t* dst, int width) {
  const uint32_t* red = self.table_.data();
  const uint32_t* green = red + self.greenOffset_;
  const uint32_t* blue = red + self.blueOffset_;
  const uint32_t rm = self.redMask_, gm = self.greenMask_, bm = self.blueMask_;
  const int rs = self.redShift_, gs = self.greenShift_, bs = self.blueShift_;
  for (int x = 0; x < width; x++) {
    const uint32_t p = load<uint32_t>(src + x * 4);
    store<OutT>(dst + x * sizeof(OutT), red[(p >> rs) & rm] + green[(p >> gs) & gm] + blue[(p >> bs) & bm]);
  }
}

// A 32-bit value can lie far outside the map, so each pixel is range-checked and values from 256
// up turn black.
template <typename OutT>
void PixerBuffer::RowIndexed32(const PixerBuffer& self, const uint8_t* src, uint8_t* dst, int width) {
  const uint32_t* table = self.table_.data();
  for (int x = 0; x < width; x++) {
    const uint32_t p = load<uint32_t>(src + x * 4);
    store<OutT>(dst + x * sizeof(OutT), p < static_cast<uint32_t>(kColourMapSize) ? table[p] : 0);
  }
}

// Single-pixel counterpart of the row functions for solid fills; each case must match its row
// function, or fills and images of the same colour would differ.
uint32_t PixerBuffer::translatePixel(uint32_t pixel) const {
  switch (kind_) {
    case Kind::Full:
      // The table size is a power of two, so the mask drops any bits above the source pixel's
      // width and keeps the index in range.
      return table_[pixel & (table_.size() - 1)];
    case Kind::Components: {
      const uint32_t* red = table_.data();
      return red[(pixel >> redShift_) & redMask_] + red[greenOffset_ + ((pixel >> greenShift_) & greenMask_)] +
             red[blueOffset_ + ((pixel >> blueShift_) & blueMask_)];
    }
    case Kind::Indexed32:
      return pixel < static_cast<uint32_t>(kColourMapSize) ? table_[pixel] : 0;
    case Kind::None:
      break;
  }
  return 0;
}

// Both row distances are in bytes, while width counts pixels. Callers must have checked that row_
// is set, and clipped the destination themselves.
void PixerBuffer::translateRows(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes, int width,
                                int height) const {
  for (int y = 0; y < height; y++) {
    row_(*this, src, dst, width);
    src += srcRowBytes;
    dst += dstRowBytes;
  }
}

// Drawing

void PixerBuffer::fillSolid(const rfb::Rect& r, uint32_t pixel) {
  if (!translate_) {
    FullFramePixelBuffer::fillSolid(r, pixel);
    return;
  }
  if (!row_) return;
  FullFramePixelBuffer::fillSolid(r, translatePixel(pixel));
}

void PixerBuffer::maskSolid(const rfb::Rect& r, uint32_t pixel, const void* mask) {
  if (!translate_) {
    FullFramePixelBuffer::maskSolid(r, pixel, mask);
    return;
  }
  if (!row_) return;
  FullFramePixelBuffer::maskSolid(r, translatePixel(pixel), mask);
}

// Translates the whole rectangle, including parts outside the framebuffer, into a packed scratch
// image, because the base class expects pixels and mask laid out for the full rectangle. The
// scratch buffer is kept between calls.
void PixerBuffer::maskImage(const rfb::Rect& r, const void* pixels, const void* mask) {
  if (!translate_) {
    FullFramePixelBuffer::maskImage(r, pixels, mask);
    return;
  }
  if (!row_ || !pixels || r.is_empty() || r.intersect(getRect()).is_empty()) return;
  // No larger than the desktop: the translated copy must be affordable.
  if (!rfb::desktopSizeAllowed(r.width(), r.height())) return;
  const size_t inBytes = static_cast<size_t>(inPF_.bitsPerPixel / 8);
  const size_t outBytes = static_cast<size_t>(bytesPerPixel());
  scratch_.resize(static_cast<size_t>(r.area()) * outBytes);
  translateRows(static_cast<const uint8_t*>(pixels), static_cast<size_t>(r.width()) * inBytes, scratch_.data(),
                static_cast<size_t>(r.width()) * outBytes, r.width(), r.height());
  FullFramePixelBuffer::maskImage(r, scratch_.data(), mask);
}

// Translates directly into the framebuffer without a scratch copy, so it clips here. stride counts
// source pixels per row, and 0 or less means rows packed at the rectangle's width.
void PixerBuffer::putImageTranslated(const rfb::Rect& r, const void* pixels, int stride) {
  if (!pixels || !data) return;
  if (!translate_) {
    FullFramePixelBuffer::putImage(r, pixels, stride);
    return;
  }
  if (!row_) return;
  const rfb::Rect cr = r.intersect(getRect());
  if (cr.is_empty()) return;
  const size_t inBytes = static_cast<size_t>(inPF_.bitsPerPixel / 8);
  const size_t srcStride = static_cast<size_t>(stride > 0 ? stride : r.width());
  // Skips the clipped rows and columns: a packed rectangle 10 wide at x = -2, y = -1 starts 1 * 10
  // + 2 = 12 pixels into the source.
  const uint8_t* src = static_cast<const uint8_t*>(pixels) +
                       (static_cast<size_t>(cr.tl.y - r.tl.y) * srcStride + static_cast<size_t>(cr.tl.x - r.tl.x)) *
                           inBytes;
  int dstStride = 0;
  uint8_t* dst = pixelsForWrite(cr, &dstStride);
  if (!dst) return;
  translateRows(src, srcStride * inBytes, dst, static_cast<size_t>(dstStride) * bytesPerPixel(), cr.width(),
                cr.height());
}

// Returns true only when the picture was converted. Unlike the other drawing calls it does not
// clip: the rectangle must lie wholly inside the framebuffer, with even sides because the chroma
// planes have half the width and height.
bool PixerBuffer::putImageI420(const rfb::Rect& r, const uint8_t* picture, size_t length) {
  const int w = r.width();
  const int h = r.height();
  if (!picture || !data || r.is_empty() || !r.enclosed_by(getRect()) || (w & 1) || (h & 1)) return false;
  // A full-size luma plane plus two quarter-size chroma planes: 16 by 16 needs 256 + 64 + 64 = 384
  // bytes.
  const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2;
  if (length < need) return false;
  if (!i420_) {
    i420_ = TImage_Convert_Create();
    if (!i420_) {
      vlog_.error("TImage_Convert_Create failed.");
      return false;
    }
  }
  if (!i420Ready_ || !(r == lastI420Rect_)) {
    // Cleared before the attempt so that a failed set-up is tried again on the next picture, even
    // for the same rectangle.
    i420Ready_ = false;
    BITMAPINFOHEADER in{};
    in.biSize = 40;
    in.biWidth = w;
    in.biHeight = h;
    in.biPlanes = 1;
    in.biBitCount = 12;
    in.biCompression = kFourCCI420;
    in.biSizeImage = static_cast<uint32_t>(need);
    BITMAPINFOHEADER out{};
    out.biSize = 40;
    out.biWidth = w;
    out.biHeight = h;
    out.biPlanes = 1;
    out.biBitCount = static_cast<uint16_t>(format.bitsPerPixel);
    // The bit count alone cannot tell 5-6-5 from 5-5-5, so a green maximum of 63 decides between
    // the two 16-bit layouts.
    out.biCompression = format.bitsPerPixel == 16 ? (format.greenMax == 63 ? kFourCCRGB6 : kFourCCRGB5) : kFourCCRGBA;
    // The capacity is checked here (the rectangle lies inside the buffer),
    // not by the converter, which would count whole strides for every row.
    out.biSizeImage = 0;
    // RGB is a bottom-up layout to the converter; the framebuffer is top row
    // first, so the rows are turned over.
    if (TImage_Convert_SetFormat(i420_, &in, &out, 1) != 1) {
      vlog_.error("TImage_Convert_SetFormat failed.");
      return false;
    }
    vlog_.debug("Image size changed,width = %d,height = %d,TImage_Convert_SetFormat success.", w, h);
    lastI420Rect_ = r;
    i420Ready_ = true;
  }
  int dstStride = 0;
  uint8_t* dst = pixelsForWrite(r, &dstStride);
  if (!dst) return false;
  // The framebuffer stride is counted in pixels and is turned into bytes for the converter, whose
  // result 0 is reported as success.
  return TImage_Convert_Convert(i420_, picture, static_cast<uint32_t>(length), w, dst,
                                dstStride * bytesPerPixel()) == 0;
}

}  // namespace vncview
