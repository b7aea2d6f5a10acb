// The participant list screen in a room of the loopback conference server,
// on a private X server, with the local user as chair and a participant the
// server plays with two open cameras: the sheet's rename reaching the
// server with the new nick name, and the participant's second camera
// closed from the camera list, whose row turns to the closed picture once
// the room reports the new state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "screens/people/views/participantrowcell.h"
#include "screens/people/views/participantviewcontroller.h"
#include "screens/people/views/videodevicecell.h"
#include "screens/people/views/videolistviewcontroller.h"
#include "services/usersservice.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "testing/loopbackroom.h"
#include "participantscreen_support.h"
#include "testing/qtwidgets.h"

namespace {

constexpr uint32_t kLoopRoom = 1633;
// The tests find the bot's row by this id and search the recorded commands for it as text, so it
// must differ from the room's number.
constexpr uint32_t kLoopBot = 7633;

std::string LoopText(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

// The room, the server and the screen are the real ones talking to each other, so whatever crosses
// the server arrives some time later. Checks on it wait with Pump or Received instead of looking
// once.
class ParticipantScreenLoopbackTest : public testing_support::QtWidgetsTest {
 protected:
  static bool Pump(const std::function<bool()>& until) { return testing_support::PumpUntil(until, 20000); }

  // The text lookup and the room come before the screen, so the screen is built with English texts
  // and a room already running.
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return LoopText(key); });
    // The pump, the settle step and the flags are set before Start, which runs with them.
    loop_.pump = [](const std::function<bool()>& until) { return Pump(until); };
    loop_.settle = [] { testing_support::PumpEvents(); };
    loop_.attachConfig = true;
    loop_.destroyNetworkUse = true;
    servers::conference::ScriptedUser bot;
    bot.userId = kLoopBot;
    bot.name = "bot";
    bot.displayName = "Bot";
    // Camera 4 is the second of the two, the one the camera test closes; state 2 has the cameras
    // begin open.
    bot.videoIds = {3, 4};
    bot.videoState = 2;
    // A failed ASSERT inside a helper only leaves that helper. This wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(loop_.Start(kLoopRoom, "People", bot));

    ASSERT_NO_FATAL_FAILURE(people_screen_test::OpenNavigationWindow(window_, home_, nav_));
    screen_ = people::views::ParticipantViewController::Create();
    nav_->pushViewController(screen_, false);
    nav_->endTransitions();
    // The bot's entry comes through the server, so its row appears late. Without this wait
    // BotRow() could still be -1 when a test uses it as an index.
    ASSERT_TRUE(Pump([&] { return BotRow() >= 0; }));
  }

  // The screen objects go before the room stops, and the process-wide text lookup and animation
  // scale are put back last for the tests that follow.
  void TearDown() override {
    // The camera list is reached through a shared pointer, not a field. The camera test ends with
    // it open, while the rename test never opens it and gets null here.
    if (auto list = people::views::VideoListViewController::Shared()) list->dismissViewController(false);
    screen_.reset();
    nav_.reset();
    window_.reset();
    home_.reset();
    shell::views::BaseViewController::ClearTopVC();
    loop_.Stop();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
  }

  // The row the bot is shown in, or -1.
  int BotRow() const {
    for (int i = 0; i < screen_->numberOfRows(); ++i)
      if (screen_->activeList()[size_t(i)]->userInfo.dwUserID == kLoopBot && screen_->cellForRow(i)) return i;
    return -1;
  }
  // The full record of the room's commands is searched on each try, so a command that arrived
  // before the call counts as well.
  bool Received(const std::function<bool(const std::string&)>& match) {
    return Pump([&] {
      const std::vector<std::string> sent = loop_.Server().RoomCommands(kLoopRoom);
      return std::any_of(sent.begin(), sent.end(), match);
    });
  }
  // Works on the alert the screen presents at that moment, so the same call serves the sheet and
  // then the dialog that follows it.
  void Tap(const std::string& title) {
    auto alert = std::dynamic_pointer_cast<platform::ui::AlertController>(screen_->presentedViewController());
    ASSERT_NE(alert, nullptr) << title;
    for (QPushButton* b : alert->buttons())
      if (b->text().toStdString() == title) {
        QTest::mouseClick(b, Qt::LeftButton);
        testing_support::PumpEvents();
        // Leaves at once after the click, because the tap may close the alert whose buttons the
        // loop is walking through.
        return;
      }
    FAIL() << "no button " << title;
  }

  testing_support::LoopbackRoom loop_;
  std::unique_ptr<platform::ui::AppWindow> window_;
  std::shared_ptr<shell::views::BaseViewController> home_;
  std::shared_ptr<shell::views::StyledNavigationController> nav_;
  std::shared_ptr<people::views::ParticipantViewController> screen_;
};

TEST_F(ParticipantScreenLoopbackTest, TheChairRenamesAnotherUserFromTheSheet) {
  const int row = BotRow();
  auto* cell = screen_->cellForRow(row);
  // x 60 is in the left part of the row, away from the buttons at its right edge, so this is a tap
  // on the row itself and brings up the sheet.
  QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(60, cell->height() / 2));
  testing_support::PumpEvents();
  Tap(LoopText("Change nickname"));
  auto dialog = screen_->changeNicknameAlert();
  ASSERT_NE(dialog, nullptr);
  QLineEdit* field = dialog->textFields().front();
  EXPECT_EQ(field->text(), "Bot");
  // With the old name selected, the committed text replaces it; otherwise the field would hold
  // "Bot" and the new name together.
  field->selectAll();
  QInputMethodEvent commit;
  commit.setCommitString("Robot Ron");
  QApplication::sendEvent(field, &commit);
  Tap(LoopText("Ok"));
  // Looks only for the bot's id and the new name in one command, so the rest of the command's form
  // is left open. On failure the recorded commands are printed.
  EXPECT_TRUE(Received([](const std::string& c) {
    return c.find(std::to_string(kLoopBot)) != std::string::npos && c.find("Robot Ron") != std::string::npos;
  })) << ::testing::PrintToString(loop_.Server().RoomCommands(kLoopRoom));
}

TEST_F(ParticipantScreenLoopbackTest, TheChairClosesABotsSecondCameraFromItsList) {
  auto* cell = screen_->cellForRow(BotRow());
  ASSERT_TRUE(cell->videoButton()->isVisible());
  // A disabled button ignores clicks, so checking here makes the failure show up at its cause and
  // not as a list that never opens.
  ASSERT_TRUE(cell->videoButton()->isEnabled());
  QTest::mouseClick(cell->videoButton(), Qt::LeftButton);
  ASSERT_TRUE(Pump([] { return people::views::VideoListViewController::Shared() != nullptr; }));
  auto list = people::views::VideoListViewController::Shared();
  ASSERT_EQ(list->cells().size(), 2u);
  EXPECT_EQ(list->title(), "Bot");
  EXPECT_TRUE(list->cells()[1]->isOn());
  // The tag carries the camera's id, so the second cell has 4 and not its position in the list.
  EXPECT_EQ(list->cells()[1]->tag(), 4);
  QTest::mouseClick(list->cells()[1]->btnVideo(), Qt::LeftButton);
  const std::string bot = std::to_string(kLoopBot);
  // The command is compared whole: it must name user 7633, camera 4 and state 0, so closing the
  // wrong camera would not pass.
  EXPECT_TRUE(Received([&](const std::string& c) {
    return c == "<cmd id=\"6509\"><UserID val=\"" + bot + "\" /><Video><ID val=\"4\" /><State val=\"0\" /></Video></cmd>";
  })) << ::testing::PrintToString(loop_.Server().RoomCommands(kLoopRoom));
  // The room's answer reaches the list: the second camera shows closed, the
  // first stays open.
  EXPECT_TRUE(Pump([&] {
    auto now = people::views::VideoListViewController::Shared();
    return now && now->cells().size() == 2 && !now->cells()[1]->isOn();
  }));
  // The pointer is fetched again, not taken from the earlier list variable, so the checks look at
  // the list as it is after the answer.
  ASSERT_NE(people::views::VideoListViewController::Shared(), nullptr);
  EXPECT_TRUE(people::views::VideoListViewController::Shared()->cells()[0]->isOn());
  EXPECT_EQ(people::views::VideoListViewController::Shared()->cells()[1]->images().normal, "confParterCamera_black");
  testing_support::SaveScreenshot(window_.get(), "participant_cameras_loopback_375x667");
}

}  // namespace
