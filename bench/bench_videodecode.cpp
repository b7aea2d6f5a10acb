// Decoding received video: the decoding render's step for one frame (header
// checks, decode through the codec layer into the render's picture, hand-off
// to the renderer) beside bare libavcodec send/receive with a copy of the
// planes, on the same x264 stream. The render's step allocates nothing per
// frame once warm.
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <vector>

#include "platform/camera/testpattern.h"
#include "testing/allocationcounter.h"
#include "wvideo/render/renderproxycodec.h"
#include "wvideo/videocodec.h"

namespace {

// Encodes a moving test pattern into a 60-frame H.264 stream once, then times two ways of decoding
// it. The stream is a function-local static that both benchmarks share, each frame stored behind
// an 8-byte header. The render benchmark hands over header and data together, while the libavcodec
// one cuts the header off beforehand. Both decode the whole stream once as warm-up and then loop
// over it, so the timed part starts at frame 0 with a decoder that has just finished frame 59.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 60;

struct Stream {
  std::vector<std::vector<uint8_t>> frames;  // each with its 8-byte header
};

const Stream& TheStream() {
  static Stream s = [] {
    Stream out;
    WVideo::VideoCodecLoader().Load(nullptr);
    EncParam p{};
    p.nEncoderID = 3;
    p.nEncoderMode = 1;
    p.nFrameRate = 30;
    p.nVBRQuality = 80;
    p.nQuality = 100;
    p.nBitRate = 2000000;
    p.nKeyFrameInterval = 30;
    BITMAPINFOHEADER f = Yuv420Format(kWidth, kHeight);
    VideoEncoderHandle enc = VIDEO_Encode_StartCompress(&p, &f, true);
    std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<uint8_t> i420(f.biSizeImage);
    std::vector<uint8_t> bits(f.biSizeImage);
    // If the encoder did not open, the loop does not run and the stream stays empty; the
    // benchmarks notice this by the frame count.
    for (int i = 0; i < kFrames && VIDEO_IsCodecOpen(enc); ++i) {
      platform::camera::RenderTestPattern(3, static_cast<uint64_t>(i), bgra.data(), kWidth, kHeight, kWidth * 4);
      uint8_t* y = i420.data();
      uint8_t* u = y + kWidth * kHeight;
      uint8_t* v = u + kWidth * kHeight / 4;
      libyuv::ARGBToI420(bgra.data(), kWidth * 4, y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
      VideoCodecFrame fr{};
      fr.pIn = i420.data();
      fr.nInLen = f.biSizeImage;
      fr.pOut = bits.data();
      fr.nOutLen = static_cast<uint32_t>(bits.size());
      // Asks for key frames at pictures 0 and 30. Picture 0 has to be one, because both loops jump
      // back to it after the last frame.
      fr.bKeyFrame = i % 30 == 0;
      if (!VIDEO_Encode_Compress(enc, &fr) || fr.nOutLen == 0) continue;
      const bool key = fr.bKeyFrame != 0;
      // Packs the header into 64 bits: flags in the low byte, width / 8 from bit 8, height / 8
      // from bit 20 and i * 33 from bit 32. A 1280 x 720 key frame gives 160 and 90, so the low
      // half is 0x05A0A033. Sizes must be multiples of 8 to survive the division.
      const uint64_t word = 3u | (key ? 0x10u : 0u) | 0x20u | (static_cast<uint64_t>(kWidth / 8) << 8) |
                            (static_cast<uint64_t>(kHeight / 8) << 20) | (static_cast<uint64_t>(i * 33) << 32);
      std::vector<uint8_t> frame(8 + fr.nOutLen);
      // Writes the lowest byte first whatever the machine's byte order, so the key frame above
      // starts 33 A0 A0 05.
      for (int b = 0; b < 8; ++b) frame[b] = static_cast<uint8_t>(word >> (8 * b));
      std::memcpy(frame.data() + 8, bits.data(), fr.nOutLen);
      out.frames.push_back(std::move(frame));
    }
    VIDEO_Encode_StopCompress(enc);
    return out;
  }();
  return s;
}

// Takes the pictures without drawing them, so the step itself is measured.
std::unique_ptr<wvideo::RenderBase> NullRenderer(int32_t, void*) { return std::make_unique<wvideo::CNullRender>(); }

void BM_DecodingRenderStep(benchmark::State& state) {
  const Stream& s = TheStream();
  // A picture that gave no output was left out of the stream, so anything short of 60 means
  // encoding failed somewhere. The check also keeps the modulo below from dividing by zero.
  if (s.frames.size() != kFrames) {
    state.SkipWithError("x264 gave no stream");
    return;
  }
  wvideo::RenderFrameAllocator alloc;
  WBASE_NOTIFY notify{};
  wvideo::RenderProxyCodecVideo render(1, nullptr, &notify, &alloc, 1, nullptr, wvideo::RenderTickSource{},
                                       &NullRenderer, nullptr);
  for (const auto& f : s.frames) render.DecAndDraw(f.data(), static_cast<uint32_t>(f.size()));  // warm-up
  size_t i = 0;
  uint64_t frames = 0;
  const long before = testing_support::HeapAllocations();
  for (auto _ : state) {
    // The stream starts again at its key frame.
    const auto& f = s.frames[i];
    render.DecAndDraw(f.data(), static_cast<uint32_t>(f.size()));
    i = (i + 1) % s.frames.size();
    ++frames;
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(testing_support::HeapAllocations() - before) / static_cast<double>(frames ? frames : 1);
  state.counters["decoded"] = render.DecodedFrames();
  state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_DecodingRenderStep)->Unit(benchmark::kMillisecond);

void BM_LibavcodecSendReceive(benchmark::State& state) {
  const Stream& s = TheStream();
  if (s.frames.size() != kFrames) {
    state.SkipWithError("x264 gave no stream");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // One thread keeps the decoder from spreading frames over several cores, which would add delay
  // and blur the time per frame.
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    state.SkipWithError("no H.264 decoder");
    avcodec_free_context(&ctx);
    return;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  std::vector<std::vector<uint8_t>> padded;
  for (const auto& f : s.frames) {
    // libavcodec may read past the end of a packet, so each frame gets zeroed padding behind its
    // data. This copying is done here, outside the timed loop.
    std::vector<uint8_t> b(f.begin() + 8, f.end());
    b.resize(b.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    padded.push_back(std::move(b));
  }
  auto decodeOne = [&](size_t i) {
    // The packet only borrows the vector's bytes, so padded must outlive the decoding. The size
    // leaves out both the header and the padding.
    pkt->data = padded[i].data();
    pkt->size = static_cast<int>(s.frames[i].size() - 8);
    if (avcodec_send_packet(ctx, pkt) < 0) return;
    // One packet can yield no picture, one or several, so pictures are taken until the decoder has
    // none ready.
    while (avcodec_receive_frame(ctx, frame) == 0) {
      uint8_t* y = picture.data();
      uint8_t* u = y + kWidth * kHeight;
      uint8_t* v = u + kWidth * kHeight / 4;
      libyuv::I420Copy(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                       frame->linesize[2], y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
      av_frame_unref(frame);
    }
  };
  for (size_t i = 0; i < padded.size(); ++i) decodeOne(i);  // warm-up
  size_t i = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    decodeOne(i);
    i = (i + 1) % padded.size();
    ++frames;
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}
BENCHMARK(BM_LibavcodecSendReceive)->Unit(benchmark::kMillisecond);

}  // namespace
