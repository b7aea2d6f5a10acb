#include "shell/window/windowhome.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "bridge/paasonlineadaptor.h"
#include "platform/mainloop.h"
#include "platform/reactive/disposable.h"
#include "platform/ui/viewcontroller.h"
#include "screens/contacts/contactsseam.h"
#include "screens/contacts/contactsviewmodel.h"
#include "screens/contacts/views/contactsviewcontroller.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "screens/home/joinmeetingviewmodel.h"
#include "screens/home/roomlistviewmodel.h"
#include "screens/home/views/editroominfoviewcontroller.h"
#include "screens/home/views/homenames.h"
#include "screens/home/views/joinmeetingviewcontroller.h"
#include "screens/home/views/meetingfrontviewcontroller.h"
#include "screens/home/views/moretableviewcontroller.h"
#include "screens/home/views/roomlistviewcontroller.h"
#include "screens/calls/views/phonecallviews.h"
#include "screens/room/views/conferenceinfoviewcontroller.h"
#include "services/frontservice.h"
#include "shell/appdelegate.h"
#include "platform/desktopnotifier.h"
#include "screens/calls/contactcallservices.h"
#include "screens/calls/contactcallviewmodel.h"
#include "screens/calls/views/contactcallscreens.h"
#include "shell/contactcallport.h"
#include "shell/views/alerthelper.h"
#include "shell/views/windowhelpers.h"
#include "shell/window/standins.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowprogram.h"
#include "shell/window/windowsettings.h"

namespace shell::window {

namespace {

using platform::reactive::Disposable;
using platform::reactive::Error;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;

// The class names of the screens later work builds, made as stand-ins.
constexpr char kContactsControllerName[] = "ContactsViewController";

void WindowHomeLine(const std::string& line) { std::fprintf(stderr, "korvana: %s\n", OneLineText(line).c_str()); }

// A step that tells its end: "join: NAME: ok", or its failure with the
// error's code and text.
template <typename T>
Observable<T> WindowHomeToldStep(Observable<T> step, std::string name) {
  return Observable<T>::Create([step, name](const SubscriberPtr<T>& s) {
    auto inner = std::make_shared<platform::reactive::Subscriber<T>>(
        [s](const T& value) { s->SendNext(value); },
        [s, name](const Error& e) {
          WindowHomeLine("join: " + name + " failed: " + std::to_string(e.code) + " " + e.description);
          s->SendError(e);
        },
        [s, name] {
          // "ok" only for an answer: on a private server these two steps
          // go on without one.
          auto front = services::MeetingFrontService::instance();
          if (name == "entrance configuration" && front && front->analyticsServerArr.empty())
            WindowHomeLine("join: " + name + ": no answer, going on without it (a private server)");
          else if (name == "server addresses" && front && front->analyticsSubServerArr.empty())
            WindowHomeLine("join: " + name + ": none asked for (no configuration centre)");
          else
            WindowHomeLine("join: " + name + ": ok");
          s->SendCompleted();
        });
    s->AddCleanup(Disposable([inner] { inner->Stop(); }));
    step.SubscribeWith(inner);
  });
}

// Reports kept while their view model lives (main thread).
std::vector<std::pair<std::weak_ptr<shell::ViewModel>, Disposable>>& WindowHomeReports() {
  static std::vector<std::pair<std::weak_ptr<shell::ViewModel>, Disposable>> reports;
  return reports;
}

void KeepWindowHomeReport(const std::shared_ptr<shell::ViewModel>& vm, Disposable report) {
  auto& reports = WindowHomeReports();
  std::erase_if(reports, [](const auto& r) { return r.first.expired(); });
  reports.emplace_back(vm, std::move(report));
}

}  // namespace

void TellWindowHomeErrors(const std::shared_ptr<shell::ViewModel>& vm, const std::string& what, const char* how) {
  if (!vm) return;
  KeepWindowHomeReport(vm, vm->errors()->Subscribe([what, how](const Error& e) {
    WindowHomeLine(what + how + std::to_string(e.code) + " " + e.description);
  }));
}

home::JoinSteps WindowJoinSteps() {
  home::JoinSteps steps = home::FrontJoinSteps();
  auto tell = [](auto& make, const char* name) {
    make = [make, name](auto&&... args) { return WindowHomeToldStep(make(args...), name); };
  };
  tell(steps.requestEntranceConfig, "entrance configuration");
  tell(steps.fetchServerAddr, "server addresses");
  tell(steps.fetchMeetingRoomSampleInfo, "room information");
  tell(steps.fetchLocalFeature, "local features");
  tell(steps.fetchNetFeature, "network features");
  tell(steps.veriyfyUser, "verification");
  tell(steps.fetchAnonymousPaasAuthInfo, "platform authorisation");
  tell(steps.loginPaasWithRegister, "platform login");
  tell(steps.joinMeetingWithRoomID, "room start-up");
  tell(steps.joinMeetingWithRoomInfo, "room start-up");
  return steps;
}

void RegisterWindowHomeScreens(shell::ControllerFactories& f, WindowHomeLinks links) {
  WindowMeeting* meeting = links.meeting;
  auto make = links.make;

  // The room lists reach the window's screens; the busy indicator and the
  // alert are the shell's.
  home::RoomListScreenHooks listHooks;
  listHooks.showBusy = [](bool busy) {
    if (busy)
      shell::views::AppAdditions::showBusyHUD();
    else
      shell::views::AppAdditions::stopBusyHUD();
  };
  listHooks.showCancellableBusy = [](std::function<void()> onCancel) {
    shell::views::AppAdditions::showBusyHUD(nullptr, std::string(), std::move(onCancel));
  };
  listHooks.showAlert = [](const std::string& title, const std::string& message, const std::string& button) {
    shell::views::AlertHelper::alertWithTitle(title, message, button, std::nullopt, nullptr, {});
  };
  listHooks.showLoginRoot = links.showLoginRoot;
  // An answered invitation's join waits until the room left is gone.
  {
    calls::ContactCallScreens screens = calls::CurrentContactCallScreens();
    screens.leavingRoom = [meeting] { return meeting && meeting->inRoom(); };
    // The console tells a call's view and its short texts as they show.
    auto showCallView = screens.showCallView;
    screens.showCallView = [showCallView](const std::shared_ptr<calls::ContactCallViewModel>& vm) {
      if (vm)
        WindowHomeLine(std::string("call view: ") + (vm->contactCallType() == 1 ? "call from " : "calling ") +
                       vm->callName());
      if (showCallView) showCallView(vm);
    };
    auto removeCallView = screens.removeCallView;
    screens.removeCallView = [removeCallView] {
      if (calls::views::ShownContactCallView()) WindowHomeLine("call view: closed");
      if (removeCallView) removeCallView();
    };
    auto transient = screens.showTransientText;
    screens.showTransientText = [transient](const std::string& text) {
      WindowHomeLine("call: " + text);
      if (transient) transient(text);
    };
    calls::SetContactCallScreens(std::move(screens));
  }
  // The logout ends the contact-call view model through its interface; the
  // desktop's notifications of its invitations go with it, as no call they
  // name can be answered any more.
  listHooks.destroyContactCall = [] {
    if (auto calls = shell::AppDelegate::Shared().contactCallViewModel) calls->destory();
    platform::Notifier().RemoveDelivered();
  };
  home::SetRoomListScreenHooks(std::move(listHooks));
  // The contacts' collecting and deleting tell their outcome on the window.
  contacts::SetContactsToast([](const std::string& tip) { shell::views::AppAdditions::showHUDAddTo(nullptr, tip); });
  // What the contact screens show goes to the console, rows with their places.
  contacts::views::SetShownHook([](const std::string& line) { WindowHomeLine("contacts: " + line); });

  // Joining by number: the way in starts the app services first, as the
  // sign-in does, and tells its steps.
  home::SetDefaultJoinSteps(WindowJoinSteps);
  home::views::JoinMeetingProgram join;
  join.postEvent = links.postEvent;
  join.pushSettings = PushWindowSettings;
  home::views::RegisterJoinMeetingScreen(f, std::move(join));
  f.registerController(home::views::kJoinMeetingControllerName,
                       [meeting, makeJoin = f.maker(home::views::kJoinMeetingControllerName)](
                           std::shared_ptr<shell::ViewModel> vm) -> shell::ControllerPtr {
                         std::string error;
                         if (meeting && !meeting->Start(&error)) WindowHomeLine(error);
                         TellWindowHomeErrors(vm, "join");
                         return makeJoin(vm);
                       });

  // The room list, made by the tab bar from its scene.
  home::views::RoomListProgram list;
  list.openedByURLOrLink = [] {
    const AppDelegate& delegate = AppDelegate::Shared();
    return delegate.openWithUrl || delegate.openByLink;
  };
  list.hasMeetingScreen = [meeting] { return meeting && meeting->inRoom(); };
  list.quitMeetingRoom = [leave = links.leaveRoom](std::function<void()> done) {
    if (leave) leave();
    if (done) done();
  };
  list.observeOffline = [](std::function<void(uint64_t)> offline) -> std::function<void()> {
    auto online = bridge::PresenceOnlineMgr();
    auto paas = online ? online->paasOnlineAdaptor() : nullptr;
    if (!paas) return [] {};
    // Told on the platform connection's thread; handed to the main loop,
    // and dropped there once the screen has let go.
    auto live = std::make_shared<bool>(true);
    auto connection = std::make_shared<Disposable>(paas->offline.Connect([offline, live](uint64_t code) {
      platform::MainLoop::Main().Post([offline, live, code] {
        if (*live) offline(code);
      });
    }));
    return [live, connection] {
      *live = false;
      connection->Dispose();
    };
  };
  home::views::RegisterRoomListScreens(f, std::move(list));
  auto makeList = f.maker(home::views::kRoomListControllerName);
  auto toldList = [makeList](std::shared_ptr<shell::ViewModel> vm) -> shell::ControllerPtr {
    shell::ControllerPtr screen = makeList(vm);
    auto* listScreen = dynamic_cast<home::views::RoomListViewController*>(screen.get());
    if (!listScreen) return screen;
    std::shared_ptr<home::RoomListViewModel> model = listScreen->viewModel();
    std::weak_ptr<home::RoomListViewModel> weak = model;
    KeepWindowHomeReport(model, model->dataSourceChanged().Subscribe([weak](const Unit&) {
      if (auto m = weak.lock())
        WindowHomeLine("room list: " + std::to_string(m->dataSource().size()) +
                       (m->dataSource().size() == 1 ? " room" : " rooms"));
    }));
    TellWindowHomeErrors(model, "room list", " says: ");
    return screen;
  };
  f.registerController(home::views::kRoomListControllerName, toldList);
  f.registerScene(home::views::kRoomListStoryboard, home::views::kRoomListSceneIdentifier, toldList);

  home::views::RegisterRoomFormScreens(f);

  // The tab bar's contacts: the address book in browse mode.
  f.registerController(kContactsControllerName, [](std::shared_ptr<shell::ViewModel>) -> shell::ControllerPtr {
    return std::make_shared<contacts::views::ContactsViewController>();
  });
  home::views::MeetingFrontProgram front;
  // Selecting the contacts tab, also when it already shows, reloads them
  // silently.
  front.tabClicked = [](const std::shared_ptr<platform::ui::ViewController>& root, bool) {
    if (auto contactsTab = std::dynamic_pointer_cast<contacts::views::ContactsViewController>(root))
      contactsTab->tabBarDidSelect();
  };
  front.makeSettings = MakeWindowSettings;
  home::views::RegisterMeetingFront(f, std::move(front));

  // The meeting's More page: the information page is the room's; the
  // telephone, contact selection and contact call come with their screens.
  home::views::MorePageHooks more;
  more.makeMeetingInfo = [] { return std::make_shared<room::views::ConferenceInfoViewController>(); };
  // The telephone screens; the phone book is a vCard file the user picks in
  // a file layer of the window.
  if (!calls::PhoneCallViewModel::phoneBook())
    calls::PhoneCallViewModel::setPhoneBook(
        std::make_shared<platform::VCardPhoneBook>(calls::views::PhoneCallFileLayerChooser()));
  // The console tells the telephone calls as they go out to the gateway,
  // their hang-ups and the tips they end with (counts, never numbers).
  {
    calls::views::PhoneCallScreenLinks phone = calls::views::PhoneCallLinks();
    auto count = [](const char* what, const std::vector<bridge::CallUserInfoObj>& list) {
      return std::string(what) + std::to_string(list.size()) + (list.size() == 1 ? " number" : " numbers");
    };
    phone.writeCallInvitation = [write = phone.writeCallInvitation, count](const std::vector<bridge::CallUserInfoObj>& l) {
      WindowHomeLine(count("phone: calls ", l));
      if (write) write(l);
    };
    phone.writeHangup = [write = phone.writeHangup, count](const std::vector<bridge::CallUserInfoObj>& l) {
      WindowHomeLine(count("phone: hangs up ", l));
      if (write) write(l);
    };
    phone.showTip = [show = phone.showTip](const std::string& tip) {
      WindowHomeLine("phone: tip " + tip);
      if (show) show(tip);
    };
    calls::views::SetPhoneCallScreenLinks(std::move(phone));
  }
  more.makePhoneCall = [] { return std::make_shared<calls::views::PhoneCallViewController>(); };
  more.makePhoneCallPlaceholder = [] { return std::make_shared<calls::views::PhoneCallPlaceholderViewController>(); };
  more.selectContacts = [](platform::ui::ViewController& from, int mode,
                           std::function<void(std::vector<home::SelectedContact>)> done) {
    contacts::views::ContactsViewController::presentSelectUserViewControllerFromViewController(
        &from, static_cast<uint64_t>(mode), [done](const contacts::OnlineUserList& chosen) {
          std::vector<home::SelectedContact> picked;
          for (const auto& item : chosen) picked.push_back(home::SelectedContact{item->userInfo()});
          if (done) done(std::move(picked));
        });
  };
  more.addMeetingUserWithUserList = [](std::vector<bridge::tagOnlineUserInfoObj> users) {
    for (const auto& user : users) WindowHomeLine("contacts: invite " + user.nickname + " (" + std::to_string(user.ID) + ")");
    if (auto calls = shell::AppDelegate::Shared().contactCallViewModel) calls->addMeetingUserWithUserList(users);
  };
  more.makeSettings = MakeWindowSettings;
  home::views::RegisterMorePage(f, std::move(more));
}

}  // namespace shell::window
