// The More page for a listener, an attender and a presenter: the header
// with the presenter button, the rows' look and order, the request the
// button sends and what each row opens; screenshots at both orientations.
#include "screens/home/views/moretableviewcontroller.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/customtoolbarbutton.h"
#include "testing/qtwidgets.h"

namespace {

using home::views::MoreTableViewController;

// Builds the local user's record. The tests use right 1 for a listener, 2 for an attender and 3
// for a presenter, and state 0, 1 and 2 for idle, applying and presenting. An invite of 0 takes
// the right to invite away.
bridge::RoomUserInfoObj MorePageVcUser(uint8_t right, uint8_t state, uint8_t invite = 1) {
  bridge::RoomUserInfoObj u;
  u.dwUserID = 9001;
  u.bUserRight = right;
  u.bDataState = state;
  u.bEnableOnlineInvitation = invite;
  return u;
}

// Plays the services the page reads and writes, and records what it sends. The seam's functions
// capture this, so the object has to stay in place for as long as a page made from it can call
// them.
struct MorePageVcServices {
  std::optional<bridge::RoomUserInfoObj> user;
  int callType = 2;
  bool kvp = true;
  bool logOut = false;
  std::vector<std::string> events;
  std::vector<std::pair<uint64_t, uint8_t>> sent;
  std::vector<std::function<void()>> watchers;

  home::MorePageSeam Seam() {
    home::MorePageSeam s;
    s.localUser = [this] { return user; };
    // The callback is kept but not called at once, so a page learns of a change only through
    // Change. Nothing takes callbacks out of the list again.
    s.watchLocalUser = [this](std::function<void()> changed) {
      watchers.push_back(std::move(changed));
      return platform::reactive::Disposable();
    };
    s.meetingCallType = [this] { return callType; };
    // Both user sources answer with the same record, so one assignment to user changes what either
    // of them tells the page.
    s.roomLocalUser = [this] { return user; };
    s.sendUserDataState = [this](uint64_t id, uint8_t st) { sent.emplace_back(id, st); };
    s.postEvent = [this](const std::string& e) { events.push_back(e); };
    s.isSupportKVPLogin = [this] { return kvp; };
    s.isLogOut = [this] { return logOut; };
    return s;
  }
  // The record is stored before the watchers run, so a watcher that asks the seam for the user
  // gets the new one.
  void Change(bridge::RoomUserInfoObj u) {
    user = u;
    for (auto& w : watchers) w();
  }
};

// A bare screen whose title carries the name it was opened under, which lets a test tell what is
// on top of the stack.
class MorePageVcScreen : public platform::ui::ViewController {
 public:
  explicit MorePageVcScreen(std::string n) : name(std::move(n)) { setTitle(name); }
  std::string name;
};

// The hooks note each screen or selection the page asks for in opened, and the services note
// events and sent states, so a test presses a row and then reads these records. services and hooks
// are declared before page, nav and window and are therefore destroyed after them.
class MorePageVcTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // With a scale of 0 the animations take no time; TearDown puts 1 back because the scale is
    // shared by the whole process.
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    hooks.seam = [this] { return services.Seam(); };
    // The returned factory writes the name down when the page calls it, not when the hook is set.
    // It keeps only the pointer, which is enough for the string literals passed below.
    auto maker = [this](const char* name) {
      return [this, name]() -> std::shared_ptr<platform::ui::ViewController> {
        opened.push_back(name);
        return std::make_shared<MorePageVcScreen>(name);
      };
    };
    hooks.makeMeetingInfo = maker("info");
    hooks.makePhoneCall = maker("phone");
    hooks.makePhoneCallPlaceholder = maker("placeholder");
    // Style and prefix are joined into one record, so style 3 with prefix "end" reads "settings
    // 3/end".
    hooks.makeSettings = [this](int style, const std::string& prefix) {
      opened.push_back("settings " + std::to_string(style) + "/" + prefix);
      return std::make_shared<MorePageVcScreen>("settings");
    };
    // The done callback is kept instead of being called, so a test decides when the selection
    // returns and can change the user's rights in between.
    hooks.selectContacts = [this](platform::ui::ViewController& from, int mode,
                                  std::function<void(std::vector<home::SelectedContact>)> done) {
      opened.push_back("contacts mode " + std::to_string(mode));
      selectFrom = &from;
      selectDone = std::move(done);
    };
    // One list of ids is added per call, so a test sees both how often the page invited and whom,
    // in order.
    hooks.addMeetingUserWithUserList = [this](std::vector<bridge::tagOnlineUserInfoObj> users) {
      std::vector<int64_t> ids;
      for (const auto& u : users) ids.push_back(u.ID);
      invited.push_back(ids);
    };
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
  }
  void TearDown() override {
    // The window goes first, while the text lookup and the animation scale of the test still
    // apply.
    window.reset();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }
  // Sets the user before the page is made, then pushes the page over a base screen so that there
  // is a stack to go back on. It may be called again in one test: page, stack and root are
  // replaced. A failed ASSERT here ends this method only, not the calling test.
  void Show(uint8_t right, uint8_t state) {
    services.user = MorePageVcUser(right, state);
    page = std::make_shared<MoreTableViewController>(hooks);
    auto base = std::make_shared<MorePageVcScreen>("meeting");
    nav = std::make_shared<shell::views::StyledNavigationController>(base);
    window->setRootViewController(nav);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    nav->pushViewController(page, false);
    // Finishes the push at once, so the page is on top and laid out before a test measures or
    // clicks.
    nav->endTransitions();
    testing_support::PumpEvents();
  }
  // The alert on screen, if any.
  std::shared_ptr<platform::ui::AlertController> ShownAlert() {
    // The cast gives null both when nothing is presented and when the presented screen is not an
    // alert.
    return std::dynamic_pointer_cast<platform::ui::AlertController>(page->presentedViewController());
  }
  void CloseAlert() {
    // Triggers the alert's first action; without an alert the method only runs the pending events.
    if (auto a = ShownAlert()) a->trigger(0);
    testing_support::PumpEvents();
  }
  // Window coordinates match the pixels of a grabbed window image, so one rectangle serves for
  // geometry and colour checks.
  QRect InWindow(QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }

  MorePageVcServices services;
  home::views::MorePageHooks hooks;
  std::vector<std::string> opened;
  platform::ui::ViewController* selectFrom = nullptr;
  std::function<void(std::vector<home::SelectedContact>)> selectDone;
  std::vector<std::vector<int64_t>> invited;
  std::shared_ptr<MoreTableViewController> page;
  std::shared_ptr<shell::views::StyledNavigationController> nav;
  std::unique_ptr<platform::ui::AppWindow> window;
};

// A running y goes down the page: each block is expected to start at y and then adds its own
// height. A wrong height therefore shows up in the blocks below it as well.
TEST_F(MorePageVcTest, LayoutPerRoleAtBothSizes) {
  const QColor background(0xf0, 0xf2, 0xf6), line(0xdd, 0xde, 0xe1);
  struct Case {
    const char* name;
    uint8_t right;
    uint8_t state;
    bool header;
    const char* buttonKey;
    const char* buttonImage;
  } cases[] = {
      {"listener", 1, 0, false, "", ""},
      {"attender", 2, 0, true, "Presenter", "applyPresenter"},
      {"presenter", 3, 2, true, "QuitPresent", "abandonPresenter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Show(c.right, c.state);
    EXPECT_EQ(page->title(), shell::LocalizedStrings::CommonString("More"));
    EXPECT_FALSE(page->popGestureEnabled);
    ASSERT_EQ(page->mainSpeakButton() != nullptr, c.header);
    ASSERT_EQ(page->rowButtons().size(), 4u);
    for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
      window->resize(size);
      testing_support::PumpEvents();
      const std::string tag =
          std::string(c.name) + "_" + std::to_string(size.width()) + "x" + std::to_string(size.height());
      testing_support::SaveScreenshot(window.get(), "MoreTableViewController_" + tag);
      const QImage image = testing_support::GrabImage(window.get());
      const QRect pageRect = InWindow(page->view());
      EXPECT_EQ(pageRect, QRect(0, platform::ui::kNavigationBarHeight, size.width(),
                                size.height() - platform::ui::kNavigationBarHeight));
      int y = pageRect.top();
      if (c.header) {
        const QRect header = InWindow(page->tableHeader());
        EXPECT_EQ(header, QRect(0, y, size.width(), 180));
        const QRect button = InWindow(page->mainSpeakButton());
        EXPECT_EQ(button.size(), QSize(120, 120));
        // At a width of 667 the exact left edge would be (667 - 120) / 2 = 273.5, so a whole pixel
        // misses the centre by half, which the tolerance allows.
        EXPECT_NEAR(button.left() + 60, size.width() / 2.0, 0.5);
        // Half of the header's 180 is 90 and half of the button's 120 is 60, so this compares the
        // two vertical centres.
        EXPECT_EQ(button.top() + 60, header.top() + 90);
        EXPECT_EQ(page->mainSpeakButton()->imageView()->geometry(), QRect(12, 0, 96, 96));
        EXPECT_EQ(page->mainSpeakButton()->titleLabel()->geometry(), QRect(0, 96, 120, 24));
        EXPECT_EQ(page->mainSpeakButton()->titleLabel()->text().toStdString(),
                  shell::LocalizedStrings::CommonString(c.buttonKey));
        EXPECT_EQ(page->mainSpeakButton()->shownImageName().toStdString(), c.buttonImage);
        EXPECT_EQ(page->mainSpeakButton()->titleLabel()->font().pixelSize(), 13);
        EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 5, header.top() + 5), Qt::white, 2));
        // bottom() is the last pixel inside the header, so the next block starts one below it.
        y = header.bottom() + 1;
      }
      // The grouped gap shows the page's colour, then the rows.
      EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 5, y + 5), background, 2))
          << testing_support::ColorText(testing_support::PixelAt(image, 5, y + 5));
      y += MoreTableViewController::kSectionGap;
      for (auto* row : page->rowButtons()) {
        const QRect r = InWindow(row);
        EXPECT_EQ(r, QRect(0, y, size.width(), 44));
        y += 44;
        // y has already moved on, so the height of the rows is still summed although a row outside
        // the page has no pixels to look at.
        if (r.bottom() > pageRect.bottom()) continue;  // below the page
        // Full-width separators.
        EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 0, r.bottom()), line, 2));
        EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, size.width() - 1, r.bottom()), line, 2));
      }
      // There is free space under the rows only if the closing gap also fits; then the page's last
      // pixels must show the background.
      if (y + MoreTableViewController::kSectionGap <= pageRect.bottom()) {
        EXPECT_TRUE(
            testing_support::ColorNear(testing_support::PixelAt(image, 1, pageRect.bottom() - 2), background, 2));
      } else {
        // Taller than the page (a presenter header in landscape): moving
        // the focus to the last row scrolls it into view.
        page->rowButtons()[2]->setFocus();
        // Index 2 is the third of four rows, so Tab takes the focus to the last one.
        QTest::keyClick(page->rowButtons()[2], Qt::Key_Tab);
        testing_support::PumpEvents();
        const QRect last = InWindow(page->rowButtons().back());
        EXPECT_LE(last.bottom(), pageRect.bottom());
        EXPECT_GE(last.top(), pageRect.top());
        testing_support::SaveScreenshot(window.get(), "MoreTableViewController_" + tag + "_scrolled");
        // Goes back to the top, so that a later measurement does not start from a scrolled page.
        page->tableView()->verticalScrollBar()->setValue(0);
      }
    }
  }
}

TEST_F(MorePageVcTest, AnonymousUserSeesThreeRows) {
  // Set before Show, because the page has its rows once Show returns.
  services.logOut = true;
  Show(2, 0);
  ASSERT_EQ(page->rowButtons().size(), 3u);
  EXPECT_TRUE(page->isHideCallInvite());
  // Without the invitation row Settings moves up from index 3 to index 2.
  EXPECT_EQ(page->rowButtons()[2]->text().toStdString(), shell::LocalizedStrings::CommonString("Settings"));
  QTest::mouseClick(page->rowButtons()[2], Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::string>{"settings 3/end"});
  EXPECT_EQ(nav->topViewController()->title(), "settings");
}

// Covers a whole round: a tap while applying sends state 0, the button keeps its picture until the
// room reports the change, and the next press sends state 1.
TEST_F(MorePageVcTest, PresenterTapSendsTheStateAndFollowsTheRoom) {
  Show(2, 1);  // applying
  EXPECT_EQ(services.events, std::vector<std::string>{"more_load"});
  QTest::mouseClick(page->mainSpeakButton(), Qt::LeftButton);
  ASSERT_EQ(services.sent.size(), 1u);
  EXPECT_EQ(services.sent[0], std::make_pair(uint64_t{9001}, uint8_t{0}));
  EXPECT_EQ(services.events.back(), "more_presenter_attendee");
  EXPECT_EQ(page->mainSpeakButton()->shownImageName(), "applyingPresenter");  // until the room answers
  // The room's answer arrives through the watcher; only this changes the button's picture and
  // text.
  services.Change(MorePageVcUser(2, 0));
  EXPECT_EQ(page->mainSpeakButton()->shownImageName(), "applyPresenter");
  EXPECT_EQ(page->mainSpeakButton()->titleLabel()->text().toStdString(),
            shell::LocalizedStrings::CommonString("Presenter"));
  page->mainSpeakButton()->setFocus();
  // Space on the focused button has to do the same as a click.
  QTest::keyClick(page->mainSpeakButton(), Qt::Key_Space);
  ASSERT_EQ(services.sent.size(), 2u);
  EXPECT_EQ(services.sent[1].second, 1);
}

TEST_F(MorePageVcTest, EachRowsAction) {
  Show(2, 0);
  // Meeting information: pushed and kept.
  QTest::mouseClick(page->rowButtons()[0], Qt::LeftButton);
  nav->endTransitions();
  EXPECT_EQ(opened.back(), "info");
  EXPECT_EQ(nav->topViewController(), page->confInfoTVC());
  EXPECT_EQ(services.events.back(), "more_roominfo_attendee");
  // backToMore brings the page back on top, which the next presses of its rows need.
  page->backToMore();
  nav->endTransitions();
  EXPECT_EQ(nav->topViewController(), page);
  // Telephone by call type.
  services.callType = 1;
  // The call type was changed after the page was shown, so the page must read it at the press and
  // not keep an earlier value.
  QTest::mouseClick(page->rowButtons()[1], Qt::LeftButton);
  testing_support::PumpEvents();
  ASSERT_TRUE(ShownAlert());
  EXPECT_EQ(ShownAlert()->message(), shell::LocalizedStrings::CommonString("phoneCallNoRight"));
  ASSERT_EQ(ShownAlert()->actions().size(), 1u);
  EXPECT_EQ(ShownAlert()->actions()[0].style, platform::ui::AlertActionStyle::Cancel);
  CloseAlert();
  for (int type : {2, 3}) {
    services.callType = type;
    page->rowButtons()[1]->setFocus();
    QTest::keyClick(page->rowButtons()[1], Qt::Key_Return);
    nav->endTransitions();
    EXPECT_EQ(opened.back(), type == 2 ? "phone" : "placeholder");
    EXPECT_EQ(nav->topViewController()->title(), opened.back());
    page->backToMore();
    nav->endTransitions();
  }
  // For a type that opens nothing, back() would still give the previous entry, so the count is
  // compared instead.
  const size_t before = opened.size();
  services.callType = 4;
  QTest::mouseClick(page->rowButtons()[1], Qt::LeftButton);
  EXPECT_EQ(opened.size(), before);
  EXPECT_FALSE(ShownAlert());
  // Settings (row 3 with the invitation row).
  QTest::mouseClick(page->rowButtons()[3], Qt::LeftButton);
  EXPECT_EQ(opened.back(), "settings 3/end");
}

// The right to invite is checked twice, before the selection opens and when it returns. The second
// check matters because the right can be withdrawn while the user is still choosing contacts.
TEST_F(MorePageVcTest, InvitationAskedAgainWhenTheSelectionReturns) {
  Show(2, 0);
  QTest::mouseClick(page->rowButtons()[2], Qt::LeftButton);
  EXPECT_EQ(opened.back(), "contacts mode 1");
  EXPECT_EQ(selectFrom, page.get());
  bridge::tagOnlineUserInfoObj a, b;
  a.ID = 1;
  b.ID = 2;
  // Two contacts with one user each become a single invitation with the ids 1 and 2, in the order
  // of selection.
  selectDone({{a}, {b}});
  ASSERT_EQ(invited.size(), 1u);
  EXPECT_EQ(invited[0], (std::vector<int64_t>{1, 2}));
  // The right withdrawn while the selection is open.
  QTest::mouseClick(page->rowButtons()[2], Qt::LeftButton);
  // The record is replaced without calling the watchers, so the refusal below shows that the page
  // asks for the user again at this moment.
  services.user = MorePageVcUser(2, 0, 0);
  selectDone({{a}});
  EXPECT_EQ(invited.size(), 1u);
  testing_support::PumpEvents();
  ASSERT_TRUE(ShownAlert());
  EXPECT_EQ(ShownAlert()->message(), shell::LocalizedStrings::CommonString("noInviteAuthority"));
  CloseAlert();
  // Without the right: refused at once, no selection.
  const size_t before = opened.size();
  QTest::mouseClick(page->rowButtons()[2], Qt::LeftButton);
  // No new entry means that the contact selection was not opened.
  EXPECT_EQ(opened.size(), before);
  testing_support::PumpEvents();
  ASSERT_TRUE(ShownAlert());
  CloseAlert();
}

TEST_F(MorePageVcTest, RegisteredWithItsHooks) {
  shell::ControllerFactories factories;
  services.user = MorePageVcUser(1, 0);
  home::views::RegisterMorePage(factories, hooks);
  // The page is made without a view model; its user and its actions come from the registered
  // hooks.
  auto made = factories.make(home::views::kMoreTableControllerName, nullptr);
  ASSERT_TRUE(std::dynamic_pointer_cast<MoreTableViewController>(made));
  EXPECT_EQ(made->controllerClassName(), "MoreTableViewController");
}

}  // namespace
