/*
 * Writes a rectangle in Hextile form, in tiles of up to 16x16 pixels. hextileEncode() reads each
 * tile, tileType() picks its colours and encodeTile() collects subrectangles in a side buffer; if
 * they grow too long, the tile goes out raw. Colours already sent are remembered between tiles and
 * left out.
 */
#include "rfb/hextileencoder.h"

#include <algorithm>
#include <cstring>

#include "encodetools.h"
#include "rdr/outstream.h"
#include "rfb/encodings.h"
#include "rfb/pixelbuffer.h"
#include "rfb/smsgwriter.h"

namespace rfb {

namespace {

constexpr int hextileRaw = 1;
constexpr int hextileBgSpecified = 2;
constexpr int hextileFgSpecified = 4;
constexpr int hextileAnySubrects = 8;
constexpr int hextileSubrectsColoured = 16;

// Solid (0), two colours (AnySubrects, background the more frequent, the
// first on a tie), or more (AnySubrects | SubrectsColoured).
template <typename T>
int tileType(const T* data, int n, T* bg, T* fg) {
  const T pix1 = data[0];
  int i = 1;
  while (i < n && data[i] == pix1) i++;
  if (i == n) {
    *bg = pix1;
    return 0;
  }
  // The leading run counts for pix1 and the pixel that ended it for pix2: A A B A ends as 3 to 1.
  int count1 = i;
  int count2 = 1;
  const T pix2 = data[i++];
  int type = hextileAnySubrects;
  for (; i < n; i++) {
    if (data[i] == pix1) {
      count1++;
    } else if (data[i] == pix2) {
      count2++;
    } else {
      // A third colour ends the count, so the background is the more frequent of the first two up
      // to this point.
      type |= hextileSubrectsColoured;
      break;
    }
  }
  *bg = count1 >= count2 ? pix1 : pix2;
  *fg = count1 >= count2 ? pix2 : pix1;
  return type;
}

// The count byte and the subrectangles; -1 when they would take more bytes
// than the raw tile.
template <typename T>
int encodeTile(T* data, int w, int h, int type, uint8_t* out, T bg) {
  // The limit also keeps writes inside the caller's buffer. A 16x16 tile of 8-bit pixels has 256
  // raw bytes, so at most 127 two-byte subrectangles fit after the count.
  const int rawSize = w * h * static_cast<int>(sizeof(T));
  uint8_t* count = out;
  *count = 0;
  int len = 1;
  for (int y = 0; y < h; y++) {
    T* row = data + y * w;
    for (int x = 0; x < w;) {
      if (row[x] == bg) {
        x++;
        continue;
      }
      int sw = 0;
      int sh = 0;
      encodetools::findSubrect(row + x, w - x, h - y, w, &sw, &sh);
      (*count)++;
      if (type & hextileSubrectsColoured) {
        if (len + static_cast<int>(sizeof(T)) > rawSize) return -1;
        std::memcpy(out + len, &row[x], sizeof(T));
        len += static_cast<int>(sizeof(T));
      }
      if (len + 2 > rawSize) return -1;
      // Column 3, row 10 becomes 0x3A; sizes are stored less one so that 16 fits in four bits.
      out[len++] = static_cast<uint8_t>((x << 4) | y);
      out[len++] = static_cast<uint8_t>(((sw - 1) << 4) | (sh - 1));
      // The step x += sw passes the first row; the lower rows become background so that later
      // passes do not send them again. This alters the caller's tile.
      encodetools::paintBelowFirstRow(row + x, sw, sh, w, bg);
      x += sw;
    }
  }
  return len;
}

template <typename T>
void hextileEncode(const Rect& r, ImageGetter* ig, rdr::OutStream* os) {
  T buf[256];
  uint8_t encoded[256 * sizeof(T)];
  T oldBg = 0;
  T oldFg = 0;
  bool bgValid = false;
  bool fgValid = false;
  for (int ty = r.tl.y; ty < r.br.y; ty += 16) {
    const int th = std::min(16, r.br.y - ty);
    for (int tx = r.tl.x; tx < r.br.x; tx += 16) {
      const int tw = std::min(16, r.br.x - tx);
      const Rect t(tx, ty, tx + tw, ty + th);
      ig->readImage(buf, t);
      T bg = 0;
      T fg = 0;
      int type = tileType(buf, tw * th, &bg, &fg);
      if (!bgValid || oldBg != bg) {
        type |= hextileBgSpecified;
        oldBg = bg;
        bgValid = true;
      }
      int len = 0;
      if (type & hextileAnySubrects) {
        if (type & hextileSubrectsColoured) {
          // The decoder's foreground ends as the last subrectangle's colour, which is not tracked
          // here.
          fgValid = false;
        } else if (!fgValid || oldFg != fg) {
          type |= hextileFgSpecified;
          oldFg = fg;
          fgValid = true;
        }
        len = encodeTile(buf, tw, th, type, encoded, bg);
        if (len < 0) {
          // encodeTile() may have painted over pixels, so the tile is read again.
          ig->readImage(buf, t);
          os->writeU8(hextileRaw);
          os->writeBytes(buf, static_cast<size_t>(tw) * th * sizeof(T));
          // oldBg and oldFg may hold colours chosen for this tile but never written, so the next
          // tile must send its own.
          bgValid = fgValid = false;
          continue;
        }
      }
      os->writeU8(static_cast<rdr::U8>(type));
      if (type & hextileBgSpecified) os->writeBytes(&bg, sizeof bg);
      if (type & hextileFgSpecified) os->writeBytes(&fg, sizeof fg);
      if (type & hextileAnySubrects) os->writeBytes(encoded, static_cast<size_t>(len));
    }
  }
}

}  // namespace

// The whole rectangle is encoded, so actual equals r.
bool HextileEncoder::encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) {
  *actual = r;
  writer_->startRect(r, encodingHextile);
  rdr::OutStream* os = writer_->getOutStream();
  switch (writer_->bpp()) {
    case 8: hextileEncode<uint8_t>(r, ig, os); break;
    case 16: hextileEncode<uint16_t>(r, ig, os); break;
    case 32: hextileEncode<uint32_t>(r, ig, os); break;
    default: break;
  }
  writer_->endRect();
  return true;
}

}  // namespace rfb
