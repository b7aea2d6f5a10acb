// The conference data container: construction, component wiring, room
// start-up components and the component entry points.
#include "conference/confdatacontainer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "filetransfer/filemanager.h"
#include "multiwhiteboard/multiwhiteboard.h"
#include "webrequest/webrequest.h"
#include "wvncmp/vncviewmp.h"
#include "confdatacontainer_notify.h"
#include "conference/audioenergy.h"
#include "conference/avdatacontainer.h"
#include "conference/avdevicemanager.h"
#include "conference/clientupdate.h"
#include "conference/configchannel.h"
#include "conference/conflog.h"
#include "conference/confstate.h"
#include "conference/deferredrelease.h"
#include "conference/entranceconfig.h"
#include "conference/viewerrestart.h"
#include "framework/componentids.h"
#include "framework/textutil.h"
#include "onlinemanager/onlinemanager.h"
#include "sessionmanager/sessionmanager.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "wmultiavmp/multiavmp.h"
#include "wnetwork/wnetwork.h"

namespace {

// The media processor's calls take user and media ids as text. The largest value, 4294967295,
// needs ten digits and a terminator, so 16 characters hold any id.
std::string Decimal(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u", value);
  return text;
}

// The pointer is taken by reference, so the caller's own member becomes null with the release. A
// null pointer is accepted, so repeating the call on the same member does nothing.
template <typename T>
void ReleaseAndForget(T*& component) {
  if (component) {
    component->Release();
    component = nullptr;
  }
}

}  // namespace

// A null hub selects the process-wide one. The helpers below are given hub_, the resolved pointer,
// and not the argument, which may be null.
CConfDataContainer::CConfDataContainer(MsgMgr* hub) : hub_(hub ? hub : MsgMgr::GetInstance()) {
  // The owned objects that are members are built in declaration order
  // (call users, device-priority store, writer, both user lists, join
  // stages); the rest follow in the order the core expects.
  entranceConfig_ = std::make_unique<EntranceConfig>(this);
  config_ = std::make_unique<CConfConfig>();
  audioEnergy_ = std::make_unique<AudioEnergy>();
  // The device is looked up through a function at each use, because it does not exist yet here and
  // is replaced or released as rooms come and go. Until the device manager is made the lookup
  // gives null.
  audioEnergy_->SetSources(&users_, [this]() { return GetAudioDevice(); });
  fileDispatcher_ = std::make_unique<FileNotifyDispatcher>(this, hub_);
  stateController_ = std::make_unique<ConfStateController>(this, hub_);
  meetingTunnelNotify_ = std::make_unique<MeetingTunnelNotify>(hub_);
  configChannel_ = std::make_unique<ConfigChannel>();
  roomFiles_ = std::make_unique<RoomFileList>();
}

CConfDataContainer::~CConfDataContainer() {
  // The states' actions are bound to the session routes and may still point
  // at the container's objects: the controller goes before anything else.
  stateController_.reset();
  // Release is needed only if something was set up. One GetSessionDispatcher call is enough to
  // create routes_, and AttachServices sets servicesAttached_, so either makes this condition
  // true.
  if (routes_ || frameworkStarted_ || servicesAttached_) Release();
  entranceConfig_.reset();
  clientUpdate_.reset();
}

CConfDataContainer* CConfDataContainer::GetInstance() {
  // The language initialises a function's static object once, even if several threads make the
  // first call together.
  static CConfDataContainer* instance = new CConfDataContainer();
  // Kept for the whole process: components' threads may still reach it
  // while static objects are destroyed at exit.
  return instance;
}

IConfDataAccess* ConfDataAccessInstance() { return CConfDataContainer::GetInstance(); }

// The manager is made on first use, so callers here use the result without a null check.
// GetAudioDevice deliberately differs: it asks only a manager that already exists and does not
// create one.
CAvDeviceManager* CConfDataContainer::GetDeviceManager() {
  if (!deviceManager_) deviceManager_ = std::make_unique<CAvDeviceManager>(this);
  return deviceManager_.get();
}

// Gives false when there is no configuration object or its reader returns 0. Callers in the
// start-up steps do not test the result and go on with what the structure then holds.
bool CConfDataContainer::ReadClientConfig(ClientConfig* config) {
  return config_ && config_->ReadClientConfig(config) != 0;
}

// Gives an empty string without a configuration object. Callers append their folder name directly,
// as in dir + "~qvf.tmp/", so the directory must already end with a separator.
std::string CConfDataContainer::UserDataDir() {
  std::string dir;
  if (config_) config_->GetUserDataDir(dir);
  return dir;
}

// ------------------------------------------------------------ session routes

int CConfDataContainer::GetCurrentStateID() {
  return stateController_ ? stateController_->GetCurrentStateID() : 0;
}

// Finds or makes the dispatcher for a key and does not return null. Keys 7, 8 and 9 are folded
// into 6, so a call with 8 and a call with 6 return the same object and share its session id and
// held events.
SessionDispatcher* CConfDataContainer::GetSessionDispatcher(int key) {
  if (key == 7 || key == 8 || key == 9) key = 6;
  if (!routes_) routes_ = std::make_unique<std::map<int, std::unique_ptr<SessionDispatcher>>>();
  // Indexing the map inserts an empty slot for an unknown key, which the next line fills. The map
  // owns the dispatcher, so the returned pointer stays good until routes_ or its entry is
  // destroyed.
  auto& slot = (*routes_)[key];
  if (!slot) slot = std::make_unique<SessionDispatcher>();
  return slot.get();
}

// Collects the held events of all routes bound to this session, in ascending key order and, within
// a route, in the order TakeHeld gives them. With session id 0 it returns early and leaves the
// held events where they are.
std::vector<HeldSessionEvent> CConfDataContainer::TakeHeldSessionEvents(uint16_t sessionId) {
  std::vector<HeldSessionEvent> out;
  if (!routes_ || sessionId == 0) return out;
  for (auto& [key, route] : *routes_) {
    if (!route || !route->Holding()) continue;
    if (route->GetSessionID() == sessionId) {
      std::vector<HeldSessionEvent> kept = route->TakeHeld();
      for (HeldSessionEvent& e : kept) out.push_back(std::move(e));
    } else {
      // This is more than a query: a route that is holding events for a different session loses
      // them here. Take the events of a session only when those of the others are no longer
      // wanted.
      route->DropHeld();
    }
  }
  return out;
}

void CConfDataContainer::ForgetSession(uint16_t sessionId) {
  if (sessionId == 0) return;
  // A closed session's late events must not reach the phase that used it:
  // the route forgets the session, so its events are dropped.
  if (routes_) {
    for (auto& [key, route] : *routes_) {
      if (route && route->GetSessionID() == sessionId) {
        route->SetSessionID(0);
        if (route->Holding()) route->DropHeld();
      }
    }
  }
  // The writer is shared by all sessions and may already be aimed at another one. If it points to
  // session 7 while session 5 is forgotten, it must keep 7, so it is cleared only on a match.
  if (writer_.GetSessionID() == sessionId) writer_.SetSessionID(0);
}

void CConfDataContainer::CloseSessionNow(uint16_t& sessionId) {
  if (sessionId == 0) return;
  const uint16_t id = sessionId;
  // The caller's member is zeroed before the close, so a call that comes back in during
  // CloseSession finds 0 and returns. The copy in id keeps the number for the two steps that
  // follow.
  sessionId = 0;
  if (sessionManager_) sessionManager_->CloseSession(id);
  ForgetSession(id);
}

void CConfDataContainer::CloseLoginSession() { CloseSessionNow(loginSessionId_); }
void CConfDataContainer::CloseMainSession() { CloseSessionNow(mainSessionId_); }
void CConfDataContainer::CloseMainRoomSession() { CloseSessionNow(mainRoomSessionId_); }

// ------------------------------------------------------------ wiring

void CConfDataContainer::AttachServices(IComponentFactory* factory, IWNetwork* network,
                                        ISessionManager2* sessionManager) {
  // The three pointers must be stored before WireConference runs, since it hands them on to the
  // writer, the update helper, the configuration channel and the device container.
  factory_ = factory;
  network_ = network;
  sessionManager_ = sessionManager;
  servicesAttached_ = true;
  WireConference();
}

void CConfDataContainer::WireConference() {
  writer_.Init(sessionManager_);
  if (!routes_) routes_ = std::make_unique<std::map<int, std::unique_ptr<SessionDispatcher>>>();
  // The handlers are made only if absent, so wiring a second time keeps the existing objects and
  // any pointers to them. The writer and the device container are given the current services each
  // time.
  if (!sessionMsgHandler_) sessionMsgHandler_ = std::make_unique<SessionMsgHandler>(this, hub_);
  if (!commonMsgHandler_) commonMsgHandler_ = std::make_unique<CommonMsgHandler>(this, hub_);
  if (!clientUpdate_) clientUpdate_ = std::make_unique<ClientUpdate>(network_, sessionManager_, config_.get(), hub_);
  if (factory_) configChannel_->Init(factory_);
  CAvDataContainer* devices = GetDeviceManager()->Devices();
  devices->SetComponentFactory(factory_);
  devices->SetConfig(config_.get());
  if (config_) {
    config_->ReadLoginParam(&loginCache_);
    config_->ReadNetParam(&netCache_);
  }
}

// ------------------------------------------------------------ room start-up

IVideoRenderManager* CConfDataContainer::CreateRenderManager(const GUID& clsid, const char* failText) {
  void* out = nullptr;
  // A success code with a null result counts as a failure too, so a non-null return can be used
  // without further checks. The caller only has to handle null.
  if (!factory_ || FAILED(factory_->CreateComponent(clsid, IID_IVideoRenderManager, nullptr, &out)) || !out) {
    CONF_LOG(4, "%s", failText);
    return nullptr;
  }
  return static_cast<IVideoRenderManager*>(out);
}

// Builds the room's audio, video and media processing objects. A part that cannot be made is
// logged and its pointer stays null, yet the result is still 1. Later steps must therefore test
// the pointers, as LoginMediaAVMP does for the media processor.
int CConfDataContainer::CreateComponent() {
  CONF_LOG(1, "CreateComponent");
  ClientConfig client;
  ReadClientConfig(&client);

  CAvDeviceManager* devices = GetDeviceManager();
  devices->CreateAudioDevice();

  CONF_LOG(1, "Creating video device.\n");
  if (client.Room.EnableVideo) {
    devices->CreateVideoComponent();
    // The render managers are kept if they exist, while the media processor below is always
    // replaced. They have to be ready first because its Initialize call receives both of them.
    if (!remoteRenderManager_) {
      remoteRenderManager_ = CreateRenderManager(CLSID_VideoRenderManager, "Create Remote VideoRenderManager Failed.\n");
    }
    if (!vncRenderManager_) {
      vncRenderManager_ = CreateRenderManager(CLSID_VNCRenderManager, "Create Remote VNCRenderManager Failed.\n");
    }
  }

  CONF_LOG(1, "Initializing multiavmp component.\n");
  // Terminal type 6 needs the media processor even when audio and video are both switched off for
  // the room.
  if (client.Room.EnableAudio || client.Room.EnableVideo || client.TerminalType == 6) {
    if (avmp_) {
      avmp_->Release();
      avmp_ = nullptr;
      // The device container holds its own copy of this pointer, so it is cleared together with
      // the release and cannot be used while the replacement is being made.
      devices->Devices()->SetMultiAVMP(nullptr);
    }
    void* out = nullptr;
    if (!factory_ || FAILED(factory_->CreateComponent(CLSID_MultiAVMP, IID_IMultiAVMP, nullptr, &out)) || !out) {
      CONF_LOG(4, "Create videomp component failed.\n");
    } else {
      avmp_ = static_cast<IMultiAVMP*>(out);
      // The connection stays null when there is no online manager, and Initialize is then called
      // with null for it.
      nerova::IKvpConnection* connection = nullptr;
      if (onlineManager_) onlineManager_->GetKvpConnectionForAVMP(&connection);
      IAudioDevice* audio = devices->GetAudioDevice();
      if (FAILED(avmp_->Initialize(connection, audio, remoteRenderManager_, vncRenderManager_, nullptr))) {
        CONF_LOG(4, "Initialize videomp failed.\n");
        // Setting avmp_ back to null makes the SetMultiAVMP call below pass null and skips the
        // camera registration, so a processor that did not start is not used anywhere.
        ReleaseAndForget(avmp_);
      }
    }
    devices->Devices()->SetMultiAVMP(avmp_);
    // The cameras were made before the media processor existed, so their
    // registration as video sources found none: register them now.
    if (avmp_ && client.Room.EnableVideo) devices->AddVideoSources();
  }

  SysParam sys;
  if (config_) config_->ReadSysParam(&sys);
  users_.SetShowUserTree(sys.ShowDept);
  mainRoomUsers_.SetShowUserTree(sys.ShowDept);
  CONF_LOG(1, "Finished to create component.\n");
  return 1;
}

// Sends no login of its own. It reports whether CreateComponent ended with a working media
// processor.
bool CConfDataContainer::LoginMediaAVMP() {
  CONF_LOG(1, "CConfDataContainer::LoginMediaAVMP.\n");
  return avmp_ != nullptr;
}

// True also covers the cases with nothing to do: no audio device, audio switched off for the room,
// or no media processor. False means that the processor refused the source.
bool CConfDataContainer::AddAudioDevice() {
  ClientConfig client;
  ReadClientConfig(&client);
  CAvDeviceManager* devices = GetDeviceManager();
  if (!devices->GetAudioDevice()) devices->CreateAudioDevice();
  IAudioDevice* audio = devices->GetAudioDevice();
  if (!audio || !client.Room.EnableAudio) return true;
  if (avmp_ && avmp_->AddSource(1, "0", audio) < 0) {
    CONF_LOG(4, "add audio device failed.\n");
    return false;
  }
  return true;
}

// Replaces the file manager and starts its login. The result is 1 when the login call was accepted
// and 0 when it was not made or was refused, so a caller can tell whether a login result is worth
// waiting for.
int CConfDataContainer::InitFileComponent() {
  CONF_LOG(1, "CConfDataContainer::InitFileComponent.\n");
  ClientConfig client;
  ReadClientConfig(&client);
  if (fileManager_) {
    // A new room gets a new file list.
    fileManager_->Logout();
    ReleaseAndForget(fileManager_);
  }
  void* out = nullptr;
  if (!factory_ || FAILED(factory_->CreateComponent(CLSID_FileManager2, IID_IFileManager, nullptr, &out)) || !out) {
    CONF_LOG(4, "CConfDataContainer::InitFileComponent failed2.\n");
    return 0;
  }
  fileManager_ = static_cast<IFileManager*>(out);
  const std::string dir = UserDataDir();
  const std::string temp = dir + "~qvf.tmp/";
  if (fileManager_->Initialize(sessionManager_, dir.c_str(), temp.c_str()) < 0) {
    // Not started: no login result will come, so none may be awaited.
    CONF_LOG(4, "CConfDataContainer::InitFileComponent failed.\n");
    return 0;
  }
  return LoginFileSvr();
}

int CConfDataContainer::LoginFileSvr() {
  CONF_LOG(1, "CConfDataContainer::LoginFileSvr.\n");
  ClientConfig client;
  ReadClientConfig(&client);
  if (!fileManager_) return 1;
  RoomUserInfo local;
  // The local user and the server address are both checked before Logout, so a call that cannot
  // lead to a login leaves an existing one as it is.
  if (!users_.GetLocalUser(local)) return 0;
  if (currentRoom_.servers.FilesServer.Addr.empty()) {
    // The room names no file server: there is nothing to log in to, and no
    // result to wait for.
    CONF_LOG(3, "CConfDataContainer::LoginFileSvr no file server address.\n");
    return 0;
  }

  LoginParam login;
  GetLoginInfoFromCache(&login);
  // An earlier login is ended first, so one file manager does not carry two logins.
  fileManager_->Logout();
  // An unregistered guest is known by nickname and logs in with type 0. A registered user goes by
  // the user name and the stored login type.
  const std::string& nameUtf8 = login.UnRegister ? login.LastNickName : login.LastUserName;
  wchar_t name[256] = {};
  WBASELIB::Utf8ToWide(nameUtf8.c_str(), name, 256);
  // The last element is forced to null so that the text ends inside the buffer whatever the
  // conversion wrote. At most 255 characters of the name reach the server.
  name[255] = L'\0';
  // The local user id travels in the login's "TerminalType" place, the login
  // type as its "LoginNameType" and the front server's node text as its
  // "UserNodeID", as the file server has always received them.
  const HRESULT hr = fileManager_->Login(
      currentRoom_.servers.FilesServer.AppID, currentRoom_.servers.FilesServer.Addr.c_str(),
      currentRoom_.strRoomNodeID.c_str(), static_cast<int32_t>(local.dwUserID),
      static_cast<int32_t>(currentRoom_.dwRoomID), static_cast<int32_t>(login.UnRegister ? 0 : login.UserLoginType),
      frontLocalNodeId_.c_str(), name, login.UserPwd.c_str(), login.RoomPwd.c_str(), fileDispatcher_.get());
  // The logged value runs opposite to the returned one: the log shows 0 for an accepted login and
  // 1 for a refused one.
  CONF_LOG(1, "CConfDataContainer::LoginFileSvr return:%d.\n", hr < 0 ? 1 : 0);
  return hr >= 0 ? 1 : 0;
}

// Returns 1 when the room does not want a whiteboard, and also when the factory or file manager is
// absent, so 1 does not prove that whiteBoard_ is set. The whiteboard works on the file manager,
// so InitFileComponent has to run first.
int CConfDataContainer::InitWBComponent() {
  CONF_LOG(1, "CConfDataContainer::InitWBComponent.\n");
  ClientConfig client;
  ReadClientConfig(&client);
  if (!factory_ || !fileManager_ || !client.Room.EnableWB) return 1;

  if (whiteBoard_) {
    whiteBoard_->Destroy();
    ReleaseAndForget(whiteBoard_);
  }
  // The graphics helper belongs to the whiteboard it was made for.
  ReleaseAndForget(wbGraphics_);

  void* out = nullptr;
  if (FAILED(factory_->CreateComponent(CLSID_MultiWhiteBoard, multiwhiteboard::IID_IWMultiWhiteBoard, nullptr,
                                       &out)) ||
      !out) {
    CONF_LOG(4, "Create MultiWhiteBoard Component Failed.\n");
    return 0;
  }
  CONF_LOG(1, "Create MultiWhiteBoard Component success.\n");
  whiteBoard_ = static_cast<multiwhiteboard::IWMultiWhiteBoard*>(out);
  // The whiteboard's own folder; it is handed over when the session starts.
  wbTempDir_ = UserDataDir() + "~qvwb.tmp/";
  // Only S_OK passes. Another success code such as S_FALSE counts as a failure here, unlike the
  // FAILED checks used for the factory calls.
  if (whiteBoard_->Initialize(sessionManager_, fileManager_) != S_OK) {
    CONF_LOG(4, "Initialize MultiWhiteBoard Failed.\n");
    return 0;
  }
  out = nullptr;
  if (FAILED(factory_->CreateComponent(CLSID_MultiWBGraphicsHelper, multiwhiteboard::IID_IMultiWBGraphicsHelper,
                                       nullptr, &out)) ||
      !out) {
    CONF_LOG(4, "Create MultiWBGraphicsHelper Component Failed.\n");
    return 0;
  }
  wbGraphics_ = static_cast<multiwhiteboard::IMultiWBGraphicsHelper*>(out);
  wbGraphics_->Initialize(whiteBoard_);
  DocShareParam doc;
  if (config_) config_->ReadDocShareParam(&doc);
  whiteBoard_->SetDefaultConvertDocOutType(doc.OutType);
  return 1;
}

// Chooses tunnel 1 when both switches are on and the room has its platform flag, otherwise tunnel
// 2. With login 1 and ss 0, for example, the mode is 2. If the online manager cannot supply the
// chosen tunnel, the mode falls to 0, meaning none.
uint32_t CConfDataContainer::SelectMeetingTunnel() {
  if (!onlineManager_) return 0;
  // Both switches start at 0, so one that the channel leaves unset counts as off.
  uint8_t login = 0;
  uint8_t ss = 0;
  configChannel_->GetBool("kvp.login.enable", &login);
  configChannel_->GetBool("kvp.ss.enable", &ss);
  onlineMode_ = (login && ss && currentRoom_.platform.bPlatformFlag) ? 1 : 2;
  onlinemanager::IMeetingTunnel* tunnel = nullptr;
  if (FAILED(onlineManager_->GetMeetingTunnel(onlineMode_, &tunnel)) || !tunnel) onlineMode_ = 0;
  return onlineMode_;
}

int CConfDataContainer::UpdateMeetingOnlineStatus(bool inMeeting) {
  CONF_LOG(1, "CConfDataContainer::UpdateMeetingOnlineStatus inMeeting:%d.\n", inMeeting ? 1 : 0);
  if (!onlineManager_) return 0;
  // The tunnel is chosen only on joining. Leaving uses the mode remembered from then, so it
  // reaches the tunnel that was joined even if the switches have changed since.
  if (inMeeting) SelectMeetingTunnel();
  onlinemanager::IMeetingTunnel* tunnel = nullptr;
  if (onlineMode_ == 0 || FAILED(onlineManager_->GetMeetingTunnel(onlineMode_, &tunnel)) || !tunnel) {
    onlineMode_ = 0;
    return 0;
  }
  // A room without a platform address of its own joins at the media server
  // that the room login reply named.
  if (currentRoom_.platform.addr.Addr.empty()) currentRoom_.platform.addr = currentRoom_.servers.AVServer;
  if (inMeeting) {
    // Both tunnels join with the same record; the room's two platform
    // numbers and its platform text are not part of a join any more.
    onlinemanager::MeetingJoinInfo join;
    join.guid = currentRoom_.platform.addr.Guid;
    join.userId = users_.GetLocalUserID();
    join.checkCode = currentRoom_.platform.addr.CheckCode;
    join.destAppId = currentRoom_.platform.addr.AppID;
    join.serverAddr = currentRoom_.platform.addr.Addr;
    // The notify object is registered before the join, so a result that arrives during JoinMeeting
    // is not missed.
    tunnel->AddNotify(meetingTunnelNotify_.get());
    if (!tunnel->JoinMeeting(&join)) {
      // A join the platform refuses at once (a room that names no media
      // address, a stopped connection) still owes its result: it is reported
      // as the platform's own report would be, as a module message on a
      // later turn, so that nothing waits for an answer that never comes.
      CONF_LOG(3, "CConfDataContainer::UpdateMeetingOnlineStatus join refused, addr:%s.\n", join.serverAddr.c_str());
      // The failure value -1 travels as 64 set bits, which read as -1 again when cast back to a
      // signed type. The function still returns 1, since the result now comes through the hub.
      if (hub_) hub_->Post(hubmsg::kJoinMeeting, static_cast<uint64_t>(static_cast<int64_t>(-1)), 0, nullptr);
    }
    return 1;
  }
  // Clearing the mode makes a second leave return 0 without touching a tunnel. The notify object
  // is removed before LeaveMeeting, so reports caused by leaving are not delivered to it.
  onlineMode_ = 0;
  tunnel->RemoveNotify(meetingTunnelNotify_.get());
  tunnel->LeaveMeeting();
  return 1;
}

// ------------------------------------------------------------ devices

IAudioDevice* CConfDataContainer::GetAudioDevice() {
  return deviceManager_ ? deviceManager_->GetAudioDevice() : nullptr;
}

int CConfDataContainer::UpdateAudioDevice() {
  CONF_LOG(1, "CConfDataContainer::UpdateAudioDevice.\n");
  return GetDeviceManager()->UpdateAudioDevices();
}

int CConfDataContainer::StartAudioCapture() {
  CONF_LOG(1, "CConfDataContainer::StartAudioCapture.\n");
  return GetDeviceManager()->StartAudioCapture() ? 1 : 0;
}

int CConfDataContainer::StartAudioPlayer() {
  CONF_LOG(1, "CConfDataContainer::StartAudioPlayer.\n");
  return GetDeviceManager()->StartAudioPlayer() ? 1 : 0;
}

int CConfDataContainer::UpdateAudioDeviceParam() {
  CONF_LOG(1, "CConfDataContainer::UpdateAudioDeviceParam.\n");
  if (!config_) return 0;
  AudioParam param;
  config_->ReadAudioParam(&param);
  GetDeviceManager()->Devices()->SetAudioParam(param, true);
  return 1;
}

int CConfDataContainer::ApplyAudioParam(const AudioParam& param, int value) {
  return GetDeviceManager()->ApplyAudioParam(param, static_cast<uint32_t>(value)) ? 1 : 0;
}

int CConfDataContainer::SetVideoDeviceParam(uint32_t index) { return GetDeviceManager()->SetVideoDeviceParam(index); }

int CConfDataContainer::ApplyVideoParamImpl(const VideoParam& param, uint32_t userId, bool second) {
  ClientConfig client;
  ReadClientConfig(&client);
  VideoParam oriented = param;
  const int32_t width = static_cast<int32_t>(oriented.VideoWidth);
  const int32_t height = static_cast<int32_t>(oriented.VideoHeight);
  // Turns the size to suit the camera's mounting. In vertical mode 1280x720 becomes 720x1280, and
  // otherwise 720x1280 becomes 1280x720. A size that already fits, or a square one, is unchanged.
  // The swap is done on a copy, so the caller's record keeps its values.
  const bool swap = client.CameraVerticalMode ? width > height : height > width;
  if (swap) std::swap(oriented.VideoWidth, oriented.VideoHeight);
  CAvDeviceManager* devices = GetDeviceManager();
  return second ? devices->ApplyVideoParam2(oriented, userId) : devices->ApplyVideoParam(oriented, userId);
}

int CConfDataContainer::ApplyVideoParam(const VideoParam& param, uint32_t userId) {
  return ApplyVideoParamImpl(param, userId, false);
}

int CConfDataContainer::ApplyVideoParam2(const VideoParam& param, uint32_t userId) {
  return ApplyVideoParamImpl(param, userId, true);
}

int CConfDataContainer::EnableVideoDevices(bool enable) {
  GetDeviceManager()->EnableVideoDevices(enable);
  return 1;
}

IVideoRenderManager* CConfDataContainer::GetVideoRenderManager(int index) {
  return GetDeviceManager()->Devices()->GetRenderManagerByOrder(index);
}

IVideoDevice* CConfDataContainer::GetVideoCapture(int index) {
  return GetDeviceManager()->Devices()->GetVideoDeviceByOrder(index);
}

// Walks the priority list in its stored order and returns the index of the first entry whose
// device is found. If the first microphone listed is unplugged and the second is found at index 2,
// the result is 2. With no match it is -1.
int CConfDataContainer::GetDevPriorIndex(int32_t kind) {
  if (kind == kDevKindNone || !config_) return -1;
  CAvDataContainer* devices = GetDeviceManager()->Devices();
  for (const CDevPriorList::Entry& entry : devPriorList_.Entries()) {
    if (entry.kind != kind) continue;
    int index = -1;
    if (kind == kDevKindMicrophone || kind == kDevKindSpeaker) {
      index = devices->FindAudioDevice(entry.name, kind == kDevKindMicrophone);
    } else if (kind == kDevKindCamera) {
      wchar_t wide[256] = {};
      WBASELIB::Utf8ToWide(entry.name.c_str(), wide, 256);
      wide[255] = L'\0';
      index = devices->FindVideoDevice(wide);
    } else {
      // A kind that is none of the three cannot match any later entry either, so the search ends
      // at once.
      return -1;
    }
    if (index != -1) return index;
  }
  return -1;
}

// Media type 2 is the video stream; the screen share's sound uses type 1. Without a media
// processor nothing is requested and the result is false.
bool CConfDataContainer::StartRecvVideo(uint32_t userId, uint32_t render, uint32_t mediaId) {
  if (!avmp_) return false;
  return avmp_->StartRecvMedia(Decimal(userId).c_str(), 2, Decimal(mediaId).c_str(), render) >= 0;
}

int CConfDataContainer::StopRecvVideo(uint32_t userId, uint32_t mediaId) {
  if (!avmp_) return 0;
  return avmp_->StopRecvMedia(Decimal(userId).c_str(), 2, Decimal(mediaId).c_str());
}

int CConfDataContainer::StartRecvUserAudio(uint32_t userId) {
  return static_cast<int>(GetDeviceManager()->StartRecvUserAudio(userId));
}

int CConfDataContainer::StopRecvUserAudio(uint32_t userId) {
  return static_cast<int>(GetDeviceManager()->StopRecvUserAudio(userId));
}

// ------------------------------------------------------------ screen-share viewer

IVncViewMP* CConfDataContainer::CreateAndStartViewer(uint32_t userId, const vncview::VNCViewConfig& param,
                                                     const WBASE_NOTIFY* initNotify) {
  // The caller must have stopped the previous viewer, because vncViewer_ is overwritten on
  // success. A viewer that fails to initialise is released here and never stored.
  void* out = nullptr;
  if (!factory_ || FAILED(factory_->CreateComponent(CLSID_VncViewMP, IID_IVncViewMP, nullptr, &out)) || !out) {
    CONF_LOG(4, "Create VncViewMP Component Failed.\n");
    return nullptr;
  }
  IVncViewMP* viewer = static_cast<IVncViewMP*>(out);
  WBASE_NOTIFY notify{};
  // The caller's notify record comes first, then the common message handler's, and a record made
  // directly from the hub serves when there is no handler.
  if (initNotify) {
    notify = *initNotify;
  } else if (commonMsgHandler_) {
    commonMsgHandler_->GetVncNotify(&notify);
  } else {
    MakeVncNotify(hub_, &notify);
  }
  if (FAILED(viewer->Initialize(sessionManager_, &notify))) {
    CONF_LOG(4, "Initialize VncViewMP Failed.\n");
    viewer->Release();
    return nullptr;
  }
  const RoomServerEntry& server = currentRoom_.servers.VNCServer;
  viewer->StartView(server.Guid, users_.GetLocalUserID(), userId, server.CheckCode, server.AppID,
                    server.Addr.c_str(), &param);
  vncViewer_ = viewer;
  vncUserId_ = userId;
  return viewer;
}

IVncViewMP* CConfDataContainer::StartVncView(uint32_t userId, uint32_t audioMediaId,
                                             const vncview::VNCViewConfig& param) {
  // A share shown anew owes nothing to the breaks of an earlier viewer.
  if (vncRestart_) vncRestart_->Reset();
  return RestartVncView(userId, audioMediaId, param);
}

IVncViewMP* CConfDataContainer::RestartVncView(uint32_t userId, uint32_t audioMediaId,
                                               const vncview::VNCViewConfig& param) {
  CONF_LOG(1, "CConfDataContainer::StartVncView user:%d,audio:%d.\n", userId, audioMediaId);
  // Unlike StartVncView, this path leaves the pacer's count of breaks alone, so repeated restarts
  // keep their growing pauses.
  StopVncView();
  IVncViewMP* viewer = CreateAndStartViewer(userId, param, nullptr);
  if (!viewer) return nullptr;
  IAudioDevice* audio = GetAudioDevice();
  // An audio id of 0 means a share without sound. Otherwise the audio device supplies a source id,
  // and the media processor is told to deliver the received sound to it. The user is remembered so
  // that StopVncView can end the stream.
  if (audioMediaId != 0 && audio) {
    vncAudioUserId_ = userId;
    const uint32_t sourceId = audio->AddSource(1, 0);
    if (avmp_) {
      avmp_->StartRecvMedia(Decimal(userId).c_str(), 1, Decimal(audioMediaId).c_str(), sourceId);
    }
  }
  return viewer;
}

IVncViewMP* CConfDataContainer::StartVncViewEx(uint32_t userId, const vncview::VNCViewConfig& param,
                                               const WBASE_NOTIFY* initValue) {
  if (vncRestart_) vncRestart_->Reset();
  StopVncView();
  CONF_LOG(1, "CConfDataContainer::StartVncViewEx user:%d.\n", userId);
  ClientConfig client;
  ReadClientConfig(&client);
  // StopVncView has just cleared vncViewer_, so this returns null when screen sharing is off or
  // there is no factory.
  if (!factory_ || !client.Room.EnableVNC) return vncViewer_;
  return CreateAndStartViewer(userId, param, initValue);
}

void CConfDataContainer::OnScreenShareView(uint64_t userId, const vncview::VNCViewConfig* record, int32_t kind) {
  // The view reported its size: the running viewer showed the share.
  if (kind == 5 && vncViewer_ && vncRestart_) vncRestart_->OnShown();
  if (kind != 6 || !record) return;
  // Only the viewer that is running is restarted: an event that arrives
  // after its share was stopped (or after it was restarted already) is old.
  if (!vncViewer_ || vncUserId_ != userId) {
    CONF_LOG(1, "CConfDataContainer::OnScreenShareView user:%d has no running viewer.\n", static_cast<int>(userId));
    return;
  }
  // The record is copied before the viewer is stopped, so the restart does not depend on the
  // caller's memory outliving that stop.
  const vncview::VNCViewConfig copy = *record;
  // Stopping also cancels a pending restart, so it has to come before OnBroken, which may schedule
  // a new one.
  StopVncView();
  // A viewer that keeps breaking before it shows anything is restarted
  // after growing pauses, not as fast as the server answers.
  if (!vncRestart_) {
    // The callback captures the container, so the pacer must not outlive it; DestroyComponent
    // resets it. The callback uses RestartVncView and not StartVncView, which would reset the
    // count of breaks each time.
    vncRestart_ = std::make_unique<ViewerRestartPacer>(
        hub_, factory_,
        [this](uint32_t user, const vncview::VNCViewConfig& config) { RestartVncView(user, 253, config); });
  }
  vncRestart_->ReadBounds(factory_);
  // A non-zero result means the pacer will call back after its pause. On 0 the viewer is restarted
  // straight away.
  if (vncRestart_->OnBroken(static_cast<uint32_t>(userId), copy) != 0) return;
  RestartVncView(static_cast<uint32_t>(userId), 253, copy);
}

void CConfDataContainer::StopVncView() {
  CONF_LOG(1, "CConfDataContainer::StopVncView\n");
  // Cancelled before the viewer is tested, because during a pause there is no viewer and yet a
  // restart is pending. Without this a stopped share could come back.
  if (vncRestart_) vncRestart_->Cancel();
  if (!vncViewer_) return;
  if (vncAudioUserId_ != 0) {
    if (avmp_) avmp_->StopRecvMedia(Decimal(vncAudioUserId_).c_str(), 1, "253");
    vncAudioUserId_ = 0;
  }
  // The members are cleared before the viewer is called again, so an event it raises meanwhile
  // finds no running viewer and is ignored by OnScreenShareView.
  IVncViewMP* viewer = vncViewer_;
  vncViewer_ = nullptr;
  vncUserId_ = 0;
  vncview::VNCViewConfig config;
  if (SUCCEEDED(viewer->GetConfig(&config))) {
    // The viewer may wait for the release worker after this method returns, so it is detached from
    // its parent window now.
    config.hWndParent = nullptr;
    viewer->SetConfig(&config);
  }
  ReleaseViewer(viewer);
}

// Counts viewers handed to the release worker. It is held by shared pointer in the container and
// in each queued release, so a late release can still count down after the container has let go of
// it.
struct CConfDataContainer::ViewerReleases {
  std::mutex lock;
  std::condition_variable done;
  int pending = 0;
  void Add(int n) {
    {
      std::lock_guard<std::mutex> g(lock);
      pending += n;
    }
    done.notify_all();
  }
};

void CConfDataContainer::ReleaseViewer(IVncViewMP* viewer) {
  PointerReleaseUtil* worker = PointerReleaseUtil::GetInstance();
  // The viewer may be released from inside its own notification path, so
  // the stop and release run on the release worker. The release function
  // holds the viewer's own interface: no guess at the object's type. It is
  // counted until it has run, so that the session manager the viewer uses
  // is not stopped under it.
  if (worker->EnsureStarted()) {
    if (!viewerReleases_) viewerReleases_ = std::make_shared<ViewerReleases>();
    std::shared_ptr<ViewerReleases> track = viewerReleases_;
    // Counted before it is queued, because the worker may run the release before the queueing call
    // returns. Counting afterwards would let a waiter see nothing pending while a release was
    // still under way.
    track->Add(1);
    auto release = [viewer, track](IUnknown*) {
      viewer->StopView();
      viewer->Release();
      track->Add(-1);
    };
    // A result of 1 means that the worker now owns the viewer's release. Any other result undoes
    // the count and falls through to the direct release below.
    if (worker->ReleaseComoponentPointerLater(viewer, release) == 1) return;
    track->Add(-1);
  }
  // Refused: the viewer is still ours, so it goes now.
  viewer->StopView();
  viewer->Release();
}

// Returns true as soon as no release is pending, at once if none was ever queued, and false if
// some remain after ms milliseconds. The condition is tested again at each wake-up, so with two
// pending the first to finish does not end the wait.
bool CConfDataContainer::WaitForViewerReleases(uint32_t ms) {
  if (!viewerReleases_) return true;
  ViewerReleases& r = *viewerReleases_;
  std::unique_lock<std::mutex> g(r.lock);
  return r.done.wait_for(g, std::chrono::milliseconds(ms), [&r] { return r.pending <= 0; });
}

// ------------------------------------------------------------ leaving

void CConfDataContainer::StopMediaShare() {
  if (!mediaShare_) return;
  if (avmp_) {
    // Both sources of the share, type 2 and type 1, are registered under the id "240". They are
    // taken out of the media processor before the share object behind them is released.
    avmp_->RemoveSource(2, "240");
    avmp_->RemoveSource(1, "240");
  }
  writer_.WriteUserMediaShare(users_.GetLocalUserID(), 0, 0, 0);
  ReleaseAndForget(mediaShare_);
}

void CConfDataContainer::DestroyComponent() {
  StopVncView();
  // The pacer holds a timer of the framework, which may be stopped next.
  vncRestart_.reset();
  StopMediaShare();
  CAvDeviceManager* devices = GetDeviceManager();
  devices->ReleaseAudioDevice();
  if (avmp_) {
    // The media processor was initialised with the audio device and both render managers, so its
    // sources are removed and it is released before the render managers go.
    avmp_->RemoveAllSource();
    ReleaseAndForget(avmp_);
  }
  // The device container forgets the processor before ReleaseDevices, so releasing the cameras
  // cannot reach an object that is already gone.
  devices->Devices()->SetMultiAVMP(nullptr);
  ReleaseAndForget(vncRenderManager_);
  ReleaseAndForget(remoteRenderManager_);
  devices->ReleaseDevices();
  if (fileManager_) {
    fileManager_->Logout();
    ReleaseAndForget(fileManager_);
  }
  if (whiteBoard_) {
    whiteBoard_->Destroy();
  }
  // The graphics helper goes with the whiteboard it was made for.
  ReleaseAndForget(wbGraphics_);
  ReleaseAndForget(whiteBoard_);
}

void CConfDataContainer::LeaveFrontSession() {
  if (loginSessionId_ == 0) return;
  // The writer sends on whichever session it is aimed at, so it is pointed to the login session
  // first. Both requests must be written before the close, which sets the writer's session back to
  // 0.
  writer_.SetSessionID(loginSessionId_);
  writer_.WriteFrontRoomLoginOutReq(currentRoom_.strRoomNodeID, currentRoom_.dwRoomID);
  writer_.WriteFrontUserLogoutReq();
  CloseLoginSession();
}

// Leaves in a fixed order: the logout requests while their sessions are open, then the components,
// then the user and room lists. Each session step is skipped when its id is 0.
void CConfDataContainer::ExitRoom() {
  CONF_LOG(1, "Start to exit room.\n");
  LeaveFrontSession();
  if (mainSessionId_ != 0) {
    writer_.SetSessionID(mainSessionId_);
    writer_.WriteLogoutReq(currentRoom_.dwRoomUserID, currentRoom_.dwRoomID, currentRoom_.strRoomSrvNodeID);
    CloseMainSession();
  }
  // A separate main room session is logged out with the ids saved in mainRoomBackup_, since
  // currentRoom_ supplies those for the session closed above.
  if (mainRoomSessionId_ != 0) {
    writer_.SetSessionID(mainRoomSessionId_);
    writer_.WriteLogoutReq(mainRoomBackup_.dwUserID, mainRoomBackup_.dwRoomID, mainRoomBackup_.strRoomSrvNodeID);
    CloseMainRoomSession();
  }
  DestroyComponent();
  inGroupRoom_ = false;
  roomFiles_->clear();
  // The user list is emptied only after DestroyComponent, because StopMediaShare there still asks
  // it for the local user id.
  users_.Clear();
  mainRoomUsers_.Clear();
  groupRooms_.clear();
  // Leaves the meeting through the tunnel remembered in onlineMode_. If that is 0, no tunnel is
  // touched.
  UpdateMeetingOnlineStatus(false);
  CONF_LOG(1, "Finished to exit room.\n");
}
