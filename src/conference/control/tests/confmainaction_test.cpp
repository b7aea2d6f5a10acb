// The in-room action's command side: every in-room command reaches the
// room's command writer unchanged, the room phase starts and ends cleanly,
// session events of the room session reach the app, and the replies that
// this client sends by itself (parameter answers, watermark answers) carry
// the right values.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "conference/callusermanager.h"
#include "conference/confconfig.h"
#include "conference/confdatacontainer.h"
#include "conference/confmainaction.h"
#include "conference/msgmgr.h"
#include "conference/confstate.h"
#include "conference/startuproomaction.h"
#include "conference/usermanager.h"
#include "servers/conference/confserver.h"
#include "platform/mainloop.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/servicefactory.h"
#include "testing/lossyrelay.h"
#include "testing/roomfixture.h"
#include "testing/temphome.h"

namespace {

// The local user's id in the tests that run on fakes. Expected texts spell it out as 100, as in
// "WriteClientWaterMarkRet(100,9)", so a new value here has to be carried into those literals too.
constexpr uint32_t kLocal = 100;

// Turns one command argument into text, choosing the branch at compile time; the first match wins,
// so the order matters. bool stands before the integral branch because bool is an integral type
// too, and std::string stands before the size() branch because it would otherwise print only its
// length.
template <typename T>
std::string Fmt(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    // std::to_string promotes small integers to int, so a uint8_t such as the user type 6 prints
    // as the digit "6" and not as a character.
    return std::to_string(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // The quotes keep an empty string visible as '' and tell the text '5' from the number 5.
    return "'" + v + "'";
  } else if constexpr (std::is_same_v<T, AudioParam>) {
    // From here on structs are shown by one or two chosen fields. A comparison therefore covers
    // just these fields: an AudioParam with encoder 9 reads "enc9" whatever else it holds.
    return "enc" + std::to_string(v.AudioEncoder);
  } else if constexpr (std::is_same_v<T, VideoParam>) {
    return std::to_string(v.VideoWidth) + "x" + std::to_string(v.VideoHeight);
  } else if constexpr (std::is_same_v<T, AudioDeviceReport>) {
    return "cap" + std::to_string(v.CapDevices.size()) + "/play" + std::to_string(v.PlayDevices.size());
  } else if constexpr (std::is_same_v<T, VideoDeviceReport>) {
    return "items" + std::to_string(v.CapDevices.size());
  } else if constexpr (std::is_same_v<T, GUID>) {
    return "guid" + std::to_string(v.Data1);
  } else if constexpr (std::is_same_v<T, RoomUserInfo>) {
    return "user" + std::to_string(v.dwUserID);
  } else if constexpr (std::is_same_v<T, AudioChannel>) {
    return "audio" + std::to_string(v.bID);
  } else if constexpr (std::is_same_v<T, LoginCapability>) {
    return "cap" + std::to_string(v.downBitrate) + "/" + std::to_string(v.mode);
  } else if constexpr (requires { v.size(); }) {
    // Containers are shown by their element count alone, so the vector {1, 2} reads "n2" and its
    // contents are not compared. The requires test makes a type without size() fall through to the
    // next branch instead of failing to compile.
    return "n" + std::to_string(v.size());
  } else {
    // What remains, such as ChatMsgInfo, CVoteInfo or OSDParam, reads "{}". Such a row proves that
    // the command was sent, not what the struct held.
    return "{}";
  }
}
// For a const char* argument this plain overload is preferred over the template, which would give
// "{}" for a pointer. A null pointer reads null without quotes, so it differs from the text
// 'null'; CloseRoom and ReqChairRight are checked with one.
std::string Fmt(const char* v) { return v != nullptr ? "'" + std::string(v) + "'" : "null"; }

// Joins already formatted arguments with commas. It relies on the parts not being empty, which Fmt
// guarantees by quoting even an empty string; a leading empty part would lose its comma.
std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ",";
    out += p;
  }
  return out;
}

// Writes down every command the action hands over, as "Name(args)".
class RecordingWriter : public IConfMsgWriter {
 public:
  // Shared by the overrides below: logs the call first and then returns the preset answer, so a
  // command that is told to fail is still on record. The name is passed as text, so an override
  // has to repeat its own name correctly.
  HRESULT Record(const char* name, const std::string& args) {
    calls.push_back(std::string(name) + "(" + args + ")");
    return answer;
  }
  // Each override formats its arguments in the order of its own parameter list, so two swapped
  // arguments of the same type show up as swapped text.
  HRESULT WriteEntranceConfigReq(const ClientIdentityInfo& identity) override { return Record("WriteEntranceConfigReq", Join({Fmt(identity)})); }
  HRESULT WriteFrontUserLoginReq(const FrontLoginClientConfig& config, const FrontLoginUserInfo& login) override { return Record("WriteFrontUserLoginReq", Join({Fmt(config), Fmt(login)})); }
  HRESULT WriteFrontUserLogoutReq() override { return Record("WriteFrontUserLogoutReq", std::string()); }
  HRESULT WriteFrontRoomListReq(int32_t getAllList) override { return Record("WriteFrontRoomListReq", Join({Fmt(getAllList)})); }
  HRESULT WriteFrontRoomLoginReq(const std::string& roomNodeId, uint32_t roomId, uint32_t roomAppId, const char* preferServer) override { return Record("WriteFrontRoomLoginReq", Join({Fmt(roomNodeId), Fmt(roomId), Fmt(roomAppId), Fmt(preferServer)})); }
  HRESULT WriteFrontRoomLoginOutReq(const std::string& roomNodeId, uint32_t roomId) override { return Record("WriteFrontRoomLoginOutReq", Join({Fmt(roomNodeId), Fmt(roomId)})); }
  // The language code comes before the capability here, while the action's LoginReq takes the
  // capability first. The row for LoginReq(..., "pw", cap, 8) therefore ends in "'pw',8,cap256/2".
  HRESULT WriteLoginReq(int32_t clientType, int32_t terminalType, const std::string& roomSrvNodeId, uint32_t roomId, uint32_t userId, uint32_t shortNumber, const std::string& userName, uint8_t userType, const std::string& token, int32_t verifyMode, const std::string& roomPassword, int32_t lanCode, const LoginCapability& capability) override { return Record("WriteLoginReq", Join({Fmt(clientType), Fmt(terminalType), Fmt(roomSrvNodeId), Fmt(roomId), Fmt(userId), Fmt(shortNumber), Fmt(userName), Fmt(userType), Fmt(token), Fmt(verifyMode), Fmt(roomPassword), Fmt(lanCode), Fmt(capability)})); }
  HRESULT WriteLogoutReq(uint32_t userId, uint32_t roomId, const std::string& roomSrvNodeId) override { return Record("WriteLogoutReq", Join({Fmt(userId), Fmt(roomId), Fmt(roomSrvNodeId)})); }
  HRESULT WriteRoomCmd6528() override { return Record("WriteRoomCmd6528", std::string()); }
  HRESULT WriteInitComplete() override { return Record("WriteInitComplete", std::string()); }
  HRESULT WriteSendFileInfo(const std::vector<uint32_t>& dstUsers, const GUID& fileGuid, const std::string& name, uint32_t size, uint32_t checkCode, uint32_t srvAppId, const std::string& srvAddrLink) override { return Record("WriteSendFileInfo", Join({Fmt(dstUsers), Fmt(fileGuid), Fmt(name), Fmt(size), Fmt(checkCode), Fmt(srvAppId), Fmt(srvAddrLink)})); }
  HRESULT WriteTransDataReceiveInfo(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid, int32_t recvState) override { return Record("WriteTransDataReceiveInfo", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(guid), Fmt(recvState)})); }
  HRESULT WriteCmdMeetingChar(uint32_t duration, const std::string& content, int32_t rollTime, int32_t fontColor, int32_t fontSize) override { return Record("WriteCmdMeetingChar", Join({Fmt(duration), Fmt(content), Fmt(rollTime), Fmt(fontColor), Fmt(fontSize)})); }
  HRESULT WriteRoomCmd6550() override { return Record("WriteRoomCmd6550", std::string()); }
  HRESULT WriteCmdSilent() override { return Record("WriteCmdSilent", std::string()); }
  HRESULT WriteAllowKnockNotify(uint32_t userId, int32_t allow) override { return Record("WriteAllowKnockNotify", Join({Fmt(userId), Fmt(allow)})); }
  HRESULT WriteVNCControlState(uint32_t srcUserId, uint32_t dstUserId, int32_t state) override { return Record("WriteVNCControlState", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(state)})); }
  HRESULT WriteControlCamera(uint32_t srcUserId, uint32_t dstUserId, int32_t cmd, int32_t id) override { return Record("WriteControlCamera", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(cmd), Fmt(id)})); }
  HRESULT WriteAudioParamReq(uint32_t srcUserId, uint32_t dstUserId) override { return Record("WriteAudioParamReq", Join({Fmt(srcUserId), Fmt(dstUserId)})); }
  HRESULT WriteAudioParamRep(uint32_t srcUserId, uint32_t dstUserId, const AudioDeviceReport& report) override { return Record("WriteAudioParamRep", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(report)})); }
  HRESULT WriteSetAudioParam(uint32_t srcUserId, uint32_t dstUserId, const AudioParam& param) override { return Record("WriteSetAudioParam", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(param)})); }
  HRESULT WriteVideoParamReq(uint32_t srcUserId, uint32_t dstUserId) override { return Record("WriteVideoParamReq", Join({Fmt(srcUserId), Fmt(dstUserId)})); }
  HRESULT WriteVideoParamRep(uint32_t srcUserId, uint32_t dstUserId, const VideoDeviceReport& report) override { return Record("WriteVideoParamRep", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(report)})); }
  HRESULT WriteSetVideoParam(uint32_t srcUserId, uint32_t dstUserId, const VideoParam& param, int32_t enableQos) override { return Record("WriteSetVideoParam", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(param), Fmt(enableQos)})); }
  HRESULT WriteSetVVDev(uint32_t srcUserId, uint32_t dstUserId, int32_t vvDev) override { return Record("WriteSetVVDev", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(vvDev)})); }
  HRESULT WriteCameraParamReq(uint32_t srcUserId, uint32_t dstUserId) override { return Record("WriteCameraParamReq", Join({Fmt(srcUserId), Fmt(dstUserId)})); }
  HRESULT WriteCameraParamRep(uint32_t srcUserId, uint32_t dstUserId, const std::vector<DevParamItem>& items) override { return Record("WriteCameraParamRep", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(items)})); }
  HRESULT WriteSetCameraParam(uint32_t srcUserId, uint32_t dstUserId, const DevParamItem& item) override { return Record("WriteSetCameraParam", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(item)})); }
  HRESULT WriteRightOperation(int32_t operation, int32_t rightType) override { return Record("WriteRightOperation", Join({Fmt(operation), Fmt(rightType)})); }
  HRESULT WriteWndState(const WndLayout& layout, int32_t validFullMode) override { return Record("WriteWndState", Join({Fmt(layout), Fmt(validFullMode)})); }
  HRESULT WriteWndStateList(const std::vector<WndLayout>& layouts, int32_t validFullMode) override { return Record("WriteWndStateList", Join({Fmt(layouts), Fmt(validFullMode)})); }
  HRESULT WriteChatMsg(const ChatMsgInfo& msg) override { return Record("WriteChatMsg", Join({Fmt(msg)})); }
  HRESULT WriteChatCheckResult(const ChatMsgInfo& msg, int32_t checkResult) override { return Record("WriteChatCheckResult", Join({Fmt(msg), Fmt(checkResult)})); }
  HRESULT WriteRoomLock(int32_t lock) override { return Record("WriteRoomLock", Join({Fmt(lock)})); }
  HRESULT WriteRoomMode(int32_t mode) override { return Record("WriteRoomMode", Join({Fmt(mode)})); }
  HRESULT WriteRoomRecord(int32_t enableRecord) override { return Record("WriteRoomRecord", Join({Fmt(enableRecord)})); }
  HRESULT WriteUserDataState(uint32_t userId, int32_t dataState) override { return Record("WriteUserDataState", Join({Fmt(userId), Fmt(dataState)})); }
  // Takes an audio id that the action's UserVNCState does not ask its caller for. The table
  // expects the action to supply it: UserVNCState(5, 2) has to arrive as "(5,2,253)".
  HRESULT WriteUserVNCState(uint32_t userId, int32_t vncState, int32_t vncAudioId) override { return Record("WriteUserVNCState", Join({Fmt(userId), Fmt(vncState), Fmt(vncAudioId)})); }
  HRESULT WriteUserMediaShare(uint32_t userId, int32_t audioShareId, int32_t videoShareId, int32_t mediaShareState) override { return Record("WriteUserMediaShare", Join({Fmt(userId), Fmt(audioShareId), Fmt(videoShareId), Fmt(mediaShareState)})); }
  HRESULT WriteUserAudioOutMute(uint32_t userId, int32_t mute) override { return Record("WriteUserAudioOutMute", Join({Fmt(userId), Fmt(mute)})); }
  HRESULT WriteUserPrivateTalkState(uint32_t userId, uint32_t dstUserId, int32_t state) override { return Record("WriteUserPrivateTalkState", Join({Fmt(userId), Fmt(dstUserId), Fmt(state)})); }
  HRESULT WriteUserVideoState(uint32_t userId, uint32_t channelId, int32_t state) override { return Record("WriteUserVideoState", Join({Fmt(userId), Fmt(channelId), Fmt(state)})); }
  HRESULT WriteUserAudioState(uint32_t userId, uint32_t channelId, int32_t state) override { return Record("WriteUserAudioState", Join({Fmt(userId), Fmt(channelId), Fmt(state)})); }
  HRESULT WriteUserAvInfo(uint32_t userId, const AudioChannel& audio, uint32_t defVideoDevId, const std::map<uint32_t, VideoChannel>& videos) override { return Record("WriteUserAvInfo", Join({Fmt(userId), Fmt(audio), Fmt(defVideoDevId), Fmt(videos)})); }
  HRESULT WriteUserVideoInfo(uint32_t userId, const VideoChannel& video) override { return Record("WriteUserVideoInfo", Join({Fmt(userId), Fmt(video)})); }
  HRESULT WriteUserAudioInfo(uint32_t userId, const AudioChannel& audio) override { return Record("WriteUserAudioInfo", Join({Fmt(userId), Fmt(audio)})); }
  HRESULT WriteUserVideoInfoEx(uint32_t userId, const VideoChannel& video, uint32_t defVideoDevId) override { return Record("WriteUserVideoInfoEx", Join({Fmt(userId), Fmt(video), Fmt(defVideoDevId)})); }
  HRESULT WriteUserUpdateInfo(const RoomUserInfo& info) override { return Record("WriteUserUpdateInfo", Join({Fmt(info)})); }
  HRESULT WriteUserWBMarkState(uint32_t userId, int32_t wbMarkState) override { return Record("WriteUserWBMarkState", Join({Fmt(userId), Fmt(wbMarkState)})); }
  // Gets only the user to be kicked. The action's KickUser takes two ids and passes on the second,
  // so KickUser(1, 9) is logged as "WriteKickUser(9)".
  HRESULT WriteKickUser(uint32_t userId) override { return Record("WriteKickUser", Join({Fmt(userId)})); }
  HRESULT WriteReqOfflines() override { return Record("WriteReqOfflines", std::string()); }
  HRESULT WriteAVMixParamReq() override { return Record("WriteAVMixParamReq", std::string()); }
  HRESULT WriteSetAVMixParam(int32_t useDefaults, const AudioMixParam& audio, const VideoMixParam& video) override { return Record("WriteSetAVMixParam", Join({Fmt(useDefaults), Fmt(audio), Fmt(video)})); }
  HRESULT WriteSetOSDParam(const OSDParam& osd) override { return Record("WriteSetOSDParam", Join({Fmt(osd)})); }
  HRESULT WriteCloseRoom(int32_t reason, const char* description) override { return Record("WriteCloseRoom", Join({Fmt(reason), Fmt(description)})); }
  HRESULT WriteStartQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const GUID& guid, int32_t duration) override { return Record("WriteStartQuickRollCall", Join({Fmt(srcUserId), Fmt(dstUsers), Fmt(guid), Fmt(duration)})); }
  HRESULT WriteStopQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const GUID& guid) override { return Record("WriteStopQuickRollCall", Join({Fmt(srcUserId), Fmt(dstUsers), Fmt(guid)})); }
  HRESULT WriteAckQuickRollCall(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid) override { return Record("WriteAckQuickRollCall", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(guid)})); }
  HRESULT WriteReqChairRight(int32_t chairRight, const char* chairPwd) override { return Record("WriteReqChairRight", Join({Fmt(chairRight), Fmt(chairPwd)})); }
  HRESULT WriteRoomEnableChatMsgCheck(int32_t enable) override { return Record("WriteRoomEnableChatMsgCheck", Join({Fmt(enable)})); }
  HRESULT WriteRoomEnableChat(int32_t enable) override { return Record("WriteRoomEnableChat", Join({Fmt(enable)})); }
  HRESULT WriteRoomEnableP2PChat(int32_t enable) override { return Record("WriteRoomEnableP2PChat", Join({Fmt(enable)})); }
  HRESULT WriteRoomEnablePubChat(int32_t enable) override { return Record("WriteRoomEnablePubChat", Join({Fmt(enable)})); }
  HRESULT WriteRoomEnableSendFile(int32_t enable) override { return Record("WriteRoomEnableSendFile", Join({Fmt(enable)})); }
  HRESULT WriteRoomEnableSaveWB(int32_t enable) override { return Record("WriteRoomEnableSaveWB", Join({Fmt(enable)})); }
  HRESULT WriteRoomReservePresenterVideo(int32_t enableKeepVideo) override { return Record("WriteRoomReservePresenterVideo", Join({Fmt(enableKeepVideo)})); }
  HRESULT WriteRoomEnableVoiceMotivation(int32_t enable) override { return Record("WriteRoomEnableVoiceMotivation", Join({Fmt(enable)})); }
  HRESULT WriteUserEnableChat(uint32_t userId, int32_t enable) override { return Record("WriteUserEnableChat", Join({Fmt(userId), Fmt(enable)})); }
  HRESULT WriteVideoPollPreNotify(uint32_t srcUserId, uint32_t userId, int32_t mediaId, int32_t remainTime) override { return Record("WriteVideoPollPreNotify", Join({Fmt(srcUserId), Fmt(userId), Fmt(mediaId), Fmt(remainTime)})); }
  HRESULT WriteStartVote(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const CVoteInfo& vote) override { return Record("WriteStartVote", Join({Fmt(srcUserId), Fmt(dstUsers), Fmt(vote)})); }
  HRESULT WriteStopVote(uint32_t srcUserId, uint32_t voteId) override { return Record("WriteStopVote", Join({Fmt(srcUserId), Fmt(voteId)})); }
  HRESULT WriteCloseVote(uint32_t srcUserId, uint32_t voteId) override { return Record("WriteCloseVote", Join({Fmt(srcUserId), Fmt(voteId)})); }
  HRESULT WriteBrdVoteResult(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const CVoteInfo& vote) override { return Record("WriteBrdVoteResult", Join({Fmt(srcUserId), Fmt(dstUsers), Fmt(vote)})); }
  HRESULT WriteVoteResult(uint32_t srcUserId, uint32_t dstUserId, uint32_t voteId, bool giveUp, const VoteResultList& answers) override { return Record("WriteVoteResult", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(voteId), Fmt(giveUp), Fmt(answers)})); }
  HRESULT WriteCreateGroupRoom(const std::vector<GroupRoomInfo>& rooms) override { return Record("WriteCreateGroupRoom", Join({Fmt(rooms)})); }
  HRESULT WriteEnterGroupRoomReq(uint32_t roomId, const std::map<uint32_t, uint32_t>& userRights) override { return Record("WriteEnterGroupRoomReq", Join({Fmt(roomId), Fmt(userRights)})); }
  HRESULT WriteEnterMainRoomReq(const std::vector<uint32_t>& users) override { return Record("WriteEnterMainRoomReq", Join({Fmt(users)})); }
  HRESULT WriteUserGroupState(uint32_t userId, int32_t groupState) override { return Record("WriteUserGroupState", Join({Fmt(userId), Fmt(groupState)})); }
  HRESULT WriteCloseGroupRoom(const std::vector<uint32_t>& roomIds, uint16_t sessionId) override { return Record("WriteCloseGroupRoom", Join({Fmt(roomIds), Fmt(sessionId)})); }
  HRESULT WriteClientWaterMark(uint32_t srcUserId) override { return Record("WriteClientWaterMark", Join({Fmt(srcUserId)})); }
  HRESULT WriteClientWaterMarkRet(uint32_t srcUserId, uint32_t dstUserId) override { return Record("WriteClientWaterMarkRet", Join({Fmt(srcUserId), Fmt(dstUserId)})); }
  HRESULT WriteWaterMarkStat(int32_t waterMarkState, int32_t timer) override { return Record("WriteWaterMarkStat", Join({Fmt(waterMarkState), Fmt(timer)})); }
  HRESULT WriteUserWndState(uint32_t srcUserId, uint32_t dstUserId, const std::vector<WndLayout>& layouts) override { return Record("WriteUserWndState", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(layouts)})); }
  HRESULT WriteCallInvitation(const std::vector<CallUserInfo>& users, int32_t callType) override { return Record("WriteCallInvitation", Join({Fmt(users), Fmt(callType)})); }
  HRESULT WriteHangup(const std::vector<CallUserInfo>& users, int32_t callType) override { return Record("WriteHangup", Join({Fmt(users), Fmt(callType)})); }
  HRESULT WriteGetInvitationList(uint32_t callerUserId, uint32_t roomId, int32_t callType) override { return Record("WriteGetInvitationList", Join({Fmt(callerUserId), Fmt(roomId), Fmt(callType)})); }
  HRESULT WriteRoomH323VideoParam(int32_t videoMode, int32_t videoNum) override { return Record("WriteRoomH323VideoParam", Join({Fmt(videoMode), Fmt(videoNum)})); }
  HRESULT WriteVideoPolling(uint32_t srcUserId, uint32_t dstUserId, const std::vector<VideoPollingEntry>& entries) override { return Record("WriteVideoPolling", Join({Fmt(srcUserId), Fmt(dstUserId), Fmt(entries)})); }
  // Returns nothing, so the answer is dropped, but the call is logged like a command. An
  // unexpected change of the session id would therefore break the exact comparisons of calls.
  void SetSessionID(uint16_t sessionId) override { Record("SetSessionID", Join({Fmt(sessionId)})); }
  HRESULT WriteReserved() override { return Record("WriteReserved", std::string()); }
  HRESULT WriteInvitationCodeReq() override { return Record("WriteInvitationCodeReq", std::string()); }

  // The commands in the order they were written. Tests mostly compare the whole vector, so a
  // missing, extra or reordered command fails; a test that looks at one step clears it beforehand.
  std::vector<std::string> calls;
  // What the commands return. The table test sets a failing value to see it come back through the
  // action.
  HRESULT answer = S_OK;
};

// The room as the action sees it in the tests without a server. Users and call users live in real
// managers, so their state can be read back, while effects on sessions, media and parameters are
// only written down as text in effects.
class FakeRoomContext : public IConfMainRoomContext {
 public:
  IConfMsgWriter* Writer() override { return &writer; }
  IUserManager* Users() override { return &users; }
  // Gives the kept main room list only during a group room stay and null otherwise, so keptUsers
  // has no influence unless inGroupRoom is set as well.
  IUserManager* KeptMainRoomUsers() override { return inGroupRoom ? &keptUsers : nullptr; }
  CCallUserManager* CallUsers() override { return &calls; }
  ConfRoomInfo& Room() override { return room; }
  uint16_t MainSessionID() override { return mainSession; }
  void CloseMainSession() override { effects.push_back("closeMain"); }
  void CloseLoginSession() override { effects.push_back("closeLogin"); }
  // Writes down the request and nothing more: the users and the session id stay as they were.
  // Tests on this context can therefore check that leaving was asked for, not what leaving does;
  // the loopback tests cover that.
  void ExitRoom() override { effects.push_back("exitRoom"); }
  // Fixed to true, so the tests on this context run the action only with a media processor
  // present.
  bool HasMediaProcessor() override { return true; }
  void StartRecvUserAudio(uint32_t id) override { effects.push_back("start:" + std::to_string(id)); }
  void StopRecvUserAudio(uint32_t id) override { effects.push_back("stop:" + std::to_string(id)); }
  // The overrides with empty bodies leave no trace in effects, so an empty effects list says
  // nothing about calls to them.
  void AudioEnergyAddUser(const RoomUserInfo&) override {}
  void AudioEnergyRemoveUser(uint32_t) override {}
  void UpdateLocalWBRight() override {}
  void AddGroupRoom(const std::vector<GroupRoomInfo>&) override {}
  void DelGroupRoom(const std::vector<uint32_t>&) override {}
  void UpdateGroupRoomInfo(const GroupRoomInfo&) override {}
  // Hands out the client member, which a test can change between calls; the video size test
  // switches CameraVerticalMode this way.
  void ReadClientConfig(ClientConfig* config) override { *config = client; }
  // The parameter readers leave the caller's struct untouched, so whatever values it held before
  // the call are the ones used.
  void ReadAudioParam(AudioParam*) override {}
  void ReadVideoParam(VideoParam*, uint32_t) override {}
  void ReadCameraParam(CameraParam*, uint32_t) override {}
  void WriteOSDParam(const OSDParam&) override { effects.push_back("osd"); }
  // Reading and storing share the net member, so a stored value is seen by the next read. The QoS
  // test needs this to tell a change from a repeated value.
  void GetNetworkParam(NetworkParam* p) override { *p = net; }
  void SetNetworkParam(const NetworkParam& p) override {
    net = p;
    effects.push_back("net:qos" + std::to_string(p.QOS));
  }
  // No audio device and a video device count of zero: this is the situation that
  // ParameterRequestsWithoutDevices checks.
  IAudioDevice* GetAudioDevice() override { return nullptr; }
  int GetVideoDeviceCount() override { return 0; }
  IVideoDevice* GetVideoCapture(int) override { return nullptr; }
  // The number after "@" is the second argument. For a parameter set that came in through
  // OnSetAudioParam(1, 2, ...) the tests expect "@1", the first id of the message.
  void ApplyAudioParam(const AudioParam& p, uint32_t v) override {
    effects.push_back("applyAudio:enc" + std::to_string(p.AudioEncoder) + "@" + std::to_string(v));
  }
  // Logs the size that is really applied, after the action has adjusted it, together with the id
  // it was given, for example "applyVideo:640x480@" followed by the id.
  void ApplyVideoParamByRemote(const VideoParam& p, uint32_t d) override {
    effects.push_back("applyVideo:" + std::to_string(p.VideoWidth) + "x" + std::to_string(p.VideoHeight) + "@" +
                      std::to_string(d));
  }
  void ApplyCameraParam(const DevParamItem&) override { effects.push_back("applyCamera"); }

  RecordingWriter writer;
  CUserManager users;
  CUserManager keptUsers;
  bool inGroupRoom = false;
  CCallUserManager calls;
  ConfRoomInfo room;
  ClientConfig client;
  NetworkParam net;
  // Excute binds the dispatcher to this id, and the session event tests use 7 for the room's own
  // session and 8 for a foreign one.
  uint16_t mainSession = 7;
  // What the action did to the room, as text in call order. Commands to the server are kept apart
  // from it in writer.calls.
  std::vector<std::string> effects;
};

// Logs the callbacks to the app as text, in order. Only the callbacks named here leave a trace;
// the others run the defaults of the base class, so an exact comparison of log does not notice
// them.
class RecordingNotify : public IConfMainNotify {
 public:
  void OnSetRoomLock(uint8_t v) override { log.push_back("Lock(" + std::to_string(v) + ")"); }
  void OnRoomEnableChat(uint8_t v) override { log.push_back("Chat(" + std::to_string(v) + ")"); }
  void OnTemplateCode(uint8_t v) override { log.push_back("Template(" + std::to_string(v) + ")"); }
  void OnRoomEnableP2PChat(uint8_t v) override { log.push_back("P2P(" + std::to_string(v) + ")"); }
  void OnRoomEnablePubChat(uint8_t v) override { log.push_back("Pub(" + std::to_string(v) + ")"); }
  void OnRoomEnableSendFile(uint8_t v) override { log.push_back("SendFile(" + std::to_string(v) + ")"); }
  void OnRoomEnableSaveWB(uint8_t v) override { log.push_back("SaveWB(" + std::to_string(v) + ")"); }
  void OnRoomReservePresenterVideo(uint8_t v) override { log.push_back("KeepVideo(" + std::to_string(v) + ")"); }
  void OnSessionReconnecting(uint16_t s) override { log.push_back("Reconnecting(" + std::to_string(s) + ")"); }
  void OnSessionReconnected(uint16_t s) override { log.push_back("Reconnected(" + std::to_string(s) + ")"); }
  void OnSessionClosed(uint16_t s) override { log.push_back("Closed(" + std::to_string(s) + ")"); }
  // The file item is left unnamed because it is not looked at, which lets the test pass a blank
  // one. The name goes straight into a std::string and must not be null.
  void OnRenameRep(const FileListItem&, const char* name, int32_t result) override {
    log.push_back(std::string("Rename(") + name + "," + std::to_string(result) + ")");
  }
  // Logs before it answers, so a refused change is on record as well: with accept at 0 the tests
  // expect the note but no applied parameter.
  int OnSetAudioParamByRemote(const AudioParam& p, uint32_t src, uint32_t dst) override {
    log.push_back("SetAudio(enc" + std::to_string(p.AudioEncoder) + "," + std::to_string(src) + "," +
                  std::to_string(dst) + ")");
    return accept;
  }
  int OnSetVideoParamByRemote(const VideoParam& p) override {
    log.push_back("SetVideo(" + std::to_string(p.VideoWidth) + "x" + std::to_string(p.VideoHeight) + ",csp" +
                  std::to_string(p.VideoCsp) + ")");
    return accept;
  }
  // One callback gives one log entry for each user in the list, and none for an empty list. The
  // log therefore does not show whether two entries came in one call or in two.
  void OnCallInvitationMsg(const std::vector<CallUserInfo>& users) override {
    for (const CallUserInfo& u : users) {
      log.push_back("Invite(" + u.strPhoneNumber + ",id" + std::to_string(u.dwID) + ",st" +
                    std::to_string(u.callStatus) + ",op" + std::to_string(u.bOp) + ")");
    }
  }
  void OnHangupMsg(const CallUserInfo& u) override { log.push_back("Hangup(" + u.strPhoneNumber + ")"); }
  void OnStateMsg(const CallUserInfo& u) override {
    log.push_back("State(" + u.strPhoneNumber + ",st" + std::to_string(u.callStatus) + ",op" + std::to_string(u.bOp) +
                  ")");
  }
  void OnOSDParam(const OSDParam&) override { log.push_back("OSD"); }

  std::vector<std::string> log;
  // The app's answer to parameters set by a remote user: 1 lets the action apply them, 0 refuses.
  int accept = 1;
};

using Log = std::vector<std::string>;

// An action wired to the fakes above but not yet bound: the message handler and the session route
// are set up only by Excute, so a test that needs them has to call it first.
class MainActionTest : public ::testing::Test {
 protected:
  MainActionTest() : action(&ctx, &hub) {
    // The local user needs both the id and a list entry with the same id, because the tests read
    // the entry back through GetLocalUser and the action announces its media from there.
    ctx.users.SetLocalUserID(kLocal);
    RoomUserInfo local;
    local.dwUserID = kLocal;
    // A value that differs from 0 on purpose: Excute is expected to reset the default video device
    // to 0, and starting from 0 would hide a missing reset.
    local.nDefVideoDevID = 5;
    ctx.users.AddUser(local);
    action.SetUICallback(&ui);
    action.SetSessionDispatcher(&route);
    // A room with every switch on, no lock and no template.
    ctx.room.bEnableChat = ctx.room.bEnableP2PChat = ctx.room.bEnablePubChat = 1;
    // Is reported as "SendFile(1)" by Excute in the tests below. The switches for saving the
    // whiteboard and keeping the presenter's video are left at their defaults and appear as 0.
    ctx.room.bEnableSendFile = 1;
  }

  // The order of the members matters: action is declared last, so it is built after the objects
  // whose addresses it holds and destroyed before them. Its destructor still unbinds from the hub
  // and the route, which have to be alive then.
  MsgMgr hub;
  FakeRoomContext ctx;
  RecordingNotify ui;
  SessionDispatcher route;
  CConfMainAction action;
};

// Runs every row on its own against a cleared writer and checks two things: exactly one command
// with the right arguments comes out, and the writer's result is returned. Excute is not needed
// for sending.
TEST_F(MainActionTest, EveryCommandReachesItsWriterOperationUnchanged) {
  GUID g{};
  // A GUID is shown by Data1 alone, so this one field is enough for "guid77".
  g.Data1 = 77;
  const std::vector<uint32_t> two = {1, 2};
  AudioParam ap;
  ap.AudioEncoder = 9;
  VideoParam vp;
  vp.VideoWidth = 640;
  vp.VideoHeight = 480;
  AudioChannel ac;
  ac.bID = 4;
  RoomUserInfo ru;
  ru.dwUserID = 12;
  LoginCapability cap{256, 2};
  CVoteInfo vote;
  // Calls go through the interface, so overloads and default arguments are the ones declared
  // there, as an app would get them.
  IConfMainAction& a = action;
  // The call is stored as a function and not run while the table is built, because the writer has
  // to be cleared and given its answer first. The lambdas capture the locals above by reference,
  // so the table must not outlive them.
  struct Row {
    std::function<HRESULT()> call;
    std::string expected;
  };
  // Differing numbers, as in ControlCamera(1, 2, 3, 4), make a swapped pair visible. Three rows
  // are not a plain copy of the arguments: UserVNCState gains 253, KickUser loses its first id,
  // and LoginReq changes the order of its last two. A new command needs a row here.
  const std::vector<Row> rows = {
      {[&] { return a.SendFileInfo(two, g, "f", 10, 11, 12, "tcp:x"); },
       "WriteSendFileInfo(n2,guid77,'f',10,11,12,'tcp:x')"},
      {[&] { return a.TransDataReceiveInfo(1, 2, g, 3); }, "WriteTransDataReceiveInfo(1,2,guid77,3)"},
      {[&] { return a.CmdMeetingChar(5, "hi", 1, 2, 3); }, "WriteCmdMeetingChar(5,'hi',1,2,3)"},
      {[&] { return a.Cmd6550(); }, "WriteRoomCmd6550()"},
      {[&] { return a.CmdSilent(); }, "WriteCmdSilent()"},
      {[&] { return a.AllowKnockNotify(8, 1); }, "WriteAllowKnockNotify(8,1)"},
      {[&] { return a.VNCControlState(1, 2, 3); }, "WriteVNCControlState(1,2,3)"},
      {[&] { return a.ControlCamera(1, 2, 3, 4); }, "WriteControlCamera(1,2,3,4)"},
      {[&] { return a.AudioParamReq(1, 2); }, "WriteAudioParamReq(1,2)"},
      {[&] { return a.AudioParamRep(1, 2, AudioDeviceReport{}); }, "WriteAudioParamRep(1,2,cap0/play0)"},
      {[&] { return a.SetAudioParam(1, 2, ap); }, "WriteSetAudioParam(1,2,enc9)"},
      {[&] { return a.VideoParamReq(1, 2); }, "WriteVideoParamReq(1,2)"},
      {[&] { return a.VideoParamRep(1, 2, VideoDeviceReport{}); }, "WriteVideoParamRep(1,2,items0)"},
      {[&] { return a.SetVideoParam(1, 2, vp, 1); }, "WriteSetVideoParam(1,2,640x480,1)"},
      {[&] { return a.SetVVDev(1, 2, 3); }, "WriteSetVVDev(1,2,3)"},
      {[&] { return a.CameraParamReq(1, 2); }, "WriteCameraParamReq(1,2)"},
      {[&] { return a.CameraParamRep(1, 2, {DevParamItem{}}); }, "WriteCameraParamRep(1,2,n1)"},
      {[&] { return a.SetCameraParam(1, 2, DevParamItem{}); }, "WriteSetCameraParam(1,2,{})"},
      {[&] { return a.OnWndState(WndLayout{}, 1); }, "WriteWndState({},1)"},
      {[&] { return a.OnWndStateList({}, 0); }, "WriteWndStateList(n0,0)"},
      {[&] { return a.ChatMsg(ChatMsgInfo{}); }, "WriteChatMsg({})"},
      {[&] { return a.ChatMsgCheckResult(ChatMsgInfo{}, 3); }, "WriteChatCheckResult({},3)"},
      {[&] { return a.RoomLock(1); }, "WriteRoomLock(1)"},
      {[&] { return a.RoomMode(2); }, "WriteRoomMode(2)"},
      {[&] { return a.RoomRecord(1); }, "WriteRoomRecord(1)"},
      {[&] { return a.UserDataState(5, 2); }, "WriteUserDataState(5,2)"},
      {[&] { return a.UserVNCState(5, 2); }, "WriteUserVNCState(5,2,253)"},
      {[&] { return a.UserMediaShare(5, 1, 2, 3); }, "WriteUserMediaShare(5,1,2,3)"},
      {[&] { return a.UserAudioOutMute(5, 1); }, "WriteUserAudioOutMute(5,1)"},
      {[&] { return a.UserPrivateTalkState(5, 6, 1); }, "WriteUserPrivateTalkState(5,6,1)"},
      {[&] { return a.UserVideoState(5, 1, 2); }, "WriteUserVideoState(5,1,2)"},
      {[&] { return a.UserAudioState(5, 1, 2); }, "WriteUserAudioState(5,1,2)"},
      {[&] { return a.UserAvInfo(5, ac, 3, {}); }, "WriteUserAvInfo(5,audio4,3,n0)"},
      {[&] { return a.UserUpdateInfo(ru); }, "WriteUserUpdateInfo(user12)"},
      {[&] { return a.UserWBMarkState(5, 2); }, "WriteUserWBMarkState(5,2)"},
      {[&] { return a.CloseRoom(3, nullptr); }, "WriteCloseRoom(3,null)"},
      {[&] { return a.CloseRoom(3, "bye"); }, "WriteCloseRoom(3,'bye')"},
      {[&] { return a.KickUser(1, 9); }, "WriteKickUser(9)"},
      {[&] { return a.InitComplete(); }, "WriteInitComplete()"},
      {[&] { return a.ReqOfflines(); }, "WriteReqOfflines()"},
      {[&] { return a.LogoutReq(5, 6, "node"); }, "WriteLogoutReq(5,6,'node')"},
      {[&] { return a.LoginReq(1, 2, "srv", 3, 4, 5, "name", 6, "tok", 7, "pw", cap, 8); },
       "WriteLoginReq(1,2,'srv',3,4,5,'name',6,'tok',7,'pw',8,cap256/2)"},
      {[&] { return a.AVMixParamReq(); }, "WriteAVMixParamReq()"},
      {[&] { return a.SetAVMixParam(1, AudioMixParam{}, VideoMixParam{}); }, "WriteSetAVMixParam(1,{},{})"},
      {[&] { return a.SetOSDParam(OSDParam{}); }, "WriteSetOSDParam({})"},
      {[&] { return a.StartQuickRollCall(1, two, g, 30); }, "WriteStartQuickRollCall(1,n2,guid77,30)"},
      {[&] { return a.StopQuickRollCall(1, two, g); }, "WriteStopQuickRollCall(1,n2,guid77)"},
      {[&] { return a.AckQuickRollCall(1, 2, g); }, "WriteAckQuickRollCall(1,2,guid77)"},
      {[&] { return a.ReqChairRight(3, nullptr); }, "WriteReqChairRight(3,null)"},
      {[&] { return a.RoomEnableChat(1); }, "WriteRoomEnableChat(1)"},
      {[&] { return a.RoomEnableP2PChat(0); }, "WriteRoomEnableP2PChat(0)"},
      {[&] { return a.RoomEnablePubChat(1); }, "WriteRoomEnablePubChat(1)"},
      {[&] { return a.RoomEnableSendFile(0); }, "WriteRoomEnableSendFile(0)"},
      {[&] { return a.RoomEnableSaveWB(1); }, "WriteRoomEnableSaveWB(1)"},
      {[&] { return a.RoomReservePresenterVideo(1); }, "WriteRoomReservePresenterVideo(1)"},
      {[&] { return a.RoomEnableVoiceMotivation(1); }, "WriteRoomEnableVoiceMotivation(1)"},
      {[&] { return a.UserEnableChat(5, 0); }, "WriteUserEnableChat(5,0)"},
      {[&] { return a.VideoPollPreNotify(1, 2, 3, 4); }, "WriteVideoPollPreNotify(1,2,3,4)"},
      {[&] { return a.StartVote(1, two, vote); }, "WriteStartVote(1,n2,{})"},
      {[&] { return a.StopVote(1, 9); }, "WriteStopVote(1,9)"},
      {[&] { return a.CloseVote(1, 9); }, "WriteCloseVote(1,9)"},
      {[&] { return a.BrdVoteResult(1, two, vote); }, "WriteBrdVoteResult(1,n2,{})"},
      {[&] { return a.VoteResult(1, 2, 9, true, {}); }, "WriteVoteResult(1,2,9,true,n0)"},
      {[&] { return a.CreateGroupRoom({GroupRoomInfo{}}); }, "WriteCreateGroupRoom(n1)"},
      {[&] { return a.EnterGroupRoomReq(4, {{1, 2}}); }, "WriteEnterGroupRoomReq(4,n1)"},
      {[&] { return a.EnterMainRoomReq(two); }, "WriteEnterMainRoomReq(n2)"},
      {[&] { return a.UserGroupState(5, 2); }, "WriteUserGroupState(5,2)"},
      {[&] { return a.CloseGroupRoom(two, 33); }, "WriteCloseGroupRoom(n2,33)"},
      {[&] { return a.ClientWaterMark(1); }, "WriteClientWaterMark(1)"},
      {[&] { return a.ClientWaterMarkRet(1, 2); }, "WriteClientWaterMarkRet(1,2)"},
      {[&] { return a.WaterMarkStat(1, 60); }, "WriteWaterMarkStat(1,60)"},
      {[&] { return a.CallInvitation({CallUserInfo("1")}, 1); }, "WriteCallInvitation(n1,1)"},
      {[&] { return a.Hangup({}, 2); }, "WriteHangup(n0,2)"},
      {[&] { return a.GetInvitationList(1, 2, 1); }, "WriteGetInvitationList(1,2,1)"},
      {[&] { return a.SendInvitationCodeCmd(); }, "WriteInvitationCodeReq()"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    // Without this the calls of earlier rows would pile up and the comparison with a single entry
    // would fail from the second row on.
    ctx.writer.calls.clear();
    // A failing HRESULT instead of S_OK, so an action method that returned success by itself would
    // be caught. The cast is needed because the unsigned literal has its top bit set, while
    // HRESULT is signed.
    ctx.writer.answer = static_cast<HRESULT>(0x80004005);
    EXPECT_EQ(row.call(), static_cast<HRESULT>(0x80004005));  // the writer's answer comes back
    EXPECT_EQ(ctx.writer.calls, (Log{row.expected}));
  }
  EXPECT_TRUE(ctx.effects.empty());  // no command changes the room
}

// The normal start of the room phase: commands to the server, reports to the app, the binding of
// the session route and the registration of the message handler are checked after one Excute.
TEST_F(MainActionTest, ExcuteAnnouncesTheClientAndReportsTheRoom) {
  VideoChannel cam;
  cam.bID = 1;
  RoomUserInfo local;
  ctx.users.GetLocalUser(local);
  // The channel is added to the copy read above, which has to be handed back through ModifyUser.
  // It is what the "n1" at the end of the announced media counts.
  local.vclMgr.AddChannel(cam);
  ctx.users.ModifyUser(kLocal, local);
  // This exact text gives "Template(1)"; the next test shows that a capital letter or a trailing
  // space already gives 0.
  ctx.room.strTemplateCode = "discussion";

  EXPECT_EQ(action.Excute(), 1);

  // The order is part of the check. The department request is there because no department is known
  // yet, and the third argument of the last command is the default video device after its reset
  // from 5 to 0.
  EXPECT_EQ(ctx.writer.calls, (Log{"WriteInitComplete()", "WriteRoomCmd6528()", "WriteUserAvInfo(100,audio0,0,n1)"}));
  // The lock and the three chat switches are missing because they have their ordinary values,
  // unlocked and on. File sending, whiteboard saving, presenter video and the template are
  // reported whatever their value.
  EXPECT_EQ(ui.log, (Log{"SendFile(1)", "SaveWB(0)", "KeepVideo(0)", "Template(1)"}));
  // The route stores the action as an IConfEventCallback, so the address is converted to that base
  // before the comparison.
  EXPECT_EQ(route.GetSink(), static_cast<IConfEventCallback*>(&action));
  EXPECT_EQ(route.GetSessionID(), 7);
  ctx.users.GetLocalUser(local);
  // The reset reaches the stored user as well, not only the command that was sent.
  EXPECT_EQ(local.nDefVideoDevID, 0u);
  ASSERT_NE(action.GetMsgHandler(), nullptr);
  EXPECT_EQ(hub.HandlerCount(), 1u);
}

// Covers the exact match of the template code and the reports that appear only when a switch is
// off or the room is locked. The same action runs Excute three times without a Cancel in between.
TEST_F(MainActionTest, ExcuteReportsDisabledSwitchesAndTemplateCodeExactly) {
  struct Case {
    const char* templateCode;
    uint8_t lock, chat, p2p, pub;
    Log expected;
  };
  // The last case has everything off: Lock(2) shows that the lock value is passed on as it is and
  // not turned into 1, and the four extra reports come before the ones that are given each time.
  const std::vector<Case> cases = {
      {"Discussion", 0, 1, 1, 1, {"SendFile(1)", "SaveWB(0)", "KeepVideo(0)", "Template(0)"}},
      {"discussion ", 0, 1, 1, 1, {"SendFile(1)", "SaveWB(0)", "KeepVideo(0)", "Template(0)"}},
      {"", 2, 0, 0, 0,
       {"Lock(2)", "Chat(0)", "P2P(0)", "Pub(0)", "SendFile(1)", "SaveWB(0)", "KeepVideo(0)", "Template(0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templateCode);
    // Each Excute reports anew, so the log has to be emptied or the reports of the previous case
    // would be compared too.
    ui.log.clear();
    ctx.room.strTemplateCode = c.templateCode;
    ctx.room.bRoomLock = c.lock;
    ctx.room.bEnableChat = c.chat;
    ctx.room.bEnableP2PChat = c.p2p;
    ctx.room.bEnablePubChat = c.pub;
    EXPECT_EQ(action.Excute(), 1);
    EXPECT_EQ(ui.log, c.expected);
  }
}

// Whether Excute sends WriteRoomCmd6528 depends on two lists: the current room's and, during a
// group room stay, the kept main room's. A department in either one is enough to leave the request
// out.
TEST_F(MainActionTest, KnownDepartmentsAreNotAskedForAgain) {
  DeptNodeInfo dept;
  dept.strNodeID = "d1";
  struct Case {
    const char* name;
    bool roomHas, inGroup, keptHas;
    int requests;
  };
  // In the third case the current list is empty, but inGroupRoom makes the context hand out the
  // kept list, which has the department, so no request is expected. In the fourth both are empty
  // and one request goes out.
  const std::vector<Case> cases = {
      {"nothing known", false, false, false, 1},
      {"room list has them", true, false, false, 0},
      {"group stay, main room has them", false, true, true, 0},
      {"group stay, none anywhere", false, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists are emptied so that a department added for one case does not satisfy the next.
    // The local user's entry is not added again, since only the department requests are counted
    // here.
    ctx.users.Clear();
    ctx.keptUsers.Clear();
    ctx.users.SetLocalUserID(kLocal);
    if (c.roomHas) ctx.users.AddDeptNodeList({dept}, true);
    if (c.keptHas) ctx.keptUsers.AddDeptNodeList({dept}, true);
    ctx.inGroupRoom = c.inGroup;
    ctx.writer.calls.clear();
    action.Excute();
    int requests = 0;
    // Counts just this command; the others that Excute writes do not matter for this test.
    for (const std::string& call : ctx.writer.calls) requests += call == "WriteRoomCmd6528()" ? 1 : 0;
    EXPECT_EQ(requests, c.requests);
  }
}

// Without a UI callback Excute has to return 0 before its first side effect: no command is
// written, the route stays unbound and no handler is registered. A half-done start would leave
// bindings behind that nobody asked for.
TEST_F(MainActionTest, ExcuteWithoutUiCallbackTouchesNothing) {
  action.SetUICallback(nullptr);
  EXPECT_EQ(action.Excute(), 0);
  EXPECT_TRUE(ctx.writer.calls.empty());
  EXPECT_EQ(route.GetSink(), nullptr);
  EXPECT_EQ(action.GetMsgHandler(), nullptr);
  EXPECT_EQ(hub.HandlerCount(), 0u);
}

// Calling Excute twice must not register a second handler with the hub, or each message would be
// handled twice. The same pointer and a count of 1 show it together.
TEST_F(MainActionTest, SecondExcuteReusesTheMessageHandler) {
  action.Excute();
  CommonMsgHandler* first = action.GetMsgHandler();
  action.Excute();
  EXPECT_EQ(action.GetMsgHandler(), first);
  EXPECT_EQ(hub.HandlerCount(), 1u);
}

// Cancel undoes the bindings of Excute and asks the context to leave the room. The single
// "exitRoom" also shows that the action does not close the sessions itself but leaves that to the
// context.
TEST_F(MainActionTest, CancelLeavesTheRoomAndUnbinds) {
  action.Excute();
  EXPECT_EQ(action.Cancel(), 1);
  EXPECT_EQ(ctx.effects, (Log{"exitRoom"}));
  EXPECT_EQ(route.GetSink(), nullptr);
  EXPECT_EQ(action.GetMsgHandler(), nullptr);
  EXPECT_EQ(hub.HandlerCount(), 0u);
  EXPECT_EQ(action.GetUICallback(), &ui);  // the callback stays
}

// An action that is destroyed without Cancel has to unbind itself, because the route and the hub
// live on and would otherwise keep pointers to a destroyed object.
TEST_F(MainActionTest, DestructionUnbindsTheRoute) {
  {
    // A second action in its own scope, so that its end can be observed. The fixture's action
    // shares the hub and the route but has not run Excute, so the one handler counted below
    // belongs to this object.
    CConfMainAction other(&ctx, &hub);
    other.SetUICallback(&ui);
    other.SetSessionDispatcher(&route);
    other.Excute();
    EXPECT_EQ(hub.HandlerCount(), 1u);
  }
  EXPECT_EQ(route.GetSink(), nullptr);
  EXPECT_EQ(hub.HandlerCount(), 0u);
}

// Events are told apart by session id: those for 7, the id the context reports as the room's
// session, reach the app, while 8 is dropped.
TEST_F(MainActionTest, SessionEventsReachTheAppOnlyForTheRoomSession) {
  action.Excute();
  // Removes the reports that Excute itself makes, so that only the session events are compared.
  ui.log.clear();
  IConfEventCallback& events = action;
  events.OnSessionReconnecting(7);
  events.OnSessionReconnected(7);
  events.OnSessionClosed(8);  // another session
  events.OnSessionClosed(7);
  events.OnSessionCreated(7);  // not answered
  EXPECT_EQ(ui.log, (Log{"Reconnecting(7)", "Reconnected(7)", "Closed(7)"}));
  // Without a callback an event for the right session must be ignored quietly; the size of 3 shows
  // that nothing was added.
  action.SetUICallback(nullptr);
  events.OnSessionClosed(7);
  EXPECT_EQ(ui.log.size(), 3u);
}

TEST_F(MainActionTest, FileEventsArePassedOn) {
  // Excute is not called in this test: the UI callback alone is enough for a file event to be
  // passed on.
  IConfEventCallback& events = action;
  alignas(8) unsigned char storage[11000] = {};
  const FileListItem& file = *reinterpret_cast<const FileListItem*>(storage);  // only carried, never read
  events.OnRenameRep(file, "new.txt", 0);
  EXPECT_EQ(ui.log, (Log{"Rename(new.txt,0)"}));
}

// User 5 has audio channel 3 in state 2 and gets channel 4 in its place. The old channel must be
// closed on the server and its reception stopped, otherwise it would stay open under an id that
// the user list no longer knows.
TEST_F(MainActionTest, AudioInfoReplacementClosesTheOldChannelOfAnotherUser) {
  RoomUserInfo other;
  other.dwUserID = 5;
  other.audioChannel.bID = 3;
  other.audioChannel.bState = 2;
  other.audioChannel.bHasAudio = 1;
  ctx.users.AddUser(other);
  AudioChannel fresh;
  fresh.nOperation = 1;
  fresh.bID = 4;
  fresh.bState = 0;
  fresh.bHasAudio = 1;
  fresh.strName = "mic";
  CVideoChannelManager none;

  action.OnUserAVInfoState(5, true, false, false, fresh, 0, none);

  // The closing command names the old channel 3 with state 0. The new channel 4 must not appear
  // here, since its own state is not changed by this client.
  EXPECT_EQ(ctx.writer.calls, (Log{"WriteUserAudioState(5,3,0)"}));
  EXPECT_EQ(ctx.effects, (Log{"stop:5"}));
  ctx.users.GetUser(5, other);
  // The stored user now carries the new channel with its name, so later audio states are matched
  // against id 4.
  EXPECT_EQ(other.audioChannel.bID, 4);
  EXPECT_EQ(other.audioChannel.strName, "mic");
}

TEST_F(MainActionTest, WatermarkRequestIsAnsweredFromTheLocalUser) {
  // A request with source id 0 gets no answer; the one from 9 below is answered with the local
  // user 100 as the source and 9 as the destination.
  action.OnClientWaterMark(0);
  action.OnClientWaterMark(9);
  EXPECT_EQ(ctx.writer.calls, (Log{"WriteClientWaterMarkRet(100,9)"}));
}

// Follows a remote audio setting through its three steps: the encoder is limited, the app is
// asked, and only on acceptance is the setting applied.
TEST_F(MainActionTest, RemoteAudioParametersAreClampedAndAppliedWhenAccepted) {
  struct Case {
    uint32_t encoder;
    int accept;
    Log notes;
    Log effects;
  };
  // Encoders 8 and 12 both become 6, while 7 passes unchanged. The app already sees the limited
  // value, so what it accepts is what gets applied. In the last case it refuses, which leaves the
  // note but no effect.
  const std::vector<Case> cases = {
      {8, 1, {"SetAudio(enc6,1,2)"}, {"applyAudio:enc6@1"}},
      {12, 1, {"SetAudio(enc6,1,2)"}, {"applyAudio:enc6@1"}},
      {7, 1, {"SetAudio(enc7,1,2)"}, {"applyAudio:enc7@1"}},
      {7, 0, {"SetAudio(enc7,1,2)"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoder);
    ui.log.clear();
    ctx.effects.clear();
    ui.accept = c.accept;
    AudioParam p;
    p.AudioEncoder = c.encoder;
    action.OnSetAudioParam(1, 2, p);
    EXPECT_EQ(ui.log, c.notes);
    EXPECT_EQ(ctx.effects, c.effects);
  }
  // With no app to ask, nobody can accept, so the setting must not be applied.
  action.SetUICallback(nullptr);
  ctx.effects.clear();
  action.OnSetAudioParam(1, 2, AudioParam{});
  EXPECT_TRUE(ctx.effects.empty());
}

// A requested size is replaced by one from a fixed set before the app sees it. Only the width
// varies here, as the height is 10 in each case: 1000 leads to 640x480 and 200 to 352x288. With
// the camera in vertical mode width and height change places, giving 480x640.
TEST_F(MainActionTest, RemoteVideoParametersAreSnappedToTheSizeTable) {
  struct Case {
    uint32_t width;
    uint8_t vertical;
    std::string note;
  };
  const std::vector<Case> cases = {
      {1000, 0, "SetVideo(640x480,csp8)"},
      {1000, 1, "SetVideo(480x640,csp8)"},
      {200, 0, "SetVideo(352x288,csp8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ui.log.clear();
    ctx.effects.clear();
    // Reaches the action through ReadClientConfig, so it has to be set before the parameters
    // arrive.
    ctx.client.CameraVerticalMode = c.vertical;
    VideoParam p;
    p.VideoWidth = c.width;
    p.VideoHeight = 10;
    // Starts at 0 so that the "csp8" in the notes shows the action filling in the colour space
    // itself.
    p.VideoCsp = 0;
    action.OnSetVideoParam(3, 4, false, p);
    EXPECT_EQ(ui.log, (Log{c.note}));
    // Exactly one effect also means that the unchanged QoS switch, false in each case, has not
    // been stored again.
    ASSERT_EQ(ctx.effects.size(), 1u);
    EXPECT_EQ(ctx.effects[0].rfind("applyVideo:", 0), 0u);
    // The message is OnSetVideoParam(3, 4, ...), and "@3" shows that the first of the two ids is
    // handed on to the context.
    EXPECT_NE(ctx.effects[0].find("@3"), std::string::npos);
  }
}

// The QoS switch travels with the video parameters but is handled apart from them: it is stored
// although the app refuses the parameters.
TEST_F(MainActionTest, RemoteQosSwitchIsStoredOnlyWhenItChanges) {
  // Refusing the parameters keeps "applyVideo" out of effects, so anything found there comes from
  // the QoS switch.
  ui.accept = 0;
  // The switch is off already in a fresh NetworkParam, so false is no change and nothing is
  // stored; true below is a change and gives "net:qos1".
  action.OnSetVideoParam(3, 4, false, VideoParam{});
  EXPECT_TRUE(ctx.effects.empty());
  action.OnSetVideoParam(3, 4, true, VideoParam{});
  EXPECT_EQ(ctx.effects, (Log{"net:qos1"}));
  EXPECT_EQ(ctx.net.QOS, 1);
}

// The three requests differ when there is no device: audio and camera stay silent, while video is
// answered with an empty list. The answer swaps the ids, so a request from 1 to 100 goes back as
// (100,1).
TEST_F(MainActionTest, ParameterRequestsWithoutDevices) {
  action.OnAudioParamReq(1, kLocal);   // no audio device: nothing
  action.OnCameraParamReq(1, kLocal);  // no video device: nothing
  action.OnVideoParamReq(1, kLocal);   // answered, without items
  EXPECT_EQ(ctx.writer.calls, (Log{"WriteVideoParamRep(100,1,items0)"}));
}

// Both halves are checked: the value is stored through the context, and the app is told so that it
// can show it.
TEST_F(MainActionTest, OsdValueIsStoredAndShown) {
  action.OnOSDParam(OSDParam{});
  EXPECT_EQ(ctx.effects, (Log{"osd"}));
  EXPECT_EQ(ui.log, (Log{"OSD"}));
}

// Builds a call user as the room would already know it, with an id and the status that the tests
// print as 800. The tests put it into the call list first and then let replies refer to it by its
// number.
CallUserInfo Call(uint32_t id, const std::string& number) {
  CallUserInfo c(number);
  c.dwID = id;
  c.strNickName = "callee" + std::to_string(id);
  c.callStatus = callstatus::kUnavailable;
  return c;
}

// A reply names its users by phone number. Known ones take a status from the result code and,
// unless the result is 0, leave the call list; the app is told in either case.
TEST_F(MainActionTest, InvitationReplySetsStatusFromTheResult) {
  struct Case {
    int32_t result;
    std::string note;
    bool kept;
  };
  // Results from 12289 on map one to one: 12289 gives 808, so 12291 gives 810 and 12296 gives 815.
  // The unknown code 99 gives the same status 802 as success, but with operation 1, and the user
  // is dropped like after any other failure.
  const std::vector<Case> cases = {
      {0, "Invite(555,id3,st802,op2)", true},
      {4097, "Invite(555,id3,st803,op1)", false},
      {12289, "Invite(555,id3,st808,op1)", false},
      {12291, "Invite(555,id3,st810,op1)", false},
      {12296, "Invite(555,id3,st815,op1)", false},
      {99, "Invite(555,id3,st802,op1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // A failed case removes the user from the list, so each case starts again with a fresh entry.
    ctx.calls.Clear();
    ctx.calls.AddCallUser(Call(3, "555"));
    ui.log.clear();
    // Carries only the number and a user id, not the call id 3. The "id3" in the expected note
    // therefore has to come from the stored entry, found by the number.
    CallUserInfo entry("555");
    entry.dwUserID = 40;
    // A number that is not in the list. Its own id 8 is not reported: the note has id 0, status
    // 800 and operation 1, and it is the same whatever the result.
    CallUserInfo unknown("999");
    unknown.dwID = 8;
    action.OnCallInvitationRep(c.result, {entry, unknown});
    EXPECT_EQ(ui.log, (Log{c.note, "Invite(999,id0,st800,op1)"}));
    CallUserInfo stored;
    // Looks the user up by the id 3 it was added with; a result of 0 means it is no longer listed.
    EXPECT_EQ(ctx.calls.GetCallUserByID(3, stored) != 0, c.kept);
    if (c.kept) {
      EXPECT_EQ(stored.callStatus, callstatus::kAccepted);
      EXPECT_EQ(stored.bOp, 2);
    }
  }
}

// The reply is matched by phone number as well. A number that is not listed is ignored without a
// callback, and a known one is reported and then removed.
TEST_F(MainActionTest, HangupReplyRemovesTheCallUser) {
  ctx.calls.AddCallUser(Call(3, "555"));
  action.OnHangupRep(0, CallUserInfo("999"));  // unknown number: nothing
  action.OnHangupRep(0, CallUserInfo("555"));
  EXPECT_EQ(ui.log, (Log{"Hangup(555)"}));
  CallUserInfo stored;
  EXPECT_EQ(ctx.calls.GetCallUserByID(3, stored), 0);
}

// Walks one call user through repeated, unrelated and real status changes, and expects a callback
// only when the stored status becomes a different one.
TEST_F(MainActionTest, CallStatusNotifyChangesOnlyOnARealChange) {
  ctx.calls.AddCallUser(Call(3, "555"));
  action.OnCallStatusNotify(6, "555");  // already 800: nothing
  action.OnCallStatusNotify(9, "555");  // other states: nothing
  // A missing number must be ignored and not used for a lookup.
  action.OnCallStatusNotify(5, nullptr);
  EXPECT_TRUE(ui.log.empty());
  // State 5 moves the user from 800 to 801, which makes the following 6 a real change back to 800.
  // The same 6 was ignored above because the user was at 800 already.
  action.OnCallStatusNotify(5, "555");
  action.OnCallStatusNotify(6, "555");
  EXPECT_EQ(ui.log, (Log{"State(555,st801,op2)", "State(555,st800,op1)"}));
  CallUserInfo stored;
  // The change back to 800 also takes the user out of the list, whereas the ignored 6 at the start
  // left it there.
  EXPECT_EQ(ctx.calls.GetCallUserByID(3, stored), 0);
}


// ---------------------------------------------------------------- end to end

// The app's view of the room, as a bridge would keep it.
class RoomView : public IConfMainNotify {
 public:
  void OnUserEnter(const RoomUserInfo& u) override { log.push_back("Enter(" + std::to_string(u.dwUserID) + ")"); }
  void OnUserOnline(const RoomUserInfo& u) override { log.push_back("Online(" + std::to_string(u.dwUserID) + ")"); }
  void OnUserLeave(uint32_t id) override { log.push_back("Leave(" + std::to_string(id) + ")"); }
  void OnUserKicked(uint32_t id) override { log.push_back("Kicked(" + std::to_string(id) + ")"); }
  void OnUserAudioState(uint32_t id, uint8_t m, uint8_t s) override {
    log.push_back("Audio(" + std::to_string(id) + "," + std::to_string(m) + "," + std::to_string(s) + ")");
  }
  void OnUserVideoState(uint32_t id, uint8_t s, uint32_t ch) override {
    log.push_back("Video(" + std::to_string(id) + "," + std::to_string(s) + "," + std::to_string(ch) + ")");
  }
  void OnChatMsg(const ChatMsgInfo& m) override {
    log.push_back("Chat(" + std::to_string(m.SrcUserID) + "->" + std::to_string(m.DstUserID) + ":" + m.Text + ")");
  }
  void OnSessionClosed(uint16_t) override { log.push_back("SessionClosed"); }
  void OnUserPrivateTalkState(uint32_t opt, uint32_t id, uint32_t peer, uint8_t state, uint8_t) override {
    log.push_back("Talk(" + std::to_string(opt) + "," + std::to_string(id) + "," + std::to_string(peer) + "," +
                  std::to_string(state) + ")");
  }
  void OnSessionReconnecting(uint16_t) override { log.push_back("Reconnecting"); }
  void OnSessionReconnected(uint16_t) override { log.push_back("Reconnected"); }
  // Compares whole entries and searches everything logged since the view was created. An entry
  // seen once stays seen, so a test has to wait for a text that could not have been logged
  // earlier.
  bool Saw(const std::string& entry) const {
    for (const std::string& e : log)
      if (e == entry) return true;
    return false;
  }
  std::vector<std::string> log;
};

// The app's side of the start-up: gathers the results so that a test can wait for the first one,
// and lets it react to each stage.
class StartupDone : public IStartupRoomNotify {
 public:
  void OnActionResult(int32_t r) override { results.push_back(r); }
  void OnState(int32_t stage) override {
    // The hook is optional, and calling an empty std::function would throw.
    if (onState) onState(stage);
  }
  // Answers that no password was entered, so a room that asks for one cannot be joined with this
  // callback.
  bool InputRoomPassword() override { return false; }
  std::vector<int32_t> results;
  std::function<void(int32_t)> onState;
};

// Runs the real start-up and the real in-room action against a server on the same machine.
// EnterRoom brings a client into the room, and Pump keeps the main loop running until a condition
// holds, because everything from the server arrives on later turns.
class MainActionLoopbackTest : public testing_support::RoomFixture {
 protected:
  // A second scripted user, for tests that need someone to enter or leave after this client has
  // joined.
  static constexpr uint32_t kBot2Id = 4343;

  void TearDown() override {
    // The actions go first, the in-room one before the start-up, because both were built on the
    // container's raw pointer and the fixture's own TearDown comes after them.
    main_.reset();
    startup_.reset();
    RoomFixture::TearDown();
  }

  // Full start-up, then the in-room action takes the room session over;
  // inHandOver runs after the start-up let the session go and before the
  // in-room action binds it.
  bool EnterRoom(const std::function<void()>& inHandOver = nullptr,
                 const std::function<void()>& beforeDone = nullptr) {
    startup_ = std::make_unique<CStartupRoomAction>(container_.get());
    // The start-up and the in-room action each have their own route, looked up by state id. Which
    // of them gets the session's events depends on the current state, so the state is set together
    // with the route.
    startup_->SetDispatcher(container_->GetSessionDispatcher(confstate::kStartupRoom));
    startup_->SetUICallback(&startupNotify_);
    container_->GetStateController()->SetCurrentStateID(confstate::kStartupRoom);
    // Installed before the start-up runs so that no stage is missed. The test itself posts the
    // successful join result once the room is set up.
    startupNotify_.onState = [this](int32_t stage) {
      if (stage == startupstage::kRoomSetUp) PostJoinResult(0);
    };
    startup_->SetModeAndExcute(SS_VERIFYUSER | SS_VERIFYROOM | SS_LOGINROOM);
    if (!Pump([&] { return !startupNotify_.results.empty(); })) return false;
    // The first result ends the wait whether it is good or bad; only 0 lets the test go on to the
    // room.
    if (startupNotify_.results.back() != 0) return false;
    // The two hooks mark the two sides of the hand-over: this one runs while the start-up still
    // holds the session, the other after Done has let it go but before the in-room action is there
    // to receive anything.
    if (beforeDone) beforeDone();
    startup_->Done();
    if (inHandOver) inHandOver();
    main_ = std::make_unique<CConfMainAction>(container_.get(), container_->GetHub());
    // Has to come before Excute, which does nothing and returns 0 without a callback.
    main_->SetUICallback(&view_);
    main_->SetSessionDispatcher(container_->GetSessionDispatcher(confstate::kMainRoom));
    // Switches the routing of session events over to the in-room action. Until this line they
    // still go to the start-up's route, which HandOverTest makes use of.
    container_->GetStateController()->SetCurrentStateID(confstate::kMainRoom);
    return main_->Excute() == 1;
  }

  // GetUser returns 0 for an id it does not know; the details it fills in are not needed here.
  bool Listed(uint32_t id) {
    RoomUserInfo u;
    return container_->GetUserManager()->GetUser(id, u) != 0;
  }

  std::unique_ptr<CStartupRoomAction> startup_;
  std::unique_ptr<CConfMainAction> main_;
  StartupDone startupNotify_;
  RoomView view_;
};

TEST_F(MainActionLoopbackTest, ParticipantsSeeEachOthersStatesChatsAndLeaving) {
  // Is in the room before this client joins, so it arrives with the user list and the test waits
  // for its entry there, not for an Enter callback.
  ASSERT_TRUE(server_.EnterScripted(kRoomId, {kBotId, "bot", "Bot", 2, true, 1, {0}, 1}));
  ASSERT_TRUE(EnterRoom());
  ASSERT_TRUE(Pump([&] { return Listed(kBotId); }));

  // Enters after this client, so it has to be announced through the callback as well as put on the
  // list.
  ASSERT_TRUE(server_.EnterScripted(kRoomId, {kBot2Id, "bot2", "Bot Two", 2, true, 1, {0}, 1}));
  ASSERT_TRUE(Pump([&] { return view_.Saw("Enter(" + std::to_string(kBot2Id) + ")"); }));
  EXPECT_TRUE(Listed(kBot2Id));

  ASSERT_TRUE(server_.ScriptedAudioState(kRoomId, kBotId, 0, 2));
  ASSERT_TRUE(Pump([&] { return view_.Saw("Audio(" + std::to_string(kBotId) + ",0,2)"); }));
  RoomUserInfo bot;
  container_->GetUserManager()->GetUser(kBotId, bot);
  // The user list has to follow the callback, otherwise the app would be told one state and read
  // another.
  EXPECT_EQ(bot.audioChannel.bState, 2);

  ASSERT_TRUE(server_.ScriptedVideoState(kRoomId, kBotId, 0, 2));
  ASSERT_TRUE(Pump([&] { return view_.Saw("Video(" + std::to_string(kBotId) + ",2,0)"); }));

  ASSERT_TRUE(server_.ScriptedChat(kRoomId, kBotId, "hello all"));
  // The same call with a receiver gives a private message: its destination is this client's id,
  // while the message to all has 0.
  ASSERT_TRUE(server_.ScriptedChat(kRoomId, kBotId, "just you", anaId_));
  ASSERT_TRUE(Pump([&] {
    return view_.Saw("Chat(" + std::to_string(kBotId) + "->0:hello all)") &&
           view_.Saw("Chat(" + std::to_string(kBotId) + "->" + std::to_string(anaId_) + ":just you)");
  }));

  // This client's own commands go out on the room session and come back.
  EXPECT_EQ(S_OK, main_->UserAudioState(anaId_, 0, 2));
  // Addressed to this client itself, so its return shows the full way: out through the writer,
  // through the server, and back in as a message.
  ChatMsgInfo note;
  note.SrcUserID = anaId_;
  note.DstUserID = anaId_;
  note.Text = "note to self";
  EXPECT_EQ(S_OK, main_->ChatMsg(note));
  // Waits for both answers together, since one turn of the loop may bring only the first.
  ASSERT_TRUE(Pump([&] {
    return view_.Saw("Audio(" + std::to_string(anaId_) + ",0,2)") &&
           view_.Saw("Chat(" + std::to_string(anaId_) + "->" + std::to_string(anaId_) + ":note to self)");
  }));

  // Leaving is reported by a callback, but the entry stays in the list and is only marked offline,
  // as checked below.
  ASSERT_TRUE(server_.LeaveScripted(kRoomId, kBot2Id));
  ASSERT_TRUE(Pump([&] { return view_.Saw("Leave(" + std::to_string(kBot2Id) + ")"); }));
  // Registered users (type 1) stay listed, marked offline.
  RoomUserInfo left;
  ASSERT_NE(container_->GetUserManager()->GetUser(kBot2Id, left), 0);
  EXPECT_EQ(left.bUserState, roomuser::kStateOffline);
}

TEST_F(MainActionLoopbackTest, KickOfAnotherUserKeepsThisClientInTheRoom) {
  ASSERT_TRUE(server_.EnterScripted(kRoomId, {kBotId, "bot", "Bot", 2, true, 1, {0}, 1}));
  ASSERT_TRUE(EnterRoom());
  // Remembered so that the check after the kick proves it is the same session and not a new one
  // opened in its place.
  const uint16_t session = container_->GetMainSessionID();
  ASSERT_NE(session, 0);

  // The second argument is the user who is kicked and the third the one who asked for it; the next
  // test swaps the two.
  ASSERT_TRUE(server_.KickUser(kRoomId, kBotId, anaId_));
  ASSERT_TRUE(Pump([&] { return view_.Saw("Kicked(" + std::to_string(kBotId) + ")"); }));
  EXPECT_EQ(container_->GetMainSessionID(), session);

  // The session still carries the room: a command of ours comes back.
  EXPECT_EQ(S_OK, main_->UserAudioState(anaId_, 0, 2));
  ASSERT_TRUE(Pump([&] { return view_.Saw("Audio(" + std::to_string(anaId_) + ",0,2)"); }));
}

TEST_F(MainActionLoopbackTest, KickOfThisClientClosesItsSessions) {
  ASSERT_TRUE(server_.EnterScripted(kRoomId, {kBotId, "bot", "Bot", 2, true, 1, {0}, 1}));
  ASSERT_TRUE(EnterRoom());
  ASSERT_NE(container_->GetMainSessionID(), 0);

  ASSERT_TRUE(server_.KickUser(kRoomId, anaId_, kBotId));
  ASSERT_TRUE(Pump([&] { return view_.Saw("Kicked(" + std::to_string(anaId_) + ")"); }));
  // Both ids have to be 0 as soon as the callback has been seen, with no further wait: the action
  // closes the login session too, not only the room's.
  EXPECT_EQ(container_->GetMainSessionID(), 0);
  EXPECT_EQ(container_->GetLoginSessionID(), 0);
  // The server learns of the closed session a little later, so this check has to keep the loop
  // running until the user is gone there.
  ASSERT_TRUE(Pump([&] {
    const std::vector<uint32_t> users = server_.RoomUsers(kRoomId);
    return std::find(users.begin(), users.end(), anaId_) == users.end();
  }));
}

TEST_F(MainActionLoopbackTest, ServerVanishingMidRoomIsReportedAndLeavesACleanState) {
  ASSERT_TRUE(server_.EnterScripted(kRoomId, {kBotId, "bot", "Bot", 2, true, 1, {0}, 1}));
  ASSERT_TRUE(EnterRoom());
  ASSERT_NE(container_->GetMainSessionID(), 0);
  // Makes sure that there is a user in the list, so that the count of 0 at the end really shows a
  // clean-up.
  ASSERT_TRUE(Pump([&] { return Listed(kBotId); }));

  // Stops the server without any goodbye from this client, so the end of the session is the only
  // sign it gets.
  server_.Stop();
  // The room's UI hears that the room's session is gone...
  ASSERT_TRUE(Pump([&] { return view_.Saw("SessionClosed"); }));
  // ...and leaving the room from there leaves nothing behind.
  main_->Cancel();
  EXPECT_EQ(container_->GetMainSessionID(), 0);
  EXPECT_EQ(container_->GetLoginSessionID(), 0);
  // Cancel has to empty the user list even though no server is left to confirm the leaving.
  EXPECT_EQ(container_->GetUserManager()->GetUserCount(), 0u);
  // The writer has no session to send on any more.
  EXPECT_NE(S_OK, main_->UserAudioState(anaId_, 0, 2));
}

// Commands that the room server sends while the start-up hands the room
// session to the in-room action (the start-up is done, the in-room action
// binds the session on a later turn of the main loop) all reach the in-room
// action, in order.
class HandOverTest : public MainActionLoopbackTest, public ::testing::WithParamInterface<bool> {};

// Delivers the commands at one of the two moments that EnterRoom offers, by the test parameter,
// and compares the callbacks that the room's view has received when EnterRoom returns.
TEST_P(HandOverTest, CommandsArrivingDuringTheHandOverReachTheRoomInOrder) {
  // An id that the other users in these tests do not have, because the log is filtered by this
  // number at the end.
  constexpr uint32_t kLate = 4545;
  auto frame = [](const std::string& text) {
    // A command as it arrives in the session's data: one 0x00 byte followed by the text.
    std::vector<uint8_t> f{0x00};
    f.insert(f.end(), text.begin(), text.end());
    return f;
  };
  const std::string id = std::to_string(kLate);
  // A user enters, writes, changes the audio state and writes again. The audio command sits
  // between two chat messages so that a replay sorted by kind of command would be noticed.
  const std::vector<std::vector<uint8_t>> arriving = {
      frame("<cmd id=\"6602\"><User><UserID val=\"" + id +
            "\" /><Right val=\"2\" /><UserLevel val=\"0\" /><Name val=\"late\" /><DisplayName val=\"Late\" />"
            "<DataState val=\"0\" /><VNCState val=\"0\" /></User></cmd>"),
      frame("<cmd id=\"6612\"><SrcUserID val=\"" + id +
            "\" /><DstUserID val=\"0\" /><Color val=\"0\" /><Text val=\"first\" /></cmd>"),
      frame("<cmd id=\"6609\"><SrcUserID val=\"" + id + "\" /><UserID val=\"" + id +
            "\" /><Audio><ID val=\"0\" /><State val=\"2\" /></Audio></cmd>"),
      frame("<cmd id=\"6612\"><SrcUserID val=\"" + id +
            "\" /><DstUserID val=\"0\" /><Color val=\"0\" /><Text val=\"second\" /></cmd>"),
  };
  // The state that ran the start-up is still current: the session's events
  // go to its route, as the session handler routes them.
  auto deliver = [&](size_t from, size_t to) {
    // Read at the moment of delivery, when the room session exists; an assertion that fails here
    // leaves only this function, not the whole test.
    const uint16_t session = container_->GetMainSessionID();
    ASSERT_NE(session, 0);
    // Looked up by the current state and not fixed to the start-up, so the commands take the way
    // they would take from the session layer at that moment.
    SessionDispatcher* route =
        container_->GetSessionDispatcher(container_->GetStateController()->GetCurrentStateID());
    for (size_t i = from; i < to; ++i) {
      SESSION_EVENT2 event{};
      event.event = SESSION_EVENT_DATA;
      event.sessionId = session;
      // The event has a pointer to non-const data. The bytes belong to arriving, which outlives
      // the dispatch, so the event itself owns nothing.
      event.data = const_cast<uint8_t*>(arriving[i].data());
      event.length = static_cast<uint32_t>(arriving[i].size());
      route->DispatchEvent(event, container_->GetKeptMainSessionID());
    }
  };
  const bool beforeDone = GetParam();
  if (beforeDone)
    ASSERT_TRUE(EnterRoom(nullptr, [&] { deliver(0, arriving.size()); }));
  else
    ASSERT_TRUE(EnterRoom([&] { deliver(0, arriving.size()); }));
  // The order in which the commands were sent, without the user's entry, which depends on the
  // moment and is added below.
  std::vector<std::string> expected = {"Chat(" + id + "->0:first)", "Audio(" + id + ",0,2)",
                                       "Chat(" + id + "->0:second)"};
  // A user list that reaches the start-up itself fills the room's list (the
  // room starts with it); after the start-up it is the room's entering user.
  if (!beforeDone) expected.insert(expected.begin(), "Enter(" + id + ")");
  // Keeps only entries that contain the late user's id, in their order, so that callbacks about
  // other users do not disturb the comparison.
  std::vector<std::string> seen;
  for (const std::string& e : view_.log)
    if (e.find(id) != std::string::npos) seen.push_back(e);
  EXPECT_EQ(seen, expected);
  // The user has to be on the list in both cases, also when no Enter callback was given.
  EXPECT_TRUE(Listed(kLate));
  // Nothing is kept once the in-room action has taken over.
  EXPECT_FALSE(container_->GetSessionDispatcher(confstate::kStartupRoom)->Holding());
}

// Before the start-up lets the session go (it has entered the room and waits
// for its modules or for the app), and after.
INSTANTIATE_TEST_SUITE_P(Window, HandOverTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Becomes the last part of the test name, which may hold only letters,
                           // digits and underscores and must differ between the two values.
                           return info.param ? std::string("BeforeDone") : std::string("AfterDone");
                         });

// A start-up that is given up keeps nothing for an in-room action.
TEST_F(MainActionLoopbackTest, CancelledStartupKeepsNothing) {
  // The same steps as in EnterRoom up to the first result, but without Done, so the start-up still
  // holds the room session when it is cancelled.
  startup_ = std::make_unique<CStartupRoomAction>(container_.get());
  startup_->SetDispatcher(container_->GetSessionDispatcher(confstate::kStartupRoom));
  startup_->SetUICallback(&startupNotify_);
  container_->GetStateController()->SetCurrentStateID(confstate::kStartupRoom);
  startupNotify_.onState = [this](int32_t stage) {
    if (stage == startupstage::kRoomSetUp) PostJoinResult(0);
  };
  startup_->SetModeAndExcute(SS_VERIFYUSER | SS_VERIFYROOM | SS_LOGINROOM);
  // Waiting for the result makes sure that the cancel hits a start-up that has already entered the
  // room.
  ASSERT_TRUE(Pump([&] { return !startupNotify_.results.empty(); }));
  // Given up here instead of released through Done. Commands kept back for a successor would never
  // be collected, so the route must not hold any afterwards.
  startup_->Cancel();
  EXPECT_FALSE(container_->GetSessionDispatcher(confstate::kStartupRoom)->Holding());
}

// A private-talk change goes through the room server to every client, who
// learns who asked for it.
TEST_F(MainActionLoopbackTest, PrivateTalkReachesTheRoomEndToEnd) {
  ASSERT_TRUE(server_.EnterScripted(kRoomId, {kBotId, "bot", "Bot", 2, true, 1, {0}, 1}));
  ASSERT_TRUE(EnterRoom());
  // The other user's entry is checked at the end, so it has to be there before the talk begins.
  ASSERT_TRUE(Pump([&] { return Listed(kBotId); }));
  EXPECT_EQ(S_OK, main_->UserPrivateTalkState(anaId_, kBotId, 1));
  // The first id is the one who asked and the second the one whose state changes, both this client
  // here; then come the partner and state 1.
  const std::string talk =
      "Talk(" + std::to_string(anaId_) + "," + std::to_string(anaId_) + "," + std::to_string(kBotId) + ",1)";
  ASSERT_TRUE(Pump([&] { return view_.Saw(talk); }));
  RoomUserInfo local;
  ASSERT_NE(container_->GetUserManager()->GetUser(anaId_, local), 0);
  EXPECT_EQ(local.bPrivateTalkState, 1);
  EXPECT_EQ(local.dwPrivateTalkDstUserID, kBotId);
  RoomUserInfo peer;
  ASSERT_NE(container_->GetUserManager()->GetUser(kBotId, peer), 0);
  // One command updates both entries, each pointing at the other, so the partner's state does not
  // need a message of its own.
  EXPECT_EQ(peer.bPrivateTalkState, 1);
  EXPECT_EQ(peer.dwPrivateTalkDstUserID, anaId_);
}

// The room session survives a broken link: the room's UI hears it
// reconnecting and reconnected, and the room goes on on the same session.
TEST_F(MainActionLoopbackTest, RoomSessionReconnectionIsToldAndTheRoomGoesOn) {
  // Sits between the client and the server, so the link can be cut while both ends keep running.
  testing_support::LossyRelay relay(testing_support::RelayKind::Tcp, server_.Port());
  ASSERT_TRUE(relay.ok());
  // Has to be set before EnterRoom: the room session then runs through the relay, and a session
  // opened directly to the server would not notice the break.
  server_.SetRoomServerAddr("tcp:127.0.0.1:" + std::to_string(relay.port()) + ";");
  ASSERT_TRUE(EnterRoom());
  const uint16_t session = container_->GetMainSessionID();
  ASSERT_NE(session, 0);

  // The break ends by itself, so the test only has to keep the loop running until both callbacks
  // have been seen.
  relay.BreakFor(1500);
  ASSERT_TRUE(Pump([&] { return view_.Saw("Reconnecting"); }));
  ASSERT_TRUE(Pump([&] { return view_.Saw("Reconnected"); }));
  ChatMsgInfo note;
  note.SrcUserID = anaId_;
  note.DstUserID = anaId_;
  note.Text = "back again";
  // Sent after the reconnection and addressed to this client, so its return proves that both
  // directions work again.
  EXPECT_EQ(S_OK, main_->ChatMsg(note));
  EXPECT_TRUE(Pump([&] {
    return view_.Saw("Chat(" + std::to_string(anaId_) + "->" + std::to_string(anaId_) + ":back again)");
  }));
  // The same id and no closing callback show that the session was resumed and not replaced, which
  // lets the app go on without joining again.
  EXPECT_EQ(container_->GetMainSessionID(), session);
  EXPECT_FALSE(view_.Saw("SessionClosed"));
}

// A command written while the room session reconnects is accepted by the
// session layer (the write reports success) and arrives once the link is
// back, even when the resend follows an acknowledgement in the same read.
TEST_F(MainActionLoopbackTest, CommandWrittenWhileReconnectingArrives) {
  testing_support::LossyRelay relay(testing_support::RelayKind::Tcp, server_.Port());
  ASSERT_TRUE(relay.ok());
  server_.SetRoomServerAddr("tcp:127.0.0.1:" + std::to_string(relay.port()) + ";");
  ASSERT_TRUE(EnterRoom());
  relay.BreakFor(1500);
  // The message must be written while the link is down, so the test waits for this callback and
  // not merely for the call to BreakFor.
  ASSERT_TRUE(Pump([&] { return view_.Saw("Reconnecting"); }));
  ChatMsgInfo note;
  note.SrcUserID = anaId_;
  note.DstUserID = anaId_;
  note.Text = "sent while away";
  // Success only means that the command was taken over; whether it arrives is shown by the message
  // coming back below.
  EXPECT_EQ(S_OK, main_->ChatMsg(note));
  ASSERT_TRUE(Pump([&] { return view_.Saw("Reconnected"); }));
  // The message may come back in the same turn as the reconnection or later. Saw searches the
  // whole log, so both are accepted.
  EXPECT_TRUE(Pump([&] {
    return view_.Saw("Chat(" + std::to_string(anaId_) + "->" + std::to_string(anaId_) + ":sent while away)");
  }));
}

}  // namespace
