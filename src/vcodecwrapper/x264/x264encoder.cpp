#include "vcodecwrapper/x264encoder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>

extern "C" {
#include <x264.h>
}

#include "vcodeclog.h"

namespace {

struct QualityRow {
  int64_t rate;
  uint32_t quality;
};
constexpr QualityRow kQualityTable[] = {{20000, 10},  {64000, 35},   {128000, 50},  {256000, 60},
                                        {512000, 70}, {1024000, 80}, {5120000, 95}};
constexpr int kQualityRows = sizeof kQualityTable / sizeof kQualityTable[0];

struct SpeedStep {
  const char* preset;
  const char* profile;
};
// Index = nEncoderProfile 1..10.
constexpr SpeedStep kSpeedSteps[11] = {
    {"superfast", "main"}, {"ultrafast", "baseline"}, {"superfast", "main"}, {"superfast", "main"},
    {"veryfast", "main"},  {"veryfast", "main"},      {"faster", "main"},    {"faster", "high"},
    {"fast", "high10"},    {"fast", "high422"},       {"medium", "high444"},
};

const SpeedStep& StepFor(uint32_t profile) { return kSpeedSteps[(profile >= 1 && profile <= 10) ? profile : 2]; }

void DiscardX264Log(void*, int, const char*, va_list) {}

// (100 - quality) / 2 + 1, a quality above 100 counting as 100.
int QpForQuality(uint32_t quality) { return (100 - static_cast<int>(std::min<uint32_t>(quality, 100))) / 2 + 1; }

bool IsI420Family(uint32_t c) { return c == kFourCCI420 || c == kFourCCIYUV || c == kFourCCYV12; }

}  // namespace

// ---------------------------------------------------------------------------
// Quality controller

CX264QualityController::CX264QualityController(int width, int height, uint32_t bitRate, uint32_t frameRate)
    : target_(bitRate), frameRate_(frameRate == 0 ? 1 : frameRate) {
  const double pixelsPerSecond = static_cast<double>(width) * height * frameRate_;
  const double n = pixelsPerSecond > 0 ? std::floor(1152000.0 / pixelsPerSecond * bitRate) : 0.0;
  normalised_ = static_cast<int64_t>(std::min(n, 1e15));
  quality_ = QualityForRate(normalised_);
}

uint32_t CX264QualityController::QualityForRate(int64_t n) {
  int upper = kQualityRows - 1;
  for (int i = 0; i < kQualityRows; ++i) {
    if (kQualityTable[i].rate >= n) {
      upper = i;
      break;
    }
  }
  int lower = 0;
  for (int i = 0; i <= upper; ++i) {
    if (kQualityTable[i].rate <= n) lower = i;
  }
  const QualityRow& lo = kQualityTable[lower];
  const QualityRow& hi = kQualityTable[upper];
  if (lo.rate == hi.rate) return hi.quality;
  return static_cast<uint32_t>(lo.quality + (n - lo.rate) * static_cast<int64_t>(hi.quality - lo.quality) /
                                                (hi.rate - lo.rate));
}

bool CX264QualityController::Feed(uint32_t bytes) {
  windowBytes_ += bytes;
  const double bits = 8.0 * static_cast<double>(windowBytes_);
  const double target = target_;
  if (bytes > 0) {
    over15_ = bits > 1.5 * target;
    over2_ = bits > 2.0 * target;
  }
  if (over15_) ++overPictures_;
  ++windowFrames_;
  if (windowFrames_ < frameRate_) return false;

  bool changed = false;
  if (over15_) {
    if (overWindows_ > 0) {
      const double factor = 1.0 - static_cast<double>(overPictures_) / (2.0 * frameRate_);
      normalised_ = std::max<int64_t>(20000, static_cast<int64_t>(std::floor(factor * normalised_)));
      quality_ = QualityForRate(normalised_);
      changed = true;
      overWindows_ = 0;
      overPictures_ = 0;
    } else {
      ++overWindows_;
    }
  } else {
    overWindows_ = 0;
    overPictures_ = 0;
  }
  if (bits < 0.7 * target) {
    ++underWindows_;
    underLargestBits_ = std::max(underLargestBits_, bits);
    if (underWindows_ >= 10) {
      const double step =
          underLargestBits_ > 0 ? std::min(1.5, (0.7 * target - underLargestBits_) / underLargestBits_ + 1.0) : 1.5;
      normalised_ = std::min<int64_t>(10000000, static_cast<int64_t>(std::floor(step * normalised_)));
      quality_ = QualityForRate(normalised_);
      changed = true;
      underWindows_ = 0;
      underLargestBits_ = 0;
    }
  } else {
    underWindows_ = 0;
    underLargestBits_ = 0;
  }
  windowFrames_ = 0;
  windowBytes_ = 0;
  over15_ = false;
  over2_ = false;
  return changed;
}

// ---------------------------------------------------------------------------
// Encoder

CVideoEncoderX264::CVideoEncoderX264() = default;

CVideoEncoderX264::~CVideoEncoderX264() { Close(); }

int CVideoEncoderX264::ThreadsForWidth(int width, long cpuCount) {
  if (width <= 320) return 1;
  if (cpuCount <= 0) return 0;
  return static_cast<int>(std::min<long>(cpuCount, 4));
}

bool CVideoEncoderX264::OpenX264() {
  const SpeedStep& step = StepFor(param_.nEncoderProfile);
  x264_param_t p;
  x264_param_default(&p);
  if (x264_param_default_preset(&p, step.preset, "zerolatency") < 0) return false;
  if (std::strcmp(step.preset, "placebo") != 0) x264_param_apply_fastfirstpass(&p);
  if (x264_param_apply_profile(&p, step.profile) < 0) return false;

  const int fps = static_cast<int>(std::min<uint32_t>(param_.nFrameRate, 1000));
  p.i_slice_max_size = static_cast<int>(std::min<uint32_t>(param_.nSliceMaxSize, 1u << 30));
  p.b_opencl = 0;
  p.b_vfr_input = 0;
  p.i_fps_num = static_cast<uint32_t>(fps) * 1000;
  p.i_fps_den = 1000;
  p.i_timebase_num = static_cast<uint32_t>(fps) * 1000;
  p.i_timebase_den = 1000;
  p.i_frame_total = 0;
  p.i_keyint_min = fps;
  p.i_keyint_max = std::max(fps, static_cast<int>(std::min<uint32_t>(param_.nKeyFrameInterval, 1u << 20)));

  p.i_log_level = X264_LOG_INFO;
  p.pf_log = DiscardX264Log;

  p.i_width = format_.biWidth;
  p.i_height = format_.biHeight;
  p.i_csp = csp_;
  p.b_sliced_threads = 1;
  threads_ = ThreadsForWidth(format_.biWidth, sysconf(_SC_NPROCESSORS_ONLN));
  p.i_threads = threads_;

  switch (param_.nEncoderMode) {
    case 0:
      p.rc.i_rc_method = X264_RC_CRF;
      p.rc.f_rate_tolerance = 0.1f;
      p.rc.i_qp_min = p.rc.i_qp_constant = QpForQuality(param_.nVBRQuality);
      p.rc.i_qp_step = 2;
      break;
    case 2:
      p.rc.i_rc_method = X264_RC_CQP;
      p.rc.i_qp_constant = QpForQuality(param_.nVBRQuality);
      break;
    case 1:
      p.rc.i_rc_method = X264_RC_CRF;
      p.rc.f_rate_tolerance = 0.2f;
      p.rc.i_vbv_max_bitrate = static_cast<int>(param_.nBitRate / 1000);
      p.rc.i_vbv_buffer_size = p.rc.i_vbv_max_bitrate * 2;
      p.rc.f_vbv_buffer_init = 0.9f;
      break;
    default:
      break;
  }
  x264_ = x264_encoder_open(&p);
  pts_ = 0;
  return x264_ != nullptr;
}

void CVideoEncoderX264::CloseX264() {
  if (x264_ != nullptr) {
    x264_encoder_close(x264_);
    x264_ = nullptr;
  }
}

bool CVideoEncoderX264::Open(const BITMAPINFOHEADER& format, const EncParam& param) {
  if (!IsI420Family(format.biCompression)) return false;
  // Planar 4:2:0 needs an even picture size.
  if (format.biWidth <= 0 || format.biHeight <= 0 || (format.biWidth & 1) || (format.biHeight & 1) ||
      format.biWidth > 16384 || format.biHeight > 16384)
    return false;
  format_ = format;
  param_ = param;
  CloseX264();
  controller_.reset();
  if (param_.nEncoderMode == 2) {
    controller_ = std::make_unique<CX264QualityController>(format_.biWidth, format_.biHeight, param_.nBitRate,
                                                           param_.nFrameRate);
    param_.nVBRQuality = controller_->Quality();
  }
  csp_ = format_.biCompression == kFourCCYV12 ? X264_CSP_YV12 : X264_CSP_I420;
  if (!OpenX264()) {
    controller_.reset();
    return false;
  }
  forceIdr_ = false;
  VCW_LOG("Open X264 Encoder,Width = %d,Height = %d,BitCount = %d,Compression = %d,EncoderMode = %d,Bitrate = %d,"
          "VBRQuality = %d.\n",
          format_.biWidth, format_.biHeight, format_.biBitCount, static_cast<int>(format_.biCompression),
          static_cast<int>(param_.nEncoderMode), static_cast<int>(param_.nBitRate),
          static_cast<int>(param_.nVBRQuality));
  return true;
}

bool CVideoEncoderX264::Reconfigure(const EncParam& param) {
  if (x264_ == nullptr) return false;
  // In the bit-rate mode a new bit rate alone moves the running encoder's
  // rate limit: opening x264 again would begin a new stream with a key
  // frame, and a congestion target changes every second or so.
  if (param.nEncoderMode == 1 && param_.nEncoderMode == 1 && OnlyBitRateDiffers(param, param_) &&
      param.nBitRate >= 1000 && param_.nBitRate >= 1000) {
    x264_param_t p;
    x264_encoder_parameters(x264_, &p);
    p.rc.i_vbv_max_bitrate = static_cast<int>(param.nBitRate / 1000);
    p.rc.i_vbv_buffer_size = p.rc.i_vbv_max_bitrate * 2;
    if (x264_encoder_reconfig(x264_, &p) == 0) {
      param_ = param;
      return true;
    }
  }
  EncParam next = param;
  if (next.nEncoderMode == 2) {
    // A new target from the caller re-targets the controller; otherwise the
    // controller's own quality stands (the caller's copy may be stale).
    if (controller_ == nullptr || controller_->TargetBitRate() != next.nBitRate ||
        controller_->FrameRate() != (next.nFrameRate == 0 ? 1 : next.nFrameRate)) {
      controller_ = std::make_unique<CX264QualityController>(format_.biWidth, format_.biHeight, next.nBitRate,
                                                             next.nFrameRate);
    }
    next.nVBRQuality = controller_->Quality();
  } else {
    controller_.reset();
  }
  param_ = next;
  CloseX264();
  if (!OpenX264()) return false;
  forceIdr_ = false;
  return true;
}

bool CVideoEncoderX264::Compress(VideoCodecFrame* frame) {
  if (frame == nullptr) return false;
  const uint32_t capacity = frame->nOutLen;
  frame->nOutLen = 0;
  const bool keyRequest = frame->bKeyFrame != 0;
  frame->bKeyFrame = 0;
  if (x264_ == nullptr) return false;
  const size_t w = static_cast<size_t>(format_.biWidth);
  const size_t h = static_cast<size_t>(format_.biHeight);
  const size_t need = w * h + 2 * ((w / 2) * (h / 2));
  if (frame->pIn == nullptr || frame->nInLen < need) {
    VCW_LOG("ERR:CVideoEncoderX264::Compress invalid picture, %u bytes for %zu.\n", frame->nInLen, need);
    return false;
  }

  bool ok = true;
  if (controller_ != nullptr && controller_->DropNext()) {
    // Dropped to bring the window back under the target.
  } else {
    x264_picture_t pic;
    x264_picture_t out;
    x264_picture_init(&pic);
    pic.img.i_csp = csp_;
    pic.img.i_plane = 3;
    pic.img.plane[0] = frame->pIn;
    pic.img.i_stride[0] = static_cast<int>(w);
    pic.img.plane[1] = frame->pIn + w * h;
    pic.img.i_stride[1] = static_cast<int>(w / 2);
    pic.img.plane[2] = pic.img.plane[1] + (w / 2) * (h / 2);
    pic.img.i_stride[2] = static_cast<int>(w / 2);
    pic.i_type = (keyRequest || forceIdr_) ? X264_TYPE_IDR : X264_TYPE_AUTO;
    pic.i_pts = pts_++;
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    const int size = x264_encoder_encode(x264_, &nals, &nalCount, &pic, &out);
    if (size > 0 && nalCount > 0) {
      if (static_cast<uint32_t>(size) > capacity || frame->pOut == nullptr) {
        // Never write past the caller's buffer; the decoder then misses this
        // picture, so the next one starts a new group of pictures.
        VCW_LOG("ERR:CVideoEncoderX264::Compress output %d bytes exceeds capacity %u.\n", size, capacity);
        forceIdr_ = true;
        ok = false;
      } else {
        std::memcpy(frame->pOut, nals[0].p_payload, static_cast<size_t>(size));
        frame->nOutLen = static_cast<uint32_t>(size);
        frame->bKeyFrame = out.i_type == X264_TYPE_IDR ? 1 : 0;
        forceIdr_ = false;
      }
    } else if (size < 0) {
      VCW_LOG("ERR:CVideoEncoderX264::Compress x264 encode failed %d.\n", size);
      forceIdr_ = true;
    }
  }

  if (controller_ != nullptr && controller_->Feed(frame->nOutLen) && controller_->Quality() != param_.nVBRQuality) {
    param_.nVBRQuality = controller_->Quality();
    CloseX264();
    if (OpenX264()) {
      VCW_LOG("INF:CVideoEncoderX264::Compress Adjust X264 Encoder ABRQuality Success,Quality[%d].\n",
              static_cast<int>(param_.nVBRQuality));
    } else {
      VCW_LOG("ERR:CVideoEncoderX264::Compress Adjust X264 Encoder ABRQuality Failed,Quality[%d].\n",
              static_cast<int>(param_.nVBRQuality));
    }
  }
  return ok;
}

void CVideoEncoderX264::Close() {
  CloseX264();
  controller_.reset();
}

// ---------------------------------------------------------------------------
// Codec-library row

namespace {

void X264GetInfo(VCodecInfo* out) {
  if (out == nullptr) return;
  *out = VCodecInfo{};
  out->nVersion = 103;
  out->nCodecID = kVideoCodecH264;
  out->nImplType = kVCodecImplX264;
  out->bEncoder = 1;
  std::strncpy(out->szName, "H264 Codec", sizeof out->szName - 1);
}

VCodecHandle X264EncOpen(const EncParam* param, const BITMAPINFOHEADER* format) {
  if (param == nullptr || format == nullptr) return nullptr;
  auto* enc = new (std::nothrow) CVideoEncoderX264();
  if (enc == nullptr) return nullptr;
  if (!enc->Open(*format, *param)) {
    delete enc;
    return nullptr;
  }
  return enc;
}

bool X264EncCompress(VCodecHandle h, VideoCodecFrame* frame) {
  return h != nullptr && static_cast<CVideoEncoderX264*>(h)->Compress(frame);
}

bool X264EncSetParam(VCodecHandle h, int /*type*/, const void* value) {
  if (h == nullptr || value == nullptr) return false;
  return static_cast<CVideoEncoderX264*>(h)->Reconfigure(*static_cast<const EncParam*>(value));
}

void X264EncClose(VCodecHandle h) { delete static_cast<CVideoEncoderX264*>(h); }

}  // namespace

VCodecEntry X264CodecEntry() {
  VCodecEntry e;
  e.GetInfo = X264GetInfo;
  e.EncOpen = X264EncOpen;
  e.EncCompress = X264EncCompress;
  e.EncSetParam = X264EncSetParam;
  e.EncClose = X264EncClose;
  return e;
}
