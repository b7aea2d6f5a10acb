/*
 * Sends a rectangle as uncompressed pixels, band by band: the image getter fills the writer's
 * buffer with whole rows, which then go to the output stream between startRect and endRect.
 */
#include "rfb/rawencoder.h"

#include <algorithm>
#include <climits>

#include "rdr/outstream.h"
#include "rfb/encodings.h"
#include "rfb/pixelbuffer.h"
#include "rfb/smsgwriter.h"

namespace rfb {

bool RawEncoder::encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) {
  *actual = r;
  const int bytesPerPixel = writer_->bpp() / 8;
  const int w = r.width();
  // Declines before startRect, so nothing has been written when false is returned.
  if (bytesPerPixel <= 0 || w <= 0 || r.height() <= 0) return false;
  int nPixels = 0;
  const long long wanted = static_cast<long long>(w) * r.height();
  uint8_t* buf = writer_->getImageBuf(w, static_cast<int>(std::min<long long>(wanted, INT_MAX)), &nPixels);
  // At least one row, so that y advances on every pass.
  const int bandRows = std::max(1, nPixels / w);
  writer_->startRect(r, encodingRaw);
  rdr::OutStream* os = writer_->getOutStream();
  for (int y = r.tl.y; y < r.br.y;) {
    const int band = std::min(r.br.y - y, bandRows);
    const Rect part(r.tl.x, y, r.br.x, y + band);
    ig->readImage(buf, part);
    os->writeBytes(buf, static_cast<size_t>(band) * w * bytesPerPixel);
    y += band;
  }
  writer_->endRect();
  return true;
}

}  // namespace rfb
