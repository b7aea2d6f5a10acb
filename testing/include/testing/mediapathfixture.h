#pragma once
// A whole media path in one process: a client session manager with the
// shared media services, fake encoders (servers/media/fakeencoders.h) that push
// frames into the media senders, an audio device and a render manager that
// record (or count) the frames the media receivers play, and the loopback
// test media server between them. Used by the end-to-end media path test
// and its benchmark.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "avqostransfer/qosmanager.h"
#include "framework/configcenter.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/fakedevices.h"
#include "servers/media/fakeencoders.h"
#include "servers/media/mediaserver.h"
#include "servers/sessionhost/serverhost.h"
#include "testing/servicefactory.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "wmultiavmp/mediainterfaces.h"
#include "wmultiavmp/mediareceiver.h"
#include "wmultiavmp/mediasender.h"
#include "wmultiavmp/sessionexecutor.h"

namespace testing_support {

// ---- players ----

// Frames written under each source / render id: kept whole, or only
// counted (the benchmark, which must not allocate per frame).
class FrameLog {
 public:
  explicit FrameLog(bool keep) : keep_(keep) {}
  void Add(uint32_t id, const uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> g(mu_);
    PerId& p = ids_[id];
    ++p.count;
    p.bytes += length;
    if (keep_) p.frames.emplace_back(data, data + length);
    if (observer_ != nullptr) observer_(observerCtx_, id, data, length);
  }
  size_t Count(uint32_t id) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = ids_.find(id);
    return it == ids_.end() ? 0 : it->second.count;
  }
  uint64_t Bytes(uint32_t id) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = ids_.find(id);
    return it == ids_.end() ? 0 : it->second.bytes;
  }
  std::vector<std::vector<uint8_t>> Frames(uint32_t id) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = ids_.find(id);
    return it == ids_.end() ? std::vector<std::vector<uint8_t>>() : it->second.frames;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    ids_.clear();
  }
  // Called under the log's lock for every frame (latency probes).
  using Observer = void (*)(void* ctx, uint32_t id, const uint8_t* data, uint32_t length);
  void SetObserver(Observer fn, void* ctx) {
    std::lock_guard<std::mutex> g(mu_);
    observer_ = fn;
    observerCtx_ = ctx;
  }

 private:
  struct PerId {
    size_t count = 0;
    uint64_t bytes = 0;
    std::vector<std::vector<uint8_t>> frames;
  };
  bool keep_;
  std::mutex mu_;
  std::map<uint32_t, PerId> ids_;
  Observer observer_ = nullptr;
  void* observerCtx_ = nullptr;
};

class FramePlayingAudioDevice : public FakeAudioDevice {
 public:
  explicit FramePlayingAudioDevice(bool keep) : log(keep) {}
  HRESULT WriteSourceData(uint32_t sourceId, const uint8_t* data, uint32_t length) override {
    log.Add(sourceId, data, length);
    return S_OK;
  }
  FrameLog log;
};

class FramePlayingRender : public IVideoRenderManager, public servers::media::FakeRefCount {
 public:
  explicit FramePlayingRender(bool keep) : log(keep) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IVideoRenderManager) {
      *out = static_cast<IVideoRenderManager*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  uint32_t GetRenderStreamID(uint32_t) override { return 0; }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return S_OK; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return S_OK; }
  HRESULT WriteRenderSample(uint32_t renderId, const uint8_t* frame, uint32_t length, uint32_t) override {
    log.Add(renderId, frame, length);
    return S_OK;
  }
  HRESULT GetRenderWinPos(uint32_t, RenderRect*) override { return E_FAIL; }
  FrameLog log;
};

// ---- the rig ----

// One client side (session manager, shared services, QoS library, players)
// and one test media server. Start once; Stop (or the destructor) tears
// down in the reverse order. Media sessions made on it must be stopped and
// destroyed before Stop.
class MediaPathRig {
 public:
  explicit MediaPathRig(bool keepFrames = true) : audio(keepFrames), render(keepFrames) {}
  ~MediaPathRig() { Stop(); }
  MediaPathRig(const MediaPathRig&) = delete;
  MediaPathRig& operator=(const MediaPathRig&) = delete;

  // nack: the QoS library's global NACK switch (UDP sessions use it).
  bool Start(uint16_t appId, bool nack = true) {
    if (!factory.ok()) return false;
    appId_ = appId;
    clientMgr_ = servers::sessionhost::StartSessionManager(&factory);
    if (clientMgr_ == nullptr) return false;
    if (global.Initialize(&factory, static_cast<IAudioDevice*>(&audio), static_cast<IVideoRenderManager*>(&render),
                          nullptr, static_cast<ISessionManager2*>(clientMgr_)) != 0)
      return false;
    if (!wmultiavmp::CSessionExecutorCenter::GetInstance().Initialize(global.m_pSessionManager)) return false;
    executor_ = true;
    avqos_transfer::InitAVQos(&factory, nullptr, nack ? 1u : 0u);
    qos_ = true;
    server = std::make_unique<servers::media::MediaServer>(&factory);
    servers::media::MediaServer::Options o;
    o.appId = appId;
    return server->Start(o);
  }
  void Stop() {
    if (server) server->Stop();
    server.reset();
    if (qos_) avqos_transfer::ReleaseAVQos();
    qos_ = false;
    if (executor_) wmultiavmp::CSessionExecutorCenter::GetInstance().Uninitialize();
    executor_ = false;
    global.Release();
    servers::sessionhost::StopSessionManager(clientMgr_);
    clientMgr_ = nullptr;
  }

  // A configuration key of the shared configuration centre.
  void SetKey(const char* key, const char* value) {
    IConfigCenter* config = nullptr;
    if (factory.QueryInterface(IID_IConfigCenter, reinterpret_cast<void**>(&config)) == S_OK && config) {
      config->Set(key, value);
      config->Release();
    }
  }

  ISessionManager2* Manager() { return static_cast<ISessionManager2*>(clientMgr_); }
  uint16_t AppId() const { return appId_; }

  ServiceFactory factory;
  FramePlayingAudioDevice audio;
  FramePlayingRender render;
  wmultiavmp::CGlobalInterface global;
  std::unique_ptr<servers::media::MediaServer> server;

 private:
  CWSessionManager* clientMgr_ = nullptr;
  uint16_t appId_ = 0;
  bool executor_ = false;
  bool qos_ = false;
};

// How a stream is published and received.
struct StreamSetup {
  uint8_t mediaType = 2;        // 1 audio, 2 video
  uint32_t sessionType = 1;     // 0 TCP, 1 UDP, 2 KCP
  bool tlv = false;             // platform login (TLV form) or gateway (raw form)
  uint32_t channelId = 5000;    // raw login; also the QoS channel text
  std::string streamId = "s1";  // TLV login text 1 (the server's stream key)
  std::string mediaId = "1";
  std::string srcUserId = "77";

  // The key the test media server files the stream under.
  std::string Key() const { return tlv ? streamId : std::to_string(channelId); }
};

// Makes a sender of the setup and starts its session; the caller waits for
// the login (HasQosClient). addrLink: where the sender connects (the
// server's own links when empty; a relay in front of it otherwise).
inline std::unique_ptr<wmultiavmp::CMediaSender> StartSender(MediaPathRig& rig, const StreamSetup& s,
                                                              IVideoEncSource* video, IAudioEncSource* audio,
                                                              const std::string& addrLink = "") {
  auto sender = std::make_unique<wmultiavmp::CMediaSender>(s.sessionType, nullptr);
  sender->Initialize(&rig.global);
  sender->m_mediaType = s.mediaType;
  sender->m_mediaId = s.mediaId;
  sender->m_channelId = s.channelId;
  sender->stmid = s.channelId;
  if (s.tlv) {
    sender->SetPlatformLogin(true);
    sender->SetLoginInfo(s.streamId.c_str(), "pubtoken", "conn", "server", 1);
  }
  if (video != nullptr) sender->InitVideo(video);
  if (audio != nullptr) sender->InitAudio(audio);
  const std::string link = addrLink.empty() ? rig.server->AddrLink() : addrLink;
  if (!sender->StartSession(rig.AppId(), link.c_str(), 0)) return nullptr;
  return sender;
}

inline std::unique_ptr<wmultiavmp::CMediaReceiver> StartReceiver(MediaPathRig& rig, const StreamSetup& s,
                                                                  uint32_t renderId) {
  auto receiver = std::make_unique<wmultiavmp::CMediaReceiver>(s.sessionType, nullptr);
  receiver->Initialize(&rig.global);
  receiver->m_mediaType = s.mediaType;
  receiver->m_mediaId = s.mediaId;
  receiver->m_srcUserId = s.srcUserId;
  receiver->m_channelId = s.channelId;
  receiver->stmid = s.channelId + renderId;
  receiver->SetRenderId(renderId);
  if (s.tlv) {
    receiver->SetPlatformLogin(true);
    receiver->SetLoginInfo(s.streamId.c_str(), "subtoken", "conn", "server", 0);
  }
  receiver->MarkConnectStart();
  if (!receiver->StartSession(rig.AppId(), rig.server->AddrLink().c_str(), 0)) return nullptr;
  if (!receiver->StartRecv(s.channelId, 0)) return nullptr;
  return receiver;
}

}  // namespace testing_support
