/*
 * Offers the video renders as a component: callers name a render by its id, and the calls are
 * forwarded to m_proxy, with its answers turned into HRESULTs. The constructor asks the AVEnv
 * component for the device manager, which hands out local stream ids, and for the monitor; the
 * object is built even when either is missing. AddRender pairs a new render with a stream id in
 * m_streams, GetRenderStreamID looks it up and RemoveRender drops it. m_lock guards only that map
 * and is not held during calls into m_proxy.
 */
#include "wavdevice/videorendermanager.h"

#include <new>

#include "framework/componentids.h"
#include "mediacommon/avdevicecommon.h"
#include "mediacommon/devlog.h"
#include "mediacommon/mediamonitor.h"
#include "wavdevice/avdevmanager.h"

namespace av_device {

namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);

HRESULT Result(bool ok) { return ok ? S_OK : kFail; }

// The interface and the renderer each have their own rectangle type. Both conversions fill the
// fields by position, so the members of both types have to stay in the order left, top, right,
// bottom.
wvideo::RenderRect ToRender(const RenderRect& r) { return wvideo::RenderRect{r.left, r.top, r.right, r.bottom}; }
RenderRect FromRender(const wvideo::RenderRect& r) { return RenderRect{r.left, r.top, r.right, r.bottom}; }

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CVideoRenderManager::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                                         HRESULT* result) {
  DEV_LOG(2, "Call Interface CVideoRenderManager::CreateInstance\n");
  // The nothrow form gives null when memory runs out, which is reported through `result` instead
  // of an exception. S_OK says only that the object exists: the constructor has no way to report a
  // missing environment here.
  auto* obj = new (std::nothrow) CVideoRenderManager(outer, factory);
  if (result) *result = obj ? S_OK : static_cast<HRESULT>(0x8007000E);
  return obj;
}

CVideoRenderManager::CVideoRenderManager(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("VideoRenderManager", outer, factory) {
  DEV_LOG(2, "Enter fun CVideoRenderManager::CVideoRenderManager\n");
  // With no factory there is no environment to ask, so neither the device manager nor the monitor
  // is fetched.
  if (!factory) return;
  void* envOut = nullptr;
  if (FAILED(factory->CreateComponent(CLSID_AVEnv, IID_IAVEnv, nullptr, &envOut)) || !envOut) {
    DEV_LOG(2, "ERR:CVideoRenderManager CreateComponent IAVEnv failed.\n");
    return;
  }
  auto* env = static_cast<IUnknown*>(envOut);
  void* p = nullptr;
  if (FAILED(env->QueryInterface(IID_IAVDevManager, &p)) || !p) {
    DEV_LOG(2, "QueryInterface IID_IAVDevManager Component failed.\n");
  } else {
    // QueryInterface hands out a reference of its own by COM's rules, so the pointer is kept as it
    // is and released in the destructor. The same holds for the monitor.
    m_devManager = static_cast<IAVDevManager*>(p);
  }
  p = nullptr;
  // Stalls of the renders go to the environment's monitor.
  if (SUCCEEDED(env->QueryInterface(monitor::IID_IMonitor, &p)) && p) {
    m_monitor = static_cast<monitor::IMonitor*>(p);
    m_proxy.SetMonitor(m_monitor);
  }
  // Gives up only the reference from CreateComponent; the two interfaces fetched above keep
  // theirs.
  env->Release();
}

CVideoRenderManager::~CVideoRenderManager() {
  DEV_LOG(2, "Enter fun CVideoRenderManager::~CVideoRenderManager\n");
  {
    WBASELIB::WAutoLock guard(&m_lock);
    // Cleared in a block of its own, so m_lock is free again before the renders are destroyed.
    m_streams.clear();
  }
  // The renders go first: their threads may still report to the monitor.
  m_proxy.DestroyAllRenders();
  // Pairs with the reference the constructor took; null when the environment gave no device
  // manager.
  if (m_devManager) m_devManager->Release();
  if (m_monitor) m_monitor->Release();
}

uint64_t CVideoRenderManager::FramesReceived(uint32_t renderId) {
  return m_proxy.ReceivedFrames(renderId);
}

HRESULT CVideoRenderManager::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return kPointer;
  // The cast picks the interface's own part of the object, which is what the caller will use the
  // void pointer as. Other ids are left to the base class.
  if (iid == IID_IVideoRenderManager) return GetInterface(static_cast<IVideoRenderManager*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

uint32_t CVideoRenderManager::GetRenderStreamID(uint32_t renderId) {
  WBASELIB::WAutoLock guard(&m_lock);
  auto it = m_streams.find(renderId);
  // 0 means no stream id, both for an unknown render and for one added without a device manager,
  // since AddRender does not store a 0.
  return it == m_streams.end() ? 0 : it->second;
}

HRESULT CVideoRenderManager::AddRender(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) {
  DEV_LOG(2, "Call Interface CVideoRenderManager::AddRender hWnd[%p] pNotify[%p]\n", window,
          static_cast<const void*>(notify));
  // The window is not checked here, only passed on; the notify record and the place for the id are
  // required.
  if (!notify || !renderId) return kFail;
  // Without a device manager the render is still added, with stream id 0.
  const uint32_t streamId = m_devManager ? m_devManager->GetNextLocalStmID() : 0;
  const uint32_t id = m_proxy.AddDecoderRender(window, notify, streamId);
  if (streamId != 0) {
    // Only the map needs the lock, so the render is created before it is taken. If the proxy
    // answers id 3 and the stream id is 7, m_streams[3] becomes 7 and GetRenderStreamID(3) answers
    // 7.
    WBASELIB::WAutoLock guard(&m_lock);
    m_streams[id] = streamId;
  }
  *renderId = id;
  return S_OK;
}

HRESULT CVideoRenderManager::AddRender2(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) {
  return AddRender(window, notify, renderId);
}

HRESULT CVideoRenderManager::SetSyncTime(uint32_t renderId, IPlaySyncTime* clock) {
  DEV_LOG(2, "Call Interface CVideoRenderManager::SetSyncTime dwRenderID[%d] pSyncTime[%p]\n",
          static_cast<int>(renderId), static_cast<void*>(clock));
  return Result(m_proxy.SetSyncTime(renderId, clock));
}

HRESULT CVideoRenderManager::RemoveRender(uint32_t renderId) {
  DEV_LOG(2, "Call Interface CVideoRenderManager::RemoveRender dwRenderID[%d]\n", static_cast<int>(renderId));
  // The render is destroyed before its map entry goes and outside m_lock, so until the erase
  // GetRenderStreamID can still answer its stream id. An id that is not in the map is no error:
  // erase does nothing and the answer is S_OK.
  m_proxy.DestroyRender(renderId);
  WBASELIB::WAutoLock guard(&m_lock);
  m_streams.erase(renderId);
  return S_OK;
}

// The last argument is ignored.
HRESULT CVideoRenderManager::WriteRenderSample(uint32_t renderId, const uint8_t* frame, uint32_t length, uint32_t) {
  return Result(m_proxy.WriteRenderSample(renderId, frame, length, nullptr));
}

HRESULT CVideoRenderManager::SetRenderPos(uint32_t, const RenderRect*) { return S_OK; }

HRESULT CVideoRenderManager::Show(uint32_t renderId, bool show) {
  DEV_LOG(2, "Call Interface CVideoRenderManager::Show dwRenderID[%d] bShow[%d]\n", static_cast<int>(renderId),
          show ? 1 : 0);
  return Result(m_proxy.Show(renderId, show));
}

HRESULT CVideoRenderManager::SetText(uint32_t renderId, const char* text) {
  return Result(m_proxy.SetText(renderId, text));
}

HRESULT CVideoRenderManager::ClearText(uint32_t renderId) { return Result(m_proxy.ClearText(renderId)); }

HRESULT CVideoRenderManager::SavePicture(uint32_t renderId, const wchar_t* path) {
  DEV_LOG(2, "Call Interface CVideoRenderManager::SavePicture dwRenderID[%d]\n", static_cast<int>(renderId));
  return Result(m_proxy.SavePicture(renderId, path));
}

// A free function over the proxy manager, so the state can be read without a CVideoRenderManager;
// the method below only supplies m_proxy.
HRESULT ReadRenderState(wvideo::RenderProxyManager& renders, uint32_t renderId, VideoRenderState* state) {
  if (!state) return kPointer;
  wvideo::RenderState s;
  // Read into a local first: when this fails, the caller's state keeps its old values.
  if (!renders.GetRenderState(renderId, &s)) return kFail;
  state->frameRate = s.frameRate;
  state->bitRate = s.bitRate;
  state->codecId = s.codecId;
  state->width = s.width;
  state->height = s.height;
  return S_OK;
}

HRESULT CVideoRenderManager::GetRenderState(uint32_t renderId, VideoRenderState* state) {
  return ReadRenderState(m_proxy, renderId, state);
}

HRESULT CVideoRenderManager::SetTextEx(uint32_t renderId, const char* text, uint32_t colour, uint32_t numerator,
                                       uint32_t denominator, int32_t x, int32_t y) {
  return Result(m_proxy.SetTextEx(renderId, text, colour, numerator, denominator, x, y));
}

HRESULT CVideoRenderManager::SetTextAt(uint32_t renderId, int32_t slot, const char* text, uint32_t colour,
                                       uint32_t numerator, uint32_t denominator, int32_t x, int32_t y) {
  return Result(m_proxy.SetTextAt(renderId, slot, text, colour, numerator, denominator, x, y));
}

HRESULT CVideoRenderManager::SetDisplayMode(uint32_t renderId, int32_t mode) {
  DEV_LOG(2, "Call Interface CVideoRenderManager::SetDisplayMode dwRenderID[%d] mode[%d]\n",
          static_cast<int>(renderId), static_cast<int>(mode));
  return Result(m_proxy.SetDisplayMode(renderId, mode));
}

HRESULT CVideoRenderManager::ReadLastKeyFrame(uint32_t renderId, uint8_t* buffer, uint32_t* size) {
  // Only size is checked here; buffer goes to the proxy as the caller gave it.
  if (!size) return kPointer;
  return Result(m_proxy.ReadLastKeyFrame(renderId, buffer, size));
}

HRESULT CVideoRenderManager::SetRawDataCallback(uint32_t renderId, void* user, VideoRawDataCallback raw,
                                                VideoWindowRectCallback windowRect) {
  DEV_LOG(2, "Call Interface CVideoRenderManager::SetRawDataCallback dwRenderID[%d]\n", static_cast<int>(renderId));
  // Nothing comes back from this call, so S_OK does not prove that the render id exists.
  // SetRenderWnd below answers in the same way.
  m_proxy.SetRawDataCallback(renderId, user, raw, windowRect);
  return S_OK;
}

HRESULT CVideoRenderManager::SetRenderWnd(uint32_t renderId, void* window) {
  DEV_LOG(2, "Call Interface CVideoRenderManager::SetRenderWnd dwRenderID[%d] hWnd[%p]\n",
          static_cast<int>(renderId), window);
  m_proxy.SetRenderWnd(renderId, window);
  return S_OK;
}

HRESULT CVideoRenderManager::SetRendererOption(uint32_t renderId, RenderRect* value) {
  if (!value) return kPointer;
  // The rectangle travels both ways: the caller's values go in through this copy, and what the
  // proxy leaves in it comes back.
  wvideo::RenderRect r = ToRender(*value);
  const bool ok = m_proxy.SetRendererOption(renderId, &r) != 0;
  // Copied back only on success, so after a failure the caller still has the values it passed.
  if (ok) *value = FromRender(r);
  return Result(ok);
}

HRESULT CVideoRenderManager::PauseRender(uint32_t renderId, bool pause) {
  DEV_LOG(2, "Call Interface CVideoRenderManager::PauseRender dwRenderID[%d] bPause[%d]\n",
          static_cast<int>(renderId), pause ? 1 : 0);
  return Result(m_proxy.PauseRender(renderId, pause));
}

HRESULT CVideoRenderManager::GetRenderWinPos(uint32_t renderId, RenderRect* rect) {
  if (!rect) return kPointer;
  // Starts from the caller's values rather than an empty rectangle, so a field the proxy does not
  // write comes back unchanged.
  wvideo::RenderRect r = ToRender(*rect);
  const bool ok = m_proxy.GetRenderWinPos(renderId, &r) != 0;
  if (ok) *rect = FromRender(r);
  return Result(ok);
}

HRESULT CVideoRenderManager::SetRenderWinPos(uint32_t renderId, const RenderRect* rect) {
  if (!rect) return kPointer;
  // A copy the proxy gets to work on; nothing is written back, unlike in GetRenderWinPos.
  const wvideo::RenderRect r = ToRender(*rect);
  return Result(m_proxy.SetRenderWinPos(renderId, &r) != 0);
}

HRESULT CVideoRenderManager::SetReversedDataCallback(uint32_t renderId, IReversedDataCb* callback) {
  DEV_LOG(2, "Call Interface CVideoRenderManager::SetReversedDataCallback dwRenderID[%d] pCallback[%p]\n",
          static_cast<int>(renderId), static_cast<void*>(callback));
  return Result(m_proxy.SetReversedDataCallback(renderId, callback));
}

HRESULT CVideoRenderManager::ReadDecodedPicture(uint32_t renderId, uint8_t* buffer, uint32_t length, uint32_t* size,
                                                BITMAPINFOHEADER* format) {
  // The proxy's answer is already the one to return, so it does not go through Result, which would
  // reduce it to S_OK or kFail.
  return m_proxy.ReadDecodedPicture(renderId, buffer, length, size, format);
}

}  // namespace av_device
