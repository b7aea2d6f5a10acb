/*
 * Gives the app one process-wide object for starting, using and stopping the conference container.
 * initDataContainer starts the engine and wraps its config, user, message and online managers in
 * sub-adaptors; releaseDataContainer stops the engine and drops them again. Other calls go through
 * Box() and forward to the container, converting app objects into engine records and cutting
 * 64-bit ids to 32 bits. A custom online manager factory has to be set before initDataContainer,
 * the one place that consults it.
 */
#include "bridge/confdatacontaineradaptor.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "bridge/roomconvert.h"
#include "bridge/stateadaptor.h"
#include "conference/confdatacontainer.h"
#include "platform/resources.h"
#include "platform/userdefaults.h"

namespace bridge {
namespace {

CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }

// A function-local static is built on first use, so the factory can be stored whatever order the
// program's static objects are initialised in.
ConfDataContainerAdaptor::OnlineMgrFactory& OnlineFactory() {
  static ConfDataContainerAdaptor::OnlineMgrFactory factory;
  return factory;
}

}  // namespace

ConfDataContainerAdaptor* ConfDataContainerAdaptor::getInstance() {
  // Never deleted: adaptors and engine threads may reach it until exit.
  static ConfDataContainerAdaptor* instance = new ConfDataContainerAdaptor();
  return instance;
}

void ConfDataContainerAdaptor::setOnlineMgrFactory(OnlineMgrFactory factory) { OnlineFactory() = std::move(factory); }

bool ConfDataContainerAdaptor::initDataContainer() {
  const std::string configFile = platform::ResourcesFolder() + "config.xml";
  std::error_code error;
  // Leaves before anything is touched: lastStart_ and the sub-adaptors of an earlier start stay as
  // they are. The error_code overload turns a file system error into false instead of an
  // exception.
  if (!std::filesystem::is_regular_file(configFile, error)) return false;

  CConfDataContainer* box = Box();
  // A failed load or start is kept for the app to report; the sub-adaptors
  // are created all the same, so later engine calls fail on their own.
  lastStart_ = StartReport{};
  // Only the answer 1 counts as loaded; other nonzero values do not.
  lastStart_.configLoaded = box->LoadDevPriorList(configFile.c_str(), str_localDirPath.c_str()) == 1;
  lastStart_.engineStarted = box->Init("", str_localDirPath.c_str());
  if (!lastStart_.configLoaded) StateAdaptorDebugLine("initDataContainer: config.xml could not be loaded");
  if (!lastStart_.engineStarted) StateAdaptorDebugLine("initDataContainer: the conference engine did not start");

  // The sub-adaptors wrap pointers taken from the container, so they are made after Init and must
  // not be used past its Release.
  config = std::make_shared<ConfConfigAdaptor>(box->GetConfConfig());
  userMgr = std::make_shared<UserMgrAdaptor>(box->GetUserManager());
  msgWriter = std::make_shared<ConfMsgWriterAdaptor>(box->GetConfMsgWriter());
  onlinemanager::IOnlineManager* online = box->GetOnlineManager();
  std::shared_ptr<OnlineMgrAdaptor> made;
  if (OnlineFactory()) made = OnlineFactory()(online);
  // With no factory, or one that returned null, OnlineMgrAdaptorStandIn is used, so onlineMgr is
  // set whenever this method returns true.
  onlineMgr = made ? std::move(made) : std::make_shared<OnlineMgrAdaptorStandIn>(online);
  return true;
}

// Maps the engine's state to the app's step through a table that starts at state 2: states 2, 3,
// 4, 5 and 6 give 1, 2, 0, 3 and 4, and any other state gives 0.
int ConfDataContainerAdaptor::getAppStep() {
  static constexpr int kSteps[] = {1, 2, 0, 3, 4};
  // Unsigned arithmetic folds both range checks into one: state 1 wraps to 4294967295, which is
  // above 4 just as state 7's index 5 is.
  const uint32_t index = static_cast<uint32_t>(Box()->GetCurrentStateID()) - 2u;
  return index > 4 ? 0 : kSteps[index];
}

void ConfDataContainerAdaptor::releaseDataContainer() {
  // The release destroys the online manager's objects.
  if (onlineMgr) onlineMgr->detachEngine();
  Box()->Release();
  // The engine objects behind these are gone: holding the adaptors on would
  // let a late caller reach freed components.
  config.reset();
  userMgr.reset();
  msgWriter.reset();
  onlineMgr.reset();
}
void ConfDataContainerAdaptor::destroyComponent() { Box()->DestroyComponent(); }
void ConfDataContainerAdaptor::exitRoom() { Box()->ExitRoom(); }

// ---- group rooms and sessions

bool ConfDataContainerAdaptor::readySwitchGroupRoom(uint64_t groupRoomId) {
  // The upper half of the id is dropped, so 4294967297 would address room 1.
  return Box()->ReadySwitchGroupRoom(static_cast<uint32_t>(groupRoomId));
}

bool ConfDataContainerAdaptor::readySwitchMainRoom() { return Box()->ReadySwitchMainRoom() != 0; }

bool ConfDataContainerAdaptor::isGroupRoomMode() { return Box()->IsInGroupRoom(); }

void ConfDataContainerAdaptor::addGroupRoom(const std::vector<GroupRoomInfoObj>& rooms) {
  std::vector<GroupRoomInfo> records;
  records.reserve(rooms.size());
  for (const GroupRoomInfoObj& room : rooms) {
    GroupRoomInfo record;
    ToEngineGroupRoomInfo(&room, &record);
    records.push_back(std::move(record));
  }
  Box()->AddGroupRoom(records);
}

void ConfDataContainerAdaptor::delGroupRoom(const std::vector<uint64_t>& roomIds) {
  std::vector<uint32_t> ids;
  ids.reserve(roomIds.size());
  for (uint64_t id : roomIds) ids.push_back(static_cast<uint32_t>(id));
  Box()->DelGroupRoom(ids);
}

bool ConfDataContainerAdaptor::getGroupRoomInfo(uint64_t groupRoomId, const GroupRoomInfoObj* room) {
  GroupRoomInfo record;
  ToEngineGroupRoomInfo(room, &record);
  return Box()->GetGroupRoomInfo(static_cast<uint32_t>(groupRoomId), &record) != 0;
}

void ConfDataContainerAdaptor::updateGroupRoomInfo(const GroupRoomInfoObj* room) {
  GroupRoomInfo record;
  // Without an object the container would add a blank group room 0.
  if (!ToEngineGroupRoomInfo(room, &record)) return;
  Box()->UpdateGroupRoomInfo(record);
}

void ConfDataContainerAdaptor::closeLoginSession() { Box()->CloseLoginSession(); }
void ConfDataContainerAdaptor::closeMainSession() { Box()->CloseMainSession(); }
void ConfDataContainerAdaptor::closeMainRoomSessionID() { Box()->CloseMainRoomSession(); }
void ConfDataContainerAdaptor::resetErrorCode() { Box()->SetDeviceErrorCode(0); }

// ---- rooms

void ConfDataContainerAdaptor::addRoomListInfo(const std::vector<RoomInfoObj>& rooms) {
  std::vector<ConfRoomInfo> records;
  records.reserve(rooms.size());
  for (const RoomInfoObj& room : rooms) {
    ConfRoomInfo record;
    // A room that cannot be converted is left out, so the list handed to the engine may be shorter
    // than the app's, or even empty.
    if (ToEngineRoomInfo(&room, &record)) records.push_back(std::move(record));
  }
  Box()->AddRoomListInfo(records);
}

void ConfDataContainerAdaptor::setCurrentRoomInfoByID(uint64_t roomId, const std::string& nodeId) {
  Box()->SetCurrentRoomInfoByID(static_cast<uint32_t>(roomId), nodeId);
  // The node id is also kept in the user defaults, whatever the container made of the call before.
  platform::UserDefaults::Standard().SetString(kLastRoomNodeIdKey, nodeId);
}

void ConfDataContainerAdaptor::setCurrentRoomInfo(const RoomInfoObj* room) {
  ConfRoomInfo record;
  // When the conversion is refused, the current room stays as it is instead of being replaced by a
  // blank record.
  if (!ToEngineRoomInfo(room, &record)) return;
  Box()->SetCurrentRoomInfo(record);
}

bool ConfDataContainerAdaptor::getCurrentRoomInfo(RoomInfoObj* room) {
  return ToAppRoomInfo(Box()->GetCurrentRoomInfo(), room);
}

}  // namespace bridge
