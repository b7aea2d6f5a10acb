#pragma once
// The room's callback object: the engine's in-room action and the room's
// file-list dispatcher report each room event to it, and it turns each into
// one message (a few into a short, fixed sequence) to the weakly held
// receiver, converting engine records into app objects on the way. It
// keeps no copy of any event. Main thread only, like its callers; the
// receiver is locked afresh for every message.
#include <cstdint>
#include <memory>
#include <vector>

#include "bridge/meetingroomstatedelegate.h"
#include "bridge/stateadaptor.h"
#include "conference/confmainaction.h"
#include "filetransfer/filemanager.h"

namespace bridge {

class CMeetingRoomNotify : public IConfMainNotify, public IFileListNotify, public StateNotifyBase {
 public:
  void SetReceiver(std::weak_ptr<MeetingRoomStateDelegate> receiver) { receiver_.Set(std::move(receiver)); }

  // ---- users
  void OnUserOnline(const RoomUserInfo& user) override;
  // The user, then the shares the record already shows: media share, screen
  // share, screen-share audio (each only when set).
  void OnUserEnter(const RoomUserInfo& user) override;
  // One entry per record, in order.
  void OnUserListEnter(const std::vector<RoomUserInfo>& users) override;
  void OnUserLeave(uint32_t userId) override;
  void OnSyncOver() override;
  void OnUserAVInfoState(uint32_t userId) override;
  void OnUserAudioState(uint32_t userId, uint8_t mediaId, uint8_t state) override;
  void OnUserDataState(uint32_t userId, uint8_t state) override;
  void OnUserVideoState(uint32_t userId, uint8_t state, uint32_t channelId) override;
  void OnUserVNCState(uint32_t userId, uint8_t state) override;
  void OnUserVNCAudioState(uint32_t userId, uint8_t audioId) override;
  // The requester is not passed on.
  void OnUserMediaShare(uint32_t requesterId, uint32_t userId, uint8_t audioShareId, uint8_t videoShareId,
                        uint8_t state) override;
  void OnUserMediaShare(uint32_t userId, uint8_t audioShareId, uint8_t videoShareId, uint8_t state) override;
  void OnUserAudioOutMute(uint32_t userId, uint8_t mute) override;
  void OnUserPrivateTalkState(uint32_t requesterId, uint32_t userId, uint32_t peerUserId, uint8_t newState,
                              uint8_t previousState) override;
  void OnProcessUserPrivateTalkState(const PrivateTalkChange& change) override;
  void OnUserUpdateInfo(const RoomUserInfo& user) override;
  void OnUserWBMarkState(uint32_t userId, uint8_t state) override;

  // ---- room state
  void OnSetRoomMode(uint8_t mode) override;
  void OnSetRoomLock(uint8_t lock) override;
  void OnSetRoomRecord(uint8_t enable) override;
  // Only screen 0's layout travels; without one nothing is sent.
  void OnWndState(const std::vector<WndLayout>& layouts, bool validFullMode, uint8_t v3Form) override;
  void OnChatMsg(const ChatMsgInfo& msg) override;
  void OnVNCControlState(uint32_t src, uint32_t dst, uint8_t state) override;
  // Both accept, whether or not a receiver listens.
  int OnSetAudioParamByRemote(const AudioParam& param, uint32_t src, uint32_t dst) override;
  int OnSetVideoParamByRemote(const VideoParam& param) override;
  void OnKnockUserNotify(uint32_t userId, const char* displayName, const char* nickName, bool online) override;
  void OnSysMsg(int32_t type, const char* msg) override;
  void OnStartQuickRollCall(uint32_t srcUserId, const GUID& rollCallId, int32_t duration, int32_t pastTime) override;
  void OnStopQuickRollCall(uint32_t srcUserId, const GUID& rollCallId) override;
  void OnUserRight(uint32_t userId, uint8_t right) override;
  void OnReqChairRightRet(uint8_t chairRight, int32_t result) override;
  void OnRoomEnableChatCheck(uint8_t enable) override;
  void OnRoomEnableChat(uint8_t enable) override;
  void OnTemplateCode(uint8_t discussion) override;
  void OnRoomEnableP2PChat(uint8_t enable) override;
  void OnRoomEnablePubChat(uint8_t enable) override;
  void OnRoomEnableSendFile(uint8_t enable) override;
  void OnRoomEnableSaveWB(uint8_t enable) override;
  void OnRoomReservePresenterVideo(uint8_t enable) override;
  void OnRoomEnableVoiceMotivation(uint8_t enable) override;
  void OnUserEnableChat(uint32_t userId, uint8_t enable) override;
  void OnVideoPollPreNotify(uint32_t srcUserId, uint32_t userId, uint8_t channelId, int32_t remainTime) override;
  void OnSilentNotify() override;
  void OnUserKicked(uint32_t userId) override;
  void OnCloseRoom(int32_t reason) override;

  // ---- votes: each vote event gets its own full copy of the record
  void OnStartVote(uint32_t srcUserId, const CVoteInfo& vote) override;
  void OnStopVote(uint32_t srcUserId, uint32_t voteId) override;
  void OnCloseVote(uint32_t srcUserId, uint32_t voteId) override;
  void OnBrdVoteResult(uint32_t srcUserId, const CVoteInfo& vote) override;
  void OnVoteResult(uint32_t srcUserId, uint32_t voteId, bool gaveUp, const std::vector<VoteAnswer>& answers) override;

  // ---- the room's file list, from the in-room action and from the
  // file-list dispatcher alike
  void OnAddFile(const FileListItem& file) override;
  void OnAddDir(const FileListItem& dir) override;
  void OnDelFile(const FileListItem& file) override;
  void OnDelDir(const FileListItem& dir) override;
  void OnRenameRep(const FileListItem& file, const char* newName, int32_t result) override;
  void OnMoveFileRep(const FileListItem& file, const FileListItem& newParent, int32_t result) override;
  void OnDeleteFile(const GUID& fileGuid) override;
  void OnDeleteDir(const GUID& dirGuid) override;
  // The name is read up to its terminating zero; a null name arrives empty.
  void OnRenameFile(const GUID& fileGuid, const wchar_t* displayName, uint16_t result) override;
  void OnMoveFile(const GUID& fileGuid, const GUID& parentGuid, uint16_t result) override;
  // The file server's login is the start-up's business.
  void OnLoginResult(uint32_t, uint8_t, bool, uint32_t) override {}

  // ---- group rooms, the room session, the main room's users
  void OnUserGroupStateMsg(uint32_t userId, uint8_t state) override;
  void OnUserEnterMainRoomRep(uint32_t srcUserId) override;
  void OnSessionReconnecting(uint16_t sessionId) override;
  void OnSessionReconnected(uint16_t sessionId) override;
  void OnSessionClosed(uint16_t sessionId) override;
  void OnAVMPLoginResult(int32_t result) override;
  void OnMainRoomUserOnline(const RoomUserInfo& user) override;
  void OnMainRoomUserEnter(const RoomUserInfo& user) override;
  void OnMainRoomUserLeave(uint32_t userId) override;
  void OnMainRoomUserAVInfoState(uint32_t userId) override;

  // ---- watermark, telephone calls, video polling, invitations
  void OnSetWaterMark(uint8_t state, int32_t timer) override;
  void OnCallInvitationMsg(const std::vector<CallUserInfo>& users) override;
  void OnHangupMsg(const CallUserInfo& user) override;
  void OnStateMsg(const CallUserInfo& user) override;
  void OnCallListMsg(const CallUserInfo& user) override;
  void OnVideoPollingStateNotify(const VideoPollingState& state) override;
  void OnInvitationCodeReq(const char* code) override;
  void OnEnableOnlineInvitation(uint32_t userId, uint8_t enable) override;
  // The receiver writes both values; without one they stay as they were.
  void GetMaxVideoWidth(int32_t& width, int32_t& height) override;

 private:
  WeakReceiver<MeetingRoomStateDelegate> receiver_;
};

}  // namespace bridge
