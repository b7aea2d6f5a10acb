// Feeds received audio packets to the play road: the audio packet header
// reader of the media formats, then a mix group whose sources queue the
// packets in their jitter buffers, decode them on demand with the codec the
// header names (G.722.1, Opus, AMR-WB), convert them to the group's format
// and mix them, plain or speaker mode.
//
// Input: first byte picks the set-up: bits 0-2 the group's PCM format, bits
// 3-4 the number of encoded sources (1 to 4), bit 5 a raw source as well
// (bits 6-7 its input format), then a second byte: bit 0 an offline group
// (packets released by a play clock the input moves), bit 1 the group level
// meter on. Then records of [control][length, 16-bit little-endian][bytes].
// Control bits 0-1: 0 a received packet for source (bits 2-4 mod sources;
// the raw source takes its bytes as PCM); 1 a play block (bit 2 speaker mode,
// bits 3-5 its length); 2 the clock moves (the record's first two bytes,
// milliseconds); 3 a control call on source (bits 2-4) of kind (bits 5-7):
// volume, level meter, selection, remove and add again, stream format, play
// time, progress callback, group level meter.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "mediacommon/avdevicecommon.h"
#include "mediacommon/mediaformats.h"
#include "mediacommon/playsync.h"
#include "waudiofilter/audioformat.h"
#include "waudiofilter/audiomixgroup.h"
#include "waudiofilter/audiosourcebuffer.h"

using fuzz_support::Check;

namespace {

struct Format {
  uint32_t rate;
  uint16_t channels;
};
constexpr Format kGroupFormats[8] = {{16000, 1}, {16000, 2}, {48000, 1}, {48000, 2},
                                     {8000, 1},  {44100, 2}, {44100, 1}, {8000, 2}};
constexpr Format kRawFormats[4] = {{16000, 1}, {48000, 2}, {8000, 1}, {44100, 2}};
// Play blocks: 10 and 20 ms of the group's format, and some odd lengths.
constexpr uint32_t kBlockMs[8] = {10, 20, 10, 40, 0, 0, 0, 0};
constexpr uint32_t kOddBytes[4] = {2, 318, 1000, 7682};

// Reads every byte handed out, so that a length past its buffer is caught.
void Touch(const uint8_t* d, uint32_t n) {
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + d[i]);
}

// A play clock the input moves (offline groups release packets by it).
class FuzzClock : public IPlaySyncTime {
 public:
  HRESULT SetPlayTime(uint32_t t) override {
    time = t;
    return 0;
  }
  uint32_t GetPlayTime() override { return time; }
  HRESULT SetPlayRate(double) override { return 0; }
  double GetPlayRate() override { return 1.0; }
  uint32_t GetStartTime() override { return 0; }
  HRESULT Reset() override {
    time = 0;
    return 0;
  }
  uint32_t time = 0;
};

class Progress : public IReversedDataCb {
 public:
  void OnReversedData(uint32_t timestamp, uint16_t) override {
    // The time stamp comes from a packet header: 27 bits.
    Check(timestamp < (1u << 27));
  }
};

// The media formats' header reader against the play road's own parse of the
// same bytes, and against the writer: a header it accepts must write back to
// the same six bytes.
void CheckHeader(const uint8_t* data, uint32_t len) {
  AudioFrameHeader h;
  const bool ok = ReadAudioFrameHeader(data, len, &h);
  if (!ok) {
    Check(len < kAudioFrameHeaderSize || !IsAudioFrameHeader(data, len) ||
          len - kAudioFrameHeaderSize < static_cast<uint32_t>((data[5] >> 5) & 7));
    return;
  }
  Check(len >= kAudioFrameHeaderSize + h.extBytes);
  Check(h.codec < 16 && h.level < 128 && h.timestampMs < (1u << 27) && h.extBytes < 8);
  Check(h.sampleRate == 8000 || h.sampleRate == 16000 || h.sampleRate == 44100 || h.sampleRate == 48000);
  Check(h.durationMs == 10 || h.durationMs == 20 || h.durationMs == 40 || h.durationMs == 60);
  audio_filter::AudioPacketInfo info;
  Check(audio_filter::ParseAudioPacketHeader(data, len, &info));
  Check(info.version == 1 && info.codec == h.codec && info.sampleRate == h.sampleRate &&
        info.channels == (h.stereo ? 2 : 1) && info.level == h.level && info.timestampMs == h.timestampMs &&
        info.durationMs == h.durationMs && info.headerLen == kAudioFrameHeaderSize + h.extBytes);
  uint8_t again[kAudioFrameHeaderSize];
  Check(WriteAudioFrameHeader(h, again, sizeof again) == kAudioFrameHeaderSize);
  Check(std::memcmp(again, data, kAudioFrameHeaderSize) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Format group = kGroupFormats[data[0] & 7];
  const uint32_t encodedSources = 1 + ((data[0] >> 3) & 3);
  const bool withRaw = (data[0] & 0x20) != 0;
  const bool offline = (data[1] & 1) != 0;
  const bool groupLevel = (data[1] & 2) != 0;

  uint32_t now = 1000;
  FuzzClock clock;
  Progress progress;
  audio_filter::CAudioGroup g(offline, nullptr);
  g.SetTickSource(audio_filter::TickSource{[](void* c) { return *static_cast<uint32_t*>(c); }, &now});
  WAVEFORMATEX fmt{};
  audio_filter::InitWaveFormat(&fmt, group.rate, group.channels);
  Check(g.Create(fmt));
  if (groupLevel) g.EnableCalEnergy(true);

  WAVEFORMATEX rawFormat{};
  const Format raw = kRawFormats[(data[0] >> 6) & 3];
  audio_filter::InitWaveFormat(&rawFormat, raw.rate, raw.channels);
  // ids[i]: the group's id of source i; the last is the raw one.
  std::vector<uint32_t> ids;
  std::vector<bool> isRaw;
  auto add = [&](bool rawSource, int32_t streamId) {
    const uint32_t id = rawSource ? g.AddSource(audio_filter::CAudioGroup::kSourceRaw, &rawFormat, streamId)
                                  : g.AddSource(audio_filter::CAudioGroup::kSourceEncoded, nullptr, streamId);
    Check(id != 0);
    g.SetSyncTime(id, &clock);
    return id;
  };
  for (uint32_t i = 0; i < encodedSources; ++i) {
    ids.push_back(add(false, static_cast<int32_t>(i + 1)));
    isRaw.push_back(false);
  }
  if (withRaw) {
    ids.push_back(add(true, 0));
    isRaw.push_back(true);
  }

  const uint32_t frameBytes = fmt.nBlockAlign;
  std::vector<uint8_t> out;
  fuzz_support::RecordReader reader(data, size, 2);
  fuzz_support::Record r;
  int records = 0;
  while (reader.Next(&r) && ++records <= 2000) {
    const uint8_t c = r.control;
    const size_t which = ((c >> 2) & 7) % ids.size();
    switch (c & 3) {
      case 0: {
        if (!isRaw[which]) CheckHeader(r.data(), r.size());
        g.WriteSourceData(ids[which], r.data(), r.size());
        break;
      }
      case 1: {
        const uint32_t ms = kBlockMs[(c >> 3) & 7];
        uint32_t bytes = ms != 0 ? fmt.nAvgBytesPerSec * ms / 1000 : kOddBytes[(c >> 3) & 3];
        bytes -= bytes % frameBytes;
        if (bytes == 0) bytes = frameBytes;
        out.assign(bytes, 0xA5);  // exact size: a write past the block is caught
        Check(g.ReadMixData((c >> 2) & 1, out.data(), bytes) == bytes);
        Touch(out.data(), bytes);
        const int32_t level = g.GetEnergy();
        Check(level >= 0 && level <= 100);
        now += ms;
        break;
      }
      case 2: {
        uint32_t step = r.size() >= 2 ? r.data()[0] | (r.data()[1] << 8) : 10;
        now += step;
        clock.time += step;
        break;
      }
      case 3: {
        const uint8_t arg = r.size() > 0 ? r.data()[0] : 0;
        switch ((c >> 5) & 7) {
          case 0:
            g.SetSourceVolume(ids[which], arg);
            Check(g.GetSourceVolume(ids[which]) == arg);
            break;
          case 1: {
            g.EnableSourceCalEnergy(ids[which], arg & 1);
            const int32_t level = g.GetSourceEnergy(ids[which]);
            Check(level >= 0 && level <= 127);
            break;
          }
          case 2:
            g.SelectSource(ids[which], arg & 1);
            break;
          case 3:
            Check(g.RemoveSource(ids[which]));
            Check(!g.SourceIsExist(ids[which]));
            ids[which] = add(isRaw[which], static_cast<int32_t>(which + 1));
            break;
          case 4: {
            uint32_t rate = 7, channels = 7;
            Check(g.SetSourceOption(ids[which], &rate, &channels));
            if (!isRaw[which]) {
              Check(rate == 0 || rate == 8000 || rate == 16000 || rate == 44100 || rate == 48000);
              Check(channels <= 2);
            }
            break;
          }
          case 5:
            clock.time = r.size() >= 4 ? static_cast<uint32_t>(r.data()[0] | (r.data()[1] << 8) |
                                                               (r.data()[2] << 16) | (uint32_t{r.data()[3]} << 24))
                                       : arg;
            break;
          case 6:
            Check(g.SetReversedDataCallback(ids[which], (arg & 1) ? &progress : nullptr));
            break;
          default:
            g.EnableCalEnergy(arg & 1);
            break;
        }
        break;
      }
    }
  }
  g.Destroy();
  return 0;
}
