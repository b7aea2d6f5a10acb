/*
 * Encodes a rectangle as one background colour and a list of solid subrectangles drawn over it.
 * encodeRect reads the pixels into the writer's image buffer and lets rreEncode build the body in
 * mos_, which paints over those pixels as it goes. Nothing reaches the writer until the body is
 * known to be small enough; otherwise the rectangle goes out raw, read afresh through ig.
 */
#include "rfb/rreencoder.h"

#include "encodetools.h"
#include "rdr/outstream.h"
#include "rfb/encodings.h"
#include "rfb/pixelbuffer.h"
#include "rfb/smsgwriter.h"

namespace rfb {

namespace {

// Writes the background and the subrectangles into os; the number of
// subrectangles, or -1 as soon as os holds more than maxLen bytes.
template <typename T>
int rreEncode(T* data, int w, int h, rdr::OutStream* os, size_t maxLen) {
  // Background: the most frequent of the first four colours met, counted
  // until a pixel fits none of them.
  T colours[4] = {};
  int counts[4] = {};
  const int n = w * h;
  // A zero count marks a free slot, so the search ends at a match or at the first free slot. For A
  // A B C B D E the counts are 2, 2, 1, 1, the fifth colour E ends the scan, and A wins the tie
  // because the comparison below is strict.
  for (int i = 0; i < n; i++) {
    int k = 0;
    while (k < 4 && counts[k] != 0 && colours[k] != data[i]) k++;
    if (k == 4) break;
    colours[k] = data[i];
    counts[k]++;
  }
  int best = 0;
  for (int k = 1; k < 4; k++)
    if (counts[k] > counts[best]) best = k;
  const T bg = colours[best];
  os->writeBytes(&bg, sizeof bg);

  int nSubrects = 0;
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
      const T c = row[x];
      os->writeBytes(&c, sizeof c);
      os->writeU16(static_cast<rdr::U16>(x));
      os->writeU16(static_cast<rdr::U16>(y));
      os->writeU16(static_cast<rdr::U16>(sw));
      os->writeU16(static_cast<rdr::U16>(sh));
      if (os->length() > maxLen) return -1;
      nSubrects++;
      // The rows below are set to the background so that later rows do not code them again. The
      // first row needs no painting, as x steps past it.
      encodetools::paintBelowFirstRow(row + x, sw, sh, w, bg);
      x += sw;
    }
  }
  return nSubrects;
}

}  // namespace

bool RREEncoder::encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) {
  *actual = r;
  const int bpp = writer_->bpp();
  if (bpp != 8 && bpp != 16 && bpp != 32) return writer_->writeRect(r, encodingRaw, ig, actual);
  const int w = r.width();
  const int h = r.height();
  uint8_t* buf = writer_->getImageBuf(w * h);
  ig->readImage(buf, r);
  mos_.clear();
  // The limit is one byte per pixel in all three formats. At 32 bits a 16x16 rectangle may use 256
  // bytes: 4 for the background and 12 for each subrectangle, so 21 fit and the 22nd makes 268 and
  // returns -1.
  const size_t maxLen = static_cast<size_t>(w) * h;
  int n;
  switch (bpp) {
    case 8: n = rreEncode(buf, w, h, &mos_, maxLen); break;
    case 16: n = rreEncode(reinterpret_cast<uint16_t*>(buf), w, h, &mos_, maxLen); break;
    default: n = rreEncode(reinterpret_cast<uint32_t*>(buf), w, h, &mos_, maxLen); break;
  }
  if (n < 0) return writer_->writeRect(r, encodingRaw, ig, actual);
  // The subrectangle count precedes the body on the wire but is known only after encoding, hence
  // the detour through mos_.
  writer_->startRect(r, encodingRRE);
  rdr::OutStream* os = writer_->getOutStream();
  os->writeU32(static_cast<rdr::U32>(n));
  os->writeBytes(mos_.data(), mos_.length());
  writer_->endRect();
  return true;
}

}  // namespace rfb
