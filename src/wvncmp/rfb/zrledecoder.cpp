#include "rfb/zrledecoder.h"

#include <algorithm>
#include <cstring>

#include "pixelio.h"
#include "rdr/exception.h"
#include "rdr/instream.h"
#include "rfb/cmsghandler.h"
#include "rfb/cmsgreader.h"
#include "rfb/encodings.h"
#include "rfb/pixelformat.h"

namespace rfb {

namespace {

enum class Compact { Full, LowThree, HighThree };

bool fitsLowThreeBytes(const PixelFormat& pf) {
  auto fits = [](int max, int shift) {
    if (shift < 0 || shift > 31) return max == 0;
    return (static_cast<uint64_t>(static_cast<uint32_t>(max)) << shift) < (1ull << 24);
  };
  return fits(pf.redMax, pf.redShift) && fits(pf.greenMax, pf.greenShift) && fits(pf.blueMax, pf.blueShift);
}

bool shiftsAtLeast8(const PixelFormat& pf) { return pf.redShift >= 8 && pf.greenShift >= 8 && pf.blueShift >= 8; }

// How a 32-bit pixel travels: whole, or as three bytes that are the low or
// the high three bytes of the pixel. Looks only at the pixel size, maxima,
// shifts and byte order.
Compact compactForm(const PixelFormat& pf) {
  if (pf.bitsPerPixel != 32) return Compact::Full;
  const bool low = fitsLowThreeBytes(pf);
  const bool high = shiftsAtLeast8(pf);
  if ((low && !pf.bigEndian) || (high && pf.bigEndian)) return Compact::LowThree;
  if ((low && pf.bigEndian) || (high && !pf.bigEndian)) return Compact::HighThree;
  return Compact::Full;
}

uint32_t readCompact(rdr::InStream* is, int bytesPerPixel, Compact form) {
  if (form == Compact::Full) return pixelio::readPixel(is, bytesPerPixel);
  const uint32_t b0 = is->readU8();
  const uint32_t b1 = is->readU8();
  const uint32_t b2 = is->readU8();
  if (form == Compact::LowThree) return b0 | (b1 << 8) | (b2 << 16);
  return (b0 << 8) | (b1 << 16) | (b2 << 24);
}

// 1 plus the bytes up to and including the first below 255. A run longer
// than the pixels left in its tile is refused as soon as it is, so a stream
// of 255s cannot keep the decoder busy.
int readRunLength(rdr::InStream* is, int left) {
  int len = 1;
  int b;
  do {
    b = is->readU8();
    len += b;
    if (len > left) throw rdr::BadDataException("ZRLE run past the end of its tile");
  } while (b == 255);
  return len;
}

}  // namespace

ZRLEDecoder::ZRLEDecoder(CMsgReader* reader) : reader_(reader) {}

ZRLEDecoder::~ZRLEDecoder() = default;

void ZRLEDecoder::decodeRect(const Rect& r, CMsgHandler* handler) {
  const PixelFormat& pf = handler->cp.pf();
  if (!pixelio::supportedSize(reader_->bpp())) return;
  const int bpp = reader_->bpp() / 8;
  const Compact form = compactForm(pf);
  rdr::InStream* is = reader_->getInStream();
  uint8_t* buf = reader_->getImageBuf(64 * 64 * 4);

  const uint32_t length = is->readU32();
  zis_.setUnderlying(is, length);
  RectDataInfo info;
  info.encoding = encodingZRLE;
  info.bytes = length;
  uint32_t palette[128] = {};

  for (int ty = r.tl.y; ty < r.br.y; ty += 64) {
    const int th = std::min(64, r.br.y - ty);
    for (int tx = r.tl.x; tx < r.br.x; tx += 64) {
      const int tw = std::min(64, r.br.x - tx);
      const Rect tile(tx, ty, tx + tw, ty + th);
      const int area = tw * th;
      const int mode = zis_.readU8();
      const bool rle = mode & 128;
      const int palSize = mode & 127;
      for (int i = 0; i < palSize; i++) palette[i] = readCompact(&zis_, bpp, form);

      if (palSize == 1) {
        handler->fillSolid(tile, palette[0]);
        continue;
      }

      if (!rle) {
        if (palSize == 0) {
          for (int i = 0; i < area; i++) pixelio::storePixel(buf + i * bpp, bpp, readCompact(&zis_, bpp, form));
        } else {
          const int bits = palSize == 2 ? 1 : palSize <= 4 ? 2 : palSize <= 16 ? 4 : 8;
          const int fieldMask = (1 << bits) - 1;
          uint8_t* p = buf;
          for (int y = 0; y < th; y++) {
            int byte = 0;
            int nbits = 0;
            for (int x = 0; x < tw; x++) {
              if (nbits == 0) {
                byte = zis_.readU8();
                nbits = 8;
              }
              nbits -= bits;
              const int index = (byte >> nbits) & fieldMask & 127;
              pixelio::storePixel(p, bpp, palette[index]);
              p += bpp;
            }
          }
        }
      } else {
        int done = 0;
        uint8_t* p = buf;
        while (done < area) {
          uint32_t pix;
          int len = 1;
          if (palSize == 0) {
            pix = readCompact(&zis_, bpp, form);
            len = readRunLength(&zis_, area - done);
          } else {
            const int index = zis_.readU8();
            if (index & 128) len = readRunLength(&zis_, area - done);
            pix = palette[index & 127];
          }
          pixelio::fillPixels(p, bpp, pix, len);
          p += len * bpp;
          done += len;
        }
      }
      handler->putImage(tile, buf, info);
    }
  }
  // Inflate and drop what the tiles left of the rectangle's compressed
  // bytes, so the inflate state stays in step with the server's.
  zis_.reset();
}

}  // namespace rfb
