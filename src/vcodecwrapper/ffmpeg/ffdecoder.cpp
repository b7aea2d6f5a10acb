/*
 * Decodes H.264, H.265, WMV9, VP8 and VP9 frames with libavcodec into tightly packed 8-bit 4:2:0
 * pictures. DecOpen makes a DecContext as the handle, DecDecompress feeds it one frame at a time,
 * and DecClose frees it; the entry functions at the end bind these calls to a codec id. WMV9 opens
 * its codec only when a frame brings private data, the others already in DecOpen. Codec contexts
 * are opened and freed under FFAutoLock but decode outside it, so a handle needs one caller at a
 * time.
 */
#include "ffmpeg/ffdecoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "vcodeclog.h"

namespace FFMPEG_DEC {

namespace {

// Filled once by FFInitOnce and only read afterwards. The entries point to libavcodec's own static
// descriptors, so nobody frees them.
struct KeptDecoders {
  const AVCodec* h264 = nullptr;
  const AVCodec* hevc = nullptr;
  const AVCodec* wmv3 = nullptr;
  const AVCodec* vp8 = nullptr;
  const AVCodec* vp9 = nullptr;
  const AVCodec* mediacodec = nullptr;
};

KeptDecoders& Kept() {
  static KeptDecoders k;
  return k;
}

// The state behind one handle. It owns its pointers except codec, and FreeContext releases them.
// The null defaults matter: DecOpen may give up halfway and free a context that is only partly
// filled.
struct DecContext {
  uint32_t codecId = 0;
  const AVCodec* codec = nullptr;
  AVCodecContext* ctx = nullptr;
  AVCodecParserContext* parser = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;    // the last picture
  AVFrame* receive = nullptr;  // what the decoder hands out next
  // True until the first picture comes out, which DecDecompress then marks as a key frame.
  bool firstFrame = true;
  bool opened = false;
  // The output asked for at open: its size must match each picture, and biCompression picks the
  // order of the chroma planes.
  BITMAPINFOHEADER format{};
  // The last WMV9 private data seen, kept so that a change can be noticed and the codec opened
  // with it.
  uint8_t privateData[kWmv9MaxPrivateData] = {};
  uint32_t privateLen = 0;
  // The frame's bytes with libavcodec's padding behind them; grows, never shrinks.
  uint8_t* input = nullptr;
  size_t inputCap = 0;
  SwsContext* sws = nullptr;  // only for pictures that are not 8-bit 4:2:0
  AVFrame* converted = nullptr;
};

int FormatWidth(const BITMAPINFOHEADER& f) { return f.biWidth; }
// A negative biHeight means a top-down bitmap; only the size counts here, so -720 gives 720.
int FormatHeight(const BITMAPINFOHEADER& f) { return f.biHeight < 0 ? -f.biHeight : f.biHeight; }

// Allocates the codec context with the settings every decoder starts from.
bool MakeCodecContext(DecContext* d) {
  d->ctx = avcodec_alloc_context3(d->codec);
  if (d->ctx == nullptr) {
    VCW_LOG("Failed to alloc codec context.\n");
    return false;
  }
  d->ctx->width = FormatWidth(d->format);
  d->ctx->height = FormatHeight(d->format);
  d->ctx->bit_rate = 1024000;
  d->ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  d->ctx->time_base = AVRational{1001, 25025};
  // Every picture is wanted as soon as its frame is in: no frame threads and
  // no reordering delay.
  d->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  d->ctx->thread_type = FF_THREAD_SLICE;
  d->ctx->thread_count = 2;
  return true;
}

// Opens the context that MakeCodecContext prepared, with extra as its extradata if there is any.
// The parser is kept when WMV9 reopens its codec. On failure the context stays in d, and the
// caller frees it.
bool OpenCodec(DecContext* d, const uint8_t* extra, uint32_t extraLen) {
  if (extraLen > 0) {
    // The context takes ownership and avcodec_free_context frees this, so it must come from
    // libavutil's allocator. The zeroed padding is there because libavcodec's bit readers may read
    // past the end.
    d->ctx->extradata = static_cast<uint8_t*>(av_mallocz(extraLen + AV_INPUT_BUFFER_PADDING_SIZE));
    if (d->ctx->extradata == nullptr) return false;
    std::memcpy(d->ctx->extradata, extra, extraLen);
    d->ctx->extradata_size = static_cast<int>(extraLen);
  }
  if (avcodec_open2(d->ctx, d->codec, nullptr) < 0) return false;
  if (d->parser == nullptr) {
    // Codecs without a parser (WMV9) take each frame as one packet.
    d->parser = av_parser_init(static_cast<int>(d->codec->id));
    // One call hands over one whole frame: the parser never waits for the next.
    if (d->parser != nullptr) d->parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  }
  d->opened = true;
  return true;
}

// Accepts null and partly built contexts, which lets DecOpen use it for its failures as well.
void FreeContext(DecContext* d) {
  if (d == nullptr) return;
  {
    FFAutoLock lock;
    if (d->ctx != nullptr) avcodec_free_context(&d->ctx);
    if (d->parser != nullptr) {
      av_parser_close(d->parser);
      d->parser = nullptr;
    }
    if (d->packet != nullptr) av_packet_free(&d->packet);
    if (d->frame != nullptr) av_frame_free(&d->frame);
    if (d->receive != nullptr) av_frame_free(&d->receive);
    if (d->converted != nullptr) av_frame_free(&d->converted);
  }
  if (d->sws != nullptr) sws_freeContext(d->sws);
  av_free(d->input);
  delete d;
}

// Hands one packet to the decoder and keeps the last picture that comes out.
bool SendAndReceive(DecContext* d, const uint8_t* data, int size, bool* got) {
  // The packet only borrows these bytes. As it holds no counted buffer, libavcodec makes its own
  // copy when it needs to keep them, and the fields are cleared after sending so that no stale
  // pointer stays behind.
  d->packet->data = const_cast<uint8_t*>(data);
  d->packet->size = size;
  const int sent = avcodec_send_packet(d->ctx, d->packet);
  d->packet->data = nullptr;
  d->packet->size = 0;
  if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
  // Drains the decoder until it has nothing more to give, so that it can accept the next packet.
  // If several pictures come out, each replaces the one before and only the last is kept.
  for (;;) {
    const int r = avcodec_receive_frame(d->ctx, d->receive);
    if (r < 0) break;
    av_frame_unref(d->frame);
    av_frame_move_ref(d->frame, d->receive);
    *got = true;
  }
  return true;
}

// Gives the picture as 8-bit 4:2:0 planes (converting other layouts).
const AVFrame* Planar420(DecContext* d) {
  const AVFrame* f = d->frame;
  // YUVJ420P has the same plane layout and differs only in its value range, so it passes through
  // without conversion.
  if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) return f;
  if (d->converted == nullptr) d->converted = av_frame_alloc();
  if (d->converted == nullptr) return nullptr;
  if (d->converted->width != f->width || d->converted->height != f->height) {
    av_frame_unref(d->converted);
    d->converted->format = AV_PIX_FMT_YUV420P;
    d->converted->width = f->width;
    d->converted->height = f->height;
    if (av_frame_get_buffer(d->converted, 0) < 0) return nullptr;
  }
  // Returns the same context while size and format stay the same; otherwise it frees the old one
  // and makes another, so the result must replace d->sws.
  d->sws = sws_getCachedContext(d->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                f->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (d->sws == nullptr) return nullptr;
  sws_scale(d->sws, f->data, f->linesize, 0, f->height, d->converted->data, d->converted->linesize);
  return d->converted;
}

// Packs the rows by dropping the padding at the end of each source line. With a stride of 704 and
// a width of 640, row 2 is read at offset 1408 and written at 1280.
void CopyPlane(uint8_t* dst, const uint8_t* src, int srcStride, int width, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + static_cast<size_t>(y) * width, src + static_cast<ptrdiff_t>(y) * srcStride,
                                             static_cast<size_t>(width));
}

}  // namespace

// Recursive, so a thread that already holds the lock may take it again.
std::recursive_mutex& FFLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Callers that arrive together wait in call_once until the table is filled.
void FFInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    KeptDecoders& k = Kept();
    k.h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    k.hevc = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    k.wmv3 = avcodec_find_decoder(AV_CODEC_ID_WMV3);
    k.vp8 = avcodec_find_decoder(AV_CODEC_ID_VP8);
    k.vp9 = avcodec_find_decoder(AV_CODEC_ID_VP9);
    k.mediacodec = avcodec_find_decoder_by_name("h264_mediacodec");
  });
}

// Fills the table on first use, so callers need no set-up call. An unknown id and a decoder that
// libavcodec was built without both give null.
const AVCodec* FFDecoderForCodec(uint32_t codecId) {
  FFInitOnce();
  const KeptDecoders& k = Kept();
  switch (codecId) {
    case kVideoCodecWMV9: return k.wmv3;
    case kVideoCodecH264: return k.h264;
    case kVideoCodecVP8: return k.vp8;
    case kVideoCodecVP9: return k.vp9;
    case kVideoCodecH265: return k.hevc;
    default: return nullptr;
  }
}

// Splits the prefix off a WMV9 frame. Without the marker it is one byte; with it, a four-byte
// little-endian length and the private data follow. Length bytes 04 00 00 00 give privateLen 4 and
// headerLen 9, so the picture data starts at byte 9. privateData points into the caller's buffer
// and must be copied to outlive it.
bool ParseWmv9Prefix(const uint8_t* data, uint32_t len, Wmv9Prefix* out) {
  *out = Wmv9Prefix{};
  if (data == nullptr || len < 1) return false;
  if (data[0] != kWmv9PrivateMarker) {
    out->headerLen = 1;
    return true;
  }
  if (len < 5) return false;
  const uint32_t n = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                     static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24;
  // The check above ensures len - 5 cannot wrap, whereas 5 + n could for a huge n. The upper limit
  // also keeps the data within DecContext::privateData.
  if (n > kWmv9MaxPrivateData || len - 5 < n) return false;
  out->hasPrivate = true;
  out->privateData = data + 5;
  out->privateLen = n;
  out->headerLen = 5 + n;
  return true;
}

// Returns null on any failure, after freeing what was made so far. Each step in the chain runs
// only if those before it succeeded, and ok turns true only at its end. The format is copied, so
// the caller need not keep outFormat.
VCodecHandle DecOpen(uint32_t codecId, const BITMAPINFOHEADER* outFormat) {
  if (outFormat == nullptr) return nullptr;
  auto* d = new (std::nothrow) DecContext();
  if (d == nullptr) return nullptr;
  VCW_LOG("_DllDecOpen,codecid = %d,width = %d,height = %d.compression = %u.\n", static_cast<int>(codecId),
          outFormat->biWidth, outFormat->biHeight, outFormat->biCompression);
  d->format = *outFormat;
  d->codecId = codecId;
  bool ok = false;
  {
    FFAutoLock lock;
    d->codec = FFDecoderForCodec(codecId);
    if (d->codec == nullptr) {
      // fall through: no decoder for this id
    } else if ((d->packet = av_packet_alloc()) == nullptr) {
      VCW_LOG("Failed to alloc codec AVPacket.\n");
    } else if (!MakeCodecContext(d)) {
      // logged
    } else if ((d->frame = av_frame_alloc()) == nullptr || (d->receive = av_frame_alloc()) == nullptr) {
      VCW_LOG("Failed to alloc codec frame.\n");
    } else if (codecId != kVideoCodecWMV9 && !OpenCodec(d, nullptr, 0)) {
      VCW_LOG("Failed to open codec.\n");
    } else {
      ok = true;
    }
  }
  const int w = FormatWidth(d->format);
  const int h = FormatHeight(d->format);
  // These limits also keep the output length within 32 bits: 16384 x 16384 at 4:2:0 takes
  // 402653184 bytes.
  if (ok && (w <= 0 || h <= 0 || w > 16384 || h > 16384)) ok = false;
  if (ok && d->format.biCompression != kFourCCI420 && d->format.biCompression != kFourCCYV12) {
    VCW_LOG("Not support csp converter.\n");
    ok = false;
  }
  if (!ok) {
    FreeContext(d);
    return nullptr;
  }
  d->firstFrame = true;
  return d;
}

// Decodes one frame and, with copyOut, writes the picture to pOut. nOutLen then holds the capacity
// on entry and the bytes written on return. Without copyOut the frame is still decoded, so later
// frames can refer to it, and nOutLen stays as it was. False can mean bad input, but also a frame
// that yielded no picture.
bool DecDecompress(VCodecHandle handle, VideoCodecFrame* frame, bool copyOut) {
  auto* d = static_cast<DecContext*>(handle);
  if (d == nullptr || d->ctx == nullptr || frame == nullptr) return false;
  const uint32_t capacity = frame->nOutLen;
  if (copyOut) frame->nOutLen = 0;
  const uint8_t* data = frame->pIn;
  uint32_t len = frame->nInLen;
  if (data == nullptr && len != 0) return false;

  if (d->codecId == kVideoCodecWMV9) {
    Wmv9Prefix prefix;
    if (!ParseWmv9Prefix(data, len, &prefix)) return false;
    bool changed = false;
    // The lengths are compared first, so memcmp only runs when both sides hold that many bytes.
    if (prefix.hasPrivate &&
        (prefix.privateLen != d->privateLen || std::memcmp(prefix.privateData, d->privateData, prefix.privateLen) != 0)) {
      std::memcpy(d->privateData, prefix.privateData, prefix.privateLen);
      d->privateLen = prefix.privateLen;
      changed = true;
    }
    data += prefix.headerLen;
    len -= prefix.headerLen;
    if (d->opened && changed) {
      VCW_LOG("wmv9 codec private data changed.\n");
    } else if (!d->opened && !prefix.hasPrivate) {
      // The codec cannot be set up without private data, so frames are refused until one brings
      // it.
      return false;
    }
    if (!d->opened || changed) {
      FFAutoLock lock;
      // Extradata is read when a codec opens, so changed private data needs a new context. If that
      // fails, ctx stays null and the check at the top refuses further frames on this handle.
      avcodec_free_context(&d->ctx);
      d->opened = false;
      if (!MakeCodecContext(d) || !OpenCodec(d, d->privateData, d->privateLen)) {
        VCW_LOG("Failed to open wmv9 codec.\n");
        avcodec_free_context(&d->ctx);
        return false;
      }
    }
  }

  // A private copy with libavcodec's zeroed padding behind it.
  const size_t need = static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE;
  if (need > d->inputCap) {
    av_free(d->input);
    d->input = static_cast<uint8_t*>(av_malloc(need));
    // A capacity of zero after a failed allocation makes the next frame try again.
    d->inputCap = d->input != nullptr ? need : 0;
    if (d->input == nullptr) return false;
  }
  if (len > 0) std::memcpy(d->input, data, len);
  // Needed for each frame, since the reused buffer may still hold the bytes of a longer one here.
  std::memset(d->input + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);

  av_frame_unref(d->frame);
  bool got = false;
  const uint8_t* p = d->input;
  int left = static_cast<int>(len);
  if (d->parser == nullptr) {
    if (left > 0) SendAndReceive(d, p, left, &got);
  } else {
    while (left > 0) {
      uint8_t* out = nullptr;
      int outSize = 0;
      const int used = av_parser_parse2(d->parser, d->ctx, &out, &outSize, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (used < 0) break;
      if (outSize > 0 && !SendAndReceive(d, out, outSize, &got)) break;
      // Nothing consumed and nothing produced means another round would do the same forever.
      if (used == 0 && outSize == 0) break;
      p += used;
      left -= used;
    }
  }
  if (!got || d->frame->data[0] == nullptr) return false;
  if (d->firstFrame) {
    d->frame->key_frame = 1;
    d->firstFrame = false;
  }
  const int w = FormatWidth(d->format);
  const int h = FormatHeight(d->format);
  // Pictures are not scaled: the sizes and offsets below come from w and h, so a picture of
  // another size is refused.
  if (d->frame->width != w || d->frame->height != h) return false;
  if (!copyOut) return true;

  // For 640x480 this is 307200 bytes of luma and two chroma planes of 76800, 460800 in all.
  const size_t ySize = static_cast<size_t>(w) * h;
  const size_t cSize = static_cast<size_t>(w / 2) * (h / 2);
  const size_t total = ySize + 2 * cSize;
  if (frame->pOut == nullptr || capacity < total) {
    VCW_LOG("FFMPEG decoder: picture of %zu bytes does not fit %u.\n", total, capacity);
    return false;
  }
  const AVFrame* pic = Planar420(d);
  if (pic == nullptr) return false;
  // I420 stores Y, U, V and YV12 stores Y, V, U, so for YV12 source planes 1 and 2 change places.
  const bool yv12 = d->format.biCompression == kFourCCYV12;
  uint8_t* out = frame->pOut;
  CopyPlane(out, pic->data[0], pic->linesize[0], w, h);
  CopyPlane(out + ySize, pic->data[yv12 ? 2 : 1], pic->linesize[yv12 ? 2 : 1], w / 2, h / 2);
  CopyPlane(out + ySize + cSize, pic->data[yv12 ? 1 : 2], pic->linesize[yv12 ? 1 : 2], w / 2, h / 2);
  frame->nOutLen = static_cast<uint32_t>(total);
  // A 2x2 picture takes only 4 + 1 + 1 = 6 bytes and so returns false.
  return frame->nOutLen >= 8;
}

// Null is only logged. The log shows the low 32 bits of the handle, which must not be used again
// after this call.
void DecClose(VCodecHandle handle) {
  VCW_LOG("_DllDecClose,context = %u.\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  FreeContext(static_cast<DecContext*>(handle));
}

}  // namespace FFMPEG_DEC

// ---------------------------------------------------------------------------
// Codec-library rows

namespace {

void FillInfo(VCodecInfo* out, uint32_t codec, const char* name) {
  if (out == nullptr) return;
  *out = VCodecInfo{};
  out->nVersion = 2;
  out->nCodecID = codec;
  out->nImplType = kVCodecImplFFmpegDecoder;
  out->bDecoder = 1;
  // The struct was zeroed above, so stopping one byte short leaves a terminating zero even when
  // the name is cut.
  std::strncpy(out->szName, name, sizeof out->szName - 1);
}

// The entry's DecOpen has no codec id parameter, so each codec gets its own instance with the id
// built in.
template <uint32_t kCodec>
VCodecHandle RowDecOpen(void* /*renderContext*/, const BITMAPINFOHEADER* outFormat) {
  return FFMPEG_DEC::DecOpen(kCodec, outFormat);
}

// Only the info and open functions differ between codecs; decoding and closing find what they need
// in the DecContext behind the handle.
VCodecEntry MakeEntry(void (*info)(VCodecInfo*), VCodecHandle (*open)(void*, const BITMAPINFOHEADER*)) {
  VCodecEntry e;
  e.GetInfo = info;
  e.DecOpen = open;
  e.DecDecompress = FFMPEG_DEC::DecDecompress;
  e.DecClose = FFMPEG_DEC::DecClose;
  return e;
}

}  // namespace

// The lambda captures nothing, which lets it convert to the plain function pointer that GetInfo
// takes.
VCodecEntry FFH264DecoderCodecEntry() {
  return MakeEntry([](VCodecInfo* o) { FillInfo(o, kVideoCodecH264, "FFMPEG H264 Decoder"); },
                   RowDecOpen<kVideoCodecH264>);
}
VCodecEntry FFH265DecoderCodecEntry() {
  return MakeEntry([](VCodecInfo* o) { FillInfo(o, kVideoCodecH265, "FFMPEG H265 Decoder"); },
                   RowDecOpen<kVideoCodecH265>);
}
VCodecEntry FFWmv9DecoderCodecEntry() {
  return MakeEntry([](VCodecInfo* o) { FillInfo(o, kVideoCodecWMV9, "FFMPEG WMV9 Decoder"); },
                   RowDecOpen<kVideoCodecWMV9>);
}
VCodecEntry FFVp8DecoderCodecEntry() {
  return MakeEntry([](VCodecInfo* o) { FillInfo(o, kVideoCodecVP8, "FFMPEG VP8 Decoder"); },
                   RowDecOpen<kVideoCodecVP8>);
}
VCodecEntry FFVp9DecoderCodecEntry() {
  return MakeEntry([](VCodecInfo* o) { FillInfo(o, kVideoCodecVP9, "FFMPEG VP9 Decoder"); },
                   RowDecOpen<kVideoCodecVP9>);
}
