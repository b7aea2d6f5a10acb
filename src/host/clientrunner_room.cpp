/*
 * Takes the runner into the room, reports what happens to the connection there and brings it out
 * again. Entering happens in one pass: the phase changes, the room's services start, the people
 * already present are printed and followed, and the events and lines that waited are handled.
 * Afterwards the room hub's subscriptions call in here for closing, kicking and connection
 * changes. Both paths share the record of stream states, so a state already reported is not
 * printed twice.
 */
#include "clientrunner_internal.h"

#include <optional>

#include "bridge/confdatacontaineradaptor.h"
#include "host/devicelines.h"
#include "host/reports.h"
#include "host/roomlines.h"
#include "platform/documents.h"

namespace host {

// ---- in the room (state 6)

void ClientRunner::OnRoomStarted() {
  if (phase_ != Phase::kStartup) return;
  // Set before the services start: FollowPlatform and the hub's handlers do nothing useful in
  // another phase, and from here video and share events are followed at once instead of being
  // stored.
  phase_ = Phase::kInRoom;
  bridge::ConfDataContainerAdaptor* core = bridge::ConfDataContainerAdaptor::getInstance();
  localUserId_ = core->userMgr ? core->userMgr->getLocalUserID() : 0;
  bridge::RoomInfoObj room;
  core->getCurrentRoomInfo(&room);
  PrintLine("joined room " + std::to_string(options_.roomId) + " \"" + OneLine(room.strRoomName) + "\" as " +
            UserName(localUserId_));
  if (const std::optional<bridge::RoomUserInfoObj> local = bridge::MeetingInsideManager::instance()->getLocalUser())
    PrintRoles(*local);
  if (reports_) reports_->RoomEntered();
  EnterRoomServices();
  // One line per service a failed module took away; the room works without.
  for (const char* service : {"media", "files"}) {
    // Failures of one service share a line: meeting join with code 5, then media processor with
    // code 7, give "media unavailable: meeting join failed (code 5), media processor failed (code
    // 7); chat still works".
    std::string why;
    for (const auto& [module, result] : moduleFailures_) {
      if (std::string(ModuleService(module)) != service) continue;
      why += (why.empty() ? "" : ", ") + std::string(ModuleName(module)) + " failed (code " +
             std::to_string(result) + ")";
    }
    if (!why.empty()) PrintLine(std::string(service) + " unavailable: " + why + "; chat still works");
  }
  // The room's file list: its files are printed as the list names them, and
  // the file commands act on it.
  roomFiles_ = std::make_unique<RoomFiles>(
      std::make_unique<bridge::RoomFileAdaptor>(), platform::DocumentsFolder() + "downloads/", [this](const std::string& l) { PrintLine(l); },
      [this](const std::string& l) { PrintError(l); }, [this](uint32_t userId) { return UserName(userId); },
      localUserId_);
  roomFiles_->Start();
  StartRoomWhiteboard();
  // Must come before the people present are followed, as FollowVideo ignores everything while
  // there is no remoteVideo_.
  StartRoomMedia();
  std::vector<bridge::RoomUserInfoObj> present;
  if (core->userMgr) core->userMgr->getUserList(&present);
  for (const bridge::RoomUserInfoObj& u : present) {
    const auto userId = static_cast<uint32_t>(u.dwUserID);
    if (userId == localUserId_) continue;
    PrintLine("present: " + UserName(userId));
    PrintRoles(u);
    AnnounceStreams(u);
    FollowOpenVideo(u);
    if (u.bVNCState == kShareStateOn) FollowShare(userId, kShareStateOn);
  }
  // Early events come after the list, so a stored "off" hides a video the list had opened. The key
  // is taken apart as StreamKey built it: user 7, camera 1 is 0x0000000780000001, where the shift
  // gives 7 and the mask drops the video bit and leaves 1.
  for (const auto& [key, on] : earlyVideo_)
    FollowVideo(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key & 0x7FFFFFFFu), on);
  earlyVideo_.clear();
  for (const auto& [userId, state] : earlyShares_) FollowShare(userId, state);
  earlyShares_.clear();
  // A login that came online during start-up was passed over because of the phase; it is picked up
  // here.
  FollowPlatform();
  NameMissingDevices();
  NameStandInAudio();
  OpenLocalAudio();
  OpenLocalVideo();
  while (!waitingLines_.empty()) {
    RoomLine(waitingLines_.front());
    waitingLines_.pop_front();
  }
  // Checked after the waiting lines, so input that ended early still has its lines handled before
  // the client leaves.
  if (inputEnded_) return Leave(kExitOk);
  // The demo's participant comes once the way in has ended (the links a
  // join by number runs in the room included).
  if (server_ && chainDone_) StartDemoScript();
}

// ---- the room's end and its connection

void ClientRunner::OnRoomLeft() {
  if (phase_ != Phase::kLeaving) return;
  EndRoomServices();
  if (leaveCode_ == kExitOk) PrintLine("left room " + std::to_string(options_.roomId));
  Finish(leaveCode_);
}

void ClientRunner::OnLocalKicked() {
  PrintError("removed from room " + std::to_string(options_.roomId) + " by the server");
  Leave(kExitError);
}

void ClientRunner::OnRoomClosed() {
  PrintLine("room closed");
  Leave(kExitOk);
}

// The hub forwards session changes in whatever phase, so the phase is checked here; a connection
// that drops while leaving is no failure.
void ClientRunner::OnConnectionLost(const char* what) {
  if (phase_ == Phase::kLeaving || phase_ == Phase::kDone) return;
  Fail(what);
}

void ClientRunner::OnReconnecting() {
  if (phase_ != Phase::kInRoom || reconnecting_) return;
  reconnecting_ = true;
  PrintLine("connection to the room lost, reconnecting");
}

// Prints only after a reported loss, so each "lost" line gets at most one "back" line.
void ClientRunner::OnReconnected() {
  if (phase_ != Phase::kInRoom || !reconnecting_) return;
  reconnecting_ = false;
  PrintLine("connection to the room is back");
}

void ClientRunner::AnnounceStreams(const bridge::RoomUserInfoObj& user) {
  // A stream first seen closed is not news; one first seen open is, as if
  // it had been opened now, and so is any later change.
  const auto userId = static_cast<uint32_t>(user.dwUserID);
  const auto announce = [this, userId](bool video, uint32_t channel, bool on) {
    const uint64_t key = StreamKey(userId, video, channel);
    // Looked up first, because StreamChanged enters the key. A camera first seen off is recorded
    // silently; turned on later, it prints.
    const bool known = streamOn_.count(key) != 0;
    if (!StreamChanged(userId, video, channel, on) || (!known && !on)) return;
    const std::string name = UserName(userId);
    PrintLine(video ? "video: " + name + " " + (on ? "on" : "off") + " (camera " + std::to_string(channel) + ")"
                    : "audio: " + name + " " + (on ? "on" : "off"));
  };
  if (user.audioChannel.bHasAudio != 0) announce(false, user.audioChannel.bID, user.audioChannel.bState == 2);
  for (const auto& [channelId, channel] : user.vclMgr.getChannelMap().value_or(bridge::VideoChannelMap{}))
    announce(true, static_cast<uint32_t>(channelId), channel.bState == 2);
}

// Opens views only; closing is left to the video state events.
void ClientRunner::FollowOpenVideo(const bridge::RoomUserInfoObj& user) {
  for (const auto& [channelId, channel] : user.vclMgr.getChannelMap().value_or(bridge::VideoChannelMap{}))
    if (channel.bState == 2) FollowVideo(static_cast<uint32_t>(user.dwUserID), static_cast<uint32_t>(channelId), true);
}

void ClientRunner::PrintRoles(const bridge::RoomUserInfoObj& user) {
  const auto userId = static_cast<uint32_t>(user.dwUserID);
  PrintLine("roles: " + UserName(userId) + (userId == localUserId_ ? " (you)" : "") + ": " + RolesText(user.bUserRight, user.bDataState));
}


// Records the state and tells whether it is news. A first report counts as a change even when it
// is "off"; callers that want silence then must check for it themselves.
bool ClientRunner::StreamChanged(uint32_t userId, bool video, uint32_t channel, bool on) {
  const auto [it, inserted] = streamOn_.emplace(StreamKey(userId, video, channel), on);
  if (inserted) return true;
  if (it->second == on) return false;
  it->second = on;
  return true;
}

}  // namespace host
