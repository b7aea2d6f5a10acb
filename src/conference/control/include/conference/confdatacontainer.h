#pragma once
// The conference core's one process-wide object. It starts the component
// framework, holds every engine component conference control creates, owns
// conference control's own objects (command writer, user lists, call users,
// configuration, state controller, session routes) and keeps the room state,
// the login caches and the room files. Every entry point runs on the main
// thread; component callbacks reach it only through the main-thread hub.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conference/callusermanager.h"
#include "conference/confconfig.h"
#include "conference/confdataaccess.h"
#include "conference/confeventcallback.h"
#include "conference/confmsgprocessor.h"
#include "conference/devpriorlist.h"
#include "conference/frontrecords.h"
#include "conference/joinstages.h"
#include "conference/msgmgr.h"
#include "conference/notifyrecords.h"
#include "conference/usermanager.h"
#include "framework/wtypes.h"

struct IComponentFactory;
struct IWNetwork;
struct ISessionManager2;
struct IMultiAVMP;
struct IAudioDevice;
struct IVideoDevice;
struct IVideoRenderManager;
struct IFileManager;
class IFileListNotify;
struct FileListItem;
struct IVncViewMP;
namespace multiwhiteboard {
struct IWMultiWhiteBoard;
struct IMultiWBGraphicsHelper;
class IMultiWhiteBoardNotify;
}  // namespace multiwhiteboard
namespace webrequest {
struct IWebRequest;
}
namespace onlinemanager {
struct IOnlineManager;
}
class AudioEnergy;
class CAvDeviceManager;
class ConfigChannel;
class ConfStateController;
class EntranceConfig;
class ClientUpdate;
class FileNotifyDispatcher;
class MeetingTunnelNotify;
class ViewerRestartPacer;
struct AudioParam;
struct VideoParam;

class CConfDataContainer : public IConfEventCallback, public IConfDataAccess {
 public:
  // The room files as the file list reported them.
  using RoomFileList = std::vector<FileListItem>;

  // hub: the process's hub when null (tests build their own).
  explicit CConfDataContainer(MsgMgr* hub = nullptr);
  ~CConfDataContainer() override;
  CConfDataContainer(const CConfDataContainer&) = delete;
  CConfDataContainer& operator=(const CConfDataContainer&) = delete;

  // The process-wide instance, built on first use.
  static CConfDataContainer* GetInstance();

  // ---- life cycle
  int LoadDevPriorList(const char* configFile, const char* folder);
  // Paths are UTF-8, as every path on this system; the app passes its
  // documents folder, whose name may be outside ASCII.
  bool Init(const char* componentPath, const char* logPath);
  // Leaves the room and lets go of the services. Screen-share viewers handed
  // to the release worker still use the session manager while they stop:
  // Release waits for them (at most kViewerReleaseWaitMs) before it stops
  // the session manager.
  void Release();
  static constexpr uint32_t kViewerReleaseWaitMs = 10000;
  // Waits up to ms until every viewer handed to the release worker is
  // stopped and released; true when none is left.
  bool WaitForViewerReleases(uint32_t ms);
  void ExitRoom() override;
  void DestroyComponent();
  // Hosts that started the framework themselves (and tests) hand the
  // services in instead of Init's framework start; the container does not
  // release what it was handed.
  void AttachServices(IComponentFactory* factory, IWNetwork* network, ISessionManager2* sessionManager);

  // ---- room start-up
  int CreateComponent();
  int CreateRoomComponents() override { return CreateComponent(); }
  bool LoginMediaAVMP() override;
  bool AddAudioDevice() override;
  bool AddAudioDeviceToAVMP() override { return AddAudioDevice(); }
  int InitFileComponent() override;
  int LoginFileSvr();
  int InitWBComponent() override;
  int UpdateMeetingOnlineStatus(bool inMeeting) override;
  // Chooses the meeting tunnel of the room being entered (stores the mode
  // and has the online manager hand out that tunnel's connection from now
  // on). The start-up calls it before it creates the media processor, which
  // must listen on that connection before the join goes out: the platform's
  // stream grants follow the join at once. Answers the mode (0 without an
  // online manager or a tunnel).
  uint32_t SelectMeetingTunnel() override;
  JoinStages* GetJoinStages() { return &joinStages_; }

  // ---- component entry points
  IAudioDevice* GetAudioDevice() override;
  int UpdateAudioDevice() override;
  int StartAudioCapture() override;
  int StartAudioPlayer() override;
  int UpdateAudioDeviceParam() override;
  int ApplyAudioParam(const AudioParam& param, int value) override;
  int SetVideoDeviceParam(uint32_t index) override;
  int ApplyVideoParam(const VideoParam& param, uint32_t userId);
  int ApplyVideoParam2(const VideoParam& param, uint32_t userId);
  int ApplyVideoParamByRemote(const VideoParam& param, uint32_t device) override { return ApplyVideoParam(param, device); }
  int EnableVideoDevices(bool enable);
  int ApplyCameraParam(const void* values, uint8_t first) override { (void)values; (void)first; return 1; }
  IVideoRenderManager* GetVideoRenderManager(int index);
  IVideoDevice* GetVideoCapture(int index) override;
  int GetDevPriorIndex(int32_t kind) override;
  bool StartRecvVideo(uint32_t userId, uint32_t render, uint32_t mediaId);
  int StopRecvVideo(uint32_t userId, uint32_t mediaId);
  int StartRecvUserAudio(uint32_t userId) override;
  int StopRecvUserAudio(uint32_t userId) override;
  IVncViewMP* StartVncView(uint32_t userId, uint32_t audioMediaId, const vncview::VNCViewConfig& param);
  // initValue: the viewer's notification record (the hub's 207 record when null).
  IVncViewMP* StartVncViewEx(uint32_t userId, const vncview::VNCViewConfig& param, const WBASE_NOTIFY* initValue);
  void StopVncView();
  // notify: the owner's, kept by the whiteboard until it is destroyed.
  multiwhiteboard::IWMultiWhiteBoard* CreateWhiteBoard(multiwhiteboard::IMultiWhiteBoardNotify* notify);
  void UpdateWBRight();
  void UpdateLocalWBRight() override { UpdateWBRight(); }
  int ApplyNetParam(const NetworkParam& param) override;
  void SetLoginSessionID(uint16_t sessionId) override { loginSessionId_ = sessionId; }
  void SetMainSessionID(uint16_t sessionId) override { mainSessionId_ = sessionId; }
  uint16_t GetLoginSessionID() const override { return loginSessionId_; }
  uint16_t GetMainSessionID() const override { return mainSessionId_; }
  uint16_t GetMainRoomSessionID() const { return mainRoomSessionId_; }
  void CloseLoginSession() override;
  void CloseMainSession() override;
  void CloseMainRoomSession();
  // After the return from a group room the main-room session kept during the
  // stay serves the main room again: its id moves back to the main session id.
  void RestoreMainRoomSession() override;
  CCallUserManager* GetCallUserManager() override { return &callUsers_; }
  // The update check (created once the network and session manager are known).
  ClientUpdate* GetClientUpdate() override { return clientUpdate_.get(); }
  ConfigChannel* GetConfigChannel() { return configChannel_.get(); }

  // ---- login address link and login cache
  void SetLoginInfoToCache(const LoginParam& param) override;
  void GetLoginInfoFromCache(LoginParam* param) override;
  uint32_t SetLoginNetworkParamToCache(const NetworkParam& param) override;
  void GetLoginNetworkParamFromCache(NetworkParam* param) override;
  bool ApplyLoginNetworkParam(const NetworkParam& param) override;
  bool MakeLoginAddrLink(LoginParam* login, const NetworkParam* net) override;
  bool MakeLoginDomain(LoginParam* login, const NetworkParam* net);

  // ---- rooms
  void AddRoomListInfo(const std::vector<ConfRoomInfo>& rooms) override;
  int SetCurrentRoomInfoByID(uint32_t roomId, const std::string& nodeId);
  int SetCurrentRoomInfo(const ConfRoomInfo& room);
  ConfRoomInfo& GetCurrentRoomInfo() override { return currentRoom_; }
  const std::vector<ConfRoomInfo>& GetRoomList() const override { return roomList_; }
  // The node text of the front-server login reply.
  void SetFrontLocalNodeID(const std::string& nodeId) override { frontLocalNodeId_ = nodeId; }
  const std::string& GetFrontLocalNodeID() const { return frontLocalNodeId_; }

  // ---- room files
  void AddRoomFile(const FileListItem& item);
  void DelRoomFile(const GUID& id);
  void RenameRoomFile(const GUID& id, const wchar_t* name);
  void MoveFile(const GUID& id, const GUID& parentId);
  const RoomFileList& GetRoomFiles() const;
  FileNotifyDispatcher* GetFileNotifyDispatcher() { return fileDispatcher_.get(); }

  // ---- group rooms and switching
  void AddGroupRoom(const std::vector<GroupRoomInfo>& rooms) override;
  void DelGroupRoom(const std::vector<uint32_t>& roomIds) override;
  int GetGroupRoomInfo(uint32_t roomId, GroupRoomInfo* out);
  void UpdateGroupRoomInfo(const GroupRoomInfo& room) override;
  const std::vector<GroupRoomInfo>& GetGroupRoomList() const { return groupRooms_; }
  bool ReadySwitchGroupRoom(uint32_t groupRoomId);
  int ReadySwitchMainRoom();
  int SwitchGroupRoom() override;
  int SwitchMainRoom() override;
  bool IsInGroupRoom() const override { return inGroupRoom_; }
  const MainRoomBackup& GetMainRoomBackup() const { return mainRoomBackup_; }

  // ---- owned objects and components
  CConfMsgProcessor* GetConfMsgProcessor() override { return &writer_; }
  IConfMsgWriter* GetConfMsgWriter() override { return &writer_; }
  CUserManager* GetUserManager() override { return &users_; }
  CUserManager* GetMainRoomUserManager() override { return &mainRoomUsers_; }
  CConfConfig* GetConfConfig() override { return config_.get(); }
  CDevPriorList* GetDevPriorList() { return &devPriorList_; }
  ConfStateController* GetStateController() override { return stateController_.get(); }
  EntranceConfig* GetEntranceConfig() { return entranceConfig_.get(); }
  MsgMgr* GetHub() override { return hub_; }
  AudioEnergy* GetAudioEnergy() override { return audioEnergy_.get(); }
  CAvDeviceManager* GetDeviceManager() override;
  SessionMsgHandler* GetSessionMsgHandler() override { return sessionMsgHandler_.get(); }
  CommonMsgHandler* GetCommonMsgHandler() { return commonMsgHandler_.get(); }
  MeetingTunnelNotify* GetMeetingTunnelNotify() { return meetingTunnelNotify_.get(); }
  IComponentFactory* GetComponentFactory() { return factory_; }
  IWNetwork* GetNetwork() { return network_; }
  ISessionManager2* GetSessionManager() override { return sessionManager_; }
  IMultiAVMP* GetMultiAVMP() override { return avmp_; }
  // The render manager the media processor plays remote video into.
  IVideoRenderManager* GetRemoteRenderManager() { return remoteRenderManager_; }
  IFileManager* GetFileManager() override { return fileManager_; }
  multiwhiteboard::IWMultiWhiteBoard* GetWhiteBoard() { return whiteBoard_; }
  // The whiteboard's folder for its files, set by InitWBComponent.
  const std::string& GetWBTempDir() const { return wbTempDir_; }
  IVncViewMP* GetVncViewer() { return vncViewer_; }
  onlinemanager::IOnlineManager* GetOnlineManager() { return onlineManager_; }
  webrequest::IWebRequest* GetWebRequest() { return webRequest_; }
  uint32_t GetOnlineStatusMode() const { return onlineMode_; }
  uint32_t GetDeviceErrorCode() const { return deviceError_; }
  void SetDeviceErrorCode(uint32_t code) override { deviceError_ = code; }

  // ---- session routes
  ISessionManager2* GetSessionManager2() override { return sessionManager_; }
  int GetCurrentStateID() override;
  SessionDispatcher* GetSessionDispatcher(int key) override;
  uint16_t GetKeptMainSessionID() override { return mainRoomSessionId_; }
  // The events of a session that a route kept while the session passed from
  // one phase to the next, in arrival order; every route stops keeping.
  std::vector<HeldSessionEvent> TakeHeldSessionEvents(uint16_t sessionId) override;

  // ---- IConfEventCallback: only the screen-share restart (kind 6) does
  // something: the viewer starts again with the audio media id 253.
  void OnScreenShareView(uint64_t userId, const vncview::VNCViewConfig* record, int32_t kind) override;

 private:
  // Logs out of and closes the login session (front room and front user).
  void LeaveFrontSession();
  // Leaves the room's front and data parts before a switch.
  void LeaveFrontAndDataParts();
  void StopMediaShare();
  IVncViewMP* CreateAndStartViewer(uint32_t userId, const vncview::VNCViewConfig& param,
                                   const WBASE_NOTIFY* initNotify);
  // StartVncView without starting the count of breaks afresh (the restart
  // of a broken viewer).
  IVncViewMP* RestartVncView(uint32_t userId, uint32_t audioMediaId, const vncview::VNCViewConfig& param);
  IVideoRenderManager* CreateRenderManager(const GUID& clsid, const char* failText);
  // Wires conference control to the session manager (Init, AttachServices).
  void WireConference();
  // Closes a session and forgets its id everywhere (routes, writer).
  void CloseSessionNow(uint16_t& sessionId);
  void ForgetSession(uint16_t sessionId);
  void ReleaseViewer(IVncViewMP* viewer);
  int ApplyVideoParamImpl(const VideoParam& param, uint32_t userId, bool second);
  bool ReadClientConfig(ClientConfig* config);
  std::string UserDataDir();

  MsgMgr* hub_;
  // Components (null until created).
  IComponentFactory* factory_ = nullptr;
  IWNetwork* network_ = nullptr;
  ISessionManager2* sessionManager_ = nullptr;
  bool frameworkStarted_ = false;   // Init started the framework
  HRESULT (*frameworkRelease_)() = nullptr;  // how to stop what Init started
  bool servicesAttached_ = false;   // handed in, not ours to release
  bool logCreated_ = false;
  webrequest::IWebRequest* webRequest_ = nullptr;
  onlinemanager::IOnlineManager* onlineManager_ = nullptr;
  IVideoRenderManager* remoteRenderManager_ = nullptr;
  IVideoRenderManager* vncRenderManager_ = nullptr;
  IMultiAVMP* avmp_ = nullptr;
  IFileManager* fileManager_ = nullptr;
  multiwhiteboard::IWMultiWhiteBoard* whiteBoard_ = nullptr;
  std::string wbTempDir_;
  multiwhiteboard::IMultiWBGraphicsHelper* wbGraphics_ = nullptr;
  IVncViewMP* vncViewer_ = nullptr;
  uint32_t vncUserId_ = 0;
  uint32_t vncAudioUserId_ = 0;  // user whose audio plays for the viewer, 0 none
  // Paces the restarts of a viewer that keeps breaking (made at the first
  // break).
  std::unique_ptr<ViewerRestartPacer> vncRestart_;
  IUnknown* mediaShare_ = nullptr;
  // Viewers on their way through the release worker (shared with the
  // release functions, which may outlive a container).
  struct ViewerReleases;
  std::shared_ptr<ViewerReleases> viewerReleases_;

  // Owned objects, in construction order.
  CCallUserManager callUsers_;
  CDevPriorList devPriorList_;
  CConfMsgProcessor writer_;
  CUserManager users_;
  CUserManager mainRoomUsers_;
  std::unique_ptr<ClientUpdate> clientUpdate_;
  JoinStages joinStages_;
  std::unique_ptr<EntranceConfig> entranceConfig_;
  std::unique_ptr<CConfConfig> config_;
  std::unique_ptr<AudioEnergy> audioEnergy_;
  std::unique_ptr<FileNotifyDispatcher> fileDispatcher_;
  std::unique_ptr<ConfStateController> stateController_;
  std::unique_ptr<MeetingTunnelNotify> meetingTunnelNotify_;
  std::unique_ptr<CAvDeviceManager> deviceManager_;
  std::unique_ptr<ConfigChannel> configChannel_;

  // Created by Init, deleted by Release.
  std::unique_ptr<SessionMsgHandler> sessionMsgHandler_;
  std::unique_ptr<CommonMsgHandler> commonMsgHandler_;
  std::unique_ptr<std::map<int, std::unique_ptr<SessionDispatcher>>> routes_;

  uint16_t loginSessionId_ = 0;
  uint16_t mainSessionId_ = 0;
  uint16_t mainRoomSessionId_ = 0;
  uint32_t deviceError_ = deverror::kNone;
  uint32_t onlineMode_ = 0;

  LoginParam loginCache_;
  NetworkParam netCache_;

  std::vector<ConfRoomInfo> roomList_;
  ConfRoomInfo currentRoom_;
  std::string frontLocalNodeId_;
  bool inGroupRoom_ = false;
  MainRoomBackup mainRoomBackup_;
  std::vector<GroupRoomInfo> groupRooms_;
  std::unique_ptr<RoomFileList> roomFiles_;
};
