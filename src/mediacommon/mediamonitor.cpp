#include "mediacommon/mediamonitor.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/componentids.h"
#include "framework/wtime.h"
#include "mediacommon/devlog.h"

// The neighbours are reached only through their interfaces (no link-time
// dependency on the framework object, which sits above this module).
#include "framework/monitoragentintf.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/wnetwork.h"

namespace monitor {

namespace {

constexpr HRESULT kOk = 0;
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
// The "ac" of the records: the version of this program, as everywhere it
// names itself.
constexpr const char* kVersionText = KORVANA_VERSION_TEXT;
constexpr uint32_t kInitializedType = 4;
// Purge of removed streams starts when the table holds more than this many.
constexpr size_t kPurgeThreshold = 999;
constexpr uint32_t kRemovedKeepMs = 10000;

uint32_t MonotonicClock(void*) { return WBASELIB::GetTickMs(); }

// Copies a fixed-size C text field without reading past its end.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

// One record under construction. The buffer and writer are per thread and
// reused, so a report allocates nothing once the buffer has grown.
class CMonitor::Record {
 public:
  Record() {
    buffer().Clear();
    writer().Reset(buffer());
    writer().StartObject();
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  Record& Str(const char* key, const char* value) {
    writer().Key(key);
    writer().String(value ? value : "");
    return *this;
  }
  Record& Str(const char* key, const std::string& value) {
    writer().Key(key);
    writer().String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    return *this;
  }
  Record& Int(const char* key, int32_t value) {
    writer().Key(key);
    writer().Int(value);
    return *this;
  }
  Record& Uint(const char* key, uint32_t value) {
    writer().Key(key);
    writer().Uint(value);
    return *this;
  }
  Record& Real(const char* key, double value) {
    writer().Key(key);
    writer().Double(value);
    return *this;
  }
  const char* Finish() {
    writer().EndObject();
    return buffer().GetString();
  }

 private:
  static rapidjson::StringBuffer& buffer() {
    thread_local rapidjson::StringBuffer b;
    return b;
  }
  static rapidjson::Writer<rapidjson::StringBuffer>& writer() {
    thread_local rapidjson::Writer<rapidjson::StringBuffer> w;
    return w;
  }
};

CMonitor::CMonitor(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("Monitor", outer, factory), clock_(&MonotonicClock) {
  streams_.max_load_factor(1.0f);
}

CMonitor::~CMonitor() {
  Uninitialize();
  {
    WBASELIB::WAutoLock guard(&sinkLock_);
    sinks_.clear();
  }
  Stop();
}

HRESULT CMonitor::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IMonitor) return GetInterface(static_cast<IMonitor*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

void CMonitor::SetAgentLink(IMonitorAgentLink* agent) {
  WBASELIB::WAutoLock guard(&tableLock_);
  agentSource_ = agent;
}

void CMonitor::SetUserDataChecker(IUserDataCheckerAgent* checker) {
  WBASELIB::WAutoLock guard(&tableLock_);
  checker_ = checker;
}

void CMonitor::SetClock(ClockFn clock, void* ctx) {
  WBASELIB::WAutoLock guard(&tableLock_);
  clock_ = clock ? clock : &MonotonicClock;
  clockCtx_ = ctx;
}

void CMonitor::SetTrafficSource(TrafficReadFn reader, void* ctx) {
  trafficReader_ = reader;
  trafficCtx_ = ctx;
}

namespace {

// Queries the owner for one of its services; null when there is no owner or
// it does not answer the id.
template <typename T>
T* QueryOwner(IComponentFactory* owner, REFIID iid, HRESULT* hr) {
  void* p = nullptr;
  *hr = kFail;
  if (!owner) return nullptr;
  const HRESULT q = owner->QueryInterface(iid, &p);
  if (q != S_OK || !p) {
    *hr = q != S_OK ? q : kFail;
    return nullptr;
  }
  *hr = S_OK;
  return static_cast<T*>(p);
}

}  // namespace

bool CMonitor::FrameworkAgentLink::Start(const char* host, uint16_t port, const char* appid, const char* token,
                                         const char* userid) {
  return agent && agent->Start(host, port, appid, token, userid);
}
bool CMonitor::FrameworkAgentLink::Stop() { return agent && agent->Stop(); }
bool CMonitor::FrameworkAgentLink::Report(const char* json, const char* name) {
  return agent && agent->Report(json, name);
}

bool CMonitor::ReadNetworkCounters(void* ctx, TrafficCounters* out) {
  auto* network = static_cast<IWNetwork*>(ctx);
  return network && network->GetStatistics(out->tcp, out->udp) == 0;
}

HRESULT CMonitor::Initialize() {
  if (IsRunning()) {
    WBASELIB::WAutoLock guard(&tableLock_);
    type_ = kInitializedType;
    return kOk;
  }
  IComponentFactory* owner = GetContext();
  HRESULT hr = kOk;
  HRESULT q = kOk;
  // Neighbours a test wired in stay; the rest come from the owner.
  if (!trafficReader_) {
    network_ = QueryOwner<IWNetwork>(owner, IID_IWNetwork, &q);
    if (network_) {
      trafficReader_ = &CMonitor::ReadNetworkCounters;
      trafficCtx_ = network_;
    } else {
      DEV_LOG(2, "QueryInterface IID_IWNetwork Component failed.\n");
      hr = q;
    }
  }
  bool haveChecker;
  {
    WBASELIB::WAutoLock guard(&tableLock_);
    haveChecker = checker_ != nullptr;
  }
  if (hr == kOk && !haveChecker) {
    ownedChecker_ = QueryOwner<IUserDataCheckerAgent>(owner, IID_IUserDataCheckerAgent, &q);
    if (ownedChecker_) {
      WBASELIB::WAutoLock guard(&tableLock_);
      checker_ = ownedChecker_;
    } else {
      DEV_LOG(2, "QueryInterface IID_IUserDataCheckerAgent Component failed.\n");
      hr = q;
    }
  }
  // Without an owner (neighbours wired in) the worker's own once-a-second
  // wake-up takes the samples.
  if (hr == kOk && owner) {
    timerManager_ = QueryOwner<IKvTimerManager>(owner, IID_IKvTimerManager, &q);
    if (!timerManager_) {
      DEV_LOG(2, "QueryInterface IKvTimerManager Component failed.\n");
      hr = q;
    } else if (!(timer_ = timerManager_->CreateTimer())) {
      DEV_LOG(2, "MallocTimer failed.\n");
      hr = kFail;
    }
  }
  if (hr == kOk && !StartThread()) {
    DEV_LOG(2, "StartThread failed.\n");
    hr = kFail;
  }
  if (hr == kOk && timer_) {
    timerNotify_ = KvTimerNotify{};
    timerNotify_.nNotifyMode = WBASE_NOTIFY_FUNCTION;
    timerNotify_.target = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&WBASELIB::PostThreadMsgCallback));
    timerNotify_.msgId = kMsgSampleTraffic;
    timerNotify_.user = static_cast<WBASELIB::WThread*>(this);
    if (!timer_->SetTimer(KV_TIMER_PERIODIC, 1000, timerNotify_)) {
      DEV_LOG(2, "MallocTimer failed.\n");
      hr = kFail;
    }
  }
  // A half-wired monitor holds nothing: a failed Initialize leaves it as
  // before, apart from the type.
  if (hr != kOk) Uninitialize();
  WBASELIB::WAutoLock guard(&tableLock_);
  type_ = kInitializedType;
  return hr;
}

HRESULT CMonitor::Uninitialize() {
  if (timer_) {
    timer_->KillTimer();
    if (timerManager_) timerManager_->ReleaseTimer(timer_);
    timer_.reset();
  }
  StopThread();
  if (timerManager_) {
    timerManager_->Release();
    timerManager_ = nullptr;
  }
  if (network_) {
    if (trafficCtx_ == network_) {
      trafficReader_ = nullptr;
      trafficCtx_ = nullptr;
    }
    network_->Release();
    network_ = nullptr;
  }
  if (ownedChecker_) {
    {
      WBASELIB::WAutoLock guard(&tableLock_);
      if (checker_ == ownedChecker_) checker_ = nullptr;
    }
    ownedChecker_->Release();
    ownedChecker_ = nullptr;
  }
  havePrevCounters_ = false;
  return kOk;
}

uint16_t CMonitor::QuerySessionValue() {
  HRESULT q = kOk;
  ISessionManager2* sm = QueryOwner<ISessionManager2>(GetContext(), IID_ISessionManager2, &q);
  if (!sm) {
    DEV_LOG(2, "QueryInterface IID_ISessionManager2 Component failed.\n");
    return 0;
  }
  const uint16_t value = static_cast<uint16_t>(sm->GetNetType() & 0xFFFF);
  sm->Release();
  return value;
}

uint32_t CMonitor::ThreadProcEx() {
  lastSampleAt_ = Now();
  WBASE_MSG msg{};
  while (!IsStopping()) {
    const uint32_t got = GetMsg(1000, &msg);
    if (got == WBASELIB::WTHREAD_GETMSG_STOP) break;
    if (got == WBASELIB::WTHREAD_GETMSG_OK) {
      if (msg.id == kMsgSampleTraffic) SampleTraffic();
    } else if (Now() - lastSampleAt_ >= 1000) {
      // The once-a-second sample.
      SampleTraffic();
    }
  }
  return 0;
}

void CMonitor::SampleTraffic() {
  lastSampleAt_ = Now();
  TrafficCounters counters;
  if (trafficReader_ && trafficReader_(trafficCtx_, &counters)) OnTrafficSample(counters);
}

uint32_t CMonitor::Now() { return clock_(clockCtx_); }

size_t CMonitor::StreamCount() {
  WBASELIB::WAutoLock guard(&tableLock_);
  return streams_.size();
}

HRESULT CMonitor::SetUserId(const char* duid, const char* gid) {
  WBASELIB::WAutoLock guard(&tableLock_);
  duid_ = duid ? duid : "";
  gid_ = gid ? gid : "";
  return kOk;
}

HRESULT CMonitor::AddStreamInfo(uint32_t id, const char* suid, uint8_t mt, const char* mID, const char* sid,
                                uint32_t kind) {
  WBASELIB::WAutoLock guard(&tableLock_);
  if (streams_.size() > kPurgeThreshold) {
    const uint32_t now = Now();
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (it->second.removed && now - it->second.removedAt > kRemovedKeepMs)
        it = streams_.erase(it);
      else
        ++it;
    }
  }
  StreamEntry& e = streams_[id];
  e.suid = suid ? suid : "";
  e.mt = mt;
  e.mID = mID ? mID : "";
  e.sid = sid ? sid : "";
  e.kind = kind;
  e.removed = false;
  e.removedAt = 0;
  return kOk;
}

HRESULT CMonitor::RemoveStreamInfo(uint32_t id) {
  WBASELIB::WAutoLock guard(&tableLock_);
  auto it = streams_.find(id);
  if (it != streams_.end() && !it->second.removed) {
    it->second.removed = true;
    it->second.removedAt = Now();
  }
  return kOk;
}

HRESULT CMonitor::RemoveStreamInfoByKind(uint32_t kind) {
  WBASELIB::WAutoLock guard(&tableLock_);
  const uint32_t now = Now();
  for (auto& [id, e] : streams_) {
    if (!e.removed && (kind == 2 || e.kind == kind)) {
      e.removed = true;
      e.removedAt = now;
    }
  }
  return kOk;
}

HRESULT CMonitor::Start(const char* host, uint16_t port, const char* appid, const char* token,
                        const char* userid) {
  WBASELIB::WAutoLock guard(&tableLock_);
  if (agent_) return kFail;
  IMonitorAgentLink* link = agentSource_;
  if (!link) {
    HRESULT q = kOk;
    frameworkAgent_.agent = QueryOwner<IMonitorAgent>(GetContext(), IID_IMonitorAgent, &q);
    if (!frameworkAgent_.agent) {
      DEV_LOG(2, "QueryInterface IMonitorAgent Component failed.\n");
      return q;
    }
    link = &frameworkAgent_;
  }
  if (!link->Start(host, port, appid, token, userid)) {
    ReleaseFrameworkAgent();
    return kFail;
  }
  agent_ = link;
  return kOk;
}

HRESULT CMonitor::Stop() {
  WBASELIB::WAutoLock guard(&tableLock_);
  if (!agent_) return kFail;
  if (!agent_->Stop()) DEV_LOG(2, "CMonitor::Stop m_MA Failed!!");
  agent_ = nullptr;
  ReleaseFrameworkAgent();
  return kOk;
}

void CMonitor::ReleaseFrameworkAgent() {
  if (frameworkAgent_.agent) {
    frameworkAgent_.agent->Release();
    frameworkAgent_.agent = nullptr;
  }
}

HRESULT CMonitor::AddMonitorDataSink(IMonitorDataSink* sink, void* userValue) {
  DEV_LOG(2, "Call Interface CMonitor::AddMonitorDataSink pSink[%p]\n", static_cast<void*>(sink));
  if (!sink) {
    DEV_LOG(2, "pSink is NULL, AddMonitorDataSink failed!");
    return kFail;
  }
  WBASELIB::WAutoLock guard(&sinkLock_);
  for (const auto& s : sinks_)
    if (s.first == sink) return kOk;
  sinks_.emplace_back(sink, userValue);
  return kOk;
}

HRESULT CMonitor::RemoveMonitorDataSink(IMonitorDataSink* sink) {
  DEV_LOG(2, "Call Interface CMonitor::RemoveMonitorDataSink pSink[%p]\n", static_cast<void*>(sink));
  WBASELIB::WAutoLock guard(&sinkLock_);
  sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(), [sink](const auto& s) { return s.first == sink; }),
               sinks_.end());
  return kOk;
}

HRESULT CMonitor::SetUserDataProvider(IUserDataChecker* provider) {
  IUserDataCheckerAgent* checker;
  {
    WBASELIB::WAutoLock guard(&tableLock_);
    checker = checker_;
  }
  if (!checker) return kFail;
  checker->SetChecker(provider);
  UserDataDeviceInfo device{};
  UserDataCpuInfo cpu{};
  UserDataMemoryInfo memory{};
  UserDataDiscInfo disc{};
  UserDataOsInfo os{};
  HRESULT hr = GetUserData(&device, &cpu, &memory, &disc, &os);
  if (hr != kOk) return hr;
  return ReportUserData(&device, &cpu, &memory, &disc, &os);
}

HRESULT CMonitor::GetUserData(UserDataDeviceInfo* device, UserDataCpuInfo* cpu, UserDataMemoryInfo* memory,
                              UserDataDiscInfo* disc, UserDataOsInfo* os) {
  IUserDataCheckerAgent* checker;
  {
    WBASELIB::WAutoLock guard(&tableLock_);
    checker = checker_;
  }
  if (!device || !cpu || !memory || !disc || !os || !checker) {
    DEV_LOG(2, "Error: Pointer is NULL!!");
    return kFail;
  }
  if (!checker->HasChecker()) {
    DEV_LOG(2, "user data has not been set");
    return kFail;
  }
  checker->GetDeviceInfo(device);
  checker->GetCpuInfo(cpu);
  checker->GetMemoryInfo(memory);
  checker->GetDiscInfo(disc);
  checker->GetOsInfo(os);
  return kOk;
}

HRESULT CMonitor::Report(const char* json, const char* name) {
  if (!json || !name) return kFail;
  WBASELIB::WAutoLock guard(&tableLock_);
  if (!agent_) return kFail;
  return agent_->Report(json, name) ? kOk : kFail;
}

const CMonitor::StreamEntry* CMonitor::Lookup(uint32_t id) {
  if (id == 0) return nullptr;
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : &it->second;
}

HRESULT CMonitor::SendToAgent(const char* json, const char* name, const char* failText) {
  if (!agent_->Report(json, name)) DEV_LOG(2, "%s", failText);
  return kOk;
}

void CMonitor::SendToSinks(const char* json, const char* category) {
  WBASELIB::WAutoLock guard(&sinkLock_);
  for (const auto& s : sinks_) s.first->OnMonitorData(json, category, s.second);
}

// The leading keys of an agent record for a stream: title, type, version and
// device user id, then the stream keys the record kind carries.
#define MONITOR_AGENT_RECORD(title, keys)                                         \
  WBASELIB::WAutoLock guard(&tableLock_);                                         \
  const StreamEntry* e = Lookup(id);                                              \
  if (!e || !agent_) return kFail;                                                \
  Record r;                                                                       \
  r.Str("title", title).Uint("type", type_).Str("ac", kVersionText).Str("duid", duid_); \
  if ((keys) & kSuid) r.Str("suid", e->suid);                                     \
  r.Str("gid", gid_);                                                             \
  if ((keys) & kSid) r.Str("sid", e->sid)

// The leading keys of a sink record for a stream.
#define MONITOR_SINK_RECORD(title, withSuid)             \
  WBASELIB::WAutoLock guard(&tableLock_);                \
  const StreamEntry* e = Lookup(id);                     \
  if (!e) return kFail;                                  \
  Record r;                                              \
  r.Str("title", title).Str("duid", duid_);              \
  if (withSuid) r.Str("suid", e->suid);                  \
  r.Str("gid", gid_).Str("sid", e->sid).Uint("mt", e->mt).Str("mID", e->mID)

HRESULT CMonitor::ReportAudioPlayDuration(uint32_t id, int32_t dur) {
  MONITOR_AGENT_RECORD("apd", kGid);
  r.Int("dur", dur);
  return SendToAgent(r.Finish(), "duration", "ReportAudioPlayDuration to mds failed");
}

HRESULT CMonitor::ReportVideoDecDuration(uint32_t id, int32_t dur) {
  MONITOR_AGENT_RECORD("vdd", kSuid | kGid | kSid);
  r.Int("dur", dur);
  return SendToAgent(r.Finish(), "duration", "ReportVideoDecDuration to mds failed");
}

HRESULT CMonitor::ReportAudioRecvDuration(uint32_t id, int32_t dur) {
  MONITOR_AGENT_RECORD("ard", kSuid | kGid | kSid);
  r.Int("dur", dur);
  return SendToAgent(r.Finish(), "duration", "ReportAudioRecvDuration to mds failed");
}

HRESULT CMonitor::ReportVideoRecvDuration(uint32_t id, int32_t dur) {
  MONITOR_AGENT_RECORD("vrd", kSuid | kGid | kSid);
  r.Int("dur", dur);
  return SendToAgent(r.Finish(), "duration", "ReportVideoRecvDuration to mds failed");
}

HRESULT CMonitor::ReportAudioSendDuration(uint32_t id, int32_t dur) {
  MONITOR_AGENT_RECORD("asd", kGid | kSid);
  r.Int("dur", dur);
  return SendToAgent(r.Finish(), "duration", "ReportAudioSendDuration to mds failed");
}

HRESULT CMonitor::ReportVideoSendDuration(uint32_t id, int32_t dur) {
  MONITOR_AGENT_RECORD("vsd", kGid | kSid);
  r.Int("dur", dur);
  return SendToAgent(r.Finish(), "duration", "ReportVideoSendDuration to mds failed");
}

HRESULT CMonitor::ReportVideoStuck(uint32_t id, int32_t skc, int32_t skt, int32_t dur) {
  MONITOR_AGENT_RECORD("vsk", kSuid | kGid | kSid);
  r.Int("dur", dur).Int("skc", skc).Int("skt", skt);
  return SendToAgent(r.Finish(), "stuck", "ReportVideoStuck to mds failed");
}

HRESULT CMonitor::ReportAudioStuck(uint32_t id, int32_t skc, int32_t skt, int32_t dur) {
  MONITOR_AGENT_RECORD("ask", kSuid | kGid | kSid);
  r.Int("dur", dur).Int("skc", skc).Int("skt", skt);
  return SendToAgent(r.Finish(), "stuck", "ReportAudioStuck to mds failed");
}

HRESULT CMonitor::ReportAudioCapInfo(uint32_t id, int32_t srs, int32_t srr) {
  MONITOR_SINK_RECORD("aci", false);
  r.Int("srs", srs).Int("srr", srr);
  SendToSinks(r.Finish(), "info");
  return kOk;
}

HRESULT CMonitor::ReportAudioSampleRateDeviation(uint32_t id, int32_t dur, double samrtd) {
  MONITOR_AGENT_RECORD("acsrd", kGid | kSid);
  r.Int("dur", dur).Real("samrtd", samrtd);
  return SendToAgent(r.Finish(), "samplerate", "ReportAudioSampleRateDeviation to mds failed");
}

HRESULT CMonitor::ReportAudioEncInfo(uint32_t id, int32_t avgeng, int32_t br) {
  MONITOR_SINK_RECORD("aei", false);
  r.Int("avgeng", avgeng).Int("br", br);
  SendToSinks(r.Finish(), "info");
  return kOk;
}

HRESULT CMonitor::ReportVideoCapFrameRateDeviation(uint32_t id, int32_t dur, double frmrdev) {
  MONITOR_AGENT_RECORD("vcfrd", kGid | kSid);
  r.Int("dur", dur).Real("frmrdev", frmrdev);
  return SendToAgent(r.Finish(), "framerate", "ReportVideoCapFrameRateDeviation to mds failed");
}

HRESULT CMonitor::ReportVideoProcInfo(uint32_t id, int32_t frmr) {
  MONITOR_SINK_RECORD("vpi", false);
  r.Int("frmr", frmr);
  SendToSinks(r.Finish(), "info");
  return kOk;
}

HRESULT CMonitor::ReportVideoProcFrameRateDeviation(uint32_t id, int32_t dur, double frmrdev) {
  MONITOR_AGENT_RECORD("vpfrd", kGid | kSid);
  r.Int("dur", dur).Real("frmrdev", frmrdev);
  return SendToAgent(r.Finish(), "framerate", "ReportVideoCapFrameRateDeviation to mds failed");
}

HRESULT CMonitor::ReportVideoEncInfo(uint32_t id, int32_t frmr, int32_t br, int32_t vw, int32_t vh) {
  MONITOR_SINK_RECORD("vei", false);
  r.Int("frmr", frmr).Int("br", br).Int("vw", vw).Int("vh", vh);
  SendToSinks(r.Finish(), "info");
  return kOk;
}

HRESULT CMonitor::ReportVideoEncDev(uint32_t id, int32_t dur, double frmrdev, double brd) {
  MONITOR_AGENT_RECORD("ved", kGid | kSid);
  r.Int("dur", dur).Real("frmrdev", frmrdev).Real("brd", brd);
  return SendToAgent(r.Finish(), "devation", "ReportVideoEncDev to mds failed");
}

HRESULT CMonitor::ReportSendQos(uint32_t id, int32_t pktlr, int32_t rtt, int32_t jitter) {
  MONITOR_SINK_RECORD("sqos", false);
  r.Int("pktlr", pktlr).Int("rtt", rtt).Int("jitter", jitter);
  SendToSinks(r.Finish(), "qos");
  return kOk;
}

HRESULT CMonitor::ReportRecvQos(uint32_t id, int32_t frmr, int32_t br, int32_t pktlr, int32_t rtt,
                                int32_t jitter) {
  MONITOR_SINK_RECORD("rqos", true);
  r.Int("frmr", frmr).Int("br", br).Int("pktlr", pktlr).Int("rtt", rtt).Int("jitter", jitter);
  SendToSinks(r.Finish(), "qos");
  return kOk;
}

HRESULT CMonitor::ReportAudioCapRestart(uint32_t id) {
  MONITOR_SINK_RECORD("acrst", false);
  SendToSinks(r.Finish(), "evt");
  return kOk;
}

HRESULT CMonitor::ReportVideoCapRestart(uint32_t id) {
  MONITOR_SINK_RECORD("vcrst", false);
  SendToSinks(r.Finish(), "evt");
  return kOk;
}

HRESULT CMonitor::ReportNetworkBitrate(double usb, double tsb, double totsb, double urb, double trb,
                                       double totrb) {
  Record r;
  r.Str("title", "nbr").Real("usb", usb).Real("tsb", tsb).Real("totsb", totsb);
  r.Real("urb", urb).Real("trb", trb).Real("totrb", totrb);
  SendToSinks(r.Finish(), "wbr");
  return kOk;
}

HRESULT CMonitor::ReportDelayStat(uint32_t id, int32_t totdel, int32_t ed, int32_t dd, int32_t servdel,
                                  int32_t sdel, int32_t rdel, int32_t hopcnt, uint32_t qosdel) {
  MONITOR_AGENT_RECORD("delay", kGid | kSid);
  r.Int("totdel", totdel).Int("ed", ed).Int("dd", dd).Int("servdel", servdel);
  r.Int("sdel", sdel).Int("rdel", rdel).Uint("qosdel", qosdel).Int("hopcnt", hopcnt);
  return SendToAgent(r.Finish(), "delay", "ReportDelayStat to mds failed");
}

#undef MONITOR_AGENT_RECORD
#undef MONITOR_SINK_RECORD

HRESULT CMonitor::ReportUserData(const UserDataDeviceInfo* device, const UserDataCpuInfo* cpu,
                                 const UserDataMemoryInfo* memory, const UserDataDiscInfo* disc,
                                 const UserDataOsInfo* os) {
  if (!device || !cpu || !memory || !disc || !os) return kFail;
  WBASELIB::WAutoLock guard(&tableLock_);
  if (!agent_) return kFail;
  Record r;
  r.Str("title", "ud").Uint("type", type_).Str("ac", kVersionText).Str("duid", duid_).Str("gid", gid_);
  r.Str("devv", FieldText(device->version, sizeof device->version));
  r.Str("devt", FieldText(device->type, sizeof device->type));
  r.Str("cpuv", FieldText(cpu->version, sizeof cpu->version));
  r.Str("cpus", FieldText(cpu->speed, sizeof cpu->speed));
  r.Int("mems", static_cast<int32_t>(memory->size)).Int("memf", static_cast<int32_t>(memory->free));
  r.Str("discv", FieldText(disc->version, sizeof disc->version));
  r.Str("discs", FieldText(disc->size, sizeof disc->size));
  r.Str("discd", FieldText(disc->detail, sizeof disc->detail));
  r.Str("osv", FieldText(os->version, sizeof os->version));
  r.Str("osn", FieldText(os->name, sizeof os->name));
  // The third os text under a key of its own: a repeated "osv" would make
  // readers keep only one of the two values.
  r.Str("osd", FieldText(os->detail, sizeof os->detail));
  return SendToAgent(r.Finish(), "userdata", "ReportUserData to mds failed");
}

void CMonitor::OnTrafficSample(const TrafficCounters& counters) {
  if (!havePrevCounters_) {
    prevCounters_ = counters;
    havePrevCounters_ = true;
    return;
  }
  auto kbps = [](uint32_t prev, uint32_t cur) { return static_cast<double>(CounterDelta(prev, cur)) * 8 / 1000; };
  const double tsb = kbps(prevCounters_.tcp[2], counters.tcp[2]);
  const double trb = kbps(prevCounters_.tcp[3], counters.tcp[3]);
  const double usb = kbps(prevCounters_.udp[2], counters.udp[2]);
  const double urb = kbps(prevCounters_.udp[3], counters.udp[3]);
  prevCounters_ = counters;
  ReportNetworkBitrate(usb, tsb, usb + tsb, urb, trb, urb + trb);
}

}  // namespace monitor
