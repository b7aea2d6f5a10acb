// Writes the seed inputs of audiopacket_fuzzer: packets as the capture
// processor writes them (G.722.1 at three bit rates, Opus at 16 and 48 kHz,
// mono and stereo, plain PCM) and AMR-WB packets (frames of the vo-amrwbenc
// encoder behind a written header, as no processor of ours encodes AMR-WB),
// each set fed to a group of a matching or a converting format and read back
// block by block, so that a seed runs the whole road: queueing, start delay,
// decoding, conversion and mixing.
//   audiopacket_seeds OUTPUT_FOLDER
#include <vo-amrwbenc/enc_if.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/configcenter.h"
#include "mediacommon/mediaformats.h"
#include "waudiofilter/audioformat.h"
#include "waudiofilter/audioprocessor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Voiced-sounding test input: partials under a slow envelope.
std::vector<int16_t> Signal(uint32_t rate, uint16_t channels, uint32_t ms) {
  const size_t n = static_cast<size_t>(rate) * ms / 1000;
  std::vector<int16_t> out(n * channels);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
    const double v = env * (5000 * std::sin(2 * M_PI * 200 * t) + 3000 * std::sin(2 * M_PI * 600 * t) +
                            1500 * std::sin(2 * M_PI * 2100 * t));
    for (uint16_t c = 0; c < channels; ++c) out[i * channels + c] = static_cast<int16_t>(v * (c ? 0.5 : 1));
  }
  return out;
}

struct Setup {
  bool adaptive;
  bool opus, stereo, k48;  // adaptive flags
  uint8_t codec;           // fixed: codec and bit rate
  uint32_t bitRate;
  uint32_t rate;
  uint16_t channels;
};

// The packets a processor writes for ms of the signal, stamps from 100000 on.
std::vector<Bytes> ProcessorPackets(const Setup& s, uint32_t ms) {
  CConfigCenter* cc = new CConfigCenter(nullptr, nullptr);
  cc->NonDelegatingAddRef();
  if (s.opus) cc->LocalSet("nerova.trans.audioheader.v1", nullptr, 0, "true");
  if (s.stereo) cc->LocalSet("nerova.audio.channel.stereo", nullptr, 0, "true");
  if (s.k48) cc->LocalSet("nerova.audio.sample.48k", nullptr, 0, "true");
  AudioEncParam p;
  p.nCodecType = s.adaptive ? 0 : s.codec;
  audio_filter::InitWaveFormat(&p.wfInput, s.rate, s.channels);
  audio_filter::InitWaveFormat(&p.wfEncode, s.rate, s.channels);
  audio_filter::CAudioProcesser* proc = AudioProcesser_Create(s.adaptive, &p, cc, 1, nullptr);
  std::vector<Bytes> packets;
  if (proc == nullptr) {
    std::fprintf(stderr, "processor not created (codec %d)\n", s.codec);
    cc->NonDelegatingRelease();
    return packets;
  }
  if (!s.adaptive && s.bitRate != 0) AudioProcesser_SetParam(proc, audio_filter::AUDIO_PARAM_BITRATE, &s.bitRate, 4);
  uint32_t stamp = 100000;
  proc->SetStampSource(audio_filter::TickSource{[](void* c) { return *static_cast<uint32_t*>(c); }, &stamp});
  const auto pcm = Signal(s.rate, s.channels, ms);
  const size_t unit = s.rate / 100 * s.channels;
  for (size_t off = 0; off + unit <= pcm.size(); off += unit) {
    uint8_t out[8192];
    AudioCodecFrame f;
    f.pIn = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(pcm.data() + off));
    f.nInLen = static_cast<uint32_t>(unit * 2);
    f.pOut = out;
    f.nOutSize = sizeof out;
    stamp += 10;
    if (AudioProcesser_Encode(proc, &f)) packets.emplace_back(out, out + f.nOutLen);
  }
  AudioProcesser_Destroy(proc);
  cc->NonDelegatingRelease();
  return packets;
}

// AMR-WB packets of two 20 ms frames in mode 8 (23.85 kbit/s).
std::vector<Bytes> AmrWbPackets(uint32_t ms) {
  void* enc = E_IF_init();
  const auto pcm = Signal(16000, 1, ms);
  std::vector<Bytes> packets;
  uint32_t stamp = 100000;
  for (size_t off = 0; off + 640 <= pcm.size(); off += 640) {
    AudioFrameHeader h;
    h.codec = kAudioCodecAMRWB;
    h.sampleRate = 16000;
    h.level = 40;
    h.timestampMs = stamp;
    h.durationMs = 40;
    Bytes packet(kAudioFrameHeaderSize);
    WriteAudioFrameHeader(h, packet.data(), packet.size());
    for (int fr = 0; fr < 2; ++fr) {
      unsigned char coded[64];
      const int n = E_IF_encode(enc, 8, pcm.data() + off + fr * 320, coded, 0);
      packet.insert(packet.end(), coded, coded + n);
    }
    packets.push_back(packet);
    stamp += 40;
  }
  E_IF_exit(enc);
  return packets;
}

void Record(Bytes& in, uint8_t control, const Bytes& bytes) {
  in.push_back(control);
  in.push_back(static_cast<uint8_t>(bytes.size() & 0xFF));
  in.push_back(static_cast<uint8_t>(bytes.size() >> 8));
  in.insert(in.end(), bytes.begin(), bytes.end());
}

// Group format indices of the fuzzer's table.
enum GroupFormat : uint8_t { k16Mono = 0, k16Stereo = 1, k48Mono = 2, k48Stereo = 3, k8Mono = 4, k44Stereo = 5 };

struct Seed {
  const char* name;
  uint8_t setup0, setup1;
  std::vector<Bytes> packets;
  uint32_t sources;   // packets go to each of these encoded sources
  bool speaker;       // speaker-mode reads
  Bytes rawPcm;       // blocks for a raw source (setup bit 5), one per packet
};

Bytes Build(const Seed& s) {
  Bytes in{s.setup0, s.setup1};
  const bool offline = (s.setup1 & 1) != 0;
  if (offline && !s.packets.empty()) {
    // The play clock starts at the first packet's stamp.
    AudioFrameHeader h;
    ReadAudioFrameHeader(s.packets[0].data(), s.packets[0].size(), &h);
    const uint32_t t = h.timestampMs;
    Record(in, 3 | (5 << 5), Bytes{uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24)});
  }
  for (const Bytes& p : s.packets) {
    AudioFrameHeader h;
    ReadAudioFrameHeader(p.data(), p.size(), &h);
    for (uint32_t k = 0; k < s.sources; ++k) Record(in, static_cast<uint8_t>(0 | (k << 2)), p);
    if (!s.rawPcm.empty()) Record(in, static_cast<uint8_t>(0 | (s.sources << 2)), s.rawPcm);
    // One 10 ms play block per 10 ms of the packet.
    for (uint32_t b = 0; b < h.durationMs / 10; ++b) Record(in, static_cast<uint8_t>(1 | (s.speaker ? 4 : 0)), {});
    if (offline) Record(in, 2, Bytes{uint8_t(h.durationMs), 0});
  }
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const uint32_t ms = 400;
  std::vector<Seed> seeds;
  seeds.push_back({"g7221-24k", k16Mono, 0, ProcessorPackets({true, false, false, false, 0, 0, 16000, 1}, ms), 1,
                   false, {}});
  seeds.push_back({"g7221-32k-to-48k-stereo", k48Stereo, 0,
                   ProcessorPackets({false, false, false, false, kAudioCodecG7221, 32000, 16000, 1}, ms), 1, false,
                   {}});
  seeds.push_back({"g7221-8k-two-sources", k16Mono | (1 << 3), 2,
                   ProcessorPackets({false, false, false, false, kAudioCodecG7221, 8000, 16000, 1}, ms), 2, true,
                   {}});
  seeds.push_back({"opus-16k-mono-speakers", k16Mono | (2 << 3), 0,
                   ProcessorPackets({true, true, false, false, 0, 0, 16000, 1}, ms), 3, true, {}});
  seeds.push_back({"opus-16k-stereo", k16Stereo, 0, ProcessorPackets({true, true, true, false, 0, 0, 16000, 2}, ms), 1,
                   false, {}});
  seeds.push_back({"opus-48k-mono", k48Mono, 0, ProcessorPackets({true, true, false, true, 0, 0, 48000, 1}, ms), 1,
                   false, {}});
  // With a raw source of 40 ms of 8 kHz mono PCM per packet (raw format 2).
  {
    const auto raw = Signal(8000, 1, 40);
    Bytes rawBytes(reinterpret_cast<const uint8_t*>(raw.data()),
                   reinterpret_cast<const uint8_t*>(raw.data()) + raw.size() * 2);
    seeds.push_back({"opus-48k-stereo-and-raw", k48Stereo | 0x20 | (2 << 6), 0,
                     ProcessorPackets({true, true, true, true, 0, 0, 48000, 2}, ms), 1, false, rawBytes});
  }
  seeds.push_back({"opus-48k-stereo-to-8k-mono", k8Mono, 0,
                   ProcessorPackets({true, true, true, true, 0, 0, 48000, 2}, ms), 1, false, {}});
  seeds.push_back({"opus-16k-offline", k16Mono, 1, ProcessorPackets({true, true, false, false, 0, 0, 16000, 1}, ms), 1,
                   false, {}});
  seeds.push_back({"pcm-16k-to-44k-stereo", k44Stereo, 0,
                   ProcessorPackets({false, false, false, false, kAudioCodecPCM, 0, 16000, 1}, 200), 1, false, {}});
  seeds.push_back({"amrwb-23k85", k16Mono, 0, AmrWbPackets(ms), 1, false, {}});
  int bad = 0;
  for (const Seed& s : seeds) {
    if (s.packets.empty()) {
      std::fprintf(stderr, "%s: no packets\n", s.name);
      ++bad;
      continue;
    }
    const Bytes in = Build(s);
    const std::string path = std::string(argv[1]) + "/" + s.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(in.data(), 1, in.size(), f) != in.size()) ++bad;
    if (f != nullptr) std::fclose(f);
    std::printf("%s: %zu packets, %zu bytes\n", s.name, s.packets.size(), in.size());
  }
  return bad == 0 ? 0 : 1;
}
