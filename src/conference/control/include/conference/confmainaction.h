/*
 * Declares the in-room action together with the interfaces that separate it from the app and from
 * the conference data. A command enters at the action and leaves through the context's message
 * writer, while its effect comes back later as an event, so a command's return value is never the
 * room's answer. Event handlers and media or device calls work on one shared context, which either
 * belongs to the action or is lent to it. The app's callback and the session route are plain
 * pointers set from outside, and the route has to be in place before Excute runs.
 */
#pragma once
// The action of the main-room phase. It lives while the user is inside a
// room: the app's bridge sends every in-room command through its
// IConfMainAction face, and the room server's commands of the main session
// arrive on its IConfEventCallback face, where they update the room's user
// list and the current-room state before the app hears of them through its
// IConfMainNotify callback. Everything runs on the main thread.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conference/calluserinfo.h"
#include "conference/confeventcallback.h"
#include "conference/confmsgwriter.h"
#include "conference/confrecords.h"
#include "conference/confstate.h"
#include "conference/msgmgr.h"
#include "conference/notifyrecords.h"
#include "conference/roomuserinfo.h"
#include "conference/startuproomaction.h"
#include "conference/voteinfo.h"
#include "framework/wtypes.h"

// These types appear below only behind pointers and references, or as the element type of vectors
// passed by reference, so a declaration is enough here. Code that reads their fields or builds
// such a vector needs the defining header as well.
struct IAudioDevice;
struct IVideoDevice;
class IUserManager;
class CCallUserManager;
class IConfDataAccess;
struct ClientConfig;
struct NetworkParam;
struct CameraParam;
struct ConfRoomInfo;
struct GroupRoomInfo;

// One pending private-talk change: who asked, whose state changes, the peer
// and the new state.
struct PrivateTalkChange {
  // The four fields stand in the same order as the parameters of
  // CConfMainAction::OnUserPrivateTalkState: an event with (7, 12, 15, 1) corresponds to requester
  // 7, user 12, peer 15 and new state 1.
  uint32_t dwRequesterID = 0;
  uint32_t dwUserID = 0;
  uint32_t dwPeerUserID = 0;
  // Holds the new state only. The app's OnUserPrivateTalkState also takes the previous state,
  // which therefore has to be looked up before the stored state is overwritten.
  uint8_t bState = 0;
};

// The app's room callback. Every operation does nothing by default, so a
// bridge overrides what it shows.
class IConfMainNotify : public IActionNotify {
 public:
  // The empty body lets a bridge that cares only for room events be instantiated without handling
  // action results.
  void OnActionResult(int32_t /*result*/) override {}
  // Users.
  virtual void OnUserOnline(const RoomUserInfo& /*user*/) {}
  // Takes one user, while the action's own OnUserEnter event brings a vector and OnUserListEnter
  // beside this one passes a whole list. The two are independent: overriding one leaves the other
  // doing nothing.
  virtual void OnUserEnter(const RoomUserInfo& /*user*/) {}
  virtual void OnUserListEnter(const std::vector<RoomUserInfo>& /*users*/) {}
  virtual void OnUserLeave(uint32_t /*userId*/) {}
  virtual void OnSyncOver() {}
  // Only the ID is passed, although the matching room event carries the audio channel, default
  // video device and video channels. A bridge has to read the details from the room's user list,
  // which is why the list must be updated before this call.
  virtual void OnUserAVInfoState(uint32_t /*userId*/) {}
  virtual void OnUserAudioState(uint32_t /*userId*/, uint8_t /*mediaId*/, uint8_t /*state*/) {}
  virtual void OnUserDataState(uint32_t /*userId*/, uint8_t /*state*/) {}
  // The state comes before the channel here, but in OnUserAudioState the media ID comes before the
  // state. All of them are integers, so a swapped pair compiles without complaint: channel 2
  // switched to state 1 is (userId, 1, 2) here and (userId, 2, 1) for audio.
  virtual void OnUserVideoState(uint32_t /*userId*/, uint8_t /*state*/, uint32_t /*channelId*/) {}
  virtual void OnUserVNCState(uint32_t /*userId*/, uint8_t /*state*/) {}
  virtual void OnUserVNCAudioState(uint32_t /*userId*/, uint8_t /*audioId*/) {}
  // This overload names the requester and takes five arguments; the one near the end of the class
  // drops the requester and takes four. A derived class that overrides just one hides the other
  // from calls made through the derived type, though calls through IConfMainNotify still reach
  // both.
  virtual void OnUserMediaShare(uint32_t /*requesterId*/, uint32_t /*userId*/, uint8_t /*audioShareId*/,
                                uint8_t /*videoShareId*/, uint8_t /*state*/) {}
  virtual void OnUserAudioOutMute(uint32_t /*userId*/, uint8_t /*mute*/) {}
  // The new state precedes the previous one, so a change from 0 to 1 arrives as (requester, user,
  // peer, 1, 0). Comparing the last two arguments tells a real change from a repeated state.
  virtual void OnUserPrivateTalkState(uint32_t /*requesterId*/, uint32_t /*userId*/, uint32_t /*peerUserId*/,
                                      uint8_t /*newState*/, uint8_t /*previousState*/) {}
  // Passes the queued record itself, which has no previous state. The reference may point into the
  // action's queue, so an override that needs the change after returning should copy it.
  virtual void OnProcessUserPrivateTalkState(const PrivateTalkChange& /*change*/) {}
  virtual void OnUserUpdateInfo(const RoomUserInfo& /*user*/) {}
  virtual void OnUserWBMarkState(uint32_t /*userId*/, uint8_t /*state*/) {}
  // Room state.
  virtual void OnSetRoomMode(uint8_t /*mode*/) {}
  virtual void OnSetRoomLock(uint8_t /*lock*/) {}
  virtual void OnSetRoomRecord(uint8_t /*enable*/) {}
  virtual void OnChatCheckRep(uint32_t /*serialNumber*/, uint32_t /*checkUserId*/, bool /*accepted*/) {}
  // The text is a std::string reference here but a char pointer on the event face. Copy it to keep
  // it beyond the call.
  virtual void OnMeetingCharNotify(const std::string& /*content*/, int32_t /*rollTime*/, int32_t /*fontColor*/,
                                   int32_t /*fontSize*/) {}
  virtual void OnRoomCmd6650() {}
  virtual void OnWndState(const std::vector<WndLayout>& /*layouts*/, bool /*validFullMode*/,
                          uint8_t /*v3Form*/) {}
  virtual void OnChatMsg(const ChatMsgInfo& /*msg*/) {}
  virtual void OnVNCControlState(uint32_t /*src*/, uint32_t /*dst*/, uint8_t /*state*/) {}
  virtual void OnAudioParamRep(uint32_t /*src*/, uint32_t /*dst*/, const AudioDeviceReport& /*report*/) {}
  virtual void OnVideoParamRep(uint32_t /*src*/, uint32_t /*dst*/, const VideoDeviceReport& /*report*/) {}
  // Another participant sets this client's parameters; non-zero accepts.
  virtual int OnSetAudioParamByRemote(const AudioParam& /*param*/, uint32_t /*src*/, uint32_t /*dst*/) {
    // Zero means refused, so a bridge that leaves this alone turns down every remote audio change.
    return 0;
  }
  // Refuses by default like the audio form. Unlike that form it is told neither who asked nor who
  // is addressed, so the decision can rest on the parameters alone.
  virtual int OnSetVideoParamByRemote(const VideoParam& /*param*/) { return 0; }
  virtual void OnCameraParamRep(uint32_t /*src*/, uint32_t /*dst*/, const std::vector<DevParamItem>& /*items*/) {}
  // Both names are borrowed pointers; an override that shows them later should copy the text
  // first.
  virtual void OnKnockUserNotify(uint32_t /*userId*/, const char* /*displayName*/, const char* /*nickName*/,
                                 bool /*online*/) {}
  // srvAppId is 16 bits wide here and 32 bits in the SendFileInfo command, so only values up to
  // 65535 fit through both. The file GUID is what links this offer to a later
  // OnTransDataReceiveInfo.
  virtual void OnSendFileInfo(uint32_t /*srcUserId*/, const GUID& /*fileGuid*/, const char* /*fileName*/,
                              int32_t /*size*/, int32_t /*checkCode*/, uint16_t /*srvAppId*/,
                              const char* /*srvAddrLink*/) {}
  virtual void OnTransDataReceiveInfo(uint32_t /*src*/, uint32_t /*dst*/, const GUID& /*fileGuid*/,
                                      uint8_t /*recvState*/) {}
  virtual void OnAVMixParamRep(const AudioMixParam& /*audio*/, const VideoMixParam& /*video*/) {}
  virtual void OnSysMsg(int32_t /*type*/, const char* /*msg*/) {}
  virtual void OnStartQuickRollCall(uint32_t /*srcUserId*/, const GUID& /*rollCallId*/, int32_t /*duration*/,
                                    int32_t /*pastTime*/) {}
  // Carries no duration or user list; the GUID alone says which roll call ends, so a bridge has to
  // keep the one it got from OnStartQuickRollCall.
  virtual void OnStopQuickRollCall(uint32_t /*srcUserId*/, const GUID& /*rollCallId*/) {}
  virtual void OnAckQuickRollCall(uint32_t /*src*/, uint32_t /*dst*/, const GUID& /*rollCallId*/) {}
  virtual void OnUserRight(uint32_t /*userId*/, uint8_t /*right*/) {}
  // The room's answer to a ReqChairRight command. Since that command returns only what the writer
  // answers, the right should count as granted or refused only once this result arrives.
  virtual void OnReqChairRightRet(uint8_t /*chairRight*/, int32_t /*result*/) {}
  // This and the room switches below take the flag as a uint8_t, while the room events deliver a
  // bool, so the values derived from an event are 0 and 1.
  virtual void OnRoomEnableChatCheck(uint8_t /*enable*/) {}
  virtual void OnRoomEnableChat(uint8_t /*enable*/) {}
  virtual void OnTemplateCode(uint8_t /*discussion*/) {}
  virtual void OnRoomEnableP2PChat(uint8_t /*enable*/) {}
  virtual void OnRoomEnablePubChat(uint8_t /*enable*/) {}
  virtual void OnRoomEnableSendFile(uint8_t /*enable*/) {}
  virtual void OnRoomEnableSaveWB(uint8_t /*enable*/) {}
  virtual void OnRoomReservePresenterVideo(uint8_t /*enable*/) {}
  virtual void OnRoomEnableVoiceMotivation(uint8_t /*enable*/) {}
  virtual void OnUserEnableChat(uint32_t /*userId*/, uint8_t /*enable*/) {}
  virtual void OnVideoPollPreNotify(uint32_t /*srcUserId*/, uint32_t /*userId*/, uint8_t /*channelId*/,
                                    int32_t /*remainTime*/) {}
  virtual void OnOSDParam(const OSDParam& /*param*/) {}
  virtual void OnSilentNotify() {}
  virtual void OnUserKicked(uint32_t /*userId*/) {}
  virtual void OnCloseRoom(int32_t /*reason*/) {}
  // Votes.
  virtual void OnStartVote(uint32_t /*srcUserId*/, const CVoteInfo& /*vote*/) {}
  // Stopping and closing are separate notices with identical parameters, and both name the vote by
  // ID only. A bridge must keep the CVoteInfo from OnStartVote if it still wants to show the
  // vote's contents.
  virtual void OnStopVote(uint32_t /*srcUserId*/, uint32_t /*voteId*/) {}
  virtual void OnCloseVote(uint32_t /*srcUserId*/, uint32_t /*voteId*/) {}
  virtual void OnBrdVoteResult(uint32_t /*srcUserId*/, const CVoteInfo& /*vote*/) {}
  // gaveUp distinguishes a participant who declined to vote from one whose answer list is merely
  // empty, so test it before reading the answers.
  virtual void OnVoteResult(uint32_t /*srcUserId*/, uint32_t /*voteId*/, bool /*gaveUp*/,
                            const std::vector<VoteAnswer>& /*answers*/) {}
  // The room's file list.
  virtual void OnAddFile(const FileListItem& /*file*/) {}
  virtual void OnDelFile(const FileListItem& /*file*/) {}
  virtual void OnAddDir(const FileListItem& /*dir*/) {}
  virtual void OnDelDir(const FileListItem& /*dir*/) {}
  // Delivers a result beside the file and the new name. The new name should be shown only after
  // the result has been checked, since a refused rename is reported through this same call.
  virtual void OnRenameRep(const FileListItem& /*file*/, const char* /*newName*/, int32_t /*result*/) {}
  virtual void OnMoveFileRep(const FileListItem& /*file*/, const FileListItem& /*newParent*/,
                             int32_t /*result*/) {}
  // Group rooms.
  virtual void OnCreateGroupRoom(const std::vector<GroupRoomInfo>& /*rooms*/) {}
  virtual void OnUserGroupStateMsg(uint32_t /*userId*/, uint8_t /*state*/) {}
  // Carries a single right, whereas the command of the same name takes a map of rights by user,
  // because one request can move several users into a room.
  virtual void OnEnterGroupRoomReq(uint32_t /*srcUserId*/, const GroupRoomInfo& /*room*/, uint8_t /*right*/) {}
  virtual void OnUserEnterMainRoomRep(uint32_t /*srcUserId*/) {}
  virtual void OnCloseGroupRoom(const std::vector<uint32_t>& /*roomIds*/) {}
  // The room session.
  virtual void OnSessionReconnecting(uint16_t /*sessionId*/) {}
  // Ends the state begun by OnSessionReconnecting. The other way out of that state is
  // OnSessionClosed, so a bridge that shows a waiting sign must clear it in both.
  virtual void OnSessionReconnected(uint16_t /*sessionId*/) {}
  virtual void OnSessionClosed(uint16_t /*sessionId*/) {}
  virtual void OnAVMPLoginResult(int32_t /*result*/) {}
  // The main room's users during a group-room stay.
  virtual void OnMainRoomUserOnline(const RoomUserInfo& /*user*/) {}
  // Concerns the main room's list kept during a group-room stay, not the current room's list.
  // Mixing these users into the view of OnUserEnter would show people who are not in the group
  // room.
  virtual void OnMainRoomUserEnter(const RoomUserInfo& /*user*/) {}
  virtual void OnMainRoomUserLeave(uint32_t /*userId*/) {}
  virtual void OnMainRoomUserAVInfoState(uint32_t /*userId*/) {}
  // Watermark, user data and layouts.
  virtual void OnSetWaterMark(uint8_t /*state*/, int32_t /*timer*/) {}
  virtual void OnUserData6752(uint32_t /*src*/, uint32_t /*dst*/) {}
  virtual void OnUserWndState(const std::vector<WndLayout>& /*layouts*/) {}
  // Phone calls.
  virtual void OnCallInvitationMsg(const std::vector<CallUserInfo>& /*users*/) {}
  // No result code reaches the app through this form; the Ex form below carries one beside the
  // user.
  virtual void OnHangupMsg(const CallUserInfo& /*user*/) {}
  virtual void OnStateMsg(const CallUserInfo& /*user*/) {}
  // Takes one user, while the action's OnCallListRep event brings a result and a vector. A bridge
  // that builds a call list therefore has to accumulate entries across calls.
  virtual void OnCallListMsg(const CallUserInfo& /*user*/) {}
  virtual void OnCallInvitationRepEx(int32_t /*result*/, const std::vector<CallUserInfo>& /*users*/) {}
  virtual void OnHangupRepEx(int32_t /*result*/, const CallUserInfo& /*user*/) {}
  virtual void OnRoomH323VideoParam(int32_t /*videoMode*/, int32_t /*videoCount*/) {}
  virtual void OnCallStatusNotifyEx(int32_t /*callState*/, int32_t /*releaseCause*/, const char* /*number*/) {}
  virtual void OnControlCamera(uint32_t /*src*/, uint32_t /*dst*/, uint8_t /*cmd*/, uint8_t /*channelId*/) {}
  virtual void OnVideoPollingStateNotify(const VideoPollingState& /*state*/) {}
  virtual void OnUserData6755(uint32_t /*src*/, uint32_t /*dst*/) {}
  virtual void OnVideoPollingNotify(const std::vector<VideoPollingEntry>& /*entries*/) {}
  virtual void OnInvitationCodeReq(const char* /*code*/) {}
  virtual void OnEnableOnlineInvitation(uint32_t /*userId*/, uint8_t /*enable*/) {}
  // The room states' step notifications.
  virtual void OnStateStep1(const HandlerMsg& /*msg*/) {}
  // The four steps share one message type, so the step is known only by which operation is called.
  virtual void OnStateStep2(const HandlerMsg& /*msg*/) {}
  virtual void OnStateStep3(const HandlerMsg& /*msg*/) {}
  virtual void OnStateStep4(const HandlerMsg& /*msg*/) {}
  // A media share without its requester.
  virtual void OnUserMediaShare(uint32_t /*userId*/, uint8_t /*audioShareId*/, uint8_t /*videoShareId*/,
                                uint8_t /*state*/) {}
  // Both values are outputs in spite of the name. The default body writes nothing, so the caller
  // must initialise width and height first: a caller passing 1280 and 720 gets 1280 and 720 back
  // from a bridge that does not override this.
  virtual void GetMaxVideoWidth(int32_t& /*width*/, int32_t& /*height*/) {}

 protected:
  // Protected, so whoever holds an IConfMainNotify pointer cannot delete the bridge through it.
  // Its lifetime stays with the code that created it.
  ~IConfMainNotify() = default;
};

// The in-room commands. Each one hands its arguments unchanged to one
// operation of the room's command writer and answers what the writer
// answers; none checks rights or state (the room server does).
class IConfMainAction {
 public:
  // As with the other commands, success means no more than that the writer took the message. What
  // the room makes of it shows up in later events.
  virtual HRESULT SendFileInfo(const std::vector<uint32_t>& dstUsers, const GUID& fileGuid, const std::string& name,
                               uint32_t size, uint32_t checkCode, uint32_t srvAppId,
                               const std::string& srvAddrLink) = 0;
  virtual HRESULT TransDataReceiveInfo(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid,
                                       int32_t recvState) = 0;
  virtual HRESULT CmdMeetingChar(uint32_t duration, const std::string& content, int32_t rollTime, int32_t fontColor,
                                 int32_t fontSize) = 0;
  virtual HRESULT Cmd6550() = 0;
  virtual HRESULT CmdSilent() = 0;
  virtual HRESULT AllowKnockNotify(uint32_t userId, int32_t allow) = 0;
  virtual HRESULT VNCControlState(uint32_t srcUserId, uint32_t dstUserId, int32_t state) = 0;
  virtual HRESULT ControlCamera(uint32_t srcUserId, uint32_t dstUserId, int32_t cmd, int32_t mediaId) = 0;
  // Device parameters travel in three kinds of command: a request, a report that answers it, and a
  // set. Both user IDs come from the caller, and the action does not fill in the local user for
  // either.
  virtual HRESULT AudioParamReq(uint32_t srcUserId, uint32_t dstUserId) = 0;
  virtual HRESULT AudioParamRep(uint32_t srcUserId, uint32_t dstUserId, const AudioDeviceReport& report) = 0;
  virtual HRESULT SetAudioParam(uint32_t srcUserId, uint32_t dstUserId, const AudioParam& param) = 0;
  virtual HRESULT VideoParamReq(uint32_t srcUserId, uint32_t dstUserId) = 0;
  virtual HRESULT VideoParamRep(uint32_t srcUserId, uint32_t dstUserId, const VideoDeviceReport& report) = 0;
  // The QoS flag follows the parameters here, while the OnSetVideoParam event has it before them.
  virtual HRESULT SetVideoParam(uint32_t srcUserId, uint32_t dstUserId, const VideoParam& param,
                                int32_t enableQos) = 0;
  virtual HRESULT SetVVDev(uint32_t srcUserId, uint32_t dstUserId, int32_t vvDev) = 0;
  virtual HRESULT CameraParamReq(uint32_t srcUserId, uint32_t dstUserId) = 0;
  // Reports a whole list of camera items, whereas SetCameraParam below changes one item per call,
  // so altering three settings takes three commands.
  virtual HRESULT CameraParamRep(uint32_t srcUserId, uint32_t dstUserId, const std::vector<DevParamItem>& items) = 0;
  virtual HRESULT SetCameraParam(uint32_t srcUserId, uint32_t dstUserId, const DevParamItem& item) = 0;
  virtual HRESULT OnWndState(const WndLayout& layout, int32_t validFullMode) = 0;
  // The list form sends several layouts in one command. The receiving event takes a vector in
  // either case, so a single layout can be handled there as a list of one.
  virtual HRESULT OnWndStateList(const std::vector<WndLayout>& layouts, int32_t validFullMode) = 0;
  virtual HRESULT ChatMsg(const ChatMsgInfo& msg) = 0;
  // Takes the complete message, although the OnChatCheckRep event carries just a serial number,
  // the checking user and the verdict. The caller must therefore keep the message until it has
  // been judged.
  virtual HRESULT ChatMsgCheckResult(const ChatMsgInfo& msg, int32_t checkResult) = 0;
  virtual HRESULT RoomLock(int32_t lock) = 0;
  virtual HRESULT RoomMode(int32_t mode) = 0;
  virtual HRESULT RoomRecord(int32_t enableRecord) = 0;
  virtual HRESULT UserDataState(uint32_t userId, int32_t dataState) = 0;
  virtual HRESULT UserVNCState(uint32_t userId, int32_t vncState) = 0;
  virtual HRESULT UserMediaShare(uint32_t userId, int32_t audioShareId, int32_t videoShareId,
                                 int32_t mediaShareState) = 0;
  virtual HRESULT UserAudioOutMute(uint32_t userId, int32_t mute) = 0;
  virtual HRESULT UserPrivateTalkState(uint32_t userId, uint32_t dstUserId, int32_t state) = 0;
  // The channel precedes the state for video as for audio; the app's OnUserVideoState callback has
  // them the other way round.
  virtual HRESULT UserVideoState(uint32_t userId, uint32_t channelId, int32_t state) = 0;
  virtual HRESULT UserAudioState(uint32_t userId, uint32_t channelId, int32_t state) = 0;
  // The map holds at most one VideoChannel per key and is walked in ascending key order, so
  // inserting a second entry under the same key does not add a channel.
  virtual HRESULT UserAvInfo(uint32_t userId, const AudioChannel& audio, uint32_t defVideoDevId,
                             const std::map<uint32_t, VideoChannel>& videos) = 0;
  virtual HRESULT UserUpdateInfo(const RoomUserInfo& info) = 0;
  virtual HRESULT UserWBMarkState(uint32_t userId, int32_t wbMarkState) = 0;
  // description null: sent as empty text.
  virtual HRESULT CloseRoom(int32_t reason, const char* description) = 0;
  // Only the kicked user travels.
  virtual HRESULT KickUser(uint32_t srcUserId, uint32_t kickedUserId) = 0;
  virtual HRESULT InitComplete() = 0;
  virtual HRESULT ReqOfflines() = 0;
  // Writes the request and nothing more. Closing the sessions and leaving the room are separate
  // operations of the context, and they have to come after this one, because the request needs an
  // open session to travel on.
  virtual HRESULT LogoutReq(uint32_t userId, uint32_t roomId, const std::string& roomSrvNodeId) = 0;
  // roomId, userId and shortNumber are three neighbouring uint32_t values, and clientType and
  // terminalType are neighbours of one type too. The compiler cannot notice a swap, so check the
  // order at each call.
  virtual HRESULT LoginReq(int32_t clientType, int32_t terminalType, const std::string& roomSrvNodeId,
                           uint32_t roomId, uint32_t userId, uint32_t shortNumber, const std::string& userName,
                           uint8_t userType, const std::string& token, int32_t verifyMode,
                           const std::string& roomPassword, const LoginCapability& capability,
                           int32_t lanCode) = 0;
  virtual HRESULT AVMixParamReq() = 0;
  // Both parameter sets are references and must be supplied even when useDefaults is non-zero.
  virtual HRESULT SetAVMixParam(int32_t useDefaults, const AudioMixParam& audio, const VideoMixParam& video) = 0;
  virtual HRESULT SetOSDParam(const OSDParam& osd) = 0;
  // The caller chooses the GUID and must pass the same one to StopQuickRollCall, as nothing else
  // in that command identifies the roll call.
  virtual HRESULT StartQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const GUID& guid,
                                     int32_t duration) = 0;
  virtual HRESULT StopQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                    const GUID& guid) = 0;
  virtual HRESULT AckQuickRollCall(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid) = 0;
  // chairPwd null: sent as empty text.
  virtual HRESULT ReqChairRight(int32_t chairRight, const char* chairPwd) = 0;
  // The enable arguments of these room switches are 32-bit integers used as flags; pass 0 or 1,
  // which survive the narrower types used on the way back.
  virtual HRESULT RoomEnableChat(int32_t enable) = 0;
  virtual HRESULT RoomEnableP2PChat(int32_t enable) = 0;
  virtual HRESULT RoomEnablePubChat(int32_t enable) = 0;
  virtual HRESULT RoomEnableSendFile(int32_t enable) = 0;
  virtual HRESULT RoomEnableSaveWB(int32_t enable) = 0;
  virtual HRESULT RoomReservePresenterVideo(int32_t enableKeepVideo) = 0;
  virtual HRESULT RoomEnableVoiceMotivation(int32_t enable) = 0;
  virtual HRESULT UserEnableChat(uint32_t userId, int32_t enable) = 0;
  virtual HRESULT VideoPollPreNotify(uint32_t srcUserId, uint32_t userId, int32_t mediaId, int32_t remainTime) = 0;
  // Sends the whole vote, while StopVote and CloseVote refer to it by ID. The ID inside the
  // CVoteInfo must therefore be the one used afterwards.
  virtual HRESULT StartVote(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const CVoteInfo& vote) = 0;
  virtual HRESULT StopVote(uint32_t srcUserId, uint32_t voteId) = 0;
  virtual HRESULT CloseVote(uint32_t srcUserId, uint32_t voteId) = 0;
  virtual HRESULT BrdVoteResult(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                const CVoteInfo& vote) = 0;
  // giveUp is sent beside the answers instead of being inferred from an empty list, so an
  // abstention stays distinct from a vote without answers.
  virtual HRESULT VoteResult(uint32_t srcUserId, uint32_t dstUserId, uint32_t voteId, bool giveUp,
                             const VoteResultList& answers) = 0;
  virtual HRESULT CreateGroupRoom(const std::vector<GroupRoomInfo>& rooms) = 0;
  // Maps each user ID to the right that user gets, so one command can give different rights: {5:
  // 1, 9: 3} sends users 5 and 9 with rights 1 and 3. A user can appear only once.
  virtual HRESULT EnterGroupRoomReq(uint32_t roomId, const std::map<uint32_t, uint32_t>& userRights) = 0;
  virtual HRESULT EnterMainRoomReq(const std::vector<uint32_t>& users) = 0;
  virtual HRESULT UserGroupState(uint32_t userId, int32_t groupState) = 0;
  // Sent on sessionId, not on the writer's current session.
  virtual HRESULT CloseGroupRoom(const std::vector<uint32_t>& roomIds, uint16_t sessionId) = 0;
  virtual HRESULT ClientWaterMark(uint32_t srcUserId) = 0;
  virtual HRESULT ClientWaterMarkRet(uint32_t srcUserId, uint32_t dstUserId) = 0;
  virtual HRESULT WaterMarkStat(int32_t waterMarkState, int32_t timer) = 0;
  virtual HRESULT CallInvitation(const std::vector<CallUserInfo>& users, int32_t callType) = 0;
  virtual HRESULT Hangup(const std::vector<CallUserInfo>& users, int32_t callType) = 0;
  virtual HRESULT GetInvitationList(uint32_t callerUserId, uint32_t roomId, int32_t callType) = 0;
  virtual HRESULT SendInvitationCodeCmd() = 0;

 protected:
  // Protected for the same reason as in IConfMainNotify: the app's bridge uses this face but
  // cannot destroy the action through it.
  ~IConfMainAction() = default;
};

// What the in-room action uses of the conference data. The container's
// adapter (MakeContainerMainRoomContext) serves it in the process; tests hand
// in their own.
class IConfMainRoomContext {
 public:
  // Public and virtual, unlike the destructors of the two interfaces above, because
  // CConfMainAction can own a context through a unique_ptr to this base and destroys it that way.
  virtual ~IConfMainRoomContext() = default;
  virtual IConfMsgWriter* Writer() = 0;
  // The room's user list, and the main room's list kept during a group-room
  // stay (null when none).
  virtual IUserManager* Users() = 0;
  // A separate list from Users(). Test it for null before use, since it exists only during a
  // group-room stay, and pick the list by the room an event concerns.
  virtual IUserManager* KeptMainRoomUsers() = 0;
  virtual CCallUserManager* CallUsers() = 0;
  // Returns a mutable reference, so handlers write the current-room state in place. There is no
  // null to report, which means a context must have a room record whenever it is in use.
  virtual ConfRoomInfo& Room() = 0;
  virtual uint16_t MainSessionID() = 0;
  // The main session and the login session are closed independently; closing one here says nothing
  // about the other.
  virtual void CloseMainSession() = 0;
  virtual void CloseLoginSession() = 0;
  virtual void ExitRoom() = 0;
  // Media.
  virtual bool HasMediaProcessor() = 0;
  // Starting and stopping are paired by user ID. A user who leaves or falls silent needs the stop
  // call, or reception for that ID goes on.
  virtual void StartRecvUserAudio(uint32_t userId) = 0;
  virtual void StopRecvUserAudio(uint32_t userId) = 0;
  // Adding needs the full user record but removal needs just the ID, so a user can still be
  // removed after the record has left the user list.
  virtual void AudioEnergyAddUser(const RoomUserInfo& user) = 0;
  virtual void AudioEnergyRemoveUser(uint32_t userId) = 0;
  virtual void UpdateLocalWBRight() = 0;
  // Group rooms.
  virtual void AddGroupRoom(const std::vector<GroupRoomInfo>& rooms) = 0;
  // Deletes by ID while adding takes full records, so closing rooms does not require their details
  // to be at hand.
  virtual void DelGroupRoom(const std::vector<uint32_t>& roomIds) = 0;
  virtual void UpdateGroupRoomInfo(const GroupRoomInfo& room) = 0;
  // Configuration.
  virtual void ReadClientConfig(ClientConfig* config) = 0;
  virtual void ReadAudioParam(AudioParam* param) = 0;
  virtual void ReadVideoParam(VideoParam* param, uint32_t index) = 0;
  virtual void ReadCameraParam(CameraParam* param, uint32_t index) = 0;
  virtual void WriteOSDParam(const OSDParam& param) = 0;
  // Fills the caller's structure. To change one setting, read the whole set here, alter the field
  // and hand it to SetNetworkParam, which takes a complete set and would otherwise store defaults
  // over the other fields.
  virtual void GetNetworkParam(NetworkParam* param) = 0;
  // Stores the parameters in the cache and the configuration, then applies them.
  virtual void SetNetworkParam(const NetworkParam& param) = 0;
  // Devices (null / 0 when absent).
  virtual IAudioDevice* GetAudioDevice() = 0;
  virtual int GetVideoDeviceCount() = 0;
  // A device can disappear between counting and fetching, so the pointer needs its null test even
  // for an index below the count.
  virtual IVideoDevice* GetVideoCapture(int index) = 0;
  virtual void ApplyAudioParam(const AudioParam& param, uint32_t value) = 0;
  virtual void ApplyVideoParamByRemote(const VideoParam& param, uint32_t device) = 0;
  virtual void ApplyCameraParam(const DevParamItem& item) = 0;
  // Room-session events kept while the session passed to this action from
  // the phase before (in arrival order); none by default.
  virtual std::vector<HeldSessionEvent> TakeHeldRoomEvents(uint16_t /*sessionId*/) { return {}; }
  // Zero stands for no kept main session, so a context without group rooms can leave this default.
  // Test for zero before comparing it with an event's session ID.
  virtual uint16_t KeptMainSessionID() { return 0; }
};

// Serves the in-room action from the container (null: no context).
std::unique_ptr<IConfMainRoomContext> MakeContainerMainRoomContext(IConfDataAccess* container);

// One object wears three faces: IAction for its life cycle, IConfMainAction for the app and
// IConfEventCallback for the room session. Construct it, set the callback and the route, then call
// Excute; commands and events follow. In the two-argument form a bare nullptr as first argument
// fits both constructors and does not compile, so cast it to the type that is meant.
class CConfMainAction : public IAction, public IConfMainAction, public IConfEventCallback {
 public:
  // container: where the room's data lives; null gives an action that does
  // nothing (Excute answers 0). hub: where the module message handler
  // registers (the process's hub when null).
  explicit CConfMainAction(IConfDataAccess* container = nullptr, MsgMgr* hub = nullptr);
  // Runs on the given context (not owned).
  CConfMainAction(IConfMainRoomContext* context, MsgMgr* hub);
  // Virtual through IAction, so deleting the action by that base runs this destructor, which also
  // releases an owned context and the message handler.
  ~CConfMainAction() override;
  // Copying is ruled out because the message handler, and possibly the context, have a single
  // owner, and because other objects may hold this action's address for events.
  CConfMainAction(const CConfMainAction&) = delete;
  CConfMainAction& operator=(const CConfMainAction&) = delete;

  // IAction.
  int Cancel() override;
  int Done() override;
  // Needs the session dispatcher to be set already. An answer of 0 is also what an action without
  // a context gives, so 0 by itself does not prove that a room is being served.
  int Excute() override;

  // Stores the pointer without taking ownership, and replaces any earlier one. The bridge must
  // outlive its use here or be detached first with SetUICallback(nullptr).
  void SetUICallback(IConfMainNotify* callback) { ui_ = callback; }
  IConfMainNotify* GetUICallback() const { return ui_; }
  // The session route of the room (not owned); set before Excute.
  void SetSessionDispatcher(SessionDispatcher* route) { route_ = route; }
  SessionDispatcher* GetSessionDispatcher() const { return route_; }
  // The action keeps ownership, so the pointer must not be deleted or held beyond the action's
  // life. It is null while no handler has been created.
  CommonMsgHandler* GetMsgHandler() const { return msgHandler_.get(); }

  // IConfMainAction.
  HRESULT SendFileInfo(const std::vector<uint32_t>& dstUsers, const GUID& fileGuid, const std::string& name,
                       uint32_t size, uint32_t checkCode, uint32_t srvAppId, const std::string& srvAddrLink) override;
  HRESULT TransDataReceiveInfo(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid, int32_t recvState) override;
  HRESULT CmdMeetingChar(uint32_t duration, const std::string& content, int32_t rollTime, int32_t fontColor,
                         int32_t fontSize) override;
  HRESULT Cmd6550() override;
  HRESULT CmdSilent() override;
  HRESULT AllowKnockNotify(uint32_t userId, int32_t allow) override;
  HRESULT VNCControlState(uint32_t srcUserId, uint32_t dstUserId, int32_t state) override;
  HRESULT ControlCamera(uint32_t srcUserId, uint32_t dstUserId, int32_t cmd, int32_t mediaId) override;
  HRESULT AudioParamReq(uint32_t srcUserId, uint32_t dstUserId) override;
  HRESULT AudioParamRep(uint32_t srcUserId, uint32_t dstUserId, const AudioDeviceReport& report) override;
  HRESULT SetAudioParam(uint32_t srcUserId, uint32_t dstUserId, const AudioParam& param) override;
  HRESULT VideoParamReq(uint32_t srcUserId, uint32_t dstUserId) override;
  HRESULT VideoParamRep(uint32_t srcUserId, uint32_t dstUserId, const VideoDeviceReport& report) override;
  HRESULT SetVideoParam(uint32_t srcUserId, uint32_t dstUserId, const VideoParam& param, int32_t enableQos) override;
  HRESULT SetVVDev(uint32_t srcUserId, uint32_t dstUserId, int32_t vvDev) override;
  HRESULT CameraParamReq(uint32_t srcUserId, uint32_t dstUserId) override;
  HRESULT CameraParamRep(uint32_t srcUserId, uint32_t dstUserId, const std::vector<DevParamItem>& items) override;
  HRESULT SetCameraParam(uint32_t srcUserId, uint32_t dstUserId, const DevParamItem& item) override;
  HRESULT OnWndState(const WndLayout& layout, int32_t validFullMode) override;
  HRESULT OnWndStateList(const std::vector<WndLayout>& layouts, int32_t validFullMode) override;
  HRESULT ChatMsg(const ChatMsgInfo& msg) override;
  HRESULT ChatMsgCheckResult(const ChatMsgInfo& msg, int32_t checkResult) override;
  HRESULT RoomLock(int32_t lock) override;
  HRESULT RoomMode(int32_t mode) override;
  HRESULT RoomRecord(int32_t enableRecord) override;
  HRESULT UserDataState(uint32_t userId, int32_t dataState) override;
  HRESULT UserVNCState(uint32_t userId, int32_t vncState) override;
  HRESULT UserMediaShare(uint32_t userId, int32_t audioShareId, int32_t videoShareId,
                         int32_t mediaShareState) override;
  HRESULT UserAudioOutMute(uint32_t userId, int32_t mute) override;
  HRESULT UserPrivateTalkState(uint32_t userId, uint32_t dstUserId, int32_t state) override;
  HRESULT UserVideoState(uint32_t userId, uint32_t channelId, int32_t state) override;
  HRESULT UserAudioState(uint32_t userId, uint32_t channelId, int32_t state) override;
  HRESULT UserAvInfo(uint32_t userId, const AudioChannel& audio, uint32_t defVideoDevId,
                     const std::map<uint32_t, VideoChannel>& videos) override;
  HRESULT UserUpdateInfo(const RoomUserInfo& info) override;
  HRESULT UserWBMarkState(uint32_t userId, int32_t wbMarkState) override;
  HRESULT CloseRoom(int32_t reason, const char* description) override;
  HRESULT KickUser(uint32_t srcUserId, uint32_t kickedUserId) override;
  HRESULT InitComplete() override;
  HRESULT ReqOfflines() override;
  HRESULT LogoutReq(uint32_t userId, uint32_t roomId, const std::string& roomSrvNodeId) override;
  // The password and token are passed as plain strings by reference and need to stay alive only
  // for the duration of the call.
  HRESULT LoginReq(int32_t clientType, int32_t terminalType, const std::string& roomSrvNodeId, uint32_t roomId,
                   uint32_t userId, uint32_t shortNumber, const std::string& userName, uint8_t userType,
                   const std::string& token, int32_t verifyMode, const std::string& roomPassword,
                   const LoginCapability& capability, int32_t lanCode) override;
  HRESULT AVMixParamReq() override;
  HRESULT SetAVMixParam(int32_t useDefaults, const AudioMixParam& audio, const VideoMixParam& video) override;
  HRESULT SetOSDParam(const OSDParam& osd) override;
  HRESULT StartQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const GUID& guid,
                             int32_t duration) override;
  HRESULT StopQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const GUID& guid) override;
  HRESULT AckQuickRollCall(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid) override;
  HRESULT ReqChairRight(int32_t chairRight, const char* chairPwd) override;
  HRESULT RoomEnableChat(int32_t enable) override;
  HRESULT RoomEnableP2PChat(int32_t enable) override;
  HRESULT RoomEnablePubChat(int32_t enable) override;
  HRESULT RoomEnableSendFile(int32_t enable) override;
  HRESULT RoomEnableSaveWB(int32_t enable) override;
  HRESULT RoomReservePresenterVideo(int32_t enableKeepVideo) override;
  HRESULT RoomEnableVoiceMotivation(int32_t enable) override;
  HRESULT UserEnableChat(uint32_t userId, int32_t enable) override;
  HRESULT VideoPollPreNotify(uint32_t srcUserId, uint32_t userId, int32_t mediaId, int32_t remainTime) override;
  HRESULT StartVote(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const CVoteInfo& vote) override;
  HRESULT StopVote(uint32_t srcUserId, uint32_t voteId) override;
  HRESULT CloseVote(uint32_t srcUserId, uint32_t voteId) override;
  HRESULT BrdVoteResult(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const CVoteInfo& vote) override;
  HRESULT VoteResult(uint32_t srcUserId, uint32_t dstUserId, uint32_t voteId, bool giveUp,
                     const VoteResultList& answers) override;
  HRESULT CreateGroupRoom(const std::vector<GroupRoomInfo>& rooms) override;
  HRESULT EnterGroupRoomReq(uint32_t roomId, const std::map<uint32_t, uint32_t>& userRights) override;
  HRESULT EnterMainRoomReq(const std::vector<uint32_t>& users) override;
  HRESULT UserGroupState(uint32_t userId, int32_t groupState) override;
  // sessionId is explicit because the rooms may have to be closed through a session other than the
  // one the writer is currently using, for example the main session while a group room is current.
  HRESULT CloseGroupRoom(const std::vector<uint32_t>& roomIds, uint16_t sessionId) override;
  HRESULT ClientWaterMark(uint32_t srcUserId) override;
  HRESULT ClientWaterMarkRet(uint32_t srcUserId, uint32_t dstUserId) override;
  HRESULT WaterMarkStat(int32_t waterMarkState, int32_t timer) override;
  HRESULT CallInvitation(const std::vector<CallUserInfo>& users, int32_t callType) override;
  HRESULT Hangup(const std::vector<CallUserInfo>& users, int32_t callType) override;
  HRESULT GetInvitationList(uint32_t callerUserId, uint32_t roomId, int32_t callType) override;
  HRESULT SendInvitationCodeCmd() override;

  // IConfEventCallback: the room session's events.
  void OnSessionReconnecting(uint16_t sessionId) override;
  void OnSessionReconnected(uint16_t sessionId) override;
  // The session ID has to be compared before acting, since more than one room session can exist
  // during a group-room stay and the close of one must not be taken for the close of the other.
  void OnSessionClosed(uint16_t sessionId) override;
  // IConfMainNotify has no operation of this name, so the app gets no direct counterpart of this
  // event.
  void OnHubEvent1128(uint64_t value) override;
  void OnAddFile(const FileListItem& file) override;
  void OnDelFile(const FileListItem& file) override;
  void OnAddDir(const FileListItem& dir) override;
  void OnDelDir(const FileListItem& dir) override;
  void OnRenameRep(const FileListItem& file, const char* newName, int32_t result) override;
  void OnMoveFileRep(const FileListItem& file, const FileListItem& newParent, int32_t result) override;

  // IConfEventCallback: passed on unchanged.
  void OnSilentNotify() override;
  // content is a char pointer, while the app's callback wants a std::string, so passing it on
  // builds a temporary string that lasts only for the call.
  void OnMeetingCharNotify(const char* content, int32_t rollTime, int32_t fontColor, int32_t fontSize) override;
  void OnRoomCmd6650() override;
  void OnCloseRoom(int32_t reason) override;
  void OnChatCheckRep(uint32_t serialNumber, uint32_t checkUserId, bool accepted) override;
  void OnWndState(const std::vector<WndLayout>& layouts, bool validFullMode, uint8_t v3Form) override;
  void OnChatMsg(const ChatMsgInfo& msg) override;
  void OnVNCControlState(uint32_t src, uint32_t dst, uint8_t state) override;
  void OnControlCamera(uint32_t src, uint32_t dst, uint8_t cmd, uint8_t channelId) override;
  void OnAudioParamRep(uint32_t src, uint32_t dst, const AudioDeviceReport& report) override;
  void OnVideoParamRep(uint32_t src, uint32_t dst, const VideoDeviceReport& report) override;
  void OnCameraParamRep(uint32_t src, uint32_t dst, const std::vector<DevParamItem>& items) override;
  void OnKnockUserNotify(uint32_t userId, const char* displayName, const char* nickName, bool online) override;
  void OnSendFileInfo(uint32_t srcUserId, const GUID& fileGuid, const char* fileName, int32_t size,
                      int32_t checkCode, uint16_t srvAppId, const char* srvAddrLink) override;
  void OnTransDataReceiveInfo(uint32_t src, uint32_t dst, const GUID& fileGuid, uint8_t recvState) override;
  void OnAVMixParamRep(const AudioMixParam& audio, const VideoMixParam& video) override;
  void OnSysMsg(int32_t type, const char* msg) override;
  void OnStartQuickRollCall(uint32_t srcUserId, const GUID& rollCallId, int32_t duration, int32_t pastTime) override;
  void OnStopQuickRollCall(uint32_t srcUserId, const GUID& rollCallId) override;
  void OnAckQuickRollCall(uint32_t src, uint32_t dst, const GUID& rollCallId) override;
  void OnReqChairRightRet(uint8_t chairRight, int32_t result) override;
  void OnVideoPollPreNotify(uint32_t srcUserId, uint32_t userId, uint8_t channelId, int32_t remainTime) override;
  void OnStartVote(uint32_t srcUserId, const CVoteInfo& vote) override;
  void OnStopVote(uint32_t srcUserId, uint32_t voteId) override;
  void OnCloseVote(uint32_t srcUserId, uint32_t voteId) override;
  void OnBrdVoteResult(uint32_t srcUserId, const CVoteInfo& vote) override;
  void OnVoteResult(uint32_t srcUserId, uint32_t voteId, bool gaveUp, const std::vector<VoteAnswer>& answers) override;
  // Reaches the app under a slightly different name, OnUserEnterMainRoomRep, with the same single
  // argument.
  void OnEnterMainRoomRep(uint32_t srcUserId) override;
  void OnUserData6752(uint32_t src, uint32_t dst) override;
  void OnUserWndState(const std::vector<WndLayout>& layouts) override;
  void OnCallInvitationRepEx(int32_t result, const std::vector<CallUserInfo>& users) override;
  void OnHangupRepEx(int32_t result, const CallUserInfo& user) override;
  void OnCallStatusNotifyEx(int32_t callState, int32_t releaseCause, const char* number) override;
  void OnRoomH323VideoParam(int32_t videoMode, int32_t videoCount) override;
  void OnVideoPollingStateNotify(const VideoPollingState& state) override;
  void OnUserData6755(uint32_t src, uint32_t dst) override;
  void OnVideoPollingNotify(const std::vector<VideoPollingEntry>& entries) override;
  void OnInvitationCodeReq(const char* code) override;

  // IConfEventCallback: users, rights and room state.
  void OnDeptListNotify(const std::vector<ConfNodeInfo>& depts, bool end) override;
  // Brings a batch of users, and a vector may hold one entry or many. Each entry needs its own
  // place in the user list before the app is told.
  void OnUserEnter(const std::vector<RoomUserInfo>& users) override;
  // Media reception and audio energy are kept by user ID in the context, so they have to be undone
  // for this user along with the list entry.
  void OnUserLeave(uint32_t userId) override;
  // Receives two IDs where the app's OnUserKicked takes one. They have the same type, so keep
  // their order in mind when passing one on.
  void OnUserKicked(uint32_t kickId, uint32_t userId) override;
  // The three flags say which parts of the event count. References cannot be absent, so audio and
  // videoChannels are passed regardless and must be read only under their flags. With hasAudio
  // false, hasDefVideoDev true and defVideoDevId 2, only the default device changes to 2; storing
  // the audio argument too would wipe the user's real audio state.
  void OnUserAVInfoState(uint32_t userId, bool hasAudio, bool videoChanged, bool hasDefVideoDev,
                         const AudioChannel& audio, uint32_t defVideoDevId,
                         const CVideoChannelManager& videoChannels) override;
  // The second argument is called channelId here and mediaId in the app's callback, in the same
  // position.
  void OnUserAudioState(uint32_t userId, uint8_t channelId, uint8_t state) override;
  void OnUserDataState(uint32_t userId, uint8_t state) override;
  // Delivers a set of channels, whereas the app's callback describes one channel per call. One
  // event can therefore stand for several changes, and finding them means comparing with the
  // stored channels before these are replaced.
  void OnUserVideoState(uint32_t userId, const CVideoChannelManager& channels) override;
  void OnUserVNCState(uint32_t userId, uint8_t state) override;
  void OnUserVNCAudioState(uint32_t userId, uint8_t audioId) override;
  // The arguments line up one to one with the app's five-argument OnUserMediaShare, srcUserId
  // being its requesterId.
  void OnUserMediaShare(uint32_t srcUserId, uint32_t userId, uint8_t audioShareId, uint8_t videoShareId,
                        uint8_t state) override;
  void OnUserAudioOutMute(uint32_t userId, uint8_t mute) override;
  // The arguments fill a PrivateTalkChange in order. Such changes go through a queue because
  // handling one can give rise to another before the first is finished.
  void OnUserPrivateTalkState(uint32_t optUserId, uint32_t userId, uint32_t dstUserId, uint8_t state) override;
  void OnUserUpdateInfo(const RoomUserInfo& info) override;
  void OnUserWBMarkState(uint32_t userId, uint8_t state) override;
  void OnUserRight(uint32_t userId, uint8_t right) override;
  // The flag is a bool here and a uint8_t in the app's callback, where true becomes 1.
  void OnUserEnableChat(uint32_t userId, bool enabled) override;
  void OnEnableOnlineInvitation(uint32_t userId, bool enabled) override;
  // The mode is part of the room state that later decisions depend on, so it must be stored before
  // anything that asks IsMixMode().
  void OnRoomMode(uint8_t mode) override;
  void OnRoomLock(uint8_t lock) override;
  void OnRoomRecord(uint8_t record) override;
  void OnRoomEnableChatMsgCheck(bool enabled) override;
  void OnRoomEnableChat(bool enabled) override;
  void OnRoomEnableP2PChat(bool enabled) override;
  void OnRoomEnablePubChat(bool enabled) override;
  void OnRoomEnableSendFile(bool enabled) override;
  void OnRoomEnableSaveWB(bool enabled) override;
  void OnRoomEnableKeepVideo(bool enabled) override;
  void OnRoomEnableVoiceMotivation(bool enabled) override;
  // The app hears of this as OnSetWaterMark, which takes the state as a uint8_t and the timer in
  // the same order.
  void OnWaterMarkStat(bool on, int32_t timer) override;
  void OnCreateGroupRoom(const std::vector<GroupRoomInfo>& rooms) override;
  void OnUserGroupStateMsg(uint32_t userId, uint8_t state) override;
  // The right concerns the user being moved into the group room. The room record comes with the
  // request, so the room need not be known from an earlier OnCreateGroupRoom.
  void OnEnterGroupRoomReq(uint32_t srcUserId, const GroupRoomInfo& room, uint8_t right) override;
  void OnCloseGroupRoom(const std::vector<uint32_t>& roomIds) override;
  void OnClientWaterMark(uint32_t srcUserId) override;
  // Has no counterpart of its name in IConfMainNotify, and neither does OnClientWaterMark; what
  // the app can learn of the watermark comes through OnSetWaterMark.
  void OnClientWaterMarkRet(uint32_t srcUserId) override;

  // IConfEventCallback: device parameters and phone calls.
  void OnAudioParamReq(uint32_t src, uint32_t dst) override;
  // The app decides first: its OnSetAudioParamByRemote answers non-zero to accept, and the
  // parameters may be applied to the device only then. With no callback set there is nobody to
  // accept.
  void OnSetAudioParam(uint32_t src, uint32_t dst, const AudioParam& param) override;
  void OnVideoParamReq(uint32_t src, uint32_t dst) override;
  // qosOn comes before the parameters, the reverse of the SetVideoParam command. The app is asked
  // with the parameters alone, so the sender and the flag stop at this handler.
  void OnSetVideoParam(uint32_t src, uint32_t dst, bool qosOn, const VideoParam& param) override;
  void OnCameraParamReq(uint32_t src, uint32_t dst) override;
  // IConfMainNotify has a question to the app for remote audio and video changes but none for
  // camera items.
  void OnSetCameraParam(uint32_t src, uint32_t dst, const DevParamItem& item) override;
  void OnOSDParam(const OSDParam& param) override;
  // Carries a result that the app's OnCallInvitationMsg has no parameter for, so whatever depends
  // on success must be settled here. The Ex event is the one that takes its result through to the
  // app.
  void OnCallInvitationRep(int32_t result, const std::vector<CallUserInfo>& users) override;
  void OnHangupRep(int32_t result, const CallUserInfo& user) override;
  void OnCallStatusNotify(int32_t callState, const char* number) override;
  // Brings the whole list in one event, while OnCallListMsg takes a single user; an empty list
  // gives the app nothing to hear through that callback.
  void OnCallListRep(int32_t result, const std::vector<CallUserInfo>& users) override;

 private:
  // An action built on a null container has no context and so no writer. Callers must allow for
  // null before sending.
  IConfMsgWriter* Writer();
  // Null under the same condition as Writer(), so event handlers have to test it before touching
  // the user list.
  IUserManager* Users();
  // Takes no argument and asks the current state anew, so its answer can change between two events
  // and should not be kept across them.
  bool IsMixMode();
  // Covers users who were talking before this action began to listen: their audio state was
  // announced earlier, so no further event would start their reception. It works from the user
  // list, which has to be filled first.
  void HearUsersAlreadyTalking();
  bool IsLocalUser(uint32_t userId);
  // Handles one change taken from the queue. If the argument refers to the front element, popping
  // that element ends the reference, so the pop must wait until the change is no longer needed.
  void ProcessPrivateTalkChange(const PrivateTalkChange& change);

  // Set only when the action builds its context from a container and empty when a context is lent.
  // Being declared first it is destroyed last, so the message handler goes away while an owned
  // context still exists.
  std::unique_ptr<IConfMainRoomContext> ownedContext_;
  // The pointer that all access goes through, whether it refers to ownedContext_ or to a lent
  // context. A lent one must outlive the action, and the pointer stays null for a null container.
  IConfMainRoomContext* ctx_ = nullptr;
  MsgMgr* hub_ = nullptr;
  // Null until SetUICallback is called, so each notification needs a test before the call.
  IConfMainNotify* ui_ = nullptr;
  // Not owned, and null until set; it must stay valid for as long as the action receives events
  // through it.
  SessionDispatcher* route_ = nullptr;
  std::unique_ptr<CommonMsgHandler> msgHandler_;
  // First in, first out: if change B is queued while A is being handled, the queue is A, B, and B
  // runs once A is popped. Appending to a std::deque leaves references to its elements valid, so a
  // reference to A survives the arrival of B; a std::vector could move A and break it.
  std::deque<PrivateTalkChange> privateTalkQueue_;
};
