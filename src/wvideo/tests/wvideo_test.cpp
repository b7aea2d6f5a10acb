// The video module's plain functions: every one is safe with a null handle,
// the capture devices are the cameras the platform camera layer finds, and
// the set-up hands the module's services to the channels.
#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "capencfakes.h"
#include "framework/configcenter.h"
#include "platform/camera/videocapture.h"
#include "testing/configfactory.h"
#include "testing/fakev4l2.h"
#include "testing/proxyservers.h"
#include "wvideo/capdevices.h"
#include "wvideo/videocapenc.h"
#include "wvideo/wvideo.h"

namespace {

// The casts turn the unsigned hexadecimal literals into the signed HRESULT type, so they compare
// directly with what the functions return.
constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kEInvalidArg = static_cast<HRESULT>(0x80070057);

// One row of the null-handle table. The int64_t result lets calls returning int32_t, HRESULT or a
// bool mapped to 1 or 0 share one table, and the name identifies the row when an expectation
// fails.
struct NullCase {
  const char* name;
  std::function<int64_t()> call;
  int64_t expected;
};

// Builds the table without calling anything; the calls run later, in the test's loop. The argument
// records are therefore static: a [=] lambda refers to a static directly instead of copying it, so
// the storage must outlive this function. The three handles are ordinary locals and are captured
// by value. Only CapEnc_SetParam answers a null handle with a failure code; the other rows expect
// 0.
std::vector<NullCase> NullHandleCases() {
  static Video_CapEnc_Param param;
  static EncParam enc;
  static BITMAPINFOHEADER format;
  static uint8_t picture[16];
  static wchar_t name[256];
  static uint32_t value;
  static VideoCodecFrame frame;
  const WVideoCapEncHandle c = nullptr;
  const WVideoProcessorHandle p = nullptr;
  const WVideoEncProcessorHandle e = nullptr;
  return {
      {"CapEnc_SetTextAt", [=] { return WVideo_CapEnc_SetTextAt(c, 1, "a", 0, 1, 10, 0, 0); }, 0},
      {"CapEnc_SetTextEx", [=] { return WVideo_CapEnc_SetTextEx(c, "a", 0, 1, 10, 0, 0); }, 0},
      {"CapEnc_SetText", [=] { return WVideo_CapEnc_SetText(c, "a"); }, 0},
      {"CapEnc_SetProcessorOption", [=] { return WVideo_CapEnc_SetProcessorOption(c, nullptr, nullptr); }, 0},
      {"CapEnc_SetEncodeFlag", [=] { return WVideo_CapEnc_SetEncodeFlag(c, 1); }, 0},
      {"CapEnc_SetUseExternalImageData", [=] { return WVideo_CapEnc_SetUseExternalImageData(c, 1); }, 0},
      {"CapEnc_SetVideoBitRate", [=] { return WVideo_CapEnc_SetVideoBitRate(c, 100000); }, 0},
      {"CapEnc_SetVideoMinBitrate", [=] { return WVideo_CapEnc_SetVideoMinBitrate(c, 100000); }, 0},
      {"CapEnc_SetScaleParam", [=] { return WVideo_CapEnc_SetScaleParam(c, nullptr); }, 0},
      {"CapEnc_SetParam", [=] { return WVideo_CapEnc_SetParam(c, &param); }, kEFail},
      {"CapEnc_GetParam", [=] { return WVideo_CapEnc_GetParam(c, &param); }, 0},
      {"CapEnc_ShowCrossbar", [=] { return WVideo_CapEnc_ShowCrossbar(c); }, 0},
      {"CapEnc_ShowConfigPage", [=] { return WVideo_CapEnc_ShowConfigPage(c); }, 0},
      {"CapEnc_ShowPropertyPage", [=] { return WVideo_CapEnc_ShowPropertyPage(c); }, 0},
      {"CapEnc_GetVideoInputInfo", [=] { return WVideo_CapEnc_GetVideoInputInfo(c, 0, name, 256, &value); }, 0},
      {"CapEnc_SetVideoInput by index", [=] { return WVideo_CapEnc_SetVideoInput(c, 0, 1, 1); }, 0},
      {"CapEnc_SetVideoInput by type", [=] { return WVideo_CapEnc_SetVideoInput(c, 0, 1, 0); }, 0},
      {"CapEnc_GetVideoInputCount", [=] { return WVideo_CapEnc_GetVideoInputCount(c); }, 0},
      {"CapEnc_SetDriverOption", [=] { return WVideo_CapEnc_SetDriverOption(c, 1, 2); }, 0},
      {"CapEnc_GetDriverOption", [=] { return WVideo_CapEnc_GetDriverOption(c, 1, &value); }, 0},
      {"CapEnc_WriteVideoSample", [=] { return WVideo_CapEnc_WriteVideoSample(c, picture, sizeof(picture), 0); }, 0},
      {"CapEnc_AdjustVideoParamByWndSize", [=] { return WVideo_CapEnc_AdjustVideoParamByWndSize(c, 640, 480); }, 0},
      {"Processor_SetEncodeFlag", [=] { return WVideo_Processor_SetEncodeFlag(p, 1); }, 0},
      {"Processor_SetVideoBitRate", [=] { return WVideo_Processor_SetVideoBitRate(p, 100000); }, 0},
      {"Processor_SetVideoMinBitrate", [=] { return WVideo_Processor_SetVideoMinBitrate(p, 100000); }, 0},
      {"Processor_SetScaleParam", [=] { return WVideo_Processor_SetScaleParam(p, nullptr); }, 0},
      {"Processor_GetParam", [=] { return WVideo_Processor_GetParam(p, &enc); }, 0},
      {"Processor_SetParam", [=] { return WVideo_Processor_SetParam(p, 0, &format, 15, 0, 0, 0, &enc); }, 0},
      {"Processor_SetOption", [=] { return WVideo_Processor_SetOption(p, nullptr, nullptr); }, 0},
      {"Processor_SetText", [=] { return WVideo_Processor_SetText(p, "a"); }, 0},
      {"Processor_SetTextEx", [=] { return WVideo_Processor_SetTextEx(p, "a", 0, 1, 10, 0, 0); }, 0},
      {"Processor_SetTextAt", [=] { return WVideo_Processor_SetTextAt(p, 2, "a", 0, 1, 10, 0, 0); }, 0},
      {"Processor_WriteVideoSample", [=] { return WVideo_Processor_WriteVideoSample(p, picture, sizeof(picture)); }, 0},
      {"Processor_AdjustVideoParamByWndSize", [=] { return WVideo_Processor_AdjustVideoParamByWndSize(p, 640, 480); },
       0},
      {"EncProcessor_Start", [=] { return WVideo_EncProcessor_Start(e, &format, &enc, &value) ? 1 : 0; }, 0},
      {"EncProcessor_Process", [=] { return WVideo_EncProcessor_Process(e, &frame) ? 1 : 0; }, 0},
      {"EncProcessor_SetFrameRate", [=] { return WVideo_EncProcessor_SetFrameRate(e, 15); }, 0},
  };
}

TEST(WVideoFunctions, EveryFunctionIsSafeWithANullHandle) {
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows all the rows
  // that fail.
  for (const NullCase& c : NullHandleCases()) EXPECT_EQ(c.expected, c.call()) << c.name;
  // Destroying nothing does nothing, whether the handle or its address is null.
  WVideoCapEncHandle channel = nullptr;
  WVideo_CapEnc_Destroy(&channel);
  WVideo_CapEnc_Destroy(nullptr);
  WVideoProcessorHandle processor = nullptr;
  WVideo_Processor_Destroy(&processor);
  WVideo_Processor_Destroy(nullptr);
  // This destroy function takes the handle itself, not its address, so there is just one null case
  // to try.
  WVideo_EncProcessor_Destroy(nullptr);
  EXPECT_EQ(nullptr, channel);
  EXPECT_EQ(nullptr, processor);
}

// Both refusals must come before a channel is built. A channel starts its own thread in its
// constructor, so an unchanged thread count shows that none was made and left running.
TEST(WVideoFunctions, CreatingAChannelWithoutAnOutPointerMakesNothing) {
  Video_CapEnc_Param param;
  param.CapParam.nWidth = 176;
  param.CapParam.nHeight = 144;
  param.CapParam.nFrameRate = 15;
  param.CapParam.nVideoCsp = kCspI420;
  const int before = testing_support::CountThreads();
  // The parameter record is filled in properly, which leaves the missing out pointer as the reason
  // for the refusal.
  EXPECT_EQ(kEInvalidArg, WVideo_CapEnc_Create(1, &param, nullptr, nullptr, nullptr));
  EXPECT_EQ(before, testing_support::CountThreads());
  // A null parameter record is refused too, and nothing is kept.
  WVideoCapEncHandle channel = reinterpret_cast<WVideoCapEncHandle>(0x10);
  // The handle starts as a made-up non-null value that is never dereferenced. Finding null
  // afterwards proves that the failing call cleared it, where a handle starting at null would
  // prove nothing.
  EXPECT_EQ(kEInvalidArg, WVideo_CapEnc_Create(1, nullptr, nullptr, nullptr, &channel));
  EXPECT_EQ(nullptr, channel);
  EXPECT_EQ(before, testing_support::CountThreads());
}

// Walks both processor kinds through their life without a channel or a camera. The thread count is
// taken first, so that anything the channel processor started must be gone again after its
// destruction.
TEST(WVideoFunctions, ProcessorAndEncodeProcessorAreMadeAndDestroyed) {
  const int before = testing_support::CountThreads();
  WVideoProcessorHandle processor = WVideo_Processor_Create(3, nullptr, nullptr);
  ASSERT_NE(nullptr, processor);
  BITMAPINFOHEADER format{};
  ASSERT_TRUE(CspToBitmapInfo(kCspI420, 176, 144, &format));
  EncParam enc;
  enc.nEncoderID = kVideoCodecH264;
  enc.nFrameRate = 15;
  enc.nBitRate = 200000;
  // The processor setters answer 1 for success and 0 for refusal, the opposite sense of the
  // channel's create call, where 0 is success.
  EXPECT_EQ(1, WVideo_Processor_SetParam(processor, 0, &format, 15, 0, 0, 0, &enc));
  EncParam got;
  // A null record is refused even on a live processor; the next call shows that the same processor
  // does answer when it has somewhere to write.
  EXPECT_EQ(0, WVideo_Processor_GetParam(processor, nullptr));
  EXPECT_EQ(1, WVideo_Processor_GetParam(processor, &got));
  // Reading back the 200000 set above shows that the encode parameters reached the processor and
  // were kept.
  EXPECT_EQ(200000u, got.nBitRate);
  WVideo_Processor_Destroy(&processor);
  EXPECT_EQ(nullptr, processor);
  EXPECT_EQ(before, testing_support::CountThreads());

  WVideoEncProcessorHandle enc2 = WVideo_EncProcessor_Create();
  ASSERT_NE(nullptr, enc2);
  EXPECT_EQ(1, WVideo_EncProcessor_SetFrameRate(enc2, 15));
  // The handle is passed by value, so enc2 keeps its old value and must not be used after this
  // call.
  WVideo_EncProcessor_Destroy(enc2);
}

// The capture-device list.
class CapDevices : public ::testing::Test {
 protected:
  // The capture-device configuration is module-wide. Clearing it here, before the fixture's
  // members are destroyed, keeps a later test from inheriting a configuration that refers to this
  // fixture's fake.
  void TearDown() override { WVideo::SetCapDeviceConfig(nullptr); }
  // The order matters: the configuration has to be in place before the device list is initialised.
  // Cameras must likewise be added to the fake before Use is called.
  void Use(const platform::camera::CameraConfig& c) {
    WVideo::SetCapDeviceConfig(&c);
    WVideo_InitCapDevices();
  }
  std::wstring Name(uint32_t index) {
    wchar_t buf[256] = {};
    if (WVideo_GetCapDeviceName(index, buf, 256) <= 0) return L"<none>";
    return buf;
  }
  // Registers a fake camera with a single YUYV mode, 640x480 at 30 frames per second. The card
  // text is what the list is expected to show as the device name.
  void AddCamera(const std::string& node, const std::string& card) {
    testing_support::FakeV4l2::Device d;
    d.node = node;
    d.card = card;
    d.modes = {{platform::camera::kFourCcYuyv, 640, 480, 30}};
    fake.AddDevice(d);
  }
  // Replaces only the io with the fake's and leaves the mode at its default, unlike the buffer
  // test below, which selects the pattern mode outright.
  platform::camera::CameraConfig V4l2Config() {
    platform::camera::CameraConfig c;
    c.io = fake.io();
    return c;
  }
  testing_support::FakeV4l2 fake;
};

// An empty fake still yields a list of one, so index 0 has a name and index 1 is the first one
// past the end.
TEST_F(CapDevices, WithoutACameraThePatternCameraIsTheOneDevice) {
  Use(V4l2Config());
  EXPECT_EQ(1, WVideo_GetCapDeviceCount());
  EXPECT_EQ(L"pattern camera 1", Name(0));
  EXPECT_EQ(L"<none>", Name(1));
}

// The nodes are video0 and video2 on purpose: list indexes are consecutive and do not follow node
// numbers, so index 1 is the camera at /dev/video2.
TEST_F(CapDevices, TheV4l2CamerasFoundAreListedOnceEach) {
  AddCamera("/dev/video0", "Front cam");
  AddCamera("/dev/video2", "Back cam");
  Use(V4l2Config());
  EXPECT_EQ(2, WVideo_GetCapDeviceCount());
  EXPECT_EQ(L"Front cam", Name(0));
  EXPECT_EQ(L"Back cam", Name(1));
}

TEST_F(CapDevices, OneV4l2CameraServingBothSidesIsOneDevice) {
  AddCamera("/dev/video0", "Only cam");
  Use(V4l2Config());
  EXPECT_EQ(1, WVideo_GetCapDeviceCount());
  EXPECT_EQ(L"Only cam", Name(0));
}

// Pins the limit from both sides: 63 characters are refused and 64 are accepted, even though the
// name itself is far shorter than either.
TEST_F(CapDevices, ANameBufferBelow64CharactersIsLeftUntouched) {
  platform::camera::CameraConfig c;
  c.mode = platform::camera::CameraConfig::Mode::kPattern;
  Use(c);
  wchar_t small[63];
  // The filler makes a stray write visible; the loop below would find even a single terminator
  // written into the refused buffer.
  std::wmemset(small, L'x', 63);
  EXPECT_EQ(0, WVideo_GetCapDeviceName(0, small, 63));
  for (wchar_t ch : small) ASSERT_EQ(L'x', ch);
  EXPECT_EQ(0, WVideo_GetCapDeviceName(0, nullptr, 256));
  wchar_t exact[64];
  std::wmemset(exact, L'x', 64);
  // The result is the length without the terminator: "pattern camera 1" has 16 characters.
  EXPECT_EQ(16, WVideo_GetCapDeviceName(0, exact, 64));
  // Building a string from the buffer also checks the terminator, because the rest of the buffer
  // still holds filler.
  EXPECT_EQ(std::wstring(L"pattern camera 1"), std::wstring(exact));
  // The no-op device functions answer as the module always did.
  EXPECT_EQ(0, WVideo_UpdateCapDevices());
  EXPECT_EQ(0, WVideo_NotifyCapDeviceChange());
  EXPECT_EQ(0, WVideo_AddVideoPlugin());
  EXPECT_EQ(0, WVideo_RemoveVideoPlugin());
  EXPECT_EQ(0, WVideo_UninitCapDevices());
  EXPECT_EQ(0, WVideo_CapDeviceNoOp());
}

// A factory that hands out a timer manager and a configuration centre.
class ServicesFactory : public IComponentFactory {
 public:
  // Hands out the timer manager only while one is set, and adds a reference for the receiver as
  // COM requires; the set-up test counts that reference. Other requests go to the configuration
  // factory.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IKvTimerManager && timers != nullptr) {
      timers->AddRef();
      *out = static_cast<IKvTimerManager*>(timers);
      return 0;
    }
    return config.QueryInterface(iid, out);
  }
  // The factory lives on the test's stack, so its reference count is a constant and releasing it
  // never deletes anything.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // Creating a component fails for whatever class is asked, which is how the set-up test gets a
  // module without an environment component.
  HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void**) override { return kEFail; }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return 0; }
  // Borrowed, not owned: the test keeps the manager alive, and null means that this factory offers
  // no timer manager of its own.
  wvideo_testing::FakeTimerManager* timers = nullptr;
  testing_support::ConfigFactory config;
};

// Follows the module's services from set-up to release: first with a factory, where a channel gets
// a timer, then without one, where it does not.
TEST(WVideoSetUp, TheModulesTimerManagerDrivesEveryChannelsWatchdog) {
  wvideo_testing::VideoLogCapture log;
  wvideo_testing::FakeTimerManager timers;
  ServicesFactory factory;
  factory.timers = &timers;
  ASSERT_EQ(1, WVideo_Initialize(nullptr, &wvideo_testing::VideoLogCapture::Log, &factory));
  // The module holds exactly one reference of its own; it must be back to 0 after the release
  // below.
  EXPECT_EQ(1u, timers.refs.load());
  IConfigCenter* config = WVideo_ConfigCenterAddRef();
  EXPECT_EQ(static_cast<IConfigCenter*>(factory.config.config()), config);
  // The getter adds a reference for its caller, so the test has to give that one back itself.
  if (config != nullptr) config->Release();
  // No environment component: the module goes on without a monitor.
  EXPECT_EQ(1, WVideo_InitializeEnv());
  EXPECT_EQ(1u, log.Matching("ERR:WVideo_Initialize CreateComponent IAVEnv failed.").size());

  Video_CapEnc_Param param;
  param.CapParam.nWidth = 176;
  param.CapParam.nHeight = 144;
  param.CapParam.nFrameRate = 15;
  param.CapParam.nVideoCsp = kCspI420;
  param.EncParam.nEncoderID = kVideoCodecH264;
  param.EncParam.nFrameRate = 15;
  param.EncParam.nBitRate = 200000;
  WVideoCapEncHandle channel = nullptr;
  ASSERT_EQ(0, WVideo_CapEnc_Create(4, &param, nullptr, nullptr, &channel));
  ASSERT_NE(nullptr, timers.timer);
  EXPECT_TRUE(timers.timer->active);
  // The period in milliseconds, matching the 2-second watchdog tick.
  EXPECT_EQ(2000u, timers.timer->period);
  WVideo_CapEnc_Destroy(&channel);
  // The channel's destructor kills the timer before giving it back, and the fake still shows that
  // state after the channel is gone.
  EXPECT_FALSE(timers.timer->active);

  WVideo_Release();
  EXPECT_EQ(0u, timers.refs.load()) << "the timer manager is given back";
  EXPECT_EQ(nullptr, WVideo_ConfigCenterAddRef());
  EXPECT_EQ(1u, log.Matching("Release video.").size());

  // Without a factory: no timer, so a channel runs without watchdog ticks.
  ASSERT_EQ(1, WVideo_Initialize(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, WVideo_InitializeEnv());
  WVideo::CVideoCapEnc bare(5, nullptr, nullptr);
  EXPECT_FALSE(bare.HasTimer());
  // The log covers the whole test, so a count of 1 also shows that the earlier channel, which had
  // a timer, did not log this.
  EXPECT_EQ(1u, log.Matching("MallocTimer failed.").size());
  // The bare channel is destroyed only after this release. Having no timer, its destructor does
  // not call a timer manager.
  WVideo_Release();
}

TEST(WVideoSetUp, TheFrameworkTimerRestartsASilentCamera) {
  // The framework's own timer wheel delivers the 2-second ticks to the
  // channel's thread: with no picture, the second tick restarts the driver.
  auto* timers = new TimerManager(nullptr, nullptr);
  // Takes the test's own reference; the matching release at the end comes after the channel has
  // given its timer back.
  timers->NonDelegatingAddRef();
  ASSERT_TRUE(timers->Start());
  WVideo::CVideoCapEnc::Services services;
  services.timerManager = timers;
  // Makes the constructor use the manager set here instead of the module's, so this test needs no
  // WVideo_Initialize.
  services.useModuleServices = false;
  {
    // The inner scope ends the channel's life before the manager is stopped and released, because
    // the channel's destructor still calls the manager to release its timer.
    WVideo::CVideoCapEnc channel(6, nullptr, nullptr, services);
    ASSERT_TRUE(channel.HasTimer());
    Video_CapEnc_Param param;
    param.CapParam.nWidth = 176;
    param.CapParam.nHeight = 144;
    param.CapParam.nFrameRate = 15;
    param.CapParam.nVideoCsp = kCspI420;
    ASSERT_EQ(0, channel.StartCapture(&param));
    // StartCapture accounts for the first driver start, so a count of 2 means one restart. The
    // first tick only sets the reference time and the second restarts, so about 4 seconds are
    // expected; the 30 seconds are only a deadline.
    EXPECT_TRUE(wvideo_testing::WaitUntil([&] { return channel.DriverStartCount() >= 2; }, std::chrono::seconds(30)));
    // The restart runs inside the watchdog message's handling, which counts
    // the message once it returns: wait for the count, not read it at once.
    EXPECT_TRUE(
        wvideo_testing::WaitUntil([&] { return channel.HandledWatchdogMessages() >= 2u; }, std::chrono::seconds(30)));
    EXPECT_GE(channel.HandledWatchdogMessages(), 2u);
  }
  timers->Stop();
  timers->NonDelegatingRelease();
}

}  // namespace
