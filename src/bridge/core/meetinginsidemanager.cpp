#include "bridge/meetinginsidemanager.h"

#include <utility>

#include "bridge/confdatacontaineradaptor.h"
#include "platform/notificationcenter.h"
#include "platform/value.h"

namespace bridge {

// Made on the first call and kept until the program ends. The language runs the initialisation of
// a local static once, even when several threads arrive together.
const std::shared_ptr<MeetingInsideManager>& MeetingInsideManager::instance() {
  static const std::shared_ptr<MeetingInsideManager> shared = std::make_shared<MeetingInsideManager>();
  return shared;
}

MeetingInsideManager::MeetingInsideManager()
    : users_(std::make_shared<UsersServiceStandIn>()),
      av_(std::make_shared<AVServiceStandIn>()),
      waterMark_(std::make_shared<WaterMarkManagerStandIn>()),
      runInfo_(nullptr, nullptr) {}

MeetingInsideManager::~MeetingInsideManager() {
// The subject list applies this macro to its entries, so a subject added to the list is completed
// here without another line, while one declared outside it is not. Completion tells subscribers
// that no further event will come.
#define KORVANA_ROOM_HUB_COMPLETE(type, name) name.OnCompleted();
  KORVANA_ROOM_HUB_SUBJECTS(KORVANA_ROOM_HUB_COMPLETE)
#undef KORVANA_ROOM_HUB_COMPLETE
}

// A null is ignored and the former service stays, which is what lets the handlers use users_
// unchecked. The next two setters keep the same rule.
void MeetingInsideManager::setUsersService(std::shared_ptr<UsersService> users) {
  if (users) users_ = std::move(users);
}

void MeetingInsideManager::setAVService(std::shared_ptr<AVService> av) {
  if (av) av_ = std::move(av);
}

void MeetingInsideManager::setWaterMarkManager(std::shared_ptr<WaterMarkManager> waterMark) {
  if (waterMark) waterMark_ = std::move(waterMark);
}

// Unlike the setters above, this takes nulls as they are. Both services are replaced together, so
// passing only a new front also drops the earlier open source.
void MeetingInsideManager::setLoginServices(std::shared_ptr<MeetingLoginFront> front,
                                            std::shared_ptr<AppOpenSource> opened) {
  runInfo_ = RoomRunInfo(std::move(front), std::move(opened));
}

// Empty when the container has no user manager or that manager finds no local user. This asks the
// container, while LocalUserId() asks the user service, so the two answers need not change at the
// same moment.
std::optional<RoomUserInfoObj> MeetingInsideManager::getLocalUser() {
  const std::shared_ptr<UserMgrAdaptor>& userMgr = ConfDataContainerAdaptor::getInstance()->userMgr;
  RoomUserInfoObj user;
  if (!userMgr || !userMgr->getLocalUser(&user)) return std::nullopt;
  return user;
}

uint64_t MeetingInsideManager::LocalUserId() {
  // A user id of 0 stands for no local user in the service.
  const std::shared_ptr<const BaseUser> local = users_->localUser();
  return local ? local->userInfo.dwUserID : 0;
}

void MeetingInsideManager::OnUserOnline(RoomUserInfoObj user) {
  // The user is added before the signal, so a subscriber can already look it up. The service
  // receives the address of this call's own copy, which ends with the call.
  users_->addUser(&user);
  signalUserOnline.OnNext(user);
}

void MeetingInsideManager::OnUserEnter(RoomUserInfoObj user) {
  // Added here as well as in OnUserOnline(), so a user who comes online and then enters is handed
  // to addUser() twice.
  users_->addUser(&user);
  signalUserEnter.OnNext(user);
}

void MeetingInsideManager::OnUserLeave(uint64_t dwUserID) {
  // The signal goes out before the removal: a subscriber that runs during OnNext() can still look
  // up the leaving user, which the opposite order would prevent.
  signalUserLeave.OnNext(dwUserID);
  users_->removeUserByUserId(dwUserID);
}

void MeetingInsideManager::OnUserAVInfoState(uint64_t dwUserID) {
  // The signal carries only the id, so the service is refreshed first for subscribers that go
  // there for the details.
  users_->updateByUserId(dwUserID);
  signalUserAVInfoState.OnNext(dwUserID);
}

void MeetingInsideManager::OnUserAudioState(uint64_t dwUserID, uint8_t bMediaID, uint8_t bAudioState) {
  insideUserAudioState state;
  // The state holds the id signed; ids below 2^63 keep their value, which covers every 32-bit id.
  // The handlers below convert in the same way.
  state.dwStateUserID = static_cast<int64_t>(dwUserID);
  state.bMediaID = bMediaID;
  state.bAudioState = bAudioState;
  users_->updateByUserId(dwUserID);
  signalUserAudioState.OnNext(state);
  // The local user's last audio state is stored after the signal, so a subscriber reading it
  // during OnNext() still finds the one before this event. Other users' states are not stored this
  // way.
  if (dwUserID == LocalUserId()) users_->setLastAudioState(bAudioState);
}

void MeetingInsideManager::OnUserDataState(uint64_t dwUserID, uint8_t bDataState) {
  insideOnUserDataState state;
  state.dwStateUserID = static_cast<int64_t>(dwUserID);
  state.bDataState = bDataState;
  users_->updateByUserId(dwUserID);
  signalUserDataState.OnNext(state);
  // The data state follows the same order as the audio state: update, signal, then store it for
  // the local user only.
  if (dwUserID == LocalUserId()) users_->setLastDataState(bDataState);
}

void MeetingInsideManager::OnUserVideoState(uint64_t dwUserID, uint8_t bState, uint8_t bID) {
  insideOnUserVideoState state;
  state.dwStateUserID = static_cast<int64_t>(dwUserID);
  state.bState = bState;
  state.bID = bID;
  // Video has no last state to store, so the local user is treated like any other here.
  users_->updateByUserId(dwUserID);
  signalUserVideoState.OnNext(state);
}

void MeetingInsideManager::OnUserVNCState(uint64_t dwUserID, uint8_t bVNCState) {
  insideOnVNCState state;
  state.dwStateUserID = static_cast<int64_t>(dwUserID);
  state.bVNCState = bVNCState;
  users_->updateByUserId(dwUserID);
  signalUserVNCState.OnNext(state);
}

void MeetingInsideManager::OnUserVNCAudioState(uint64_t dwUserID, uint8_t bAudioShareID) {
  insideOnVNCAudioState state;
  state.dwStateUserID = static_cast<int64_t>(dwUserID);
  state.bAudioShareID = bAudioShareID;
  users_->updateByUserId(dwUserID);
  signalUserVNCAudioState.OnNext(state);
}

void MeetingInsideManager::OnUserMediaShare(uint64_t dwUserID, uint8_t bAudioShareID, uint8_t bVideoShareID,
                                            uint8_t bMediaShareState) {
  // Both share ids and the state travel in one value, so a subscriber never sees a new state
  // beside old ids.
  insideOnMediaShareState state;
  state.dwStateUserID = static_cast<int64_t>(dwUserID);
  state.bAudioShareID = bAudioShareID;
  state.bVideoShareID = bVideoShareID;
  state.bMediaShareState = bMediaShareState;
  users_->updateByUserId(dwUserID);
  signalMediaShare.OnNext(state);
}

void MeetingInsideManager::OnUserUpdateInfo(RoomUserInfoObj user) {
  // This event brings the whole user record, so the service is given that record and not just an
  // id.
  users_->updateByUserInfo(&user);
  signalUserUpdateInfo.OnNext(user);
}

void MeetingInsideManager::OnUserWBMarkState(uint64_t dwUserID, uint8_t bWBMarkState) {
  insideOnUserWBMarkState state;
  state.dwStateUserID = static_cast<int64_t>(dwUserID);
  state.bWBMarkState = bWBMarkState;
  users_->updateByUserId(dwUserID);
  signalUserWBMarkState.OnNext(state);
}

void MeetingInsideManager::OnUserRight(uint64_t dwUserID, uint8_t bUserRight) {
  insideOnUserRight right;
  right.dwUserID = static_cast<int64_t>(dwUserID);
  right.bUserRight = bUserRight;
  users_->updateByUserId(dwUserID);
  signalUserRight.OnNext(right);
}

// The user service is not called here, so the new chat flag reaches subscribers through the
// signal's value.
void MeetingInsideManager::OnUserEnableChat(uint64_t dwUserID, bool bEnableChat) {
  insideOnUserEnableChat chat;
  chat.dwUserID = static_cast<int64_t>(dwUserID);
  chat.bEnableChat = bEnableChat;
  signalUserEnableChat.OnNext(chat);
}

void MeetingInsideManager::OnChatMsg(ChatMsgInfoObj msg) {
  insideOnChatMsgState chat;
  chat.chatMsg = std::move(msg);
  signalChatMsg.OnNext(chat);
}

void MeetingInsideManager::OnWndState(RoomWndStateObj state, bool isValidFullMode, bool isNewProtocol) {
  insideOnWndState wnd;
  wnd.state = std::move(state);
  wnd.bValidFullMode = isValidFullMode;
  wnd.isNewProtocol = isNewProtocol;
  signalWndState.OnNext(wnd);
}

void MeetingInsideManager::OnSetAudioParamByRemote(AudioParamObj param) { signalSetAudioParamByRemote.OnNext(param); }

void MeetingInsideManager::OnSetVideoParamByRemote(VideoParamObj param) { signalSetVideoParamByRemote.OnNext(param); }

void MeetingInsideManager::OnStartQuickRollCall(uint64_t dwUserID, std::string guid, uint64_t dwDuration,
                                                uint64_t passTime) {
  insideOnStartQuickRollCall call;
  call.quickRollCall.dwUserID = static_cast<int64_t>(dwUserID);
  call.quickRollCall.guid = std::move(guid);
  // Duration and passed time go on side by side and only change to signed: 60 and 15 arrive as 60
  // and 15, and no remaining time is worked out here.
  call.dwDuration = static_cast<int64_t>(dwDuration);
  call.passTime = static_cast<int64_t>(passTime);
  singleStartQuickRollCall.OnNext(call);
}

void MeetingInsideManager::OnStopQuickRollCall(uint64_t dwUserID, std::string guid) {
  // The stop event emits the same small record that the start event nests inside its own, so a
  // subscriber can match the two by guid.
  insideQuickRollCall call;
  call.dwUserID = static_cast<int64_t>(dwUserID);
  call.guid = std::move(guid);
  singleStopQuickRollCall.OnNext(call);
}

void MeetingInsideManager::OnRoomEnableP2PChat(bool bEnable) { signalRoomEnableP2PChat.OnNext(bEnable); }
void MeetingInsideManager::OnRoomEnablePubChat(bool bEnable) { signalRoomEnablePubChat.OnNext(bEnable); }
void MeetingInsideManager::OnRoomEnableChatCheck(bool bEnable) { signalRoomEnableChatCheck.OnNext(bEnable); }
void MeetingInsideManager::OnRoomEnableSaveWB(bool bEnable) { signalRoomEnableSaveWB.OnNext(bEnable); }
void MeetingInsideManager::OnUserKicked(uint64_t dwUserID) { signalUserKicked.OnNext(dwUserID); }
void MeetingInsideManager::OnCloseRoom(int64_t nReason) { signalCloseRoom.OnNext(nReason); }

void MeetingInsideManager::OnStartVote(uint64_t dwSrcUserID, std::shared_ptr<CVoteInfoObj> info) {
  (void)dwSrcUserID;  // travels inside the vote object
  // Subscribers share this one vote object through the pointer, so a change made by one is seen by
  // the others.
  signalStartVote.OnNext(info);
}

void MeetingInsideManager::OnStopVote(uint64_t dwUserID, uint64_t dwVoteID) {
  (void)dwUserID;
  // Only the vote's id goes on; the user who stopped it is dropped, and OnCloseVote() does the
  // same.
  signalStopVote.OnNext(dwVoteID);
}

void MeetingInsideManager::OnCloseVote(uint64_t dwUserID, uint64_t dwVoteID) {
  (void)dwUserID;
  signalCloseVote.OnNext(dwVoteID);
}

void MeetingInsideManager::OnBrdVoteResult(uint64_t dwSrcUserID, std::shared_ptr<CVoteInfoObj> info) {
  (void)dwSrcUserID;
  signalBrdVoteResult.OnNext(info);
}

// Added files and directories travel as whole items, deleted ones only as their guid, so a
// subscriber has to find the deleted entry by that.
void MeetingInsideManager::OnAddFile(FileListItemObj file) { signalAddFile.OnNext(file); }
void MeetingInsideManager::OnDelFile(std::string guid) { signalDelFile.OnNext(guid); }
void MeetingInsideManager::OnAddDir(FileListItemObj dir) { signalAddDir.OnNext(dir); }
void MeetingInsideManager::OnDelDir(std::string guid) { signalDelDir.OnNext(guid); }

void MeetingInsideManager::OnRenameRep(std::string guid, std::string wszFileDisaplayName, uint64_t wResult) {
  insideFileOnRenameRep rename;
  rename.guidFile = std::move(guid);
  rename.wszFileDisaplayName = std::move(wszFileDisaplayName);
  // The reply is emitted whatever wResult holds, so a subscriber has to look at it before taking
  // over the new name.
  rename.wResult = static_cast<int64_t>(wResult);
  signalRename.OnNext(rename);
}

void MeetingInsideManager::OnMoveFileRep(std::string guid, std::string guidParent, uint64_t wResult) {
  insideFileOnMoveFileRep move;
  move.guidFile = std::move(guid);
  move.guidParent = std::move(guidParent);
  // As with a rename, no result is filtered out: the new parent counts only once wResult has been
  // checked.
  move.wResult = static_cast<int64_t>(wResult);
  signalMoveFile.OnNext(move);
}

void MeetingInsideManager::OnUserGroupStateMsg(uint64_t dwUserID, uint8_t bState) {
  (void)dwUserID;
  (void)bState;
  // The value is the constant true and says only that a group event came. Neither the user nor the
  // state goes along, so bState must not be read out of it.
  signalUserGroupState.OnNext(true);
}

void MeetingInsideManager::OnSessionReconnecting(uint64_t wSessionID) {
  (void)wSessionID;
  // Three session events share this subject: 0 for reconnecting, 1 for reconnected and -1 for
  // closed. The session id is dropped, so subscribers cannot tell sessions apart.
  signalSession.OnNext(0);
}

void MeetingInsideManager::OnSessionReconnected(uint64_t wSessionID) {
  (void)wSessionID;
  signalSession.OnNext(1);
}

void MeetingInsideManager::OnSessionClosed(uint64_t wSessionID) {
  (void)wSessionID;
  signalSession.OnNext(-1);
}

void MeetingInsideManager::OnCallInvitationMsg(std::vector<CallUserInfoObj> users) {
  // The invited users go out as one list in one emission, while the three call events below carry
  // a single user each.
  signalOnCallInvitationMsg.OnNext(users);
}

void MeetingInsideManager::OnHangupMsg(CallUserInfoObj user) { signalOnHangupMsg.OnNext(user); }
void MeetingInsideManager::OnStateMsg(CallUserInfoObj user) { signalOnStateMsg.OnNext(user); }
void MeetingInsideManager::OnCallListMsg(CallUserInfoObj user) { signalOnCallListMsg.OnNext(user); }

void MeetingInsideManager::OnVideoPollingStateNotify(VideoPollingStateObj state) {
  signalVideoPollStateNotify.OnNext(state);
}

void MeetingInsideManager::OnInvitationCodeReq(std::string code) { signalInvitationCodeReq.OnNext(code); }

void MeetingInsideManager::OnEnableOnlineInvitation(uint64_t dwDstUserID, bool enableOnlineInvitation) {
  insideOnEnableOnlineInvitationObj invitation;
  invitation.dwDstUserID = dwDstUserID;
  invitation.bEnableOnlineInvitation = enableOnlineInvitation;
  signalEnableOnlineInvitation.OnNext(invitation);
}

void MeetingInsideManager::OnTemplateCode(bool bTemplateCode) {
  // Observers register for kTemplateCodeNotify and read the flag under kTemplateCodeKey;
  // subscribing to this object's subjects does not bring it.
  platform::NotificationCenter::Default().Post(kTemplateCodeNotify,
                                               {{kTemplateCodeKey, platform::Value(bTemplateCode)}});
}

void MeetingInsideManager::OnSetWaterMark(bool bWaterMark, int64_t nTime) {
  // Handed straight to the manager, which takes the time as a period in minutes; no subject is
  // involved.
  waterMark_->OnSetWaterMark(bWaterMark, nTime);
}

// Either pointer may be null, and that side is then skipped, so a caller can ask for one dimension
// alone. A width of 1920 passes unchanged, while 4294967297 would be cut to 1.
void MeetingInsideManager::GetMaxVideoWidth(int32_t* width, int32_t* height) {
  // Cut to the engine's 32 bits as the engine's own conversion would.
  if (width != nullptr) *width = static_cast<int32_t>(static_cast<uint32_t>(av_->videoMaxWidth()));
  if (height != nullptr) *height = static_cast<int32_t>(static_cast<uint32_t>(av_->videoMaxHeight()));
}

}  // namespace bridge
