// The chat view model over the room's own services.
#include <memory>

#include "analytics/agent.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/convert.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "bridge/usermanageradaptor.h"
#include "screens/people/chatviewmodel.h"
#include "screens/people/emoticon.h"
#include "services/features.h"
#include "services/roomservice.h"
#include "shell/localizedstrings.h"

namespace people {

namespace {

// Can be null, so each caller checks it before use.
std::shared_ptr<bridge::UserMgrAdaptor> ChatUserMgr() { return bridge::ConfDataContainerAdaptor::getInstance()->userMgr; }

// Wraps one of the hub's subjects, named by member pointer, as an event source. The hub is fetched
// when someone subscribes, not when the sources are built, and the subscription is handed back for
// the subscriber to dispose of.
template <typename T>
ChatEventSource<T> ChatHubEvents(platform::reactive::Subject<T> bridge::MeetingInsideManager::*subject) {
  return [subject](std::function<void(const T&)> onNext) {
    return ((*bridge::MeetingInsideManager::instance()).*subject).Subscribe(std::move(onNext));
  };
}

}  // namespace

// The functions hold no service: each looks up what it needs when called, so the sources can be
// built before a room exists.
ChatSources ServiceChatSources() {
  ChatSources s;
  s.localUserId = []() -> uint64_t {
    auto mgr = ChatUserMgr();
    return mgr ? mgr->getLocalUserID() : 0;
  };
  // No manager or no such user gives nullopt, which the view model treats as chat being off.
  s.localUserEnableChat = []() -> std::optional<uint8_t> {
    auto mgr = ChatUserMgr();
    if (!mgr) return std::nullopt;
    bridge::RoomUserInfoObj user;
    if (!mgr->getUser(mgr->getLocalUserID(), &user)) return std::nullopt;
    return user.bEnableChat;
  };
  s.currentRoom = []() -> std::optional<ChatRoomSwitches> {
    bridge::RoomInfoObj room;
    if (!bridge::ConfDataContainerAdaptor::getInstance()->getCurrentRoomInfo(&room)) return std::nullopt;
    return ChatRoomSwitches{room.bEnablePubChat, room.bEnableP2PChat};
  };
  s.sendChat = [](uint64_t from, uint64_t to, uint32_t colour, const std::string& text) {
    auto room = services::MeetingRoomService::existing();
    bridge::MeetingRoomStateAdaptor* adaptor = room ? room->adaptor_MeetingRoomState() : nullptr;
    if (!adaptor) return;
    bridge::Color c;
    // Splits 0xRRGGBB into shares from 0 to 1: 0xFF8000 gives 1, about 0.502 and 0. Dividing by
    // 255.0 matters, as whole-number division would turn every value below 255 into 0.
    c.red = ((colour >> 16) & 0xFF) / 255.0;
    c.green = ((colour >> 8) & 0xFF) / 255.0;
    c.blue = (colour & 0xFF) / 255.0;
    c.alpha = 1;
    // The colour is passed by address and lives only until this function returns.
    adaptor->ChatMsg(from, to, &c, text);
  };
  s.postEvent = [](const std::string& name) {
    if (analytics::AnalyticsAgent* agent = services::FrontConfig().agent) agent->PostEvent(name);
  };
  // Turns pictures back into their text codes; attributedStrWithStr below goes the other way and
  // leaves a code that names no emoticon as text.
  s.serverStr = [](const AttributedText& text) { return EmoticonPackage::ConvertAttributedStrToServerStr(text); };
  // An unknown user gives an empty name, and the title is then built without one.
  s.message.nickName = [](uint64_t userId) -> std::string {
    auto mgr = ChatUserMgr();
    bridge::RoomUserInfoObj user;
    if (!mgr || !mgr->getUser(userId, &user)) return {};
    return user.strNickName;
  };
  s.message.commonString = [](const std::string& key) { return shell::LocalizedStrings::CommonString(key); };
  s.message.clock = [] { return LocalClockNow(); };
  s.message.attributedStrWithStr = [](std::string_view text) { return EmoticonPackage::AttributedStrWithStr(text); };
  s.chatMessages = ChatHubEvents(&bridge::MeetingInsideManager::signalChatMsg);
  s.userUpdateInfo = ChatHubEvents(&bridge::MeetingInsideManager::signalUserUpdateInfo);
  s.roomEnableP2PChat = ChatHubEvents(&bridge::MeetingInsideManager::signalRoomEnableP2PChat);
  s.roomEnablePubChat = ChatHubEvents(&bridge::MeetingInsideManager::signalRoomEnablePubChat);
  s.userEnableChat = ChatHubEvents(&bridge::MeetingInsideManager::signalUserEnableChat);
  return s;
}

}  // namespace people
