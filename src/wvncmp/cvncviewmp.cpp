/*
 * Runs one viewer as a set of interface calls around a worker thread. Calls, view input and
 * session notifications become timed records in the worker's queue; HandleMessage takes them in
 * order there and feeds the protocol connection. Incoming bytes go through processor_ to
 * OnVncData, outgoing ones through SendVncData to the session or, in no-net mode, to the owner's
 * sink. Initialize must come before a start, since both start calls need its allocator. The
 * connection is made by the start call but begins to work once a login result of zero reaches the
 * worker. StopView ends the worker before it frees buffers and connection.
 */
#include "wvncmp/cvncviewmp.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/lebytes.h"
#include "framework/memoryallocator.h"
#include "framework/wtime.h"
#include "mediacommon/bufferpool.h"
#include "platform/mainloop.h"
#include "rdr/exception.h"
#include "rfb/exception.h"
#include "sessionmanager/sessionmanager.h"
#include "wvncmp/vncrendermanager.h"
#include "wvncmp/vncmplog.h"
#include "wvncmp/viewerconnection.h"

namespace vncview {

namespace {

// Internal message: the login succeeded off the worker thread; the worker
// configures and starts the connection (all connection work stays on it).
constexpr uint32_t kMsgLoggedIn = 1102;

// Number of buffers by which TakePacketBuffer grows the pool when none is free.
constexpr uint32_t kPacketBlock = 100;
// Longest packet WriteVncData accepts: one header plus the largest payload.
constexpr uint32_t kMaxPacket = vncmp::kSubPacketHeaderLen + vncmp::kMaxSubPacketData;
// While StopView waits for the worker on the main thread, it runs the main
// loop's closures in slices of this length, so a worker that waits for the
// main thread (a view drawing there) can finish.
constexpr auto kStopPumpSlice = std::chrono::milliseconds(5);

// Null means the tick counter is used; atomic because posting threads and the worker read it.
std::atomic<ViewerClock> g_clock{nullptr};
std::atomic<int> g_liveViewers{0};

// The pointer is loaded once, so the null test and the call see the same clock even if
// SetViewerClock runs in between.
uint32_t Now() {
  const ViewerClock c = g_clock.load();
  return c ? c() : WBASELIB::GetTickMs();
}

// The process's first thread pumps the main loop (the program and the tests).
bool OnMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

// The format must take one %p and then nine %d, in the order of the arguments below.
void LogConfig(const char* format, const VNCViewConfig& c, int login) {
  VNCMP_LOG(format, c.hWndParent, c.rcView.left, c.rcView.top, c.rcView.right, c.rcView.bottom,
            static_cast<int>(c.nZoomPercent), c.bEnableMouseAutoScroll, c.bSendKeyboardEvent, c.bSendPointerEvent,
            login);
}

// Gives a session event back whatever happens while it is handled.
struct SessionEventHold {
  ISessionManager* sm;
  uint16_t sid;
  SESSION_EVENT2* ev;
  // Runs on an exception too, so an event whose handling ends the worker is still given back.
  ~SessionEventHold() { sm->ReleaseSessionEvent(sid, ev); }
};

}  // namespace

// Passing null goes back to the tick counter.
void SetViewerClock(ViewerClock clock) { g_clock.store(clock); }

CVncViewMP::CVncViewMP(IUnknown* outer, IComponentFactory* factory) : CFrameUnknown("VncViewMP", outer, factory) {
  ++g_liveViewers;
}

int CVncViewMP::LiveCount() { return g_liveViewers.load(); }

// StopView comes first: it closes the session through sessionManager_ and joins the worker, which
// uses these interfaces until it ends.
CVncViewMP::~CVncViewMP() {
  StopView();
  if (configCenter_) configCenter_->Release();
  if (sessionManager_) sessionManager_->Release();
  if (allocator_) allocator_->Release();
  configCenter_ = nullptr;
  sessionManager_ = nullptr;
  allocator_ = nullptr;
  --g_liveViewers;
}

// Failure gives a null return, with the reason in result when the caller passed one: E_FAIL
// without a factory, E_OUTOFMEMORY when the allocation fails.
FRAMEWORKSDK::INonDelegatingUnknown* CVncViewMP::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                                HRESULT* result) {
  if (factory == nullptr) {
    if (result) *result = E_FAIL;
    return nullptr;
  }
  auto* viewer = new (std::nothrow) CVncViewMP(outer, factory);
  if (result) *result = viewer ? S_OK : E_OUTOFMEMORY;
  return viewer;
}

FRAMEWORKSDK::INonDelegatingUnknown* CreateVncViewMP(IUnknown* outer, IComponentFactory* factory, HRESULT* result) {
  return CVncViewMP::CreateInstance(outer, factory, result);
}

HRESULT CVncViewMP::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // The cast picks the right base of this object; each interface has its own address inside it,
  // and out is an untyped pointer.
  if (iid == IID_IVncViewMP) return GetInterface(static_cast<IVncViewMP*>(this), out);
  if (iid == IID_IImageGetter) return GetInterface(static_cast<IImageGetter*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

// ------------------------------------------------------------ interface

HRESULT CVncViewMP::Initialize(IUnknown* sessionSource, const WBASE_NOTIFY* notify) {
  // May be called again: each new interface is obtained before the old one is released. A null
  // sessionSource leaves the session manager as it was, which is enough for StartNoNetView.
  VNCMP_LOG("view Initialize session[%p] notify[%p] \n", static_cast<void*>(sessionSource),
            static_cast<const void*>(notify));
  if (sessionSource != nullptr) {
    void* sm = nullptr;
    const HRESULT hr = sessionSource->QueryInterface(IID_ISessionManager, &sm);
    if (FAILED(hr) || sm == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
    if (sessionManager_) sessionManager_->Release();
    sessionManager_ = static_cast<ISessionManager*>(sm);
  }
  IComponentFactory* factory = GetContext();
  if (factory == nullptr) return E_FAIL;
  void* alloc = nullptr;
  const HRESULT hr = factory->QueryInterface(IID_IMemoryAllocator, &alloc);
  if (FAILED(hr) || alloc == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  if (allocator_) allocator_->Release();
  allocator_ = static_cast<IMemoryAllocator*>(alloc);
  void* config = nullptr;
  // The configuration center is optional; without it OnLoginResult leaves upright_ unchanged.
  if (SUCCEEDED(factory->QueryInterface(IID_IConfigCenter, &config)) && config != nullptr) {
    if (configCenter_) configCenter_->Release();
    configCenter_ = static_cast<IConfigCenter*>(config);
  }
  if (notify != nullptr) {
    // Copied, so the caller's structure need not outlive this call.
    notify_ = *notify;
  } else {
    notify_ = WBASE_NOTIFY{};
  }
  return S_OK;
}

namespace {
// The session manager's notification: the session id comes as the parameter.
bool SessionNotify(uint32_t msgId, uint32_t, uint64_t param, uint64_t, void* user) {
  (void)msgId;
  return static_cast<CVncViewMP*>(user)->PostSessionNotify(static_cast<uint16_t>(param));
}
}  // namespace

// S_OK means the session could be created; later failures arrive as notifications. The worker is
// started before the session, so that its queue exists when the first session event is announced.
HRESULT CVncViewMP::StartView(const GUID& shareId, uint32_t localUserId, uint32_t remoteUserId,
                              uint32_t shareValue, uint16_t appId, const char* addrLink,
                              const VNCViewConfig* config) {
  if (config != nullptr) {
    VNCMP_LOG("StartView LocalUserID[%d]  RemoteUserID[%d] parent[%p] pos[%d %d %d %d] zoom[%d] enablemouse[%d] "
              "sendkeyboard[%d] sendpointer[%d]\n",
              static_cast<int>(localUserId), static_cast<int>(remoteUserId), config->hWndParent, config->rcView.left,
              config->rcView.top, config->rcView.right, config->rcView.bottom, static_cast<int>(config->nZoomPercent),
              config->bEnableMouseAutoScroll, config->bSendKeyboardEvent, config->bSendPointerEvent);
  }
  // A missing session manager is refused here as well, so Initialize must have been given a
  // session source.
  if (addrLink == nullptr || config == nullptr || sessionManager_ == nullptr) return E_POINTER;
  // A viewer started again without a stop first leaves nothing behind.
  if (!stopped_) StopView();
  shareId_ = shareId;
  localUserId_ = localUserId;
  remoteUserId_ = remoteUserId;
  shareValue_ = shareValue;
  appId_ = appId;
  {
    std::lock_guard<std::mutex> lock(configLock_);
    // Three copies with separate roles: current_ is what the worker last applied, requested_ is
    // what the owner last asked for, reported_ is what GetConfig returns.
    current_ = *config;
    requested_ = *config;
    reported_ = *config;
  }
  noNet_ = false;
  connection_ = MakeViewerConnection();
  connection_->SetInputTarget(&input_);
  // Pending lets StartConnectionOnWorker start this connection once; until then OnVncData and
  // HandleInput drop what they get.
  connectionPending_ = true;
  connectionStarted_ = false;
  threadDone_ = false;
  StartThread();
  running_ = true;
  // Cleared before the steps that can still fail, so that a later StopView or the destructor ends
  // the worker already started.
  stopped_ = false;
  if (!processor_.AllocRecvBuffer(allocator_, this, this, kRecvBufferSize)) return E_FAIL;

  WBASE_NOTIFY sessionNotify{};
  sessionNotify.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&sessionNotify, &SessionNotify);
  sessionNotify.msgId = kMsgSessionEvent;
  sessionNotify.user = this;
  // Held across creation and the login result, so the worker reads the
  // session id only once it is known and the login has been handled.
  std::lock_guard<std::recursive_mutex> lock(sessionLock_);
  const uint16_t sid = sessionManager_->CreateSession(addrLink, 0, appId, &sessionNotify);
  sessionId_ = sid;
  // Zero stands for no session throughout this class.
  if (sid == 0) {
    VNCMP_LOG("StartView CreateSession failed[%d]", static_cast<int>(sid));
    return E_FAIL;
  }
  // An existing session counts as a login here. As this is not the worker, the call posts
  // kMsgLoggedIn instead of starting the connection itself.
  OnLoginResult(shareId, localUserId, remoteUserId, 0);
  return S_OK;
}

// Stores the wish and, once logged in, queues a private copy for the worker. The view changes when
// the worker reaches that message, not when this returns.
HRESULT CVncViewMP::SetConfig(const VNCViewConfig* config) {
  if (config == nullptr) return E_POINTER;
  LogConfig(
      "SetConfig parent[%p] pos[%d %d %d %d] zoom[%d] enablemouse[%d] sendkeyboard[%d] sendpointer[%d] login[%d]\n",
      *config, loggedIn_.load() ? 1 : 0);
  std::lock_guard<std::mutex> lock(configLock_);
  // Compared with the last request, not with the applied state: asking for the same zoom twice in
  // a row queues one change, even if the first is still waiting.
  if (*config == requested_) return S_OK;
  requested_ = *config;
  // Before the login it is enough to remember the request, because StartConnectionOnWorker reads
  // requested_ when it starts the connection.
  if (!loggedIn_.load()) {
    VNCMP_LOG("Login failed: %d", 0);
    return S_OK;
  }
  // The worker gets its own copy: later changes of the requested
  // configuration never reach a change it has not applied yet.
  VNCViewConfig* copy = configRecords_.Alloc();
  if (copy == nullptr) return S_OK;
  *copy = *config;
  // A posted record owns the copy, and HandleMessage or FreeRecord frees it. After a failed post
  // it is still ours.
  if (!PostEx(kMsgSetConfig, reinterpret_cast<uintptr_t>(copy), 0)) configRecords_.Free(copy);
  return S_OK;
}

// Gives the state the worker last published in RefreshReported, so a change just passed to
// SetConfig may not show yet.
HRESULT CVncViewMP::GetConfig(VNCViewConfig* config) {
  if (config == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(configLock_);
  *config = reported_;
  return S_OK;
}

// Also called by the destructor and by both start calls. A repeated call finds no session id and
// stopped_ set, and skips those two steps.
HRESULT CVncViewMP::StopView() {
  VNCMP_LOG("StopView\n");
  loggedIn_ = false;
  // From here on Notify is silent, so the worker's own end is not reported to the owner as an
  // ended view.
  running_ = false;
  {
    std::lock_guard<std::recursive_mutex> lock(sessionLock_);
    const uint16_t sid = sessionId_.exchange(0);
    if (sid != 0 && sessionManager_ != nullptr) {
      // Said twice: the stop must reach the sharer even when one is lost.
      processor_.SendStop(shareId_, localUserId_, remoteUserId_);
      processor_.SendStop(shareId_, localUserId_, remoteUserId_);
      sessionManager_->CloseSession(sid);
    }
  }
  if (!stopped_) {
    // Wakes the worker out of GetMsg without waiting, so the main loop can be pumped below while
    // it finishes.
    SignalStop();
    if (OnMainThread()) {
      // The worker may be waiting for the main thread (a view drawing
      // there): keep running the main loop until it has ended.
      std::unique_lock<std::mutex> lock(doneLock_);
      while (!threadDone_) {
        if (doneCv_.wait_for(lock, kStopPumpSlice, [this] { return threadDone_; })) break;
        // The lock must be open while closures run: the worker needs it to set threadDone_, and a
        // closure that posts input takes it in PostEx.
        lock.unlock();
        platform::MainLoop::Main().RunOnce();
        lock.lock();
      }
    }
    // Joins the worker; only after this may the buffers and the connection it uses be destroyed.
    StopThreadAndDrain();
    stopped_ = true;
  }
  // Must follow the drain, which still hands queued packet buffers back to the pool.
  FreePacketBuffers();
  noNet_ = false;
  processor_.Reset();
  CloseConnection("Close");
  return S_OK;
}

// Only stores the values. They take effect when the worker next applies a configuration, so they
// should be set before the start call to reach the first view.
HRESULT CVncViewMP::SetCallback(uint32_t renderMode, IVncViewDataSink* sink) {
  renderMode_ = renderMode;
  dataSink_ = sink;
  return S_OK;
}

// Runs without a session: the owner passes packets in through WriteVncData and receives output
// through its sink. The connection stays idle until AttachNoNetSink reports the login.
HRESULT CVncViewMP::StartNoNetView(const VNCViewConfig* config) {
  if (config == nullptr) return E_POINTER;
  VNCMP_LOG("StartNoNetView parent[%p] pos[%d %d %d %d] zoom[%d] enablemouse[%d] sendkeyboard[%d] sendpointer[%d]\n",
            config->hWndParent, config->rcView.left, config->rcView.top, config->rcView.right, config->rcView.bottom,
            static_cast<int>(config->nZoomPercent), config->bEnableMouseAutoScroll, config->bSendKeyboardEvent,
            config->bSendPointerEvent);
  if (!stopped_) StopView();
  {
    std::lock_guard<std::mutex> lock(configLock_);
    current_ = *config;
    requested_ = *config;
    reported_ = *config;
  }
  running_ = true;
  noNet_ = true;
  stopped_ = false;
  {
    std::lock_guard<std::mutex> lock(packetLock_);
    // Opens the packet pool that FreePacketBuffers closed; while it is closed TakePacketBuffer
    // returns null and WriteVncData fails.
    packetsEnabled_ = true;
  }
  connection_ = MakeViewerConnection();
  connection_->SetInputTarget(&input_);
  connectionPending_ = true;
  connectionStarted_ = false;
  threadDone_ = false;
  StartThread();
  if (!processor_.AllocRecvBuffer(allocator_, this, this, kRecvBufferSize)) {
    VNCMP_LOG("m_MsgProcessor.Init Failed!!");
    return E_FAIL;
  }
  return S_OK;
}

// Called by the owner to queue one whole packet for the worker. The length is tested before the
// pointer, so null with length 0 gives E_FAIL, and null with a valid length gives E_POINTER.
HRESULT CVncViewMP::WriteVncData(const uint8_t* data, uint32_t length) {
  if (length < vncmp::kSubPacketHeaderLen || length > kMaxPacket) {
    VNCMP_LOG("%s# ERROR: PacketSize > %d, will be discarded!\n", "WriteVncData",
              static_cast<int>(vncmp::kMaxSubPacketData));
    return E_FAIL;
  }
  if (data == nullptr) return E_POINTER;
  WBASELIB::WFlexBuffer* buffer = TakePacketBuffer();
  if (buffer == nullptr) {
    VNCMP_LOG("ERR:Subpkt buffer alloc fail.\n");
    return E_FAIL;
  }
  if (buffer->SetData(data, length) == 0) {
    ReturnPacketBuffer(buffer);
    VNCMP_LOG("ERR:Subpkt buffer alloc fail.\n");
    return E_FAIL;
  }
  // On success the record owns the buffer, and the worker or the drain returns it to the pool.
  if (!PostEx(kMsgNoNetPacket, reinterpret_cast<uintptr_t>(buffer), 0)) {
    ReturnPacketBuffer(buffer);
    VNCMP_LOG("CVncViewMP::WriteVncData, PostMessage failed");
  }
  return S_OK;
}

// Attaching the sink takes the place of a login. The sink is stored first because SendVncData
// throws when there is none, and the connection may send as soon as it starts.
HRESULT CVncViewMP::AttachNoNetSink(ICommonDataSink* sink) {
  {
    std::lock_guard<std::mutex> lock(sinkLock_);
    noNetSink_ = sink;
  }
  OnLoginResult(shareId_, localUserId_, remoteUserId_, 0);
  return S_OK;
}

HRESULT CVncViewMP::GetImage(void*) { return S_OK; }

ICommonDataSink* CVncViewMP::NoNetSink() { return noNetSink_.load(); }

// SendVncData holds the same lock during the sink's call, so once this returns no OnCommonData
// call is still running. For the same reason it must not be called from inside OnCommonData: the
// lock is not recursive.
void CVncViewMP::DetachNoNetSink() {
  std::lock_guard<std::mutex> lock(sinkLock_);
  noNetSink_ = nullptr;
}

// Reads the copy published by RefreshReported, so the caller's thread never touches the
// connection.
void CVncViewMP::GetVideoStatus(VncVideoStatus* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> lock(configLock_);
  out->framesPerSecond = videoStatus_.framesPerSecond;
  out->bitsPerSecond = videoStatus_.bitsPerSecond;
  out->width = videoStatus_.width;
  out->height = videoStatus_.height;
}

// ------------------------------------------------------------ framing reader

HRESULT CVncViewMP::OnMsg1310(const GUID&, uint32_t, uint16_t, uint8_t) { return S_OK; }
HRESULT CVncViewMP::OnMsg1301(const GUID&, uint32_t) { return S_OK; }
HRESULT CVncViewMP::OnMsg1305(uint16_t, uint16_t, uint16_t, uint16_t) { return S_OK; }

// Zero is success. It is called directly by StartView and AttachNoNetSink and serves as a callback
// of the framing reader, so it can run on the worker or on another thread.
HRESULT CVncViewMP::OnLoginResult(const GUID&, uint32_t, uint32_t, uint16_t result) {
  if (result != 0) {
    if (!noNet_) {
      // Taking the id out with exchange means that of several paths that may end the session, one
      // gets the nonzero id and closes it.
      const uint16_t sid = sessionId_.exchange(0);
      if (sid != 0 && sessionManager_ != nullptr) sessionManager_->CloseSession(sid);
    }
    loggedIn_ = false;
    VNCMP_LOG("VNC view Login Failed.\n");
    Notify(kVncEventLoginFailed, 0, 0);
    return S_OK;
  }
  loggedIn_ = true;
  Notify(kVncEventLoginOk, 0, 0);
  VNCMP_LOG("VNC view Login Success.\n");
  bool upright = false;
  // A zero return leaves upright_ as it is, and a negative value there means that the connection
  // is not told anything.
  if (configCenter_ != nullptr && configCenter_->LocalGetBool("nerova.vnc.netimage.upright", &upright) != 0) {
    upright_ = upright ? 1 : 0;
  }
  // The connection is started on the worker in both cases, directly or through the queue.
  if (OnWorkerThread()) {
    StartConnectionOnWorker();
  } else {
    PostEx(kMsgLoggedIn, 0, 0);
  }
  return S_OK;
}

// Only tells the owner; connection and worker stay until StopView.
HRESULT CVncViewMP::OnShareStopped(const GUID&, uint32_t, uint32_t) {
  Notify(kVncEventViewEnded, 0, 0);
  return S_OK;
}

// Takes the payload that processor_ has unwrapped. An exception from the connection passes up to
// ThreadProcEx and ends the loop.
HRESULT CVncViewMP::OnVncData(const uint8_t* data, uint32_t length) {
  // Bytes before the connection has started have no protocol state to go
  // to; they are dropped.
  if (connection_ != nullptr && connectionStarted_) connection_->PutData(data, length);
  return S_OK;
}

HRESULT CVncViewMP::SendVncData(const uint8_t* data, uint32_t length) {
  if (noNet_) {
    // Held across the sink's call, so DetachNoNetSink waits for it to finish.
    std::lock_guard<std::mutex> lock(sinkLock_);
    ICommonDataSink* sink = noNetSink_.load();
    // Thrown while a message is handled, this ends the worker's loop and reports bad data to the
    // owner.
    if (sink == nullptr) throw rdr::BadDataException("BadData exception");
    return sink->OnCommonData(nullptr, data, length);
  }
  if (sessionManager_ == nullptr) return E_FAIL;
  return sessionManager_->SendData(sessionId_.load(), data, length);
}

// ------------------------------------------------------------ worker thread

bool CVncViewMP::OnWorkerThread() {
  // The handle is compared only while the thread is running, as it names no thread otherwise.
  return IsRunning() && !threadDone_ && pthread_equal(GetThreadHandle(), pthread_self());
}

// Wraps the message in a record that also carries the posting time; the queue itself holds just
// the record's address. False means nothing was queued and the caller still owns whatever wParam
// or lParam points to.
bool CVncViewMP::PostEx(uint32_t id, uint64_t wParam, uint64_t lParam) {
  {
    // A worker that has left its loop takes nothing more.
    std::lock_guard<std::mutex> lock(doneLock_);
    if (threadDone_ || !IsRunning()) return false;
  }
  WBASE_MSGEX* record = records_.Alloc();
  if (record == nullptr) return false;
  record->id = id;
  record->wParam = wParam;
  record->lParam = lParam;
  // ThreadProcEx measures from this moment how long the message has waited.
  record->postedMs = Now();
  if (!PostMsg(id, reinterpret_cast<uintptr_t>(record), 0)) {
    records_.Free(record);
    return false;
  }
  return true;
}

// Disposes of a message that was never handled, including what its record points to. A new message
// that carries an allocation needs a branch here.
void CVncViewMP::FreeRecord(const WBASE_MSG& msg) {
  // The same id range is tested in ThreadProcEx. A new message id must lie inside it, or it is
  // neither handled nor freed.
  if (msg.id < kMsgSessionEvent || msg.id > kMsgNoNetPacket) return;
  auto* record = reinterpret_cast<WBASE_MSGEX*>(static_cast<uintptr_t>(msg.wParam));
  if (record == nullptr) return;
  if (record->id == kMsgSetConfig) {
    configRecords_.Free(reinterpret_cast<VNCViewConfig*>(static_cast<uintptr_t>(record->wParam)));
  } else if (record->id == kMsgNoNetPacket) {
    ReturnPacketBuffer(reinterpret_cast<WBASELIB::WFlexBuffer*>(static_cast<uintptr_t>(record->wParam)));
  } else if (record->id == kMsgInput && (record->wParam & 0xFF) == kInputCutText) {
    delete reinterpret_cast<std::string*>(static_cast<uintptr_t>(record->lParam));
  }
  records_.Free(record);
}

void CVncViewMP::StopThreadAndDrain() {
  // The worker must be gone first, so that the loop below is the sole reader of the queue.
  StopThread();
  // What was still queued is given back (StopThread drops the messages;
  // their records are ours).
  WBASE_MSG msg;
  while (PeekMsg(&msg)) FreeRecord(msg);
}

// Handles one message at a time until a stop or an exception. It does not close the connection on
// the way out; StopView does that after the join.
uint32_t CVncViewMP::ThreadProcEx() {
  for (;;) {
    WBASE_MSG msg{};
    const uint32_t got = GetMsg(kThreadWaitMs, &msg);
    if (got == WBASELIB::WTHREAD_GETMSG_STOP) break;
    if (got == WBASELIB::WTHREAD_GETMSG_TIMEOUT) {
      // A quiet queue is also a chance to send what a late connection still owes.
      CatchUp();
      continue;
    }
    // Only the viewer's own messages are handled; each carries its record.
    if (msg.id < kMsgSessionEvent || msg.id > kMsgNoNetPacket || msg.wParam == 0) continue;
    auto* r = reinterpret_cast<WBASE_MSGEX*>(static_cast<uintptr_t>(msg.wParam));
    // Copied and freed before handling, so an exception cannot leak the record. What it points to
    // now belongs to HandleMessage.
    const WBASE_MSGEX record = *r;
    records_.Free(r);
    if (connection_ != nullptr && connectionStarted_) {
      // A wait of exactly kLateAfterMs is still on time; one millisecond more counts as late.
      connection_->SetLate(Now() - record.postedMs > kLateAfterMs);
    }
    bool leave = false;
    try {
      HandleMessage(record);
    } catch (const rdr::BadDataException& e) {
      VNCMP_LOG("Exception:%s.\n", e.str());
      // Sent before the ended event below, so the owner has the configuration to restart with
      // first.
      NotifyBadData();
      leave = true;
    } catch (const rdr::Exception& e) {
      VNCMP_LOG("Exception:%s.\n", e.str());
      leave = true;
    } catch (const std::exception& e) {
      VNCMP_LOG("Exception:%s.\n", e.what());
      leave = true;
    }
    if (leave) break;
    CatchUp();
    RefreshReported();
  }
  {
    std::lock_guard<std::mutex> lock(doneLock_);
    // Set under the lock so that PostEx refuses further messages and the wait in StopView cannot
    // miss the wake-up.
    threadDone_ = true;
  }
  doneCv_.notify_all();
  // Reaches the owner when the loop ended by itself; after StopView has cleared running_ it goes
  // nowhere.
  Notify(kVncEventViewEnded, 0, 0);
  return 0;
}

void CVncViewMP::CatchUp() {
  // A late update end skipped its update request; once nothing waits any
  // more the connection sends what it owes, or the share would freeze.
  if (connection_ == nullptr || !connectionStarted_ || !connection_->IsLate()) return;
  // With three late messages queued, the first two leave 2 and 1 waiting and change nothing; after
  // the third the count is 0 and the connection catches up.
  if (PendingMsgCount() != 0) return;
  try {
    connection_->SetLate(false);
  } catch (const rdr::Exception& e) {
    VNCMP_LOG("Exception:%s.\n", e.str());
  }
}

// Takes over whatever the record points to, and each case must release it even when the handling
// throws.
void CVncViewMP::HandleMessage(const WBASE_MSGEX& msg) {
  switch (msg.id) {
    case kMsgSessionEvent:
      HandleSessionEvents(static_cast<uint16_t>(msg.lParam));
      break;
    case kMsgSetConfig: {
      auto* copy = reinterpret_cast<VNCViewConfig*>(static_cast<uintptr_t>(msg.wParam));
      const VNCViewConfig config = *copy;
      // Freed before the connection is called, because ApplyConfig may throw.
      configRecords_.Free(copy);
      LogConfig("do SetConfig parent[%p] pos[%d %d %d %d] zoom[%d] enablemouse[%d] sendkeyboard[%d] "
                "sendpointer[%d] login[%d]\n",
                config, loggedIn_.load() ? 1 : 0);
      current_ = config;
      if (connection_ != nullptr) {
        connection_->ApplyConfig(current_, renderMode_, dataSink_);
        connection_->RefreshView();
      }
      break;
    }
    case kMsgLoggedIn:
      StartConnectionOnWorker();
      break;
    case kMsgInput:
      HandleInput(msg);
      break;
    case kMsgNoNetPacket: {
      auto* buffer = reinterpret_cast<WBASELIB::WFlexBuffer*>(static_cast<uintptr_t>(msg.wParam));
      // Returns the buffer on each way out of this case: the early breaks, the normal end and an
      // exception from processor_.
      struct Give {
        CVncViewMP* self;
        WBASELIB::WFlexBuffer* b;
        ~Give() { self->ReturnPacketBuffer(b); }
      } give{this, buffer};
      if (!noNet_ || buffer == nullptr) break;
      const uint8_t* p = buffer->GetData();
      const uint32_t len = buffer->GetDataLen();
      // Without this test the unsigned subtraction below would wrap to a huge length.
      if (len < vncmp::kSubPacketHeaderLen) break;
      // Whatever the type field says: the owner carries data packets only.
      processor_.OnSubPacket(WBASELIB::GetLe16(p + 2), p[4], p[5], p + vncmp::kSubPacketHeaderLen,
                             len - vncmp::kSubPacketHeaderLen);
      break;
    }
    default:
      break;
  }
}

// ------------------------------------------------------------ view input

bool CVncViewMP::InputTarget::PostPointer(int x, int y, int buttonMask) {
  // x goes into the upper half and y into the lower. The casts to 32 bits keep a negative y from
  // spilling into x: x = -1, y = 5 gives 0xFFFFFFFF00000005, which HandleInput splits into -1 and
  // 5 again.
  const uint64_t pos = (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
  return viewer->PostInput(kInputPointer, static_cast<uint32_t>(buttonMask), pos);
}

bool CVncViewMP::InputTarget::PostKey(uint32_t key, bool down) {
  return viewer->PostInput(kInputKey, key, down ? 1 : 0);
}

// The text is copied because the worker reads it later, when the caller's memory may be gone. A
// length of 0 is valid and posts an empty string.
bool CVncViewMP::InputTarget::PostCutText(const char* text, int length) {
  if (text == nullptr || length < 0) return false;
  std::string* copy = new (std::nothrow) std::string();
  if (copy == nullptr) return false;
  try {
    copy->assign(text, static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    delete copy;
    return false;
  }
  // After a successful post the record owns the string.
  if (viewer->PostInput(kInputCutText, 0, reinterpret_cast<uintptr_t>(copy))) return true;
  delete copy;
  return false;
}

bool CVncViewMP::InputTarget::PostRefresh() { return viewer->PostInput(kInputRefresh, 0, 0); }

bool CVncViewMP::PostInput(InputKind kind, uint32_t value, uint64_t lParam) {
  // The kind fills the low 8 bits and the value sits above it, so value 0x41 becomes 0x4100 plus
  // the kind. Kinds must stay below 256.
  return PostEx(kMsgInput, kind | (static_cast<uint64_t>(value) << 8), lParam);
}

void CVncViewMP::HandleInput(const WBASE_MSGEX& msg) {
  const auto kind = static_cast<uint8_t>(msg.wParam & 0xFF);
  const auto value = static_cast<uint32_t>(msg.wParam >> 8);
  std::unique_ptr<std::string> text;
  // Taken over before the early return below, so that dropped cut text is freed too.
  if (kind == kInputCutText) text.reset(reinterpret_cast<std::string*>(static_cast<uintptr_t>(msg.lParam)));
  // Input before the connection started, or after it closed, has no
  // protocol to go to.
  if (connection_ == nullptr || !connectionStarted_) return;
  switch (kind) {
    case kInputPointer:
      connection_->SendPointer(static_cast<int32_t>(msg.lParam >> 32), static_cast<int32_t>(msg.lParam & 0xFFFFFFFFu),
                               static_cast<int>(value));
      break;
    case kInputKey:
      connection_->SendKey(value, msg.lParam != 0);
      break;
    case kInputCutText:
      if (text) connection_->SendCutText(text->data(), static_cast<int>(text->size()));
      break;
    case kInputRefresh:
      connection_->SendRefresh();
      break;
    default:
      break;
  }
}

// Runs on the worker once a login has succeeded. A second success still passes on the upright
// setting but does not start the connection again.
void CVncViewMP::StartConnectionOnWorker() {
  if (connection_ == nullptr) return;
  const int upright = upright_.load();
  if (upright >= 0) connection_->SetNetImageUpright(upright != 0);
  if (!connectionPending_) return;
  VNCViewConfig config;
  {
    std::lock_guard<std::mutex> lock(configLock_);
    // Uses the newest request, which may have come through SetConfig after the start call but
    // before the login.
    config = requested_;
  }
  current_ = config;
  connection_->ApplyConfig(current_, renderMode_, dataSink_);
  connection_->Start(&output_);
  // Set after Start has returned: if it throws, the connection still counts as not started.
  connectionStarted_ = true;
  connectionPending_ = false;
}

void CVncViewMP::HandleSessionEvents(uint16_t sid) {
  uint16_t mine;
  {
    std::lock_guard<std::recursive_mutex> lock(sessionLock_);
    // Waits here while StartView is still creating the session, then reads the final id.
    mine = sessionId_.load();
  }
  // A notification left over from an earlier session carries another id and is ignored.
  if (sid != mine || sessionManager_ == nullptr) {
    VNCMP_LOG("error,CVncViewMP::pMsg->lParam=%d, m_wSessionID=%d.\n", static_cast<int>(sid),
              static_cast<int>(mine));
    return;
  }
  // Fetches until nothing is left, so one notification may stand for several events.
  while (SESSION_EVENT2* ev = sessionManager_->GetSessionEvent(sid)) {
    {
      SessionEventHold hold{sessionManager_, sid, ev};
      // An event of another session is skipped, but hold still releases it.
      if (ev->sessionId == sid) HandleSessionEvent(*ev);
    }
    uint32_t w = 0;
    uint32_t l = 0;
    if (connection_ != nullptr && connection_->CheckViewSizeChanged(&w, &l)) Notify(kVncEventViewSize, w, l);
    // The session went away while its events were handled.
    if (sessionId_.load() != sid) break;
  }
}

void CVncViewMP::HandleSessionEvent(const SESSION_EVENT2& ev) {
  switch (ev.event) {
    case SESSION_EVENT_CREATED:
      processor_.SendLogin(shareId_, localUserId_, remoteUserId_, shareValue_);
      VNCMP_LOG("VNC view session created, sessionid %d.\n", static_cast<int>(ev.sessionId));
      break;
    case SESSION_EVENT_CREATE_FAILED: {
      // Cleared first, so StopView finds 0 and does not close the same session again.
      const uint16_t sid = sessionId_.exchange(0);
      if (sid != 0) sessionManager_->CloseSession(sid);
      CloseConnection("LoginFailed");
      Notify(kVncEventLoginFailed, 0, 0);
      VNCMP_LOG("VNC view Session Create Failed.\n");
      break;
    }
    case SESSION_EVENT_CLOSED: {
      const uint16_t sid = sessionId_.exchange(0);
      if (sid != 0) sessionManager_->CloseSession(sid);
      loggedIn_ = false;
      VNCMP_LOG("VNC view Session closed.\n");
      Notify(kVncEventViewEnded, 0, 0);
      break;
    }
    case SESSION_EVENT_DATA:
      if (ev.data != nullptr) processor_.ProcessMsg(ev.data, ev.length);
      break;
    case SESSION_EVENT_RECONNECTED:
      VNCMP_LOG("SESSION RECONNECTING, vncview is going to die, must RESET, sessionid %d.",
                static_cast<int>(ev.sessionId));
      // The protocol state is given up on a reconnect; the owner is told to start again with the
      // configuration it gets from NotifyBadData.
      CloseConnection("Reconnect");
      VNCMP_LOG("Notify VNC_EVENT_VIEWER_BADDATA");
      NotifyBadData();
      break;
    case SESSION_EVENT_SEND_READY:
      processor_.FlushQueue();
      break;
    default:
      break;
  }
}

void CVncViewMP::RefreshReported() {
  // Starts from the applied configuration, which is what gets published while no connection is
  // started.
  VNCViewConfig reported = current_;
  VncVideoStatus status;
  const bool have = connection_ != nullptr && connectionStarted_;
  if (have) {
    // Asked before configLock_ is taken, so callers of GetConfig never wait for the connection.
    connection_->GetConfig(&reported);
    connection_->GetVideoStatus(&status);
  }
  std::lock_guard<std::mutex> lock(configLock_);
  reported_ = reported;
  if (have) videoStatus_ = status;
}

// Calls the owner's function directly on the current thread. wParam is cut to 32 bits on the way,
// so a pointer has to travel in lParam, as NotifyBadData does.
void CVncViewMP::Notify(uint32_t event, uint64_t wParam, uint64_t lParam) {
  if (!running_.load() || notify_.kind != WBASE_NOTIFY_FUNCTION) return;
  WBASE_NOTIFY_FUNC fn = WBASELIB::NotifyFunction(notify_);
  if (fn == nullptr) return;
  fn(notify_.msgId, static_cast<uint32_t>(wParam), lParam, event, notify_.user);
}

void CVncViewMP::NotifyBadData() {
  // The owner gets a configuration of its own to restart with: this one is
  // written only here, on the worker, and lives as long as the viewer.
  {
    std::lock_guard<std::mutex> lock(configLock_);
    badDataConfig_ = requested_;
  }
  Notify(kVncEventBadData, remoteUserId_, reinterpret_cast<uintptr_t>(&badDataConfig_));
}

// Must run on the worker or after it has ended, because the worker uses connection_ without a
// lock.
void CVncViewMP::CloseConnection(const char* reason) {
  IViewerConnection* c = connection_;
  // The members are cleared before Close, so a call that comes back in during it finds no
  // connection.
  connection_ = nullptr;
  connectionStarted_ = false;
  connectionPending_ = false;
  if (c == nullptr) return;
  c->Close(reason);
  delete c;
}

// ------------------------------------------------------------ packet buffers

WBASELIB::WFlexBuffer* CVncViewMP::TakePacketBuffer() {
  std::lock_guard<std::mutex> lock(packetLock_);
  if (!packetsEnabled_) return nullptr;
  if (freePackets_.empty()) {
    try {
      packetBuffers_.reserve(packetBuffers_.size() + kPacketBlock);
      // Room for every buffer of the pool, 100 after the first block and 200 after the second, so
      // handing one back in ReturnPacketBuffer never has to allocate.
      freePackets_.reserve(packetBuffers_.size() + kPacketBlock);
      for (uint32_t i = 0; i < kPacketBlock; ++i) {
        packetBuffers_.push_back(std::make_unique<WBASELIB::WFlexBuffer>());
        freePackets_.push_back(packetBuffers_.back().get());
      }
    } catch (const std::bad_alloc&) {
      // Memory may run out partway through a block; if 40 buffers were made, those 40 are used and
      // the call succeeds.
      if (freePackets_.empty()) return nullptr;
    }
  }
  WBASELIB::WFlexBuffer* b = freePackets_.back();
  freePackets_.pop_back();
  return b;
}

void CVncViewMP::ReturnPacketBuffer(WBASELIB::WFlexBuffer* buffer) {
  if (buffer == nullptr) return;
  std::lock_guard<std::mutex> lock(packetLock_);
  // Once the pool is closed its buffers are destroyed, so the pointer must not enter the free
  // list.
  if (!packetsEnabled_) return;
  freePackets_.push_back(buffer);
}

void CVncViewMP::FreePacketBuffers() {
  std::lock_guard<std::mutex> lock(packetLock_);
  packetsEnabled_ = false;
  // The free list holds plain pointers into packetBuffers_, which owns the buffers, so both are
  // emptied together.
  freePackets_.clear();
  packetBuffers_.clear();
}

}  // namespace vncview
