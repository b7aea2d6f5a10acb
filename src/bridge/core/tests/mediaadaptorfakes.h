#pragma once
// The media adaptors' tests: the process's conference data container with
// its room components created from fakes (audio device, camera, media
// processor, remote render manager, screen-share viewer) that record what
// reaches them, pumped on the process's main loop. Header-only; the video
// device, media share and screen-share viewer tests share it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "conference/confdatacontainer.h"
#include "framework/wnotify.h"
#include "platform/mainloop.h"
#include "testing/fakedevices.h"
#include "testing/temphome.h"
#include "wvncmp/vncviewmp.h"

namespace bridge_media_test {

using testing_support::FakeAudioDevice;
using testing_support::FakeCameraSet;
using testing_support::FakeMultiAVMP;
using testing_support::FakeRefCount;
using testing_support::FakeVideoDevice;

// A fake answering one interface (and IUnknown) with a counted reference.
template <typename Interface, typename Fake>
HRESULT AnswerOnly(Fake* fake, REFIID own, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != own) return E_NOINTERFACE;
  *out = static_cast<Interface*>(fake);
  fake->AddRef();
  return S_OK;
}

// Playback sources numbered from 1, every source call recorded.
class SourceAudioDevice : public FakeAudioDevice {
 public:
  uint32_t AddSource(uint32_t kind, const void*) override {
    if (failSources) return 0;
    calls.push_back("AddSource(" + std::to_string(kind) + ")");
    return ++lastSource;
  }
  HRESULT RemoveSource(uint32_t id) override {
    calls.push_back("RemoveSource(" + std::to_string(id) + ")");
    return S_OK;
  }
  bool failSources = false;
  uint32_t lastSource = 0;
};

// Every receiver call as "start user type media render" / "stop user type
// media".
class RecvRecordingAVMP : public FakeMultiAVMP {
 public:
  HRESULT StartRecvMedia(const char* user, uint8_t type, const char* media, uint32_t render) override {
    recv.push_back("start " + std::string(user) + " " + std::to_string(type) + " " + media + " " +
                   std::to_string(render));
    return startResult;
  }
  HRESULT StopRecvMedia(const char* user, uint8_t type, const char* media) override {
    recv.push_back("stop " + std::string(user) + " " + std::to_string(type) + " " + media);
    return S_OK;
  }
  std::vector<std::string> recv;
  HRESULT startResult = S_OK;
};

// A camera whose parameters, frames and overlays are recorded.
class RecordingCamera : public FakeVideoDevice {
 public:
  explicit RecordingCamera(const FakeCameraSet& set) : FakeVideoDevice(set) {}
  // The encoded side, where sinks of encoded frames are registered.
  class EncodedSide : public IVideoEncSource, public FakeRefCount {
   public:
    HRESULT QueryInterface(REFIID, void** out) override {
      if (out != nullptr) *out = nullptr;
      return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return AddRefImpl(); }
    uint32_t Release() override { return ReleaseImpl(); }
    HRESULT AddDataSink(IVideoDataSink* sink, void* context) override {
      sinks.push_back({sink, context});
      return S_OK;
    }
    HRESULT RemoveDataSink(IVideoDataSink* sink) override {
      removed.push_back(sink);
      return S_OK;
    }
    HRESULT GetParam(Video_CapEnc_Param*) override { return E_FAIL; }
    HRESULT AdjustVideoParamByWndSize(uint32_t, uint32_t) override { return S_OK; }
    HRESULT SetEncodeBitrate(uint32_t) override { return S_OK; }
    HRESULT SetRangeChangeCallback(IBandwidthAdaptationRangeChange*) override { return S_OK; }
    HRESULT OnSessionEvent(const uint8_t*, uint32_t, uint32_t) override { return S_OK; }
    std::vector<std::pair<IVideoDataSink*, void*>> sinks;
    std::vector<IVideoDataSink*> removed;
  };
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IVideoEncSource && out != nullptr) {
      encoded.AddRef();
      *out = static_cast<IVideoEncSource*>(&encoded);
      return S_OK;
    }
    return FakeVideoDevice::QueryInterface(iid, out);
  }
  EncodedSide encoded;
  HRESULT StartCapture(const Video_CapEnc_Param* param) override {
    calls.push_back("StartCapture");
    if (param != nullptr) started.push_back(*param);
    return S_OK;
  }
  HRESULT GetParam(Video_CapEnc_Param* param) override {
    if (param == nullptr) return E_POINTER;
    *param = current;
    return getParamResult;
  }
  HRESULT GetVideoInputInfo(uint32_t index, wchar_t* name, uint32_t size, uint32_t* type) override {
    calls.push_back("GetVideoInputInfo(" + std::to_string(index) + ")");
    if (type != nullptr) *type = inputType;
    return testing_support::FakeCopyName(inputName, name, size);
  }
  HRESULT SetTextEx(const wchar_t* text, uint32_t colour, int32_t, int32_t, int32_t, int32_t) override {
    texts.emplace_back(text);
    colours.push_back(colour);
    return S_OK;
  }
  HRESULT WriteVideoSample(const uint8_t* data, uint32_t size, double) override {
    (void)data;
    std::lock_guard<std::mutex> lock(frameLock);
    frameSizes.push_back(size);
    frameThreads.push_back(std::this_thread::get_id());
    return S_OK;
  }
  // The camera's own render manager (its preview), as the local user's
  // shared video uses it.
  HRESULT AddRender(void* window, const WBASE_NOTIFY* notify, uint32_t* id) override {
    if (notify == nullptr || id == nullptr) return E_FAIL;
    calls.push_back("AddRender");
    renderWindows.push_back(window);
    *id = 70 + static_cast<uint32_t>(renderWindows.size());
    return S_OK;
  }
  HRESULT RemoveRender(uint32_t id) override {
    calls.push_back("RemoveRender(" + std::to_string(id) + ")");
    return S_OK;
  }
  HRESULT SetDisplayMode(uint32_t id, int32_t mode) override {
    calls.push_back("SetDisplayMode(" + std::to_string(id) + "," + std::to_string(mode) + ")");
    return S_OK;
  }
  std::vector<void*> renderWindows;
  Video_CapEnc_Param current;
  HRESULT getParamResult = S_OK;
  std::vector<Video_CapEnc_Param> started;
  std::wstring inputName = L"Composite";
  uint32_t inputType = 0;
  std::vector<std::wstring> texts;
  std::vector<uint32_t> colours;
  std::mutex frameLock;
  std::vector<uint32_t> frameSizes;
  std::vector<std::thread::id> frameThreads;
};

// The remote render manager: renders numbered from 1; keeps each render's
// notification record so that a test can notify from another thread.
class RecordingRenders : public IVideoRenderManager, public FakeRefCount {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerOnly<IVideoRenderManager>(this, IID_IVideoRenderManager, iid, out);
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  uint32_t GetRenderStreamID(uint32_t) override { return 0; }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return S_OK; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return S_OK; }
  HRESULT WriteRenderSample(uint32_t, const uint8_t*, uint32_t, uint32_t) override { return S_OK; }
  HRESULT GetRenderWinPos(uint32_t, RenderRect*) override { return E_FAIL; }
  HRESULT AddRender(void* window, const WBASE_NOTIFY* notify, uint32_t* id) override {
    if (notify == nullptr || id == nullptr) return E_FAIL;
    if (failAdd) return E_FAIL;
    notifies.push_back(*notify);
    windows.push_back(window);
    *id = static_cast<uint32_t>(notifies.size());
    calls.push_back("AddRender -> " + std::to_string(*id));
    return S_OK;
  }
  HRESULT RemoveRender(uint32_t id) override {
    calls.push_back("RemoveRender(" + std::to_string(id) + ")");
    return S_OK;
  }
  HRESULT SetDisplayMode(uint32_t id, int32_t mode) override {
    calls.push_back("SetDisplayMode(" + std::to_string(id) + "," + std::to_string(mode) + ")");
    return S_OK;
  }
  bool failAdd = false;
  std::vector<WBASE_NOTIFY> notifies;
  std::vector<void*> windows;
  std::vector<std::string> calls;
};

// The screen-share viewer: keeps its configuration and notification
// record; StopView and Release may come from the container's release
// worker.
class RecordingViewer : public IVncViewMP, public FakeRefCount {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerOnly<IVncViewMP>(this, IID_IVncViewMP, iid, out);
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT Initialize(IUnknown*, const WBASE_NOTIFY* notify) override {
    if (notify != nullptr) this->notify = *notify;
    return S_OK;
  }
  HRESULT StartView(const GUID&, uint32_t, uint32_t remoteUserId, uint32_t, uint16_t, const char*,
                    const VNCViewConfig* config) override {
    viewedUser = remoteUserId;
    if (config != nullptr) this->config = *config;
    return S_OK;
  }
  HRESULT SetConfig(const VNCViewConfig* config) override {
    if (config == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(configLock);
    this->config = *config;
    ++setConfigs;
    return setConfigResult;
  }
  HRESULT GetConfig(VNCViewConfig* config) override {
    if (config == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(configLock);
    *config = this->config;
    return S_OK;
  }
  HRESULT StopView() override {
    ++stops;
    return S_OK;
  }
  HRESULT SetCallback(uint32_t, vncview::IVncViewDataSink*) override { return S_OK; }
  HRESULT StartNoNetView(const VNCViewConfig*) override { return S_OK; }
  HRESULT WriteVncData(const uint8_t*, uint32_t) override { return S_OK; }
  HRESULT AttachNoNetSink(ICommonDataSink*) override { return S_OK; }

  // Notifies the owner as the viewer's thread does.
  void Notify(uint32_t wParam, uint64_t lParam, uint64_t event) {
    WBASELIB::NotifyFunction(notify)(notify.msgId, wParam, lParam, event, notify.user);
  }

  WBASE_NOTIFY notify{};
  uint32_t viewedUser = 0;
  std::mutex configLock;
  VNCViewConfig config;
  int setConfigs = 0;
  HRESULT setConfigResult = S_OK;
  std::atomic<int> stops{0};
};

inline FakeCameraSet OneCamera() {
  FakeCameraSet set;
  set.cameras.push_back({5, L"Front camera"});
  return set;
}

// Hands out the recording fakes by class id and keeps them all.
class MediaFakeFactory : public IComponentFactory, public FakeRefCount {
 public:
  FakeCameraSet cameras = OneCamera();
  bool noRenders = false;
  bool noViewer = false;
  std::vector<std::unique_ptr<SourceAudioDevice>> audio;
  std::vector<std::unique_ptr<RecordingCamera>> video;
  std::vector<std::unique_ptr<RecvRecordingAVMP>> avmp;
  std::vector<std::unique_ptr<RecordingRenders>> renders;
  std::vector<std::unique_ptr<RecordingViewer>> viewers;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerOnly<IComponentFactory>(this, IID_IComponentFactory, iid, out);
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return S_OK; }
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown*, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (clsid == CLSID_AudioDevice) return Hand(std::make_unique<SourceAudioDevice>(), audio, iid, out);
    if (clsid == CLSID_VideoDevice) {
      if (video.size() >= cameras.cameras.size()) return E_FAIL;  // one device a camera
      return Hand(std::make_unique<RecordingCamera>(cameras), video, iid, out);
    }
    if (clsid == CLSID_MultiAVMP) return Hand(std::make_unique<RecvRecordingAVMP>(), avmp, iid, out);
    if (clsid == CLSID_VideoRenderManager && !noRenders) {
      return Hand(std::make_unique<RecordingRenders>(), renders, iid, out);
    }
    if (clsid == CLSID_VncViewMP && !noViewer) return Hand(std::make_unique<RecordingViewer>(), viewers, iid, out);
    return E_NOINTERFACE;
  }

  SourceAudioDevice* Audio() { return audio.empty() ? nullptr : audio.back().get(); }
  RecordingCamera* Camera() { return video.empty() ? nullptr : video.back().get(); }
  RecvRecordingAVMP* Avmp() { return avmp.empty() ? nullptr : avmp.back().get(); }
  RecordingRenders* Renders() { return renders.empty() ? nullptr : renders.back().get(); }
  RecordingViewer* Viewer() { return viewers.empty() ? nullptr : viewers.back().get(); }

 private:
  template <typename T>
  HRESULT Hand(std::unique_ptr<T> obj, std::vector<std::unique_ptr<T>>& keep, REFIID iid, void** out) {
    HRESULT hr = obj->QueryInterface(iid, out);
    obj->ReleaseImpl();
    if (hr < 0) return hr;
    keep.push_back(std::move(obj));
    return S_OK;
  }
};

// The container with its room components made from the fakes; the core
// adaptor's user manager and configuration adaptors over the container's.
class MediaAdaptorFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kMediaWaitMs = 20000;

  void SetUp() override {
    ASSERT_TRUE(testing_support::WriteFile(home_.path() + "config.xml",
                                           "<root><AppCustomParam><Param Name=\"UserDataDirName\" Value=\"user\"/>"
                                           "</AppCustomParam></root>"));
    ASSERT_EQ(Box()->LoadDevPriorList((home_.path() + "config.xml").c_str(), (home_.path() + "data").c_str()), 1);
    Box()->AttachServices(&factory_, nullptr, nullptr);
    attached_ = true;
    core()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(Box()->GetUserManager());
    core()->config = std::make_shared<bridge::ConfConfigAdaptor>(Box()->GetConfConfig());
  }
  // Builds the room's components as the room start-up does.
  void CreateRoomComponents() { Box()->CreateComponent(); }

  void TearDown() override {
    core()->userMgr.reset();
    core()->config.reset();
    if (attached_) Box()->Release();
    Drain();
  }

  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  static bridge::ConfDataContainerAdaptor* core() { return bridge::ConfDataContainerAdaptor::getInstance(); }
  static bool Pump(const std::function<bool()>& until) {
    return platform::MainLoop::Main().RunUntil(until, kMediaWaitMs);
  }
  static void Drain() {
    Pump([] { return platform::MainLoop::Main().Pending() == 0; });
  }

  testing_support::TempHome home_;
  MediaFakeFactory factory_;
  bool attached_ = false;
};

}  // namespace bridge_media_test
