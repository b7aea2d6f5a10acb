#pragma once
// The media adaptors' tests: the process's conference data container (the
// one the adaptors ask) with its room components made from the recording
// fakes of mediaadaptorfakes.h, or with the audio device or the remote
// render manager made by the engine's own framework; the core adaptor's
// user manager and configuration adaptors over the container's; pumped on
// the process's main loop. Header-only; the media adaptor tests share it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/confdatacontaineradaptor.h"
#include "conference/confdatacontainer.h"
#include "containerhome.h"
#include "engine/frameworkobject.h"
#include "mediaadaptorfakes.h"
#include "platform/mainloop.h"
#include "testing/temphome.h"

namespace bridge_media_test {

// The container with the fakes' factory; TearDown leaves the room and
// lets go of the services.
class MediaRoomFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kWaitMs = 20000;

  void SetUp() override {
    ASSERT_TRUE(bridge_test::LoadContainerHome(home_.path()));
    Box()->AttachServices(&factory_, nullptr, nullptr);
    attached_ = true;
    core()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(Box()->GetUserManager());
    core()->config = std::make_shared<bridge::ConfConfigAdaptor>(Box()->GetConfConfig());
  }
  void TearDown() override {
    core()->userMgr.reset();
    core()->config.reset();
    if (attached_) Box()->Release();
    Drain();
  }

  // Makes the room's components as the room start-up does: a media
  // processor, and a remote render manager unless the factory makes none.
  void EnterRoom() {
    ASSERT_EQ(Box()->CreateComponent(), 1);
    ASSERT_NE(Box()->GetMultiAVMP(), nullptr);
    ASSERT_EQ(Box()->GetRemoteRenderManager() != nullptr, !factory_.noRenders);
  }
  // Leaves the room: the container destroys the components.
  void LeaveRoom() { Box()->ExitRoom(); }

  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  static bridge::ConfDataContainerAdaptor* core() { return bridge::ConfDataContainerAdaptor::getInstance(); }
  static bool Pump(const std::function<bool()>& until) {
    return platform::MainLoop::Main().RunUntil(until, kWaitMs);
  }
  static void Drain() {
    Pump([] { return platform::MainLoop::Main().Pending() == 0; });
  }

  testing_support::TempHome home_;
  MediaComponentFactory factory_;
  bool attached_ = false;
};

// The same room, with the audio device or the remote render manager (as
// chosen before SetUp) made by the engine's own framework.
class EngineMediaRoomFixture : public MediaRoomFixture {
 protected:
  void SetUp() override {
    const std::string logs = frameworkHome_.path() + "log";
    const std::wstring wide(logs.begin(), logs.end());
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, wide.c_str(), &framework_));
    auto fromEngine = [this](const GUID& clsid) {
      return [this, clsid](REFIID iid, void** out) { return framework_->CreateComponent(clsid, iid, nullptr, out); };
    };
    if (engineAudio_) factory_.audioMaker = fromEngine(CLSID_AudioDevice);
    if (engineRender_) factory_.renderMaker = fromEngine(CLSID_VideoRenderManager);
    ASSERT_NO_FATAL_FAILURE(MediaRoomFixture::SetUp());
  }
  void TearDown() override {
    MediaRoomFixture::TearDown();  // the container lets go of the components first
    if (framework_ != nullptr) {
      EXPECT_EQ(S_OK, ReleaseFrameWork());
    }
  }

  bool engineAudio_ = false;
  bool engineRender_ = false;
  testing_support::TempHome frameworkHome_;
  IComponentFactory* framework_ = nullptr;
};

}  // namespace bridge_media_test
