/*
 * Encodes a rectangle as ZRLE: tiles of up to 64 x 64 pixels, each written in the form estimated
 * to be smallest, all passed through one zlib stream. encodeRect reads the tiles, TileWriter picks
 * and writes the form into zos_, and the compressed bytes collect in mos_. They are held back
 * because the rectangle's final height and byte count, which precede them, are known only at the
 * end. The zlib state carries over from one rectangle to the next, so the receiver must inflate
 * them in the same order.
 */
#include "rfb/zrleencoder.h"

#include <algorithm>
#include <cstring>

#include "rdr/exception.h"
#include "rfb/configuration.h"
#include "rfb/connparams.h"
#include "rfb/encodings.h"
#include "rfb/pixelbuffer.h"
#include "rfb/pixelformat.h"
#include "rfb/smsgwriter.h"

namespace rfb {

IntParameter zlibLevel("ZlibLevel", "Zlib compression level", 9);

namespace {

enum class Compact { Full, LowThree, HighThree };

// How a 32-bit pixel travels, decided exactly as the decoder decides it.
Compact compactForm(const PixelFormat& pf) {
  if (pf.bitsPerPixel != 32) return Compact::Full;
  auto fits = [](int max, int shift) {
    // Shifting by a negative count or past the type's width is undefined; such a shift is
    // acceptable only for a channel with no bits.
    if (shift < 0 || shift > 31) return max == 0;
    return (static_cast<uint64_t>(static_cast<uint32_t>(max)) << shift) < (1ull << 24);
  };
  const bool low = fits(pf.redMax, pf.redShift) && fits(pf.greenMax, pf.greenShift) && fits(pf.blueMax, pf.blueShift);
  const bool high = pf.redShift >= 8 && pf.greenShift >= 8 && pf.blueShift >= 8;
  // Maxima of 255 with shifts 16, 8, 0 stay below 1 << 24, so a little-endian pixel drops its top
  // byte. Shifts 24, 16, 8 leave the bottom byte unused and give HighThree. Big-endian order swaps
  // the two results.
  if ((low && !pf.bigEndian) || (high && pf.bigEndian)) return Compact::LowThree;
  if ((low && pf.bigEndian) || (high && !pf.bigEndian)) return Compact::HighThree;
  return Compact::Full;
}

// Up to 127 colours in the order met; a 128th marks the tile as having too
// many for a palette.
struct TilePalette {
  // The palette size shares the tile's mode byte with the run-length flag 128, which leaves seven
  // bits.
  static constexpr int kMax = 127;
  uint32_t colours[kMax];
  int size = 0;
  bool overflow = false;
  int lookup(uint32_t c) const {
    for (int i = 0; i < size; i++)
      if (colours[i] == c) return i;
    return -1;
  }
  void insert(uint32_t c) {
    // After an overflow the palette is no longer complete, so callers must check the flag before
    // using size or lookup().
    if (overflow || lookup(c) >= 0) return;
    if (size == kMax) {
      overflow = true;
      return;
    }
    colours[size++] = c;
  }
};

class TileWriter {
 public:
  TileWriter(rdr::OutStream* os, int bytesPerPixel, Compact form) : os_(os), bpp_(bytesPerPixel), form_(form) {}

  int compactBytes() const { return form_ == Compact::Full ? bpp_ : 3; }

  void pixel(uint32_t p) {
    switch (form_) {
      // Lowest byte first, as the decoder reassembles it: 0x00112233 goes out as 33, 22, 11.
      case Compact::LowThree:
        os_->writeU8(static_cast<rdr::U8>(p));
        os_->writeU8(static_cast<rdr::U8>(p >> 8));
        os_->writeU8(static_cast<rdr::U8>(p >> 16));
        return;
      case Compact::HighThree:
        os_->writeU8(static_cast<rdr::U8>(p >> 8));
        os_->writeU8(static_cast<rdr::U8>(p >> 16));
        os_->writeU8(static_cast<rdr::U8>(p >> 24));
        return;
      case Compact::Full:
        if (bpp_ == 1) os_->writeU8(static_cast<rdr::U8>(p));
        else if (bpp_ == 2) os_->writeOpaque16(static_cast<rdr::U16>(p));
        else os_->writeOpaque32(p);
        return;
    }
  }

  // Writes the length less one as bytes of 255 and a last byte below 255, which ends the number. A
  // run of 300 becomes 255, 44; a run of 256 becomes 255, 0, where the zero is needed as the end
  // mark.
  void runLength(int len) {
    len -= 1;
    while (len >= 255) {
      os_->writeU8(255);
      len -= 255;
    }
    os_->writeU8(static_cast<rdr::U8>(len));
  }

  // Scans the tile once to count runs and colours, estimates the size of each form before zlib,
  // then writes the cheapest. Pixels are taken as one sequence, so a run may continue from one row
  // into the next.
  template <typename T>
  void tile(const T* data, int w, int h) {
    const int n = w * h;
    TilePalette ph;
    int runs = 0;
    int singles = 0;
    for (int i = 0; i < n;) {
      const T pix = data[i];
      int j = i + 1;
      while (j < n && data[j] == pix) j++;
      if (j - i == 1) singles++;
      else runs++;
      ph.insert(pix);
      i = j;
    }
    // Mode 1 is a solid tile: one colour and no pixel data.
    if (ph.size == 1 && !ph.overflow) {
      os_->writeU8(1);
      pixel(ph.colours[0]);
      return;
    }
    const int b = compactBytes();
    bool useRle = false;
    bool usePalette = false;
    int estimate = n * b;
    // One pixel and one length byte per run. Runs above 255 need more, which the estimate ignores.
    const int plainRle = (b + 1) * (runs + singles);
    if (plainRle < estimate) {
      useRle = true;
      estimate = plainRle;
    }
    if (!ph.overflow) {
      // A single pixel costs one index byte, a longer run an index and a length byte.
      const int paletteRle = b * ph.size + 2 * runs + singles;
      if (paletteRle < estimate) {
        useRle = true;
        usePalette = true;
        estimate = paletteRle;
      }
      // Packed indices have at most four bits, so 16 colours is the limit. Three colours of three
      // bytes in a full tile need 9 + 4096 * 2 / 8 = 1033 bytes, against 12288 raw.
      if (ph.size < 17) {
        const int bits = ph.size <= 2 ? 1 : ph.size <= 4 ? 2 : 4;
        const int packed = b * ph.size + n * bits / 8;
        if (packed < estimate) {
          useRle = false;
          usePalette = true;
          estimate = packed;
        }
      }
    }
    const int palSize = usePalette ? ph.size : 0;
    // Run-length with five palette colours gives 133; plain run-length gives 128 and raw pixels 0.
    os_->writeU8(static_cast<rdr::U8>((useRle ? 128 : 0) | palSize));
    for (int i = 0; i < palSize; i++) pixel(ph.colours[i]);

    if (useRle) {
      for (int i = 0; i < n;) {
        const T pix = data[i];
        int j = i + 1;
        while (j < n && data[j] == pix) j++;
        const int len = j - i;
        i = j;
        if (usePalette) {
          const int index = ph.lookup(pix);
          // Runs of one or two are written as bare indices, since index plus length would not be
          // shorter than two indices.
          if (len <= 2) {
            if (len == 2) os_->writeU8(static_cast<rdr::U8>(index));
            os_->writeU8(static_cast<rdr::U8>(index));
            continue;
          }
          // The top bit tells the decoder that a length follows; indices stay below 127, so it is
          // free.
          os_->writeU8(static_cast<rdr::U8>(index | 128));
        } else {
          pixel(pix);
        }
        runLength(len);
      }
      return;
    }
    if (usePalette) {
      const int bits = ph.size <= 2 ? 1 : ph.size <= 4 ? 2 : 4;
      for (int y = 0; y < h; y++) {
        int byte = 0;
        int nbits = 0;
        for (int x = 0; x < w; x++) {
          // The lookup cannot fail: a palette is chosen only without overflow, and then it holds
          // each colour of the tile.
          byte = (byte << bits) | ph.lookup(data[y * w + x]);
          nbits += bits;
          if (nbits == 8) {
            os_->writeU8(static_cast<rdr::U8>(byte));
            byte = nbits = 0;
          }
        }
        // Rows start on a byte boundary, with the first pixel in the highest bits. Five one-bit
        // pixels are shifted left by 3 to fill their byte.
        if (nbits > 0) os_->writeU8(static_cast<rdr::U8>(byte << (8 - nbits)));
      }
      return;
    }
    for (int i = 0; i < n; i++) pixel(data[i]);
  }

 private:
  rdr::OutStream* os_;
  int bpp_;
  Compact form_;
};

}  // namespace

// The compression level is read once here, so a later change does not affect an existing encoder.
ZRLEEncoder::ZRLEEncoder(SMsgWriter* writer)
    : writer_(writer), zos_(nullptr, 0, zlibLevel.getValue()), mos_(132096) {}

ZRLEEncoder::~ZRLEEncoder() = default;

bool ZRLEEncoder::encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) {
  *actual = r;
  const PixelFormat& pf = writer_->getConnParams()->pf();
  const int bytesPerPixel = pf.bitsPerPixel / 8;
  if (bytesPerPixel != 1 && bytesPerPixel != 2 && bytesPerPixel != 4) return false;
  uint8_t* buf = writer_->getImageBuf(64 * 64);
  // Drops the previous rectangle's bytes but leaves the deflate history in zos_ untouched.
  mos_.clear();
  zos_.setUnderlying(&mos_);
  const Compact form = compactForm(pf);
  TileWriter tw(&zos_, bytesPerPixel, form);

  // The most bytes one row of tiles could take, compressed.
  const size_t w = static_cast<size_t>(r.width());
  // Raw pixels plus one mode byte per tile, with one more for a partial tile. A width of 1024 at
  // three bytes a pixel gives 196608 + 16 + 1 = 196625.
  size_t worst = w * 64 * tw.compactBytes() + w / 64 + 1;
  // Allowance for data that deflate cannot shrink: here 196625 >> 15 is 6, which adds 41 bytes.
  worst += 11 + 5 * (worst >> 15);
  bool all = true;
  for (int ty = r.tl.y; ty < r.br.y; ty += 64) {
    // Checked before a tile row is begun, because bytes already deflated cannot be taken back out
    // of the stream.
    if (mos_.length() + worst > kMaxLength) {
      if (ty == r.tl.y) throw rdr::Exception("ZRLE: not enough space for first line?");
      // Cuts the rectangle at a tile row: with the top at 0 and no room for the third row, it ends
      // at 128. The false result reports that rows are left.
      actual->br.y = ty;
      all = false;
      break;
    }
    const int th = std::min(64, r.br.y - ty);
    for (int tx = r.tl.x; tx < r.br.x; tx += 64) {
      const int twd = std::min(64, r.br.x - tx);
      ig->readImage(buf, Rect(tx, ty, tx + twd, ty + th));
      switch (bytesPerPixel) {
        case 1: tw.tile(buf, twd, th); break;
        case 2: tw.tile(reinterpret_cast<const uint16_t*>(buf), twd, th); break;
        default: tw.tile(reinterpret_cast<const uint32_t*>(buf), twd, th); break;
      }
    }
    // Pushes the row's compressed bytes into mos_, so that the length test above sees their true
    // size.
    zos_.flush();
  }
  // All data was flushed with the last row; without a target, a later flush does nothing.
  zos_.setUnderlying(nullptr);

  writer_->startRect(*actual, encodingZRLE);
  rdr::OutStream* os = writer_->getOutStream();
  os->writeU32(static_cast<rdr::U32>(mos_.length()));
  os->writeBytes(mos_.data(), mos_.length());
  writer_->endRect();
  return all;
}

}  // namespace rfb
