#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "ffmpeg/ffdecoder.h"
#include "ffmpeg/h264encoder.h"
#include "openh264/openh264codec.h"
#include "vcodecwrapper/vcodec.h"
#include "vcodecwrapper/x264encoder.h"
#include "vcodeclog.h"

namespace {

std::atomic<VCodecLogCallback> g_logCallback{nullptr};

constexpr int kRowCount = 9;

// Rows in their fixed order.
const VCodecEntry* Rows() {
  static const VCodecEntry rows[kRowCount] = {
      OpenH264CodecEntry(),      X264CodecEntry(),          FFVaapiH264CodecEntry(),
      FFVaapiH265CodecEntry(),   FFH264DecoderCodecEntry(), FFH265DecoderCodecEntry(),
      FFWmv9DecoderCodecEntry(), FFVp8DecoderCodecEntry(),  FFVp9DecoderCodecEntry(),
  };
  return rows;
}

}  // namespace

void VCodecLog(const char* file, const char* format, ...) {
  VCodecLogCallback cb = g_logCallback.load();
  if (cb == nullptr) return;
  // One buffer per call, not one shared by every encoder thread.
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  cb(file, 23, 0, text);
}

int VCodecWrapper_SetLogCallback(VCodecLogCallback callback) {
  g_logCallback.store(callback);
  return 0;
}

int VCodec_GetCodecCount(int* count) {
  if (count != nullptr) *count = kRowCount;
  return 0;
}

EncParam VCodecTrialEncParam() {
  EncParam p;
  p.nEncoderID = kVideoCodecH264;
  p.nEncoderMode = 1;
  p.nFrameRate = 15;
  p.nVBRQuality = 80;
  p.nQuality = 100;
  p.nBitRate = 250000;
  p.nKeyFrameInterval = 50;
  return p;
}

BITMAPINFOHEADER VCodecTrialFormat() {
  BITMAPINFOHEADER f;
  f.biWidth = 640;
  f.biHeight = 480;
  f.biPlanes = 1;
  f.biBitCount = 12;
  f.biCompression = kFourCCI420;
  f.biSizeImage = 460800;
  return f;
}

int VCodec_GetCodecInfo(int index, VCodecEntry* out) {
  if (index < 0 || index >= kRowCount || out == nullptr) return static_cast<int>(0x80070057u);
  *out = Rows()[index];
  if (out->GetInfo == nullptr) return 0;
  VCodecInfo info;
  out->GetInfo(&info);
  if (info.bHWAccel && info.bEncoder) {
    // A hardware encoder counts only when it can really be opened here.
    const EncParam trial = VCodecTrialEncParam();
    const BITMAPINFOHEADER format = VCodecTrialFormat();
    VCodecHandle h = out->EncOpen != nullptr ? out->EncOpen(&trial, &format) : nullptr;
    if (h != nullptr) {
      if (out->EncClose != nullptr) out->EncClose(h);
    } else {
      out->EncOpen = nullptr;
    }
  }
  return 0;
}
