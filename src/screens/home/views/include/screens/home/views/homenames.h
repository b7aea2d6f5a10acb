#pragma once
// Names the home screens share: the room-list storyboard and its scenes
// (made through the shell's controller factories), and the notification the
// room form posts after a room was created.

namespace home::views {

inline constexpr char kRoomListStoryboard[] = "RoomList";
inline constexpr char kRoomListSceneIdentifier[] = "RoomListVC";
inline constexpr char kEditRoomInfoScene[] = "EditRoomInfoVC";
inline constexpr char kRoomLoginTypeScene[] = "RoomLoginTypeVC";
inline constexpr char kUpdateSegmentedAfterCreateRoom[] = "UpdateSegmentedAfterCreateRoom";

}  // namespace home::views
