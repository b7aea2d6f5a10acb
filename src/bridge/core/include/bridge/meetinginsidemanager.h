#pragma once
// The app's one hub of room events. It receives every room event from the
// room event callback, brings the user list service up to date where the
// event concerns a user and publishes one value on the subject of that kind
// of event, for the view models and services of the room screens. Where an
// event changes the user list the service is updated before the subject
// fires, except for a leaving user, who is removed after it (subscribers
// still find the user while they run).
//
// Everything runs on the main thread, synchronously: the callback calls the
// hub there and a subject delivers to every subscriber before the send
// returns. The hub takes no lock; only the creation of the shared instance
// is thread-safe.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/areaobjects.h"
#include "bridge/avservice.h"
#include "bridge/configmedia.h"
#include "bridge/eventobjects.h"
#include "bridge/mediaobjects.h"
#include "bridge/meetingroomstatedelegate.h"
#include "bridge/roomobjects.h"
#include "bridge/roomruninfo.h"
#include "bridge/usersservice.h"
#include "bridge/voteobjects.h"
#include "bridge/watermarkmanager.h"
#include "platform/reactive/subject.h"

namespace bridge {

// The hub's subjects, in declaration order, each with the type it carries:
// user ids and vote ids unsigned, the close reason signed, the session state
// 0 reconnecting, 1 reconnected, -1 closed, the room switches Boolean.
// signalVoteResult is never sent on. Types are written in full, since
// subscribers may expand the list outside the namespace.
#define KORVANA_ROOM_HUB_SUBJECTS(X)                                        \
  X(int32_t, signalSession)                                                 \
  X(bool, signalUserGroupState)                                             \
  X(bridge::FileListItemObj, signalAddFile)                                 \
  X(std::string, signalDelFile)                                             \
  X(bridge::FileListItemObj, signalAddDir)                                  \
  X(std::string, signalDelDir)                                              \
  X(bridge::insideFileOnRenameRep, signalRename)                            \
  X(bridge::insideFileOnMoveFileRep, signalMoveFile)                        \
  X(int64_t, signalCloseRoom)                                               \
  X(bridge::insideOnUserDataState, signalUserDataState)                     \
  X(bridge::insideOnWndState, signalWndState)                               \
  X(bridge::insideOnVNCState, signalUserVNCState)                           \
  X(bridge::insideOnVNCAudioState, signalUserVNCAudioState)                 \
  X(bridge::insideOnMediaShareState, signalMediaShare)                      \
  X(bridge::insideOnUserVideoState, signalUserVideoState)                   \
  X(bridge::RoomUserInfoObj, signalUserOnline)                              \
  X(bridge::RoomUserInfoObj, signalUserEnter)                               \
  X(uint64_t, signalUserLeave)                                              \
  X(uint64_t, signalUserAVInfoState)                                        \
  X(bridge::insideUserAudioState, signalUserAudioState)                     \
  X(bridge::RoomUserInfoObj, signalUserUpdateInfo)                          \
  X(bridge::insideOnUserWBMarkState, signalUserWBMarkState)                 \
  X(bridge::insideOnChatMsgState, signalChatMsg)                            \
  X(bridge::AudioParamObj, signalSetAudioParamByRemote)                     \
  X(bridge::VideoParamObj, signalSetVideoParamByRemote)                     \
  X(bridge::insideOnStartQuickRollCall, singleStartQuickRollCall)           \
  X(bridge::insideQuickRollCall, singleStopQuickRollCall)                   \
  X(bridge::insideOnUserRight, signalUserRight)                             \
  X(bool, signalRoomEnableP2PChat)                                          \
  X(bool, signalRoomEnablePubChat)                                          \
  X(bool, signalRoomEnableSaveWB)                                           \
  X(bridge::insideOnUserEnableChat, signalUserEnableChat)                   \
  X(bool, signalRoomEnableChatCheck)                                        \
  X(uint64_t, signalUserKicked)                                             \
  X(std::shared_ptr<bridge::CVoteInfoObj>, signalStartVote)                 \
  X(uint64_t, signalStopVote)                                               \
  X(uint64_t, signalCloseVote)                                              \
  X(std::shared_ptr<bridge::CVoteInfoObj>, signalBrdVoteResult)             \
  X(std::vector<bridge::VoteItemResultObj>, signalVoteResult)               \
  X(std::vector<bridge::CallUserInfoObj>, signalOnCallInvitationMsg)        \
  X(bridge::CallUserInfoObj, signalOnHangupMsg)                             \
  X(bridge::CallUserInfoObj, signalOnStateMsg)                              \
  X(bridge::CallUserInfoObj, signalOnCallListMsg)                           \
  X(bridge::VideoPollingStateObj, signalVideoPollStateNotify)               \
  X(std::string, signalInvitationCodeReq)                                   \
  X(bridge::insideOnEnableOnlineInvitationObj, signalEnableOnlineInvitation)

class MeetingInsideManager : public MeetingRoomStateDelegate {
 public:
  // The shared hub, created by the first caller (also under concurrent
  // first calls) and kept for the whole process.
  static const std::shared_ptr<MeetingInsideManager>& instance();

  // Stand-ins serve until the app services are set.
  MeetingInsideManager();
  // Completes every subject.
  ~MeetingInsideManager() override;
  MeetingInsideManager(const MeetingInsideManager&) = delete;
  MeetingInsideManager& operator=(const MeetingInsideManager&) = delete;

  // The app services, set at start-up; a missing one keeps the current.
  void setUsersService(std::shared_ptr<UsersService> users);
  void setAVService(std::shared_ptr<AVService> av);
  void setWaterMarkManager(std::shared_ptr<WaterMarkManager> waterMark);
  // The front service's login records and how the app was opened, for the
  // meeting marks; missing ones are stand-ins.
  void setLoginServices(std::shared_ptr<MeetingLoginFront> front, std::shared_ptr<AppOpenSource> opened);
  const std::shared_ptr<UsersService>& usersService() const { return users_; }
  const std::shared_ptr<AVService>& avService() const { return av_; }
  const std::shared_ptr<WaterMarkManager>& waterMarkManager() const { return waterMark_; }

  // The local user's record from the conference's user manager; nothing
  // when the user manager has none (or there is no user manager).
  std::optional<RoomUserInfoObj> getLocalUser();

  // The run information and meeting login marks (see roomruninfo.h).
  void saveRunInfo() { runInfo_.saveRunInfo(); }
  void writeLoginState() { runInfo_.writeLoginState(); }
  void deleteLoginState() { runInfo_.deleteLoginState(); }

  // Posted with {"TemplateCode": the switch} when the room turns its
  // template code on or off.
  static constexpr const char* kTemplateCodeNotify = "TemplateCodeNotify";
  static constexpr const char* kTemplateCodeKey = "TemplateCode";

  // ---- room events; each publishes on the subject of its kind.
  // Users: the user list is updated first.
  void OnUserOnline(RoomUserInfoObj user) override;
  void OnUserEnter(RoomUserInfoObj user) override;
  // Removed from the user list after the subject fired.
  void OnUserLeave(uint64_t dwUserID) override;
  void OnUserAVInfoState(uint64_t dwUserID) override;
  // After the subject fired, the local user's state is remembered by the
  // user list.
  void OnUserAudioState(uint64_t dwUserID, uint8_t bMediaID, uint8_t bAudioState) override;
  void OnUserDataState(uint64_t dwUserID, uint8_t bDataState) override;
  void OnUserVideoState(uint64_t dwUserID, uint8_t bState, uint8_t bID) override;
  void OnUserVNCState(uint64_t dwUserID, uint8_t bVNCState) override;
  void OnUserVNCAudioState(uint64_t dwUserID, uint8_t bAudioShareID) override;
  void OnUserMediaShare(uint64_t dwUserID, uint8_t bAudioShareID, uint8_t bVideoShareID,
                        uint8_t bMediaShareState) override;
  void OnUserUpdateInfo(RoomUserInfoObj user) override;
  void OnUserWBMarkState(uint64_t dwUserID, uint8_t bWBMarkState) override;
  void OnUserRight(uint64_t dwUserID, uint8_t bUserRight) override;
  // The rest leave the user list alone.
  void OnUserEnableChat(uint64_t dwUserID, bool bEnableChat) override;
  void OnChatMsg(ChatMsgInfoObj msg) override;
  void OnWndState(RoomWndStateObj state, bool isValidFullMode, bool isNewProtocol) override;
  void OnSetAudioParamByRemote(AudioParamObj param) override;
  void OnSetVideoParamByRemote(VideoParamObj param) override;
  void OnStartQuickRollCall(uint64_t dwUserID, std::string guid, uint64_t dwDuration, uint64_t passTime) override;
  void OnStopQuickRollCall(uint64_t dwUserID, std::string guid) override;
  void OnRoomEnableP2PChat(bool bEnable) override;
  void OnRoomEnablePubChat(bool bEnable) override;
  void OnRoomEnableChatCheck(bool bEnable) override;
  void OnRoomEnableSaveWB(bool bEnable) override;
  void OnUserKicked(uint64_t dwUserID) override;
  void OnCloseRoom(int64_t nReason) override;
  void OnStartVote(uint64_t dwSrcUserID, std::shared_ptr<CVoteInfoObj> info) override;
  // Publishes the vote id only.
  void OnStopVote(uint64_t dwUserID, uint64_t dwVoteID) override;
  void OnCloseVote(uint64_t dwUserID, uint64_t dwVoteID) override;
  void OnBrdVoteResult(uint64_t dwSrcUserID, std::shared_ptr<CVoteInfoObj> info) override;
  void OnAddFile(FileListItemObj file) override;
  void OnDelFile(std::string guid) override;
  void OnAddDir(FileListItemObj dir) override;
  void OnDelDir(std::string guid) override;
  void OnRenameRep(std::string guid, std::string wszFileDisaplayName, uint64_t wResult) override;
  void OnMoveFileRep(std::string guid, std::string guidParent, uint64_t wResult) override;
  // Publishes true whatever the state.
  void OnUserGroupStateMsg(uint64_t dwUserID, uint8_t bState) override;
  // 0, 1 and -1 on signalSession.
  void OnSessionReconnecting(uint64_t wSessionID) override;
  void OnSessionReconnected(uint64_t wSessionID) override;
  void OnSessionClosed(uint64_t wSessionID) override;
  void OnCallInvitationMsg(std::vector<CallUserInfoObj> users) override;
  void OnHangupMsg(CallUserInfoObj user) override;
  void OnStateMsg(CallUserInfoObj user) override;
  void OnCallListMsg(CallUserInfoObj user) override;
  void OnVideoPollingStateNotify(VideoPollingStateObj state) override;
  void OnInvitationCodeReq(std::string code) override;
  void OnEnableOnlineInvitation(uint64_t dwDstUserID, bool enableOnlineInvitation) override;

  // ---- without a subject
  // Posts kTemplateCodeNotify on the default notification centre.
  void OnTemplateCode(bool bTemplateCode) override;
  // Passed to the watermark manager unchanged.
  void OnSetWaterMark(bool bWaterMark, int64_t nTime) override;
  // The audio and video service's largest size, cut to 32 bits; a missing
  // pointer is skipped.
  void GetMaxVideoWidth(int32_t* width, int32_t* height) override;

#define KORVANA_ROOM_HUB_SUBJECT_MEMBER(type, name) platform::reactive::Subject<type> name;
  KORVANA_ROOM_HUB_SUBJECTS(KORVANA_ROOM_HUB_SUBJECT_MEMBER)
#undef KORVANA_ROOM_HUB_SUBJECT_MEMBER

 private:
  // The local user's id in the user list, 0 without one.
  uint64_t LocalUserId();

  std::shared_ptr<UsersService> users_;
  std::shared_ptr<AVService> av_;
  std::shared_ptr<WaterMarkManager> waterMark_;
  RoomRunInfo runInfo_;
};

}  // namespace bridge
