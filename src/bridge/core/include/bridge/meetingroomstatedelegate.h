#pragma once
// The receiver of every room event. The room's callback object
// (CMeetingRoomNotify) turns each engine call into one of these messages,
// converted into app values: user ids, vote ids, durations and remaining
// times arrive widened without sign; states, media ids and rights as the
// engine's byte; engine flags as bool; message types, results, close
// reasons and the watermark period widened with sign; texts as UTF-8
// (malformed text arrives empty); GUIDs as their comma text. Every message
// does nothing by default, so a receiver overrides what it shows. Messages
// arrive on the main thread, one at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/areaobjects.h"
#include "bridge/configmedia.h"
#include "bridge/eventobjects.h"
#include "bridge/mediaobjects.h"
#include "bridge/roomobjects.h"
#include "bridge/voteobjects.h"

namespace bridge {

class MeetingRoomStateDelegate {
 public:
  virtual ~MeetingRoomStateDelegate() = default;

  // ---- users
  virtual void OnUserOnline(RoomUserInfoObj user) { (void)user; }
  virtual void OnUserEnter(RoomUserInfoObj user) { (void)user; }
  virtual void OnUserLeave(uint64_t dwUserID) { (void)dwUserID; }
  virtual void OnSyncOver(bool bSyncOver) { (void)bSyncOver; }
  virtual void OnUserAVInfoState(uint64_t dwUserID) { (void)dwUserID; }
  virtual void OnUserAudioState(uint64_t dwUserID, uint8_t bMediaID, uint8_t bAudioState) {
    (void)dwUserID;
    (void)bMediaID;
    (void)bAudioState;
  }
  virtual void OnUserDataState(uint64_t dwUserID, uint8_t bDataState) {
    (void)dwUserID;
    (void)bDataState;
  }
  virtual void OnUserVideoState(uint64_t dwUserID, uint8_t bState, uint8_t bID) {
    (void)dwUserID;
    (void)bState;
    (void)bID;
  }
  virtual void OnUserVNCState(uint64_t dwUserID, uint8_t bVNCState) {
    (void)dwUserID;
    (void)bVNCState;
  }
  virtual void OnUserVNCAudioState(uint64_t dwUserID, uint8_t bAudioShareID) {
    (void)dwUserID;
    (void)bAudioShareID;
  }
  virtual void OnUserMediaShare(uint64_t dwUserID, uint8_t bAudioShareID, uint8_t bVideoShareID,
                                uint8_t bMediaShareState) {
    (void)dwUserID;
    (void)bAudioShareID;
    (void)bVideoShareID;
    (void)bMediaShareState;
  }
  virtual void OnUserAudioOutMute(uint64_t dwUserID, uint8_t bAudioOutMute) {
    (void)dwUserID;
    (void)bAudioOutMute;
  }
  virtual void OnUserPrivateTalkState(uint64_t dwUserID, uint64_t dwStateUserID, uint64_t dwDstUserID,
                                      uint8_t bPrivateTalkState, uint8_t bOldState) {
    (void)dwUserID;
    (void)dwStateUserID;
    (void)dwDstUserID;
    (void)bPrivateTalkState;
    (void)bOldState;
  }
  virtual void OnProprcessUserPrivateTalkState(PrivatetalkInfoObj info) { (void)info; }
  virtual void OnUserUpdateInfo(RoomUserInfoObj user) { (void)user; }
  virtual void OnUserWBMarkState(uint64_t dwUserID, uint8_t bWBMarkState) {
    (void)dwUserID;
    (void)bWBMarkState;
  }

  // ---- the room's state and switches
  virtual void OnSetRoomMode(uint8_t bRoomMode) { (void)bRoomMode; }
  virtual void OnSetRoomLock(uint8_t bRoomLock) { (void)bRoomLock; }
  virtual void OnSetRoomRecord(uint8_t bEnableRecord) { (void)bEnableRecord; }
  // The window state of screen 0.
  virtual void OnWndState(RoomWndStateObj state, bool isValidFullMode, bool isNewProtocol) {
    (void)state;
    (void)isValidFullMode;
    (void)isNewProtocol;
  }
  virtual void OnChatMsg(ChatMsgInfoObj msg) { (void)msg; }
  virtual void OnVNCControlState(uint64_t dwUserID, uint64_t dwDstUserID, uint8_t bState) {
    (void)dwUserID;
    (void)dwDstUserID;
    (void)bState;
  }
  virtual void OnSetAudioParamByRemote(AudioParamObj param) { (void)param; }
  virtual void OnSetVideoParamByRemote(VideoParamObj param) { (void)param; }
  virtual void OnKnockUserNotify(uint64_t dwUserID, std::string szDisplayName, bool bInLine) {
    (void)dwUserID;
    (void)szDisplayName;
    (void)bInLine;
  }
  virtual void OnSysMsg(int64_t nMsgType, std::string szMsg) {
    (void)nMsgType;
    (void)szMsg;
  }
  virtual void OnStartQuickRollCall(uint64_t dwUserID, std::string guid, uint64_t dwDuration, uint64_t passTime) {
    (void)dwUserID;
    (void)guid;
    (void)dwDuration;
    (void)passTime;
  }
  virtual void OnStopQuickRollCall(uint64_t dwUserID, std::string guid) {
    (void)dwUserID;
    (void)guid;
  }
  virtual void OnUserRight(uint64_t dwUserID, uint8_t bUserRight) {
    (void)dwUserID;
    (void)bUserRight;
  }
  virtual void OnReqChairRightRet(uint8_t bChairRight, int64_t nResult) {
    (void)bChairRight;
    (void)nResult;
  }
  virtual void OnRoomEnableChatCheck(bool bEnable) { (void)bEnable; }
  virtual void OnRoomEnableChat(bool bEnable) { (void)bEnable; }
  virtual void OnTemplateCode(bool bTemplateCode) { (void)bTemplateCode; }
  virtual void OnRoomEnableP2PChat(bool bEnable) { (void)bEnable; }
  virtual void OnRoomEnablePubChat(bool bEnable) { (void)bEnable; }
  virtual void OnRoomEnableSendFile(bool bEnable) { (void)bEnable; }
  virtual void OnRoomEnableSaveWB(bool bEnable) { (void)bEnable; }
  virtual void OnRoomReservePresenterVideo(bool bEnable) { (void)bEnable; }
  virtual void OnRoomEnableVoiceMotivation(bool bEnable) { (void)bEnable; }
  virtual void OnUserEnableChat(uint64_t dwUserID, bool bEnableChat) {
    (void)dwUserID;
    (void)bEnableChat;
  }
  virtual void OnVideoPollPreNotify(uint64_t dwUserID, uint64_t dwVideoUserID, uint8_t bID, uint64_t dwRemainTime) {
    (void)dwUserID;
    (void)dwVideoUserID;
    (void)bID;
    (void)dwRemainTime;
  }
  virtual void OnSilentNotify() {}
  virtual void OnUserKicked(uint64_t dwUserID) { (void)dwUserID; }
  virtual void OnCloseRoom(int64_t nReason) { (void)nReason; }

  // ---- votes (the vote object is shared: it owns its engine record)
  virtual void OnStartVote(uint64_t dwSrcUserID, std::shared_ptr<CVoteInfoObj> info) {
    (void)dwSrcUserID;
    (void)info;
  }
  virtual void OnStopVote(uint64_t dwUserID, uint64_t dwVoteID) {
    (void)dwUserID;
    (void)dwVoteID;
  }
  virtual void OnCloseVote(uint64_t dwUserID, uint64_t dwVoteID) {
    (void)dwUserID;
    (void)dwVoteID;
  }
  virtual void OnBrdVoteResult(uint64_t dwSrcUserID, std::shared_ptr<CVoteInfoObj> info) {
    (void)dwSrcUserID;
    (void)info;
  }
  virtual void OnVoteResult(uint64_t dwUserID, uint64_t dwVoteID, bool bGiveup,
                            std::vector<VoteItemResultObj> result) {
    (void)dwUserID;
    (void)dwVoteID;
    (void)bGiveup;
    (void)result;
  }

  // ---- the room's file list (GUIDs as comma text)
  virtual void OnAddFile(FileListItemObj file) { (void)file; }
  virtual void OnDelFile(std::string guid) { (void)guid; }
  virtual void OnAddDir(FileListItemObj dir) { (void)dir; }
  virtual void OnDelDir(std::string guid) { (void)guid; }
  virtual void OnRenameRep(std::string guid, std::string wszFileDisaplayName, uint64_t wResult) {
    (void)guid;
    (void)wszFileDisaplayName;
    (void)wResult;
  }
  virtual void OnMoveFileRep(std::string guid, std::string guidParent, uint64_t wResult) {
    (void)guid;
    (void)guidParent;
    (void)wResult;
  }

  // ---- group rooms and the room session
  virtual void OnUserGroupStateMsg(uint64_t dwUserID, uint8_t bState) {
    (void)dwUserID;
    (void)bState;
  }
  virtual void OnUserEnterMainRoomRep(uint64_t dwSrcUserID) { (void)dwSrcUserID; }
  virtual void OnSessionReconnecting(uint64_t wSessionID) { (void)wSessionID; }
  virtual void OnSessionReconnected(uint64_t wSessionID) { (void)wSessionID; }
  virtual void OnSessionClosed(uint64_t wSessionID) { (void)wSessionID; }
  virtual void OnAVMPLoginResult(int64_t nResult) { (void)nResult; }

  // ---- the main room's users during a group-room stay
  virtual void OnMainRoomUserOnline(RoomUserInfoObj user) { (void)user; }
  virtual void OnMainRoomUserEnter(RoomUserInfoObj user) { (void)user; }
  virtual void OnMainRoomUserLeave(uint64_t dwUserID) { (void)dwUserID; }
  virtual void OnMainRoomUserAVInfoState(uint64_t dwUserID) { (void)dwUserID; }

  // ---- watermark, telephone calls, video polling, invitations
  virtual void OnSetWaterMark(bool bWaterMark, int64_t nTime) {
    (void)bWaterMark;
    (void)nTime;
  }
  virtual void OnCallInvitationMsg(std::vector<CallUserInfoObj> users) { (void)users; }
  virtual void OnHangupMsg(CallUserInfoObj user) { (void)user; }
  virtual void OnStateMsg(CallUserInfoObj user) { (void)user; }
  virtual void OnCallListMsg(CallUserInfoObj user) { (void)user; }
  virtual void OnVideoPollingStateNotify(VideoPollingStateObj state) { (void)state; }
  virtual void OnInvitationCodeReq(std::string code) { (void)code; }
  virtual void OnEnableOnlineInvitation(uint64_t dwDstUserID, bool enableOnlineInvitation) {
    (void)dwDstUserID;
    (void)enableOnlineInvitation;
  }

  // The largest video size: the receiver writes both values; a receiver
  // that does not answer leaves them as the caller set them.
  virtual void GetMaxVideoWidth(int32_t* width, int32_t* height) {
    (void)width;
    (void)height;
  }
};

}  // namespace bridge
