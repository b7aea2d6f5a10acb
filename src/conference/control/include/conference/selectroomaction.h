#pragma once
// The room selection action (state 3): while the user picks a room it asks
// the front server for the room list on the front session the login left
// open, hands the list to the container and the app, and logs the user out
// of the front server when the selection is cancelled. It opens no session
// of its own. Main thread only.
#include <cstdint>
#include <vector>

#include "conference/confeventcallback.h"
#include "conference/confstate.h"
#include "conference/startuproomaction.h"

class IConfDataAccess;
class SessionDispatcher;
struct ConfRoomInfo;

class ISelectRoomNotify : public IActionNotify {
 public:
  // OnActionResult (inherited): a refused room list.
  virtual void OnSessionClosed() = 0;
  virtual void LoadRoomList(const std::vector<ConfRoomInfo>& rooms, bool topNode) = 0;
  // Not called by the action; the app's own reset of its list.
  virtual void ResetRoomList() {}

 protected:
  ~ISelectRoomNotify() = default;
};

// UI callback of the SelectRoom state.
class SelectRoomConfStateCallback : public ISelectRoomNotify {
 public:
  virtual void OnStartSelectRoom(const HandlerMsg& msg) = 0;
  virtual void OnSelectedRoom(const HandlerMsg& msg) = 0;
  virtual void OnCancelSelectRoom(const HandlerMsg& msg) = 0;

 protected:
  ~SelectRoomConfStateCallback() = default;
};

// The front room list as room records of the container.
std::vector<ConfRoomInfo> ToRoomRecords(const std::vector<FrontRoomInfo>& rooms);
// Empties the container's room list before a new list is asked for.
void EmptyRoomList(IConfDataAccess* container);

class CSelectRoomAction : public IConfEventCallback, public IAction {
 public:
  // Without a container every step does nothing (no login session).
  explicit CSelectRoomAction(IConfDataAccess* container = nullptr, SessionDispatcher* route = nullptr)
      : container_(container), route_(route) {}
  ~CSelectRoomAction() override = default;
  CSelectRoomAction(const CSelectRoomAction&) = delete;
  CSelectRoomAction& operator=(const CSelectRoomAction&) = delete;

  void SetUICallback(ISelectRoomNotify* notify) { notify_ = notify; }
  ISelectRoomNotify* GetUICallback() const { return notify_; }
  SessionDispatcher* GetDispatcher() const { return route_; }

  void OnFrontRoomListRep(int32_t result, const std::vector<FrontRoomInfo>& rooms, bool topNode) override;
  void OnSessionClosed(uint16_t sessionId) override;

  int Cancel() override;
  int Done() override;
  int Excute() override;

 private:
  IConfDataAccess* container_;
  SessionDispatcher* route_;
  ISelectRoomNotify* notify_ = nullptr;
};
