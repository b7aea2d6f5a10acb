// The settings list on a private X server: the rows of each place, their
// details, the screens and events of a tap, the user-info header and the
// logout button of the home tab, the account page; the cells. Screenshots
// at 375x667 and 667x375.
#include "screens/settings/views/settingsviewcontroller.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "screens/settings/views/settingscells.h"
#include "screens/settings/views/settingsscreens.h"
#include "screens/settings/views/settingstable.h"
#include "settingstest_support.h"

namespace {

using settings::SettingsItem;
using settings::views::SettingsCell;
using settings::views::SettingsViewController;
using settings_view_test::En;
using settings_view_test::FakeFacts;
using I = SettingsItem;

// A screen the window would make by name, taking the prefix.
class NamedScreen : public shell::views::BaseViewController, public settings::views::PrefixTaking {
 public:
  explicit NamedScreen(std::string name) : name(std::move(name)) {}
  // Keeps what the list passed, for the tap test to compare; the string stays empty if the list
  // passes nothing.
  void setPrefix(const std::string& p) override { prefix = p; }
  std::string name, prefix;
};

// Opens the list for one style with hooks and facts the fixture owns. Screens asked for by name
// land in `made`, URLs in `opened`, sign-outs in `logouts` and events in `facts.events`, so a test
// acts on `list` and compares these records.
class SettingsListTest : public settings_view_test::SettingsScreenTest {
 protected:
  void TearDown() override {
    // An alert or sheet that is still up is closed while the window and the stack exist, since the
    // base TearDown drops both.
    if (list && list->presentedViewController()) list->dismissViewController(false);
    list.reset();
    SettingsScreenTest::TearDown();
  }
  // Pushes a new list on top of whatever the stack holds, so a test that opens several pops the
  // old one first. The event prefix follows from the style: the tests expect "before_join" for 0,
  // "mid" for 2 and "end" for 3.
  void Open(int style) {
    settings::views::SettingsScreenHooks hooks;
    hooks.makeScreen = [this](const std::string& name) {
      made.push_back(name);
      return std::make_shared<NamedScreen>(name);
    };
    hooks.logout = [this] { ++logouts; };
    hooks.openExternalUrl = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    list = std::make_shared<SettingsViewController>(style, settings::PrefixOfStyle(style), hooks, facts.seam());
    Push(list);
  }
  // Returns the rows' items from top to bottom, so a comparison covers their order as well as
  // missing or extra rows.
  std::vector<I> Items() const {
    std::vector<I> out;
    for (SettingsCell* c : list->cells()) out.push_back(c->settingItem());
    return out;
  }
  // The index is the row's position, which depends on the style: in style 1, entry 0 is the
  // private server and entry 1 the reception mode.
  std::vector<std::string> Details() const {
    std::vector<std::string> out;
    for (SettingsCell* c : list->cells()) out.push_back(c->detailLabel()->text().toStdString());
    return out;
  }

  FakeFacts facts;
  std::shared_ptr<SettingsViewController> list;
  std::vector<std::string> made, opened;
  int logouts = 0;
};

TEST_F(SettingsListTest, EachPlaceShowsItsRowsTitlesAndDetails) {
  struct Case {
    const char* name;
    int style;
    bool publicLogin, listener;
    std::vector<I> items;
  };
  // Three rules show in these cases. Feedback appears just with a public login, the private server
  // just in styles 0 and 1, and MyDevice just in style 3 for someone who is not a listener.
  const std::vector<Case> cases = {
      {"signin_public", 1, true, false, {I::PrivateServer, I::ReceiveVideo, I::About, I::Feedback}},
      {"signin_private", 1, false, false, {I::PrivateServer, I::ReceiveVideo, I::About}},
      {"join_public", 0, true, false, {I::PrivateServer, I::ReceiveVideo, I::About, I::Feedback}},
      {"home_private", 2, false, false, {I::ReceiveVideo, I::CallSetting, I::About}},
      {"meeting_listener", 3, true, true, {I::ReceiveVideo, I::CallSetting, I::About, I::Feedback}},
      {"meeting_attendee_private", 3, false, false, {I::ReceiveVideo, I::CallSetting, I::MyDevice, I::About}},
  };
  for (const Case& c : cases) {
    // The facts are set before Open(), so the list finds them in place when it first builds its
    // rows.
    facts.publicLogin = c.publicLogin;
    facts.listener = c.listener;
    facts.inRoom = c.style == 3;
    Open(c.style);
    EXPECT_EQ(Items(), c.items) << c.name;
    EXPECT_EQ(list->title(), En("Settings"));
    // Rows of 48 under a 20-point gap, titles and details in their colours.
    const auto cells = list->cells();
    ASSERT_FALSE(cells.empty());
    // A header pushes the rows down by its height of 70, so the first row is expected at 90 with
    // it and at 20 without.
    const int top = list->userInfoHeader() ? 70 : 0;
    EXPECT_EQ(cells[0]->geometry().top(), top + 20) << c.name;
    EXPECT_EQ(cells[0]->height(), 48);
    // Not all cases have this row, so the lookup may give null and the check is then passed over.
    if (SettingsCell* device = list->cellOf(I::MyDevice))
      EXPECT_EQ(device->detailLabel()->text().toStdString(), En("FindWriteBoard"));
    if (SettingsCell* about = list->cellOf(I::About)) EXPECT_EQ(about->detailLabel()->text(), "");
    EXPECT_EQ(list->logoutButton() != nullptr, c.style == 2) << c.name;
    ShootBothShapes(std::string("settings_") + c.name);
    // Popping and dropping the list lets the next style start over the plain first screen.
    Pop();
    list.reset();
  }
}

TEST_F(SettingsListTest, DetailsFollowTheServerAddressAndTheReceptionModeAtEachReload) {
  Open(1);
  // These follow from the default facts: no server address is set, and the reception mode is 0.
  EXPECT_EQ(Details()[0], En("privateServerStateNO"));
  EXPECT_EQ(Details()[1], En("onlyWifi"));
  facts.setAddress = true;
  // A single list has been opened, so a single watcher is expected; the count must hold before
  // entry 0 is called.
  ASSERT_EQ(facts.serverStyleWatchers.size(), 1u);
  // "ServerLoginStyleChange" reloads at once (on the main loop).
  facts.serverStyleWatchers[0]();
  // Polls with events running, because the reload may be queued and not yet done when the watcher
  // returns.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return Details()[0] == En("privateServerStateYES"); }));
  // The reception screen's change shows when the list comes back.
  auto reception = std::make_shared<settings::views::SetInternetViewController>([this] {
    settings::ReceptionPorts p;
    // Both ports use `facts.reception`, the same member the list's own seam reads, which is how a
    // choice made on one screen reaches the other.
    p.read = [this] { return facts.reception; };
    p.write = [this](int64_t v) { facts.reception = v; };
    return p;
  }());
  Push(reception);
  // Selecting alone stores nothing. The Pop() after it makes the screen write 2, and the list that
  // reappears reads that value for its detail.
  reception->selectRow(2);
  Pop();
  EXPECT_EQ(facts.reception, 2);
  EXPECT_EQ(Details()[1], En("NoRecive"));
  // A public service to a private one: feedback goes at the next reload.
  facts.publicLogin = false;
  // The seam has no watcher for the login kind, so the changed fact needs an explicit reload to
  // show.
  list->updateUI();
  EXPECT_EQ(Items(), (std::vector<I>{I::PrivateServer, I::ReceiveVideo, I::About}));
}

TEST_F(SettingsListTest, TapsOpenTheRowsScreensAndPostTheirEvents) {
  struct Case {
    I item;
    const char* screen;
    std::string prefixGiven;
    std::vector<std::string> events;
  };
  facts.inRoom = true;
  // A null `screen` means the list builds that screen itself and must not call makeScreen. The
  // expected events are given in sorted order, to match the sorting done below.
  const std::vector<Case> cases = {
      {I::ReceiveVideo, nullptr, "end", {"end_setting_receive", "end_setting_receive_load"}},
      {I::CallSetting, nullptr, "", {}},
      {I::MyDevice, "SearchPeripheralViewController", "", {"end_setting_mydevice"}},
      {I::About, nullptr, "end", {"end_setting_about"}},
      {I::Feedback, "FeedbackViewController", "end", {"end_setting_feedback"}},
  };
  for (const Case& c : cases) {
    Open(3);
    // Opening the list posts its own load event, so the log is cleared to leave just what the tap
    // causes.
    facts.events.clear();
    made.clear();
    list->cellOf(c.item)->click();
    Settle();
    auto top = nav->topViewController();
    // If the list were still on top, the tap would have opened nothing and the checks below would
    // look at the wrong screen.
    ASSERT_NE(top, list) << static_cast<int>(c.item);
    if (c.screen) {
      EXPECT_EQ(made, std::vector<std::string>{c.screen});
      auto named = std::dynamic_pointer_cast<NamedScreen>(top);
      ASSERT_TRUE(named);
      EXPECT_EQ(named->prefix, c.prefixGiven);
    } else {
      EXPECT_TRUE(made.empty());
    }
    if (auto r = std::dynamic_pointer_cast<settings::views::SetInternetViewController>(top))
      EXPECT_EQ(r->model().prefix(), c.prefixGiven);
    if (auto a = std::dynamic_pointer_cast<settings::views::SetAboutViewController>(top))
      EXPECT_EQ(a->prefix(), c.prefixGiven);
    if (c.item == I::CallSetting) EXPECT_TRUE(std::dynamic_pointer_cast<settings::views::CallSetViewController>(top));
    std::vector<std::string> events = facts.events;
    // Sorting makes the result independent of whether the tap's event or the new screen's load
    // event is posted first. "end_setting_receive" sorts ahead of "end_setting_receive_load",
    // being its beginning.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, c.events) << static_cast<int>(c.item);
    // Two pops are needed: the first removes the opened screen, the second the list.
    Pop();
    Pop();
    list.reset();
  }
  // The private server's row: its screen, no event.
  Open(1);
  // Without this the list's load event would remain, and the empty log below could not prove that
  // the tap posts nothing.
  facts.events.clear();
  list->cellOf(I::PrivateServer)->click();
  Settle();
  EXPECT_EQ(made.back(), "PrivateServerViewController");
  EXPECT_TRUE(facts.events.empty());
}

TEST_F(SettingsListTest, AppearingPostsTheLoadEventWithThePrefix) {
  Open(0);
  EXPECT_EQ(facts.events, std::vector<std::string>{"before_join_setting_load"});
  // Covering and uncovering the list makes it appear a second time, and the event is expected per
  // appearance, not once per list.
  Push(std::make_shared<NamedScreen>("over"));
  Pop();
  EXPECT_EQ(facts.events, (std::vector<std::string>{"before_join_setting_load", "before_join_setting_load"}));
}

TEST_F(SettingsListTest, TheHomeTabShowsTheUserHeaderAndFollowsTheSwitch) {
  // The header needs style 2 along with the default facts: not in a room, not anonymous, and the
  // switch on.
  Open(2);
  ASSERT_NE(list->userInfoHeader(), nullptr);
  EXPECT_EQ(list->nickNameLab()->text(), "Bea B");
  EXPECT_EQ(list->tableView()->geometry().top(), 20);
  EXPECT_EQ(list->userInfoHeader()->height(), 70);
  QLabel* avatar = list->userInfoHeader()->findChild<QLabel*>("SettingsAvatar");
  ASSERT_NE(avatar, nullptr);
  // The avatar is centred in the 70-high header: (70 - 48) / 2 = 11.
  EXPECT_EQ(avatar->geometry(), QRect(15, 11, 48, 48));
  EXPECT_EQ(list->nickNameLab()->geometry().left(), 15 + 48 + 15);
  ShootBothShapes("settings_home_header");
  // A new nick name shows at the next appearance.
  facts.nick = "Bea Beta";
  // Nothing in the seam announces a new nick name, so the list has to be covered and shown again
  // to read it.
  Push(std::make_shared<NamedScreen>("over"));
  Pop();
  EXPECT_EQ(list->nickNameLab()->text(), "Bea Beta");
  // The switch goes off (from a worker thread in the program): no header,
  // the table at the top.
  facts.showUserInfo.OnNext(false);
  // The list may apply the change later than the OnNext() call, so the test pumps events until the
  // header is gone.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->userInfoHeader() == nullptr; }));
  EXPECT_EQ(list->tableView()->geometry().top(), 0);
  // Switching back on shows that the subscription survives the removal and that the header can be
  // made again.
  facts.showUserInfo.OnNext(true);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->userInfoHeader() != nullptr; }));
}

TEST_F(SettingsListTest, NoHeaderBeforeSignInInARoomOrForAnAnonymousLogin) {
  struct Case {
    int style;
    bool inRoom, anonymous;
  };
  // Styles 0 and 1 lack the header even with all the facts in its favour. Being in a room rules it
  // out in styles 3 and 2, and an anonymous login does so in style 2.
  for (const Case& c :
       std::vector<Case>{{0, false, false}, {1, false, false}, {3, true, false}, {2, true, false}, {2, false, true}}) {
    facts.inRoom = c.inRoom;
    facts.anonymous = c.anonymous;
    Open(c.style);
    EXPECT_EQ(list->userInfoHeader(), nullptr) << c.style << c.inRoom << c.anonymous;
    EXPECT_EQ(list->tableView()->geometry().top(), 0);
    Pop();
    list.reset();
  }
}

TEST_F(SettingsListTest, TheHeaderOpensTheAccountPageInTheStandardEditionOnly) {
  Open(2);
  QTest::mouseClick(list->userInfoButton(), Qt::LeftButton);
  Settle();
  auto sheet = ShownAlert(list.get());
  // The sheet is dereferenced right below, so a null must end the test here.
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->style(), platform::ui::AlertStyle::ActionSheet);
  EXPECT_EQ(Titles(sheet), (std::vector<std::string>{En("EditPersonalInformation"), En("Logout2"), En("Cancel")}));
  ShootBothShapes("settings_home_usersheet");
  // Actions are numbered as in the titles above, so 0 is the entry for editing personal
  // information.
  sheet->trigger(0);
  Settle();
  // The host comes from the seam's `accountWebHost`, and the token's space has to arrive as %20.
  EXPECT_EQ(opened, std::vector<std::string>{"https://account.test/index/tokenLogin.json?accessToken=tok%20en"});
  Pop();
  // The edition is changed before a new list is opened; the same click must then present nothing.
  facts.standard = false;
  Open(2);
  QTest::mouseClick(list->userInfoButton(), Qt::LeftButton);
  Settle();
  EXPECT_FALSE(list->presentedViewController());
}

TEST_F(SettingsListTest, LogoutAsksThenSignsOutAndTheQuitEventComesEvenOnCancel) {
  Open(2);
  ASSERT_NE(list->logoutButton(), nullptr);
  // The footer's button: 30 below the rows, 48 high, the table's width.
  const QRect b = list->logoutButton()->geometry();
  // The top is relative to the button's parent, so 30 is the gap inside the footer and not a place
  // in the window.
  EXPECT_EQ(b.top(), 30);
  EXPECT_EQ(b.height(), 48);
  EXPECT_EQ(b.width(), list->tableView()->width());
  const QImage shot = testing_support::GrabImage(list->logoutButton());
  // x = 5 stays near the left edge, away from a centred title, and y = 24 is the middle of the
  // 48-high button.
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(shot, 5, 24), Qt::white));
  facts.events.clear();
  QTest::mouseClick(list->logoutButton(), Qt::LeftButton);
  Settle();
  auto alert = ShownAlert(list.get());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), En("ConfirmExitLogin"));
  EXPECT_EQ(Titles(alert), (std::vector<std::string>{En("Cancel"), En("v2_Exit")}));
  EXPECT_EQ(alert->actions()[1].style, platform::ui::AlertActionStyle::Destructive);
  // The event is already there while the alert waits for an answer, which is why cancelling cannot
  // hold it back.
  EXPECT_EQ(facts.events, std::vector<std::string>{"mid_setting_quit"});
  ShootBothShapes("settings_home_logout");
  alert->trigger(0);
  Settle();
  EXPECT_EQ(logouts, 0);
  // Calls the handler directly to raise a second alert; from here the path is the same as after a
  // click.
  list->onLoginOutButtonClicked();
  Settle();
  // Action 1 is the destructive one, and triggering it runs the logout hook.
  ShownAlert(list.get())->trigger(1);
  Settle();
  EXPECT_EQ(logouts, 1);
  // Two questions give two quit events, although there was a single sign-out.
  EXPECT_EQ(facts.events, (std::vector<std::string>{"mid_setting_quit", "mid_setting_quit"}));
}

TEST_F(SettingsListTest, CellsLayTheirTitleDetailAndArrowOut) {
  Open(1);
  SettingsCell* cell = list->cellOf(I::PrivateServer);
  ASSERT_NE(cell, nullptr);
  const int w = cell->width();
  EXPECT_EQ(cell->titleLabel()->x(), 15);
  // The arrow is 6 x 10 and ends 15 from the right edge; (48 - 10) / 2 = 19 centres it in the row.
  // In a 375-wide row its left edge is at 354.
  EXPECT_EQ(cell->arrowView()->geometry(), QRect(w - 15 - 6, 19, 6, 10));
  EXPECT_EQ(cell->detailLabel()->geometry().right() + 1, w - 15 - 6 - 10);
  // The detail starts where the title ends, so the two labels share the width without overlapping.
  EXPECT_EQ(cell->detailLabel()->geometry().left(), cell->titleLabel()->geometry().right() + 1);
  EXPECT_EQ(cell->titleLabel()->palette().color(QPalette::WindowText), QColor(40, 40, 45));
  EXPECT_EQ(cell->detailLabel()->palette().color(QPalette::WindowText), QColor(173, 176, 181));
  EXPECT_TRUE(cell->detailLabel()->alignment() & Qt::AlignRight);
  // As painted: the detail's grey, the title's near-black.
  const QImage row = testing_support::GrabImage(cell);
  // Glyph edges are blended with the background, so the darkest pixel in a label's area comes
  // closest to its true text colour. The search starts from white, so a label with nothing painted
  // gives white and fails the checks below.
  auto darkest = [&row](QWidget* w) {
    const QImage img = row.copy(w->geometry());
    QColor best(Qt::white);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (QColor(img.pixel(x, y)).lightness() < best.lightness()) best = QColor(img.pixel(x, y));
    return best;
  };
  EXPECT_TRUE(testing_support::ColorNear(darkest(cell->detailLabel()), QColor(173, 176, 181), 12))
      << testing_support::ColorText(darkest(cell->detailLabel()));
  EXPECT_TRUE(testing_support::ColorNear(darkest(cell->titleLabel()), QColor(40, 40, 45), 12))
      << testing_support::ColorText(darkest(cell->titleLabel()));
  // A missing text has to empty the label, not leave the old words standing.
  cell->setTextStr(std::nullopt);
  cell->setDetailTextStr(std::nullopt);
  EXPECT_EQ(cell->titleLabel()->text(), "");
  EXPECT_EQ(cell->detailLabel()->text(), "");
  // Return on a focused row opens it.
  list->updateUI();
  // The row is asked for again after the reload instead of using a pointer taken before it.
  list->cellOf(I::About)->setFocus();
  QTest::keyClick(list->cellOf(I::About), Qt::Key_Return);
  Settle();
  EXPECT_TRUE(std::dynamic_pointer_cast<settings::views::SetAboutViewController>(nav->topViewController()));
}

TEST_F(SettingsListTest, TheSwitchCellReportsUserFlipsOnly) {
  settings::views::SettingSwitchCell cell;
  cell.resize(375, 48);
  cell.show();
  // No block: only the switch changes.
  QTest::mouseClick(cell.cellRightSwitch(), Qt::LeftButton);
  EXPECT_TRUE(cell.cellRightSwitch()->isChecked());
  std::vector<bool> told;
  cell.returnSwitchValueWithName([&](settings::views::SettingSwitchCell& c, bool on) {
    EXPECT_EQ(&c, &cell);
    told.push_back(on);
  });
  // The switch is on at this point, so this is a real change, yet it must not reach the block.
  // Otherwise filling a cell from stored state would look like a choice by the user.
  cell.setOn(false);
  EXPECT_TRUE(told.empty());
  QTest::mouseClick(cell.cellRightSwitch(), Qt::LeftButton);
  std::vector<bool> replaced;
  // Registering again replaces the first block. The click before turned the switch on and told the
  // first block true; the next click turns it off and tells just the second one false.
  cell.returnSwitchValueWithName([&](settings::views::SettingSwitchCell&, bool on) { replaced.push_back(on); });
  QTest::mouseClick(cell.cellRightSwitch(), Qt::LeftButton);
  EXPECT_EQ(told, std::vector<bool>{true});
  EXPECT_EQ(replaced, std::vector<bool>{false});
  const QRect s = cell.cellRightSwitch()->geometry();
  // This gives x = 314 and y = 8, the half of 17 being rounded down. The title then ends at 304,
  // 10 short of the switch.
  EXPECT_EQ(s, QRect(375 - 10 - 51, (48 - 31) / 2, 51, 31));
  EXPECT_EQ(cell.titleLabel()->x(), 15);
  EXPECT_EQ(cell.titleLabel()->geometry().right() + 1, s.left() - 10);
}

}  // namespace
