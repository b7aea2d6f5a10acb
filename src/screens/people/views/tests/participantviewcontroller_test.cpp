// The participant list screen on a private X server with the meeting's
// users as fakes: both modes (every user with "Me" and the count in the
// title; the private-chat partners without buttons, a pick closing the
// list), the case-sensitive nick-name search with its empty label, the
// throttled reloads and the online-count notification, the action sheet
// by roles, the rename dialog's name rules and the empty-name alert, and
// the sheet and dialogs closing when their user leaves or the presenter
// role moves. Screenshots at 375x667 and 667x375.
#include "screens/people/views/participantviewcontroller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "participantscreen_support.h"
#include "platform/notificationcenter.h"
#include "platform/ui/textfield.h"
#include "screens/people/views/participantrowcell.h"
#include "shell/views/smallviews.h"
#include "shell/views/viewhelpers.h"

namespace {

using people::UserCommand;
using people::testing::MakeUser;
using people::testing::ListedUser;
using people::testing::SentCommand;
using people::testing::UserSpec;
using people::views::ParticipantViewController;
using people_screen_test::PsText;
using testing_support::PixelAt;

// The ids must differ from one another and from 600 and 700, which the burst test gives to its
// newcomers, because users are found and removed by id.
constexpr uint64_t kPsMe = 100, kPsBob = 200, kPsCarol = 300, kPsDave = 400, kPsEve = 500;

// Stands in for the chat side that receives a picked partner. insertIndex starts at -1, so an
// expected 0 proves that the setter was called and isn't just the initial value.
class PsTargetRecorder : public people::ParticipantChatTarget {
 public:
  void setChatToUserID(uint64_t id) override { userId = id; }
  void setInsertIndex(int64_t index) override { insertIndex = index; }
  uint64_t userId = 0;
  int64_t insertIndex = -1;
};

// Commits text as an input method does (a composed syllable, an emoji
// from a picker, a paste): one edit of the user's.
void PsCommit(QWidget* field, const QString& text) {
  // The whole string arrives in one event, where QTest::keyClicks would send a key press per
  // character; the length limits need a single edit that overshoots. sendEvent delivers at once,
  // so the field can be checked on the next line. A selection in the field is replaced by the
  // commit.
  QInputMethodEvent e;
  e.setCommitString(text);
  QApplication::sendEvent(field, &e);
}

// Room() fills the fake services and Push() builds the screen from them, so a test calls them in
// that order. Tests that loop over cases pop and reset the screen before the next Room(), so that
// the previous screen doesn't react to the new case's events.
class ParticipantScreenTest : public people_screen_test::PeopleScreenTest {
 protected:
  void SetUp() override {
    PeopleScreenTest::SetUp();
    // The notification centre is shared by the whole process and the lambda holds this, so the
    // observer has to be removed in TearDown before the fixture is destroyed.
    onlineObserver = platform::NotificationCenter::Default().AddObserver(
        "refreshCurrentRoomOnlineCount", [this](const platform::Notification&) { ++onlinePosts; });
  }
  // The observer goes first, so nothing posted while the screen is torn down reaches the counter.
  // The screen is released before the base class takes down what it was built on.
  void TearDown() override {
    platform::NotificationCenter::Default().RemoveObserver(onlineObserver);
    screen.reset();
    PeopleScreenTest::TearDown();
  }
  // Guest (the local user), the presenter Carol, the chair Bob, Eve, the
  // listener Dave: the user list's order.
  void Room(uint8_t localRight, uint8_t localDataState = 0) {
    // The same object is handed over as the local user and as the first list entry, so a rename of
    // oneself shows in both.
    auto me = MakeUser(ListedUser(kPsMe, localRight, "Guest", localDataState));
    services->setLocal(me);
    // The order fixes the row numbers that the tests click in management mode: 0 Guest, 1 Carol, 2
    // Bob, 3 Eve, 4 Dave. The number after the id is the right (1 listener, 2 attender, 3 chair);
    // Carol's last argument, data state 2, makes her the presenter.
    services->users = {me, MakeUser(ListedUser(kPsCarol, 2, "Carol", 2)), MakeUser(ListedUser(kPsBob, 3, "Bob")),
                       MakeUser(ListedUser(kPsEve, 2, "Eve")), MakeUser(ListedUser(kPsDave, 1, "Dave"))};
    // The count in the title comes from this value and not from the length of the list, so a test
    // that adds users and wants a new title must set it too.
    userNumber = services->users.size();
  }
  void Push(int64_t entrance = people::kEntranceManagement) {
    // Clear of the reload window an earlier screen's requests opened (the
    // screens share it).
    clock->Advance(1000);
    screen = ParticipantViewController::Create(services, Sources());
    if (entrance == people::kEntranceChatTarget) {
      // The mode and the chat target are set between creation and push, so the screen already has
      // them when it comes up.
      screen->participantViewModel()->entrance = entrance;
      screen->participantViewModel()->chatViewModel = target;
    }
    nav->pushViewController(screen, false);
    // Finishing the transition and pumping the events leaves the rows laid out, so that a test can
    // read their geometry and click them straight away.
    nav->endTransitions();
    testing_support::PumpEvents();
  }
  // A click on the row away from its buttons.
  void ClickRow(int row) {
    auto* cell = screen->cellForRow(row);
    // A failed ASSERT in a helper returns from the helper and not from the test; the test is
    // marked as failed but runs on with its next line.
    ASSERT_NE(cell, nullptr) << row;
    // The point is 60 from the left edge and half way down the row, for a 52 high row (60, 26).
    QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(60, cell->height() / 2));
    testing_support::PumpEvents();
  }
  std::shared_ptr<platform::ui::AlertController> Shown() const { return ShownAlert(screen.get()); }
  // Presses a button of the alert now showing, found by its visible title, so callers pass text
  // already looked up with PsText. Events are pumped afterwards so that a follow-up alert is up,
  // or the old one gone, before the next check.
  void Tap(const std::string& title) {
    auto alert = Shown();
    ASSERT_NE(alert, nullptr) << title;
    QPushButton* b = ButtonTitled(alert, title);
    ASSERT_NE(b, nullptr) << title;
    QTest::mouseClick(b, Qt::LeftButton);
    testing_support::PumpEvents();
  }
  // Reads the list the screen is currently showing, so during a search it gives the matches and
  // otherwise the full list of the mode.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& u : screen->activeList()) out.push_back(u->userInfo.strNickName);
    return out;
  }
  // Gives null when no rename dialog exists or it has no field. Reopening the dialog builds a new
  // one with its own field, so fetch the field again instead of keeping an earlier pointer.
  platform::ui::TextField* RenameField() const {
    auto alert = screen->changeNicknameAlert();
    if (!alert || alert->textFields().empty()) return nullptr;
    return static_cast<platform::ui::TextField*>(alert->textFields().front());
  }
  // Replaces a user's record as the user service does and tells the room's
  // user-information event.
  void Refresh(UserSpec spec) {
    // A new object takes the old one's place in the list, so anything that still holds the former
    // record keeps the old values. An id that isn't in the list replaces nothing, yet the event
    // still goes out.
    auto user = MakeUser(spec);
    for (auto& u : services->users)
      if (u->userInfo.dwUserID == spec.id) u = user;
    services->updateInfo.OnNext(user->userInfo);
  }

  std::shared_ptr<ParticipantViewController> screen;
  std::shared_ptr<PsTargetRecorder> target = std::make_shared<PsTargetRecorder>();
  uint64_t onlineObserver = 0;
  // Counts from SetUp on, including posts made while a screen opens, so tests take a snapshot and
  // compare the difference.
  int onlinePosts = 0;
};

TEST_F(ParticipantScreenTest, ManagementModeListsEveryoneWithTheCountAtBothSizes) {
  Room(2);
  Push();
  EXPECT_EQ(nav->navigationBar()->titleText(), PsText("ConfRoomUsers") + "(5)");
  // Pins the looked-up text itself; the line above would also hold if the lookup gave the same
  // wrong text on both sides.
  EXPECT_EQ(PsText("ConfRoomUsers") + "(5)", "Participants(5)");
  // The screen asks for sorting once when it opens. The matching false is expected at the end of
  // the test, after the pop.
  EXPECT_EQ(needSort, std::vector<bool>{true});
  EXPECT_EQ(sorts, 1);
  EXPECT_FALSE(screen->popGestureEnabled);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Guest", "Carol", "Bob", "Eve", "Dave"}));
  ASSERT_NE(screen->cellForRow(0), nullptr);
  EXPECT_EQ(screen->cellForRow(0)->nameText(), "Guest" + PsText("Me"));
  EXPECT_EQ(screen->searchBar()->searchField()->placeholderText().toStdString(), PsText("v2_UserNameFilter"));
  EXPECT_FALSE(screen->emptySearchLabel()->isVisible());
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    // Rows 52 apart across the whole width; the buttons of the management mode.
    for (int i = 0; i < 5; ++i) {
      auto* cell = screen->cellForRow(i);
      ASSERT_NE(cell, nullptr) << i;
      EXPECT_EQ(cell->y(), 52 * i);
      EXPECT_EQ(cell->width(), size.width());
    }
    EXPECT_TRUE(screen->cellForRow(0)->audioButton()->isVisible());
    const QImage img = testing_support::GrabImage(window.get());
    testing_support::SaveScreenshot(window.get(), "participant_list_" + Tag());
    const QRect table = InWindow(screen->usersTableView());
    EXPECT_EQ(table.top(), platform::ui::kNavigationBarHeight + ParticipantViewController::kSearchBarHeight);
    // The "ECEDEE" line under a row, the "F0F2F6" page under the last.
    EXPECT_TRUE(testing_support::ColorNear(PixelAt(img, table.left() + size.width() / 2, table.top() + 51),
                                           shell::views::ColorFromHex("ECEDEE"), 3))
        << testing_support::ColorText(PixelAt(img, table.left() + size.width() / 2, table.top() + 51));
    // Five rows take 260, and the sample lies 8 below them at 268, so the page colour can be
    // checked only where the table is taller than that; 270 leaves a small margin.
    if (table.height() > 5 * 52 + 10) {
      EXPECT_TRUE(testing_support::ColorNear(PixelAt(img, table.left() + 8, table.top() + 5 * 52 + 8),
                                             shell::views::ColorFromHex("F0F2F6"), 3));
    }
    // The presenter's name in orange.
    const QRect carol = InWindow(screen->cellForRow(1)->userNameLabel());
    // Smoothed glyph edges blend with the background, so no fixed pixel is sure to have the text
    // colour. The scan covers the whole label, accepts a tolerance of 24 and stops at the first
    // match.
    bool orange = false;
    for (int y = carol.top(); y <= carol.bottom() && !orange; ++y)
      for (int x = carol.left(); x <= carol.right() && !orange; ++x)
        orange = testing_support::ColorNear(PixelAt(img, x, y), shell::views::ColorFromHex("F0562C"), 24);
    EXPECT_TRUE(orange);
    // The status bar hides in landscape.
    landscape.OnNext(size.width() > size.height());
    EXPECT_EQ(screen->statusBarHidden(), size.width() > size.height());
  }
  nav->popViewController(false);
  nav->endTransitions();
  EXPECT_EQ(needSort, (std::vector<bool>{true, false}));
}

TEST_F(ParticipantScreenTest, ChatTargetModeListsThePartnersWithoutButtonsAndAPickClosesIt) {
  Room(2);
  Push(people::kEntranceChatTarget);
  EXPECT_EQ(nav->navigationBar()->titleText(), PsText("SelectChatUser"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Carol", "Bob", "Eve", "Dave"})) << "everybody but the local user";
  for (int i = 0; i < 4; ++i) {
    auto* cell = screen->cellForRow(i);
    ASSERT_NE(cell, nullptr);
    EXPECT_FALSE(cell->videoButton()->isVisible()) << i;
    EXPECT_FALSE(cell->audioButton()->isVisible()) << i;
    EXPECT_FALSE(cell->applyingPresenter()->isVisible()) << i;
  }
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    testing_support::SaveScreenshot(window.get(), "participant_chat_target_" + Tag());
  }
  // The room's chat check: an attender may pick the chairs and the presenter only.
  chatCheck = true;
  // Moves past the reload window that opening the screen started; otherwise the check event could
  // be folded into a later reload and the names below would still be the old ones.
  clock->Advance(1000);
  chatCheckEvents.OnNext(true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Carol", "Bob"}));
  // Row numbers follow the narrowed list. Row 1 is Bob here too, because the local user isn't
  // listed and Carol comes first.
  ClickRow(1);
  EXPECT_EQ(target->userId, kPsBob);
  EXPECT_EQ(target->insertIndex, 0);
  nav->endTransitions();
  EXPECT_EQ(nav->topViewController(), home) << "the pick closes the list";
  EXPECT_EQ(Shown(), nullptr) << "no sheet in chat-target mode";
}

TEST_F(ParticipantScreenTest, ChatBecomingImpossibleClosesTheChatTargetList) {
  Room(2);
  Push(people::kEntranceChatTarget);
  // A true leaves the list open, which shows that it is the value and not the mere arrival of an
  // event that closes it.
  services->p2pChat.OnNext(true);
  nav->endTransitions();
  EXPECT_EQ(nav->topViewController(), screen);
  services->p2pChat.OnNext(false);
  nav->endTransitions();
  EXPECT_EQ(nav->topViewController(), home);
}

TEST_F(ParticipantScreenTest, SearchMatchesNickNamesWithTheirCaseAndCancelShowsAllAgain) {
  Room(2);
  Push();
  shell::views::PlainSearchBar* bar = screen->searchBar();
  window->activateWindow();
  bar->searchField()->setFocus(Qt::MouseFocusReason);
  // Focus needs an active window, and the X server grants activation asynchronously, so the test
  // waits for it instead of checking at once.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return bar->searchField()->hasFocus(); }));
  EXPECT_TRUE(bar->showsCancelButton()) << "editing shows the cancel button";
  // The cases run in one search session. "e" finds Guest, Eve and Dave by their small letter, and
  // "o" finds Carol and Bob; the expected names keep the list's order.
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"o", {"Carol", "Bob"}},
      {"B", {"Bob"}},
      {"bo", {}},  // "Bo" only with its capital
      {"e", {"Guest", "Eve", "Dave"}},
      {"Gu", {"Guest"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Selecting the old text lets the first key replace it. "bo" is typed key by key, so the list
    // passes through "b", which matches Bob, before it becomes empty. The clock isn't advanced
    // between cases, so the results must not wait for the reload window.
    bar->searchField()->selectAll();
    QTest::keyClicks(bar->searchField(), c.text);
    EXPECT_TRUE(screen->isOnSearch());
    EXPECT_EQ(Names(), c.names);
    EXPECT_EQ(screen->numberOfRows(), static_cast<int>(c.names.size()));
    EXPECT_EQ(screen->emptySearchLabel()->isVisible(), c.names.empty());
    if (c.names.empty()) {
      EXPECT_EQ(screen->emptySearchLabel()->text().toStdString(), PsText("EmptyResult"));
      testing_support::SaveScreenshot(window.get(), "participant_search_empty_375x667");
    }
  }
  testing_support::SaveScreenshot(window.get(), "participant_search_375x667");
  // The last case left one row, so the five rows below show that cancelling drops the filter along
  // with the text.
  QTest::mouseClick(bar->cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(bar->showsCancelButton());
  EXPECT_EQ(bar->text(), "");
  EXPECT_FALSE(screen->emptySearchLabel()->isVisible());
  EXPECT_EQ(screen->numberOfRows(), 5);
}

TEST_F(ParticipantScreenTest, ABurstOfUserEventsReloadsOnceAtOnceAndOnceLaterAndTellsTheCount) {
  Room(2);
  Push();
  // Opens a fresh window, so the first event below reloads at once. Counted from here, Frank
  // enters at 0, Gina enters at 100 and leaves at 200, and the deferred reload has run by 400.
  clock->Advance(1000);
  const int before = screen->reloadCount();
  const int posts = onlinePosts;
  auto frank = MakeUser(ListedUser(600, 2, "Frank"));
  services->users.push_back(frank);
  services->enter.OnNext(frank->userInfo);
  EXPECT_EQ(screen->reloadCount(), before + 1);
  EXPECT_EQ(screen->numberOfRows(), 6);
  EXPECT_EQ(onlinePosts, posts + 1);
  clock->Advance(100);
  auto gina = MakeUser(ListedUser(700, 2, "Gina"));
  services->users.push_back(gina);
  services->enter.OnNext(gina->userInfo);
  clock->Advance(100);
  // Gina is taken out before the deferred reload runs, so seven rows are never shown: the list
  // stays at six from Frank's entry on.
  services->users.pop_back();
  services->leaveDeleted.OnNext(700);
  EXPECT_EQ(screen->reloadCount(), before + 1) << "folded into the deferred reload";
  EXPECT_EQ(screen->numberOfRows(), 6);
  EXPECT_FALSE(screen->canReloadData());
  // The throttle holds back reloads but not the count: each of the three events posts its own
  // notification.
  EXPECT_EQ(onlinePosts, posts + 3);
  clock->Advance(200);
  EXPECT_EQ(screen->reloadCount(), before + 2);
  EXPECT_EQ(screen->numberOfRows(), 6) << "the deferred reload shows its own moment";
  EXPECT_TRUE(screen->canReloadData());
  // The title follows the count.
  userNumber = 12;
  clock->Advance(1000);
  services->avInfo.OnNext(kPsBob);
  EXPECT_EQ(nav->navigationBar()->titleText(), PsText("ConfRoomUsers") + "(12)");
}

TEST_F(ParticipantScreenTest, AListenersUserUpdatesTellTheCountAnAttendersDoNot) {
  for (uint8_t right : {uint8_t(1), uint8_t(2)}) {
    SCOPED_TRACE(int(right));
    Room(right);
    Push();
    // Taken after the push, so whatever opening the screen posted is left out of the comparison.
    const int posts = onlinePosts;
    services->avInfo.OnNext(kPsBob);
    EXPECT_EQ(onlinePosts, posts + (right == 1 ? 1 : 0));
    nav->popViewController(false);
    nav->endTransitions();
    screen.reset();
  }
}

TEST_F(ParticipantScreenTest, TheSheetOffersWhatTheRolesAllow) {
  // Rows index the order set in Room(), and keys are string-table keys in the order the buttons
  // must appear. The last case expects no sheet, as an attender has nothing to offer on somebody
  // else.
  struct Case {
    const char* what;
    uint8_t localRight, localDataState;
    int row;
    std::vector<std::string> keys;  // none: no sheet
  } cases[] = {
      {"a chair on an attender", 3, 0, 3, {"Change nickname", "award presenter", "Cancel"}},
      {"a chair on the presenter", 3, 0, 1, {"Change nickname", "cancle presenter", "Cancel"}},
      {"a chair on a listener", 3, 0, 4, {"Change nickname", "Cancel"}},
      {"an attender on themself", 2, 0, 0, {"Change nickname", "Cancel"}},
      {"an attender on another", 2, 0, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Room(c.localRight, c.localDataState);
    Push();
    ClickRow(c.row);
    auto sheet = Shown();
    if (c.keys.empty()) {
      EXPECT_EQ(sheet, nullptr);
    } else {
      ASSERT_NE(sheet, nullptr);
      EXPECT_EQ(sheet, screen->userRightSheet());
      EXPECT_EQ(sheet->style(), platform::ui::AlertStyle::ActionSheet);
      // The row can index the service's users directly because the management list shows them in
      // the same order and without a filter.
      EXPECT_EQ(sheet->title(), services->users[size_t(c.row)]->userInfo.strNickName);
      EXPECT_TRUE(sheet->titleOneLineMiddle());
      std::vector<std::string> want;
      for (const auto& k : c.keys) want.push_back(PsText(k));
      EXPECT_EQ(Titles(sheet), want);
      Tap(PsText("Cancel"));
      EXPECT_EQ(Shown(), nullptr);
      // Cancelling must also clear the selection, since later events about that user are judged
      // against it.
      EXPECT_EQ(screen->participantViewModel()->selectUser, nullptr);
    }
    EXPECT_TRUE(services->sent.empty());
    nav->popViewController(false);
    nav->endTransitions();
    screen.reset();
  }
}

TEST_F(ParticipantScreenTest, TheSheetsPresenterEntryAwardsAndWithdrawsAtBothSizes) {
  Room(3);
  Push();
  // The fake service records the command without changing Eve's role, so the second pass finds the
  // same "award presenter" entry. That is why the list below holds two equal awards before Carol's
  // withdrawal.
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    ClickRow(3);
    auto sheet = Shown();
    ASSERT_NE(sheet, nullptr);
    // The sheet rises at the bottom centre.
    const QRect box = InWindow(sheet->box());
    // The tolerance of 1 covers the rounding of an odd width: 375 / 2 is 187 in whole numbers.
    EXPECT_NEAR(box.center().x(), size.width() / 2, 1);
    EXPECT_GT(box.top(), size.height() / 3);
    testing_support::SaveScreenshot(window.get(), "participant_sheet_" + Tag());
    Tap(PsText("award presenter"));
  }
  ClickRow(1);
  Tap(PsText("cancle presenter"));
  EXPECT_EQ(services->sent, (std::vector<SentCommand>{{UserCommand::AwardMainSpeaker, kPsEve},
                                                      {UserCommand::AwardMainSpeaker, kPsEve},
                                                      {UserCommand::CancelMainSpeaker, kPsCarol}}));
  EXPECT_EQ(screen->participantViewModel()->selectUser, nullptr);
  // A long name keeps its two ends on one line.
  Refresh(ListedUser(kPsEve, 2, "Evangeline Montgomery-Fitzwilliam of Lower Wallop"));
  // The record was replaced inside the reload window, so the clock moves on and another event
  // makes the row take up the new name before it is clicked.
  clock->Advance(1000);
  services->avInfo.OnNext(kPsEve);
  ClickRow(3);
  ASSERT_NE(Shown(), nullptr);
  const std::string shown = Shown()->shownTitle();
  EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown;
  // rfind with start 0 can match only at the beginning, so this tests the prefix; the next line
  // tests the last three letters, the end of "Wallop".
  EXPECT_EQ(shown.rfind("Eva", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 3), "lop") << shown;
  testing_support::SaveScreenshot(window.get(), "participant_sheet_longname_" + Tag());
  Tap(PsText("Cancel"));
}

TEST_F(ParticipantScreenTest, RenameFollowsTheNameRulesAndAnEmptyNameReopensTheOldOne) {
  Room(3);
  // Selects the limit of 20 units and is set before the push; the private-server test uses false
  // and gets 64.
  publicLogin = true;
  Push();
  ClickRow(3);
  Tap(PsText("Change nickname"));
  auto dialog = screen->changeNicknameAlert();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Shown(), dialog);
  EXPECT_EQ(dialog->title(), PsText("Change nickname"));
  platform::ui::TextField* field = RenameField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "Eve");
  EXPECT_TRUE(field->isClearButtonEnabled());
  field->setFocus();
  // Puts the cursor behind "Eve", so the first commits append to the name.
  field->setCursorPosition(3);
  // The cases build on each other: without selectAll a commit is added to what the previous case
  // left. Length counts UTF-16 units. In the last case 19 letters and a surrogate pair make 21, so
  // the pair is dropped whole rather than split at 20, and the "abc" after it goes too, leaving
  // 19.
  struct Case {
    const char* what;
    bool selectAll;
    QString commit;
    QString after;
  } cases[] = {
      {"an emoji is refused", false, QString::fromUtf8("\xF0\x9F\x98\x80"), "Eve"},
      {"a nine-key placeholder is taken", false, QString(QChar(0x278C)), QString("Eve") + QChar(0x278C)},
      {"a name of 20 units", true, QString(20, 'n'), QString(20, 'n')},
      {"a 21st unit is refused", false, "x", QString(20, 'n')},
      {"a 30-unit paste keeps 20", true, "abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrst"},
      {"a pair across the limit goes whole", true, QString(19, 'p') + QString::fromUcs4(U"\U00020000") + "abc",
       QString(19, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.selectAll) field->selectAll();
    PsCommit(field, c.commit);
    EXPECT_EQ(field->text(), c.after);
    // The screen keeps its own UTF-8 copy of the name, which must follow every edit, including
    // those that were refused or cut.
    EXPECT_EQ(screen->keptNickName(), c.after.toStdString());
  }
  // A syllable being composed is no part of the text until committed.
  {
    // With 19 units in the field, the two composing ones would pass the limit of 20 if they were
    // counted. They must leave both the text and the kept name alone.
    QInputMethodEvent composing(QString(QChar(0x278C)) + QChar(0x278D), {});
    QApplication::sendEvent(field, &composing);
    EXPECT_EQ(field->text(), QString(19, 'p'));
    EXPECT_EQ(screen->keptNickName(), std::string(19, 'p'));
    // An event with neither composing nor committed text ends the composition and adds nothing.
    QInputMethodEvent done;
    QApplication::sendEvent(field, &done);
  }
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    testing_support::SaveScreenshot(window.get(), "participant_rename_" + Tag());
  }
  Resize(QSize(375, 667));
  // Emptied: the empty-name alert, nothing sent; its Ok reopens the old name.
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Delete);
  EXPECT_EQ(field->text(), "");
  Tap(PsText("Ok"));
  auto empty = screen->emptyNicknameTipsAlert();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Shown(), empty);
  EXPECT_EQ(empty->title(), PsText("AlertViewTitleInfo"));
  EXPECT_EQ(empty->message(), PsText("nickname empty"));
  EXPECT_EQ(Titles(empty), (std::vector<std::string>{PsText("Cancel"), PsText("Ok")}));
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    testing_support::SaveScreenshot(window.get(), "participant_rename_empty_" + Tag());
  }
  EXPECT_TRUE(services->sent.empty());
  Tap(PsText("Ok"));
  ASSERT_NE(RenameField(), nullptr);
  // The test still holds the first dialog, so its address can't be reused and differing pointers
  // really mean a second object.
  EXPECT_NE(screen->changeNicknameAlert(), dialog) << "a new dialog";
  // The field starts from the name in the user's record, not from the emptied text.
  EXPECT_EQ(RenameField()->text(), "Eve");
  // A new name goes to the room on the user's record; another user's
  // rename leaves the cached last nick name alone.
  RenameField()->selectAll();
  PsCommit(RenameField(), "Evelyn");
  Tap(PsText("Ok"));
  EXPECT_EQ(services->sent, (std::vector<SentCommand>{{UserCommand::UpdateInfo, kPsEve}}));
  EXPECT_EQ(services->users[3]->userInfo.strNickName, "Evelyn");
  EXPECT_TRUE(savedNames.empty());
  EXPECT_EQ(screen->participantViewModel()->selectUser, nullptr);
  // Renaming oneself caches the name.
  ClickRow(0);
  Tap(PsText("Change nickname"));
  RenameField()->selectAll();
  PsCommit(RenameField(), "Guesty");
  Tap(PsText("Ok"));
  EXPECT_EQ(savedNames, std::vector<std::string>{"Guesty"});
  EXPECT_EQ(services->sent.back(), (SentCommand{UserCommand::UpdateInfo, kPsMe}));
}

TEST_F(ParticipantScreenTest, APrivateServerAllowsSixtyFourUnits) {
  Room(3);
  publicLogin = false;
  Push();
  ClickRow(3);
  Tap(PsText("Change nickname"));
  platform::ui::TextField* field = RenameField();
  ASSERT_NE(field, nullptr);
  field->selectAll();
  // Seventy units in one commit are cut to the first 64; the public limit would have left 20.
  PsCommit(field, QString(70, 'q'));
  EXPECT_EQ(field->text(), QString(64, 'q'));
}

TEST_F(ParticipantScreenTest, TheSelectedUserLeavingClosesTheirSheetOrDialog) {
  struct Case {
    const char* what;
    // Steps add up: 1 opens the sheet and then the dialog, and 2 also empties the name and
    // confirms it to reach the alert.
    int step;  // 0 sheet, 1 rename dialog, 2 empty-name alert
    uint64_t leaving;
    bool closes;
  } cases[] = {
      {"the sheet", 0, kPsEve, true},
      {"the rename dialog", 1, kPsEve, true},
      {"the empty-name alert", 2, kPsEve, true},
      {"another user leaving", 0, kPsDave, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Room(3);
    Push();
    ClickRow(3);
    if (c.step >= 1) Tap(PsText("Change nickname"));
    if (c.step >= 2) {
      RenameField()->selectAll();
      QTest::keyClick(RenameField(), Qt::Key_Delete);
      Tap(PsText("Ok"));
    }
    ASSERT_NE(Shown(), nullptr);
    // The user is removed before the event is sent, so a reload it triggers already finds them
    // gone. Ids are unique, so one entry at most is erased and skipping the element that slides
    // into its place does no harm.
    for (size_t i = 0; i < services->users.size(); ++i)
      if (services->users[i]->userInfo.dwUserID == c.leaving) services->users.erase(services->users.begin() + long(i));
    services->leaveDeleted.OnNext(c.leaving);
    testing_support::PumpEvents();
    EXPECT_EQ(Shown() == nullptr, c.closes);
    EXPECT_EQ(screen->participantViewModel()->selectUser == nullptr, c.closes);
    // The sheet that stayed open is cancelled here, so the next case starts without an alert.
    if (!c.closes) Tap(PsText("Cancel"));
    EXPECT_TRUE(services->sent.empty()) << "no rename goes out";
    nav->popViewController(false);
    nav->endTransitions();
    screen.reset();
  }
}

TEST_F(ParticipantScreenTest, ThePresenterRoleMovingClosesTheSheet) {
  Room(3);
  Push();
  ClickRow(3);
  ASSERT_NE(Shown(), nullptr);
  // The event carries a user id and a data state, where 2 is the presenter. Eve starts at 0, so of
  // the three events just the last, 0 to 2, changes the selected user and closes the sheet.
  services->dataState.OnNext({static_cast<int64_t>(kPsBob), 2});
  EXPECT_NE(Shown(), nullptr) << "another user's role";
  services->dataState.OnNext({static_cast<int64_t>(kPsEve), 0});
  EXPECT_NE(Shown(), nullptr) << "the state as it was";
  services->dataState.OnNext({static_cast<int64_t>(kPsEve), 2});
  testing_support::PumpEvents();
  EXPECT_EQ(Shown(), nullptr);
  EXPECT_EQ(screen->participantViewModel()->selectUser, nullptr);
}

}  // namespace
