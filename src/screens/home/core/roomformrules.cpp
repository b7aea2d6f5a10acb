#include "screens/home/roomformrules.h"

#include <cmath>
#include <limits>
#include <optional>

#include "platform/value.h"
#include "shell/globalmethods.h"
#include "shell/stringhelpers.h"

namespace home {

namespace {

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A dictionary entry as an integer the way the route's data has always been
// read: numbers truncated, texts by their leading integer, flags 0 or 1.
int64_t IntegerOf(const platform::Value::Dictionary& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end()) return 0;
  const platform::Value& v = it->second;
  if (const int64_t* i = v.AsInteger()) return *i;
  if (const double* d = v.AsDouble()) {
    if (std::isnan(*d)) return 0;
    if (*d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (*d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*d);
  }
  if (const std::string* s = v.AsString()) return TextIntegerValue(*s);
  if (const bool* b = v.AsBool()) return *b ? 1 : 0;
  return 0;
}

}  // namespace

int64_t TextIntegerValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsAsciiSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a negative number, whose range holds the minimum.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (saturated) continue;
    if (value < (kMin + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? kMin : std::numeric_limits<int64_t>::max();
  if (negative) return value;
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

int32_t TextIntValue(std::string_view text) {
  const int64_t v = TextIntegerValue(text);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

bool IsRoomNameFilled(std::string_view name) { return !name.empty() && !shell::IsEmptyString(name); }

bool IsMaxUserCountFilled(std::string_view maxUserCount) { return TextIntegerValue(maxUserCount) > 0; }

bool IsRoomFormValid(const RoomFormFields& f) {
  if (!IsRoomNameFilled(f.name) || !IsMaxUserCountFilled(f.maxUserCount)) return false;
  if (f.isAllowToChair && f.chairPassword.empty()) return false;
  if (f.isEnableRoomPassword && f.roomPassword.empty()) return false;
  return true;
}

bridge::EditRoomInfoParamObj RoomFormParam(const RoomFormFields& f) {
  bridge::EditRoomInfoParamObj p;
  p.roomName = f.name;
  p.maxUserCount = TextIntValue(f.maxUserCount);
  p.isAllowToChair = f.isAllowToChair ? 1 : 0;
  p.chairPassword = f.chairPassword;
  p.isEnableRoomPassword = f.isEnableRoomPassword ? 1 : 0;
  p.roomPassword = f.roomPassword;
  p.verifyModel = static_cast<int32_t>(f.verifyModelType);
  return p;
}

RoomFormEntrance RoomFormEntranceFromData(const std::string& data) {
  RoomFormEntrance out;
  if (data.empty()) return out;
  std::optional<platform::Value::Dictionary> dict = shell::GlobalMethods::dictionaryWithTransferredData(data);
  if (!dict) return out;
  out.entranceType = IntegerOf(*dict, "editType");
  if (out.entranceType == 1) {
    const int64_t id = IntegerOf(*dict, "roomID");
    if (id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max()) out.roomID = id;
  }
  return out;
}

}  // namespace home
