// The pen screens under Xvfb over a simulated pen kit: searching, the list
// with its link states, connecting the tapped pen, nothing found, Bluetooth
// off and switched off, the information screen's texts and its disconnect,
// the rename screen's rules and save; screenshots of each state at 375x667
// and 667x375.
#include "screens/settings/views/penviews.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/pen/simulatedpenkit.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/textfield.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/windowhelpers.h"
#include "testing/qtwidgets.h"

namespace {

using platform::pen::PenScript;
using platform::pen::SimulatedPen;
using platform::pen::SimulatedPenKit;
using settings::views::ModifyPeripheralNameViewController;
using settings::views::PeripheralInfoViewController;
using settings::views::SearchPeripheralViewController;
using testing_support::PumpUntil;

// Expected texts come from the same string table that SetUp hands to the screens through
// SetTextLookup, so a comparison checks that a screen chose the right key, not how the English is
// worded.
std::string PenEn(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

// The settings screen the search screen is pushed from.
class PenTestSettingsScreen : public platform::ui::ViewController {
 public:
  PenTestSettingsScreen() { setTitle("Settings"); }
};

// A test calls Open with a script, which builds the kit, service, window and search screen in that
// order, then drives the kit and the manual timer and looks at the widgets. Tests that run at two
// window sizes call TearDown and SetUp themselves after each round, so both must work repeatedly
// on one fixture object.
class PenScreensTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // The scale is process-wide, which is why TearDown puts it back to 1 for the tests that
    // follow.
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    // The delegate is a shared object with two separate sources for the active state: this flag
    // and the signal below. Changing one does not change the other, so a test that moves the app
    // to the background or back has to handle both.
    shell::AppDelegate::Shared().isAppActived = true;
    active_ = std::make_shared<platform::reactive::BehaviorSubject<bool>>(true);
    shell::AppDelegate::Shared().signalActive = active_;
  }
  void TearDown() override {
    nav.reset();
    window.reset();
    // Null when Open has not run since the last SetUp. That is the case at the end of the looped
    // tests, whose last round has already torn down and set up again before gtest calls TearDown
    // once more.
    if (service) service->destory();
    service.reset();
    kit.reset();
    // The delegate outlives the fixture, so the signal and the text lookup are taken out here;
    // otherwise a later test would start with this test's state.
    shell::AppDelegate::Shared().signalActive.reset();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }

  // Three pens for the tests: A and B answer a connection, while S stays silent, so an attempt on
  // S can only end by the timeout. With on false the kit starts with Bluetooth off.
  static PenScript Pens(bool on = true) {
    PenScript s;
    s.poweredOn = on;
    s.pens = {{"A", "C8:47:8C:10:00:01", "SmartPen_A", 254, SimulatedPen::Answer::kConnects},
              {"B", "C8:47:8C:10:00:02", "SmartPen_B", 5, SimulatedPen::Answer::kConnects},
              {"S", "C8:47:8C:10:00:03", "SilentPen", 3, SimulatedPen::Answer::kSilent}};
    // The first scan finds nothing by itself: the test reports the pens.
    s.scans = {{}};
    return s;
  }

  // Tests with Bluetooth on rely on the wait below: the search screen is created only after the
  // service has heard of the power, so it can begin searching as soon as it is pushed. With
  // Bluetooth off there is no such state to wait for, and the events are just pumped.
  void Open(int width, int height, PenScript script) {
    kit = std::make_shared<SimulatedPenKit>(std::move(script));
    service = std::make_shared<services::PeripheralService>(kit, timer);
    service->setPostEvent([](const std::string&) {});
    const bool on = kit->powerState() == platform::pen::PowerState::kPoweredOn;
    // The kit tells the service its power state on the loop.
    if (on) ASSERT_TRUE(PumpUntil([&] { return service->bluetoothState.Get() == services::kBluetoothOn; }));
    testing_support::PumpEvents();
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(width, height);
    settingsScreen = std::make_shared<PenTestSettingsScreen>();
    nav = std::make_shared<shell::views::StyledNavigationController>(settingsScreen);
    window->setRootViewController(nav);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    links.service = service;
    // Compares identity against the member at the time of the call, so the answer follows
    // settingsScreen when a later Open replaces it.
    links.isSettingsScreen = [this](const platform::ui::ViewController& vc) { return &vc == settingsScreen.get(); };
    search = std::make_shared<SearchPeripheralViewController>(links);
    nav->pushViewController(search, false);
    nav->endTransitions();
    testing_support::PumpEvents();
  }
  // Transitions are finished and events pumped first, so the picture shows a settled screen. The
  // window size in the name keeps the portrait and landscape rounds from overwriting each other's
  // files.
  void Shot(const std::string& name) {
    nav->endTransitions();
    testing_support::PumpEvents();
    testing_support::SaveScreenshot(window.get(),
                                    name + "_" + std::to_string(window->width()) + "x" + std::to_string(window->height()));
  }
  std::shared_ptr<platform::ui::ViewController> Top() const { return nav->topViewController(); }
  // Compares the text of the one shared tip, if there is one; it does not check that the tip is
  // still on screen.
  bool TipShows(const std::string& key) {
    auto* hud = shell::views::AppAdditions::hud();
    return hud && hud->labelText() == PenEn(key);
  }
  // Whether a pixel of the widget's rectangle (in its own coordinates) is
  // near the colour.
  static bool HasColour(QWidget* w, const QRect& r, const QColor& c, int tol = 40) {
    QImage img = testing_support::GrabImage(w);
    const qreal scale = img.devicePixelRatio();
    for (int y = int(r.top() * scale); y <= int(r.bottom() * scale); ++y)
      for (int x = int(r.left() * scale); x <= int(r.right() * scale); ++x)
        if (testing_support::ColorNear(testing_support::PixelAt(img, x, y), c, tol)) return true;
    return false;
  }
  // The point goes to the image unscaled, unlike in HasColour. Callers pass points a few pixels in
  // from a corner, where the background is plain.
  QColor Pixel(QWidget* w, QPoint at) {
    QImage img = testing_support::GrabImage(w);
    return testing_support::PixelAt(img, at.x(), at.y());
  }

  // The same subject the delegate holds, kept here so that a test can send values through it.
  std::shared_ptr<platform::reactive::BehaviorSubject<bool>> active_;
  // Time passes only through Advance, so the search and connection timeouts fire exactly when a
  // test asks for them. The timer is made once per test and is shared by all its rounds.
  std::shared_ptr<services::ManualRoomTimer> timer = std::make_shared<services::ManualRoomTimer>();
  std::shared_ptr<SimulatedPenKit> kit;
  std::shared_ptr<services::PeripheralService> service;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<PenTestSettingsScreen> settingsScreen;
  std::shared_ptr<shell::views::StyledNavigationController> nav;
  settings::views::PenScreenLinks links;
  std::shared_ptr<SearchPeripheralViewController> search;
};

TEST_F(PenScreensTest, FindsListsConnectsAndOpensThePen) {
  for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Open(w, h, Pens());
    EXPECT_EQ(search->title(), PenEn("MyDevice"));
    // Searching: the pictures shown, the ring turning.
    ASSERT_TRUE(search->isSearch());
    EXPECT_TRUE(search->searchLoadingView()->isVisible());
    EXPECT_TRUE(search->searchLoadingView()->spinning());
    EXPECT_TRUE(search->searchView()->isVisible());
    EXPECT_FALSE(search->tableView()->isVisible());
    EXPECT_TRUE(testing_support::ColorNear(Pixel(search->view(), {5, 5}), QColor("#F0F2F6")));
    Shot("pen_search_searching");
    // The first pen ends the search; later pens are appended.
    ASSERT_TRUE(kit->findPen("A"));
    ASSERT_TRUE(kit->findPen("B"));
    testing_support::PumpEvents();
    EXPECT_FALSE(search->isSearch());
    EXPECT_FALSE(search->searchLoadingView()->isVisible());
    ASSERT_TRUE(search->tableView()->isVisible());
    auto cells = search->cells();
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0]->nameLabel()->text().toStdString(), "SmartPen_A");
    EXPECT_EQ(cells[1]->macLabel()->text().toStdString(), "C8:47:8C:10:00:02");
    EXPECT_EQ(cells[0]->height(), 70);
    EXPECT_EQ(cells[0]->y(), 40);
    EXPECT_EQ(cells[0]->width(), search->tableView()->width());
    EXPECT_FALSE(cells[0]->stateLabel()->isVisible());
    Shot("pen_search_list");
    // Tapping the first connects it: the ring, then "Connected".
    QTest::mouseClick(cells[0], Qt::LeftButton);
    // Checked straight after the click without waiting, so the ring has to start within the tap
    // itself; the connection's result comes later, on the loop.
    EXPECT_TRUE(cells[0]->ring()->isVisible());
    EXPECT_TRUE(cells[0]->ring()->spinning());
    Shot("pen_search_connecting");
    ASSERT_TRUE(PumpUntil([&] { return cells[0]->stateLabel()->isVisible(); }));
    EXPECT_FALSE(cells[0]->ring()->isVisible());
    EXPECT_EQ(cells[0]->stateLabel()->text().toStdString(), PenEn("Connected"));
    EXPECT_TRUE(HasColour(cells[0], cells[0]->stateLabel()->geometry(), QColor("#3290F6"))) << "blue state text";
    EXPECT_TRUE(HasColour(cells[0], cells[0]->nameLabel()->geometry(), QColor("#28282D"))) << "dark name";
    EXPECT_TRUE(HasColour(cells[0], cells[0]->macLabel()->geometry(), QColor("#ADB0B5"))) << "grey address";
    // QRect::right() is the last column inside the rectangle, so one is added to get the edge. In
    // a cell 375 wide the text must end at 360.
    EXPECT_EQ(cells[0]->stateLabel()->geometry().right() + 1, cells[0]->width() - 15);
    // The index is the pen's row in the list; -1 stands for no connected pen, as the disconnect
    // below shows.
    EXPECT_EQ(service->connectIndex(), 0);
    Shot("pen_search_connected");
    // Tapping the connected pen opens its information.
    QTest::mouseClick(cells[0], Qt::LeftButton);
    nav->endTransitions();
    auto info = std::dynamic_pointer_cast<PeripheralInfoViewController>(Top());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->nameCell()->valueLabel()->text().toStdString(), "SmartPen_A");
    EXPECT_EQ(info->macCell()->hintLabel()->text().toStdString(), "C8:47:8C:10:00:01");
    // Pen A is scripted with 254, which reads as charging and not as a level.
    EXPECT_EQ(info->batteryCell()->valueLabel()->text().toStdString(), PenEn("Charging"));
    EXPECT_EQ(info->disconnectButton()->height(), 48);
    EXPECT_TRUE(HasColour(info->disconnectButton(), info->disconnectButton()->rect(), QColor("#FC3D39")))
        << "red on white";
    EXPECT_TRUE(testing_support::ColorNear(Pixel(info->disconnectButton(), {3, 3}), Qt::white));
    EXPECT_EQ(info->disconnectButton()->width(), info->view()->width());
    Shot("pen_info");
    // A battery report moves the text along.
    kit->reportBattery(7);
    // No events are pumped between the report and this check, so the new level must reach the
    // label within the call.
    EXPECT_EQ(info->batteryCell()->valueLabel()->text().toStdString(), "100%");
    // The disconnect button drops the pen and goes back to the list.
    QTest::mouseClick(info->disconnectButton(), Qt::LeftButton);
    nav->endTransitions();
    EXPECT_EQ(Top(), search);
    // The screen goes back at once, but the service clears its index only when the loop delivers
    // the kit's answer, hence the wait before the row is checked.
    ASSERT_TRUE(PumpUntil([&] { return service->connectIndex() == -1; }));
    EXPECT_FALSE(search->cells()[0]->stateLabel()->isVisible());
    EXPECT_EQ(kit->connectedIdentifier(), "");
    TearDown();
    SetUp();
  }
}

TEST_F(PenScreensTest, RenamesThePenWithinTheNameRules) {
  for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Open(w, h, Pens());
    ASSERT_TRUE(kit->findPen("B"));
    // Pen B is the only one found, so it is row 0 although it comes second in the script. The
    // first selection connects it; the second, once it is connected, opens its information.
    search->selectRow(0);
    ASSERT_TRUE(PumpUntil([&] { return service->connectIndex() == 0; }));
    search->selectRow(0);
    nav->endTransitions();
    auto info = std::dynamic_pointer_cast<PeripheralInfoViewController>(Top());
    ASSERT_TRUE(info);
    QTest::mouseClick(info->nameCell(), Qt::LeftButton);
    nav->endTransitions();
    auto rename = std::dynamic_pointer_cast<ModifyPeripheralNameViewController>(Top());
    ASSERT_TRUE(rename);
    EXPECT_EQ(rename->title(), PenEn("ModifyDeviceName"));
    auto* field = rename->nameTextField();
    EXPECT_EQ(field->text().toStdString(), "SmartPen_B");
    EXPECT_TRUE(rename->saveBarButton()->isEnabled());
    EXPECT_EQ(rename->hintLabel()->text().toStdString(), PenEn("EffectiveHint"));
    // bottom() is the last row inside the label, 31 here; adding one gives its edge at 32.
    EXPECT_EQ(rename->hintLabel()->geometry().bottom() + 1, 40 - 8);
    Shot("pen_rename");
    // Only letters, digits and "_"; at most 17 characters.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(rename->saveBarButton()->isEnabled()) << "an empty name cannot be saved";
    QTest::keyClicks(field, "My pen-1.");
    // The space, the hyphen and the full stop are dropped while the rest is kept, which leaves 6
    // characters.
    EXPECT_EQ(field->text().toStdString(), "Mypen1");
    QTest::keyClicks(field, "_abcdefghijklmn");
    // 15 more characters would make 21. The first 11 fit, filling the name to 17, and "klmn" is
    // dropped.
    EXPECT_EQ(field->text().toStdString(), "Mypen1_abcdefghij");
    EXPECT_TRUE(rename->saveBarButton()->isEnabled());
    Shot("pen_rename_full");
    ASSERT_TRUE(rename->saveBarButton()->isVisible());
    QTest::mouseClick(rename->saveBarButton(), Qt::LeftButton);
    nav->endTransitions();
    EXPECT_EQ(Top(), info);
    // Read from the kit, which proves that the new name reached the pen and not just the screens.
    EXPECT_EQ(kit->pen("B")->name, "Mypen1_abcdefghij");
    // The pen dropping its link closes both screens.
    QTest::mouseClick(info->nameCell(), Qt::LeftButton);
    nav->endTransitions();
    ASSERT_TRUE(std::dynamic_pointer_cast<ModifyPeripheralNameViewController>(Top()));
    kit->dropLink();
    // The screens close on the loop after dropLink has returned, so each poll finishes any running
    // transition before it looks at the top screen.
    ASSERT_TRUE(PumpUntil([&] {
      nav->endTransitions();
      return Top() == search;
    }));
    TearDown();
    SetUp();
  }
}

TEST_F(PenScreensTest, NothingFoundOffersASecondSearch) {
  for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    PenScript none = Pens();
    // One entry for each scan in turn: the first finds nothing, the second reports pen A without
    // the test's help.
    none.scans = {{}, {"A"}};
    Open(w, h, none);
    // Brings the search to its time limit with no pen found, which stops the scan and shows the
    // empty view.
    timer->Advance(10000);
    testing_support::PumpEvents();
    EXPECT_FALSE(kit->scanning());
    ASSERT_TRUE(search->emptyView()->isVisible());
    EXPECT_FALSE(search->searchLoadingView()->isVisible());
    EXPECT_EQ(search->refreshButton()->size(), QSize(90, 36));
    EXPECT_EQ(search->refreshButton()->text().toStdString(), PenEn("DeviceRefresh"));
    Shot("pen_search_nothing");
    QTest::mouseClick(search->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(kit->scansStarted(), 2);
    ASSERT_TRUE(PumpUntil([&] { return search->tableView()->isVisible(); }));
    EXPECT_FALSE(search->emptyView()->isVisible());
    TearDown();
    SetUp();
  }
}

TEST_F(PenScreensTest, BluetoothOffAsksAndASwitchOnSearches) {
  for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Open(w, h, Pens(false));
    ASSERT_TRUE(search->alert());
    EXPECT_EQ(search->alert()->message(), PenEn("BluetoothNotTurnedOn"));
    ASSERT_EQ(search->alert()->actions().size(), 2u);
    EXPECT_EQ(search->alert()->actions()[0].title, PenEn("Cancel"));
    EXPECT_EQ(search->alert()->actions()[1].title, PenEn("go to settings"));
    EXPECT_EQ(kit->scansStarted(), 0);
    EXPECT_FALSE(search->emptyView()->isVisible()) << "only the alert";
    EXPECT_FALSE(search->tableView()->isVisible());
    Shot("pen_search_bluetooth_off");
    kit->setPower(true);
    ASSERT_TRUE(PumpUntil([&] { return !search->alert(); }));
    // The count goes from 0 to 1: switching Bluetooth on closes the alert and starts the search
    // without a tap.
    EXPECT_EQ(kit->scansStarted(), 1);
    EXPECT_TRUE(search->isSearch());
    TearDown();
    SetUp();
  }
}

TEST_F(PenScreensTest, ASwitchOnWhileInTheBackgroundSearchesOnReturn) {
  Open(375, 667, Pens(false));
  ASSERT_TRUE(search->alert());
  // Must be cleared before the power changes. With the app inactive the screen only notes that a
  // search is needed, and no scan starts.
  shell::AppDelegate::Shared().isAppActived = false;
  kit->setPower(true);
  ASSERT_TRUE(PumpUntil([&] { return search->isNeedSearch(); }));
  EXPECT_EQ(kit->scansStarted(), 0);
  shell::AppDelegate::Shared().isAppActived = true;
  // The subject still holds true from SetUp, so false is sent first to make a real change from
  // background to foreground. The flag is already set by then, so whatever reacts to the signal
  // finds the app active.
  active_->OnNext(false);
  active_->OnNext(true);
  EXPECT_EQ(kit->scansStarted(), 1);
  EXPECT_FALSE(search->alert());
  EXPECT_FALSE(search->isNeedSearch());
}

TEST_F(PenScreensTest, CancelOnTheBluetoothAlertLeaves) {
  Open(375, 667, Pens(false));
  ASSERT_TRUE(search->alert());
  // Copied out of the alert, so the action stays valid while its handler runs even if that makes
  // the screen drop the alert.
  auto action = search->alert()->actions()[0];
  action.handler(action);
  nav->endTransitions();
  EXPECT_EQ(Top(), settingsScreen);
}

TEST_F(PenScreensTest, BluetoothGoingOffReturnsToTheSettings) {
  Open(375, 667, Pens());
  ASSERT_TRUE(kit->findPen("A"));
  search->selectRow(0);
  ASSERT_TRUE(PumpUntil([&] { return service->connectIndex() == 0; }));
  search->selectRow(0);
  nav->endTransitions();
  ASSERT_TRUE(std::dynamic_pointer_cast<PeripheralInfoViewController>(Top()));
  kit->setPower(false);
  ASSERT_TRUE(PumpUntil([&] {
    nav->endTransitions();
    return Top() == settingsScreen;
  }));
  // Going off after having been on has a state of its own, and the return passes over the search
  // screen straight to the settings.
  EXPECT_EQ(service->bluetoothState.Get(), services::kBluetoothSwitchedOff);
}

TEST_F(PenScreensTest, LeavingWhileSearchingStopsTheScanButNotAfterAPen) {
  struct Case {
    bool found;
    bool scanningAfter;
  };
  // Without a pen, leaving stops the kit's scan. Once a pen is found the search counts as over,
  // and the kit goes on scanning after the screen is left. So the service's searching value is
  // false in both cases and does not tell whether the kit scans.
  for (const Case& c : {Case{false, false}, Case{true, true}}) {
    Open(375, 667, Pens());
    if (c.found) ASSERT_TRUE(kit->findPen("A"));
    search->goBack();
    nav->endTransitions();
    EXPECT_EQ(Top(), settingsScreen);
    EXPECT_EQ(kit->scanning(), c.scanningAfter) << c.found;
    EXPECT_FALSE(service->searching.Get());
    TearDown();
    SetUp();
  }
}

TEST_F(PenScreensTest, ConnectionErrorsShowAsTips) {
  Open(375, 667, Pens());
  // The order of discovery sets the rows: the silent pen is row 0 and pen A row 1. Selecting A
  // while S is still connecting brings the tip instead of a second connection.
  ASSERT_TRUE(kit->findPen("S"));
  ASSERT_TRUE(kit->findPen("A"));
  search->selectRow(0);
  search->selectRow(1);
  EXPECT_TRUE(TipShows("DeviceConnecting"));
  search->selectRow(0);
  EXPECT_TRUE(search->cells()[0]->ring()->isVisible()) << "a pen connecting: a tap does nothing";
  // The silent pen gives no answer, so only the timer can end the attempt, taking the ring away
  // and showing the timeout tip.
  timer->Advance(10000);
  EXPECT_TRUE(TipShows("TimeOutHint"));
  EXPECT_FALSE(search->cells()[0]->ring()->isVisible());
  Shot("pen_search_timeout");
}

}  // namespace

namespace {

// Coming back with a pen connected: that pen is listed first, marked
// connected, and the search is over at once; other pens join the list as
// they are found.
TEST_F(PenScreensTest, ReturningWithAPenConnectedListsItFirst) {
  Open(375, 667, Pens());
  ASSERT_TRUE(kit->findPen("A"));
  ASSERT_TRUE(kit->findPen("B"));
  search->selectRow(1);
  ASSERT_TRUE(PumpUntil([&] { return service->connectIndex() == 1; }));
  search->goBack();
  nav->endTransitions();
  // Released before the new screen is built, since make_shared runs before the assignment would
  // let go of the old one, and two search screens would then share the service for a moment.
  search.reset();
  search = std::make_shared<SearchPeripheralViewController>(links);
  nav->pushViewController(search, false);
  nav->endTransitions();
  // Before the kit's reports of the new scan come in.
  EXPECT_FALSE(search->isSearch());
  // The new screen shares the service through links, so it knows the connected pen. Its list
  // starts afresh with that pen alone, without pen A from the earlier search.
  ASSERT_EQ(search->cells().size(), 1u);
  EXPECT_EQ(search->cells()[0]->nameLabel()->text().toStdString(), "SmartPen_B");
  EXPECT_TRUE(search->cells()[0]->stateLabel()->isVisible());
  // The second scan reports the pens by itself. B is already listed and must not be added again,
  // so A and S make it three rows, not four, and B keeps the first place.
  ASSERT_TRUE(PumpUntil([&] { return search->cells().size() == 3u; })) << "the second search's pens";
  EXPECT_EQ(search->cells()[0]->nameLabel()->text().toStdString(), "SmartPen_B");
  Shot("pen_search_return_connected");
}

}  // namespace
