/*
 * Decodes a Hextile rectangle in tiles of up to 16x16 pixels, row by row. A flag byte selects raw
 * pixels or a background fill with optional subrectangles. Each tile is built in the reader's
 * image buffer and handed to the handler before the next one reuses it.
 */
#include "rfb/hextiledecoder.h"

#include <algorithm>

#include "pixelio.h"
#include "rdr/instream.h"
#include "rfb/cmsghandler.h"
#include "rfb/cmsgreader.h"
#include "rfb/encodings.h"

namespace rfb {

namespace {

constexpr int kRaw = 1;
constexpr int kBackgroundSpecified = 2;
constexpr int kForegroundSpecified = 4;
constexpr int kAnySubrects = 8;
constexpr int kSubrectsColoured = 16;

}  // namespace

void HextileDecoder::decodeRect(const Rect& r, CMsgHandler* handler) {
  if (!pixelio::supportedSize(reader_->bpp())) return;
  const int bytesPerPixel = reader_->bpp() / 8;
  rdr::InStream* is = reader_->getInStream();
  uint8_t* buf = reader_->getImageBuf(16 * 16 * 4);
  // Both colours outlive a tile: one without the matching flag uses the last colour read in this
  // rectangle.
  uint32_t bg = 0;
  uint32_t fg = 0;
  for (int ty = r.tl.y; ty < r.br.y; ty += 16) {
    const int th = std::min(16, r.br.y - ty);
    for (int tx = r.tl.x; tx < r.br.x; tx += 16) {
      const int tw = std::min(16, r.br.x - tx);
      const int tileBytes = tw * th * bytesPerPixel;
      const int sub = is->readU8();
      if (sub & kRaw) {
        is->readBytes(buf, static_cast<size_t>(tileBytes));
      } else {
        if (sub & kBackgroundSpecified) bg = pixelio::readPixel(is, bytesPerPixel);
        pixelio::fillPixels(buf, bytesPerPixel, bg, tw * th);
        if (sub & kForegroundSpecified) fg = pixelio::readPixel(is, bytesPerPixel);
        if (sub & kAnySubrects) {
          const int n = is->readU8();
          for (int i = 0; i < n; i++) {
            if (sub & kSubrectsColoured) fg = pixelio::readPixel(is, bytesPerPixel);
            const int xy = is->readU8();
            const int wh = is->readU8();
            // The high nibble is x, the low one y: 0x3A starts at column 3, row 10. Sizes are
            // stored less one.
            const int sx = xy >> 4;
            const int sy = xy & 15;
            // Clipped to the tile: an edge tile is narrower than 16, and a
            // subrectangle past its right edge would wrap into the next row.
            const int sw = std::min((wh >> 4) + 1, tw - sx);
            const int sh = std::min((wh & 15) + 1, th - sy);
            // A start outside the tile gives zero or less: tw 10 with sx 12 is -2. Its bytes are
            // already read, so skipping it keeps the stream in step.
            if (sw <= 0 || sh <= 0) continue;
            for (int row = sy; row < sy + sh; row++)
              pixelio::fillPixels(buf + (row * tw + sx) * bytesPerPixel, bytesPerPixel, fg, sw);
          }
        }
      }
      RectDataInfo info;
      info.encoding = encodingHextile;
      info.bytes = static_cast<uint32_t>(tileBytes);
      handler->putImage(Rect(tx, ty, tx + tw, ty + th), buf, info);
    }
  }
}

}  // namespace rfb
