#pragma once
// The join screen's rules for its fields and prompts, apart from the
// widgets: what may be typed into the room number and the nick name, how
// long each field may grow (UTF-16 units, as the fields count), when the
// join button is enabled, the start-up texts' keys and what an update-check
// result asks of the screen. Pure functions, any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "screens/home/joinsteps.h"

namespace home {

// Lengths in UTF-16 units.
inline constexpr size_t kJoinRoomIDMaxUnits = 16;
inline constexpr size_t kJoinRoomPwdMaxUnits = 16;
inline constexpr size_t kJoinPublicNickMaxUnits = 20;
inline constexpr size_t kJoinPrivateNickMaxUnits = 63;
inline constexpr size_t kJoinPublicPromptPwdMaxUnits = 16;
inline constexpr size_t kJoinPrivatePromptPwdMaxUnits = 64;
// The password prompt's field, told from the screen's own fields by it.
inline constexpr int kJoinPasswordFieldTag = 238;

// The room number takes digits only (a deletion, empty, passes).
bool JoinRoomIDInsertionAllowed(std::u16string_view inserted);
// The nick name refuses emoji (a piece of the nine-key placeholders
// excepted) and, on a private server, an insertion that begins or ends with
// a single or a double quotation mark.
bool JoinNickInsertionAllowed(std::u16string_view inserted, bool publicLogin);

// The first limit units of the text; a pair of surrogates the limit would
// halve is dropped whole (a lone half would not survive the trip to UTF-8).
std::u16string JoinCutUnits(std::u16string_view text, size_t limit);
// The nick name's limit: 20 units on the public service, 63 on a private
// server (the field cuts with shell::CutNickName).
size_t JoinNickLimit(bool publicLogin);
// The password prompt's limit: 16 units on the public service, 64 on a
// private server.
size_t JoinPromptPasswordLimit(bool publicLogin);

// The join button: a room number whose integer value is not 0 and a nick
// name that is not empty once blanks and line breaks are trimmed.
bool JoinButtonEnabled(std::string_view roomID, std::string_view nickName);

// The text key of a start-up state ("startupMeetingRoomWnd_StartupState_"
// and the number).
std::string JoinStartupTextKey(int64_t state);
// Once the start-up reached this state it can no longer be cancelled.
inline constexpr int64_t kJoinStartupUncancellableState = 5;

// What the screen does with an update-check result: go on into the meeting
// ("flag" not 0, or no new version), offer the optional update, or demand
// the forced one.
enum class JoinUpdatePrompt { kContinue, kOptional, kForced };
JoinUpdatePrompt JoinUpdatePromptFor(const UpdateInformation& info);
// The integer value of "flag": an optional sign and the leading digits; 0
// when missing or not a number.
int64_t JoinUpdateFlag(const UpdateInformation& info);
// A copy of the result with "hasNewVersion" false: sent back into the view
// model, it lets the meeting be entered.
UpdateInformation JoinWithoutNewVersion(UpdateInformation info);

}  // namespace home
