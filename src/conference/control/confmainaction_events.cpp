// The in-room action's handlers of room events that change the room's user
// list or the current room's switches. Each handler reads a copy of the
// user's record, changes it and writes it back; an event about a user the
// list does not hold changes nothing and does not reach the app.
#include <string>
#include <vector>

#include "conference/callusermanager.h"
#include "conference/confconfig.h"
#include "conference/confdataaccess.h"
#include "conference/conflog.h"
#include "conference/confmainaction.h"
#include "conference/usermanager.h"
#include "mediacommon/audiodevice.h"

namespace {

// The value 2 alone counts as open; every other audio state is treated as not open by the tests in
// this file.
constexpr uint8_t kAudioOpen = 2;
// In this file private-talk state 0 means over, 1 asked and 2 done. Only in state 2 does the talk
// take over which audio is received.
constexpr uint8_t kPrivateTalkDone = 2;
constexpr uint8_t kPrivateTalkAsked = 1;
// When the local user's terminal has this type, data states sent for the linked user are applied
// to the local user instead; see OnUserDataState.
constexpr uint32_t kLinkedTerminalType = 6;
// A channel change whose operation is none of these three values leaves that channel's data in the
// record as it was.
constexpr uint32_t kAvOperationAdd = 1;
constexpr uint32_t kAvOperationModify = 2;
constexpr uint32_t kAvOperationRemove = 3;

bool AudioOpen(const RoomUserInfo& user) { return user.audioChannel.bState == kAudioOpen; }

}  // namespace

// The client config is read again on each call, so a changed mode takes effect at the next event.
// Without a context the answer is false, which callers treat as a room where users are received
// one by one.
bool CConfMainAction::IsMixMode() {
  if (ctx_ == nullptr) return false;
  ClientConfig config;
  ctx_->ReadClientConfig(&config);
  // The server mixes the room's audio, so single users' streams are not taken.
  return config.ClientMode == 2 || config.ClientMode == 3;
}

// With no user manager nobody counts as local, so a false result does not prove that the user is
// remote.
bool CConfMainAction::IsLocalUser(uint32_t userId) {
  IUserManager* users = Users();
  return users != nullptr && users->GetLocalUserID() == userId;
}

void CConfMainAction::OnDeptListNotify(const std::vector<ConfNodeInfo>& depts, bool end) {
  // The batch and its end flag are handed on as they came; nothing is collected here and the app
  // is not called.
  if (IUserManager* users = Users()) users->AddDeptNodeList(depts, end);
}

// Each received user is stored first, then heard if already talking, and reported to the app last.
// A user already in the list is overwritten as a whole and reported as online, not as entering;
// this is the path of a type 1 user who left, stayed listed and comes back.
void CConfMainAction::OnUserEnter(const std::vector<RoomUserInfo>& list) {
  IUserManager* users = Users();
  if (users == nullptr) return;
  CONF_LOG(1, "OnUserEnter:(%d)(%d).", static_cast<int>(list.size()), static_cast<int>(users->GetUserCount()));
  const bool mix = IsMixMode();
  for (const RoomUserInfo& received : list) {
    const uint32_t id = received.dwUserID;
    RoomUserInfo current;
    // This must be asked before the record is stored, since afterwards every user would look
    // known.
    const bool known = users->GetUser(id, current) != 0;
    if (known) {
      users->ModifyUser(id, received);
    } else {
      users->AddUser(received);
    }
    current = received;
    if (AudioOpen(received) && ctx_->HasMediaProcessor() && !mix && !IsLocalUser(id)) {
      ctx_->StartRecvUserAudio(id);
      // The record is read again after the start so that the app gets it as it stands then, not as
      // it was received.
      users->GetUser(id, current);
    }
    if (known) {
      if (ui_ != nullptr) ui_->OnUserOnline(current);
    } else {
      if (ui_ != nullptr) ui_->OnUserEnter(current);
      const uint32_t linked = users->GetLinkedUserID();
      // The linked user may arrive already holding a data state. It is replayed as an event so
      // that OnUserDataState can redirect it to the local user where the terminal type asks for
      // that. A linked ID of 0 means there is none.
      if (linked != 0 && linked == id) OnUserDataState(id, current.bDataState);
    }
  }
}

void CConfMainAction::HearUsersAlreadyTalking() {
  // The users listed before this action took the room (the room's user list
  // arrives with the login) carry their audio state: those already talking
  // are heard from the start, as if they had entered now.
  IUserManager* users = Users();
  // These are the same conditions OnUserEnter applies to a newcomer: a media processor, no mixing
  // by the server, open audio and not the local user.
  if (users == nullptr || !ctx_->HasMediaProcessor() || IsMixMode()) return;
  RoomUserList listed;
  users->GetUserList(listed, 0);
  for (const RoomUserInfo& user : listed) {
    if (AudioOpen(user) && !IsLocalUser(user.dwUserID)) ctx_->StartRecvUserAudio(user.dwUserID);
  }
}

// The copy of the record is taken before anything changes, because the audio state and the user
// type are still needed after the user is marked offline.
void CConfMainAction::OnUserLeave(uint32_t userId) {
  IUserManager* users = Users();
  if (users == nullptr) return;
  CONF_LOG(1, "OnUserLeave:%u; (%d).", userId, static_cast<int>(users->GetUserCount()));
  RoomUserInfo user;
  if (users->GetUser(userId, user) == 0) return;
  if (AudioOpen(user) && ctx_->HasMediaProcessor()) ctx_->StopRecvUserAudio(userId);
  users->ModifyUserOffline(userId);
  // The app is told while the user is still in the list, so its handler can look the record up;
  // removing the user first would take that away.
  if (ui_ != nullptr) ui_->OnUserLeave(userId);
  // Users of type 1 stay listed, marked offline.
  if (user.bUserType != 1) users->RemoveUser(userId);
}

// The record is only looked up, to ignore users who are not listed, and is neither changed nor
// removed here. For the local user both sessions are closed before the app hears of it.
void CConfMainAction::OnUserKicked(uint32_t /*kickId*/, uint32_t userId) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  // Only the kicked client leaves; another user's removal is the server's.
  if (IsLocalUser(userId)) {
    ctx_->CloseMainSession();
    ctx_->CloseLoginSession();
  }
  if (ui_ != nullptr) ui_->OnUserKicked(userId);
}

// Audio, video channels and default device are three independent parts of one message. Each is
// merged into the same copy of the record, which is written back once at the end, so the app gets
// one call however many parts changed.
void CConfMainAction::OnUserAVInfoState(uint32_t userId, bool hasAudio, bool videoChanged, bool hasDefVideoDev,
                                        const AudioChannel& audio, uint32_t defVideoDevId,
                                        const CVideoChannelManager& videoChannels) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  const bool local = IsLocalUser(userId);
  if (hasAudio) {
    CONF_LOG(1, "CConfMainAction::OnUserAVInfoState,UserID = %d,HasAudio = %d,Operation = %d,MediaID = %d.",
             static_cast<int>(userId), static_cast<int>(audio.bHasAudio), static_cast<int>(audio.nOperation),
             static_cast<int>(audio.bID));
    const uint32_t op = audio.nOperation;
    // This tests the old record, so it has to run before the copy is changed below. Adding or
    // removing a channel ends the stream being received; a modify lets it run on.
    if (!local && AudioOpen(user) && (op == kAvOperationAdd || op == kAvOperationRemove)) {
      ctx_->StopRecvUserAudio(userId);
    }
    if (op == kAvOperationRemove) {
      user.audioChannel.bHasAudio = 0;
    } else if (op == kAvOperationModify) {
      // Only the name, operation and ID are taken over. The audio state and source ID stay, so a
      // user who is talking still counts as open after a modify.
      user.audioChannel.strName = audio.strName;
      user.audioChannel.nOperation = audio.nOperation;
      user.audioChannel.bID = audio.bID;
    } else if (op == kAvOperationAdd) {
      if (!local && AudioOpen(user)) {
        // The ID sent is the one of the channel being replaced, which is why this comes before the
        // assignment below. With old ID 1 open and new ID 2 arriving, state 0 is written for ID 1,
        // and the record then holds ID 2.
        if (IConfMsgWriter* writer = Writer()) writer->WriteUserAudioState(userId, user.audioChannel.bID, 0);
      }
      // The assignment replaces the whole channel, including its state, so the source ID already
      // known has to be saved and put back.
      const uint32_t keptSource = user.audioChannel.dwSourceID;
      user.audioChannel = audio;
      user.audioChannel.dwSourceID = keptSource;
    }
  }
  if (videoChanged) {
    for (const auto& [channelId, change] : videoChannels.GetChannelMap()) {
      if (change.nOperation == kAvOperationAdd) {
        VideoChannel added = change;
        // A new channel starts in state 0 whatever the message says; a later OnUserVideoState sets
        // its real state.
        added.bState = 0;
        user.vclMgr.AddChannel(added);
      } else if (change.nOperation == kAvOperationModify) {
        // A modify is applied only when the message carries no default video device; otherwise
        // only the default device ID below is taken from it, along with any adds and removes.
        if (!hasDefVideoDev) user.vclMgr.ModifyChannel(channelId, change);
      } else if (change.nOperation == kAvOperationRemove) {
        user.vclMgr.RemoveChannel(channelId);
      }
    }
  }
  if (hasDefVideoDev) user.nDefVideoDevID = defVideoDevId;
  users->ModifyUser(userId, user);
  if (ui_ != nullptr) ui_->OnUserAVInfoState(userId);
}

// The new state is always recorded, even when no stream is started or stopped because of a private
// talk. ProcessPrivateTalkChange relies on this: when the talk ends it picks the users to hear by
// their recorded states.
void CConfMainAction::OnUserAudioState(uint32_t userId, uint8_t channelId, uint8_t state) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  CONF_LOG(1, "OnUserAudioState,UserID = %d,HasAudio = %d,MediaID = %d,State = %d.", static_cast<int>(userId),
           static_cast<int>(user.audioChannel.bHasAudio), static_cast<int>(channelId), static_cast<int>(state));
  // The old state is kept because a stop is only due if the audio was open before: going from 2 to
  // 0 stops the stream, going from 1 to 0 does nothing.
  const uint8_t previous = user.audioChannel.bState;
  user.audioChannel.bState = state;
  users->ModifyUser(userId, user);

  RoomUserInfo local;
  // If the local record cannot be read, the event is handled as if no private talk were running.
  const bool haveLocal = users->GetLocalUser(local) != 0;
  // During a finished private talk the talk itself decides whose audio plays.
  if (!haveLocal || local.bPrivateTalkState != kPrivateTalkDone) {
    CONF_LOG(1, "OnUserAudioState,UserID = %d,bPrivateTalkState is not Done.", static_cast<int>(userId));
    // The local user's own audio is never received back; opening or closing it only adds the user
    // to the audio energy list or takes them off it. This also holds in mix mode, which is checked
    // only for other users.
    if (IsLocalUser(userId)) {
      if (state == kAudioOpen) {
        ctx_->AudioEnergyAddUser(user);
      } else {
        ctx_->AudioEnergyRemoveUser(userId);
      }
    } else if (!IsMixMode()) {
      CONF_LOG(1, "OnUserAudioState,!bMixMode.");
      if (state == kAudioOpen) {
        CONF_LOG(1, "OnUserAudioState,bAudioState == STATE_DONE.");
        ctx_->StartRecvUserAudio(userId);
      } else if (previous == kAudioOpen) {
        CONF_LOG(1, "OnUserAudioState,bAudioState != STATE_DONE.");
        ctx_->StopRecvUserAudio(userId);
      }
    }
  }
  if (ui_ != nullptr) ui_->OnUserAudioState(userId, channelId, state);
}

// On a linked terminal the event is moved from the linked user to the local one before the lookup.
// From there on the record, the whiteboard right and the app's call all use the local ID, and the
// linked user's own record is left alone.
void CConfMainAction::OnUserDataState(uint32_t userId, uint8_t state) {
  IUserManager* users = Users();
  if (users == nullptr) return;
  RoomUserInfo local;
  if (users->GetLocalUser(local) != 0 && local.TerminalType == kLinkedTerminalType) {
    const uint32_t linked = users->GetLinkedUserID();
    if (linked != 0 && userId == linked) userId = users->GetLocalUserID();
  }
  RoomUserInfo user;
  if (users->GetUser(userId, user) == 0) return;
  user.bDataState = state;
  users->ModifyUser(userId, user);
  if (IsLocalUser(userId)) ctx_->UpdateLocalWBRight();
  if (ui_ != nullptr) ui_->OnUserDataState(userId, state);
}

void CConfMainAction::OnUserVideoState(uint32_t userId, const CVideoChannelManager& channels) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  const auto& states = channels.GetChannelMap();
  // Only channels already in the record get a new state; the message cannot add any. With channels
  // 0 and 1 in the record and 1 and 2 in the message, only 1 changes, but the app is told about
  // both 1 and 2.
  for (auto& [channelId, channel] : user.vclMgr.ChannelsForUpdate()) {
    auto it = states.find(channelId);
    if (it != states.end()) channel.bState = it->second.bState;
  }
  users->ModifyUser(userId, user);
  if (ui_ == nullptr) return;
  for (const auto& [channelId, channel] : states) ui_->OnUserVideoState(userId, channel.bState, channelId);
}

void CConfMainAction::OnUserVNCState(uint32_t userId, uint8_t state) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  user.bVNCState = state;
  users->ModifyUser(userId, user);
  if (ui_ != nullptr) ui_->OnUserVNCState(userId, state);
}

void CConfMainAction::OnUserVNCAudioState(uint32_t userId, uint8_t audioId) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  user.bVNCAudioID = audioId;
  users->ModifyUser(userId, user);
  if (ui_ != nullptr) ui_->OnUserVNCAudioState(userId, audioId);
}

void CConfMainAction::OnUserMediaShare(uint32_t srcUserId, uint32_t userId, uint8_t audioShareId,
                                       uint8_t videoShareId, uint8_t state) {
  // This client asked for it and already shows it.
  if (IsLocalUser(srcUserId)) return;
  // The check above looks at srcUserId, while the record belongs to userId. A share that another
  // user requests for the local user is therefore still recorded and reported.
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  user.bAudioShareID = audioShareId;
  user.bVideoShareID = videoShareId;
  user.bMediaShareState = state;
  users->ModifyUser(userId, user);
  if (ui_ != nullptr) ui_->OnUserMediaShare(srcUserId, userId, audioShareId, videoShareId, state);
}

void CConfMainAction::OnUserAudioOutMute(uint32_t userId, uint8_t mute) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  user.bAudioOutMute = mute;
  users->ModifyUser(userId, user);
  if (IsLocalUser(userId)) {
    // Only the local user's flag touches playback on this machine; for others it is just recorded.
    // Any nonzero value mutes.
    if (IAudioDevice* device = ctx_->GetAudioDevice()) device->SetPlaySoftMute(mute != 0);
  }
  if (ui_ != nullptr) ui_->OnUserAudioOutMute(userId, mute);
}

void CConfMainAction::OnUserPrivateTalkState(uint32_t optUserId, uint32_t userId, uint32_t dstUserId,
                                             uint8_t state) {
  // The app gets two calls per change: this one as soon as it arrives, and OnUserPrivateTalkState
  // once it is applied.
  const PrivateTalkChange change{optUserId, userId, dstUserId, state};
  if (ui_ != nullptr) ui_->OnProcessUserPrivateTalkState(change);
  // Whether the queue was empty tells if this call must drain it. The change being applied stays
  // at the front until it is finished, so a nested call finds the queue filled, appends and
  // returns. If B arrives while A is applied, the queue is A, B; A is popped and the outer loop
  // then takes B.
  const bool wasEmpty = privateTalkQueue_.empty();
  privateTalkQueue_.push_back(change);
  // A change that arrives while one is being applied waits its turn.
  if (!wasEmpty) return;
  while (!privateTalkQueue_.empty()) {
    // A copy is used because the queue may be changed while the change is being applied, which
    // could leave a reference dangling.
    const PrivateTalkChange front = privateTalkQueue_.front();
    ProcessPrivateTalkChange(front);
    // The queue is tested again because it may have been emptied during the call, and pop_front on
    // an empty queue is undefined.
    if (!privateTalkQueue_.empty()) privateTalkQueue_.pop_front();
  }
}

void CConfMainAction::ProcessPrivateTalkChange(const PrivateTalkChange& change) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(change.dwUserID, user) == 0) return;
  // The old state and peer are saved before they are overwritten: they decide whether a talk has
  // really ended and whose stream to stop, and the old state is also passed to the app.
  const uint8_t previousState = user.bPrivateTalkState;
  const uint32_t previousPeer = user.dwPrivateTalkDstUserID;
  user.bPrivateTalkState = change.bState;
  user.dwPrivateTalkDstUserID = change.dwPeerUserID;
  users->ModifyUser(change.dwUserID, user);

  const bool local = IsLocalUser(change.dwUserID);
  // When the local user is the one asked about, the peer's record is set to mirror it, so both
  // point at each other. A peer who is not listed is skipped.
  if (change.bState == kPrivateTalkAsked && local) {
    RoomUserInfo peer;
    if (users->GetUser(change.dwPeerUserID, peer) != 0) {
      peer.bPrivateTalkState = kPrivateTalkAsked;
      peer.dwPrivateTalkDstUserID = change.dwUserID;
      users->ModifyUser(change.dwPeerUserID, peer);
    }
  }
  // Only leaving state 2 restores the room's audio. Going from 1 to 0 means the talk never took
  // over the streams, so there is nothing to undo.
  if (!IsMixMode() && change.bState == 0 && local && previousState == kPrivateTalkDone) {
    // The talk is over: hear the room again instead of the one peer.
    ctx_->StopRecvUserAudio(previousPeer);
    RoomUserList online;
    users->GetUserList(online, userfilter::kWithLocal);
    for (const RoomUserInfo& other : online) {
      // The peer was stopped before this loop, so a peer whose audio is still open is started
      // again along with the others; stopping afterwards would silence them.
      if (AudioOpen(other) && other.dwUserID != users->GetLocalUserID()) ctx_->StartRecvUserAudio(other.dwUserID);
    }
  }
  if (ui_ != nullptr) {
    ui_->OnUserPrivateTalkState(change.dwRequesterID, change.dwUserID, change.dwPeerUserID, change.bState,
                                previousState);
  }
}

// Five personal fields are copied into the stored record, so states such as audio or rights
// survive the update. The app receives the message's own data, not the merged record.
void CConfMainAction::OnUserUpdateInfo(const RoomUserInfo& info) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(info.dwUserID, user) == 0) return;
  user.bSex = info.bSex;
  user.strNickName = info.strNickName;
  user.strTel = info.strTel;
  user.strMobile = info.strMobile;
  user.strEMail = info.strEMail;
  users->ModifyUser(info.dwUserID, user);
  RoomUserInfo shown = info;
  if (CCallUserManager* calls = ctx_->CallUsers()) {
    CallUserMap all;
    calls->GetAllCallUsers(all);
    for (const auto& [callId, call] : all) {
      // The call list is keyed by call ID, so the user has to be searched for. The first match
      // gets the new name and sex, and the app is shown that user as a telephone terminal; the
      // stored record keeps its terminal type.
      if (call.dwUserID != info.dwUserID) continue;
      calls->UpdateNickName(callId, info.strNickName, info.bSex);
      shown.TerminalType = roomuser::kTerminalTelephone;
      break;
    }
  }
  if (ui_ != nullptr) ui_->OnUserUpdateInfo(shown);
}

void CConfMainAction::OnUserWBMarkState(uint32_t userId, uint8_t state) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  user.bWBMarkState = state;
  users->ModifyUser(userId, user);
  // A mark change does not touch the whiteboard right of a local user who is the presenter.
  // OnUserRight has no such exception.
  if (IsLocalUser(userId) && user.bDataState != roomuser::kDataPresenter) ctx_->UpdateLocalWBRight();
  if (ui_ != nullptr) ui_->OnUserWBMarkState(userId, state);
}

void CConfMainAction::OnUserRight(uint32_t userId, uint8_t right) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  user.bUserRight = right;
  users->ModifyUser(userId, user);
  if (IsLocalUser(userId)) ctx_->UpdateLocalWBRight();
  if (ui_ != nullptr) ui_->OnUserRight(userId, right);
}

void CConfMainAction::OnUserEnableChat(uint32_t userId, bool enabled) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  // The flag is stored as 1 or 0, and the app is given that stored value.
  user.bEnableChat = enabled ? 1 : 0;
  users->ModifyUser(userId, user);
  if (ui_ != nullptr) ui_->OnUserEnableChat(userId, user.bEnableChat);
}

void CConfMainAction::OnEnableOnlineInvitation(uint32_t userId, bool enabled) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  user.bEnableOnlineInvitation = enabled ? 1 : 0;
  users->ModifyUser(userId, user);
  if (ui_ != nullptr) ui_->OnEnableOnlineInvitation(userId, user.bEnableOnlineInvitation);
}

// ---------------------------------------------------------------- room switches

void CConfMainAction::OnRoomMode(uint8_t mode) {
  // Each switch handler here tests the context and the app's interface separately, so the room
  // keeps the new value when no interface is set, and the app is still told when there is no
  // context.
  if (ctx_ != nullptr) ctx_->Room().bRoomMode = mode;
  if (ui_ != nullptr) ui_->OnSetRoomMode(mode);
}
void CConfMainAction::OnRoomLock(uint8_t lock) {
  if (ctx_ != nullptr) ctx_->Room().bRoomLock = lock;
  if (ui_ != nullptr) ui_->OnSetRoomLock(lock);
}
void CConfMainAction::OnRoomRecord(uint8_t record) {
  if (ctx_ != nullptr) ctx_->Room().bEnableRecord = record;
  if (ui_ != nullptr) ui_->OnSetRoomRecord(record);
}
void CConfMainAction::OnRoomEnableChatMsgCheck(bool enabled) {
  // The room stores 2 for on and 1 for off, while the app gets 1 and 0, so the two values must not
  // be compared directly.
  if (ctx_ != nullptr) ctx_->Room().bChatCheckMode = enabled ? 2 : 1;
  if (ui_ != nullptr) ui_->OnRoomEnableChatCheck(enabled ? 1 : 0);
}
void CConfMainAction::OnRoomEnableChat(bool enabled) {
  if (ctx_ != nullptr) ctx_->Room().bEnableChat = enabled ? 1 : 0;
  if (ui_ != nullptr) ui_->OnRoomEnableChat(enabled ? 1 : 0);
}
void CConfMainAction::OnRoomEnableP2PChat(bool enabled) {
  if (ctx_ != nullptr) ctx_->Room().bEnableP2PChat = enabled ? 1 : 0;
  if (ui_ != nullptr) ui_->OnRoomEnableP2PChat(enabled ? 1 : 0);
}
void CConfMainAction::OnRoomEnablePubChat(bool enabled) {
  if (ctx_ != nullptr) ctx_->Room().bEnablePubChat = enabled ? 1 : 0;
  if (ui_ != nullptr) ui_->OnRoomEnablePubChat(enabled ? 1 : 0);
}
void CConfMainAction::OnRoomEnableSendFile(bool enabled) {
  if (ctx_ != nullptr) ctx_->Room().bEnableSendFile = enabled ? 1 : 0;
  if (ui_ != nullptr) ui_->OnRoomEnableSendFile(enabled ? 1 : 0);
}
void CConfMainAction::OnRoomEnableSaveWB(bool enabled) {
  if (ctx_ != nullptr) {
    ctx_->Room().bEnableSaveWB = enabled ? 1 : 0;
    // Saving the whiteboard is the one switch in this group that also has the local whiteboard
    // right updated, and this happens after the new value is stored.
    ctx_->UpdateLocalWBRight();
  }
  if (ui_ != nullptr) ui_->OnRoomEnableSaveWB(enabled ? 1 : 0);
}
void CConfMainAction::OnRoomEnableKeepVideo(bool enabled) {
  if (ctx_ != nullptr) ctx_->Room().bReservePresenterVideo = enabled ? 1 : 0;
  if (ui_ != nullptr) ui_->OnRoomReservePresenterVideo(enabled ? 1 : 0);
}
void CConfMainAction::OnRoomEnableVoiceMotivation(bool enabled) {
  if (ctx_ != nullptr) ctx_->Room().bEnableVoiceMotivation = enabled ? 1 : 0;
  if (ui_ != nullptr) ui_->OnRoomEnableVoiceMotivation(enabled ? 1 : 0);
}
void CConfMainAction::OnWaterMarkStat(bool on, int32_t timer) {
  if (ctx_ != nullptr) ctx_->Room().bWaterMarkState = on ? 1 : 0;
  // The timer is only passed on to the app; the room keeps just the on or off state.
  if (ui_ != nullptr) ui_->OnSetWaterMark(on ? 1 : 0, timer);
}

// ---------------------------------------------------------------- group rooms

void CConfMainAction::OnCreateGroupRoom(const std::vector<GroupRoomInfo>& rooms) {
  if (ctx_ != nullptr) ctx_->AddGroupRoom(rooms);
  if (ui_ != nullptr) ui_->OnCreateGroupRoom(rooms);
}

void CConfMainAction::OnUserGroupStateMsg(uint32_t userId, uint8_t state) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(userId, user) == 0) return;
  // State 2 ends the reception of another user's open audio. The recorded audio state is left as
  // it is, and any other group state is only recorded and reported.
  if (state == 2 && !IsLocalUser(userId) && AudioOpen(user) && ctx_->HasMediaProcessor()) {
    ctx_->StopRecvUserAudio(userId);
  }
  user.bGroupState = state;
  users->ModifyUser(userId, user);
  if (ui_ != nullptr) ui_->OnUserGroupStateMsg(userId, state);
}

void CConfMainAction::OnEnterGroupRoomReq(uint32_t srcUserId, const GroupRoomInfo& room, uint8_t right) {
  // The stored group room is updated before the app is called, so an app that reads it during the
  // call finds the new data.
  if (ctx_ != nullptr) ctx_->UpdateGroupRoomInfo(room);
  if (ui_ != nullptr) ui_->OnEnterGroupRoomReq(srcUserId, room, right);
}

void CConfMainAction::OnCloseGroupRoom(const std::vector<uint32_t>& roomIds) {
  if (ctx_ != nullptr) ctx_->DelGroupRoom(roomIds);
  if (ui_ != nullptr) ui_->OnCloseGroupRoom(roomIds);
}

// ---------------------------------------------------------------- watermark handshake

void CConfMainAction::OnClientWaterMark(uint32_t srcUserId) {
  // A source ID of 0 names nobody to answer, so no reply is written.
  if (srcUserId == 0) return;
  IUserManager* users = Users();
  IConfMsgWriter* writer = Writer();
  if (users == nullptr || writer == nullptr) return;
  // The reply carries the local user as its sender and the asking user as its target.
  writer->WriteClientWaterMarkRet(users->GetLocalUserID(), srcUserId);
}

void CConfMainAction::OnClientWaterMarkRet(uint32_t srcUserId) {
  IUserManager* users = Users();
  RoomUserInfo user;
  if (users == nullptr || users->GetUser(srcUserId, user) == 0) return;
  // The answering user's record is marked here; unlike the other user events, this one makes no
  // call to the app.
  user.bEnableWaterMark = 1;
  users->ModifyUser(srcUserId, user);
}
