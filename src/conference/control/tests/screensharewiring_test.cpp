// The room's screen-share render manager: the container makes it with the
// room's components (only with video enabled) and hands it to the media
// processor, which receives screen-share streams into its renders.
#include <gtest/gtest.h>

#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "framework/componentids.h"
#include "platform/mainloop.h"
#include "testing/fakedevices.h"
#include "testing/temphome.h"
#include "wvncmp/vncrendermanager.h"

namespace {

// The fake devices, and the module's own screen-share render manager.
class ScreenShareFactory : public testing_support::FakeDeviceFactory {
 public:
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** out) override {
    if (!(clsid == CLSID_VNCRenderManager)) return FakeDeviceFactory::CreateComponent(clsid, iid, outer, out);
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    HRESULT hr = E_FAIL;
    FRAMEWORKSDK::INonDelegatingUnknown* made = vncview::CVNCRenderManager::CreateInstance(outer, this, &hr);
    if (made == nullptr) return hr;
    made->NonDelegatingAddRef();
    hr = made->NonDelegatingQueryInterface(iid, out);
    made->NonDelegatingRelease();
    if (SUCCEEDED(hr)) ++screenManagers;
    return hr;
  }
  int screenManagers = 0;
};

class ScreenShareWiringTest : public ::testing::Test {
 protected:
  void SetUp() override { container.AttachServices(&factory, nullptr, nullptr); }
  void TearDown() override { container.Release(); }
  void EnableVideo(bool enabled) {
    ClientConfig client;
    container.GetConfConfig()->ReadClientConfig(&client);
    client.Room.EnableVideo = enabled ? 1 : 0;
    client.Room.EnableAudio = 1;
    container.GetConfConfig()->WriteClientConfig(client);
  }

  testing_support::TempHome home;
  platform::MainLoop loop;
  MsgMgr hub{&loop};
  ScreenShareFactory factory;
  CConfDataContainer container{&hub};
};

TEST_F(ScreenShareWiringTest, TheMediaProcessorGetsTheRoomsScreenShareRenderManager) {
  EnableVideo(true);
  ASSERT_EQ(container.CreateComponent(), 1);
  ASSERT_EQ(factory.screenManagers, 1);
  ASSERT_FALSE(factory.processors.empty());
  IVideoRenderManager* handed = factory.processors.back()->initScreenRenderManager;
  ASSERT_NE(handed, nullptr);
  // It is the screen-share manager (its own operations answer), not the
  // remote video one.
  void* screen = nullptr;
  ASSERT_EQ(S_OK, handed->QueryInterface(IID_IScreenRenderManager, &screen));
  static_cast<IScreenRenderManager*>(screen)->Release();
  EXPECT_NE(handed, factory.processors.back()->initVideoRenderManager);
}

TEST_F(ScreenShareWiringTest, WithoutVideoNoScreenShareRenderManagerIsMade) {
  EnableVideo(false);
  ASSERT_EQ(container.CreateComponent(), 1);
  EXPECT_EQ(factory.screenManagers, 0);
  ASSERT_FALSE(factory.processors.empty());
  EXPECT_EQ(factory.processors.back()->initScreenRenderManager, nullptr);
}

}  // namespace
