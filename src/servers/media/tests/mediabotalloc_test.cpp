// The media bot's listening steps allocate nothing in steady state: taking a
// received packet and playing a block of what was heard. (A program of its
// own: it counts every allocation of the process.)
#include "testing/allocationcounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "servers/media/mediabot.h"
#include "waudiofilter/audioprocessor.h"

namespace {

TEST(MediaBotAllocation, ReceivingAndPlayingAllocateNothingOnceRunning) {
  // A second of a 1 kHz tone in G.722.1 packets of 40 ms, made beforehand.
  AudioEncParam param;
  param.nCodecType = kAudioCodecG7221;
  param.wfInput.wFormatTag = 1;
  param.wfInput.nChannels = 1;
  param.wfInput.nSamplesPerSec = 16000;
  param.wfInput.wBitsPerSample = 16;
  param.wfInput.nBlockAlign = 2;
  param.wfInput.nAvgBytesPerSec = 32000;
  param.wfEncode = param.wfInput;
  audio_filter::CAudioProcesser* enc = AudioProcesser_Create(false, &param, nullptr, 0, nullptr);
  ASSERT_NE(nullptr, enc);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int16_t> pcm(320);
  std::vector<uint8_t> out(1024);
  for (int block = 0; block < 50; ++block) {
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979323846 * 1000 * (block * 320.0 + i) / 16000));
    AudioCodecFrame frame;
    frame.pIn = reinterpret_cast<uint8_t*>(pcm.data());
    frame.nInLen = 640;
    frame.pOut = out.data();
    frame.nOutSize = static_cast<uint32_t>(out.size());
    if (AudioProcesser_Encode(enc, &frame)) packets.emplace_back(out.begin(), out.begin() + frame.nOutLen);
  }
  AudioProcesser_Destroy(enc);
  ASSERT_EQ(25u, packets.size());

  servers::media::HeardStream heard;
  ASSERT_TRUE(heard.Start(3, nullptr));
  auto cycle = [&](const std::vector<uint8_t>& p) {
    heard.OnPacket(p.data(), static_cast<uint32_t>(p.size()));
    heard.PlayBlock();
    heard.PlayBlock();
  };
  // Warm-up: the packet pool, the jitter queue, the decoder.
  for (int round = 0; round < 4; ++round)
    for (const auto& p : packets) cycle(p);
  // The receiving and playing run on this thread: its own allocations are
  // the ones that count.
  const long before = testing_support::ThisThreadHeapAllocations();
  for (int round = 0; round < 8; ++round)
    for (const auto& p : packets) cycle(p);
  const long made = testing_support::ThisThreadHeapAllocations() - before;
  EXPECT_EQ(0, made);
  // It was real work: the tone was decoded and heard.
  EXPECT_EQ(300u, heard.Packets());
  EXPECT_EQ(1000u, heard.ToneHz());
}

}  // namespace
