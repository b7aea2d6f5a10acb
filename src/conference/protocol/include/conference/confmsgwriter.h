#pragma once
// The outgoing side of the conference command protocol: one operation per
// command the client sends to the entrance, front login and room servers.
// Every operation builds one "cmd" element and sends it on the writer's
// session; the result says whether the frame left (S_OK), was too large for a
// session packet (E_INVALIDARG) or why the session layer refused it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "conference/calluserinfo.h"
#include "conference/confrecords.h"
#include "conference/notifyrecords.h"
#include "conference/roomuserinfo.h"
#include "conference/videochannelmanager.h"
#include "conference/voteinfo.h"
#include "framework/wtypes.h"

// Device reports answered to another participant's parameter request.
struct AudioDeviceReport;
struct VideoDeviceReport;

// What the entrance configuration request tells about this client.
struct ClientIdentityInfo {
  int32_t terminalType = 0;
  std::string clientVersion;
  std::string deviceId;
};

// The client section of the configuration as the front user login reads it.
struct FrontLoginClientConfig {
  int32_t clientType = 0;
  int32_t terminalType = 0;
  int32_t appType = 0;        // the configuration's "RoomAppID"
  std::string productName;    // the configuration's "ProductID" text
};

// The cached login information as the front user login reads it.
struct FrontLoginUserInfo {
  std::string strLastUserName;
  std::string strLastNickName;
  std::string strUserPassword;
  bool bLoginWithUnRegister = false;
  int32_t nUserLoginType = 0;
};

// The capability the room login announces: {down bitrate, mode}.
struct LoginCapability {
  uint32_t downBitrate = 0;
  uint32_t mode = 0;
};

class IConfMsgWriter {
 public:
  // Entrance and front login server.
  virtual HRESULT WriteEntranceConfigReq(const ClientIdentityInfo& identity) = 0;
  virtual HRESULT WriteFrontUserLoginReq(const FrontLoginClientConfig& config, const FrontLoginUserInfo& login) = 0;
  virtual HRESULT WriteFrontUserLogoutReq() = 0;
  virtual HRESULT WriteFrontRoomListReq(int32_t getAllList) = 0;
  // preferServer null: the field is left out.
  virtual HRESULT WriteFrontRoomLoginReq(const std::string& roomNodeId, uint32_t roomId, uint32_t roomAppId,
                                         const char* preferServer) = 0;
  virtual HRESULT WriteFrontRoomLoginOutReq(const std::string& roomNodeId, uint32_t roomId) = 0;

  // Room server login and start-up.
  virtual HRESULT WriteLoginReq(int32_t clientType, int32_t terminalType, const std::string& roomSrvNodeId,
                                uint32_t roomId, uint32_t userId, uint32_t shortNumber, const std::string& userName,
                                uint8_t userType, const std::string& token, int32_t verifyMode,
                                const std::string& roomPassword, int32_t lanCode,
                                const LoginCapability& capability) = 0;
  virtual HRESULT WriteLogoutReq(uint32_t userId, uint32_t roomId, const std::string& roomSrvNodeId) = 0;
  virtual HRESULT WriteRoomCmd6528() = 0;
  virtual HRESULT WriteInitComplete() = 0;
  virtual HRESULT WriteSendFileInfo(const std::vector<uint32_t>& dstUsers, const GUID& fileGuid,
                                    const std::string& name, uint32_t size, uint32_t checkCode, uint32_t srvAppId,
                                    const std::string& srvAddrLink) = 0;
  virtual HRESULT WriteTransDataReceiveInfo(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid,
                                            int32_t recvState) = 0;
  virtual HRESULT WriteCmdMeetingChar(uint32_t duration, const std::string& content, int32_t rollTime,
                                      int32_t fontColor, int32_t fontSize) = 0;
  virtual HRESULT WriteRoomCmd6550() = 0;
  virtual HRESULT WriteCmdSilent() = 0;
  virtual HRESULT WriteAllowKnockNotify(uint32_t userId, int32_t allow) = 0;

  // Remote control of another participant's devices (user data).
  virtual HRESULT WriteVNCControlState(uint32_t srcUserId, uint32_t dstUserId, int32_t state) = 0;
  virtual HRESULT WriteControlCamera(uint32_t srcUserId, uint32_t dstUserId, int32_t cmd, int32_t id) = 0;
  virtual HRESULT WriteAudioParamReq(uint32_t srcUserId, uint32_t dstUserId) = 0;
  virtual HRESULT WriteAudioParamRep(uint32_t srcUserId, uint32_t dstUserId, const AudioDeviceReport& report) = 0;
  virtual HRESULT WriteSetAudioParam(uint32_t srcUserId, uint32_t dstUserId, const AudioParam& param) = 0;
  virtual HRESULT WriteVideoParamReq(uint32_t srcUserId, uint32_t dstUserId) = 0;
  virtual HRESULT WriteVideoParamRep(uint32_t srcUserId, uint32_t dstUserId, const VideoDeviceReport& report) = 0;
  virtual HRESULT WriteSetVideoParam(uint32_t srcUserId, uint32_t dstUserId, const VideoParam& param,
                                     int32_t enableQos) = 0;
  virtual HRESULT WriteSetVVDev(uint32_t srcUserId, uint32_t dstUserId, int32_t vvDev) = 0;
  virtual HRESULT WriteCameraParamReq(uint32_t srcUserId, uint32_t dstUserId) = 0;
  virtual HRESULT WriteCameraParamRep(uint32_t srcUserId, uint32_t dstUserId,
                                      const std::vector<DevParamItem>& items) = 0;
  virtual HRESULT WriteSetCameraParam(uint32_t srcUserId, uint32_t dstUserId, const DevParamItem& item) = 0;

  // Rights, layouts and chat.
  virtual HRESULT WriteRightOperation(int32_t operation, int32_t rightType) = 0;
  virtual HRESULT WriteWndState(const WndLayout& layout, int32_t validFullMode) = 0;
  // Nothing is sent for an empty list (S_FALSE).
  virtual HRESULT WriteWndStateList(const std::vector<WndLayout>& layouts, int32_t validFullMode) = 0;
  virtual HRESULT WriteChatMsg(const ChatMsgInfo& msg) = 0;
  virtual HRESULT WriteChatCheckResult(const ChatMsgInfo& msg, int32_t checkResult) = 0;

  // Room switches.
  virtual HRESULT WriteRoomLock(int32_t lock) = 0;
  virtual HRESULT WriteRoomMode(int32_t mode) = 0;
  virtual HRESULT WriteRoomRecord(int32_t enableRecord) = 0;

  // User states.
  virtual HRESULT WriteUserDataState(uint32_t userId, int32_t dataState) = 0;
  virtual HRESULT WriteUserVNCState(uint32_t userId, int32_t vncState, int32_t vncAudioId) = 0;
  virtual HRESULT WriteUserMediaShare(uint32_t userId, int32_t audioShareId, int32_t videoShareId,
                                      int32_t mediaShareState) = 0;
  virtual HRESULT WriteUserAudioOutMute(uint32_t userId, int32_t mute) = 0;
  virtual HRESULT WriteUserPrivateTalkState(uint32_t userId, uint32_t dstUserId, int32_t state) = 0;
  virtual HRESULT WriteUserVideoState(uint32_t userId, uint32_t channelId, int32_t state) = 0;
  virtual HRESULT WriteUserAudioState(uint32_t userId, uint32_t channelId, int32_t state) = 0;
  virtual HRESULT WriteUserAvInfo(uint32_t userId, const AudioChannel& audio, uint32_t defVideoDevId,
                                  const std::map<uint32_t, VideoChannel>& videos) = 0;
  virtual HRESULT WriteUserVideoInfo(uint32_t userId, const VideoChannel& video) = 0;
  virtual HRESULT WriteUserAudioInfo(uint32_t userId, const AudioChannel& audio) = 0;
  virtual HRESULT WriteUserVideoInfoEx(uint32_t userId, const VideoChannel& video, uint32_t defVideoDevId) = 0;
  // UserID, Sex, DisplayName (strNickName), Tel, Mobile and EMail of the record.
  virtual HRESULT WriteUserUpdateInfo(const RoomUserInfo& info) = 0;
  virtual HRESULT WriteUserWBMarkState(uint32_t userId, int32_t wbMarkState) = 0;
  virtual HRESULT WriteKickUser(uint32_t userId) = 0;
  virtual HRESULT WriteReqOfflines() = 0;

  // Mixer and on-screen display.
  virtual HRESULT WriteAVMixParamReq() = 0;
  virtual HRESULT WriteSetAVMixParam(int32_t useDefaults, const AudioMixParam& audio, const VideoMixParam& video) = 0;
  virtual HRESULT WriteSetOSDParam(const OSDParam& osd) = 0;
  // description null: written as empty text.
  virtual HRESULT WriteCloseRoom(int32_t reason, const char* description) = 0;

  // Quick roll call.
  virtual HRESULT WriteStartQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                          const GUID& guid, int32_t duration) = 0;
  virtual HRESULT WriteStopQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                         const GUID& guid) = 0;
  virtual HRESULT WriteAckQuickRollCall(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid) = 0;
  // chairPwd null: written as empty text.
  virtual HRESULT WriteReqChairRight(int32_t chairRight, const char* chairPwd) = 0;

  // Room switches (continued).
  virtual HRESULT WriteRoomEnableChatMsgCheck(int32_t enable) = 0;
  virtual HRESULT WriteRoomEnableChat(int32_t enable) = 0;
  virtual HRESULT WriteRoomEnableP2PChat(int32_t enable) = 0;
  virtual HRESULT WriteRoomEnablePubChat(int32_t enable) = 0;
  virtual HRESULT WriteRoomEnableSendFile(int32_t enable) = 0;
  virtual HRESULT WriteRoomEnableSaveWB(int32_t enable) = 0;
  virtual HRESULT WriteRoomReservePresenterVideo(int32_t enableKeepVideo) = 0;
  virtual HRESULT WriteRoomEnableVoiceMotivation(int32_t enable) = 0;
  virtual HRESULT WriteUserEnableChat(uint32_t userId, int32_t enable) = 0;
  virtual HRESULT WriteVideoPollPreNotify(uint32_t srcUserId, uint32_t userId, int32_t mediaId,
                                          int32_t remainTime) = 0;

  // Votes.
  virtual HRESULT WriteStartVote(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                 const CVoteInfo& vote) = 0;
  virtual HRESULT WriteStopVote(uint32_t srcUserId, uint32_t voteId) = 0;
  virtual HRESULT WriteCloseVote(uint32_t srcUserId, uint32_t voteId) = 0;
  virtual HRESULT WriteBrdVoteResult(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                     const CVoteInfo& vote) = 0;
  virtual HRESULT WriteVoteResult(uint32_t srcUserId, uint32_t dstUserId, uint32_t voteId, bool giveUp,
                                  const VoteResultList& answers) = 0;

  // Group rooms.
  // Members come from each record's mapUser (user id -> right).
  virtual HRESULT WriteCreateGroupRoom(const std::vector<GroupRoomInfo>& rooms) = 0;
  virtual HRESULT WriteEnterGroupRoomReq(uint32_t roomId, const std::map<uint32_t, uint32_t>& userRights) = 0;
  virtual HRESULT WriteEnterMainRoomReq(const std::vector<uint32_t>& users) = 0;
  virtual HRESULT WriteUserGroupState(uint32_t userId, int32_t groupState) = 0;
  // Sent on sessionId, not on the writer's own session.
  virtual HRESULT WriteCloseGroupRoom(const std::vector<uint32_t>& roomIds, uint16_t sessionId) = 0;

  // Watermark and layouts sent to one user.
  virtual HRESULT WriteClientWaterMark(uint32_t srcUserId) = 0;
  virtual HRESULT WriteClientWaterMarkRet(uint32_t srcUserId, uint32_t dstUserId) = 0;
  virtual HRESULT WriteWaterMarkStat(int32_t waterMarkState, int32_t timer) = 0;
  virtual HRESULT WriteUserWndState(uint32_t srcUserId, uint32_t dstUserId,
                                    const std::vector<WndLayout>& layouts) = 0;

  // Phone calls. Nothing is sent for an empty list (S_FALSE).
  virtual HRESULT WriteCallInvitation(const std::vector<CallUserInfo>& users, int32_t callType) = 0;
  virtual HRESULT WriteHangup(const std::vector<CallUserInfo>& users, int32_t callType) = 0;
  virtual HRESULT WriteGetInvitationList(uint32_t callerUserId, uint32_t roomId, int32_t callType) = 0;

  virtual HRESULT WriteRoomH323VideoParam(int32_t videoMode, int32_t videoNum) = 0;
  virtual HRESULT WriteVideoPolling(uint32_t srcUserId, uint32_t dstUserId,
                                    const std::vector<VideoPollingEntry>& entries) = 0;

  // Commands that follow go out on this session.
  virtual void SetSessionID(uint16_t sessionId) = 0;
  // Kept for slot compatibility: writes nothing and answers 0.
  virtual HRESULT WriteReserved() = 0;
  virtual HRESULT WriteInvitationCodeReq() = 0;

  virtual ~IConfMsgWriter() = default;
};
