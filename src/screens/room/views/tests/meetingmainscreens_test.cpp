// The meeting screen's own screens under Xvfb, in the app's window over a
// plain first screen, as a user meets them: the one chat screen of the
// meeting (made when the room loads, pushed on each tap of the chat
// button, gone with the room) with its unread count on the badge, the data
// area's screen filling the data area in every arrangement, the microphone,
// camera and share buttons disabled while their commands run, and the
// permission alerts closed with Esc. Checked on screen: widgets, sampled
// pixels, texts, and screenshots at both phone sizes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "screens/room/meetingmainflow.h"
#include "screens/room/meetingmainviewmodel.h"
#include "screens/room/videoareageometry.h"
#include "screens/room/views/dataareaentry.h"
#include "screens/room/views/meetingmainviewcontroller.h"
#include "screens/room/views/meetingroomtoolview.h"
#include "screens/room/views/roomdesktopinput.h"
#include "services/hardwaremanager.h"
#include "services/frontservice.h"
#include "services/roomservice.h"
#include "shell/viewmodel.h"
#include "shell/globalmethods.h"
#include "shell/views/basescreens.h"
#include "shell/views/smallviews.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowservices.h"
#include "meetingmainfixture.h"
#include "roomviewstest_support.h"
#include "testing/qtwidgets.h"
#include "testing/roomareaservices.h"

namespace meetingmainscreens_test {

using room::views::MeetingMainViewController;
using Unit = platform::reactive::Unit;

const QColor kChildColour("#3a7d44");

// A plain screen: one colour, one button, and how often it was about to
// appear.
class PlainScreen : public shell::views::BaseViewController {
 public:
  explicit PlainScreen(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  int appearances = 0;
  int buttonClicks = 0;
  QPushButton* button = nullptr;

 protected:
  QWidget* loadView() override {
    auto* w = new QWidget;
    w->setObjectName(QString::fromStdString(name_));
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, kChildColour);
    w->setPalette(pal);
    button = new QPushButton("Choose", w);
    button->setGeometry(8, 120, 90, 30);
    QObject::connect(button, &QPushButton::clicked, w, [this] { ++buttonClicks; });
    return w;
  }
  void viewWillAppear(bool animated) override {
    BaseViewController::viewWillAppear(animated);
    ++appearances;
  }

 private:
  std::string name_;
};

// A data area's screen that takes the room's buttons itself and reports
// errors through its view model.
class EntryScreen : public shell::views::ChildViewController, public room::views::DataAreaEntry {
 public:
  class Model : public shell::ViewModel {};
  EntryScreen() : model(shell::ViewModel::Create<Model>()) { setViewModel(shell::views::ScreenModelOf(model)); }
  void createWB() override { ops.push_back("createWB"); }
  void shareDocument() override { ops.push_back("shareDocument"); }
  void sharePicture() override { ops.push_back("sharePicture"); }
  void sharePhoto() override { ops.push_back("sharePhoto"); }
  void markWB() override { ops.push_back("markWB"); }
  void switchDataBlock() override { ops.push_back("switchDataBlock"); }
  std::shared_ptr<Model> model;
  std::vector<std::string> ops;
};

// A button command whose executions end when the test says.
struct HeldCommand {
  std::shared_ptr<room::MeetingMainViewModel::ButtonCommand> command;
  platform::reactive::SubscriberPtr<platform::Value::Dictionary> running;
  int executions = 0;
};

class MeetingMainScreensTest : public room_views_test::MeetingMainFixture {
 protected:
  MeetingMainScreensTest() : MeetingMainFixture("meetingmainscreens.json") {}

  room::views::MeetingMainLinks Links() {
    room::views::MeetingMainLinks l = CommonLinks();
    l.sendAudio = [](room::MicrophoneAction) {};
    l.showHUD = [this](const std::string& t) { huds_.push_back(t); };
    l.makeScreen = [this](const std::string& name) -> std::shared_ptr<platform::ui::ViewController> {
      auto screen = std::make_shared<PlainScreen>(name);
      made_[name].push_back(screen);
      return screen;
    };
    l.unreadMessageCount = [this](const std::shared_ptr<platform::ui::ViewController>& chat) {
      countedFor_.push_back(chat);
      return unread_.Signal();
    };
    return l;
  }

  // The meeting screen pushed over a plain first screen in the app's
  // window; the view model's commands may be replaced before it loads.
  void Load(int w, int h, room::views::MeetingMainLinks links,
            const std::function<void(room::MeetingMainViewModel&)>& adjust = {}) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow(w, h));
    model_ = room::MeetingMainViewModel::Make();
    if (adjust) adjust(*model_);
    screen_ = std::make_shared<MeetingMainViewController>(model_, std::move(links));
    nav_->pushViewController(screen_, false);
    testing_support::PumpEvents();
    ASSERT_TRUE(screen_->toolsView());
  }
  void Resize(int w, int h) {
    window_->resize(w, h);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return screen_->view()->size() == QSize(w, h); }))
        << "the room fills the window (no navigation bar)";
    testing_support::PumpEvents();
  }
  void Click(QWidget* w, QPoint at = QPoint()) {
    QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
    testing_support::PumpEvents();
  }
  void Press(Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window_.get(), key);
    testing_support::PumpEvents();
  }
  void PopToRoom() {
    nav_->popToViewController(screen_.get(), false);
    testing_support::PumpEvents();
  }
  std::shared_ptr<platform::ui::ViewController> Top() const { return nav_->topViewController(); }
  // The alert's button with this text key's words, while shown.
  QPushButton* VisibleButton(const std::string& key) {
    const QString text = QString::fromStdString(shell::views::LocalizedText(key));
    for (auto* b : window_->findChildren<QPushButton*>())
      if (b->isVisible() && b->text() == text) return b;
    return nullptr;
  }
  QRect InWindow(QWidget* w) const { return QRect(w->mapTo(window_.get(), QPoint(0, 0)), w->size()); }
  static QRect Px(const room::LayoutRect& r) {
    const auto p = room::ToPixels(r);
    return QRect(p.x, p.y, p.width, p.height);
  }

  std::map<std::string, std::vector<std::shared_ptr<PlainScreen>>> made_;
  std::vector<std::shared_ptr<platform::ui::ViewController>> countedFor_;
  platform::reactive::BehaviorSubject<int64_t> unread_{0};
  std::vector<std::string> huds_;
};

// The chat screen is made once, when the room loads (so that it counts
// what arrives before its first opening), its count is asked of that
// screen, and each tap of the chat button pushes that same screen; the
// participant list is made anew on each tap. The chat screen goes with the
// room.
TEST_F(MeetingMainScreensTest, OneChatScreenPerMeetingPushedOnEachTap) {
  Load(375, 667, Links());
  ASSERT_EQ(made_["chat"].size(), 1u) << "made as the room loads, before any tap";
  std::shared_ptr<PlainScreen> chat = made_["chat"][0];
  ASSERT_EQ(countedFor_.size(), 1u);
  EXPECT_EQ(countedFor_[0], chat) << "the badge counts that screen's unread lines";
  EXPECT_EQ(screen_->chatController(), chat);
  auto* t = screen_->toolsView();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Click(t->chatButton());
    ASSERT_TRUE(testing_support::PumpUntil([&] { return Top() == chat; }));
    EXPECT_EQ(chat->appearances, round);
    EXPECT_TRUE(chat->view()->isVisible());
    Shot("room_chat_pushed_" + std::to_string(round));
    PopToRoom();
    EXPECT_EQ(Top(), screen_);
    Click(t->participantButton());
    ASSERT_TRUE(testing_support::PumpUntil([&] { return Top() != screen_; }));
    EXPECT_EQ(made_["participants"].size(), static_cast<size_t>(round)) << "a new participant list per tap";
    EXPECT_EQ(Top(), made_["participants"].back());
    PopToRoom();
  }
  EXPECT_EQ(made_["chat"].size(), 1u);
  EXPECT_EQ(countedFor_.size(), 1u);
  // The room's screen owns it: leaving the room lets it go.
  std::weak_ptr<PlainScreen> gone = chat;
  chat.reset();
  made_.clear();
  countedFor_.clear();
  nav_->popToRootViewController(false);
  screen_.reset();
  testing_support::PumpEvents();
  EXPECT_TRUE(gone.expired());
}

// The chat's unread count on the chat button, at both phone sizes: a red
// round badge with the count in white, its leading edge at the button's
// centre, hidden at 0 or less, "99+" above 99.
TEST_F(MeetingMainScreensTest, TheBadgeShowsTheChatsUnreadCount) {
  struct Case {
    int64_t count;
    const char* text;  // none: hidden
  };
  const Case cases[] = {{3, "3"}, {0, nullptr}, {-2, nullptr}, {42, "42"}, {120, "99+"}, {1, "1"}};
  Load(375, 667, Links());
  for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    SCOPED_TRACE(Size(w, h));
    Resize(w, h);
    auto* chat = screen_->toolsView()->chatButton();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.count);
      unread_.OnNext(c.count);
      testing_support::PumpEvents();
      auto* badge = static_cast<shell::views::BadgeView*>(screen_->badgeView());
      ASSERT_TRUE(badge);
      ASSERT_EQ(badge->isVisible(), c.text != nullptr);
      if (!c.text) continue;
      EXPECT_EQ(badge->parentWidget(), chat);
      EXPECT_EQ(badge->geometry(), QRect(chat->width() / 2, 0, 25, 25)) << "at the button's centre, 25 by 25";
      EXPECT_EQ(badge->textLabel()->text().toStdString(), c.text);
      const QImage img = Shot("room_chat_badge_" + std::to_string(c.count) + "_" + Size(w, h));
      const QRect r = InWindow(badge);
      // Red inside the circle (above the count), the count's white in the
      // middle.
      const QPoint red(r.center().x(), r.top() + 3);
      EXPECT_TRUE(room_views_test::Near(testing_support::PixelAt(img, red.x(), red.y()), Qt::red, 30))
          << testing_support::ColorText(testing_support::PixelAt(img, red.x(), red.y()));
      EXPECT_TRUE(room_views_test::HasColour(img, r.adjusted(6, 6, -6, -6), Qt::white, 40)) << "the count's text";
    }
  }
}

// The data area's screen is a child of the room's, its view filling the
// data area in every arrangement and hidden with it; a click on it brings
// the bars, one its own controls take stays theirs.
TEST_F(MeetingMainScreensTest, TheDataAreasScreenFillsTheDataArea) {
  std::shared_ptr<PlainScreen> area;
  room::views::MeetingMainLinks links = Links();
  links.makeDataArea = [&area] {
    area = std::make_shared<PlainScreen>("DataArea");
    return area;
  };
  Load(375, 667, links);
  ASSERT_TRUE(area);
  EXPECT_EQ(screen_->dataAreaController(), area);
  EXPECT_EQ(area->parent(), screen_.get());
  EXPECT_GE(area->appearances, 1) << "its appearance follows the room's";
  EXPECT_TRUE(nav_->isNavigationBarHidden()) << "a base screen as the data area keeps the room's bar hidden";
  struct Case {
    int w, h;
    int64_t layout, display;
  };
  const Case cases[] = {{375, 667, 1, 0}, {667, 375, 1, 0}, {375, 667, 1, 1},
                        {667, 375, 1, 1}, {375, 667, 0, 0}, {667, 375, 1, 0}};
  for (const Case& c : cases) {
    const std::string name = "room_data_area_" + std::to_string(c.layout) + std::to_string(c.display) + "_" +
                             Size(c.w, c.h);
    SCOPED_TRACE(name);
    room_->layoutModel().mainViewLayout.set(c.layout);
    room_->layoutModel().videoAreaDisply.set(c.display);
    Resize(c.w, c.h);
    const auto a = room::ArrangeMainScreen(c.w, c.h, c.layout, c.display, c.w > c.h, 0);
    EXPECT_EQ(area->view()->parentWidget(), screen_->dataAreaView());
    EXPECT_EQ(area->view()->isVisible(), a.dataAreaShown);
    if (!a.dataAreaShown) continue;
    EXPECT_EQ(screen_->dataAreaView()->geometry(), Px(a.dataArea));
    EXPECT_EQ(area->view()->geometry(), screen_->dataAreaView()->rect());
    const QImage img = Shot(name);
    const QRect r = InWindow(screen_->dataAreaView());
    // Its colour across the data area (the bars lie over its top and
    // bottom).
    for (QPoint p : {r.center(), QPoint(r.left() + 2, r.center().y()), QPoint(r.right() - 2, r.center().y())}) {
      EXPECT_TRUE(room_views_test::Near(testing_support::PixelAt(img, p.x(), p.y()), kChildColour, 8))
          << p.x() << "," << p.y() << " " << testing_support::ColorText(testing_support::PixelAt(img, p.x(), p.y()));
    }
  }
  // Bars hidden: a click on the plain part of the data area's screen asks
  // for them; a click on its button is the button's.
  int asked = 0;
  auto counting = room_->showToolsBar.Subscribe([&asked](const Unit&) { ++asked; });
  // Where the user clicks in the window: the plain middle, then the
  // button.
  const QPoint plain = InWindow(area->view()).center();
  ASSERT_EQ(room_views_test::ClickAt(window_.get(), plain), area->view());
  testing_support::PumpEvents();
  EXPECT_EQ(asked, 1) << "a click on the data area asks for the bars";
  ASSERT_EQ(room_views_test::ClickAt(window_.get(), InWindow(area->button).center()), area->button);
  testing_support::PumpEvents();
  EXPECT_EQ(area->buttonClicks, 1);
  EXPECT_EQ(asked, 1) << "its own button's click stays its own";
  counting.Dispose();
}

// Without a data-area link the room's share and tool buttons reach the data
// area's screen itself, and its errors show as the room's.
TEST_F(MeetingMainScreensTest, TheDataAreasScreenTakesTheButtonsAndItsErrorsShow) {
  std::shared_ptr<EntryScreen> area;
  room::views::MeetingMainLinks links = Links();
  links.dataArea = nullptr;
  links.makeDataArea = [&area] {
    area = std::make_shared<EntryScreen>();
    return area;
  };
  Load(375, 667, links);
  ASSERT_TRUE(area);
  const char* ops[] = {"clickedMarkButton",   "clickedCreateWbButton", "clickedFileButton",
                       "clickedPictureButton", "clickedPhotoButton",   "clickedSwithButton"};
  for (const char* op : ops) screen_->floatingToolTapped(op);
  EXPECT_EQ(area->ops, (std::vector<std::string>{"markWB", "createWB", "shareDocument", "sharePicture", "sharePhoto",
                                                 "switchDataBlock"}));
  huds_.clear();
  area->model->errors()->OnNext(shell::ViewModel::DefaultError("No more boards", 2));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !huds_.empty(); }, 10000));
  EXPECT_EQ(huds_, (std::vector<std::string>{"No more boards"}));
}

// Each of the microphone, camera and share buttons is disabled from its
// command's start to its end, by completion or by failure (which shows the
// refusal); a click meanwhile starts nothing. A keyboard user's focus comes
// back to the button when it ends, unless it went elsewhere meanwhile.
TEST_F(MeetingMainScreensTest, ToolBarButtonsAreDisabledWhileTheirCommandsRun) {
  std::map<std::string, HeldCommand> held;
  auto hold = [&held](const std::string& name) {
    HeldCommand& h = held[name];
    h.command = std::make_shared<room::MeetingMainViewModel::ButtonCommand>([&h](const Unit&) {
      ++h.executions;
      return platform::reactive::Observable<platform::Value::Dictionary>::Create(
          [&h](const platform::reactive::SubscriberPtr<platform::Value::Dictionary>& s) { h.running = s; });
    });
    return h.command;
  };
  Load(375, 667, Links(), [&](room::MeetingMainViewModel& vm) {
    vm.audioButtonCommand = hold("audio");
    vm.videoButtonCommand = hold("video");
    vm.shareButtonCommand = hold("share");
  });
  auto* t = screen_->toolsView();
  struct Case {
    const char* button;
    bool fails;
  };
  const Case cases[] = {{"audio", false}, {"audio", true}, {"video", false},
                        {"video", true},  {"share", false}, {"share", true}};
  const std::map<std::string, QAbstractButton*> buttons = {
      {"audio", t->audioButton()}, {"video", t->videoButton()}, {"share", t->shareButton()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + (c.fails ? " failing" : " completing"));
    HeldCommand& h = held[c.button];
    QAbstractButton* button = buttons.at(c.button);
    const int before = h.executions;
    huds_.clear();
    ASSERT_TRUE(button->isEnabled());
    Click(button);
    ASSERT_EQ(h.executions, before + 1);
    ASSERT_TRUE(h.running);
    EXPECT_FALSE(button->isEnabled()) << "disabled while its command runs";
    for (const auto& [name, other] : buttons)
      if (other != button) EXPECT_TRUE(other->isEnabled()) << name << " stays enabled";
    Click(button);
    EXPECT_EQ(h.executions, before + 1) << "a click meanwhile starts nothing";
    if (c.fails) {
      h.running->SendError(platform::reactive::Error{});
    } else {
      h.running->SendCompleted();
    }
    h.running.reset();
    testing_support::PumpEvents();
    EXPECT_TRUE(button->isEnabled()) << "enabled again at the end";
    if (c.fails) {
      ASSERT_EQ(huds_.size(), 1u);
      EXPECT_EQ(huds_[0], shell::views::LocalizedText("noapplicationforpermission"));
    } else {
      EXPECT_TRUE(huds_.empty());
    }
  }
  // The keyboard: Tab onto the microphone button, Space runs it.
  QAbstractButton* audio = t->audioButton();
  for (int i = 0; i < 8 && QApplication::focusWidget() != audio; ++i) Press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), audio);
  ASSERT_TRUE(screen_->desktopInput()->focusRing());
  Press(Qt::Key_Space);
  ASSERT_TRUE(held["audio"].running);
  EXPECT_FALSE(audio->isEnabled());
  EXPECT_NE(QApplication::focusWidget(), audio);
  held["audio"].running->SendCompleted();
  held["audio"].running.reset();
  testing_support::PumpEvents();
  EXPECT_EQ(QApplication::focusWidget(), audio) << "the focus comes back";
  EXPECT_TRUE(screen_->desktopInput()->focusRing()) << "with its ring";
  Shot("room_audio_focus_after_command");
  // The user moved on meanwhile: the focus stays where they put it.
  Press(Qt::Key_Space);
  ASSERT_TRUE(held["audio"].running);
  t->moreButton()->setFocus(Qt::TabFocusReason);
  held["audio"].running->SendCompleted();
  held["audio"].running.reset();
  testing_support::PumpEvents();
  EXPECT_EQ(QApplication::focusWidget(), t->moreButton());
  EXPECT_TRUE(audio->isEnabled());
}

// The room's own commands: the microphone's sheet and the camera end at
// once, and the button is ready for the next click.
TEST_F(MeetingMainScreensTest, TheRoomsOwnCommandsLeaveTheButtonsReady) {
  Load(375, 667, Links());
  auto* t = screen_->toolsView();
  for (QAbstractButton* b : {t->audioButton(), t->videoButton()}) {
    int started = 0;
    auto* command = b == t->audioButton() ? model_->audioButtonCommand.get() : model_->videoButtonCommand.get();
    auto counting = command->executingChanges.Subscribe([&started](const bool& on) { started += on ? 1 : 0; });
    Click(b);
    Click(b);
    EXPECT_EQ(started, 2) << "both clicks ran the command";
    EXPECT_TRUE(b->isEnabled());
    counting.Dispose();
  }
}

// The permission alerts: "Cancel" and "go to settings", both of the
// default style; Esc is the Cancel (which keeps this version from asking
// again) and closes the alert.
TEST_F(MeetingMainScreensTest, ThePermissionAlertsCloseOnEsc) {
  auto hardware = std::make_shared<services::MeetingHardwareManagerStandIn>();
  room::views::MeetingMainLinks links = Links();
  links.hardware = hardware;
  Load(375, 667, links);
  struct Case {
    const char* what;
    const char* title;
  };
  const Case cases[] = {{"microphone", "cannot assess to mic"}, {"camera", "AppCannotAccessYourCamera"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    defaults_.Remove(room::MeetingMainFlow::kShouldTipAccessKey);
    if (std::string(c.what) == "microphone") {
      hardware->setAccessToMicrophone(false);
    } else {
      hardware->setAccessToCamera(false);
    }
    ASSERT_TRUE(testing_support::PumpUntil([&] { return VisibleButton("go to settings") != nullptr; }))
        << "the alert";
    ASSERT_TRUE(VisibleButton("Cancel"));
    const QImage img = Shot(std::string("room_permission_alert_") + c.what);
    bool titled = false;
    for (auto* l : window_->findChildren<QLabel*>())
      titled = titled || (l->isVisible() && l->text().toStdString() == shell::views::LocalizedText(c.title));
    EXPECT_TRUE(titled) << "titled " << shell::views::LocalizedText(c.title);
    Press(Qt::Key_Escape);
    EXPECT_TRUE(testing_support::PumpUntil([&] { return VisibleButton("go to settings") == nullptr; }))
        << "Esc closed it";
    EXPECT_EQ(Top(), screen_) << "and the room stays";
    EXPECT_TRUE(defaults_.GetString(room::MeetingMainFlow::kShouldTipAccessKey)) << "as its Cancel does";
    hardware->setAccessToMicrophone(true);
    hardware->setAccessToCamera(true);
  }
}

}  // namespace meetingmainscreens_test
