#pragma once
// What the states, the actions and the device manager use of the conference
// data container, one interface per concern. They build against these
// instead of the container's own header, so that a change to the container
// rebuilds only the container.
#include <cstdint>
#include <vector>

#include "conference/confroominfo.h"
#include "conference/msgmgr.h"
#include "conference/notifyrecords.h"

struct IAudioDevice;
struct IVideoDevice;
struct IMultiAVMP;
struct IFileManager;
struct LoginParam;
struct NetworkParam;
struct AudioParam;
struct VideoParam;
class CConfConfig;
class CConfMsgProcessor;
class IConfMsgWriter;
class CUserManager;
class CCallUserManager;
class CAvDeviceManager;
class AudioEnergy;
class ConfStateController;
class ClientUpdate;

// The conference sessions: the login session to the front server, the room's
// main session and the routes their events take.
class IConfSessions : public ISessionRouteSource {
 public:
  virtual void SetLoginSessionID(uint16_t sessionId) = 0;
  virtual void SetMainSessionID(uint16_t sessionId) = 0;
  virtual uint16_t GetLoginSessionID() const = 0;
  virtual uint16_t GetMainSessionID() const = 0;
  virtual void CloseLoginSession() = 0;
  virtual void CloseMainSession() = 0;
  // After the return from a group room the main-room session kept during the
  // stay serves the main room again: its id moves back to the main session id.
  virtual void RestoreMainRoomSession() = 0;
  virtual ISessionManager2* GetSessionManager() = 0;
  virtual SessionMsgHandler* GetSessionMsgHandler() = 0;
  // The events of a session that a route kept while the session passed from
  // one phase to the next, in arrival order; every route stops keeping.
  virtual std::vector<HeldSessionEvent> TakeHeldSessionEvents(uint16_t sessionId) = 0;

 protected:
  ~IConfSessions() = default;
};

// The login address link and the login cache.
class IConfLoginCache {
 public:
  virtual void SetLoginInfoToCache(const LoginParam& param) = 0;
  virtual void GetLoginInfoFromCache(LoginParam* param) = 0;
  virtual uint32_t SetLoginNetworkParamToCache(const NetworkParam& param) = 0;
  virtual void GetLoginNetworkParamFromCache(NetworkParam* param) = 0;
  virtual bool ApplyLoginNetworkParam(const NetworkParam& param) = 0;
  virtual bool MakeLoginAddrLink(LoginParam* login, const NetworkParam* net) = 0;

 protected:
  ~IConfLoginCache() = default;
};

// The front room list, the current room and the group rooms.
class IConfRooms {
 public:
  virtual void AddRoomListInfo(const std::vector<ConfRoomInfo>& rooms) = 0;
  virtual ConfRoomInfo& GetCurrentRoomInfo() = 0;
  virtual const std::vector<ConfRoomInfo>& GetRoomList() const = 0;
  // The node text of the front-server login reply.
  virtual void SetFrontLocalNodeID(const std::string& nodeId) = 0;
  virtual void AddGroupRoom(const std::vector<GroupRoomInfo>& rooms) = 0;
  virtual void DelGroupRoom(const std::vector<uint32_t>& roomIds) = 0;
  virtual void UpdateGroupRoomInfo(const GroupRoomInfo& room) = 0;
  virtual bool IsInGroupRoom() const = 0;
  virtual int SwitchGroupRoom() = 0;
  virtual int SwitchMainRoom() = 0;

 protected:
  ~IConfRooms() = default;
};

// The room's engine components: created at start-up, driven in the room,
// destroyed at the exit.
class IConfRoomComponents {
 public:
  virtual void ExitRoom() = 0;
  virtual int CreateRoomComponents() = 0;
  virtual bool LoginMediaAVMP() = 0;
  virtual bool AddAudioDevice() = 0;
  virtual bool AddAudioDeviceToAVMP() = 0;
  virtual int InitFileComponent() = 0;
  virtual int InitWBComponent() = 0;
  virtual int UpdateMeetingOnlineStatus(bool inMeeting) = 0;
  // Chooses the meeting tunnel of the room being entered; answers the mode.
  virtual uint32_t SelectMeetingTunnel() = 0;
  virtual IAudioDevice* GetAudioDevice() = 0;
  virtual int UpdateAudioDevice() = 0;
  virtual int StartAudioCapture() = 0;
  virtual int StartAudioPlayer() = 0;
  virtual int UpdateAudioDeviceParam() = 0;
  virtual int ApplyAudioParam(const AudioParam& param, int value) = 0;
  virtual int SetVideoDeviceParam(uint32_t index) = 0;
  virtual int ApplyVideoParamByRemote(const VideoParam& param, uint32_t device) = 0;
  virtual int ApplyCameraParam(const void* values, uint8_t first) = 0;
  virtual IVideoDevice* GetVideoCapture(int index) = 0;
  virtual int GetDevPriorIndex(int32_t kind) = 0;
  virtual int StartRecvUserAudio(uint32_t userId) = 0;
  virtual int StopRecvUserAudio(uint32_t userId) = 0;
  virtual void UpdateLocalWBRight() = 0;
  virtual int ApplyNetParam(const NetworkParam& param) = 0;
  virtual IMultiAVMP* GetMultiAVMP() = 0;
  virtual IFileManager* GetFileManager() = 0;
  virtual void SetDeviceErrorCode(uint32_t code) = 0;

 protected:
  ~IConfRoomComponents() = default;
};

// Conference control's own objects the container owns.
class IConfObjects {
 public:
  virtual CConfMsgProcessor* GetConfMsgProcessor() = 0;
  virtual IConfMsgWriter* GetConfMsgWriter() = 0;
  virtual CUserManager* GetUserManager() = 0;
  virtual CUserManager* GetMainRoomUserManager() = 0;
  virtual CCallUserManager* GetCallUserManager() = 0;
  virtual CConfConfig* GetConfConfig() = 0;
  virtual ConfStateController* GetStateController() = 0;
  virtual MsgMgr* GetHub() = 0;
  virtual AudioEnergy* GetAudioEnergy() = 0;
  virtual CAvDeviceManager* GetDeviceManager() = 0;
  // The update check; null until the container knows its network.
  virtual ClientUpdate* GetClientUpdate() = 0;

 protected:
  ~IConfObjects() = default;
};

// Everything above, as the data container offers it.
class IConfDataAccess : public IConfSessions,
                        public IConfLoginCache,
                        public IConfRooms,
                        public IConfRoomComponents,
                        public IConfObjects {
 protected:
  ~IConfDataAccess() = default;
};

// The process's data container, built on first use.
IConfDataAccess* ConfDataAccessInstance();
