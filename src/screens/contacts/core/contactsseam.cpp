// The contacts models' calls over the process's services.
#include "screens/contacts/contactsseam.h"

#include <memory>
#include <utility>

#include "bridge/meetingfrontmanager.h"
#include "bridge/paasonlineadaptor.h"
#include "bridge/useronlineadaptor.h"
#include "platform/mainloop.h"
#include "platform/namedtimers.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/scheduler.h"
#include "screens/contacts/contactsviewmodel.h"
#include "services/frontservice.h"
#include "services/networkuse.h"
#include "shell/localizedstrings.h"

namespace contacts {

namespace {

// Looked up again for each request rather than kept in the seam.
std::shared_ptr<bridge::MeetingFrontManager> Web() { return bridge::MeetingFrontManager::instance(); }

// Null while there is no presence manager, so callers check the result before use.
std::shared_ptr<bridge::PaasOnlineAdaptor> Paas() {
  auto online = bridge::PresenceOnlineMgr();
  return online ? online->paasOnlineAdaptor() : nullptr;
}

// The function-local static is built on first use, and the returned reference lets the setter and
// the seam's lambda share one slot.
std::function<void(const std::string&)>& Toast() {
  static std::function<void(const std::string&)> toast;
  return toast;
}

std::function<void(const std::string&)>& Log() {
  static std::function<void(const std::string&)> log;
  return log;
}

// The manager's blocks carry the task id first.
template <typename T>
bridge::RequestBlock<T> Block(ContactsSeam::Reply<T> reply) {
  return [reply = std::move(reply)](int64_t, const T* value) { reply(value); };
}

}  // namespace

void SetContactsToast(std::function<void(const std::string&)> toast) { Toast() = std::move(toast); }
void SetContactsLog(std::function<void(const std::string&)> log) { Log() = std::move(log); }

// Fills in just the web calls of a seam, so the same wiring works with another source of the
// manager. web runs at every call and its result is used unchecked, so it has to return a manager.
void UseContactsWebClient(ContactsSeam& seam, std::function<std::shared_ptr<bridge::MeetingFrontManager>()> web) {
  seam.queryDeptInfo = [web](ContactsSeam::Reply<bridge::tagDeptListObj> reply) {
    web()->queryDeptInfo(Block(std::move(reply)));
  };
  seam.queryCompanyUser = [web](int32_t page, int32_t size, ContactsSeam::Reply<bridge::tagPageUserListObj> reply) {
    web()->queryCompanyUser(page, size, Block(std::move(reply)));
  };
  seam.queryGroupInfo = [web](uint64_t kind, ContactsSeam::Reply<bridge::tagGroupListObj> reply) {
    web()->queryGroupInfo(kind, Block(std::move(reply)));
  };
  seam.queryGroupUser = [web](int32_t id, ContactsSeam::Reply<bridge::tagOnlineUserListObj> reply) {
    web()->queryGroupUser(id, Block(std::move(reply)));
  };
  // The record is passed by address and belongs to the caller of the seam.
  seam.createUserGroup = [web](const bridge::tagCreateGroupInfoObj& record,
                            ContactsSeam::Reply<bridge::tagRespondInfoObj> reply) {
    web()->createUserGroup(&record, Block(std::move(reply)));
  };
  seam.removeUserGroup = [web](int32_t id, ContactsSeam::Reply<bridge::tagRespondInfoObj> reply) {
    web()->removeUserGroup(id, Block(std::move(reply)));
  };
  seam.addGroupUser = [web](int32_t id, const std::vector<int64_t>& users,
                         ContactsSeam::Reply<bridge::tagRespondInfoObj> reply) {
    web()->addGroupUser(id, users, Block(std::move(reply)));
  };
  seam.removeGroupUser = [web](int32_t id, const std::vector<int64_t>& users,
                            ContactsSeam::Reply<bridge::tagRespondInfoObj> reply) {
    web()->removeGroupUser(id, users, Block(std::move(reply)));
  };
  // The manager is given the block apart from any request, so callers set it again after each
  // request they want covered.
  seam.setTimeOutBlock = [web](std::function<void()> block) { web()->setTimeOutBlock(std::move(block)); };
}

std::shared_ptr<const ContactsSeam> ProcessContactsSeam() {
  // Built once and shared as const, so its functions cannot be replaced after the first call.
  static const std::shared_ptr<const ContactsSeam> seam = std::make_shared<ContactsSeam>(ContactsProductSeam());
  return seam;
}

ContactsSeam ContactsProductSeam() {
  ContactsSeam seam;
  seam.isEnableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  UseContactsWebClient(seam, [] { return Web(); });
  seam.signedInUserId = [] {
    auto front = services::MeetingFrontService::instance();
    // 0 stands for no signed-in user.
    return front ? front->userInfoObj.userId : 0;
  };
  seam.queryUserStatusWithUserList = [](const std::vector<int64_t>& ids) {
    auto paas = Paas();
    auto users = paas ? paas->userOnlineAdaptor() : nullptr;
    if (users) users->queryUserStatusWithUserList(ids);
  };
  // Connects up to three presence signals and returns the function that disconnects them. Without
  // the adaptor the returned function is empty, so the caller tests it before calling. Without a
  // user adaptor just the online signal is connected.
  seam.observePresence = [](ContactsSeam::PresenceHandlers handlers) -> std::function<void()> {
    auto paas = Paas();
    if (!paas) return {};
    auto users = paas->userOnlineAdaptor();
    // Shared by the three connections and by work already posted. A handler can therefore still
    // run after the links are disposed, which is why it must check that its owner is alive.
    auto h = std::make_shared<ContactsSeam::PresenceHandlers>(std::move(handlers));
    auto links = std::make_shared<std::vector<platform::reactive::Disposable>>();
    // The callbacks come on the platform's threads (a query answers on the
    // calling thread before it returns); items are touched on the main loop.
    links->push_back(paas->online.Connect([h] {
      platform::MainLoop::Main().Post([h] {
        if (h->online) h->online();
      });
    }));
    if (users) {
      links->push_back(users->userStatusChanged.Connect([h](const std::vector<uint64_t>& ids) {
        // ids is captured by value, because the reference ends with the signal while the posted
        // work runs later.
        platform::MainLoop::Main().Post([h, ids] {
          if (h->changed) h->changed(ids);
        });
      }));
      links->push_back(users->queryUserStatus.Connect([h](const bridge::UserOnlineInfoObj& info) {
        // The needed fields are read out now, since info may be gone by the time the main loop
        // runs the work.
        const int64_t id = info.userId;
        const bool inMeeting = info.isInMeeting();
        const uint64_t status = info.status;
        platform::MainLoop::Main().Post([h, id, inMeeting, status] {
          if (h->answered) h->answered(id, inMeeting, status);
        });
      }));
    }
    // Clearing the links makes a second call do nothing.
    return [links] {
      for (auto& link : *links) link.Dispose();
      links->clear();
    };
  };
  seam.runInBackground = [](std::function<void()> work) {
    platform::reactive::BackgroundScheduler()->Schedule(std::move(work));
  };
  seam.postToMain = [](std::function<void()> work) { platform::MainLoop::Main().Post(std::move(work)); };
  // The timer goes by one fixed name for the whole process: arming it replaces a pending one, and
  // cancelling needs no handle. Its action runs on the main loop.
  seam.armLoadTimer = [](double seconds, std::function<void()> action) {
    platform::NamedTimers::Shared().Schedule(kLoadDataCommandTimeOutKey, seconds, platform::MainLoop::Main(), false,
                                             platform::TimerActionOption::kReplacePrevious, std::move(action));
  };
  seam.cancelLoadTimer = [] { platform::NamedTimers::Shared().Cancel(kLoadDataCommandTimeOutKey); };
  seam.text = [](const std::string& key) { return shell::LocalizedStrings::CommonString(key); };
  seam.showToast = [](const std::string& text) {
    // The slot is read at each call, so a toast set after the seam was made still takes effect;
    // until then the text is dropped. The log below works the same way.
    if (Toast()) Toast()(text);
  };
  seam.log = [](const std::string& line) {
    if (Log()) Log()(line);
  };
  return seam;
}

}  // namespace contacts
