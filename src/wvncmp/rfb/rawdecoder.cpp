/*
 * Reads a rectangle of uncompressed pixels in bands of whole rows, as many as the reader's image
 * buffer holds, and passes each band to the handler.
 */
#include "rfb/rawdecoder.h"

#include <algorithm>
#include <climits>

#include "rdr/instream.h"
#include "rfb/cmsghandler.h"
#include "rfb/cmsgreader.h"
#include "rfb/encodings.h"

namespace rfb {

void RawDecoder::decodeRect(const Rect& r, CMsgHandler* handler) {
  const int bytesPerPixel = reader_->bpp() / 8;
  // Below 8 bits a row would be no bytes and a band no rows.
  if (bytesPerPixel <= 0) return;
  const int w = r.width();
  int h = r.height();
  int nPixels = 0;
  // Multiplied in 64 bits and capped at INT_MAX for the int parameter.
  const long long requested = static_cast<long long>(w) * h;
  uint8_t* buf = reader_->getImageBuf(w, static_cast<int>(std::min<long long>(requested, INT_MAX)), &nPixels);
  // Room for 1000 pixels at width 300 gives 3 rows per band.
  const int bandRows = nPixels / w;
  rdr::InStream* is = reader_->getInStream();
  int y = r.tl.y;
  while (h > 0) {
    const int band = std::min(h, bandRows);
    const size_t bytes = static_cast<size_t>(band) * w * bytesPerPixel;
    is->readBytes(buf, bytes);
    RectDataInfo info;
    info.encoding = encodingRaw;
    info.bytes = static_cast<uint32_t>(bytes);
    // The next band overwrites buf, so the handler has to use the pixels before it returns.
    handler->putImage(Rect(r.tl.x, y, r.br.x, y + band), buf, info);
    y += band;
    h -= band;
  }
}

}  // namespace rfb
