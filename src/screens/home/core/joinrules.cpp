/*
 * Holds the plain decisions of a join: what stops it before it starts, which login parameters it
 * carries and whether an update answer lets the user in. Each function works from its arguments
 * alone and keeps no state, so the caller sets the order. RoomNumberValue feeds JoinLoginParam,
 * and JoinUpdateTruth feeds JoinUpdateLetsEnter.
 */
#include "screens/home/joinrules.h"

#include <cctype>
#include <limits>

#include "shell/stringhelpers.h"

namespace home {

std::optional<std::string> JoinCheckFailure(const JoinCheckInput& input) {
  // The first failing check wins: with no network and an empty room the result is noInternetTip.
  if (!input.internet) return "noInternetTip";
  if (shell::IsEmptyString(input.roomID)) return "v2_ConfIDNotEmpty";
  if (shell::IsEmptyString(input.nickName)) return "v2_NickNameNotEmpty";
  if (input.platformReconnecting) return "paasReconnectingTips";
  return std::nullopt;
}

uint64_t RoomNumberValue(std::string_view roomID) {
  size_t i = 0;
  while (i < roomID.size() && std::isspace(static_cast<unsigned char>(roomID[i]))) ++i;
  bool negative = false;
  if (i < roomID.size() && (roomID[i] == '+' || roomID[i] == '-')) negative = roomID[i++] == '-';
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  bool any = false;
  for (; i < roomID.size() && roomID[i] >= '0' && roomID[i] <= '9'; ++i) {
    any = true;
    const uint64_t digit = static_cast<uint64_t>(roomID[i] - '0');
    // Stops at the top value instead of wrapping: with value 1844674407370955161, digit 5 still
    // fits, digit 6 gives kMax, and further digits leave it there.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return !any || negative ? 0 : value;
}

bridge::LoginParamObj JoinLoginParam(bridge::LoginParamObj cached, JoinKind kind, const std::string& roomID,
                                     const std::string& roomPwd, const std::string& nickName, bool loginByURL) {
  const bool byNumber = kind == JoinKind::kByNumber;
  cached.nUserLoginType = byNumber ? 2 : 1;
  cached.bLoginWithUnRegister = byNumber;
  cached.dwLoginRoomID = RoomNumberValue(roomID);
  cached.strLastNickName = nickName;
  // A by-number join started from a URL keeps the password already in cached; other joins
  // overwrite it, even with an empty one.
  if (!byNumber || !loginByURL) cached.strRoomPassword = roomPwd;
  return cached;
}

std::string JoinRoomNodeID(const bridge::LoginParamObj& param, uint64_t serverType) {
  if (param.bSetServerAddr) return std::string();
  return serverType == 2 ? "1" : std::string();
}

bool JoinTakesPlatformBranch(bool supportKVPLogin, bool loggedOut) { return supportKVPLogin && loggedOut; }

bool JoinUpdateTruth(const UpdateInformation& info, const std::string& key) {
  auto it = info.find(key);
  if (it == info.end()) return false;
  const std::string& text = it->second;
  if (text == "true" || text == "YES") return true;
  if (text.empty()) return false;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  // A lone sign is no number. Past it, "+1" is true, while "-0" and "1x" are false.
  if (i == text.size()) return false;
  bool nonZero = false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    nonZero = nonZero || text[i] != '0';
  }
  return nonZero;
}

// A missing answer blocks entry, while an answer without hasNewVersion lets the user in.
bool JoinUpdateLetsEnter(const std::optional<UpdateInformation>& info) {
  return info.has_value() && !JoinUpdateTruth(*info, "hasNewVersion");
}

UpdateInformation JoinNoNewVersion() {
  return {{"newVersion", ""},      {"desc", ""},           {"flag", "0"},
          {"optionalUpdate", "0"}, {"hasNewVersion", "0"}, {"updateUrl", ""}};
}

}  // namespace home
