/*
 * Turns typed calls into session frames: a command method puts its arguments into an XML element,
 * Send adds the session number held in this object, and WriteCmd encodes the element with the one
 * codec and passes the frame to the session manager. Init has to succeed before commands can
 * leave, and SetSessionID chooses where they go; after Release they fail until the next Init. The
 * codec, the session manager pointer and the session number are shared by the commands, so
 * changing one of them affects those that follow. Results come straight back as HRESULT values.
 */
#pragma once
// The conference command writer: builds each outgoing command as a "cmd"
// element and sends it as one frame on a session of the session manager.
#include <cstdint>
#include <string>

#include "conference/cmdframe.h"
#include "conference/confmsgwriter.h"

// Only a pointer to this type is kept here, so a declaration is enough; code that calls through
// the pointer needs the full definition.
struct ISessionManager2;
class TiXmlElement;

// Has to override every pure virtual of IConfMsgWriter to stay constructible, so a new operation
// there needs one here too. Virtual slots follow the order of the interface, so reordering these
// overrides changes nothing for callers that hold an IConfMsgWriter pointer.
class CConfMsgProcessor : public IConfMsgWriter {
 public:
  CConfMsgProcessor();
  // The interface's destructor is virtual, so deleting through an IConfMsgWriter pointer also runs
  // this one and destroys codec_.
  ~CConfMsgProcessor() override;
  // A copy would carry its own session number and binding, so a later SetSessionID or Release on
  // one object would not reach the other.
  CConfMsgProcessor(const CConfMsgProcessor&) = delete;
  CConfMsgProcessor& operator=(const CConfMsgProcessor&) = delete;

  // Binds the writer to the session manager and prepares the frame codec
  // (compression on). False for a null session manager.
  bool Init(ISessionManager2* sessionManager);
  // Unbinds and frees the codec's buffers; commands then fail until Init.
  void Release();

  // Encodes element and sends it on sessionId. S_OK when sent; E_INVALIDARG
  // when the element has no id or does not fit one session packet; E_FAIL
  // when the writer is not bound; otherwise the session layer's failure.
  HRESULT WriteCmd(TiXmlElement& element, uint16_t sessionId);

  // Gives 0 until a session has been set. It is not part of IConfMsgWriter, so code holding only
  // the interface cannot read the number back.
  uint16_t GetSessionID() const { return sessionId_; }

  // IConfMsgWriter
  HRESULT WriteEntranceConfigReq(const ClientIdentityInfo& identity) override;
  HRESULT WriteFrontUserLoginReq(const FrontLoginClientConfig& config, const FrontLoginUserInfo& login) override;
  HRESULT WriteFrontUserLogoutReq() override;
  HRESULT WriteFrontRoomListReq(int32_t getAllList) override;
  // A null preferServer drops the field altogether, unlike the null texts of WriteCloseRoom and
  // WriteReqChairRight, which are still written but empty.
  HRESULT WriteFrontRoomLoginReq(const std::string& roomNodeId, uint32_t roomId, uint32_t roomAppId,
                                 const char* preferServer) override;
  HRESULT WriteFrontRoomLoginOutReq(const std::string& roomNodeId, uint32_t roomId) override;
  // Several neighbours share a type, so swapped arguments compile silently: with room 1001 and
  // user 7, passing 7 before 1001 would log user 1001 into room 7.
  HRESULT WriteLoginReq(int32_t clientType, int32_t terminalType, const std::string& roomSrvNodeId, uint32_t roomId,
                        uint32_t userId, uint32_t shortNumber, const std::string& userName, uint8_t userType,
                        const std::string& token, int32_t verifyMode, const std::string& roomPassword,
                        int32_t lanCode, const LoginCapability& capability) override;
  // The order is the reverse of WriteLoginReq: user, room, node here, but node, room, user there.
  // Both ids are uint32_t, so the compiler does not catch a mix-up.
  HRESULT WriteLogoutReq(uint32_t userId, uint32_t roomId, const std::string& roomSrvNodeId) override;
  HRESULT WriteRoomCmd6528() override;
  HRESULT WriteInitComplete() override;
  // The vector and map types used from here on arrive through confmsgwriter.h, as this header does
  // not include them itself.
  HRESULT WriteSendFileInfo(const std::vector<uint32_t>& dstUsers, const GUID& fileGuid, const std::string& name,
                            uint32_t size, uint32_t checkCode, uint32_t srvAppId,
                            const std::string& srvAddrLink) override;
  HRESULT WriteTransDataReceiveInfo(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid,
                                    int32_t recvState) override;
  HRESULT WriteCmdMeetingChar(uint32_t duration, const std::string& content, int32_t rollTime, int32_t fontColor,
                              int32_t fontSize) override;
  HRESULT WriteRoomCmd6550() override;
  HRESULT WriteCmdSilent() override;
  HRESULT WriteAllowKnockNotify(uint32_t userId, int32_t allow) override;
  HRESULT WriteVNCControlState(uint32_t srcUserId, uint32_t dstUserId, int32_t state) override;
  HRESULT WriteControlCamera(uint32_t srcUserId, uint32_t dstUserId, int32_t cmd, int32_t id) override;
  HRESULT WriteAudioParamReq(uint32_t srcUserId, uint32_t dstUserId) override;
  // confmsgwriter.h only declares AudioDeviceReport, so a caller that fills one must include its
  // definition; the same holds for VideoDeviceReport below.
  HRESULT WriteAudioParamRep(uint32_t srcUserId, uint32_t dstUserId, const AudioDeviceReport& report) override;
  HRESULT WriteSetAudioParam(uint32_t srcUserId, uint32_t dstUserId, const AudioParam& param) override;
  HRESULT WriteVideoParamReq(uint32_t srcUserId, uint32_t dstUserId) override;
  HRESULT WriteVideoParamRep(uint32_t srcUserId, uint32_t dstUserId, const VideoDeviceReport& report) override;
  HRESULT WriteSetVideoParam(uint32_t srcUserId, uint32_t dstUserId, const VideoParam& param,
                             int32_t enableQos) override;
  HRESULT WriteSetVVDev(uint32_t srcUserId, uint32_t dstUserId, int32_t vvDev) override;
  HRESULT WriteCameraParamReq(uint32_t srcUserId, uint32_t dstUserId) override;
  HRESULT WriteCameraParamRep(uint32_t srcUserId, uint32_t dstUserId,
                              const std::vector<DevParamItem>& items) override;
  HRESULT WriteSetCameraParam(uint32_t srcUserId, uint32_t dstUserId, const DevParamItem& item) override;
  HRESULT WriteRightOperation(int32_t operation, int32_t rightType) override;
  HRESULT WriteWndState(const WndLayout& layout, int32_t validFullMode) override;
  // An empty list gives S_FALSE, which the SUCCEEDED macro counts as success. Compare with S_OK to
  // learn whether a frame really left.
  HRESULT WriteWndStateList(const std::vector<WndLayout>& layouts, int32_t validFullMode) override;
  HRESULT WriteChatMsg(const ChatMsgInfo& msg) override;
  HRESULT WriteChatCheckResult(const ChatMsgInfo& msg, int32_t checkResult) override;
  HRESULT WriteRoomLock(int32_t lock) override;
  HRESULT WriteRoomMode(int32_t mode) override;
  HRESULT WriteRoomRecord(int32_t enableRecord) override;
  HRESULT WriteUserDataState(uint32_t userId, int32_t dataState) override;
  HRESULT WriteUserVNCState(uint32_t userId, int32_t vncState, int32_t vncAudioId) override;
  HRESULT WriteUserMediaShare(uint32_t userId, int32_t audioShareId, int32_t videoShareId,
                              int32_t mediaShareState) override;
  HRESULT WriteUserAudioOutMute(uint32_t userId, int32_t mute) override;
  HRESULT WriteUserPrivateTalkState(uint32_t userId, uint32_t dstUserId, int32_t state) override;
  HRESULT WriteUserVideoState(uint32_t userId, uint32_t channelId, int32_t state) override;
  HRESULT WriteUserAudioState(uint32_t userId, uint32_t channelId, int32_t state) override;
  HRESULT WriteUserAvInfo(uint32_t userId, const AudioChannel& audio, uint32_t defVideoDevId,
                          const std::map<uint32_t, VideoChannel>& videos) override;
  HRESULT WriteUserVideoInfo(uint32_t userId, const VideoChannel& video) override;
  HRESULT WriteUserAudioInfo(uint32_t userId, const AudioChannel& audio) override;
  HRESULT WriteUserVideoInfoEx(uint32_t userId, const VideoChannel& video, uint32_t defVideoDevId) override;
  HRESULT WriteUserUpdateInfo(const RoomUserInfo& info) override;
  HRESULT WriteUserWBMarkState(uint32_t userId, int32_t wbMarkState) override;
  HRESULT WriteKickUser(uint32_t userId) override;
  HRESULT WriteReqOfflines() override;
  HRESULT WriteAVMixParamReq() override;
  HRESULT WriteSetAVMixParam(int32_t useDefaults, const AudioMixParam& audio, const VideoMixParam& video) override;
  HRESULT WriteSetOSDParam(const OSDParam& osd) override;
  HRESULT WriteCloseRoom(int32_t reason, const char* description) override;
  HRESULT WriteStartQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const GUID& guid,
                                  int32_t duration) override;
  HRESULT WriteStopQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                 const GUID& guid) override;
  // Answers one user where the start and stop commands take a list. Besides srcUserId, guid is the
  // only argument common to all three, so pass the one the roll call was started with.
  HRESULT WriteAckQuickRollCall(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid) override;
  HRESULT WriteReqChairRight(int32_t chairRight, const char* chairPwd) override;
  HRESULT WriteRoomEnableChatMsgCheck(int32_t enable) override;
  HRESULT WriteRoomEnableChat(int32_t enable) override;
  HRESULT WriteRoomEnableP2PChat(int32_t enable) override;
  HRESULT WriteRoomEnablePubChat(int32_t enable) override;
  HRESULT WriteRoomEnableSendFile(int32_t enable) override;
  HRESULT WriteRoomEnableSaveWB(int32_t enable) override;
  HRESULT WriteRoomReservePresenterVideo(int32_t enableKeepVideo) override;
  HRESULT WriteRoomEnableVoiceMotivation(int32_t enable) override;
  HRESULT WriteUserEnableChat(uint32_t userId, int32_t enable) override;
  HRESULT WriteVideoPollPreNotify(uint32_t srcUserId, uint32_t userId, int32_t mediaId, int32_t remainTime) override;
  HRESULT WriteStartVote(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers, const CVoteInfo& vote) override;
  // Carries only the vote's id, as WriteCloseVote does, while WriteStartVote and
  // WriteBrdVoteResult take the whole CVoteInfo.
  HRESULT WriteStopVote(uint32_t srcUserId, uint32_t voteId) override;
  HRESULT WriteCloseVote(uint32_t srcUserId, uint32_t voteId) override;
  HRESULT WriteBrdVoteResult(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                             const CVoteInfo& vote) override;
  // giveUp is separate from answers, so a caller can tell giving up apart from an empty answer
  // list.
  HRESULT WriteVoteResult(uint32_t srcUserId, uint32_t dstUserId, uint32_t voteId, bool giveUp,
                          const VoteResultList& answers) override;
  HRESULT WriteCreateGroupRoom(const std::vector<GroupRoomInfo>& rooms) override;
  // The map holds each user id once, so a user cannot be given two rights in one request; the
  // vector of WriteEnterMainRoomReq can repeat an id.
  HRESULT WriteEnterGroupRoomReq(uint32_t roomId, const std::map<uint32_t, uint32_t>& userRights) override;
  HRESULT WriteEnterMainRoomReq(const std::vector<uint32_t>& users) override;
  HRESULT WriteUserGroupState(uint32_t userId, int32_t groupState) override;
  // The sessionId parameter is the target here, not the sessionId_ member. Routing this command
  // through Send would put it on the writer's own session, so it needs WriteCmd with the
  // parameter.
  HRESULT WriteCloseGroupRoom(const std::vector<uint32_t>& roomIds, uint16_t sessionId) override;
  HRESULT WriteClientWaterMark(uint32_t srcUserId) override;
  HRESULT WriteClientWaterMarkRet(uint32_t srcUserId, uint32_t dstUserId) override;
  HRESULT WriteWaterMarkStat(int32_t waterMarkState, int32_t timer) override;
  HRESULT WriteUserWndState(uint32_t srcUserId, uint32_t dstUserId, const std::vector<WndLayout>& layouts) override;
  // As with WriteWndStateList, S_FALSE for an empty list passes a SUCCEEDED test although no call
  // was requested.
  HRESULT WriteCallInvitation(const std::vector<CallUserInfo>& users, int32_t callType) override;
  HRESULT WriteHangup(const std::vector<CallUserInfo>& users, int32_t callType) override;
  HRESULT WriteGetInvitationList(uint32_t callerUserId, uint32_t roomId, int32_t callType) override;
  HRESULT WriteRoomH323VideoParam(int32_t videoMode, int32_t videoNum) override;
  HRESULT WriteVideoPolling(uint32_t srcUserId, uint32_t dstUserId,
                            const std::vector<VideoPollingEntry>& entries) override;
  // Returns nothing, so a number the session manager does not know cannot be reported here. Call
  // it before the commands meant for that session; WriteCloseGroupRoom is unaffected.
  void SetSessionID(uint16_t sessionId) override;
  // Its answer 0 equals S_OK, yet no frame is sent. Removing its declaration from the interface
  // would shift the slot of WriteInvitationCodeReq for callers built against the old layout.
  HRESULT WriteReserved() override;
  HRESULT WriteInvitationCodeReq() override;

 private:
  // Sends element on the writer's own session.
  HRESULT Send(TiXmlElement& element) { return WriteCmd(element, sessionId_); }
  // Lets a command pass a temporary element directly, which the overload above cannot bind.
  // Inside, element has a name and is therefore an lvalue, so it fits WriteCmd's plain reference;
  // the temporary lives until the whole call expression ends.
  HRESULT Send(TiXmlElement&& element) { return WriteCmd(element, sessionId_); }
  // "%s:%d" of the remote address of the writer's session; false when the
  // session manager knows no such session.
  bool GetLoginServerAddr(std::string* out, bool* emptyIp);
  // Prints element in compact form for a log line.
  static std::string PrintForLog(const TiXmlElement& element);

  // Held by value, which is why cmdframe.h is included rather than its class declared. Init
  // prepares it and Release frees its buffers, so encoding belongs between those two calls.
  ConfMsgFrameCodec codec_;
  // Null marks the unbound state, in which WriteCmd answers E_FAIL.
  ISessionManager2* sessionManager_ = nullptr;
  // Read by Send at the moment of each call, so a change applies from the next command on.
  uint16_t sessionId_ = 0;
};
