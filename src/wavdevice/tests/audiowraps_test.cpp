// The AudioGroup and AudioProcessor components: created through the device
// module's class table, each forwarding to its mix group or processor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "engine/frameworkobject.h"
#include "testing/temphome.h"
#include "wavdevice/audiogroupwrap.h"
#include "wavdevice/audioprocesswrap.h"

namespace {

// Checks the states an audio group and an audio processor pass through: refusing work before
// Create, working after it, and refusing again after Destroy. The fixture starts the framework on
// a temporary home, and its factory supplies the objects. Each test owns the reference it gets and
// releases it before the framework is shut down in TearDown.
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

WAVEFORMATEX Pcm(uint32_t rate, uint16_t channels, uint16_t bits = 16) { return PcmWaveFormat(rate, channels, bits); }

class AudioWrapsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, Wide(home_.path()).c_str(), &factory_)); }
  void TearDown() override {
    if (factory_) {
      EXPECT_EQ(S_OK, ReleaseFrameWork());
    }
  }
  // A failed creation is only recorded here and returns null, so callers assert on the pointer
  // before using it. T must be the interface that iid names, because the cast from void* checks
  // nothing.
  template <class T>
  T* Create(REFCLSID clsid, REFIID iid) {
    void* out = nullptr;
    EXPECT_EQ(S_OK, factory_->CreateComponent(clsid, iid, nullptr, &out));
    return static_cast<T*>(out);
  }
  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
};

TEST_F(AudioWrapsTest, GroupWithoutCreateAnswersNothing) {
  auto* group = Create<IAudioGroup>(CLSID_AudioGroup, IID_IAudioGroup);
  ASSERT_NE(nullptr, group);
  EXPECT_EQ(0u, group->AddSource(1, nullptr));
  uint8_t buf[640] = {};
  EXPECT_EQ(0u, group->ReadMixData(buf, sizeof buf));
  EXPECT_EQ(kFail, group->SetSourceVolume(1, 80));
  EXPECT_EQ(kPointer, group->Create(nullptr));
  // A null format gives the pointer error, an 8-bit one the general failure. The refused Create
  // leaves the group without a mix group, so AddSource still returns 0.
  const WAVEFORMATEX eight = Pcm(16000, 1, 8);
  EXPECT_EQ(kFail, group->Create(&eight));
  EXPECT_EQ(0u, group->AddSource(1, nullptr));
  // The primitives need no group.
  int16_t a[3] = {30000, -30000, 5};
  const int16_t b[3] = {30000, -30000, 6};
  int16_t out[3] = {};
  // Sums saturate symmetrically: 30000 + 30000 = 60000 becomes 32767, and -60000 becomes -32767,
  // not -32768.
  EXPECT_EQ(S_OK, group->MixBuffers(a, b, out, 3));
  EXPECT_EQ(32767, out[0]);
  EXPECT_EQ(-32767, out[1]);
  EXPECT_EQ(11, out[2]);
  EXPECT_EQ(S_OK, group->MixInto(a, b, 3));
  EXPECT_EQ(32767, a[0]);
  group->Release();
}

TEST_F(AudioWrapsTest, GroupMixesItsRawSourcesAndASecondCreateDropsThem) {
  auto* group = Create<IAudioGroup>(CLSID_AudioGroup, IID_IAudioGroup);
  ASSERT_NE(nullptr, group);
  const WAVEFORMATEX f = Pcm(16000, 1);
  ASSERT_EQ(S_OK, group->Create(&f));
  const uint32_t id = group->AddSource(2, &f);
  ASSERT_NE(0u, id);
  EXPECT_TRUE(group->SourceIsExist(id));
  std::vector<int16_t> tone(1600);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(6000 * std::sin(i * 0.17));
  EXPECT_EQ(S_OK, group->WriteSourceData(id, reinterpret_cast<const uint8_t*>(tone.data()), 3200));
  std::vector<int16_t> out(160);
  uint32_t got = 0;
  int32_t peak = 0;
  // The source holds 1600 samples, 100 ms at 16 kHz; ten reads of 160 samples cover it. The peak
  // is taken over all reads, the byte count from the last one.
  for (int i = 0; i < 10; ++i) {
    got = group->ReadMixData(reinterpret_cast<uint8_t*>(out.data()), 320);
    for (int16_t s : out) peak = std::max<int32_t>(peak, std::abs(s));
  }
  EXPECT_EQ(320u, got);
  EXPECT_GT(peak, 1000);
  // Even with an unchanged format, Create starts afresh and the earlier source id stops being
  // valid.
  ASSERT_EQ(S_OK, group->Create(&f));
  EXPECT_FALSE(group->SourceIsExist(id));
  EXPECT_EQ(S_OK, group->Destroy());
  EXPECT_EQ(0u, group->AddSource(1, nullptr));
  group->Release();
}

TEST_F(AudioWrapsTest, ProcessorEncodesAfterCreateOnly) {
  auto* proc = Create<IAudioProcessor>(CLSID_AudioProcessor, IID_IAudioProcessor);
  ASSERT_NE(nullptr, proc);
  // 640 bytes are 320 mono samples, 20 ms at 16 kHz. The frame keeps raw pointers into both
  // vectors, so they are refilled in place and never resized.
  std::vector<uint8_t> pcm(640);
  std::vector<uint8_t> out(512);
  AudioCodecFrame frame;
  frame.pIn = pcm.data();
  frame.nInLen = 640;
  frame.pOut = out.data();
  frame.nOutSize = 512;
  EXPECT_EQ(kFail, proc->Encode(&frame));
  EXPECT_EQ(0u, proc->GetFrameBytes());
  EXPECT_EQ(kPointer, proc->Encode(nullptr));
  EXPECT_EQ(kPointer, proc->Create(nullptr, nullptr));

  AudioEncParam param;
  param.nCodecType = kAudioCodecG7221;
  param.wfInput = Pcm(16000, 1);
  param.wfEncode = Pcm(48000, 1);
  EXPECT_EQ(kFail, proc->Create(&param, nullptr));  // G.722.1 is a 16 kHz codec
  EXPECT_EQ(0u, proc->GetFrameBytes());

  param.wfEncode = Pcm(16000, 1);
  ASSERT_EQ(S_OK, proc->Create(&param, nullptr));
  EXPECT_EQ(640u, proc->GetFrameBytes());
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    const auto s = static_cast<int16_t>(8000 * std::sin(i * 0.17));
    std::memcpy(&pcm[i * 2], &s, 2);
  }
  // Two frames make a packet.
  int packets = 0;
  for (int i = 0; i < 4; ++i) {
    // Cleared each round so a length left from an earlier packet cannot pass the size check.
    frame.nOutLen = 0;
    if (proc->Encode(&frame) == S_OK) {
      ++packets;
      EXPECT_GT(frame.nOutLen, 6u);
    }
  }
  EXPECT_EQ(2, packets);
  EXPECT_EQ(S_OK, proc->Destroy());
  // Destroy returns the processor to its state before Create, while the object itself lives until
  // Release.
  EXPECT_EQ(kFail, proc->Encode(&frame));
  proc->Release();
}

}  // namespace
