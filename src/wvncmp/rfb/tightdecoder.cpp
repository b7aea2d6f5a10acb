#include "rfb/tightdecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <zlib.h>

#include "pixelio.h"
#include "rdr/exception.h"
#include "rdr/instream.h"
#include "rfb/cmsghandler.h"
#include "rfb/cmsgreader.h"
#include "rfb/encodings.h"
#include "rfb/logchannel.h"
#include "rfb/pixelformat.h"
#include "tightcommon.h"

namespace rfb {

namespace {

LogChannel vlog("TightDecoder");

// Data and output buffers of about this many bytes between them hold one
// band of inflated rows and its filtered pixels.
constexpr size_t kWorkingSize = 409600;
// Where the converted pixels of a JPEG row start in the output buffer.
constexpr size_t kJpegPixelsAt = 32768;

// The format whose colours are the 0x02RRGGBB form.
bool directForm(const PixelFormat& pf) {
  return pf.bitsPerPixel == 32 && !pf.bigEndian && pf.redShift == 16 && pf.greenShift == 8 && pf.blueShift == 0 &&
         pf.redMax == 255 && pf.greenMax == 255 && pf.blueMax == 255;
}

template <typename T>
inline void put(uint8_t* p, uint32_t v) {
  const T t = static_cast<T>(v);
  std::memcpy(p, &t, sizeof t);
}

template <typename T>
inline uint32_t get(const uint8_t* p) {
  T t;
  std::memcpy(&t, p, sizeof t);
  return t;
}

// Three bytes R, G, B through the colour tables.
inline uint32_t fromRgb(const uint32_t (*table)[256], const uint8_t* rgb) {
  return table[0][rgb[0]] | table[1][rgb[1]] | table[2][rgb[2]];
}

// direct: the tables give the 0x02RRGGBB form, which is then computed
// without them: the loop needs no loads and vectorises.
template <typename T>
void rgbRowToPixels(const uint32_t (*table)[256], bool direct, const uint8_t* rgb, uint8_t* out, int count) {
  static_assert(std::endian::native == std::endian::little);
  if (sizeof(T) == 4 && direct) {
    // Four pixels from three words: each pixel's bytes R, G, B brought
    // together low byte first, then turned to R << 16 | G << 8 | B by a byte
    // swap (the words are read in this little-endian host's order).
    int i = 0;
    for (; i + 4 <= count; i += 4, rgb += 12, out += 16) {
      const uint32_t w0 = get<uint32_t>(rgb);
      const uint32_t w1 = get<uint32_t>(rgb + 4);
      const uint32_t w2 = get<uint32_t>(rgb + 8);
      const uint32_t px[4] = {0x02000000u | __builtin_bswap32(w0) >> 8,
                              0x02000000u | __builtin_bswap32(w0 >> 24 | w1 << 8) >> 8,
                              0x02000000u | __builtin_bswap32(w1 >> 16 | w2 << 16) >> 8,
                              0x02000000u | __builtin_bswap32(w2 >> 8) >> 8};
      std::memcpy(out, px, sizeof px);
    }
    for (; i < count; i++, rgb += 3, out += 4)
      put<uint32_t>(out, 0x02000000u | static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 | rgb[2]);
    return;
  }
  for (int i = 0; i < count; i++, rgb += 3, out += sizeof(T)) put<T>(out, fromRgb(table, rgb));
}

template <typename T>
void paletteRows(const uint32_t* palette, int paletteSize, const uint8_t* src, uint8_t* dst, int w, int rows) {
  T pal[256];
  for (int i = 0; i < 256; i++) pal[i] = static_cast<T>(palette[i]);
  if (paletteSize == 2) {
    // The four pixels of each half byte, most significant bit first.
    T nibble[16][4];
    for (int n = 0; n < 16; n++)
      for (int k = 0; k < 4; k++) nibble[n][k] = pal[(n >> (3 - k)) & 1];
    const int whole = w / 8;
    for (int y = 0; y < rows; y++) {
      for (int b = 0; b < whole; b++, dst += 8 * sizeof(T)) {
        std::memcpy(dst, nibble[src[b] >> 4], sizeof nibble[0]);
        std::memcpy(dst + sizeof nibble[0], nibble[src[b] & 15], sizeof nibble[0]);
      }
      for (int x = whole * 8; x < w; x++, dst += sizeof(T)) put<T>(dst, pal[(src[x >> 3] >> (7 - (x & 7))) & 1]);
      src += (w + 7) / 8;
    }
    return;
  }
  const size_t count = static_cast<size_t>(rows) * w;
  for (size_t i = 0; i < count; i++, dst += sizeof(T)) put<T>(dst, pal[src[i]]);
}

}  // namespace

// The JPEG decompressor of one decoder, with its own source and error
// handling: a fatal libjpeg error jumps back to the decoder, which drops the
// rest of the rectangle.
struct vncDecodeTight::Jpeg {
  jpeg_decompress_struct cinfo;
  tight::JpegErrors errors;
  jpeg_source_mgr src;
  // Set when libjpeg asked for more than the rectangle's data.
  bool ranOut = false;

  static Jpeg* of(j_decompress_ptr c) { return static_cast<Jpeg*>(c->client_data); }

  static void initSource(j_decompress_ptr c) { of(c)->ranOut = false; }
  // The data is all there is: asking for more marks the rectangle as
  // broken and ends the image with an EOI marker, so libjpeg stops.
  static boolean fillInputBuffer(j_decompress_ptr c) {
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    of(c)->ranOut = true;
    c->src->next_input_byte = eoi;
    c->src->bytes_in_buffer = 2;
    return TRUE;
  }
  static void skipInputData(j_decompress_ptr c, long n) {
    if (n <= 0) return;
    if (static_cast<size_t>(n) <= c->src->bytes_in_buffer) {
      c->src->next_input_byte += n;
      c->src->bytes_in_buffer -= static_cast<size_t>(n);
    } else {
      c->src->bytes_in_buffer = 0;
      fillInputBuffer(c);
    }
  }
  static void termSource(j_decompress_ptr) {}

  Jpeg() {
    errors.attach(&cinfo, this, &vlog);
    jpeg_create_decompress(&cinfo);
    src.init_source = initSource;
    src.fill_input_buffer = fillInputBuffer;
    src.skip_input_data = skipInputData;
    src.resync_to_restart = jpeg_resync_to_restart;
    src.term_source = termSource;
    cinfo.src = &src;
  }
  ~Jpeg() { jpeg_destroy_decompress(&cinfo); }
};

vncDecodeTight::vncDecodeTight(CMsgReader* reader) : reader_(reader) { growData(4096); }

vncDecodeTight::~vncDecodeTight() {
  delete[] data_;
  delete[] output_;
  for (int i = 0; i < 4; i++) {
    if (active_[i]) inflateEnd(streams_[i]);
    delete streams_[i];
  }
}

void vncDecodeTight::growData(size_t n) {
  tight::growBuffer(data_, dataSize_, n, 256, "Requested buffer size is too big.");
}

void vncDecodeTight::growOutput(size_t n) {
  tight::growBuffer(output_, outputSize_, n, 256, "Requested zlib buffer size is too big.");
}

uint32_t vncDecodeTight::rgbToPixel(const PixelFormat& pf, int r, int g, int b) {
  if (directForm(pf))
    return 0x02000000u | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
  const uint32_t v = tight::place(static_cast<uint32_t>(r * pf.redMax / 255), pf.redShift) |
                     tight::place(static_cast<uint32_t>(g * pf.greenMax / 255), pf.greenShift) |
                     tight::place(static_cast<uint32_t>(b * pf.blueMax / 255), pf.blueShift);
  return pf.bigEndian ? tight::swapBytes(v, pf.bitsPerPixel / 8) : v;
}

void vncDecodeTight::prepareColours(const PixelFormat& pf) {
  const ColourKey key{pf.bitsPerPixel, pf.bigEndian, pf.redMax,   pf.greenMax,
                      pf.blueMax,      pf.redShift,  pf.greenShift, pf.blueShift};
  if (coloursReady_ && key == colourKey_) return;
  // Every step of rgbToPixel is a bitwise OR of one term per colour (the
  // byte swap included), so the three terms can be looked up apart.
  for (int v = 0; v < 256; v++) {
    colours_[0][v] = rgbToPixel(pf, v, 0, 0);
    colours_[1][v] = rgbToPixel(pf, 0, v, 0);
    colours_[2][v] = rgbToPixel(pf, 0, 0, v);
  }
  colourKey_ = key;
  coloursReady_ = true;
  coloursDirect_ = directForm(pf);
}

void vncDecodeTight::decodeRect(const Rect& r, CMsgHandler* handler) {
  const int bpp = reader_->bpp();
  if (!pixelio::supportedSize(bpp)) return;
  rdr::InStream* is = reader_->getInStream();
  handler_ = handler;
  pf_ = &handler->cp.pf();
  bytesPerPixel_ = bpp / 8;
  cutZeros_ = tight::threeByteColours(*pf_);

  const int control = is->readU8();
  for (int i = 0; i < 4; i++) {
    if ((control >> i) & 1 && active_[i]) {
      active_[i] = false;
      if (inflateEnd(streams_[i]) != Z_OK) return;
    }
  }

  const int s = control >> 4;
  if (s == 9) {
    decodeJpeg(r, is);
    return;
  }
  if (s == 8) {
    uint32_t pixel;
    if (cutZeros_) {
      uint8_t rgb[3];
      is->readBytes(rgb, 3);
      pixel = rgbToPixel(*pf_, rgb[0], rgb[1], rgb[2]);
    } else {
      pixel = pixelio::readPixel(is, bytesPerPixel_);
    }
    handler->fillSolid(r, pixel);
    return;
  }
  if (s > 9) return;

  const int streamId = s & 3;
  Filter filter = Filter::Copy;
  if (control & 0x40) {
    switch (is->readU8()) {
      case 0: filter = Filter::Copy; break;
      case 1: filter = Filter::Palette; break;
      case 2: filter = Filter::Gradient; break;
      default: return;
    }
  }
  const int w = r.width();
  const int h = r.height();
  const int bits = setupFilter(filter, is, w);
  if (bits == 0) return;
  // The gradient filter keeps one row of 2048 pixels: a wider rectangle is
  // refused, but its data is still inflated to keep the stream in step.
  const bool discard = filter == Filter::Gradient && w > kMaxGradientWidth;
  if (discard) vlog.error("Tight gradient rectangle %d pixels wide refused", w);

  const size_t rowSize = (static_cast<size_t>(bits) * w + 7) / 8;
  const size_t dataSize = rowSize * static_cast<size_t>(h);
  const size_t outRow = static_cast<size_t>(w) * bytesPerPixel_;
  RectDataInfo info;
  info.encoding = encodingTight;

  if (dataSize < 12) {
    growData(dataSize);
    is->readBytes(data_, dataSize);
    growOutput(static_cast<size_t>(w) * h * 4);
    filterRows(data_, output_, h);
    info.bytes = static_cast<uint32_t>(w * h * 4);
    handler->putImage(r, output_, info);
    return;
  }

  const uint32_t length = tight::readCompactLength(is);
  if (length < 1) return;
  if (!active_[streamId]) {
    if (!streams_[streamId]) streams_[streamId] = new z_stream_s;
    z_stream_s* zs = streams_[streamId];
    std::memset(zs, 0, sizeof *zs);
    if (inflateInit(zs) != Z_OK) return;
    active_[streamId] = true;
  }
  z_stream_s* zs = streams_[streamId];

  // Data and filtered output share the working size in proportion to their
  // pixel widths; the data part holds at least one row.
  size_t working = (static_cast<size_t>(bits) * kWorkingSize / (bits + 32)) & ~static_cast<size_t>(3);
  if (working < rowSize) working = rowSize;
  const size_t maxRows = working / rowSize;
  growData(working);
  growOutput(std::max(kWorkingSize - std::min(kWorkingSize, working), maxRows * outRow));

  size_t left = length;
  size_t carried = 0;
  int rowsDone = 0;
  while (left > 0) {
    const size_t portion = std::min<size_t>(left, sizeof zlibIn_);
    is->readBytes(zlibIn_, portion);
    left -= portion;
    zs->next_in = zlibIn_;
    zs->avail_in = static_cast<uInt>(portion);
    do {
      zs->next_out = data_ + carried;
      zs->avail_out = static_cast<uInt>(working - carried);
      const int err = inflate(zs, Z_SYNC_FLUSH);
      if (err == Z_BUF_ERROR) break;
      if (err != Z_OK && err != Z_STREAM_END) return;
      const size_t filled = working - zs->avail_out;
      const int rows = static_cast<int>(filled / rowSize);
      // Rows beyond the rectangle's height are dropped: nothing is drawn
      // outside the rectangle.
      const int drawn = discard ? 0 : std::min(rows, std::max(0, h - rowsDone));
      if (drawn > 0) {
        filterRows(data_, output_, drawn);
        info.bytes = static_cast<uint32_t>(left);
        handler->putImage(Rect(r.tl.x, r.tl.y + rowsDone, r.br.x, r.tl.y + rowsDone + drawn), output_, info);
      }
      const size_t used = static_cast<size_t>(rows) * rowSize;
      carried = filled - used;
      if (carried > 0) std::memmove(data_, data_ + used, carried);
      rowsDone += rows;
    } while (zs->avail_out == 0);
  }
}

int vncDecodeTight::setupFilter(Filter filter, rdr::InStream* is, int width) {
  filter_ = filter;
  width_ = width;
  if (cutZeros_) prepareColours(*pf_);
  const int copyBits = cutZeros_ ? 24 : bytesPerPixel_ * 8;
  switch (filter) {
    case Filter::Copy: return copyBits;
    case Filter::Gradient:
      if (width <= kMaxGradientWidth) std::fill_n(prevRow_, width * 3, 0);
      return copyBits;
    case Filter::Palette: break;
  }
  paletteSize_ = is->readU8() + 1;
  if (paletteSize_ == 1) return 0;
  if (cutZeros_) {
    uint8_t rgb[256 * 3];
    is->readBytes(rgb, static_cast<size_t>(paletteSize_) * 3);
    for (int i = 0; i < paletteSize_; i++) palette_[i] = fromRgb(colours_, rgb + i * 3);
  } else {
    for (int i = 0; i < paletteSize_; i++) palette_[i] = pixelio::readPixel(is, bytesPerPixel_);
  }
  // Indexes past the colour count draw the first colour.
  for (int i = paletteSize_; i < 256; i++) palette_[i] = palette_[0];
  return paletteSize_ == 2 ? 1 : 8;
}

void vncDecodeTight::filterRows(const uint8_t* src, uint8_t* dst, int rows) {
  const int w = width_;
  switch (filter_) {
    case Filter::Copy:
      if (!cutZeros_)
        std::memcpy(dst, src, static_cast<size_t>(rows) * w * bytesPerPixel_);
      else
        rgbRowToPixels<uint32_t>(colours_, coloursDirect_, src, dst, rows * w);
      return;
    case Filter::Palette:
      switch (bytesPerPixel_) {
        case 1: paletteRows<uint8_t>(palette_, paletteSize_, src, dst, w, rows); return;
        case 2: paletteRows<uint16_t>(palette_, paletteSize_, src, dst, w, rows); return;
        default: paletteRows<uint32_t>(palette_, paletteSize_, src, dst, w, rows); return;
      }
    case Filter::Gradient:
      if (cutZeros_) {
        filterGradient<uint32_t, true>(src, dst, rows);
        return;
      }
      switch (bytesPerPixel_) {
        case 1: filterGradient<uint8_t, false>(src, dst, rows); return;
        case 2: filterGradient<uint16_t, false>(src, dst, rows); return;
        default: filterGradient<uint32_t, false>(src, dst, rows); return;
      }
  }
}

template <typename T, bool threeBytes>
void vncDecodeTight::filterGradient(const uint8_t* src, uint8_t* dst, int rows) {
  const int w = width_;
  const PixelFormat& pf = *pf_;
  const bool swap = pf.bigEndian && sizeof(T) > 1;
  const int max[3] = {threeBytes ? 255 : pf.redMax, threeBytes ? 255 : pf.greenMax, threeBytes ? 255 : pf.blueMax};
  const int shift[3] = {pf.redShift, pf.greenShift, pf.blueShift};
  constexpr size_t srcStep = threeBytes ? 3 : sizeof(T);
  for (int y = 0; y < rows; y++) {
    int left[3] = {0, 0, 0};
    int aboveLeft[3] = {0, 0, 0};
    uint16_t* above = prevRow_;
    for (int x = 0; x < w; x++, src += srcStep, dst += sizeof(T), above += 3) {
      int received[3];
      if constexpr (threeBytes) {
        received[0] = src[0];
        received[1] = src[1];
        received[2] = src[2];
      } else {
        uint32_t v = get<T>(src);
        if (swap) v = tight::swapBytes(v, sizeof(T));
        for (int c = 0; c < 3; c++) received[c] = tight::field(v, shift[c], max[c]);
      }
      int value[3];
      for (int c = 0; c < 3; c++) {
        const int a = above[c];
        const int predicted = std::clamp(a + left[c] - aboveLeft[c], 0, max[c]);
        value[c] = (received[c] + predicted) & max[c];
        aboveLeft[c] = a;
        left[c] = value[c];
        above[c] = static_cast<uint16_t>(value[c]);
      }
      uint32_t pixel;
      if constexpr (threeBytes) {
        pixel = colours_[0][value[0]] | colours_[1][value[1]] | colours_[2][value[2]];
      } else {
        pixel = tight::place(static_cast<uint32_t>(value[0]), shift[0]) |
                tight::place(static_cast<uint32_t>(value[1]), shift[1]) |
                tight::place(static_cast<uint32_t>(value[2]), shift[2]);
        if (swap) pixel = tight::swapBytes(pixel, sizeof(T));
      }
      put<T>(dst, pixel);
    }
  }
}

namespace {

// Reads the image's rows into the handler, one row at a time. Kept free of
// objects with destructors: a fatal libjpeg error jumps back into it.
bool readJpegRows(jpeg_decompress_struct* cinfo, std::jmp_buf& jump, const bool& ranOut, const Rect& r,
                  const uint32_t (*colours)[256], bool direct, int bytesPerPixel, uint8_t* out, CMsgHandler* handler,
                  uint32_t length) {
  if (setjmp(jump)) return false;
  jpeg_read_header(cinfo, TRUE);
  cinfo->out_color_space = JCS_RGB;
  const int w = r.width();
  if (static_cast<int>(cinfo->image_width) != w || static_cast<int>(cinfo->image_height) != r.height()) return false;
  jpeg_start_decompress(cinfo);
  if (static_cast<int>(cinfo->output_width) != w || static_cast<int>(cinfo->output_height) != r.height() ||
      cinfo->output_components != 3)
    return false;
  RectDataInfo info;
  info.encoding = encodingTight;
  info.bytes = length;
  uint8_t* pixels = out + kJpegPixelsAt;
  for (int n = 0; n < r.height(); n++) {
    JSAMPROW row = out;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1 || ranOut) return false;
    switch (bytesPerPixel) {
      case 1: rgbRowToPixels<uint8_t>(colours, direct, out, pixels, w); break;
      case 2: rgbRowToPixels<uint16_t>(colours, direct, out, pixels, w); break;
      default: rgbRowToPixels<uint32_t>(colours, direct, out, pixels, w); break;
    }
    handler->putImage(Rect(r.tl.x, r.tl.y + n, r.br.x, r.tl.y + n + 1), pixels, info);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

void vncDecodeTight::decodeJpeg(const Rect& r, rdr::InStream* is) {
  const uint32_t length = tight::readCompactLength(is);
  if (length < 1) return;
  const int w = r.width();
  if (w > kMaxJpegWidth) {
    vlog.error("Tight JPEG rectangle %d pixels wide refused", w);
    return;
  }
  growData(length);
  is->readBytes(data_, length);
  growOutput(kJpegPixelsAt + static_cast<size_t>(kMaxJpegWidth) * 4);
  prepareColours(*pf_);

  if (!jpeg_) jpeg_ = std::make_unique<Jpeg>();
  Jpeg& j = *jpeg_;
  // Back to a fresh state, whatever the last image left behind.
  jpeg_abort_decompress(&j.cinfo);
  j.ranOut = false;
  j.src.next_input_byte = data_;
  j.src.bytes_in_buffer = length;
  if (!readJpegRows(&j.cinfo, j.errors.jump, j.ranOut, r, colours_, coloursDirect_, bytesPerPixel_, output_, handler_,
                    length)) {
    vlog.error("Tight JPEG rectangle %dx%d at %d,%d could not be decoded", w, r.height(), r.tl.x, r.tl.y);
  }
  jpeg_abort_decompress(&j.cinfo);
}

}  // namespace rfb
