// The home tabs: two or three tabs by the service platform (decided once),
// each in the app's navigation controller with its pictures and title
// colours, the settings made with its style and prefix, and a click on the
// current tab reported.
#include "screens/home/views/meetingfrontviewcontroller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "shell/localizedstrings.h"
#include "shell/viewmodel.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"
#include "testing/qtwidgets.h"

namespace {

using home::views::MeetingFrontViewController;

// An empty type that serves as a mark: newRoomListViewModel makes one, and a successful cast of
// roomList->model back to it shows that the room list got the model made by that hook.
class FrontTabsFakeModel : public shell::ViewModel {};

// A screen made by the registry; remembers the view model it was given.
class FrontTabsFakeScreen : public platform::ui::ViewController, public shell::RoutableController {
 public:
  explicit FrontTabsFakeScreen(std::string name) : name_(std::move(name)) {}
  std::string controllerClassName() const override { return name_; }
  void setViewModel(std::shared_ptr<shell::ViewModel> vm) override { model = std::move(vm); }
  std::shared_ptr<shell::ViewModel> model;

 private:
  std::string name_;
};

// Scans column by column and stops at the first pixel that ColorNear accepts within tol. QRect's
// right() and bottom() are the last pixels inside the rectangle, so the inclusive bounds cover it
// exactly; an empty rectangle gives false.
bool FrontTabsHas(const QImage& image, const QRect& r, const QColor& c, int tol) {
  for (int x = r.left(); x <= r.right(); ++x)
    for (int y = r.top(); y <= r.bottom(); ++y)
      if (testing_support::ColorNear(testing_support::PixelAt(image, x, y), c, tol)) return true;
  return false;
}

class FrontTabsTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    // Each fake is kept in a fixture member as it is made, so tests can compare it by pointer with
    // what the tabs hold. A later Show() overwrites the member, which then names the newest
    // screen.
    factories.registerScene("RoomList", "RoomListVC", [this](std::shared_ptr<shell::ViewModel> vm) {
      roomList = std::make_shared<FrontTabsFakeScreen>("RoomListViewController");
      // Bound as it is made (the scene's own screen binds in its constructor).
      roomList->model = std::move(vm);
      return roomList;
    });
    factories.registerController("ContactsViewController", [this](std::shared_ptr<shell::ViewModel>) {
      contacts = std::make_shared<FrontTabsFakeScreen>("ContactsViewController");
      return contacts;
    });
    // Reads kvp through this when called, not when assigned, so a test may set kvp after SetUp and
    // still steer the number of tabs.
    program.isSupportKVPLogin = [this] { return kvp; };
    program.newRoomListViewModel = [] { return shell::ViewModel::Create<FrontTabsFakeModel>(); };
    program.makeSettings = [this](int style, const std::string& prefix) {
      // Joins both arguments into one string for a single comparison: style 2 with prefix "mid" is
      // stored as "2/mid".
      settingsArgs.push_back(std::to_string(style) + "/" + prefix);
      settings = std::make_shared<FrontTabsFakeScreen>("SettingsViewController");
      return settings;
    };
    program.tabClicked = [this](const std::shared_ptr<platform::ui::ViewController>& root, bool was) {
      // The raw pointer is kept only to compare identity; the fixture's shared pointers keep the
      // fake screens alive meanwhile.
      clicked.emplace_back(root.get(), was);
    };
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
  }
  void TearDown() override {
    // The window goes first, while the text lookup is still installed; the process-wide lookup and
    // animation scale are then put back for later tests.
    window.reset();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }
  // Registers with the fixture's current factories and program, so a test has to make its changes
  // to them before this call. It may be called repeatedly in one test: each call makes a new
  // controller and sets it as the root of the same window.
  std::shared_ptr<MeetingFrontViewController> Show() {
    home::views::RegisterMeetingFront(factories, program);
    auto made = std::dynamic_pointer_cast<MeetingFrontViewController>(
        factories.make(home::views::kMeetingFrontControllerName, nullptr));
    EXPECT_TRUE(made);
    window->setRootViewController(made);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    testing_support::PumpEvents();
    return made;
  }
  // Maps the button's corner into window coordinates, because the grabbed image it is compared
  // with covers the whole window.
  QRect ButtonRect(MeetingFrontViewController& tabs, int i) {
    QAbstractButton* b = tabs.tabButton(i);
    return QRect(b->mapTo(window.get(), QPoint(0, 0)), b->size());
  }

  shell::ControllerFactories factories;
  home::views::MeetingFrontProgram program;
  bool kvp = false;
  std::shared_ptr<FrontTabsFakeScreen> roomList, contacts, settings;
  std::vector<std::string> settingsArgs;
  // One entry for each call of tabClicked, in order: the tab's root screen and the flag passed
  // with it.
  std::vector<std::pair<platform::ui::ViewController*, bool>> clicked;
  std::unique_ptr<platform::ui::AppWindow> window;
};

TEST_F(FrontTabsTest, TwoOrThreeTabsInTheirNavigationControllers) {
  for (bool withPlatform : {false, true}) {
    SCOPED_TRACE(withPlatform);
    kvp = withPlatform;
    // Clears the fake left by an earlier pass, so the null check further down speaks for this pass
    // alone.
    contacts.reset();
    auto tabs = Show();
    const auto& vcs = tabs->viewControllers();
    // Fatal on a mismatch, since roots[1] and the button loop below rely on this count.
    ASSERT_EQ(vcs.size(), withPlatform ? 3u : 2u);
    std::vector<platform::ui::ViewController*> roots;
    for (const auto& vc : vcs) {
      auto* nav = dynamic_cast<shell::views::StyledNavigationController*>(vc.get());
      ASSERT_NE(nav, nullptr);
      roots.push_back(nav->viewControllers().front().get());
    }
    EXPECT_EQ(roots.front(), roomList.get());
    EXPECT_EQ(roots.back(), settings.get());
    if (withPlatform) {
      EXPECT_EQ(roots[1], contacts.get());
    }
    EXPECT_EQ(contacts != nullptr, withPlatform);
    EXPECT_TRUE(std::dynamic_pointer_cast<FrontTabsFakeModel>(roomList->model));  // a new room list model
    // The list grows with each pass, so only the last entry belongs to these tabs.
    EXPECT_EQ(settingsArgs.back(), "2/mid");
    std::vector<std::string> titles;
    for (int i = 0; i < static_cast<int>(vcs.size()); ++i) titles.push_back(tabs->tabButton(i)->text().toStdString());
    std::vector<std::string> want = {shell::LocalizedStrings::CommonString("Meeting")};
    if (withPlatform) want.push_back(shell::LocalizedStrings::CommonString("addressbook"));
    want.push_back(shell::LocalizedStrings::CommonString("Settings"));
    EXPECT_EQ(titles, want);
    EXPECT_EQ(roomList->title(), want.front());
    // Compared as images because QPixmap has no equality operator.
    EXPECT_EQ(tabs->tabBarItem(0).selectedImage.toImage(), shell::views::ImageNamed("meeting_focus").toImage());
  }
}

TEST_F(FrontTabsTest, ContactsTabIsDecidedOnceAtLoad) {
  kvp = true;
  home::views::RegisterMeetingFront(factories, program);
  auto tabs = std::dynamic_pointer_cast<MeetingFrontViewController>(
      factories.make(home::views::kMeetingFrontControllerName, nullptr));
  ASSERT_TRUE(tabs);
  // Asks for the view while kvp is still true. The flag is turned off before the window is shown,
  // so three tabs at the end prove that showing does not ask again.
  tabs->view();
  kvp = false;
  window->setRootViewController(tabs);
  window->show();
  testing_support::PumpEvents();
  EXPECT_EQ(tabs->viewControllers().size(), 3u);
}

TEST_F(FrontTabsTest, SelectedTabIsBlueWithItsFocusPictureOthersGrey) {
  const QColor blue(0x32, 0x90, 0xf6), grey(0xad, 0xb0, 0xb5);
  for (bool withPlatform : {false, true}) {
    kvp = withPlatform;
    auto tabs = Show();
    const int n = static_cast<int>(tabs->viewControllers().size());
    for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
      window->resize(size);
      for (int selected = 0; selected < n; ++selected) {
        tabs->setSelectedIndex(selected);
        testing_support::PumpEvents();
        const QImage image = testing_support::GrabImage(window.get());
        const std::string tag = std::to_string(n) + "_" + std::to_string(size.width()) + "x" +
                                std::to_string(size.height()) + "_" + std::to_string(selected);
        // One picture for each tab count and size, with the first tab selected, such as the tag
        // "3_375x667_0".
        if (selected == 0) testing_support::SaveScreenshot(window.get(), "MeetingFrontViewController_tabs" + tag);
        EXPECT_EQ(tabs->tabBar()->geometry(),
                  QRect(0, size.height() - platform::ui::kTabBarHeight, size.width(), platform::ui::kTabBarHeight));
        for (int i = 0; i < n; ++i) {
          SCOPED_TRACE(tag + " tab " + std::to_string(i));
          const QRect r = ButtonRect(*tabs, i);
          // Integer division drops the remainder: 375 wide gives 187 for two tabs and 125 for
          // three; 667 gives 333 and 222.
          EXPECT_EQ(r.width(), size.width() / n);
          // The picture and the title: blue on the selected tab only.
          EXPECT_EQ(FrontTabsHas(image, r, blue, 12), i == selected);
          EXPECT_EQ(FrontTabsHas(image, r, grey, 12), i != selected);
        }
      }
    }
  }
}

TEST_F(FrontTabsTest, ClickOnTheCurrentTabIsReported) {
  kvp = true;
  auto tabs = Show();
  // With kvp true, tab 1 is contacts. The first click moves the selection there and is reported
  // with false; the second finds it already selected and is reported with true.
  QTest::mouseClick(tabs->tabButton(1), Qt::LeftButton);
  testing_support::PumpEvents();
  EXPECT_EQ(tabs->selectedIndex(), 1);
  QTest::mouseClick(tabs->tabButton(1), Qt::LeftButton);
  testing_support::PumpEvents();
  EXPECT_EQ(tabs->selectedIndex(), 1);
  ASSERT_EQ(clicked.size(), 2u);
  EXPECT_EQ(clicked[0], std::make_pair(static_cast<platform::ui::ViewController*>(contacts.get()), false));
  EXPECT_EQ(clicked[1], std::make_pair(static_cast<platform::ui::ViewController*>(contacts.get()), true));
}

TEST_F(FrontTabsTest, ScreensTheRegistryCannotMakeLeaveTheirTabOut) {
  kvp = true;
  // Registered under the same name after SetUp and before Show(), so this null result takes the
  // place of the fake contacts screen. Two tabs remain although kvp asks for three.
  factories.registerController("ContactsViewController",
                               [](std::shared_ptr<shell::ViewModel>) { return shell::ControllerPtr(); });
  auto tabs = Show();
  EXPECT_EQ(tabs->viewControllers().size(), 2u);
}

}  // namespace
