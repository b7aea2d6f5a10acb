/*
 * Ties one meeting connection to the senders and receivers that carry its audio, video and VNC
 * streams. Callers register sources and receivers, but a session starts only once the platform has
 * agreed: a send grant starts a sender, a receive reply starts a receiver. Grants are stored by
 * media type and id, so a source added after its grant starts at once, and the connection's tick
 * can restart a sender whose session closed. Initialize must succeed before sources or receivers
 * are accepted. Logout, or a successful leave of the group, drops streams, grants, sink and listen
 * ports but keeps the connection, so a later login can start again. Logger and executor set-up is
 * module-wide and has its own mutex.
 */
#include "wmultiavmp/multiavmpimpl.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "avqostransfer/paramconfig.h"
#include "avqostransfer/qosmanager.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/modulelog.h"
#include "sessionmanager/sessionmanager.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/avdevicecommon.h"
#include "mediacommon/mediamonitor.h"
#include "mediacommon/videodevice.h"
#include "wmultiavmp/addrlinkfilter.h"
#include "wmultiavmp/sessionexecutor.h"
#include "wmultiavmp/testhooks.h"
#include "wmultiavmp/mediareceiver.h"
#include "wmultiavmp/mediasender.h"

namespace wmultiavmp {
namespace {

// The standard Windows access-denied code, returned by the two test-only entry points while the
// hooks are off.
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);
constexpr uint16_t kFirstListenPort = 10000;
// Exclusive bound, so ports 10000 to 19999 are tried. It has the 32-bit type of the loop counter,
// which is narrowed to 16 bits only when a port is passed on.
constexpr uint32_t kListenPortBound = 20000;
constexpr uint32_t kLinkSettleMs = 1000;

// Process-wide and off by default. It is atomic because the media calls read it without taking
// g_moduleMutex.
std::atomic<bool> g_testHooks{false};

// Module set-up state: whether the first creation registered the logger.
std::mutex g_moduleMutex;
bool g_moduleSetUp = false;
// No reference is taken: the pointer is kept to be compared in ModuleFrameworkReleased and is not
// called through.
IComponentFactory* g_moduleFactory = nullptr;  // the framework the set-up used

// Maps null to an empty string, so that string building, strcmp and %s formatting further down
// need no null checks of their own.
const char* Safe(const char* s) { return s ? s : ""; }

// Runs fn on the sender of the type and media id under the senders' lock;
// false when there is no such sender.
template <class Fn>
bool WithSender(CMediaSenderManager& senders, uint8_t type, const char* mediaId, Fn&& fn) {
  // Held over both the look-up and fn, because FindSender returns a raw pointer. fn therefore runs
  // with the senders locked and should stay short.
  WBASELIB::WAutoLock guard(&senders.GetLock());
  CMediaSender* sender = senders.FindSender(type, mediaId);
  if (!sender) return false;
  fn(sender);
  return true;
}

// The telemetry monitor as the quality-of-service clients see it. Counted:
// every session that holds it keeps it alive.
class CQosMonitorAdapter : public avqos_transfer::IMonitor {
 public:
  // Takes its own reference on the monitor, given back in the destructor. The adapter's own count
  // starts at 1, and that first reference belongs to whoever created it.
  explicit CQosMonitorAdapter(monitor::IMonitor* monitor) : monitor_(monitor) { monitor_->AddRef(); }
  void AddRef() override { refs_.fetch_add(1); }
  void Release() override {
    // fetch_sub returns the value before the subtraction, so 1 means that this call dropped the
    // last reference.
    if (refs_.fetch_sub(1) == 1) delete this;
  }
  void ReportSendQos(uint32_t streamId, uint32_t lossPercent, uint32_t rtt, uint32_t jitter) override {
    // The two interfaces differ only in signedness here. Small values pass unchanged; one above
    // 2147483647 would arrive negative.
    monitor_->ReportSendQos(streamId, static_cast<int32_t>(lossPercent), static_cast<int32_t>(rtt),
                            static_cast<int32_t>(jitter));
  }
  void ReportDelayStat(uint32_t streamId, int32_t total, int32_t encodeDelay, int32_t decodeDelay,
                       int32_t serverDelay, int32_t senderDelay, int32_t receiverDelay, int32_t hops,
                       int32_t qosDelay) override {
    // qosDelay is the one value converted from signed to unsigned, so a negative delay would
    // arrive as a very large number.
    monitor_->ReportDelayStat(streamId, total, encodeDelay, decodeDelay, serverDelay, senderDelay, receiverDelay,
                              hops, static_cast<uint32_t>(qosDelay));
  }
  void ReportRecvQos(uint32_t streamId, uint32_t frameRate, uint32_t mediaRate, uint32_t lossPercent,
                     uint32_t rtt, uint32_t jitter) override {
    monitor_->ReportRecvQos(streamId, static_cast<int32_t>(frameRate), static_cast<int32_t>(mediaRate),
                            static_cast<int32_t>(lossPercent), static_cast<int32_t>(rtt),
                            static_cast<int32_t>(jitter));
  }
  void ReportAudioRecvDuration(uint32_t streamId, uint32_t ms) override {
    monitor_->ReportAudioRecvDuration(streamId, static_cast<int32_t>(ms));
  }
  void ReportVideoRecvDuration(uint32_t streamId, uint32_t ms) override {
    monitor_->ReportVideoRecvDuration(streamId, static_cast<int32_t>(ms));
  }

 private:
  // Private, so outside code cannot delete the adapter or put it on the stack; its life ends
  // through Release.
  ~CQosMonitorAdapter() override { monitor_->Release(); }
  monitor::IMonitor* monitor_;
  std::atomic<uint32_t> refs_{1};
};

// Gives log text for the media type numbers used throughout this class: 0, 1 and 2 are the types
// AddSource accepts.
const char* MediaTypeName(uint8_t type) {
  switch (type) {
    case 0:
      return "VNC";
    case 1:
      return "Audio";
    case 2:
      return "Video";
    default:
      return "Unknown";
  }
}

}  // namespace

void EnableMediaTestHooks(bool enable) { g_testHooks.store(enable); }
bool MediaTestHooksEnabled() { return g_testHooks.load(); }

void ModuleFirstCreate(IComponentFactory* factory) {
  std::lock_guard<std::mutex> guard(g_moduleMutex);
  if (g_moduleSetUp) return;
  // Set before the logger is registered, so a failed registration is not repeated by the next
  // creation. Only a pass through ModuleCanUnload clears the flag and lets the set-up run again.
  g_moduleSetUp = true;
  g_moduleFactory = factory;
  Korvana::ILogMgr* mgr = nullptr;
  uint64_t id = 0;
  if (factory && SUCCEEDED(RegisterModuleLogger(factory, "QvAVNet", 1, &mgr, &id))) {
    g_avNetLog.mgr = mgr;
    g_avNetLog.id = id;
  }
  avqos_transfer::CAVAutoAdjustParam::Instance().InitParam(&g_avNetLog);
  avqos_transfer::CAVAutoAdjustParam::Instance().LoadParam(&g_avNetLog);
}

// A no from the framework is final and changes nothing. A yes undoes the set-up under the mutex
// and resets the flag, so that a component created later sets the module up afresh. A second yes
// finds nothing left to undo.
bool ModuleCanUnload(bool frameworkSays) {
  if (!frameworkSays) return false;
  std::lock_guard<std::mutex> guard(g_moduleMutex);
  if (g_moduleSetUp) {
    // The executors are shut down while the log handle is still registered; two lines further on
    // the handle is emptied.
    CSessionExecutorCenter::GetInstance().Uninitialize();
    if (g_avNetLog.id) UnregisterModuleLogger(g_avNetLog.id);
    g_avNetLog = ModuleLogHandle();
    g_moduleSetUp = false;
    g_moduleFactory = nullptr;
  }
  return true;
}

void ModuleFrameworkReleased(IComponentFactory* factory) {
  {
    // The inner scope ends this lock before ModuleCanUnload is called. That function takes the
    // same std::mutex, which is not recursive, so holding it here would deadlock.
    std::lock_guard<std::mutex> guard(g_moduleMutex);
    // The release of a framework other than the one that did the set-up is ignored.
    if (!g_moduleSetUp || g_moduleFactory != factory) return;
  }
  ModuleCanUnload(true);
}

// ---- construction ----

CMultiAVMPImpl::CMultiAVMPImpl(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("MultiAVMP", outer, factory) {
  // Back is told from the connection's tick, once no stream has broken for
  // a second: the streams of one outage notice it one after another.
  linkWatch_.SetSettle(kLinkSettleMs);
  // Without a factory the monitor pointers and qosInitialized_ keep their initial values, which is
  // why the destructor tests each one before releasing.
  if (!factory) return;
  void* out = nullptr;
  if (FAILED(factory->CreateComponent(CLSID_AVEnv, IID_IAVEnv, nullptr, &out)) || !out) {
    AVNET_LOG(2, "ERR:CMultiAVMPImpl CreateComponent IAVEnv failed.\n");
  } else {
    IAVEnv* env = static_cast<IAVEnv*>(out);
    void* mon = nullptr;
    if (FAILED(env->QueryInterface(monitor::IID_IMonitor, &mon)) || !mon) {
      AVNET_LOG(2, "QueryInterface IID_IMonitor Component failed.\n");
    } else {
      // The reference returned by QueryInterface is kept in monitor_ and released in the
      // destructor. The adapter made on the next line holds a second one of its own.
      monitor_ = static_cast<monitor::IMonitor*>(mon);
      qosMonitor_ = new CQosMonitorAdapter(monitor_);
    }
    // The environment was needed only to reach the monitor, which has its own reference by now.
    env->Release();
  }
  avqos_transfer::InitAVQos(factory, nullptr, 0);
  // Pairs this InitAVQos with exactly one ReleaseAVQos in the destructor. It stays unset when
  // construction returned early for lack of a factory.
  qosInitialized_ = true;
}

CMultiAVMPImpl::~CMultiAVMPImpl() {
  // Stop the platform's events first: a login event arriving after the
  // clear would open listen ports that nobody closes any more.
  if (connection_ && listening_) {
    if (kvpAv_) kvpAv_->SetListener(nullptr);
    connection_->RemoveListener(this);
    listening_ = false;
  }
  // Must come before global_ and monitor_ are released: closing the listen ports needs the session
  // manager held by global_, and dropping the stream records needs the monitor.
  ClearResource();
  if (connection_) {
    kvpAv_ = nullptr;
    connection_->Release();
    connection_ = nullptr;
  }
  global_.Release();
  if (qosInitialized_) {
    avqos_transfer::ReleaseAVQos();
    qosInitialized_ = false;
  }
  if (qosMonitor_) {
    // Gives up only the creator's reference; a session that still holds the adapter keeps it, and
    // through it the monitor, alive.
    qosMonitor_->Release();
    qosMonitor_ = nullptr;
  }
  if (monitor_) {
    monitor_->Release();
    monitor_ = nullptr;
  }
  if (sessionConfig_) {
    sessionConfig_->Release();
    sessionConfig_ = nullptr;
  }
}

FRAMEWORKSDK::INonDelegatingUnknown* CMultiAVMPImpl::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                                    HRESULT* result) {
  return CreateComponentInstance<CMultiAVMPImpl>(outer, factory, result);
}

HRESULT CMultiAVMPImpl::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // Only this interface is answered here. Other ids go to the base class, so an interface added to
  // the class needs its own line here.
  if (iid == IID_IMultiAVMP) return GetInterface(static_cast<IMultiAVMP*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

// ---- helpers ----

uint32_t CMultiAVMPImpl::ListenIdFor(uint8_t type) const {
  // Zero means no shared port. It is returned when reuse is off, for type 0, and while the port
  // for the type is not open. The id is read at the moment a session starts, so EnableReuseUdpPort
  // affects sessions started afterwards.
  if (!reuseUdpPort_.load()) return 0;
  if (type == 2) return videoListenId_.load();
  if (type == 1) return audioListenId_.load();
  return 0;
}

// Builds the login text from the connection's present ids. With app id 7, group g1 and user u9 a
// CP server gets "{7;g1};u9", and other server types get "g1;u9". Without a connection the text is
// empty.
std::string CMultiAVMPImpl::LoginText() {
  if (!connection_) return std::string();
  const std::string guid = connection_->GetGroupId();
  const std::string user = connection_->GetUserId();
  if (connection_->GetServerType() == nerova::KVP_SERVER_CP) {
    return "{" + connection_->GetAppId() + ";" + guid + "};" + user;
  }
  return guid + ";" + user;
}

// The address used when a stream has no server of its own: for channel-form grants and for streams
// on a GW server.
std::string CMultiAVMPImpl::ServerAddrLink() {
  if (!connection_) return std::string();
  const std::string addr = connection_->GetServerAddr();
  return CAddrLinkFilter().Filter(addr.c_str(), true, true, true);
}

// Copies the grant out under the lock, so the caller can use it after the lock is gone and the
// table has changed. A null out just asks whether the grant exists.
bool CMultiAVMPImpl::FindGrant(uint8_t type, const char* mediaId, StreamGrant* out) {
  WBASELIB::WAutoLock guard(&grantLock_);
  for (const StreamGrant& g : grants_) {
    if (g.mediaType == type && g.mediaId == Safe(mediaId)) {
      if (out) *out = g;
      return true;
    }
  }
  return false;
}

void CMultiAVMPImpl::StoreGrant(const StreamGrant& grant) {
  WBASELIB::WAutoLock guard(&grantLock_);
  // Replacing in place keeps at most one grant per type and media id, which is why RemoveGrant may
  // stop after the first match. The whole record is overwritten, so nothing of an earlier grant in
  // the other form survives.
  for (StreamGrant& g : grants_) {
    if (g.mediaType == grant.mediaType && g.mediaId == grant.mediaId) {
      g = grant;
      return;
    }
  }
  grants_.push_back(grant);
}

void CMultiAVMPImpl::RemoveGrant(uint8_t type, const char* mediaId) {
  WBASELIB::WAutoLock guard(&grantLock_);
  for (auto it = grants_.begin(); it != grants_.end(); ++it) {
    if (it->mediaType == type && it->mediaId == Safe(mediaId)) {
      grants_.erase(it);
      return;
    }
  }
}

size_t CMultiAVMPImpl::GrantCount() {
  WBASELIB::WAutoLock guard(&grantLock_);
  return grants_.size();
}

bool CMultiAVMPImpl::HasGrant(uint8_t type, const char* mediaId) { return FindGrant(type, mediaId, nullptr); }

size_t CMultiAVMPImpl::SenderCount() {
  WBASELIB::WAutoLock guard(&senders_.GetLock());
  return senders_.size();
}

size_t CMultiAVMPImpl::ReceiverCount() {
  WBASELIB::WAutoLock guard(&receivers_.GetLock());
  return receivers_.size();
}

// Both values are read under one lock, so that a sink is never paired with the context of another.
// New senders and receivers take their sink from here when they are created.
void CMultiAVMPImpl::GetProcessorSink(IMediaDataSink** sink, void** context) {
  WBASELIB::WAutoLock guard(&sinkLock_);
  *sink = dataSink_;
  *context = sinkContext_;
}

// ---- IMultiAVMP ----

HRESULT CMultiAVMPImpl::Initialize(nerova::IKvpConnection* connection, IAudioDevice* audioDevice,
                                   IVideoRenderManager* videoRenderManager,
                                   IVideoRenderManager* screenRenderManager, IConfigCenter* sessionConfig) {
  if (!connection) return E_POINTER;
  IComponentFactory* factory = GetContext();
  if (!factory) return E_POINTER;
  if (connection_) {
    // A second set-up would register the listeners twice.
    AVNET_LOG(2, "ERR:CMultiAVMPImpl::Initialize called twice.\n");
    return E_FAIL;
  }
  void* sm = nullptr;
  if (FAILED(factory->QueryInterface(IID_ISessionManager, &sm)) || !sm) return E_POINTER;
  // The void pointer must first go back to the exact interface that was queried; casting it
  // straight to IUnknown would not be a valid conversion.
  IUnknown* sessionManager = static_cast<IUnknown*>(static_cast<ISessionManager*>(sm));
  const int rc = global_.Initialize(factory, audioDevice, videoRenderManager, screenRenderManager, sessionManager);
  // This reference was needed only for the call above, and it is released whether or not that call
  // succeeded.
  sessionManager->Release();
  if (rc != 0) {
    AVNET_LOG(2, "ERR:CMultiAVMPImpl::Initialize shared interfaces failed.\n");
    // Undoes a partial set-up. connection_ is still null at this point, so the caller may try
    // Initialize again.
    global_.Release();
    return E_POINTER;
  }
  CSessionExecutorCenter::GetInstance().Initialize(global_.m_pSessionManager);

  // A configuration given by the caller wins over the shared one. Either way a reference of its
  // own is taken, which the destructor releases.
  IConfigCenter* config = sessionConfig ? sessionConfig : global_.m_pConfigCenter;
  if (config) config->AddRef();
  sessionConfig_ = config;

  connection->AddRef();
  // Stored before the listeners are registered, because the platform callbacks return without
  // doing anything while connection_ is null.
  connection_ = connection;
  void* av = nullptr;
  // The audio/video business may be missing. kvpAv_ then stays null, and the requests to the
  // platform are skipped further down.
  if (SUCCEEDED(connection->QueryBusiness(nerova::IID_IKvpAv, &av)) && av) {
    kvpAv_ = static_cast<nerova::IKvpAv*>(av);
  }
  connection->AddListener(this);
  if (kvpAv_) kvpAv_->SetListener(this);
  // Tells the destructor that there are listeners to take off.
  listening_ = true;

  // The connection may have logged in before it was handed over, in which case the login event has
  // already passed. Should an event still follow, the ports already open are left as they are.
  if (connection->GetStatus() != nerova::kKvpStatusUnconnected) CheckAllocNetResource();
  AVNET_LOG(2, "Initialize Success");
  return S_OK;
}

HRESULT CMultiAVMPImpl::AddSource(uint8_t type, const char* mediaId, IUnknown* source) {
  return AddSource(type, mediaId, source, 1);
}

// Creates the sender, and starts its session only if a grant for the stream is already stored;
// otherwise OnSendGrant starts it later. Both cases return S_OK. So does a type and media id
// already present, where the first sender stays and the new source is ignored.
HRESULT CMultiAVMPImpl::AddSource(uint8_t type, const char* mediaId, IUnknown* source, uint32_t sessionType) {
  mediaId = Safe(mediaId);
  AVNET_LOG(2, "AddSource,MediaType = %d,MediaID = %s,Source = %p,eType = %d.\n", type, mediaId,
            static_cast<void*>(source), sessionType);
  if (!source) return E_POINTER;
  if (type > 2) return E_FAIL;
  if (!connection_) return E_FAIL;
  if (senders_.FindSender(type, mediaId)) {
    AVNET_LOG(2,
              "WAR:CMultiAVMPImpl::AddSource,has been added,MediaType = %d,\t\t\t\t\t\t\t\t\tMediaID = %s,Source = "
              "%p.\n",
              type, mediaId, static_cast<void*>(source));
    return S_OK;
  }

  // Without a device interface the stream id stays 0 and only a warning is logged; the encoder
  // source queried further down decides whether the call fails.
  uint32_t stmId = 0;
  void* dev = nullptr;
  if (type == 1) {
    if (SUCCEEDED(source->QueryInterface(IID_IAudioDevice, &dev)) && dev) {
      stmId = static_cast<IAudioDevice*>(dev)->GetStreamID();
      static_cast<IAudioDevice*>(dev)->Release();
    } else {
      AVNET_LOG(2, "WAR:CMultiAVMPImpl::AddSource Query Audio Device Fail!\n");
    }
  } else {
    if (SUCCEEDED(source->QueryInterface(IID_IVideoDevice, &dev)) && dev) {
      stmId = static_cast<IVideoDevice*>(dev)->GetStmID();
      static_cast<IVideoDevice*>(dev)->Release();
    } else {
      AVNET_LOG(2, "WAR:CMultiAVMPImpl::AddSource Query Video Device Fail!\n");
    }
  }

  const std::string userId = connection_->GetUserId();
  const uint32_t loginMode = connection_->GetServerType();
  // Session types above 2 fall back to 1, the type the shorter overload passes.
  CMediaSender* sender = new CMediaSender(sessionType > 2 ? 1 : sessionType, qosMonitor_);
  sender->m_srcUserId = userId;
  sender->m_mediaType = type;
  sender->m_mediaId = mediaId;
  sender->stmid = stmId;
  sender->SetLinkWatch(&linkWatch_);
  sender->Initialize(&global_, sessionConfig_);
  // A server type other than KVP_SERVER_GW counts as a platform login. The same test below decides
  // whether the grant's stream server or the connection's own server address is used.
  sender->SetPlatformLogin(loginMode != nerova::KVP_SERVER_GW);
  sender->SetKvpAv(kvpAv_);
  static_cast<CMediaSession*>(sender)->SetKvpAv(kvpAv_);

  bool ok = false;
  void* enc = nullptr;
  if (type == 1) {
    if (FAILED(source->QueryInterface(IID_IAudioEncSource, &enc)) || !enc) {
      AVNET_LOG(2, "ERR:CMultiAVMPImpl::AddSource Query Audio Enc Source Fail!\n");
    } else {
      ok = sender->InitAudio(static_cast<IAudioEncSource*>(enc));
      if (!ok) AVNET_LOG(2, "ERR:CMultiAVMPImpl::AddSource InitAudio Fail!\n");
      static_cast<IAudioEncSource*>(enc)->Release();
    }
  } else {
    if (FAILED(source->QueryInterface(IID_IVideoEncSource, &enc)) || !enc) {
      AVNET_LOG(2, "ERR:CMultiAVMPImpl::AddSource Query Video Enc Source Fail!\n");
    } else {
      ok = sender->InitVideo(static_cast<IVideoEncSource*>(enc));
      if (!ok) AVNET_LOG(2, "ERR:CMultiAVMPImpl::AddSource InitVideo Fail!\n");
      static_cast<IVideoEncSource*>(enc)->Release();
    }
  }
  // The sender is not yet listed and no reference on the source has been kept, so deleting it
  // undoes everything.
  if (!ok) {
    delete sender;
    AVNET_LOG(2,
              "ERR:CMultiAVMPImpl::AddSource add sorce fail,MediaType = %d,\t\t\t\t\t\tMediaID = %s,Source = %p.\n",
              type, mediaId, static_cast<void*>(source));
    return E_FAIL;
  }
  IMediaDataSink* sink = nullptr;
  void* sinkContext = nullptr;
  GetProcessorSink(&sink, &sinkContext);
  if (sink) sender->SetDataSink(sink, sinkContext);

  WBASELIB::WAutoLock guard(&senders_.GetLock());
  // Two callers may have raced past the first look-up: keep the first sender.
  if (senders_.FindSender(type, mediaId)) {
    delete sender;
    return S_OK;
  }
  // The list's reference on the source. RemoveSource gets it back from RemoveSender and releases
  // it after sending has stopped.
  source->AddRef();
  senders_.AddSender(sender, source);

  StreamGrant grant;
  // Looked up after the sender is listed and with the senders' lock still held. This nests
  // grantLock_ inside the senders' lock; code holding grantLock_ must therefore never take the
  // senders' lock.
  if (!FindGrant(type, mediaId, &grant)) return S_OK;
  sender->m_channelId = grant.channelId;
  sender->m_checkCode = grant.checkCode;
  const uint16_t appId = connection_->GetDestAppId();
  if (loginMode == nerova::KVP_SERVER_GW) {
    const std::string link = ServerAddrLink();
    if (monitor_) monitor_->AddStreamInfo(stmId, userId.c_str(), type, mediaId, "", 0);
    sender->StartSession(appId, link.c_str(), ListenIdFor(type));
  } else {
    const std::string loginText = LoginText();
    sender->SetLoginInfo(grant.streamId.c_str(), grant.publishToken.c_str(), loginText.c_str(),
                         grant.streamServer.c_str(), 0);
    if (monitor_) monitor_->AddStreamInfo(stmId, userId.c_str(), type, mediaId, grant.streamId.c_str(), 0);
    sender->StartSession(appId, grant.streamServer.c_str(), ListenIdFor(type));
  }
  return S_OK;
}

// The sender leaves the list first, so that a later tick or grant no longer finds it, and is then
// stopped and deleted. The stored grant stays, so adding the same type and media id again starts
// at once. Removing an unknown stream counts as success.
HRESULT CMultiAVMPImpl::RemoveSource(uint8_t type, const char* mediaId) {
  mediaId = Safe(mediaId);
  AVNET_LOG(2, "RemoveSource,MediaType = %d,MediaID = %s.\n", type, mediaId);
  IUnknown* source = nullptr;
  CMediaSender* sender = senders_.RemoveSender(type, mediaId, &source);
  if (!sender) return S_OK;
  if (monitor_) monitor_->RemoveStreamInfo(sender->stmid);
  sender->StopSend();
  if (source) source->Release();
  delete sender;
  return S_OK;
}

HRESULT CMultiAVMPImpl::RemoveAllSource() {
  senders_.Clear();
  // 0 matches the last argument that the senders' AddStreamInfo calls pass; receivers pass 1, so
  // their records are not meant here. Stored grants are kept as well.
  if (monitor_) monitor_->RemoveStreamInfoByKind(0);
  return S_OK;
}

HRESULT CMultiAVMPImpl::EnableWinSizeAdaptive(uint8_t type, const char* mediaId, bool enable) {
  mediaId = Safe(mediaId);
  AVNET_LOG(2, "EnableWinSizeAdaptive,MediaType = %d,MediaID = %s,Enable = %d.\n", type, mediaId, enable ? 1 : 0);
  if (!WithSender(senders_, type, mediaId, [&](CMediaSender* s) { s->EnableWinSizeAdaptive(enable); })) {
    AVNET_LOG(2, "ERR:CMultiAVMPImpl::EnableWinSizeAdaptive Fail,MediaType = %d,\t\t\tMediaID = %s,Enable = %d.\n",
              type, mediaId, enable ? 1 : 0);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CMultiAVMPImpl::SetVideoSourceMaxParam(const char* mediaId, const VideoMaxParam* param) {
  if (!param) return E_POINTER;
  mediaId = Safe(mediaId);
  AVNET_LOG(2, "SetVideoSourceMaxParam MediaID[%s] w[%d] h[%d] fr[%d] br[%d bps].\n", mediaId, param->nMaxWidth,
            param->nMaxHeight, param->nMaxFrameRate, param->nMaxBitrate);
  // Type 2 is fixed, so a VNC sender with the same media id is not touched.
  if (!WithSender(senders_, 2, mediaId, [&](CMediaSender* s) {
        s->SetVideoSourceMaxParam(param->nMaxWidth, param->nMaxHeight, param->nMaxFrameRate);
      })) {
    AVNET_LOG(2, "ERR:CMultiAVMPImpl::SetVideoSourceMaxParam MediaID[%s] Not Exist.\n", mediaId);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CMultiAVMPImpl::EnableSend(uint8_t type, const char* mediaId, bool enable) {
  mediaId = Safe(mediaId);
  AVNET_LOG(2, "EnableSend,MediaType = %d,MediaID = %s,Enable = %d.\n", type, mediaId, enable ? 1 : 0);
  if (!WithSender(senders_, type, mediaId, [&](CMediaSender* s) { s->EnableSend(enable); })) {
    AVNET_LOG(2, "ERR:CMultiAVMPImpl::EnableSend MediaID[%s] Not Exist.\n", mediaId);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CMultiAVMPImpl::StartRecvMedia(const char* userId, uint8_t type, const char* mediaId, uint32_t renderId) {
  return StartRecvMedia(userId, type, mediaId, renderId, 1);
}

// Lists a receiver and asks the platform for the stream; the session itself starts when the answer
// reaches OnRecvReply. A second call for the same user, type and media id fails, unlike AddSource,
// which reports success for a repeat.
HRESULT CMultiAVMPImpl::StartRecvMedia(const char* userId, uint8_t type, const char* mediaId, uint32_t renderId,
                                       uint32_t sessionType) {
  userId = Safe(userId);
  mediaId = Safe(mediaId);
  AVNET_LOG(2, "StartRecvMedia RemoteUserID[%s] MediaType[%d] MediaID[%s] RenderID[%d].\n", userId, type, mediaId,
            renderId);
  if (receivers_.FindReceiver(userId, type, mediaId)) {
    AVNET_LOG(2,
              "ERR:CMultiAVMPImpl::StartRecvMedia,Receiver has been existed,\t\t\tRemoteUserID = %s,MediaType = "
              "%d,MediaID = %s.\n",
              userId, type, mediaId);
    return E_FAIL;
  }
  if (!connection_) return E_FAIL;
  const std::string ownUserId = connection_->GetUserId();
  uint32_t stmId = 0;
  if (type == 1) {
    if (global_.m_pAudioDevice) {
      stmId = global_.m_pAudioDevice->GetSourceStreamID(renderId);
      // Playback has a stream id of its own besides that of the remote source, and it is recorded
      // under the local user with an empty media id.
      if (monitor_) monitor_->AddStreamInfo(global_.m_pAudioDevice->GetPlayStreamID(), ownUserId.c_str(), 1, "", "", 1);
    }
  } else if (type == 2) {
    if (global_.m_pVideoRenderManager) stmId = global_.m_pVideoRenderManager->GetRenderStreamID(renderId);
  } else if (type == 0) {
    AVNET_LOG(2, "%s# MediaType = %s, dwStmID = %u\n", "StartRecvMedia2", MediaTypeName(type), 0u);
  } else {
    AVNET_LOG(2, "ERR:CMultiAVMPImpl::StartRecvMedia MediaType[%d] Error.\n", type);
    return E_FAIL;
  }
  // A missing stream id is logged and does not stop the request. Type 0 comes here with 0 in each
  // case, since its branch looks up no id.
  if (stmId == 0) {
    AVNET_LOG(2,
              "ERR:CMultiAVMPImpl::StartRecvMedia Get Stm Fail, RemoteUserID[%s] MediaType[%d]\t\t\t MediaID[%s] "
              "RenderID[%d] RenderM[%p] AudioD[%p].\n",
              userId, type, mediaId, renderId, static_cast<void*>(global_.m_pVideoRenderManager),
              static_cast<void*>(global_.m_pAudioDevice));
  }

  CMediaReceiver* receiver = new CMediaReceiver(sessionType > 2 ? 1 : sessionType, qosMonitor_);
  receiver->m_srcUserId = userId;
  receiver->m_mediaType = type;
  receiver->m_mediaId = mediaId;
  receiver->stmid = stmId;
  receiver->SetRenderId(renderId);
  receiver->SetLinkWatch(&linkWatch_);
  receiver->Initialize(&global_, sessionConfig_);
  receiver->SetKvpAv(kvpAv_);
  IMediaDataSink* sink = nullptr;
  void* sinkContext = nullptr;
  GetProcessorSink(&sink, &sinkContext);
  if (sink) receiver->SetDataSink(sink, sinkContext);
  // Connect timing begins before the receiver is listed, because OnTick checks the timeout of the
  // receivers it finds in the list.
  receiver->MarkConnectStart();

  {
    WBASELIB::WAutoLock guard(&receivers_.GetLock());
    // A concurrent caller may have added the same stream meanwhile.
    if (receivers_.FindReceiver(userId, type, mediaId)) {
      delete receiver;
      return E_FAIL;
    }
    receivers_.AddReceiver(receiver);
  }
  // Sent once the receiver is listed and its lock released. OnRecvReply takes that lock and
  // ignores an answer for which it finds no receiver, so asking earlier could lose the answer. The
  // 1 asks to start; StopRecvMedia passes 0.
  if (kvpAv_) kvpAv_->RecvOperate(type, mediaId, connection_->GetGroupId().c_str(), ownUserId.c_str(), 1, userId);
  return S_OK;
}

HRESULT CMultiAVMPImpl::StopRecvMedia(const char* userId, uint8_t type, const char* mediaId) {
  userId = Safe(userId);
  mediaId = Safe(mediaId);
  AVNET_LOG(2, "StopRecvMedia,RemoteUserID = %s,MediaType = %d, MediaID = %s.\n", userId, type, mediaId);
  // Taken off the list before anything else, so that a late reply from the platform finds no
  // receiver and cannot start a session on one about to be deleted.
  CMediaReceiver* receiver = receivers_.RemoveReceiver(userId, type, mediaId);
  if (!receiver) return S_OK;
  if (kvpAv_ && connection_) {
    kvpAv_->RecvOperate(type, mediaId, connection_->GetGroupId().c_str(), connection_->GetUserId().c_str(), 0,
                        userId);
  }
  if (monitor_) monitor_->RemoveStreamInfo(receiver->stmid);
  receiver->Stop();
  delete receiver;
  return S_OK;
}

HRESULT CMultiAVMPImpl::PauseRecvMedia(const char* userId, uint8_t type, const char* mediaId, bool pause) {
  userId = Safe(userId);
  mediaId = Safe(mediaId);
  AVNET_LOG(2, "PauseRecvMedia,RemoteUserID = %s,MediaType = %d, MediaID = %s,Pause = %d.\n", userId, type, mediaId,
            pause ? 1 : 0);
  WBASELIB::WAutoLock guard(&receivers_.GetLock());
  CMediaReceiver* receiver = receivers_.FindReceiver(userId, type, mediaId);
  if (!receiver) return S_OK;
  const bool was = receiver->IsPaused();
  receiver->SetPause(pause);
  // The platform is told only when the state changes, so repeating a call sends nothing. The
  // receiver's own flag is set in either case.
  if (was != pause && kvpAv_ && connection_) {
    kvpAv_->PauseRecv(type, mediaId, connection_->GetGroupId().c_str(), connection_->GetUserId().c_str(), userId,
                      pause ? 1 : 0);
  }
  return S_OK;
}

HRESULT CMultiAVMPImpl::SetDataSink(const char* userId, void* context, uint8_t type, const char* mediaId,
                                    IMediaDataSink* sink) {
  userId = Safe(userId);
  mediaId = Safe(mediaId);
  AVNET_LOG(2, "SetDataSink,UserID = %s,MediaType = %d, MediaID = %s,Sink = %p.\n", userId, type, mediaId,
            static_cast<void*>(sink));
  // User "0" stands for all streams; type and media id are then ignored. The sink is remembered
  // for streams created later and also handed to those already present.
  if (std::strcmp(userId, "0") == 0) {
    {
      WBASELIB::WAutoLock guard(&sinkLock_);
      dataSink_ = sink;
      sinkContext_ = context;
    }
    senders_.SetDataSinkAll(sink, context);
    receivers_.SetDataSinkAll(sink, context);
  } else if (connection_ && connection_->GetUserId() == userId) {
    senders_.SetDataSink(type, mediaId, sink, context);
  } else {
    receivers_.SetDataSink(userId, type, mediaId, sink, context);
  }
  return S_OK;
}

HRESULT CMultiAVMPImpl::GetQosState(MultiavQosState* state) {
  if (!state) return E_POINTER;
  *state = MultiavQosState();
  // Down is measured on the receivers and up on the senders. The two are collected one after the
  // other, so they do not describe exactly the same instant.
  LossRates down;
  receivers_.GetLostRate(&down);
  LossRates up;
  senders_.GetLostRate(&up);
  state->nDownMaxLostRate = down.nMaxLostRate;
  state->nDownMinLostRate = down.nMinLostRate;
  state->nDownAvgLostRate = down.nAvgLostRate;
  state->nUpMaxLostRate = up.nMaxLostRate;
  state->nUpMinLostRate = up.nMinLostRate;
  state->nUpAvgLostRate = up.nAvgLostRate;
  return S_OK;
}

HRESULT CMultiAVMPImpl::EnableReuseUdpPort(bool enable) {
  AVNET_LOG(2, "INF:CMultiAVMPImpl::EnableReuseUdpPort Enable[%d].\n", enable ? 1 : 0);
  reuseUdpPort_.store(enable);
  return S_OK;
}

HRESULT CMultiAVMPImpl::WriteMediaSample(const char* userId, uint8_t type, const char* mediaId,
                                         const uint8_t* data, uint32_t length) {
  // Injecting media bypasses the platform's permission: tests only.
  if (!MediaTestHooksEnabled()) return kAccessDenied;
  userId = Safe(userId);
  mediaId = Safe(mediaId);
  WBASELIB::WAutoLock guard(&receivers_.GetLock());
  CMediaReceiver* receiver = receivers_.FindReceiver(userId, type, mediaId);
  if (!receiver) {
    AVNET_LOG(2, "ERR:CMultiAVMPImpl::WriteMediaSample FindReceiver(%s,%d,%s) Fail!\n", userId, type, mediaId);
    return E_FAIL;
  }
  if (!data || length == 0) return E_FAIL;
  if (type == 1) return static_cast<HRESULT>(receiver->HandleAudioSample(data, length));
  if (type == 2) return receiver->HandleVideoSample(data, length);
  // Type 0 ends here even when its receiver exists, since samples can be injected only for audio
  // and video.
  return E_FAIL;
}

HRESULT CMultiAVMPImpl::SimulationLogin(const char* userId, uint8_t type, const char* mediaId) {
  // Faking a login bypasses the media server: tests only.
  if (!MediaTestHooksEnabled()) return kAccessDenied;
  userId = Safe(userId);
  mediaId = Safe(mediaId);
  WBASELIB::WAutoLock guard(&receivers_.GetLock());
  CMediaReceiver* receiver = receivers_.FindReceiver(userId, type, mediaId);
  if (!receiver) {
    AVNET_LOG(2, "ERR:CMultiAVMPImpl::SimulationLogin FindReceiver(%s,%d,%s) Fail", userId, type, mediaId);
    return E_FAIL;
  }
  receiver->OnLoginResult(true);
  return S_OK;
}

// ---- the platform's grants and replies ----

void CMultiAVMPImpl::OnSendGrant(bool streamForm, uint8_t type, const char* mediaId, uint32_t channelId,
                                 uint32_t checkCode, bool send, const char* streamServer, const char* streamId,
                                 const char* publishToken) {
  // Common path of both grant callbacks: the channel form carries a channel id and check code, the
  // stream form a server, stream id and token. The grant table is updated first, whether or not
  // there is a sender; then an existing sender is started or stopped.
  mediaId = Safe(mediaId);
  if (!connection_) return;
  const uint32_t loginMode = connection_->GetServerType();
  if (send) {
    StreamGrant grant;
    grant.mediaType = type;
    grant.mediaId = mediaId;
    if (streamForm) {
      // On a GW server the grant is stored without stream details. It still counts as permission,
      // and its empty server makes OnTick fall back to the connection's server address.
      if (loginMode != nerova::KVP_SERVER_GW) {
        grant.streamId = Safe(streamId);
        grant.publishToken = Safe(publishToken);
        grant.streamServer = Safe(streamServer);
      }
    } else {
      grant.channelId = channelId;
      grant.checkCode = checkCode;
    }
    // Stored before the sender is looked up, while AddSource lists its sender before it looks for
    // a grant. Whichever thread comes first, one of the two sees both sender and grant and starts
    // the session; reversing either order could leave a granted stream unstarted.
    StoreGrant(grant);
  } else {
    RemoveGrant(type, mediaId);
  }

  const std::string userId = connection_->GetUserId();
  const uint16_t appId = connection_->GetDestAppId();
  WBASELIB::WAutoLock guard(&senders_.GetLock());
  CMediaSender* sender = senders_.FindSender(type, mediaId);
  // Also reached when the grant comes before AddSource. The grant stored above then starts the
  // sender once the source is added.
  if (!sender) {
    AVNET_LOG(2, "ERROR: mediasender has been removed, bMediaType %d, strMediaId %s", type, mediaId);
    return;
  }
  if (!streamForm) {
    if (monitor_) monitor_->AddStreamInfo(sender->stmid, userId.c_str(), type, mediaId, "", 0);
    const std::string guid = connection_->GetGroupId();
    if (send) {
      sender->m_channelId = channelId;
      sender->m_checkCode = checkCode;
      if (kvpAv_) kvpAv_->EnableSend(type, mediaId, guid.c_str(), userId.c_str(), 1);
      // Session id 0 means that no session is open. A repeated grant refreshes the channel id and
      // check code but does not start a second session.
      if (sender->GetSessionId() == 0) {
        const std::string link = ServerAddrLink();
        sender->StartSession(appId, link.c_str(), ListenIdFor(type));
      }
    } else {
      if (kvpAv_) kvpAv_->EnableSend(type, mediaId, guid.c_str(), userId.c_str(), 0);
      sender->StopSend();
    }
    return;
  }
  sender->SetPlatformLogin(loginMode != nerova::KVP_SERVER_GW);
  const std::string loginText = LoginText();
  // Set before StartSession, and also on withdrawal, where the last argument becomes 0 and the
  // sender is stopped below.
  sender->SetLoginInfo(Safe(streamId), Safe(publishToken), loginText.c_str(), Safe(streamServer), send ? 1 : 0);
  if (monitor_) monitor_->AddStreamInfo(sender->stmid, userId.c_str(), type, mediaId, Safe(streamId), 0);
  if (!send) {
    sender->StopSend();
  } else if (sender->GetSessionId() == 0) {
    sender->StartSession(appId, Safe(streamServer), ListenIdFor(type));
  }
}

void CMultiAVMPImpl::OnSendEnable(uint8_t mediaType, const char* mediaId, uint32_t channelId, uint32_t checkCode,
                                  bool send) {
  OnSendGrant(false, mediaType, mediaId, channelId, checkCode, send, nullptr, nullptr, nullptr);
}

void CMultiAVMPImpl::OnMediaSendReq(uint8_t mediaType, const char* mediaId, bool send, const char* streamServer,
                                    const char* streamId, const char* publishToken) {
  OnSendGrant(true, mediaType, mediaId, 0, 0, send, streamServer, streamId, publishToken);
}

void CMultiAVMPImpl::OnRecvReply(bool streamForm, uint32_t result, const char* srcUserId, uint8_t type,
                                 const char* mediaId, uint32_t channelId, uint32_t checkCode, bool recv,
                                 const char* streamServer, const char* streamId, const char* subscribeToken) {
  srcUserId = Safe(srcUserId);
  mediaId = Safe(mediaId);
  if (!connection_) return;
  // Kept to the end of the method, since the receiver is a raw pointer used through StartSession
  // and StartRecv.
  WBASELIB::WAutoLock guard(&receivers_.GetLock());
  CMediaReceiver* receiver = receivers_.FindReceiver(srcUserId, type, mediaId);
  if (!receiver) return;
  // Looked at before the result, so an answer to a stop request resets the connect state even if
  // it carries an error.
  if (!recv) {
    receiver->ResetConnect();
    return;
  }
  // No new request is sent from here. OnTick is what asks again, for receivers whose
  // IsReconnectFailed is true.
  if (result != 0) {
    receiver->MarkConnectFailed();
    return;
  }
  const uint16_t appId = connection_->GetDestAppId();
  bool started;
  if (!streamForm) {
    const std::string link = ServerAddrLink();
    // The channel id and check code reach the receiver through StartRecv,
    // which its session waits for before logging in.
    if (monitor_) monitor_->AddStreamInfo(receiver->stmid, srcUserId, type, mediaId, "", 1);
    started = receiver->StartSession(appId, link.c_str(), ListenIdFor(type));
  } else {
    receiver->SetPlatformLogin(connection_->GetServerType() != nerova::KVP_SERVER_GW);
    const std::string loginText = LoginText();
    receiver->SetLoginInfo(Safe(streamId), Safe(subscribeToken), loginText.c_str(), Safe(streamServer), 0);
    if (monitor_) monitor_->AddStreamInfo(receiver->stmid, srcUserId, type, mediaId, Safe(streamId), 1);
    started = receiver->StartSession(appId, Safe(streamServer), ListenIdFor(type));
  }
  if (started) {
    if (streamForm) {
      // Zeros, because the stream form has no channel id or check code; its stream id and token
      // were handed over by SetLoginInfo.
      receiver->StartRecv(0, 0);
    } else {
      receiver->StartRecv(channelId, checkCode);
    }
  } else if (streamForm) {
    AVNET_LOG(2, "Receiver connect failed,recv = %d, strmID = %s,srcuserid = %s,mediaid = %s,mediatype = %d", 1,
              Safe(streamId), srcUserId, mediaId, type);
  } else {
    AVNET_LOG(2, "Receiver connect failed,recv = %d, channelid = %d,srcuserid = %s,mediaid = %s,mediatype = %d", 1,
              channelId, srcUserId, mediaId, type);
  }
}

void CMultiAVMPImpl::OnRecvRep(uint32_t result, const char* srcUserId, uint8_t mediaType, const char* mediaId,
                               uint32_t channelId, uint32_t checkCode, bool recv) {
  // Logged before OnRecvReply replaces null strings, so Safe is needed here as well.
  AVNET_LOG(2, "OnRecvRep,recv = %d, channelid = %d,srcuserid = %s,mediaid = %s,mediatype = %d, result = %d",
            recv ? 1 : 0, channelId, Safe(srcUserId), Safe(mediaId), mediaType, static_cast<int>(result));
  OnRecvReply(false, result, srcUserId, mediaType, mediaId, channelId, checkCode, recv, nullptr, nullptr, nullptr);
}

void CMultiAVMPImpl::OnRecvOperateRep(uint32_t result, const char* srcUserId, uint8_t mediaType,
                                      const char* mediaId, bool recv, const char* streamServer, const char* streamId,
                                      const char* subscribeToken) {
  OnRecvReply(true, result, srcUserId, mediaType, mediaId, 0, 0, recv, streamServer, streamId, subscribeToken);
}

void CMultiAVMPImpl::OnPauseRecvRep(uint8_t result, const char* srcUserId, uint8_t mediaType, const char* mediaId,
                                    bool pause) {
  (void)result;
  (void)pause;
  receivers_.FindReceiver(Safe(srcUserId), mediaType, Safe(mediaId));
}

void CMultiAVMPImpl::OnTick() {
  // Runs before the status checks, so that changes of the link are still told while the connection
  // is missing or not logged in.
  linkWatch_.Tick();
  if (!connection_) return;
  const uint32_t status = connection_->GetStatus();
  const uint32_t mode = connection_->GetServerType();
  // On a CP server, streams are worked on only after the group is joined; on other servers the
  // login is enough.
  const uint32_t ready = mode == nerova::KVP_SERVER_CP ? nerova::kKvpStatusGroupJoined : nerova::kKvpStatusLoggedIn;
  if (status != ready) return;
  {
    WBASELIB::WAutoLock guard(&receivers_.GetLock());
    std::string guid;
    std::string ownUserId;
    for (CMediaReceiver* receiver : receivers_) {
      receiver->TryLogin();
      receiver->CheckConnectTimeout();
      if (!receiver->IsReconnectFailed()) continue;
      AVNET_LOG(2, "start to reconnect receiver: srcuserid:%s, meidatype:%d, mediaid:%s",
                receiver->m_srcUserId.c_str(), receiver->m_mediaType, receiver->m_mediaId.c_str());
      // The old session is stopped before the platform is asked again. The new one starts in
      // OnRecvReply when the answer arrives, not in this loop.
      receiver->Stop();
      // The ids are fetched when the first receiver needs a reconnect and then reused, so a tick
      // with nothing to reconnect does not ask for them.
      if (guid.empty()) {
        guid = connection_->GetGroupId();
        ownUserId = connection_->GetUserId();
      }
      // Connect timing restarts only if the request went out. After a failed request the receiver
      // is not marked as connecting.
      if (kvpAv_ && kvpAv_->RecvOperate(receiver->m_mediaType, receiver->m_mediaId.c_str(), guid.c_str(),
                                        ownUserId.c_str(), 1, receiver->m_srcUserId.c_str())) {
        receiver->MarkConnectStart();
      }
    }
  }
  // The receivers' lock ended with the block above, so a tick never holds both list locks at once.
  WBASELIB::WAutoLock guard(&senders_.GetLock());
  for (CMediaSender* sender : senders_) {
    sender->TryLogin();
    // A stream that was carried and whose session closed (its server went
    // away and did not take the session back) is started again while its
    // grant stands; nothing else would start it, and its pictures would
    // stop for good.
    if (sender->GetSessionId() != 0 || !sender->HasLoggedIn()) continue;
    StreamGrant grant;
    // Without a grant the sender stays idle: it was withdrawn, and a new one will start the sender
    // through OnSendGrant.
    if (!FindGrant(sender->m_mediaType, sender->m_mediaId.c_str(), &grant)) continue;
    // Channel-form grants and those stored on a GW server have no stream server, so they use the
    // connection's address.
    const std::string link = grant.streamServer.empty() ? ServerAddrLink() : grant.streamServer;
    AVNET_LOG(2, "start to reconnect sender: meidatype:%d, mediaid:%s", sender->m_mediaType,
              sender->m_mediaId.c_str());
    sender->StartSession(connection_->GetDestAppId(), link.c_str(), ListenIdFor(sender->m_mediaType));
  }
}

// ---- connection events ----

void CMultiAVMPImpl::OnLoginResult(int32_t code, const char*, const char*, const char*) {
  // Login and group join both lead here. The second of the two finds the ports open and changes
  // nothing, or tries again for a port that failed the first time.
  if (code == nerova::kKvpCodeOk) CheckAllocNetResource();
}

void CMultiAVMPImpl::OnJoinGroupResult(int32_t code) {
  if (code == nerova::kKvpCodeOk) CheckAllocNetResource();
}

void CMultiAVMPImpl::OnLeaveGroupResult(int32_t code) {
  // After a failed leave the group is still joined, so its media is kept.
  if (code == nerova::kKvpCodeOk) ClearResource();
}

// Whatever the reason, nothing of the meeting's media outlives the login.
void CMultiAVMPImpl::OnLogouted(int32_t) { ClearResource(); }

HRESULT CMultiAVMPImpl::SetMediaLinkNotify(IMediaLinkNotify* notify) {
  // Senders and receivers report to the same watch, so this one notify covers both directions.
  linkWatch_.SetNotify(notify);
  return 0;
}

// Lets the reconnect go ahead without touching any stream. Senders and receivers stay listed, and
// OnTick takes up its work on them once the status is ready again.
int32_t CMultiAVMPImpl::OnReconnectStart() { return nerova::kKvpReconnectGo; }

void CMultiAVMPImpl::OnReconnectSucess() {}

void CMultiAVMPImpl::OnReconnectFailed(int32_t, const char*) {}

void CMultiAVMPImpl::OnGroupUserJoined(const char*) {}

void CMultiAVMPImpl::OnGroupUserLeaved(const char*) {}

void CMultiAVMPImpl::OnGroupMediaList(const std::vector<std::string>&, const std::vector<nerova::KvpMediaItem>&,
                                      bool) {}

// ---- listen ports and resources ----

void CMultiAVMPImpl::CheckAllocNetResource() {
  AVNET_LOG(2, "CheckAllocNetResource");
  ISessionManager2* sm = global_.m_pSessionManager;
  if (!sm) return;
  // Login and join events may both ask for ports. The lock makes the second wait and then see the
  // ids stored by the first, so no port is opened twice.
  WBASELIB::WAutoLock guard(&listenLock_);
  uint32_t port = kFirstListenPort;
  if (audioListenId_.load() == 0) {
    uint32_t id = 0;
    // The port counter is shared with the video search and moves on after a success too. If 10000
    // is taken and 10001 is free, audio gets 10001 and video starts at 10002. If audio uses up the
    // range, port stands at 20000 and the video loop does not run.
    for (; port < kListenPortBound && id == 0; ++port) id = sm->StartUdpListen(0, static_cast<uint16_t>(port), 0);
    if (id == 0) AVNET_LOG(2, "ERR Create Audio Udp Listen Port Failed");
    // After a failure 0 is stored, so ListenIdFor offers no shared port and the next call of this
    // method searches again.
    audioListenId_.store(id);
  }
  if (videoListenId_.load() == 0) {
    uint32_t id = 0;
    for (; port < kListenPortBound && id == 0; ++port) id = sm->StartUdpListen(0, static_cast<uint16_t>(port), 0);
    if (id == 0) AVNET_LOG(2, "ERR Create Video Udp Listen Port Failed");
    videoListenId_.store(id);
  }
}

void CMultiAVMPImpl::CloseListens() {
  WBASELIB::WAutoLock guard(&listenLock_);
  ISessionManager2* sm = global_.m_pSessionManager;
  // Taking the id and setting it to 0 in one step means that a session started from now on is not
  // given a port about to close, and that a second call stops nothing twice.
  const uint32_t audio = audioListenId_.exchange(0);
  const uint32_t video = videoListenId_.exchange(0);
  if (sm && audio) sm->StopUdpListen(audio);
  if (sm && video) sm->StopUdpListen(video);
}

void CMultiAVMPImpl::ClearResource() {
  AVNET_LOG(2, "ClearResource");
  // Streams go before the listen ports, since their sessions may be using them. Calling this again
  // on an empty state does no harm, which matters because the destructor runs it even after a
  // logout has done so.
  receivers_.Clear();
  senders_.Clear();
  if (monitor_) monitor_->RemoveStreamInfoByKind(2);
  CloseListens();
  {
    WBASELIB::WAutoLock guard(&sinkLock_);
    // The sink for all streams is forgotten too and has to be set again after the next login.
    dataSink_ = nullptr;
    sinkContext_ = nullptr;
  }
  WBASELIB::WAutoLock guard(&grantLock_);
  // Grants belong to the login that brought them; a stream added after the next login has to wait
  // for a new one.
  grants_.clear();
}

}  // namespace wmultiavmp
