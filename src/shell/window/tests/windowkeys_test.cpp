// The window program's keys as a user presses them (QTest's keys to the
// widget with the keyboard's focus, in the window the launch makes): Esc
// closes the topmost layer and then goes back, in the room a video filling
// it first, the presenter question too, "Join a meeting" with a field in
// use, a wait even under a field that takes Esc; Return presses the
// focused button on the first screen and in the room's exit question,
// whose Tab stays on its buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>

#include "platform/ui/appwindow.h"
#include "platform/ui/viewcontroller.h"
#include "screens/home/views/joinmeetingviewcontroller.h"
#include "screens/room/views/avviewcontroller.h"
#include "screens/room/views/meetingmainviewcontroller.h"
#include "screens/room/views/singlevideoview.h"
#include "screens/signin/views/loginrootviewcontroller.h"
#include "services/avservice.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"
#include "shell/views/windowhelpers.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowports.h"
#include "bridge/meetinginsidemanager.h"
#include "platform/reactive/behaviorsubject.h"
#include "testing/qtwidgets.h"
#include "testing/roomareaservices.h"
#include "testing/temphome.h"
#include "windowtest_support.h"

namespace windowkeys_test {

std::string KeysText(const std::string& key) { return shell::LocalizedStrings::Instance().LocalizedString(key); }

// A key as a user presses it: to the widget with the keyboard's focus.
void Press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus ? focus : window, key, mods);
  testing_support::PumpEvents();
}

// A field that takes Esc for itself (as a search field does).
class EscEatingFilter : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    return e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape;
  }
};

// The room's services on a hub of the test's own (a video area whose
// tiles record their media calls), as the room's tests have them. The
// suite runs as a process of its own (as ctest runs it): the process's
// settings keep an account another suite signed in, whose sign-in root
// would then go on by itself.
class WindowKeysTest : public testing_support::QtWidgetsTest, protected testing_support::RoomAreaServices {
 protected:
  WindowKeysTest() : RoomAreaServices("windowkeys.json") {}
  void SetUp() override {
    shell::views::SetTextLookup(KeysText);
    shell::AppDelegate::Shared() = shell::AppDelegate();
    shell::AppDelegate::Shared().signalActive = std::make_shared<platform::reactive::BehaviorSubject<bool>>(true);
    services::SetFrontConfigServices({});
    ports_ = window_test_support::OpenSignInWindow(meeting_);
    ASSERT_NE(ports_, nullptr);
    window()->activateWindow();
    ASSERT_TRUE(testing_support::PumpUntil([&] { return window()->isActiveWindow(); }));
    testing_support::PumpEvents();
    StartRoomServices();
  }
  void TearDown() override {
    shell::views::BaseViewController::ClearTopVC();
    ports_.reset();
    testing_support::PumpEvents();
    window_test_support::EndRoomServices();
    // The room screens of later tests find the program's hub again.
    if (avInstalled_) services::InstallAVService(*bridge::MeetingInsideManager::instance());
    StopRoomServices();
  }
  platform::ui::AppWindow* window() { return ports_->window(); }
  size_t depth() { return ports_->signInNavigation()->viewControllers().size(); }
  std::shared_ptr<platform::ui::ViewController> top() { return ports_->signInNavigation()->topViewController(); }
  QPushButton* VisibleButton(const std::string& key) {
    for (auto* button : window()->findChildren<QPushButton*>())
      if (button->isVisible() && button->text().toStdString() == KeysText(key)) return button;
    return nullptr;
  }
  // The room screen as the route makes it, its audio-video service on the
  // test's hub (made at the screen's first call).
  std::shared_ptr<room::views::MeetingMainViewController> EnterRoom() {
    shell::window::InstallWindowServices();
    services::AVServiceParts parts;
    parts.devices = devices_;
    parts.links = std::make_shared<testing_support::QuietAVLinks>();
    services::InstallAVService(*hub_, parts);
    avInstalled_ = true;
    if (!shell::Router::instance().open(shell::routes::kPushMeetingMain)) return nullptr;
    if (!testing_support::PumpUntil([&] { return depth() == 2u; })) return nullptr;
    ports_->signInNavigation()->endTransitions();
    testing_support::PumpEvents();
    return std::dynamic_pointer_cast<room::views::MeetingMainViewController>(top());
  }
  void Resize(const QSize& size) { window_test_support::ResizeWindow(window(), size); }

  testing_support::TempHome home_;
  shell::window::WindowMeeting meeting_;
  std::unique_ptr<shell::window::WindowLaunchPorts> ports_;
  bool avInstalled_ = false;
};

// A video fills the room: Esc gives the room back (no leaving question);
// the next Esc asks. In the question Tab goes round its two buttons only
// and Return presses the focused one. The presenter question closes on Esc.
TEST_F(WindowKeysTest, InTheRoomEscEndsFullScreenThenAsksAndDialogsKeepTheKeyboard) {
  auto room = EnterRoom();
  ASSERT_TRUE(room);
  // Bob's video, as the room's state change brings it.
  AddUser(81, "Bob");
  auto av = services::AVService::sharedInstance();
  ASSERT_TRUE(av);
  av->changeVideoStateSignal.OnNext({81, 1, 2});
  room::views::SingleVideoView* tile = nullptr;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    for (auto* t : room->avController()->videos())
      if (t->viewModel()->user() && t->viewModel()->user()->userInfo.dwUserID == 81) tile = t;
    return tile != nullptr;
  })) << "Bob's tile";
  for (const QSize& size : {QSize(375, 667), QSize(667, 375)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    Resize(size);
    // A double click on his tile fills the room with it.
    QTest::mouseDClick(tile, Qt::LeftButton, {}, tile->rect().center());
    ASSERT_TRUE(testing_support::PumpUntil([&] { return room->videoFillsRoom(); })) << "full screen";
    ASSERT_TRUE(testing_support::PumpUntil([&] { return tile->geometry() == room->view()->rect(); }));
    testing_support::SaveScreenshot(
        window(), "window_keys_fullscreen_" + std::to_string(size.width()) + "x" + std::to_string(size.height()));
    Press(window(), Qt::Key_Escape);
    EXPECT_FALSE(room->videoFillsRoom()) << "Esc ended full screen";
    EXPECT_FALSE(tile->viewModel()->isFull());
    EXPECT_EQ(VisibleButton("v2_Exit"), nullptr) << "no leaving question yet";
    EXPECT_EQ(depth(), 2u);
  }
  Press(window(), Qt::Key_Escape);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return VisibleButton("v2_Exit") != nullptr; })) << "the question";
  QPushButton* exit = VisibleButton("v2_Exit");
  QPushButton* cancel = VisibleButton("Cancel");
  ASSERT_TRUE(exit && cancel);
  for (int i = 0; i < 5; ++i) {
    Press(window(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus == exit || focus == cancel) << "Tab " << i + 1 << " stays on the question's buttons";
    EXPECT_TRUE(focus && focus->isVisible());
  }
  // Onto Cancel, and Return presses it: the room stays.
  if (QApplication::focusWidget() != cancel) Press(window(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), cancel);
  testing_support::SaveScreenshot(window(), "window_keys_exit_question_" + std::to_string(window()->width()) + "x" +
                                                std::to_string(window()->height()));
  Press(window(), Qt::Key_Return);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return VisibleButton("v2_Exit") == nullptr; }));
  EXPECT_EQ(depth(), 2u) << "Cancel kept the room";

  // "Apply to become the presenter?": Esc is its Cancel.
  services::MeetingRoomService::shareInstance()->applyMaster.OnNext(2);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return VisibleButton("Presenter") != nullptr; }))
      << "the presenter question";
  Press(window(), Qt::Key_Escape);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return VisibleButton("Presenter") == nullptr; })) << "Esc closed it";
  EXPECT_EQ(VisibleButton("v2_Exit"), nullptr) << "and went no further";
  EXPECT_EQ(depth(), 2u);
  ports_->signInNavigation()->popToRootViewController(false);
  testing_support::PumpEvents();
}

// The first screen: Tab reaches a button and Return presses it as Space
// does; "Join a meeting" then goes back on Esc with its field in use.
TEST_F(WindowKeysTest, ReturnPressesTheFocusedButtonAndEscLeavesJoinFromAField) {
  auto root = std::dynamic_pointer_cast<signin::views::LoginRootViewController>(top());
  ASSERT_TRUE(root);
  std::string seen;
  for (int i = 0; i < 6 && QApplication::focusWidget() != root->joinMeetingBtn(); ++i) {
    Press(window(), Qt::Key_Tab);
    QWidget* f = QApplication::focusWidget();
    seen += (f ? f->objectName().toStdString() + "/" + f->metaObject()->className() : std::string("none")) + " ";
  }
  ASSERT_EQ(QApplication::focusWidget(), root->joinMeetingBtn()) << "Tab reaches the join button: " << seen;
  Press(window(), Qt::Key_Return);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 2u; })) << "Return pressed it";
  auto join = std::dynamic_pointer_cast<home::views::JoinMeetingViewController>(top());
  ASSERT_TRUE(join);
  ports_->signInNavigation()->endTransitions();
  testing_support::PumpEvents();
  join->roomIdTextField()->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(join->roomIdTextField(), "800");
  ASSERT_TRUE(join->roomIdTextField()->hasFocus());
  Press(window(), Qt::Key_Escape);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return depth() == 1u; })) << "Esc went back from the field";
  // Again, Esc on the page after the field let go of the keyboard.
  for (int i = 0; i < 6 && QApplication::focusWidget() != root->joinMeetingBtn(); ++i) Press(window(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), root->joinMeetingBtn());
  Press(window(), Qt::Key_Space);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 2u; })) << "Space pressed it too";
  ports_->signInNavigation()->endTransitions();
  testing_support::PumpEvents();
  join = std::dynamic_pointer_cast<home::views::JoinMeetingViewController>(top());
  ASSERT_TRUE(join);
  join->roomIdTextField()->setFocus(Qt::MouseFocusReason);
  Press(window(), Qt::Key_Escape);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return depth() == 1u; })) << "a second visit goes back too";
}

// "Signing in..." with its Cancel over a field that takes Esc for itself:
// Esc still ends the wait first, and the screen stays.
TEST_F(WindowKeysTest, EscEndsAWaitWhateverHasTheKeyboard) {
  auto* field = new QLineEdit(top()->view());
  EscEatingFilter eats;
  field->installEventFilter(&eats);
  field->show();
  field->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return field->hasFocus(); }));
  int cancelled = 0;
  shell::views::AppAdditions::showBusyHUD(nullptr, KeysText("v2_Logining"), [&] {
    ++cancelled;
    shell::views::AppAdditions::stopBusyHUD(false);
  });
  ASSERT_TRUE(testing_support::PumpUntil([&] { return window_test_support::Busy(window()); }));
  QTest::keyClick(field, Qt::Key_Escape);
  testing_support::PumpEvents();
  EXPECT_EQ(cancelled, 1) << "Esc ran the wait's Cancel";
  EXPECT_EQ(depth(), 1u);
  delete field;
}

}  // namespace windowkeys_test
