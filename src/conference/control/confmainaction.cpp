// The in-room action: its life cycle (Excute, Cancel, Done), the commands
// of its IConfMainAction face and the events it passes to the app as they
// are.
#include "conference/confmainaction.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "conference/confdataaccess.h"
#include "conference/conflog.h"
#include "conference/usermanager.h"

namespace {

// UserVNCState passes this as the audio id with whatever state it writes, so a caller has no say
// in it.
constexpr int32_t kVncAudioIdNone = 253;
// Excute compares the room's template code with this text and reports 1 to the UI on a match, 0
// for any other code.
constexpr char kDiscussionTemplate[] = "discussion";

}  // namespace

// Builds an adapter around the container and owns it; ctx_ is just a view of that object. Members
// are initialised in the order the class declares them, not in the order written here, so
// ownedContext_ has to be declared before ctx_. A null container gives a null ctx_, which the
// methods allow for: Excute then returns 0 and the commands return E_FAIL.
CConfMainAction::CConfMainAction(IConfDataAccess* container, MsgMgr* hub)
    : ownedContext_(MakeContainerMainRoomContext(container)), ctx_(ownedContext_.get()), hub_(hub) {}

// Borrows the context instead of owning one. ownedContext_ stays empty, so the caller must keep
// the context alive for as long as the action may use it.
CConfMainAction::CConfMainAction(IConfMainRoomContext* context, MsgMgr* hub) : ctx_(context), hub_(hub) {}

// Repeats the steps of Done for an action that is destroyed without it. After a Done they find
// nothing left to do. The route is still called here, so a route that is set must live longer than
// the action.
CConfMainAction::~CConfMainAction() {
  // Whatever Done leaves behind must not outlive the action: a route that
  // still points here would call into freed memory.
  if (route_ != nullptr && route_->GetSink() == this) route_->SetSink(nullptr);
  // The handler was built with a raw pointer to this action, so it goes first, while the other
  // members still exist.
  msgHandler_.reset();
  privateTalkQueue_.clear();
}

// Asks the context again on each call and keeps no copy, so a writer replaced in the context is
// picked up at once. The result can be null even with a context, and callers must test it.
IConfMsgWriter* CConfMainAction::Writer() { return ctx_ != nullptr ? ctx_->Writer() : nullptr; }

// Fetched afresh in the same way as the writer, and null without a context. Callers test the
// result before using the list.
IUserManager* CConfMainAction::Users() { return ctx_ != nullptr ? ctx_->Users() : nullptr; }

// ---------------------------------------------------------------- IAction

int CConfMainAction::Excute() {
  // Runs in a fixed order: take over the route, create the message handler, announce this client
  // to the room server, give the UI the room's settings, then replay what was held back. Returns 0
  // before touching anything when the UI or the context is not set, so a later call can start from
  // the beginning.
  CONF_LOG(1, "enter CConfMainAction::Excute.\n");
  if (ui_ == nullptr || ctx_ == nullptr) return 0;

  // An action may run without a route; the rest still happens, but there are no held events to
  // replay and the session handlers ignore what they get. The id stored here is the one those
  // handlers compare against.
  if (route_ != nullptr) {
    route_->SetSink(this);
    route_->SetSessionID(ctx_->MainSessionID());
  }
  // A second Excute without a Done in between keeps the existing handler. After Done the pointer
  // is empty and a new handler is made.
  if (!msgHandler_) msgHandler_ = std::make_unique<CommonMsgHandler>(this, hub_);

  // Both may be null. That skips the sends or the local user's part below, but the UI still gets
  // the room settings.
  IConfMsgWriter* writer = Writer();
  IUserManager* users = Users();
  if (writer != nullptr) writer->WriteInitComplete();

  // The department tree is asked for only when neither the room's list nor,
  // during a group-room stay, the kept main-room list already has one.
  bool haveDepts = users != nullptr && users->HasDeptNodeList();
  // In the container's adapter this is null unless the user is in a group room, so outside one the
  // first test decides alone. A null user list counts as having no tree, and the request is sent.
  IUserManager* kept = ctx_->KeptMainRoomUsers();
  if (kept != nullptr && kept->HasDeptNodeList()) haveDepts = true;
  if (!haveDepts && writer != nullptr) writer->WriteRoomCmd6528();

  if (users != nullptr) {
    RoomUserInfo local;
    // GetLocalUser fills a separate record, so the changed default device reaches the list only
    // through ModifyUser. Zero means there is no local user, and then nothing is announced.
    if (users->GetLocalUser(local) != 0) {
      local.nDefVideoDevID = 0;
      users->ModifyUser(local.dwUserID, local);
      // Media state is sent when there is something to report: no audio but two video channels is
      // sent, no audio and no channels is not. The 0 passed as default device matches the value
      // just stored in the list.
      if ((local.audioChannel.bHasAudio != 0 || local.vclMgr.GetChannelCount() > 0) && writer != nullptr) {
        writer->WriteUserAvInfo(local.dwUserID, local.audioChannel, 0, local.vclMgr.GetChannelMap());
      }
    }
  }

  // The lock and the chat settings are reported only when they differ from unlocked and allowed.
  // No call therefore means the ordinary state, and the UI has to start from that. The lock value
  // is passed as stored, not reduced to 0 or 1.
  const ConfRoomInfo& room = ctx_->Room();
  if (room.bRoomLock != 0) ui_->OnSetRoomLock(room.bRoomLock);
  if (room.bEnableChat == 0) ui_->OnRoomEnableChat(0);
  if (room.bEnableP2PChat == 0) ui_->OnRoomEnableP2PChat(0);
  if (room.bEnablePubChat == 0) ui_->OnRoomEnablePubChat(0);
  // Unlike the settings above, these three are reported whatever their value, and reduced to 0 or
  // 1: a stored 2 reaches the UI as 1.
  ui_->OnRoomEnableSendFile(room.bEnableSendFile != 0 ? 1 : 0);
  ui_->OnRoomEnableSaveWB(room.bEnableSaveWB != 0 ? 1 : 0);
  ui_->OnRoomReservePresenterVideo(room.bReservePresenterVideo != 0 ? 1 : 0);
  if (room.strTemplateCode == kDiscussionTemplate) {
    CONF_LOG(2, "CConfMainAction::Excute template code: discussion.\n");
    ui_->OnTemplateCode(1);
  } else {
    CONF_LOG(2, "CConfMainAction::Excute template code: other.\n");
    ui_->OnTemplateCode(0);
  }
  HearUsersAlreadyTalking();
  // What the room server sent while the session passed from the start-up to
  // this action, delivered now, in order, before anything that follows.
  if (route_ != nullptr && route_->GetSink() == this) {
    // The sink was tested again just above because the UI calls in between may have run Done or
    // given the route to another action. In that case the events are not taken out of the context
    // here. The session id is the one put on the route at the start.
    const std::vector<HeldSessionEvent> held = ctx_->TakeHeldRoomEvents(route_->GetSessionID());
    if (!held.empty()) {
      // The size is cast because %d expects an int, and a size_t passed through variable arguments
      // would not match it.
      CONF_LOG(1, "CConfMainAction::Excute delivers %d kept room events.\n", static_cast<int>(held.size()));
      route_->Replay(held, ctx_->KeptMainSessionID());
    }
  }
  // Success means that the UI and the context were there. A null writer, user list or route does
  // not change the result.
  CONF_LOG(1, "CConfMainAction::Excute success.\n");
  return 1;
}

// Leaves the room while the action is still attached, so events raised by the exit can still reach
// it; with Done first they would find no sink. The result is that of Done and says nothing about
// how the exit went.
int CConfMainAction::Cancel() {
  if (ctx_ != nullptr) ctx_->ExitRoom();
  return Done();
}

// Detaches the action without leaving the room or writing to the server; Cancel is the one that
// also exits. ui_, ctx_ and route_ keep their values, so Excute can attach the action again.
int CConfMainAction::Done() {
  // The route is cleared only while it still points here. If another action has already taken it
  // over, clearing it would cut off that action's events.
  if (route_ != nullptr && route_->GetSink() == this) route_->SetSink(nullptr);
  // The handler holds a pointer to this action and would go on delivering to it, so it is dropped
  // together with the route.
  msgHandler_.reset();
  privateTalkQueue_.clear();
  return 1;
}

// ---------------------------------------------------------------- commands

#define CONF_MAIN_WRITE(call)                       \
  do {                                              \
    IConfMsgWriter* writer = Writer();              \
    if (writer == nullptr) return E_FAIL;           \
    return writer->call;                            \
  } while (0)

// Works like the commands that follow: the macro fetches the writer for this one call, returns
// E_FAIL when there is none and otherwise returns the writer's own result. The return sits inside
// the macro, so a statement placed after it in a command would not run.
HRESULT CConfMainAction::SendFileInfo(const std::vector<uint32_t>& dstUsers, const GUID& fileGuid,
                                      const std::string& name, uint32_t size, uint32_t checkCode, uint32_t srvAppId,
                                      const std::string& srvAddrLink) {
  CONF_MAIN_WRITE(WriteSendFileInfo(dstUsers, fileGuid, name, size, checkCode, srvAppId, srvAddrLink));
}
HRESULT CConfMainAction::TransDataReceiveInfo(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid,
                                              int32_t recvState) {
  CONF_MAIN_WRITE(WriteTransDataReceiveInfo(srcUserId, dstUserId, guid, recvState));
}
HRESULT CConfMainAction::CmdMeetingChar(uint32_t duration, const std::string& content, int32_t rollTime,
                                        int32_t fontColor, int32_t fontSize) {
  CONF_MAIN_WRITE(WriteCmdMeetingChar(duration, content, rollTime, fontColor, fontSize));
}
HRESULT CConfMainAction::Cmd6550() { CONF_MAIN_WRITE(WriteRoomCmd6550()); }
HRESULT CConfMainAction::CmdSilent() { CONF_MAIN_WRITE(WriteCmdSilent()); }
HRESULT CConfMainAction::AllowKnockNotify(uint32_t userId, int32_t allow) {
  CONF_MAIN_WRITE(WriteAllowKnockNotify(userId, allow));
}
HRESULT CConfMainAction::VNCControlState(uint32_t srcUserId, uint32_t dstUserId, int32_t state) {
  CONF_MAIN_WRITE(WriteVNCControlState(srcUserId, dstUserId, state));
}
HRESULT CConfMainAction::ControlCamera(uint32_t srcUserId, uint32_t dstUserId, int32_t cmd, int32_t mediaId) {
  CONF_MAIN_WRITE(WriteControlCamera(srcUserId, dstUserId, cmd, mediaId));
}
// The HRESULT covers the write alone. The other side's answer arrives later, through
// OnAudioParamRep.
HRESULT CConfMainAction::AudioParamReq(uint32_t srcUserId, uint32_t dstUserId) {
  CONF_MAIN_WRITE(WriteAudioParamReq(srcUserId, dstUserId));
}
// Sends a report the caller has already put together. The automatic answer to another participant
// does not pass through here: OnAudioParamReq gathers its own report and gives it straight to the
// writer.
HRESULT CConfMainAction::AudioParamRep(uint32_t srcUserId, uint32_t dstUserId, const AudioDeviceReport& report) {
  CONF_MAIN_WRITE(WriteAudioParamRep(srcUserId, dstUserId, report));
}
HRESULT CConfMainAction::SetAudioParam(uint32_t srcUserId, uint32_t dstUserId, const AudioParam& param) {
  CONF_MAIN_WRITE(WriteSetAudioParam(srcUserId, dstUserId, param));
}
HRESULT CConfMainAction::VideoParamReq(uint32_t srcUserId, uint32_t dstUserId) {
  CONF_MAIN_WRITE(WriteVideoParamReq(srcUserId, dstUserId));
}
// As with audio, this is for a ready-made report; OnVideoParamReq writes its own answer without
// calling this method.
HRESULT CConfMainAction::VideoParamRep(uint32_t srcUserId, uint32_t dstUserId, const VideoDeviceReport& report) {
  CONF_MAIN_WRITE(WriteVideoParamRep(srcUserId, dstUserId, report));
}
HRESULT CConfMainAction::SetVideoParam(uint32_t srcUserId, uint32_t dstUserId, const VideoParam& param,
                                       int32_t enableQos) {
  CONF_MAIN_WRITE(WriteSetVideoParam(srcUserId, dstUserId, param, enableQos));
}
HRESULT CConfMainAction::SetVVDev(uint32_t srcUserId, uint32_t dstUserId, int32_t vvDev) {
  CONF_MAIN_WRITE(WriteSetVVDev(srcUserId, dstUserId, vvDev));
}
HRESULT CConfMainAction::CameraParamReq(uint32_t srcUserId, uint32_t dstUserId) {
  CONF_MAIN_WRITE(WriteCameraParamReq(srcUserId, dstUserId));
}
// Sends the items exactly as given. OnCameraParamReq builds its list from the configuration and
// bypasses this command.
HRESULT CConfMainAction::CameraParamRep(uint32_t srcUserId, uint32_t dstUserId,
                                        const std::vector<DevParamItem>& items) {
  CONF_MAIN_WRITE(WriteCameraParamRep(srcUserId, dstUserId, items));
}
HRESULT CConfMainAction::SetCameraParam(uint32_t srcUserId, uint32_t dstUserId, const DevParamItem& item) {
  CONF_MAIN_WRITE(WriteSetCameraParam(srcUserId, dstUserId, item));
}
// A command in spite of its name: this overload writes one local layout to the server. The
// overload that takes a vector, a bool and a byte works the other way and passes a received layout
// to the UI.
HRESULT CConfMainAction::OnWndState(const WndLayout& layout, int32_t validFullMode) {
  CONF_MAIN_WRITE(WriteWndState(layout, validFullMode));
}
HRESULT CConfMainAction::OnWndStateList(const std::vector<WndLayout>& layouts, int32_t validFullMode) {
  CONF_MAIN_WRITE(WriteWndStateList(layouts, validFullMode));
}
HRESULT CConfMainAction::ChatMsg(const ChatMsgInfo& msg) { CONF_MAIN_WRITE(WriteChatMsg(msg)); }
HRESULT CConfMainAction::ChatMsgCheckResult(const ChatMsgInfo& msg, int32_t checkResult) {
  CONF_MAIN_WRITE(WriteChatCheckResult(msg, checkResult));
}
// Sends the wish and leaves the context's room record as it is. A caller that reads the room's
// lock state straight afterwards may still see the old value.
HRESULT CConfMainAction::RoomLock(int32_t lock) { CONF_MAIN_WRITE(WriteRoomLock(lock)); }
HRESULT CConfMainAction::RoomMode(int32_t mode) { CONF_MAIN_WRITE(WriteRoomMode(mode)); }
HRESULT CConfMainAction::RoomRecord(int32_t enableRecord) { CONF_MAIN_WRITE(WriteRoomRecord(enableRecord)); }
HRESULT CConfMainAction::UserDataState(uint32_t userId, int32_t dataState) {
  CONF_MAIN_WRITE(WriteUserDataState(userId, dataState));
}
HRESULT CConfMainAction::UserVNCState(uint32_t userId, int32_t vncState) {
  // The room server fills in the screen-share audio itself.
  CONF_MAIN_WRITE(WriteUserVNCState(userId, vncState, kVncAudioIdNone));
}
HRESULT CConfMainAction::UserMediaShare(uint32_t userId, int32_t audioShareId, int32_t videoShareId,
                                        int32_t mediaShareState) {
  CONF_MAIN_WRITE(WriteUserMediaShare(userId, audioShareId, videoShareId, mediaShareState));
}
HRESULT CConfMainAction::UserAudioOutMute(uint32_t userId, int32_t mute) {
  CONF_MAIN_WRITE(WriteUserAudioOutMute(userId, mute));
}
HRESULT CConfMainAction::UserPrivateTalkState(uint32_t userId, uint32_t dstUserId, int32_t state) {
  CONF_MAIN_WRITE(WriteUserPrivateTalkState(userId, dstUserId, state));
}
HRESULT CConfMainAction::UserVideoState(uint32_t userId, uint32_t channelId, int32_t state) {
  CONF_MAIN_WRITE(WriteUserVideoState(userId, channelId, state));
}
HRESULT CConfMainAction::UserAudioState(uint32_t userId, uint32_t channelId, int32_t state) {
  CONF_MAIN_WRITE(WriteUserAudioState(userId, channelId, state));
}
// Sends the values given, without reading or changing the user list. Excute makes the same writer
// call directly, with the local user's stored channels.
HRESULT CConfMainAction::UserAvInfo(uint32_t userId, const AudioChannel& audio, uint32_t defVideoDevId,
                                    const std::map<uint32_t, VideoChannel>& videos) {
  CONF_MAIN_WRITE(WriteUserAvInfo(userId, audio, defVideoDevId, videos));
}
HRESULT CConfMainAction::UserUpdateInfo(const RoomUserInfo& info) { CONF_MAIN_WRITE(WriteUserUpdateInfo(info)); }
HRESULT CConfMainAction::UserWBMarkState(uint32_t userId, int32_t wbMarkState) {
  CONF_MAIN_WRITE(WriteUserWBMarkState(userId, wbMarkState));
}
// Only writes the request. The action stays attached to its route until Cancel or Done runs.
HRESULT CConfMainAction::CloseRoom(int32_t reason, const char* description) {
  CONF_MAIN_WRITE(WriteCloseRoom(reason, description));
}
// The first argument is not sent. It is there to fit the interface, and changing it has no effect
// on the message.
HRESULT CConfMainAction::KickUser(uint32_t /*srcUserId*/, uint32_t kickedUserId) {
  CONF_MAIN_WRITE(WriteKickUser(kickedUserId));
}
// Excute already writes this message when the action starts, so a call here sends it once more.
HRESULT CConfMainAction::InitComplete() { CONF_MAIN_WRITE(WriteInitComplete()); }
HRESULT CConfMainAction::ReqOfflines() { CONF_MAIN_WRITE(WriteReqOfflines()); }
// Writes the logout and nothing else: the room is not exited and the route keeps its sink. Cancel
// does those parts.
HRESULT CConfMainAction::LogoutReq(uint32_t userId, uint32_t roomId, const std::string& roomSrvNodeId) {
  CONF_MAIN_WRITE(WriteLogoutReq(userId, roomId, roomSrvNodeId));
}
// Mind the order of the last arguments: this method takes capability before lanCode, while the
// writer expects lanCode directly after the password and capability at the end.
HRESULT CConfMainAction::LoginReq(int32_t clientType, int32_t terminalType, const std::string& roomSrvNodeId,
                                  uint32_t roomId, uint32_t userId, uint32_t shortNumber, const std::string& userName,
                                  uint8_t userType, const std::string& token, int32_t verifyMode,
                                  const std::string& roomPassword, const LoginCapability& capability,
                                  int32_t lanCode) {
  const std::string password = roomPassword;
  CONF_MAIN_WRITE(WriteLoginReq(clientType, terminalType, roomSrvNodeId, roomId, userId, shortNumber, userName,
                                userType, token, verifyMode, password, lanCode, capability));
}
HRESULT CConfMainAction::AVMixParamReq() { CONF_MAIN_WRITE(WriteAVMixParamReq()); }
// Both parameter blocks go out even when useDefaults is set, so they have to be valid objects in
// either case.
HRESULT CConfMainAction::SetAVMixParam(int32_t useDefaults, const AudioMixParam& audio, const VideoMixParam& video) {
  CONF_MAIN_WRITE(WriteSetAVMixParam(useDefaults, audio, video));
}
HRESULT CConfMainAction::SetOSDParam(const OSDParam& osd) { CONF_MAIN_WRITE(WriteSetOSDParam(osd)); }
// The guid travels with the start, the stop and the acknowledgement of a roll call and ties them
// together, so the same value must be used in all three.
HRESULT CConfMainAction::StartQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                            const GUID& guid, int32_t duration) {
  CONF_MAIN_WRITE(WriteStartQuickRollCall(srcUserId, dstUsers, guid, duration));
}
HRESULT CConfMainAction::StopQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                           const GUID& guid) {
  CONF_MAIN_WRITE(WriteStopQuickRollCall(srcUserId, dstUsers, guid));
}
HRESULT CConfMainAction::AckQuickRollCall(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid) {
  CONF_MAIN_WRITE(WriteAckQuickRollCall(srcUserId, dstUserId, guid));
}
// The return value tells whether the request was written, not whether the right was granted. That
// comes later through OnReqChairRightRet.
HRESULT CConfMainAction::ReqChairRight(int32_t chairRight, const char* chairPwd) {
  CONF_MAIN_WRITE(WriteReqChairRight(chairRight, chairPwd));
}
// This and the room switches after it pass the value on as given, without reducing it to 0 or 1,
// and do not update the context's room record.
HRESULT CConfMainAction::RoomEnableChat(int32_t enable) { CONF_MAIN_WRITE(WriteRoomEnableChat(enable)); }
HRESULT CConfMainAction::RoomEnableP2PChat(int32_t enable) { CONF_MAIN_WRITE(WriteRoomEnableP2PChat(enable)); }
HRESULT CConfMainAction::RoomEnablePubChat(int32_t enable) { CONF_MAIN_WRITE(WriteRoomEnablePubChat(enable)); }
HRESULT CConfMainAction::RoomEnableSendFile(int32_t enable) { CONF_MAIN_WRITE(WriteRoomEnableSendFile(enable)); }
HRESULT CConfMainAction::RoomEnableSaveWB(int32_t enable) { CONF_MAIN_WRITE(WriteRoomEnableSaveWB(enable)); }
HRESULT CConfMainAction::RoomReservePresenterVideo(int32_t enableKeepVideo) {
  CONF_MAIN_WRITE(WriteRoomReservePresenterVideo(enableKeepVideo));
}
HRESULT CConfMainAction::RoomEnableVoiceMotivation(int32_t enable) {
  CONF_MAIN_WRITE(WriteRoomEnableVoiceMotivation(enable));
}
HRESULT CConfMainAction::UserEnableChat(uint32_t userId, int32_t enable) {
  CONF_MAIN_WRITE(WriteUserEnableChat(userId, enable));
}
HRESULT CConfMainAction::VideoPollPreNotify(uint32_t srcUserId, uint32_t userId, int32_t mediaId,
                                            int32_t remainTime) {
  CONF_MAIN_WRITE(WriteVideoPollPreNotify(srcUserId, userId, mediaId, remainTime));
}
HRESULT CConfMainAction::StartVote(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const CVoteInfo& vote) {
  CONF_MAIN_WRITE(WriteStartVote(srcUserId, dstUsers, vote));
}
// Stopping and closing name the vote by its id alone, while StartVote and BrdVoteResult carry the
// whole vote.
HRESULT CConfMainAction::StopVote(uint32_t srcUserId, uint32_t voteId) {
  CONF_MAIN_WRITE(WriteStopVote(srcUserId, voteId));
}
HRESULT CConfMainAction::CloseVote(uint32_t srcUserId, uint32_t voteId) {
  CONF_MAIN_WRITE(WriteCloseVote(srcUserId, voteId));
}
HRESULT CConfMainAction::BrdVoteResult(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                       const CVoteInfo& vote) {
  CONF_MAIN_WRITE(WriteBrdVoteResult(srcUserId, dstUsers, vote));
}
HRESULT CConfMainAction::VoteResult(uint32_t srcUserId, uint32_t dstUserId, uint32_t voteId, bool giveUp,
                                    const VoteResultList& answers) {
  CONF_MAIN_WRITE(WriteVoteResult(srcUserId, dstUserId, voteId, giveUp, answers));
}
// Writes the request without adding the rooms to the context's own list; AddGroupRoom is not
// called here.
HRESULT CConfMainAction::CreateGroupRoom(const std::vector<GroupRoomInfo>& rooms) {
  CONF_MAIN_WRITE(WriteCreateGroupRoom(rooms));
}
HRESULT CConfMainAction::EnterGroupRoomReq(uint32_t roomId, const std::map<uint32_t, uint32_t>& userRights) {
  CONF_MAIN_WRITE(WriteEnterGroupRoomReq(roomId, userRights));
}
HRESULT CConfMainAction::EnterMainRoomReq(const std::vector<uint32_t>& users) {
  CONF_MAIN_WRITE(WriteEnterMainRoomReq(users));
}
HRESULT CConfMainAction::UserGroupState(uint32_t userId, int32_t groupState) {
  CONF_MAIN_WRITE(WriteUserGroupState(userId, groupState));
}
// sessionId is sent as given and is not compared with the route's session.
HRESULT CConfMainAction::CloseGroupRoom(const std::vector<uint32_t>& roomIds, uint16_t sessionId) {
  CONF_MAIN_WRITE(WriteCloseGroupRoom(roomIds, sessionId));
}
HRESULT CConfMainAction::ClientWaterMark(uint32_t srcUserId) { CONF_MAIN_WRITE(WriteClientWaterMark(srcUserId)); }
HRESULT CConfMainAction::ClientWaterMarkRet(uint32_t srcUserId, uint32_t dstUserId) {
  CONF_MAIN_WRITE(WriteClientWaterMarkRet(srcUserId, dstUserId));
}
HRESULT CConfMainAction::WaterMarkStat(int32_t waterMarkState, int32_t timer) {
  CONF_MAIN_WRITE(WriteWaterMarkStat(waterMarkState, timer));
}
// Does not enter the users in the call list. OnCallInvitationRep looks up the answer there by
// phone number, so a number that was not entered beforehand comes back to the UI with dwID 0.
HRESULT CConfMainAction::CallInvitation(const std::vector<CallUserInfo>& users, int32_t callType) {
  CONF_MAIN_WRITE(WriteCallInvitation(users, callType));
}
// The calls stay in the call list for now. An entry is removed when OnHangupRep brings the answer
// for its number.
HRESULT CConfMainAction::Hangup(const std::vector<CallUserInfo>& users, int32_t callType) {
  CONF_MAIN_WRITE(WriteHangup(users, callType));
}
HRESULT CConfMainAction::GetInvitationList(uint32_t callerUserId, uint32_t roomId, int32_t callType) {
  CONF_MAIN_WRITE(WriteGetInvitationList(callerUserId, roomId, callType));
}
HRESULT CConfMainAction::SendInvitationCodeCmd() {
  // Logged ahead of the writer test, so an attempt that ends in E_FAIL also leaves a trace.
  CONF_LOG(1, "CConfMainAction::SendInvitationCodeCmd.\n");
  CONF_MAIN_WRITE(WriteInvitationCodeReq());
}

#undef CONF_MAIN_WRITE

// ---------------------------------------------------------------- session and file events

void CConfMainAction::OnSessionReconnecting(uint16_t sessionId) {
  // Events of other sessions are dropped. With the route on session 7, an event for session 3
  // never reaches the UI, which would otherwise take it for the room's own connection. The id
  // compared is the one Excute put on the route.
  if (ui_ == nullptr || route_ == nullptr || sessionId != route_->GetSessionID()) return;
  ui_->OnSessionReconnecting(sessionId);
}

void CConfMainAction::OnSessionReconnected(uint16_t sessionId) {
  // Same filter as for reconnecting. The UI is told, but nothing is sent again from here; the
  // opening messages of Excute are not repeated.
  if (ui_ == nullptr || route_ == nullptr || sessionId != route_->GetSessionID()) return;
  ui_->OnSessionReconnected(sessionId);
}

void CConfMainAction::OnSessionClosed(uint16_t sessionId) {
  // A close of the room's own session is only reported. The sink and the message handler stay in
  // place until Cancel or Done is called.
  if (ui_ == nullptr || route_ == nullptr || sessionId != route_->GetSessionID()) return;
  ui_->OnSessionClosed(sessionId);
}

// The container has nothing to do for this hub event either.
void CConfMainAction::OnHubEvent1128(uint64_t /*value*/) {}

// As in the handlers below, an event that arrives while no UI is set is dropped, not stored for
// later.
void CConfMainAction::OnAddFile(const FileListItem& file) {
  if (ui_ != nullptr) ui_->OnAddFile(file);
}
void CConfMainAction::OnDelFile(const FileListItem& file) {
  if (ui_ != nullptr) ui_->OnDelFile(file);
}
void CConfMainAction::OnAddDir(const FileListItem& dir) {
  if (ui_ != nullptr) ui_->OnAddDir(dir);
}
void CConfMainAction::OnDelDir(const FileListItem& dir) {
  if (ui_ != nullptr) ui_->OnDelDir(dir);
}
// Failures are passed on as well: the UI has to read result before it treats the new name as
// valid.
void CConfMainAction::OnRenameRep(const FileListItem& file, const char* newName, int32_t result) {
  if (ui_ != nullptr) ui_->OnRenameRep(file, newName, result);
}
void CConfMainAction::OnMoveFileRep(const FileListItem& file, const FileListItem& newParent, int32_t result) {
  if (ui_ != nullptr) ui_->OnMoveFileRep(file, newParent, result);
}

// ---------------------------------------------------------------- passed on unchanged

void CConfMainAction::OnSilentNotify() {
  // The UI is called directly from within the handler, so what it does there delays the handling
  // of the event that came in.
  if (ui_ != nullptr) ui_->OnSilentNotify();
}
void CConfMainAction::OnMeetingCharNotify(const char* content, int32_t rollTime, int32_t fontColor,
                                          int32_t fontSize) {
  // The test comes first so that no copy is made for nobody. A null content reaches the UI as an
  // empty string, never as a null pointer.
  if (ui_ == nullptr) return;
  // The app keeps its own copy: the parser's text dies with the command.
  const std::string text = content != nullptr ? content : "";
  ui_->OnMeetingCharNotify(text, rollTime, fontColor, fontSize);
}
void CConfMainAction::OnRoomCmd6650() {
  if (ui_ != nullptr) ui_->OnRoomCmd6650();
}
// Tells the UI and does nothing more: the action neither detaches itself nor exits the room here.
void CConfMainAction::OnCloseRoom(int32_t reason) {
  if (ui_ != nullptr) ui_->OnCloseRoom(reason);
}
void CConfMainAction::OnChatCheckRep(uint32_t serialNumber, uint32_t checkUserId, bool accepted) {
  if (ui_ != nullptr) ui_->OnChatCheckRep(serialNumber, checkUserId, accepted);
}
// The receiving overload. It hands over a whole list of layouts together with the mode flag and
// the form byte, none of which is examined here.
void CConfMainAction::OnWndState(const std::vector<WndLayout>& layouts, bool validFullMode, uint8_t v3Form) {
  if (ui_ != nullptr) ui_->OnWndState(layouts, validFullMode, v3Form);
}
void CConfMainAction::OnChatMsg(const ChatMsgInfo& msg) {
  if (ui_ != nullptr) ui_->OnChatMsg(msg);
}
void CConfMainAction::OnVNCControlState(uint32_t src, uint32_t dst, uint8_t state) {
  if (ui_ != nullptr) ui_->OnVNCControlState(src, dst, state);
}
void CConfMainAction::OnControlCamera(uint32_t src, uint32_t dst, uint8_t cmd, uint8_t channelId) {
  if (ui_ != nullptr) ui_->OnControlCamera(src, dst, cmd, channelId);
}
void CConfMainAction::OnAudioParamRep(uint32_t src, uint32_t dst, const AudioDeviceReport& report) {
  if (ui_ != nullptr) ui_->OnAudioParamRep(src, dst, report);
}
void CConfMainAction::OnVideoParamRep(uint32_t src, uint32_t dst, const VideoDeviceReport& report) {
  if (ui_ != nullptr) ui_->OnVideoParamRep(src, dst, report);
}
void CConfMainAction::OnCameraParamRep(uint32_t src, uint32_t dst, const std::vector<DevParamItem>& items) {
  if (ui_ != nullptr) ui_->OnCameraParamRep(src, dst, items);
}
// Both names go on as raw pointers, unlike the text in OnMeetingCharNotify. The UI has to copy
// what it wants to keep after the call returns.
void CConfMainAction::OnKnockUserNotify(uint32_t userId, const char* displayName, const char* nickName,
                                        bool online) {
  if (ui_ != nullptr) ui_->OnKnockUserNotify(userId, displayName, nickName, online);
}
// The file name and the server link are raw pointers too, good for the length of this call. No
// transfer is started from here.
void CConfMainAction::OnSendFileInfo(uint32_t srcUserId, const GUID& fileGuid, const char* fileName, int32_t size,
                                     int32_t checkCode, uint16_t srvAppId, const char* srvAddrLink) {
  if (ui_ != nullptr) ui_->OnSendFileInfo(srcUserId, fileGuid, fileName, size, checkCode, srvAppId, srvAddrLink);
}
void CConfMainAction::OnTransDataReceiveInfo(uint32_t src, uint32_t dst, const GUID& fileGuid, uint8_t recvState) {
  if (ui_ != nullptr) ui_->OnTransDataReceiveInfo(src, dst, fileGuid, recvState);
}
void CConfMainAction::OnAVMixParamRep(const AudioMixParam& audio, const VideoMixParam& video) {
  if (ui_ != nullptr) ui_->OnAVMixParamRep(audio, video);
}
void CConfMainAction::OnSysMsg(int32_t type, const char* msg) {
  if (ui_ != nullptr) ui_->OnSysMsg(type, msg);
}
void CConfMainAction::OnStartQuickRollCall(uint32_t srcUserId, const GUID& rollCallId, int32_t duration,
                                           int32_t pastTime) {
  if (ui_ != nullptr) ui_->OnStartQuickRollCall(srcUserId, rollCallId, duration, pastTime);
}
void CConfMainAction::OnStopQuickRollCall(uint32_t srcUserId, const GUID& rollCallId) {
  if (ui_ != nullptr) ui_->OnStopQuickRollCall(srcUserId, rollCallId);
}
void CConfMainAction::OnAckQuickRollCall(uint32_t src, uint32_t dst, const GUID& rollCallId) {
  if (ui_ != nullptr) ui_->OnAckQuickRollCall(src, dst, rollCallId);
}
// The answer to ReqChairRight. Neither value is examined and no user record is changed here, so a
// refusal looks the same as a grant until the UI reads result.
void CConfMainAction::OnReqChairRightRet(uint8_t chairRight, int32_t result) {
  if (ui_ != nullptr) ui_->OnReqChairRightRet(chairRight, result);
}
void CConfMainAction::OnVideoPollPreNotify(uint32_t srcUserId, uint32_t userId, uint8_t channelId,
                                           int32_t remainTime) {
  if (ui_ != nullptr) ui_->OnVideoPollPreNotify(srcUserId, userId, channelId, remainTime);
}
void CConfMainAction::OnStartVote(uint32_t srcUserId, const CVoteInfo& vote) {
  if (ui_ != nullptr) ui_->OnStartVote(srcUserId, vote);
}
void CConfMainAction::OnStopVote(uint32_t srcUserId, uint32_t voteId) {
  if (ui_ != nullptr) ui_->OnStopVote(srcUserId, voteId);
}
void CConfMainAction::OnCloseVote(uint32_t srcUserId, uint32_t voteId) {
  if (ui_ != nullptr) ui_->OnCloseVote(srcUserId, voteId);
}
void CConfMainAction::OnBrdVoteResult(uint32_t srcUserId, const CVoteInfo& vote) {
  if (ui_ != nullptr) ui_->OnBrdVoteResult(srcUserId, vote);
}
void CConfMainAction::OnVoteResult(uint32_t srcUserId, uint32_t voteId, bool gaveUp,
                                   const std::vector<VoteAnswer>& answers) {
  if (ui_ != nullptr) ui_->OnVoteResult(srcUserId, voteId, gaveUp, answers);
}
// The UI's method has a slightly different name from the event, which matters when searching for
// the receiver.
void CConfMainAction::OnEnterMainRoomRep(uint32_t srcUserId) {
  if (ui_ != nullptr) ui_->OnUserEnterMainRoomRep(srcUserId);
}
void CConfMainAction::OnUserData6752(uint32_t src, uint32_t dst) {
  if (ui_ != nullptr) ui_->OnUserData6752(src, dst);
}
// Goes to a UI method of its own and carries no mode flag or form byte, so it cannot be merged
// with OnWndState.
void CConfMainAction::OnUserWndState(const std::vector<WndLayout>& layouts) {
  if (ui_ != nullptr) ui_->OnUserWndState(layouts);
}
// The plain form of the answer: the call list is not read or changed. OnCallInvitationRep is the
// handler that updates the list and reports through OnCallInvitationMsg.
void CConfMainAction::OnCallInvitationRepEx(int32_t result, const std::vector<CallUserInfo>& users) {
  if (ui_ != nullptr) ui_->OnCallInvitationRepEx(result, users);
}
// Leaves the call in the call list; removing it is the work of OnHangupRep.
void CConfMainAction::OnHangupRepEx(int32_t result, const CallUserInfo& user) {
  if (ui_ != nullptr) ui_->OnHangupRepEx(result, user);
}
// Passes on any call state together with the release cause. OnCallStatusNotify, in contrast, acts
// on two states and ignores the rest.
void CConfMainAction::OnCallStatusNotifyEx(int32_t callState, int32_t releaseCause, const char* number) {
  if (ui_ != nullptr) ui_->OnCallStatusNotifyEx(callState, releaseCause, number);
}
void CConfMainAction::OnRoomH323VideoParam(int32_t videoMode, int32_t videoCount) {
  if (ui_ != nullptr) ui_->OnRoomH323VideoParam(videoMode, videoCount);
}
void CConfMainAction::OnVideoPollingStateNotify(const VideoPollingState& state) {
  if (ui_ != nullptr) ui_->OnVideoPollingStateNotify(state);
}
void CConfMainAction::OnUserData6755(uint32_t src, uint32_t dst) {
  if (ui_ != nullptr) ui_->OnUserData6755(src, dst);
}
void CConfMainAction::OnVideoPollingNotify(const std::vector<VideoPollingEntry>& entries) {
  if (ui_ != nullptr) ui_->OnVideoPollingNotify(entries);
}
// Hands over the code as a raw pointer, so the UI must copy it if it is needed after the call.
void CConfMainAction::OnInvitationCodeReq(const char* code) {
  if (ui_ != nullptr) ui_->OnInvitationCodeReq(code);
}
