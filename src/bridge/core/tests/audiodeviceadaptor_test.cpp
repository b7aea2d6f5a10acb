// The audio device adaptor against the process's conference data
// container: the calls that reach the room's audio device, the device names
// it reads, the answers without a device (also after the room was left),
// and the raw-data sinks, which receive the real device's blocks on its own
// threads.
#include "bridge/audiodeviceadaptor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mediaadaptorfixture.h"
#include "testing/audiosignals.h"
#include "wavdevice/audioengine.h"
#include "wavdevice/caudiodevice.h"

namespace bridge {
namespace {

using bridge_media_test::MediaRoomFixture;
using testing_support::FakeAudioDevice;

// The cast to a signed 32-bit value comes first, so widening to 64 bits extends the sign: the
// constant is -2147467263, not the positive 0x80004001. The adaptor's signed 64-bit answers are
// compared with it in that form.
constexpr int64_t kAudioNotImpl = static_cast<int32_t>(0x80004001);

class AudioDeviceAdaptorTest : public MediaRoomFixture {
 protected:
  // The test without a device goes on using this pointer after LeaveRoom, so the fake has to
  // outlive the room.
  FakeAudioDevice* Device() { return factory_.AudioDevice(); }
};

// One row serves two tests. With a device, both engineCall and result are checked; without one,
// every row has to answer 0, whatever its result says.
struct AudioCase {
  const char* name;
  // The adaptor is a parameter and not captured, so the same row can run on adaptors made at
  // different times. The answers are widened to int64_t so that one table holds them all.
  std::function<int64_t(AudioDeviceAdaptor&)> call;
  // This must match the fake's log entry exactly, arguments included; booleans appear there as 1
  // or 0.
  const char* engineCall;  // "" for none
  int64_t result;          // on the fake device
};

std::vector<AudioCase> AudioCases() {
  // Rows don't depend on each other's log, because the caller clears it before each one. The input
  // type row passes 0x100000003, whose low 32 bits are 3, so a 3 has to reach the device. The
  // counts 2 and 1 hold only after the test has set two capture names and one play name.
  return {
      {"start capture", [](AudioDeviceAdaptor& a) { return a.startCapture(2); }, "StartCapture(2)", 0},
      {"stop capture", [](AudioDeviceAdaptor& a) { return a.stopCapture(); }, "StopCapture", 0},
      {"start play", [](AudioDeviceAdaptor& a) { return a.startPlay(-1); }, "StartPlay(-1)", 0},
      {"stop play", [](AudioDeviceAdaptor& a) { return a.stopPlay(); }, "StopPlay", 0},
      {"stop both", [](AudioDeviceAdaptor& a) { return a.stopAudioDevice(); }, "StopAudioDevice", 0},
      {"capture volume", [](AudioDeviceAdaptor& a) { return a.setCapVolume(80); }, "SetCapVolume(80)", 0},
      {"play volume", [](AudioDeviceAdaptor& a) { return a.setPlayVolume(30); }, "SetPlayVolume(30)", 0},
      {"capture mute", [](AudioDeviceAdaptor& a) { return a.setCapMute(true); }, "SetCapMute(1)", 0},
      {"play mute", [](AudioDeviceAdaptor& a) { return a.setPlayMute(false); }, "SetPlayMute(0)", 0},
      {"input type cut to 32 bits", [](AudioDeviceAdaptor& a) { return a.setCapInputType(0x100000003ull); },
       "SetCapInputType(3)", 0},
      {"soft mute", [](AudioDeviceAdaptor& a) { return a.setPlaySoftMute(true); }, "SetPlaySoftMute(1)", 0},
      {"audio engine", [](AudioDeviceAdaptor& a) { return a.setAudioEngine(1); }, "SetAudioEngine(1)", 0},
      {"parameter", [](AudioDeviceAdaptor& a) {
         // The value has to stay alive until setParam returns, and 4 is its size in bytes. The
         // fake logs the parameter id alone, so the value itself is not compared.
         const uint32_t on = 1;
         return a.setParam(4097, &on, 4);
       },
       "SetParam(4097)", 0},
      {"count of capture devices", [](AudioDeviceAdaptor& a) { return a.getCapDevicesCount(); }, "GetCapDevicesCount",
       2},
      {"count of play devices", [](AudioDeviceAdaptor& a) { return a.getPlayDevicesCount(); }, "GetPlayDevicesCount",
       1},
      // Beyond the shared interface: not on this device.
      {"play data sink", [](AudioDeviceAdaptor& a) { return a.addPlayDataSink(nullptr, 0); }, "", kAudioNotImpl},
      {"capture mute read", [](AudioDeviceAdaptor& a) {
         bool mute = false;
         return a.getCapMute(&mute);
       },
       "", kAudioNotImpl},
      {"start both", [](AudioDeviceAdaptor& a) { return a.startAudioDevice(0, 0); }, "", kAudioNotImpl},
      {"source exists", [](AudioDeviceAdaptor& a) { return static_cast<int64_t>(a.sourceIsExist(1)); }, "", 0},
      {"encoder count", [](AudioDeviceAdaptor& a) { return a.getEncoderCount(); }, "", 0},
  };
}

TEST_F(AudioDeviceAdaptorTest, EachCallReachesTheRoomsAudioDevice) {
  factory_.audioMaker = nullptr;
  // A fatal failure inside a helper only returns from that helper; the wrapper ends the test here
  // as well.
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  ASSERT_NE(Device(), nullptr);
  // Two capture names and one play name give the counts that the table expects.
  Device()->capNames = {L"Mic A", L"Mic B"};
  Device()->playNames = {L"Speaker"};
  AudioDeviceAdaptor adaptor;
  // The cast turns the fake's pointer into the interface pointer, so both sides are compared as
  // the same type.
  EXPECT_EQ(adaptor.vptr_audioDevice(), static_cast<IAudioDevice*>(Device()));
  for (const AudioCase& c : AudioCases()) {
    SCOPED_TRACE(c.name);
    // Without this, entries from earlier rows or from entering the room would make the comparison
    // below fail.
    Device()->calls.clear();
    EXPECT_EQ(c.call(adaptor), c.result);
    if (*c.engineCall == '\0') {
      EXPECT_TRUE(Device()->calls.empty());
    } else {
      // The whole log is compared, so a second or additional engine call fails the row too.
      EXPECT_EQ(Device()->calls, std::vector<std::string>{c.engineCall});
    }
  }
}

// One adaptor is made before the room exists and one while its device is there, and both must
// answer alike once the room is left. This would fail if an adaptor kept using the device it was
// made with. Rows that answer "not implemented" on the fake answer 0 here, since that code needs a
// device.
TEST_F(AudioDeviceAdaptorTest, WithoutAnAudioDeviceEveryCallAnswersZero) {
  AudioDeviceAdaptor before;
  EXPECT_EQ(before.vptr_audioDevice(), nullptr);
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  AudioDeviceAdaptor inRoom;
  // Taken while the room is open, so the log can still be checked at the end for calls that must
  // not come.
  FakeAudioDevice* old = Device();
  // A real name is on offer, so a read that still reached the old device would replace "kept"
  // below.
  old->capNames = {L"Mic"};
  LeaveRoom();
  ASSERT_EQ(Box()->GetAudioDevice(), nullptr);
  // Drops what was logged up to here; from now on any entry comes from the adaptors.
  old->calls.clear();
  for (AudioDeviceAdaptor* adaptor : {&before, &inRoom}) {
    for (const AudioCase& c : AudioCases()) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.call(*adaptor), 0);
    }
    EXPECT_EQ(adaptor->addSource(), 0u);
    std::string name = "kept";
    EXPECT_EQ(adaptor->getCapDeviceInfo(0, &name, 0), 0);
    EXPECT_EQ(name, "kept");
    // With a device the high half is cleared; without one all 64 bits must stay as they were,
    // which a value with the high bits set makes visible.
    uint64_t type = 0xFFFFFFFF00000001ull;
    EXPECT_EQ(adaptor->getCapInputType(&type), 0u);
    EXPECT_EQ(type, 0xFFFFFFFF00000001ull);
    WaveFormatExObj format;
    // A mark that shows the format is left untouched, not zeroed.
    format.nChannels = 9;
    EXPECT_EQ(adaptor->getPlayDataFormat(&format), 0);
    EXPECT_EQ(format.nChannels, 9);
  }
  EXPECT_TRUE(old->calls.empty());
}

std::wstring RepeatWide(const std::wstring& unit, size_t n) {
  std::wstring out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The limit counts UTF-8 bytes, not characters, and a character that would cross it is dropped
// whole. Capture and play names follow the same rule.
TEST_F(AudioDeviceAdaptorTest, DeviceNamesAreCutToWholeCharactersWithin255Bytes) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  AudioDeviceAdaptor adaptor;
  struct Case {
    std::wstring name;
    std::string expected;
  };
  // The first name fits and shows the conversion alone: one wide character becomes the bytes C3
  // A9. Its literal is split because the c of "cho" would otherwise be read as another hex digit.
  // The second has one byte per character, so 300 are cut to exactly 255.
  const Case cases[] = {
      {L"Built-in \u00e9cho", "Built-in \xC3\xA9" "cho"},
      {std::wstring(300, L'a'), std::string(255, 'a')},
      {RepeatWide(L"\u00fc", 300), [] {
         std::string s;
         for (int i = 0; i < 127; ++i) s += "\xC3\xBC";  // 254 bytes; a 128th would pass 255
         return s;
       }()},
  };
  for (const Case& c : cases) {
    Device()->capNames = {c.name};
    Device()->playNames = {c.name};
    std::string cap = "before";
    std::string play = "before";
    EXPECT_EQ(adaptor.getCapDeviceInfo(0, &cap, 1), 0);
    EXPECT_EQ(adaptor.getPlayDeviceInfo(0, &play, 1), 0);
    EXPECT_EQ(cap, c.expected);
    EXPECT_EQ(play, c.expected);
  }
  // The device always gets the 256-character buffer, whatever size says.
  EXPECT_EQ(Device()->nameBufferSizes.back(), 256u);
  // A failed read empties the name.
  std::string name = "before";
  // The list holds a single name at this point, so index 5 is out of range.
  EXPECT_EQ(adaptor.getCapDeviceInfo(5, &name, 0), static_cast<int64_t>(E_INVALIDARG));
  EXPECT_EQ(name, "");
  // A device that fills the whole buffer without an end.
  Device()->unterminatedNames = true;
  Device()->capNames = {L"xy"};
  EXPECT_EQ(adaptor.getCapDeviceInfo(0, &name, 0), 0);
  // The name set has two characters, but the device reports no end, so the text runs on until the
  // adaptor's own bound stops it at 255.
  EXPECT_EQ(name.size(), 255u);
  // No encoder names on this device: emptied, "not implemented".
  name = "before";
  // The other two outputs may be null; the name is still emptied.
  EXPECT_EQ(adaptor.getEncoderInfo(0, nullptr, nullptr, &name, 0), kAudioNotImpl);
  EXPECT_EQ(name, "");
}

// Answers with a fixed value and keeps what it was given.
class RecordingAudioReceiver : public AudioDataReceiver {
 public:
  // Runs on the device's threads, so all the bookkeeping happens under the lock. The data is taken
  // as 16-bit samples: 8 bytes put 4 samples in the ring. Encoded packets pass through here too,
  // but for them the tests use just the call count and user data.
  int64_t onAudioData(const uint8_t* data, uint32_t dataLen, uint64_t userData) override {
    std::lock_guard<std::mutex> lock(mu);
    ++calls;
    bytes += dataLen;
    lastUserData = userData;
    threads.push_back(std::this_thread::get_id());
    const auto* samples = reinterpret_cast<const int16_t*>(data);
    for (uint32_t i = 0; i < dataLen / 2; ++i) {
      ring[at] = samples[i];
      at = (at + 1) % ring.size();
    }
    // Any value other than 0 would do: it tells a receiver's own answer from the 0 given when
    // there is no receiver.
    return 33;
  }
  uint64_t Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  // Returns the ring with the oldest sample first. The write position is also the oldest entry, so
  // with at = 4 the copy starts at ring[4] and ends with ring[3]. Until 16000 samples have
  // arrived, the front of the copy is zeros.
  std::vector<int16_t> Last() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<int16_t> out(ring.size());
    for (size_t i = 0; i < ring.size(); ++i) out[i] = ring[(at + i) % ring.size()];
    return out;
  }
  // Guards the fields below while a device is running. It is not recursive, so a test that holds
  // it must read the fields directly and not through Calls() or Last().
  std::mutex mu;
  uint64_t calls = 0;
  uint64_t bytes = 0;
  uint64_t lastUserData = 0;
  std::vector<std::thread::id> threads;
  std::vector<int16_t> ring = std::vector<int16_t>(16000);
  size_t at = 0;
};

// The sink must not own its receiver: once the test drops its only shared pointer, calls have to
// answer 0 instead of reaching it. The pointer handed to the engine stays the same throughout.
TEST(AudioDataSinkAdaptorTest, TheSinkCallsItsReceiverWhileTheReceiverLives) {
  AudioDataSinkAdaptor sink;
  IAudioDataSink* engineSide = sink.getAudioDataSinkPtr();
  ASSERT_NE(engineSide, nullptr);
  const int16_t block[4] = {1, 2, 3, 4};
  // No receiver yet.
  EXPECT_EQ(sink.iAudioDataSinkCppToOc()->deliver(reinterpret_cast<const uint8_t*>(block), 8, 1), 0);
  auto receiver = std::make_shared<RecordingAudioReceiver>();
  sink.setIAudioDataSinkAdaptor(receiver);
  // The user data travels as a pointer but is just a number; the receiver gets it back as the
  // integer 0xCAFE.
  engineSide->OnAudioData(reinterpret_cast<const uint8_t*>(block), 8, reinterpret_cast<void*>(0xCAFE));
  EXPECT_EQ(receiver->calls, 1u);
  EXPECT_EQ(receiver->bytes, 8u);
  EXPECT_EQ(receiver->lastUserData, 0xCAFEu);
  EXPECT_EQ(sink.iAudioDataSinkCppToOc()->deliver(reinterpret_cast<const uint8_t*>(block), 8, 2), 33);
  // The receiver goes: the engine-side sink stays callable and answers 0.
  receiver.reset();
  EXPECT_EQ(sink.iAudioDataSinkCppToOc()->deliver(reinterpret_cast<const uint8_t*>(block), 8, 3), 0);
  engineSide->OnAudioData(reinterpret_cast<const uint8_t*>(block), 8, nullptr);
  // Two adaptors never share an engine-side sink.
  AudioDataSinkAdaptor other;
  EXPECT_NE(other.getAudioDataSinkPtr(), engineSide);
}

// The engine's own audio device over the virtual sound card: a tone from
// the virtual microphone played back locally reaches the play sink, the
// encoded packets reach the capture sink, both on the device's threads.
class AudioDeviceAdaptorRealDevice : public bridge_media_test::EngineMediaRoomFixture {
 protected:
  // The environment and the engine audio flag are set before the base SetUp, so that whatever it
  // starts already finds them.
  void SetUp() override {
    setenv("KORVANA_AUDIO", "virtual", 1);
    setenv("KORVANA_AUDIO_MIC", "tone:440,-12", 1);
    unsetenv("KORVANA_AUDIO_ECHO");
    engineAudio_ = true;
    ASSERT_NO_FATAL_FAILURE(EngineMediaRoomFixture::SetUp());
  }
  // The base goes first, so the variables stay in place until the room has been taken down.
  void TearDown() override {
    EngineMediaRoomFixture::TearDown();
    unsetenv("KORVANA_AUDIO");
    unsetenv("KORVANA_AUDIO_MIC");
  }
};

TEST_F(AudioDeviceAdaptorRealDevice, SinksReceiveTheDevicesBlocksOnItsThreads) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  AudioDeviceAdaptor adaptor;
  // Makes sure the room runs the engine's own device; the checks below would mean little on a
  // fake.
  ASSERT_NE(dynamic_cast<av_device::CAudioDevice*>(adaptor.vptr_audioDevice()), nullptr);

  // These pointers keep the receivers alive, as the sinks do not own them.
  auto played = std::make_shared<RecordingAudioReceiver>();
  auto packets = std::make_shared<RecordingAudioReceiver>();
  AudioDataSinkAdaptor playSink;
  AudioDataSinkAdaptor capSink;
  playSink.setIAudioDataSinkAdaptor(played);
  capSink.setIAudioDataSinkAdaptor(packets);
  EXPECT_EQ(adaptor.addPlayDataSink(&playSink, 0x1234), 0);
  EXPECT_EQ(adaptor.addCapDataSink(&capSink, 7), 0);
  // Sends the microphone's tone to local playback, which is where the play sink hears it.
  EXPECT_EQ(adaptor.setPlayLocal(true), 0);
  bool local = false;
  EXPECT_EQ(adaptor.getPlayLocal(&local), 0);
  EXPECT_TRUE(local);
  EXPECT_EQ(adaptor.startAudioDevice(av_device::kAudioDefaultDevice, av_device::kAudioDefaultDevice), 0);

  ASSERT_TRUE(testing_support::WaitUntil([&] { return packets->Calls() >= 20; }, std::chrono::seconds(30)))
      << packets->Calls() << " packets";
  // Has to poll: the ring starts as zeros and fills block by block, so the level rises over time.
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        // Last() copies under the lock, so the level is worked out without holding up the device's
        // thread.
        const auto last = played->Last();
        return testing_support::ToneLevelDbfs(last.data(), last.size(), 440) > -30;
      },
      std::chrono::seconds(30)))
      << "the tone was not heard; " << played->Calls() << " blocks";
  {
    // The device is still running and adding entries, so the fields are read under the lock.
    std::lock_guard<std::mutex> lock(played->mu);
    EXPECT_EQ(played->lastUserData, 0x1234u);
    for (std::thread::id id : played->threads) EXPECT_NE(id, std::this_thread::get_id());
  }
  {
    std::lock_guard<std::mutex> lock(packets->mu);
    EXPECT_EQ(packets->lastUserData, 7u);
  }

  // The play format of the running device.
  WaveFormatExObj format;
  EXPECT_EQ(adaptor.getPlayDataFormat(&format), 0);
  EXPECT_EQ(format.wFormatTag, 1);
  EXPECT_EQ(format.wBitsPerSample, 16);
  EXPECT_GT(format.nSamplesPerSec, 0u);
  EXPECT_GT(format.nChannels, 0);
  // 16-bit samples take 2 bytes per channel: stereo gives blocks of 4 bytes, and at 48000 samples
  // a second that makes 192000 bytes a second.
  EXPECT_EQ(format.nBlockAlign, format.nChannels * 2);
  EXPECT_EQ(format.nAvgBytesPerSec, format.nSamplesPerSec * format.nBlockAlign);

  // A play source, as a received audio stream gets one.
  const uint64_t source = adaptor.addSource();
  // 0 is the answer for "no source", as seen without a device.
  ASSERT_NE(source, 0u);
  EXPECT_TRUE(adaptor.sourceIsExist(source));
  int32_t volume = -1, maxVolume = -1, minVolume = -1;
  EXPECT_EQ(adaptor.setSourceVolume(source, 60), 0);
  EXPECT_EQ(adaptor.getSourceVolume(source, &volume, &maxVolume, &minVolume), 0);
  EXPECT_EQ(maxVolume, 100);
  EXPECT_EQ(minVolume, 0);
  EXPECT_EQ(adaptor.removeSource(source), 0);
  EXPECT_FALSE(adaptor.sourceIsExist(source));

  // The input type: the high half of the caller's value is cleared.
  uint64_t type = 0xFFFFFFFF00000000ull;
  const uint64_t typeResult = adaptor.getCapInputType(&type);
  EXPECT_EQ(type >> 32, 0u);
  // The returned code is not sign-extended here, unlike the 64-bit answers of the other calls.
  EXPECT_EQ(typeResult >> 32, 0u);

  // The receiver goes while the device runs: the sink answers 0 from now on.
  std::weak_ptr<RecordingAudioReceiver> watch = played;
  played.reset();
  // A device thread may be inside a call and hold the receiver for a moment, so its end is waited
  // for and not expected at once.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return watch.expired(); }));
  const uint64_t packetsNow = packets->Calls();
  // More packets show that the device keeps running after the play sink has lost its receiver.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return packets->Calls() > packetsNow + 5; }, std::chrono::seconds(30)));

  // The device was given the addresses of these local sinks, so they are taken out before they go
  // out of scope.
  EXPECT_EQ(adaptor.removePlayDataSink(&playSink), 0);
  EXPECT_EQ(adaptor.removeCapDataSink(&capSink), 0);
  EXPECT_EQ(adaptor.stopAudioDevice(), 0);
  // Counted after removal and stop, so the last check can show that leaving the room brings no
  // late packet.
  const uint64_t afterStop = packets->Calls();
  LeaveRoom();
  EXPECT_EQ(adaptor.vptr_audioDevice(), nullptr);
  EXPECT_EQ(adaptor.addSource(), 0u);
  EXPECT_EQ(packets->Calls(), afterStop);  // removed: nothing more arrives
}

}  // namespace
}  // namespace bridge
