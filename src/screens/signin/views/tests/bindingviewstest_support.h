/*
 * Lets a widget test drive the external-account pages in a real window while the test itself
 * decides what the front service and the web client answer. Links() joins the two fakes to a page
 * and turns the page's callbacks into counters and names kept in the fixture. SetUp builds the
 * stack without animation, a test pushes or presents its page on nav, and the helpers then look
 * for alerts or read pixels. The lambdas handed out capture the fakes and the fixture by address,
 * so these must outlive the links, and a derived fixture drops its page before calling the base
 * TearDown.
 */
#pragma once
// The external-account pages' widget tests: a window whose root navigation
// stack holds the first screen and the sign-in screen (plain screens), fake
// front-service steps and a fake web client behind the pages' links, the
// English string table, screenshots, and finding what the window presents.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/reactive/observable.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/viewcontroller.h"
#include "screens/signin/views/bindingviewcontroller.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/commonweb.h"
#include "shell/views/windowhelpers.h"
#include "testing/qtwidgets.h"

namespace binding_views_test {

using platform::reactive::Error;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;

inline std::string Text(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }
inline QString QText(const std::string& key) { return QString::fromStdString(Text(key)); }

// Steps that end at once (completed, or failed when an error is set) unless
// held; the service-platform sign-in sends 36 when asked to, and the forced
// one completes every sign-in still open.
struct FakeFront {
  // Step's block takes this lock to log a call and to read hold and failing, and lets go of it
  // before signalling the subscriber.
  std::mutex mu;
  std::vector<std::string> calls;
  // The subscribers of held steps by step name. A second run of the same held step replaces the
  // first one's subscriber.
  std::map<std::string, SubscriberPtr<Unit>> open;
  std::set<std::string> hold;
  std::map<std::string, Error> failing;
  std::vector<SubscriberPtr<int64_t>> paas;
  bool signedInElsewhere = false;
  bool kvp = false;
  bool internet = true;
  std::vector<std::string> saved;

  size_t CallCount() {
    std::lock_guard<std::mutex> lock(mu);
    return calls.size();
  }
  // A held step (the feature steps run on a worker: read under the lock).
  bool IsOpen(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu);
    // Ending the step does not remove its entry, so true means that the held step has been
    // reached, not that it is still running.
    return open.count(name) == 1;
  }
  // Hands out a copy of the held subscriber, or null when the step has not been reached, so that
  // the test sends its value, error or completion after the lock is released.
  SubscriberPtr<Unit> Open(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = open.find(name);
    return it == open.end() ? nullptr : it->second;
  }

  // Gives a factory, not a running step: the name is logged inside the block given to Create, so
  // calls shows what was run and not merely what was wired. The name is also the key for hold and
  // failing.
  std::function<Observable<Unit>()> Step(const std::string& name) {
    return [this, name] {
      return Observable<Unit>::Create([this, name](const SubscriberPtr<Unit>& s) {
        Error error;
        bool fails = false, held = false;
        {
          // The lock ends with this scope, before any signal is sent. A subscriber may start the
          // next step from within the signal, and that step locks the same non-recursive mutex.
          std::lock_guard<std::mutex> lock(mu);
          calls.push_back(name);
          // An error wins over a hold: a name in both sets fails at once and never gets into open.
          if (failing.count(name)) {
            fails = true;
            error = failing[name];
          } else if (hold.count(name)) {
            held = true;
            open[name] = s;
          }
        }
        if (fails) {
          s->SendError(error);
        } else if (!held) {
          s->SendCompleted();
        }
      });
    };
  }

  signin::FrontSteps Steps() {
    signin::FrontSteps steps;
    steps.requestEntranceConfig = Step("entrance");
    steps.fetchServerAddr = Step("serverAddr");
    // The user becomes part of the step's name, so to hold or fail the sign-in of "ann" a test
    // uses the key "login ann". The password is dropped.
    steps.loginWithUserName = [this](const std::string& user, const std::string&) { return Step("login " + user)(); };
    steps.fetchLocalFeature = Step("localFeature");
    steps.fetchNetFeature = Step("netFeature");
    steps.fetchRegisterPaasAuthInfo = Step("paasAuth");
    steps.loginPaasWithRegister = [this](bool, bool force) {
      return Observable<int64_t>::Create([this, force](const SubscriberPtr<int64_t>& s) {
        {
          std::lock_guard<std::mutex> lock(mu);
          calls.push_back(force ? "paas forced" : "paas");
          paas.push_back(s);
        }
        // The forced subscriber was added to the list just above, so this loop completes it
        // together with the ones left waiting.
        if (force) {
          for (auto& p : paas) p->SendCompleted();
        } else if (signedInElsewhere) {
          // No completion follows the value, so this sign-in stays open until a forced one ends
          // it.
          s->SendNext(36);
        } else {
          s->SendCompleted();
        }
      });
    };
    steps.checkUpdate = [] { return Observable<signin::UpdateInformation>::Empty(); };
    // Read at the time of the call, so a test can change kvp or internet after the steps have been
    // handed to a page.
    steps.isSupportKVPLogin = [this] { return kvp; };
    steps.isEnableInterNet = [this] { return internet; };
    steps.bPublicLogin = [] { return true; };
    steps.meetingStep = [] { return uint64_t{1}; };
    steps.bLoginByURL = [] { return false; };
    steps.clearMark = [] {};
    steps.saveCurrentLogin = [this](const std::string& user, const std::string&, uint64_t, bool) {
      saved.push_back(user);
    };
    return steps;
  }
};

struct FakeWeb {
  int userInfoQueries = 0;
  signin::BindingWeb::UserInfoReply userInfoReply;
  std::vector<int32_t> boundUsers;
  signin::BindingWeb::BindReply bindReply;
  bridge::BindInfoObj values{"token-1", "open-id-1", 4};

  signin::BindingWeb Web() {
    signin::BindingWeb web;
    web.queryUserInfo = [this](signin::BindingWeb::UserInfoReply reply) {
      ++userInfoQueries;
      // The reply is kept and not called, which lets a test look at the page while it waits and
      // then answer when it chooses. A new query replaces the reply of the one before.
      userInfoReply = std::move(reply);
    };
    web.bindUser = [this](int32_t userId, const std::string&, int32_t, const std::string&,
                          signin::BindingWeb::BindReply reply) {
      boundUsers.push_back(userId);
      bindReply = std::move(reply);
    };
    // Copies the values at each call, so a test may set values.type before or after the links are
    // made.
    web.bindInfo = [this] { return values; };
    return web;
  }
};

// A plain screen standing for the first screen, the sign-in screen and the
// registration screen.
class PlainScreen : public shell::views::BaseViewController, public shell::RoutableController {
 public:
  explicit PlainScreen(std::string name) : name_(std::move(name)) { setTitle(name_); }
  std::string controllerClassName() const override { return name_; }
  void setViewModel(std::shared_ptr<shell::ViewModel>) override {}

 private:
  std::string name_;
};

class BindingWidgetTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // With no animation time, pushes and dismissals need only a turn of the event loop. The
    // setting is global, hence the return to 1 in TearDown.
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    // The web page screen hands its address to the desktop: not here.
    shell::views::SetLinkOpener([this](const QUrl& url) {
      opened.push_back(url.toString().toStdString());
      return true;
    });
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    root = std::make_shared<PlainScreen>("LoginRootViewController");
    signIn = std::make_shared<PlainScreen>("SignInViewController");
    nav = std::make_shared<shell::views::StyledNavigationController>(root);
    window->setRootViewController(nav);
    nav->pushViewController(signIn, false);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Keyboard focus needs the window active.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    testing_support::PumpEvents();
  }
  void TearDown() override {
    // Alerts go first because they sit at the end of the presented chain; then the page under them
    // is dismissed while window and stack still exist. The window is destroyed before the
    // controllers it shows.
    CloseAlerts();
    if (nav && nav->presentedViewController()) nav->dismissViewController(false);
    shell::views::BaseViewController::ClearTopVC();
    shell::views::AppAdditions::stopBusyHUD(false);
    testing_support::PumpEvents();
    window.reset();
    nav.reset();
    root.reset();
    signIn.reset();
    shell::views::SetTextLookup(nullptr);
    // The opener captures this fixture, so it must not stay installed once the fixture is gone.
    shell::views::SetLinkOpener(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }

  signin::views::BindingLinksPtr Links() {
    auto links = std::make_shared<signin::views::BindingPageLinks>();
    links->sources.steps = front.Steps();
    links->sources.web = web.Web();
    links->sources.postEvent = [this](const std::string& name) { events.push_back(name); };
    links->makeRegisterScreen = [this]() -> std::shared_ptr<platform::ui::ViewController> {
      ++registerScreens;
      return std::make_shared<PlainScreen>(signin::kRegisterUserControllerName);
    };
    links->showHome = [this] {
      ++homeShown;
      // Noted at the moment of the call, since a later check could not tell whether the page was
      // dismissed before or after home was shown.
      homeShownWhilePresented = nav->presentedViewController() != nullptr;
    };
    return links;
  }

  void Resize(QSize size) {
    window->resize(size);
    testing_support::PumpEvents();
  }
  std::string Tag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }
  // Geometry is relative to a widget's parent, while SaveScreen grabs the whole window; pixel
  // checks need this conversion.
  QRect InWindow(QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
  QImage SaveScreen(const std::string& name) {
    QImage img = testing_support::GrabImage(window.get());
    img.save(QString::fromStdString(testing_support::ScreensDir() + "/" + name + ".png"), "PNG");
    return img;
  }

  // The alert the window shows, at the end of the presented chain.
  std::shared_ptr<platform::ui::AlertController> ShownAlert() const {
    std::shared_ptr<platform::ui::ViewController> vc = window->rootViewController();
    std::shared_ptr<platform::ui::AlertController> alert;
    // Follows the chain to its end and keeps the last alert met, so with an alert on top of
    // another the upper one is returned.
    while (vc) {
      if (auto a = std::dynamic_pointer_cast<platform::ui::AlertController>(vc)) alert = a;
      vc = vc->presentedViewController();
    }
    return alert;
  }
  bool WaitForAlert() {
    return testing_support::PumpUntil([this] { return ShownAlert() != nullptr; }, 5000);
  }
  // Presses the alert's button with that title.
  void Press(const std::shared_ptr<platform::ui::AlertController>& alert, const std::string& title) {
    const auto& actions = alert->actions();
    for (size_t i = 0; i < actions.size(); ++i) {
      if (actions[i].title == title) {
        alert->trigger(static_cast<int>(i));
        testing_support::PumpEvents();
        // Returns straight after the trigger, because the action may have closed the alert or
        // changed the screens; of two buttons with one title the first is pressed.
        return;
      }
    }
    // Doesn't stop the test: the checks after Press still run and may fail as a consequence.
    ADD_FAILURE() << "no button " << title;
  }
  void CloseAlerts() {
    // The limit keeps an alert that will not go away from hanging the teardown.
    for (int i = 0; i < 5; ++i) {
      auto alert = ShownAlert();
      if (!alert) return;
      alert->dismissViewController(false);
      testing_support::PumpEvents();
    }
  }

  static bool Near(const QColor& a, const QColor& b, int tolerance = 8) {
    return testing_support::ColorNear(a, b, tolerance);
  }
  // Whether some pixel of the rectangle has the colour.
  static bool HasColour(const QImage& img, const QRect& r, const QColor& c, int tolerance = 12) {
    // QRect's bottom() and right() are the last row and column inside it, hence <=. An empty
    // rectangle gives false.
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (Near(testing_support::PixelAt(img, x, y), c, tolerance)) return true;
    return false;
  }

  // Declared before the window and the screens, so the fakes are destroyed after them and the
  // links' captured pointers hold until then.
  FakeFront front;
  FakeWeb web;
  std::vector<std::string> events;
  std::vector<std::string> opened;
  int registerScreens = 0;
  int homeShown = 0;
  bool homeShownWhilePresented = false;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<PlainScreen> root;
  std::shared_ptr<PlainScreen> signIn;
  std::shared_ptr<shell::views::StyledNavigationController> nav;
};

}  // namespace binding_views_test
