/*
 * Turns rectangles of the screen image into the Tight encoding of the RFB protocol. encodeRect
 * sets up the pixel format and buffers that the other methods rely on, then reads the pixels into
 * the writer's image buffer. From there sendRect carves out large solid areas, sendRectSimple cuts
 * the rest into tiles within the level's limits, and sendSubrect counts a tile's colours to choose
 * between fill, two-colour, palette, full-colour and JPEG forms. The tile being sent sits packed
 * in data_, its converted form in work_ and its compressed form in comp_. The zlib streams live on
 * from one rectangle to the next, so data must go out in the order it was compressed.
 */
#include "rfb/tightencoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "pixelio.h"
#include "rdr/exception.h"
#include "rdr/outstream.h"
#include "rfb/connparams.h"
#include "rfb/encodings.h"
#include "rfb/logchannel.h"
#include "rfb/pixelbuffer.h"
#include "rfb/pixelformat.h"
#include "rfb/smsgwriter.h"
#include "tightcommon.h"

namespace rfb {

namespace {

LogChannel vlog("TightEncoder");

// One row per level: the compression level's row gives the sizes and zlib
// levels, the quality level's row the JPEG settings.
struct TightConf {
  // Limit in pixels, not bytes. encodeRect also sizes data_ and work_ from it, so a tile larger
  // than this would overrun them.
  int maxRectSize;
  int maxRectWidth;
  int monoMinRectSize;
  int gradientMinRectSize;
  int idxZlibLevel;
  int monoZlibLevel;
  int rawZlibLevel;
  int gradientZlibLevel;
  int gradientThreshold;
  int gradientThreshold24;
  // The palette limit is the tile's pixel count divided by this, so a larger divisor makes full
  // colour more likely.
  int idxMaxColorsDivisor;
  int jpegQuality;
  int jpegThreshold;
  int jpegThreshold24;
};

// Indexed directly by compressLevel_ and qualityLevel_, so both must lie in 0 to 9. maxRectSize
// must be at least maxRectWidth in a row, or the tile height computed from them would be 0.
constexpr TightConf kConf[10] = {
    {512, 32, 6, 65536, 0, 0, 0, 0, 0, 0, 4, 5, 10000, 23000},
    {2048, 128, 6, 65536, 1, 1, 1, 0, 0, 0, 8, 10, 8000, 18000},
    {6144, 256, 8, 65536, 3, 3, 2, 0, 0, 0, 24, 15, 6500, 15000},
    {10240, 1024, 12, 65536, 5, 5, 3, 0, 0, 0, 32, 25, 5000, 12000},
    {16384, 2048, 12, 65536, 6, 6, 4, 0, 0, 0, 32, 37, 4000, 10000},
    {32768, 2048, 12, 4096, 7, 7, 5, 4, 150, 380, 32, 50, 3000, 8000},
    {65536, 2048, 16, 4096, 7, 7, 6, 4, 170, 420, 48, 60, 2000, 5000},
    {65536, 2048, 16, 4096, 8, 8, 7, 5, 180, 450, 64, 70, 1000, 2500},
    {65536, 2048, 32, 8192, 9, 9, 8, 6, 190, 475, 64, 75, 500, 1200},
    {65536, 2048, 32, 8192, 9, 9, 9, 6, 200, 500, 96, 80, 200, 500},
};

// Rectangles of this many pixels or more are searched for solid areas.
constexpr int kMinSplitRectSize = 4096;
// A solid area is sent apart when it covers the whole rectangle or more.
constexpr int kMinSolidSubrectSize = 2048;
constexpr int kSplitTile = 16;
// Smoothness is sampled along runs of this many pixels.
constexpr int kDetectRun = 8;
// Compression levels 0 and 1 cap tiles at 512 and 2048 pixels, so with this minimum they do not
// reach JPEG at all.
constexpr int kJpegMinRectSize = 4096;
// Filtered data below this many bytes goes uncompressed.
constexpr size_t kMinToCompress = 12;

using tight::field;
using tight::swapBytes;
using tight::writeCompactLength;

}  // namespace

// Colours of a subrectangle with their pixel counts, kept sorted by falling
// count; a 256-bucket hash finds an entry by colour.
struct vncEncodeTight::Palette {
  // Nodes stay where they were allocated in list while entries move about in the sorted array; idx
  // is the node's current position in entry and must be updated with each move.
  struct Node {
    Node* next;
    int idx;
    uint32_t rgb;
  };
  struct Entry {
    Node* node;
    int count;
  };
  Entry entry[256];
  Node list[256];
  Node* hash[256];
  // Also the result of fillPalette: 0 means too many colours for a palette, not an empty tile.
  int numColours = 0;
  int maxColours = 0;
  // Set by fillPalette for two-colour tiles, for which the hash and entries are not filled in.
  uint32_t monoBackground = 0;
  uint32_t monoForeground = 0;

  // At 32 bits the middle two bytes are added, so 0x00123456 gives 0x12 + 0x34 = 0x46. Colours
  // that differ only in the lowest or highest byte share a bucket and are told apart along its
  // chain.
  static int hashOf(uint32_t rgb, int bytesPerPixel) {
    return bytesPerPixel == 2 ? static_cast<int>(((rgb >> 8) + rgb) & 0xff)
                              : static_cast<int>(((rgb >> 16) + (rgb >> 8)) & 0xff);
  }
  // Clearing the bucket heads is enough: list and entry slots are rewritten as numColours grows
  // over them again.
  void reset() {
    numColours = 0;
    std::memset(hash, 0, sizeof hash);
  }
  // Adds n pixels of a colour; 0 (and no palette) once there are more
  // colours than allowed.
  int insert(uint32_t rgb, int n, int bytesPerPixel) {
    const int key = hashOf(rgb, bytesPerPixel);
    Node* prev = nullptr;
    for (Node* p = hash[key]; p; prev = p, p = p->next) {
      if (p->rgb != rgb) continue;
      int idx = p->idx;
      const int count = entry[idx].count + n;
      // Shift smaller entries down until the raised count fits. With counts 9, 5, 4 and 3 more for
      // the last, 7 passes 5 but not 9, giving 9, 7, 5.
      while (idx > 0 && entry[idx - 1].count < count) {
        entry[idx] = entry[idx - 1];
        entry[idx].node->idx = idx;
        idx--;
      }
      entry[idx].node = p;
      entry[idx].count = count;
      p->idx = idx;
      return numColours;
    }
    // Tested after the search, so a colour already present can still gain pixels when the palette
    // is full. Zeroing numColours tells sendSubrect that no palette is available.
    if (numColours == 256 || numColours == maxColours) {
      numColours = 0;
      return 0;
    }
    int idx = numColours;
    for (; idx > 0 && entry[idx - 1].count < n; idx--) {
      entry[idx] = entry[idx - 1];
      entry[idx].node->idx = idx;
    }
    // numColours is still the old count here, so it names the next free node. The search loop left
    // prev at the end of the chain, where the new node is linked.
    Node* node = &list[numColours];
    if (prev) prev->next = node;
    else hash[key] = node;
    node->next = nullptr;
    node->idx = idx;
    node->rgb = rgb;
    entry[idx].node = node;
    entry[idx].count = n;
    return ++numColours;
  }
  // A colour that is not found gives 0, which is also a valid index, so callers must pass colours
  // that are in the palette.
  int lookup(uint32_t rgb, int bytesPerPixel) const {
    for (const Node* p = hash[hashOf(rgb, bytesPerPixel)]; p; p = p->next)
      if (p->rgb == rgb) return p->idx;
    return 0;
  }
};

// The JPEG compressor of one encoder, writing into a fixed buffer: running
// out of room marks the attempt as failed; a fatal libjpeg error jumps back.
struct vncEncodeTight::Jpeg {
  jpeg_compress_struct cinfo;
  tight::JpegErrors errors;
  jpeg_destination_mgr dest;
  uint8_t* buf = nullptr;
  size_t size = 0;
  bool overflow = false;

  static Jpeg* of(j_compress_ptr c) { return static_cast<Jpeg*>(c->client_data); }
  // libjpeg calls this from jpeg_start_compress, so sendJpeg must have set buf and size by then.
  static void initDestination(j_compress_ptr c) {
    Jpeg* j = of(c);
    j->overflow = false;
    c->dest->next_output_byte = j->buf;
    c->dest->free_in_buffer = j->size;
  }
  // Rewinds to the start of the buffer and returns TRUE so that libjpeg runs on to its normal end.
  // The output is overwritten and useless from here on, which is why sendJpeg must test overflow.
  static boolean emptyOutputBuffer(j_compress_ptr c) {
    Jpeg* j = of(c);
    j->overflow = true;
    c->dest->next_output_byte = j->buf;
    c->dest->free_in_buffer = j->size;
    return TRUE;
  }
  // Nothing to flush: sendJpeg works out the length from the space left in the buffer.
  static void termDestination(j_compress_ptr) {}

  // Errors are attached first because jpeg_create_compress may already report one. The destination
  // is set last because that call clears the rest of cinfo.
  Jpeg() {
    errors.attach(&cinfo, this, &vlog);
    jpeg_create_compress(&cinfo);
    dest.init_destination = initDestination;
    dest.empty_output_buffer = emptyOutputBuffer;
    dest.term_destination = termDestination;
    cinfo.dest = &dest;
  }
  ~Jpeg() { jpeg_destroy_compress(&cinfo); }
};

vncEncodeTight::vncEncodeTight(SMsgWriter* writer) : writer_(writer), palette_(std::make_unique<Palette>()) {}

// A stream can be allocated yet not active, when deflateInit2 failed, so deflateEnd depends on
// active_ while the delete does not.
vncEncodeTight::~vncEncodeTight() {
  delete[] data_;
  delete[] work_;
  delete[] comp_;
  for (int i = 0; i < 4; i++) {
    if (active_[i]) deflateEnd(streams_[i]);
    delete streams_[i];
  }
}

void vncEncodeTight::grow(uint8_t*& buf, size_t& size, size_t n) { tight::growBuffer(buf, size, n, 0, nullptr); }

// Predicts how many rectangles encodeRect will send, so its arithmetic must match sendRectSimple.
// At level 3, 2000x25 pixels makes tiles 1024 wide and 10240 / 1024 = 10 high: 2 columns by 3
// rows, 6 in total. The result is 0 when the number cannot be known beforehand, because sendRect
// may split around solid areas.
int vncEncodeTight::countRects(const Rect& r) {
  const TightConf& c = kConf[compressLevel_];
  const int w = r.width();
  const int h = r.height();
  if (lastRect_ && w * h >= kMinSplitRectSize) return 0;
  if (w * h <= c.maxRectSize && w <= c.maxRectWidth) return 1;
  const int subW = std::min(c.maxRectWidth, w);
  const int subH = c.maxRectSize / subW;
  return ((w - 1) / c.maxRectWidth + 1) * ((h - 1) / subH + 1);
}

// Returns false for an unsupported pixel size, for a rectangle that is empty or reaches outside
// the framebuffer, and when a buffer or a later step fails. *actual is set in each case.
bool vncEncodeTight::encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) {
  *actual = r;
  ConnectionParams* cp = writer_->getConnParams();
  pf_ = &cp->pf();
  const int bpp = pf_->bitsPerPixel;
  if (bpp != 8 && bpp != 16 && bpp != 32) return false;
  bytesPerPixel_ = bpp / 8;
  pack24_ = tight::threeByteColours(*pf_);
  if (r.is_empty() || !r.enclosed_by(Rect(0, 0, cp->width, cp->height))) return false;
  // Four bytes per pixel covers the widest format, so data_ and work_ hold the largest tile
  // whatever the client's pixel size.
  const size_t maxBytes = static_cast<size_t>(kConf[compressLevel_].maxRectSize) * 4 + 1;
  grow(data_, dataSize_, maxBytes);
  grow(work_, workSize_, maxBytes);
  uint8_t* fb;
  try {
    fb = writer_->getImageBuf(cp->width * cp->height);
  } catch (const rdr::Exception&) {
    return false;
  }
  if (!fb) return false;
  fb_ = fb;
  fbStride_ = cp->width;
  // The pixels land at their own place in a full-size image, so later steps can use absolute
  // framebuffer coordinates. The stride counts pixels, not bytes.
  ig->readImage(fb + (static_cast<size_t>(r.tl.y) * fbStride_ + r.tl.x) * bytesPerPixel_, r, fbStride_);
  return sendRect(r.tl.x, r.tl.y, r.width(), r.height());
}

uint32_t vncEncodeTight::fbPixel(int x, int y) const {
  return pixelio::loadPixel(fb_ + (static_cast<size_t>(y) * fbStride_ + x) * bytesPerPixel_, bytesPerPixel_);
}

uint32_t vncEncodeTight::dataPixel(int i) const {
  return pixelio::loadPixel(data_ + static_cast<size_t>(i) * bytesPerPixel_, bytesPerPixel_);
}

// With needSame the area must match *colour; without it the first pixel sets the colour, which is
// written back only if the whole area matches.
bool vncEncodeTight::solidArea(int x, int y, int w, int h, uint32_t* colour, bool needSame) const {
  const uint32_t c = needSame ? *colour : fbPixel(x, y);
  for (int j = y; j < y + h; j++)
    for (int i = x; i < x + w; i++)
      if (fbPixel(i, j) != c) return false;
  if (!needSame) *colour = c;
  return true;
}

// Measures a solid rectangle whose top left corner is (x, y), one row of tiles at a time. A row
// may be no wider than the one above, so what has been covered stays a rectangle. Solid widths of
// 64, 64 and 16 give areas of 1024, 2048 and 768 pixels, and 64x32 is kept.
void vncEncodeTight::findBestSolidArea(int x, int y, int w, int h, uint32_t colour, int* wBest, int* hBest) const {
  int wPrev = w;
  *wBest = *hBest = 0;
  for (int dy = y; dy < y + h; dy += kSplitTile) {
    const int dh = std::min(kSplitTile, y + h - dy);
    int dw = std::min(kSplitTile, wPrev);
    if (!solidArea(x, dy, dw, dh, &colour, true)) break;
    int dx = x + dw;
    while (dx < x + wPrev) {
      dw = std::min(kSplitTile, x + wPrev - dx);
      if (!solidArea(dx, dy, dw, dh, &colour, true)) break;
      dx += dw;
    }
    wPrev = dx - x;
    if (wPrev * (dy + dh - y) > *wBest * *hBest) {
      *wBest = wPrev;
      *hBest = dy + dh - y;
    }
  }
}

// Grows the area beyond the tile grid by single rows and columns, staying within the given x, y, w
// and h. Rows go first, tested over the current width.
void vncEncodeTight::extendSolidArea(int x, int y, int w, int h, uint32_t colour, int* xBest, int* yBest, int* wBest,
                                     int* hBest) const {
  int cy = *yBest - 1;
  while (cy >= y && solidArea(*xBest, cy, *wBest, 1, &colour, true)) cy--;
  *hBest += *yBest - (cy + 1);
  *yBest = cy + 1;
  cy = *yBest + *hBest;
  while (cy < y + h && solidArea(*xBest, cy, *wBest, 1, &colour, true)) cy++;
  *hBest += cy - (*yBest + *hBest);
  // Columns are tested over the height just gained, so the result is still solid throughout.
  int cx = *xBest - 1;
  while (cx >= x && solidArea(cx, *yBest, 1, *hBest, &colour, true)) cx--;
  *wBest += *xBest - (cx + 1);
  *xBest = cx + 1;
  cx = *xBest + *wBest;
  while (cx < x + w && solidArea(cx, *yBest, 1, *hBest, &colour, true)) cx++;
  *wBest += cx - (*xBest + *wBest);
}

// Solid areas are split off only if lastRect_ is set; otherwise the number of rectangles has to
// agree with countRects, which tests the same condition. The pieces go out as the part above, the
// part to the left, the solid area, the part to the right and the part below, with further
// searches in the last two and the left one.
bool vncEncodeTight::sendRect(int x, int y, int w, int h) {
  if (!lastRect_ || w * h < kMinSplitRectSize) return sendRectSimple(x, y, w, h);
  const TightConf& c = kConf[compressLevel_];
  const int maxRows = c.maxRectSize / std::min(c.maxRectWidth, w);

  for (int dy = y; dy < y + h; dy += kSplitTile) {
    // A band this tall with no solid area found goes out now.
    if (dy - y >= maxRows) {
      if (!sendRectSimple(x, y, w, maxRows)) return false;
      // y and h change together, so y + h, the bottom edge that ends the loop, stays where it was.
      y += maxRows;
      h -= maxRows;
    }
    const int dh = std::min(kSplitTile, y + h - dy);
    for (int dx = x; dx < x + w; dx += kSplitTile) {
      const int dw = std::min(kSplitTile, x + w - dx);
      uint32_t colour = 0;
      if (!solidArea(dx, dy, dw, dh, &colour, false)) continue;
      int wBest = 0;
      int hBest = 0;
      // The search covers what lies right of and below this tile, up to the rectangle's edges.
      findBestSolidArea(dx, dy, w - (dx - x), h - (dy - y), colour, &wBest, &hBest);
      if (wBest * hBest != w * h && wBest * hBest < kMinSolidSubrectSize) continue;
      int xBest = dx;
      int yBest = dy;
      // Bounded by the current y, so the area cannot grow upwards into bands that were already
      // sent.
      extendSolidArea(x, y, w, h, colour, &xBest, &yBest, &wBest, &hBest);

      // The rows above have been scanned without finding a large enough solid area, so they skip
      // another search.
      if (yBest != y && !sendRectSimple(x, y, w, yBest - y)) return false;
      if (xBest != x && !sendRect(x, yBest, xBest - x, hBest)) return false;
      // The solid area: one fill.
      writer_->startRect(Rect(xBest, yBest, xBest + wBest, yBest + hBest), encodingTight);
      // sendSolid takes its colour from the first pixel of data_, so one pixel is all that has to
      // be copied.
      std::memcpy(data_, fb_ + (static_cast<size_t>(yBest) * fbStride_ + xBest) * bytesPerPixel_,
                  static_cast<size_t>(bytesPerPixel_));
      const bool ok = sendSolid();
      writer_->endRect();
      if (!ok) return false;
      // With x = 0, w = 100, xBest = 16 and wBest = 64, the right part is 100 - 16 - 64 = 20
      // pixels wide.
      if (xBest + wBest != x + w && !sendRect(xBest + wBest, yBest, w - (xBest - x) - wBest, hBest)) return false;
      if (yBest + hBest != y + h && !sendRect(x, yBest + hBest, w, h - (yBest - y) - hBest)) return false;
      return true;
    }
  }
  return sendRectSimple(x, y, w, h);
}

// Tiles run left to right, then down, with the last column and row cut to fit: 2000x25 at level 3
// gives widths of 1024 and 976 and heights of 10, 10 and 5.
bool vncEncodeTight::sendRectSimple(int x, int y, int w, int h) {
  const TightConf& c = kConf[compressLevel_];
  if (w * h <= c.maxRectSize && w <= c.maxRectWidth) return sendSubrect(x, y, w, h);
  const int subW = std::min(c.maxRectWidth, w);
  const int subH = c.maxRectSize / subW;
  for (int dy = 0; dy < h; dy += subH)
    for (int dx = 0; dx < w; dx += c.maxRectWidth) {
      const int rw = std::min(c.maxRectWidth, w - dx);
      const int rh = std::min(subH, h - dy);
      if (!sendSubrect(x + dx, y + dy, rw, rh)) return false;
    }
  return true;
}

bool vncEncodeTight::sendSubrect(int x, int y, int w, int h) {
  writer_->startRect(Rect(x, y, x + w, y + h), encodingTight);
  // Packs the rows without gaps, so pixel (x, y) of the tile is dataPixel(y * w + x) in the steps
  // that follow.
  for (int j = 0; j < h; j++)
    std::memcpy(data_ + static_cast<size_t>(j) * w * bytesPerPixel_,
                fb_ + (static_cast<size_t>(y + j) * fbStride_ + x) * bytesPerPixel_,
                static_cast<size_t>(w) * bytesPerPixel_);
  const TightConf& c = kConf[compressLevel_];
  Palette& pal = *palette_;
  // At level 5 the divisor is 32, so a 64x16 tile may have 1024 / 32 = 32 colours. A 40-pixel tile
  // would get 1, but it meets the minimum of 12 pixels and is raised to 2 so that the two-colour
  // form stays possible.
  pal.maxColours = w * h / c.idxMaxColorsDivisor;
  if (pal.maxColours < 2 && w * h >= c.monoMinRectSize) pal.maxColours = 2;
  // The palette has 256 slots and sendIndexed stores an index in one byte.
  if (pal.maxColours > 256) pal.maxColours = 256;
  fillPalette(w * h);

  bool ok;
  switch (pal.numColours) {
    case 0: ok = detectSmooth(w, h) ? sendJpeg(w, h) : sendFullColour(w, h); break;
    case 1: ok = sendSolid(); break;
    case 2: ok = sendMono(w, h); break;
    default:
      // A large palette saves little, so at quality levels up to 3 a smooth picture goes as JPEG
      // even though its colours would fit.
      if (pal.numColours > 96 && qualityLevel_ <= 3 && detectSmooth(w, h))
        ok = sendJpeg(w, h);
      else
        ok = sendIndexed(w, h);
      break;
  }
  writer_->endRect();
  return ok;
}

// Classifies the tile with the cheapest test first: one colour, then two, and only then the hashed
// palette. Needs at least one pixel in data_.
void vncEncodeTight::fillPalette(int count) {
  Palette& pal = *palette_;
  const uint32_t c0 = dataPixel(0);
  int i = 1;
  while (i < count && dataPixel(i) == c0) i++;
  if (i >= count) {
    pal.numColours = 1;
    return;
  }
  if (pal.maxColours < 2) {
    pal.numColours = 0;
    return;
  }
  int n0 = i;
  const uint32_t c1 = dataPixel(i);
  int n1 = 0;
  uint32_t ci = c1;
  // Stops at the first pixel of a third colour, leaving that colour in ci and its position in i
  // for the palette pass below.
  for (i++; i < count; i++) {
    ci = dataPixel(i);
    if (ci == c0) n0++;
    else if (ci == c1) n1++;
    else break;
  }
  if (i >= count) {
    pal.monoBackground = n0 > n1 ? c0 : c1;
    pal.monoForeground = n0 > n1 ? c1 : c0;
    pal.numColours = 2;
    return;
  }
  // Only one, two or many colours are told apart at 8 bits per pixel.
  if (bytesPerPixel_ == 1) {
    pal.numColours = 0;
    return;
  }
  pal.reset();
  pal.insert(c0, n0, bytesPerPixel_);
  pal.insert(c1, n1, bytesPerPixel_);
  // Equal neighbours are gathered into a run and inserted once with their count, which saves a
  // hash search for each pixel. The run starts with the third colour found above.
  int ni = 1;
  for (i++; i < count; i++) {
    const uint32_t p = dataPixel(i);
    if (p == ci) {
      ni++;
      continue;
    }
    // On failure insert has already set numColours to 0, so returning is enough.
    if (!pal.insert(ci, ni, bytesPerPixel_)) return;
    ci = p;
    ni = 1;
  }
  // The loop inserts a run when the colour changes, so the final run is still pending here.
  pal.insert(ci, ni, bytesPerPixel_);
}

void vncEncodeTight::rgbOf(uint32_t pixel, uint8_t* rgb) const {
  const PixelFormat& pf = *pf_;
  const uint32_t v = pf.bigEndian ? swapBytes(pixel, bytesPerPixel_) : pixel;
  const int max[3] = {pf.redMax, pf.greenMax, pf.blueMax};
  const int shift[3] = {pf.redShift, pf.greenShift, pf.blueShift};
  for (int c = 0; c < 3; c++) {
    // With pack24_ the components are used as they are; otherwise they are scaled to 0..255, so 16
    // out of 31 becomes 16 * 255 / 31 = 131. A component with a maximum of 0 gives 0.
    const int f = field(v, shift[c], max[c]);
    rgb[c] = static_cast<uint8_t>(pack24_ ? f : max[c] > 0 ? f * 255 / max[c] : 0);
  }
}

// Appends a colour at *n and moves *n past it, so out needs room for up to 4 more bytes. The plain
// copy takes the first bytes of the uint32_t, which are the pixel's low bytes on a little-endian
// host.
void vncEncodeTight::writeColour(uint8_t* out, size_t* n, uint32_t pixel) const {
  if (pack24_) {
    rgbOf(pixel, out + *n);
    *n += 3;
    return;
  }
  std::memcpy(out + *n, &pixel, static_cast<size_t>(bytesPerPixel_));
  *n += static_cast<size_t>(bytesPerPixel_);
}

bool vncEncodeTight::sendSolid() {
  uint8_t out[8];
  size_t n = 0;
  // The control byte for a fill; a single colour follows, without zlib or a length.
  out[n++] = 0x80;
  writeColour(out, &n, dataPixel(0));
  writer_->getOutStream()->writeBytes(out, n);
  return true;
}

bool vncEncodeTight::sendMono(int w, int h) {
  const Palette& pal = *palette_;
  uint8_t header[16];
  size_t n = 0;
  header[n++] = 0x50;  // stream 1, explicit filter
  header[n++] = 1;     // palette
  header[n++] = 1;     // two colours
  writeColour(header, &n, pal.monoBackground);
  writeColour(header, &n, pal.monoForeground);
  // Each row starts on a new byte, with the leftmost pixel in the top bit. For w = 10 a row takes
  // 2 bytes, and x = 9 sets 0x80 >> 1 = 0x40 in the second.
  const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
  // Cleared first because the loop only sets foreground bits.
  std::memset(work_, 0, rowBytes * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (dataPixel(y * w + x) != pal.monoBackground) work_[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
  writer_->getOutStream()->writeBytes(header, n);
  return compress(1, work_, rowBytes * h, kConf[compressLevel_].monoZlibLevel, Z_DEFAULT_STRATEGY);
}

bool vncEncodeTight::sendIndexed(int w, int h) {
  const Palette& pal = *palette_;
  rdr::OutStream* os = writer_->getOutStream();
  uint8_t header[3];
  header[0] = 0x60;  // stream 2, explicit filter
  header[1] = 1;     // palette
  // Sent as the count minus one, so that 256 colours fit in a byte.
  header[2] = static_cast<uint8_t>(pal.numColours - 1);
  os->writeBytes(header, 3);
  // Colours go out in entry order, the same numbering lookup returns for the pixels.
  for (int i = 0; i < pal.numColours; i++) {
    uint8_t c[4];
    size_t n = 0;
    writeColour(c, &n, pal.entry[i].node->rgb);
    os->writeBytes(c, n);
  }
  const int count = w * h;
  // Remembers the last colour and its index, so a run of equal pixels needs a single lookup.
  uint32_t last = dataPixel(0);
  int idx = pal.lookup(last, bytesPerPixel_);
  for (int i = 0; i < count; i++) {
    const uint32_t p = dataPixel(i);
    if (p != last) {
      last = p;
      idx = pal.lookup(p, bytesPerPixel_);
    }
    work_[i] = static_cast<uint8_t>(idx);
  }
  return compress(2, work_, static_cast<size_t>(count), kConf[compressLevel_].idxZlibLevel, Z_DEFAULT_STRATEGY);
}

bool vncEncodeTight::sendFullColour(int w, int h) {
  writer_->getOutStream()->writeU8(0x00);  // stream 0, no filter
  const int count = w * h;
  if (!pack24_)
    return compress(0, data_, static_cast<size_t>(count) * bytesPerPixel_, kConf[compressLevel_].rawZlibLevel,
                    Z_DEFAULT_STRATEGY);
  for (int i = 0; i < count; i++) rgbOf(dataPixel(i), work_ + static_cast<size_t>(i) * 3);
  return compress(0, work_, static_cast<size_t>(count) * 3, kConf[compressLevel_].rawZlibLevel, Z_DEFAULT_STRATEGY);
}

// Sends src through one of the persistent zlib streams, preceded by its compressed length. The
// control byte and filter data must already have been written.
bool vncEncodeTight::compress(int streamId, const uint8_t* src, size_t length, int level, int strategy) {
  rdr::OutStream* os = writer_->getOutStream();
  // Such short data carries no length either: the receiver can work out the size from the
  // rectangle and filter.
  if (length < kMinToCompress) {
    os->writeBytes(src, length);
    return true;
  }
  if (!active_[streamId]) {
    if (!streams_[streamId]) streams_[streamId] = new z_stream_s;
    z_stream_s* zs = streams_[streamId];
    // Zeroed allocator fields make zlib use its default memory functions.
    std::memset(zs, 0, sizeof *zs);
    if (deflateInit2(zs, level, Z_DEFLATED, MAX_WBITS, MAX_MEM_LEVEL, strategy) != Z_OK) return false;
    active_[streamId] = true;
    levels_[streamId] = level;
  }
  z_stream_s* zs = streams_[streamId];
  const size_t room = std::max(length + length / 100 + 16, static_cast<size_t>(deflateBound(zs, static_cast<uLong>(length))) + 16);
  grow(comp_, compSize_, room);
  zs->next_out = comp_;
  zs->avail_out = static_cast<uInt>(room);
  // The output buffer is set and the input emptied before deflateParams, which may itself compress
  // pending input. Bytes it produces land at the start of comp_ and are counted in out.
  zs->next_in = nullptr;
  zs->avail_in = 0;
  if (level != levels_[streamId]) {
    if (deflateParams(zs, level, strategy) != Z_OK) return false;
    levels_[streamId] = level;
  }
  zs->next_in = const_cast<Bytef*>(src);
  zs->avail_in = static_cast<uInt>(length);
  // The flush ends the output on a byte boundary, so the receiver can decode this rectangle
  // without waiting for more. A full output buffer counts as failure because the flush may be
  // incomplete.
  if (deflate(zs, Z_FULL_FLUSH) != Z_OK || zs->avail_in != 0 || zs->avail_out == 0) return false;
  const size_t out = room - zs->avail_out;
  // The compact length takes one to three bytes with 7, 7 and 8 bits of the value, low bits first:
  // 300 becomes 0xAC 0x02.
  uint8_t len[3];
  os->writeBytes(len, writeCompactLength(len, out));
  os->writeBytes(comp_, out);
  return true;
}

namespace {

// Compresses the rows; false when libjpeg failed. Kept free of objects with
// destructors: a fatal libjpeg error jumps back into it.
bool compressJpegRows(jpeg_compress_struct* cinfo, std::jmp_buf& jump, int w, int h, int quality,
                      const uint8_t* rgbRows) {
  // Must come before the libjpeg calls below, since a fatal error in one of them returns here with
  // a non-zero value.
  if (setjmp(jump)) return false;
  cinfo->image_width = static_cast<JDIMENSION>(w);
  cinfo->image_height = static_cast<JDIMENSION>(h);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  // Reads in_color_space, so that must be set beforehand, and resets the quantisation tables, so
  // the quality must be set afterwards.
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  for (int y = 0; y < h; y++) {
    JSAMPROW row = const_cast<JSAMPROW>(rgbRows + static_cast<size_t>(y) * w * 3);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

// Nothing is written to the client until compression has succeeded, and data_ is left unchanged,
// so on failure the tile can still go out through sendFullColour.
bool vncEncodeTight::sendJpeg(int w, int h) {
  if (bytesPerPixel_ == 1) return sendFullColour(w, h);
  const size_t count = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < count; i++) rgbOf(dataPixel(static_cast<int>(i)), work_ + i * 3);
  // The limit is the tile's size in the client's pixel format; a JPEG that does not fit is dropped
  // as not worth sending.
  const size_t room = count * bytesPerPixel_;
  grow(comp_, compSize_, room);
  if (!jpeg_) jpeg_ = std::make_unique<Jpeg>();
  Jpeg& j = *jpeg_;
  j.buf = comp_;
  j.size = room;
  const bool ok = compressJpegRows(&j.cinfo, j.errors.jump, w, h, kConf[qualityLevel_].jpegQuality, work_);
  // Returns the compressor to its idle state, so the same object can serve the next tile.
  if (!ok) jpeg_abort_compress(&j.cinfo);
  if (!ok || j.overflow) return sendFullColour(w, h);
  const size_t out = j.size - j.dest.free_in_buffer;
  rdr::OutStream* os = writer_->getOutStream();
  uint8_t header[4];
  header[0] = 0x90;
  const size_t n = 1 + writeCompactLength(header + 1, out);
  os->writeBytes(header, n);
  os->writeBytes(comp_, out);
  return true;
}

// Judges whether a tile looks like a photograph by comparing neighbouring pixels along short
// horizontal runs and counting the differences by size in diffStat.
bool vncEncodeTight::detectSmooth(int w, int h) {
  if (bytesPerPixel_ == 1 || w < kDetectRun || h < kDetectRun) return false;
  if (w * h < kJpegMinRectSize) return false;
  const PixelFormat& pf = *pf_;
  int diffStat[256] = {};
  int samples = 0;
  int x = 0;
  int y = 0;
  while (y < h && x < w) {
    // Runs start along a diagonal, one per row, and the bound keeps their last pixel inside the
    // row. A 128x64 tile gives 64 runs from x = 0 and, since d must stay below 128 - 64 - 8, 56
    // from x = 64.
    for (int d = 0; d < h - y && d < w - x - kDetectRun; d++) {
      const int start = (y + d) * w + x + d;
      if (pack24_) {
        uint8_t left[3];
        rgbOf(dataPixel(start), left);
        for (int dx = 1; dx <= kDetectRun; dx++) {
          uint8_t pix[3];
          rgbOf(dataPixel(start + dx), pix);
          // Here the components are counted separately, 3 * 8 = 24 differences per run; the other
          // branch adds them up per pixel, giving 8.
          for (int c = 0; c < 3; c++) {
            diffStat[std::abs(pix[c] - left[c])]++;
            left[c] = pix[c];
          }
        }
      } else {
        const int max[3] = {pf.redMax, pf.greenMax, pf.blueMax};
        const int shift[3] = {pf.redShift, pf.greenShift, pf.blueShift};
        uint32_t v = pf.bigEndian ? swapBytes(dataPixel(start), bytesPerPixel_) : dataPixel(start);
        int left[3];
        for (int c = 0; c < 3; c++) left[c] = field(v, shift[c], max[c]);
        for (int dx = 1; dx <= kDetectRun; dx++) {
          v = pf.bigEndian ? swapBytes(dataPixel(start + dx), bytesPerPixel_) : dataPixel(start + dx);
          int sum = 0;
          for (int c = 0; c < 3; c++) {
            const int s = field(v, shift[c], max[c]);
            sum += std::abs(s - left[c]);
            left[c] = s;
          }
          diffStat[std::min(sum, 255)]++;
        }
      }
      samples++;
    }
    // Moves on by one square along the longer side and begins a new diagonal there.
    if (w > h) {
      x += h;
      y = 0;
    } else {
      x = 0;
      y += w;
    }
  }
  // A picture too narrow to sample is not smooth.
  if (samples == 0) return false;
  if (pack24_) {
    if (diffStat[0] * 33 / samples >= 95) return false;
  } else if ((diffStat[0] + diffStat[1]) * 100 / samples >= 90) {
    return false;
  }
  // Differences of 1 to 7 must each occur, and at most twice as often as the next smaller one.
  // After counts of 400 and 300, 500 passes but 700 does not.
  for (int c = 1; c < 8; c++)
    if (diffStat[c] == 0 || diffStat[c] > diffStat[c - 1] * 2) return false;
  unsigned long err = 0;
  for (int c = 1; c < 256; c++) err += static_cast<unsigned long>(diffStat[c]) * c * c;
  // Differences of zero are left out of the mean square. With 120 runs of 24 differences, 880 of
  // them zero, the divisor is 2880 - 880 = 2000.
  const long denom = static_cast<long>(samples) * kDetectRun * (pack24_ ? 3 : 1) - diffStat[0];
  if (denom <= 0) return false;
  err /= static_cast<unsigned long>(denom);
  const TightConf& q = kConf[qualityLevel_];
  // Thresholds fall as the quality level rises, so higher quality accepts JPEG only for smoother
  // pictures.
  return err < static_cast<unsigned long>(pack24_ ? q.jpegThreshold24 : q.jpegThreshold);
}

}  // namespace rfb
