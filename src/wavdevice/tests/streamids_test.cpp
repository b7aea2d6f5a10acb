// Local stream ids are one count for the whole process: 1 first, one more
// for each stream, whichever device or render asks. One test in this
// program, so that its process starts counting at 0.
#include <gtest/gtest.h>

#include <string>

#include "framework/componentids.h"
#include "framework/wnotify.h"
#include "engine/frameworkobject.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "testing/temphome.h"
#include "wavdevice/avdevmanager.h"

namespace {

template <typename T>
T* Create(IComponentFactory* factory, REFCLSID clsid, REFIID iid) {
  void* out = nullptr;
  EXPECT_EQ(S_OK, factory->CreateComponent(clsid, iid, nullptr, &out));
  return static_cast<T*>(out);
}

TEST(StreamIdsTest, GrowFromOneAcrossAudioDevicesAndRenders) {
  testing_support::TempHome home;
  const std::string path = home.path();
  const std::wstring wide(path.begin(), path.end());
  IComponentFactory* factory = nullptr;
  ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, wide.c_str(), &factory));

  auto* first = Create<IAudioDevice>(factory, CLSID_AudioDevice, IID_IAudioDevice);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(1u, first->GetStreamID());
  EXPECT_EQ(2u, first->GetPlayStreamID());
  const uint32_t source = first->AddSource(1, nullptr);
  ASSERT_NE(0u, source);
  EXPECT_EQ(3u, first->GetSourceStreamID(source));
  EXPECT_EQ(3u, first->GetSourceStreamID(source));

  auto* renders = Create<IVideoRenderManager>(factory, CLSID_VideoRenderManager, IID_IVideoRenderManager);
  ASSERT_NE(nullptr, renders);
  // A render takes its stream id when it is added, and keeps it.
  WBASE_NOTIFY notify{};
  uint32_t render1 = 0, render2 = 0;
  ASSERT_EQ(S_OK, renders->AddRender(nullptr, &notify, &render1));
  EXPECT_EQ(4u, renders->GetRenderStreamID(render1));
  EXPECT_EQ(4u, renders->GetRenderStreamID(render1));
  ASSERT_EQ(S_OK, renders->AddRender(nullptr, &notify, &render2));
  EXPECT_EQ(5u, renders->GetRenderStreamID(render2));
  EXPECT_EQ(0u, renders->GetRenderStreamID(0));

  auto* second = Create<IAudioDevice>(factory, CLSID_AudioDevice, IID_IAudioDevice);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(6u, second->GetStreamID());
  EXPECT_EQ(7u, second->GetPlayStreamID());
  // A removed source has no stream; a new one gets the next id.
  EXPECT_EQ(S_OK, first->RemoveSource(source));
  EXPECT_EQ(0u, first->GetSourceStreamID(source));
  const uint32_t again = first->AddSource(1, nullptr);
  EXPECT_EQ(8u, first->GetSourceStreamID(again));

  auto* camera = Create<IVideoDevice>(factory, CLSID_VideoDevice, IID_IVideoDevice);
  ASSERT_NE(nullptr, camera);
  EXPECT_EQ(9u, camera->GetStmID());

  void* env = nullptr;
  ASSERT_EQ(S_OK, factory->CreateComponent(CLSID_AVEnv, IID_IAVEnv, nullptr, &env));
  void* manager = nullptr;
  ASSERT_EQ(S_OK, static_cast<IUnknown*>(env)->QueryInterface(IID_IAVDevManager, &manager));
  EXPECT_EQ(10u, static_cast<IAVDevManager*>(manager)->GetNextLocalStmID());
  static_cast<IAVDevManager*>(manager)->Release();
  static_cast<IUnknown*>(env)->Release();

  camera->Release();
  second->Release();
  renders->Release();
  first->Release();
  EXPECT_EQ(S_OK, ReleaseFrameWork());
}

}  // namespace
