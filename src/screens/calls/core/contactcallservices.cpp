/*
 * Connects the contact call model to the rest of the program. The model reaches out through
 * ContactCallPorts, a set of functions filled in here from the bridge, the services and the
 * platform; events come in through the presence adaptor's signals, tied to it by BindPresence.
 * What shows on screen goes through the callbacks in Screens(), which are looked up at the time of
 * the call. MakeContactCallViewModel puts it together in a fixed order: the join model, the ports,
 * the call model, and the signals last.
 */
#include "screens/calls/contactcallservices.h"

#include <atomic>
#include <utility>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetingfrontmanager.h"
#include "bridge/paasonlineadaptor.h"
#include "bridge/useronlineadaptor.h"
#include "diaglog/logmanager.h"
#include "platform/attention.h"
#include "platform/audio/desktopring.h"
#include "platform/desktopnotifier.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/resources.h"
#include "services/frontservice.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/shellstandins.h"
#include "shell/appdelegate.h"

namespace calls {

namespace {

// One set for the process. Replacing it also affects models that already exist, except for the
// join part, which is passed on when a model is made.
ContactCallScreens& Screens() {
  static ContactCallScreens screens;
  return screens;
}

// Forwards to whichever attention the program has put in place.
class CurrentAttentionProxy : public platform::Attention {
 public:
  void RequestAttention() override { platform::CurrentAttention().RequestAttention(); }
  uint64_t requests() const override { return platform::CurrentAttention().requests(); }
};

// Null while there is no presence manager, so callers check the result.
std::shared_ptr<bridge::PaasOnlineAdaptor> Paas() {
  auto online = bridge::PresenceOnlineMgr();
  return online ? online->paasOnlineAdaptor() : nullptr;
}

}  // namespace

// Replaces the whole set: a callback left empty in the new one is gone, not kept from the old.
void SetContactCallScreens(ContactCallScreens screens) { Screens() = std::move(screens); }
const ContactCallScreens& CurrentContactCallScreens() { return Screens(); }

// The ports share ownership of the adaptor, which therefore lives at least as long as they do.
// Without one they report failure, -1 for the invitation and false for the other two.
void FillPresencePorts(ContactCallPorts& p, const std::shared_ptr<bridge::UserOnlineAdaptor>& online) {
  p.inviteUsers = [online](const std::vector<int64_t>& ids, const bridge::InviteDataObj& data) -> int64_t {
    return online ? online->inviteUsersWithUserIds(ids, data) : -1;
  };
  p.acceptInvite = [online](uint64_t inviter, uint64_t id, bool accept) {
    return online && online->acceptInviteWithInviterUserId(inviter, id, accept);
  };
  p.abandonInvite = [online](uint64_t id, const std::vector<int64_t>& ids) {
    return online && online->abandonInviteWithInviteId(id, ids);
  };
}

void BindPresence(const std::shared_ptr<ContactCallViewModel>& vm,
                  const std::shared_ptr<bridge::UserOnlineAdaptor>& online) {
  if (online) {
    // The handlers hold the model weakly, so a connected signal does not keep it alive, and an
    // event that comes too late finds nothing to call.
    std::weak_ptr<ContactCallViewModel> weak = vm;
    // The presence callbacks come on the platform's thread: the incoming
    // invitation's first filters and the acceptance's hand-over run there,
    // the rest on the main loop.
    vm->adopt(online->inviteIncome.Connect([weak](uint64_t inviter, int64_t id, const bridge::InviteDataObj& data) {
      // Called directly on the presence thread, so the model must be ready for this while the main
      // loop is using it.
      if (auto vm = weak.lock()) vm->OnInviteIncome(inviter, static_cast<uint64_t>(id), data);
    }));
    vm->adopt(online->inviteAccepted.Connect([weak](int64_t user, int64_t id) {
      if (auto vm = weak.lock()) vm->OnInviteAccepted(user, id);
    }));
    vm->adopt(online->inviteRejected.Connect([weak](int64_t user, int64_t id, uint64_t reason) {
      // The weak pointer travels with the posted item and is locked there, since the model may go
      // between the signal and its turn on the main loop.
      platform::MainLoop::Main().Post([weak, user, id, reason] {
        if (auto vm = weak.lock()) vm->OnInviteRejected(user, id, reason);
      });
    }));
    vm->adopt(online->abandonInvite.Connect([weak](int64_t user, int64_t id, uint64_t reason) {
      platform::MainLoop::Main().Post([weak, user, id, reason] {
        if (auto vm = weak.lock()) vm->OnAbandonInvite(user, id, reason);
      });
    }));
  }
}

VibrationLoop& ProcessVibration() {
  // Declared before the loop that is given a reference to it: statics are destroyed in reverse
  // order, so it outlives the loop. As it asks for the current attention on each call, the loop
  // follows a later replacement.
  static CurrentAttentionProxy attention;
  static VibrationLoop loop(attention, shell::MainLoopTickSource::Main());
  return loop;
}

std::shared_ptr<ContactCallViewModel> MakeContactCallViewModel(std::shared_ptr<InvitationJoinViewModel>* joinOut) {
  auto front = services::MeetingFrontService::instance();
  std::shared_ptr<bridge::PaasOnlineAdaptor> paas = Paas();
  // Chosen once, for the ports and the signals alike. If it is null, the model is still made, but
  // inviting fails and no invitation arrives.
  std::shared_ptr<bridge::UserOnlineAdaptor> online = paas ? paas->userOnlineAdaptor() : nullptr;
  // The signed-in user does not change while the model lives (a new sign-in
  // makes a new one); the presence thread reads this copy.
  auto selfId = std::make_shared<std::atomic<int64_t>>(front ? front->userInfoObj.userId : 0);
  const int32_t companyId = front ? static_cast<int32_t>(front->userInfoObj.companyId) : 0;

  // Made before the ports because several of them capture it. Those captures are strong, so the
  // join model lives as long as the call model's ports.
  auto join = shell::ViewModel::Create<InvitationJoinViewModel>(
      nullptr, Screens().join,
      [](const std::string& password) {
        if (auto f = services::MeetingFrontService::instance()) f->inputMeetingPwd(password);
      },
      [] {
        auto f = services::MeetingFrontService::instance();
        // With no front service the user counts as publicly logged in; isPublicLogin below answers
        // the same way.
        return !f || f->bPublicLogin();
      });
  if (joinOut) *joinOut = join;

  // The ports need the call model, which does not exist until they are complete. They share this
  // holder, filled in afterwards; it is weak because the model owns the ports, and a strong
  // pointer would keep the model alive through itself.
  auto holder = std::make_shared<std::weak_ptr<ContactCallViewModel>>();
  ContactCallPorts p;
  FillPresencePorts(p, online);
  p.isPaasOnlineReconnecting = [] {
    // Asked for anew on each call, unlike the adaptor captured above, so the answer comes from the
    // present connection.
    auto paas = Paas();
    return paas && paas->isPaasOnlineReconnecting();
  };
  p.createInstantMeeting = [](const bridge::tagCreateInstantRoomInfoObj& room, ContactCallPorts::CreateReply reply) {
    auto web = bridge::MeetingFrontManager::instance();
    // Here -1 is the only answer: the reply function is not called when no request could be sent.
    if (!web) return int64_t(-1);
    return web->createInstantMeeting(&room, [reply = std::move(reply)](int64_t task,
                                                                       const bridge::tagInstantRoomDetailInfoObj* r) {
      reply(task, r);
    });
  };
  p.addInstantMeetingUser = [](int32_t meetingId, const std::vector<int64_t>& ids, std::function<void()> done) {
    auto web = bridge::MeetingFrontManager::instance();
    if (!web) {
      // Unlike createInstantMeeting, the callback runs even without a manager, and does so before
      // this function returns. A caller must not count on having the task number by then.
      done();
      return int64_t(-1);
    }
    // The response is dropped, so done says that the request has ended and not that it succeeded.
    return web->addInstantMeetingUser(meetingId, ids,
                                      [done = std::move(done)](int64_t, const bridge::tagRespondInfoObj*) { done(); });
  };
  p.cancelTask = [](int64_t task) {
    if (auto web = bridge::MeetingFrontManager::instance()) web->cancelTask(task);
  };
  p.isEnableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  // Reads the shared copy, which any thread may do without touching the front service.
  p.selfUserId = [selfId] { return selfId->load(); };
  p.selfCompanyId = [companyId] { return companyId; };
  p.isOnMeetingRoom = [] { return shell::AppDelegate::Shared().isOnMeetingRoom; };
  p.isDoNotDisturbInMeeting = [] { return shell::AppDelegate::Shared().isDoNotDisturbInMeeting(); };
  p.isPublicLogin = [] {
    auto f = services::MeetingFrontService::instance();
    return !f || f->bPublicLogin();
  };
  p.roomInviteCode = [] {
    auto room = services::MeetingRoomService::existing();
    // 0 stands for having no room.
    return room ? room->inviteCode.get() : int64_t(0);
  };
  p.currentRoom = [] {
    bridge::RoomInfoObj room;
    bridge::ConfDataContainerAdaptor::getInstance()->getCurrentRoomInfo(&room);
    return CallRoomInfo{room.dwRealRoomID, room.dwRoomUserID, room.dwCompanyID};
  };
  // Reads the login data afresh for each name; without a front service the fields keep their
  // default values.
  auto cached = [] {
    bridge::LoginParamObj param;
    if (auto f = services::MeetingFrontService::instance()) f->getCachedLoginParam(&param);
    return param;
  };
  p.lastNickName = [cached] { return cached().strLastNickName; };
  p.lastUserName = [cached] { return cached().strLastUserName; };
  p.exitMeetingRoom = [] {
    if (auto room = services::MeetingRoomService::existing()) room->exitMeetingRoomSubject.OnNext({});
  };
  p.clearPendingJoin = [] {
    auto f = services::MeetingFrontService::instance();
    if (!f) return;
    // Set before the change is announced, so that whoever reacts to it sees the new step.
    if (services::LoginServerInfo* info = f->currentInfo()) info->meetingStep = 1;
    f->loginInfoDidChange();
  };
  p.observe = [](const std::string& name, std::function<void()> fn) {
    const uint64_t id = platform::NotificationCenter::Default().AddObserver(
        name, [fn = std::move(fn)](const platform::Notification&) { fn(); });
    // The caller has to run the returned function to end the observation; merely dropping it
    // leaves the observer registered.
    return std::function<void()>([id] { platform::NotificationCenter::Default().RemoveObserver(id); });
  };
  p.text = [](const std::string& key) { return services::Shell().strings->CommonString(key); };
  p.showTransientText = [](const std::string& text) {
    // The screen callbacks are optional, and one that is not set makes the port do nothing.
    if (Screens().showTransientText) Screens().showTransientText(text);
  };
  p.showCallView = [holder] {
    // Empty before the model is stored in the holder and after it has gone; no window is opened in
    // either case.
    auto vm = holder->lock();
    if (vm && Screens().showCallView) Screens().showCallView(vm);
  };
  p.removeCallView = [] {
    if (Screens().removeCallView) Screens().removeCallView();
  };
  p.showInviteAlert = [holder](const std::string& name) {
    auto vm = holder->lock();
    if (vm && Screens().showInviteAlert) Screens().showInviteAlert(vm, name);
  };
  p.dismissInviteAlert = [] {
    if (Screens().dismissInviteAlert) Screens().dismissInviteAlert();
  };
  p.removeCalledWindowSubViews = [] {
    if (Screens().removeCalledWindowSubViews) Screens().removeCalledWindowSubViews();
  };
  p.postNotification = [](const std::string& title) {
    platform::Notifier().Notify(title, "");
    KV_APP_LOG_DEBUG("%s", "成功添加推送");
  };
  p.prepareJoin = [join](const std::string& room, const std::string& pwd, const std::string& nick) {
    join->prepare(room, pwd, nick);
  };
  p.executeJoin = [join] {
    // Polled, since the window has no event for the end of a room's
    // teardown; bounded, so that a room that never says it is gone does not
    // keep the join back for ever.
    auto attempt = std::make_shared<std::function<void(int)>>();
    // Held weakly so that waiting for a room to close does not prolong the join model's life.
    std::weak_ptr<InvitationJoinViewModel> weak = join;
    *attempt = [weak, attempt](int left) {
      auto vm = weak.lock();
      if (!vm) return;
      const auto& leaving = Screens().leavingRoom;
      // Each round uses up one of 400 tries. At 0 the join goes ahead even if the old room still
      // says it is leaving, and with no leavingRoom callback it goes ahead at once.
      if (left > 0 && leaving && leaving()) {
        platform::MainLoop::Main().PostDelayed(50, [attempt, left] { (*attempt)(left - 1); });
        return;
      }
      vm->execute();
      // The chain ends with the join: nothing keeps the closure any more.
      platform::MainLoop::Main().Post([attempt] { *attempt = nullptr; });
    };
    (*attempt)(400);
  };
  p.sendJoinError = [join](const std::string& text, int type) { join->sendError(text, type); };
  p.postMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
  p.makeShakeSoundManager = [] {
    // Looked up when the manager is made; without a callback from the screens the desktop player
    // is used.
    auto make = Screens().makeRingPlayer;
    if (!make) make = [] { return platform::MakeDesktopRingPlayer(); };
    return std::make_unique<ShakeSoundManager>(make, platform::ResourcesFolder());
  };
  // A plain pointer is enough, since the loop is a static that lasts until the process ends.
  p.vibration = &ProcessVibration();
  p.ticks = &shell::MainLoopTickSource::Main();

  // The ports move into the model here; p must not be used after this.
  auto vm = shell::ViewModel::Create<ContactCallViewModel>(std::move(p));
  *holder = vm;
  vm->setJoin(join);
  // Connected last: an invitation can arrive on the presence thread straight away, and by then the
  // holder and the join model have to be in place.
  BindPresence(vm, online);
  return vm;
}

}  // namespace calls
