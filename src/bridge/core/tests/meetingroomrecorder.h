/*
 * Turns each delegate callback into one text line appended to a list, so a test can compare a run
 * of events with plain strings. The callbacks format their arguments through Line, which picks a
 * ShowArg overload for each one, and hand the result to Add. Payloads too large for a line are
 * moved into public members: users and votes pile up, while the others hold just the latest value.
 * The one callback that has to answer takes its answer from two fields a test may set beforehand.
 * There is no locking, so callbacks and the test's reads must not overlap.
 */
#pragma once
// A room event receiver that keeps every message as one line of text (the
// message's name and its arguments, numbers in decimal, flags as
// true/false), plus the objects the lines cannot show. Shared by the room
// callback and room adaptor tests.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/meetingroomstatedelegate.h"

namespace room_events_test {

// The quotes keep an empty text visible: OnDelFile with no guid becomes OnDelFile ''. Pass a
// std::string here, because a character pointer converts to bool before it converts to std::string
// and would print as true.
inline std::string ShowArg(const std::string& v) { return "'" + v + "'"; }
// Takes only real flags. A uint8_t state goes to the template below, so state 1 prints as 1 while
// a bool prints as true, and a test can tell the two apart.
inline std::string ShowArg(bool v) { return v ? "true" : "false"; }
// The constraint shuts out bool, which has its own overload. Small types are widened first, so a
// uint8_t of 65 prints as 65 and never as a letter.
template <class T, class = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
std::string ShowArg(T v) {
  // Signed values must widen through a signed type: -1 prints as -1 here, but through uint64_t it
  // would print as 18446744073709551615.
  if constexpr (std::is_signed_v<T>) return std::to_string(static_cast<int64_t>(v));
  return std::to_string(static_cast<uint64_t>(v));
}

// Joins the name and the arguments with single spaces, in the order given, so user 5 with media 1
// and state 0 gives "OnUserAudioState 5 1 0". A new ShowArg overload for a built-in type must be
// declared above this template, because argument-dependent lookup does not find it.
template <class... T>
std::string Line(const char* name, const T&... args) {
  std::string line = name;
  ((line += " " + ShowArg(args)), ...);
  return line;
}

// Every callback is marked override, so a changed signature in the delegate stops the build here
// instead of silently leaving an event unrecorded.
class RecordingRoomReceiver : public bridge::MeetingRoomStateDelegate {
 public:
  // One entry for each callback, in the order they arrived. Nothing in the class empties it.
  std::vector<std::string> lines;
  // Online, enter and update events share this list, for the room and the main room alike, so the
  // matching entry in lines tells which event an object came from.
  std::vector<bridge::RoomUserInfoObj> users;  // every user object, in order
  // This and the single objects below are overwritten by the next event of their kind, so check
  // them before triggering another.
  bridge::RoomWndStateObj wndState;
  bridge::ChatMsgInfoObj chat;
  // Shared by OnAddFile and OnAddDir, so the latest of either is what remains.
  bridge::FileListItemObj file;
  bridge::AudioParamObj audioParam;
  bridge::VideoParamObj videoParam;
  bridge::VideoPollingStateObj polling;
  // Fed by both OnStartVote and OnBrdVoteResult. A null pointer is stored as well, so the
  // positions stay in step with those two events.
  std::vector<std::shared_ptr<bridge::CVoteInfoObj>> votes;
  std::vector<bridge::VoteItemResultObj> voteResult;
  // An invitation replaces the whole list, and a hang-up, state or call list message replaces it
  // with a list of one.
  std::vector<bridge::CallUserInfoObj> calls;
  // What GetMaxVideoWidth answers.
  int32_t maxWidth = 1920;
  int32_t maxHeight = 1080;

  // Matches whole lines, arguments included: "OnSyncOver true" is counted, but "OnSyncOver" alone
  // finds nothing.
  size_t Count(const std::string& line) const {
    size_t n = 0;
    for (const std::string& l : lines) n += l == line ? 1 : 0;
    return n;
  }

  void OnUserOnline(bridge::RoomUserInfoObj user) override { User("OnUserOnline", std::move(user)); }
  void OnUserEnter(bridge::RoomUserInfoObj user) override { User("OnUserEnter", std::move(user)); }
  void OnUserLeave(uint64_t id) override { Add(Line("OnUserLeave", id)); }
  void OnSyncOver(bool over) override { Add(Line("OnSyncOver", over)); }
  void OnUserAVInfoState(uint64_t id) override { Add(Line("OnUserAVInfoState", id)); }
  void OnUserAudioState(uint64_t id, uint8_t media, uint8_t state) override {
    Add(Line("OnUserAudioState", id, media, state));
  }
  void OnUserDataState(uint64_t id, uint8_t state) override { Add(Line("OnUserDataState", id, state)); }
  void OnUserVideoState(uint64_t id, uint8_t state, uint8_t vid) override {
    Add(Line("OnUserVideoState", id, state, vid));
  }
  void OnUserVNCState(uint64_t id, uint8_t state) override { Add(Line("OnUserVNCState", id, state)); }
  void OnUserVNCAudioState(uint64_t id, uint8_t audio) override { Add(Line("OnUserVNCAudioState", id, audio)); }
  void OnUserMediaShare(uint64_t id, uint8_t a, uint8_t v, uint8_t s) override {
    Add(Line("OnUserMediaShare", id, a, v, s));
  }
  void OnUserAudioOutMute(uint64_t id, uint8_t mute) override { Add(Line("OnUserAudioOutMute", id, mute)); }
  void OnUserPrivateTalkState(uint64_t a, uint64_t b, uint64_t c, uint8_t s, uint8_t o) override {
    Add(Line("OnUserPrivateTalkState", a, b, c, s, o));
  }
  // The record is not kept, so these four fields are all a test can check of it.
  void OnProprcessUserPrivateTalkState(bridge::PrivatetalkInfoObj i) override {
    Add(Line("OnProprcessUserPrivateTalkState", i.dwOptUserID, i.dwStateUserID, i.dwDstUserID, i.bPrivateTalkState));
  }
  void OnUserUpdateInfo(bridge::RoomUserInfoObj user) override { User("OnUserUpdateInfo", std::move(user)); }
  void OnUserWBMarkState(uint64_t id, uint8_t s) override { Add(Line("OnUserWBMarkState", id, s)); }
  void OnSetRoomMode(uint8_t v) override { Add(Line("OnSetRoomMode", v)); }
  void OnSetRoomLock(uint8_t v) override { Add(Line("OnSetRoomLock", v)); }
  void OnSetRoomRecord(uint8_t v) override { Add(Line("OnSetRoomRecord", v)); }
  // The line carries only the two flags; the state's own fields have to be read from wndState.
  void OnWndState(bridge::RoomWndStateObj state, bool full, bool fresh) override {
    wndState = std::move(state);
    Add(Line("OnWndState", full, fresh));
  }
  // The line is built from the stored copy, because msg has already been moved from by then.
  void OnChatMsg(bridge::ChatMsgInfoObj msg) override {
    chat = std::move(msg);
    Add(Line("OnChatMsg", chat.src_user_id, chat.msg));
  }
  void OnVNCControlState(uint64_t a, uint64_t b, uint8_t s) override { Add(Line("OnVNCControlState", a, b, s)); }
  // Only the name is recorded, so the values must be checked through audioParam.
  void OnSetAudioParamByRemote(bridge::AudioParamObj p) override {
    audioParam = std::move(p);
    Add("OnSetAudioParamByRemote");
  }
  void OnSetVideoParamByRemote(bridge::VideoParamObj p) override {
    videoParam = std::move(p);
    Add("OnSetVideoParamByRemote");
  }
  void OnKnockUserNotify(uint64_t id, std::string name, bool inLine) override {
    Add(Line("OnKnockUserNotify", id, name, inLine));
  }
  void OnSysMsg(int64_t type, std::string msg) override { Add(Line("OnSysMsg", type, msg)); }
  void OnStartQuickRollCall(uint64_t id, std::string guid, uint64_t d, uint64_t p) override {
    Add(Line("OnStartQuickRollCall", id, guid, d, p));
  }
  void OnStopQuickRollCall(uint64_t id, std::string guid) override { Add(Line("OnStopQuickRollCall", id, guid)); }
  void OnUserRight(uint64_t id, uint8_t r) override { Add(Line("OnUserRight", id, r)); }
  void OnReqChairRightRet(uint8_t r, int64_t res) override { Add(Line("OnReqChairRightRet", r, res)); }
  void OnRoomEnableChatCheck(bool v) override { Add(Line("OnRoomEnableChatCheck", v)); }
  void OnRoomEnableChat(bool v) override { Add(Line("OnRoomEnableChat", v)); }
  void OnTemplateCode(bool v) override { Add(Line("OnTemplateCode", v)); }
  void OnRoomEnableP2PChat(bool v) override { Add(Line("OnRoomEnableP2PChat", v)); }
  void OnRoomEnablePubChat(bool v) override { Add(Line("OnRoomEnablePubChat", v)); }
  void OnRoomEnableSendFile(bool v) override { Add(Line("OnRoomEnableSendFile", v)); }
  void OnRoomEnableSaveWB(bool v) override { Add(Line("OnRoomEnableSaveWB", v)); }
  void OnRoomReservePresenterVideo(bool v) override { Add(Line("OnRoomReservePresenterVideo", v)); }
  void OnRoomEnableVoiceMotivation(bool v) override { Add(Line("OnRoomEnableVoiceMotivation", v)); }
  void OnUserEnableChat(uint64_t id, bool v) override { Add(Line("OnUserEnableChat", id, v)); }
  void OnVideoPollPreNotify(uint64_t a, uint64_t b, uint8_t id, uint64_t t) override {
    Add(Line("OnVideoPollPreNotify", a, b, id, t));
  }
  void OnSilentNotify() override { Add("OnSilentNotify"); }
  void OnUserKicked(uint64_t id) override { Add(Line("OnUserKicked", id)); }
  void OnCloseRoom(int64_t reason) override { Add(Line("OnCloseRoom", reason)); }
  // A null info prints 0, just as a source id of 0 would; the entry in votes tells them apart. The
  // line has to come before the move, which empties info.
  void OnStartVote(uint64_t src, std::shared_ptr<bridge::CVoteInfoObj> info) override {
    Add(Line("OnStartVote", src, info ? info->dwSrcUserID() : 0));
    votes.push_back(std::move(info));
  }
  void OnStopVote(uint64_t a, uint64_t b) override { Add(Line("OnStopVote", a, b)); }
  void OnCloseVote(uint64_t a, uint64_t b) override { Add(Line("OnCloseVote", a, b)); }
  void OnBrdVoteResult(uint64_t src, std::shared_ptr<bridge::CVoteInfoObj> info) override {
    Add(Line("OnBrdVoteResult", src, info ? info->dwSrcUserID() : 0));
    votes.push_back(std::move(info));
  }
  // The size is read from voteResult because r has been moved from. Two items end the line with 2.
  void OnVoteResult(uint64_t a, uint64_t b, bool giveUp, std::vector<bridge::VoteItemResultObj> r) override {
    voteResult = std::move(r);
    Add(Line("OnVoteResult", a, b, giveUp, voteResult.size()));
  }
  void OnAddFile(bridge::FileListItemObj f) override {
    file = std::move(f);
    Add("OnAddFile");
  }
  void OnDelFile(std::string guid) override { Add(Line("OnDelFile", guid)); }
  void OnAddDir(bridge::FileListItemObj f) override {
    file = std::move(f);
    Add("OnAddDir");
  }
  void OnDelDir(std::string guid) override { Add(Line("OnDelDir", guid)); }
  void OnRenameRep(std::string guid, std::string name, uint64_t result) override {
    Add(Line("OnRenameRep", guid, name, result));
  }
  void OnMoveFileRep(std::string guid, std::string parent, uint64_t result) override {
    Add(Line("OnMoveFileRep", guid, parent, result));
  }
  void OnUserGroupStateMsg(uint64_t id, uint8_t s) override { Add(Line("OnUserGroupStateMsg", id, s)); }
  void OnUserEnterMainRoomRep(uint64_t id) override { Add(Line("OnUserEnterMainRoomRep", id)); }
  void OnSessionReconnecting(uint64_t id) override { Add(Line("OnSessionReconnecting", id)); }
  void OnSessionReconnected(uint64_t id) override { Add(Line("OnSessionReconnected", id)); }
  void OnSessionClosed(uint64_t id) override { Add(Line("OnSessionClosed", id)); }
  void OnAVMPLoginResult(int64_t r) override { Add(Line("OnAVMPLoginResult", r)); }
  void OnMainRoomUserOnline(bridge::RoomUserInfoObj user) override { User("OnMainRoomUserOnline", std::move(user)); }
  void OnMainRoomUserEnter(bridge::RoomUserInfoObj user) override { User("OnMainRoomUserEnter", std::move(user)); }
  void OnMainRoomUserLeave(uint64_t id) override { Add(Line("OnMainRoomUserLeave", id)); }
  void OnMainRoomUserAVInfoState(uint64_t id) override { Add(Line("OnMainRoomUserAVInfoState", id)); }
  void OnSetWaterMark(bool on, int64_t t) override { Add(Line("OnSetWaterMark", on, t)); }
  void OnCallInvitationMsg(std::vector<bridge::CallUserInfoObj> u) override {
    calls = std::move(u);
    Add(Line("OnCallInvitationMsg", calls.size()));
  }
  void OnHangupMsg(bridge::CallUserInfoObj u) override { Call("OnHangupMsg", std::move(u)); }
  void OnStateMsg(bridge::CallUserInfoObj u) override { Call("OnStateMsg", std::move(u)); }
  void OnCallListMsg(bridge::CallUserInfoObj u) override { Call("OnCallListMsg", std::move(u)); }
  void OnVideoPollingStateNotify(bridge::VideoPollingStateObj s) override {
    polling = std::move(s);
    Add(Line("OnVideoPollingStateNotify", polling.current_user));
  }
  void OnInvitationCodeReq(std::string code) override { Add(Line("OnInvitationCodeReq", code)); }
  void OnEnableOnlineInvitation(uint64_t id, bool v) override { Add(Line("OnEnableOnlineInvitation", id, v)); }
  // Both pointers are written through unchecked, so the caller must pass two valid ones.
  void GetMaxVideoWidth(int32_t* w, int32_t* h) override {
    Add("GetMaxVideoWidth");
    *w = maxWidth;
    *h = maxHeight;
  }

 private:
  void Add(std::string line) { lines.push_back(std::move(line)); }
  // Formats before it moves, since the name text is gone from user afterwards. User 7 named ann
  // entering gives "OnUserEnter 7 'ann'".
  void User(const char* name, bridge::RoomUserInfoObj user) {
    Add(Line(name, user.dwUserID, user.strUserName));
    users.push_back(std::move(user));
  }
  // Only the phone number reaches the line. Assigning the braced list drops whatever calls held
  // before.
  void Call(const char* name, bridge::CallUserInfoObj user) {
    Add(Line(name, user.strPhoneNumber));
    calls = {std::move(user)};
  }
};

}  // namespace room_events_test
