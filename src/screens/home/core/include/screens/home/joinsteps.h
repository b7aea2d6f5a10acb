#pragma once
// What joining a room asks of the front service and of the app's state, as
// one set of replaceable calls: the product's set reaches the process's
// front service, the room data container, the platform presence and the
// app delegate; tests put fakes in their place (each step a signal they end
// when they like). Main thread, except the steps a join runs on a worker.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/configclient.h"
#include "bridge/roomobjects.h"
#include "bridge/webobjects.h"
#include "platform/reactive/observable.h"

namespace services {
class MeetingFrontService;
}

namespace home {

using platform::reactive::Observable;
using platform::reactive::Unit;
// The update check's one dictionary ("newVersion", "desc", "flag",
// "optionalUpdate", "hasNewVersion", "updateUrl"), every value as text.
using UpdateInformation = std::map<std::string, std::string>;

struct JoinSteps {
  // The join-by-number chain's cold signals, in the order a join runs them.
  std::function<Observable<Unit>()> requestEntranceConfig;
  std::function<Observable<Unit>()> fetchServerAddr;
  std::function<Observable<Unit>()> fetchLocalFeature;
  std::function<Observable<Unit>()> fetchNetFeature;
  std::function<Observable<Unit>(const std::string& roomID)> fetchMeetingRoomSampleInfo;
  std::function<Observable<Unit>()> veriyfyUser;
  std::function<Observable<Unit>()> fetchAnonymousPaasAuthInfo;
  // Sends 36 while the account is signed in elsewhere; completes online.
  std::function<Observable<int64_t>(bool registered, bool force)> loginPaasWithRegister;
  // Values: start-up states, -1 a password is needed, -2 it was wrong.
  std::function<Observable<int64_t>(const std::string& roomID, const std::string& roomPwd, const std::string& nickName)>
      joinMeetingWithRoomID;
  std::function<Observable<UpdateInformation>()> checkUpdate;
  // The direct join with a known room.
  std::function<Observable<int64_t>(const bridge::TagRoomInfoObj& room, bool containLoginRoomID,
                                    const std::optional<std::string>& password)>
      joinMeetingWithRoomInfo;

  // The state the checks and the chain read.
  std::function<bool()> isEnableInterNet;
  std::function<bool()> isPaasOnlineReconnecting;
  // No account is signed in (the app delegate's isLogOut).
  std::function<bool()> isLogOut;
  std::function<bool()> bPublicLogin;
  std::function<bool()> isSupportKVPLogin;
  std::function<bool()> bLoginByURL;
  std::function<uint64_t()> serverType;
  std::function<uint64_t()> meetingStep;

  // The cached login parameters (a new object filled from the cache), and
  // their storing back.
  std::function<bridge::LoginParamObj()> cachedLoginParam;
  std::function<void(const bridge::LoginParamObj& param)> saveLoginParam;
  // The room the core joins next (the data container's current room).
  std::function<void(const bridge::RoomInfoObj& room)> setCurrentRoomInfo;

  std::function<void()> clearMark;
  std::function<void()> startupSuccess;
  std::function<void()> cancelStartup;
  // A join by number entered its room: the current login record keeps the
  // room number, the nick name and meeting step 2, then loginInfoDidChange.
  std::function<void(const std::string& roomID, const std::string& nickName)> recordEnteredRoom;
  // The current login record's meeting step (then loginInfoDidChange).
  std::function<void(uint64_t step)> setMeetingStep;

  // What the join screen shows and keeps: the last join's room number,
  // room password (none before one was typed) and nick name, the signed-in
  // user's name; the nick name kept in the service and its current record,
  // the room password typed; and a room password the start-up asked for
  // (the start-up goes on with it).
  std::function<std::string()> lastRoomID;
  std::function<std::optional<std::string>()> lastRoomPwd;
  std::function<std::string()> lastNickName;
  std::function<std::string()> lastUserName;
  std::function<void(const std::string& nickName)> setLastNickName;
  std::function<void(const std::string& roomPwd)> setLastRoomPwd;
  std::function<void(const std::string& password)> inputMeetingPwd;
};

// The set over the given front service (held weakly: a step of a service
// that is gone errs with a plain error, state reads answer false or 0).
JoinSteps FrontJoinSteps(const std::shared_ptr<services::MeetingFrontService>& service);
// The same over the process's front service.
JoinSteps FrontJoinSteps();

}  // namespace home
