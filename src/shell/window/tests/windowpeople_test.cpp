// The room's participant list, chat and vote in the window, in this process
// over the demo meeting as the program runs it: Bob listed beside the user
// marked "Me", then presenting; his greeting's emoticon drawn as a picture;
// a typed line, and a private line picked through "@", reaching the
// conference server as the room's chat commands; the user's rename going
// out and coming back; and Bob's vote answered from the data area, its
// results shown once the server has the answer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>

#include "screens/people/views/chatinputbox.h"
#include "screens/people/views/chatmessagecell.h"
#include "screens/people/views/chattextdocument.h"
#include "screens/people/views/chatviewcontroller.h"
#include "screens/people/views/participantrowcell.h"
#include "screens/people/views/participantviewcontroller.h"
#include "screens/data/views/dataareaviewcontroller.h"
#include "services/roomservice.h"
#include "screens/people/views/voteitemviews.h"
#include "screens/people/views/voteviewcontroller.h"
#include "windowdemo_fixture.h"

namespace {

using namespace window_demo_test;

// Whether a picture holds the blue of an open camera or microphone (drawn
// full or dimmed).
bool ShowsBlue(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.blue() > 150 && c.blue() > c.red() + 60 && c.blue() > c.green() + 20) return true;
    }
  return false;
}

class WindowPeopleTest : public WindowDemoTest {
 protected:
  // The room's screen goes before the room and the engine do.
  void TearDown() override {
    room_.reset();
    WindowDemoTest::TearDown();
  }

  // In the demo room with Bob, the room's screen on top.
  void Enter() {
    ASSERT_NO_FATAL_FAILURE(SignInToDemo(true));
    ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
    room_ = roomScreen();
    ASSERT_TRUE(room_ && room_->toolsView());
  }

  // The screen of type T on top of the meetings' stack once it is there.
  template <class T>
  std::shared_ptr<T> waitTop() {
    std::shared_ptr<T> top;
    EXPECT_TRUE(testing_support::PumpUntil(
        [&] { return (top = std::dynamic_pointer_cast<T>(meetingsTop())) != nullptr; }, kDemoWaitMs));
    if (auto* nav = meetings()) nav->endTransitions();
    testing_support::PumpEvents();
    return top;
  }

  std::shared_ptr<people::views::ParticipantViewController> openParticipants() {
    room_->toolsView()->participantButton()->click();
    return waitTop<people::views::ParticipantViewController>();
  }
  std::shared_ptr<people::views::ChatViewController> openChat() {
    room_->toolsView()->chatButton()->click();
    return waitTop<people::views::ChatViewController>();
  }
  void back() {
    meetings()->popViewController(false);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return meetingsTop() == room_; }, kDemoWaitMs));
  }

  // The row of the list's user whose record passes `which`; -1 for none.
  static int rowOf(const people::views::ParticipantViewController& list,
                   const std::function<bool(const services::BaseUser&)>& which) {
    const services::UserList& users = list.activeList();
    for (size_t i = 0; i < users.size(); ++i)
      if (users[i] && which(*users[i])) return static_cast<int>(i);
    return -1;
  }
  static bool isBob(const services::BaseUser& u) { return u.userInfo.dwUserID == kDemoBob; }
  bool isLocal(const services::BaseUser& u) const { return u.userInfo.dwUserID != kDemoBob; }

  // The room's commands at the conference server that hold every one of
  // the texts.
  std::vector<std::string> commandsWith(const std::vector<std::string>& texts) {
    std::vector<std::string> found;
    servers::conference::ConfServer* server = meeting_.DemoServer();
    if (!server) return found;
    for (const std::string& command : server->RoomCommands(kDemoRoom)) {
      bool all = true;
      for (const std::string& t : texts) all = all && command.find(t) != std::string::npos;
      if (all) found.push_back(command);
    }
    return found;
  }

  // The chat's rows whose text (UTF-8, pictures as U+FFFC) contains `text`.
  static std::vector<people::views::ChatMessageCell*> cellsWith(const people::views::ChatViewController& chat,
                                                                 const std::string& text) {
    std::vector<people::views::ChatMessageCell*> found;
    for (people::views::ChatMessageCell* cell : chat.cells())
      if (cell->viewModel() && cell->viewModel()->content.utf8().find(text) != std::string::npos)
        found.push_back(cell);
    return found;
  }

  std::shared_ptr<room::views::MeetingMainViewController> room_;
};

// Each suite runs as a process of its own.
class WindowPeopleListTest : public WindowPeopleTest {};
class WindowPeopleChatTest : public WindowPeopleTest {};
class WindowPeopleVoteTest : public WindowPeopleTest {};

TEST_F(WindowPeopleListTest, TheUserIsMarkedMeBesideBobWhoPresentsHisVote) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  auto list = openParticipants();
  ASSERT_TRUE(list);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->numberOfRows() == 2; }, kDemoWaitMs));
  const int bob = rowOf(*list, isBob);
  const int local = rowOf(*list, [this](const services::BaseUser& u) { return isLocal(u); });
  ASSERT_GE(bob, 0);
  ASSERT_GE(local, 0);
  people::views::ParticipantRowCell* localCell = list->cellForRow(local);
  people::views::ParticipantRowCell* bobCell = list->cellForRow(bob);
  ASSERT_TRUE(localCell && bobCell);
  EXPECT_TRUE(localCell->suffixLabel()->isVisible());
  EXPECT_EQ(localCell->suffixLabel()->text().toStdString(), DemoText("Me"));
  EXPECT_EQ(bobCell->nameText(), "Bob");
  // His camera and microphone are open: their buttons show it, also where
  // the user may not press them.
  for (QWidget* button : {static_cast<QWidget*>(bobCell->videoButton()), static_cast<QWidget*>(bobCell->audioButton())})
    EXPECT_TRUE(ShowsBlue(button->grab().toImage())) << button->objectName().toStdString();
  EXPECT_FALSE(bobCell->suffixLabel()->isVisible());
  // With his vote he becomes the room's presenter: his name turns orange.
  const QColor presenter(0xF0, 0x56, 0x2C);
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] {
        const int row = rowOf(*list, isBob);
        people::views::ParticipantRowCell* cell = row >= 0 ? list->cellForRow(row) : nullptr;
        return cell && cell->userNameLabel()->palette().color(cell->userNameLabel()->foregroundRole()) == presenter;
      },
      kDemoWaitMs))
      << "Bob presenting";
  testing_support::SaveScreenshot(window(), "window_people_list_375x667");
}

// The user renames themself from their own row: the rename goes to the
// conference server, and the room's answer renames the row.
TEST_F(WindowPeopleListTest, TheUsersRenameGoesOutAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  auto list = openParticipants();
  ASSERT_TRUE(list);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->numberOfRows() == 2; }, kDemoWaitMs));
  const int local = rowOf(*list, [this](const services::BaseUser& u) { return isLocal(u); });
  ASSERT_GE(local, 0);
  list->didSelectRow(local);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->userRightSheet() != nullptr; }));
  const auto& sheetActions = list->userRightSheet()->actions();
  int rename = -1;
  for (size_t i = 0; i < sheetActions.size(); ++i)
    if (sheetActions[i].title == DemoText("Change nickname")) rename = static_cast<int>(i);
  ASSERT_GE(rename, 0) << "the sheet offers the rename";
  list->userRightSheet()->trigger(rename);
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    return list->changeNicknameAlert() && !list->changeNicknameAlert()->textFields().empty();
  }));
  QLineEdit* field = list->changeNicknameAlert()->textFields().front();
  field->selectAll();
  QTest::keyClicks(field, "Guesty");
  testing_support::PumpEvents();
  const auto& dialogActions = list->changeNicknameAlert()->actions();
  ASSERT_FALSE(dialogActions.empty());
  // The dialog's last action keeps the name (the first cancels).
  list->changeNicknameAlert()->trigger(static_cast<int>(dialogActions.size()) - 1);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !commandsWith({"Guesty"}).empty(); }, kDemoWaitMs))
      << "the rename at the server";
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] {
        const int row = rowOf(*list, [this](const services::BaseUser& u) { return isLocal(u); });
        people::views::ParticipantRowCell* cell = row >= 0 ? list->cellForRow(row) : nullptr;
        return cell && cell->userNameLabel()->text().toStdString() == "Guesty";
      },
      kDemoWaitMs))
      << "the row renamed by the room";
}

TEST_F(WindowPeopleChatTest, BobsEmoticonIsAPictureAndLinesGoOutPublicAndPrivate) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  auto chat = openChat();
  ASSERT_TRUE(chat && chat->inputBoxTextView() && chat->sendButton());
  // His greeting's code became a picture in its row.
  people::views::ChatMessageCell* greeting = nullptr;
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        const auto cells = cellsWith(*chat, "welcome to the demo room");
        greeting = cells.empty() ? nullptr : cells.front();
        return greeting != nullptr;
      },
      kDemoWaitMs))
      << "Bob's greeting";
  const people::AttributedText& words = greeting->viewModel()->content;
  bool picture = false;
  for (size_t i = 0; i < words.length(); ++i)
    if (auto a = words.attachmentAt(i)) picture = picture || (a->isEmoticon && a->serverStr == "/:E12(SMILE)");
  EXPECT_TRUE(picture) << words.utf8();
  EXPECT_EQ(words.utf8().find("/:E"), std::string::npos) << "no code left as text";
  EXPECT_NE(greeting->contentLabel()->document()->toPlainText().indexOf(QChar(0xFFFC)), -1);

  // A typed line: the room's chat command with the chat's colour; Bob
  // answers it.
  people::views::InputBoxTextView* box = chat->inputBoxTextView();
  box->setFocus();
  QTest::keyClicks(box, "Hello Bob");
  testing_support::PumpEvents();
  ASSERT_TRUE(chat->sendButton()->isEnabled());
  QTest::mouseClick(chat->sendButton(), Qt::LeftButton);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !commandsWith({"Hello Bob", "1973790"}).empty(); }, kDemoWaitMs))
      << "the line at the server with its colour 0x1E1E1E";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !cellsWith(*chat, "You said: Hello Bob").empty(); }, kDemoWaitMs))
      << "Bob's answer";
  testing_support::SaveScreenshot(window(), "window_people_chat_375x667");

  // "@" opens the list; Bob picked, the box shows "@Bob" in blue.
  box->setFocus();
  QTest::keyClicks(box, "@");
  auto pick = waitTop<people::views::ParticipantViewController>();
  ASSERT_TRUE(pick);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return rowOf(*pick, isBob) >= 0; }, kDemoWaitMs));
  const int bob = rowOf(*pick, isBob);
  ASSERT_TRUE(pick->cellForRow(bob));
  QTest::mouseClick(pick->cellForRow(bob), Qt::LeftButton, Qt::NoModifier, QPoint(60, 26));
  pick.reset();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return meetingsTop() == chat; }, kDemoWaitMs)) << "back in the chat";
  meetings()->endTransitions();
  testing_support::PumpEvents();
  const QString shown = box->toPlainText();
  const int at = shown.indexOf("@Bob");
  ASSERT_NE(at, -1) << shown.toStdString();
  QTextCursor cursor(box->document());
  cursor.setPosition(at + 1);
  EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(0x32, 0x90, 0xF6)) << "the mention in blue";
  box->setFocus();
  box->moveCursor(QTextCursor::End);
  QTest::keyClicks(box, " just for you");
  QTest::mouseClick(chat->sendButton(), Qt::LeftButton);
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] { return !commandsWith({"just for you", "DstUserID", std::to_string(kDemoBob)}).empty(); }, kDemoWaitMs))
      << "the private line to Bob's id";
  for (const std::string& command : commandsWith({"just for you"}))
    EXPECT_EQ(command.find("@Bob"), std::string::npos) << "the mention stays out of the line: " << command;
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !cellsWith(*chat, "You said to me:").empty(); }, kDemoWaitMs))
      << "Bob's private answer";
  testing_support::SaveScreenshot(window(), "window_people_chat_private_375x667");
}

TEST_F(WindowPeopleVoteTest, BobsVoteIsAnsweredFromTheDataAreaAndItsResultsShow) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  // Presenting, Bob's layout turns the room to its data area with his vote
  // in front.
  std::shared_ptr<people::views::VoteViewController> vote;
  uint64_t shownVote = 0;
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        auto area = std::dynamic_pointer_cast<dataarea::views::DataAreaViewController>(room_->dataAreaController());
        if (!area) return false;
        for (const auto& [id, screen] : area->voteVCDict()) {
          if (!screen->isViewLoaded() || screen->cells().size() != 2) continue;
          if (!screen->view()->isVisible()) {
            // Bob's desktop share, starting after his vote, comes in front:
            // the vote's block is picked, as from the switcher.
            auto& layout = services::MeetingRoomService::shareInstance()->layoutModel();
            for (const auto& block : layout.dataBlockList.get())
              if (block.dataType == 5 && block.dataID == id) layout.dataActiveBlockObj.set(block);
            continue;
          }
          vote = screen;
          shownVote = id;
          return true;
        }
        return false;
      },
      kDemoWaitMs))
      << "the vote in the data area";
  const uint32_t voteId = static_cast<uint32_t>(shownVote);
  testing_support::SaveScreenshot(window(), "window_people_vote_375x667");
  // The first option of the first question; the first and third of the
  // second (multiple choice).
  auto tick = [&](size_t item, size_t option) {
    const auto& buttons = vote->cells()[item]->listView()->voteItemBtnArray();
    ASSERT_LT(option, buttons.size());
    QTest::mouseClick(buttons[option]->actionView(), Qt::LeftButton);
    testing_support::PumpEvents();
  };
  ASSERT_NO_FATAL_FAILURE(tick(0, 0));
  ASSERT_NO_FATAL_FAILURE(tick(1, 0));
  ASSERT_NO_FATAL_FAILURE(tick(1, 2));
  ASSERT_TRUE(vote->submitBtn());
  QTest::mouseClick(vote->submitBtn(), Qt::LeftButton);
  std::vector<servers::conference::VoteAnswer> answers;
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        answers = meeting_.DemoServer()->ScriptedVoteAnswers(kDemoRoom, kDemoBob);
        return !answers.empty();
      },
      kDemoWaitMs))
      << "the answer at the server";
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].voteId, voteId);
  EXPECT_FALSE(answers[0].giveup);
  using Item = servers::conference::VoteAnswer::Item;
  EXPECT_EQ(answers[0].items, (std::vector<Item>{{0, {0}}, {1, {0, 2}}}));
  // Bob broadcasts the results: one answer; a share is of the votes cast on
  // the question's options.
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] {
        if (vote->cells().size() != 2) return false;
        const auto& lines = vote->cells()[0]->resultLines();
        return !lines.empty() && lines[0].count->isVisible() && lines[0].count->text() == "1(100%)";
      },
      kDemoWaitMs))
      << "the results";
  const auto& second = vote->cells()[1]->resultLines();
  ASSERT_GE(second.size(), 3u);
  EXPECT_EQ(second[0].count->text().toStdString(), "1(50%)");
  EXPECT_EQ(second[1].count->text().toStdString(), "0(0%)");
  EXPECT_EQ(second[2].count->text().toStdString(), "1(50%)");
  testing_support::SaveScreenshot(window(), "window_people_vote_results_375x667");
}

}  // namespace
