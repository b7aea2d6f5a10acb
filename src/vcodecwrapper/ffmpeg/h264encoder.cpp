/*
 * Encodes raw 4:2:0 pictures to H.264 or H.265 with libavcodec hardware encoders and exposes the
 * two VAAPI variants as codec-library rows. A row's open function creates a CH264Encoder, whose
 * Open builds the codec context, applies the rate settings, then the back-end's own options, and
 * only then opens the codec. Each Compress call wraps the caller's picture in a reusable frame,
 * rearranges the chroma if the encoder needs another layout, uploads it to a GPU surface for
 * VAAPI, and takes back at most one packet. Codec context, frames and conversion buffer are held
 * until Close, which also cleans up after an Open that fails halfway.
 */
#include "ffmpeg/h264encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include "platform/drmnode.h"
#include "vcodeclog.h"

namespace {

// Pairs a back-end id with its FFmpeg encoder name. The ids have gaps (6 is followed by 9), so the
// table is searched by id and not indexed.
struct Backend {
  int id;
  const char* name;
};
constexpr Backend kBackends[] = {
    {kFFBackendVideoToolboxH264, "h264_videotoolbox"},
    {kFFBackendVideoToolboxH265, "hevc_videotoolbox"},
    {kFFBackendQsvH264, "h264_qsv"},
    {kFFBackendQsvH265, "hevc_qsv"},
    {kFFBackendNvencH264, "h264_nvenc"},
    {kFFBackendNvencH265, "hevc_nvenc"},
    {kFFBackendVaapiH264, "h264_vaapi"},
    {kFFBackendVaapiH265, "hevc_vaapi"},
    {kFFBackendAmfH264, "h264_amf"},
    {kFFBackendAmfH265, "hevc_amf"},
    {kFFBackendMediaCodecH264, "h264_mediacodec"},
    {kFFBackendMediaCodecH265, "hevc_mediacodec"},
};

// Number of surfaces the VAAPI frame pool is created with. Compress draws one per picture, and the
// encoder may keep several referenced while it works.
constexpr int kVaapiSurfaces = 20;

// Each format let through here needs a branch in both halves of Compress, the planar one and the
// NV12 one.
bool IsSupportedInput(uint32_t c) {
  return c == kFourCCI420 || c == kFourCCIYUV || c == kFourCCYV12 || c == kFourCCNV12 || c == kFourCCNV21;
}

}  // namespace

const char* FFEncoderNameForBackend(int backend) {
  for (const Backend& b : kBackends) {
    if (b.id == backend) return b.name;
  }
  return nullptr;
}

// Turns quality into a quantiser window, where a higher quality gives lower quantisers. Quality 50
// gives rest 50, c 25 and the window 23..29. The two special cases keep the window within 1..51:
// quality 100 gives 1..4 where c - 2 would be negative, and quality 0 gives 48..51 where c + 4
// would be 54. Values above 100 count as 100.
FFQuantiserRange FFQuantisersForQuality(uint32_t vbrQuality) {
  const int rest = 100 - static_cast<int>(std::min<uint32_t>(vbrQuality, 100));
  const int c = rest / 2;
  if (rest < 6) return {c + 1, c + 4};
  return {c - 2, c < 48 ? c + 4 : c + 1};
}

CH264Encoder::CH264Encoder() = default;

// Close resolves to this class's own version here, even for a derived object, because virtual
// calls in a destructor do not reach overrides.
CH264Encoder::~CH264Encoder() { Close(); }

// Must agree with the pixel formats set in ConfigureBackend: it decides both the format of frame_
// and the chroma layout Compress produces. For VAAPI it also has to match the sw_format of the
// surface pool.
bool CH264Encoder::UsesNv12() const {
  return IsVaapi() || backend_ == kFFBackendQsvH264 || backend_ == kFFBackendQsvH265;
}

// Needs an allocated context, so Open calls it after avcodec_alloc_context3; FFEncSetParam can
// call it again later. An unknown mode returns before the context or param_ is touched, so the
// previous settings stay in force.
bool CH264Encoder::SetParams(const EncParam& param) {
  if (ctx_ == nullptr) return false;
  EncParam p = param;
  // Compress divides by the stored rate, so zero is replaced before the record is kept.
  if (p.nFrameRate == 0) p.nFrameRate = 20;
  const int fps = static_cast<int>(std::min<uint32_t>(p.nFrameRate, 1000));
  switch (p.nEncoderMode) {
    // Bit rate with a loose tolerance of one fifth: 1,000,000 gives 200,000.
    case 2:
      ctx_->bit_rate = p.nBitRate;
      ctx_->bit_rate_tolerance = static_cast<int>(p.nBitRate / 5);
      break;
    // Constant rate: minimum and maximum are both pinned to the target, and the tolerance is
    // halved to one tenth.
    case 1:
      ctx_->bit_rate = p.nBitRate;
      ctx_->bit_rate_tolerance = static_cast<int>(p.nBitRate / 10);
      ctx_->rc_max_rate = p.nBitRate;
      ctx_->rc_min_rate = p.nBitRate;
      break;
    // Quality mode sets no bit rate here; the quantiser window alone expresses the wish, and
    // max_qdiff limits the step between frames to 3.
    case 0: {
      const FFQuantiserRange q = FFQuantisersForQuality(p.nVBRQuality);
      ctx_->max_qdiff = 3;
      ctx_->qmin = q.qmin;
      ctx_->qmax = q.qmax;
      break;
    }
    default:
      return false;
  }
  param_ = p;
  ctx_->time_base = AVRational{1, fps};
  ctx_->framerate = AVRational{fps, 1};
  // The cap keeps a huge unsigned interval from turning negative in the int field.
  ctx_->gop_size = static_cast<int>(std::min<uint32_t>(p.nKeyFrameInterval, 1u << 20));
  // Without B-frames no picture waits for a later one, so packets leave in display order.
  ctx_->max_b_frames = 0;
  VCW_LOG("CH264Encoder: framerate=%d vbrquality=%d quality=%d encmode=%d user_bitrate=%d new_bitrate=%lld width=%d "
          "height=%d",
          fps, static_cast<int>(p.nVBRQuality), static_cast<int>(p.nQuality), static_cast<int>(p.nEncoderMode),
          static_cast<int>(p.nBitRate), static_cast<long long>(ctx_->bit_rate), ctx_->width, ctx_->height);
  return true;
}

// Runs between SetParams and avcodec_open2: private options and the pixel format have to be in
// place before the codec opens, and the MediaCodec case reads values SetParams stored. On failure
// it leaves partly created objects in the members for Open to release through Close.
bool CH264Encoder::ConfigureBackend() {
  switch (backend_) {
    case kFFBackendVideoToolboxH264:
      av_opt_set(ctx_->priv_data, "profile", "3", 0);
      av_opt_set(ctx_->priv_data, "coder", "2", 0);
      ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
      return true;
    case kFFBackendVideoToolboxH265:
      ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
      return true;
    case kFFBackendQsvH264:
      ctx_->pix_fmt = AV_PIX_FMT_NV12;
      return true;
    case kFFBackendQsvH265:
      av_opt_set(ctx_->priv_data, "load_plugin", "hevc_hw", 0);
      ctx_->pix_fmt = AV_PIX_FMT_NV12;
      return true;
    case kFFBackendNvencH264:
    case kFFBackendNvencH265:
      av_opt_set(ctx_->priv_data, "preset", "llhq", 0);
      av_opt_set(ctx_->priv_data, "profile", "high", 0);
      av_opt_set(ctx_->priv_data, "level", "auto", 0);
      av_opt_set(ctx_->priv_data, "rc", "2", 0);
      ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
      return true;
    case kFFBackendVaapiH264:
    case kFFBackendVaapiH265: {
      // Only a DRM render node is tried: without one there is no VAAPI
      // device here, and libva is not asked to guess one.
      const std::string node = platform::FindDrmRenderNode();
      if (node.empty()) {
        VCW_LOG("CH264Encoder: no DRM render node for VAAPI.");
        return false;
      }
      if (av_hwdevice_ctx_create(&hwDevice_, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) < 0) {
        VCW_LOG("CH264Encoder: can't create VAAPI device on %s.", node.c_str());
        return false;
      }
      // The pool describes GPU surfaces (format) and the layout of the data uploaded into them
      // (sw_format). Its size comes from the context, so Open must set width and height first.
      hwFrames_ = av_hwframe_ctx_alloc(hwDevice_);
      if (hwFrames_ == nullptr) return false;
      auto* fc = reinterpret_cast<AVHWFramesContext*>(hwFrames_->data);
      fc->format = AV_PIX_FMT_VAAPI;
      fc->sw_format = AV_PIX_FMT_NV12;
      fc->width = ctx_->width;
      fc->height = ctx_->height;
      fc->initial_pool_size = kVaapiSurfaces;
      if (av_hwframe_ctx_init(hwFrames_) < 0) {
        VCW_LOG("CH264Encoder: can't init VAAPI frames context.");
        return false;
      }
      // The context gets a reference of its own, so Close can drop hwFrames_ independently of it.
      ctx_->hw_frames_ctx = av_buffer_ref(hwFrames_);
      if (ctx_->hw_frames_ctx == nullptr) return false;
      ctx_->pix_fmt = AV_PIX_FMT_VAAPI;
      return true;
    }
    case kFFBackendAmfH264:
    case kFFBackendAmfH265:
      av_opt_set(ctx_->priv_data, "rc", "1", 0);
      ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
      return true;
    case kFFBackendMediaCodecH264:
    case kFFBackendMediaCodecH265:
      // Converts the key frame interval from frames to whole seconds: 100 frames at 20 per second
      // become 5, and anything under one second becomes 0.
      ctx_->gop_size = param_.nFrameRate != 0 ? ctx_->gop_size / static_cast<int>(param_.nFrameRate) : 0;
      ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
      return true;
    default:
      return false;
  }
}

// Starts with Close, so an object can be reopened with another format or back-end. Once the
// context exists, each failure path calls Close, and opened_ is set only after everything has been
// allocated.
bool CH264Encoder::Open(const BITMAPINFOHEADER& format, const EncParam& param, int backend) {
  Close();
  if (!IsSupportedInput(format.biCompression)) {
    VCW_LOG("CH264Encoder: only FOURCC_I420 is supported currently.");
    return false;
  }
  // Even sides make each chroma plane exactly a quarter of the luma plane, which the plane offsets
  // in Compress rely on. Negative heights are refused as well.
  if (format.biWidth <= 0 || format.biHeight <= 0 || (format.biWidth & 1) || (format.biHeight & 1) ||
      format.biWidth > 16384 || format.biHeight > 16384)
    return false;
  format_ = format;
  backend_ = backend;
  const char* name = FFEncoderNameForBackend(backend);
  // The override applies only to a known back-end id; an unknown id still fails below.
  if (name != nullptr && nameOverride_ != nullptr) name = nameOverride_;
  if (name == nullptr) {
    VCW_LOG("CH264Encoder: can't find codec name, maybe invalid codec id %d.", backend);
    return false;
  }
  codec_ = avcodec_find_encoder_by_name(name);
  if (codec_ == nullptr) {
    VCW_LOG("CH264Encoder: can't find encoder for codec %s", name);
    return false;
  }
  ctx_ = avcodec_alloc_context3(codec_);
  if (ctx_ == nullptr) {
    VCW_LOG("CH264Encoder: can't alloc video codec context");
    return false;
  }
  VCW_LOG("found ffmpeg codec cvcid:%d,  name:%s", static_cast<int>(codec_->id), codec_->name);
  ctx_->width = format.biWidth;
  ctx_->height = format.biHeight;
  if (!SetParams(param)) {
    Close();
    return false;
  }
  if (!ConfigureBackend()) {
    VCW_LOG("configure ret is not ok");
    Close();
    return false;
  }
  if (avcodec_open2(ctx_, codec_, nullptr) < 0) {
    VCW_LOG("CH264Encoder: can't open video codec");
    Close();
    return false;
  }
  const size_t w = static_cast<size_t>(format.biWidth);
  const size_t h = static_cast<size_t>(format.biHeight);
  // Compress writes only chroma here, at most w * h / 2 bytes, so a full picture's size is ample.
  convertSize_ = std::max<size_t>(format.biSizeImage, w * h * 3 / 2);
  convert_ = static_cast<uint8_t*>(av_malloc(convertSize_));
  if (convert_ == nullptr) {
    VCW_LOG("CH264Encoder: can't alloc frame");
    Close();
    return false;
  }
  frame_ = av_frame_alloc();
  if (frame_ == nullptr) {
    VCW_LOG("CH264Encoder: can't alloc m_pavframe frame");
    Close();
    return false;
  }
  // Format and size are fixed once because libavcodec needs them to copy a frame that is not
  // reference counted; Compress fills in just the plane pointers and strides.
  frame_->format = UsesNv12() ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  frame_->width = format.biWidth;
  frame_->height = format.biHeight;
  hwFrame_ = av_frame_alloc();
  if (hwFrame_ == nullptr) {
    VCW_LOG("CH264Encoder: can't alloc m_phwFrame frame");
    Close();
    return false;
  }
  packet_ = av_packet_alloc();
  if (packet_ == nullptr) {
    VCW_LOG("CH264Encoder: can't alloc packet");
    Close();
    return false;
  }
  frameCount_ = 0;
  opened_ = true;
  return true;
}

// nOutLen and bKeyFrame work both ways: on entry they hold the output capacity and the key frame
// request, on return the packet size and whether it is a key frame. Both are read and then cleared
// before the other checks, so a failed call reports no output.
bool CH264Encoder::Compress(VideoCodecFrame* f) {
  if (f == nullptr) return false;
  const uint32_t capacity = f->nOutLen;
  const bool keyRequest = f->bKeyFrame != 0;
  f->nOutLen = 0;
  f->bKeyFrame = 0;
  if (!opened_) return false;
  const int w = format_.biWidth;
  const int h = format_.biHeight;
  const size_t ySize = static_cast<size_t>(w) * h;
  const size_t cSize = ySize / 4;
  // For 640x480 ySize is 307200 and cSize 76800, so at least 460800 bytes are required. Rows are
  // taken as tightly packed, with no padding.
  if (f->pIn == nullptr || f->nInLen < ySize + 2 * cSize) {
    VCW_LOG("CH264Encoder: invalid picture, %u bytes.", f->nInLen);
    return false;
  }
  uint8_t* in = f->pIn;
  const uint32_t fourcc = format_.biCompression;
  if (!UsesNv12()) {
    // The planes point straight into the caller's buffer; only chroma in the wrong layout goes
    // through convert_.
    frame_->data[0] = in;
    frame_->linesize[0] = w;
    frame_->linesize[1] = frame_->linesize[2] = w / 2;
    if (fourcc == kFourCCI420 || fourcc == kFourCCIYUV) {
      frame_->data[1] = in + ySize;
      frame_->data[2] = in + ySize + cSize;
    } else if (fourcc == kFourCCYV12) {
      // YV12 stores V before U, so swapping the two pointers is enough and nothing is copied.
      frame_->data[2] = in + ySize;
      frame_->data[1] = in + ySize + cSize;
    } else if (fourcc == kFourCCNV12 || fourcc == kFourCCNV21) {
      uint8_t* u = convert_;
      uint8_t* v = convert_ + cSize;
      const uint8_t* uv = in + ySize;
      const bool nv12 = fourcc == kFourCCNV12;
      // Splits interleaved chroma into two planes. NV12 pairs are U,V and NV21 pairs V,U, so for
      // NV21 u[0] comes from uv[1] and v[0] from uv[0].
      for (size_t i = 0; i < cSize; ++i) {
        u[i] = uv[2 * i + (nv12 ? 0 : 1)];
        v[i] = uv[2 * i + (nv12 ? 1 : 0)];
      }
      frame_->data[1] = u;
      frame_->data[2] = v;
    } else {
      return false;
    }
  } else {
    frame_->data[0] = in;
    frame_->linesize[0] = w;
    frame_->linesize[1] = w;
    frame_->data[2] = nullptr;
    if (fourcc == kFourCCNV12) {
      frame_->data[1] = in + ySize;
    } else if (fourcc == kFourCCI420 || fourcc == kFourCCIYUV || fourcc == kFourCCYV12 || fourcc == kFourCCNV21) {
      uint8_t* uv = convert_;
      if (fourcc == kFourCCNV21) {
        const uint8_t* vu = in + ySize;
        for (size_t i = 0; i < cSize; ++i) {
          uv[2 * i] = vu[2 * i + 1];
          uv[2 * i + 1] = vu[2 * i];
        }
      } else {
        // Finds the planes to interleave: at 640x480 U starts at 307200 for I420 but at 384000 for
        // YV12, where V comes first.
        const uint8_t* u = in + ySize + (fourcc == kFourCCYV12 ? cSize : 0);
        const uint8_t* v = in + ySize + (fourcc == kFourCCYV12 ? 0 : cSize);
        for (size_t i = 0; i < cSize; ++i) {
          uv[2 * i] = u[i];
          uv[2 * i + 1] = v[i];
        }
      }
      frame_->data[1] = uv;
    } else {
      return false;
    }
  }

  frame_->key_frame = keyRequest ? 1 : 0;
  frame_->pict_type = keyRequest ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  ++frameCount_;
  // Timestamps are in microseconds and come from the picture count, not a clock. The count is
  // raised first, so at 20 frames per second the first picture gets 50000 and the second 100000.
  frame_->pts = static_cast<int64_t>(static_cast<float>(frameCount_) / static_cast<float>(param_.nFrameRate) *
                                     1000000.0f);
  ctx_->time_base = AVRational{1, 1000000};

  AVFrame* send = frame_;
  if (IsVaapi()) {
    // The surface frame must be empty before a new pool surface is attached to it.
    av_frame_unref(hwFrame_);
    if (av_hwframe_get_buffer(hwFrames_, hwFrame_, 0) < 0 || av_hwframe_transfer_data(hwFrame_, frame_, 0) < 0) {
      VCW_LOG("CH264Encoder: encode picture failed.");
      return false;
    }
    // The transfer moves only picture data, so timestamp and key frame request are carried over by
    // hand.
    hwFrame_->pts = frame_->pts;
    hwFrame_->key_frame = frame_->key_frame;
    hwFrame_->pict_type = frame_->pict_type;
    send = hwFrame_;
  }
  const int sent = avcodec_send_frame(ctx_, send);
  // The encoder holds its own reference by now; dropping ours lets the surface return to the pool
  // once encoding is done with it.
  if (IsVaapi()) av_frame_unref(hwFrame_);
  if (sent < 0) {
    VCW_LOG("CH264Encoder: encode picture failed.");
    return false;
  }
  if (avcodec_receive_packet(ctx_, packet_) == 0) {
    bool ok = true;
    if (packet_->size > 0) {
      // A packet that does not fit is dropped whole, never cut, and the call fails with nOutLen
      // still 0.
      if (f->pOut == nullptr || static_cast<uint32_t>(packet_->size) > capacity) {
        VCW_LOG("CH264Encoder: packet of %d bytes exceeds capacity %u.", packet_->size, capacity);
        ok = false;
      } else {
        std::memcpy(f->pOut, packet_->data, static_cast<size_t>(packet_->size));
        f->nOutLen = static_cast<uint32_t>(packet_->size);
        f->bKeyFrame = (packet_->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
      }
    }
    av_packet_unref(packet_);
    return ok;
  }
  return true;
}

// Can be called repeatedly and on a half-opened object: each pointer is checked, and is null again
// after its release. The format, back-end and parameters are kept.
void CH264Encoder::Close() {
  if (ctx_ != nullptr) avcodec_free_context(&ctx_);
  if (frame_ != nullptr) av_frame_free(&frame_);
  if (hwFrame_ != nullptr) av_frame_free(&hwFrame_);
  if (packet_ != nullptr) av_packet_free(&packet_);
  if (hwFrames_ != nullptr) av_buffer_unref(&hwFrames_);
  if (hwDevice_ != nullptr) av_buffer_unref(&hwDevice_);
  if (convert_ != nullptr) {
    av_free(convert_);
    convert_ = nullptr;
  }
  convertSize_ = 0;
  codec_ = nullptr;
  opened_ = false;
}

// ---------------------------------------------------------------------------
// Codec-library rows

namespace {

// The row's EncOpen signature has no room for a back-end id, so each id gets its own
// instantiation. The caller owns the returned handle and gives it back through FFEncClose.
template <int kBackend>
VCodecHandle FFEncOpen(const EncParam* param, const BITMAPINFOHEADER* format) {
  if (param == nullptr || format == nullptr) return nullptr;
  auto* enc = new (std::nothrow) CH264Encoder();
  if (enc == nullptr) return nullptr;
  if (!enc->Open(*format, *param, kBackend)) {
    delete enc;
    return nullptr;
  }
  return enc;
}

bool FFEncCompress(VCodecHandle h, VideoCodecFrame* frame) {
  return h != nullptr && static_cast<CH264Encoder*>(h)->Compress(frame);
}

// Type 0 hands the new settings to SetParams and returns its verdict; type 1 is accepted without
// reading the pointer.
bool FFEncSetParam(VCodecHandle h, int type, const void* value) {
  if (h == nullptr || value == nullptr) return false;
  if (type == 0) return static_cast<CH264Encoder*>(h)->SetParams(*static_cast<const EncParam*>(value));
  return type == 1;
}

void FFEncClose(VCodecHandle h) { delete static_cast<CH264Encoder*>(h); }

// The record is zeroed first and one byte less than the array is copied, so szName stays
// terminated.
void FillInfo(VCodecInfo* out, uint32_t codec, const char* name) {
  if (out == nullptr) return;
  *out = VCodecInfo{};
  out->nVersion = 2;
  out->nCodecID = codec;
  out->nImplType = kVCodecImplFFmpegVaapi;
  out->bHWAccel = 1;
  out->bEncoder = 1;
  std::strncpy(out->szName, name, sizeof out->szName - 1);
}

void VaapiH264Info(VCodecInfo* out) { FillInfo(out, kVideoCodecH264, "FF_H264_VAAPI"); }
void VaapiH265Info(VCodecInfo* out) { FillInfo(out, kVideoCodecH265, "FF_H265_VAAPI"); }

// The decoder functions keep their null defaults, which marks the row as encoder only.
VCodecEntry MakeEntry(void (*info)(VCodecInfo*), VCodecHandle (*open)(const EncParam*, const BITMAPINFOHEADER*)) {
  VCodecEntry e;
  e.GetInfo = info;
  e.EncOpen = open;
  e.EncCompress = FFEncCompress;
  e.EncSetParam = FFEncSetParam;
  e.EncClose = FFEncClose;
  return e;
}

}  // namespace

VCodecEntry FFVaapiH264CodecEntry() { return MakeEntry(VaapiH264Info, FFEncOpen<kFFBackendVaapiH264>); }
VCodecEntry FFVaapiH265CodecEntry() { return MakeEntry(VaapiH265Info, FFEncOpen<kFFBackendVaapiH265>); }
