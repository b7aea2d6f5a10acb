#include "rfb/rredecoder.h"

#include "pixelio.h"
#include "rdr/instream.h"
#include "rfb/cmsghandler.h"
#include "rfb/cmsgreader.h"

namespace rfb {

void RREDecoder::decodeRect(const Rect& r, CMsgHandler* handler) {
  if (!pixelio::supportedSize(reader_->bpp())) return;
  const int bytesPerPixel = reader_->bpp() / 8;
  rdr::InStream* is = reader_->getInStream();
  const uint32_t nSubrects = is->readU32();
  const uint32_t bg = pixelio::readPixel(is, bytesPerPixel);
  handler->fillSolid(r, bg);
  for (uint32_t i = 0; i < nSubrects; i++) {
    const uint32_t pix = pixelio::readPixel(is, bytesPerPixel);
    const int x = is->readU16();
    const int y = is->readU16();
    const int w = is->readU16();
    const int h = is->readU16();
    // Only the part inside the rectangle is drawn: the rest would land on
    // other rectangles or outside the framebuffer.
    const Rect sub = Rect(r.tl.x + x, r.tl.y + y, r.tl.x + x + w, r.tl.y + y + h).intersect(r);
    if (!sub.is_empty()) handler->fillSolid(sub, pix);
  }
}

}  // namespace rfb
