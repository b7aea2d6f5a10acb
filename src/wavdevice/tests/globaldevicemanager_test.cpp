// The global device manager: microphone questions and audio plugins go to
// the audio engine; camera questions go to the video module, and capture
// objects are made and started, or not left behind when they cannot start.
#include "wavdevice/globaldevicemanager.h"

#include <gtest/gtest.h>

#include "fakeaudiomanager.h"
#include "wavdevice/normalspeexengine.h"
#include "wavdevice/videocapture.h"
#include "wvideo/wvideo.h"

namespace {

using engine_testing::FakeManager;

// Accepts every call and keeps nothing, which is enough here because the plugin is only listed and
// never captured from.
struct NoPlugin : av_device::IAudioPlugin {
  HRESULT StartStop(uint32_t, bool) override { return S_OK; }
  HRESULT SetDataCallback(uint32_t, av_device::AudioPluginDataFn, void*) override { return S_OK; }
  HRESULT SetParam(uint32_t, const void*, uint32_t) override { return S_OK; }
};

TEST(GlobalDeviceManagerTest, AudioQuestionsAreTheEnginesAndCameraOnesTheVideoModules) {
  // Taken before any object is made, so the same count at the end shows that nothing was left
  // alive.
  const long before = FRAMEWORKSDK::CFrameBaseObject::LiveObjects();
  FakeManager fake;
  engine_testing::g_fake = &fake;
  auto* engine = new av_device::CNormalSpeexEngine(nullptr, nullptr, engine_testing::FakeApi());
  engine->NonDelegatingAddRef();
  auto* manager = new av_device::CGlobalDeviceManager(nullptr, nullptr);
  manager->NonDelegatingAddRef();
  // A refused null engine must not spoil the manager: the next line initializes the same object.
  EXPECT_FALSE(manager->Initialize(nullptr));
  ASSERT_TRUE(manager->Initialize(engine));

  EXPECT_EQ(2u, manager->GetAudioCapDevCount());
  wchar_t name[32];
  ASSERT_EQ(S_OK, manager->GetAudioCapDevInfo(1, name, 32));
  EXPECT_STREQ(L"Mic B", name);
  // "Mic B" needs 6 characters with its terminator, so 3 is too small.
  EXPECT_EQ(static_cast<HRESULT>(0x8007000E), manager->GetAudioCapDevInfo(1, name, 3));
  NoPlugin plugin;
  EXPECT_EQ(static_cast<HRESULT>(0x80004003), manager->AddAudioPlugin(nullptr, L"x"));
  EXPECT_EQ(S_OK, manager->AddAudioPlugin(&plugin, L"Line in"));
  // Adding the same plugin again succeeds without a second entry: two microphones and one plugin
  // make 3, and the plugin's index is 2.
  EXPECT_EQ(S_OK, manager->AddAudioPlugin(&plugin, L"Line in"));
  EXPECT_EQ(3u, manager->GetAudioCapDevCount());
  ASSERT_EQ(S_OK, manager->GetAudioCapDevInfo(2, name, 32));
  EXPECT_STREQ(L"Line in", name);
  EXPECT_EQ(S_OK, manager->RemoveAudioPlugin(&plugin));
  EXPECT_EQ(2u, manager->GetAudioCapDevCount());

  // Compared with the module's own answer, since the number of cameras depends on the machine.
  EXPECT_EQ(static_cast<uint32_t>(WVideo_GetCapDeviceCount()), manager->GetVideoCapDevCount());
  AVDevInfo infos[1];
  EXPECT_EQ(0, manager->GetVideoCapDevInfo(infos, 1));
  EXPECT_EQ(static_cast<HRESULT>(0x80070057), manager->GetVideoCapDevInfo(0, nullptr, 32));
  EXPECT_EQ(static_cast<HRESULT>(0x80004003), manager->AddVideoPlugin(nullptr, L"x"));
  EXPECT_FALSE(manager->NeedRecreateVideoCapture(2, 2));
  EXPECT_FALSE(manager->NeedRecreateVideoCapture(0, 1));

  // Capture objects: bad arguments and a start that fails leave nothing.
  struct NullSink : IVideoDataSink {
    void OnVideoData(void*, const uint8_t*, uint32_t, bool) override {}
  } sink;
  Video_CapEnc_Param param;
  // A non-null marker that is never called through. Finding null afterwards proves that the failed
  // call cleared the output, not that it was null all along.
  av_device::IVideoCapture* capture = reinterpret_cast<av_device::IVideoCapture*>(&sink);
  EXPECT_EQ(static_cast<HRESULT>(0x80004003), manager->CreateVideoCapture(1, nullptr, &sink, &capture));
  EXPECT_EQ(nullptr, capture);
  EXPECT_EQ(static_cast<HRESULT>(0x80004003), manager->CreateVideoCapture(1, &param, nullptr, &capture));
  EXPECT_EQ(static_cast<HRESULT>(0x80004003), manager->CreateVideoCapture(1, &param, &sink, nullptr));
  param.CapParam.nWidth = 0;  // no picture format can be made of this
  param.CapParam.nVideoCsp = 999;
  // Set again because the first failed create has already cleared it.
  capture = reinterpret_cast<av_device::IVideoCapture*>(&sink);
  // Only the sign is checked, since failure codes are negative as an HRESULT and the exact one
  // does not matter here.
  EXPECT_LT(manager->CreateVideoDisableCapture(1, &param, &sink, &capture), 0);
  EXPECT_EQ(nullptr, capture);
  manager->DestroyVideoCapture(nullptr);

  // Stream ids only grow.
  const uint32_t id = manager->GetNextLocalStmID();
  EXPECT_NE(0u, id);
  EXPECT_EQ(id + 1, manager->GetNextLocalStmID());

  // The manager keeps its engine reference until it goes.
  manager->UnInitialize();
  // Drops the test's own reference. The count that follows can only be answered if the manager
  // still holds the engine after UnInitialize.
  engine->NonDelegatingRelease();
  EXPECT_EQ(2u, manager->GetAudioCapDevCount());
  manager->NonDelegatingRelease();
  // The manager's last release lets the engine go, and the engine destroys its fake manager: one
  // create less one destroy is 0.
  EXPECT_EQ(0, fake.live);
  EXPECT_EQ(before, FRAMEWORKSDK::CFrameBaseObject::LiveObjects());
  // The fake is a local of this test, so the global must not keep pointing at it.
  engine_testing::g_fake = nullptr;
}

}  // namespace
