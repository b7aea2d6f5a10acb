/*
 * Mirrors the current room into the user defaults as text under fixed keys, and keeps the stored
 * login parameters in step with entering and leaving a room. saveRunInfo reads the local user and
 * the room from the ConfDataContainerAdaptor singleton, while resetRunInfo and setMissingRunInfo
 * write the no-room table. writeLoginState and deleteLoginState work through front_: they rewrite
 * the stored parameters only if bPublicLogin() holds and none of the three opened_ checks does,
 * but they set the meeting step and announce the change in every case.
 */
#include "bridge/roomruninfo.h"

#include <string>
#include <utility>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/roomobjects.h"
#include "platform/userdefaults.h"

namespace bridge {
namespace {

struct RunInfoValue {
  const char* key;
  const char* value;
};

// The values with no room: first launch and after leaving a room.
constexpr RunInfoValue kNoRoomRunInfo[] = {
    {RoomRunInfo::kDataStateKey, ""},  {RoomRunInfo::kUserRightKey, "0"},    {RoomRunInfo::kRoomIdKey, "0"},
    {RoomRunInfo::kRoomNameKey, ";"},  {RoomRunInfo::kRoomSrvAddrKey, ";"}, {RoomRunInfo::kAudioStateKey, ""},
};

RoomInfoObj CurrentRoom() {
  RoomInfoObj room;
  ConfDataContainerAdaptor::getInstance()->getCurrentRoomInfo(&room);
  return room;
}

}  // namespace

// A null argument is replaced by a default object, so the methods call through front_ and opened_
// without a null check.
RoomRunInfo::RoomRunInfo(std::shared_ptr<MeetingLoginFront> front, std::shared_ptr<AppOpenSource> opened)
    : front_(front ? std::move(front) : std::make_shared<MeetingLoginFrontStandIn>()),
      opened_(opened ? std::move(opened) : std::make_shared<AppOpenSourceStandIn>()) {}

void RoomRunInfo::saveRunInfo() {
  platform::UserDefaults& defaults = platform::UserDefaults::Standard();
  // A failed fetch stores a new user's values.
  RoomUserInfoObj user;
  if (const std::shared_ptr<UserMgrAdaptor>& users = ConfDataContainerAdaptor::getInstance()->userMgr)
    users->getLocalUser(&user);
  defaults.SetString(kDataStateKey, std::to_string(static_cast<int>(user.bDataState)));
  defaults.SetString(kUserRightKey, std::to_string(static_cast<int>(user.bUserRight)));

  // One snapshot serves the id, the name and the addresses, so the three keys describe the same
  // room.
  const RoomInfoObj room = CurrentRoom();
  defaults.SetString(kRoomIdKey, std::to_string(room.dwRoomID));
  defaults.SetString(kRoomNameKey, room.strRoomName);
  std::string addresses;
  // Nothing is put between the addresses: "a;" and "b;" are stored as "a;b;". A room without
  // services stores an empty text, not the table's ";".
  for (const RoomServiceInfoObj& service : room.lsService) addresses += service.strSrvAddr;
  defaults.SetString(kRoomSrvAddrKey, addresses);
}

bool RoomRunInfo::OpenedFromOutside() {
  return opened_->openWithUrl() || opened_->openByLink() || opened_->openByApps();
}

void RoomRunInfo::writeLoginState() {
  if (!OpenedFromOutside() && front_->bPublicLogin()) {
    LoginParamObj param;
    front_->getConfigLoginParam(&param);
    // When bLoginWithUnRegister is false, the config holds false from here until deleteLoginState
    // stores true.
    param.bExitNormalOnMeetingRoom = param.bLoginWithUnRegister;
    param.strLastLoginRoomName = CurrentRoom().strRoomName;
    front_->saveLoginParam2Config(param);
  }
  front_->setMeetingStep(2);
  front_->loginInfoDidChange();
}

void RoomRunInfo::deleteLoginState() {
  if (!OpenedFromOutside() && front_->bPublicLogin()) {
    LoginParamObj param;
    front_->getConfigLoginParam(&param);
    param.bExitNormalOnMeetingRoom = true;
    param.bMainSpeakerWhenException = false;
    param.strLastLoginRoomName.clear();
    front_->saveLoginParam2Config(param);
  }
  LoginParamObj cached;
  front_->getCachedLoginParam(&cached);
  // The step comes from the cached parameters, not from the config copy edited above, and must be
  // set before the change is announced.
  front_->setMeetingStep(cached.bLoginWithUnRegister ? 0 : 1);
  front_->loginInfoDidChange();
}

void RoomRunInfo::setMissingRunInfo() {
  platform::UserDefaults& defaults = platform::UserDefaults::Standard();
  // Only keys for which Get yields nothing are filled, so values already stored survive;
  // resetRunInfo overwrites them all.
  for (const RunInfoValue& entry : kNoRoomRunInfo)
    if (!defaults.Get(entry.key)) defaults.SetString(entry.key, entry.value);
}

void RoomRunInfo::resetRunInfo() {
  platform::UserDefaults& defaults = platform::UserDefaults::Standard();
  for (const RunInfoValue& entry : kNoRoomRunInfo) defaults.SetString(entry.key, entry.value);
}

}  // namespace bridge
