#pragma once
// The app's handle on the main-room state (state 6) and, through it, on the
// running room's commands. startMeetingRoom and exitMeetingRoom start and
// leave the room (each posts a step that runs later on the main thread);
// each in-room command hands its arguments, converted, to one command of
// the running room at once. Without a running room (before the start,
// after the exit, after resetMeetingRoom) a command does nothing. Room
// events come back through the adaptor's callback object to the receiver.
// Main thread only.
#include <cstdint>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "bridge/configmedia.h"
#include "bridge/convert.h"
#include "bridge/meetingroomnotify.h"
#include "bridge/meetingroomstatedelegate.h"
#include "bridge/mediaobjects.h"
#include "bridge/eventobjects.h"
#include "bridge/roomobjects.h"
#include "bridge/stateadaptor.h"
#include "bridge/videochannelmgradaptor.h"
#include "bridge/voteobjects.h"
#include "conference/confrecords.h"

class MainRoomConfState;
class IConfMainAction;

namespace bridge {

// The connection's level from 0 (no established room session) to 5: the
// level the media loss figures give (the sending side's largest loss and
// the receiving side's smallest, in per cent) once a media processor runs.
int32_t NetStateLevel(int32_t upMaxLoss, int32_t downMinLoss);

// A GUID passed by value to some commands: a 64-bit first part, two 16-bit
// parts and eight bytes.
struct GuidAdaptor {
  uint64_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
};

class MeetingRoomStateAdaptor : public BaseStateAdaptor {
 public:
  // Binds at once (the app's initWithUICallback).
  explicit MeetingRoomStateAdaptor(std::weak_ptr<MeetingRoomStateDelegate> receiver);
  // Takes the callback object off the state, the running room and the
  // file-list dispatcher before it goes; the object itself is deleted once
  // the room steps already posted (which may still name it) have run.
  ~MeetingRoomStateAdaptor() override;

  // Binds the adaptor to the state (once), stores the receiver in the
  // callback object, installs the object on the state and registers it
  // with the container's file-list dispatcher (once per adaptor).
  void setUICallback(std::weak_ptr<MeetingRoomStateDelegate> receiver);
  CMeetingRoomNotify* Notify() const { return static_cast<CMeetingRoomNotify*>(m_pNotify.get()); }

  // ---- room life
  void startMeetingRoom();
  void exitMeetingRoom();
  // Forgets the state for good: every later command does nothing.
  void resetMeetingRoom();
  void reconnectMeetingRoom() {}
  int32_t checkNetState();

  // ---- in-room commands (user ids, room ids and times cut to 32 bits)
  // The colour and size are not sent: the room's scrolling text always
  // goes with colour 0 and size 0.
  void CmdMeetingChar(uint64_t duration, const std::string& szContent, int32_t nRollTime, const Color* colorFont,
                      int32_t size);
  void CmdSilent();
  void VNCControlState(uint64_t dwUserID, uint64_t dwDstUserID, uint8_t bState);
  void ControlCamera(uint64_t dwUserID, uint64_t dwDstUserID, uint8_t bCtrol, uint8_t bMediaID);
  void AudioParamReq(uint64_t dwUserID, uint64_t dwDstUserID);
  void VideoParamReq(uint64_t dwUserID, uint64_t dwDstUserID);
  void SetVVDev(uint64_t dwUserID, uint64_t dwDstUserID, int32_t nVDevIndex);
  void CameraParamReq(uint64_t dwUserID, uint64_t dwDstUserID);
  // A missing window state sends nothing.
  void OnWndState(const RoomWndStateObj* state, bool isValidFullMode, bool isNewProtocol);
  // Always in the room's fixed chat font (the chat font record).
  void ChatMsg(uint64_t dwUserID, uint64_t dwDstUserID, const Color* dwColor, const std::string& szText);
  void RoomLock(uint8_t bRoomLock);
  void RoomMode(uint8_t bRoomMode);
  void RoomRecord(uint8_t bEnableRecord);
  void UserDataState(uint64_t dwUserID, uint8_t bDataState);
  void UserVNCState(uint64_t dwUserID, uint8_t bVNCState);
  void UserMediaShare(uint64_t dwUserID, uint8_t bAudioShareID, uint8_t bVideoShareID, uint8_t bMediaShareState);
  void UserAudioOutMute(uint64_t dwUserID, uint8_t bAudioOutMute);
  void UserPrivateTalkState(uint64_t dwUserID, uint64_t dwDstUserID, uint8_t bState);
  void UserVideoState(uint64_t dwUserID, uint8_t bID, uint8_t bState);
  void UserAudioState(uint64_t dwUserID, uint8_t bID, uint8_t bState);
  // Sent only when both the channel and the channel dictionary are given.
  void UserAvInfo(uint64_t dwUserID, const AudioChannelObj* audioChannel, int32_t nDefVideoDevID,
                  const VideoChannelMap* mapVideoChannel);
  // A missing user sends nothing.
  void UserUpdateInfo(const RoomUserInfoObj* user);
  void UserWBMarkState(uint64_t dwUserID, uint8_t bMarkState);
  void CloseRoom(int32_t nReason, const std::string& szDesc);
  // The first user id does not travel.
  void KickUser(uint64_t dwUserID, uint64_t dwKickedUserID);
  void InitComplete();
  void ReqOfflines();
  void LogoutReq(uint64_t dwUserID, uint64_t dwRoomID, const std::string& szRoomSrvNodeID);
  void AVMixParamReq();
  // guidRollCall: the comma text of the roll call's GUID.
  void AckQuickRollCall(uint64_t dwUserID, uint64_t dwDstUserID, const std::string& guidRollCall);
  void ReqChairRight(uint8_t bChairRight, const std::string& szChairPwd);
  void RoomEnableChat(uint8_t bEnable);
  void RoomEnableP2PChat(uint8_t bEnable);
  void RoomEnablePubChat(uint8_t bEnable);
  void RoomEnableSendFile(uint8_t bEnable);
  void RoomEnableSaveWB(uint8_t bEnable);
  void RoomReservePresenterVideo(uint8_t bEnable);
  void UserEnableChat(uint64_t dwUserID, uint8_t bEnableChat);
  void VideoPollPreNotify(uint64_t dwUserID, uint64_t dwVideoUserID, uint8_t bID, uint64_t dwRemainTime);
  void SendInvitationCodeCmd();

  // ---- commands accepted and ignored: none reaches the engine. Votes,
  // telephone calls and the closing of a media share go through the
  // conference message writer adaptor instead.
  void SendFileInfo(uint64_t, GuidAdaptor, const std::string&, uint64_t, uint64_t, uint16_t, const std::string&) {}
  void TransDataReceiveInfo(uint64_t, uint64_t, GuidAdaptor, uint8_t) {}
  void AllowKnockNotify(uint64_t, uint8_t) {}
  void AudioParamRep(uint64_t, uint64_t, const RemoteAudioParamObj*) {}
  void SetAudioParam(uint64_t, uint64_t, const RemoteAudioParamObj*) {}
  void VideoParamRep(uint64_t, uint64_t, const RemoteVideoParamObj*) {}
  void SetVideoParam(uint64_t, uint64_t, const RemoteVideoParamObj*, uint8_t) {}
  void CameraParamRep(uint64_t, uint64_t, const std::vector<RemoteCameraParamObj>&) {}
  void SetCameraParam(uint64_t, uint64_t, const RemoteCameraParamObj*) {}
  void LoginReq(uint64_t, uint64_t, uint64_t, const std::string&, uint8_t, const std::string&, int32_t,
                const std::string&) {}
  void SetAVMixParam(uint64_t, const AudioMixParamObj*, const VideoMixParamObj*) {}
  void SetOSDParam(const VideoOSDParamObj*) {}
  void StartQuickRollCall(uint64_t, const std::vector<uint64_t>&, GuidAdaptor, uint64_t) {}
  void StopQuickRollCall(uint64_t, const std::vector<uint64_t>&, GuidAdaptor) {}
  void StartVote(uint64_t, const std::vector<uint64_t>&, const CVoteInfoObj*) {}
  void StopVote(uint64_t, uint64_t) {}
  void CloseVote(uint64_t, uint64_t) {}
  void BrdVoteResult(uint64_t, const std::vector<uint64_t>&, const CVoteInfoObj*) {}
  void VoteResult(uint64_t, uint64_t, uint64_t, uint8_t, const std::vector<VoteItemResultObj>&) {}
  void CreateGroupRoom(const std::vector<GroupRoomInfoObj>&) {}
  void EnterGroupRoomReq(uint64_t, const std::map<uint64_t, GroupRoomUserObj>&) {}
  void EnterMainRoomReq(uint64_t) {}
  void UserGroupState(uint64_t, uint8_t) {}
  void CloseGroupRoom(uint64_t, uint16_t) {}
  void ClientWaterMark(uint64_t) {}
  void ClientWaterMarkRet(uint8_t, uint64_t) {}
  void WaterMarkStat(uint64_t, int32_t) {}
  void CallInvitation(const CallUserInfoObj*) {}
  void CallInvitationByList(const std::vector<CallUserInfoObj>&) {}
  void Hangup(const CallUserInfoObj*) {}
  void HangupByList(const std::vector<CallUserInfoObj>&) {}
  void GetInvitationList(uint64_t, uint64_t) {}

 private:
  MainRoomConfState* State() const;
  // The running room's commands; null without a running room or state.
  IConfMainAction* Action() const;
  // Takes the callback object off every engine object that still calls it.
  void DetachNotify();

  // The state the callback object was installed on; kept past
  // resetMeetingRoom so that the release can still take it off.
  void* installedOn_ = nullptr;
  bool registeredForFiles_ = false;
};

// The chat font every chat message carries, in the Windows logical-font
// layout: height 14, weight 400, character set 1, quality 2, pitch and
// family 1, face name "微软雅黑" (UTF-8), every other field 0. Built once,
// on first use.
const ChatFont& ChatFontRecord();

}  // namespace bridge
