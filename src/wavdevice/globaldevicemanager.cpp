#include "wavdevice/globaldevicemanager.h"

#include <atomic>
#include <new>

#include "framework/textutil.h"
#include "mediacommon/devlog.h"
#include "wavdevice/videocapture.h"
#include "wvideo/wvideo.h"

namespace av_device {

namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80004001);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);

// Stream ids number every local and received stream of the process; they
// are never reused while it lives.
std::atomic<uint32_t> g_localStreamIds{0};

struct NameText {
  explicit NameText(const wchar_t* wide) {
    if (!wide || WBASELIB::WideToUtf8(wide, text, sizeof text) <= 0) text[0] = '\0';
    text[sizeof text - 1] = '\0';
  }
  char text[1024] = {};
};

}  // namespace

CGlobalDeviceManager::CGlobalDeviceManager(IUnknown* outer, IComponentFactory*)
    : CFrameUnknown("GlobalDeviceManager", outer, nullptr) {}

CGlobalDeviceManager::~CGlobalDeviceManager() {
  DEV_LOG(2, "INF:Destruction CGlobalDeviceManager Component.\n");
  if (engine_) engine_->Release();
}

HRESULT CGlobalDeviceManager::NonDelegatingQueryInterface(REFIID iid, void** out) {
  DEV_LOG(2, "INF:Call CGlobalDeviceManager::NonDelegatingQueryInterface.\n");
  if (!out) return kPointer;
  if (iid == IID_IAVDevManager) return GetInterface(static_cast<IAVDevManager*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CGlobalDeviceManager::Initialize(IAudioEngine* engine) {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::Initialize[%p]\n", static_cast<void*>(engine));
  if (!engine) return false;
  engine->AddRef();
  if (engine_) engine_->Release();
  engine_ = engine;
  UpdateAudioCaptureDevice();
  UpdateVideoCaptureDevice();
  return true;
}

void CGlobalDeviceManager::UnInitialize() {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::UnInitialize\n");
  WBASELIB::WAutoLock guard(&managerLock_);
  DEV_LOG(2, "CGlobalDeviceManager UnInitialized.\n");
}

void CGlobalDeviceManager::UpdateAudioCaptureDevice() {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::UpdateAudioCaptureDevice\n");
  if (engine_) engine_->UpdateAudioDevice();
}

void CGlobalDeviceManager::UpdateVideoCaptureDevice() {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::UpdateVideoCaptureDevice\n");
  WBASELIB::WAutoLock guard(&managerLock_);
  // The video module looks for its cameras again; it numbers them itself and
  // reports no device items, so the item list stays empty.
  WVideo_UpdateCapDevices();
}

bool CGlobalDeviceManager::NeedRecreateVideoCapture(int32_t oldIndex, int32_t newIndex) {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::NeedRecreateVideoCapture[%d, %d]\n", oldIndex, newIndex);
  // With no device items the answer is always no: an index change goes to
  // the running capture.
  return false;
}

HRESULT CGlobalDeviceManager::CreateVideoCapture(uint32_t streamId, const Video_CapEnc_Param* param,
                                                 IVideoDataSink* sink, IVideoCapture** capture) {
  if (capture) *capture = nullptr;
  if (!param || !sink || !capture) return kPointer;
  DEV_LOG(2, "INF:CGlobalDeviceManager::CreateVideoCapture stmid[%d] devid[%d] type[%d] name[%s].\n",
          static_cast<int>(streamId), static_cast<int>(param->CapParam.nCapDevIndex), 0, "camera");
  auto* created = new (std::nothrow) CVideoCapture(streamId);
  if (!created) return static_cast<HRESULT>(0x8007000E);
  const HRESULT hr = created->StartCapture(param, sink);
  if (hr < 0) {
    DEV_LOG(2, "ERR:CGlobalDeviceManager::CreateVideoCapture stmid[%d] StartCapture fail!\n",
            static_cast<int>(streamId));
    created->StopCapture();
    created->Release();
    return hr;
  }
  *capture = created;
  DEV_LOG(2, "INF:CGlobalDeviceManager::CreateVideoCapture stmid[%d] Type[%d].\n", static_cast<int>(streamId), 0);
  return hr;
}

HRESULT CGlobalDeviceManager::CreateVideoDisableCapture(uint32_t streamId, const Video_CapEnc_Param* param,
                                                        IVideoDataSink* sink, IVideoCapture** capture) {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::CreateVideoDisableCapture stmid[%d]\n",
          static_cast<int>(streamId));
  return CreateVideoCapture(streamId, param, sink, capture);
}

void CGlobalDeviceManager::DestroyVideoCapture(IVideoCapture* capture) {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::DestroyVideoCapture[%p]\n", static_cast<void*>(capture));
  if (!capture) return;
  capture->Release();
}

HRESULT CGlobalDeviceManager::AddAudioPlugin(IAudioPlugin* plugin, const wchar_t* name) {
  const NameText text(name);
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::AddAudioPlugin[%p, %s]\n", static_cast<void*>(plugin), text.text);
  if (!engine_) return kFail;
  return engine_->AddAudioPlugin(plugin, name);
}

HRESULT CGlobalDeviceManager::RemoveAudioPlugin(IAudioPlugin* plugin) {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::RemoveAudioPlugin[%p]\n", static_cast<void*>(plugin));
  if (!engine_) return kFail;
  return engine_->RemoveAudioPlugin(plugin);
}

HRESULT CGlobalDeviceManager::AddVideoPlugin(IVideoPlugin* plugin, const wchar_t* name) {
  const NameText text(name);
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::AddVideoPlugin[%p, %s]\n", static_cast<void*>(plugin), text.text);
  if (!plugin || !name) return kPointer;
  DEV_LOG(2, "ERR:CGlobalDeviceManager::AddVideoPlugin video plugins are not supported.\n");
  return kNotImpl;
}

HRESULT CGlobalDeviceManager::RemoveVideoPlugin(IVideoPlugin* plugin) {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::RemoveVideoPlugin[%p]\n", static_cast<void*>(plugin));
  if (!plugin) return kPointer;
  return S_OK;
}

uint32_t CGlobalDeviceManager::GetAudioCapDevCount() {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::GetAudioCapDevCount\n");
  return engine_ ? engine_->GetCapDevCount() : 0;
}

HRESULT CGlobalDeviceManager::GetAudioCapDevInfo(int32_t index, wchar_t* name, uint32_t size) {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::GetAudioCapDevInfo[%d, %u]\n", index, size);
  if (!engine_) return kFail;
  return engine_->GetCapDevInfo(index, name, size);
}

uint32_t CGlobalDeviceManager::GetVideoCapDevCount() {
  const int count = WVideo_GetCapDeviceCount();
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::GetVideoCapDevCount[%d]\n", count);
  return count > 0 ? static_cast<uint32_t>(count) : 0;
}

HRESULT CGlobalDeviceManager::GetVideoCapDevInfo(uint32_t index, wchar_t* name, uint32_t size) {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::GetVideoCapDevInfo[%u, %u]\n", index, size);
  if (!name || size == 0) return kInvalidArg;
  if (WVideo_GetCapDeviceName(index, name, size) < 0) {
    DEV_LOG(2, "ERR:CGlobalDeviceManager::GetVideoCapDevInfo Fail!\n");
    return kFail;
  }
  return S_OK;
}

int32_t CGlobalDeviceManager::GetVideoCapDevInfo(AVDevInfo* info, int32_t count) {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::GetVideoCapDevInfo[%p, %d]\n", static_cast<void*>(info), count);
  WBASELIB::WAutoLock guard(&managerLock_);
  return 0;
}

HRESULT CGlobalDeviceManager::NotifyCapDeviceChange() {
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::NotifyCapDeviceChange\n");
  WVideo_NotifyCapDeviceChange();
  UpdateVideoCaptureDevice();
  return S_OK;
}

uint32_t CGlobalDeviceManager::GetNextLocalStmID() {
  const uint32_t id = g_localStreamIds.fetch_add(1) + 1;
  DEV_LOG(2, "Call Interface CGlobalDeviceManager::GetNextLocalStmID[%u]\n", id);
  return id;
}

}  // namespace av_device
