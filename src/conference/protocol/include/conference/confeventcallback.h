#pragma once
// The one interface through which conference control learns of everything the
// conference servers send and of the events of the sessions carrying them.
// Every operation does nothing by default, so a sink overrides only what it
// cares about. Records and lists belong to the caller for the duration of the
// call only: an implementation copies what it keeps. All calls arrive on the
// main thread.
#include <cstdint>
#include <map>
#include <vector>

#include "framework/wtypes.h"

// Entrance, front and room login records.
struct FrontUserLoginInfo;
struct FrontRoomInfo;
struct FrontRoomLoginInfo;
struct EntranceConfigInfo;
struct DeptNodeInfo;
using ConfNodeInfo = DeptNodeInfo;
struct RoomInfo;
struct RoomConfig;
struct AVSetting;
struct RoomServerInfo;
// Records that travel in several commands.
struct ChatMsgInfo;
struct WndLayout;
struct AudioParam;
struct VideoParam;
struct DevParamItem;
// The room user list's records.
struct RoomUserInfo;
struct AudioChannel;
class CVideoChannelManager;
class CVoteInfo;
class CallUserInfo;
// Room notification and user-data records.
struct AudioMixParam;
struct VideoMixParam;
struct OSDParam;
struct GroupRoomInfo;
struct VideoPollingState;
struct VideoPollingEntry;
struct AudioDeviceReport;
struct VideoDeviceReport;
struct VoteAnswer;
// Records of the room's file list and screen-share viewer; conference
// control only carries them.
struct FileListItem;
namespace vncview {
struct VNCViewConfig;
}

// Base of the reply and notification half of the sink.
class IConfMsgReadCallback {
 public:
  virtual ~IConfMsgReadCallback() = default;
};

// A picture-attribute query that conference control itself never makes.
class IPicutreAttrib {
 public:
  virtual bool IsPictureAttribEnabled() { return true; }
  virtual ~IPicutreAttrib() = default;
};

class IConfEventCallback : public IConfMsgReadCallback, public IPicutreAttrib {
 public:
  // Entrance and front servers.
  virtual void OnFrontUserLoginRep(int32_t /*result*/, const FrontUserLoginInfo& /*info*/) {}
  virtual void OnFrontRoomListRep(int32_t /*result*/, const std::vector<FrontRoomInfo>& /*rooms*/,
                                  bool /*topNode*/) {}
  virtual void OnFrontRoomLoginRep(int32_t /*result*/, const FrontRoomLoginInfo& /*info*/) {}
  virtual void OnFrontRoomLogoutRep() {}
  virtual void OnFrontUserLogoutRep() {}
  // platformType and configCenterAddr are null when the reply lacks them.
  virtual void OnEntranceConfigRep(const char* /*platformType*/, const char* /*configCenterAddr*/,
                                   const EntranceConfigInfo& /*info*/) {}
  virtual void OnSilentNotify() {}
  virtual void OnMeetingCharNotify(const char* /*content*/, int32_t /*rollTime*/,
                                   int32_t /*fontColor*/, int32_t /*fontSize*/) {}
  virtual void OnRoomCmd6650() {}
  // Room login and user lists.
  virtual void OnLoginRep(int32_t /*result*/, const std::vector<ConfNodeInfo>& /*nodes*/,
                          const std::vector<ConfNodeInfo>& /*depts*/, const RoomInfo& /*room*/,
                          const RoomConfig& /*config*/, const RoomUserInfo& /*localUser*/,
                          const AVSetting& /*avSetting*/, const RoomServerInfo& /*servers*/) {}
  virtual void OnDeptListNotify(const std::vector<ConfNodeInfo>& /*depts*/, bool /*end*/) {}
  virtual void OnInitCompleteRep() {}
  virtual void OnUserEnter(const std::vector<RoomUserInfo>& /*users*/) {}
  virtual void OnUserLeave(uint32_t /*userId*/) {}
  virtual void OnUserKicked(uint32_t /*kickId*/, uint32_t /*userId*/) {}
  virtual void OnCloseRoom(int32_t /*reason*/) {}
  virtual void OnUserAVInfoState(uint32_t /*userId*/, bool /*hasAudio*/, bool /*videoChanged*/,
                                 bool /*hasDefVideoDev*/, const AudioChannel& /*audio*/,
                                 uint32_t /*defVideoDevId*/,
                                 const CVideoChannelManager& /*videoChannels*/) {}
  // User state changes.
  virtual void OnUserAudioState(uint32_t /*userId*/, uint8_t /*channelId*/, uint8_t /*state*/) {}
  virtual void OnUserDataState(uint32_t /*userId*/, uint8_t /*state*/) {}
  virtual void OnUserVideoState(uint32_t /*userId*/, const CVideoChannelManager& /*channels*/) {}
  virtual void OnUserVNCState(uint32_t /*userId*/, uint8_t /*state*/) {}
  virtual void OnUserVNCAudioState(uint32_t /*userId*/, uint8_t /*audioId*/) {}
  virtual void OnUserMediaShare(uint32_t /*srcUserId*/, uint32_t /*userId*/, uint8_t /*audioShareId*/,
                                uint8_t /*videoShareId*/, uint8_t /*state*/) {}
  virtual void OnUserAudioOutMute(uint32_t /*userId*/, uint8_t /*mute*/) {}
  virtual void OnUserPrivateTalkState(uint32_t /*optUserId*/, uint32_t /*userId*/,
                                      uint32_t /*dstUserId*/, uint8_t /*state*/) {}
  virtual void OnUserUpdateInfo(const RoomUserInfo& /*info*/) {}
  virtual void OnUserWBMarkState(uint32_t /*userId*/, uint8_t /*state*/) {}
  // Room settings.
  virtual void OnRoomMode(uint8_t /*mode*/) {}
  virtual void OnRoomLock(uint8_t /*lock*/) {}
  virtual void OnRoomRecord(uint8_t /*record*/) {}
  virtual void OnChatCheckRep(uint32_t /*serialNumber*/, uint32_t /*checkUserId*/,
                              bool /*accepted*/) {}
  // Shared records.
  virtual void OnWndState(const std::vector<WndLayout>& /*layouts*/, bool /*validFullMode*/,
                          uint8_t /*v3Form*/) {}
  virtual void OnChatMsg(const ChatMsgInfo& /*msg*/) {}
  // User data between participants.
  virtual void OnVNCControlState(uint32_t /*src*/, uint32_t /*dst*/, uint8_t /*state*/) {}
  virtual void OnControlCamera(uint32_t /*src*/, uint32_t /*dst*/, uint8_t /*cmd*/,
                               uint8_t /*channelId*/) {}
  virtual void OnAudioParamReq(uint32_t /*src*/, uint32_t /*dst*/) {}
  virtual void OnAudioParamRep(uint32_t /*src*/, uint32_t /*dst*/,
                               const AudioDeviceReport& /*report*/) {}
  virtual void OnSetAudioParam(uint32_t /*src*/, uint32_t /*dst*/, const AudioParam& /*param*/) {}
  virtual void OnSetVVDev(uint32_t /*src*/, uint32_t /*dst*/, int32_t /*devIndex*/) {}
  virtual void OnVideoParamReq(uint32_t /*src*/, uint32_t /*dst*/) {}
  virtual void OnVideoParamRep(uint32_t /*src*/, uint32_t /*dst*/,
                               const VideoDeviceReport& /*report*/) {}
  virtual void OnSetVideoParam(uint32_t /*src*/, uint32_t /*dst*/, bool /*qosOn*/,
                               const VideoParam& /*param*/) {}
  virtual void OnCameraParamReq(uint32_t /*src*/, uint32_t /*dst*/) {}
  virtual void OnCameraParamRep(uint32_t /*src*/, uint32_t /*dst*/,
                                const std::vector<DevParamItem>& /*items*/) {}
  virtual void OnSetCameraParam(uint32_t /*src*/, uint32_t /*dst*/, const DevParamItem& /*item*/) {}
  virtual void OnKnockUserNotify(uint32_t /*userId*/, const char* /*displayName*/,
                                 const char* /*nickName*/, bool /*online*/) {}
  virtual void OnAllowKnockNotify(uint32_t /*userId*/, bool /*allowed*/) {}
  virtual void OnSendFileInfo(uint32_t /*srcUserId*/, const GUID& /*fileGuid*/,
                              const char* /*fileName*/, int32_t /*size*/, int32_t /*checkCode*/,
                              uint16_t /*srvAppId*/, const char* /*srvAddrLink*/) {}
  virtual void OnTransDataReceiveInfo(uint32_t /*src*/, uint32_t /*dst*/, const GUID& /*fileGuid*/,
                                      uint8_t /*recvState*/) {}
  virtual void OnAVMixParamRep(const AudioMixParam& /*audio*/, const VideoMixParam& /*video*/) {}
  virtual void OnOSDParam(const OSDParam& /*param*/) {}
  virtual void OnSysMsg(int32_t /*type*/, const char* /*msg*/) {}
  virtual void OnStartQuickRollCall(uint32_t /*srcUserId*/, const GUID& /*rollCallId*/,
                                    int32_t /*duration*/, int32_t /*pastTime*/) {}
  virtual void OnStopQuickRollCall(uint32_t /*srcUserId*/, const GUID& /*rollCallId*/) {}
  virtual void OnAckQuickRollCall(uint32_t /*src*/, uint32_t /*dst*/, const GUID& /*rollCallId*/) {}
  virtual void OnUserRight(uint32_t /*userId*/, uint8_t /*right*/) {}
  virtual void OnReqChairRightRet(uint8_t /*chairRight*/, int32_t /*result*/) {}
  virtual void OnRoomEnableChatMsgCheck(bool /*enabled*/) {}
  virtual void OnRoomEnableChat(bool /*enabled*/) {}
  virtual void OnRoomEnableP2PChat(bool /*enabled*/) {}
  virtual void OnRoomEnablePubChat(bool /*enabled*/) {}
  virtual void OnRoomEnableSendFile(bool /*enabled*/) {}
  virtual void OnRoomEnableSaveWB(bool /*enabled*/) {}
  virtual void OnRoomEnableKeepVideo(bool /*enabled*/) {}
  virtual void OnRoomEnableVoiceMotivation(bool /*enabled*/) {}
  virtual void OnUserEnableChat(uint32_t /*userId*/, bool /*enabled*/) {}
  virtual void OnVideoPollPreNotify(uint32_t /*srcUserId*/, uint32_t /*userId*/,
                                    uint8_t /*channelId*/, int32_t /*remainTime*/) {}
  // Votes.
  virtual void OnStartVote(uint32_t /*srcUserId*/, const CVoteInfo& /*vote*/) {}
  virtual void OnStopVote(uint32_t /*srcUserId*/, uint32_t /*voteId*/) {}
  virtual void OnCloseVote(uint32_t /*srcUserId*/, uint32_t /*voteId*/) {}
  virtual void OnBrdVoteResult(uint32_t /*srcUserId*/, const CVoteInfo& /*vote*/) {}
  virtual void OnVoteResult(uint32_t /*srcUserId*/, uint32_t /*voteId*/, bool /*gaveUp*/,
                            const std::vector<VoteAnswer>& /*answers*/) {}
  // Group rooms.
  virtual void OnCreateGroupRoom(const std::vector<GroupRoomInfo>& /*rooms*/) {}
  virtual void OnUserGroupStateMsg(uint32_t /*userId*/, uint8_t /*state*/) {}
  virtual void OnEnterGroupRoomReq(uint32_t /*srcUserId*/, const GroupRoomInfo& /*room*/,
                                   uint8_t /*right*/) {}
  virtual void OnEnterMainRoomRep(uint32_t /*srcUserId*/) {}
  virtual void OnCloseGroupRoom(const std::vector<uint32_t>& /*roomIds*/) {}
  // Watermark.
  virtual void OnClientWaterMark(uint32_t /*srcUserId*/) {}
  virtual void OnClientWaterMarkRet(uint32_t /*srcUserId*/) {}
  virtual void OnWaterMarkStat(bool /*on*/, int32_t /*timer*/) {}
  virtual void OnUserData6752(uint32_t /*src*/, uint32_t /*dst*/) {}
  virtual void OnUserWndState(const std::vector<WndLayout>& /*layouts*/) {}
  // Phone calls: call type 1 reaches the plain forms, call type 2 the Ex forms.
  virtual void OnCallInvitationRep(int32_t /*result*/, const std::vector<CallUserInfo>& /*users*/) {}
  virtual void OnHangupRep(int32_t /*result*/, const CallUserInfo& /*user*/) {}
  virtual void OnCallStatusNotify(int32_t /*callState*/, const char* /*number*/) {}
  virtual void OnCallListRep(int32_t /*result*/, const std::vector<CallUserInfo>& /*users*/) {}
  virtual void OnCallInvitationRepEx(int32_t /*result*/,
                                     const std::vector<CallUserInfo>& /*users*/) {}
  virtual void OnHangupRepEx(int32_t /*result*/, const CallUserInfo& /*user*/) {}
  virtual void OnCallStatusNotifyEx(int32_t /*callState*/, int32_t /*releaseCause*/,
                                    const char* /*number*/) {}
  virtual void OnCallListRepEx(int32_t /*result*/, const std::vector<CallUserInfo>& /*users*/) {}
  virtual void OnRoomH323VideoParam(int32_t /*videoMode*/, int32_t /*videoCount*/) {}
  virtual void OnVideoPollingStateNotify(const VideoPollingState& /*state*/) {}
  virtual void OnUserData6755(uint32_t /*src*/, uint32_t /*dst*/) {}
  virtual void OnVideoPollingNotify(const std::vector<VideoPollingEntry>& /*entries*/) {}
  virtual void OnInvitationCodeReq(const char* /*code*/) {}
  virtual void OnEnableOnlineInvitation(uint32_t /*userId*/, bool /*enabled*/) {}
  // Session events of a conference session.
  virtual void OnSessionReconnecting(uint16_t /*sessionId*/) {}
  virtual void OnSessionReconnected(uint16_t /*sessionId*/) {}
  virtual void OnSessionCreateFailed(uint16_t /*sessionId*/) {}
  virtual void OnSessionClosed(uint16_t /*sessionId*/) {}
  virtual void OnSessionCreated(uint16_t /*sessionId*/) {}
  // Events forwarded from the main-thread hub and the container's components.
  virtual void OnHubEvent1128(uint64_t /*value*/) {}
  virtual void OnAVMPLoginResult(int32_t /*result*/) {}
  virtual void OnHubEvent210(uint64_t /*type*/, uint64_t /*value*/) {}
  virtual void OnFileServerLoginResult(int32_t /*result*/) {}
  virtual void OnJoinMeetingResult(int32_t /*result*/) {}
  virtual void OnAddFile(const FileListItem& /*file*/) {}
  virtual void OnDelFile(const FileListItem& /*file*/) {}
  virtual void OnAddDir(const FileListItem& /*dir*/) {}
  virtual void OnDelDir(const FileListItem& /*dir*/) {}
  virtual void OnRenameRep(const FileListItem& /*file*/, const char* /*newName*/,
                           int32_t /*result*/) {}
  virtual void OnMoveFileRep(const FileListItem& /*file*/, const FileListItem& /*newParent*/,
                             int32_t /*result*/) {}
  virtual void OnUpdateResult(int32_t /*result*/) {}
  virtual void OnHubEvent217(uint64_t /*value*/, uint32_t /*value32*/) {}
  virtual void OnHubEvent218(uint64_t /*value*/, uint32_t /*value32*/) {}
  virtual void OnHubEvent219(uint64_t /*value*/) {}
  virtual void OnScreenShareView(uint64_t /*value*/, const vncview::VNCViewConfig* /*record*/,
                                 int32_t /*kind*/) {}

  ~IConfEventCallback() override = default;
};
