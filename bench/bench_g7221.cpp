// G.722.1 coding cost: encoding and decoding one 20 ms frame at 24 and 32
// kbit/s, with the real-time factor (seconds of audio coded per second).
// Beside each, in the same row, the codec the program uses in its place when
// Opus is on: opus_encode / opus_decode of the same frames at the same rate
// (16 kHz mono) and bit rate, set up as the program sets it up, timed frame by
// frame in the same loop (counters ref_x_realtime, ref_us_per_frame; the
// label names it); the cpu_ counters are the same from the thread's CPU time. Heap calls per frame after warm-up: 0 expected. Further
// references of comparable work: a plain 320-point DCT-IV (the transform each
// side does once per frame) and a copy of the frame.
#include <benchmark/benchmark.h>
#include <opus.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audiobench.h"
#include "testing/audiosignals.h"
#include "waudiofilter/g7221.h"

namespace {

constexpr int kFrame = 320;
constexpr double kFrameSeconds = 0.02;

const testing_support::Pcm& Speech() {
  static const testing_support::Pcm speech = testing_support::SpeechLike(2000);  // 100 frames
  return speech;
}

void SetRealTime(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations());
}

// The figures of a codec row: the G.722.1 side and its Opus reference.
void ReportRow(benchmark::State& state, bench_support::Timings& g7221, bench_support::Timings& opus) {
  state.counters["x_realtime"] = g7221.TotalSeconds() > 0 ? g7221.Blocks() * kFrameSeconds / g7221.TotalSeconds() : 0;
  state.counters["ref_x_realtime"] = opus.TotalSeconds() > 0 ? opus.Blocks() * kFrameSeconds / opus.TotalSeconds() : 0;
  state.counters["cpu_x_realtime"] = g7221.CpuRealTimeFactor(kFrameSeconds) > 0 ? 1 / g7221.CpuRealTimeFactor(kFrameSeconds) : 0;
  state.counters["ref_cpu_x_realtime"] = opus.CpuRealTimeFactor(kFrameSeconds) > 0 ? 1 / opus.CpuRealTimeFactor(kFrameSeconds) : 0;
  state.counters["us_per_frame"] = g7221.Blocks() ? g7221.TotalSeconds() * 1e6 / g7221.Blocks() : 0;
  state.counters["ref_us_per_frame"] = opus.Blocks() ? opus.TotalSeconds() * 1e6 / opus.Blocks() : 0;
  state.counters["news_per_frame"] = g7221.NewsPerBlock();
  state.counters["mallocs_per_frame"] = g7221.MallocsPerBlock();
  state.SetItemsProcessed(state.iterations());
}

void BM_G7221Encode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  G7221EncState* enc = G7221_EncCreate(rate);
  OpusEncoder* opus = bench_support::MakeProgramOpusEncoder(16000, 1, rate);
  if (enc == nullptr || opus == nullptr) {
    state.SkipWithError("encoder not created");
    if (enc != nullptr) G7221_EncFree(enc);
    if (opus != nullptr) opus_encoder_destroy(opus);
    return;
  }
  state.SetLabel("ref: opus_encode 16k mono " + std::to_string(rate) + " bit/s CBR");
  const auto& speech = Speech();
  const size_t frames = speech.size() / kFrame;
  uint8_t coded[160];
  uint8_t opusCoded[400];
  size_t f = 0;
  int bad = 0;
  for (size_t i = 0; i < frames; ++i) G7221_Encode(enc, &speech[i * kFrame], 640, coded);  // warm-up
  bench_support::Timings g7221T, opusT;
  for (auto _ : state) {
    state.SetIterationTime(g7221T.Block([&] {
      if (G7221_Encode(enc, &speech[f * kFrame], 640, coded) != rate / 400) ++bad;
      benchmark::ClobberMemory();
    }));
    opusT.Block([&] {
      if (opus_encode(opus, &speech[f * kFrame], kFrame, opusCoded, sizeof opusCoded) != rate / 400) ++bad;
      benchmark::ClobberMemory();
    });
    f = (f + 1) % frames;
  }
  ReportRow(state, g7221T, opusT);
  if (bad != 0) state.SkipWithError("a frame was not coded to its size");
  G7221_EncFree(enc);
  opus_encoder_destroy(opus);
}
BENCHMARK(BM_G7221Encode)->Arg(24000)->Arg(32000)->UseManualTime();

void BM_G7221Decode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int bytes = rate / 400;
  const auto& speech = Speech();
  const size_t frames = speech.size() / kFrame;
  // The same frames coded by both codecs; each decoder decodes its own.
  std::vector<uint8_t> coded(frames * static_cast<size_t>(bytes));
  std::vector<uint8_t> opusCoded(frames * static_cast<size_t>(bytes));
  G7221EncState* enc = G7221_EncCreate(rate);
  OpusEncoder* opusEnc = bench_support::MakeProgramOpusEncoder(16000, 1, rate);
  bool codedAll = enc != nullptr && opusEnc != nullptr;
  for (size_t f = 0; codedAll && f < frames; ++f) {
    codedAll = G7221_Encode(enc, &speech[f * kFrame], 640, &coded[f * bytes]) == bytes &&
               opus_encode(opusEnc, &speech[f * kFrame], kFrame, &opusCoded[f * bytes], bytes) == bytes;
  }
  if (enc != nullptr) G7221_EncFree(enc);
  if (opusEnc != nullptr) opus_encoder_destroy(opusEnc);
  int err = 0;
  G7221DecState* dec = G7221_DecCreate(rate);
  OpusDecoder* opus = opus_decoder_create(16000, 1, &err);
  if (!codedAll || dec == nullptr || opus == nullptr) {
    state.SkipWithError("frames not coded or decoder not created");
    if (dec != nullptr) G7221_DecFree(dec);
    if (opus != nullptr) opus_decoder_destroy(opus);
    return;
  }
  state.SetLabel("ref: opus_decode 16k mono " + std::to_string(rate) + " bit/s");
  int16_t out[kFrame];
  size_t f = 0;
  int bad = 0;
  for (size_t i = 0; i < frames; ++i) G7221_Decode(dec, &coded[i * bytes], bytes, out);  // warm-up
  bench_support::Timings g7221T, opusT;
  for (auto _ : state) {
    state.SetIterationTime(g7221T.Block([&] {
      if (G7221_Decode(dec, &coded[f * bytes], bytes, out) != 640) ++bad;
      benchmark::ClobberMemory();
    }));
    opusT.Block([&] {
      if (opus_decode(opus, &opusCoded[f * bytes], bytes, out, kFrame, 0) != kFrame) ++bad;
      benchmark::ClobberMemory();
    });
    f = (f + 1) % frames;
  }
  ReportRow(state, g7221T, opusT);
  if (bad != 0) state.SkipWithError("a frame was not decoded whole");
  G7221_DecFree(dec);
  opus_decoder_destroy(opus);
}
BENCHMARK(BM_G7221Decode)->Arg(24000)->Arg(32000)->UseManualTime();

// Reference: a plain 320-point DCT-IV in floating point over a cosine table,
// the same number of multiply-adds as the codec's transform.
void BM_ReferenceDct4(benchmark::State& state) {
  std::vector<float> table(8 * kFrame);
  for (int m = 0; m < 8 * kFrame; ++m) table[m] = static_cast<float>(std::cos(M_PI * m / (4.0 * kFrame)));
  std::vector<float> in(kFrame), out(kFrame);
  const auto& speech = Speech();
  for (int n = 0; n < kFrame; ++n) in[n] = speech[1600 + n];
  for (auto _ : state) {
    for (int k = 0; k < kFrame; ++k) {
      float acc = 0;
      int angle = 2 * k + 1;
      for (int n = 0; n < kFrame; ++n) {
        acc += in[n] * table[angle];
        angle += 2 * (2 * k + 1);
        if (angle >= 8 * kFrame) angle -= 8 * kFrame;
      }
      out[k] = acc;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetRealTime(state);
}
BENCHMARK(BM_ReferenceDct4);

// Reference: copying the 640-byte frame.
void BM_ReferenceFrameCopy(benchmark::State& state) {
  const auto& speech = Speech();
  int16_t out[kFrame];
  for (auto _ : state) {
    std::memcpy(out, &speech[1600], sizeof out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  SetRealTime(state);
}
BENCHMARK(BM_ReferenceFrameCopy);

}  // namespace
