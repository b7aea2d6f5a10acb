#pragma once
// The app's handle on the conference engine as a whole: it starts the
// process's conference data container, tells the app which phase the
// conference is in, shuts the container down, and offers the container's
// services that belong to no conference state. It also keeps the four
// sub-adaptors the rest of the app reaches through it.
//
// Every call fetches the container anew and acts on it at once; nothing is
// posted to another thread. Main thread only (getInstance excepted).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/configadaptor.h"
#include "bridge/containerservices.h"
#include "bridge/msgwriteradaptor.h"
#include "bridge/roomobjects.h"
#include "bridge/usermanageradaptor.h"

namespace onlinemanager {
struct IOnlineManager;
}

namespace bridge {

// The online manager's adaptor as the core holds it; the presence layer
// supplies the real one through setOnlineMgrFactory.
class OnlineMgrAdaptor {
 public:
  virtual ~OnlineMgrAdaptor() = default;
  // The engine component it was created over (null when the container
  // could not create one).
  virtual onlinemanager::IOnlineManager* onlineManager() const = 0;
  // The component is about to be released: drop every callback registered
  // with its objects and forget them.
  virtual void detachEngine() {}
};

// Keeps the component and does nothing else, until the presence layer is
// set up.
class OnlineMgrAdaptorStandIn : public OnlineMgrAdaptor {
 public:
  explicit OnlineMgrAdaptorStandIn(onlinemanager::IOnlineManager* onlineMgr) : onlineMgr_(onlineMgr) {}
  onlinemanager::IOnlineManager* onlineManager() const override { return onlineMgr_; }

 private:
  onlinemanager::IOnlineManager* onlineMgr_;
};

class ConfDataContainerAdaptor : public ContainerServices {
 public:
  // The shared adaptor, created once (also under concurrent first calls)
  // and kept for the whole process.
  static ConfDataContainerAdaptor* getInstance();

  // How initDataContainer creates the online manager's adaptor; an empty
  // function (the default) creates the stand-in.
  using OnlineMgrFactory = std::function<std::shared_ptr<OnlineMgrAdaptor>(onlinemanager::IOnlineManager*)>;
  static void setOnlineMgrFactory(OnlineMgrFactory factory);

  // The app's local data folder with a trailing "/", set before
  // initDataContainer.
  std::string str_localDirPath;
  // Filled by initDataContainer; null before.
  std::shared_ptr<ConfConfigAdaptor> config;
  std::shared_ptr<UserMgrAdaptor> userMgr;
  std::shared_ptr<ConfMsgWriterAdaptor> msgWriter;
  std::shared_ptr<OnlineMgrAdaptor> onlineMgr;

  // What the last initDataContainer found when it started the engine.
  struct StartReport {
    bool configLoaded = false;   // config.xml and the user's files were read
    bool engineStarted = false;  // the component framework and the sessions came up
  };

  // False (and nothing done) when the bundle has no "config.xml". Else
  // loads the configuration, starts the engine in str_localDirPath and
  // creates the four sub-adaptors anew; true even when loading or starting
  // failed; lastStart() tells which did.
  bool initDataContainer();
  const StartReport& lastStart() const { return lastStart_; }
  // 1 login, 2 room selection, 3 room start-up, 4 in the room, 0 otherwise.
  int getAppStep();
  void releaseDataContainer();
  void destroyComponent();
  void exitRoom();

  // Group rooms and sessions. Ids are cut to 32 bits.
  bool readySwitchGroupRoom(uint64_t groupRoomId);
  bool readySwitchMainRoom();
  bool isGroupRoomMode();
  void addGroupRoom(const std::vector<GroupRoomInfoObj>& rooms);
  void delGroupRoom(const std::vector<uint64_t>& roomIds);
  // True when the container knows the group room; the object is not changed.
  bool getGroupRoomInfo(uint64_t groupRoomId, const GroupRoomInfoObj* room);
  void updateGroupRoomInfo(const GroupRoomInfoObj* room);
  void closeLoginSession();
  void closeMainSession();
  void closeMainRoomSessionID();
  void resetErrorCode();

  // Rooms.
  void addRoomListInfo(const std::vector<RoomInfoObj>& rooms);
  // An empty node id makes the container use its default one; the node id
  // is remembered under "configlastStrRoomNodeID" either way.
  void setCurrentRoomInfoByID(uint64_t roomId, const std::string& nodeId);
  void setCurrentRoomInfo(const RoomInfoObj* room);
  // False only without an object.
  bool getCurrentRoomInfo(RoomInfoObj* room);

  static constexpr const char* kLastRoomNodeIdKey = "configlastStrRoomNodeID";

 private:
  StartReport lastStart_;
};

}  // namespace bridge
