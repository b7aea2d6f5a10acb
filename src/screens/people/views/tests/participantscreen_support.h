/*
 * Gives the people screen tests a common fixture and a helper that opens the window. Sources()
 * builds the screen's sources as lambdas over the fixture's fields: a test sets some fields, such
 * as chatCheck or landscape, to steer the screen, and reads others, such as savedNames or
 * videoStates, to see what it did. The lambdas hold the fixture itself, so a screen made from them
 * must not outlive the test. The window helper stands apart from the fixture, so tests that run
 * over real services can use it as well.
 */
#pragma once
// The participant list screen's widget tests: a window with a navigation
// stack, the meeting's users and signals as fakes (the view models' own),
// the screen's further sources recorded, a clock the test moves, and the
// English string tables.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "testing/participantfakes.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/reactive/subject.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/viewcontroller.h"
#include "screens/people/participantscreen.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "testing/qtwidgets.h"

namespace people_screen_test {

inline std::string PsText(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

// The view models' fake meeting, answering texts from the English table.
class ScreenServices : public people::testing::FakeParticipantServices {
 public:
  // The view models take their texts from here and the views through SetTextLookup. Both end in
  // PsText, so a test can compare either with the same strings.
  std::string commonString(const std::string& key) override { return PsText(key); }
};

// The defaulted comparison covers all three fields, so a test can compare the whole recorded
// vector at once.
struct VideoStateSent {
  uint64_t userId;
  uint8_t channelId;
  uint8_t state;
  bool operator==(const VideoStateSent&) const = default;
};

// The app's window of 375 x 667 with a navigation stack over a plain home
// screen (titled when a title is given), shown and exposed.
inline void OpenNavigationWindow(std::unique_ptr<platform::ui::AppWindow>& window,
                                 std::shared_ptr<shell::views::BaseViewController>& home,
                                 std::shared_ptr<shell::views::StyledNavigationController>& nav,
                                 const std::string& title = "") {
  window = std::make_unique<platform::ui::AppWindow>();
  window->resize(375, 667);
  home = std::make_shared<shell::views::BaseViewController>();
  if (!title.empty()) home->setTitle(title);
  nav = std::make_shared<shell::views::StyledNavigationController>(home);
  window->setRootViewController(nav);
  window->show();
  // An ASSERT needs a function that returns void, and a failure only leaves this one. Callers wrap
  // the call in ASSERT_NO_FATAL_FAILURE so that they stop too.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

class PeopleScreenTest : public testing_support::QtWidgetsTest {
 protected:
  // The animation scale, language and text lookup are global and are set before the window opens,
  // so the first screen already shows English texts and no transition takes time.
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return PsText(key); });
    ASSERT_NO_FATAL_FAILURE(OpenNavigationWindow(window, home, nav, "Meeting"));
    testing_support::PumpEvents();
  }
  // Undoes the global settings made in SetUp, so a fixture that runs next does not inherit them.
  // The last pump handles events left over from closing the window.
  void TearDown() override {
    nav.reset();
    window.reset();
    home.reset();
    shell::views::BaseViewController::ClearTopVC();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }

  // Each call returns a new set of sources, but all of them work on the same fields, so two
  // screens in one test would share their records.
  people::ParticipantScreenSources Sources() {
    people::ParticipantScreenSources s;
    s.isLandscape = [this] { return landscape.Signal(); };
    s.roomEnableChatCheck = [this] { return people::testing::FakeParticipantServices::Of(chatCheckEvents); };
    // The field is read when the screen asks, so a test may change it after the screen is built.
    s.roomChatCheck = [this] { return chatCheck; };
    s.currentUserNumber = [this] { return userNumber; };
    s.setNeedSort = [this](bool need) { needSort.push_back(need); };
    s.sortUserList = [this] { ++sorts; };
    s.publicLogin = [this] { return publicLogin; };
    s.saveLastNickName = [this](const std::string& name) { savedNames.push_back(name); };
    // The meeting's own post, counted on the default centre below.
    s.postOnlineCount = people::RoomParticipantScreenSources().postOnlineCount;
    s.userVideoState = [this](uint64_t user, uint8_t channel, uint8_t state) {
      videoStates.push_back({user, channel, state});
    };
    s.timer = clock;
    return s;
  }

  // Pumping after the resize lets the new layout settle before a test measures anything.
  void Resize(QSize size) {
    window->resize(size);
    testing_support::PumpEvents();
  }
  // Gives the window's present size as text, "375x667" at the start, for use in screenshot names.
  std::string Tag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }
  // mapTo needs the window to be an ancestor of the widget, so this is for widgets inside this
  // window only.
  QRect InWindow(QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }

  // The alert shown over the window now, if any.
  std::shared_ptr<platform::ui::AlertController> ShownAlert(platform::ui::ViewController* presenter) const {
    return std::dynamic_pointer_cast<platform::ui::AlertController>(presenter->presentedViewController());
  }
  // Returns the first button whose text matches exactly, or null when there is none, so the caller
  // has to check before clicking.
  static QPushButton* ButtonTitled(const std::shared_ptr<platform::ui::AlertController>& alert,
                                   const std::string& title) {
    for (QPushButton* b : alert->buttons())
      if (b->text().toStdString() == title) return b;
    return nullptr;
  }
  // Reads the alert's actions rather than its buttons, in the order the alert holds them.
  static std::vector<std::string> Titles(const std::shared_ptr<platform::ui::AlertController>& alert) {
    std::vector<std::string> out;
    for (const auto& a : alert->actions()) out.push_back(a.title);
    return out;
  }

  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<shell::views::BaseViewController> home;
  std::shared_ptr<shell::views::StyledNavigationController> nav;
  std::shared_ptr<ScreenServices> services = std::make_shared<ScreenServices>();
  std::shared_ptr<services::ManualRoomTimer> clock = std::make_shared<services::ManualRoomTimer>();
  // A behaviour subject hands its current value to a new subscriber, so the screen starts out with
  // false, which is portrait like the 375 x 667 window.
  platform::reactive::BehaviorSubject<bool> landscape{false};
  // A plain subject keeps no value: a screen hears only what is sent after it has subscribed.
  platform::reactive::Subject<bool> chatCheckEvents;
  bool chatCheck = false;
  uint64_t userNumber = 0;
  bool publicLogin = true;
  std::vector<bool> needSort;
  int sorts = 0;
  std::vector<std::string> savedNames;
  std::vector<VideoStateSent> videoStates;
};

}  // namespace people_screen_test
