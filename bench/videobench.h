#pragma once
// Shared by the video benchmarks: the 720p30 stream they encode, a moving
// picture set, and the x264 parameters the wrapper builds for that stream.
#include <x264.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace videobench {

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr uint32_t kFps = 30;
constexpr uint32_t kBitRate = 1500000;

// A moving I420 picture set: the encoders see motion, not a still.
inline std::vector<std::vector<uint8_t>> I420Frames(int n) {
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < n; ++f) {
    std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 3 / 2);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) p[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(x + y * 2 + f * 4);
    std::memset(p.data() + kW * kH, 128, p.size() - static_cast<size_t>(kW) * kH);
    frames.push_back(std::move(p));
  }
  return frames;
}

// Bare x264 with the parameters the wrapper builds for the stream above
// (bit-rate mode, default speed step).
inline x264_param_t BareX264Params() {
  x264_param_t p;
  x264_param_default_preset(&p, "superfast", "zerolatency");
  x264_param_apply_fastfirstpass(&p);
  x264_param_apply_profile(&p, "main");
  p.i_width = kW;
  p.i_height = kH;
  p.i_csp = X264_CSP_I420;
  p.i_fps_num = kFps * 1000;
  p.i_fps_den = 1000;
  p.i_keyint_min = kFps;
  p.i_keyint_max = 60;
  p.b_sliced_threads = 1;
  p.i_threads = 4;
  p.i_log_level = X264_LOG_NONE;
  p.rc.i_rc_method = X264_RC_CRF;
  p.rc.f_rate_tolerance = 0.2f;
  p.rc.i_vbv_max_bitrate = kBitRate / 1000;
  p.rc.i_vbv_buffer_size = 2 * kBitRate / 1000;
  p.rc.f_vbv_buffer_init = 0.9f;
  return p;
}

// Bare x264 opened with those parameters; null when it does not open.
inline x264_t* OpenBareX264() {
  x264_param_t p = BareX264Params();
  return x264_encoder_open(&p);
}

// Encodes one kW x kH I420 picture with a bare x264 encoder and copies the
// first NAL's payload (x264 keeps a frame's NALs back to back) into out;
// the bytes copied, 0 when nothing came or it would not fit.
inline size_t EncodeBareX264(x264_t* h, uint8_t* i420, int64_t pts, std::vector<uint8_t>& out) {
  x264_picture_t pic;
  x264_picture_t picOut;
  x264_picture_init(&pic);
  pic.img.i_csp = X264_CSP_I420;
  pic.img.i_plane = 3;
  pic.img.plane[0] = i420;
  pic.img.i_stride[0] = kW;
  pic.img.plane[1] = i420 + kW * kH;
  pic.img.i_stride[1] = kW / 2;
  pic.img.plane[2] = i420 + kW * kH * 5 / 4;
  pic.img.i_stride[2] = kW / 2;
  pic.i_pts = pts;
  x264_nal_t* nals = nullptr;
  int n = 0;
  const int size = x264_encoder_encode(h, &nals, &n, &pic, &picOut);
  if (size <= 0 || static_cast<size_t>(size) > out.size()) return 0;
  std::memcpy(out.data(), nals[0].p_payload, static_cast<size_t>(size));
  return static_cast<size_t>(size);
}

}  // namespace videobench
