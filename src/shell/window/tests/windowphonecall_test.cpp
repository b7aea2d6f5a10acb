// Telephone calls in the window, in this process over the demo meeting as
// the program runs it: the demo's users have the telephone service, so
// More's telephone row opens the phone contacts; a stored number is dialled
// through the conference's gateway, whose answer (status 810) closes the
// calling screen with its success text; a call that waits is hung up and
// the hang-up reaches the server.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTimer>

#include "screens/calls/phonecallviewmodel.h"
#include "screens/calls/views/phonecallviews.h"
#include "screens/home/views/moretableviewcontroller.h"
#include "screens/room/views/meetingroomtoolview.h"
#include "windowdemo_fixture.h"

namespace {

using namespace window_demo_test;

class WindowPhoneCallTest : public WindowDemoTest {
 protected:
  void TearDown() override {
    room_.reset();
    WindowDemoTest::TearDown();
  }

  template <class T>
  std::shared_ptr<T> waitTop() {
    std::shared_ptr<T> top;
    EXPECT_TRUE(testing_support::PumpUntil(
        [&] { return (top = std::dynamic_pointer_cast<T>(meetingsTop())) != nullptr; }, kDemoWaitMs));
    if (auto* nav = meetings()) nav->endTransitions();
    testing_support::PumpEvents();
    return top;
  }

  std::shared_ptr<room::views::MeetingMainViewController> room_;
};

TEST_F(WindowPhoneCallTest, AStoredNumberIsDialledThroughTheGatewayAndAHangUpReachesTheServer) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(true));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  room_ = roomScreen();
  ASSERT_TRUE(room_ && room_->toolsView());
  servers::conference::ConfServer* server = meeting_.DemoServer();
  ASSERT_TRUE(server);
  ASSERT_TRUE(calls::PhoneCallViewModel::creatTable());
  ASSERT_TRUE(calls::PhoneCallViewModel::savePhoneCallModel(calls::PhoneCallModel{"13800000001", "Anna", {}, {}, {}, {}}));

  // More's telephone row: the user has the service and the right to call.
  room_->toolsView()->moreButton()->click();
  auto more = waitTop<home::views::MoreTableViewController>();
  ASSERT_TRUE(more);
  QAbstractButton* phoneRow = nullptr;
  for (auto* row : more->rowButtons())
    if (row->text().toStdString() == DemoText("phoneCallMeeting")) phoneRow = row;
  ASSERT_TRUE(phoneRow) << "the telephone row";
  QTest::mouseClick(phoneRow, Qt::LeftButton);
  auto list = waitTop<calls::views::PhoneCallViewController>();
  ASSERT_TRUE(list) << "the phone contacts, not the service notice";
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return list->tableView()->rows().size() == 1 && !list->syncVC().isShown(); }, kDemoWaitMs));

  // The gateway refuses on the network's side with a status that reads as
  // success (810): the screen closes with that text.
  server->SetPhoneGateway({12291, {}});
  list->openRow(0);
  auto detail = waitTop<calls::views::PhoneCallContactViewController>();
  ASSERT_TRUE(detail);
  detail->callButton()->click();
  std::shared_ptr<calls::views::PhoneCallingViewController> calling;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    calling = std::dynamic_pointer_cast<calls::views::PhoneCallingViewController>(detail->presentedViewController());
    return calling != nullptr;
  })) << "the calling screen";
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return server->PhoneInvitations(kDemoRoom) == std::vector<std::string>{"13800000001"}; }, kDemoWaitMs))
      << "the invitation reaches the gateway";
  ASSERT_TRUE(testing_support::PumpUntil([&] { return calling->model().closed(); }, kDemoWaitMs))
      << "the answer closes the screen";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return detail->presentedViewController() == nullptr; }));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return DemoLabelShows(window(), DemoText("phoneCallCallingSuccess")); }))
      << "the success tip";
  EXPECT_TRUE(server->PhoneHangups(kDemoRoom).empty());

  // A call the gateway accepts and leaves ringing waits; hanging up reaches
  // the server.
  server->SetPhoneGateway({0, {}});
  calling.reset();
  detail->callButton()->click();
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    calling = std::dynamic_pointer_cast<calls::views::PhoneCallingViewController>(detail->presentedViewController());
    return calling != nullptr && server->PhoneInvitations(kDemoRoom).size() == 2u;
  }, kDemoWaitMs));
  testing_support::PumpEvents();
  EXPECT_FALSE(calling->model().closed());
  EXPECT_TRUE(calling->timer()->isActive());
  QTest::mouseClick(calling->hangupBtn(), Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return server->PhoneHangups(kDemoRoom) == std::vector<std::string>{"13800000001"}; }, kDemoWaitMs))
      << "the hang-up reaches the server";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return detail->presentedViewController() == nullptr; }));
  testing_support::SaveScreenshot(window(), "window_phonecall_detail_after_hangup");
}

}  // namespace
