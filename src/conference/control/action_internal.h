#pragma once
// Steps shared by the login, room selection, entrance and room start-up
// actions. Internal to the module.
#include <cstdint>
#include <string>
#include <vector>

#include "conference/confdataaccess.h"

class CUserManager;
class IActionNotify;
struct FrontRoomInfo;
struct IVideoDevice;

namespace confaction {

// What a session to the front or entrance server is opened with: the cached
// network settings are applied, the login server's address is made from
// them (and cached) when the login cache has none, and the client settings
// are read (defaults without a configuration).
void ReadLoginSessionParams(IConfDataAccess* container, LoginParam* login, ClientConfig* client);

// A front room list answer. A refusal closes the login session, is reported
// as the action's result and answers false; otherwise the rooms are stored
// in the container, given in records and true is answered.
bool AcceptFrontRoomList(IConfDataAccess* container, IActionNotify* notify, int32_t result,
                         const std::vector<FrontRoomInfo>& rooms, std::vector<ConfRoomInfo>* records);

// Sends the front user login request of the cached login on sessionId.
void WriteFrontUserLoginReq(IConfDataAccess* container, uint16_t sessionId);

// Sends the room login request on the room's main session for the current
// room, as the cached login and the client settings say.
void WriteRoomLoginReq(IConfDataAccess* container, uint32_t shortNumber);

// The room settings of a room login answer that every room entered (main
// or group room) takes over into the current room's record.
void TakeRoomSettings(const RoomInfo& info, ConfRoomInfo* room);

// The local user's record as a room login answer describes it: the
// server's fields, the client's terminal type, the registration state and
// an audio channel with nothing opened yet.
RoomUserInfo LocalUserRecord(const RoomUserInfo& fromServer, uint32_t userId, const ClientConfig& client,
                             bool unregistered);

// A room login answer's node lists and the local user into the user list.
void ListRoomUsers(CUserManager* users, const std::vector<ConfNodeInfo>& nodes,
                   const std::vector<ConfNodeInfo>& depts, const RoomUserInfo& local);

// The name of camera index as the video device reports it (at most 256
// characters); false, name untouched, when the device does not know it.
bool ReadCameraName(IVideoDevice* video, uint32_t index, std::string* name);

}  // namespace confaction
