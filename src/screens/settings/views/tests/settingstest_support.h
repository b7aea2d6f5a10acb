/*
 * Builds the surroundings a settings screen needs and offers short steps to drive it. SetUp first
 * fixes the animation scale, language and text lookup, then shows the window; Push, Pop and Resize
 * each pump events before they return, so a check that follows sees the settled layout. A test
 * changes a FakeFacts member, and the closures made by seam() hand out the new value at their next
 * call. The scale, the lookup and the top screen are shared beyond one fixture, so TearDown resets
 * them for the next test.
 */
#pragma once
// The settings screens' widget tests: a 375 x 667 window with a navigation
// stack over a plain first screen, the English strings, no animations, and
// a settings seam whose facts the test sets.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "screens/settings/settingslist.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "testing/qtwidgets.h"

namespace settings_view_test {

// Looks the text up in the current language, so it gives English once SetUp has run.
inline std::string En(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

// The facts a settings list reads, as the test sets them.
struct FakeFacts {
  bool publicLogin = true;
  bool setAddress = false;
  bool loggedOut = false;
  bool listener = false;
  bool inRoom = false;
  bool anonymous = false;
  bool standard = true;
  int64_t reception = 0;
  std::string nick = "Bea B";
  // The space makes percent-encoding visible: the account page test expects "tok%20en".
  std::string token = "tok en";
  std::vector<std::string> events;
  platform::reactive::BehaviorSubject<bool> showUserInfo{true};
  std::vector<std::function<void()>> serverStyleWatchers;

  // The closures keep a pointer to this object and read its members when called. It must therefore
  // outlive the seams it hands out and stay at the same address, and a changed fact needs no new
  // seam.
  settings::SettingsSeam seam() {
    settings::SettingsSeam s;
    s.publicLogin = [this] { return publicLogin; };
    s.setAddress = [this] { return setAddress; };
    s.isLogOut = [this] { return loggedOut; };
    s.isListener = [this] { return listener; };
    s.isOnMeetingRoom = [this] { return inRoom; };
    s.receptionMode = [this] { return reception; };
    s.cachedNickName = [this] { return nick; };
    s.cachedAnonymous = [this] { return anonymous; };
    s.watchShowUserInfo = [this](std::function<void(bool)> fn) { return showUserInfo.Subscribe(std::move(fn)); };
    s.watchServerLoginStyle = [this](std::function<void()> fn) {
      serverStyleWatchers.push_back(std::move(fn));
      // Disposing this does not take the callback out of `serverStyleWatchers`, so a test must
      // call an entry only while the list that registered it is alive.
      return platform::reactive::Disposable();
    };
    s.isStandardEdition = [this] { return standard; };
    s.accountToken = [this] { return token; };
    s.accountWebHost = [] { return std::string("account.test"); };
    s.postEvent = [this](const std::string& e) { events.push_back(e); };
    return s;
  }
};

class SettingsScreenTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return En(key); });
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    home = std::make_shared<shell::views::BaseViewController>();
    home->setTitle("Home");
    nav = std::make_shared<shell::views::StyledNavigationController>(home);
    window->setRootViewController(nav);
    window->show();
    // Grabs and clicks need a window that is on screen. A fatal failure in SetUp makes the
    // framework skip the test body.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    testing_support::PumpEvents();
  }
  void TearDown() override {
    nav.reset();
    window.reset();
    home.reset();
    shell::views::BaseViewController::ClearTopVC();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }

  void Push(const std::shared_ptr<platform::ui::ViewController>& vc) {
    nav->pushViewController(vc, false);
    Settle();
  }
  void Pop() {
    nav->popViewController(false);
    Settle();
  }
  void Settle() {
    // Transitions end first, so that events queued by their ending are handled by the pump that
    // follows.
    nav->endTransitions();
    testing_support::PumpEvents();
  }
  void Resize(QSize size) {
    window->resize(size);
    testing_support::PumpEvents();
  }
  // Reads the window's present size, so it has to be called after Resize().
  std::string Tag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }
  QRect InWindow(QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
  // Gives null when nothing is presented and also when the presented screen is not an alert, so
  // callers check it before use.
  static std::shared_ptr<platform::ui::AlertController> ShownAlert(platform::ui::ViewController* presenter) {
    return std::dynamic_pointer_cast<platform::ui::AlertController>(presenter->presentedViewController());
  }
  static std::vector<std::string> Titles(const std::shared_ptr<platform::ui::AlertController>& alert) {
    std::vector<std::string> out;
    for (const auto& a : alert->actions()) out.push_back(a.title);
    return out;
  }
  // Saves the window at both shapes, as "<name>_<w>x<h>", portrait last.
  void ShootBothShapes(const std::string& name) {
    // Ending in portrait puts the window back to the size SetUp gave it, so geometry checks after
    // the shots still hold.
    for (QSize s : {QSize(667, 375), QSize(375, 667)}) {
      Resize(s);
      EXPECT_FALSE(testing_support::SaveScreenshot(window.get(), name + "_" + Tag()).empty());
    }
  }

  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<shell::views::BaseViewController> home;
  std::shared_ptr<shell::views::StyledNavigationController> nav;
};

}  // namespace settings_view_test
