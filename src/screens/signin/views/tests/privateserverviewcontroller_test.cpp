// The private-server screen under Xvfb, pushed over a settings stand-in on
// a navigation stack, over a store in the test's own defaults, a fake front
// service and a scheduler the test runs by hand: its layout at 375x667 and
// 667x375 with the history open and with the switch off, the fields'
// character rules and cuts, the history's choose and delete paths, the
// keyboard (focus, Tab order, Enter, Esc), and the setting applied on
// every way of leaving while the back gestures do nothing.
#include "screens/signin/views/privateserverviewcontroller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/textfield.h"
#include "platform/ui/viewcontroller.h"
#include "platform/userdefaults.h"
#include "screens/signin/privateserverstore.h"
#include "screens/signin/views/dropdownlistcell.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/dropdownlists.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"
#include "testing/qtwidgets.h"
#include "testing/temphome.h"

namespace signin::views {
namespace {

using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;
using shell::views::AppAdditions;
using shell::views::BaseViewController;
using shell::views::ColorFromHex;
using shell::views::StyledNavigationController;
using testing_support::ColorNear;
using testing_support::PixelAt;
using testing_support::PumpEvents;
using testing_support::PumpUntil;

std::string Text(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

class HeldScheduler : public platform::reactive::Scheduler {
 public:
  void Schedule(std::function<void()> work) override { work_.push_back(std::move(work)); }
  size_t Waiting() const { return work_.size(); }
  void RunAll() {
    while (!work_.empty()) {
      auto work = std::move(work_.front());
      work_.pop_front();
      work();
    }
  }

 private:
  std::deque<std::function<void()>> work_;
};

class PrivateServerScreenTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    InstallDropDownListCell();
    defaults = std::make_unique<platform::UserDefaults>(home.path() + "defaults.json");
    store = std::make_shared<PrivateServerStore>(*defaults);
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    settings = std::make_shared<BaseViewController>();
    settings->setTitle("Settings");
    nav = std::make_shared<StyledNavigationController>(settings);
    window->setRootViewController(nav);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    PumpEvents();
  }
  void TearDown() override {
    background->RunAll();
    for (auto& request : requests) request->SendCompleted();
    screen.reset();
    BaseViewController::ClearTopVC();
    window.reset();
    nav.reset();
    settings.reset();
    shell::views::SetDropDownRowFactory(nullptr);
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    PumpEvents();
  }

  void Push() {
    PrivateServerPorts ports;
    ports.store = store;
    ports.defaults = defaults.get();
    ports.background = background;
    ports.print = [this](const std::string& line) { printed.push_back(line); };
    ports.front.bSetAddress = [this] { return customServer; };
    ports.front.resetServerAddrToDefault = [this] { calls.push_back("reset"); };
    ports.front.updateCurrentServerAddr = [this](const std::string& a, const std::string& p) {
      calls.push_back("update " + a + ":" + p);
    };
    ports.front.requestEntranceConfig = [this] {
      return Observable<Unit>::Create([this](const SubscriberPtr<Unit>& s) { requests.push_back(s); });
    };
    screen = std::make_shared<PrivateServerViewController>(std::move(ports));
    nav->pushViewController(screen, false);
    nav->endTransitions();
    PumpEvents();
  }
  void SaveThree() {
    for (const char* a : {"10.0.0.1", "meet.example.org", "192.168.1.20"})
      store->savePrivateServerWithAddress(a, "1089");
  }
  bool OnTop() const { return nav->topViewController() == screen; }
  std::string Address() const { return screen->addressTextField->text().toStdString(); }
  std::string Port() const { return screen->portTextField->text().toStdString(); }
  void OpenHistory() {
    QTest::mouseClick(screen->historyBtn, Qt::LeftButton);
    ASSERT_TRUE(screen->dropDownList());
    ASSERT_TRUE(PumpUntil([&] { return !screen->dropDownList()->animating(); }));
  }
  std::vector<DropDownListCell*> Rows() const {
    std::vector<DropDownListCell*> rows;
    for (auto* row : screen->dropDownList()->cells()) rows.push_back(dynamic_cast<DropDownListCell*>(row));
    return rows;
  }
  std::shared_ptr<platform::ui::AlertController> ShownAlert() {
    return std::dynamic_pointer_cast<platform::ui::AlertController>(AppAdditions::alertWindowVC()->shared_from_this());
  }
  // The title of the tip on show, once it shows; "" when none comes.
  std::string ShownTip() {
    if (!PumpUntil([&] { return nav->presentedViewController() != nullptr; }, 3000)) return "";
    auto tip = ShownAlert();
    return tip ? tip->title() : "";
  }
  void WaitTipGone() {
    ASSERT_TRUE(PumpUntil([&] { return nav->presentedViewController() == nullptr; }));
  }
  QImage Screenshot(const std::string& name) {
    testing_support::SaveScreenshot(window.get(), name);
    return testing_support::GrabImage(screen->view());
  }
  std::string SizeTag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }
  std::vector<std::string> SavedTitles() {
    std::vector<std::string> titles;
    for (const PrivateServer& s : store->privateServerInfos()) titles.push_back(PrivateServerTitle(s));
    return titles;
  }

  testing_support::TempHome home;
  std::unique_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<PrivateServerStore> store;
  std::shared_ptr<HeldScheduler> background = std::make_shared<HeldScheduler>();
  bool customServer = false;
  std::vector<std::string> calls;
  std::vector<std::string> printed;
  std::vector<SubscriberPtr<Unit>> requests;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<BaseViewController> settings;
  std::shared_ptr<StyledNavigationController> nav;
  std::shared_ptr<PrivateServerViewController> screen;
};

TEST_F(PrivateServerScreenTest, LayoutWithTheHistoryOpenAtBothSizes) {
  SaveThree();
  customServer = true;
  Push();
  EXPECT_EQ(nav->navigationBar()->titleText(), Text("loginServer"));
  EXPECT_EQ(screen->serverLabel->text().toStdString(), Text("loginPrivateServer"));
  EXPECT_EQ(screen->addressTextField->placeholderText().toStdString(), Text("addressAndDomainName"));
  EXPECT_TRUE(screen->serverSwitch->isChecked());
  // The newest saved server fills the fields.
  EXPECT_EQ(Address(), "192.168.1.20");
  EXPECT_EQ(Port(), "1089");
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    ASSERT_TRUE(PumpUntil([&] { return window->size() == size; }));
    PumpEvents();
    const int w = screen->view()->width();
    ASSERT_EQ(w, size.width());
    // Opened at the first size; at the second it follows the box.
    if (!screen->dropDownList()) OpenHistory();
    ASSERT_TRUE(PumpUntil([&] { return !screen->dropDownList()->animating(); }));
    EXPECT_TRUE(screen->historyBtn->isSelected());
    const QImage img = Screenshot("private_server_history_" + SizeTag());

    // Rows from the top: the switch row, the line, the server row.
    EXPECT_EQ(screen->switchView->geometry(), QRect(0, 20, w, 44));
    EXPECT_EQ(screen->lineView->geometry(), QRect(0, 64, w, 1));
    EXPECT_EQ(screen->serverView->geometry(), QRect(0, 65, w, 75));
    EXPECT_EQ(screen->serverLabel->x(), 15);
    EXPECT_EQ(screen->serverSwitch->geometry().right() + 1, w - 15);
    EXPECT_NEAR(screen->serverSwitch->geometry().center().y(), screen->serverLabel->geometry().center().y(), 1);
    // The address box, 15 from the left and 36 high, centred in the server row.
    const QRect box = screen->addressView->geometry();
    EXPECT_EQ(box.x(), 15);
    EXPECT_EQ(box.height(), 36);
    EXPECT_NEAR(box.center().y(), 65 + 75 / 2, 1);
    // The port field 20 further, 70 wide, as high, 15 from the right.
    const QRect port = screen->portTextField->geometry().translated(screen->serverView->pos());
    EXPECT_EQ(port.width(), 70);
    EXPECT_EQ(port.height(), 36);
    EXPECT_EQ(port.y(), box.y());
    EXPECT_EQ(port.right() + 1, w - 15);
    EXPECT_EQ(port.x() - (box.right() + 1), 20);
    // In the box: the field 10 from its left, the 36-point button 2 further
    // and 5 from the box's right edge.
    const QRect button = screen->historyBtn->geometry();
    EXPECT_EQ(button.size(), QSize(36, 36));
    EXPECT_EQ(button.right() + 1, box.width() - 5);
    EXPECT_EQ(screen->addressTextField->x(), 10);
    EXPECT_EQ(screen->addressTextField->geometry().right() + 1 + 2, button.x());

    // The history: under the box, as wide, three rows of 36.
    auto list = screen->dropDownList();
    EXPECT_EQ(list->tableView()->geometry(), QRect(box.x(), box.bottom() + 1, box.width(), 108));
    std::vector<DropDownListCell*> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<std::string> titles{"192.168.1.20:1089", "meet.example.org:1089", "10.0.0.1:1089"};
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_NE(rows[i], nullptr);
      EXPECT_EQ(rows[i]->height(), 36);
      EXPECT_EQ(rows[i]->title().toStdString(), titles[i]);
    }

    // Colours.
    const QColor background(237, 240, 244);
    const QColor line = ColorFromHex("DDDEE1");
    EXPECT_TRUE(ColorNear(PixelAt(img, w / 2, 10), background));
    EXPECT_TRUE(ColorNear(PixelAt(img, w / 2, 20 + 4), Qt::white));
    EXPECT_TRUE(ColorNear(PixelAt(img, w / 2, 64), line));
    EXPECT_TRUE(ColorNear(PixelAt(img, 5, 65 + 4), Qt::white));
    EXPECT_TRUE(ColorNear(PixelAt(img, box.x(), box.center().y()), line));  // the box's border
    EXPECT_TRUE(ColorNear(PixelAt(img, port.x(), port.center().y()), line));
    EXPECT_TRUE(ColorNear(PixelAt(img, w / 2, 65 + 75 + 4 + 108), background));
    // The switch's on colour between its knob and its left end.
    const QRect sw = screen->serverSwitch->geometry().translated(screen->switchView->pos());
    EXPECT_FALSE(ColorNear(PixelAt(img, sw.x() + 8, sw.center().y()), Qt::white, 30));
    // The history's grey titles on white rows.
    const QRect firstRow(box.x(), box.bottom() + 1, box.width(), 36);
    EXPECT_TRUE(ColorNear(PixelAt(img, firstRow.center().x(), firstRow.top() + 3), Qt::white));
    bool grey = false;
    for (int x = firstRow.x() + 10; x < firstRow.x() + 120 && !grey; ++x)
      for (int y = firstRow.top() + 8; y < firstRow.bottom() - 8 && !grey; ++y)
        grey = ColorNear(PixelAt(img, x, y), ColorFromHex("9aa0a6"), 10);
    EXPECT_TRUE(grey);

    for (DropDownListCell* row : rows) EXPECT_EQ(row->width(), box.width());
  }
}

TEST_F(PrivateServerScreenTest, SwitchOffLeavesTheSwitchRowAndTheLine) {
  Push();  // the default server is current
  EXPECT_FALSE(screen->serverSwitch->isChecked());
  EXPECT_EQ(Address(), "");
  EXPECT_EQ(Port(), "1089");
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    window->resize(size);
    ASSERT_TRUE(PumpUntil([&] { return window->size() == size; }));
    PumpEvents();
    EXPECT_TRUE(screen->serverView->isHidden());
    EXPECT_TRUE(screen->addressView->isHidden());
    const QImage img = Screenshot("private_server_off_" + SizeTag());
    const int w = screen->view()->width();
    EXPECT_TRUE(ColorNear(PixelAt(img, w / 2, 40), Qt::white));
    EXPECT_TRUE(ColorNear(PixelAt(img, w / 2, 64), ColorFromHex("DDDEE1")));
    EXPECT_TRUE(ColorNear(PixelAt(img, 20, 100), QColor(237, 240, 244)));
    // The switch off: white, no green.
    const QRect sw = screen->serverSwitch->geometry().translated(screen->switchView->pos());
    EXPECT_TRUE(ColorNear(PixelAt(img, sw.x() + sw.width() - 8, sw.center().y()), Qt::white, 12));
  }
  // On: the rows show and the address takes the focus.
  QTest::mouseClick(screen->serverSwitch, Qt::LeftButton);
  EXPECT_TRUE(screen->serverSwitch->isChecked());
  EXPECT_FALSE(screen->serverView->isHidden());
  EXPECT_FALSE(screen->addressView->isHidden());
  EXPECT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == screen->addressTextField; }));
  Screenshot("private_server_on_empty_" + SizeTag());
}

TEST_F(PrivateServerScreenTest, FieldsAdmitOnlyTheirCharactersAndAreCutToTheirLength) {
  customServer = true;
  Push();
  platform::ui::TextField* address = screen->addressTextField;
  platform::ui::TextField* port = screen->portTextField;
  struct Case {
    platform::ui::TextField* field;
    const char* typed;
    const char* shown;
  } cases[] = {
      {address, "meet example", "meetexample"},  // a space changes nothing
      {address, "host:1089", "host1089"},        // nor a colon
      {address, "a,b;c'd\"e|f", "abcdef"},
      {address, "Z-9_.~/?", "Z-9_.~/?"},
      {port, "10a8b9", "1089"},  // nor a letter in the port
      {port, "-12", "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    c.field->SetTextCut("");
    c.field->setFocus();
    QTest::keyClicks(c.field, c.typed);
    EXPECT_EQ(c.field->text().toStdString(), c.shown);
  }
  // A pasted text with one refused character is refused whole.
  address->SetTextCut("a.b");
  address->setFocus();
  address->end(false);
  QApplication::clipboard()->setText("c d");
  QTest::keyClick(address, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(address->text(), "a.b");
  QApplication::clipboard()->setText("cd");
  QTest::keyClick(address, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(address->text(), "a.bcd");
  // The 129th character of the address is cut off, and the cut clears undo.
  address->SetTextCut(QString(127, 'a'));
  address->end(false);
  QTest::keyClicks(address, "bc");
  EXPECT_EQ(address->text(), QString(127, 'a') + "b");
  EXPECT_FALSE(address->isUndoAvailable());
  // A sixth digit of the port likewise.
  port->SetTextCut("6553");
  port->setFocus();
  port->end(false);
  QTest::keyClicks(port, "51");
  EXPECT_EQ(port->text(), "65535");
  EXPECT_FALSE(port->isUndoAvailable());
  // Deleting is always allowed.
  QTest::keyClick(port, Qt::Key_Backspace);
  EXPECT_EQ(port->text(), "6553");
  EXPECT_EQ(port->inputMethodHints() & Qt::ImhDigitsOnly, Qt::ImhDigitsOnly);
}

TEST_F(PrivateServerScreenTest, ChoosingAndDeletingInTheHistory) {
  SaveThree();  // newest first: 192.168.1.20, meet.example.org, 10.0.0.1
  customServer = true;
  Push();
  OpenHistory();
  // Choosing a row fills the fields, closes the list and resets the button.
  QPointer<QWidget> chosenFrom = screen->dropDownList()->tableView();
  QTest::mouseClick(Rows()[1], Qt::LeftButton, {}, QPoint(60, 18));
  EXPECT_EQ(Address(), "meet.example.org");
  EXPECT_EQ(Port(), "1089");
  EXPECT_FALSE(screen->dropDownList());
  EXPECT_FALSE(screen->historyBtn->isSelected());
  EXPECT_TRUE(PumpUntil([&] { return chosenFrom.isNull(); }));  // gone once it has closed
  Screenshot("private_server_chosen_" + SizeTag());

  // Deleting another server leaves the fields.
  OpenHistory();
  QTest::mouseClick(Rows()[2]->deleteBtn, Qt::LeftButton);  // 10.0.0.1
  EXPECT_EQ(Address(), "meet.example.org");
  EXPECT_EQ(SavedTitles(), (std::vector<std::string>{"192.168.1.20:1089", "meet.example.org:1089"}));
  ASSERT_TRUE(screen->dropDownList());
  EXPECT_EQ(screen->dropDownList()->titles(), QStringList({"192.168.1.20:1089", "meet.example.org:1089"}));
  // Deleting the one in the fields empties the address and puts 1089 back.
  screen->portTextField->SetTextCut("443");
  QTest::mouseClick(Rows()[1]->deleteBtn, Qt::LeftButton);
  EXPECT_EQ(Address(), "");
  EXPECT_EQ(Port(), "1089");
  EXPECT_TRUE(screen->historyBtn->isSelected());
  ASSERT_TRUE(PumpUntil([&] { return !screen->dropDownList()->animating(); }));
  Screenshot("private_server_history_one_" + SizeTag());
  // The last one: the list closes and the button is reset.
  QPointer<QWidget> table = screen->dropDownList()->tableView();
  QTest::mouseClick(Rows()[0]->deleteBtn, Qt::LeftButton);
  EXPECT_TRUE(store->privateServerInfos().empty());
  EXPECT_FALSE(screen->dropDownList());
  EXPECT_FALSE(screen->historyBtn->isSelected());
  EXPECT_TRUE(PumpUntil([&] { return table.isNull(); }));
  // The next tap tells there is no history.
  QTest::mouseClick(screen->historyBtn, Qt::LeftButton);
  EXPECT_EQ(ShownTip(), Text("noServerHistory"));
  EXPECT_FALSE(screen->dropDownList());
  EXPECT_FALSE(screen->historyBtn->isSelected());
  Screenshot("private_server_no_history_" + SizeTag());
  WaitTipGone();
}

TEST_F(PrivateServerScreenTest, SwitchingOffClosesTheHistory) {
  SaveThree();
  customServer = true;
  Push();
  OpenHistory();
  QPointer<QWidget> table = screen->dropDownList()->tableView();
  QTest::mouseClick(screen->serverSwitch, Qt::LeftButton);
  EXPECT_FALSE(screen->serverSwitch->isChecked());
  EXPECT_FALSE(screen->dropDownList());
  EXPECT_FALSE(screen->historyBtn->isSelected());
  EXPECT_TRUE(screen->serverView->isHidden());
  EXPECT_TRUE(PumpUntil([&] { return table.isNull(); }));
}

TEST_F(PrivateServerScreenTest, KeyboardFocusTabOrderEnterAndEsc) {
  SaveThree();
  customServer = true;
  Push();
  EXPECT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == screen->addressTextField; }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), screen->historyBtn);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), screen->portTextField);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), screen->serverSwitch);
  // Enter on the history button opens the list; Down and Enter choose.
  screen->historyBtn->setFocus();
  QTest::keyClick(screen->historyBtn, Qt::Key_Return);
  ASSERT_TRUE(screen->dropDownList());
  ASSERT_TRUE(PumpUntil([&] { return !screen->dropDownList()->animating(); }));
  QWidget* table = screen->dropDownList()->tableView();
  QTest::keyClick(table, Qt::Key_Down);
  QTest::keyClick(table, Qt::Key_Down);
  QTest::keyClick(table, Qt::Key_Return);
  EXPECT_EQ(Address(), "meet.example.org");
  EXPECT_FALSE(screen->dropDownList());
  EXPECT_FALSE(screen->historyBtn->isSelected());
  // Esc in the open list closes it as the button does, and the screen stays.
  QTest::keyClick(screen->historyBtn, Qt::Key_Return);
  ASSERT_TRUE(screen->dropDownList());
  QTest::keyClick(screen->dropDownList()->tableView(), Qt::Key_Escape);
  EXPECT_FALSE(screen->dropDownList());
  EXPECT_FALSE(screen->historyBtn->isSelected());
  EXPECT_TRUE(OnTop());
  EXPECT_TRUE(calls.empty());
  // Space toggles the switch.
  screen->serverSwitch->setFocus();
  QTest::keyClick(screen->serverSwitch, Qt::Key_Space);
  EXPECT_FALSE(screen->serverSwitch->isChecked());
  EXPECT_TRUE(screen->serverView->isHidden());
  // Esc elsewhere goes back, which applies the setting.
  QTest::keyClick(screen->serverSwitch, Qt::Key_Escape);
  nav->endTransitions();
  EXPECT_FALSE(OnTop());
  EXPECT_EQ(calls, std::vector<std::string>{"reset"});
}

TEST_F(PrivateServerScreenTest, BackGesturesDoNothingAndTheBackButtonAppliesAValidServer) {
  // Elsewhere Alt+Left and the mouse's back button go back.
  for (int way = 0; way < 2; ++way) {
    auto other = std::make_shared<BaseViewController>();
    nav->pushViewController(other, false);
    nav->endTransitions();
    other->view()->setFocusPolicy(Qt::StrongFocus);
    other->view()->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return other->view()->hasFocus(); }));
    if (way == 0)
      QTest::keyClick(other->view(), Qt::Key_Left, Qt::AltModifier);
    else
      QTest::mouseClick(other->view(), Qt::BackButton, {}, QPoint(100, 300));
    nav->endTransitions();
    ASSERT_EQ(nav->topViewController(), settings) << way;
  }
  defaults->SetInteger("localFeatureVersion", 7);
  customServer = true;
  Push();
  screen->addressTextField->setFocus();
  QTest::keyClicks(screen->addressTextField, "192.168.1.20");
  ASSERT_TRUE(screen->addressTextField->hasFocus());
  // Not here: leaving applies the setting, and only on purpose.
  QTest::keyClick(screen->addressTextField, Qt::Key_Left, Qt::AltModifier);
  QTest::mouseClick(screen->view(), Qt::BackButton, {}, QPoint(100, 300));
  EXPECT_FALSE(nav->handleBackGesture());
  nav->endTransitions();
  EXPECT_TRUE(OnTop());
  EXPECT_TRUE(calls.empty());
  // The back button leaves and applies.
  QTest::mouseClick(nav->navigationBar()->backButton(), Qt::LeftButton);
  nav->endTransitions();
  EXPECT_FALSE(OnTop());
  EXPECT_EQ(defaults->GetInteger("localFeatureVersion"), 0);
  EXPECT_EQ(SavedTitles(), std::vector<std::string>{"192.168.1.20:1089"});
  EXPECT_EQ(calls, std::vector<std::string>{"update 192.168.1.20:1089"});
  // The configuration request waits for the background scheduler; its
  // completion prints the line.
  EXPECT_TRUE(requests.empty());
  ASSERT_EQ(background->Waiting(), 1u);
  background->RunAll();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(printed.empty());
  requests[0]->SendCompleted();
  EXPECT_EQ(printed, std::vector<std::string>{"Request EntranceConfig Success"});
  // The back gestures work again on the screen below.
  EXPECT_TRUE(nav->interactivePopGesture().enabled);
}

TEST_F(PrivateServerScreenTest, LeavingWithAnInvalidServerShowsTheHintAndChangesNothing) {
  store->savePrivateServerWithAddress("meet.example.org", "1089");
  customServer = true;
  Push();
  screen->addressTextField->SetTextCut("");
  screen->addressTextField->setFocus();
  QTest::keyClicks(screen->addressTextField, "localhost");
  nav->popViewController(false);
  nav->endTransitions();
  EXPECT_EQ(ShownTip(), Text("isInvalidHint"));
  Screenshot("private_server_invalid_" + SizeTag());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(SavedTitles(), std::vector<std::string>{"meet.example.org:1089"});
  EXPECT_EQ(background->Waiting(), 0u);
  WaitTipGone();
}

TEST_F(PrivateServerScreenTest, TheFactoryMakesTheScreenByItsClassName) {
  shell::ControllerFactories factories;
  RegisterPrivateServerViewController(factories);
  shell::ControllerPtr made = factories.make("PrivateServerViewController", nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->controllerClassName(), "PrivateServerViewController");
  EXPECT_NE(std::dynamic_pointer_cast<PrivateServerViewController>(made), nullptr);
}

}  // namespace
}  // namespace signin::views
