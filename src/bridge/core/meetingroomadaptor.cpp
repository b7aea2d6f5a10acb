/*
 * Connects the application's meeting-room calls to the engine's main room and routes the engine's
 * callbacks back to a weakly held receiver. Commands look up the room afresh through State() and
 * Action(), narrow ids to 32 bits or convert records, and do nothing when no room is reachable.
 * setUICallback installs one callback object on the main room state and the file dispatcher;
 * DetachNotify takes it off, and the destructor then hands it to the hub for deletion. Commands go
 * through m_pAction, while installedOn_ remembers where the callback went, so clearing the first
 * does not lose the second.
 */
#include "bridge/meetingroomadaptor.h"

#include <algorithm>
#include <utility>

#include "bridge/areaconvert.h"
#include "bridge/roomconvert.h"
#include "conference/confdatacontainer.h"
#include "conference/confmainaction.h"
#include "conference/confstate.h"
#include "conference/filenotifydispatcher.h"
#include "conference/msgmgr.h"
#include "sessionmanager/sessionmanager.h"
#include "wmultiavmp/multiavmp.h"

namespace bridge {

namespace {

// checkNetState reads the media loss figures only while the session is in this state; in another
// state it reports 0.
constexpr uint32_t kRoomSessionEstablished = 1;

// Keeps the low 32 bits of an application-side value: 0x100000007 becomes 7. Ids that
// CMeetingRoomNotify widened from 32 bits come back unchanged.
uint32_t RoomArg32(uint64_t value) { return static_cast<uint32_t>(value); }

CConfDataContainer* MeetingRoomBox() { return CConfDataContainer::GetInstance(); }

ChatFont BuildChatFont() {
  ChatFont font;
  font.Height = 14;
  font.Weight = 400;
  font.CharSet = 1;
  font.Quality = 2;
  font.PitchAndFamily = 1;
  font.SetFaceName("微软雅黑");
  return font;
}

// Deletes a released adaptor's callback object on the main thread after
// the hub's messages posted before it: a room's exit step carries the
// callback object it reports to, so the object must outlive that step.
class DeferredNotifyDelete : public MainThreadCall {
 public:
  // Takes sole ownership, so from here on the callback object lives exactly as long as this call
  // object.
  explicit DeferredNotifyDelete(std::unique_ptr<StateNotifyBase> notify) : notify_(std::move(notify)) {}
  // The call deletes itself, and notify_ frees the callback object with it. It must therefore be
  // created with new and not be touched after Run.
  void Run(HandlerMsg&) override { delete this; }

 private:
  std::unique_ptr<StateNotifyBase> notify_;
};

}  // namespace

const ChatFont& ChatFontRecord() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. C++ runs this construction once even when several threads arrive together.
  static const ChatFont font = BuildChatFont();
  return font;
}

// Grades the connection from 5 (no loss) down to 1 by the worse of the two figures. Losses of 3
// and 6 give 6, then (6 + 1) / 2 = 3 in integer division, so level 2. Losses of 1 or 2 give level
// 4, 7 or 8 give level 1, and the cap at 8 keeps larger losses from going below 1.
int32_t NetStateLevel(int32_t upMaxLoss, int32_t downMinLoss) {
  // Loss figures below 0 are not losses.
  const int32_t loss = std::clamp(std::max(upMaxLoss, downMinLoss), 0, 8);
  return 5 - (loss + 1) / 2;
}

MeetingRoomStateAdaptor::MeetingRoomStateAdaptor(std::weak_ptr<MeetingRoomStateDelegate> receiver) {
  setUICallback(std::move(receiver));
}

MeetingRoomStateAdaptor::~MeetingRoomStateAdaptor() {
  if (m_pNotify) {
    // Detaching comes first, while m_pNotify still owns the object, because DetachNotify compares
    // and removes it by address.
    DetachNotify();
    // Messages already queued may still reach the object before it is deleted; without a receiver
    // they end there.
    Notify()->SetReceiver({});
    MsgMgr* hub = MeetingRoomBox()->GetHub();
    if (hub != nullptr) {
      hub->PostCall(new DeferredNotifyDelete(std::move(m_pNotify)));
    } else {
      // Without a hub there is no queue to wait behind, so the object is deleted at once.
      m_pNotify.reset();
    }
  }
  m_pAction = nullptr;
  StateAdaptorDebugLine("MeetingRoomStateAdaptor dealloc +++++++");
}

// Undoes setUICallback: clears the callback on the state and the running room, then leaves the
// file dispatcher. It needs m_pNotify to be set, does not delete the object, and leaves m_pAction
// pointing at installedOn_.
void MeetingRoomStateAdaptor::DetachNotify() {
  CMeetingRoomNotify* notify = Notify();
  // The installation record is kept under the state the object went to,
  // also after resetMeetingRoom forgot that state.
  m_pAction = installedOn_;
  const bool installed = TakeInstalled();
  // The container may have deleted the state since the installation, so the pointer is checked for
  // being live before it is dereferenced.
  if (installedOn_ != nullptr && IsLiveState(confstate::kMainRoom, installedOn_)) {
    auto* state = static_cast<MainRoomConfState*>(installedOn_);
    if (installed) state->SetUICallback(nullptr);
    // The running room keeps the callback it was started with.
    auto* room = dynamic_cast<CConfMainAction*>(state->GetConfMainAction());
    // Cleared only if the room still reports to this object; a callback installed by someone else
    // stays in place. The cast yields null both for no room and for a room of another class.
    if (room != nullptr && room->GetUICallback() == notify) room->SetUICallback(nullptr);
  }
  if (registeredForFiles_) {
    // The flag is cleared even when the dispatcher no longer exists, since there is then nothing
    // left to leave.
    if (FileNotifyDispatcher* files = MeetingRoomBox()->GetFileNotifyDispatcher()) files->RemoveNotify(notify);
    registeredForFiles_ = false;
  }
}

void MeetingRoomStateAdaptor::setUICallback(std::weak_ptr<MeetingRoomStateDelegate> receiver) {
  // The state is fetched only before the first installation. After resetMeetingRoom, installedOn_
  // is still set, so a later call does not attach the adaptor to a state again.
  if (m_pAction == nullptr && installedOn_ == nullptr) m_pAction = FetchState<MainRoomConfState>(confstate::kMainRoom);
  // One callback object serves the adaptor for its whole life; later calls only swap its receiver,
  // so pointers the engine already holds stay valid.
  if (!m_pNotify) m_pNotify = std::make_unique<CMeetingRoomNotify>();
  Notify()->SetReceiver(std::move(receiver));
  // With no state, whether none was found or resetMeetingRoom cleared it, the call ends with just
  // the receiver replaced. A first call that found none can be repeated, and it will look for the
  // state again.
  if (m_pAction == nullptr) return;
  State()->SetUICallback(Notify());
  installedOn_ = m_pAction;
  MarkInstalled();
  // Registered once: the dispatcher calls an object once per registration.
  if (!registeredForFiles_) {
    if (FileNotifyDispatcher* files = MeetingRoomBox()->GetFileNotifyDispatcher()) {
      files->AddNotify(Notify());
      registeredForFiles_ = true;
    }
  }
}

MainRoomConfState* MeetingRoomStateAdaptor::State() const {
  // The container's release replaces the states: a state it deleted is not
  // touched.
  if (m_pAction == nullptr || !IsLiveState(confstate::kMainRoom, m_pAction)) return nullptr;
  return static_cast<MainRoomConfState*>(m_pAction);
}

// Looked up for each command rather than cached, because both the state and its room can change
// between calls. Null means either that no live state is held or that the state has no room now.
IConfMainAction* MeetingRoomStateAdaptor::Action() const {
  MainRoomConfState* state = State();
  return state != nullptr ? state->GetConfMainAction() : nullptr;
}

// ---------------------------------------------------------------- room life

void MeetingRoomStateAdaptor::startMeetingRoom() {
  if (MainRoomConfState* state = State()) state->StartMeetingRoom();
}

// The callback stays installed here, so the exit can still be reported; only the destructor
// detaches it.
void MeetingRoomStateAdaptor::exitMeetingRoom() {
  if (MainRoomConfState* state = State()) state->ExitMeetingRoom();
}

// From here on State() returns null and the commands do nothing. installedOn_ is kept on purpose:
// the destructor needs it to take the callback off.
void MeetingRoomStateAdaptor::resetMeetingRoom() { m_pAction = nullptr; }

// Returns 0 without an established session, otherwise a level from 1 to 5.
int32_t MeetingRoomStateAdaptor::checkNetState() {
  CConfDataContainer* box = MeetingRoomBox();
  ISessionManager2* sessions = box->GetSessionManager();
  if (sessions == nullptr) return 0;
  SESSION_INFO info{};
  // The order matters: info.state is read only after GetSessionInfo succeeded.
  if (FAILED(sessions->GetSessionInfo(box->GetMainSessionID(), &info)) || info.state != kRoomSessionEstablished)
    return 0;
  IMultiAVMP* media = box->GetMultiAVMP();
  // The session is up but there is no media to measure, so the result is the lowest level
  // NetStateLevel can give, not the 0 of a missing session.
  if (media == nullptr) return 1;
  MultiavQosState qos;
  media->GetQosState(&qos);
  return NetStateLevel(qos.nUpMaxLostRate, qos.nDownMinLostRate);
}

// ---------------------------------------------------------------- commands

void MeetingRoomStateAdaptor::CmdMeetingChar(uint64_t duration, const std::string& szContent, int32_t nRollTime,
                                             const Color* /*colorFont*/, int32_t /*size*/) {
  // The caller's colour and size are not forwarded; the engine gets 0 for the last two arguments.
  if (IConfMainAction* room = Action()) room->CmdMeetingChar(RoomArg32(duration), szContent, nRollTime, 0, 0);
}

void MeetingRoomStateAdaptor::CmdSilent() {
  if (IConfMainAction* room = Action()) room->CmdSilent();
}

void MeetingRoomStateAdaptor::VNCControlState(uint64_t dwUserID, uint64_t dwDstUserID, uint8_t bState) {
  if (IConfMainAction* room = Action()) room->VNCControlState(RoomArg32(dwUserID), RoomArg32(dwDstUserID), bState);
}

void MeetingRoomStateAdaptor::ControlCamera(uint64_t dwUserID, uint64_t dwDstUserID, uint8_t bCtrol, uint8_t bMediaID) {
  if (IConfMainAction* room = Action())
    room->ControlCamera(RoomArg32(dwUserID), RoomArg32(dwDstUserID), bCtrol, bMediaID);
}

void MeetingRoomStateAdaptor::AudioParamReq(uint64_t dwUserID, uint64_t dwDstUserID) {
  if (IConfMainAction* room = Action()) room->AudioParamReq(RoomArg32(dwUserID), RoomArg32(dwDstUserID));
}

void MeetingRoomStateAdaptor::VideoParamReq(uint64_t dwUserID, uint64_t dwDstUserID) {
  if (IConfMainAction* room = Action()) room->VideoParamReq(RoomArg32(dwUserID), RoomArg32(dwDstUserID));
}

void MeetingRoomStateAdaptor::SetVVDev(uint64_t dwUserID, uint64_t dwDstUserID, int32_t nVDevIndex) {
  if (IConfMainAction* room = Action()) room->SetVVDev(RoomArg32(dwUserID), RoomArg32(dwDstUserID), nVDevIndex);
}

void MeetingRoomStateAdaptor::CameraParamReq(uint64_t dwUserID, uint64_t dwDstUserID) {
  if (IConfMainAction* room = Action()) room->CameraParamReq(RoomArg32(dwUserID), RoomArg32(dwDstUserID));
}

// The engine's window-state command always uses the new protocol form, so
// the caller's flag has nothing to choose.
void MeetingRoomStateAdaptor::OnWndState(const RoomWndStateObj* state, bool isValidFullMode, bool /*isNewProtocol*/) {
  RoomWndState record;
  // Converted before the room is looked up; a record that cannot be converted sends nothing.
  if (!ToEngineRoomWndState(state, &record)) return;
  if (IConfMainAction* room = Action()) room->OnWndState(record, isValidFullMode ? 1 : 0);
}

void MeetingRoomStateAdaptor::ChatMsg(uint64_t dwUserID, uint64_t dwDstUserID, const Color* dwColor,
                                      const std::string& szText) {
  IConfMainAction* room = Action();
  // Checked before the message is built, so no text is copied when there is no room to take it.
  if (room == nullptr) return;
  ChatMsgInfo msg;
  msg.Text = szText;
  ToEngineColor(dwColor, &msg.Color);
  // The font is the same fixed record for every message; the caller chooses just the text, the
  // colour and the two user ids.
  msg.HasFont = true;
  msg.Font = ChatFontRecord();
  msg.SrcUserID = RoomArg32(dwUserID);
  msg.DstUserID = RoomArg32(dwDstUserID);
  room->ChatMsg(msg);
}

void MeetingRoomStateAdaptor::RoomLock(uint8_t bRoomLock) {
  if (IConfMainAction* room = Action()) room->RoomLock(bRoomLock);
}

void MeetingRoomStateAdaptor::RoomMode(uint8_t bRoomMode) {
  if (IConfMainAction* room = Action()) room->RoomMode(bRoomMode);
}

void MeetingRoomStateAdaptor::RoomRecord(uint8_t bEnableRecord) {
  if (IConfMainAction* room = Action()) room->RoomRecord(bEnableRecord);
}

void MeetingRoomStateAdaptor::UserDataState(uint64_t dwUserID, uint8_t bDataState) {
  if (IConfMainAction* room = Action()) room->UserDataState(RoomArg32(dwUserID), bDataState);
}

void MeetingRoomStateAdaptor::UserVNCState(uint64_t dwUserID, uint8_t bVNCState) {
  if (IConfMainAction* room = Action()) room->UserVNCState(RoomArg32(dwUserID), bVNCState);
}

void MeetingRoomStateAdaptor::UserMediaShare(uint64_t dwUserID, uint8_t bAudioShareID, uint8_t bVideoShareID,
                                             uint8_t bMediaShareState) {
  if (IConfMainAction* room = Action())
    room->UserMediaShare(RoomArg32(dwUserID), bAudioShareID, bVideoShareID, bMediaShareState);
}

void MeetingRoomStateAdaptor::UserAudioOutMute(uint64_t dwUserID, uint8_t bAudioOutMute) {
  if (IConfMainAction* room = Action()) room->UserAudioOutMute(RoomArg32(dwUserID), bAudioOutMute);
}

void MeetingRoomStateAdaptor::UserPrivateTalkState(uint64_t dwUserID, uint64_t dwDstUserID, uint8_t bState) {
  if (IConfMainAction* room = Action()) room->UserPrivateTalkState(RoomArg32(dwUserID), RoomArg32(dwDstUserID), bState);
}

void MeetingRoomStateAdaptor::UserVideoState(uint64_t dwUserID, uint8_t bID, uint8_t bState) {
  if (IConfMainAction* room = Action()) room->UserVideoState(RoomArg32(dwUserID), bID, bState);
}

void MeetingRoomStateAdaptor::UserAudioState(uint64_t dwUserID, uint8_t bID, uint8_t bState) {
  if (IConfMainAction* room = Action()) room->UserAudioState(RoomArg32(dwUserID), bID, bState);
}

void MeetingRoomStateAdaptor::UserAvInfo(uint64_t dwUserID, const AudioChannelObj* audioChannel, int32_t nDefVideoDevID,
                                         const VideoChannelMap* mapVideoChannel) {
  AudioChannel audio;
  CVideoChannelManager::ChannelMap videos;
  // Both conversions must succeed, so the engine does not get audio without its matching video
  // channels. A negative default device id is then passed as its unsigned bit pattern: -1 becomes
  // 4294967295.
  if (!ToEngineAudioChannel(audioChannel, &audio) || !ToEngineVideoChannelMap(mapVideoChannel, &videos)) return;
  if (IConfMainAction* room = Action())
    room->UserAvInfo(RoomArg32(dwUserID), audio, static_cast<uint32_t>(nDefVideoDevID), videos);
}

void MeetingRoomStateAdaptor::UserUpdateInfo(const RoomUserInfoObj* user) {
  RoomUserInfo record;
  // A user record that fails to convert is dropped whole, with no partial update.
  if (!ToEngineRoomUser(user, &record)) return;
  if (IConfMainAction* room = Action()) room->UserUpdateInfo(record);
}

void MeetingRoomStateAdaptor::UserWBMarkState(uint64_t dwUserID, uint8_t bMarkState) {
  if (IConfMainAction* room = Action()) room->UserWBMarkState(RoomArg32(dwUserID), bMarkState);
}

void MeetingRoomStateAdaptor::CloseRoom(int32_t nReason, const std::string& szDesc) {
  // The description goes out as zero-terminated text without a length, so a reader of it stops at
  // the first zero byte inside the string.
  if (IConfMainAction* room = Action()) room->CloseRoom(nReason, szDesc.c_str());
}

void MeetingRoomStateAdaptor::KickUser(uint64_t dwUserID, uint64_t dwKickedUserID) {
  if (IConfMainAction* room = Action()) room->KickUser(RoomArg32(dwUserID), RoomArg32(dwKickedUserID));
}

void MeetingRoomStateAdaptor::InitComplete() {
  if (IConfMainAction* room = Action()) room->InitComplete();
}

void MeetingRoomStateAdaptor::ReqOfflines() {
  if (IConfMainAction* room = Action()) room->ReqOfflines();
}

void MeetingRoomStateAdaptor::LogoutReq(uint64_t dwUserID, uint64_t dwRoomID, const std::string& szRoomSrvNodeID) {
  if (IConfMainAction* room = Action()) room->LogoutReq(RoomArg32(dwUserID), RoomArg32(dwRoomID), szRoomSrvNodeID);
}

void MeetingRoomStateAdaptor::AVMixParamReq() {
  if (IConfMainAction* room = Action()) room->AVMixParamReq();
}

void MeetingRoomStateAdaptor::AckQuickRollCall(uint64_t dwUserID, uint64_t dwDstUserID,
                                               const std::string& guidRollCall) {
  // GUID is a plain struct; the braces give it defined bytes before the conversion writes to it.
  GUID guid{};
  ToEngineGuid(&guidRollCall, &guid);
  if (IConfMainAction* room = Action()) room->AckQuickRollCall(RoomArg32(dwUserID), RoomArg32(dwDstUserID), guid);
}

void MeetingRoomStateAdaptor::ReqChairRight(uint8_t bChairRight, const std::string& szChairPwd) {
  if (IConfMainAction* room = Action()) room->ReqChairRight(bChairRight, szChairPwd.c_str());
}

void MeetingRoomStateAdaptor::RoomEnableChat(uint8_t bEnable) {
  // The byte goes to the engine as given. In the other direction,
  // CMeetingRoomNotify::OnRoomEnableChat reduces its byte to true or false.
  if (IConfMainAction* room = Action()) room->RoomEnableChat(bEnable);
}

void MeetingRoomStateAdaptor::RoomEnableP2PChat(uint8_t bEnable) {
  if (IConfMainAction* room = Action()) room->RoomEnableP2PChat(bEnable);
}

void MeetingRoomStateAdaptor::RoomEnablePubChat(uint8_t bEnable) {
  if (IConfMainAction* room = Action()) room->RoomEnablePubChat(bEnable);
}

void MeetingRoomStateAdaptor::RoomEnableSendFile(uint8_t bEnable) {
  if (IConfMainAction* room = Action()) room->RoomEnableSendFile(bEnable);
}

void MeetingRoomStateAdaptor::RoomEnableSaveWB(uint8_t bEnable) {
  if (IConfMainAction* room = Action()) room->RoomEnableSaveWB(bEnable);
}

void MeetingRoomStateAdaptor::RoomReservePresenterVideo(uint8_t bEnable) {
  if (IConfMainAction* room = Action()) room->RoomReservePresenterVideo(bEnable);
}

void MeetingRoomStateAdaptor::UserEnableChat(uint64_t dwUserID, uint8_t bEnableChat) {
  if (IConfMainAction* room = Action()) room->UserEnableChat(RoomArg32(dwUserID), bEnableChat);
}

void MeetingRoomStateAdaptor::VideoPollPreNotify(uint64_t dwUserID, uint64_t dwVideoUserID, uint8_t bID,
                                                 uint64_t dwRemainTime) {
  // The remaining time is cut to 32 bits and then read as signed. This reverses
  // CMeetingRoomNotify::OnVideoPollPreNotify, which reports -1 as 4294967295: sent back here, that
  // value is -1 again.
  if (IConfMainAction* room = Action())
    room->VideoPollPreNotify(RoomArg32(dwUserID), RoomArg32(dwVideoUserID), bID,
                             static_cast<int32_t>(RoomArg32(dwRemainTime)));
}

void MeetingRoomStateAdaptor::SendInvitationCodeCmd() {
  if (IConfMainAction* room = Action()) room->SendInvitationCodeCmd();
}

}  // namespace bridge
