#pragma once
// The rules of joining a room, apart from the chain that runs them: the
// checks before any request, the login parameters and room node a join
// stores, whether a join passes the service platform's anonymous login,
// and which update-check result lets the meeting be entered. Pure
// functions, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/configclient.h"
#include "screens/home/joinsteps.h"

namespace home {

// What the checks read, in the order they are made.
struct JoinCheckInput {
  bool internet = true;
  std::string roomID;
  std::string nickName;
  bool platformReconnecting = false;
};
// The text key of the first check that fails: no network "noInternetTip",
// an empty room number "v2_ConfIDNotEmpty", an empty nick name
// "v2_NickNameNotEmpty", the platform presence reconnecting
// "paasReconnectingTips"; none when the join may go on. Empty means nothing
// left once blanks and line breaks are trimmed.
std::optional<std::string> JoinCheckFailure(const JoinCheckInput& input);

// The room number as a number: leading white space skipped, an optional
// sign, then the decimal digits up to the first other character; 0 when
// there are none or the number is negative, the largest value when it is
// too large.
uint64_t RoomNumberValue(std::string_view roomID);

enum class JoinKind {
  kByNumber,  // the join screen's chain
  kDirect,    // a call or an invitation with known room data
};
// The cached parameters made ready for a join: login type 2 and a login
// without an account by number, 1 and with one directly; the room number
// and nick name; the room password replaced by the typed one, except for a
// join by number of a launch by URL, which keeps the launch's.
bridge::LoginParamObj JoinLoginParam(bridge::LoginParamObj cached, JoinKind kind, const std::string& roomID,
                                     const std::string& roomPwd, const std::string& nickName, bool loginByURL);
// The room's node id: none with a server address set by hand, "1" on a
// private deployment (server type 2), none otherwise.
std::string JoinRoomNodeID(const bridge::LoginParamObj& param, uint64_t serverType);

// The join passes the service platform's anonymous login (room
// information, user check, authorisation, platform login) only when the
// platform login is switched on and no account is signed in.
bool JoinTakesPlatformBranch(bool supportKVPLogin, bool loggedOut);

// A truth value of the update-check result: "1" (any non-zero number),
// "true" or "YES"; anything else, or a missing key, is false.
bool JoinUpdateTruth(const UpdateInformation& info, const std::string& key);
// The result lets the meeting be entered: there is one and it has no new
// version (the screen sends one back with "hasNewVersion" false once the
// user has chosen to go on).
bool JoinUpdateLetsEnter(const std::optional<UpdateInformation>& info);
// The result of a check that found no newer version (also what a failed
// check counts as).
UpdateInformation JoinNoNewVersion();

}  // namespace home
