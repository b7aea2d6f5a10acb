#pragma once
// The media adaptors' tests: the process's conference data container (the
// one the adaptors ask) with its room components made by a factory of
// recording engine objects: a media processor and a remote render manager
// that keep every call, and an audio device that is either the recording
// fake or one that a test supplies. Header-only; the media adaptor tests
// share it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "conference/confdatacontainer.h"
#include "engine/frameworkobject.h"
#include "framework/componentids.h"
#include "framework/wnotify.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "platform/mainloop.h"
#include "testing/fakedevices.h"
#include "testing/temphome.h"
#include "wmultiavmp/multiavmp.h"

namespace bridge_media_test {

// A media processor that writes each call down as text, with the ids as
// the texts it was given, and refuses a second receiver of one stream.
class RecordingMediaProcessor : public IMultiAVMP, public testing_support::FakeRefCount {
 public:
  std::vector<std::string> calls;
  std::vector<std::pair<void*, IMediaDataSink*>> sinks;  // (user data, sink) of SetDataSink
  MultiavQosState qos;                                   // what GetQosState answers
  HRESULT qosResult = S_OK;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IMultiAVMP)) return E_NOINTERFACE;
    *out = static_cast<IMultiAVMP*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT Initialize(nerova::IKvpConnection*, IAudioDevice*, IVideoRenderManager*, IVideoRenderManager*,
                     IConfigCenter*) override {
    return S_OK;
  }
  HRESULT AddSource(uint8_t type, const char* mediaId, IUnknown* source) override {
    return Rec("AddSource(" + N(type) + "," + T(mediaId) + "," + (source ? "source" : "null") + ")", S_OK);
  }
  HRESULT AddSource(uint8_t type, const char* mediaId, IUnknown* source, uint32_t) override {
    return AddSource(type, mediaId, source);
  }
  HRESULT RemoveSource(uint8_t type, const char* mediaId) override {
    return Rec("RemoveSource(" + N(type) + "," + T(mediaId) + ")", S_OK);
  }
  HRESULT RemoveAllSource() override { return Rec("RemoveAllSource()", S_OK); }
  HRESULT EnableWinSizeAdaptive(uint8_t type, const char* mediaId, bool enable) override {
    return Rec("EnableWinSizeAdaptive(" + N(type) + "," + T(mediaId) + "," + N(enable) + ")", E_FAIL);
  }
  HRESULT SetVideoSourceMaxParam(const char* mediaId, const VideoMaxParam* p) override {
    if (p == nullptr) return E_POINTER;
    return Rec("SetVideoSourceMaxParam(" + T(mediaId) + "," + N(p->nMaxWidth) + "," + N(p->nMaxHeight) + "," +
                   N(p->nMaxFrameRate) + "," + N(p->nMaxBitrate) + ")",
               S_OK);
  }
  HRESULT EnableSend(uint8_t type, const char* mediaId, bool enable) override {
    return Rec("EnableSend(" + N(type) + "," + T(mediaId) + "," + N(enable) + ")", S_OK);
  }
  HRESULT StartRecvMedia(const char* userId, uint8_t type, const char* mediaId, uint32_t renderId) override {
    const bool fresh = receivers.insert({T(userId), type, T(mediaId)}).second;
    return Rec("StartRecvMedia(" + T(userId) + "," + N(type) + "," + T(mediaId) + "," + N(renderId) + ")",
               fresh && type <= 2 ? S_OK : E_FAIL);
  }
  HRESULT StartRecvMedia(const char* userId, uint8_t type, const char* mediaId, uint32_t renderId,
                         uint32_t) override {
    return StartRecvMedia(userId, type, mediaId, renderId);
  }
  HRESULT StopRecvMedia(const char* userId, uint8_t type, const char* mediaId) override {
    receivers.erase({T(userId), type, T(mediaId)});
    return Rec("StopRecvMedia(" + T(userId) + "," + N(type) + "," + T(mediaId) + ")", S_OK);
  }
  HRESULT PauseRecvMedia(const char* userId, uint8_t type, const char* mediaId, bool pause) override {
    return Rec("PauseRecvMedia(" + T(userId) + "," + N(type) + "," + T(mediaId) + "," + N(pause) + ")", S_OK);
  }
  HRESULT SetDataSink(const char* userId, void* context, uint8_t type, const char* mediaId,
                      IMediaDataSink* sink) override {
    sinks.emplace_back(context, sink);
    return Rec("SetDataSink(" + T(userId) + "," + N(type) + "," + T(mediaId) + ")", S_OK);
  }
  HRESULT GetQosState(MultiavQosState* state) override {
    calls.push_back("GetQosState()");
    if (state == nullptr) return E_POINTER;
    *state = qos;
    return qosResult;
  }
  HRESULT EnableReuseUdpPort(bool enable) override { return Rec("EnableReuseUdpPort(" + N(enable) + ")", S_OK); }
  // Keeps the listener of the link (none when refused).
  HRESULT SetMediaLinkNotify(IMediaLinkNotify* notify) override {
    ++linkSlotCalls;
    if (refuseLinkListener) return E_NOTIMPL;
    linkListener = notify;
    return S_OK;
  }
  IMediaLinkNotify* linkListener = nullptr;
  int linkSlotCalls = 0;
  bool refuseLinkListener = false;
  HRESULT WriteMediaSample(const char*, uint8_t, const char*, const uint8_t*, uint32_t) override { return E_FAIL; }
  HRESULT SimulationLogin(const char*, uint8_t, const char*) override { return E_FAIL; }

 private:
  template <typename V>
  static std::string N(V v) {
    return std::to_string(static_cast<int64_t>(v));
  }
  static std::string T(const char* text) { return text != nullptr ? "\"" + std::string(text) + "\"" : "null"; }
  HRESULT Rec(std::string call, HRESULT result) {
    calls.push_back(std::move(call));
    return result;
  }
  std::set<std::tuple<std::string, uint8_t, std::string>> receivers;
};

// A render manager that writes each call down and keeps each render's
// notification record, so that a test can report events as the render
// thread would (from any thread).
class RecordingRenderManager : public IVideoRenderManager, public testing_support::FakeRefCount {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> texts;         // the UTF-8 texts of SetText, SetTextEx, SetTextAt
  std::vector<std::wstring> paths;        // the wide paths of SavePicture
  std::vector<RenderRect> positions;      // the rectangles of SetRenderPos
  std::vector<void*> windows;             // the views of AddRender and SetRenderWnd
  std::vector<IPlaySyncTime*> clocks;     // the clocks of SetSyncTime
  std::vector<uint8_t> lastKeyFrame;      // what ReadLastKeyFrame copies out
  VideoRenderState state;                 // what GetRenderState answers for a known render

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IVideoRenderManager)) return E_NOINTERFACE;
    *out = static_cast<IVideoRenderManager*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  uint32_t GetRenderStreamID(uint32_t) override { return 0; }
  HRESULT SetSyncTime(uint32_t renderId, IPlaySyncTime* clock) override {
    clocks.push_back(clock);
    return Rec("SetSyncTime", renderId);
  }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return S_OK; }
  HRESULT WriteRenderSample(uint32_t renderId, const uint8_t*, uint32_t length, uint32_t flags) override {
    calls.push_back("WriteRenderSample(" + std::to_string(renderId) + "," + std::to_string(length) + "," +
                    std::to_string(flags) + ")");
    return Known(renderId) ? S_OK : E_FAIL;
  }
  HRESULT GetRenderWinPos(uint32_t, RenderRect*) override { return E_FAIL; }
  HRESULT AddRender(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) override {
    if (notify == nullptr || renderId == nullptr) return E_FAIL;
    std::lock_guard<std::mutex> lock(mu_);
    *renderId = nextId_++;
    records_[*renderId] = *notify;
    windows.push_back(window);
    calls.push_back("AddRender(" + std::to_string(*renderId) + ")");
    return S_OK;
  }
  HRESULT RemoveRender(uint32_t renderId) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      records_.erase(renderId);
    }
    return Rec("RemoveRender", renderId);
  }
  HRESULT SetRenderPos(uint32_t renderId, const RenderRect* rect) override {
    if (rect != nullptr) positions.push_back(*rect);
    return Rec("SetRenderPos", renderId);
  }
  HRESULT Show(uint32_t renderId, bool show) override { return Rec(show ? "Show" : "Hide", renderId); }
  HRESULT SetText(uint32_t renderId, const char* text) override {
    texts.emplace_back(text != nullptr ? text : "(null)");
    return Rec("SetText", renderId);
  }
  HRESULT SavePicture(uint32_t renderId, const wchar_t* path) override {
    paths.emplace_back(path != nullptr ? path : L"(null)");
    return Rec("SavePicture", renderId);
  }
  HRESULT GetRenderState(uint32_t renderId, VideoRenderState* out) override {
    if (out == nullptr) return E_POINTER;
    calls.push_back("GetRenderState(" + std::to_string(renderId) + ")");
    if (!Known(renderId)) return E_FAIL;
    *out = state;
    return S_OK;
  }
  HRESULT SetTextEx(uint32_t renderId, const char* text, uint32_t colour, uint32_t numerator, uint32_t denominator,
                    int32_t x, int32_t y) override {
    texts.emplace_back(text != nullptr ? text : "(null)");
    calls.push_back("SetTextEx(" + std::to_string(renderId) + "," + std::to_string(colour) + "," +
                    std::to_string(numerator) + "," + std::to_string(denominator) + "," + std::to_string(x) + "," +
                    std::to_string(y) + ")");
    return S_OK;
  }
  HRESULT SetTextAt(uint32_t renderId, int32_t slot, const char* text, uint32_t colour, uint32_t numerator,
                    uint32_t denominator, int32_t x, int32_t y) override {
    texts.emplace_back(text != nullptr ? text : "(null)");
    calls.push_back("SetTextAt(" + std::to_string(renderId) + "," + std::to_string(slot) + "," +
                    std::to_string(colour) + "," + std::to_string(numerator) + "," + std::to_string(denominator) +
                    "," + std::to_string(x) + "," + std::to_string(y) + ")");
    return S_OK;
  }
  HRESULT SetDisplayMode(uint32_t renderId, int32_t mode) override {
    calls.push_back("SetDisplayMode(" + std::to_string(renderId) + "," + std::to_string(mode) + ")");
    return Known(renderId) ? S_OK : E_FAIL;
  }
  HRESULT ReadLastKeyFrame(uint32_t renderId, uint8_t* buffer, uint32_t* size) override {
    if (size == nullptr) return E_POINTER;
    calls.push_back("ReadLastKeyFrame(" + std::to_string(renderId) + "," + std::to_string(*size) + ")");
    const auto needed = static_cast<uint32_t>(lastKeyFrame.size());
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      return E_FAIL;
    }
    std::copy(lastKeyFrame.begin(), lastKeyFrame.end(), buffer);
    *size = needed;
    return S_OK;
  }
  HRESULT SetRenderWnd(uint32_t renderId, void* window) override {
    windows.push_back(window);
    return Rec("SetRenderWnd", renderId);
  }
  HRESULT PauseRender(uint32_t renderId, bool pause) override { return Rec(pause ? "Pause" : "Resume", renderId); }

  // Reports an event of a render through its record, as the render thread
  // does; false when the render is unknown or its function answered false.
  bool Report(uint32_t renderId, uint32_t event, uint64_t param, uint64_t reserved = 0) {
    WBASE_NOTIFY record;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = records_.find(renderId);
      if (it == records_.end()) return false;
      record = it->second;
    }
    if (record.kind != WBASE_NOTIFY_FUNCTION) return false;
    WBASE_NOTIFY_FUNC fn = WBASELIB::NotifyFunction(record);
    return fn != nullptr && fn(record.msgId, event, param, reserved, record.user);
  }
  // The record the render manager was handed for a render.
  WBASE_NOTIFY RecordOf(uint32_t renderId) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = records_.find(renderId);
    return it != records_.end() ? it->second : WBASE_NOTIFY{};
  }

 private:
  bool Known(uint32_t renderId) {
    std::lock_guard<std::mutex> lock(mu_);
    return records_.count(renderId) != 0;
  }
  HRESULT Rec(const char* op, uint32_t renderId) {
    calls.push_back(std::string(op) + "(" + std::to_string(renderId) + ")");
    return S_OK;
  }
  std::mutex mu_;
  uint32_t nextId_ = 1;
  std::map<uint32_t, WBASE_NOTIFY> records_;
};

// Hands out the room's components by class id and keeps every object it
// made, so a test can still read one after the container let go of it.
// The audio device and the remote render manager come from audioMaker and
// renderMaker when set, else they are the recording ones.
class MediaComponentFactory : public IComponentFactory, public testing_support::FakeRefCount {
 public:
  std::vector<std::unique_ptr<RecordingMediaProcessor>> processors;
  std::vector<std::unique_ptr<RecordingRenderManager>> renderManagers;
  std::vector<std::unique_ptr<testing_support::FakeAudioDevice>> audioDevices;
  std::function<HRESULT(REFIID, void**)> audioMaker;
  std::function<HRESULT(REFIID, void**)> renderMaker;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown*, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (clsid == CLSID_MultiAVMP) return Hand(processors, iid, out);
    if (clsid == CLSID_VideoRenderManager) {
      if (renderMaker) return renderMaker(iid, out);
      return Hand(renderManagers, iid, out);
    }
    if (clsid == CLSID_AudioDevice) {
      if (audioMaker) return audioMaker(iid, out);
      return Hand(audioDevices, iid, out);
    }
    return E_NOINTERFACE;  // no cameras, no screen-share render manager
  }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return S_OK; }

  RecordingMediaProcessor* processor() { return processors.empty() ? nullptr : processors.back().get(); }
  RecordingRenderManager* renderManager() { return renderManagers.empty() ? nullptr : renderManagers.back().get(); }
  testing_support::FakeAudioDevice* audioDevice() { return audioDevices.empty() ? nullptr : audioDevices.back().get(); }

 private:
  template <typename T>
  static HRESULT Hand(std::vector<std::unique_ptr<T>>& keep, REFIID iid, void** out) {
    auto made = std::make_unique<T>();
    const HRESULT hr = made->QueryInterface(iid, out);
    made->ReleaseImpl();  // the creation reference is the caller's
    if (hr < 0) return hr;
    keep.push_back(std::move(made));
    return S_OK;
  }
};

// The container with a room's media components; TearDown leaves the room
// and lets go of the services.
class MediaRoomFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kWaitMs = 20000;

  void SetUp() override {
    ASSERT_TRUE(testing_support::WriteFile(home_.path() + "config.xml",
                                           "<root><AppCustomParam><Param Name=\"UserDataDirName\" Value=\"user\"/>"
                                           "</AppCustomParam></root>"));
    ASSERT_EQ(Box()->LoadDevPriorList((home_.path() + "config.xml").c_str(), (home_.path() + "data").c_str()), 1);
    Box()->AttachServices(&factory_, nullptr, nullptr);
    attached_ = true;
  }
  void TearDown() override {
    if (attached_) Box()->Release();
    Drain();
  }

  // Makes the room's components as the room start-up does.
  void EnterRoom() {
    ASSERT_EQ(Box()->CreateComponent(), 1);
    ASSERT_NE(Box()->GetMultiAVMP(), nullptr);
    ASSERT_NE(Box()->GetRemoteRenderManager(), nullptr);
  }
  // Leaves the room: the container destroys the components.
  void LeaveRoom() { Box()->ExitRoom(); }

  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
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
