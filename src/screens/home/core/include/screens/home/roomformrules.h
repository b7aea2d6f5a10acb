#pragma once
// The room form's pure rules: reading the form's texts as numbers the way the
// form has always read them, when the form may be saved, the request record
// a save sends, and what the opening route's data says about the form.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/configother.h"
#include "bridge/meetingfrontmanager.h"

namespace home {

// What an existing room's password field shows in place of a password the
// query does not return; saving it unchanged keeps the room's password.
inline constexpr const char* kRoomPasswordPlaceholder = bridge::kEditRoomPasswordPlaceholder;

// The leading integer of a text: leading white space skipped, an optional
// sign, then decimal digits up to the first other character; 0 when there
// are none. Saturates at the type's limits instead of wrapping.
int64_t TextIntegerValue(std::string_view text);
// The same, saturated to 32 bits.
int32_t TextIntValue(std::string_view text);

// The form's fields as the screen fills them (UTF-8).
struct RoomFormFields {
  std::string name;
  std::string maxUserCount;
  bool isAllowToChair = false;
  std::string chairPassword;
  bool isEnableRoomPassword = false;
  std::string roomPassword;
  int64_t verifyModelType = 3;
};

// A name is filled when something is left after blanks and line breaks are
// trimmed.
bool IsRoomNameFilled(std::string_view name);
// A count is filled when its integer value is above 0.
bool IsMaxUserCountFilled(std::string_view maxUserCount);
// Whether the form may be saved: name and count filled, and a switched-on
// password not empty (a password of blanks counts as filled).
bool IsRoomFormValid(const RoomFormFields& fields);

// The record a save sends; roomID stays 0 (an edit sets it).
bridge::EditRoomInfoParamObj RoomFormParam(const RoomFormFields& fields);

// What the opening route's data segment says: 0 create, 1 edit, and the
// edited room.
struct RoomFormEntrance {
  int64_t entranceType = 0;
  int64_t roomID = 0;
};
// Reads "editType" and, when that is 1, "roomID" from a route's data text
// "(key:value,...)". Empty or unreadable data gives the defaults; a room id
// outside the 32-bit range the web client sends is dropped (left at 0).
RoomFormEntrance RoomFormEntranceFromData(const std::string& data);

}  // namespace home
