#pragma once
// The media processor component ("MultiAVMP"): one media session per stream,
// a sender for every local stream it publishes and a receiver for every
// remote stream it plays. The service platform's connection decides, stream
// by stream, whether a session may run; the processor listens to it and
// opens, reconnects or closes the sessions accordingly.
#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "framework/componentmodule.h"
#include "framework/frameunknown.h"
#include "framework/wlock.h"
#include "mediacommon/kvpconnectionintf.h"
#include "wmultiavmp/mediainterfaces.h"
#include "wmultiavmp/medialinkwatch.h"
#include "wmultiavmp/mediamanagers.h"
#include "wmultiavmp/multiavmp.h"

struct IConfigCenter;
namespace monitor {
struct IMonitor;
}
namespace avqos_transfer {
class IMonitor;
}

namespace wmultiavmp {

// What the platform allows for one of this client's own streams.
struct StreamGrant {
  uint8_t mediaType = 0;
  std::string mediaId;
  uint32_t channelId = 0;  // gateway mode
  uint32_t checkCode = 0;  // gateway mode
  std::string streamId;      // platform mode
  std::string publishToken;  // platform mode
  std::string streamServer;  // platform mode
};

// Module set-up on the first object creation of the media network module:
// registers the "QvAVNet" logger and loads the automatic-adjustment values.
// Repeated calls do nothing until ModuleCanUnload undid the set-up.
void ModuleFirstCreate(IComponentFactory* factory);
// The module's can-unload answer: when the framework says the module may
// unload (frameworkSays) and the module was set up, tears down the session
// executors and the logger. Returns frameworkSays.
bool ModuleCanUnload(bool frameworkSays);
// The framework the module was set up on is being released: its session
// manager and log centre go with it, so the executors and the logger that use
// them are torn down as by an unload. Another framework's release does nothing.
void ModuleFrameworkReleased(IComponentFactory* factory);

class CMultiAVMPImpl : public IMultiAVMP,
                       public FRAMEWORKSDK::CFrameUnknown,
                       public nerova::IKvpAvListener,
                       public nerova::IKvpConnectionListener {
 public:
  CMultiAVMPImpl(IUnknown* outer, IComponentFactory* factory);
  ~CMultiAVMPImpl() override;

  // The class table's create function of "MultiAVMP".
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IMultiAVMP
  HRESULT Initialize(nerova::IKvpConnection* connection, IAudioDevice* audioDevice,
                     IVideoRenderManager* videoRenderManager, IVideoRenderManager* screenRenderManager,
                     IConfigCenter* sessionConfig) override;
  HRESULT AddSource(uint8_t type, const char* mediaId, IUnknown* source) override;
  HRESULT AddSource(uint8_t type, const char* mediaId, IUnknown* source, uint32_t sessionType) override;
  HRESULT RemoveSource(uint8_t type, const char* mediaId) override;
  HRESULT RemoveAllSource() override;
  HRESULT EnableWinSizeAdaptive(uint8_t type, const char* mediaId, bool enable) override;
  HRESULT SetVideoSourceMaxParam(const char* mediaId, const VideoMaxParam* param) override;
  HRESULT EnableSend(uint8_t type, const char* mediaId, bool enable) override;
  HRESULT StartRecvMedia(const char* userId, uint8_t type, const char* mediaId, uint32_t renderId) override;
  HRESULT StartRecvMedia(const char* userId, uint8_t type, const char* mediaId, uint32_t renderId,
                         uint32_t sessionType) override;
  HRESULT StopRecvMedia(const char* userId, uint8_t type, const char* mediaId) override;
  HRESULT PauseRecvMedia(const char* userId, uint8_t type, const char* mediaId, bool pause) override;
  HRESULT SetDataSink(const char* userId, void* context, uint8_t type, const char* mediaId,
                      IMediaDataSink* sink) override;
  HRESULT GetQosState(MultiavQosState* state) override;
  HRESULT EnableReuseUdpPort(bool enable) override;
  // Only with test hooks enabled (wmultiavmp/testhooks.h); else 0x80070005.
  HRESULT WriteMediaSample(const char* userId, uint8_t type, const char* mediaId, const uint8_t* data,
                           uint32_t length) override;
  HRESULT SimulationLogin(const char* userId, uint8_t type, const char* mediaId) override;
  HRESULT SetMediaLinkNotify(IMediaLinkNotify* notify) override;

  // nerova::IKvpAvListener
  void OnRecvRep(uint32_t result, const char* srcUserId, uint8_t mediaType, const char* mediaId, uint32_t channelId,
                 uint32_t checkCode, bool recv) override;
  void OnRecvOperateRep(uint32_t result, const char* srcUserId, uint8_t mediaType, const char* mediaId, bool recv,
                        const char* streamServer, const char* streamId, const char* subscribeToken) override;
  void OnSendEnable(uint8_t mediaType, const char* mediaId, uint32_t channelId, uint32_t checkCode,
                    bool send) override;
  void OnMediaSendReq(uint8_t mediaType, const char* mediaId, bool send, const char* streamServer,
                      const char* streamId, const char* publishToken) override;
  void OnPauseRecvRep(uint8_t result, const char* srcUserId, uint8_t mediaType, const char* mediaId,
                      bool pause) override;
  void OnTick() override;

  // nerova::IKvpConnectionListener
  void OnLoginResult(int32_t code, const char* conflictClientGuid, const char* conflictCustomState,
                     const char* conflictExtendInfo) override;
  void OnJoinGroupResult(int32_t code) override;
  void OnLeaveGroupResult(int32_t code) override;
  void OnLogouted(int32_t code) override;
  int32_t OnReconnectStart() override;
  void OnReconnectSucess() override;
  void OnReconnectFailed(int32_t code, const char* conflictClientGuid) override;
  void OnGroupUserJoined(const char* userId) override;
  void OnGroupUserLeaved(const char* userId) override;
  void OnGroupMediaList(const std::vector<std::string>& userIds, const std::vector<nerova::KvpMediaItem>& items,
                        bool complete) override;

  // Opens the audio and video UDP listen ports that are not open yet.
  void CheckAllocNetResource();
  // Drops every session, closes the listen ports, forgets the data sink and
  // the grants.
  void ClearResource();

  // For tests: the listen ids (0 = none) and the number of grants held.
  uint32_t GetAudioListenId() const { return audioListenId_.load(); }
  uint32_t GetVideoListenId() const { return videoListenId_.load(); }
  size_t GrantCount();
  bool HasGrant(uint8_t type, const char* mediaId);
  size_t SenderCount();
  size_t ReceiverCount();

  // The UDP listen id a session of the media type is started with.
  uint32_t ListenIdFor(uint8_t type) const;

 private:
  std::string LoginText();
  std::string ServerAddrLink();
  bool FindGrant(uint8_t type, const char* mediaId, StreamGrant* out);
  void StoreGrant(const StreamGrant& grant);
  void RemoveGrant(uint8_t type, const char* mediaId);
  void CloseListens();
  void GetProcessorSink(IMediaDataSink** sink, void** context);
  void OnSendGrant(bool streamForm, uint8_t type, const char* mediaId, uint32_t channelId, uint32_t checkCode,
                   bool send, const char* streamServer, const char* streamId, const char* publishToken);
  void OnRecvReply(bool streamForm, uint32_t result, const char* srcUserId, uint8_t type, const char* mediaId,
                   uint32_t channelId, uint32_t checkCode, bool recv, const char* streamServer,
                   const char* streamId, const char* subscribeToken);

  // Outlives the sessions, which tell it of their connection.
  CMediaLinkWatch linkWatch_;
  CGlobalInterface global_;
  CMediaSenderManager senders_;
  CMediaReceiverManager receivers_;

  WBASELIB::WLock sinkLock_;  // guards the processor-wide sink pair
  IMediaDataSink* dataSink_ = nullptr;
  void* sinkContext_ = nullptr;

  std::atomic<bool> reuseUdpPort_{true};
  WBASELIB::WLock listenLock_;  // serialises opening and closing the listens; nests nothing
  std::atomic<uint32_t> audioListenId_{0};
  std::atomic<uint32_t> videoListenId_{0};

  WBASELIB::WLock grantLock_;
  std::list<StreamGrant> grants_;

  monitor::IMonitor* monitor_ = nullptr;
  // The monitor as the sessions' quality-of-service clients take it.
  avqos_transfer::IMonitor* qosMonitor_ = nullptr;
  IConfigCenter* sessionConfig_ = nullptr;
  nerova::IKvpConnection* connection_ = nullptr;
  nerova::IKvpAv* kvpAv_ = nullptr;
  bool qosInitialized_ = false;
  bool listening_ = false;  // registered as listener of the connection and its business
};

}  // namespace wmultiavmp
