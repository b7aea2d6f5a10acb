// The room form's product seam: the process's web client, network state and
// analytics agent.
#include "analytics/agent.h"
#include "bridge/meetingfrontmanager.h"
#include "screens/home/editroominfoviewmodel.h"
#include "services/features.h"
#include "services/networkuse.h"

namespace home {

// Each function captures nothing and looks up the manager's instance when called, so building or
// copying the set touches no web client, and the view model can keep its copy for its whole life.
EditRoomInfoWeb EditRoomInfoWebClient() {
  EditRoomInfoWeb web;
  // The record goes on by address and is a local of the view model's save, so the pointer holds
  // only until this call returns.
  web.createMeetingRoom = [](const bridge::EditRoomInfoParamObj& room, RoomDetailBlock block) {
    return bridge::MeetingFrontManager::instance()->createMeetingRoom(&room, std::move(block));
  };
  web.editMeetingRoom = [](bridge::EditRoomInfoParamObj& room, RoomDetailBlock block) {
    return bridge::MeetingFrontManager::instance()->editMeetingRoom(&room, std::move(block));
  };
  web.queryMeetingRoomInfo = [](int32_t roomId, RoomDetailBlock block) {
    return bridge::MeetingFrontManager::instance()->queryMeetingRoomInfo(roomId, std::move(block));
  };
  web.setTimeOutBlock = [](std::function<void()> onTimeOut) {
    bridge::MeetingFrontManager::instance()->setTimeOutBlock(std::move(onTimeOut));
  };
  web.isEnableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  return web;
}

EditRoomInfoHooks EditRoomInfoAppHooks() {
  EditRoomInfoHooks hooks;
  hooks.postEvent = [](const std::string& name) {
    // The agent is read anew for each event; while it is null, the event is dropped and the save
    // goes on unaffected.
    if (analytics::AnalyticsAgent* agent = services::FrontConfig().agent) agent->PostEvent(name);
  };
  return hooks;
}

}  // namespace home
