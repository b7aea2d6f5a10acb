#pragma once
// The room list's plain rules: how many rooms a load asks for, when a
// load-more means no further rooms, the order of the rows, the texts of one
// row, the search match and the share link of a room's details.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/webobjects.h"

namespace home {

// The rooms a load asks for: the held count for a pull-down refresh
// (reloadType 1), the held count plus 15 for a plain load or a load-more.
int32_t RoomListRequestedCount(int32_t heldCount, int64_t reloadType);
// After a load-more: no further rooms are expected unless exactly 15 rows
// more than were held arrived.
bool RoomListIsReloadAll(int64_t builtRows, int32_t heldCount);
// Rooms with more users present first; equal counts keep the reply's order.
void SortRoomsByPresentUsers(std::vector<bridge::TagRoomInfoObj>& rooms);
// Whether name holds search, compared without regard to case or accents.
bool RoomNameMatches(std::string_view name, std::string_view search);
// The form in which names and searches are compared: decomposed, without
// combining marks, case-folded. A list folds each name once and each search
// once, then matches the forms with RoomSearchFormHolds.
std::u16string RoomSearchForm(std::string_view text);
// Whether a name's form holds a search's form; an empty search form matches
// nothing.
bool RoomSearchFormHolds(std::u16string_view nameForm, std::u16string_view searchForm);
// The link to share: the unregistered users' one, else the registered
// users' one ("" when neither is there).
std::string RoomShareLink(const bridge::tagRoomDetailInfoObj& detail);

// Looks up the text of a key of the string tables.
using RoomListText = std::function<std::string(const std::string& key)>;

// The model of one row: the texts it shows and the record behind it, built
// once per record.
class RoomListInfoViewModel {
 public:
  RoomListInfoViewModel(bridge::TagRoomInfoObj room, const RoomListText& text);

  const bridge::TagRoomInfoObj& roomInfo() const { return roomInfo_; }
  const std::string& name() const { return name_; }
  // "present/capacity".
  const std::string& countString() const { return countString_; }
  // "<room id title>:<room id>".
  const std::string& roomIDString() const { return roomIDString_; }
  // "<my role title>:<role>", "" when the record names no known role.
  const std::string& roleString() const { return roleString_; }
  // The edit form's route data for this room.
  const std::string& urlData() const { return urlData_; }
  // The role texts: observer, participant, host.
  const std::vector<std::string>& roles() const { return roles_; }
  // The name's RoomSearchForm, made at its first use and kept, so that each
  // keystroke of a search folds only the search, and a list that is never
  // searched folds nothing. Main thread, as the rows are.
  const std::u16string& nameSearchForm() const;

 private:
  bridge::TagRoomInfoObj roomInfo_;
  std::vector<std::string> roles_;
  std::string name_, countString_, roomIDString_, roleString_, urlData_;
  mutable std::optional<std::u16string> nameSearchForm_;
};

// The role text of a record's userRight ("1" observer, "2" participant,
// "3" host); "" for anything else.
std::string RoomRoleText(const std::string& userRight, const std::vector<std::string>& roles);

}  // namespace home
