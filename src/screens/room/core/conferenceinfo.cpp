/*
 * Supplies the rows of the conference info screen, its layout figures and the invitation link.
 * ConferenceInfoModel reads everything through the callbacks in ConferenceInfoSources, which
 * ServiceConferenceInfoSources ties to the app's services. After startObserving a notification
 * refreshes the online count and calls the reload callback. invite asks for the room's details
 * through ConferenceInfoWeb, goes back to the main thread with the result and shares the link
 * found there.
 */
#include "screens/room/conferenceinfo.h"

#include <algorithm>
#include <utility>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetingfrontmanager.h"
#include "bridge/usermanageradaptor.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "services/frontservice.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/globalmethods.h"

namespace room {

// Every right other than 1 and 3 counts as participant, including the 0 that row() passes when the
// right is unknown.
std::string ConferenceRoleKey(int64_t userRight) {
  if (userRight == 1) return kRoleObserverKey;
  if (userRight == 3) return kRoleHostKey;
  return kRoleParticipantKey;
}

bool ConferenceInfoShowsShare(int64_t userRight, bool standardEdition, bool publicLogin) {
  return userRight == 3 && standardEdition && publicLogin;
}

// The link for unregistered users is preferred, the one for registered users is the fallback.
// Without details the result is empty, which invite takes as nothing to share.
std::string ConferenceAttendLink(const bridge::tagRoomDetailInfoObj* details) {
  if (details == nullptr) return {};
  return details->nonRegUserAttendURL.empty() ? details->regUserAttendURL : details->nonRegUserAttendURL;
}

// What the title and the fixed gaps leave, never below 0: a table of 320 with a title of 80 leaves
// 155, while a table of 150 would give -15 and so returns 0.
double ConferenceThemeValueWidth(double tableWidth, double titleWidth) {
  return std::max(0.0, tableWidth - titleWidth - 60 - 15 - 10);
}

double ConferenceInfoCellSideMargin(bool notched, bool landscape) {
  return notched && landscape ? kConferenceInfoNotchedLandscapeMargin : kConferenceInfoCellMargin;
}

// Only the theme row grows with its text; the rows after it have a fixed height.
double ConferenceInfoRowHeight(int row, double themeValueHeight) {
  return row == 0 ? themeValueHeight + kConferenceThemeRowPadding : kConferenceInfoRowHeight;
}

namespace {

class BridgeInfoWeb : public ConferenceInfoWeb {
 public:
  explicit BridgeInfoWeb(std::shared_ptr<bridge::MeetingFrontManager> web) : web_(std::move(web)) {}

  void queryMeetingRoomInfo(int32_t roomId, Reply reply, std::function<void()> timedOut) override {
    // Without a manager of its own it looks up the shared one at each query, not at construction.
    std::shared_ptr<bridge::MeetingFrontManager> web = web_ ? web_ : bridge::MeetingFrontManager::instance();
    // Shared with the reply handler, which may run before the query returns; the check below then
    // knows an answer was given and does not reply a second time.
    auto answered = std::make_shared<bool>(false);
    const int64_t taskId =
        web->queryMeetingRoomInfo(roomId, [answered, reply](int64_t, const bridge::tagRoomDetailInfoObj* details) {
          *answered = true;
          if (reply) reply(details);
        });
    if (taskId > 0) {
      // The handler goes with this request only; later requests keep the
      // handler that was in place before.
      bridge::TimeOutBlock previous = web->timeOutBlock();
      web->setTimeOutBlock(std::move(timedOut));
      web->setTimeOutBlock(std::move(previous));
    } else if (!*answered && reply) {
      // Refused before it went out without a word (not the public service):
      // no reply would ever come.
      reply(nullptr);
    }
  }

 private:
  std::shared_ptr<bridge::MeetingFrontManager> web_;
};

}  // namespace

// A null manager is allowed and means the shared one.
std::shared_ptr<ConferenceInfoWeb> BridgeConferenceInfoWeb(std::shared_ptr<bridge::MeetingFrontManager> web) {
  return std::make_shared<BridgeInfoWeb>(std::move(web));
}

// The callbacks look up their service at each call, so the model sees the present state. No room
// or no local user is reported as nullopt, not as an object with default values.
ConferenceInfoSources ServiceConferenceInfoSources() {
  ConferenceInfoSources src;
  src.currentRoom = []() -> std::optional<bridge::RoomInfoObj> {
    bridge::RoomInfoObj room;
    if (!bridge::ConfDataContainerAdaptor::getInstance()->getCurrentRoomInfo(&room)) return std::nullopt;
    return room;
  };
  src.localUserRight = []() -> std::optional<int64_t> {
    const auto& users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
    bridge::RoomUserInfoObj user;
    if (!users || !users->getLocalUser(&user)) return std::nullopt;
    return static_cast<int64_t>(user.bUserRight);
  };
  src.currentUserNumber = []() -> uint64_t { return services::UsersService::shareInstance()->currentUserNumber(); };
  src.standardEdition = [] { return shell::GlobalMethods::Shared().isKorvanaStand(); };
  src.publicLogin = [] { return services::MeetingFrontService::instance()->bPublicLogin(); };
  src.isLandscape = [] {
    auto room = services::MeetingRoomService::existing();
    // Without a room service the screen counts as portrait.
    return room && room->isLandscape.get();
  };
  src.web = BridgeConferenceInfoWeb();
  src.share = [](const std::string& link) { shell::GlobalMethods::Shared().shareMeetingRoom(link); };
  return src;
}

// The model must be owned by a shared_ptr, because startObserving and invite take weak_from_this.
std::shared_ptr<ConferenceInfoModel> ConferenceInfoModel::Create(ConferenceInfoSources sources) {
  return std::shared_ptr<ConferenceInfoModel>(new ConferenceInfoModel(std::move(sources)));
}

ConferenceInfoModel::ConferenceInfoModel(ConferenceInfoSources sources) : sources_(std::move(sources)) {
  // Read at once, so the online row has a number even before startObserving.
  currentUserNum_ = static_cast<int64_t>(ReadUserNumber());
}

ConferenceInfoModel::~ConferenceInfoModel() {
  if (observer_ != 0) {
    // The same choice as in startObserving, so the observer is removed from the centre that
    // registered it.
    platform::NotificationCenter& centre =
        sources_.notifications ? *sources_.notifications : platform::NotificationCenter::Default();
    centre.RemoveObserver(observer_);
  }
}

uint64_t ConferenceInfoModel::ReadUserNumber() const {
  return sources_.currentUserNumber ? sources_.currentUserNumber() : 0;
}

// May be called repeatedly: the count is read again each time, but the observer is registered only
// once, as a nonzero observer_ shows.
void ConferenceInfoModel::startObserving() {
  currentUserNum_ = static_cast<int64_t>(ReadUserNumber());
  if (observer_ != 0) return;
  platform::NotificationCenter& centre =
      sources_.notifications ? *sources_.notifications : platform::NotificationCenter::Default();
  // Held weakly, so the registration does not keep the model alive and the destructor can remove
  // it.
  std::weak_ptr<ConferenceInfoModel> weak = weak_from_this();
  observer_ = centre.AddObserver(kRefreshOnlineCountNotification, [weak](const platform::Notification&) {
    if (auto self = weak.lock()) self->refreshCurrentRoomOnlineCount(true);
  });
}

void ConferenceInfoModel::refreshCurrentRoomOnlineCount(bool fromNotification) {
  // Other callers only redraw with the count already held.
  if (fromNotification) currentUserNum_ = static_cast<int64_t>(ReadUserNumber());
  if (reload_) reload_();
}

std::string ConferenceInfoModel::roomName() const {
  std::optional<bridge::RoomInfoObj> room = sources_.currentRoom ? sources_.currentRoom() : std::nullopt;
  return room ? room->strRoomName : std::string();
}

// The index fixes the order on screen, and row 0 must stay the theme, since
// ConferenceInfoRowHeight gives that row its variable height. An index outside 0 to 3 gives an
// empty row.
ConferenceInfoRow ConferenceInfoModel::row(int index) const {
  switch (index) {
    case 0:
      return {kConferenceThemeKey, roomName(), false};
    case 1: {
      std::optional<bridge::RoomInfoObj> room = sources_.currentRoom ? sources_.currentRoom() : std::nullopt;
      // The row shows dwRealRoomID, whereas invite queries with dwRoomID. Without a room it shows
      // 0.
      return {kConferenceRoomIdKey, std::to_string(room ? room->dwRealRoomID : 0), false};
    }
    case 2:
      return {kConferenceOnlineKey, std::to_string(currentUserNum_), false};
    case 3: {
      std::optional<int64_t> right = sources_.localUserRight ? sources_.localUserRight() : std::nullopt;
      // The value here is itself a text key, unlike those of the other rows, and only this row
      // sets the last field to true.
      return {kConferenceRoleKey, ConferenceRoleKey(right.value_or(0)), true};
    }
    default:
      return {};
  }
}

bool ConferenceInfoModel::showsShare() const {
  std::optional<int64_t> right = sources_.localUserRight ? sources_.localUserRight() : std::nullopt;
  const bool standard = sources_.standardEdition && sources_.standardEdition();
  const bool publicLogin = sources_.publicLogin && sources_.publicLogin();
  // An unknown right never shows the button, whatever the edition and login.
  return right.has_value() && ConferenceInfoShowsShare(*right, standard, publicLogin);
}

bool ConferenceInfoModel::isLandscape() const { return sources_.isLandscape && sources_.isLandscape(); }

void ConferenceInfoModel::invite() {
  std::optional<bridge::RoomInfoObj> room = sources_.currentRoom ? sources_.currentRoom() : std::nullopt;
  // Copied out of the model, so that finish can hide the overlay even after the model is gone.
  std::function<void(bool)> busy = busy_;
  if (busy) busy(true);
  // Every outcome comes back to the main thread and hides the overlay, also
  // when the screen has gone meanwhile; only a living screen shares.
  std::weak_ptr<ConferenceInfoModel> weak = weak_from_this();
  // The common end of every path; an empty link only hides the overlay.
  auto finish = [weak, busy](std::string link) {
    if (busy) busy(false);
    auto self = weak.lock();
    if (self && !link.empty() && self->sources_.share) self->sources_.share(link);
  };
  // With nobody to ask, the overlay is hidden again straight away.
  if (!sources_.web) return finish({});
  sources_.web->queryMeetingRoomInfo(
      static_cast<int32_t>(room ? room->dwRoomID : 0),
      [finish](const bridge::tagRoomDetailInfoObj* details) {
        // The link is taken out of the details here, inside the reply; only the string travels to
        // the main thread, not the pointer.
        platform::MainLoop::Main().Post([finish, link = ConferenceAttendLink(details)] { finish(link); });
      },
      [finish] { platform::MainLoop::Main().Post([finish] { finish({}); }); });
}

}  // namespace room
