// Device data holder: component creation and release, capture and play
// start, audio and video parameter application, device limits and name lookups.
#include <gtest/gtest.h>

#include <cstdarg>
#include <sstream>
#include <string>
#include <vector>

#include "conference/avdatacontainer.h"
#include "conference/confconfig.h"
#include "testing/conflogcapture.h"
#include "testing/fakedevices.h"
#include "testing/temphome.h"

using testing_support::FakeAudioDevice;
using testing_support::FakeDeviceFactory;
using testing_support::FakeMultiAVMP;
using testing_support::FakeVideoDevice;

namespace {

using CaptureLog = testing_support::ConfLogCapture;

// Starts each test with audio, video and several cameras switched on in the stored configuration,
// and a container wired to a fake factory. No component exists until a test creates one, so a test
// can still change the factory or the room settings first.
class AvDataContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientConfig client;
    // Reading before writing keeps the settings that are not touched here.
    config_.ReadClientConfig(&client);
    client.Room.EnableAudio = 1;
    client.Room.EnableVideo = 1;
    client.Room.SupportMultiVideoChannel = 1;
    config_.WriteClientConfig(client);
    c_.SetComponentFactory(&factory_);
    c_.SetConfig(&config_);
  }

  // Edits the stored room settings in place. The container needs no second SetConfig: its next
  // create or parameter call already works with the new values. The parameter is a plain function
  // pointer, so only lambdas without captures fit.
  void SetRoom(void (*edit)(RoomConfig&)) {
    ClientConfig client;
    config_.ReadClientConfig(&client);
    edit(client.Room);
    config_.WriteClientConfig(client);
  }

  // Camera i gets id 100 + i, so ids differ from order numbers and a test notices when the two are
  // mixed up.
  void AddCameras(int n) {
    for (int i = 0; i < n; ++i) {
      factory_.cameras.cameras.push_back({static_cast<uint32_t>(100 + i), L"Camera " + std::to_wstring(i)});
    }
  }

  // Gives the newest device. The factory keeps owning every fake it made, so a test may still look
  // at the calls and reference count of a device the container has released.
  FakeAudioDevice* Audio() { return factory_.audioDevices.empty() ? nullptr : factory_.audioDevices.back().get(); }

  // Declared first, so the temporary home exists before the configuration and the container are
  // built and goes away after them.
  testing_support::TempHome home_;
  CaptureLog log_;
  CConfConfig config_;
  // The factory (and the objects it made) outlive the container.
  FakeDeviceFactory factory_;
  FakeMultiAVMP avmp_;
  CAvDataContainer c_;
};

// ---- audio ----

TEST_F(AvDataContainerTest, NothingHeldAnswersTheNothingValues) {
  // The answer for nothing held differs per method: an error code from StartCapture, 1 from
  // StartPlay, 0 for counts and setters, -1 for ids and searches, and null for pointers. An output
  // string keeps its old content.
  EXPECT_EQ(E_FAIL, c_.StartCapture(0));
  EXPECT_EQ(1, c_.StartPlay(0));
  EXPECT_EQ(0u, c_.GetAudioDeviceCount(true));
  std::string name = "keep";
  EXPECT_EQ(0, c_.GetAudioDeviceName(0, &name, true));
  EXPECT_EQ("keep", name);
  AudioParam p;
  EXPECT_EQ(0, c_.SetAudioParam(p, true));
  EXPECT_EQ(nullptr, c_.GetVideoDeviceByOrder(0));
  EXPECT_EQ(-1, c_.GetVideoDeviceIdByOrder(0));
  EXPECT_EQ(nullptr, c_.GetRenderManagerByOrder(0));
  EXPECT_EQ(0, c_.SetVideoParam(0));
  EXPECT_EQ(-1, c_.FindVideoDevice(L"Cam"));
  EXPECT_EQ(-1, c_.FindAudioDevice("Mic", true));
}

TEST_F(AvDataContainerTest, CreateAudioHoldsOneDeviceAndRecreateReleasesTheOld) {
  ASSERT_TRUE(c_.CreateAudioComponent());
  FakeAudioDevice* first = Audio();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(static_cast<IAudioDevice*>(first), c_.GetAudioDevice());
  EXPECT_EQ(1u, first->Refs());
  EXPECT_TRUE(log_.Contains("Creating audio device."));

  // Creating again replaces the device instead of adding one. The old device is stopped before its
  // last reference goes, which is why StopAudioDevice is its final call.
  ASSERT_TRUE(c_.CreateAudioComponent());
  EXPECT_EQ(0u, first->Refs());
  EXPECT_EQ("StopAudioDevice", first->calls.back());
  EXPECT_EQ(static_cast<IAudioDevice*>(Audio()), c_.GetAudioDevice());

  c_.ReleaseAudioDevice();
  EXPECT_EQ(nullptr, c_.GetAudioDevice());
  EXPECT_EQ(0u, Audio()->Refs());
  EXPECT_TRUE(log_.Contains("Release audio device."));
}

TEST_F(AvDataContainerTest, AudioCreationFailsOrIsSwitchedOff) {
  factory_.failAudio = true;
  EXPECT_FALSE(c_.CreateAudioComponent());
  EXPECT_EQ(nullptr, c_.GetAudioDevice());
  EXPECT_TRUE(log_.Contains("Create Audio Device Component Failed."));

  factory_.failAudio = false;
  ASSERT_TRUE(c_.CreateAudioComponent());
  FakeAudioDevice* held = Audio();
  // The switch is turned off while a device is held, to show that the release happens before the
  // switch is looked at.
  SetRoom([](RoomConfig& r) { r.EnableAudio = 0; });
  // Switched off: the present device is still released, no new one is made.
  EXPECT_FALSE(c_.CreateAudioComponent());
  EXPECT_EQ(nullptr, c_.GetAudioDevice());
  EXPECT_EQ(0u, held->Refs());
  EXPECT_EQ(1u, factory_.audioDevices.size());
}

TEST_F(AvDataContainerTest, StartCaptureAndPlayStopFirstAndPassTheResult) {
  factory_.audioTemplate.startCaptureResult = static_cast<HRESULT>(0x80004021);
  factory_.audioTemplate.startPlayResult = 5;
  ASSERT_TRUE(c_.CreateAudioComponent());
  EXPECT_EQ(static_cast<HRESULT>(0x80004021), c_.StartCapture(2));
  EXPECT_EQ(5, c_.StartPlay(1));
  // Each start is preceded by a stop even though nothing was running on this fresh device. The
  // device's result comes back unchanged, and the log prints it as signed decimal, so 0x80004021
  // appears as -2147467231.
  std::vector<std::string> expected = {"StopCapture", "StartCapture(2)", "StopPlay", "StartPlay(1)"};
  EXPECT_EQ(expected, Audio()->calls);
  EXPECT_TRUE(log_.Contains("CAvDataContainer::StartCapture index:2, hr:-2147467231."));
  EXPECT_TRUE(log_.Contains("CAvDataContainer::StartPlay index:1, hr:5."));
}

TEST_F(AvDataContainerTest, SetAudioParamAppliesInOrderWithExactTypesAndSizes) {
  ASSERT_TRUE(c_.CreateAudioComponent());
  c_.SetMultiAVMP(&avmp_);
  AudioParam p;
  p.AudioEngine = 2;
  p.AudioInput = 3;
  // A volume of 0 also mutes: capture gets SetCapMute(1), while a play volume of 80 gives
  // SetPlayMute(0).
  p.CaptureVolume = 0;
  p.PlayerVolume = 80;
  p.AEC = 11;
  p.ANS = 12;
  p.VAD = 13;
  p.AGC = 14;
  p.AudioEncoder = 7;
  p.CapVolumeAutoAdjust = 1;
  EXPECT_EQ(1, c_.SetAudioParam(p, true));
  // The whole sequence is compared, so the order counts: engine and input type first, then
  // volumes, then mutes, then the numbered parameters.
  std::vector<std::string> expected = {"SetAudioEngine(2)", "SetCapInputType(3)", "SetCapVolume(0)", "SetPlayVolume(80)",
                                       "SetCapMute(1)",     "SetPlayMute(0)",     "SetParam(4097)",  "SetParam(4098)",
                                       "SetParam(4099)",    "SetParam(4100)",     "SetParam(4102)",  "SetParam(4103)"};
  EXPECT_EQ(expected, Audio()->calls);
  struct Want {
    uint32_t id, size, value;
  };
  // The size is part of the contract: parameter 4103 is passed as a single byte, the other five as
  // four bytes. Id 4101 is not set at all.
  const Want want[] = {{4097, 4, 11}, {4098, 4, 12}, {4099, 4, 13}, {4100, 4, 14}, {4102, 4, 7}, {4103, 1, 1}};
  ASSERT_EQ(6u, Audio()->params.size());
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(want[i].id, Audio()->params[i].id);
    EXPECT_EQ(want[i].size, Audio()->params[i].size) << want[i].id;
    EXPECT_EQ(want[i].value, Audio()->params[i].value) << want[i].id;
  }
  // The media processor is told once as well, with type 1 and media id "0". The video tests below
  // expect type 2 with the camera's id.
  ASSERT_EQ(1u, avmp_.winSizeCalls.size());
  EXPECT_EQ(1, avmp_.winSizeCalls[0].type);
  EXPECT_EQ("0", avmp_.winSizeCalls[0].mediaId);
  EXPECT_TRUE(avmp_.winSizeCalls[0].enable);
}

TEST_F(AvDataContainerTest, SetAudioParamWithoutVolumesLeavesVolumesAndMutes) {
  ASSERT_TRUE(c_.CreateAudioComponent());
  AudioParam p;
  // With false as second argument the volume and mute calls are left out, but all six numbered
  // parameters are still set.
  EXPECT_EQ(1, c_.SetAudioParam(p, false));
  for (const std::string& call : Audio()->calls) {
    EXPECT_EQ(std::string::npos, call.find("Volume")) << call;
    EXPECT_EQ(std::string::npos, call.find("Mute")) << call;
  }
  EXPECT_EQ(6u, Audio()->params.size());
}

TEST_F(AvDataContainerTest, AudioNamesListedAndFoundIncludingNonAscii) {
  factory_.audioTemplate.capNames = {L"Built-in Mic", L"Микрофон USB", L"麦克风"};
  factory_.audioTemplate.playNames = {L"Speakers", L"Kopfhörer"};
  ASSERT_TRUE(c_.CreateAudioComponent());
  c_.LoadAudioDevice();
  EXPECT_EQ(3u, c_.CapDeviceNames().size());
  EXPECT_EQ(2u, c_.PlayDeviceNames().size());
  struct Case {
    const char* name;
    bool capture;
    int index;
  };
  // A name matches only as a whole and only in its own direction: "Built-in" does not find
  // "Built-in Mic", "Speakers" is no capture device, and "Kopfhorer" without the umlaut finds
  // nothing. An empty name finds nothing either.
  const Case cases[] = {
      {"Built-in Mic", true, 0}, {"Микрофон USB", true, 1}, {"麦克风", true, 2},   {"Kopfhörer", false, 1},
      {"Speakers", false, 0},    {"Speakers", true, -1},    {"Built-in", true, -1}, {"", true, -1},
      {"Kopfhorer", false, -1},
  };
  for (const Case& k : cases) EXPECT_EQ(k.index, c_.FindAudioDevice(k.name, k.capture)) << k.name;

  std::string name;
  EXPECT_EQ(1, c_.GetAudioDeviceName(1, &name, true));
  EXPECT_EQ("Микрофон USB", name);
  EXPECT_EQ(1, c_.GetAudioDeviceName(1, &name, false));
  EXPECT_EQ("Kopfhörer", name);
  // An index past the two play devices and a missing output string both answer 0.
  EXPECT_EQ(0, c_.GetAudioDeviceName(9, &name, false));
  EXPECT_EQ(0, c_.GetAudioDeviceName(0, nullptr, true));
  EXPECT_EQ(3u, c_.GetAudioDeviceCount(true));
  EXPECT_EQ(2u, c_.GetAudioDeviceCount(false));
  EXPECT_TRUE(log_.Contains("LoadAudioCapDevice::m_pAudioDevice->GetCapDevicesCount() = 3"));
  EXPECT_TRUE(log_.Contains("LoadAudioPlayDevice::m_pAudioDevice->GetPlayDevicesCount() = 2"));

  // Reloading replaces the lists instead of appending.
  c_.LoadAudioDevice();
  EXPECT_EQ(3u, c_.CapDeviceNames().size());
}

TEST_F(AvDataContainerTest, LongAndUnterminatedNamesAreCutNeverOverrun) {
  // 300 three-byte characters: longer than both the wide buffer and the text limits.
  std::wstring longName(300, L'語');
  factory_.audioTemplate.capNames = {longName};
  ASSERT_TRUE(c_.CreateAudioComponent());
  std::string name;
  ASSERT_EQ(1, c_.GetAudioDeviceName(0, &name, true));
  // The limit counts bytes of UTF-8, and each of these characters takes three. A cut inside a
  // character would leave a length that is not a multiple of three, which the next check would
  // catch.
  EXPECT_LE(name.size(), CAvDataContainer::kAudioNameMaxBytes);
  EXPECT_EQ(0u, name.size() % 3);  // cut at a character boundary
  EXPECT_EQ(std::string::npos, name.find_first_not_of("\xe8\xaa\x9e"));
  c_.LoadAudioDevice();
  ASSERT_EQ(1u, c_.CapDeviceNames().size());
  EXPECT_LE(c_.CapDeviceNames()[0].size(), CAvDataContainer::kAudioListNameMaxBytes);
  EXPECT_EQ(0u, c_.CapDeviceNames()[0].size() % 3);
  // The buffer length handed to the device is the same constant in each call, whether one name is
  // asked for or the whole list is loaded.
  for (uint32_t size : Audio()->nameBufferSizes) EXPECT_EQ(CAvDataContainer::kAudioNameChars, size);

  // A driver that fills the whole buffer without a terminator.
  Audio()->unterminatedNames = true;
  // The length is exactly the byte limit: the conversion stops there and does not run on in search
  // of a terminator.
  ASSERT_EQ(1, c_.GetAudioDeviceName(0, &name, true));
  EXPECT_EQ(CAvDataContainer::kAudioNameMaxBytes, name.size());
}

TEST_F(AvDataContainerTest, WideToUtf8CutTable) {
  struct Case {
    std::wstring in;
    size_t max;
    std::string out;
  };
  // The maximum is in bytes and only whole characters are written: the emoji needs all four bytes,
  // so the x after it is dropped. A lone surrogate and a value above the Unicode range both become
  // the three-byte replacement character. The 0x110000 entry relies on a wchar_t of 32 bits, since
  // in 16 bits the cast would give 0.
  const Case cases[] = {
      {L"abc", 10, "abc"},
      {L"abc", 2, "ab"},
      {L"äb", 1, ""},  // a two-byte character does not fit in one byte
      {L"äb", 2, "\xc3\xa4"},
      {L"\U0001F600x", 4, "\xf0\x9f\x98\x80"},
      {std::wstring(1, static_cast<wchar_t>(0xD800)), 3, "\xef\xbf\xbd"},
      {std::wstring(1, static_cast<wchar_t>(0x110000)), 3, "\xef\xbf\xbd"},
      {L"", 5, ""},
  };
  for (const Case& k : cases) EXPECT_EQ(k.out, avdata::WideToUtf8Cut(k.in.c_str(), k.max));
  // A null pointer gives an empty string, just as empty input does.
  EXPECT_EQ("", avdata::WideToUtf8Cut(nullptr, 5));
}

// ---- video ----

TEST_F(AvDataContainerTest, VideoDeviceCountLimits) {
  struct Case {
    int cameras;
    bool multi;
    int expected;
  };
  // Six devices is the ceiling with several cameras allowed, one without: 8 cameras give 6 or 1,
  // and 3 cameras stay 3.
  const Case cases[] = {{8, true, 6}, {8, false, 1}, {3, true, 3}, {1, true, 1}, {0, true, 0}, {12, true, 6}};
  for (const Case& k : cases) {
    // Each case has its own factory, declared before the container so that the fakes are still
    // there when the container is destroyed.
    FakeDeviceFactory factory;
    for (int i = 0; i < k.cameras; ++i) factory.cameras.cameras.push_back({static_cast<uint32_t>(50 + i), L"Cam"});
    CAvDataContainer c;
    c.SetComponentFactory(&factory);
    c.SetConfig(&config_);
    // The unary plus turns each lambda into a function pointer. Without it the two branches would
    // have different closure types with no common one to choose.
    SetRoom(k.multi ? +[](RoomConfig& r) { r.SupportMultiVideoChannel = 1; }
                    : +[](RoomConfig& r) { r.SupportMultiVideoChannel = 0; });
    EXPECT_EQ(k.expected, c.CreateVideoDeviceComponent(false)) << k.cameras << " " << k.multi;
    EXPECT_EQ(k.expected, c.GetVideoDeviceCount());
    for (int i = 0; i < k.expected; ++i) {
      EXPECT_EQ(50 + i, c.GetVideoDeviceIdByOrder(i));
      EXPECT_NE(nullptr, c.GetRenderManagerByOrder(i));
    }
    if (k.cameras == 0) {
      // The probe device was released again.
      ASSERT_EQ(1u, factory.videoDevices.size());
      // Counting cameras takes a device, so one is made even when there turns out to be no camera,
      // and it must not stay referenced.
      EXPECT_EQ(0u, factory.videoDevices[0]->Refs());
    }
    c.ReleaseRenderManagers();
    c.ReleaseVideoDevices();
    // Both lists have to be released before the counts reach zero, because a render manager holds
    // a reference of its own on its device.
    for (auto& d : factory.videoDevices) EXPECT_EQ(0u, d->Refs());
  }
}

TEST_F(AvDataContainerTest, FirstDeviceReadsTheDescriptionsOnce) {
  // Fourteen cameras exceed both limits at once: twelve descriptions are kept and six devices are
  // made, so the last id in the log is 100 + 5.
  AddCameras(14);
  EXPECT_EQ(6, c_.CreateVideoDeviceComponent(true));
  ASSERT_EQ(6u, factory_.videoDevices.size());
  const std::vector<std::string>& first = factory_.videoDevices[0]->calls;
  // Only the first device is asked, in this order: refresh, count, then descriptions for at most
  // twelve entries. The other devices share that one list, so the second has no calls at all.
  std::vector<std::string> expected = {"NotifyCapDeviceChange", "GetCapDevicesCount", "GetCapDeviceInfo[12]"};
  EXPECT_EQ(expected, first);
  EXPECT_TRUE(factory_.videoDevices[1]->calls.empty());
  // The description list is capped at twelve.
  EXPECT_EQ(12, c_.GetVideoDescriptionCount());
  EXPECT_EQ(6u, c_.GetVideoCapDeviceCount());
  EXPECT_TRUE(log_.Contains("Device Data Add VideoDevice ID = 105."));
  EXPECT_TRUE(log_.Contains("Device Data Add RenderManager ID = 105."));
}

TEST_F(AvDataContainerTest, VideoCreationStopsAtAFailureOrWhenSwitchedOff) {
  AddCameras(4);
  // The third creation fails. The two devices made before it are kept and counted, so a failure
  // ends the loop without undoing it.
  factory_.videoCreateLimit = 2;
  EXPECT_EQ(2, c_.CreateVideoDeviceComponent(false));
  EXPECT_TRUE(log_.Contains("Create Video Device Component Failed."));
  c_.ReleaseRenderManagers();
  c_.ReleaseVideoDevices();
  EXPECT_EQ(0, c_.GetVideoDeviceCount());
  // Releasing the devices also empties the description list, so a stale camera name cannot be
  // found afterwards.
  EXPECT_EQ(0, c_.GetVideoDescriptionCount());

  SetRoom([](RoomConfig& r) { r.EnableVideo = 0; });
  // The number of devices made so far is noted because the factory keeps the released ones too.
  // Switched off, not even the device for counting cameras is made.
  size_t before = factory_.videoDevices.size();
  EXPECT_EQ(0, c_.CreateVideoDeviceComponent(false));
  EXPECT_EQ(before, factory_.videoDevices.size());
}

TEST_F(AvDataContainerTest, DeviceWithoutRenderManagerIsStillHeld) {
  AddCameras(2);
  // The fake refuses to hand out a render manager. The camera still counts as held, and only the
  // lookup of its render manager gives null.
  factory_.cameras.answerRenderManager = false;
  EXPECT_EQ(2, c_.CreateVideoDeviceComponent(false));
  EXPECT_EQ(nullptr, c_.GetRenderManagerByOrder(0));
  EXPECT_TRUE(log_.Contains("Query Local VideoRenderManager Interface Failed."));
}

TEST_F(AvDataContainerTest, MissingOrRepeatedDescriptionsNeverLeakADevice) {
  // Four cameras counted but only two described: the third takes the empty
  // description's id 0, the fourth would take it again.
  AddCameras(4);
  factory_.cameras.descriptionsFilled = 2;
  EXPECT_EQ(3, c_.CreateVideoDeviceComponent(false));
  // Four devices were made but three are held. The fourth could not be stored under id 0 again, so
  // its reference is dropped at once instead of being lost.
  ASSERT_EQ(4u, factory_.videoDevices.size());
  EXPECT_EQ(factory_.videoDevices[2].get(), c_.GetVideoDevice(0));
  EXPECT_EQ(0u, factory_.videoDevices[3]->Refs());
  // A second round would put its first device under an id already held.
  EXPECT_EQ(3, c_.CreateVideoDeviceComponent(false));
  // The second round ends with its first device: id 100 is taken, that device is let go, and the
  // three held before stay as they are.
  EXPECT_EQ(0u, factory_.videoDevices.back()->Refs());
  EXPECT_EQ(2u, factory_.videoDevices[0]->Refs());  // device + its render manager
  c_.ReleaseRenderManagers();
  c_.ReleaseVideoDevices();
  for (auto& d : factory_.videoDevices) EXPECT_EQ(0u, d->Refs());
}

TEST_F(AvDataContainerTest, ReleaseStopsEveryDeviceAndLogsEachId) {
  AddCameras(3);
  ASSERT_EQ(3, c_.CreateVideoDeviceComponent(false));
  c_.ReleaseVideoDevices();
  // The fakes are still owned by the factory, so their last call can be read after the container
  // has let go of them.
  for (auto& d : factory_.videoDevices) EXPECT_EQ("StopCapture", d->calls.back());
  EXPECT_TRUE(log_.Contains("Device Data Release VideoDevice ID = 102."));
  EXPECT_EQ(nullptr, c_.GetVideoDevice(100));
  EXPECT_EQ(-1, c_.FindVideoDevice(L"Camera"));
  // Here the render managers go after the devices, the other way round from the tests above. They
  // are kept in a list of their own, so either order works and each id is still logged.
  c_.ReleaseRenderManagers();
  EXPECT_TRUE(log_.Contains("Device Data Release RenderManager ID = 100."));
  EXPECT_EQ(nullptr, c_.GetRenderManagerByOrder(0));
}

TEST_F(AvDataContainerTest, EnableReachesEveryDevice) {
  AddCameras(2);
  ASSERT_EQ(2, c_.CreateVideoDeviceComponent(false));
  c_.EnableVideoDevices(false);
  // Comparing the whole list shows that each device received exactly one call, with false.
  for (auto& d : factory_.videoDevices) EXPECT_EQ(std::vector<bool>{false}, d->enables);
}

TEST_F(AvDataContainerTest, FindVideoDeviceByNamePartIncludingNonAscii) {
  factory_.cameras.cameras = {{7, L"Integrated Webcam"}, {9, L"Камера HD"}, {11, L"USB 摄像头"}};
  ASSERT_EQ(3, c_.CreateVideoDeviceComponent(false));
  struct Case {
    const wchar_t* part;
    int32_t id;
  };
  // Any part of the name is enough, but case matters: "Webcam" finds id 7 and "webcam" finds
  // nothing. The answer is the camera's id, not its position in the list.
  const Case cases[] = {{L"Webcam", 7}, {L"Камера", 9}, {L"摄像头", 11}, {L"USB", 11}, {L"Absent", -1}, {L"webcam", -1}};
  for (const Case& k : cases) EXPECT_EQ(k.id, c_.FindVideoDevice(k.part));
}

TEST_F(AvDataContainerTest, OverlongCameraNameIsCutToTheDescriptionBuffer) {
  // The tail lies beyond the buffer, so searching for it tells a cut name from a complete one. One
  // place is kept for the terminator, hence the length of one less than the buffer.
  factory_.cameras.cameras = {{3, std::wstring(2000, L'x') + L"tail"}};
  ASSERT_EQ(1, c_.CreateVideoDeviceComponent(false));
  const VideoCapDeviceDesc* d = c_.GetVideoDescription(0);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(kAvDeviceNameMaxChars - 1, std::wcslen(d->szName));
  EXPECT_EQ(-1, c_.FindVideoDevice(L"tail"));
  EXPECT_EQ(3, c_.FindVideoDevice(L"xxx"));
}

TEST_F(AvDataContainerTest, MisbehavingDescriptionCallCannotOverrunTheList) {
  AddCameras(3);
  // The device claims 99 descriptions and fills the names without a terminator. The count is cut
  // to the size of the list and the last character of each name is replaced by a terminator, so
  // length checks and searches stay inside the buffer.
  factory_.cameras.answeredCount = 99;
  factory_.cameras.unterminatedNames = true;
  EXPECT_EQ(3, c_.CreateVideoDeviceComponent(false));
  EXPECT_EQ(CAvDataContainer::kMaxDescriptions, c_.GetVideoDescriptionCount());
  const VideoCapDeviceDesc* d = c_.GetVideoDescription(0);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(kAvDeviceNameMaxChars - 1, std::wcslen(d->szName));
  EXPECT_EQ(100, c_.FindVideoDevice(L"nnn"));
  EXPECT_EQ(-1, c_.FindVideoDevice(L"absent"));
}

// A device list that describes no camera (as this platform's device manager
// does) still gives the room its first camera, under the id 0 of the empty
// description; a second camera would take the same id and is let go.
TEST_F(AvDataContainerTest, WithoutDescriptionsTheFirstCameraIsHeldUnderIdZero) {
  // A count of zero and a negative one must behave alike: both mean an empty description list.
  for (int32_t answered : {0, -5}) {
    SCOPED_TRACE(answered);
    FakeDeviceFactory factory;
    factory.cameras.cameras = {{1, L"A"}, {2, L"B"}};
    factory.cameras.answeredCount = answered;
    CAvDataContainer c;
    c.SetComponentFactory(&factory);
    c.SetConfig(&config_);
    // Two cameras are counted, so a second device is made, but it would also get id 0 and is
    // dropped. One device remains.
    EXPECT_EQ(1, c.CreateVideoDeviceComponent(false));
    EXPECT_EQ(0, c.GetVideoDescriptionCount());
    ASSERT_EQ(2u, factory.videoDevices.size());
    EXPECT_EQ(factory.videoDevices[0].get(), c.GetVideoDevice(0));
    EXPECT_EQ(nullptr, c.GetVideoDevice(1));  // not the id of an entry the list did not count
    EXPECT_EQ(0u, factory.videoDevices[1]->Refs());
    c.ReleaseRenderManagers();
    c.ReleaseVideoDevices();
    EXPECT_EQ(0u, factory.videoDevices[0]->Refs());
  }
}

// Starts with two cameras already created and a media processor attached. Their ids are 0 and 1,
// so id, creation order and the index of the stored parameters agree.
class SetVideoParamTest : public AvDataContainerTest {
 protected:
  void SetUp() override {
    AvDataContainerTest::SetUp();
    factory_.cameras.cameras = {{0, L"Cam0"}, {1, L"Cam1"}};
    ASSERT_EQ(2, c_.CreateVideoDeviceComponent(false));
    c_.SetMultiAVMP(&avmp_);
  }
  FakeVideoDevice* Device(size_t i) { return factory_.videoDevices[i].get(); }
};

TEST_F(SetVideoParamTest, BuildsCaptureAndEncoderParameters) {
  // The limits lie above the values set below, so nothing is reduced and each field can be
  // followed from the stored parameters to the device.
  SetRoom([](RoomConfig& r) {
    r.MaxVideoWidth = 1920;
    r.MaxVideoHeight = 1080;
    r.MaxVideoBitrate = 2000;
    r.MaxFrameRate = 30;
  });
  VideoParam v;
  v.VideoEncoder = 5;
  v.EncoderMode = 1;
  v.FrameRate = 25;
  v.VBRQuality = 60;
  v.Bitrate = 512000;
  v.KeyFrameInterval = 50;
  v.VideoWidth = 640;
  v.VideoHeight = 480;
  v.VideoInput = 2;
  v.VideoStandand = 3;
  v.Denoise = 1;
  v.VSlip = 1;
  v.VideoCsp = 8;
  v.VideoModel = 4;
  // SetVideoParam takes only an id, so the values travel through the configuration: they are
  // stored under index 1 and read back for camera 1.
  ASSERT_EQ(1, config_.WriteVideoParam(v, 1));
  EXPECT_EQ(1, c_.SetVideoParam(1));
  ASSERT_EQ(1u, Device(1)->setParams.size());
  const Video_CapEnc_Param& p = Device(1)->setParams[0];
  EXPECT_EQ(0u, p.nProfile);
  EXPECT_EQ(1u, p.CapParam.nCapDevIndex);
  EXPECT_EQ(640u, p.CapParam.nWidth);
  EXPECT_EQ(480u, p.CapParam.nHeight);
  EXPECT_EQ(25u, p.CapParam.nFrameRate);
  EXPECT_EQ(2u, p.CapParam.nVideoInputIndex);
  EXPECT_EQ(3u, p.CapParam.nVideoStandand);
  EXPECT_EQ(1, p.CapParam.bVideoDenoise);
  EXPECT_EQ(1, p.CapParam.bVFlip);
  EXPECT_EQ(8u, p.CapParam.nVideoCsp);
  EXPECT_EQ(5u, p.EncParam.nEncoderID);
  EXPECT_EQ(1u, p.EncParam.nEncoderMode);
  EXPECT_EQ(25u, p.EncParam.nFrameRate);
  EXPECT_EQ(60u, p.EncParam.nVBRQuality);
  // No quality is set above, yet the encoder gets 100. The stored VBRQuality of 60 goes into its
  // own field.
  EXPECT_EQ(100u, p.EncParam.nQuality);
  EXPECT_EQ(512000u, p.EncParam.nBitRate);
  EXPECT_EQ(50u, p.EncParam.nKeyFrameInterval);
  EXPECT_EQ(4u, p.EncParam.nEncoderProfile);
  // Only the camera asked for is touched.
  EXPECT_TRUE(Device(0)->setParams.empty());

  ASSERT_EQ(1u, avmp_.winSizeCalls.size());
  EXPECT_EQ(2, avmp_.winSizeCalls[0].type);
  EXPECT_EQ("1", avmp_.winSizeCalls[0].mediaId);
  ASSERT_EQ(1u, avmp_.maxParamCalls.size());
  EXPECT_EQ("1", avmp_.maxParamCalls[0].mediaId);
  EXPECT_EQ(1920u, avmp_.maxParamCalls[0].param.nMaxWidth);
  EXPECT_EQ(1080u, avmp_.maxParamCalls[0].param.nMaxHeight);
  EXPECT_EQ(30u, avmp_.maxParamCalls[0].param.nMaxFrameRate);
  // The room's bitrate limit is in thousands while the camera's own bitrate is in single units, so
  // 2000 arrives here as 2000000.
  EXPECT_EQ(2000000u, avmp_.maxParamCalls[0].param.nMaxBitrate);
  EXPECT_TRUE(log_.Contains("= SetVideoParam =====>\nresult:0, Proflie:0."));
}

TEST_F(SetVideoParamTest, LimitsByTheClientConfiguration) {
  // The first row holds the wished values, the second the room's limits, the third what the device
  // should get.
  struct Case {
    uint32_t w, h, fps, encFps, keyInt, bitrate, mode;
    uint32_t maxW, maxH, maxFps, maxKbps;
    uint32_t wantW, wantH, wantFps, wantEncFps, wantKeyInt, wantBitrate, wantMode;
  };
  // In the first case 30 frames are limited to 15, so the key-frame interval of 60 becomes 60 * 15
  // / 30 = 30 and the time between key frames stays the same. In the third case 4000000 exceeds
  // 512 * 1000 and becomes 512000, while 20 frames lie under the limit of 30 and leave the
  // interval at 40.
  const Case cases[] = {
      // Frame rate halved: encoder rate and key-frame interval follow.
      {640, 480, 30, 30, 60, 256000, 2, 1920, 1080, 15, 1000, 640, 480, 15, 15, 30, 256000, 2},
      // Truncation of both scaled values.
      {640, 480, 25, 25, 50, 256000, 0, 1920, 1080, 10, 1000, 640, 480, 10, 10, 20, 256000, 2},
      {1920, 1080, 20, 20, 40, 4000000, 1, 1280, 720, 30, 512, 1280, 720, 20, 20, 40, 512000, 1},
      // Any mode other than 1 becomes 2.
      {320, 240, 10, 10, 20, 128000, 7, 1280, 720, 15, 512, 320, 240, 10, 10, 20, 128000, 2},
  };
  for (const Case& k : cases) {
    RoomConfig room;
    room.MaxVideoWidth = k.maxW;
    room.MaxVideoHeight = k.maxH;
    room.MaxFrameRate = k.maxFps;
    room.MaxVideoBitrate = k.maxKbps;
    ClientConfig client;
    config_.ReadClientConfig(&client);
    // This replaces the whole room section, including the switches from SetUp. The devices already
    // exist, so only the limits matter from here on.
    client.Room = room;
    config_.WriteClientConfig(client);
    VideoParam v;
    v.VideoWidth = k.w;
    v.VideoHeight = k.h;
    v.FrameRate = k.fps;
    v.KeyFrameInterval = k.keyInt;
    v.Bitrate = k.bitrate;
    v.EncoderMode = k.mode;
    ASSERT_EQ(1, config_.WriteVideoParam(v, 0));
    // The same device serves each case, so its earlier calls must go before the count of one can
    // be checked.
    Device(0)->setParams.clear();
    EXPECT_EQ(1, c_.SetVideoParam(0));
    ASSERT_EQ(1u, Device(0)->setParams.size());
    const Video_CapEnc_Param& p = Device(0)->setParams[0];
    EXPECT_EQ(k.wantW, p.CapParam.nWidth);
    EXPECT_EQ(k.wantH, p.CapParam.nHeight);
    EXPECT_EQ(k.wantFps, p.CapParam.nFrameRate);
    EXPECT_EQ(k.wantEncFps, p.EncParam.nFrameRate);
    EXPECT_EQ(k.wantKeyInt, p.EncParam.nKeyFrameInterval);
    EXPECT_EQ(k.wantBitrate, p.EncParam.nBitRate);
    EXPECT_EQ(k.wantMode, p.EncParam.nEncoderMode);
  }
}

TEST_F(SetVideoParamTest, RefusalAndUnknownIdAnswerZero) {
  factory_.cameras.setParamResult = E_FAIL;
  EXPECT_EQ(0, c_.SetVideoParam(0));
  EXPECT_EQ(1u, Device(0)->setParams.size());
  // S_FALSE is a success code in COM, so it answers 1 like S_OK. Only a failing code or an id that
  // is not held, such as 77, answers 0.
  factory_.cameras.setParamResult = S_FALSE;
  EXPECT_EQ(1, c_.SetVideoParam(0));
  EXPECT_EQ(0, c_.SetVideoParam(77));
}

TEST_F(SetVideoParamTest, WithoutMediaProcessorOnlyTheDeviceIsSet) {
  // Passing null detaches the processor attached in SetUp. The answer is still 1, since it depends
  // on the device alone.
  c_.SetMultiAVMP(nullptr);
  EXPECT_EQ(1, c_.SetVideoParam(0));
  EXPECT_TRUE(avmp_.winSizeCalls.empty());
  EXPECT_TRUE(avmp_.maxParamCalls.empty());
}

TEST(AvDataContainerInstance, OneInstance) {
  // Both calls must give the same address. The other tests use containers of their own, so the
  // shared one holds no device here.
  EXPECT_EQ(&CAvDataContainer::GetInstance(), &CAvDataContainer::GetInstance());
  EXPECT_EQ(0, CAvDataContainer::GetInstance().GetVideoDeviceCount());
}

}  // namespace
