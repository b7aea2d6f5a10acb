/*
 * Turns the engine's room, vote, file and call callbacks into messages for the application's
 * receiver. A typical callback converts its arguments into application-side objects and text,
 * locks the weak receiver, and forwards one message, which is dropped if the receiver is gone.
 * Some callbacks differ: a user's entry can send several messages, a window layout is filtered by
 * screen, and several engine forms of one event share a receiver message. The shared state used
 * here is the receiver, which MeetingRoomStateAdaptor sets and clears, so callbacks arriving after
 * it was cleared end without effect.
 */
#include "bridge/meetingroomnotify.h"

#include <cwchar>
#include <string>
#include <utility>

#include "bridge/areaconvert.h"
#include "bridge/configconvert.h"
#include "bridge/convert.h"
#include "bridge/eventconvert.h"
#include "bridge/mediaobjects.h"
#include "bridge/roomconvert.h"
#include "conference/confconfigrecords.h"

namespace bridge {

namespace {

// Ids, durations and times of 32 bits arrive widened without sign; signed
// values widened with it.
uint64_t NotifyWide(uint32_t value) { return value; }
// Keeps the 32-bit pattern, so -1 becomes 4294967295. The inner cast is what does it: widening the
// signed value directly would fill the upper 32 bits with ones.
uint64_t NotifyWideBits(int32_t value) { return static_cast<uint32_t>(value); }
// Keeps the numeric value instead: -1 stays -1. Used for types, results and reasons whose sign the
// receiver should see.
int64_t NotifySigned(int32_t value) { return value; }

// Returns by value so that it can stand inside a ROOM_NOTIFY_SEND argument. Arguments there are
// evaluated only after the receiver was locked, so no text is converted for a receiver that is
// gone.
std::string NotifyText(const char* text) {
  std::string out;
  ToAppString(text, &out);
  return out;
}

std::string NotifyGuid(const GUID& guid) {
  std::string out;
  ToAppGuidText(guid, &out);
  return out;
}

// A copy of the engine's vote record owned by a new vote object.
std::shared_ptr<CVoteInfoObj> NotifyVote(uint32_t srcUserId, const CVoteInfo& vote) {
  // The receiver gets shared ownership and may keep the vote after the callback returns, when the
  // engine's reference may no longer be valid. That is why the record is copied and not referred
  // to.
  auto info = std::make_shared<CVoteInfoObj>();
  info->setVoteInfo(std::make_unique<CVoteInfo>(vote));
  info->setDwSrcUserID(srcUserId);
  return info;
}

}  // namespace

// Every message: the receiver locked for that message alone; gone, nothing
// is sent.
#define ROOM_NOTIFY_SEND(call)                            \
  do {                                                    \
    if (auto receiver = receiver_.Lock()) receiver->call; \
  } while (0)

// ---------------------------------------------------------------- users

void CMeetingRoomNotify::OnUserOnline(const RoomUserInfo& user) {
  RoomUserInfoObj obj;
  ToAppRoomUser(user, &obj);
  ROOM_NOTIFY_SEND(OnUserOnline(std::move(obj)));
}

void CMeetingRoomNotify::OnUserEnter(const RoomUserInfo& user) {
  // Announces the user first and then repeats the sharing that is already running, so a receiver
  // learns of the user before any state about that user. With bVideoShareID 2, bAudioShareID 0 and
  // both VNC fields 0, it sends OnUserEnter and then OnUserMediaShare, nothing more. Each message
  // locks the receiver anew, so the sequence can stop midway if the receiver goes away.
  RoomUserInfoObj obj;
  ToAppRoomUser(user, &obj);
  ROOM_NOTIFY_SEND(OnUserEnter(std::move(obj)));
  // Read from the engine's record, not from obj, which was given away by the move above.
  const uint64_t id = NotifyWide(user.dwUserID);
  if (user.bAudioShareID != 0 || user.bVideoShareID != 0)
    ROOM_NOTIFY_SEND(OnUserMediaShare(id, user.bAudioShareID, user.bVideoShareID, user.bMediaShareState));
  if (user.bVNCState != 0) ROOM_NOTIFY_SEND(OnUserVNCState(id, user.bVNCState));
  if (user.bVNCAudioID != 0) ROOM_NOTIFY_SEND(OnUserVNCAudioState(id, user.bVNCAudioID));
}

void CMeetingRoomNotify::OnUserListEnter(const std::vector<RoomUserInfo>& users) {
  // Each user's whole sequence finishes before the next user starts: the first user's share
  // messages come ahead of the second user's entry. An empty list sends nothing.
  for (const RoomUserInfo& user : users) OnUserEnter(user);
}

void CMeetingRoomNotify::OnUserLeave(uint32_t userId) { ROOM_NOTIFY_SEND(OnUserLeave(NotifyWide(userId))); }

// The engine reports only that the sync is over.
void CMeetingRoomNotify::OnSyncOver() { ROOM_NOTIFY_SEND(OnSyncOver(true)); }

void CMeetingRoomNotify::OnUserAVInfoState(uint32_t userId) { ROOM_NOTIFY_SEND(OnUserAVInfoState(NotifyWide(userId))); }

void CMeetingRoomNotify::OnUserAudioState(uint32_t userId, uint8_t mediaId, uint8_t state) {
  // The media id comes before the state here, whereas OnUserVideoState has the state first and the
  // id last. Both are bytes, so swapping them would still compile.
  ROOM_NOTIFY_SEND(OnUserAudioState(NotifyWide(userId), mediaId, state));
}

void CMeetingRoomNotify::OnUserDataState(uint32_t userId, uint8_t state) {
  ROOM_NOTIFY_SEND(OnUserDataState(NotifyWide(userId), state));
}

// The video id is a byte on the wire; the engine widens it.
void CMeetingRoomNotify::OnUserVideoState(uint32_t userId, uint8_t state, uint32_t channelId) {
  // Only the low byte of the channel id is kept: 0x102 would arrive as 2.
  ROOM_NOTIFY_SEND(OnUserVideoState(NotifyWide(userId), state, static_cast<uint8_t>(channelId)));
}

void CMeetingRoomNotify::OnUserVNCState(uint32_t userId, uint8_t state) {
  ROOM_NOTIFY_SEND(OnUserVNCState(NotifyWide(userId), state));
}

void CMeetingRoomNotify::OnUserVNCAudioState(uint32_t userId, uint8_t audioId) {
  ROOM_NOTIFY_SEND(OnUserVNCAudioState(NotifyWide(userId), audioId));
}

void CMeetingRoomNotify::OnUserMediaShare(uint32_t /*requesterId*/, uint32_t userId, uint8_t audioShareId,
                                          uint8_t videoShareId, uint8_t state) {
  // The requester is dropped, so this form and the one without a requester reach the receiver as
  // the same message.
  ROOM_NOTIFY_SEND(OnUserMediaShare(NotifyWide(userId), audioShareId, videoShareId, state));
}

void CMeetingRoomNotify::OnUserMediaShare(uint32_t userId, uint8_t audioShareId, uint8_t videoShareId, uint8_t state) {
  ROOM_NOTIFY_SEND(OnUserMediaShare(NotifyWide(userId), audioShareId, videoShareId, state));
}

void CMeetingRoomNotify::OnUserAudioOutMute(uint32_t userId, uint8_t mute) {
  ROOM_NOTIFY_SEND(OnUserAudioOutMute(NotifyWide(userId), mute));
}

void CMeetingRoomNotify::OnUserPrivateTalkState(uint32_t requesterId, uint32_t userId, uint32_t peerUserId,
                                                uint8_t newState, uint8_t previousState) {
  // The new state goes before the previous one. Both are plain bytes, so the compiler would not
  // notice them being exchanged.
  ROOM_NOTIFY_SEND(OnUserPrivateTalkState(NotifyWide(requesterId), NotifyWide(userId), NotifyWide(peerUserId), newState,
                                          previousState));
}

void CMeetingRoomNotify::OnProcessUserPrivateTalkState(const PrivateTalkChange& change) {
  PrivatetalkInfoObj obj;
  // A change that cannot be converted is not reported. The receiver's method is spelled
  // differently from this one, and the call has to use that spelling.
  if (!ToAppPrivateTalkInfo(change, &obj)) return;
  ROOM_NOTIFY_SEND(OnProprcessUserPrivateTalkState(std::move(obj)));
}

void CMeetingRoomNotify::OnUserUpdateInfo(const RoomUserInfo& user) {
  RoomUserInfoObj obj;
  // The conversion result decides here: on failure no update is sent, and the receiver keeps what
  // it knew about the user.
  if (!ToAppRoomUser(user, &obj)) return;
  ROOM_NOTIFY_SEND(OnUserUpdateInfo(std::move(obj)));
}

void CMeetingRoomNotify::OnUserWBMarkState(uint32_t userId, uint8_t state) {
  ROOM_NOTIFY_SEND(OnUserWBMarkState(NotifyWide(userId), state));
}

// ---------------------------------------------------------------- room state

void CMeetingRoomNotify::OnSetRoomMode(uint8_t mode) { ROOM_NOTIFY_SEND(OnSetRoomMode(mode)); }
// Mode, lock and record state are passed on as bytes, so a value such as 2 arrives as 2. The
// enable switches further down are reduced to true or false.
void CMeetingRoomNotify::OnSetRoomLock(uint8_t lock) { ROOM_NOTIFY_SEND(OnSetRoomLock(lock)); }
void CMeetingRoomNotify::OnSetRoomRecord(uint8_t enable) { ROOM_NOTIFY_SEND(OnSetRoomRecord(enable)); }

void CMeetingRoomNotify::OnWndState(const std::vector<WndLayout>& layouts, bool validFullMode, uint8_t v3Form) {
  // Reports just the first layout for screen 0. With ScreenID values 1, 0, 0 the first is skipped,
  // the second is sent and the third is not looked at. If no layout is for screen 0, or the list
  // is empty, there is no message.
  for (const WndLayout& layout : layouts) {
    if (layout.ScreenID != 0) continue;
    RoomWndStateObj obj;
    // A failed conversion ends the search too; a later layout for screen 0 is not tried in its
    // place.
    if (!ToAppRoomWndState(layout, &obj)) return;
    // The form number is reduced to a flag: 0 gives false, any other value true.
    ROOM_NOTIFY_SEND(OnWndState(std::move(obj), validFullMode, v3Form != 0));
    return;
  }
}

void CMeetingRoomNotify::OnChatMsg(const ChatMsgInfo& msg) {
  ChatMsgInfoObj obj;
  ToAppChatMsg(msg, &obj);
  ROOM_NOTIFY_SEND(OnChatMsg(std::move(obj)));
}

void CMeetingRoomNotify::OnVNCControlState(uint32_t src, uint32_t dst, uint8_t state) {
  ROOM_NOTIFY_SEND(OnVNCControlState(NotifyWide(src), NotifyWide(dst), state));
}

int CMeetingRoomNotify::OnSetAudioParamByRemote(const AudioParam& param, uint32_t /*src*/, uint32_t /*dst*/) {
  AudioParamObj obj;
  // A parameter set that cannot be converted is not forwarded, and the two user ids are left out
  // of the message in either case.
  if (ToAppAudioParam(param, &obj)) ROOM_NOTIFY_SEND(OnSetAudioParamByRemote(std::move(obj)));
  // The engine gets 1 whether or not a message went out, so the result does not tell it that the
  // parameters were applied.
  return 1;
}

int CMeetingRoomNotify::OnSetVideoParamByRemote(const VideoParam& param) {
  VideoParamObj obj;
  // Handled as in OnSetAudioParamByRemote: sent only after a successful conversion, while the
  // return value is 1 either way.
  if (ToAppVideoParam(param, &obj)) ROOM_NOTIFY_SEND(OnSetVideoParamByRemote(std::move(obj)));
  return 1;
}

void CMeetingRoomNotify::OnKnockUserNotify(uint32_t userId, const char* displayName, const char* /*nickName*/,
                                           bool online) {
  // Of the two names only the display name is forwarded.
  ROOM_NOTIFY_SEND(OnKnockUserNotify(NotifyWide(userId), NotifyText(displayName), online));
}

void CMeetingRoomNotify::OnSysMsg(int32_t type, const char* msg) {
  ROOM_NOTIFY_SEND(OnSysMsg(NotifySigned(type), NotifyText(msg)));
}

void CMeetingRoomNotify::OnStartQuickRollCall(uint32_t srcUserId, const GUID& rollCallId, int32_t duration,
                                              int32_t pastTime) {
  // Both times are sent as unsigned 32-bit patterns, so a negative duration would arrive as a
  // large positive number and not as a negative one.
  ROOM_NOTIFY_SEND(OnStartQuickRollCall(NotifyWide(srcUserId), NotifyGuid(rollCallId), NotifyWideBits(duration),
                                        NotifyWideBits(pastTime)));
}

void CMeetingRoomNotify::OnStopQuickRollCall(uint32_t srcUserId, const GUID& rollCallId) {
  ROOM_NOTIFY_SEND(OnStopQuickRollCall(NotifyWide(srcUserId), NotifyGuid(rollCallId)));
}

void CMeetingRoomNotify::OnUserRight(uint32_t userId, uint8_t right) {
  ROOM_NOTIFY_SEND(OnUserRight(NotifyWide(userId), right));
}

void CMeetingRoomNotify::OnReqChairRightRet(uint8_t chairRight, int32_t result) {
  ROOM_NOTIFY_SEND(OnReqChairRightRet(chairRight, NotifySigned(result)));
}

// From here on the engine's enable bytes become bool by comparing with 0, so any nonzero value
// counts as enabled.
void CMeetingRoomNotify::OnRoomEnableChatCheck(uint8_t enable) { ROOM_NOTIFY_SEND(OnRoomEnableChatCheck(enable != 0)); }
void CMeetingRoomNotify::OnRoomEnableChat(uint8_t enable) { ROOM_NOTIFY_SEND(OnRoomEnableChat(enable != 0)); }
void CMeetingRoomNotify::OnTemplateCode(uint8_t discussion) { ROOM_NOTIFY_SEND(OnTemplateCode(discussion != 0)); }
void CMeetingRoomNotify::OnRoomEnableP2PChat(uint8_t enable) { ROOM_NOTIFY_SEND(OnRoomEnableP2PChat(enable != 0)); }
void CMeetingRoomNotify::OnRoomEnablePubChat(uint8_t enable) { ROOM_NOTIFY_SEND(OnRoomEnablePubChat(enable != 0)); }
void CMeetingRoomNotify::OnRoomEnableSendFile(uint8_t enable) { ROOM_NOTIFY_SEND(OnRoomEnableSendFile(enable != 0)); }
void CMeetingRoomNotify::OnRoomEnableSaveWB(uint8_t enable) { ROOM_NOTIFY_SEND(OnRoomEnableSaveWB(enable != 0)); }
void CMeetingRoomNotify::OnRoomReservePresenterVideo(uint8_t enable) {
  ROOM_NOTIFY_SEND(OnRoomReservePresenterVideo(enable != 0));
}
void CMeetingRoomNotify::OnRoomEnableVoiceMotivation(uint8_t enable) {
  ROOM_NOTIFY_SEND(OnRoomEnableVoiceMotivation(enable != 0));
}

void CMeetingRoomNotify::OnUserEnableChat(uint32_t userId, uint8_t enable) {
  ROOM_NOTIFY_SEND(OnUserEnableChat(NotifyWide(userId), enable != 0));
}

void CMeetingRoomNotify::OnVideoPollPreNotify(uint32_t srcUserId, uint32_t userId, uint8_t channelId,
                                              int32_t remainTime) {
  // The remaining time keeps its 32-bit pattern. MeetingRoomStateAdaptor::VideoPollPreNotify
  // narrows it back, so a value passed through both comes out unchanged, negative ones included.
  ROOM_NOTIFY_SEND(
      OnVideoPollPreNotify(NotifyWide(srcUserId), NotifyWide(userId), channelId, NotifyWideBits(remainTime)));
}

void CMeetingRoomNotify::OnSilentNotify() { ROOM_NOTIFY_SEND(OnSilentNotify()); }
void CMeetingRoomNotify::OnUserKicked(uint32_t userId) { ROOM_NOTIFY_SEND(OnUserKicked(NotifyWide(userId))); }
// The reason keeps its sign, unlike the times above: -1 arrives as -1.
void CMeetingRoomNotify::OnCloseRoom(int32_t reason) { ROOM_NOTIFY_SEND(OnCloseRoom(NotifySigned(reason))); }

// ---------------------------------------------------------------- votes

void CMeetingRoomNotify::OnStartVote(uint32_t srcUserId, const CVoteInfo& vote) {
  // The source user travels twice, inside the vote object and as an argument of its own. The copy
  // is made before the receiver is locked, so it is made even if nobody is there to take it.
  std::shared_ptr<CVoteInfoObj> info = NotifyVote(srcUserId, vote);
  ROOM_NOTIFY_SEND(OnStartVote(NotifyWide(srcUserId), std::move(info)));
}

void CMeetingRoomNotify::OnStopVote(uint32_t srcUserId, uint32_t voteId) {
  // Stopping and closing carry just ids, so the receiver has to match the vote id with a vote it
  // was given earlier.
  ROOM_NOTIFY_SEND(OnStopVote(NotifyWide(srcUserId), NotifyWide(voteId)));
}

void CMeetingRoomNotify::OnCloseVote(uint32_t srcUserId, uint32_t voteId) {
  ROOM_NOTIFY_SEND(OnCloseVote(NotifyWide(srcUserId), NotifyWide(voteId)));
}

void CMeetingRoomNotify::OnBrdVoteResult(uint32_t srcUserId, const CVoteInfo& vote) {
  // Takes the same route as OnStartVote, but makes a fresh object: a vote object the receiver kept
  // from the start is not updated by the result.
  std::shared_ptr<CVoteInfoObj> info = NotifyVote(srcUserId, vote);
  ROOM_NOTIFY_SEND(OnBrdVoteResult(NotifyWide(srcUserId), std::move(info)));
}

void CMeetingRoomNotify::OnVoteResult(uint32_t srcUserId, uint32_t voteId, bool gaveUp,
                                      const std::vector<VoteAnswer>& answers) {
  // Builds one result per answer, in the engine's order. With no answers the message still goes
  // out with an empty list, and gaveUp is passed along as it came.
  std::vector<VoteItemResultObj> result;
  result.reserve(answers.size());
  for (const VoteAnswer& answer : answers) {
    // The reference is used only within this pass of the loop. Were it kept longer, it would
    // depend on the reserve above, since a growing vector moves its elements.
    VoteItemResultObj& item = result.emplace_back();
    item.nItem = answer.item;
    // Copied element by element, so the two lists need not have the same container or number type.
    item.lsSel.assign(answer.options.begin(), answer.options.end());
  }
  ROOM_NOTIFY_SEND(OnVoteResult(NotifyWide(srcUserId), NotifyWide(voteId), gaveUp, std::move(result)));
}

// ---------------------------------------------------------------- files

void CMeetingRoomNotify::OnAddFile(const FileListItem& file) {
  FileListItemObj obj;
  ToAppFileListItem(file, &obj);
  ROOM_NOTIFY_SEND(OnAddFile(std::move(obj)));
}

void CMeetingRoomNotify::OnAddDir(const FileListItem& dir) {
  FileListItemObj obj;
  ToAppFileListItem(dir, &obj);
  ROOM_NOTIFY_SEND(OnAddDir(std::move(obj)));
}

// Deletions reported with a full record are reduced to the record's guid and passed to the guid
// form below, so both forms send the same receiver message.
void CMeetingRoomNotify::OnDelFile(const FileListItem& file) { OnDeleteFile(file.guidFile); }
void CMeetingRoomNotify::OnDelDir(const FileListItem& dir) { OnDeleteDir(dir.guidFile); }

void CMeetingRoomNotify::OnDeleteFile(const GUID& fileGuid) { ROOM_NOTIFY_SEND(OnDelFile(NotifyGuid(fileGuid))); }
// Directories and files are both identified by guid text; only the choice of receiver method tells
// them apart.
void CMeetingRoomNotify::OnDeleteDir(const GUID& dirGuid) { ROOM_NOTIFY_SEND(OnDelDir(NotifyGuid(dirGuid))); }

void CMeetingRoomNotify::OnRenameRep(const FileListItem& file, const char* newName, int32_t result) {
  // The result is widened without sign, so an engine result of -1 arrives as 4294967295. Code that
  // looks for failures must not test for a negative value.
  ROOM_NOTIFY_SEND(OnRenameRep(NotifyGuid(file.guidFile), NotifyText(newName), NotifyWideBits(result)));
}

void CMeetingRoomNotify::OnRenameFile(const GUID& fileGuid, const wchar_t* displayName, uint16_t result) {
  std::string name;
  // wcslen must not be given null, so a missing name skips the conversion and is reported as empty
  // text.
  if (displayName != nullptr) ToAppWideString(displayName, std::wcslen(displayName), &name);
  // Ends in the same message as OnRenameRep above. The 16-bit result is unsigned and widens
  // unchanged: 65535 stays 65535.
  ROOM_NOTIFY_SEND(OnRenameRep(NotifyGuid(fileGuid), std::move(name), result));
}

void CMeetingRoomNotify::OnMoveFileRep(const FileListItem& file, const FileListItem& newParent, int32_t result) {
  // The file comes first and its new parent second. Both are sent as guid text, so exchanging them
  // would compile without a warning.
  ROOM_NOTIFY_SEND(OnMoveFileRep(NotifyGuid(file.guidFile), NotifyGuid(newParent.guidFile), NotifyWideBits(result)));
}

void CMeetingRoomNotify::OnMoveFile(const GUID& fileGuid, const GUID& parentGuid, uint16_t result) {
  // The guid form of the same event, again with an unsigned 16-bit result; the receiver cannot
  // tell which of the two forms reported the move.
  ROOM_NOTIFY_SEND(OnMoveFileRep(NotifyGuid(fileGuid), NotifyGuid(parentGuid), result));
}

// ---------------------------------------------------------------- group rooms, session, main room

void CMeetingRoomNotify::OnUserGroupStateMsg(uint32_t userId, uint8_t state) {
  ROOM_NOTIFY_SEND(OnUserGroupStateMsg(NotifyWide(userId), state));
}

void CMeetingRoomNotify::OnUserEnterMainRoomRep(uint32_t srcUserId) {
  ROOM_NOTIFY_SEND(OnUserEnterMainRoomRep(NotifyWide(srcUserId)));
}

void CMeetingRoomNotify::OnSessionReconnecting(uint16_t sessionId) {
  // Session ids are unsigned 16-bit values and need no conversion helper. The id is not compared
  // with the main session here, so that is left to the receiver.
  ROOM_NOTIFY_SEND(OnSessionReconnecting(sessionId));
}
void CMeetingRoomNotify::OnSessionReconnected(uint16_t sessionId) { ROOM_NOTIFY_SEND(OnSessionReconnected(sessionId)); }
void CMeetingRoomNotify::OnSessionClosed(uint16_t sessionId) { ROOM_NOTIFY_SEND(OnSessionClosed(sessionId)); }
void CMeetingRoomNotify::OnAVMPLoginResult(int32_t result) {
  // The login result keeps its sign, unlike the rename and move results.
  ROOM_NOTIFY_SEND(OnAVMPLoginResult(NotifySigned(result)));
}

void CMeetingRoomNotify::OnMainRoomUserOnline(const RoomUserInfo& user) {
  RoomUserInfoObj obj;
  // A user that cannot be converted is not announced.
  if (!ToAppRoomUser(user, &obj)) return;
  ROOM_NOTIFY_SEND(OnMainRoomUserOnline(std::move(obj)));
}

void CMeetingRoomNotify::OnMainRoomUserEnter(const RoomUserInfo& user) {
  RoomUserInfoObj obj;
  // Sends one message at most. Unlike OnUserEnter, it does not follow up with the user's running
  // shares or VNC state.
  if (!ToAppRoomUser(user, &obj)) return;
  ROOM_NOTIFY_SEND(OnMainRoomUserEnter(std::move(obj)));
}

void CMeetingRoomNotify::OnMainRoomUserLeave(uint32_t userId) {
  ROOM_NOTIFY_SEND(OnMainRoomUserLeave(NotifyWide(userId)));
}

void CMeetingRoomNotify::OnMainRoomUserAVInfoState(uint32_t userId) {
  ROOM_NOTIFY_SEND(OnMainRoomUserAVInfoState(NotifyWide(userId)));
}

// ---------------------------------------------------------------- watermark, calls, polling, invitations

void CMeetingRoomNotify::OnSetWaterMark(uint8_t state, int32_t timer) {
  // The state becomes a flag, while the timer stays a signed number.
  ROOM_NOTIFY_SEND(OnSetWaterMark(state != 0, NotifySigned(timer)));
}

void CMeetingRoomNotify::OnCallInvitationMsg(const std::vector<CallUserInfo>& users) {
  std::vector<CallUserInfoObj> objs;
  objs.reserve(users.size());
  // Converts straight into the new element. The pointer is needed only for this one call, so later
  // growth of the vector cannot leave it dangling.
  for (const CallUserInfo& user : users) ToAppCallUserInfo(user, &objs.emplace_back());
  // The whole list goes out as one message, and an empty list is sent as well.
  ROOM_NOTIFY_SEND(OnCallInvitationMsg(std::move(objs)));
}

void CMeetingRoomNotify::OnHangupMsg(const CallUserInfo& user) {
  CallUserInfoObj obj;
  // OnHangupMsg, OnStateMsg and OnCallListMsg convert the same record in the same way; the
  // receiver method alone says which event it was.
  ToAppCallUserInfo(user, &obj);
  ROOM_NOTIFY_SEND(OnHangupMsg(std::move(obj)));
}

void CMeetingRoomNotify::OnStateMsg(const CallUserInfo& user) {
  CallUserInfoObj obj;
  ToAppCallUserInfo(user, &obj);
  ROOM_NOTIFY_SEND(OnStateMsg(std::move(obj)));
}

void CMeetingRoomNotify::OnCallListMsg(const CallUserInfo& user) {
  CallUserInfoObj obj;
  ToAppCallUserInfo(user, &obj);
  ROOM_NOTIFY_SEND(OnCallListMsg(std::move(obj)));
}

void CMeetingRoomNotify::OnVideoPollingStateNotify(const VideoPollingState& state) {
  VideoPollingStateObj obj;
  ToAppVideoPollingState(state, &obj);
  ROOM_NOTIFY_SEND(OnVideoPollingStateNotify(std::move(obj)));
}

void CMeetingRoomNotify::OnInvitationCodeReq(const char* code) {
  // The text is copied into a string of its own, so the receiver does not depend on the engine's
  // buffer.
  ROOM_NOTIFY_SEND(OnInvitationCodeReq(NotifyText(code)));
}

void CMeetingRoomNotify::OnEnableOnlineInvitation(uint32_t userId, uint8_t enable) {
  ROOM_NOTIFY_SEND(OnEnableOnlineInvitation(NotifyWide(userId), enable != 0));
}

void CMeetingRoomNotify::GetMaxVideoWidth(int32_t& width, int32_t& height) {
  // The one callback that brings values back: the receiver writes through pointers to the caller's
  // variables, which it may use only during the call. If the receiver is gone, width and height
  // keep what the caller put there, so the caller has to set them beforehand.
  ROOM_NOTIFY_SEND(GetMaxVideoWidth(&width, &height));
}

#undef ROOM_NOTIFY_SEND

}  // namespace bridge
