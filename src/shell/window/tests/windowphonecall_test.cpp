// Telephone calls in the window, in this process over the demo meeting as
// the program runs it: the demo's users have the telephone service, so
// More's telephone row opens the phone contacts; a stored number is dialled
// through the conference's gateway, whose answer (status 810) closes the
// calling screen with its success text; a call that waits is hung up and
// the hang-up reaches the server.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QTimer>

#include "platform/ui/alertcontroller.h"
#include "shell/views/windowhelpers.h"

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

  // More's telephone row pressed; the contacts' screen once it loaded.
  std::shared_ptr<calls::views::PhoneCallViewController> openPhoneContacts() {
    room_->toolsView()->moreButton()->click();
    auto more = waitTop<home::views::MoreTableViewController>();
    if (!more) return nullptr;
    for (auto* row : more->rowButtons())
      if (row->text().toStdString() == DemoText("phoneCallMeeting")) QTest::mouseClick(row, Qt::LeftButton);
    auto list = waitTop<calls::views::PhoneCallViewController>();
    if (!list) return nullptr;
    EXPECT_TRUE(testing_support::PumpUntil([&] { return !list->syncVC().isShown(); }, kDemoWaitMs));
    return list;
  }

  std::shared_ptr<room::views::MeetingMainViewController> room_;
};

// Each suite runs as a process of its own.
class WindowPhoneBookTest : public WindowPhoneCallTest {};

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

// The phone book is a vCard file the user picks in a file layer of the
// window; cancelling refuses it and the settings alert chooses again; its
// three cards land in the list.
TEST_F(WindowPhoneBookTest, AThreeCardVCardChosenInTheFileLayerIsImported) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(true));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  room_ = roomScreen();
  ASSERT_TRUE(room_ && room_->toolsView());
  const std::string book = platform::DocumentsFolder() + "contacts.vcf";
  ASSERT_TRUE(testing_support::WriteFile(
      book, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Anna;;;\r\nTEL;TYPE=CELL:+86 138 0000 0011\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Li Ming\r\nN:Li;Ming;;;\r\nTEL;VALUE=uri:tel:13800000012\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;=E4=B8=89\r\n"
            "TEL:0086-138-0000-0013\r\nEND:VCARD\r\n"));
  auto list = openPhoneContacts();
  ASSERT_TRUE(list);
  const size_t before = list->tableView()->rows().size();

  // The file layer: the open dialog inside the window, found once shown.
  auto fileLayer = [&]() -> QFileDialog* {
    for (auto* d : window()->findChildren<QFileDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  };
  auto copy = [&] {
    list->syncLocal();
    std::shared_ptr<platform::ui::AlertController> ask;
    EXPECT_TRUE(testing_support::PumpUntil([&] {
      return (ask = std::dynamic_pointer_cast<platform::ui::AlertController>(list->presentedViewController())) != nullptr;
    }));
    if (ask) ask->trigger(1);  // Ok
  };
  // Undecided: the layer asks; cancelling refuses and says how to choose again.
  copy();
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(testing_support::PumpUntil([&] { return (dialog = fileLayer()) != nullptr; }, kDemoWaitMs)) << "the file layer";
  testing_support::SaveScreenshot(window(), "window_phonecall_file_layer");
  dialog->reject();
  std::shared_ptr<platform::ui::AlertController> refusal;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    refusal = std::dynamic_pointer_cast<platform::ui::AlertController>(list->presentedViewController());
    return refusal && refusal->message() == DemoText("phoneCallErrorMessage");
  }, kDemoWaitMs)) << "the refusal";
  EXPECT_EQ(before, list->tableView()->rows().size());
  // "Go to settings" chooses again; the file is picked and copied.
  refusal->trigger(0);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return (dialog = fileLayer()) != nullptr; }, kDemoWaitMs));
  dialog->selectFile(QString::fromStdString(book));
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return list->tableView()->rows().size() == before + 3 && !list->syncVC().isShown(); }, kDemoWaitMs))
      << "the three cards listed";
  std::vector<std::string> shown;
  for (const auto& r : list->tableView()->rows()) shown.push_back(r.name + " " + r.number);
  for (const char* row : {"BergAnna 13800000011", "LiMing 13800000012", "\xE5\xBC\xA0\xE4\xB8\x89 13800000013"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), row), shown.end()) << row;
  testing_support::SaveScreenshot(window(), "window_phonecall_imported");
}

}  // namespace
