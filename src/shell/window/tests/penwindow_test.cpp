// The smart pen in the window, in this process over the demo meeting as the
// program runs it, with a scripted simulated pen kit: the room asks for the
// pen service, whose Bluetooth follows the kit; from the More page's
// settings the search screen the routes know finds the pens, connects the
// tapped one, renames it and disconnects it; Bluetooth going off returns to
// the settings and the room tells the user.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/pen/simulatedpenkit.h"
#include "platform/ui/textfield.h"
#include "screens/home/views/moretableviewcontroller.h"
#include "screens/settings/views/penviews.h"
#include "services/peripheralservice.h"
#include "windowdemo_fixture.h"

namespace {

using namespace window_demo_test;
using platform::pen::PenScript;
using platform::pen::SimulatedPen;
using platform::pen::SimulatedPenKit;

class PenWindowTest : public WindowDemoTest {
 protected:
  void SetUp() override {
    services::PeripheralService::setInstance(nullptr);
    PenScript s;
    s.pens = {{"pen-1", "C8:47:8C:20:00:01", "KorvanaPen", 254, SimulatedPen::Answer::kConnects},
              {"pen-2", "C8:47:8C:20:00:02", "SparePen", 4, SimulatedPen::Answer::kConnects}};
    kit_ = std::make_shared<SimulatedPenKit>(s);
    platform::pen::InstallPenKit(kit_);
    WindowDemoTest::SetUp();
  }
  void TearDown() override {
    room_.reset();
    WindowDemoTest::TearDown();
    platform::pen::InstallPenKit(nullptr);
  }

  template <class T>
  std::shared_ptr<T> waitTop() {
    std::shared_ptr<T> top;
    EXPECT_TRUE(testing_support::PumpUntil(
        [&] {
          if (auto* nav = meetings()) nav->endTransitions();
          return (top = std::dynamic_pointer_cast<T>(meetingsTop())) != nullptr;
        },
        kDemoWaitMs));
    testing_support::PumpEvents();
    return top;
  }
  bool shows(const std::string& key) { return DemoLabelShows(window(), DemoText(key)); }

  std::shared_ptr<SimulatedPenKit> kit_;
  std::shared_ptr<room::views::MeetingMainViewController> room_;
};

TEST_F(PenWindowTest, FromTheMeetingsSettingsThePenIsFoundConnectedRenamedAndDisconnected) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(true));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  room_ = roomScreen();
  ASSERT_TRUE(room_ && room_->toolsView());
  auto service = services::PeripheralService::sharedInstance();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return service->bluetoothState.Get() == services::kBluetoothOn; }))
      << "the room's pen service follows the kit's Bluetooth";

  // More, its settings row.
  room_->toolsView()->moreButton()->click();
  auto more = waitTop<home::views::MoreTableViewController>();
  ASSERT_TRUE(more);
  more->view();
  QAbstractButton* settingsRow = nullptr;
  for (auto* row : more->rowButtons())
    if (row->text().toStdString() == DemoText("Settings")) settingsRow = row;
  ASSERT_TRUE(settingsRow);
  QTest::mouseClick(settingsRow, Qt::LeftButton);
  std::shared_ptr<platform::ui::ViewController> settings;
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        meetings()->endTransitions();
        settings = meetingsTop();
        return settings && settings != more;
      },
      kDemoWaitMs))
      << "the settings";
  // Its "MyDevice" row opens the screen the routes know by this name.
  auto screen = ports_->makeScreen(settings::kSearchPeripheralControllerName);
  auto search = std::dynamic_pointer_cast<settings::views::SearchPeripheralViewController>(screen);
  ASSERT_TRUE(search) << "the search screen is registered";
  meetings()->pushViewController(screen, true);
  screen.reset();
  ASSERT_EQ(waitTop<settings::views::SearchPeripheralViewController>(), search);
  EXPECT_EQ(search->title(), DemoText("MyDevice"));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return search->cells().size() == 2u; }, kDemoWaitMs))
      << "both pens found";
  EXPECT_EQ(search->cells()[0]->nameLabel()->text().toStdString(), "KorvanaPen");
  testing_support::SaveScreenshot(window(), "window_pen_search_375x667");

  // Connect the first; its information; rename it.
  QTest::mouseClick(search->cells()[0], Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return search->cells()[0]->stateLabel()->isVisible(); }, kDemoWaitMs))
      << "connected";
  EXPECT_EQ(kit_->connectedIdentifier(), "pen-1");
  EXPECT_EQ(service->connectIndex(), 0);
  QTest::mouseClick(search->cells()[0], Qt::LeftButton);
  auto info = waitTop<settings::views::PeripheralInfoViewController>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->batteryCell()->valueLabel()->text().toStdString(), DemoText("Charging"));
  testing_support::SaveScreenshot(window(), "window_pen_info_375x667");
  QTest::mouseClick(info->nameCell(), Qt::LeftButton);
  auto rename = waitTop<settings::views::ModifyPeripheralNameViewController>();
  ASSERT_TRUE(rename);
  auto* field = rename->nameTextField();
  field->setFocus();
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, "Meeting pen 7");
  EXPECT_EQ(field->text().toStdString(), "Meetingpen7");
  QTest::mouseClick(rename->saveBarButton(), Qt::LeftButton);
  ASSERT_EQ(waitTop<settings::views::PeripheralInfoViewController>(), info);
  EXPECT_EQ(kit_->pen("pen-1")->name, "Meetingpen7");

  // Disconnect: back to the list, the pen's row not connected.
  QTest::mouseClick(info->disconnectButton(), Qt::LeftButton);
  ASSERT_EQ(waitTop<settings::views::SearchPeripheralViewController>(), search);
  info.reset();
  rename.reset();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return service->connectIndex() == -1; }, kDemoWaitMs));
  EXPECT_EQ(kit_->connectedIdentifier(), "");
  EXPECT_FALSE(search->cells()[0]->stateLabel()->isVisible());

  // Connected again, Bluetooth goes off: back to the settings; the room
  // tells the user.
  QTest::mouseClick(search->cells()[1], Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return service->connectIndex() == 1; }, kDemoWaitMs));
  kit_->setPower(false);
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        meetings()->endTransitions();
        return meetingsTop() == settings;
      },
      kDemoWaitMs))
      << "back to the settings";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return shows("BluetoothDisconnected"); }, kDemoWaitMs))
      << "the room's tip";
  EXPECT_EQ(service->bluetoothState.Get(), services::kBluetoothSwitchedOff);
  EXPECT_EQ(service->connectIndex(), -1);
  testing_support::SaveScreenshot(window(), "window_pen_bluetooth_off_375x667");
  search.reset();
  settings.reset();
  more.reset();
  meetings()->popToViewController(room_.get(), false);
  meetings()->endTransitions();
  testing_support::PumpEvents();
}

// Leaving the meeting tears the pen service down: the connected pen is
// disconnected and the next meeting's service is a new one with no pen.
TEST_F(PenWindowTest, LeavingTheMeetingDisconnectsThePen) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(true));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  auto service = services::PeripheralService::sharedInstance();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return service->bluetoothState.Get() == services::kBluetoothOn; }));
  ASSERT_TRUE(service->searchDevice());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return service->devices().size() == 2u; }, kDemoWaitMs));
  service->connectDevice(1);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return service->connectIndex() == 1; }, kDemoWaitMs));
  EXPECT_EQ(kit_->connectedIdentifier(), "pen-2");
  ASSERT_NO_FATAL_FAILURE(Leave());
  EXPECT_TRUE(testing_support::PumpUntil([&] { return kit_->connectedIdentifier().empty(); }, kDemoWaitMs))
      << "the pen disconnected";
  EXPECT_EQ(service->connectIndex(), -1);
  auto next = services::PeripheralService::sharedInstance();
  EXPECT_NE(next, service);
  EXPECT_EQ(next->connectIndex(), -1);
  EXPECT_TRUE(next->devices().empty());
}

}  // namespace
